/*
 * Checks the surface queries of a loaded nav mesh: corner extraction, wall rays with and without
 * cost, and sliding along walls. Each test loads a small scene, finds polygon references by
 * position through PolyAt, and hands them to a query as its start or path. The expected numbers
 * follow from the scene geometry, so moving a quad or a start point means working them out again.
 * Statuses are compared as whole values, because a detail bit such as kNavBufferTooSmall can
 * accompany success.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// Two quads of 4 x 2 side by side along x, on layers 0 and 1.
TestScene MakeCostStripScene()
{
    TestScene scene;
    scene.name = "cost_strip";
    scene.params.tileWidth = scene.params.tileHeight = 16.0f;
    scene.params.maxTiles = 1;
    scene.params.maxPolys = 8;
    TestTileDesc tile;
    SetCellBounds(tile, scene.params);
    // The arguments are x0, z0, x1, z1, height and area. With the default flags of 1 << area the
    // first quad carries 1 and the second 2, which the WithCost test relies on for its mask and
    // end flags.
    tile.polys.push_back(MakeQuad(0, 0, 4, 2, 0.0f, 0));
    tile.polys.push_back(MakeQuad(4, 0, 8, 2, 0.0f, 1));
    scene.tiles.push_back(tile);
    return scene;
}

// Output buffers for FindStraightPath, sized for the largest capacity the tests pass. The arrays
// start uninitialised, so a test checks count before it reads an entry.
struct Corners
{
    float points[64 * 3];
    unsigned char flags[64];
    nmNavPolyRef refs[64];
    int count = 0;
};
}

TEST(StraightPath, SinglePolygon)
{
    LoadedNavMesh loaded;
    LoadScene(MakeSingleQuadScene(), loaded);
    const nmNavPolyRef quad = PolyAt(loaded, 5, 0, 5);
    const float a[3] = {1, 0, 1}, b[3] = {9, 0, 8};
    Corners c;
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, &quad, 1, c.points, c.flags, c.refs, &c.count, 64), kNavSuccess);
    ASSERT_EQ(c.count, 2);
    EXPECT_EQ(c.flags[0], kNavStraightPathStart);
    EXPECT_EQ(c.refs[0], quad);
    EXPECT_EQ(c.flags[1], kNavStraightPathEnd);
    // The last corner of a complete path carries reference 0; a partial one keeps a real polygon,
    // as BrokenPathEndsPartial checks.
    EXPECT_EQ(c.refs[1], 0u);
    EXPECT_EQ(c.points[3], 9.0f);
    // With start and end equal the corners merge into one, which is flagged as the end and not as
    // the start.
    EXPECT_EQ(loaded.query->FindStraightPath(a, a, &quad, 1, c.points, c.flags, c.refs, &c.count, 64), kNavSuccess);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.flags[0], kNavStraightPathEnd);
    const nmNavPolyRef none = 0;
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, &none, 1, c.points, c.flags, c.refs, &c.count, 64),
              kNavFailure | kNavInvalidParam);
    // Optional outputs may be left out.
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, &quad, 1, c.points, nullptr, nullptr, &c.count, 64), kNavSuccess);
    // Both corners fit into two entries, yet filling the last one still reports
    // kNavBufferTooSmall. Plain success needs a spare entry.
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, &quad, 1, c.points, c.flags, c.refs, &c.count, 2),
              kNavSuccess | kNavBufferTooSmall);
}

TEST(StraightPath, MazeCornersFollowThePath)
{
    LoadedNavMesh loaded;
    LoadScene(MakeMazeScene(), loaded);
    const nmLayerFilter filter = DefaultFilter();
    float a[3], b[3];
    MazeCellCenter(0, 0, a);
    MazeCellCenter(14, 13, b);
    const nmNavPolyRef start = PolyAt(loaded, a[0], a[1], a[2]);
    const nmNavPolyRef end = PolyAt(loaded, b[0], b[1], b[2]);
    nmNavPolyRef path[1024];
    int count = 0;
    ASSERT_EQ(FindPathForTest(loaded.query, start, end, a, b, &filter, path, &count, 1024), kNavSuccess);
    static Corners c;
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, path, count, c.points, c.flags, c.refs, &c.count, 64), kNavSuccess);
    ASSERT_GT(c.count, 2);
    EXPECT_EQ(c.flags[0], kNavStraightPathStart);
    EXPECT_EQ(c.flags[c.count - 1], kNavStraightPathEnd);
    float length = 0.0f;
    for (int i = 0; i < c.count; ++i)
    {
        // Every corner lies on the mesh, and every leg between corners stays on it.
        const float* p = &c.points[i * 3];
        EXPECT_NE(PolyAt(loaded, p[0], p[1], p[2]), 0u) << i;
        if (i + 1 < c.count)
        {
            const float* q = &c.points[(i + 1) * 3];
            length += std::sqrt(nmVdist2DSqr(p, q));
            for (int s = 1; s < 8; ++s)
            {
                float m[3];
                nmVlerp(m, p, q, float(s) / 8.0f);
                EXPECT_NE(PolyAt(loaded, m[0], m[1], m[2]), 0u) << i << " " << s;
            }
        }
        // Inner corners are neither start nor end, hence flags 0, and the polygon each one reports
        // has to come from the path handed in.
        if (i > 0 && i + 1 < c.count)
        {
            EXPECT_EQ(c.flags[i], 0);
            EXPECT_NE(std::find(path, path + count, c.refs[i]), path + count);
        }
    }
    EXPECT_GT(length, std::sqrt(nmVdist2DSqr(a, b)));
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, path, count, c.points, c.flags, c.refs, &c.count, 3),
              kNavSuccess | kNavBufferTooSmall);
    EXPECT_EQ(c.count, 3);
}

TEST(StraightPath, BrokenPathEndsPartial)
{
    LoadedNavMesh loaded;
    LoadScene(MakeTwoByTwoScene(), loaded);
    // The two quads touch only in the corner (10, 10), so no portal leads from the first reference
    // to the second.
    const nmNavPolyRef path[2] = {PolyAt(loaded, 5, 0, 5), PolyAt(loaded, 15, 0, 15)};
    const float a[3] = {5, 0, 5}, b[3] = {15, 0, 15};
    Corners c;
    EXPECT_EQ(loaded.query->FindStraightPath(a, b, path, 2, c.points, c.flags, c.refs, &c.count, 64),
              kNavSuccess | kNavPartialResult);
    ASSERT_EQ(c.count, 2);
    // The end falls back to (10, 10), the point of the first quad nearest to (15, 15), and names
    // that quad instead of 0. points[3] and points[5] are x and z of the second corner.
    EXPECT_EQ(c.refs[1], path[0]);
    EXPECT_EQ(c.points[3], 10.0f);
    EXPECT_EQ(c.points[5], 10.0f);
}

TEST(Raycast, HitsAndMisses)
{
    LoadedNavMesh loaded;
    LoadScene(MakeTwoByTwoScene(), loaded);
    const nmLayerFilter all = DefaultFilter();
    const nmNavPolyRef west = PolyAt(loaded, 5, 0, 5);
    const nmNavPolyRef eastLow = PolyAt(loaded, 15, 0, 2);
    float t, hit[3], normal[3];
    nmNavPolyRef path[8];
    int count = 0;

    const float a[3] = {2, 0, 2}, inside[3] = {8, 0, 7};
    EXPECT_EQ(loaded.query->Raycast(west, a, inside, &all, &t, hit, normal, path, &count, 8), kNavSuccess);
    // kNavFloatMax means the ray reached its end without meeting a wall; a hit gives the fraction
    // of the ray covered.
    EXPECT_EQ(t, kNavFloatMax);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(path[0], west);

    // Across the partial portal into the low half.
    const float across[3] = {18, 0, 2};
    EXPECT_EQ(loaded.query->Raycast(west, a, across, &all, &t, hit, normal, path, &count, 8), kNavSuccess);
    EXPECT_EQ(t, kNavFloatMax);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(path[1], eastLow);

    // Into the mesh border: the hit lies on the edge, with a horizontal unit normal facing back.
    const float out[3] = {2, 0, -6};
    EXPECT_EQ(loaded.query->Raycast(west, a, out, &all, &t, hit, normal, path, &count, 8), kNavSuccess);
    // The ray falls 8 units in z from z = 2 and meets the edge z = 0 after 2 of them: 2 / 8 =
    // 0.25.
    EXPECT_NEAR(t, 0.25f, 1e-6f);
    EXPECT_NEAR(hit[2], 0.0f, 1e-5f);
    EXPECT_EQ(normal[1], 0.0f);
    EXPECT_NEAR(normal[2], 1.0f, 1e-6f);

    // A refused neighbour is a wall; the path buffer can run full.
    nmLayerFilter groundOnly = DefaultFilter();
    // A zero mask matches no flag bits, yet the ray still crosses its start polygon and stops at
    // the portal x = 10. From x = 2 that is 8 of the 16 units.
    groundOnly.m_WalkableMask = 0;
    EXPECT_EQ(loaded.query->Raycast(west, a, across, &groundOnly, &t, hit, normal, path, &count, 8), kNavSuccess);
    EXPECT_NEAR(t, 8.0f / 16.0f, 1e-6f);
    EXPECT_NEAR(normal[0], -1.0f, 1e-6f);
    EXPECT_EQ(loaded.query->Raycast(west, a, across, &all, &t, hit, normal, path, &count, 1),
              kNavSuccess | kNavBufferTooSmall);
    EXPECT_EQ(loaded.query->Raycast(0, a, across, &all, &t, hit, normal, path, &count, 1), kNavFailure | kNavInvalidParam);
    EXPECT_EQ(loaded.query->Raycast(west, a, across, &all, &t, hit, normal, nullptr, nullptr, 0), kNavSuccess);
}

TEST(Raycast, HitHeightComesFromTheEdge)
{
    LoadedNavMesh loaded;
    LoadScene(MakeBridgeScene(), loaded);
    const nmLayerFilter all = DefaultFilter();
    const nmNavPolyRef deck = PolyAt(loaded, 15, 3, 5);
    // The ray runs 4 units along z and leaves the deck at z = 6, one unit on, hence 1 / 4.
    const float a[3] = {15, 3, 5}, b[3] = {15, 3, 9};
    float t, hit[3], normal[3];
    EXPECT_EQ(loaded.query->Raycast(deck, a, b, &all, &t, hit, normal, nullptr, nullptr, 0), kNavSuccess);
    EXPECT_NEAR(t, 0.25f, 1e-6f);
    EXPECT_NEAR(hit[1], 3.0f, 1e-6f);
    EXPECT_NEAR(hit[2], 6.0f, 1e-5f);
}

TEST(Raycast, WithCost)
{
    LoadedNavMesh loaded;
    LoadScene(MakeCostStripScene(), loaded);
    nmLayerFilter filter = DefaultFilter();
    // Layer 1 costs 3 per unit and layer 0 costs 1, so the ray from x = 2 to 6 costs 2 * 1 + 2 * 3
    // = 8.
    filter.SetLayerCost(1, 3.0f);
    const nmNavPolyRef first = PolyAt(loaded, 1, 0, 1);
    const float a[3] = {2, 0, 1}, b[3] = {6, 0, 1};
    float t = -1, normal[3], cost = 0, height = -1;
    std::uint32_t endFlags = 0;
    EXPECT_EQ(loaded.query->RaycastWithCost(first, a, b, &filter, &t, normal, &endFlags, &cost, &height), kNavSuccess);
    // An unobstructed ray gives t = 1 here, where Raycast gives kNavFloatMax.
    EXPECT_EQ(t, 1.0f);
    EXPECT_NEAR(cost, 8.0f, 1e-5f);
    EXPECT_EQ(endFlags, 2u);
    EXPECT_EQ(normal[0], 0.0f);
    EXPECT_EQ(height, 0.0f);

    // Stopped by the far wall.
    const float far[3] = {10, 0, 1};
    EXPECT_EQ(loaded.query->RaycastWithCost(first, a, far, &filter, &t, normal, &endFlags, &cost, &height), kNavSuccess);
    // The strip ends at x = 8, so 6 of the 8 units are covered, 2 at cost 1 and 4 at cost 3. End
    // flags are 0 because no polygon lies behind this wall.
    EXPECT_NEAR(t, 0.75f, 1e-6f);
    EXPECT_NEAR(cost, 2.0f + 12.0f, 1e-4f);
    EXPECT_EQ(endFlags, 0u);
    EXPECT_NEAR(std::fabs(normal[0]), 1.0f, 1e-6f);

    // Refused by the mask: the cost becomes the largest float.
    filter.m_WalkableMask = 1;
    // Mask 1 matches the first quad but not the second, whose flags are 2. The ray stops at x = 4,
    // 2 of 4 units on, and endFlags holds the refused polygon's flags, which tells this stop from
    // a bare wall.
    EXPECT_EQ(loaded.query->RaycastWithCost(first, a, b, &filter, &t, normal, &endFlags, &cost, nullptr), kNavSuccess);
    EXPECT_EQ(cost, kNavFloatMax);
    EXPECT_EQ(endFlags, 2u);
    EXPECT_NEAR(t, 0.5f, 1e-6f);
    EXPECT_EQ(loaded.query->RaycastWithCost(0, a, b, &filter, &t, normal, &endFlags, &cost, nullptr),
              kNavFailure | kNavInvalidParam);
}

TEST(MoveAlongSurface, SlidesAndStopsAtWalls)
{
    LoadedNavMesh loaded;
    LoadScene(MakeTwoByTwoScene(), loaded);
    const nmLayerFilter all = DefaultFilter();
    const nmNavPolyRef west = PolyAt(loaded, 5, 0, 5);
    const nmNavPolyRef eastLow = PolyAt(loaded, 15, 0, 2);
    float result[3];
    nmNavPolyRef visited[8];
    int count = 0;

    const float a[3] = {5, 0, 2}, target[3] = {15, 0, 2};
    EXPECT_EQ(loaded.query->MoveAlongSurface(west, a, target, &all, result, visited, &count, 8), kNavSuccess);
    EXPECT_EQ(result[0], 15.0f);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(visited[0], west);
    EXPECT_EQ(visited[1], eastLow);

    // Behind the wall: the nearest point of the wall edge.
    const float behind[3] = {5, 0, -3};
    EXPECT_EQ(loaded.query->MoveAlongSurface(west, a, behind, &all, result, visited, &count, 8), kNavSuccess);
    EXPECT_NEAR(result[0], 5.0f, 1e-5f);
    EXPECT_NEAR(result[2], 0.0f, 1e-5f);
    ASSERT_EQ(count, 1);

    nmLayerFilter none = DefaultFilter();
    none.m_WalkableMask = 0;
    // Unlike Raycast, which succeeds from the same polygon with a zero mask, this call fails
    // outright when the filter refuses everything.
    EXPECT_EQ(loaded.query->MoveAlongSurface(west, a, target, &none, result, visited, &count, 8), kNavFailure);
    EXPECT_EQ(loaded.query->MoveAlongSurface(0, a, target, &all, result, visited, &count, 8),
              kNavFailure | kNavInvalidParam);
    // The move still succeeds when visited is too short; the list is cut to one entry and the
    // status says so.
    EXPECT_EQ(loaded.query->MoveAlongSurface(west, a, target, &all, result, visited, &count, 1),
              kNavSuccess | kNavBufferTooSmall);
    EXPECT_EQ(count, 1);
}
