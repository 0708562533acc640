/*
 * Builds and tears down the collision of a terrain: one height-field shape and, if asked, a
 * separate capsule actor per suitable tree. Create is the hub: it runs Cleanup, looks the asset up
 * through the terrain module, makes the shape, joins the terrain's collider list and then adds the
 * trees. Terrain changes come in as a message or through the height-field overrides, which lead
 * back to Cleanup or Create. A Transform change can re-pose or rebuild the height field, while a
 * pose update alone leaves the tree actors where they are.
 */
#include "Runtime/Physics/TerrainCollider.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>

namespace
{
// The terrain side sends this before it changes or destroys the heightmap under the shape.
constexpr int kTerrainChangedReleaseShapes = 256;
// Floor for a tree capsule's radius and straight height, so a zero scale or a squat capsule still
// gives the kit positive sizes.
constexpr float kMinimumCapsuleExtent = 0.00001f;

// Other change values are ignored here; only the release request drops the shapes, and nothing is
// rebuilt until Create runs again.
void OnTerrainChanged(Object* receiver, int, MessageData& data)
{
    if (data.GetInt() == kTerrainChangedReleaseShapes)
        static_cast<TerrainCollider*>(receiver)->Cleanup();
}

// Stay interest wins when both bits are set: stay gives 2, enter/exit alone gives 1, neither gives
// 0.
int ActorGroupForInterest(std::uint32_t mask)
{
    return (mask & Morvo::kInterestCollisionStay) != 0       ? 2
           : (mask & Morvo::kInterestCollisionEnterExit) != 0 ? 1
                                                               : 0;
}
} // namespace

TerrainCollider::TerrainCollider(MemoryLabel label, ObjectCreationMode mode) : Collider(label, mode), m_TreeShapes(label) {}

TerrainCollider::~TerrainCollider()
{
    // The base destructor would only see its own clean-up; the tree actors and the list link are ours.
    Cleanup();
}

void TerrainCollider::InitializeClass()
{
    RegisterMessageCallback(ClassID::TerrainCollider, kOnTerrainChanged, &OnTerrainChanged, kMessageParameterInt);
}

void TerrainCollider::Create(Rigidbody* ignore)
{
    // Cleaning first means that each early return below leaves the collider without a shape, trees
    // or list link, not with stale ones.
    Cleanup();
    TerrainModuleInterface* terrain = TerrainModuleInterface::Get();
    if (terrain == nullptr || m_TerrainData.IsNull())
        return;
    TerrainData* terrainData = terrain->GetTerrainData(m_TerrainData.GetInstanceID());
    if (terrainData == nullptr)
        return;
    PhysicsHeightField* heightField = terrain->GetHeightField(terrainData);
    if (heightField == nullptr)
        return;

    Vector3f scale(1.0f, 1.0f, 1.0f);
    terrain->GetHeightmapScale(terrainData, scale);
    PhysicsShapeDesc desc;
    desc.kind = kPhysicsShapeHeightField;
    desc.heightField = heightField;
    // Spreads the vertical scale over 32766 sample steps: with scale.y = 600, one step is about
    // 0.0183 units.
    desc.heightScale = scale.y / 32766.0f;
    desc.rowScale = scale.x;
    desc.columnScale = scale.z;
    // Clears the low 7 bits of the default index and turns a negative index into 0: 300 becomes
    // 256, and 100 becomes 0.
    desc.materialIndexHighBits = std::uint32_t(std::max(terrain->GetDefaultPhysicsMaterialIndex(terrainData), 0)) >> 7
                                                                                                                  << 7;
    desc.holeMaterial = kTerrainHoleMaterial;
    desc.meshFlags = kPhysicsMeshSmoothSphereCollisions;

    Vector3f size(1.0f, 1.0f, 1.0f);
    terrain->GetHeightmapSize(terrainData, size);
    m_InverseTerrainSize = Vector3f(1.0f / size.x, 1.0f / size.y, 1.0f / size.z);

    FinalizeCreate(desc, true, ignore);
    if (m_Shape == nullptr)
        return;
    // Joined only once a shape exists; Cleanup leaves the list again.
    terrain->AddHeightmapCollider(terrainData, *this, GetGameObject());
    // The flag is read only here, so changing it has no effect on existing trees until the next
    // Create.
    if (m_CreateTreeColliders)
        CreateTreeColliders(terrainData);
}

void TerrainCollider::CreateTreeColliders(TerrainData* terrainData)
{
    TerrainModuleInterface* terrain = TerrainModuleInterface::Get();
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    GameObject* gameObject = GetGameObject();
    Transform* transform = GetTransform();
    if (terrain == nullptr || kit == nullptr || scene == nullptr || gameObject == nullptr || transform == nullptr)
        return;
    dynamic_array<std::int32_t> prefabs(kMemTempAlloc);
    terrain->GetTreePrototypePrefabs(terrainData, prefabs);
    if (prefabs.empty())
        return;
    dynamic_array<TerrainTreePlacement> instances(kMemTempAlloc);
    terrain->GetTreeInstances(terrainData, instances);
    Vector3f size(1.0f, 1.0f, 1.0f);
    terrain->GetHeightmapSize(terrainData, size);
    const Vector3f position = transform->GetPosition();

    PhysicsShapeDesc capsule;
    capsule.kind = kPhysicsShapeCapsule;
    // The cast fixes which base address is stored, since this class has more than one base.
    capsule.userData = static_cast<Object*>(this);
    capsule.materialIndex = GetMaterialIndex();
    PhysicsActorDesc actor;
    actor.hasBody = false;
    // Taken from the terrain's game object, not the tree prefab, and shared by the tree actors
    // made in this pass.
    actor.group = ActorGroupForInterest(gameObject->GetMessageInterest());
    actor.shapes = &capsule;
    actor.shapeCount = 1;

    for (const TerrainTreePlacement& instance : instances)
    {
        // A placement may name a prototype that is not in the list; it is skipped, as are prefabs
        // that don't resolve or have no capsule.
        if (instance.prototype < 0 || std::size_t(instance.prototype) >= prefabs.size())
            continue;
        auto* prefab = static_cast<GameObject*>(InstanceIDToObjectOfClass(prefabs[instance.prototype], ClassID::GameObject));
        if (prefab == nullptr)
            continue;
        auto* source = static_cast<CapsuleCollider*>(prefab->FindComponentByClassID(ClassID::CapsuleCollider));
        if (source == nullptr)
            continue;
        const float w = instance.widthScale, h = instance.heightScale;
        const float radius = source->GetRadius() * std::fabs(w);
        // The kit's height leaves out the two round caps. A source of height 4 and radius 0.5 with
        // h = 1.5 and w = 2 gives radius 1 and height 6 - 2 = 4; if the caps use up the whole
        // height, the floor applies.
        capsule.height = std::max(std::max(std::fabs(source->GetHeight() * h), kMinimumCapsuleExtent) - 2.0f * radius,
                                  kMinimumCapsuleExtent);
        capsule.radius = std::max(radius, kMinimumCapsuleExtent);
        // The layer comes from the prefab, whereas the material index above is this collider's
        // own.
        capsule.group = static_cast<int>(prefab->GetLayer());
        const Vector3f& center = source->GetCenter();
        // Placements are fractions of the terrain size: x = 0.25 on a 500 wide terrain at x = 100
        // lands at 225, before the scaled capsule centre is added.
        actor.pose.position = Vector3f(instance.position.x * size.x + position.x + center.x * w,
                                       instance.position.y * size.y + position.y + center.y * h,
                                       instance.position.z * size.z + position.z + center.z * w);
        actor.pose.rotation = Quaternionf::Identity();
        PhysicsActor* made = kit->CreateActor(scene, actor);
        PhysicsShape* shape = made != nullptr && kit->GetShapeCount(made) > 0 ? kit->GetShape(made, 0) : nullptr;
        if (shape == nullptr)
        {
            // An actor without a shape is not in m_TreeShapes, so ReleaseTreeColliders could not
            // reach it.
            if (made != nullptr)
                kit->ReleaseActor(scene, made);
            ErrorString("Could not create tree colliders. Maybe there are more Trees then PhysX can handle?");
            // One failure drops the trees already made too; the height field stays.
            ReleaseTreeColliders();
            return;
        }
        m_TreeShapes.push_back(shape);
    }
}

void TerrainCollider::ReleaseTreeColliders()
{
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // Only shapes are stored, so each actor is found through its shape. Without a kit or main
    // scene the pointers are just forgotten.
    if (kit != nullptr && scene != nullptr)
        for (PhysicsShape* shape : m_TreeShapes)
            kit->ReleaseActor(scene, kit->GetShapeActor(shape));
    m_TreeShapes.clear();
}

void TerrainCollider::Cleanup()
{
    Collider::Cleanup();
    ReleaseTreeColliders();
    LeaveHeightmapList();
}

void TerrainCollider::RecreateHeightFieldShape()
{
    // A full rebuild, trees included, because Create starts with Cleanup.
    Create(nullptr);
}

void TerrainCollider::ReleaseHeightFieldShape()
{
    Cleanup();
}

void TerrainCollider::GetWorldPose(Vector3f& position, Quaternionf& rotation)
{
    Transform* transform = GetTransform();
    position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    rotation = Quaternionf::Identity();
}

void TerrainCollider::FetchPoseFromTransform()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Shape == nullptr)
        return;
    // A shape on a body moves with it; only the terrain's own static actor is placed here.
    PhysicsActor* actor = kit->GetShapeActor(m_Shape);
    if (kit->IsDynamic(actor))
        return;
    PhysicsPose pose;
    GetWorldPose(pose.position, pose.rotation);
    kit->SetGlobalPose(actor, pose);
}

void TerrainCollider::TransformChanged(int mask)
{
    // On a body the base class handles the change, as the shape's pose then depends on that body.
    if (m_Shape != nullptr && GetRigidbody() != nullptr)
    {
        Collider::TransformChanged(mask);
        return;
    }
    // A new parent may bring a body the shape must attach to, which takes a rebuild.
    if (m_Shape != nullptr && (mask & kParentChanged) != 0 && FindNewAttachedRigidbody(nullptr) != nullptr)
        ReCreate();
    // Tree actors stay where they were built.
    FetchPoseFromTransform();
}

void TerrainCollider::SetTerrainData(PPtr<TerrainData> terrainData)
{
    // Setting the same asset again does not rebuild; content changes come through the terrain
    // callbacks instead.
    if (terrainData == m_TerrainData)
        return;
    m_TerrainData = terrainData;
    Create(nullptr);
}

template <typename TransferFunction>
void TerrainCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(1);
    transfer.Transfer(m_TerrainData, "m_TerrainData");
    transfer.Transfer(m_CreateTreeColliders, "m_CreateTreeColliders");
    // Pads after the single bool so that data following it starts aligned; the order of these
    // transfers is the stored layout.
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TerrainCollider)

Object* ProduceTerrainCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TerrainCollider, label)(label, mode);
}
