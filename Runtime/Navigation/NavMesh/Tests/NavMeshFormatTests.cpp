/*
 * Builds tiles and tile sets as raw byte vectors, damages or byte-swaps them, and checks what the
 * swap functions, the set loader and the tile validation answer. The damage tests work from tables
 * of named cases: a buffer is built or copied, an edit is applied, and the returned value or
 * status is compared. HeaderOf and Section turn the bytes into typed records for such edits. The
 * allocation tests install a global allocator and keep their state in file-level variables, so
 * they must take it out again and reset that state between runs.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// The header lies at the start of the buffer, which must hold at least sizeof(nmNavTileHeader)
// bytes. The reference points into the vector and dies when a resize or push_back moves its
// storage.
nmNavTileHeader& HeaderOf(std::vector<unsigned char>& tile) { return *reinterpret_cast<nmNavTileHeader*>(tile.data()); }

// Finds a section by recomputing the layout from the counts in the tile's own header and adding
// the offset that the member pointer selects. Those counts must still be intact, or the pointer
// lands in the wrong place.
template <typename T>
T* Section(std::vector<unsigned char>& tile, std::size_t nmNavTileLayout::*which)
{
    nmNavTileLayout layout;
    nmComputeTileLayout(HeaderOf(tile), layout);
    return reinterpret_cast<T*>(tile.data() + layout.*which);
}

// The bytes belong to the caller's vector, so an accepted tile is removed again before the local
// mesh is destroyed.
nmNavStatus AddToFreshMesh(std::vector<unsigned char>& tile)
{
    nmTiledNavMesh mesh;
    nmNavParams params{};
    // A 10 by 10 tile matches the ground MakeRichTile covers, x and z from 0 to 10.
    params.tileWidth = params.tileHeight = 10.0f;
    params.maxTiles = 4;
    params.maxPolys = 64;
    EXPECT_EQ(mesh.Init(params, 4), kNavSuccess);
    nmNavPolyRef ref = 0;
    const nmNavStatus status = mesh.AddTile(tile.data(), int(tile.size()), 0, 0, &ref);
    if (!nmStatusFailed(status))
        mesh.RemoveTile(ref, nullptr, nullptr);
    return status;
}

// Two quads, a connection, detail meshes and a tree: every section in use.
std::vector<unsigned char> MakeRichTile()
{
    TestTileDesc desc;
    // The quads meet along x = 5. They become polygons 0 and 1 and the connection follows as
    // polygon 2, numbers the malformed cases below count on.
    desc.polys.push_back(MakeQuad(0, 0, 5, 10));
    desc.polys.push_back(MakeQuad(5, 0, 10, 10));
    TestOffMeshLink link;
    link.start = {2, 0, 2};
    link.end = {8, 0, 8};
    desc.links.push_back(link);
    return BuildTileData(desc);
}

// Allocations FailingAlloc still grants: a positive value counts down, 0 refuses, and a negative
// value sets no limit.
int g_AllocationsLeft = -1;
void* FailingAlloc(std::size_t size)
{
    // Zero is tested before the countdown and is not decremented, so a spent budget keeps failing
    // instead of slipping to -1, which means no limit. A budget of 2 gives memory, memory, null,
    // null.
    if (g_AllocationsLeft == 0)
        return nullptr;
    if (g_AllocationsLeft > 0)
        --g_AllocationsLeft;
    return MORVO_MALLOC_NULL(kMemNavigation, size);
}
void PlainFree(void* ptr) { MORVO_FREE(kMemNavigation, ptr); }
}

// The tests overlay these structs directly on stored bytes, so a field added or widened would
// shift what follows it and existing data would no longer read correctly.
TEST(NavMeshFormat, InMemoryRecordsKeepTheStoredSizes)
{
    // The stored records double as the in-memory layout; only nmNavTile (ten pointers) widens:
    // 104 bytes here against 60 on a 32-bit build.
    EXPECT_EQ(sizeof(nmNavMeshSetHeader), 40u);
    EXPECT_EQ(sizeof(nmNavTileHeader), 104u);
    EXPECT_EQ(sizeof(nmNavPoly), 36u);
    EXPECT_EQ(sizeof(nmNavLink), 12u);
    EXPECT_EQ(sizeof(nmNavDetailMesh), 12u);
    EXPECT_EQ(sizeof(nmNavBVNode), 16u);
    EXPECT_EQ(sizeof(nmNavOffMeshCon), 40u);
    // Ten pointers take 80 bytes here instead of 40, the other fields 20 as before; 100 is then
    // padded to 104 for 8-byte alignment.
    EXPECT_EQ(sizeof(nmNavTile), 104u);
}

TEST(NavMeshFormat, TileSwapsToTheOtherOrderAndBack)
{
    const std::vector<unsigned char> original = MakeRichTile();
    std::vector<unsigned char> tile = original;
    ASSERT_TRUE(nmSwapTileData(tile.data(), int(tile.size())));
    ASSERT_TRUE(nmSwapTileHeader(tile.data()));
    EXPECT_NE(tile, original);
    // The magic is stored as an integer, so on a little-endian machine its bytes normally lie in
    // reverse; after the swap they read D, N, A, V in memory order.
    EXPECT_EQ(std::memcmp(tile.data(), "DNAV", 4), 0);
    // Data needs the header in machine order; back again the header goes first.
    EXPECT_FALSE(nmSwapTileData(tile.data(), int(tile.size())));
    ASSERT_TRUE(nmSwapTileHeader(tile.data()));
    ASSERT_TRUE(nmSwapTileData(tile.data(), int(tile.size())));
    // Byte-for-byte equality also catches a field that is swapped in one direction and passed over
    // in the other.
    EXPECT_EQ(tile, original);
}

// The size must equal what the header's counts add up to: one byte more and one byte less are both
// refused, though the header itself is intact.
TEST(NavMeshFormat, TileSwapNeedsTheExactSize)
{
    std::vector<unsigned char> tile = MakeRichTile();
    tile.push_back(0);
    EXPECT_FALSE(nmSwapTileData(tile.data(), int(tile.size())));
    std::vector<unsigned char> shorter = MakeRichTile();
    EXPECT_FALSE(nmSwapTileData(shorter.data(), int(shorter.size()) - 1));
    // A zeroed header shows the magic in neither byte order, so the header swap has nothing to
    // recognise.
    std::vector<unsigned char> header(sizeof(nmNavTileHeader), 0);
    EXPECT_FALSE(nmSwapTileHeader(header.data()));
}

// nmNavMeshSetSwapEndian takes a set with tiles out of machine order and refuses one already
// converted. The way back is nmNavMeshSetSwapToMachineOrder, tested below.
TEST(NavMeshFormat, SetSwapsOnceAndFailsTheSecondTime)
{
    std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
    const std::vector<unsigned char> original = set;
    ASSERT_TRUE(nmNavMeshSetSwapEndian(set.data(), int(set.size())));
    EXPECT_EQ(std::memcmp(set.data(), "MSET", 4), 0);
    // Copied before the refused second call, so the load sees exactly the result of the one
    // successful swap.
    const std::vector<unsigned char> swapped = set;
    EXPECT_FALSE(nmNavMeshSetSwapEndian(set.data(), int(set.size())));

    // The other byte order is not loaded as it stands.
    nmTiledNavMesh* mesh = CreateTiledNavMesh();
    EXPECT_EQ(LoadNavMeshSet(mesh, swapped.data(), int(swapped.size())), kNavFailure | kNavWrongMagic);
    DestroyTiledNavMesh(mesh);
}

TEST(NavMeshFormat, SetSwapsToTheOtherOrderAndBack)
{
    for (const TestScene& scene : {MakeOffMeshScene(), MakeBridgeScene(), MakeMazeScene()})
    {
        std::vector<unsigned char> set = BuildSceneSet(scene);
        const std::vector<unsigned char> original = set;
        ASSERT_TRUE(nmNavMeshSetSwapEndian(set.data(), int(set.size()))) << scene.name;
        EXPECT_NE(set, original);
        // The reader's converter refuses the machine order and brings the other one back.
        std::vector<unsigned char> native = original;
        EXPECT_FALSE(nmNavMeshSetSwapToMachineOrder(native.data(), int(native.size()))) << scene.name;
        // A refusal must leave the buffer untouched, so a caller that tries the converter on a
        // native set can still load the same bytes.
        EXPECT_EQ(native, original) << scene.name;
        ASSERT_TRUE(nmNavMeshSetSwapToMachineOrder(set.data(), int(set.size()))) << scene.name;
        EXPECT_EQ(set, original) << scene.name;
    }
}

TEST(NavMeshFormat, SwapToMachineOrderRefusesDamagedSets)
{
    std::vector<unsigned char> swapped = BuildSceneSet(MakeTwoByTwoScene());
    ASSERT_TRUE(nmNavMeshSetSwapEndian(swapped.data(), int(swapped.size())));
    // Offset of the first record. Within it the tile reference takes bytes 0 to 3, the data size
    // bytes 4 to 7, and the tile itself starts at byte 8.
    const std::size_t firstRecord = sizeof(nmNavMeshSetHeader);
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> corrupt;
    };
    // The edits address the swapped set, where on a little-endian machine the high byte of a
    // number comes first. So s[11] is the low byte of the tile count and turns 4 into 5, while
    // 0x7F at byte 4 of the record makes its data size at least 0x7F000000. Reversing bytes 8 to
    // 11 puts one tile's magic back in machine order inside an otherwise foreign set.
    const Case cases[] = {
        {"truncated", [](std::vector<unsigned char>& s) { s.resize(s.size() - 3); }},
        {"header only", [](std::vector<unsigned char>& s) { s.resize(sizeof(nmNavMeshSetHeader) - 1); }},
        {"count one more than the records", [](std::vector<unsigned char>& s) { s[11] += 1; }},
        {"record longer than what remains", [&](std::vector<unsigned char>& s) { s[firstRecord + 4] = 0x7F; }},
        {"tile in machine order", [&](std::vector<unsigned char>& s) { std::reverse(&s[firstRecord + 8], &s[firstRecord + 12]); }},
        {"trailing bytes", [](std::vector<unsigned char>& s) { s.push_back(0); }},
    };
    for (const Case& c : cases)
    {
        // A new copy per case keeps the edits from adding up.
        std::vector<unsigned char> set = swapped;
        c.corrupt(set);
        EXPECT_FALSE(nmNavMeshSetSwapToMachineOrder(set.data(), int(set.size()))) << c.name;
    }
    EXPECT_FALSE(nmNavMeshSetSwapToMachineOrder(nullptr, 0));
}

// A tile count of 0 reads the same in either byte order, and a set without records may be swapped
// again, unlike one with tiles.
TEST(NavMeshFormat, EmptySetSwapsAnyNumberOfTimesAndLoadsEmpty)
{
    std::vector<unsigned char> set = BuildNavMeshSet(MakeSingleQuadScene().params, {});
    const std::vector<unsigned char> original = set;
    // Four swaps, an even number, must end on the original bytes.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(nmNavMeshSetSwapEndian(set.data(), int(set.size())));
    EXPECT_EQ(set, original);
    // Loading over a mesh that holds tiles starts afresh.
    nmTiledNavMesh* mesh = CreateTiledNavMesh();
    const std::vector<unsigned char> full = BuildSceneSet(MakeTwoByTwoScene());
    EXPECT_EQ(LoadNavMeshSet(mesh, full.data(), int(full.size())), kNavSuccess);
    // The repeated load must leave four tiles, not eight.
    EXPECT_EQ(LoadNavMeshSet(mesh, full.data(), int(full.size())), kNavSuccess);
    EXPECT_EQ(mesh->GetTileCount(), 4);
    EXPECT_EQ(LoadNavMeshSet(mesh, set.data(), int(set.size())), kNavSuccess);
    EXPECT_EQ(mesh->GetTileCount(), 0);
    EXPECT_EQ(mesh->GetTileAt(0, 0, 0), nullptr);
    DestroyTiledNavMesh(mesh);
}

TEST(NavMeshFormat, EmptyRecordsAreSkipped)
{
    const TestScene scene = MakeTwoByTwoScene();
    std::vector<std::vector<unsigned char>> tiles;
    for (const TestTileDesc& desc : scene.tiles)
        tiles.push_back(BuildTileData(desc));
    // Tile 1 of the scene belongs at grid cell (1, 0). Its record now has no data, so the load
    // succeeds with 4 - 1 = 3 tiles and leaves that cell empty.
    tiles[1].clear();
    std::vector<unsigned char> set = BuildNavMeshSet(scene.params, tiles);
    nmTiledNavMesh* mesh = CreateTiledNavMesh();
    EXPECT_EQ(LoadNavMeshSet(mesh, set.data(), int(set.size())), kNavSuccess);
    EXPECT_EQ(mesh->GetTileCount(), 3);
    EXPECT_EQ(mesh->GetTileAt(1, 0, 0), nullptr);
    EXPECT_TRUE(nmNavMeshSetSwapEndian(set.data(), int(set.size())));
    DestroyTiledNavMesh(mesh);
}

// Pins the exact status for one kind of damage at a time, so a caller can tell a wrong format from
// a wrong version and from inconsistent sizes.
TEST(NavMeshFormat, LoadStatuses)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> corrupt;
        nmNavStatus expected;
    };
    // 40 bytes of set header plus 8 of record header: the first tile starts at byte 48, and its
    // version follows the 4-byte magic at 52.
    const std::size_t firstTile = sizeof(nmNavMeshSetHeader) + sizeof(nmNavMeshTileRecordHeader);
    // The offsets hold for a little-endian set. Byte 6 of the first record is the third byte of
    // its data size, so 0x7F there claims at least 0x7F0000, or 8323072, bytes. Setting maxTiles
    // to 2 leaves tile indices 0 and 1 for a scene of four tiles.
    const Case cases[] = {
        {"intact", [](std::vector<unsigned char>&) {}, kNavSuccess},
        {"set magic", [](std::vector<unsigned char>& s) { s[0] ^= 1; }, kNavFailure | kNavWrongMagic},
        {"set version", [](std::vector<unsigned char>& s) { s[4] = 2; }, kNavFailure | kNavWrongVersion},
        {"tile magic", [&](std::vector<unsigned char>& s) { s[firstTile] ^= 1; }, kNavFailure | kNavWrongMagic},
        {"tile version", [&](std::vector<unsigned char>& s) { s[firstTile + 4] = 12; }, kNavFailure | kNavWrongVersion},
        {"truncated", [](std::vector<unsigned char>& s) { s.resize(s.size() > 5 ? s.size() - 5 : 0); }, kNavFailure | kNavInvalidParam},
        {"short header", [](std::vector<unsigned char>& s) { s.resize(20); }, kNavFailure | kNavInvalidParam},
        {"record larger than the set",
         [](std::vector<unsigned char>& s) { s[sizeof(nmNavMeshSetHeader) + 6] = 0x7F; },
         kNavFailure | kNavInvalidParam},
        {"too few salt bits",
         [](std::vector<unsigned char>& s) {
             // Twelve bits for the tile and twelve for the polygon leave 8 of the 32-bit reference
             // for the salt, which the loader refuses as too few.
             nmNavMeshSetHeader* h = reinterpret_cast<nmNavMeshSetHeader*>(s.data());
             h->params.maxTiles = 1 << 12;
             h->params.maxPolys = 1 << 12;
         },
         kNavFailure | kNavInvalidParam},
        // Tiles are restored from the record at their slot's position: one stored elsewhere would
        // be lost the first time carving restores its slot.
        {"records naming each other's slots",
         [](std::vector<unsigned char>& s) {
             // The second record is found from the first one's data size. Exchanging just the
             // leading tileRef fields keeps sizes and tiles intact, so the mismatch of slot and
             // position is what gets refused.
             const std::size_t first = sizeof(nmNavMeshSetHeader);
             nmNavMeshTileRecordHeader a, b;
             std::memcpy(&a, s.data() + first, sizeof(a));
             const std::size_t second = first + sizeof(a) + std::size_t(a.dataSize);
             std::memcpy(&b, s.data() + second, sizeof(b));
             std::memcpy(s.data() + first, &b.tileRef, sizeof(b.tileRef));
             std::memcpy(s.data() + second, &a.tileRef, sizeof(a.tileRef));
         },
         kNavFailure | kNavInvalidParam},
        {"more tiles than the reference holds",
         [](std::vector<unsigned char>& s) { reinterpret_cast<nmNavMeshSetHeader*>(s.data())->params.maxTiles = 2; },
         kNavFailure | kNavInvalidParam},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
        c.corrupt(set);
        nmTiledNavMesh* mesh = CreateTiledNavMesh();
        EXPECT_EQ(LoadNavMeshSet(mesh, set.data(), int(set.size())), c.expected) << c.name;
        DestroyTiledNavMesh(mesh);
    }
}

// Fails the load after 0 to 5 granted allocations. Each budget must run out, so loading this set
// has to take at least six; a loader that needs fewer would succeed at the higher budgets and
// break the test.
TEST(NavMeshFormat, OutOfMemoryIsReported)
{
    const std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
    for (int allowed = 0; allowed < 6; ++allowed)
    {
        // Created before the failing allocator is installed, so the budget is spent by the load
        // alone.
        nmTiledNavMesh* mesh = CreateTiledNavMesh();
        g_AllocationsLeft = allowed;
        nmSetAllocator(FailingAlloc, PlainFree);
        const nmNavStatus status = LoadNavMeshSet(mesh, set.data(), int(set.size()));
        // Taken out before the check and the destruction, so the spent budget cannot affect them.
        nmSetAllocator(nullptr, nullptr);
        EXPECT_EQ(status, kNavFailure | kNavOutOfMemory) << allowed;
        DestroyTiledNavMesh(mesh);
    }
    g_AllocationsLeft = -1;
}

namespace
{
// Size in bytes of the largest single request since the last reset, not a total; it stays 0 when
// no memory is requested.
int g_LargestAllocation = 0;
void* CountingAlloc(std::size_t size)
{
    g_LargestAllocation = std::max(g_LargestAllocation, int(size));
    return MORVO_MALLOC_NULL(kMemNavigation, size);
}
}

// A claimed tile count must be weighed against the bytes present before memory is sized by it.
TEST(NavMeshFormat, ClaimedTileCountMustFitTheBytes)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> corrupt;
    };
    const auto header = [](std::vector<unsigned char>& s) { return reinterpret_cast<nmNavMeshSetHeader*>(s.data()); };
    const Case cases[] = {
        {"header alone claiming 2^22 tiles",
         [&](std::vector<unsigned char>& s) {
             // Cut to 40 bytes: a whole header and no record, yet a count of 4194304.
             s.resize(sizeof(nmNavMeshSetHeader));
             header(s)->tileCount = 1 << 22;
         }},
        {"one record more than present", [&](std::vector<unsigned char>& s) { header(s)->tileCount += 1; }},
        {"last record longer than what remains",
         [&](std::vector<unsigned char>& s) { s.resize(s.size() - 4); }},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> set = BuildSceneSet(MakeTwoByTwoScene());
        c.corrupt(set);
        nmTiledNavMesh* mesh = CreateTiledNavMesh();
        // Reset after the mesh is created, so what is recorded comes from the load.
        g_LargestAllocation = 0;
        nmSetAllocator(CountingAlloc, PlainFree);
        const nmNavStatus status = LoadNavMeshSet(mesh, set.data(), int(set.size()));
        nmSetAllocator(nullptr, nullptr);
        EXPECT_EQ(status, kNavFailure | kNavInvalidParam) << c.name;
        // No tile table (nor anything else) was sized from the claimed count.
        EXPECT_EQ(g_LargestAllocation, 0) << c.name;
        EXPECT_EQ(mesh->GetTileCapacity(), 0) << c.name;
        DestroyTiledNavMesh(mesh);
    }
}

TEST(NavMeshFormat, MalformedTilesAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<unsigned char>&)> corrupt;
    };
    typedef nmNavTileLayout L;
    // Neighbour entries are stored one higher than the polygon index: 3 means polygon 2, the
    // connection, which a ground edge may not name, and 40 means polygon 39 of a tile that has
    // three. In 0x8009 the top bit marks a border edge and the 9 is a side out of range. In the
    // tree a negative i is an escape offset instead of a leaf's polygon.
    const Case cases[] = {
        {"negative count", [](std::vector<unsigned char>& t) { HeaderOf(t).detailTriCount = -1; }},
        {"counts exceed the data", [](std::vector<unsigned char>& t) { HeaderOf(t).vertCount += 1; }},
        {"data longer than the counts", [](std::vector<unsigned char>& t) { t.resize(t.size() + 4); }},
        {"vertex index", [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].verts[1] = 999; }},
        {"vertex count", [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].vertCount = 7; }},
        {"neighbour index", [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].neis[0] = 40; }},
        {"neighbour is a connection",
         [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].neis[0] = 3; }},
        {"border side", [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].neis[0] = 0x8009; }},
        {"area beyond the layers", [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[0].SetArea(40); }},
        {"ground polygon typed as connection",
         [](std::vector<unsigned char>& t) { Section<nmNavPoly>(t, &L::polys)[1].SetType(1); }},
        {"connection base", [](std::vector<unsigned char>& t) { HeaderOf(t).offMeshBase = 1; }},
        {"detail vertex range",
         [](std::vector<unsigned char>& t) { Section<nmNavDetailMesh>(t, &L::detailMeshes)[1].vertBase = 5; }},
        {"detail triangle range",
         [](std::vector<unsigned char>& t) { Section<nmNavDetailMesh>(t, &L::detailMeshes)[0].triCount = 60; }},
        {"detail triangle index",
         [](std::vector<unsigned char>& t) { Section<std::uint16_t>(t, &L::detailTris)[2] = 9; }},
        {"tree leaf index", [](std::vector<unsigned char>& t) { Section<nmNavBVNode>(t, &L::bvTree)[1].i = 2; }},
        {"tree escape", [](std::vector<unsigned char>& t) { Section<nmNavBVNode>(t, &L::bvTree)[0].i = -9; }},
        {"connection polygon", [](std::vector<unsigned char>& t) { Section<nmNavOffMeshCon>(t, &L::offMeshCons)[0].poly = 0; }},
        {"connection side", [](std::vector<unsigned char>& t) { Section<nmNavOffMeshCon>(t, &L::offMeshCons)[0].side = 9; }},
        {"negative connection cost",
         [](std::vector<unsigned char>& t) { Section<nmNavOffMeshCon>(t, &L::offMeshCons)[0].costOverride = -5.0f; }},
        {"vertex not finite", [](std::vector<unsigned char>& t) { Section<float>(t, &L::verts)[4] = NAN; }},
        {"bounds inverted", [](std::vector<unsigned char>& t) { HeaderOf(t).bmin[0] = 50.0f; }},
        {"quantisation factor", [](std::vector<unsigned char>& t) { HeaderOf(t).bvQuantFactor = -1.0f; }},
        {"detail mesh count", [](std::vector<unsigned char>& t) { HeaderOf(t).detailMeshCount = 1; }},
    };
    // The undamaged tile must pass first; otherwise the refusals below could have a cause other
    // than the edit.
    std::vector<unsigned char> intact = MakeRichTile();
    EXPECT_EQ(AddToFreshMesh(intact), kNavSuccess);
    for (const Case& c : cases)
    {
        std::vector<unsigned char> tile = MakeRichTile();
        c.corrupt(tile);
        const nmNavStatus status = AddToFreshMesh(tile);
        EXPECT_TRUE(nmStatusFailed(status)) << c.name;
        // Masked, so further detail bits beside kNavInvalidParam are allowed, unlike in the exact
        // comparisons for set loading.
        EXPECT_EQ(status & kNavInvalidParam, kNavInvalidParam) << c.name;
    }
}

// The content is intact and just the address is wrong: the vector's storage is aligned for
// ordinary types, so starting 2 bytes in puts the tile's 4-byte fields off their boundary.
TEST(NavMeshFormat, MisalignedTileDataIsRefused)
{
    const std::vector<unsigned char> tile = MakeRichTile();
    std::vector<unsigned char> buffer(tile.size() + 8);
    std::memcpy(buffer.data() + 2, tile.data(), tile.size());
    EXPECT_EQ(nmValidateTileData(buffer.data() + 2, int(tile.size()), nullptr), kNavFailure | kNavInvalidParam);
}
