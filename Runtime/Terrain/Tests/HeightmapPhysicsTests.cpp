#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <algorithm>
#include <limits>

namespace
{
int MaterialIndexOfTestMaterial(Object*)
{
    return 0x85; // only the low 7 bits (5) reach the samples
}

class HeightmapPhysicsTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        PhysicsModuleInterface::Set(&m_Physics);
        SetPhysicMaterialIndexSource(&MaterialIndexOfTestMaterial);
        m_Data = MakeTerrainData();
        Heightmap& heightmap = m_Data->GetHeightmap();
        heightmap.SetResolution(33);
        heightmap.SetSize(Vector3f(32.0f, 10.0f, 32.0f));
        FillGrid();
        heightmap.AddCollider(m_First);
        heightmap.AddCollider(m_Second);
        m_First.physics = m_Second.physics = &m_Physics;
    }

    // Sample (x, y) holds the value x * 100 + y.
    void FillGrid()
    {
        std::vector<float> values(33 * 33);
        for (int y = 0; y < 33; ++y)
            for (int x = 0; x < 33; ++x)
                values[std::size_t(y) * 33 + std::size_t(x)] = float(x * 100 + y) / 32766.0f;
        m_Data->GetHeightmap().SetHeights(0, 0, 33, 33, values.data(), false);
    }

    static std::uint32_t ExpectedSample(int x, int y, std::uint32_t material)
    {
        return std::uint32_t(x * 100 + y) | (material << 16) | (1u << 23) | (material << 24);
    }

    RecordingHeightFieldPhysics m_Physics;
    TerrainData* m_Data = nullptr;
    CountingHeightmapCollider m_First, m_Second;
};
} // namespace

TEST_F(HeightmapPhysicsTest, TheDescriptionCarriesEverySampleInRowOrder)
{
    Heightmap& heightmap = m_Data->GetHeightmap();
    EXPECT_EQ(heightmap.GetPhysicsHeightField(), m_Physics.field);
    EXPECT_EQ(heightmap.GetPhysicsHeightField(), m_Physics.field);
    ASSERT_EQ(m_Physics.created.size(), 1u);
    const RecordingHeightFieldPhysics::Description& d = m_Physics.created[0];
    EXPECT_EQ(d.rows, 33);
    EXPECT_EQ(d.columns, 33);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.sampleStride, 4);
    EXPECT_EQ(d.verticalExtent, 0.0f);
    EXPECT_EQ(d.thickness, 0.0f);
    EXPECT_EQ(d.convexEdgeThreshold, 4.0f);
    EXPECT_EQ(d.flags, 0u);
    // Without a material the index is 0; row x, column y.
    EXPECT_EQ(d.samples[7 * 33 + 2], ExpectedSample(7, 2, 0));
    EXPECT_EQ(d.samples[32 * 33 + 32], ExpectedSample(32, 32, 0));
}

TEST_F(HeightmapPhysicsTest, EditsSendOnlyTheChangedRectangle)
{
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.GetPhysicsHeightField();
    const float block[6] = {0.0f, 1.0f, 0.5f, 0.25f, 0.125f, 1.0f}; // 3 wide (x), 2 high (y)
    heightmap.SetHeights(4, 9, 3, 2, block, false);
    ASSERT_EQ(m_Physics.replaced.size(), 1u);
    const RecordingHeightFieldPhysics::Replacement& r = m_Physics.replaced[0];
    EXPECT_EQ(r.field, m_Physics.field);
    EXPECT_EQ(r.firstRow, 4);
    EXPECT_EQ(r.firstColumn, 9);
    EXPECT_EQ(r.rowCount, 3);
    EXPECT_EQ(r.columnCount, 2);
    EXPECT_EQ(r.rowStrideBytes, 8);
    // temp[i * height + j] for sample (xBase + i, yBase + j): values[j * width + i].
    EXPECT_EQ(r.samples[0 * 2 + 1] & 0xFFFFu, 8192u);  // (4, 10) <- values[3]
    EXPECT_EQ(r.samples[1 * 2 + 0] & 0xFFFFu, 32766u); // (5, 9)  <- values[1]
    EXPECT_EQ(r.samples[2 * 2 + 1] & 0xFFFFu, 32766u); // (6, 10) <- values[5]
    EXPECT_EQ(r.samples[0] >> 16, 1u << 7);              // tessellation flag, material 0
    EXPECT_TRUE(m_Physics.reloaded.empty());
    EXPECT_EQ(m_First.rebuilds, 1);
    EXPECT_EQ(m_Second.rebuilds, 1);

    // A block hanging over the edge sends only the part on the grid.
    heightmap.SetHeights(31, 32, 3, 2, block, false);
    ASSERT_EQ(m_Physics.replaced.size(), 2u);
    EXPECT_EQ(m_Physics.replaced[1].rowCount, 2);
    EXPECT_EQ(m_Physics.replaced[1].columnCount, 1);
    EXPECT_EQ(m_Physics.replaced[1].rowStrideBytes, 4);
}

// A script's block may lie off the grid, or at the end of the int range: it lands on the border
// samples (never wrapping round to the other side), and the physics field and the patch heights
// follow the samples written.
TEST_F(HeightmapPhysicsTest, BlocksOffTheGridLandOnTheBorderAndReachThePatchesAndTheField)
{
    constexpr int kTop = std::numeric_limits<int>::max();
    struct Case
    {
        const char* name;
        int xBase, yBase, width, height;
        int x, y; // the one sample the block lands on
    };
    const Case cases[] = {
        {"wholly past the last column", 40, 4, 2, 1, 32, 4},
        {"wholly before the first row", 4, -10, 1, 3, 4, 0},
        {"columns past the int range", kTop - 1, 4, 3, 1, 32, 4},
        {"rows and columns at the end of the int range", kTop, kTop, 2, 2, 32, 32},
    };
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.GetPhysicsHeightField();
    for (const Case& c : cases)
    {
        FillGrid();
        m_Physics.replaced.clear();
        const std::vector<float> ones(std::size_t(c.width) * std::size_t(c.height), 1.0f);
        heightmap.SetHeights(c.xBase, c.yBase, c.width, c.height, ones.data(), false);

        int changed = 0;
        for (int x = 0; x < 33; ++x)
            for (int y = 0; y < 33; ++y)
                changed += heightmap.GetRawHeights()[std::size_t(x) * 33 + std::size_t(y)] != x * 100 + y;
        EXPECT_EQ(changed, 1) << c.name;
        EXPECT_EQ(heightmap.GetRawHeights()[std::size_t(c.x) * 33 + std::size_t(c.y)], 32766) << c.name;
        std::vector<float> back(ones.size(), 0.0f);
        heightmap.GetHeights(c.xBase, c.yBase, c.width, c.height, back.data());
        EXPECT_EQ(back, ones) << c.name;

        ASSERT_EQ(m_Physics.replaced.size(), 1u) << c.name;
        const RecordingHeightFieldPhysics::Replacement& r = m_Physics.replaced[0];
        ASSERT_EQ(std::vector<int>({r.firstRow, r.firstColumn, r.rowCount, r.columnCount}),
                  std::vector<int>({c.x, c.y, 1, 1}))
            << c.name;
        EXPECT_EQ(r.samples[0] & 0xFFFFu, 32766u) << c.name;
        // The level-0 patch that holds the sample rises to it.
        const int patch = heightmap.GetPatchIndex(std::min(c.x / 16, 1), std::min(c.y / 16, 1), 0);
        EXPECT_EQ(heightmap.GetMinMaxPatchHeights()[std::size_t(patch) * 2 + 1], 1.0f) << c.name;
    }
}

TEST_F(HeightmapPhysicsTest, SizeResolutionAndMaterialChangesReloadTheField)
{
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.GetPhysicsHeightField();
    struct Row
    {
        const char* name;
        void (*change)(Heightmap&, Object*);
    };
    Object* material = MakeTerrainData(); // any live object stands in for the physic material
    const Row rows[] = {
        {"size", [](Heightmap& h, Object*) { h.SetSize(Vector3f(64.0f, 5.0f, 64.0f)); }},
        {"material", [](Heightmap& h, Object* m) { h.SetDefaultPhysicMaterial(PPtr<PhysicMaterial>(m->GetInstanceID())); }},
        {"resolution", [](Heightmap& h, Object*) { h.SetResolution(65); }},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].name);
        rows[i].change(heightmap, material);
        ASSERT_EQ(m_Physics.reloaded.size(), i + 1);
        EXPECT_EQ(m_Physics.reloaded[i].first, m_Physics.field);
        EXPECT_EQ(m_First.rebuilds, int(i) + 1);
        EXPECT_EQ(m_Second.rebuilds, int(i) + 1);
    }
    EXPECT_EQ(m_Physics.reloaded[1].second.samples[7 * 33 + 2], ExpectedSample(7, 2, 5));
    EXPECT_EQ(m_Physics.reloaded[2].second.rows, 65);
    EXPECT_EQ(m_Physics.reloaded[2].second.samples[64 * 65 + 64], (1u << 23) | (5u << 16) | (5u << 24));
    EXPECT_EQ(m_Physics.created.size(), 1u);
}

TEST_F(HeightmapPhysicsTest, RefreshCreatesOrReloadsAndDestructionReleases)
{
    Heightmap& heightmap = m_Data->GetHeightmap();
    heightmap.RefreshPhysics();
    EXPECT_EQ(m_Physics.created.size(), 1u);
    heightmap.RefreshPhysics();
    EXPECT_EQ(m_Physics.reloaded.size(), 1u);
    EXPECT_EQ(m_First.rebuilds, 2);

    // A collider that leaves the list while it rebuilds does not stop the others.
    heightmap.RemoveCollider(m_First);
    EXPECT_FALSE(heightmap.HasCollider(m_First));
    heightmap.RefreshPhysics();
    EXPECT_EQ(m_First.rebuilds, 2);
    EXPECT_EQ(m_Second.rebuilds, 3);

    // Nothing is built for a height field without samples, nor without the physics module.
    TerrainData* empty = MakeTerrainData();
    EXPECT_EQ(empty->GetHeightmap().GetPhysicsHeightField(), nullptr);
    PhysicsModuleInterface::Set(nullptr);
    TerrainData* absent = MakeTerrainData();
    absent->GetHeightmap().SetResolution(33);
    EXPECT_EQ(absent->GetHeightmap().GetPhysicsHeightField(), nullptr);
    PhysicsModuleInterface::Set(&m_Physics);
    EXPECT_EQ(m_Physics.created.size(), 1u);

    // The listed collider drops its shape before the field goes; the one that left is not asked.
    DestroyObjectImmediate(m_Data);
    ASSERT_EQ(m_Physics.released.size(), 1u);
    EXPECT_EQ(m_Physics.released[0], m_Physics.field);
    EXPECT_FALSE(m_Second.IsOnHeightmapList());
    EXPECT_EQ(m_Second.releases, 1);
    EXPECT_EQ(m_Second.fieldsReleasedBefore, 0);
    EXPECT_EQ(m_First.releases, 0);
}

TEST_F(HeightmapPhysicsTest, ACollidersOwnLeaveOrDestructionUnlinksIt)
{
    Heightmap& heightmap = m_Data->GetHeightmap();
    {
        CountingHeightmapCollider third;
        heightmap.AddCollider(third);
        heightmap.AddCollider(third); // joining twice keeps one link
        heightmap.RefreshPhysics();
        EXPECT_EQ(third.rebuilds, 1);
    } // destroyed while on the list: the walk below must not reach it
    heightmap.RefreshPhysics();
    EXPECT_EQ(m_First.rebuilds, 2);
    EXPECT_EQ(m_Second.rebuilds, 2);

    // The head leaves on its own (the collider's way when the terrain module has gone); the rest
    // stay linked.
    m_Second.LeaveHeightmapList();
    EXPECT_FALSE(heightmap.HasCollider(m_Second));
    EXPECT_TRUE(heightmap.HasCollider(m_First));
    heightmap.RefreshPhysics();
    EXPECT_EQ(m_First.rebuilds, 3);
    EXPECT_EQ(m_Second.rebuilds, 2);
}
