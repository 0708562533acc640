/*
 * Makes, shares and releases the physics forms of a mesh, all through the physics module.
 * ThreadAwake cooks data ahead of time, the GetShared methods create a physics mesh on first
 * request and keep it in m_CollisionData, and ReleaseCollisionData gives everything back.
 */
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ModuleInterfaces.h"

void Mesh::ThreadAwake()
{
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (physics == nullptr)
        return;
    // Data already cooked is kept, so a repeated call neither cooks again nor loses the earlier
    // handle.
    if ((m_MeshUsageFlags & kMeshPrecookTriangles) != 0 && m_CollisionData.cookedTriangle == nullptr)
        m_CollisionData.cookedTriangle = physics->CookMesh(this, false);
    if ((m_MeshUsageFlags & kMeshPrecookConvex) != 0 && m_CollisionData.cookedConvex == nullptr)
        m_CollisionData.cookedConvex = physics->CookMesh(this, true);
}

PhysicsMesh* Mesh::GetSharedTriangleMesh()
{
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    // A failed attempt leaves the handle null, so the next request tries again.
    if (m_CollisionData.triangleMesh == nullptr && physics != nullptr)
        m_CollisionData.triangleMesh = physics->CookAndCreatePhysicsMesh(this, false);
    return m_CollisionData.triangleMesh;
}

PhysicsMesh* Mesh::GetSharedConvexMesh()
{
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (m_CollisionData.convexMesh == nullptr && physics != nullptr)
        m_CollisionData.convexMesh = physics->CookAndCreatePhysicsMesh(this, true);
    return m_CollisionData.convexMesh;
}

void Mesh::ReleaseCollisionData()
{
    // Handles can only exist while a module made them; without one there is nothing to release.
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (physics != nullptr)
    {
        // Physics meshes have a release call per kind, while cooked streams of both kinds go
        // through DeleteCreatedObject.
        if (m_CollisionData.triangleMesh != nullptr)
            physics->ReleaseTriangleMesh(m_CollisionData.triangleMesh);
        if (m_CollisionData.convexMesh != nullptr)
            physics->ReleaseConvexMesh(m_CollisionData.convexMesh);
        if (m_CollisionData.cookedTriangle != nullptr)
            physics->DeleteCreatedObject(m_CollisionData.cookedTriangle);
        if (m_CollisionData.cookedConvex != nullptr)
            physics->DeleteCreatedObject(m_CollisionData.cookedConvex);
    }
    // Cleared handles make a second call harmless and let the next request create new physics
    // meshes.
    m_CollisionData.triangleMesh = nullptr;
    m_CollisionData.convexMesh = nullptr;
    m_CollisionData.cookedTriangle = nullptr;
    m_CollisionData.cookedConvex = nullptr;
}
