#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Physics/Tests/TestMeshes.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
class MeshColliderTest : public PhysicsWorldTest
{
protected:
    explicit MeshColliderTest(TestKit kit = TestKit::kBullet) : PhysicsWorldTest(kit) {}
    MeshCollider* Collider(const char* name, Mesh* mesh, const Vector3f& position = Vector3f(0, 0, 0), bool convex = false)
    {
        Morvo::GameObject* gameObject = Make(name, position, {});
        Morvo::AddComponentByName(*gameObject, "MeshCollider", nullptr);
        MeshCollider* collider = Get<MeshCollider>(gameObject);
        collider->SetConvex(convex);
        collider->SetSharedMesh(PPtr<Mesh>(mesh));
        return collider;
    }
    static int Users(Mesh& mesh)
    {
        int count = 0;
        for (IntrusiveListNode* node = mesh.GetUserList().First(); node != nullptr; node = mesh.GetUserList().After(*node))
            ++count;
        return count;
    }
    PhysicsKit* Kit() const { return PhysicsKitHost::GetKit(); }
};

class CountedMeshColliderTest : public MeshColliderTest
{
protected:
    CountedMeshColliderTest() : MeshColliderTest(TestKit::kCountingBullet) {}
};
} // namespace

// Unscaled colliders borrow the mesh's cooked mesh; one going keeps it for the other. A scaled
// one cooks its own, and returns to the shared mesh at scale 1; a mesh edited after sharing makes
// later colliders cook their own while earlier ones keep theirs.
TEST_F(MeshColliderTest, UnscaledCollidersShareTheCookedMeshAndScaledOnesCookTheirOwn)
{
    Mesh* cube = MakeTestCube();
    MeshCollider* first = Collider("First", cube);
    MeshCollider* second = Collider("Second", cube, Vector3f(5, 0, 0));
    ASSERT_NE(first->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(first->UsesSharedMesh());
    EXPECT_EQ(first->GetKitMesh(), cube->GetSharedTriangleMesh());
    EXPECT_EQ(second->GetKitMesh(), first->GetKitMesh());
    EXPECT_EQ(Users(*cube), 2);
    DestroyObjectImmediate(first);
    EXPECT_EQ(Users(*cube), 1);
    EXPECT_EQ(cube->GetSharedTriangleMesh(), second->GetKitMesh());
    EXPECT_NE(Kit()->GetShapeActor(second->GetShapeIfExists()), nullptr);

    Transform* transform = TransformOf(second->GetGameObject());
    transform->SetLocalScale(Vector3f(2, 2, 2));
    EXPECT_FALSE(second->UsesSharedMesh());
    EXPECT_NE(second->GetKitMesh(), cube->GetSharedTriangleMesh());
    PhysicsRaycastHit hit;
    PhysicsRay down;
    down.origin = Vector3f(5, 10, 0);
    down.direction = Vector3f(0, -1, 0);
    ASSERT_EQ(Kit()->RaycastClosestShape(PhysicsKitHost::GetMainScene(), down, kPhysicsQueryAll, hit, ~0u, 20.0f),
              second->GetShapeIfExists());
    EXPECT_NEAR(hit.point.y, 2.0f, 1e-4f); // the scale is in the cooked mesh
    transform->SetLocalScale(Vector3f(1, 1, 1));
    EXPECT_TRUE(second->UsesSharedMesh());
    EXPECT_EQ(second->GetKitMesh(), cube->GetSharedTriangleMesh());

    const Vector3f moved[3] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)};
    cube->SetVertices(moved, 3);
    SetTestSubMesh(*cube, 0, {0, 1, 2}, kPrimitiveTriangles);
    ASSERT_TRUE(cube->GetCollisionData().stale);
    MeshCollider* later = Collider("Later", cube, Vector3f(-5, 0, 0));
    ASSERT_NE(later->GetShapeIfExists(), nullptr);
    EXPECT_FALSE(later->UsesSharedMesh());
    EXPECT_TRUE(second->UsesSharedMesh());
}

// Adding a Rigidbody moves the shape onto the body's actor on the cooked mesh it has: a scaled
// mesh is not cooked again, and the shape collides as a body's.
TEST_F(CountedMeshColliderTest, ARigidbodyTakesTheShapeOntoItsActorWithoutCookingAgain)
{
    Mesh* cube = MakeTestCube();
    MeshCollider* collider = Collider("Hull", cube, Vector3f(0, 3, 0), true);
    Transform* transform = TransformOf(collider->GetGameObject());
    transform->SetLocalScale(Vector3f(1, 2, 1));
    PhysicsMesh* cooked = collider->GetKitMesh();
    ASSERT_NE(cooked, nullptr);
    ASSERT_FALSE(collider->UsesSharedMesh());
    m_Counting->ResetCounts();
    Morvo::AddComponentByName(*collider->GetGameObject(), "Rigidbody", nullptr);
    Rigidbody* body = Get<Rigidbody>(collider->GetGameObject());
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateConvexMesh), 0);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kReleaseConvexMesh), 0);
    EXPECT_EQ(collider->GetKitMesh(), cooked);
    EXPECT_FALSE(collider->UsesSharedMesh());
    EXPECT_EQ(Kit()->GetShapeActor(collider->GetShapeIfExists()), body->GetActor());
    // The body falls with its scaled hull: the hull is 4 high, so it rests 2 above a floor at 0.
    Make("Floor", Vector3f(0, -0.5f, 0), {"BoxCollider"});
    Step(150);
    EXPECT_NEAR(transform->GetPosition().y, 2.0f, 0.1f);
}

// Meshes cook on a loading thread while the main thread steps the world (the thread checker's
// set runs this); the main thread's integration makes kit meshes of the cooked bytes, and colliders
// share them without cooking again.
TEST_F(CountedMeshColliderTest, MeshesCookOnTheLoadingThreadWhileTheWorldSteps)
{
    Make("Floor", Vector3f(0, -0.5f, 0), {"BoxCollider"});
    Morvo::GameObject* ball = Make("Ball", Vector3f(0, 5, 0), {"SphereCollider", "Rigidbody"});
    std::vector<Mesh*> meshes;
    for (int i = 0; i < 4; ++i)
    {
        meshes.push_back(MakeTestCube());
        meshes.back()->SetMeshUsageFlags(kMeshPrecookTriangles | kMeshPrecookConvex);
    }
    std::thread loader([&meshes] {
        for (Mesh* mesh : meshes)
            mesh->ThreadAwake();
    });
    Step(25);
    loader.join();
    EXPECT_LT(TransformOf(ball)->GetPosition().y, 5.0f);

    m_Counting->ResetCounts();
    for (Mesh* mesh : meshes)
    {
        ASSERT_NE(mesh->GetCollisionData().cookedTriangle, nullptr);
        ASSERT_NE(mesh->GetCollisionData().cookedConvex, nullptr);
        mesh->AwakeAfterLoad(kAwakeThreadedIntegration);
    }
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateTriangleMesh), 4);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateConvexMesh), 4);
    MeshCollider* collider = Collider("Loaded", meshes[0], Vector3f(10, 0, 0));
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(collider->GetKitMesh(), meshes[0]->GetSharedTriangleMesh());
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kCreateTriangleMesh), 4) << "nothing cooked again";
}

// The same mesh again does nothing; on an inactive object a mesh is only stored; convex without a
// shape is only stored; a mesh without primitives gives no shape until a later move finds it has
// some; destroying the mesh releases the shape before the mesh's own data goes.
TEST_F(MeshColliderTest, SettersStoreOrRebuildAndAMissingShapeIsRetried)
{
    Mesh* cube = MakeTestCube();
    MeshCollider* collider = Collider("Box", cube);
    PhysicsShape* shape = collider->GetShapeIfExists();
    ASSERT_NE(shape, nullptr);
    collider->SetSharedMesh(PPtr<Mesh>(cube));
    EXPECT_EQ(collider->GetShapeIfExists(), shape);

    Morvo::GameObject* idle = Make("Idle", Vector3f(0, 0, 0), {});
    Morvo::AddComponentByName(*idle, "MeshCollider", nullptr);
    idle->Deactivate(0);
    Get<MeshCollider>(idle)->SetSharedMesh(PPtr<Mesh>(cube));
    EXPECT_EQ(Get<MeshCollider>(idle)->GetSharedMesh().GetInstanceID(), cube->GetInstanceID());
    EXPECT_EQ(Get<MeshCollider>(idle)->GetShapeIfExists(), nullptr);
    Get<MeshCollider>(idle)->SetConvex(true);
    EXPECT_TRUE(Get<MeshCollider>(idle)->GetConvex());
    EXPECT_EQ(Get<MeshCollider>(idle)->GetShapeIfExists(), nullptr);

    Mesh* bare = MakeTestMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)});
    MeshCollider* waiting = Collider("Waiting", bare);
    EXPECT_EQ(waiting->GetShapeIfExists(), nullptr);
    EXPECT_EQ(waiting->GetMeshInUse(), bare->GetInstanceID());
    SetTestSubMesh(*bare, 0, {0, 1, 2}, kPrimitiveTriangles);
    TransformOf(waiting->GetGameObject())->SetPosition(Vector3f(0, 1, 0));
    EXPECT_NE(waiting->GetShapeIfExists(), nullptr);

    // A link naming an object that is not a mesh (a damaged or hand-edited file) builds no shape.
    waiting->SetSharedMesh(PPtr<Mesh>(waiting->GetGameObject()));
    EXPECT_EQ(waiting->GetShapeIfExists(), nullptr);
    EXPECT_EQ(waiting->GetMeshInUse(), 0);

    EXPECT_EQ(collider->GetKitMesh(), cube->GetSharedTriangleMesh());
    DestroyObjectImmediate(cube);
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(collider->GetKitMesh(), nullptr);
}

// After loading, a shape built with other convex, smoothing or mesh values is rebuilt; with the
// same values the shape stays.
TEST_F(MeshColliderTest, AwakeRebuildsWhenConvexSmoothingOrTheMeshDiffer)
{
    Mesh* cube = MakeTestCube();
    Mesh* other = MakeTestCube();
    const struct
    {
        const char* name;
        bool convex;
        bool smooth;
        bool otherMesh;
        bool rebuilt;
    } cases[] = {
        {"same values", false, false, false, false},
        {"convex", true, false, false, true},
        {"smoothing", false, true, false, true},
        {"mesh", false, false, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshCollider* target = Collider("Target", cube);
        PhysicsShape* before = target->GetShapeIfExists();
        ASSERT_NE(before, nullptr);
        // A mark only the old shape carries (a rebuilt one takes the layer's group again; the
        // kit may hand out the same address).
        Kit()->SetShapeGroup(before, 7);
        // The stored values come from a second collider of the same game object (the stream
        // carries the game object too).
        Morvo::GameObject* holder = target->GetGameObject();
        auto* stored = static_cast<MeshCollider*>(Morvo::AddComponentByName(*holder, "MeshCollider", nullptr));
        ASSERT_NE(stored, nullptr);
        ASSERT_NE(stored, target);
        stored->SetSharedMesh(PPtr<Mesh>(c.otherMesh ? other : cube));
        stored->SetConvex(c.convex);
        stored->SetSmoothSphereCollisions(c.smooth);
        ASSERT_TRUE(CopyByStream(*stored, *target));
        DestroyObjectImmediate(stored);
        EXPECT_EQ(Kit()->GetShapeGroup(target->GetShapeIfExists()), 7); // reading alone changes no shape
        target->AwakeAfterLoad(0);
        ASSERT_NE(target->GetShapeIfExists(), nullptr);
        EXPECT_EQ(Kit()->GetShapeGroup(target->GetShapeIfExists()) != 7, c.rebuilt);
        EXPECT_EQ(target->GetMeshInUse(), (c.otherMesh ? other : cube)->GetInstanceID());
        EXPECT_EQ(Kit()->GetShapeKind(target->GetShapeIfExists()) == kPhysicsShapeConvexMesh, c.convex);
        DestroyObjectImmediate(holder);
    }
}

TEST_F(MeshColliderTest, TheLayoutRoundTripsThroughEveryReaderInBothByteOrders)
{
    MeshCollider* collider = Collider("Stored", MakeTestCube());
    collider->SetConvex(true);
    collider->SetSmoothSphereCollisions(true);
    collider->SetIsTrigger(true);
    ExpectRoundTripsInEveryReader(*collider);
}

// Texture coordinates at a hit: interpolated from the hit triangle's uvs (set 1 falls back to set
// 0); a ray on a strip sub-mesh after a triangle sub-mesh names the strip's own triangle; other
// colliders give (0, 0).
TEST_F(MeshColliderTest, RaycastTextureCoordinatesFollowTheHitTriangle)
{
    Mesh* mesh = MakeTestMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(10, 0, 0),
                               Vector3f(11, 0, 0), Vector3f(10, 0, 1), Vector3f(11, 0, 1)});
    const Vector2f uvs[7] = {Vector2f(0, 0), Vector2f(1, 0), Vector2f(0, 1), Vector2f(0, 0),
                             Vector2f(1, 0), Vector2f(0, 1), Vector2f(1, 1)};
    mesh->SetUV(0, uvs, 7);
    SetTestSubMesh(*mesh, 0, {0, 2, 1}, kPrimitiveTriangles);
    SetTestSubMesh(*mesh, 1, {3, 5, 4, 4, 5, 6}, kPrimitiveTriangleStripDeprecated);
    MeshCollider* collider = Collider("Textured", mesh);
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);

    const Vector2f quarter(0.25f, 0.25f);
    std::uint32_t corners[3];
    ASSERT_TRUE(mesh->GetTriangle(0, corners));
    const Vector2f expected = uvs[corners[1]] * 0.25f + uvs[corners[2]] * 0.25f + uvs[corners[0]] * 0.5f;
    for (int set : {0, 1})
    {
        const Vector2f uv = CalculateRaycastTexCoord(collider, quarter, Vector3f(0, 0, 0), 0, set);
        EXPECT_FLOAT_EQ(uv.x, expected.x) << set;
        EXPECT_FLOAT_EQ(uv.y, expected.y) << set;
    }
    // Triangle (0, 0), (1, 0), (0, 1) in uv at (0.25, 0.25).
    Mesh* plain = MakeTestTriangle();
    plain->SetUV(0, uvs, 3);
    MeshCollider* flat = Collider("Flat", plain, Vector3f(0, 0, 20));
    const Vector2f atQuarter = CalculateRaycastTexCoord(flat, quarter, Vector3f(0, 0, 0), 0, 0);
    EXPECT_FLOAT_EQ(atQuarter.x, 0.25f);
    EXPECT_FLOAT_EQ(atQuarter.y, 0.25f);

    PhysicsRay down;
    down.origin = Vector3f(10.8f, 5, 0.7f); // over the strip's second triangle (4, 5, 6)
    down.direction = Vector3f(0, -1, 0);
    PhysicsRaycastHit hit;
    ASSERT_EQ(Kit()->RaycastClosestShape(PhysicsKitHost::GetMainScene(), down, kPhysicsQueryAll, hit, ~0u, 10.0f),
              collider->GetShapeIfExists());
    ASSERT_TRUE(mesh->GetTriangle(hit.faceIndex, corners));
    EXPECT_EQ(std::vector<std::uint32_t>(corners, corners + 3), (std::vector<std::uint32_t>{5, 4, 6}));
    const Vector2f onStrip = CalculateRaycastTexCoord(collider, Vector2f(hit.u, hit.v), hit.point, hit.faceIndex, 0);
    EXPECT_NEAR(onStrip.x, 0.8f, 1e-4f);
    EXPECT_NEAR(onStrip.y, 0.7f, 1e-4f);

    Morvo::GameObject* box = Make("Box", Vector3f(0, 0, 0), {"BoxCollider"});
    EXPECT_EQ(CalculateRaycastTexCoord(Get<::Collider>(box), quarter, Vector3f(0, 0, 0), 0, 0), Vector2f(0, 0));
    EXPECT_EQ(CalculateRaycastTexCoord(nullptr, quarter, Vector3f(0, 0, 0), 0, 0), Vector2f(0, 0));
}

namespace
{
Mesh* g_BuiltinPlane = nullptr;
std::vector<std::pair<Component*, Mesh*>> g_FilterMeshes;
} // namespace

// CreatePrimitive's plane gets the built-in plane mesh through its mesh filter, and its mesh
// collider takes that mesh when it is fitted again: a ball lands on the plane's own surface.
TEST_F(MeshColliderTest, ACreatedPlanePrimitiveCollidesOnItsOwnMesh)
{
    // The built-in plane: 10 x 10 about the origin in x and z, facing up.
    g_BuiltinPlane = MakeTestMesh({Vector3f(-5, 0, -5), Vector3f(5, 0, -5), Vector3f(-5, 0, 5), Vector3f(5, 0, 5)});
    SetTestSubMesh(*g_BuiltinPlane, 0, {0, 2, 1, 1, 2, 3}, kPrimitiveTriangles);
    g_FilterMeshes.clear();
    Morvo::PrimitiveHooks hooks = {};
    hooks.findBuiltinMesh = [](const char* name) -> Object* {
        return std::string(name) == "New-Plane.fbx" ? g_BuiltinPlane : nullptr;
    };
    hooks.setSharedMesh = [](Component* filter, Object* mesh) {
        g_FilterMeshes.emplace_back(filter, static_cast<Mesh*>(mesh));
    };
    Morvo::SetPrimitiveHooks(&hooks);
    MeshCollider::SetMeshFilterMeshHook([](Component& filter) {
        for (const auto& [component, mesh] : g_FilterMeshes)
            if (component == &filter)
                return PPtr<Mesh>(mesh);
        return PPtr<Mesh>();
    });
    Morvo::GameObject* plane = nullptr;
    {
        LogCapture log; // the mesh renderer has no class in these tests
        plane = Morvo::CreatePrimitive(Morvo::kPrimitivePlane);
    }
    Morvo::SetPrimitiveHooks(nullptr);
    MeshCollider::SetMeshFilterMeshHook(nullptr);
    ASSERT_NE(plane, nullptr);
    TransformOf(plane)->SetPosition(Vector3f(0, -1, 0));
    MeshCollider* collider = Get<MeshCollider>(plane);
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->GetSharedMesh().GetInstanceID(), g_BuiltinPlane->GetInstanceID());
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);

    Morvo::GameObject* ball = Make("Ball", Vector3f(3, 2, -2), {"SphereCollider", "Rigidbody"});
    Step(100);
    EXPECT_NEAR(TransformOf(ball)->GetPosition().y, -0.5f, 0.05f);
    EXPECT_NEAR(TransformOf(ball)->GetPosition().x, 3.0f, 0.05f);
}
