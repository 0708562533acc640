/*
 * Checks the polygon corridor of crowd navigation from two sides. The merge functions run on plain
 * arrays of polygon numbers through one table runner, without a mesh. The other tests build a
 * scene, search a path across it and load that path into a corridor, then move, shorten or
 * invalidate the corridor and compare its polygons, position and flags with the mesh. The scene is
 * shared within a test, so later steps start from the state that earlier ones left.
 */
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// The arguments are the path buffer, its polygon count, its capacity, the visited polygons and
// their count; the result is the new count. The three merges share this shape, so one runner
// serves them.
typedef int (*MergeFunction)(nmNavPolyRef*, int, int, const nmNavPolyRef*, int);

struct MergeCase
{
    const char* name;
    std::vector<nmNavPolyRef> path;
    int capacity;
    std::vector<nmNavPolyRef> visited;
    std::vector<nmNavPolyRef> expected;
};

// Merges in place, as the corridor's buffer would be. A case's path must fit its capacity, or the
// copy below would overwrite the guard itself.
void RunMergeCases(MergeFunction merge, const std::vector<MergeCase>& cases)
{
    for (const MergeCase& c : cases)
    {
        // Room for the capacity and a guard after it.
        std::vector<nmNavPolyRef> buffer(std::size_t(c.capacity) + 1, 0xDEAD);
        std::copy(c.path.begin(), c.path.end(), buffer.begin());
        const int n = merge(buffer.data(), int(c.path.size()), c.capacity, c.visited.data(), int(c.visited.size()));
        // This has to stop the run rather than just report: the last check builds a vector from n
        // elements and would read past the buffer if n were too large.
        ASSERT_LE(n, c.capacity) << c.name;
        EXPECT_EQ(buffer.back(), 0xDEADu) << c.name;
        EXPECT_EQ(std::vector<nmNavPolyRef>(buffer.begin(), buffer.begin() + n), c.expected) << c.name;
    }
}

// The buffer starts at 256 entries, the same size the scene's corridor is initialised with, and is
// then cut to the count found, so that size() is the path length.
std::vector<nmNavPolyRef> FullPath(const LoadedNavMesh& loaded, const float* a, const float* b)
{
    std::vector<nmNavPolyRef> path(256);
    int count = 0;
    const nmLayerFilter filter = DefaultFilter();
    FindPathForTest(loaded.query, PolyAt(loaded, a[0], a[1], a[2]), PolyAt(loaded, b[0], b[1], b[2]), a, b, &filter,
                    path.data(), &count, 256);
    path.resize(std::size_t(count));
    return path;
}

// The mesh data is declared before the corridor, so it is built first and destroyed last.
struct CorridorScene
{
    LoadedNavMesh loaded;
    PolygonCorridor corridor;
    nmLayerFilter filter = DefaultFilter();

    explicit CorridorScene(const TestScene& scene)
    {
        // Loading comes first because Init takes the mesh from it.
        LoadScene(scene, loaded);
        EXPECT_TRUE(corridor.Init(loaded.mesh, 256));
    }

    // The corridor of a whole search from a to b.
    std::vector<nmNavPolyRef> Follow(const float* a, const float* b)
    {
        const std::vector<nmNavPolyRef> path = FullPath(loaded, a, b);
        // Reset puts the corridor on the start polygon and position; SetCorridor then supplies the
        // target and the polygons leading to it. The start of the path must be the polygon given
        // to Reset.
        corridor.Reset(PolyAt(loaded, a[0], a[1], a[2]), a);
        corridor.SetCorridor(b, path.data(), int(path.size()), false, loaded.query);
        return path;
    }
};
} // namespace

TEST(PolygonCorridorMerge, StartMoved)
{
    // The furthest shared polygon joins the lists: what was visited after it goes in front, newest
    // first, and the path continues from it. With path 2 3 4 and visited 2 9, polygon 2 is shared
    // and 9 goes before it, giving 9 2 3 4. When room runs out the far end of the path is lost
    // first, then the older visited polygons, so the polygon now stood on stays in front.
    RunMergeCases(&PolygonCorridor::MergeStartMoved,
                  {
                      {"moved on by one", {1, 2, 3, 4}, 8, {1, 2}, {2, 3, 4}},
                      {"moved back off the path", {2, 3, 4}, 8, {2, 9}, {9, 2, 3, 4}},
                      {"nothing shared", {1, 2, 3}, 8, {7, 8}, {1, 2, 3}},
                      {"moved on past the end", {1, 2}, 8, {1, 2, 5}, {5, 2}},
                      {"cut to the capacity", {2, 3, 4, 5}, 4, {2, 9, 8}, {8, 9, 2, 3}},
                      {"more visited than room", {1, 2}, 2, {1, 7, 8, 9}, {9, 8}},
                  });
}

TEST(PolygonCorridorMerge, EndMoved)
{
    // The mirror of the start merge: the path is kept up to the shared polygon and the visited
    // ones after it follow in their own order. Visited 3 2 shares 2 last, so 1 2 3 shrinks to 1 2.
    // Here a lack of room drops the newest target polygons, and a full path stays as it was.
    RunMergeCases(&PolygonCorridor::MergeEndMoved,
                  {
                      {"target moved on", {1, 2, 3}, 8, {3, 4, 5}, {1, 2, 3, 4, 5}},
                      {"target moved back", {1, 2, 3}, 8, {3, 2}, {1, 2}},
                      {"nothing shared", {1, 2, 3}, 8, {7, 8}, {1, 2, 3}},
                      {"cut to the capacity", {1, 2, 3}, 4, {3, 4, 5, 6}, {1, 2, 3, 4}},
                      {"full path", {1, 2, 3}, 3, {3, 4}, {1, 2, 3}},
                  });
}

TEST(PolygonCorridorMerge, StartShortcut)
{
    // The visited list replaces the path up to the furthest shared polygon: 1 9 4 takes the place
    // of 1 2 3 4 and 5 remains. If only the first polygon is shared there is nothing to skip, so
    // the path stays. Over capacity, the beginning of the shortcut is kept.
    RunMergeCases(&PolygonCorridor::MergeStartShortcut,
                  {
                      {"shortcut past two", {1, 2, 3, 4, 5}, 8, {1, 9, 4}, {1, 9, 4, 5}},
                      {"shared at the shortcut's start", {1, 2, 3}, 8, {1, 7}, {1, 2, 3}},
                      {"nothing shared", {1, 2, 3}, 8, {7, 8}, {1, 2, 3}},
                      {"cut to the capacity", {1, 2, 3}, 3, {1, 7, 8, 3}, {1, 7, 8}},
                      {"longer shortcut than room", {1, 3}, 2, {1, 6, 7, 8, 3}, {1, 6}},
                  });
}

// Covers a move to the same place, a move off the mesh, a refused move and a move into another
// tile. The last three act on one corridor in turn.
TEST(PolygonCorridor, MovePositionAlongTheSurface)
{
    CorridorScene f(MakeTwoByTwoScene());
    const float a[3] = {5, 0, 5}, b[3] = {15, 0, 15};
    f.Follow(a, b);
    ASSERT_GE(f.corridor.GetCount(), 2);
    EXPECT_FALSE(f.corridor.IsStale());

    // To the current position: nothing runs (a corridor on no polygon would fail a query).
    PolygonCorridor bare;
    ASSERT_TRUE(bare.Init(f.loaded.mesh, 4));
    // Reference 0 stands for no polygon, so a move that reaches the query fails and one that
    // returns early succeeds. That tells the two apart.
    bare.Reset(0, a);
    EXPECT_TRUE(bare.MovePosition(a, f.loaded.query, &f.filter));
    EXPECT_TRUE(bare.IsValid());
    const float elsewhere[3] = {6, 0, 5};
    EXPECT_FALSE(bare.MovePosition(elsewhere, f.loaded.query, &f.filter));
    EXPECT_FALSE(bare.IsValid());

    // Off the mesh: the nearest reachable point along the surface.
    const float outside[3] = {5, 0, -4};
    // The mesh ends at z = 0, so a target at z = -4 slides to the edge straight across from it and
    // x stays at 5. The move still counts as a success.
    EXPECT_TRUE(f.corridor.MovePosition(outside, f.loaded.query, &f.filter));
    EXPECT_NEAR(f.corridor.GetPosition()[0], 5.0f, 1e-5f);
    EXPECT_NEAR(f.corridor.GetPosition()[2], 0.0f, 1e-5f);

    // A failed move clears the valid flag and changes nothing else.
    nmLayerFilter none = DefaultFilter();
    // With an empty mask the filter makes the move below fail although its target lies on the
    // mesh.
    none.m_WalkableMask = 0;
    // Polygons and position are copied out before the failing move, because the getters would show
    // the state after it.
    const std::vector<nmNavPolyRef> before(f.corridor.GetPolygons(), f.corridor.GetPolygons() + f.corridor.GetCount());
    const float position[3] = {f.corridor.GetPosition()[0], f.corridor.GetPosition()[1], f.corridor.GetPosition()[2]};
    EXPECT_FALSE(f.corridor.MovePosition(a, f.loaded.query, &none));
    EXPECT_FALSE(f.corridor.IsValid());
    EXPECT_EQ(std::vector<nmNavPolyRef>(f.corridor.GetPolygons(), f.corridor.GetPolygons() + f.corridor.GetCount()),
              before);
    EXPECT_EQ(f.corridor.GetPosition()[0], position[0]);
    EXPECT_EQ(f.corridor.GetPosition()[2], position[2]);

    // Into the next tile: the first polygon follows.
    f.corridor.SetValid(true);
    const float east[3] = {15, 0, 8};
    EXPECT_TRUE(f.corridor.MovePosition(east, f.loaded.query, &f.filter));
    EXPECT_EQ(f.corridor.GetFirstPolygon(), PolyAt(f.loaded, 15, 0, 8));
    // Moving the start leaves the target's end of the corridor alone.
    EXPECT_EQ(f.corridor.GetLastPolygon(), PolyAt(f.loaded, 15, 0, 15));
}

// Follows one corridor up to, beside and across an off-mesh link. The path is ground, link,
// ground, so path[1] is the link in the checks below.
TEST(PolygonCorridor, CornersStopAtTheFirstLinkAndSkipThePosition)
{
    CorridorScene f(MakeOffMeshScene());
    const float a[3] = {2, 0, 8}, b[3] = {18, 0, 8};
    const std::vector<nmNavPolyRef> path = f.Follow(a, b);
    ASSERT_EQ(path.size(), 3u);
    float points[8 * 3];
    unsigned char flags[8];
    nmNavPolyRef polys[8];
    int n = 0;
    // The buffers have room for eight corners, so a result of one comes from stopping at the link
    // and not from a lack of space.
    EXPECT_EQ(f.corridor.FindCorners(points, flags, polys, &n, 8, f.loaded.query), kNavSuccess);
    ASSERT_EQ(n, 1) << "nothing after the link";
    EXPECT_NE(flags[0] & kNavStraightPathOffMeshConnection, 0);
    EXPECT_EQ(polys[0], path[1]);

    // Standing within 0.01 of the link's start: still returned, being a link.
    const float besideLink[3] = {points[0] - 0.005f, points[1], points[2]};
    f.corridor.Reset(path[0], besideLink);
    f.corridor.SetCorridor(b, path.data(), int(path.size()), false, f.loaded.query);
    EXPECT_EQ(f.corridor.FindCorners(points, flags, polys, &n, 8, f.loaded.query), kNavSuccess);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(polys[0], path[1]);

    // Over the link: the link and the polygons before it go, the position is the far end.
    float start[3], end[3];
    // Both refused calls must leave the corridor whole, which the count of 3 confirms before the
    // real crossing.
    EXPECT_FALSE(f.corridor.MoveOverLink(path[2], start, end, f.loaded.query)) << "the last polygon";
    EXPECT_FALSE(f.corridor.MoveOverLink(0x12345, start, end, f.loaded.query)) << "not in the corridor";
    EXPECT_EQ(f.corridor.GetCount(), 3);
    ASSERT_TRUE(f.corridor.MoveOverLink(path[1], start, end, f.loaded.query));
    EXPECT_EQ(f.corridor.GetCount(), 1);
    EXPECT_EQ(f.corridor.GetFirstPolygon(), path[2]);
    EXPECT_NEAR(start[0], 6.0f, 1e-5f);
    EXPECT_NEAR(end[0], 14.0f, 1e-5f);
    // Compared exactly, as the position is expected to be the very end point that was handed out.
    EXPECT_EQ(f.corridor.GetPosition()[0], end[0]);
    EXPECT_EQ(f.corridor.FindCorners(points, flags, polys, &n, 8, f.loaded.query), kNavSuccess);
    ASSERT_EQ(n, 1);
    // With the link gone, the one corner left is the target itself at x = 18.
    EXPECT_EQ(points[0], 18.0f);
}

// Uses a corridor of two polygons, too short for a topology shortcut, then goes through the stale,
// partial and valid flags.
TEST(PolygonCorridor, TopologyNeedsThreePolygonsAndRevisionsMakeItStale)
{
    CorridorScene f(MakeTwoByTwoScene());
    const float a[3] = {5, 0, 5}, b[3] = {5, 0, 15};
    f.Follow(a, b);
    ASSERT_EQ(f.corridor.GetCount(), 2);
    EXPECT_FALSE(f.corridor.OptimizeTopology(f.loaded.query, &f.filter));
    EXPECT_EQ(f.corridor.GetCount(), 2);

    EXPECT_FALSE(f.corridor.IsStale());
    f.corridor.SetStale(true);
    EXPECT_TRUE(f.corridor.IsStale());
    f.corridor.SetStale(false);
    EXPECT_FALSE(f.corridor.IsStale());
    // The corridor can become stale in two ways: through its own flag, cleared just above, or
    // through a change of the mesh revision, which needs no call on the corridor.
    f.loaded.mesh->BumpRevision();
    EXPECT_TRUE(f.corridor.IsStale());

    f.corridor.SetPartial(true);
    EXPECT_TRUE(f.corridor.IsPartial());
    EXPECT_TRUE(f.corridor.IsValid());
    // Snapping leaves just the target's polygon and moves the position onto the target, here z =
    // 15, even though the corridor is stale and partial.
    f.corridor.SnapToTarget();
    EXPECT_EQ(f.corridor.GetCount(), 1);
    EXPECT_EQ(f.corridor.GetPosition()[2], 15.0f);
}

// Runs the same corridor through a passing filter, a blocking one and the passing one again. The
// order matters, because the last check depends on the flag the second one cleared.
TEST(PolygonCorridor, ValidityFollowsTheFilterUpToTheGoal)
{
    CorridorScene f(MakeTwoByTwoScene());
    const float a[3] = {5, 0, 5}, b[3] = {15, 0, 15};
    f.Follow(a, b);
    f.corridor.CheckValidity(nullptr, 0, f.loaded.query, &f.filter);
    EXPECT_TRUE(f.corridor.IsValid());
    nmLayerFilter none = DefaultFilter();
    none.m_WalkableMask = 0;
    f.corridor.CheckValidity(nullptr, 0, f.loaded.query, &none);
    EXPECT_FALSE(f.corridor.IsValid());
    // An invalid corridor stays so until it is set valid again.
    f.corridor.CheckValidity(nullptr, 0, f.loaded.query, &f.filter);
    EXPECT_FALSE(f.corridor.IsValid());
}

// On the maze, from seeded start and end cells: every corner lies on the boundary of a corridor
// polygon and consecutive corridor polygons are linked, also after moves along the way.
TEST(PolygonCorridor, MazeCornersLieOnCorridorPolygons)
{
    CorridorScene f(MakeMazeScene());
    // The fixed seed repeats the same 20 rounds on each run, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round)
    {
        // Cell indices run from 0 to 14. Start and end may fall on the same cell.
        const int sx = int(rng() % 15), sz = int(rng() % 15), ex = int(rng() % 15), ez = int(rng() % 15);
        float a[3], b[3];
        MazeCellCenter(sx, sz, a);
        MazeCellCenter(ex, ez, b);
        f.Follow(a, b);
        for (int step = 0; step < 3 && f.corridor.GetCount() > 0; ++step)
        {
            // Fetched anew in each step, since the moves and optimisations at the end of the step
            // can change the corridor.
            const nmNavPolyRef* polys = f.corridor.GetPolygons();
            for (int i = 0; i + 1 < f.corridor.GetCount(); ++i)
                EXPECT_TRUE(HasLinkTo(f.loaded.mesh, polys[i], polys[i + 1])) << round << " " << i;
            float points[8 * 3];
            unsigned char flags[8];
            nmNavPolyRef cornerPolys[8];
            int n = 0;
            // Tests for failure and not for plain success, so a result that carries extra status
            // details is accepted too.
            ASSERT_FALSE(nmStatusFailed(f.corridor.FindCorners(points, flags, cornerPolys, &n, 8, f.loaded.query)));
            for (int c = 0; c < n; ++c)
            {
                if (c == 0)
                    EXPECT_GT(nmVdist2DSqr(&points[0], f.corridor.GetPosition()), 0.0001f) << round;
                // Holds the squared distance to the closest corridor polygon. The limit of 1e-6
                // below therefore means a thousandth of a unit.
                float best = 1e30f;
                for (int i = 0; i < f.corridor.GetCount(); ++i)
                {
                    float closest[3];
                    f.loaded.query->ClosestPointOnPolyBoundary(polys[i], &points[c * 3], closest);
                    best = std::min(best, nmVdist2DSqr(closest, &points[c * 3]));
                }
                EXPECT_LT(best, 1e-6f) << round << " corner " << c;
            }
            // Walk halfway to the first corner.
            if (n == 0)
                break;
            // At least one corner exists from here on, which both points[0] and the index n - 1
            // rely on.
            float next[3];
            nmVlerp(next, f.corridor.GetPosition(), &points[0], 0.5f);
            ASSERT_TRUE(f.corridor.MovePosition(next, f.loaded.query, &f.filter));
            // Aims the shortcut at the last corner found. Neither optimisation has to find
            // something, so their results are not checked; the next step tests the links of
            // whatever corridor they leave.
            f.corridor.OptimizeVisibility(&points[(n - 1) * 3], f.loaded.query, &f.filter);
            f.corridor.OptimizeTopology(f.loaded.query, &f.filter);
        }
    }
}
