/*
 * Puts the physics module behind the core's module interface: one static Module object translates
 * interface calls into calls on rigid bodies, colliders, the collision-mesh functions and the kit.
 * Install publishes that object and Uninstall withdraws it, while ReleaseAllMeshCollisionData has
 * to run in between, as long as the kit still exists. The object holds no state of its own. The
 * shared state is the two factory pointers through which the script bindings turn native collision
 * and controller-hit records into managed objects.
 */
#include "Runtime/Physics/PhysicsModule.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/HeightFieldDescription.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"
#include "Runtime/Physics/CollisionMeshes.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"

namespace PhysicsModule
{
namespace
{
// Both factories start null and are plain pointers without a lock. Passing null to a setter
// removes the factory again, and the calls that use them test for that.
ManagedCollisionFactory g_CollisionFactory = nullptr;
ManagedControllerHitFactory g_ControllerHitFactory = nullptr;

// The kit's form of a height-field description; a format other than 1 (32-bit samples) is refused
// by handing the kit no samples.
PhysicsHeightFieldDesc ToKitDescription(const HeightFieldDescription& description)
{
    PhysicsHeightFieldDesc desc;
    desc.rows = static_cast<std::uint32_t>(description.rows);
    desc.columns = static_cast<std::uint32_t>(description.columns);
    // The row, column and stride values still go across when the format is refused, so the null
    // sample pointer is what marks the description as having no data.
    desc.samples = description.format == 1 ? description.samples : nullptr;
    desc.sampleStride = static_cast<std::uint32_t>(description.sampleStride);
    desc.thickness = description.thickness;
    desc.verticalExtent = description.verticalExtent;
    desc.convexEdgeThreshold = description.convexEdgeThreshold;
    desc.flags = description.flags;
    return desc;
}

// Callers reach the module only through the interface and may hold null pointers or objects of
// another class, so the methods that dereference an object test it first and answer with zero,
// null or no action.
class Module final : public PhysicsModuleInterface
{
public:
    void SetRigidbodyState(Rigidbody* body, const RigidbodyState& state) override
    {
        if (body == nullptr)
            return;
        body->SetPosition(state.position);
        body->SetRotation(state.rotation);
        body->SetVelocity(state.velocity);
        body->SetAngularVelocity(state.angularVelocity);
    }
    void GetRigidbodyState(Rigidbody* body, RigidbodyState& state) override
    {
        // For a null body the state is left exactly as the caller passed it, unlike GetVelocity,
        // which writes zero. A caller that may pass null must fill the state beforehand.
        if (body == nullptr)
            return;
        state.position = body->GetPosition();
        state.rotation = body->GetRotation();
        state.velocity = body->GetVelocity();
        state.angularVelocity = body->GetAngularVelocity();
    }
    void GetVelocity(Vector3f& velocity, Rigidbody* body) override
    {
        velocity = body != nullptr ? body->GetVelocity() : Vector3f(0.0f, 0.0f, 0.0f);
    }
    void GetGravity(Vector3f& gravity) override
    {
        const PhysicsManager* manager = PhysicsManager::Get();
        // Without a manager the answer is 9.81 downwards along y, so a caller gets a usable vector
        // even before the settings object exists.
        gravity = manager != nullptr ? manager->GetGravity() : Vector3f(0.0f, -9.81f, 0.0f);
    }
    PhysicsMesh* CreatePhysicsMesh(bool convex, const CookedMeshData& cookedData) override
    {
        return CreatePhysicsMeshFromCookedData(convex, cookedData);
    }
    // The flag passed on tells the shared release function which kind of mesh it gets. A mesh
    // created with convex true therefore belongs in ReleaseConvexMesh, and one created with false
    // belongs here.
    void ReleaseTriangleMesh(PhysicsMesh* mesh) override { ReleasePhysicsMesh(false, mesh); }
    void ReleaseConvexMesh(PhysicsMesh* mesh) override { ReleasePhysicsMesh(true, mesh); }
    void SetColliderParameter(Collider* collider, float value) override
    {
        // The parameter has a meaning for capsules alone, where it is the height. Other collider
        // classes and null are ignored without a message. The class test must precede the
        // static_cast, which checks nothing at run time.
        if (collider != nullptr && collider->IsDerivedFromClass(ClassID::CapsuleCollider))
            static_cast<CapsuleCollider*>(collider)->SetHeight(value);
    }
    void* ConvertCollisionToManaged(const CollisionRecord& collision) override
    {
        return g_CollisionFactory != nullptr ? g_CollisionFactory(collision) : nullptr;
    }
    // The collider's material.
    std::int32_t GetObjectReferenceA(Object* object) override
    {
        // Instance ID 0 stands for no reference, so null and objects that are not colliders look
        // the same to the caller as a collider with no material.
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::Collider))
            return 0;
        return static_cast<Collider*>(object)->GetMaterialReference().GetInstanceID();
    }
    // The mesh collider's mesh.
    std::int32_t GetObjectReferenceB(Object* object) override
    {
        // The test is narrower than the one above: a box or capsule collider passes there but
        // yields 0 here, because only a mesh collider has the shared mesh.
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::MeshCollider))
            return 0;
        return static_cast<MeshCollider*>(object)->GetSharedMesh().GetInstanceID();
    }
    MemoryStreamBuffer* CookMesh(Mesh* mesh, bool convex) override
    {
        return mesh != nullptr ? CookCollisionMeshToStream(*mesh, convex) : nullptr;
    }
    bool CookMeshWithParameters(const CookingParameters& parameters, MemoryStreamBuffer& stream) override
    {
        return CookCollisionMesh(parameters, stream);
    }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh* mesh, bool convex) override
    {
        // The fields not set here keep the defaults of CookingParameters. Cooking and creation
        // happen in one call, so the caller sees no intermediate stream, unlike with CookMesh.
        CookingParameters parameters;
        parameters.mesh = mesh;
        parameters.convex = convex;
        return CreateScaledPhysicsMesh(parameters);
    }
    // The module makes no other object for callers than cooking streams.
    void DeleteCreatedObject(void* object) override
    {
        // The void pointer carries no type, so anything other than a MemoryStreamBuffer would be
        // destroyed as the wrong class. The label has to match the one the stream was allocated
        // with.
        MORVO_DELETE(static_cast<MemoryStreamBuffer*>(object), kMemFile);
    }
    // Height fields live in the kit; without it (3D physics off) none is made.
    void ReleaseHeightField(PhysicsHeightField* heightField) override
    {
        // Once the kit is gone a height-field pointer refers to nothing that can be released, so
        // the call then does nothing.
        if (heightField != nullptr && Kit() != nullptr)
            Kit()->ReleaseHeightField(heightField);
    }
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription& description) override
    {
        return Kit() != nullptr ? Kit()->CreateHeightField(ToKitDescription(description)) : nullptr;
    }
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField* heightField, int firstRow, int firstColumn, int rowCount,
                                   int columnCount, const std::uint32_t* samples, int rowStrideBytes) override
    {
        if (heightField != nullptr && Kit() != nullptr)
            Kit()->ReplaceHeightFieldSamples(heightField, firstRow, firstColumn, rowCount, columnCount, samples,
                                             rowStrideBytes);
    }
    void ReloadHeightField(PhysicsHeightField* heightField, const HeightFieldDescription& description) override
    {
        // The new description is loaded into the existing height field, so the caller's pointer
        // stays the same. The format rule of ToKitDescription applies here as well.
        if (heightField != nullptr && Kit() != nullptr)
            Kit()->LoadHeightFieldFromDesc(heightField, ToKitDescription(description));
    }
};

Module g_Module;
} // namespace

void SetManagedCollisionFactory(ManagedCollisionFactory factory)
{
    g_CollisionFactory = factory;
}

void SetManagedControllerHitFactory(ManagedControllerHitFactory factory)
{
    g_ControllerHitFactory = factory;
}

void* MakeManagedControllerHit(const ControllerHitRecord& record)
{
    return g_ControllerHitFactory != nullptr ? g_ControllerHitFactory(record) : nullptr;
}

void Install()
{
    PhysicsModuleInterface::Set(&g_Module);
}

void ReleaseAllMeshCollisionData()
{
    // The list is a snapshot in temporary memory. The class filter of the search is what makes the
    // unchecked cast to Mesh valid in the loop.
    dynamic_array<Object*> meshes(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Mesh, &meshes, false);
    for (Object* mesh : meshes)
        static_cast<Mesh*>(mesh)->ReleaseCollisionData();
}

void Uninstall()
{
    // The pointer is cleared only if it is still this module's, so a different implementation
    // installed later stays in place and a second call does no harm.
    if (PhysicsModuleInterface::Get() == &g_Module)
        PhysicsModuleInterface::Set(nullptr);
}
} // namespace PhysicsModule
