/*
 * Checks how tiles, portals and trees are read out of built occlusion data, together with the
 * sphere, ray and flag routines that work on them. A scene is turned into bytes by the builder,
 * copied into an aligned blob and opened through a runtime; the builder's own record of offsets
 * and node numbers then tells the tests where to look. A room number therefore has to be mapped to
 * a tile node, and within the tile to a local cell, before it can be compared with a result. The
 * index list and ray tests need no scene.
 */
#include "Runtime/Camera/Occlusion/OcclusionTiles.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// Four columns of two rooms (10 x 4 x 10 each), one tile per column; a gate
// between rooms 0 and 1 (gate 0), a refinement chain of two planes in room 3.
Scene TileScene()
{
    // Rooms are numbered along z first, so column c holds rooms 2c and 2c + 1, and room 3 is the
    // second room of column 1.
    Scene scene = MakeRoomGrid(4, 2, 1);
    scene.gateCount = 1;
    scene.doors[1].gate = 0;
    scene.refinementDepth = {0, 0, 0, 2};
    return scene;
}

struct TileFixture
{
    // Members are built in declaration order, which matters here: blob copies built.bytes, and the
    // runtime is then created in block over the blob. The runtime pointer refers to this fixture's
    // own memory, so a copied fixture would still use the first one's.
    explicit TileFixture(const Scene& scene)
        : built(BuildOcclusionData(scene)), blob(built.bytes), block(kOcclusionRuntimeBlockBytes)
    {
        runtime = CreateOcclusionRuntime(block.data(), Data());
    }
    const OcclusionData* Data() { return reinterpret_cast<const OcclusionData*>(blob.data()); }
    const uint8_t* TileOfRoom(int room) { return LoadTile(*runtime, built.tileNodeOfRoom[size_t(room)]).tile; }
    BuiltData built;
    AlignedBlob blob;
    std::vector<uint8_t> block;
    OcclusionRuntime* runtime;
};
} // namespace

TEST(OcclusionTiles, TilesAndPaths)
{
    TileFixture f(TileScene());
    ASSERT_NE(f.runtime->data, nullptr);
    EXPECT_EQ(LoadTile(*f.runtime, 0).tile, nullptr); // the root has no tile of its own
    // A node number past the end of the tree is answered with a null tile.
    EXPECT_EQ(LoadTile(*f.runtime, 1000).tile, nullptr);
    const uint8_t* tile = f.TileOfRoom(0);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(LoadF32(tile + kTileBoundsMax), 10.0f);
    EXPECT_EQ(TilePortalMargin(*f.runtime, f.built.tileNodeOfRoom[0]), 0.05f);

    // Columns 0..3 sit at nodes 3..6: lower-lower, lower-upper, upper-lower, upper-upper.
    const uint64_t expected[4] = {0b11, 0b01, 0b10, 0b00};
    for (int column = 0; column < 4; ++column)
    {
        uint64_t path;
        // The return value counts the steps down from the root, and the bits record them: 1 for a
        // lower child, with the root's step in bit 0. Column 1 sits at node 4, reached by lower
        // and then upper, so bit 0 is 1 and bit 1 is 0, giving 0b01.
        EXPECT_EQ(TilePathBits(*f.runtime, f.built.tileNodeOfRoom[size_t(column * 2)], &path), 2) << column;
        EXPECT_EQ(path, expected[column]) << column;
    }
    uint64_t path;
    EXPECT_EQ(TilePathBits(*f.runtime, 0, &path), 0);

    // With a single tile the root is itself the leaf of the tile tree, so node 0 has a tile here
    // and its path is empty.
    TileFixture single(MakeRoomGrid(1, 1, 1));
    EXPECT_EQ(TilePathBits(*single.runtime, 0, &path), 0);
    EXPECT_EQ(path, 0u);
    EXPECT_NE(LoadTile(*single.runtime, 0).tile, nullptr);
}

TEST(OcclusionTiles, LeavesMapToCellsThroughRefinements)
{
    TileFixture f(TileScene());
    const uint8_t* tile = f.TileOfRoom(3); // column 1: rooms 2 (leaf 0) and 3 (leaf 1)
    EXPECT_EQ(ReadLeafValue(tile, 0), 0);
    // -1 is kept for "no cell", so references into the refinements start below it.
    EXPECT_LT(ReadLeafValue(tile, 1), -1); // a refinement reference
    struct Case
    {
        const char* name;
        float point[3];
        int32_t cell;
    };
    // The planes are tried in turn, and a point in front of one of them, or exactly on it, gets
    // the cell at once. Only a point behind both falls through to -1. The second and fourth points
    // differ only in x, 15 against 12, which isolates the tie on the first plane.
    const Case cases[] = {
        {"in front of the first plane", {17, 1, 12}, 1},
        {"exactly on the first plane", {15, 1, 12}, 1},
        {"behind the first, in front of the second", {12, 1, 17}, 1},
        {"behind both planes", {12, 1, 12}, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellOfLeaf(tile, 1, c.point), c.cell) << c.name;
    // Leaf 0 names its cell directly, so the point is not consulted: this one lies in room 3, yet
    // the answer is cell 0.
    EXPECT_EQ(CellOfLeaf(tile, 0, cases[0].point), 0);
    EXPECT_TRUE(RefinementHasCell(tile, 0, 1));
    EXPECT_FALSE(RefinementHasCell(tile, 0, 0));

    // A leaf value of all ones is no cell, without touching the refinements.
    PutU32(f.built.bytes, f.built.leafValuesOfRoom[0], GetU32(f.built.bytes, f.built.leafValuesOfRoom[0]) | 7u);
    // The patch went into the builder's bytes, not into f.blob, so it takes a fresh aligned copy
    // to see it. No runtime exists for that copy, which is why the tile is found through its
    // recorded offset.
    AlignedBlob patched(f.built.bytes);
    const uint8_t* patchedTile = patched.data() + f.built.tileOffsetOfNode[f.built.tileNodeOfRoom[0]];
    EXPECT_EQ(ReadLeafValue(patchedTile, 0), -1);
    EXPECT_EQ(CellOfLeaf(patchedTile, 0, cases[0].point), -1);
}

TEST(OcclusionTiles, PortalGeometryAndGates)
{
    TileFixture f(TileScene());
    const uint8_t* tile = f.TileOfRoom(0);
    const uint8_t* cell = TileCellRecord(tile, f.built.localCellOfRoom[0]);
    PortalIterator iterator;
    // The iterator takes the tile's portal table and one cell record, and hands out that cell's
    // portals until it returns null. Room 0 is at a corner of the grid and has just two.
    StartPortalIterator(iterator, TileTable(tile, kTilePortals), cell);
    const uint8_t* door = NextPortal(iterator); // to room 2, on x = 10
    const uint8_t* gate = NextPortal(iterator); // to room 1, on z = 10
    EXPECT_EQ(NextPortal(iterator), nullptr);
    ASSERT_NE(gate, nullptr);
    // The first word of a portal carries the tile node it leads to, and the upper half of the
    // second word the local cell within that tile.
    EXPECT_EQ(LoadU32(door) & kPortalLinkAMask, f.built.tileNodeOfRoom[2]);
    EXPECT_EQ(LoadU32(door + 4) >> 16, f.built.localCellOfRoom[2]);
    EXPECT_TRUE(LoadU32(door) & kPortalSide);

    float tileMin[3] = {0, 0, 0}, tileMax[3] = {10, 4, 20}, corners[4][3];
    // The door spans y 0..3 and z 2.5..7.5, and the margin of 0.1 widens it within its plane only,
    // so x stays 10. In the corner index, bit 0 picks the upper z and bit 1 the upper y.
    PortalCorners(door, tileMin, tileMax, 0.1f, corners);
    const float expected[4][3] = {{10, -0.1f, 2.4f}, {10, -0.1f, 7.6f}, {10, 3.1f, 2.4f}, {10, 3.1f, 7.6f}};
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(corners[i][a], expected[i][a], 1e-3f) << i << "," << a;

    float min[3], max[3];
    // Unlike the corners above, the box grows along the portal's normal as well: the gate at z =
    // 10 becomes 9.5..10.5, and its x range 2.5..7.5 becomes 2..8.
    GatePortalBox(f.Data(), gate, 0.5f, min, max);
    EXPECT_EQ(min[0], 2.0f);
    EXPECT_EQ(max[0], 8.0f);
    EXPECT_EQ(min[2], 9.5f);
    EXPECT_EQ(max[2], 10.5f);

    EXPECT_TRUE(IsGatePortalOpen(*f.runtime, f.Data(), gate)); // no state words: all open
    uint32_t words[1] = {0};
    PortalStateBits states;
    InitPortalStateBits(states, words, 4, false);
    // The runtime refers to these states and does not take a snapshot: the SetPortalState call
    // below changes the answer without a second SetPortalStates. The words must therefore stay
    // alive as long as portals are queried.
    SetPortalStates(*f.runtime, states);
    EXPECT_FALSE(IsGatePortalOpen(*f.runtime, f.Data(), gate));
    EXPECT_TRUE(IsGatePortalOpen(*f.runtime, f.Data(), door)); // plain portals list no gates
    SetPortalState(states, 0, true);
    EXPECT_TRUE(IsGatePortalOpen(*f.runtime, f.Data(), gate));

    // A gate portal listing no gates is always open.
    std::vector<uint8_t> record(gate, gate + 16);
    // Clearing the low 12 bits of the third word empties the gate list. This is done on a copy of
    // the 16-byte record, so the blob keeps its gate.
    PutU32(record, 8, GetU32(record, 8) & ~0xFFFu);
    // Gate 0 is closed again first, so that an open answer can only come from the empty list.
    SetPortalState(states, 0, false);
    EXPECT_TRUE(IsGatePortalOpen(*f.runtime, f.Data(), record.data()));
}

TEST(OcclusionTiles, SpheresTouchingDataLevelPortals)
{
    TileFixture f(TileScene());
    const uint8_t* door = f.blob.data() + f.built.dataPortalOffsetsOfRoom[0];      // x = 10, z 2.5..7.5
    const uint8_t* gate = f.blob.data() + f.built.dataPortalOffsetsOfRoom[0] + 16; // z = 10, x 2.5..7.5
    struct Case
    {
        const char* name;
        const uint8_t* portal;
        float centre[3];
        float radius;
        bool touches;
        float nearOut, farOut;
    };
    // The distance is measured to the portal's rectangle, not to its plane. The third sphere is
    // centred on the plane x = 10, but at z = 9.5 it is 2 away from the edge at 7.5, so with
    // radius 1 it misses by 1.
    const Case cases[] = {
        {"door within reach", door, {9, 1, 5}, 1.5f, true, 0.5f, 100.0f},
        {"door out of reach", door, {9, 1, 5}, 0.5f, false, 100.0f, 0.5f},
        {"door beside its rectangle", door, {10, 1, 9.5f}, 1.0f, false, 100.0f, 1.0f},
        {"gate at its centre", gate, {5, 1.5f, 10}, 0.5f, true, 0.5f, 100.0f},
        {"gate beyond its outline", gate, {5, 1.5f, 14}, 1.0f, false, 100.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        // A touch writes radius minus distance to nearOut, and a miss writes distance minus radius
        // to farOut; the other output keeps its 100. For the first case that is 1.5 - 1 = 0.5 in
        // nearOut.
        float nearOut = 100.0f, farOut = 100.0f;
        EXPECT_EQ(SphereTouchesPortal(f.Data(), c.centre, c.radius, c.portal, &nearOut, &farOut), c.touches) << c.name;
        EXPECT_NEAR(nearOut, c.nearOut, 1e-3f) << c.name;
        EXPECT_NEAR(farOut, c.farOut, 1e-3f) << c.name;
        // Both outputs may be null, and the answer stays the same.
        EXPECT_EQ(SphereTouchesPortal(f.Data(), c.centre, c.radius, c.portal, nullptr, nullptr), c.touches) << c.name;
    }
}

TEST(OcclusionTiles, TileTreePointWalkFindsTheTile)
{
    TileFixture f(TileScene());
    KdTree tree = TileTree(f.Data());
    const float min[3] = {0, 0, 0}, max[3] = {40, 4, 20};
    struct Case
    {
        float x;
        int column;
    };
    // x = 10 and x = 20 lie on splits and go to the upper column. x = 40 is the outer face of the
    // data, which still belongs to the last column.
    for (Case c : {Case{5, 0}, Case{10, 1}, Case{20, 2}, Case{39.5f, 3}, Case{40, 3}})
    {
        KdWalker walker;
        KdWalkerQuery query = {};
        query.hasPoint = true;
        query.point[0] = c.x, query.point[1] = 1, query.point[2] = 5;
        InitCellWalker(walker, tree, min, max, query, nullptr);
        KdStackEntry leaf;
        ASSERT_TRUE(WalkPointQuery(walker, leaf)) << c.x;
        EXPECT_EQ(leaf.node, f.built.tileNodeOfRoom[size_t(c.column * 2)]) << c.x;
        KdStackEntry slot;
        EXPECT_TRUE(PushPointRoot(walker, slot, leaf)) << c.x;
    }
    // PushPointRoot reads the point from the walker's query, so the query is set by hand and no
    // walk is started. At x = 41 the point is outside the root box, and the root is rejected.
    KdWalker walker;
    KdWalkerQuery query = {};
    query.hasPoint = true;
    query.point[0] = 41;
    InitWalker(walker);
    walker.query = query;
    KdStackEntry root = {}, slot;
    root.max[0] = 40, root.max[1] = 4, root.max[2] = 20;
    EXPECT_FALSE(PushPointRoot(walker, slot, root));
}

TEST(OcclusionTiles, AppendIndexListFiltersByBound)
{
    int32_t sourceItems[4] = {1, 9, 3, 12}, outItems[3];
    OcclusionIndexArray source = {sourceItems, 4, 4, 0}, out = {outItems, 3, 0, 0};
    // With a bound of 10, the items 1, 9 and 3 pass and 12 is dropped, which just fills the three
    // slots.
    AppendIndexList(&source, &out, 10, 0);
    EXPECT_EQ(out.count, 3);
    EXPECT_EQ(outItems[2], 3);
    out.count = 0;
    // Without a source list the numbers 0..4 are appended. Only 0, 1 and 2 fit, but the count goes
    // on to 5, so a caller can tell that the list was too short.
    AppendIndexList(nullptr, &out, 0, 5);
    EXPECT_EQ(out.count, 5); // counted past the capacity
    EXPECT_EQ(outItems[2], 2);
    // Given itself as the source, the list ends with a count of 3, its capacity, and no longer the
    // 5 counted before.
    AppendIndexList(&out, &out, 0, 0);
    EXPECT_EQ(out.count, 3);
}

TEST(OcclusionTiles, LargeCellTreeLocatesRooms)
{
    // Two rooms, each cut into 65,536 leaves of its own cell: a cell tree of
    // 262,143 nodes, so its rank directory needs every level.
    Scene scene = MakeRoomGrid(1, 2, 1);
    scene.roomLeafDepth = 16;
    TileFixture f(scene);
    ASSERT_NE(f.runtime->data, nullptr);
    const uint8_t* tile = LoadTile(*f.runtime, 0).tile;
    ASSERT_NE(tile, nullptr);
    KdTree tree = CellTree(tile);
    // Two rooms of 65,536 leaves make 131,072 leaves, and a binary tree with that many has 2 *
    // 131,072 - 1 nodes.
    ASSERT_EQ(tree.nodeCount, 262143u);
    float min[3], max[3];
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        max[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    // The heights include both outer faces of the room and its middle, y = 2, so ties are covered
    // as well as points inside a leaf.
    for (float y : {0.0f, 0.001f, 1.5f, 2.0f, 3.9999f, 4.0f})
        for (int room : {0, 1})
        {
            KdWalker walker;
            KdWalkerQuery query = {};
            query.hasPoint = true;
            query.point[0] = 5.0f, query.point[1] = y, query.point[2] = float(room) * 10.0f + 5.0f;
            InitCellWalker(walker, tree, min, max, query, nullptr);
            KdStackEntry leaf;
            ASSERT_TRUE(WalkPointQuery(walker, leaf)) << y;
            // One split separates the two rooms, and 16 more cut up the room.
            EXPECT_EQ(leaf.depth, 17u);
            EXPECT_LE(leaf.min[1], y);
            EXPECT_EQ(CellOfLeaf(tile, LeafNumber(tree, leaf.node), query.point),
                      int32_t(f.built.localCellOfRoom[size_t(room)]))
                << y << " " << room;
        }
}

TEST(OcclusionTiles, FloodSetsComeFromTheQueryScratch)
{
    struct Case
    {
        const char* name;
        int rows;
        uint32_t capacity;
    };
    // The stack gets one slot per cell up to kMaxFloodStack. For 10,500 rows the grid has 10500 /
    // 2000 + 1 = 6 columns of 2,000 rooms, so 12,000 cells, which is why the cell count below is
    // only checked from below.
    for (Case c : {Case{"few cells", 6, 6}, Case{"more cells than the stack", 10500, kMaxFloodStack}})
    {
        // Columns of 2,000 rooms keep every tile within its cell limit.
        TileFixture f(MakeRoomGrid(c.rows > 2000 ? c.rows / 2000 + 1 : 1, c.rows > 2000 ? 2000 : c.rows, 1));
        ASSERT_NE(f.runtime->data, nullptr) << c.name;
        OcclusionQueryContext context;
        OpenQueryContext(context, *f.runtime, 0);
        uint8_t* before = context.current;
        SphereFlood flood;
        InitSphereFlood(flood, context, nullptr);
        EXPECT_GE(flood.cells.count, uint32_t(c.rows)) << c.name;
        EXPECT_EQ(flood.cells.elementSize, 20u) << c.name;
        ASSERT_TRUE(AllocateFloodSets(flood)) << c.name;
        EXPECT_EQ(flood.stackCapacity, c.capacity) << c.name;
        // The reached cells follow the stack directly, after its 8-byte entries are rounded up to
        // 16 bytes: 6 entries take 48.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(flood.reachedCells) - reinterpret_cast<uint8_t*>(flood.stack),
                  ptrdiff_t((c.capacity * 8 + 15) & ~15u))
            << c.name;
        ReleaseSphereFlood(flood);
        EXPECT_EQ(context.current, before) << c.name;

        // With the scratch nearly used up, the stack does not fit.
        context.current = context.end - 16;
        InitSphereFlood(flood, context, nullptr);
        // Even the small case needs 48 bytes for its stack and finds only 16. A failed allocation
        // leaves both pointers null.
        EXPECT_FALSE(AllocateFloodSets(flood)) << c.name;
        EXPECT_EQ(flood.stack, nullptr) << c.name;
        EXPECT_EQ(flood.reachedCells, nullptr) << c.name;
        // The flood is not released on this path, so the scratch position is put back by hand.
        context.current = before;
        CloseQueryContext(context);
    }
}

TEST(OcclusionTiles, RaySlabTestWithFootprint)
{
    // The ray runs along +x. On y and z, where it does not advance, 1e30 serves as a finite
    // reciprocal of the zero direction.
    RayFootprint ray = {{0, 0, 0}, {1, 0, 0}, {1, 1e30f, 1e30f}, 1.0f, {0, 0, 0}};
    struct Case
    {
        const char* name;
        float min[3], max[3];
        float slope;
        bool hit;
        float tNear, tFar;
    };
    // The footprint widens the box by slope times distance, taken at the far face: 0.2 * 3 = 0.6.
    // That turns x 2..3 into 1.4..3.6 and moves the lower y from 0.5 to -0.1, so the ray at y = 0
    // now hits.
    const Case cases[] = {
        {"box ahead", {2, -1, -1}, {3, 1, 1}, 0.0f, true, 2.0f, 3.0f},
        {"box beside the ray", {2, 0.5f, -1}, {3, 1, 1}, 0.0f, false, 0.0f, 0.0f},
        {"beside, reached by the footprint", {2, 0.5f, -1}, {3, 1, 1}, 0.2f, true, 1.4f, 3.6f},
        {"box behind the eye", {-3, -1, -1}, {-2, 1, 1}, 0.0f, false, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        ray.slope[0] = ray.slope[1] = ray.slope[2] = c.slope;
        float tNear = 0.0f, tFar = 0.0f;
        EXPECT_EQ(RayBoxInterval(ray, c.min, c.max, &tNear, &tFar), c.hit) << c.name;
        if (c.hit)
        {
            EXPECT_NEAR(tNear, c.tNear, 1e-5f) << c.name;
            EXPECT_NEAR(tFar, c.tFar, 1e-5f) << c.name;
        }
    }
}

TEST(OcclusionTiles, FlagPairsOfTheTileTree)
{
    // Tile tree of four leaves (nodes 3..6) over cells 0..1, 2..3, 4..5, 6..7.
    TileFixture f(MakeRoomGrid(4, 2, 1));
    KdTree tree = TileTree(f.Data());
    // Ranges are half open, first cell to one past the last. Only the leaves get one, because the
    // pairs of inner nodes are combined from their children.
    uint32_t ranges[7][2] = {};
    for (uint32_t node = 3; node < 7; ++node)
    {
        ranges[node][0] = (node - 3) * 2;
        ranges[node][1] = (node - 3) * 2 + 2;
    }
    const uint32_t visible = 0b00001101; // cells 0, 2, 3
    // Starting from all ones shows that the walk also clears the pairs of subtrees with nothing
    // visible.
    uint32_t flags[1] = {0xFFFFFFFFu};
    bool some, all;
    FlagCellsOfSubtree(tree, &visible, ranges, flags, 0, &some, &all);
    // Node n owns bits 2n and 2n + 1: the lower says that some of its cells are visible, the upper
    // that all are.
    auto pair = [&](uint32_t node) { return (flags[0] >> (2 * node)) & 3; };
    EXPECT_EQ(pair(3), 1u); // cell 0 of 0..1: some
    EXPECT_EQ(pair(4), 3u); // cells 2 and 3: all
    EXPECT_EQ(pair(5), 0u);
    EXPECT_EQ(pair(6), 0u);
    EXPECT_EQ(pair(1), 1u); // some of its children's cells, not all
    EXPECT_EQ(pair(2), 0u);
    EXPECT_EQ(pair(0), 1u);
    EXPECT_TRUE(some);
    EXPECT_FALSE(all);
}
