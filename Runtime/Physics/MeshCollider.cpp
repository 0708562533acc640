/*
 * Builds a collider's shape from a mesh and rebuilds it when the mesh, the scale or a setting
 * changes. Create chooses between the mesh's shared cooked mesh and a copy of its own, and
 * BuildShape puts a shape on it through the base class. Cleanup undoes both, with m_Shared
 * deciding whether the kit mesh is released or merely dropped. The members that describe the built
 * shape are kept apart from the settings, so that a difference between them shows a rebuild is
 * due. Texture coordinates at raycast hits are worked out here too.
 */
#include "Runtime/Physics/MeshCollider.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/CollisionMeshes.h"
#include "Runtime/Physics/TerrainCollider.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cstring>

namespace
{
MeshCollider::MeshFilterMeshHook g_MeshFilterMeshHook = nullptr;

// The cast holds because InitializeClass registers this handler for MeshCollider receivers. Only
// the built shape and its kit mesh go; the stored link stays as it is.
void MeshDeleted(Object* receiver, int, MessageData&)
{
    static_cast<MeshCollider*>(receiver)->Cleanup();
}

// A stored link may name an object of any class: only a mesh is used as the collider's mesh.
Mesh* LinkedMesh(const PPtr<Mesh>& link)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(link.GetInstanceID(), ClassID::Mesh));
}
} // namespace

MeshCollider::MeshCollider(MemoryLabel label, ObjectCreationMode mode) : Collider(label, mode), m_UserNode(this) {}

MeshCollider::~MeshCollider()
{
    // The base destructor would only see its own clean-up; the kit mesh and the user node are ours.
    Cleanup();
}

void MeshCollider::InitializeClass()
{
    RegisterMessageCallback(ClassID::MeshCollider, kOnDidModifyMeshDelete, &MeshDeleted, ClassID::Mesh);
}

void MeshCollider::SetMeshFilterMeshHook(MeshFilterMeshHook hook)
{
    g_MeshFilterMeshHook = hook;
}

void MeshCollider::Reset()
{
    Collider::Reset();
    GameObject* gameObject = GetGameObject();
    // Only an empty link is filled from the MeshFilter, so a mesh chosen earlier survives a reset.
    if (gameObject != nullptr && m_Mesh.IsNull() && g_MeshFilterMeshHook != nullptr)
        if (auto* filter = static_cast<Component*>(gameObject->FindComponentDerivedFrom(ClassID::MeshFilter)))
        {
            const PPtr<Mesh> mesh = g_MeshFilterMeshHook(*filter);
            if (mesh.GetInstanceID() != m_Mesh.GetInstanceID())
            {
                m_Mesh = mesh;
                if (gameObject->IsActive())
                    Create(nullptr);
            }
        }
    m_SmoothSphereCollisions = false;
}

void MeshCollider::Create(Rigidbody* ignore)
{
    // This has to come before m_Shared is written below, because ReleaseOwnMesh reads it for the
    // old kit mesh. Going from scaled to unscaled, an early m_Shared = true would leave the old
    // cooked copy unreleased.
    Cleanup();
    Mesh* mesh = LinkedMesh(m_Mesh);
    if (mesh == nullptr)
    {
        m_MeshInUse = 0;
        return;
    }
    // Recorded before the checks that can still stop the build, so an empty mesh or a failed cook
    // does not look like a changed link to AwakeAfterLoad.
    m_MeshInUse = mesh->GetInstanceID();
    if (mesh->GetVertexCount() == 0 || mesh->GetPrimitiveCount() == 0)
        return;
    CookingParameters parameters;
    parameters.mesh = mesh;
    parameters.convex = m_Convex;
    if (Transform* transform = GetTransform())
        parameters.transformType = transform->GetWorldScaleMatrix(parameters.scale);
    PhysicsMesh* kitMesh = nullptr;
    // The shared cooked mesh serves only an unscaled collider on a mesh whose collision data is
    // current; otherwise a copy is cooked for this collider alone.
    if (parameters.transformType != 0 || mesh->GetCollisionData().stale)
    {
        m_Shared = false;
        kitMesh = CreateScaledPhysicsMesh(parameters);
    }
    else
    {
        m_Shared = true;
        kitMesh = m_Convex ? mesh->GetSharedConvexMesh() : mesh->GetSharedTriangleMesh();
    }
    if (kitMesh == nullptr)
        return;
    // Cleanup has already unlinked the node, so it joins one mesh's user list at a time.
    mesh->GetUserList().PushBack(m_UserNode);
    if (!BuildShape(kitMesh, m_Convex, ignore))
    {
        // The kit refused the shape: a mesh of our own would be left with nothing to release it.
        m_KitMesh = kitMesh;
        m_KitMeshConvex = m_Convex;
        ReleaseOwnMesh();
        m_UserNode.Unlink();
    }
}

// Success is read from m_Shape after FinalizeCreate. The members that describe the shape are
// written only then, so after a failure the caller still has to deal with the kit mesh.
bool MeshCollider::BuildShape(PhysicsMesh* kitMesh, bool convex, Rigidbody* ignore)
{
    PhysicsShapeDesc desc;
    desc.kind = convex ? kPhysicsShapeConvexMesh : kPhysicsShapeTriangleMesh;
    desc.mesh = kitMesh;
    desc.meshFlags = m_SmoothSphereCollisions ? kPhysicsMeshSmoothSphereCollisions : 0;
    FinalizeCreate(desc, true, ignore);
    if (m_Shape == nullptr)
        return false;
    m_KitMesh = kitMesh;
    m_KitMeshConvex = convex;
    m_ShapeSmooth = m_SmoothSphereCollisions;
    return true;
}

void MeshCollider::ReleaseOwnMesh()
{
    // The kind comes from m_KitMeshConvex, not from the setting. SetConvex(true) on a triangle
    // shape changes m_Convex before the rebuild, yet the old kit mesh must still be released as a
    // triangle mesh.
    if (!m_Shared && m_KitMesh != nullptr)
        ReleasePhysicsMesh(m_KitMeshConvex, m_KitMesh);
    m_KitMesh = nullptr;
}

void MeshCollider::Cleanup()
{
    // The base clean-up runs before the kit mesh is released, so that no shape is left standing on
    // a released mesh. With nothing built, the release step does nothing.
    m_UserNode.Unlink();
    Collider::Cleanup();
    ReleaseOwnMesh();
}

void MeshCollider::ReCreate()
{
    if (m_Shape == nullptr)
        return;
    // The shape moves to the body found now on the kit mesh it has: nothing is cooked again.
    PhysicsMesh* kitMesh = m_KitMesh;
    const bool convex = m_KitMeshConvex;
    m_KitMesh = nullptr;
    // The base version is named on purpose: this class's Cleanup would also release the kit mesh
    // the new shape needs and take the collider off the mesh's user list.
    Collider::Cleanup();
    if (!BuildShape(kitMesh, convex, nullptr))
    {
        // Putting the kit mesh back lets Cleanup release it if it is the collider's own, and
        // unlink the user node.
        m_KitMesh = kitMesh;
        m_KitMeshConvex = convex;
        Cleanup();
    }
}

void MeshCollider::TransformChanged(int mask)
{
    // A collider whose mesh was missing, empty or failed to cook tries again on every move.
    if (m_Shape == nullptr)
    {
        CreateIfActive(nullptr);
        return;
    }
    // A mesh collider has no centre: the setters' force bit does not apply.
    Collider::TransformChanged(mask & ~kTransformChangeForce);
}

void MeshCollider::AwakeAfterLoad(int awakeMode)
{
    // Loading writes the fields without going through the setters, so they are compared with what
    // the shape was built with. A Create here also updates m_MeshInUse, which normally keeps the
    // check below from building a second time.
    if (m_Shape != nullptr && (m_KitMeshConvex != m_Convex || m_ShapeSmooth != m_SmoothSphereCollisions))
        Create(nullptr);
    GameObject* gameObject = GetGameObject();
    if (m_Mesh.GetInstanceID() != m_MeshInUse && gameObject != nullptr && gameObject->IsActive())
        Create(nullptr);
    Collider::AwakeAfterLoad(awakeMode);
}

void MeshCollider::SetSharedMesh(PPtr<Mesh> mesh)
{
    if (mesh.GetInstanceID() == m_MeshInUse)
        return;
    m_Mesh = mesh;
    // On an inactive game object only the link is stored; AwakeAfterLoad compares it with
    // m_MeshInUse later.
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->IsActive())
        Create(nullptr);
}

void MeshCollider::SetConvex(bool convex)
{
    m_Convex = convex;
    // Without a shape the flag is only stored, and the next Create reads it.
    if (m_Shape != nullptr)
        Create(nullptr);
}

void MeshCollider::SetSmoothSphereCollisions(bool smooth)
{
    m_SmoothSphereCollisions = smooth;
    if (m_Shape != nullptr)
        Create(nullptr);
}

template <typename TransferFunction>
void MeshCollider::Transfer(TransferFunction& transfer)
{
    Collider::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_SmoothSphereCollisions, "m_SmoothSphereCollisions");
    transfer.Transfer(m_Convex, "m_Convex");
    // Pads after the two flags, so the mesh link starts aligned in the stored data; the order of
    // the fields is part of the format.
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MeshCollider)

Vector2f CalculateRaycastTexCoord(Collider* collider, const Vector2f& barycentric, const Vector3f& point, std::uint32_t triangle,
                                  int set)
{
    const Vector2f none(0.0f, 0.0f);
    if (collider != nullptr && collider->IsDerivedFromClass(ClassID::TerrainCollider))
    {
        // The terrain's texture space spans its square from the Transform's position.
        auto* terrain = static_cast<TerrainCollider*>(collider);
        Transform* transform = terrain->GetTransform();
        const Vector3f origin = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
        const Vector3f& inverse = terrain->GetInverseTerrainSize();
        // Height plays no part. With the origin at (10, 0, 20) and an inverse size of 0.01 on x
        // and z, a hit at (60, 5, 45) gives (0.5, 0.25).
        return Vector2f((point.x - origin.x) * inverse.x, (point.z - origin.z) * inverse.z);
    }
    if (collider == nullptr || !collider->IsDerivedFromClass(ClassID::MeshCollider))
        return none;
    Mesh* mesh = LinkedMesh(static_cast<MeshCollider*>(collider)->GetSharedMesh());
    std::uint32_t corners[3];
    if (mesh == nullptr || !mesh->GetTriangle(triangle, corners))
        return none;
    const VertexData& vertices = mesh->GetVertexData();
    std::uint32_t stride = 0;
    // Only set 1 asks for the second channel; other values, such as 0 or 2, read the first.
    const std::uint8_t* uvs = set == 1 ? vertices.GetChannelPointer(kShaderChannelTexCoord1, &stride) : nullptr;
    if (uvs == nullptr)
        uvs = vertices.GetChannelPointer(kShaderChannelTexCoord0, &stride);
    if (uvs == nullptr)
        return none;
    Vector2f uv[3];
    for (int i = 0; i < 3; ++i)
    {
        // An index beyond the vertex count would read outside the vertex data, so the whole lookup
        // gives (0, 0).
        if (corners[i] >= mesh->GetVertexCount())
            return none;
        // The stride counts bytes: with a stride of 32, corner 5 starts at byte 160. Copying
        // avoids relying on the alignment of the vertex data.
        std::memcpy(&uv[i].x, uvs + std::size_t(stride) * corners[i], sizeof(float) * 2);
    }
    const float u = barycentric.x, v = barycentric.y;
    // Corner 0 gets the weight left over. With u = 0.25 and v = 0.5 it is 0.25, so corners at (0,
    // 0), (1, 0) and (0, 1) give (0.25, 0.5).
    return uv[1] * u + uv[2] * v + uv[0] * (1.0f - u - v);
}

Object* ProduceMeshCollider(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MeshCollider, label)(label, mode);
}
