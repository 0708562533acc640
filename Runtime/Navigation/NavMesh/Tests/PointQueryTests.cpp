/*
 * Checks the queries about a place on the mesh: closest points and heights, edge and wall
 * listings, the local neighbourhood and the closest blocking edge. The scenes are small enough
 * that expected values follow from their coordinates, with a slope for heights and a two by two
 * grid with two layers for filters. Several tests repeat one query with a different filter, buffer
 * size or height source, so that the change in the result comes from that one input. Bad
 * references are tried as well, and their exact status is checked.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
// One sloped quad rising along x (y = x / 2), with or without detail meshes.
TestScene MakeSlopeScene(bool detail)
{
    TestScene scene;
    scene.name = "slope";
    scene.params.tileWidth = scene.params.tileHeight = 10.0f;
    scene.params.maxTiles = 1;
    scene.params.maxPolys = 8;
    TestTileDesc tile;
    // The height bounds 0 to 5 enclose the quad, which climbs from y = 0 at x = 0 to y = 5 at x =
    // 10.
    SetCellBounds(tile, scene.params, 0.0f, 5.0f);
    TestPolygon quad;
    quad.verts = {TestVec3{0, 0, 0}, TestVec3{0, 0, 10}, TestVec3{10, 5, 10}, TestVec3{10, 5, 0}};
    tile.polys.push_back(quad);
    tile.detail = detail;
    tile.walkableClimb = 5.0f;
    scene.tiles.push_back(tile);
    return scene;
}

// Two by two, with the low half of tile (1,0) and the whole of tile (0,1) on layer 1.
TestScene MakeLayeredTwoByTwo()
{
    TestScene scene = MakeTwoByTwoScene();
    // Relies on the order in which the base scene lists its tiles: index 1 is tile (1, 0), whose
    // first polygon is the low half, and index 2 is tile (0, 1).
    scene.tiles[1].polys[0].area = 1;
    scene.tiles[2].polys[0].area = 1;
    return scene;
}

// Answers 42 everywhere, a height the slope cannot produce as it ends at 5, so that value proves
// the provider was asked. The counter shows how often.
class FixedHeightProvider : public nmHeightProvider
{
public:
    nmNavStatus GetHeight(const nmNavTile*, const nmNavPoly*, const float*, float* height) override
    {
        ++calls;
        *height = 42.0f;
        return kNavSuccess;
    }
    int calls = 0;
};
}

TEST(PointQuery, ClosestPointAndHeights)
{
    LoadedNavMesh detail;
    LoadScene(MakeSlopeScene(true), detail);
    LoadedNavMesh plane;
    LoadScene(MakeSlopeScene(false), plane);
    ASSERT_EQ(plane.status, kNavSuccess);
    // Both meshes must give the same closest points: a polygon without a detail mesh still gets
    // its height from its own slope.
    for (LoadedNavMesh* loaded : {&detail, &plane})
    {
        const nmNavPolyRef ref = loaded->mesh->GetPolyRefBase(loaded->mesh->GetTile(0));
        // Lies above the quad. The result keeps x and z exactly and replaces y = 9 by the surface
        // height, 4 / 2 = 2.
        const float inside[3] = {4.0f, 9.0f, 3.0f};
        float closest[3];
        EXPECT_EQ(loaded->query->ClosestPointOnPoly(ref, inside, closest), kNavSuccess);
        EXPECT_EQ(closest[0], 4.0f);
        EXPECT_EQ(closest[2], 3.0f);
        EXPECT_NEAR(closest[1], 2.0f, 1e-5f);
        // Four units past the edge at x = 10, so the result moves back to that edge, where the
        // height is 10 / 2 = 5.
        const float outside[3] = {14.0f, 0.0f, 3.0f};
        EXPECT_EQ(loaded->query->ClosestPointOnPoly(ref, outside, closest), kNavSuccess);
        EXPECT_NEAR(closest[0], 10.0f, 1e-5f);
        EXPECT_NEAR(closest[1], 5.0f, 1e-5f);
        EXPECT_EQ(loaded->query->ClosestPointOnPolyBoundary(ref, outside, closest), kNavSuccess);
        EXPECT_NEAR(closest[1], 5.0f, 1e-5f);
        // The tile has one polygon, index 0, so adding 1 names a polygon that does not exist.
        EXPECT_EQ(loaded->query->ClosestPointOnPoly(ref + 1, outside, closest), kNavFailure | kNavInvalidParam);
    }
    const nmNavPolyRef detailRef = detail.mesh->GetPolyRefBase(detail.mesh->GetTile(0));
    const nmNavPolyRef planeRef = plane.mesh->GetPolyRefBase(plane.mesh->GetTile(0));
    const float p[3] = {6.0f, 0.0f, 5.0f};
    float h = 0.0f;
    EXPECT_EQ(detail.query->GetPolyHeight(detailRef, p, &h), kNavSuccess);
    // At x = 6 the slope is 6 / 2 = 3 high.
    EXPECT_NEAR(h, 3.0f, 1e-5f);
    // Without detail meshes and without a provider the height query itself fails.
    EXPECT_EQ(plane.query->GetPolyHeight(planeRef, p, &h), kNavFailure);
    const float away[3] = {60.0f, 0.0f, 5.0f};
    EXPECT_EQ(detail.query->GetPolyHeight(detailRef, away, &h), kNavFailure | kNavInvalidParam);

    FixedHeightProvider provider;
    plane.query->SetHeightProvider(&provider);
    EXPECT_EQ(plane.query->GetPolyHeight(planeRef, p, &h), kNavSuccess);
    EXPECT_EQ(h, 42.0f);
    float closest[3];
    plane.query->ClosestPointOnPoly(planeRef, p, closest);
    EXPECT_EQ(closest[1], 42.0f);
    // One call came from the height query and one from the closest point query, so both go through
    // the provider.
    EXPECT_EQ(provider.calls, 2);
    // The provider is a local declared after the mesh and is destroyed before it, so the query
    // must let go of the pointer first.
    plane.query->SetHeightProvider(nullptr);
}

TEST(PointQuery, ConnectionPolygonHeightAndClosestPoint)
{
    LoadedNavMesh loaded;
    TestScene scene = MakeOffMeshScene();
    // Raising the end to 0.4 makes the height change along the connection; with level ends, a
    // wrong interpolation could pass unnoticed.
    scene.tiles[1].links[0].end = {16, 0.4f, 7};
    LoadScene(scene, loaded);
    const nmNavPolyRef con = loaded.mesh->EncodeOffMeshConnectionRef(1, 0);
    ASSERT_NE(con, 0u);
    float start[3], end[3];
    // The end points are asked for as seen from the polygon at (16, 2), which settles the
    // direction in which the connection is travelled.
    loaded.mesh->GetOffMeshConnectionPolyEndPoints(PolyAt(loaded, 16, 0, 2), con, start, end);
    float mid[3];
    nmVlerp(mid, start, end, 0.25f);
    float h = -1.0f;
    EXPECT_EQ(loaded.query->GetPolyHeight(con, mid, &h), kNavSuccess);
    // A quarter of the way along, the height is the start's plus a quarter of the rise.
    EXPECT_NEAR(h, start[1] + 0.25f * (end[1] - start[1]), 1e-4f);
    float closest[3];
    EXPECT_EQ(loaded.query->ClosestPointOnPoly(con, mid, closest), kNavSuccess);
    EXPECT_EQ(closest[2], start[2]);
}

TEST(PointQuery, EdgesFlagsAndWallSegments)
{
    LoadedNavMesh loaded;
    LoadScene(MakeLayeredTwoByTwo(), loaded);
    const nmNavPolyRef west = PolyAt(loaded, 5, 0, 5);
    const nmNavPolyRef eastLow = PolyAt(loaded, 15, 0, 2);
    const nmNavPolyRef eastHigh = PolyAt(loaded, 15, 0, 8);
    ASSERT_TRUE(west && eastLow && eastHigh);
    float a[3], b[3];
    EXPECT_TRUE(loaded.query->GetEdgeEndpoints(west, 3, a, b));
    // The quad has edges 0 to 3, so 4 is the first index out of range.
    EXPECT_FALSE(loaded.query->GetEdgeEndpoints(west, 4, a, b));
    EXPECT_FALSE(loaded.query->GetEdgeEndpoints(0, 0, a, b));
    // The flags are one bit for the polygon's layer: layer 1 gives 1 << 1 = 2.
    EXPECT_EQ(loaded.query->GetPolyFlags(eastLow), 2u);
    EXPECT_EQ(loaded.query->GetPolyFlags(0), 0u);   // passes no layer mask

    nmLayerFilter all = DefaultFilter();
    // Each segment takes six floats, three for each of its two end points, so this holds 16
    // segments.
    float segs[16 * 6];
    nmNavPolyRef refs[16];
    int count = 0;
    // With references: two walls, the north portal and the two halves of the east edge.
    EXPECT_EQ(loaded.query->GetPolyWallSegments(west, &all, segs, refs, &count, 16), kNavSuccess);
    EXPECT_EQ(count, 5);
    // A zero reference marks a wall, so counting zeros counts the walls.
    EXPECT_EQ(std::count(refs, refs + count, 0u), 2);
    EXPECT_EQ(std::count(refs, refs + count, eastLow), 1);
    EXPECT_EQ(std::count(refs, refs + count, eastHigh), 1);
    // Walls only.
    EXPECT_EQ(loaded.query->GetPolyWallSegments(west, &all, segs, nullptr, &count, 16), kNavSuccess);
    EXPECT_EQ(count, 2);
    // Layer 1 refused: the north edge and the low half of the east edge become walls.
    nmLayerFilter groundOnly = DefaultFilter();
    // Bit 0 alone is set, so only layer 0 stays walkable.
    groundOnly.m_WalkableMask = 1;
    EXPECT_EQ(loaded.query->GetPolyWallSegments(west, &groundOnly, segs, nullptr, &count, 16), kNavSuccess);
    // West and south borders, the refused north edge and the refused low half of the east edge;
    // the high half stays open and is left out.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(loaded.query->GetPolyWallSegments(west, &groundOnly, segs, refs, &count, 16), kNavSuccess);
    EXPECT_EQ(count, 5);   // west, south walls; north as a portal reference; east: portal high + wall low
    // A border edge fully covered by one neighbour: one portal, no wall.
    EXPECT_EQ(loaded.query->GetPolyWallSegments(eastHigh, &all, segs, refs, &count, 16), kNavSuccess);
    int portalsToNorth = 0;
    for (int i = 0; i < count; ++i)
        portalsToNorth += refs[i] == PolyAt(loaded, 15, 0, 15);
    EXPECT_EQ(portalsToNorth, 1);
    EXPECT_EQ(loaded.query->GetPolyWallSegments(west, &all, segs, refs, &count, 3), kNavSuccess | kNavBufferTooSmall);
    // Five segments are available but only three fit: the buffer is filled and the status says
    // that it was too small.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(loaded.query->GetPolyWallSegments(0, &all, segs, refs, &count, 3), kNavFailure | kNavInvalidParam);
}

TEST(PointQuery, LocalNeighbourhood)
{
    LoadedNavMesh loaded;
    LoadScene(MakeGridScene(6), loaded);
    const nmLayerFilter filter = DefaultFilter();
    float center[3] = {9.0f, 0.0f, 9.0f};
    nmNavPolyRef start = 0;
    for (int i = 0; i < 8 && start == 0; ++i, center[0] += 2.0f)
        start = PolyAt(loaded, center[0], center[1], center[2]);
    ASSERT_NE(start, 0u);
    nmNavPolyRef refs[32], parents[32];
    int count = 0;
    EXPECT_EQ(loaded.query->FindLocalNeighbourhood(start, center, 2.5f, &filter, refs, parents, &count, 32), kNavSuccess);
    EXPECT_GT(count, 1);
    EXPECT_EQ(refs[0], start);
    // The start was reached from nowhere, so its parent is zero.
    EXPECT_EQ(parents[0], 0u);
    for (int i = 1; i < count; ++i)
    {
        EXPECT_TRUE(HasLinkTo(loaded.mesh, parents[i], refs[i]));
        // Each parent stands earlier in the list than its child, so following parents from any
        // entry leads back to the start and cannot go round in a circle.
        EXPECT_NE(std::find(refs, refs + i, parents[i]), refs + i);
    }
    EXPECT_EQ(loaded.query->FindLocalNeighbourhood(start, center, 2.5f, &filter, refs, parents, &count, 1),
              kNavSuccess | kNavBufferTooSmall);
    // The only slot goes to the start polygon, and the status reports that neighbours were
    // dropped.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(loaded.query->FindLocalNeighbourhood(0, center, 2.5f, &filter, refs, parents, &count, 1),
              kNavFailure | kNavInvalidParam);
    // A radius that reaches no portal keeps only the start.
    EXPECT_EQ(loaded.query->FindLocalNeighbourhood(start, center, 0.1f, &filter, refs, nullptr, &count, 32), kNavSuccess);
    EXPECT_EQ(count, 1);
}

TEST(PointQuery, ClosestEdge)
{
    LoadedNavMesh single;
    LoadScene(MakeSingleQuadScene(), single);
    const nmLayerFilter all = DefaultFilter();
    const nmNavPolyRef quad = PolyAt(single, 5, 0, 5);
    // Two units from the southern edge and further from the others, so the hit is straight below
    // at (5, 0).
    const float center[3] = {5.0f, 0.0f, 2.0f};
    float hit[3], normal[3];
    std::uint32_t blocking = 99;
    EXPECT_EQ(single.query->FindClosestEdge(quad, center, &all, hit, normal, &blocking), kNavSuccess);
    EXPECT_EQ(blocking, 0u);
    EXPECT_NEAR(hit[0], 5.0f, 1e-5f);
    EXPECT_NEAR(hit[2], 0.0f, 1e-5f);
    // Only the axis is checked; the sign of the normal is left open.
    EXPECT_NEAR(std::fabs(normal[2]), 1.0f, 1e-5f);
    // Here a zero reference gives failure alone, without the invalid parameter bit that the wall
    // and neighbourhood queries add.
    EXPECT_EQ(single.query->FindClosestEdge(0, center, &all, hit, normal, &blocking), kNavFailure);

    // Through walkable polygons to the mesh border, or stopped by a refused neighbour.
    LoadedNavMesh layered;
    LoadScene(MakeLayeredTwoByTwo(), layered);
    const nmNavPolyRef west = PolyAt(layered, 5, 0, 5);
    // One unit from the north edge and two from the west border. Which one is hit depends on
    // whether the filter lets the search through the north edge.
    const float nearNorth[3] = {2.0f, 0.0f, 9.0f};
    EXPECT_EQ(layered.query->FindClosestEdge(west, nearNorth, &all, hit, normal, &blocking), kNavSuccess);
    EXPECT_EQ(blocking, 0u);
    EXPECT_NEAR(hit[0], 0.0f, 1e-5f);   // the west border, 2 away, beats anything beyond the north portal
    nmLayerFilter groundOnly = DefaultFilter();
    groundOnly.m_WalkableMask = 1;
    EXPECT_EQ(layered.query->FindClosestEdge(west, nearNorth, &groundOnly, hit, normal, &blocking), kNavSuccess);
    // The refused neighbour is on layer 1, so its flag 1 << 1 = 2 is reported; a border with
    // nothing behind it gives 0. The hit moves to the north edge, now a wall only one unit away.
    EXPECT_EQ(blocking, 2u);
    EXPECT_NEAR(hit[2], 10.0f, 1e-5f);
    EXPECT_NEAR(hit[0], 2.0f, 1e-5f);
}
