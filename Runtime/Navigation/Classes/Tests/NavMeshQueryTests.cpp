/*
 * Tests the spatial queries of a nav mesh asset: sampling, rays, nearest edges, paths with their
 * corners, and triangulation. Each query snaps its input points to the mesh and then fills a
 * record that the caller owns. The tests hand in records full of junk, so that a field the query
 * forgets is noticed. Path tests also read layer costs from the project's table, which must be
 * registered as a manager first. The last tests feed in values that are not numbers and ask an
 * asset that has no query object.
 */
#include "Runtime/Navigation/Classes/Tests/NavigationClassesFixture.h"

#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
class NavMeshQueryTest : public NavigationClassesTest
{
};

const float kInf = std::numeric_limits<float>::infinity();

// The state a query leaves when it finds nothing. An infinite position and distance cannot be
// mistaken for an answer, and the text tells which call failed, since the checks themselves are
// shared.
void ExpectReset(const NavMeshHitRecord& hit, const char* what)
{
    EXPECT_EQ(hit.position.x, kInf) << what;
    EXPECT_EQ(hit.position.y, kInf) << what;
    EXPECT_EQ(hit.position.z, kInf) << what;
    EXPECT_EQ(hit.normal.x, 0.0f) << what;
    EXPECT_EQ(hit.normal.z, 0.0f) << what;
    EXPECT_EQ(hit.distance, kInf) << what;
    EXPECT_EQ(hit.mask, 0) << what;
    EXPECT_EQ(hit.hit, 0) << what;
}

float Length(const Vector3f& a, const Vector3f& b)
{
    return Vector3f::Magnitude(Vector3f(a.x - b.x, a.y - b.y, a.z - b.z));
}

// Filled with junk, so a query that answers must overwrite every field.
NavMeshHitRecord JunkRecord()
{
    NavMeshHitRecord hit;
    hit.position = Vector3f(-7, -7, -7);
    hit.normal = Vector3f(-7, -7, -7);
    hit.distance = -7;
    hit.mask = -7;
    hit.hit = -7;
    return hit;
}
} // namespace

TEST_F(NavMeshQueryTest, SamplePositionRefusesPointsBeyondTheDistance)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    const nmLayerFilter filter = DefaultFilter();
    NavMeshHitRecord hit = JunkRecord();
    // 1.5 beside the west border and 2 above it: inside the 2-unit box, 2.5 away.
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(-1.5f, 2.0f, 5.0f), filter, 2.0f));
    ExpectReset(hit, "diagonal");

    hit = JunkRecord();
    // The offsets 1.2 and 1.6 give a distance of 2.0, just at the limit, and that still counts.
    // The point snaps to the border at x = 0.
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(-1.2f, 1.6f, 5.0f), filter, 2.0f));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);
    EXPECT_NEAR(hit.position.x, 0.0f, 1e-5f);
    EXPECT_EQ(hit.position.y, 0.0f);
    EXPECT_EQ(hit.normal.x, 0.0f);
    EXPECT_EQ(hit.normal.y, 0.0f);
    // The mask is a bit for the layer of the polygon found: layer 0 gives 1.
    EXPECT_EQ(hit.mask, 1);
}

TEST_F(NavMeshQueryTest, RaycastMeasuresFromTheSourceAsGiven)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    const nmLayerFilter filter = DefaultFilter();
    // The source floats 0.3 above the surface. The ray runs on the mesh, but distances are taken
    // from this point as it is, so the 0.3 appears in each expected length.
    const Vector3f source(2.0f, 0.3f, 5.0f);

    // Reaching the target: no hit, but the target's x and z at the surface height.
    NavMeshHitRecord hit = JunkRecord();
    EXPECT_FALSE(asset->Raycast(hit, source, Vector3f(8.0f, 0.7f, 5.0f), filter));
    EXPECT_EQ(hit.hit, 0);
    EXPECT_EQ(hit.position.x, 8.0f);
    EXPECT_EQ(hit.position.y, 0.0f);
    EXPECT_EQ(hit.position.z, 5.0f);
    // The ray covers 6 in x and drops 0.3 to the surface, hence the root of 36 + 0.09. The
    // target's own height of 0.7 plays no part.
    EXPECT_NEAR(hit.distance, std::sqrt(36.0f + 0.09f), 1e-5f);
    EXPECT_EQ(hit.mask, 1);

    // Through the eastern border: stopped there, facing back.
    hit = JunkRecord();
    EXPECT_TRUE(asset->Raycast(hit, source, Vector3f(14.0f, 0.0f, 5.0f), filter));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_NEAR(hit.position.x, 10.0f, 1e-5f);
    EXPECT_EQ(hit.position.y, 0.0f);
    EXPECT_NEAR(hit.distance, Length(hit.position, source), 1e-6f);
    // From x = 2 to the border at x = 10 is 8, and the drop of 0.3 is added: the root of 64.09,
    // about 8.006.
    EXPECT_NEAR(hit.distance, std::sqrt(64.0f + 0.09f), 1e-4f);
    EXPECT_NEAR(std::fabs(hit.normal.x), 1.0f, 1e-6f);
    // A border belongs to no polygon beyond it, so the mask is 0 here and 1 when the ray reaches
    // its target.
    EXPECT_EQ(hit.mask, 0);

    // Nothing under the source within the extents.
    hit = JunkRecord();
    EXPECT_FALSE(asset->Raycast(hit, Vector3f(30, 0, 30), Vector3f(5, 0, 5), filter));
    ExpectReset(hit, "off the mesh");
}

TEST_F(NavMeshQueryTest, ClosestEdgeFromTheSnappedPoint)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    NavMeshHitRecord hit = JunkRecord();
    // The south border is 1 away and the west one 3, so the south one wins. With the height of 0.4
    // counted in, the distance is the root of 1.16, about 1.077.
    EXPECT_TRUE(asset->FindClosestEdge(hit, Vector3f(3.0f, 0.4f, 1.0f), DefaultFilter()));
    EXPECT_EQ(hit.hit, 1);
    EXPECT_NEAR(hit.position.x, 3.0f, 1e-5f);
    EXPECT_NEAR(hit.position.z, 0.0f, 1e-5f);
    EXPECT_NEAR(hit.distance, std::sqrt(1.0f + 0.16f), 1e-5f);
    EXPECT_NEAR(std::fabs(hit.normal.z), 1.0f, 1e-6f);
    EXPECT_EQ(hit.mask, 0);
}

TEST_F(NavMeshQueryTest, PolygonPathsAreCompleteToSnappedTargetsAndPartialToUnreachableOnes)
{
    NavMesh* asset = MakeNavMesh(MakeTwoByTwoScene());
    const nmLayerFilter filter = DefaultFilter();
    NavMeshPathRecord path;
    // Off the mesh by 0.3, inside the extents (0.5 across).
    const int count = asset->CalculatePolygonPath(path, Vector3f(2, 0, 2), Vector3f(15, 0.2f, 20.3f), filter);
    ASSERT_GT(count, 1);
    EXPECT_EQ(path.status, NavMeshPathRecord::kComplete);
    EXPECT_EQ(path.polygonCount, count);
    // The record carries the mesh's revision, so a user of the path can tell whether the mesh has
    // changed since.
    EXPECT_EQ(path.revision, asset->GetNavMesh()->GetRevision());
    EXPECT_NEAR(path.targetPosition.z, 20.0f, 1e-5f);
    EXPECT_EQ(path.sourcePosition.x, 2.0f);

    Vector3f corners[16];
    const int cornerCount = asset->CalculatePathCorners(corners, 16, path);
    ASSERT_GE(cornerCount, 2);
    EXPECT_NEAR(corners[cornerCount - 1].z, 20.0f, 1e-5f);
    // Too little room answers nothing at all.
    EXPECT_EQ(asset->CalculatePathCorners(corners, cornerCount - 1, path), 0);

    // The maze's island cannot be reached: a partial path ending on its last polygon.
    NavMesh* maze = MakeNavMesh(MakeMazeScene());
    float start[3], island[3];
    MazeCellCenter(0, 0, start);
    MazeCellCenter(15, 15, island);
    NavMeshPathRecord partial;
    const int partialCount = maze->CalculatePolygonPath(partial, Vector3f(start[0], start[1], start[2]),
                                                        Vector3f(island[0], island[1], island[2]), filter);
    ASSERT_GT(partialCount, 0);
    EXPECT_EQ(partial.status, NavMeshPathRecord::kPartial);
    float closest[3];
    // The expected end is worked out with the query's own function from the last polygon of the
    // path, which is why the coordinates may be compared exactly.
    ASSERT_EQ(maze->GetQuery()->ClosestPointOnPoly(partial.polygons[partialCount - 1], island, closest), kNavSuccess);
    EXPECT_EQ(partial.targetPosition.x, closest[0]);
    EXPECT_EQ(partial.targetPosition.z, closest[2]);
    // The target moved by more than 0.5, so this is a real stop on the way and not a snap like the
    // one above.
    EXPECT_GT(Length(partial.targetPosition, Vector3f(island[0], island[1], island[2])), 0.5f);

    // Nothing under the target: the record says so, whatever it held before.
    NavMeshPathRecord reused = partial;
    EXPECT_EQ(asset->CalculatePolygonPath(reused, Vector3f(2, 0, 2), Vector3f(50, 0, 50), filter), 0);
    EXPECT_EQ(reused.status, NavMeshPathRecord::kInvalid);
    EXPECT_EQ(reused.polygonCount, 0);
}

TEST_F(NavMeshQueryTest, PolygonPathsPriceLayersWithTheProjectCosts)
{
    // From the south-west tile to the north-east one: through the upper half of the south-east
    // tile (layer 1, the shorter way here) or through the north-west tile.
    NavMeshLayers* layers = Make<NavMeshLayers>();
    // Path costs come from the registered manager, so the table has to be in place before the
    // first path is asked for.
    SetManagerInContext(kNavMeshLayersSlot, layers);
    TestScene scene = MakeTwoByTwoScene();
    scene.tiles[1].polys[1].area = 1;
    NavMesh* asset = MakeNavMesh(scene);
    nmLayerFilter filter = DefaultFilter();
    filter.SetLayerCost(1, 1000.0f);   // the caller's costs are ignored
    // The box is narrow enough, 0.1 to each side, that the lookup finds the polygon under the
    // point and not a neighbour.
    const float upperPoint[3] = {15, 0, 7}, extents[3] = {0.1f, 1, 0.1f};
    nmNavPolyRef upper = 0;
    ASSERT_EQ(asset->GetQuery()->FindNearestPoly(upperPoint, extents, &filter, &upper, nullptr), kNavSuccess);
    ASSERT_NE(upper, 0u);
    const auto crossesUpperHalf = [&](const NavMeshPathRecord& path) {
        return std::find(path.polygons, path.polygons + path.polygonCount, upper) != path.polygons + path.polygonCount;
    };
    NavMeshPathRecord path;
    // The table still gives layer 1 a cost of 1, so the shorter way is taken although the filter
    // asks 1000 for it.
    ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(9.5f, 0, 6), Vector3f(18, 0, 11), filter), 0);
    EXPECT_TRUE(crossesUpperHalf(path));

    // The same path is asked again with the cost now in the table. The asset is not created again,
    // so the cost must be picked up when the path is calculated.
    layers->SetLayerCost(1, 1000.0f);
    ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(9.5f, 0, 6), Vector3f(18, 0, 11), filter), 0);
    EXPECT_EQ(path.status, NavMeshPathRecord::kComplete);
    EXPECT_FALSE(crossesUpperHalf(path));
}

// A script may give a layer any cost. A cost below zero would let the search lower a polygon's
// cost around a loop without end; no number, or an infinite one, would give costs of no number.
// Paths still come back, each polygon once, from the start polygon to the end one.
TEST_F(NavMeshQueryTest, LayerCostsOfAnyValueGivePathsWithoutLoops)
{
    NavMeshLayers* layers = Make<NavMeshLayers>();
    SetManagerInContext(kNavMeshLayersSlot, layers);
    NavMesh* asset = MakeNavMesh(MakeGridScene(8));
    const nmLayerFilter filter = DefaultFilter();
    // Corners of two tiles the grid leaves whole.
    const Vector3f from(0.5f, 0, 0.5f), to(29.0f, 0, 13.0f);
    // Gives 0 when no polygon lies under the point, which the two assertions below rule out for
    // both ends.
    const auto polygonAt = [&](const Vector3f& point) {
        const float extents[3] = {0.1f, 1, 0.1f};
        nmNavPolyRef ref = 0;
        asset->GetQuery()->FindNearestPoly(point.GetPtr(), extents, &filter, &ref, nullptr);
        return ref;
    };
    ASSERT_NE(polygonAt(from), 0u);
    ASSERT_NE(polygonAt(to), 0u);
    // Besides negative, infinite and non-numeric costs, 0 is tried too: there all ways cost the
    // same and the cost no longer tells a longer path from a shorter one.
    for (const float cost : {-1.0f, -100.0f, std::nanf(""), -kInf, kInf, 0.0f})
    {
        layers->SetLayerCost(0, cost);
        NavMeshPathRecord path;
        ASSERT_GT(asset->CalculatePolygonPath(path, from, to, filter), 0) << cost;
        EXPECT_EQ(path.status, NavMeshPathRecord::kComplete) << cost;
        std::vector<nmNavPolyRef> polygons(path.polygons, path.polygons + path.polygonCount);
        EXPECT_EQ(polygons.front(), polygonAt(from)) << cost;
        EXPECT_EQ(polygons.back(), polygonAt(to)) << cost;
        // Sorting puts equal polygons side by side for the search below. It destroys the path
        // order, so the first and last polygon are compared before it.
        std::sort(polygons.begin(), polygons.end());
        EXPECT_TRUE(std::adjacent_find(polygons.begin(), polygons.end()) == polygons.end()) << cost;
    }
}

TEST_F(NavMeshQueryTest, TriangulateGivesEachPolygonItsOwnVertices)
{
    TestScene scene = MakeSingleQuadScene();
    // The two quads share the edge at x = 5. Shared corners would give 6 vertices, but each
    // polygon must bring its own 4, so 8 are expected.
    scene.tiles[0].polys = {MakeQuad(0, 0, 5, 10, 0.0f, 0), MakeQuad(5, 0, 10, 10, 0.0f, 4)};
    NavMesh* asset = MakeNavMesh(scene);
    dynamic_array<Vector3f> vertices;
    dynamic_array<std::int32_t> indices, layers;
    asset->Triangulate(vertices, indices, layers);
    EXPECT_EQ(vertices.size(), 8u);
    ASSERT_EQ(indices.size(), 12u);
    ASSERT_EQ(layers.size(), 4u);
    // Layers are listed by triangle, not by polygon: each quad splits into two triangles, so each
    // layer appears twice.
    EXPECT_EQ(std::vector<std::int32_t>(layers.begin(), layers.end()), (std::vector<std::int32_t>{0, 0, 4, 4}));
    // A quad becomes a fan around its first vertex: 0, 1, 2 and then 0, 2, 3.
    EXPECT_EQ(std::vector<std::int32_t>(indices.begin(), indices.begin() + 6), (std::vector<std::int32_t>{0, 1, 2, 0, 2, 3}));
    for (std::int32_t index : indices)
        EXPECT_LT(index, 8);
}

TEST_F(NavMeshQueryTest, PointsThatAreNotNumbersFindNothing)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    const nmLayerFilter filter = DefaultFilter();
    // Every ordered comparison with NaN is false, so a check that refuses what is too far lets it
    // through. A query has to accept just what is provably near.
    const Vector3f bad(NAN, 0.0f, 5.0f);
    NavMeshHitRecord hit = JunkRecord();
    // The point itself is good here and the distance is not a number, so this case tests the limit
    // alone.
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 5), filter, NAN));
    ExpectReset(hit, "distance");
    hit = JunkRecord();
    EXPECT_FALSE(asset->SamplePosition(hit, bad, filter, 2.0f));
    ExpectReset(hit, "sample source");
    hit = JunkRecord();
    EXPECT_FALSE(asset->Raycast(hit, bad, Vector3f(5, 0, 5), filter));
    ExpectReset(hit, "ray source");
    hit = JunkRecord();
    EXPECT_FALSE(asset->FindClosestEdge(hit, bad, filter));
    ExpectReset(hit, "edge source");
    NavMeshPathRecord path;
    EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(5, 0, 5), bad, filter), 0);
}

TEST_F(NavMeshQueryTest, WithoutAQueryObjectEverythingAnswersNothingQuietly)
{
    SceneLogCapture log;
    // Create is not called and there is no data, so the asset has no mesh and no query.
    NavMesh* asset = Make<NavMesh>();
    const nmLayerFilter filter = DefaultFilter();
    NavMeshHitRecord hit = JunkRecord();
    EXPECT_FALSE(asset->Raycast(hit, Vector3f(1, 0, 1), Vector3f(2, 0, 2), filter));
    ExpectReset(hit, "raycast");
    hit = JunkRecord();
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(1, 0, 1), filter, 5.0f));
    ExpectReset(hit, "sample");
    hit = JunkRecord();
    EXPECT_FALSE(asset->FindClosestEdge(hit, Vector3f(1, 0, 1), filter));
    ExpectReset(hit, "edge");
    NavMeshPathRecord path;
    // Set to complete beforehand, so the call has to write the status even when it cannot search
    // at all.
    path.status = NavMeshPathRecord::kComplete;
    EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(2, 0, 2), filter), 0);
    EXPECT_EQ(path.status, NavMeshPathRecord::kInvalid);
    Vector3f corners[4];
    EXPECT_EQ(asset->CalculatePathCorners(corners, 4, path), 0);
    dynamic_array<Vector3f> vertices;
    dynamic_array<std::int32_t> indices, layers;
    asset->Triangulate(vertices, indices, layers);
    EXPECT_TRUE(vertices.empty());
    // Having no mesh is an ordinary state for an asset, so none of the calls above may log
    // anything.
    EXPECT_TRUE(log.Texts().empty());
}
