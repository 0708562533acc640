#pragma once

#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Physics/Collider.h"

class Mesh;

// A collision shape made from a mesh (class 64): its exact triangles, or the convex hull of its
// vertices. Without scale it borrows the mesh's shared cooked mesh, so colliders on one unscaled
// mesh cook it once; with scale it cooks a copy of its own with the scale baked in, and releases it
// with the shape.
class MeshCollider : public Collider
{
public:
    MeshCollider(MemoryLabel label, ObjectCreationMode mode);
    ~MeshCollider() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void ResetFromContext() override {}
    int GetClassIDVirtual() const override { return ClassID::MeshCollider; }
    static constexpr int kClassID = ClassID::MeshCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The mesh-destroyed handler.
    static void InitializeClass();
    // Reset's way to the mesh of a MeshFilter on the game object; none by default (the renderers'
    // library installs it).
    typedef PPtr<Mesh> (*MeshFilterMeshHook)(Component& meshFilter);
    static void SetMeshFilterMeshHook(MeshFilterMeshHook hook);

    void Create(Rigidbody* ignore) override;
    void ScaleChanged() override { Create(nullptr); }
    void Cleanup() override;
    void ReCreate() override;
    void TransformChanged(int mask) override;

    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    // Nothing for the mesh in use; else stored, and built at once on an active game object.
    void SetSharedMesh(PPtr<Mesh> mesh);
    bool GetConvex() const { return m_Convex; }
    void SetConvex(bool convex);
    bool GetSmoothSphereCollisions() const { return m_SmoothSphereCollisions; }
    void SetSmoothSphereCollisions(bool smooth);

    // The kit mesh under the shape and whether it is the mesh's shared one (null without a shape).
    PhysicsMesh* GetKitMesh() const { return m_KitMesh; }
    bool UsesSharedMesh() const { return m_Shared; }
    std::int32_t GetMeshInUse() const { return m_MeshInUse; }

private:
    // A shape on the kit mesh; false (the mesh left to the caller) when the kit refuses it.
    bool BuildShape(PhysicsMesh* kitMesh, bool convex, Rigidbody* ignore);
    void ReleaseOwnMesh();

    bool m_SmoothSphereCollisions = false;
    bool m_Convex = false;
    PPtr<Mesh> m_Mesh;

    std::int32_t m_MeshInUse = 0;
    bool m_Shared = false;
    PhysicsMesh* m_KitMesh = nullptr;
    bool m_KitMeshConvex = false;
    bool m_ShapeSmooth = false;
    MeshUserNode m_UserNode;
};

// The texture coordinate at a raycast hit: a mesh collider's interpolated uv set (set 1 falls back
// to set 0 when the mesh lacks it), a terrain collider's (hit - position) x inverse size on x and z,
// (0, 0) for any other collider or without a mesh or channel.
Vector2f CalculateRaycastTexCoord(Collider* collider, const Vector2f& barycentric, const Vector3f& point,
                                  std::uint32_t triangle, int set);

Object* ProduceMeshCollider(MemoryLabel label, ObjectCreationMode mode);
