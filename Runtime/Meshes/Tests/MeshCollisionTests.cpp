/*
 * Checks when a mesh cooks, creates, shares and releases its collision data, using a fake physics
 * module as the other side. The fake returns small numbers as pointers and logs the cooking,
 * creation and release requests, so a test can compare the exact order of calls and see which
 * handle each one concerned. Each test installs the fake, takes a mesh through waking, editing,
 * loading or release, then compares the log and the stale flag. The module is cleared at the end
 * because the fake is a local object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Meshes/Tests/MeshTestSupport.h"
#include "Runtime/Objects/ModuleInterfaces.h"

namespace
{
// A physics module that hands out numbered tokens for cooked data and physics meshes and logs
// what the mesh asks of it.
class FakePhysics : public PhysicsModuleInterface
{
public:
    std::vector<std::string> log;
    // Starts at 1 because token 0 would be a null pointer. Cooked data and physics meshes draw on
    // the same counter, so the numbers follow the order of the calls.
    int next = 1;

    template <typename T>
    T* Token()
    {
        // The result is a number in the form of a pointer. It can be compared and handed back, but
        // must never be read through.
        return reinterpret_cast<T*>(static_cast<std::uintptr_t>(next++));
    }
    static int Number(const void* token) { return int(reinterpret_cast<std::uintptr_t>(token)); }

    void SetRigidbodyState(Rigidbody*, const RigidbodyState&) override {}
    void GetRigidbodyState(Rigidbody*, RigidbodyState&) override {}
    void GetVelocity(Vector3f&, Rigidbody*) override {}
    void GetGravity(Vector3f&) override {}
    PhysicsMesh* CreatePhysicsMesh(bool convex, const CookedMeshData& cooked) override
    {
        // Logs the address behind the reference and not its content, so the number is the token
        // CookMesh returned for that data.
        log.push_back(std::string(convex ? "create convex from " : "create triangle from ") +
                      std::to_string(Number(&cooked)));
        return Token<PhysicsMesh>();
    }
    void ReleaseTriangleMesh(PhysicsMesh* mesh) override { log.push_back("release triangle " + std::to_string(Number(mesh))); }
    void ReleaseConvexMesh(PhysicsMesh* mesh) override { log.push_back("release convex " + std::to_string(Number(mesh))); }
    void SetColliderParameter(Collider*, float) override {}
    void* ConvertCollisionToManaged(const CollisionRecord&) override { return nullptr; }
    std::int32_t GetObjectReferenceA(Object*) override { return 0; }
    std::int32_t GetObjectReferenceB(Object*) override { return 0; }
    MemoryStreamBuffer* CookMesh(Mesh*, bool convex) override
    {
        log.push_back(convex ? "cook convex" : "cook triangle");
        return Token<MemoryStreamBuffer>();
    }
    bool CookMeshWithParameters(const CookingParameters&, MemoryStreamBuffer&) override { return false; }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh*, bool convex) override
    {
        log.push_back(convex ? "create convex" : "create triangle");
        return Token<PhysicsMesh>();
    }
    void DeleteCreatedObject(void* object) override { log.push_back("delete " + std::to_string(Number(object))); }
    void ReleaseHeightField(PhysicsHeightField*) override {}
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription&) override { return nullptr; }
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField*, int, int, int, int, const std::uint32_t*, int) override {}
    void ReloadHeightField(PhysicsHeightField*, const HeightFieldDescription&) override {}
};

TEST(MeshCollision, SharedMeshesAreMadeOnceAndGoStaleOnEdits)
{
    ScopedMeshRuntime runtime;
    Mesh* mesh = runtime.MakeMesh();
    // No physics module is set at this point, so no physics mesh can be made and the result is
    // null.
    EXPECT_EQ(mesh->GetSharedTriangleMesh(), nullptr);
    FakePhysics physics;
    PhysicsModuleInterface::Set(&physics);
    SetTriangleFan(*mesh, 3);
    // No collision handles exist yet, so this edit has nothing to make stale.
    EXPECT_FALSE(mesh->GetCollisionData().stale);
    mesh->SetMeshUsageFlags(kMeshPrecookConvex | kMeshPrecookTriangles);
    // Cooks ahead as the usage flags ask: the triangle data becomes token 1 and the convex data
    // token 2. The shared meshes requested below therefore get 3 and 4.
    mesh->ThreadAwake();
    PhysicsMesh* triangles = mesh->GetSharedTriangleMesh();
    EXPECT_EQ(mesh->GetSharedTriangleMesh(), triangles);
    mesh->GetSharedConvexMesh();
    const Vector3f normals[3] = {};
    mesh->SetNormals(normals, 3);
    EXPECT_FALSE(mesh->GetCollisionData().stale);
    SetTriangleFan(*mesh, 3);
    EXPECT_TRUE(mesh->GetCollisionData().stale);
    mesh->ReleaseResources();
    // Two requests for the triangle mesh left one creation entry, so the second was served from
    // the first. On release the physics meshes go before the cooked data.
    EXPECT_EQ(physics.log, (std::vector<std::string>{"cook triangle", "cook convex", "create triangle",
                                                     "create convex", "release triangle 3", "release convex 4",
                                                     "delete 1", "delete 2"}));
    EXPECT_FALSE(mesh->GetCollisionData().HasAny());
    EXPECT_TRUE(mesh->GetCollisionData().stale);
    PhysicsModuleInterface::Set(nullptr);
}

// After loading, handles made before go stale unless the mode says the data is unchanged, and
// with bit 2 the pre-cooked data becomes physics meshes.
TEST(MeshCollision, AwakeModeReachesTheCollisionData)
{
    ScopedMeshRuntime runtime;
    FakePhysics physics;
    PhysicsModuleInterface::Set(&physics);
    struct Case
    {
        int mode;
        bool stale;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {0, true, {"cook triangle", "cook convex", "create triangle"}},
        {1, false, {"cook triangle", "cook convex", "create triangle"}},
        {2, true,
         {"cook triangle", "cook convex", "create triangle", "create triangle from 1", "delete 1",
          "create convex from 2", "delete 2"}},
    };
    for (const Case& c : cases)
    {
        physics.log.clear();
        // Restarting the numbers makes each case see the same tokens: 1 and 2 for cooked data, 3
        // for the shared triangle mesh.
        physics.next = 1;
        Mesh* mesh = runtime.MakeMesh();
        SetTriangleFan(*mesh, 3);
        mesh->SetMeshUsageFlags(kMeshPrecookConvex | kMeshPrecookTriangles);
        mesh->ThreadAwake();
        mesh->GetSharedTriangleMesh();
        mesh->AwakeAfterLoad(c.mode);
        EXPECT_EQ(mesh->GetCollisionData().stale, c.stale) << c.mode;
        EXPECT_EQ(physics.log, c.log) << c.mode;
        EXPECT_EQ(mesh->GetCollisionData().cookedTriangle == nullptr, (c.mode & 2) != 0);
        // The log was compared before this, so whatever the deletion adds is not counted, and the
        // next round clears it.
        DeleteObject(mesh);
    }
    PhysicsModuleInterface::Set(nullptr);
}
} // namespace
