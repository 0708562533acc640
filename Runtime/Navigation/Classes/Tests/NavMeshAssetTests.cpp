/*
 * Checks how a nav mesh asset turns its stored bytes into runtime objects: the mesh, its query
 * and, where needed, a height provider. The tests build a set of tiles in memory, put it into an
 * asset and create from it, either directly or by loading a file. They cover data that must be
 * refused, the choice of extents and provider, the heights the provider gives, the notice sent
 * before a mesh goes away, and files in both byte orders. Terrain must be in place before
 * creation, because that is when the need for a provider is decided.
 */
#include "Runtime/Navigation/Classes/Tests/NavigationClassesFixture.h"

#include "Runtime/Navigation/NavMesh/NavMeshSet.h"

#include <cmath>
#include <string>

namespace
{
// Adds a flat terrain module to the common fixture. Assets refer to a terrain by its data object,
// and the module holds the matching entry.
class NavMeshAssetTest : public NavigationClassesTest
{
protected:
    void TearDown() override
    {
        // The entries point at objects that came from Make, so the list is emptied before the base
        // class tears down.
        m_Terrain.terrains.clear();
        NavigationClassesTest::TearDown();
    }

    // A 10 x 10 quad at height 10 with detail triangles, climbing `climb`.
    static TestScene DetailSurfaceScene(float climb, bool detail = true)
    {
        TestScene scene = MakeSingleQuadScene();
        TestTileDesc& tile = scene.tiles[0];
        tile.polys[0] = MakeQuad(0, 0, 10, 10, 10.0f);
        // The quad now lies at height 10, so the tile's vertical bounds have to be set to that
        // height too.
        SetCellBounds(tile, scene.params, 10.0f, 10.0f);
        tile.walkableClimb = climb;
        tile.detail = detail;
        return scene;
    }

    // Lists a flat terrain of 10 x 10 whose surface lies at `height`.
    void AddTerrain(NavMesh& asset, float height)
    {
        Object* data = Make<NavMesh>();   // any object stands in for the terrain data
        // The module stores the surface relative to the terrain, and the heightmap's position adds
        // 0.5. For a height of 10.5 it holds 10.0, so a provider that forgets the position answers
        // 0.5 too low.
        m_Terrain.terrains.push_back({data, 10.0f, height - 0.5f});
        TerrainModuleInterface::Set(&m_Terrain);
        HeightmapData heightmap;
        heightmap.position = Vector3f(0.0f, 0.5f, 0.0f);
        heightmap.terrainData = data;
        asset.EditHeightmaps().push_back(heightmap);
    }

    // An asset over a flat terrain at 10.5, created from the set.
    NavMesh* MakeOverTerrain(const std::vector<unsigned char>& set)
    {
        NavMesh* asset = Make<NavMesh>();
        // The heightmap goes in before Create, which looks at it when it decides whether the asset
        // gets a provider.
        AddTerrain(*asset, 10.5f);
        asset->EditMeshData().assign(set.begin(), set.end());
        asset->Create();
        return asset;
    }

    // The provider's answer at a point over the quad of a one-tile mesh.
    static nmNavStatus ProviderHeight(const NavMesh& asset, const Vector3f& point, float& height)
    {
        const nmNavTile* tile;
        const nmNavPoly* poly;
        // The base reference of a tile names its first polygon, and in these scenes that is the
        // quad itself.
        const nmNavPolyRef ref = asset.GetNavMesh()->GetPolyRefBase(asset.GetNavMesh()->GetTile(0));
        EXPECT_EQ(asset.GetNavMesh()->GetTileAndPolyByRef(ref, &tile, &poly), kNavSuccess);
        return asset.GetHeightProvider()->GetHeight(tile, poly, point.GetPtr(), &height);
    }

    FlatTerrainModule m_Terrain;
};

// The hook is a plain function with no place for test state, so it records into a global that the
// test has to clear.
std::vector<const nmTiledNavMesh*> g_Destroyed;
void RecordDestroyed(const nmTiledNavMesh* navMesh)
{
    g_Destroyed.push_back(navMesh);
}
} // namespace

TEST_F(NavMeshAssetTest, EmptyMissingOrFailingDataLeavesNoRuntimeObjects)
{
    {
        SceneLogCapture log;
        NavMesh* empty = Make<NavMesh>();
        empty->Create();
        EXPECT_EQ(empty->GetNavMesh(), nullptr);
        EXPECT_EQ(empty->GetQuery(), nullptr);
        // A set with no tile records: nothing built, nothing said.
        NavMesh* noTiles = MakeNavMeshFromSet(BuildNavMeshSet(MakeSingleQuadScene().params, {}));
        EXPECT_EQ(noTiles->GetNavMesh(), nullptr);
        EXPECT_TRUE(log.Texts().empty());
    }

    struct Case
    {
        const char* name;
        std::size_t at;
        unsigned char value;
    };
    const std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
    // The first tile's data follows the set header and one record header. Offsets into the tile
    // are added to this, with the layout giving where its polygons start.
    const std::size_t firstTile = sizeof(nmNavMeshSetHeader) + sizeof(nmNavMeshTileRecordHeader);
    nmNavTileLayout layout;
    ASSERT_TRUE(nmComputeTileLayout(*reinterpret_cast<const nmNavTileHeader*>(&set[firstTile]), layout));
    const Case cases[] = {{"set magic", 0, 'X'},
                          {"claimed tile count", 11, 0x40},
                          {"tile magic", firstTile, 'X'},
                          {"area above 31", firstTile + layout.polys + offsetof(nmNavPoly, areaAndType), 0x20}};
    for (const Case& c : cases)
    {
        SceneLogCapture failing;
        // Each case starts from an intact copy and changes one byte, so a failure can be put down
        // to that byte.
        std::vector<unsigned char> damaged = set;
        damaged[c.at] = c.value;
        NavMesh* asset = MakeNavMeshFromSet(damaged);
        // One message for each failure, and none of the three runtime objects may be left behind
        // half built.
        EXPECT_EQ(failing.CountContaining("Creating NavMesh failed"), 1) << c.name;
        EXPECT_EQ(asset->GetNavMesh(), nullptr) << c.name;
        EXPECT_EQ(asset->GetQuery(), nullptr) << c.name;
        EXPECT_EQ(asset->GetHeightProvider(), nullptr) << c.name;
    }
}

TEST_F(NavMeshAssetTest, SlotZeroDecidesTheExtentsAndTheProvider)
{
    NavMesh* full = MakeNavMesh(DetailSurfaceScene(0.4f));
    ASSERT_NE(full->GetQuery(), nullptr);
    EXPECT_EQ(full->GetQueryExtents().x, 0.5f);
    EXPECT_EQ(full->GetQueryExtents().y, 2.0f);
    EXPECT_EQ(full->GetQueryExtents().z, 0.5f);
    EXPECT_EQ(full->GetHeightProvider(), nullptr) << "detail meshes and no terrain need no provider";

    NavMesh* flat = MakeNavMesh(DetailSurfaceScene(0.4f, false));
    ASSERT_NE(flat->GetHeightProvider(), nullptr) << "a tile without detail asks for one";
    EXPECT_EQ(flat->GetQuery()->GetHeightProvider(), flat->GetHeightProvider());
    // Climb 0.4 gives an offset of about 0.42. The expected value is multiplied as double and then
    // narrowed, because the comparison is exact and float arithmetic could differ in the last bit.
    EXPECT_EQ(flat->GetHeightProvider()->GetProbeOffset(), float(double(0.4f) * 1.05));

    // The only tile sits in slot 1: extents (1, 1, 1) and no provider, terrains or not.
    TestScene scene = DetailSurfaceScene(0.4f, false);
    // The grid needs room for two tiles before the second slot can be filled. The empty first blob
    // in the next line keeps slot 0 free.
    scene.params.maxTiles = 2;
    // A terrain is listed and the tile has no detail, so there are two reasons for a provider. It
    // must still be missing, since slot 0 has no tile to decide from.
    NavMesh* later = MakeOverTerrain(BuildNavMeshSet(scene.params, {{}, BuildTileData(scene.tiles[0])}));
    ASSERT_NE(later->GetNavMesh(), nullptr);
    ASSERT_NE(later->GetQuery(), nullptr);
    EXPECT_EQ(later->GetQueryExtents().x, 1.0f);
    EXPECT_EQ(later->GetQueryExtents().y, 1.0f);
    EXPECT_EQ(later->GetQueryExtents().z, 1.0f);
    EXPECT_EQ(later->GetHeightProvider(), nullptr);
}

TEST_F(NavMeshAssetTest, ProviderTakesTheSurfaceNearestTheProbe)
{
    NavMesh* asset = MakeOverTerrain(BuildSceneSet(DetailSurfaceScene(0.4f)));
    ASSERT_NE(asset->GetHeightProvider(), nullptr);

    // Probe 10.72: the terrain (0.22 away) beats the detail surface (0.72); probe 9.92: the detail.
    struct Case
    {
        float x, y, expected;
        nmNavStatus status;
    };
    // The last point lies outside both the quad and the 10 x 10 terrain. The provider then reports
    // failure but still hands back the height it was asked with, 3.0, and not the -1 set
    // beforehand.
    const Case cases[] = {{5, 10.3f, 10.5f, kNavSuccess}, {5, 9.5f, 10.0f, kNavSuccess}, {25, 3.0f, 3.0f, kNavFailure}};
    for (const Case& c : cases)
    {
        float height = -1.0f;
        EXPECT_EQ(ProviderHeight(*asset, Vector3f(c.x, c.y, 5), height), c.status) << c.y;
        EXPECT_NEAR(height, c.expected, 1e-5f) << c.y;
    }
    // The query's own height answer comes from the provider.
    float height = 0.0f;
    const nmNavPolyRef ref = asset->GetNavMesh()->GetPolyRefBase(asset->GetNavMesh()->GetTile(0));
    const float point[3] = {5, 10.3f, 5};
    EXPECT_EQ(asset->GetQuery()->GetPolyHeight(ref, point, &height), kNavSuccess);
    EXPECT_NEAR(height, 10.5f, 1e-5f);

    // Without the terrain module only the detail surface answers.
    TerrainModuleInterface::Set(nullptr);
    EXPECT_EQ(ProviderHeight(*asset, Vector3f(5, 10.3f, 5), height), kNavSuccess);
    EXPECT_EQ(height, 10.0f);
}

TEST_F(NavMeshAssetTest, EqualDistancesChooseTheTerrain)
{
    // A climb of 0 makes the probe offset 0, so the probe stays at 10.25. The terrain at 10.5 and
    // the detail surface at 10.0 are then both exactly 0.25 away, and these values have no
    // rounding in binary.
    NavMesh* asset = MakeOverTerrain(BuildSceneSet(DetailSurfaceScene(0.0f)));
    ASSERT_NE(asset->GetHeightProvider(), nullptr);
    float height = 0.0f;
    EXPECT_EQ(ProviderHeight(*asset, Vector3f(5, 10.25f, 5), height), kNavSuccess);
    EXPECT_EQ(height, 10.5f);
}

TEST_F(NavMeshAssetTest, RecreatingTellsTheManagerFirst)
{
    g_Destroyed.clear();
    NavMeshManagerHooks hooks;
    hooks.navMeshDestroyed = &RecordDestroyed;
    // The hooks are set before the asset is made, so that its whole life is observed. What
    // creation itself reports is cleared below.
    SetNavMeshManagerHooks(hooks);
    NavMesh* asset = MakeNavMesh(MakeTwoByTwoScene());
    const nmTiledNavMesh* first = asset->GetNavMesh();
    ASSERT_NE(first, nullptr);
    g_Destroyed.clear();
    asset->AwakeAfterLoad(0);
    ASSERT_FALSE(g_Destroyed.empty());
    // The first report must name the old mesh. The saved pointer is just compared as an address,
    // since the object behind it is gone by now.
    EXPECT_EQ(g_Destroyed.front(), first);
    EXPECT_NE(asset->GetNavMesh(), nullptr);
    g_Destroyed.clear();
    DeleteObject(asset);
    ASSERT_EQ(g_Destroyed.size(), 1u);
}

TEST_F(NavMeshAssetTest, FilesInEitherByteOrderBuildTheSameNavMesh)
{
    const std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
    std::vector<unsigned char> swapped = set;
    ASSERT_TRUE(nmNavMeshSetSwapEndian(swapped.data(), int(swapped.size())));
    struct Case
    {
        const char* file;
        bool bigEndian;
        bool withTypeTrees;
    };
    const Case cases[] = {{"native", false, false}, {"swapped", true, false}, {"swappedWithTrees", true, true}};
    for (const Case& c : cases)
    {
        SceneLogCapture log;
        NavMesh* source = Make<NavMesh>();
        source->SetName("Baked");
        // The mesh data is an opaque run of bytes to the file writer, so the test itself must
        // supply a set that is already in the file's byte order.
        const std::vector<unsigned char>& stored = c.bigEndian ? swapped : set;
        source->EditMeshData().assign(stored.begin(), stored.end());
        HeightmapData heightmap;
        heightmap.position = Vector3f(1, 2, 3);
        source->EditHeightmaps().push_back(heightmap);
        WriteFile(c.file, {source}, c.bigEndian, c.withTypeTrees);
        NavMesh* loaded = Load<NavMesh>(c.file, 1);
        ASSERT_NE(loaded, nullptr) << c.file;
        EXPECT_STREQ(loaded->GetName(), "Baked");
        // Whatever the file's order, the loaded bytes must equal the native set, which proves that
        // the conversion took place exactly where it was needed.
        EXPECT_TRUE(std::equal(set.begin(), set.end(), loaded->GetMeshData().begin(), loaded->GetMeshData().end()))
            << c.file;
        // The set is read in place through structures with 32-bit fields, so its first byte has to
        // be aligned to 4.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(loaded->GetMeshData().data()) % 4, 0u);
        ASSERT_EQ(loaded->GetHeightmaps().size(), 1u);
        EXPECT_EQ(loaded->GetHeightmaps()[0].position.z, 3.0f);
        ASSERT_NE(loaded->GetNavMesh(), nullptr) << c.file;
        EXPECT_EQ(loaded->GetNavMesh()->GetTileCount(), 4);
        EXPECT_TRUE(log.Texts().empty()) << c.file;
    }

    // A file in the other order whose set cannot be turned round: the error is logged and
    // whatever bytes are left must still pass the loader's checks.
    struct Damaged
    {
        const char* file;
        std::vector<unsigned char> set;
        bool builds;
    };
    std::vector<unsigned char> cut = swapped;
    cut.resize(cut.size() - 8);
    // Both files claim the other byte order. The first holds native bytes, so the swap refuses
    // them, leaves them usable and the mesh builds. The second is 8 bytes short and stays
    // unusable, which adds the creation error to the conversion error.
    const Damaged damaged[] = {{"unconverted", set, true}, {"truncated", cut, false}};
    for (const Damaged& d : damaged)
    {
        SceneLogCapture log;
        NavMesh* source = Make<NavMesh>();
        source->EditMeshData().assign(d.set.begin(), d.set.end());
        WriteFile(d.file, {source}, true, false);
        NavMesh* loaded = Load<NavMesh>(d.file, 1);
        ASSERT_NE(loaded, nullptr) << d.file;
        EXPECT_EQ(log.CountContaining("!nmNavMeshSetSwapEndian (&data[0], data.size ())"), 1) << d.file;
        // Loading awakes the asset, which builds its nav mesh.
        EXPECT_EQ(loaded->GetNavMesh() != nullptr, d.builds) << d.file;
        EXPECT_EQ(log.CountContaining("Creating NavMesh failed"), d.builds ? 0 : 1) << d.file;
    }
}
