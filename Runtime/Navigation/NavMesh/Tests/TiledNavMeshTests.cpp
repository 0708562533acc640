/*
 * Checks the tiled nav mesh as a container: how a reference is split into bits, how tiles enter,
 * leave and return to slots, how polygons get linked, and what box queries deliver. A reference is
 * valid while its salt equals the salt of its slot, and removing a tile changes that salt; the
 * removal and restore tests turn on this. Most scenes are built into set data, loaded with
 * LoadScene and then addressed by world position through PolyAt or by cell through GetTileAt.
 */
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

TEST(TiledNavMesh, InitSplitsTheReference)
{
    nmNavParams params{};
    params.tileWidth = params.tileHeight = 1.0f;
    // Salt gets what the 32-bit reference has left after the tile and polygon bits, up to 31. For
    // 4 tiles and 8 polygons that is 32 - 2 - 3 = 27; for 2^11 of each it is 10, which is still
    // accepted. With 2^12 tiles 9 would remain, and Init refuses. Capacity must fit the tile bits
    // as well: 4 tiles give indices 0 to 3, so 5 slots fail.
    struct Case
    {
        const char* name;
        int maxTiles, maxPolys, capacity;
        nmNavStatus expected;
        int saltBits;
    } cases[] = {
        {"small", 4, 8, 4, kNavSuccess, 27},
        {"salt capped at 31", 1, 1, 1, kNavSuccess, 31},
        {"exactly ten salt bits", 1 << 11, 1 << 11, 1, kNavSuccess, 10},
        {"nine salt bits", 1 << 12, 1 << 11, 1, kNavFailure | kNavInvalidParam, 0},
        {"capacity beyond the tile bits", 4, 8, 5, kNavFailure | kNavInvalidParam, 0},
    };
    for (const Case& c : cases)
    {
        nmTiledNavMesh mesh;
        params.maxTiles = c.maxTiles;
        params.maxPolys = c.maxPolys;
        EXPECT_EQ(mesh.Init(params, c.capacity), c.expected) << c.name;
        if (c.expected == kNavSuccess)
        {
            EXPECT_EQ(mesh.GetSaltBits(), c.saltBits) << c.name;
        }
    }
}

TEST(TiledNavMesh, RemovedTileInvalidatesOldReferences)
{
    LoadedNavMesh loaded;
    LoadScene(MakeTwoByTwoScene(), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const nmNavPolyRef ref = PolyAt(loaded, 15, 0, 2);
    ASSERT_NE(ref, 0u);
    const nmNavTile* tile = loaded.mesh->GetTileAt(1, 0, 0);
    const int slot = loaded.mesh->GetTileIndex(tile);
    // Copied now, because tile points at the slot, whose salt changes when the tile is removed.
    const std::uint32_t salt = tile->salt;
    const nmNavPolyRef neighbour = PolyAt(loaded, 5, 0, 5);
    EXPECT_TRUE(HasLinkTo(loaded.mesh, neighbour, ref));

    EXPECT_EQ(loaded.mesh->RemoveTile(loaded.mesh->GetTileRef(tile), nullptr, nullptr), kNavSuccess);
    EXPECT_EQ(loaded.mesh->GetTileCount(), 3);
    const nmNavTile* t;
    const nmNavPoly* p;
    // The slot still exists, but its salt no longer matches the one in ref, which counts as an
    // invalid parameter. Reference 0, tried below, is the null reference and gives plain
    // kNavFailure.
    EXPECT_EQ(loaded.mesh->GetTileAndPolyByRef(ref, &t, &p), kNavFailure | kNavInvalidParam);
    EXPECT_EQ(loaded.mesh->GetTileByRef(ref), nullptr);
    // The salt rises on removal and not on the next add: the restored tile below still shows salt
    // + 1.
    EXPECT_EQ(loaded.mesh->GetTile(slot)->salt, salt + 1);
    EXPECT_FALSE(HasLinkTo(loaded.mesh, neighbour, ref));
    EXPECT_EQ(loaded.mesh->RemoveTile(ref, nullptr, nullptr), kNavFailure | kNavInvalidParam);
    EXPECT_EQ(loaded.mesh->GetTileAndPolyByRef(0, &t, &p), kNavFailure);

    // Restored from the set into the same slot, with a newer salt; the old reference stays dead.
    EXPECT_EQ(RestoreTileFromSet(loaded.mesh, loaded.setData.data(), int(loaded.setData.size()), slot), kNavSuccess);
    const nmNavTile* restored = loaded.mesh->GetTileAt(1, 0, 0);
    EXPECT_EQ(loaded.mesh->GetTileIndex(restored), slot);
    EXPECT_EQ(restored->salt, salt + 1);
    EXPECT_FALSE(loaded.mesh->IsValidPolyRef(ref));
    const nmNavPolyRef fresh = PolyAt(loaded, 15, 0, 2);
    EXPECT_NE(fresh, ref);
    EXPECT_TRUE(HasLinkTo(loaded.mesh, neighbour, fresh));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, fresh, neighbour));

    // Restoring again removes the current tile first and salts the slot once more.
    EXPECT_EQ(RestoreTileFromSet(loaded.mesh, loaded.setData.data(), int(loaded.setData.size()), slot), kNavSuccess);
    EXPECT_EQ(loaded.mesh->GetTile(slot)->salt, salt + 2);
    EXPECT_EQ(RestoreTileFromSet(loaded.mesh, loaded.setData.data(), int(loaded.setData.size()), 9), kNavFailure);
}

// Carving restores every tile an obstacle touches, and one obstacle may touch them all: with the
// index read from the set each restore reads its own record only, so a damaged record before it
// goes unread. The bytes still decide: where the index points at no sound record, or holds none for
// the slot, the records are walked as without it.
TEST(TiledNavMesh, RestoringThroughTheStoredTileIndexReadsOnlyTheTilesOwnRecord)
{
    LoadedNavMesh loaded;
    LoadScene(MakeGridScene(3), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const std::vector<unsigned char>& sound = loaded.setData;
    // The set is one header followed by records, each a record header and then dataSize bytes of
    // tile data.
    const std::size_t firstRecord = sizeof(nmNavMeshSetHeader);
    nmNavMeshTileRecordHeader record;
    std::memcpy(&record, sound.data() + firstRecord, sizeof(record));
    // Record 0 claims a size past the block: a walk stops there.
    std::vector<unsigned char> damagedFirst = sound;
    const std::int32_t lie = std::numeric_limits<std::int32_t>::max();
    std::memcpy(damagedFirst.data() + firstRecord + offsetof(nmNavMeshTileRecordHeader, dataSize), &lie, sizeof(lie));
    // An index that ends after record 0.
    const std::vector<unsigned char> oneRecord(sound.begin(),
                                               sound.begin() + std::ptrdiff_t(firstRecord + sizeof(record) + std::size_t(record.dataSize)));
    // full is built from the sound set, so it can locate slot 8 without passing record 0. partial
    // sees a block that ends after record 0 and so has no entry for slot 8.
    nmStoredTileIndex full, partial;
    full.Build(*loaded.mesh, sound.data(), int(sound.size()));
    partial.Build(*loaded.mesh, oneRecord.data(), int(oneRecord.size()));

    // Without an index the walk to slot 8 stops at record 0. With full, slot 8 is read directly,
    // while slot 0 leads to the damaged record itself, and a walk meets the same record. set is a
    // reference, so the vectors must outlive the table.
    struct Case
    {
        const char* name;
        const std::vector<unsigned char>& set;
        const nmStoredTileIndex* index;
        int slot;
        nmNavStatus expected;
    } cases[] = {
        {"walk past a damaged record", damagedFirst, nullptr, 8, kNavFailure | kNavInvalidParam},
        {"indexed past a damaged record", damagedFirst, &full, 8, kNavSuccess},
        {"indexed at the damaged record", damagedFirst, &full, 0, kNavFailure | kNavInvalidParam},
        {"index without the slot walks", sound, &partial, 8, kNavSuccess},
        {"indexed slot beyond the set's count", sound, &full, 9, kNavFailure},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RestoreTileFromSet(loaded.mesh, c.set.data(), int(c.set.size()), c.slot, c.index), c.expected) << c.name;
        if (c.expected == kNavSuccess)
        {
            const nmNavTile* tile = loaded.mesh->GetTile(c.slot);
            ASSERT_NE(tile->header, nullptr) << c.name;
            // The grid fills its slots row by row: slot 8 is cell (8 % 3, 8 / 3) = (2, 2).
            EXPECT_EQ(tile->header->x, c.slot % 3) << c.name;
            EXPECT_EQ(tile->header->y, c.slot / 3) << c.name;
        }
        // Every slot back from the sound set for the next case.
        for (int slot = 0; slot < 9; ++slot)
            ASSERT_EQ(RestoreTileFromSet(loaded.mesh, sound.data(), int(sound.size()), slot, &full), kNavSuccess);
    }
}

TEST(TiledNavMesh, SaltWrapsPastZeroToOne)
{
    LoadedNavMesh loaded;
    LoadScene(MakeSingleQuadScene(), loaded);
    // The salt has at most 31 bits, so the shift stays within the 32-bit type. The mask is also
    // the largest salt a reference can hold.
    const std::uint32_t mask = (1u << loaded.mesh->GetSaltBits()) - 1;
    // Add the tile back by reference with the largest salt, then remove it once more.
    unsigned char* data = nullptr;
    int size = 0;
    nmNavTile* tile = loaded.mesh->GetTile(0);
    tile->flags = 0;   // keep the data for re-adding
    // With the free flag cleared, RemoveTile hands the block back through data and size. The test
    // owns it until AddTile passes it to the mesh again with kNavTileFreeData.
    ASSERT_EQ(loaded.mesh->RemoveTile(loaded.mesh->GetTileRef(tile), &data, &size), kNavSuccess);
    ASSERT_NE(data, nullptr);
    nmNavPolyRef ref = 0;
    // A non-zero last reference names both the slot and the salt to use, which brings the slot to
    // its largest salt in one step.
    ASSERT_EQ(loaded.mesh->AddTile(data, size, kNavTileFreeData, loaded.mesh->EncodePolyId(mask, 0, 0), &ref), kNavSuccess);
    EXPECT_EQ(loaded.mesh->DecodePolyIdSalt(ref), mask);
    ASSERT_EQ(loaded.mesh->RemoveTile(ref, nullptr, nullptr), kNavSuccess);
    // One more step would wrap to 0, which is skipped: salt 0 with slot 0 and polygon 0 would
    // encode to 0, the null reference.
    EXPECT_EQ(loaded.mesh->GetTile(0)->salt, 1u);
}

TEST(TiledNavMesh, DuplicateTilePositionIsRefused)
{
    LoadedNavMesh loaded;
    LoadScene(MakeSingleQuadScene(), loaded);
    nmNavParams params = loaded.mesh->GetParams();
    nmTiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(params, 1), kNavSuccess);
    TestTileDesc desc = MakeSingleQuadScene().tiles[0];
    std::vector<unsigned char> first = BuildTileData(desc);
    // Copied before the first add, so the second block holds the bytes as built. Flags 0 on the
    // adds leave both blocks owned by their vectors.
    std::vector<unsigned char> second = first;
    ASSERT_EQ(mesh.AddTile(first.data(), int(first.size()), 0, 0, nullptr), kNavSuccess);
    // The single slot is taken as well, yet the status lacks kNavOutOfMemory: the occupied
    // position decides before the lack of slots does.
    EXPECT_EQ(mesh.AddTile(second.data(), int(second.size()), 0, 0, nullptr), kNavFailure);
    EXPECT_EQ(mesh.GetTileCount(), 1);
    // Full slots: out of memory for a tile elsewhere.
    desc.x = 3;
    std::vector<unsigned char> third = BuildTileData(desc);
    EXPECT_EQ(mesh.AddTile(third.data(), int(third.size()), 0, 0, nullptr), kNavFailure | kNavOutOfMemory);
}

// Tiles added into named slots take them out of the free list from its head, middle or tail; the
// slots left are handed out in order, and removed ones come back first.
TEST(TiledNavMesh, NamedSlotsLeaveTheFreeListFromAnywhereAndTheRestStayInOrder)
{
    nmNavParams params = MakeSingleQuadScene().params;
    params.maxTiles = 8;
    nmTiledNavMesh mesh;
    ASSERT_EQ(mesh.Init(params, 8), kNavSuccess);
    std::vector<std::vector<unsigned char>> tiles;
    // Nine tiles for eight slots, each in its own column, since two tiles at one position would be
    // refused. Tile 8 is the spare for trying a slot in use or a full mesh.
    for (int x = 0; x < 9; ++x)
    {
        TestTileDesc desc = MakeSingleQuadScene().tiles[0];
        desc.x = x;
        tiles.push_back(BuildTileData(desc));
    }
    // Returns the slot the tile got, or -1 on failure. A negative slot passes reference 0, which
    // lets the mesh choose; otherwise the reference names the wanted slot. The tile must not be in
    // the mesh already, or its position is refused.
    const auto add = [&](int tile, int slot) {
        const nmNavPolyRef lastRef = slot < 0 ? 0 : TestTileRef(params, slot);
        nmNavPolyRef result = 0;
        const nmNavStatus status =
            mesh.AddTile(tiles[std::size_t(tile)].data(), int(tiles[std::size_t(tile)].size()), 0, lastRef, &result);
        return nmStatusFailed(status) ? -1 : int(mesh.DecodePolyIdTile(result));
    };
    // Middle, head, tail, middle again; a slot in use is refused.
    for (const int slot : {5, 0, 7, 3})
        EXPECT_EQ(add(slot, slot), slot);
    EXPECT_EQ(add(8, 5), -1);
    for (const int slot : {1, 2, 4, 6})
        EXPECT_EQ(add(slot, -1), slot);
    EXPECT_EQ(add(8, -1), -1);
    EXPECT_EQ(mesh.GetTileCount(), 8);

    // Freed slots go to the head of the list, giving 6, 2. Naming 2 takes it from the tail, which
    // leaves 6 for the unnamed add, and after that the mesh is full again.
    for (const int slot : {2, 6})
        ASSERT_EQ(mesh.RemoveTile(mesh.GetTileRef(mesh.GetTile(slot)), nullptr, nullptr), kNavSuccess);
    EXPECT_EQ(add(8, 2), 2);
    EXPECT_EQ(add(2, -1), 6);
    EXPECT_EQ(add(6, -1), -1);
    for (int slot = 0; slot < 8; ++slot)
        ASSERT_EQ(mesh.RemoveTile(mesh.GetTileRef(mesh.GetTile(slot)), nullptr, nullptr), kNavSuccess);
    // Removed last first: slot 7 was removed last and comes back first.
    EXPECT_EQ(add(0, -1), 7);
    // Naming 0 takes the tail of the list, so 6 is still the next slot handed out after 7.
    EXPECT_EQ(add(1, 0), 0);
    EXPECT_EQ(add(3, -1), 6);
}

TEST(TiledNavMesh, InternalAndExternalLinksWithPartialPortals)
{
    LoadedNavMesh loaded;
    LoadScene(MakeTwoByTwoScene(), loaded);
    const nmNavPolyRef west = PolyAt(loaded, 5, 0, 5);
    const nmNavPolyRef eastLow = PolyAt(loaded, 15, 0, 2);
    const nmNavPolyRef eastHigh = PolyAt(loaded, 15, 0, 8);
    const nmNavPolyRef north = PolyAt(loaded, 5, 0, 15);
    const nmNavPolyRef northEast = PolyAt(loaded, 15, 0, 15);
    ASSERT_TRUE(west && eastLow && eastHigh && north && northEast);

    // Internal link inside tile (1,0).
    EXPECT_TRUE(HasLinkTo(loaded.mesh, eastLow, eastHigh));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, eastHigh, eastLow));
    for (const nmNavLink& link : LinksOf(loaded.mesh, eastLow))
    {
        if (link.ref == eastHigh)
        {
            EXPECT_EQ(link.side, kNavSideNone);
        }
    }

    // The west quad's east edge is covered by two halves.
    std::vector<std::pair<int, int>> portals;
    for (const nmNavLink& link : LinksOf(loaded.mesh, west))
    {
        if (link.ref == eastLow || link.ref == eastHigh)
        {
            // Side 0 faces +x. bmin and bmax give the open part of the edge in steps of 1/255 of
            // its length.
            EXPECT_EQ(link.side, 0);
            portals.emplace_back(link.bmin, link.bmax);
        }
    }
    std::sort(portals.begin(), portals.end());
    ASSERT_EQ(portals.size(), 2u);
    // The halves meet at 0.5 * 255 = 127.5, cut to 127, so the ranges touch without a gap. The
    // edge runs towards falling z, which makes 0 to 127 the high half and 127 to 255 the low one.
    EXPECT_EQ(portals[0], std::make_pair(0, 127));
    EXPECT_EQ(portals[1], std::make_pair(127, 255));

    float left[3], right[3];
    unsigned char fromType, toType;
    ASSERT_EQ(loaded.query->GetPortalPoints(west, eastLow, left, right, &fromType, &toType), kNavSuccess);
    EXPECT_NEAR(left[0], 10.0f, 1e-5f);
    EXPECT_NEAR(std::min(left[2], right[2]), 0.0f, 1e-5f);
    // The edge runs from z = 10 down to 0, so the low half starts at parameter 127/255.
    EXPECT_NEAR(std::max(left[2], right[2]), 10.0f - 127.0f / 255.0f * 10.0f, 1e-4f);
    ASSERT_EQ(loaded.query->GetPortalPoints(west, north, left, right, &fromType, &toType), kNavSuccess);
    EXPECT_NEAR(std::fabs(left[0] - right[0]), 10.0f, 1e-5f);
    EXPECT_EQ(loaded.query->GetPortalPoints(west, northEast, left, right, &fromType, &toType),
              kNavFailure | kNavInvalidParam);

    // Links on the border edge of the half polygons cover their whole edge.
    for (const nmNavLink& link : LinksOf(loaded.mesh, eastLow))
    {
        if (link.ref == west)
        {
            EXPECT_EQ(std::make_pair(int(link.bmin), int(link.bmax)), std::make_pair(0, 255));
        }
    }
}

TEST(TiledNavMesh, LayersInOneCell)
{
    LoadedNavMesh bridge;
    LoadScene(MakeBridgeScene(), bridge);
    ASSERT_EQ(bridge.status, kNavSuccess);
    nmNavTile* tiles[kNavMaxLayersPerCell];
    EXPECT_EQ(bridge.mesh->GetTilesAt(1, 0, tiles, kNavMaxLayersPerCell), 2);
    EXPECT_EQ(bridge.mesh->GetTilesAt(1, 0, tiles, 1), 1);
    EXPECT_NE(bridge.mesh->GetTileAt(1, 0, 1), nullptr);
    EXPECT_EQ(bridge.mesh->GetTileAt(1, 0, 2), nullptr);
    // Side 0 looks towards +x, so from cell (0, 0) this reaches both layers of cell (1, 0).
    EXPECT_EQ(bridge.mesh->GetNeighbourTilesAt(0, 0, 0, tiles, kNavMaxLayersPerCell), 2);
    EXPECT_EQ(bridge.mesh->GetNeighbourTilesAt(1, 0, 9, tiles, kNavMaxLayersPerCell), 2);

    const nmNavPolyRef ground0 = PolyAt(bridge, 2, 0, 5);
    const nmNavPolyRef platform0 = PolyAt(bridge, 8, 3, 5);
    const nmNavPolyRef ground1 = PolyAt(bridge, 15, 0, 5);
    const nmNavPolyRef deck = PolyAt(bridge, 15, 3, 5);
    const nmNavPolyRef platform2 = PolyAt(bridge, 22, 3, 5);
    ASSERT_TRUE(ground0 && platform0 && ground1 && deck && platform2);
    EXPECT_NE(ground1, deck);
    EXPECT_TRUE(HasLinkTo(bridge.mesh, ground0, ground1));
    EXPECT_TRUE(HasLinkTo(bridge.mesh, platform0, deck));
    EXPECT_TRUE(HasLinkTo(bridge.mesh, deck, platform2));
    EXPECT_TRUE(HasLinkTo(bridge.mesh, platform2, deck));
    // Three units apart is more than twice the climb: no link between levels.
    EXPECT_FALSE(HasLinkTo(bridge.mesh, ground0, deck));
    EXPECT_FALSE(HasLinkTo(bridge.mesh, platform0, ground1));

    // Two layers of one cell, side by side, join across their split.
    LoadedNavMesh split;
    LoadScene(MakeSplitCellScene(), split);
    const nmNavPolyRef left = PolyAt(split, 2, 0, 5);
    const nmNavPolyRef right = PolyAt(split, 8, 0, 5);
    EXPECT_TRUE(HasLinkTo(split.mesh, left, right));
    EXPECT_TRUE(HasLinkTo(split.mesh, right, left));
    // Removing one layer drops the other's links into it.
    EXPECT_EQ(split.mesh->RemoveTile(split.mesh->GetTileRef(split.mesh->GetTileAt(0, 0, 1)), nullptr, nullptr),
              kNavSuccess);
    EXPECT_TRUE(LinksOf(split.mesh, left).empty());
}

TEST(TiledNavMesh, BakedOffMeshLandings)
{
    LoadedNavMesh loaded;
    LoadScene(MakeOffMeshScene(), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const nmNavPolyRef west = PolyAt(loaded, 4, 0, 5);
    const nmNavPolyRef eastLow = PolyAt(loaded, 16, 0, 2);
    const nmNavPolyRef eastHigh = PolyAt(loaded, 16, 0, 8);
    // The arguments are the tile's slot and the index of the connection in that tile. Slot 0 holds
    // two connections and slot 1 holds one, so index 1 in slot 1 yields 0.
    const nmNavPolyRef both = loaded.mesh->EncodeOffMeshConnectionRef(0, 0);
    const nmNavPolyRef oneWay = loaded.mesh->EncodeOffMeshConnectionRef(0, 1);
    const nmNavPolyRef inside = loaded.mesh->EncodeOffMeshConnectionRef(1, 0);
    ASSERT_TRUE(west && eastLow && eastHigh && both && oneWay && inside);
    EXPECT_EQ(loaded.mesh->EncodeOffMeshConnectionRef(1, 1), 0u);
    EXPECT_EQ(loaded.mesh->GetOffMeshConnectionIndex(oneWay), 1);
    EXPECT_EQ(loaded.mesh->GetOffMeshConnectionIndex(west), -1);

    // No ground links across the gap; the connections bridge it.
    EXPECT_FALSE(HasLinkTo(loaded.mesh, west, eastHigh));
    // A two-way connection has links in and out at both ends. For the one-way connection the link
    // from eastLow is absent, which keeps a path from entering it at its far end.
    EXPECT_TRUE(HasLinkTo(loaded.mesh, west, both));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, both, west));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, both, eastHigh));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, eastHigh, both));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, west, oneWay));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, oneWay, eastLow));
    EXPECT_FALSE(HasLinkTo(loaded.mesh, eastLow, oneWay));
    // The connection inside tile (1,0) lands on both of its polygons.
    EXPECT_TRUE(HasLinkTo(loaded.mesh, inside, eastLow));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, inside, eastHigh));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, eastHigh, inside));

    // End points snapped onto the landing polygons.
    float start[3], end[3];
    // The first argument is the polygon the path comes from, and it decides the order of the
    // points: from the west x runs 6 to 14, from the east 14 to 6.
    ASSERT_EQ(loaded.mesh->GetOffMeshConnectionPolyEndPoints(west, both, start, end), kNavSuccess);
    EXPECT_FLOAT_EQ(start[0], 6.0f);
    EXPECT_FLOAT_EQ(end[0], 14.0f);
    ASSERT_EQ(loaded.mesh->GetOffMeshConnectionPolyEndPoints(eastHigh, both, start, end), kNavSuccess);
    EXPECT_FLOAT_EQ(start[0], 14.0f);
    EXPECT_FLOAT_EQ(end[0], 6.0f);
    ASSERT_EQ(loaded.mesh->GetOffMeshConnectionPolyEndPoints(eastLow, inside, start, end), kNavSuccess);
    EXPECT_FLOAT_EQ(start[2], 3.0f);
    EXPECT_FLOAT_EQ(end[2], 7.0f);
    EXPECT_EQ(loaded.mesh->GetOffMeshConnectionPolyEndPoints(west, west, start, end), kNavFailure);

    // Removing the east tile drops the links of the west connections into it.
    ASSERT_EQ(loaded.mesh->RemoveTile(loaded.mesh->GetTileRef(loaded.mesh->GetTileAt(1, 0, 0)), nullptr, nullptr),
              kNavSuccess);
    // The connection is stored in the west tile, so it outlives the east one and keeps its west
    // landing.
    EXPECT_FALSE(HasLinkTo(loaded.mesh, both, eastHigh));
    EXPECT_TRUE(HasLinkTo(loaded.mesh, both, west));
}

TEST(TiledNavMesh, SpatialQueryWithAndWithoutTreeAgree)
{
    TestScene scene = MakeMazeScene();
    LoadedNavMesh tree;
    LoadScene(scene, tree);
    // The first mesh is already loaded with trees, so clearing the flag now affects just the
    // second build of the same geometry.
    for (TestTileDesc& tile : scene.tiles)
        tile.bvTree = false;
    LoadedNavMesh flat;
    LoadScene(scene, flat);
    ASSERT_EQ(flat.status, kNavSuccess);
    EXPECT_EQ(flat.mesh->GetTile(0)->bvTree, nullptr);
    const nmLayerFilter filter = DefaultFilter();
    for (int i = 0; i < 200; ++i)
    {
        // Scatters 200 points over 0 to 31.9 on both axes: i = 10 gives x = 370 % 320 / 10 = 5 and
        // z = 910 % 320 / 10 = 27. Neither 37 nor 91 shares a factor with 320, so no coordinate
        // repeats.
        const float p[3] = {float((i * 37) % 320) / 10.0f, 0.3f, float((i * 91) % 320) / 10.0f};
        const float ext[3] = {0.7f, 1.0f, 0.7f};
        nmNavPolyRef a = 0, b = 0;
        float pa[3], pb[3];
        tree.query->FindNearestPoly(p, ext, &filter, &a, pa);
        flat.query->FindNearestPoly(p, ext, &filter, &b, pb);
        // Ties between polygons at one distance may resolve in either walk order.
        EXPECT_EQ(a != 0, b != 0) << i;
        if (a != 0 && b != 0)
        {
            EXPECT_FLOAT_EQ(nmVdistSqr(p, pa), nmVdistSqr(p, pb)) << i;
        }
    }
}

namespace
{
// Tallies the polygons a query delivers and the size of the largest batch, without looking at the
// tiles or polygons themselves.
class CountingCallback : public nmNavPolyBatchCallback
{
public:
    void Process(const nmNavTile*, const nmNavPolyRef*, const nmNavPoly* const*, int count) override
    {
        ++batches;
        largest = std::max(largest, count);
        total += count;
    }
    int batches = 0, largest = 0, total = 0;
};
}

TEST(TiledNavMesh, QueryPolygonsDeliversBatchesOfThirtyTwo)
{
    LoadedNavMesh loaded;
    LoadScene(MakeGridScene(8), loaded);
    CountingCallback callback;
    const float center[3] = {16, 0, 16};
    const float ext[3] = {100, 10, 100};
    EXPECT_EQ(loaded.mesh->QueryPolygons(center, ext, &callback), kNavSuccess);
    int expected = 0;
    // offMeshBase is the index of a tile's first off-mesh polygon, so the sum counts the ground
    // polygons, which are what the query delivers. The header is read for each slot, so the scene
    // has to fill the mesh's whole capacity.
    for (int i = 0; i < loaded.mesh->GetTileCapacity(); ++i)
        expected += loaded.mesh->GetTile(i)->header->offMeshBase;
    EXPECT_EQ(callback.total, expected);
    EXPECT_LE(callback.largest, 32);
    // A box of astronomical size only walks the cells that hold tiles.
    CountingCallback huge;
    // Cell coordinates for such a box lie far outside the range of int, and the result must still
    // equal that of the ordinary box.
    const float far[3] = {1e30f, 1e30f, 1e30f};
    EXPECT_EQ(loaded.mesh->QueryPolygons(center, far, &huge), kNavSuccess);
    EXPECT_EQ(huge.total, expected);
}

TEST(TiledNavMesh, TilesFarApartAreQueriedWithoutWalkingEveryCell)
{
    const int far = 2147483647;
    LoadedNavMesh loaded;
    // -far - 1 is the smallest int, written so that no step overflows. The tiles sit at opposite
    // ends of the int range, so each axis spans 2^32 cells, far too many to visit one by one.
    LoadScene(MakeTwoTileScene(-far - 1, far, far, -far - 1), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    CountingCallback callback;
    const float center[3] = {5, 0, 5};
    const float ext[3] = {3e38f, 10, 3e38f};
    EXPECT_EQ(loaded.mesh->QueryPolygons(center, ext, &callback), kNavSuccess);
    EXPECT_EQ(callback.total, 2);
}

TEST(TiledNavMesh, BoxesBesideFarApartTilesAnswerAtOnce)
{
    const int far = 1 << 30;
    LoadedNavMesh loaded;
    LoadScene(MakeTwoTileScene(-far, -far, far, far), loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    // Each box lies beyond every tile on one axis and spans all of them on the other.
    struct Case
    {
        const char* name;
        float center[3];
        float extents[3];
    };
    // At 3e10 neighbouring floats are 2048 apart, so adding or subtracting 1 in float changes
    // nothing and the box is flat on that axis.
    const Case cases[] = {
        {"empty column range", {3e10f, 0, 0}, {1, 1, 3e38f}},
        {"empty row range", {0, 0, -3e10f}, {3e38f, 1, 1}},
        {"both empty", {-3e10f, 0, 3e10f}, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        CountingCallback callback;
        EXPECT_EQ(loaded.mesh->QueryPolygons(c.center, c.extents, &callback), kNavSuccess) << c.name;
        EXPECT_EQ(callback.total, 0) << c.name;
    }
    // A box over both tiles finds 2 polygons in the same mesh, so the zeros above come from the
    // boxes and not from an empty mesh.
    CountingCallback all;
    const float center[3] = {0, 0, 0}, everything[3] = {3e38f, 1, 3e38f};
    EXPECT_EQ(loaded.mesh->QueryPolygons(center, everything, &all), kNavSuccess);
    EXPECT_EQ(all.total, 2);
}

TEST(TiledNavMesh, ACellShowsAtMostThirtyTwoLayers)
{
    TestScene scene;
    scene.params.tileWidth = scene.params.tileHeight = 10.0f;
    scene.params.maxTiles = 64;
    scene.params.maxPolys = 8;
    // 33 layers with one quad each, at heights 0 to 32, are one more than a query sees in a cell.
    // The 64 tiles allowed by the parameters set no limit here.
    for (int layer = 0; layer < 33; ++layer)
    {
        TestTileDesc tile;
        tile.layer = layer;
        tile.polys.push_back(MakeQuad(0, 0, 10, 10, float(layer)));
        scene.tiles.push_back(tile);
    }
    LoadedNavMesh loaded;
    LoadScene(scene, loaded);
    ASSERT_EQ(loaded.status, kNavSuccess);
    EXPECT_EQ(loaded.mesh->GetTileCount(), 33);
    CountingCallback callback;
    // The box covers y from -84 to 116 and with it all 33 quads, so the missing one is dropped by
    // the layer limit and not by the box.
    const float center[3] = {5, 16, 5};
    const float ext[3] = {1, 100, 1};
    loaded.mesh->QueryPolygons(center, ext, &callback);
    EXPECT_EQ(callback.total, 32);
}
