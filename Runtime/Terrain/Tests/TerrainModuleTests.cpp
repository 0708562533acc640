#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Terrain/TerrainModule.h"

#include <cmath>
#include <limits>

namespace
{
int MaterialIndexOfAnyObject(Object*)
{
    return 0x183;
}

class TerrainModuleTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        m_Module = TerrainModuleInterface::Get();
        ASSERT_NE(dynamic_cast<TerrainModule*>(m_Module), nullptr);
    }

    // A 33 x 33 asset of size (64, 20, 32) whose sample (x, y) is at x / 32 of the height range.
    TerrainData* MakeSloped()
    {
        TerrainData* data = MakeTerrainData();
        Heightmap& heightmap = data->GetHeightmap();
        heightmap.SetResolution(33);
        heightmap.SetSize(Vector3f(64.0f, 20.0f, 32.0f));
        std::vector<float> values(33 * 33);
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                values[std::size_t(y) * 33 + std::size_t(x)] = float(x) / 32.0f;
        heightmap.SetHeights(0, 0, 33, 33, values.data(), false);
        return data;
    }

    TerrainModuleInterface* m_Module = nullptr;
    // Outlives the assets, which give their fields back to it when the test ends.
    RecordingHeightFieldPhysics m_Physics;
};
} // namespace

// The terrain asset's class start-up installs the module; its clean-up takes it away again.
TEST(TerrainModuleLifetime, TheAssetClassInstallsTheModuleForItsLifetime)
{
    StartSceneRuntime(&TerrainClasses::SupplyClassImplementations, nullptr);
    EXPECT_NE(dynamic_cast<TerrainModule*>(TerrainModuleInterface::Get()), nullptr);
    StopSceneRuntime();
    EXPECT_EQ(TerrainModuleInterface::Get(), nullptr);
}

// What a terrain collider reads: the asset of an instance ID (only a terrain asset), the
// heightmap's scale, size and material index, the trees and their prototypes' prefabs.
TEST_F(TerrainModuleTest, TheColliderSlotsReadTheAssetsHeightmapAndTrees)
{
    TerrainData* data = MakeSloped();
    GameObject* prefab = MakeUser("Tree prefab");
    EXPECT_EQ(m_Module->GetTerrainData(data->GetInstanceID()), data);
    EXPECT_EQ(m_Module->GetTerrainData(prefab->GetInstanceID()), nullptr);
    EXPECT_EQ(m_Module->GetTerrainData(0), nullptr);

    Vector3f scale, size;
    m_Module->GetHeightmapScale(data, scale);
    m_Module->GetHeightmapSize(data, size);
    EXPECT_EQ(scale, Vector3f(2.0f, 20.0f, 1.0f));
    EXPECT_EQ(size, Vector3f(64.0f, 20.0f, 32.0f));

    // The index as the material source gives it; 0 without a material.
    SetPhysicMaterialIndexSource(&MaterialIndexOfAnyObject);
    EXPECT_EQ(m_Module->GetDefaultPhysicsMaterialIndex(data), 0);
    data->GetHeightmap().SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(prefab->GetInstanceID()));
    EXPECT_EQ(m_Module->GetDefaultPhysicsMaterialIndex(data), 0x183);

    TreeDatabase& trees = data->GetTreeDatabase();
    trees.GetTreePrototypes().resize(2);
    trees.GetTreePrototypes()[0].prefab = prefab;
    TreeInstance tree;
    tree.position = Vector3f(0.25f, 0.5f, 0.75f);
    tree.widthScale = 1.5f;
    tree.heightScale = 2.5f;
    tree.index = 1;
    tree.color = ColorRGBA8(1, 2, 3, 4);
    trees.GetInstances().push_back(tree);
    tree.index = -3; // damaged: passed on as it is, the collider skips it
    trees.GetInstances().push_back(tree);

    dynamic_array<TerrainTreePlacement> placements(kMemTempAlloc);
    m_Module->GetTreeInstances(data, placements);
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[0].position, Vector3f(0.25f, 0.5f, 0.75f));
    EXPECT_EQ(placements[0].widthScale, 1.5f);
    EXPECT_EQ(placements[0].heightScale, 2.5f);
    EXPECT_EQ(placements[0].prototype, 1);
    EXPECT_EQ(placements[1].prototype, -3);
    dynamic_array<std::int32_t> prefabs(kMemTempAlloc);
    m_Module->GetTreePrototypePrefabs(data, prefabs);
    ASSERT_EQ(prefabs.size(), 2u);
    EXPECT_EQ(prefabs[0], prefab->GetInstanceID());
    EXPECT_EQ(prefabs[1], 0);
}

// A collider that joins the list makes its game object a user: the asset's end reaches it as
// "OnTerrainChanged" 256, and the listed collider drops its shape before the field is given back.
TEST_F(TerrainModuleTest, AJoiningCollidersGameObjectHearsTheAssetsEnd)
{
    PhysicsModuleInterface::Set(&m_Physics);
    TerrainData* data = MakeSloped();
    ASSERT_NE(m_Module->GetHeightField(data), nullptr);
    GameObject* user = MakeUser("Terrain");
    CountingHeightmapCollider collider, withoutGameObject;
    collider.physics = &m_Physics;
    m_Module->AddHeightmapCollider(data, collider, user);
    m_Module->AddHeightmapCollider(data, withoutGameObject, nullptr);
    EXPECT_TRUE(data->GetHeightmap().HasCollider(collider));
    EXPECT_TRUE(data->GetHeightmap().HasCollider(withoutGameObject));
    EXPECT_EQ(data->GetUsers(), (std::set<std::int32_t>{user->GetInstanceID()}));

    DestroyObjectImmediate(data);
    ASSERT_EQ(ReceivedTerrainMessages().size(), 1u);
    EXPECT_EQ(ReceivedTerrainMessages()[0].gameObject, user->GetInstanceID());
    EXPECT_EQ(ReceivedTerrainMessages()[0].flags, 256);
    EXPECT_EQ(collider.releases, 1);
    EXPECT_EQ(collider.fieldsReleasedBefore, 0);
    EXPECT_EQ(withoutGameObject.releases, 1);
    EXPECT_FALSE(collider.IsOnHeightmapList());
    EXPECT_EQ(m_Physics.released.size(), 1u);
}

// 3D physics' shutdown request gives back the field of every asset, and the shapes on them first.
TEST_F(TerrainModuleTest, ReleasingTheFieldsReachesEveryAsset)
{
    PhysicsModuleInterface::Set(&m_Physics);
    TerrainData* first = MakeSloped();
    TerrainData* second = MakeSloped();
    TerrainData* empty = MakeTerrainData();
    ASSERT_NE(m_Module->GetHeightField(first), nullptr);
    ASSERT_NE(m_Module->GetHeightField(second), nullptr);
    EXPECT_EQ(m_Module->GetHeightField(empty), nullptr);
    CountingHeightmapCollider collider;
    m_Module->AddHeightmapCollider(second, collider, nullptr);

    m_Module->ReleasePhysicsHeightFields();
    EXPECT_EQ(m_Physics.released.size(), 2u);
    EXPECT_EQ(first->GetHeightmap().GetExistingPhysicsHeightField(), nullptr);
    EXPECT_EQ(second->GetHeightmap().GetExistingPhysicsHeightField(), nullptr);
    EXPECT_EQ(collider.releases, 1);
    EXPECT_FALSE(collider.IsOnHeightmapList());
}

// The nav mesh's height probe: the interpolated height plus the terrain's height, inside the
// terrain's square (both edges included), nothing outside it or for anything but a terrain asset.
TEST_F(TerrainModuleTest, SampledHeightsFollowTheHeightmapInsideItsSquare)
{
    TerrainData* data = MakeSloped();
    const Vector3f at(100.0f, -5.0f, 200.0f);
    struct Case
    {
        float x, z;
        bool inside;
        float height;
    };
    const Case cases[] = {
        {100.0f, 200.0f, true, -5.0f},       {164.0f, 232.0f, true, 15.0f},  {132.0f, 216.0f, true, 5.0f},
        {101.0f, 210.0f, true, -5.0f + 20.0f / 64.0f},
        {99.9f, 210.0f, false, 0.0f},        {164.1f, 210.0f, false, 0.0f},  {120.0f, 232.5f, false, 0.0f},
        {120.0f, 199.0f, false, 0.0f},       {std::nanf(""), 210.0f, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        float height = -1000.0f;
        EXPECT_EQ(m_Module->SampleHeight(data, at, Vector3f(c.x, 50.0f, c.z), height), c.inside) << c.x << " " << c.z;
        if (c.inside)
            EXPECT_NEAR(height, c.height, 1e-3f) << c.x << " " << c.z;
    }
    float height = 0.0f;
    EXPECT_FALSE(m_Module->SampleHeight(nullptr, at, at, height));
    EXPECT_FALSE(m_Module->SampleHeight(MakeUser("Not a terrain"), at, at, height));
    // An asset without samples has no square to be inside.
    EXPECT_FALSE(m_Module->SampleHeight(MakeTerrainData(), Vector3f(0, 0, 0), Vector3f(-0.5f, 0, -0.5f), height));
    EXPECT_FALSE(m_Module->SampleHeight(MakeTerrainData(), Vector3f(0, 0, 0), Vector3f(0, 0, 0), height));
}
