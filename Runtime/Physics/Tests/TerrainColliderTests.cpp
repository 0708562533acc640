#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/TerrainCollider.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainModule.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The terrain module, counting 3D physics' requests to give the height fields back.
class CountingTerrainModule final : public TerrainModule
{
public:
    void ReleasePhysicsHeightFields() override
    {
        ++releaseRequests;
        kitAliveAtRelease = PhysicsKitHost::GetKit() != nullptr;
        TerrainModule::ReleasePhysicsHeightFields();
    }

    int releaseRequests = 0;
    bool kitAliveAtRelease = false;
};

class TerrainColliderTest : public PhysicsWorldTest
{
protected:
    // The terrain module the terrain asset's class installs, and the material source the player
    // wires.
    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        ASSERT_NE(dynamic_cast<TerrainModule*>(TerrainModuleInterface::Get()), nullptr);
        SetPhysicMaterialIndexSource(&PhysicMaterialShapeIndexOf);
    }
    void TearDown() override
    {
        PhysicsWorldTest::TearDown();
        SetPhysicMaterialIndexSource(nullptr);
    }

    // A 33 x 33 ramp rising along x: sample (x, z) at height x / 32 of the height range.
    TerrainData* MakeRamp(const Vector3f& size = Vector3f(128.0f, 600.0f, 128.0f))
    {
        auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
        data->Reset();
        Heightmap& heightmap = data->GetHeightmap();
        heightmap.SetResolution(33);
        heightmap.SetSize(size);
        std::vector<float> values(33 * 33);
        for (int z = 0; z < 33; ++z)
            for (int x = 0; x < 33; ++x)
                values[std::size_t(z) * 33 + std::size_t(x)] = float(x) / 32.0f;
        heightmap.SetHeights(0, 0, 33, 33, values.data(), false);
        return data;
    }
    TerrainCollider* MakeCollider(TerrainData* data, const Vector3f& position = Vector3f(0, 0, 0), bool trees = true)
    {
        Morvo::GameObject* gameObject = Make("Terrain", position, {});
        auto* collider = static_cast<TerrainCollider*>(Morvo::AddComponentByName(*gameObject, "TerrainCollider", nullptr));
        collider->SetCreateTreeColliders(trees);
        collider->SetTerrainData(PPtr<TerrainData>(data));
        return collider;
    }
    static BulletShape& ShapeOf(PhysicsShape* shape) { return *static_cast<BulletShape*>(shape); }
    // The closest hit straight down from 1000 above (x, z); null when the ray meets nothing.
    static PhysicsShape* CastDown(float x, float z, PhysicsRaycastHit& hit)
    {
        PhysicsRay ray;
        ray.origin = Vector3f(x, 1000.0f, z);
        ray.direction = Vector3f(0, -1, 0);
        return PhysicsKitHost::GetKit()->RaycastClosestShape(PhysicsKitHost::GetMainScene(), ray, kPhysicsQueryAll, hit,
                                                             ~0u, 2000.0f);
    }
};
} // namespace

// The shape takes the heightmap's sample spacing and height range, the inverse size is stored, and
// rays meet the ramp where its samples put it.
TEST_F(TerrainColliderTest, TheHeightFieldShapeCarriesTheHeightmapsScales)
{
    TerrainData* data = MakeRamp();
    TerrainCollider* collider = MakeCollider(data, Vector3f(10, 5, 20));
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    const BulletShape& shape = ShapeOf(collider->GetShapeIfExists());
    EXPECT_EQ(shape.kind, kPhysicsShapeHeightField);
    EXPECT_FLOAT_EQ(shape.rowScale, 4.0f);
    EXPECT_FLOAT_EQ(shape.columnScale, 4.0f);
    EXPECT_FLOAT_EQ(shape.heightScale, 600.0f / 32766.0f);
    EXPECT_EQ(shape.holeMaterial, kTerrainHoleMaterial);
    EXPECT_TRUE(data->GetHeightmap().HasCollider(*collider));
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().x, 1.0f / 128.0f);
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().y, 1.0f / 600.0f);

    PhysicsRaycastHit hit;
    for (const float x : {0.5f, 30.0f, 64.0f, 127.0f})
    {
        ASSERT_EQ(CastDown(10.0f + x, 20.0f + 50.0f, hit), collider->GetShapeIfExists()) << x;
        EXPECT_NEAR(hit.point.y, 5.0f + 600.0f * x / 128.0f, 0.05f) << x;
    }
    // Outside the terrain's square nothing is hit.
    EXPECT_EQ(CastDown(5.0f, 70.0f, hit), nullptr);

    TerrainData* large = MakeRamp(Vector3f(2000.0f, 600.0f, 2000.0f));
    collider->SetTerrainData(PPtr<TerrainData>(large));
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().x, 0.0005f);
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().y, 1.0f / 600.0f);
    EXPECT_FLOAT_EQ(collider->GetInverseTerrainSize().z, 0.0005f);
    EXPECT_FALSE(data->GetHeightmap().HasCollider(*collider));
    EXPECT_TRUE(large->GetHeightmap().HasCollider(*collider));
}

// Rotation and scale of the terrain's game object are ignored; only its position moves the shape.
TEST_F(TerrainColliderTest, OnlyThePositionOfTheTransformPlacesTheTerrain)
{
    TerrainCollider* collider = MakeCollider(MakeRamp());
    Transform* transform = TransformOf(collider->GetGameObject());
    transform->SetLocalScale(Vector3f(3, 3, 3));
    transform->SetRotation(Quaternionf(0.0f, std::sin(0.5f), 0.0f, std::cos(0.5f)));
    transform->SetPosition(Vector3f(100, -50, 0));
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    PhysicsRaycastHit hit;
    ASSERT_EQ(CastDown(100.0f + 64.0f, 64.0f, hit), collider->GetShapeIfExists());
    EXPECT_NEAR(hit.point.y, -50.0f + 300.0f, 0.05f);
    const PhysicsPose pose = PhysicsKitHost::GetKit()->GetGlobalPose(PhysicsKitHost::GetKit()->GetShapeActor(collider->GetShapeIfExists()));
    EXPECT_FLOAT_EQ(pose.rotation.w, 1.0f);
}

// Edits of the heightmap reach the kit's field at once, and the collider rebuilds on the list.
TEST_F(TerrainColliderTest, HeightChangesReachTheShapeAtOnce)
{
    TerrainData* data = MakeRamp();
    TerrainCollider* collider = MakeCollider(data);
    std::vector<float> flat(9, 0.5f);
    data->GetHeightmap().SetHeights(15, 15, 3, 3, flat.data(), false);
    PhysicsRaycastHit hit;
    ASSERT_EQ(CastDown(64.0f, 64.0f, hit), collider->GetShapeIfExists());
    EXPECT_NEAR(hit.point.y, 300.0f, 0.05f);
    ASSERT_EQ(CastDown(4.0f * 15.5f, 64.0f, hit), collider->GetShapeIfExists());
    EXPECT_NEAR(hit.point.y, 300.0f, 0.05f);

    data->GetHeightmap().SetSize(Vector3f(256.0f, 100.0f, 256.0f));
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_FLOAT_EQ(ShapeOf(collider->GetShapeIfExists()).rowScale, 8.0f);
    ASSERT_EQ(CastDown(8.0f * 4.0f, 64.0f, hit), collider->GetShapeIfExists());
    EXPECT_NEAR(hit.point.y, 100.0f * 4.0f / 32.0f, 0.05f);
}

// A terrain whose material has kit index 1 (the first one a scene makes) is solid: holes have a
// value no material index can give, and the kit never hands out such an index.
TEST_F(TerrainColliderTest, NoMaterialReadsAsAHole)
{
    std::vector<PhysicMaterial*> materials;
    for (int i = 0; i < 260; ++i)
    {
        auto* material = static_cast<PhysicMaterial*>(ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault));
        material->Reset();
        material->AwakeAfterLoad(0);
        materials.push_back(material);
        ASSERT_GT(material->GetShapeMaterialIndex(), 0) << i;
        EXPECT_NE(material->GetShapeMaterialIndex() & 0x7Fu, kTerrainHoleMaterial) << i;
    }
    TerrainData* data = MakeRamp();
    PhysicMaterial* lowest = materials.front();
    for (PhysicMaterial* material : materials)
        if ((material->GetShapeMaterialIndex() & 0x7F) == 1)
            lowest = material;
    data->GetHeightmap().SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(lowest));
    ASSERT_EQ(lowest->GetShapeMaterialIndex() & 0x7F, 1);
    TerrainCollider* collider = MakeCollider(data);
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(ShapeOf(collider->GetShapeIfExists()).materialIndexHighBits, lowest->GetShapeMaterialIndex() & ~0x7Fu);
    PhysicsRaycastHit hit;
    EXPECT_EQ(CastDown(64.0f, 64.0f, hit), collider->GetShapeIfExists());
}

// A ball dropped on a flat terrain lands at the height its heightmap gives, and the terrain's
// physic material decides how it meets the ball: a material past the first 128 reaches the kit
// whole (high bits on the shape, low bits in every sample).
TEST_F(TerrainColliderTest, ABallLandsOnTheHeightmapAndMeetsTheTerrainsMaterial)
{
    PhysicMaterial* bouncy = nullptr;
    for (int i = 0; i < 130; ++i)
    {
        bouncy = static_cast<PhysicMaterial*>(ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault));
        bouncy->Reset();
        bouncy->AwakeAfterLoad(0);
    }
    ASSERT_GE(bouncy->GetShapeMaterialIndex(), 128);
    EXPECT_EQ(PhysicMaterialShapeIndexOf(bouncy), bouncy->GetShapeMaterialIndex());
    bouncy->SetBounciness(1.0f);
    bouncy->SetBounceCombine(3); // the larger of the two
    for (const bool withMaterial : {false, true})
    {
        TerrainData* data = MakeRamp();
        const std::vector<float> flat(33 * 33, 0.25f);
        data->GetHeightmap().SetHeights(0, 0, 33, 33, flat.data(), false);
        if (withMaterial)
            data->GetHeightmap().SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(bouncy));
        TerrainCollider* collider = MakeCollider(data, Vector3f(-64.0f, -150.0f, -64.0f));
        ASSERT_NE(collider->GetShapeIfExists(), nullptr);
        EXPECT_EQ(ShapeOf(collider->GetShapeIfExists()).materialIndexHighBits,
                  withMaterial ? bouncy->GetShapeMaterialIndex() & ~0x7Fu : 0u);
        EXPECT_EQ(BulletKit::HeightFieldTriangleMaterial(ShapeOf(collider->GetShapeIfExists()), 0),
                  withMaterial ? bouncy->GetShapeMaterialIndex() : 0);

        Morvo::GameObject* ball = Make("Ball", Vector3f(0.0f, 5.0f, 0.0f), {"SphereCollider", "Rigidbody"});
        Transform* transform = TransformOf(ball);
        float lowest = 5.0f, highestAfterLanding = -1000.0f;
        for (int step = 0; step < 150; ++step)
        {
            Step(1);
            const float y = transform->GetPosition().y;
            lowest = std::min(lowest, y);
            highestAfterLanding = y == lowest ? y : std::max(highestAfterLanding, y);
        }
        // The flat terrain stands at 0.25 of its 600 range, 150 below its position: the ball's
        // radius (0.5) above 0.
        EXPECT_NEAR(lowest, 0.5f, 0.15f) << withMaterial;
        if (withMaterial)
            EXPECT_GT(highestAfterLanding, 3.0f);
        else
            EXPECT_NEAR(transform->GetPosition().y, 0.5f, 0.05f);
        DestroyObjectImmediate(ball);
        DestroyObjectImmediate(collider->GetGameObject());
    }
}

// The asset may go before its collider or after it. Its end reaches the collider's game object
// (a user of the asset since the collider joined), and even a game object no longer a user (the
// terrain's own script removes it when disabled) has its shape dropped before the field goes: the
// kit never meets a field still in use, and the collider outlives the asset unharmed.
TEST_F(TerrainColliderTest, TheAssetAndTheColliderGoInEitherOrder)
{
    for (const bool stillAUser : {true, false})
    {
        TerrainData* data = MakeRamp();
        TerrainCollider* collider = MakeCollider(data);
        Morvo::GameObject* gameObject = collider->GetGameObject();
        ASSERT_NE(collider->GetShapeIfExists(), nullptr);
        EXPECT_TRUE(data->HasUser(gameObject));
        if (!stillAUser)
            data->RemoveUser(gameObject);
        const int actors = PhysicsKitHost::GetKit()->GetActorCount(PhysicsKitHost::GetMainScene());
        LogCapture log;
        DestroyObjectImmediate(data);
        EXPECT_EQ(log.Count(), 0u) << stillAUser;
        EXPECT_EQ(collider->GetShapeIfExists(), nullptr) << stillAUser;
        EXPECT_FALSE(collider->IsOnHeightmapList());
        EXPECT_EQ(PhysicsKitHost::GetKit()->GetActorCount(PhysicsKitHost::GetMainScene()), actors - 1);
        PhysicsRaycastHit hit;
        EXPECT_EQ(CastDown(64.0f, 64.0f, hit), nullptr);
        // The collider now refers to nothing alive: rebuilding it makes no shape.
        collider->SetEnabled(false);
        collider->SetEnabled(true);
        EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
        Step(2);
        DestroyObjectImmediate(gameObject);
    }

    // The collider first: the asset's edits and its end no longer reach it.
    TerrainData* data = MakeRamp();
    TerrainCollider* collider = MakeCollider(data);
    DestroyObjectImmediate(collider->GetGameObject());
    const std::vector<float> raised(9, 0.9f);
    data->GetHeightmap().SetHeights(4, 4, 3, 3, raised.data(), false);
    LogCapture log;
    DestroyObjectImmediate(data);
    EXPECT_EQ(log.Count(), 0u);
    PhysicsRaycastHit hit;
    EXPECT_EQ(CastDown(64.0f, 64.0f, hit), nullptr);
}

// Enabling, deactivation, "OnTerrainChanged" and destruction release the shape and the link.
TEST_F(TerrainColliderTest, TheShapeFollowsEnableActiveTerrainChangesAndDestruction)
{
    TerrainData* data = MakeRamp();
    TerrainCollider* collider = MakeCollider(data);
    Heightmap& heightmap = data->GetHeightmap();
    collider->SetEnabled(false);
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    EXPECT_FALSE(heightmap.HasCollider(*collider));
    collider->SetEnabled(true);
    EXPECT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(heightmap.HasCollider(*collider));

    // Only the release flag drops the shape.
    for (const int flags : {1, 2, 4, 8, 16, 257})
    {
        MessageData message = MessageData::FromInt(flags);
        collider->GetGameObject()->SendMessageToComponents(kOnTerrainChanged, message);
        EXPECT_NE(collider->GetShapeIfExists(), nullptr) << flags;
    }
    MessageData release = MessageData::FromInt(256);
    collider->GetGameObject()->SendMessageToComponents(kOnTerrainChanged, release);
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    EXPECT_FALSE(heightmap.HasCollider(*collider));
    // The next heightmap change rebuilds nothing for a collider off the list.
    heightmap.RefreshPhysics();
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    collider->SetEnabled(false);
    collider->SetEnabled(true);
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);

    // Setting the same asset does nothing; another one builds at once, also when inactive.
    PhysicsShape* before = collider->GetShapeIfExists();
    collider->SetTerrainData(PPtr<TerrainData>(data));
    EXPECT_EQ(collider->GetShapeIfExists(), before);
    collider->GetGameObject()->Deactivate(0);
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    TerrainData* other = MakeRamp();
    collider->SetTerrainData(PPtr<TerrainData>(other));
    EXPECT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(other->GetHeightmap().HasCollider(*collider));

    // No asset, or one without samples: no shape and no message.
    LogCapture log;
    collider->SetTerrainData(PPtr<TerrainData>());
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    auto* empty = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    empty->Reset();
    collider->SetTerrainData(PPtr<TerrainData>(empty));
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(log.Count(), 0u);

    collider->SetTerrainData(PPtr<TerrainData>(data));
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    const int actors = PhysicsKitHost::GetKit()->GetActorCount(PhysicsKitHost::GetMainScene());
    DestroyObjectImmediate(collider);
    EXPECT_EQ(PhysicsKitHost::GetKit()->GetActorCount(PhysicsKitHost::GetMainScene()), actors - 1);
    // A destroyed collider has left the list: rebuilding the others does not reach it.
    heightmap.RefreshPhysics();
}

// A hit on the terrain maps to its texture square from the Transform's position.
TEST_F(TerrainColliderTest, HitsGiveTextureCoordinatesOverTheTerrainsSquare)
{
    TerrainCollider* collider = MakeCollider(MakeRamp(), Vector3f(10, 5, 20));
    PhysicsRaycastHit hit;
    ASSERT_EQ(CastDown(10.0f + 32.0f, 20.0f + 96.0f, hit), collider->GetShapeIfExists());
    const Vector2f uv = CalculateRaycastTexCoord(collider, Vector2f(hit.u, hit.v), hit.point, hit.faceIndex, 0);
    EXPECT_NEAR(uv.x, 0.25f, 1e-5f);
    EXPECT_NEAR(uv.y, 0.75f, 1e-5f);
}

// Trees whose prototype's prefab has a CapsuleCollider stand as static capsules; other prototypes,
// and every tree with tree colliders off, get none.
TEST_F(TerrainColliderTest, CapsuleTreePrototypesBecomeStaticCapsules)
{
    Morvo::GameObject* capsulePrefab = Make("Tree", Vector3f(0, 0, 0), {"CapsuleCollider"});
    capsulePrefab->SetLayer(9);
    auto* capsule = Get<CapsuleCollider>(capsulePrefab);
    capsule->SetRadius(0.5f);
    capsule->SetHeight(4.0f);
    capsule->SetCenter(Vector3f(0, 2, 0));
    Morvo::GameObject* boxPrefab = Make("Bush", Vector3f(0, 0, 0), {"BoxCollider"});
    // The prefabs are not in the scene: only the trees made from them are.
    capsulePrefab->Deactivate(0);
    boxPrefab->Deactivate(0);

    TerrainData* data = MakeRamp();
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(2);
    trees.GetTreePrototypes()[0].prefab = capsulePrefab;
    trees.GetTreePrototypes()[1].prefab = boxPrefab;
    TreeInstance tree;
    tree.position = Vector3f(0.5f, 0.25f, 0.5f);
    tree.widthScale = 2.0f;
    tree.heightScale = 1.5f;
    tree.index = 0;
    trees.GetInstances().push_back(tree);
    tree.index = 1; // the box-only prototype
    trees.GetInstances().push_back(tree);
    tree.index = 7; // no such prototype
    trees.GetInstances().push_back(tree);

    TerrainCollider* collider = MakeCollider(data, Vector3f(10, 5, 20));
    ASSERT_EQ(collider->GetTreeShapes().size(), 1u);
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsShape* shape = collider->GetTreeShapes()[0];
    const BulletShape& made = ShapeOf(shape);
    EXPECT_EQ(made.kind, kPhysicsShapeCapsule);
    EXPECT_FLOAT_EQ(made.radius, 1.0f);
    EXPECT_FLOAT_EQ(made.height, 4.0f);
    EXPECT_EQ(made.group, 9);
    EXPECT_EQ(made.userData, static_cast<void*>(static_cast<Object*>(collider)));
    EXPECT_FALSE(kit->IsDynamic(kit->GetShapeActor(shape)));
    const Vector3f at = kit->GetGlobalPosition(kit->GetShapeActor(shape));
    EXPECT_FLOAT_EQ(at.x, 10.0f + 64.0f);
    EXPECT_FLOAT_EQ(at.y, 5.0f + 150.0f + 3.0f);
    EXPECT_FLOAT_EQ(at.z, 20.0f + 64.0f);

    // Trees do not move with the terrain, and go with its shape.
    TransformOf(collider->GetGameObject())->SetPosition(Vector3f(0, 0, 0));
    EXPECT_FLOAT_EQ(kit->GetGlobalPosition(kit->GetShapeActor(shape)).x, 74.0f);
    const int actors = kit->GetActorCount(PhysicsKitHost::GetMainScene());
    collider->SetEnabled(false);
    EXPECT_TRUE(collider->GetTreeShapes().empty());
    EXPECT_EQ(kit->GetActorCount(PhysicsKitHost::GetMainScene()), actors - 2);

    collider->SetCreateTreeColliders(false);
    collider->SetEnabled(true);
    EXPECT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(collider->GetTreeShapes().empty());
}

// When 3D physics shuts down, terrain shapes and height fields go while the kit still exists, and
// no heightmap keeps a handle a later kit could hand out again.
TEST_F(TerrainColliderTest, ShutdownReleasesTerrainFieldsBeforeTheKit)
{
    TerrainData* data = MakeRamp();
    TerrainCollider* collider = MakeCollider(data);
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    ASSERT_NE(data->GetHeightmap().GetExistingPhysicsHeightField(), nullptr);
    CountingTerrainModule counting;
    TerrainModuleInterface::Set(&counting);
    CleanupAllClasses();
    EXPECT_EQ(counting.releaseRequests, 1);
    EXPECT_TRUE(counting.kitAliveAtRelease);
    // The asset class's clean-up leaves a module it did not install in place.
    EXPECT_EQ(TerrainModuleInterface::Get(), &counting);
    TerrainModuleInterface::Set(nullptr);
    EXPECT_EQ(collider->GetShapeIfExists(), nullptr);
    EXPECT_FALSE(data->GetHeightmap().HasCollider(*collider));
    EXPECT_EQ(data->GetHeightmap().GetExistingPhysicsHeightField(), nullptr);
    EXPECT_EQ(PhysicsKitHost::GetKit(), nullptr);
}

// A tree the kit refuses (here a damaged, non-finite position) logs the message once, releases the
// trees made so far and leaves the height field in place.
TEST_F(TerrainColliderTest, ARefusedTreeReleasesAllTreesAndKeepsTheHeightField)
{
    Morvo::GameObject* prefab = Make("Tree", Vector3f(0, 0, 0), {"CapsuleCollider"});
    prefab->Deactivate(0);
    TerrainData* data = MakeRamp();
    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(1);
    trees.GetTreePrototypes()[0].prefab = prefab;
    TreeInstance tree;
    tree.widthScale = tree.heightScale = 1.0f;
    tree.position = Vector3f(0.25f, 0.0f, 0.25f);
    trees.GetInstances().push_back(tree);
    trees.GetInstances().push_back(tree);
    tree.position.x = std::nanf("");
    trees.GetInstances().push_back(tree);

    PhysicsKit* kit = PhysicsKitHost::GetKit();
    const int actorsBefore = kit->GetActorCount(PhysicsKitHost::GetMainScene());
    LogCapture log;
    TerrainCollider* collider = MakeCollider(data);
    EXPECT_EQ(log.CountContaining("Could not create tree colliders. Maybe there are more Trees then PhysX can handle?"), 1);
    EXPECT_TRUE(collider->GetTreeShapes().empty());
    ASSERT_NE(collider->GetShapeIfExists(), nullptr);
    EXPECT_EQ(kit->GetActorCount(PhysicsKitHost::GetMainScene()), actorsBefore + 1);
    PhysicsRaycastHit hit;
    EXPECT_EQ(CastDown(64.0f, 64.0f, hit), collider->GetShapeIfExists());
}

// The stored layout: the collider fields without a material, then the asset and the tree flag; it
// round-trips through every reader in both byte orders.
TEST_F(TerrainColliderTest, TheLayoutHasNoMaterialAndRoundTrips)
{
    TerrainCollider* collider = MakeCollider(MakeRamp());
    collider->SetIsTrigger(true);
    collider->SetCreateTreeColliders(false);
    TypeTree tree;
    GenerateTypeTree(*collider, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    EXPECT_EQ(fields, (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_IsTrigger:bool", "m_Enabled:bool",
                                                "m_TerrainData:PPtr<TerrainData>", "m_CreateTreeColliders:bool"}));
    ExpectRoundTripsInEveryReader(*collider);
}

// Heightmap scales the kit refuses (no height range, no sample spacing) give the collider's
// illegal-parameters message and no shape.
TEST_F(TerrainColliderTest, ScalesTheKitRefusesGiveTheIllegalParametersMessage)
{
    struct Case
    {
        Vector3f size;
        bool accepted;
    };
    const Case cases[] = {
        {Vector3f(128.0f, 600.0f, 128.0f), true},
        {Vector3f(128.0f, 0.0f, 128.0f), false},
        {Vector3f(0.0f, 600.0f, 128.0f), false},
        {Vector3f(128.0f, 600.0f, 0.0f), false},
        {Vector3f(-128.0f, -600.0f, 128.0f), true}, // signs are allowed, only magnitude counts
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        TerrainCollider* collider = MakeCollider(MakeRamp(c.size));
        EXPECT_EQ(collider->GetShapeIfExists() != nullptr, c.accepted) << c.size.x << " " << c.size.y << " " << c.size.z;
        EXPECT_EQ(log.CountContaining("This collider has some illegal parameters."), c.accepted ? 0 : 1)
            << c.size.x << " " << c.size.y << " " << c.size.z;
        DestroyObjectImmediate(collider->GetGameObject());
    }
}
