/*
 * Checks path search on small generated meshes: whole paths, searches run in slices, partial
 * results, nearest polygon lookup and reachability. Most tests build a MazeFixture, use Cell to
 * turn cell numbers into a polygon reference and a position, and hand both to the search. A sliced
 * search keeps its state inside the query, so calls go in the order init, update, finalise; some
 * tests leave that order, or change the mesh part way, to see the failure. Many results are
 * checked against an independent source, such as links read from the mesh or a brute force scan.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
// Owns a freshly loaded maze and its query, so a test can remove tiles or initialise the query
// again without affecting another test.
struct MazeFixture
{
    LoadedNavMesh loaded;
    nmLayerFilter filter = DefaultFilter();

    // The node limit is a parameter so that a test can starve the search: 2048 by default, 16 in
    // BufferFullAndOutOfNodes.
    explicit MazeFixture(int maxNodes = 2048) { LoadScene(MakeMazeScene(), loaded, maxNodes); }

    // Writes the cell's centre to pos and returns the polygon found there. The search needs both,
    // so callers keep pos as the start or end position.
    nmNavPolyRef Cell(int cx, int cz, float* pos)
    {
        MazeCellCenter(cx, cz, pos);
        return PolyAt(loaded, pos[0], pos[1], pos[2]);
    }
};
}

// The fixed seed draws the same 20 pairs on each run, so a failing index can be reproduced.
TEST(PathSearch, MazePathsAreLinkedFromStartToEnd)
{
    MazeFixture f;
    ASSERT_EQ(f.loaded.status, kNavSuccess);
    std::mt19937 rng(3);
    for (int i = 0; i < 20; ++i)
    {
        float a[3], b[3];
        // The remainder lies in 0 to 254, so cell (15, 15) is not drawn and every pair must give a
        // complete path. Column and row come from the number: 37 gives 37 % 16 = 5 and 37 / 16 =
        // 2.
        const int ca = int(rng() % 255), cb = int(rng() % 255);   // 255 is the island
        const nmNavPolyRef start = f.Cell(ca % 16, ca / 16, a);
        const nmNavPolyRef end = f.Cell(cb % 16, cb / 16, b);
        ASSERT_TRUE(start && end);
        nmNavPolyRef path[1024];
        int count = 0;
        const nmNavStatus status = FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, path, &count, 1024);
        ASSERT_EQ(status, kNavSuccess) << i;
        ASSERT_GE(count, 1);
        EXPECT_EQ(path[0], start);
        EXPECT_EQ(path[count - 1], end);
        // Stops one short of the end because each step reads path[k + 1]; a path of one polygon
        // has no step to check.
        for (int k = 0; k + 1 < count; ++k)
        {
            EXPECT_TRUE(HasLinkTo(f.loaded.mesh, path[k], path[k + 1])) << i << " step " << k;
            float left[3], right[3];
            EXPECT_EQ(f.loaded.query->GetPortalPoints(path[k], path[k + 1], left, right, nullptr, nullptr), kNavSuccess);
        }
    }
}

TEST(PathSearch, UnreachableEndGivesTheClosestPolygonAsPartial)
{
    MazeFixture f;
    float a[3], island[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(15, 15, island);
    nmNavPolyRef path[1024];
    int count = 0;
    const nmNavStatus status = FindPathForTest(f.loaded.query, start, end, a, island, &f.filter, path, &count, 1024);
    // Compared for equality, so any further status bit, such as one for running out of nodes,
    // would fail the test too.
    EXPECT_EQ(status, kNavSuccess | kNavPartialResult);
    ASSERT_GT(count, 1);
    EXPECT_NE(path[count - 1], end);

    // No reachable polygon lies closer to the end than the one the path stops at.
    float closest[3];
    // Distance is taken to the nearest point of the polygon, not to its centre, and the loop below
    // measures the other polygons the same way.
    f.loaded.query->ClosestPointOnPoly(path[count - 1], island, closest);
    const float reached = nmVdist(island, closest);
    for (int t = 0; t < f.loaded.mesh->GetTileCapacity(); ++t)
    {
        const nmNavTile* tile = f.loaded.mesh->GetTile(t);
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            // A reference is the tile's base reference with the polygon index in its low bits.
            const nmNavPolyRef ref = f.loaded.mesh->GetPolyRefBase(tile) | std::uint32_t(p);
            // The end polygon holds the target point itself, so its distance would be about zero
            // and would beat whatever the search could reach.
            if (ref == end)
                continue;
            f.loaded.query->ClosestPointOnPoly(ref, island, closest);
            EXPECT_GE(nmVdist(island, closest), reached - 1e-5f);
        }
    }
}

// Three polygons that each border the other two around (2, 2) and an island to search toward in
// vain: a search from any of the three comes back to where it started.
namespace
{
// West and south share the diagonal from (0, 0) to (2, 2), west and east the edge from (2, 2) to
// (2, 4), south and east the edge from (2, 2) to (4, 2). The last quad starts at x = 6, while the
// other three end at x = 4, so nothing connects to it.
TestScene MakeThreeWayScene()
{
    TestScene scene;
    scene.name = "three-way";
    scene.params.tileWidth = scene.params.tileHeight = 8.0f;
    scene.params.maxTiles = 1;
    scene.params.maxPolys = 8;
    TestTileDesc tile;
    tile.hasBounds = true;
    tile.bmax[0] = tile.bmax[2] = 8.0f;
    TestPolygon west, south, east;
    west.verts = {TestVec3{0, 0, 0}, TestVec3{0, 0, 4}, TestVec3{2, 0, 4}, TestVec3{2, 0, 2}};
    south.verts = {TestVec3{0, 0, 0}, TestVec3{2, 0, 2}, TestVec3{4, 0, 2}, TestVec3{4, 0, 0}};
    east.verts = {TestVec3{2, 0, 2}, TestVec3{2, 0, 4}, TestVec3{4, 0, 4}, TestVec3{4, 0, 2}};
    tile.polys = {west, south, east, MakeQuad(6, 0, 8, 2)};
    scene.tiles.push_back(tile);
    return scene;
}
} // namespace

// A vertex far enough out (the data allows any finite one) makes the distances along the portals
// overflow and the costs not numbers. A polygon already searched must never be taken up again on
// such a cost: its parent would change to a polygon found after it, the chain of parents would
// close on itself, and the search would go round for ever (a path queue waiting on it would never
// serve another agent) and answer a path that does not start where it began.
TEST(PathSearch, CostsThatAreNotNumbersNeverTakeUpASearchedPolygonAgain)
{
    // Names a vertex by its original position, the component to overwrite (0 is x, 2 is z) and the
    // new value. The values are finite, but their squares are not: 4e19 squared is 1.6e39, above
    // the largest float of about 3.4e38, so a squared length becomes infinite and later arithmetic
    // can yield NaN.
    struct Case
    {
        const char* name;
        TestVec3 moved;
        int axis;
        float value;
    } cases[] = {
        {"shared corner far along x", {2, 0, 2}, 0, 4e19f},
        {"shared corner far along z", {2, 0, 2}, 2, 1e20f},
        {"outer corner far along z", {2, 0, 4}, 2, 4e19f},
    };
    // One point inside each of the three joined polygons, in the order west, south, east.
    const float starts[3][3] = {{0.5f, 0, 3}, {3, 0, 0.5f}, {3, 0, 3}};
    float island[3] = {7, 0, 1};
    for (const Case& c : cases)
    {
        // Loaded anew for each case, because the case overwrites a vertex in the tile's own data.
        LoadedNavMesh loaded;
        LoadScene(MakeThreeWayScene(), loaded);
        ASSERT_EQ(loaded.status, kNavSuccess) << c.name;
        nmNavPolyRef startRefs[3];
        for (int i = 0; i < 3; ++i)
            startRefs[i] = PolyAt(loaded, starts[i][0], starts[i][1], starts[i][2]);
        // The start and end references are looked up before the vertex moves, while positions
        // still match the polygons as they were built.
        const nmNavPolyRef end = PolyAt(loaded, island[0], island[1], island[2]);
        nmNavTile* tile = loaded.mesh->GetTile(0);
        int moved = 0;
        for (int v = 0; v < tile->header->vertCount; ++v)
        {
            float* vert = &tile->verts[v * 3];
            // Exact comparison works here because the coordinates are small whole numbers, which
            // floats hold without rounding.
            if (vert[0] == c.moved[0] && vert[1] == c.moved[1] && vert[2] == c.moved[2])
            {
                vert[c.axis] = c.value;
                ++moved;
            }
        }
        // One match shows that the corner is stored once and shared, so moving it bends each
        // polygon that uses it. No match would leave the mesh sound and the test without meaning.
        ASSERT_EQ(moved, 1) << c.name;
        const nmLayerFilter filter = DefaultFilter();
        for (int i = 0; i < 3; ++i)
        {
            const std::string what = std::string(c.name) + ", from polygon " + std::to_string(i);
            ASSERT_NE(startRefs[i], 0u) << what;
            // The search is run in slices because the update takes a step limit: a search going in
            // circles comes back after 100 steps, still in progress, and fails the check instead
            // of hanging the test.
            EXPECT_EQ(loaded.query->InitSlicedFindPath(startRefs[i], end, starts[i], island, &filter), kNavInProgress)
                << what;
            // Four polygons: a search that takes none up again ends within a few steps.
            EXPECT_FALSE(nmStatusInProgress(loaded.query->UpdateSlicedFindPath(100, nullptr))) << what;
            nmNavPolyRef path[64];
            int count = 0;
            EXPECT_EQ(loaded.query->FinalizeSlicedFindPath(path, &count, 64), kNavSuccess | kNavPartialResult) << what;
            ASSERT_GE(count, 1) << what;
            EXPECT_EQ(path[0], startRefs[i]) << what;
            // Sorting a copy puts equal references side by side, so one pass over neighbours finds
            // any repeat while path keeps its order.
            std::vector<nmNavPolyRef> sorted(path, path + count);
            std::sort(sorted.begin(), sorted.end());
            EXPECT_TRUE(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) << what << ": a polygon repeats";
        }
    }
}

TEST(PathSearch, BufferFullAndOutOfNodes)
{
    MazeFixture f;
    float a[3], b[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(14, 14, b);
    nmNavPolyRef full[1024];
    int fullCount = 0;
    // The complete path serves as the reference for the shortened one, and its length as the exact
    // buffer size tried further down.
    ASSERT_EQ(FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, full, &fullCount, 1024), kNavSuccess);

    nmNavPolyRef path[1024];
    int count = 0;
    EXPECT_EQ(FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, path, &count, 5),
              kNavSuccess | kNavBufferTooSmall);
    EXPECT_EQ(count, 5);
    // A short buffer keeps the beginning of the path, not its end, so an agent can set off along
    // what it was given.
    EXPECT_TRUE(std::equal(path, path + 5, full));
    // Exactly as long as the buffer still reports a full buffer.
    EXPECT_EQ(FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, path, &count, fullCount),
              kNavSuccess | kNavBufferTooSmall);
    EXPECT_EQ(count, fullCount);

    // Sixteen nodes are too few to reach cell (14, 14), so the search must settle for the best
    // polygon found so far.
    MazeFixture small(16);
    // The references come from the first fixture. Both load the same scene, so they name the same
    // polygons in this mesh, and the links can be checked against the first one below.
    nmNavStatus status = FindPathForTest(small.loaded.query, start, end, a, b, &small.filter, path, &count, 1024);
    // The mask picks out the three bits under test and leaves any other status bit open.
    EXPECT_EQ(status & (kNavSuccess | kNavOutOfNodes | kNavPartialResult),
              kNavSuccess | kNavOutOfNodes | kNavPartialResult);
    EXPECT_GT(count, 1);
    EXPECT_EQ(path[0], start);
    for (int k = 0; k + 1 < count; ++k)
        EXPECT_TRUE(HasLinkTo(f.loaded.mesh, path[k], path[k + 1]));
}

TEST(PathSearch, StartStates)
{
    MazeFixture f;
    float a[3], b[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(3, 0, b);
    nmNavPolyRef path[8];
    int count = 0;

    // Start and end in the same polygon give a path of that single polygon, with plain success and
    // no partial bit.
    EXPECT_EQ(FindPathForTest(f.loaded.query, start, start, a, a, &f.filter, path, &count, 8), kNavSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(path[0], start);

    EXPECT_EQ(f.loaded.query->InitSlicedFindPath(0, end, a, b, &f.filter), kNavFailure | kNavInvalidParam);
    // Flipping the top bit gives a reference that does not match the mesh, which must be refused
    // like the zero reference above.
    EXPECT_EQ(f.loaded.query->InitSlicedFindPath(start, end ^ 0x80000000u, a, b, &f.filter),
              kNavFailure | kNavInvalidParam);
    nmLayerFilter none = f.filter;
    // With no layer walkable the references are still valid, so the result is a plain failure
    // without the invalid parameter bit.
    none.m_WalkableMask = 0;
    EXPECT_EQ(f.loaded.query->InitSlicedFindPath(start, end, a, b, &none), kNavFailure);
    // The failed init leaves nothing to finalise. count still holds 1 from the first search, so
    // the zero below shows that finalising resets it even on failure.
    EXPECT_EQ(f.loaded.query->FinalizeSlicedFindPath(path, &count, 8), kNavFailure);
    EXPECT_EQ(count, 0);

    // Starts at -1 so that the expected 0 can only come from the update writing it.
    int done = -1;
    EXPECT_EQ(f.loaded.query->InitSlicedFindPath(start, end, a, b, &f.filter), kNavInProgress);
    // A limit of zero steps does no work and leaves the search in progress, ready for the slices
    // below.
    EXPECT_EQ(f.loaded.query->UpdateSlicedFindPath(0, &done), kNavInProgress);
    EXPECT_EQ(done, 0);
    // Small slices reach the same path as one large one.
    nmNavStatus status = kNavInProgress;
    int slices = 0;
    while (nmStatusInProgress(status))
    {
        status = f.loaded.query->UpdateSlicedFindPath(2, &done);
        ++slices;
    }
    // More than one slice proves that the search really was interrupted and resumed; otherwise the
    // comparison of the two paths would show nothing.
    EXPECT_GT(slices, 1);
    nmNavPolyRef sliced[1024], whole[1024];
    int slicedCount = 0, wholeCount = 0;
    EXPECT_EQ(f.loaded.query->FinalizeSlicedFindPath(sliced, &slicedCount, 1024), kNavSuccess);
    EXPECT_EQ(FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, whole, &wholeCount, 1024), kNavSuccess);
    ASSERT_EQ(slicedCount, wholeCount);
    EXPECT_TRUE(std::equal(sliced, sliced + slicedCount, whole));
    // A finished search is cleared by finalising.
    EXPECT_EQ(f.loaded.query->UpdateSlicedFindPath(10, &done), kNavFailure);
}

// Finalising from an existing path ends at the furthest polygon of that path which the search has
// visited.
TEST(PathSearch, PartialFinaliseFromAnExistingPath)
{
    MazeFixture f;
    float a[3], b[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(14, 14, b);
    nmNavPolyRef path[64];
    int count = 0;
    ASSERT_EQ(f.loaded.query->InitSlicedFindPath(start, end, a, b, &f.filter), kNavInProgress);
    // Three steps are far too few to get to the end polygon, so of the references used below only
    // the start has been visited.
    f.loaded.query->UpdateSlicedFindPath(3, nullptr);
    // An empty existing path is refused, as is the next one, whose polygons were not visited.
    // Neither refusal may discard the search, because the third call still finalises it.
    EXPECT_EQ(f.loaded.query->FinalizeSlicedFindPathPartial(path, 0, path, &count, 64), kNavFailure);
    const nmNavPolyRef unknown[2] = {end, end};
    EXPECT_EQ(f.loaded.query->FinalizeSlicedFindPathPartial(unknown, 2, path, &count, 64), kNavFailure);
    // Scanning back from the last entry skips the two unvisited ones and stops at start, so the
    // result has length 1.
    const nmNavPolyRef existing[3] = {start, end, end};
    const nmNavStatus status = f.loaded.query->FinalizeSlicedFindPathPartial(existing, 3, path, &count, 64);
    EXPECT_EQ(status & kNavSuccess, kNavSuccess);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(path[0], start);
}

TEST(PathSearch, RemovedTileFailsASearchInProgress)
{
    MazeFixture f;
    float a[3], b[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(14, 14, b);
    ASSERT_EQ(f.loaded.query->InitSlicedFindPath(start, end, a, b, &f.filter), kNavInProgress);
    // The tile goes after init has accepted both references, so the failure has to come from the
    // update and not from a bad parameter.
    f.loaded.mesh->RemoveTile(f.loaded.mesh->GetTileRef(f.loaded.mesh->GetTileAt(7, 7, 0)), nullptr, nullptr);
    EXPECT_EQ(f.loaded.query->UpdateSlicedFindPath(100, nullptr), kNavFailure);
}

TEST(PathSearch, NearestPolygonMatchesBruteForce)
{
    const TestScene scenes[] = {MakeMazeScene(), MakeBridgeScene(), MakeGridScene(6)};
    for (const TestScene& scene : scenes)
    {
        LoadedNavMesh loaded;
        LoadScene(scene, loaded);
        const nmLayerFilter filter = DefaultFilter();
        std::mt19937 rng(99);
        // The ranges run below zero, so some points fall beside or below the mesh and the case
        // without a near polygon is covered as well.
        std::uniform_real_distribution<float> coord(-1.0f, 33.0f), height(-1.0f, 4.0f);
        int found = 0;
        for (int i = 0; i < 500; ++i)
        {
            const float p[3] = {coord(rng), height(rng), coord(rng)};
            const float ext[3] = {1.5f, 2.0f, 1.5f};
            nmNavPolyRef tree = 0;
            float treePt[3], brutePt[3];
            loaded.query->FindNearestPoly(p, ext, &filter, &tree, treePt);
            const nmNavPolyRef brute = BruteForceNearestPoly(loaded.query, p, ext, &filter, brutePt);
            // The tree's quantised boxes are a little larger than the query box, so it may also
            // see polygons just outside it; those lie at least the smallest extent away.
            const float minExtent = 1.5f;
            // Only hits closer than 1.5, or 2.25 squared, are compared strictly. The zero test
            // comes first so that brutePt is not read when nothing was found.
            if (brute == 0 || nmVdistSqr(p, brutePt) >= minExtent * minExtent)
            {
                if (tree != 0)
                {
                    // Whatever the tree still reports must lie at least 1.4 away, which is 1.96
                    // squared; the 0.1 is slack for the enlarged boxes.
                    EXPECT_GE(nmVdistSqr(p, treePt), (minExtent - 0.1f) * (minExtent - 0.1f));
                }
                continue;
            }
            ASSERT_NE(tree, 0u) << scene.name << " " << i;
            ++found;
            EXPECT_FLOAT_EQ(nmVdistSqr(p, treePt), nmVdistSqr(p, brutePt)) << scene.name << " " << i;
            // Neighbours share edges, so both searches may name different polygons for the same
            // nearest point. The references have to agree only when the points are more than
            // 0.0001 apart, 1e-8 being that distance squared.
            if (nmVdistSqr(treePt, brutePt) > 1e-8f)
            {
                EXPECT_EQ(tree, brute) << scene.name << " " << i;
            }
        }
        // Guards against a run in which nearly every point took the early continue and hardly
        // anything was compared.
        EXPECT_GT(found, 50) << scene.name;
    }
}

TEST(PathSearch, QueryObjectsCanBeInitialisedAgain)
{
    MazeFixture f;
    float a[3], b[3];
    const nmNavPolyRef start = f.Cell(0, 0, a);
    const nmNavPolyRef end = f.Cell(2, 0, b);
    nmNavPolyRef path[256];
    int count = 0;
    // The sizes go down and then up, so the pool must cope with both shrinking and growing.
    for (int nodes : {64, 8, 512})
    {
        ASSERT_EQ(f.loaded.query->Init(f.loaded.mesh, nodes), kNavSuccess);
        EXPECT_EQ(f.loaded.query->GetNodePool()->GetMaxNodes(), nodes);
        // Asks only for success, since a pool of 8 nodes may add other status bits.
        EXPECT_TRUE(nmStatusSucceeded(
            FindPathForTest(f.loaded.query, start, end, a, b, &f.filter, path, &count, 256)));
    }
    EXPECT_EQ(f.loaded.query->Init(f.loaded.mesh, 70000), kNavFailure | kNavInvalidParam);
    EXPECT_EQ(CreatePathQuery(f.loaded.mesh, -1), nullptr);
}

TEST(PathSearch, ReachabilityAgreesWithABreadthFirstWalkOfTheLinks)
{
    // A grid with holes, cut in two by an empty column of tiles.
    TestScene scene = MakeGridScene(12);
    // Taking out column 6 leaves columns on both sides with no tile between them, which yields the
    // unreachable pairs counted at the end.
    scene.tiles.erase(std::remove_if(scene.tiles.begin(), scene.tiles.end(),
                                     [](const TestTileDesc& tile) { return tile.x == 6; }),
                      scene.tiles.end());
    LoadedNavMesh loaded;
    // The large node limit keeps the out of nodes bit away; the status is compared exactly below.
    LoadScene(scene, loaded, 4096);
    ASSERT_EQ(loaded.status, kNavSuccess);
    const nmLayerFilter filter = DefaultFilter();
    std::vector<nmNavPolyRef> polys;
    for (int t = 0; t < loaded.mesh->GetTileCapacity(); ++t)
    {
        const nmNavTile* tile = loaded.mesh->GetTile(t);
        for (int p = 0; p < tile->header->polyCount; ++p)
            polys.push_back(loaded.mesh->GetPolyRefBase(tile) | std::uint32_t(p));
    }
    std::mt19937 rng(5);
    int unreachable = 0;
    for (int i = 0; i < 60; ++i)
    {
        const nmNavPolyRef start = polys[rng() % polys.size()];
        const nmNavPolyRef end = polys[rng() % polys.size()];
        // A polygon enters seen when it is pushed, so it is expanded once and the walk ends even
        // though links run in circles. The frontier is used as a stack; the order of visits does
        // not change which polygons are reached.
        std::vector<nmNavPolyRef> frontier{start}, seen{start};
        while (!frontier.empty())
        {
            const nmNavPolyRef cur = frontier.back();
            frontier.pop_back();
            for (const nmNavLink& link : LinksOf(loaded.mesh, cur))
            {
                if (std::find(seen.begin(), seen.end(), link.ref) == seen.end())
                {
                    seen.push_back(link.ref);
                    frontier.push_back(link.ref);
                }
            }
        }
        // The start is in seen from the beginning, so a pair with equal start and end counts as
        // reachable.
        const bool reachable = std::find(seen.begin(), seen.end(), end) != seen.end();
        float a[3], b[3];
        // Any fixed point will do: the closest point to it on each polygon gives a valid position
        // to search from and to.
        const float centre[3] = {0, 0, 0};
        loaded.query->ClosestPointOnPoly(start, centre, a);
        loaded.query->ClosestPointOnPoly(end, centre, b);
        nmNavPolyRef path[1024];
        int count = 0;
        const nmNavStatus status = FindPathForTest(loaded.query, start, end, a, b, &filter, path, &count, 1024);
        EXPECT_EQ(status, reachable ? kNavSuccess : (kNavSuccess | kNavPartialResult)) << i;
        EXPECT_EQ(path[count - 1] == end, reachable) << i;
        unreachable += !reachable;
    }
    // Without a single pair from opposite sides of the gap, the partial result would go untested.
    EXPECT_GT(unreachable, 0);
}
