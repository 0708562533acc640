/*
 * Checks two helpers of the crowd: AgentHashGrid, which files agent boxes under grid cells and
 * answers box queries with ids, and LocalWalls, which collects the wall segments near a position.
 * The grid tests clear the grid with a cell size, add boxes, then compare exact id lists, because
 * the order of the ids and the cut at the cap are part of the contract. The wall tests load a
 * small scene, update the walls from a polygon and a position, and compare with known distances or
 * a brute-force list.
 */
#include "Runtime/Navigation/Crowd/AgentHashGrid.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Grids come from a static Create and must go back through Destroy, so the default delete of
// unique_ptr would not do.
struct GridDeleter
{
    void operator()(AgentHashGrid* grid) const { AgentHashGrid::Destroy(grid); }
};
using GridPtr = std::unique_ptr<AgentHashGrid, GridDeleter>;

// One slot more than maxIds is allocated and filled with 0xEEEE, an id none of these tests adds;
// if that slot changes, the query wrote past its cap.
std::vector<std::uint16_t> QueryIds(const AgentHashGrid& grid, float minX, float minZ, float maxX, float maxZ,
                                    int maxIds, unsigned order)
{
    std::vector<std::uint16_t> ids(std::size_t(maxIds) + 1, 0xEEEE);
    const int n = grid.Query(minX, minZ, maxX, maxZ, ids.data(), maxIds, order);
    EXPECT_EQ(ids[std::size_t(maxIds)], 0xEEEE) << "wrote past maxIds";
    ids.resize(std::size_t(n));
    return ids;
}
} // namespace

// Capacity stops at 65535, the largest 16-bit value, and 0 is raised to 1. Bucket counts here are
// the next power of two: 65535 gives 65536 and 5 gives 8.
TEST(AgentHashGrid, CreateClampsTheCapacityAndSizesTheBuckets)
{
    GridPtr big(AgentHashGrid::Create(100000));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->GetItemCapacity(), 65535);
    EXPECT_EQ(big->GetBucketCount(), 65536);
    GridPtr small(AgentHashGrid::Create(5));
    EXPECT_EQ(small->GetBucketCount(), 8);
    GridPtr none(AgentHashGrid::Create(0));
    EXPECT_EQ(none->GetItemCapacity(), 1);
}

TEST(AgentHashGrid, IdsComeBackOnceInTheWalkOrderUpToTheCap)
{
    GridPtr grid(AgentHashGrid::Create(16));
    grid->Clear(1.0f, 1.0f);
    // Row 0: 7 over cells 0..2, then 5 in cell 0 and 3 in cell 2 (a cell lists its latest first);
    // row 1: 9 in cell 0.
    grid->Add(7, 0.1f, 0.1f, 2.9f, 0.9f);
    grid->Add(5, 0.2f, 0.2f, 0.3f, 0.3f);
    grid->Add(3, 2.2f, 0.2f, 2.3f, 0.3f);
    grid->Add(9, 0.5f, 1.5f, 0.5f, 1.5f);
    // Items are counted per cell, not per id: 7 takes three cells and the others one each, which
    // makes 6.
    EXPECT_EQ(grid->GetItemCount(), 6);
    struct Case
    {
        const char* name;
        float minZ, maxZ;
        int maxIds;
        unsigned order;
        std::vector<std::uint16_t> ids;
    };
    // Traced for the ascending case: cell 0 lists 5 then 7, cell 1 repeats 7, cell 2 lists 3 then
    // a repeated 7, so the answer is 5, 7, 3. Descending x starts at cell 2 and gives 3, 7, 5. The
    // cap keeps the first ids of whichever walk was asked for.
    const Case cases[] = {
        {"ascending", 0.5f, 0.5f, 8, 0, {5, 7, 3}},
        {"x descending", 0.5f, 0.5f, 8, AgentHashGrid::kOrderXDescending, {3, 7, 5}},
        {"capped", 0.5f, 0.5f, 2, 0, {5, 7}},
        {"capped x descending", 0.5f, 0.5f, 2, AgentHashGrid::kOrderXDescending, {3, 7}},
        {"two rows", 0.5f, 1.5f, 8, 0, {5, 7, 3, 9}},
        {"two rows z descending", 0.5f, 1.5f, 8, AgentHashGrid::kOrderZDescending, {9, 5, 7, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryIds(*grid, 0.5f, c.minZ, 2.5f, c.maxZ, c.maxIds, c.order), c.ids) << c.name;
    // One cell: its bucket order; outside everything added: nothing.
    EXPECT_EQ(QueryIds(*grid, 1.5f, 0.5f, 1.5f, 0.5f, 8, 0), (std::vector<std::uint16_t>{7}));
    EXPECT_TRUE(QueryIds(*grid, 10, 10, 12, 12, 8, 0).empty());
    EXPECT_TRUE(QueryIds(*grid, -5, 0, -3, 1, 8, 0).empty());
    // Clearing forgets the items and the bounds.
    grid->Clear(2.0f, 2.0f);
    // The new cell size is 2, so stale items would also sit in the wrong cells.
    EXPECT_TRUE(QueryIds(*grid, 0, 0, 3, 3, 8, 0).empty());
}

// A member of enormous size or speed gives a box over billions of cells: the answer is the one
// the cell walk would give, without walking them.
TEST(AgentHashGrid, BoxesOverTheWholeCellRangeAnswerInTheWalkOrder)
{
    GridPtr grid(AgentHashGrid::Create(16));
    grid->Clear(1.0f, 1.0f);
    grid->Add(7, 0.1f, 0.1f, 2.9f, 0.9f);
    grid->Add(5, 0.2f, 0.2f, 0.3f, 0.3f);
    grid->Add(3, 2.2f, 0.2f, 2.3f, 0.3f);
    grid->Add(9, 0.5f, 1.5f, 0.5f, 1.5f);
    grid->Add(4, 1e9f, 1e9f, 1e9f, 1e9f);
    grid->Add(2, -1e9f, -1e9f, -1e9f, -1e9f);
    struct Case
    {
        const char* name;
        int maxIds;
        unsigned order;
        std::vector<std::uint16_t> ids;
    };
    // 2 and 4 have rows of their own at the far ends. Descending x reverses the cells within a
    // row, so they keep their places; descending z reverses the rows but leaves 5, 7, 3 in order.
    const Case cases[] = {
        {"ascending", 8, 0, {2, 5, 7, 3, 9, 4}},
        {"x descending", 8, AgentHashGrid::kOrderXDescending, {2, 3, 7, 5, 9, 4}},
        {"z descending", 8, AgentHashGrid::kOrderZDescending, {4, 9, 5, 7, 3, 2}},
        {"capped", 3, 0, {2, 5, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueryIds(*grid, -1e30f, -1e30f, 1e30f, 1e30f, c.maxIds, c.order), c.ids) << c.name;
    // Boxes of infinite reach on one side only.
    EXPECT_EQ(QueryIds(*grid, 1.5f, 0.5f, INFINITY, 0.5f, 8, 0), (std::vector<std::uint16_t>{7, 3}));
    // Starting at z 1.2 means row 1, which leaves out 7, 5 and 3 in row 0.
    EXPECT_EQ(QueryIds(*grid, -INFINITY, 1.2f, INFINITY, INFINITY, 8, 0), (std::vector<std::uint16_t>{9, 4}));
}

// Four cell items fit: 1 uses three, so 2 is filed in cell 0 alone. A query there finds both,
// latest first, while cell 2 knows just 1.
TEST(AgentHashGrid, ItemsPastTheCapacityAreCutShort)
{
    GridPtr grid(AgentHashGrid::Create(4));
    grid->Clear(1.0f, 1.0f);
    grid->Add(1, 0.5f, 0.5f, 2.5f, 0.5f);   // cells 0..2
    grid->Add(2, 0.5f, 0.5f, 2.5f, 0.5f);   // only cell 0 fits
    EXPECT_EQ(grid->GetItemCount(), 4);
    EXPECT_EQ(QueryIds(*grid, 0.5f, 0.5f, 0.5f, 0.5f, 8, 0), (std::vector<std::uint16_t>{2, 1}));
    EXPECT_EQ(QueryIds(*grid, 2.5f, 0.5f, 2.5f, 0.5f, 8, 0), (std::vector<std::uint16_t>{1}));
}

// The box from 5e8 to 2e9 spans about 1.5 billion cells a side and still has to find 4. The item
// with NaN for x is not lost either: a query at x 0.5 in its row returns it.
TEST(AgentHashGrid, FarAndBrokenCoordinatesShareTheOutermostCells)
{
    GridPtr grid(AgentHashGrid::Create(8));
    grid->Clear(1.0f, 1.0f);
    grid->Add(4, 1e9f, 1e9f, 1e9f, 1e9f);
    grid->Add(6, NAN, 0.5f, NAN, 0.5f);
    EXPECT_EQ(QueryIds(*grid, 5e8f, 5e8f, 2e9f, 2e9f, 8, 0), (std::vector<std::uint16_t>{4}));
    EXPECT_EQ(QueryIds(*grid, 0.5f, 0.5f, 0.5f, 0.5f, 8, 0), (std::vector<std::uint16_t>{6}));
}

// Queries hand out 16-bit ids, so 70000 would come back as 4464, another agent's number; Add has
// to stop instead.
TEST(AgentHashGridDeathTest, IdsBeyondSixteenBitsStopTheProcess)
{
    GridPtr grid(AgentHashGrid::Create(8));
    grid->Clear(1.0f, 1.0f);
    EXPECT_DEATH(grid->Add(70000, 0, 0, 1, 1), "crowd check failed");
}

// Segment distances are squared, which does not show here because 1 squared is 1. The centre set
// to FLT_MAX is far from every real position, so a check of how far the agent has moved asks for a
// new update.
TEST(LocalWalls, PolygonZeroLeavesNothingAndForcesARebuild)
{
    LoadedNavMesh loaded;
    LoadScene(MakeSingleQuadScene(), loaded);
    const nmLayerFilter filter = DefaultFilter();
    LocalWalls walls;
    const float position[3] = {5, 0, 1};
    walls.Update(PolyAt(loaded, 5, 0, 1), position, 2.0f, loaded.query, &filter);
    ASSERT_EQ(walls.GetSegmentCount(), 1) << "only the southern border lies within 2";
    EXPECT_NEAR(walls.GetSegmentDistance(0), 1.0f, 1e-6f);
    EXPECT_EQ(walls.GetCenter()[0], 5.0f);
    walls.Update(0, position, 2.0f, loaded.query, &filter);
    EXPECT_EQ(walls.GetSegmentCount(), 0);
    EXPECT_EQ(walls.GetCenter()[0], FLT_MAX);
}

// The brute-force list takes the same neighbourhood with the same polygon cap, so both sides
// choose from the same walls.
TEST(LocalWalls, KeepsTheEightNearestWithinRangeSorted)
{
    LoadedNavMesh loaded;
    LoadScene(MakeMazeScene(), loaded);
    const nmLayerFilter filter = DefaultFilter();
    float position[3];
    MazeCellCenter(5, 5, position);
    const nmNavPolyRef start = PolyAt(loaded, position[0], position[1], position[2]);
    for (const float range : {0.5f, 1.5f, 6.0f})
    {
        LocalWalls walls;
        walls.Update(start, position, range, loaded.query, &filter);
        EXPECT_LE(walls.GetSegmentCount(), LocalWalls::kMaxSegments);
        for (int i = 0; i < walls.GetSegmentCount(); ++i)
        {
            EXPECT_LE(walls.GetSegmentDistance(i), range * range) << range;
            if (i > 0)
                EXPECT_LE(walls.GetSegmentDistance(i - 1), walls.GetSegmentDistance(i)) << range;
        }
        if (range == 6.0f)
        {
            // Every wall of the neighbourhood within range, nearest first: the kept ones lead.
            nmNavPolyRef polygons[LocalWalls::kMaxNeighbourhood];
            int polygonCount = 0;
            loaded.query->FindLocalNeighbourhood(start, position, range, &filter, polygons, nullptr, &polygonCount,
                                                 LocalWalls::kMaxNeighbourhood);
            // Each segment is six floats, two end points of three, hence the steps of 6 and 3
            // below.
            std::vector<float> candidates;
            for (int p = 0; p < polygonCount; ++p)
            {
                float segments[LocalWalls::kMaxPolySegments * 6];
                int segmentCount = 0;
                loaded.query->GetPolyWallSegments(polygons[p], &filter, segments, nullptr, &segmentCount,
                                                  LocalWalls::kMaxPolySegments);
                for (int k = 0; k < segmentCount; ++k)
                {
                    float t;
                    const float d = nmDistancePtSegSqr2D(position, &segments[k * 6], &segments[k * 6 + 3], t);
                    if (d <= range * range)
                        candidates.push_back(d);
                }
            }
            std::sort(candidates.begin(), candidates.end());
            // With eight or fewer candidates nothing would be dropped, and the choice of the
            // nearest would go untested.
            ASSERT_GT(candidates.size(), 8u) << "a maze has more than eight walls within 6";
            ASSERT_EQ(walls.GetSegmentCount(), 8);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(walls.GetSegmentDistance(i), candidates[std::size_t(i)]) << i;
        }
        if (range == 0.5f)
            EXPECT_EQ(walls.GetSegmentCount(), 0) << "cell centres are farther than 0.5 from any wall";
    }
}

// The same spot is measured twice. With every layer allowed the border at z = 10 is an open
// passage; mask 1 admits layer 0 alone, so from z = 9 it becomes a wall at distance 1.
TEST(LocalWalls, ANeighbourTheFilterRefusesIsAWall)
{
    // The north-west tile is on layer 1; from just south of it, that border is 1 away.
    TestScene scene = MakeTwoByTwoScene();
    scene.tiles[2].polys[0].area = 1;
    LoadedNavMesh loaded;
    LoadScene(scene, loaded);
    const float position[3] = {5, 0, 9};
    const nmNavPolyRef start = PolyAt(loaded, 5, 0, 9);
    LocalWalls walls;
    const nmLayerFilter all = DefaultFilter();
    walls.Update(start, position, 1.5f, loaded.query, &all);
    EXPECT_EQ(walls.GetSegmentCount(), 0);
    nmLayerFilter groundOnly = DefaultFilter();
    groundOnly.m_WalkableMask = 1;
    walls.Update(start, position, 1.5f, loaded.query, &groundOnly);
    ASSERT_EQ(walls.GetSegmentCount(), 1);
    EXPECT_NEAR(walls.GetSegmentDistance(0), 1.0f, 1e-6f);
    EXPECT_EQ(walls.GetSegment(0)[2], 10.0f);
}
