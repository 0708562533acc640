/*
 * Drives CrowdManager from outside on small generated scenes: slots and settings, move requests
 * and paths, then whole updates with avoidance, links, priorities and worker threads. CrowdScene
 * sets up mesh and crowd in the order they need; a test adds agents, requests targets through
 * polygons found on the mesh, runs updates of fixed length and reads the agent records. Work
 * without a scheduler is the reference that threaded runs must match bit for bit. Several tests
 * give the search one iteration per update, which keeps a request pending long enough to interfere
 * with it.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Crowd/CrowdManager.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
// Members are destroyed in reverse order, so the crowd goes before the mesh it was given; keep
// loaded declared first.
struct CrowdScene
{
    LoadedNavMesh loaded;
    CrowdManager crowd;

    // The expectations are non-fatal because the fatal kind returns from the function, which gtest
    // does not allow in a constructor. A null scheduler keeps the work on the calling thread until
    // a test sets another.
    explicit CrowdScene(const TestScene& scene, int capacity = 4, int iterations = 100)
    {
        LoadScene(scene, loaded);
        EXPECT_TRUE(crowd.Init(capacity, iterations));
        EXPECT_TRUE(crowd.SetNavMesh(loaded.mesh, 0.5f));
        crowd.SetJobScheduler(nullptr);
    }

    int Add(float x, float z, const CrowdAgentSettings& settings = CrowdAgentSettings())
    {
        const float p[3] = {x, 0.0f, z};
        int index = -1;
        EXPECT_TRUE(crowd.AddAgent(p, settings, index)) << x << "," << z;
        return index;
    }

    // The crowd wants a polygon and a point on it, so the wish is snapped to the mesh first. False
    // covers both a point with no polygon and a request the crowd refuses.
    bool Request(int index, float x, float z)
    {
        float snapped[3];
        const nmNavPolyRef ref = PolyAt(loaded, x, 0.0f, z, snapped);
        return ref != 0 && crowd.RequestMoveTarget(index, ref, snapped);
    }

    // Updates until every agent is idle-still or the count runs out; answers the updates used.
    int RunUntilSettled(int maxUpdates, float dt = 0.1f)
    {
        for (int u = 0; u < maxUpdates; ++u)
        {
            crowd.Update(dt);
            bool settled = true;
            for (int i = 0; i < crowd.GetAgentCapacity(); ++i)
            {
                // An agent blocks settling while a request is pending, its speed is above 0.001,
                // it is on a link, or it has more than 0.3 to go. An infinite remaining distance
                // therefore keeps the loop going, whereas -1, the mark for an unknown one, does
                // not.
                const CrowdAgentRecord& agent = crowd.GetAgent(i);
                if (agent.active && (agent.requestPending || nmVlenSqr(agent.velocity) > 1e-6f ||
                                     agent.state == AgentState::OnLink || agent.remainingDistance > 0.3f))
                    settled = false;
            }
            if (settled)
                return u + 1;
        }
        return maxUpdates;
    }
};

CrowdAgentSettings Walker(std::uint8_t flags = kCrowdAvoidObstacles | kCrowdAutoBrake | kCrowdAutoTraverseLinks)
{
    CrowdAgentSettings settings;
    settings.radius = 0.3f;
    settings.speed = 3.0f;
    settings.acceleration = 20.0f;
    settings.updateFlags = flags;
    settings.avoidanceType = 2;
    return settings;
}

float Horizontal(const float* a, const float* b)
{
    return std::sqrt(nmVdist2DSqr(a, b));
}
} // namespace

// Starts with room for 4 agents, so the fifth add forces a growth to 8, and then checks the order
// in which freed slots are handed out.
TEST(CrowdRecords, GrowthFreeListAndFailedAdds)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    // The grid is sized from two counts of which only one grows here: 4 * (4 + 4) = 32 before the
    // fifth agent, 4 * (8 + 4) = 48 after it.
    EXPECT_EQ(crowd.GetGrid()->GetItemCapacity(), 4 * (4 + 4));
    std::vector<std::vector<float>> positions;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(scene.Add(1.0f + 2.0f * float(i), 1.0f), i);
        const float* p = crowd.GetAgent(i).position;
        // The values are copied, not the pointer, since they must outlast the growth that the
        // comparison below is about.
        positions.push_back({p[0], p[1], p[2]});
    }
    EXPECT_EQ(scene.Add(1.0f, 3.0f), 4);
    EXPECT_EQ(crowd.GetAgentCapacity(), 8);
    EXPECT_EQ(crowd.GetGrid()->GetItemCapacity(), 4 * (8 + 4));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<float>(crowd.GetAgent(i).position, crowd.GetAgent(i).position + 3), positions[i]);

    // Removing takes the index by reference and sets it to -1, so the loop-free copies one and two
    // are used here instead of literals.
    int one = 1, two = 2;
    crowd.RemoveAgent(one);
    crowd.RemoveAgent(two);
    EXPECT_EQ(one, -1);
    EXPECT_FALSE(crowd.GetAgent(2).active);
    // Most recently freed first; a failed add leaves the slot at the head.
    const float nowhere[3] = {500.0f, 0.0f, 500.0f};
    int failed = 7;
    EXPECT_FALSE(crowd.AddAgent(nowhere, CrowdAgentSettings(), failed));
    EXPECT_EQ(failed, -1);
    // Slot 2 was freed last and comes first, then 1. With both used up, the next is 5, the first
    // slot the growth added that is still unused.
    EXPECT_EQ(scene.Add(3.0f, 3.0f), 2);
    EXPECT_EQ(scene.Add(5.0f, 3.0f), 1);
    EXPECT_EQ(scene.Add(7.0f, 3.0f), 5);
}

// Separates settings that leave a path usable from the one that does not: new speed, radius and
// priority keep it, while a new walkable mask may forbid polygons already on it and marks it
// stale.
TEST(CrowdRecords, WalkableMaskInvalidatesAndLayerCostsReachEveryAgent)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(1.0f, 1.0f);
    const int b = scene.Add(3.0f, 1.0f);
    ASSERT_TRUE(scene.Request(a, 13.0f, 11.0f));
    for (int u = 0; u < 3; ++u)
        crowd.Update(0.02f);
    // The stale checks below mean something only for an agent that has a real path, longer than
    // the single polygon it stands on.
    ASSERT_GT(crowd.GetAgent(a).corridor.GetCount(), 1);
    ASSERT_FALSE(crowd.IsPathStale(a));

    CrowdAgentSettings changed = crowd.GetAgent(a).settings;
    changed.speed = 9.0f;
    changed.radius = 0.2f;
    changed.priority = 3;
    crowd.UpdateAgentSettings(a, changed);
    EXPECT_FALSE(crowd.IsPathStale(a));
    changed.walkableMask = 0x7;
    crowd.UpdateAgentSettings(a, changed);
    EXPECT_TRUE(crowd.IsPathStale(a));
    EXPECT_EQ(crowd.GetAgentFilter(a).m_WalkableMask, 0x7u);

    crowd.SetAgentLayerCost(b, 3, 5.0f);
    crowd.SetLayerCostForAllAgents(3, 2.0f);
    // Runs over the capacity of 4 although two agents exist, so unused slots must take the cost as
    // well. Agent b had its own cost of 5 and loses it to the common 2.
    for (int i = 0; i < crowd.GetAgentCapacity(); ++i)
        EXPECT_EQ(crowd.GetAgentFilter(i).GetLayerCost(3), 2.0f) << i;
}

// Three obstacles in a crowd made for two force a growth to 4. After slots 1 and 0 are freed the
// next adds get 0 and then 1, which brings the count back to 3.
TEST(CrowdRecords, ObstacleSlotsReuseLowestFirst)
{
    CrowdScene scene(MakeGridScene(2), 2);
    CrowdManager& crowd = scene.crowd;
    int ids[3];
    for (int& id : ids)
        ASSERT_TRUE(crowd.AddObstacle(id));
    EXPECT_EQ(ids[2], 2);
    EXPECT_EQ(crowd.GetObstacleCapacity(), 4);
    crowd.RemoveObstacle(ids[1]);
    crowd.RemoveObstacle(ids[0]);
    EXPECT_EQ(ids[0], -1);
    int again = -1;
    ASSERT_TRUE(crowd.AddObstacle(again));
    EXPECT_EQ(again, 0);
    ASSERT_TRUE(crowd.AddObstacle(again));
    EXPECT_EQ(again, 1);
    EXPECT_EQ(crowd.GetObstacleCount(), 3);
}

// One iteration per update keeps both searches unfinished, so the queue can be inspected while
// they wait.
TEST(CrowdTargets, RepeatedRequestKeepsItsPlaceAndResetDropsTheSearch)
{
    CrowdScene scene(MakeMazeScene(), 4, 1);
    CrowdManager& crowd = scene.crowd;
    float p[3];
    MazeCellCenter(0, 0, p);
    const int a = scene.Add(p[0], p[2]);
    MazeCellCenter(1, 0, p);
    const int b = scene.Add(p[0], p[2]);
    float far[3];
    MazeCellCenter(10, 12, far);
    ASSERT_TRUE(scene.Request(a, far[0], far[2]));
    ASSERT_TRUE(scene.Request(b, far[0], far[2]));
    MazeCellCenter(3, 3, far);
    // A second request by the same agent overwrites the first in place: still two entries, a still
    // ahead of b, but with the new target.
    ASSERT_TRUE(scene.Request(a, far[0], far[2]));
    ASSERT_EQ(crowd.GetTargetRequestCount(), 2);
    EXPECT_EQ(crowd.GetTargetRequest(0).agent, a);
    EXPECT_EQ(crowd.GetTargetRequest(0).targetPosition[0], far[0]);
    EXPECT_EQ(crowd.GetTargetRequest(0).state, TargetRequestState::NeedsPath);

    crowd.Update(0.02f);
    ASSERT_EQ(crowd.GetTargetRequest(0).state, TargetRequestState::WaitingForPath);
    // The search of a is already running when its target is dropped. Its result must not reach a,
    // which stays idle on one polygon, and b must still get its own path.
    crowd.ResetMoveTarget(a);
    for (int u = 0; u < 5000 && crowd.GetAgent(b).requestPending; ++u)
        crowd.Update(0.02f);
    EXPECT_EQ(crowd.GetAgent(a).corridor.GetCount(), 1);
    EXPECT_EQ(crowd.GetAgent(a).state, AgentState::Idle);
    EXPECT_GT(crowd.GetAgent(b).corridor.GetCount(), 1);
}

// An agent may move while its search runs, so the result no longer starts where the agent stands.
// The test steps aside in the middle of a search and checks how the two parts are joined, then
// asks for a cell that cannot be reached.
TEST(CrowdTargets, MovedDuringSearchAndPartialPaths)
{
    CrowdScene scene(MakeMazeScene(), 4, 1);
    CrowdManager& crowd = scene.crowd;
    float start[3], beside[3], goal[3], island[3];
    MazeCellCenter(0, 0, start);
    const int a = scene.Add(start[0], start[2]);
    const nmNavPolyRef startPoly = crowd.GetAgent(a).corridor.GetFirstPolygon();
    MazeCellCenter(6, 6, goal);
    ASSERT_TRUE(scene.Request(a, goal[0], goal[2]));
    // Requests are processed directly instead of through Update, so the agent moves only where the
    // test puts it.
    crowd.ProcessTargetRequests();
    // Step into the next open cell while the search is still running: the corridor then ends in
    // the polygon the search started from, and what lies before it is put in front of the result.
    const int dirs[2][2] = {{1, 0}, {0, 1}};
    nmNavPolyRef moved = 0;
    // A wall may close one of the two directions, and a move against it stays in the start
    // polygon, so the second is tried when the first led nowhere.
    for (const auto& d : dirs)
    {
        MazeCellCenter(d[0], d[1], beside);
        crowd.MoveAgent(a, beside);
        moved = crowd.GetAgent(a).corridor.GetFirstPolygon();
        if (moved != startPoly)
            break;
    }
    ASSERT_NE(moved, startPoly);
    const int heldBefore = crowd.GetAgent(a).corridor.GetCount();
    ASSERT_GE(heldBefore, 2);
    ASSERT_TRUE(crowd.GetAgent(a).requestPending);
    for (int u = 0; u < 5000 && crowd.GetAgent(a).requestPending; ++u)
        crowd.ProcessTargetRequests();
    ASSERT_FALSE(crowd.GetAgent(a).requestPending);
    // The reference into the agent record is kept through the rest of the test; no agent is added
    // in that time, so the records do not grow.
    const PolygonCorridor& corridor = crowd.GetAgent(a).corridor;
    ASSERT_GT(corridor.GetCount(), 2);
    EXPECT_EQ(corridor.GetPolygons()[0], moved);
    // The start polygon ended the held corridor and also begins the result, so it must appear
    // once, at the joint. With two polygons held, {moved, start}, its index is 1.
    EXPECT_EQ(std::find(corridor.GetPolygons(), corridor.GetPolygons() + corridor.GetCount(), startPoly) -
                  corridor.GetPolygons(),
              std::ptrdiff_t(heldBefore - 1));
    EXPECT_FALSE(corridor.IsPartial());
    EXPECT_NEAR(corridor.GetTarget()[0], goal[0], 1e-3f);
    // The maze winds: the end is more than four corners away.
    EXPECT_TRUE(std::isinf(crowd.GetRemainingDistance(a)));

    MazeCellCenter(15, 15, island);
    const nmNavPolyRef islandPoly = PolyAt(scene.loaded, island[0], 0.0f, island[2]);
    ASSERT_TRUE(crowd.RequestMoveTarget(a, islandPoly, island));
    for (int u = 0; u < 5000 && crowd.GetAgent(a).requestPending; ++u)
        crowd.ProcessTargetRequests();
    EXPECT_TRUE(corridor.IsPartial());
    EXPECT_NE(corridor.GetLastPolygon(), islandPoly);
    // A partial path cannot keep the requested point as its target: it ends at the point of the
    // last reached polygon closest to it.
    float closest[3];
    scene.loaded.query->ClosestPointOnPoly(corridor.GetLastPolygon(), island, closest);
    EXPECT_NEAR(corridor.GetTarget()[0], closest[0], 1e-4f);
    EXPECT_NEAR(corridor.GetTarget()[2], closest[2], 1e-4f);
}

// The path is searched from x = 1 while the agent stands at x = 5, so a valid list starts behind
// the agent and has to be trimmed to its polygon.
TEST(CrowdTargets, SetAgentPathChecksWhatScriptsHandOver)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(5.0f, 1.0f);
    const float behind[3] = {1.0f, 0.0f, 1.0f};
    const float target[3] = {13.0f, 0.0f, 1.0f};
    std::vector<nmNavPolyRef> path(256);
    int count = 0;
    const nmLayerFilter filter = DefaultFilter();
    FindPathForTest(scene.loaded.query, PolyAt(scene.loaded, 1, 0, 1), PolyAt(scene.loaded, 13, 0, 1), behind,
                    target, &filter, path.data(), &count, 256);
    // More than three polygons make index 2 an inner one, so the forged list differs in neither
    // its first nor its last entry.
    ASSERT_GT(count, 3);
    const std::uint32_t revision = scene.loaded.mesh->GetRevision();
    const float before[3] = {crowd.GetAgent(a).position[0], crowd.GetAgent(a).position[1],
                             crowd.GetAgent(a).position[2]};

    // Three refusals follow: a changed polygon reference, a revision the mesh does not have, and
    // revision 0, the mark of a stale result. After them the agent must still be idle on its one
    // polygon.
    std::vector<nmNavPolyRef> forged = path;
    forged[2] ^= 0x00F00000u;
    EXPECT_FALSE(crowd.SetAgentPath(a, behind, target, forged.data(), count, false, revision));
    EXPECT_FALSE(crowd.SetAgentPath(a, behind, target, path.data(), count, false, revision + 1));
    EXPECT_FALSE(crowd.SetAgentPath(a, behind, target, path.data(), count, false, 0));
    EXPECT_EQ(crowd.GetAgent(a).corridor.GetCount(), 1);
    EXPECT_EQ(crowd.GetAgent(a).state, AgentState::Idle);

    ASSERT_TRUE(crowd.SetAgentPath(a, behind, target, path.data(), count, false, revision));
    const PolygonCorridor& corridor = crowd.GetAgent(a).corridor;
    EXPECT_EQ(corridor.GetFirstPolygon(), PolyAt(scene.loaded, 5, 0, 1));
    EXPECT_EQ(corridor.GetLastPolygon(), path[std::size_t(count - 1)]);
    EXPECT_LT(corridor.GetCount(), count);
    // Accepting the path must not pull the agent to the start point passed in; the position is
    // compared byte for byte.
    EXPECT_EQ(std::memcmp(corridor.GetPosition(), before, sizeof(before)), 0);
    EXPECT_EQ(crowd.GetAgent(a).state, AgentState::Walking);
    // The way left is measured from the agent at x = 5, not from the start of the list: 13 - 5 =
    // 8.
    EXPECT_NEAR(crowd.GetRemainingDistance(a), 8.0f, 0.1f);
}

// A single NaN taken into a position or velocity would spread to everything computed from it, so
// each entry point has to refuse it. The agent is set walking first, to have a velocity that could
// be spoiled.
TEST(CrowdTargets, NonFiniteInputLeavesTheAgentAsItWas)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(5.0f, 1.0f, Walker());
    ASSERT_TRUE(scene.Request(a, 13.0f, 11.0f));
    for (int u = 0; u < 5; ++u)
        crowd.Update(0.05f);
    const float nan = std::nanf("");
    const float bad[3] = {nan, 0.0f, 1.0f};
    // Here the height alone is infinite, so checking just the two horizontal coordinates would not
    // be enough.
    const float huge[3] = {1.0f, std::numeric_limits<float>::infinity(), 1.0f};
    std::vector<float> before(crowd.GetAgent(a).position, crowd.GetAgent(a).position + 3);
    before.insert(before.end(), crowd.GetAgent(a).velocity, crowd.GetAgent(a).velocity + 3);
    for (const float* point : {bad, huge})
    {
        EXPECT_FALSE(crowd.RequestMoveTarget(a, PolyAt(scene.loaded, 1, 0, 1), point));
        EXPECT_FALSE(crowd.AdjustMoveTarget(a, PolyAt(scene.loaded, 1, 0, 1), point));
        crowd.WarpAgent(a, point);
        crowd.MoveAgent(a, point);
        crowd.SetAgentVelocity(a, point);
    }
    // A NaN or negative time step does no work and answers 0; the last line shows that a normal
    // step still updates the one agent.
    EXPECT_EQ(crowd.Update(nan), 0);
    EXPECT_EQ(crowd.Update(-0.1f), 0);
    std::vector<float> after(crowd.GetAgent(a).position, crowd.GetAgent(a).position + 3);
    after.insert(after.end(), crowd.GetAgent(a).velocity, crowd.GetAgent(a).velocity + 3);
    // NaN compares unequal to itself, so this fails for a NaN that slipped in as well as for a
    // changed value.
    EXPECT_EQ(after, before);
    EXPECT_EQ(crowd.GetTargetRequestCount(), 0);
    EXPECT_EQ(crowd.Update(0.05f), 1);
}

// Adjusting follows two routes that depend on how far the request has come: with a path in hand
// the corridor's end moves, while an unsearched request keeps its state and gets another target.
TEST(CrowdTargets, AdjustmentsMoveTheTargetAndReplacingKeepsOneCorner)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(1.0f, 1.0f, Walker());
    const int b = scene.Add(1.0f, 3.0f, Walker());
    ASSERT_TRUE(scene.Request(a, 13.0f, 11.0f));
    crowd.Update(0.05f);
    ASSERT_FALSE(crowd.GetAgent(a).requestPending);
    // Adjusting a path already found moves only its end.
    float moved[3];
    const nmNavPolyRef same = PolyAt(scene.loaded, 13.6f, 0.0f, 11.4f, moved);
    ASSERT_TRUE(crowd.AdjustMoveTarget(a, same, moved));
    // The earlier request of a was used up by the update, so index 0 is the adjustment.
    EXPECT_EQ(crowd.GetTargetRequest(0).state, TargetRequestState::AdjustOnly);
    crowd.Update(0.05f);
    EXPECT_NEAR(crowd.GetAgent(a).corridor.GetTarget()[0], 13.6f, 1e-4f);
    EXPECT_NEAR(crowd.GetAgent(a).corridor.GetTarget()[2], 11.4f, 1e-4f);

    // An adjustment of a request still to be searched walks its target over the surface first.
    ASSERT_TRUE(scene.Request(b, 5.0f, 13.0f));
    float further[3];
    const nmNavPolyRef next = PolyAt(scene.loaded, 7.0f, 0.0f, 13.0f, further);
    ASSERT_TRUE(crowd.AdjustMoveTarget(b, next, further));
    // Still NeedsPath, not AdjustOnly: there is no path yet whose end could be moved, and the
    // search must run to the new polygon.
    EXPECT_EQ(crowd.GetTargetRequest(0).state, TargetRequestState::NeedsPath);
    crowd.Update(0.05f);
    EXPECT_EQ(crowd.GetAgent(b).corridor.GetLastPolygon(), next);
    EXPECT_NEAR(crowd.GetAgent(b).corridor.GetTarget()[0], 7.0f, 1e-3f);

    for (int u = 0; u < 10; ++u)
        crowd.Update(0.05f);
    ASSERT_GT(crowd.GetAgent(a).cornerCount, 0);
    // Replacing leaves a makeshift path, stale and partial, whose single corner carries the end
    // flag.
    ASSERT_TRUE(crowd.ReplaceAgentOnNavMesh(a));
    EXPECT_TRUE(crowd.IsPathStale(a));
    EXPECT_TRUE(crowd.GetAgent(a).corridor.IsPartial());
    EXPECT_EQ(crowd.GetAgent(a).cornerCount, 1);
    EXPECT_TRUE(crowd.GetAgent(a).cornerFlags[0] & kNavStraightPathEnd);
}

// The obstacle sits on the straight line from (1, 5) to (17, 5), so walking straight on would pass
// through its centre.
TEST(CrowdUpdate, AgentsGoAroundAnObstacle)
{
    CrowdScene scene(MakeDoorScene());
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(1.0f, 5.0f, Walker());
    int obstacle = -1;
    ASSERT_TRUE(crowd.AddObstacle(obstacle));
    const float centre[3] = {4.0f, 0.0f, 5.0f};
    crowd.SetObstaclePosition(obstacle, centre);
    crowd.SetObstacleShape(obstacle, 0.8f, 2.0f);
    ASSERT_TRUE(scene.Request(a, 17.0f, 5.0f));
    float closest = 1e9f;
    // 300 updates of 0.05 are 15 seconds; 16 units at speed 3 take about 5.3, which leaves time
    // for the detour and for braking.
    for (int u = 0; u < 300; ++u)
    {
        crowd.Update(0.05f);
        closest = std::min(closest, Horizontal(crowd.GetAgent(a).position, centre));
    }
    // The two radii add up to 0.8 + 0.3 = 1.1; up to 0.05 of overlap is tolerated.
    EXPECT_GT(closest, 0.8f + Walker().radius - 0.05f);
    EXPECT_LT(Horizontal(crowd.GetAgent(a).position, crowd.GetAgent(a).corridor.GetTarget()), 0.01f);
    EXPECT_NEAR(crowd.GetAgent(a).position[0], 17.0f, 0.01f);
}

// A scheduler with three workers is attached so that the group count can prove that no job was
// started. The request outlives its removed agent in the queue.
TEST(CrowdUpdate, EmptyCrowdDoesNoWork)
{
    JobScheduler scheduler(3);
    CrowdScene scene(MakeGridScene(2));
    scene.crowd.SetJobScheduler(&scheduler);
    int a = scene.Add(1.0f, 1.0f);
    ASSERT_TRUE(scene.Request(a, 6.0f, 6.0f));
    scene.crowd.RemoveAgent(a);
    EXPECT_EQ(scene.crowd.Update(0.1f), 0);
    EXPECT_EQ(scene.crowd.GetOpenedGroupCount(), 0);
    // Not even the queued request was looked at.
    EXPECT_EQ(scene.crowd.GetTargetRequestCount(), 1);
}

// The agents stand 0.3 apart with radii of 0.3 each, so they overlap by 0.3 and the first update
// must push them. With equal priorities both give way by the same amount in opposite directions;
// otherwise b alone moves.
TEST(CrowdUpdate, PriorityDecidesWhoYields)
{
    for (const int otherPriority : {50, 10})
    {
        CrowdScene scene(MakeGridScene(4));
        CrowdManager& crowd = scene.crowd;
        const CrowdAgentSettings settings = Walker();
        CrowdAgentSettings other = settings;
        other.priority = otherPriority;
        const int a = scene.Add(6.0f, 6.0f, settings);
        const int b = scene.Add(6.3f, 6.0f, other);
        crowd.Update(0.05f);
        const float pushA = crowd.GetAgent(a).position[0] - 6.0f;
        const float pushB = crowd.GetAgent(b).position[0] - 6.3f;
        if (otherPriority == settings.priority)
        {
            EXPECT_LT(pushA, -0.01f);
            EXPECT_NEAR(pushA, -pushB, 1e-4f);
            EXPECT_EQ(crowd.GetAgent(a).neighbourCount, 1);
        }
        else
        {
            // The more important agent does not see the other at all.
            EXPECT_EQ(crowd.GetAgent(a).neighbourCount, 0);
            // Exact zero, not a tolerance: a must not be moved at all.
            EXPECT_EQ(pushA, 0.0f);
            EXPECT_GT(pushB, 0.01f);
        }
    }
}

// The way is about 15.6 units, some 5.2 seconds at speed 3, against the 20 seconds that 200
// updates of 0.1 allow. Velocity must be exactly zero at the end, so an agent that still trembles
// around its target fails.
TEST(CrowdUpdate, AutoBrakeArrivalStandsAtTheTarget)
{
    CrowdScene scene(MakeGridScene(4));
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(1.0f, 1.0f, Walker());
    ASSERT_TRUE(scene.Request(a, 13.0f, 11.0f));
    scene.RunUntilSettled(200);
    const CrowdAgentRecord& agent = crowd.GetAgent(a);
    EXPECT_EQ(nmVlenSqr(agent.velocity), 0.0f);
    EXPECT_LT(Horizontal(agent.position, agent.corridor.GetTarget()), 1e-3f);
    EXPECT_NEAR(agent.position[0], 13.0f, 1e-3f);
    EXPECT_NEAR(agent.position[2], 11.0f, 1e-3f);
    EXPECT_NEAR(crowd.GetRemainingDistance(a), 0.0f, 1e-3f);
}

// Agent a is stopped halfway over the link so that b arrives while it is taken. The test then
// follows the link from one agent to the other.
TEST(CrowdUpdate, LinkTraversalWaitsForAnOccupiedLinkAndEndsWalking)
{
    CrowdScene scene(MakeOffMeshScene());
    CrowdManager& crowd = scene.crowd;
    const int a = scene.Add(2.0f, 8.0f, Walker());
    const int b = scene.Add(2.0f, 9.5f, Walker());
    ASSERT_TRUE(scene.Request(a, 16.0f, 8.5f));
    int u = 0;
    for (; u < 200 && crowd.GetAgent(a).state != AgentState::OnLink; ++u)
        crowd.Update(0.05f);
    ASSERT_EQ(crowd.GetAgent(a).state, AgentState::OnLink);
    EXPECT_TRUE(std::isinf(crowd.GetRemainingDistance(a)));
    const nmNavPolyRef link = crowd.GetLinkTraversal(a).linkRef;
    EXPECT_TRUE(crowd.IsLinkOccupied(link));

    // A stopped agent stays on its link, holding it.
    crowd.SetAgentStopped(a, true);
    ASSERT_TRUE(scene.Request(b, 18.0f, 9.0f));
    for (u = 0; u < 200 && crowd.GetAgent(b).state != AgentState::WaitingAtLink; ++u)
        crowd.Update(0.05f);
    ASSERT_EQ(crowd.GetAgent(b).state, AgentState::WaitingAtLink);
    // Waiting has to hold over many updates, with no wish to move, or b would creep onto the link.
    for (u = 0; u < 20; ++u)
    {
        crowd.Update(0.05f);
        ASSERT_EQ(crowd.GetAgent(b).state, AgentState::WaitingAtLink);
        EXPECT_EQ(crowd.GetAgent(b).desiredSpeed, 0.0f);
    }

    crowd.SetAgentStopped(a, false);
    const LinkTraversal& traversal = crowd.GetLinkTraversal(a);
    // b is checked after the update in which a leaves the link too, so it is still waiting then;
    // it gets the link in the next update.
    for (u = 0; u < 200 && crowd.GetAgent(a).state == AgentState::OnLink; ++u)
    {
        crowd.Update(0.05f);
        EXPECT_EQ(crowd.GetAgent(b).state, AgentState::WaitingAtLink);
    }
    // The traversal passed its length: at the link end (then moved on by its corridor), walking.
    EXPECT_EQ(crowd.GetAgent(a).state, AgentState::Walking);
    EXPECT_EQ(traversal.linkRef, 0u);
    // The end point is still readable after linkRef has gone back to 0. The margin of 0.05 covers
    // the short walk after landing.
    EXPECT_LT(Horizontal(crowd.GetAgent(a).position, traversal.linkEnd), 0.05f);
    crowd.Update(0.05f);
    EXPECT_EQ(crowd.GetAgent(b).state, AgentState::OnLink);
    EXPECT_EQ(crowd.GetLinkTraversal(b).linkRef, link);

    scene.RunUntilSettled(400, 0.05f);
    EXPECT_LT(Horizontal(crowd.GetAgent(a).position, crowd.GetAgent(a).corridor.GetTarget()), 0.01f);
    EXPECT_LT(Horizontal(crowd.GetAgent(b).position, crowd.GetAgent(b).corridor.GetTarget()), 0.01f);
    EXPECT_GT(crowd.GetAgent(b).position[0], 13.0f);
}

namespace
{
// A seeded crowd on the open grid of tiles x tiles (4 units each): agents start at random points
// and walk to random points.
std::unique_ptr<CrowdScene> MakeSeededCrowd(JobScheduler* scheduler, int tiles, int agents, std::vector<int>& ids,
                                            std::vector<float>* targets = nullptr)
{
    // Room for 4 agents is far below what the tests add, so the records also grow on the way.
    auto scene = std::make_unique<CrowdScene>(MakeGridScene(tiles), 4, 200);
    scene->crowd.SetJobScheduler(scheduler);
    std::mt19937 rng(77);
    // Keeps half a unit from the outer border: with 8 tiles the points lie between 0.5 and 31.5.
    std::uniform_real_distribution<float> coordinate(0.5f, 4.0f * float(tiles) - 0.5f);
    for (int i = 0; i < agents; ++i)
    {
        // Braces evaluate left to right, so x is drawn before z; as arguments of a function call
        // the order would be open.
        const float p[3] = {coordinate(rng), 0.0f, coordinate(rng)};
        int index = -1;
        // AddAgent is called directly because a refused point is just skipped here, while the
        // helper would report it as a failure.
        if (scene->crowd.AddAgent(p, Walker(), index))
            ids.push_back(index);
    }
    for (const int id : ids)
    {
        float x = 0.0f, z = 0.0f;
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            x = coordinate(rng);
            z = coordinate(rng);
            if (scene->Request(id, x, z))
                break;
        }
        // Three floats per agent in the order of ids, so the target of ids[i] starts at index i *
        // 3.
        if (targets != nullptr)
            targets->insert(targets->end(), {x, 0.0f, z});
    }
    return scene;
}

// Records six floats per agent and update, not just the final state, so runs that drift apart and
// meet again still differ.
std::vector<float> RunSeededCrowd(JobScheduler* scheduler, int agents, int updates)
{
    std::vector<int> ids;
    std::unique_ptr<CrowdScene> scene = MakeSeededCrowd(scheduler, 8, agents, ids);
    std::vector<float> trace;
    for (int u = 0; u < updates; ++u)
    {
        scene->crowd.Update(0.05f);
        for (const int id : ids)
        {
            const CrowdAgentRecord& agent = scene->crowd.GetAgent(id);
            trace.insert(trace.end(), agent.position, agent.position + 3);
            trace.insert(trace.end(), agent.velocity, agent.velocity + 3);
        }
    }
    return trace;
}
} // namespace

// 1000 updates are 50 seconds; the longest way across the 64-unit grid, about 89 units, takes some
// 30 at speed 3.
TEST(CrowdUpdate, SeededCrowdArrivesOnTheMeshWithoutPilingUp)
{
    std::vector<int> ids;
    std::vector<float> targets;
    std::unique_ptr<CrowdScene> scene = MakeSeededCrowd(nullptr, 16, 40, ids, &targets);
    CrowdManager& crowd = scene->crowd;
    const float radius = Walker().radius;
    float worstOverlap = 0.0f;
    for (int u = 0; u < 1000; ++u)
    {
        crowd.Update(0.05f);
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            const float* p = crowd.GetAgent(ids[i]).position;
            ASSERT_NE(PolyAt(scene->loaded, p[0], p[1], p[2]), 0u) << "agent " << ids[i] << " left the mesh";
            for (std::size_t j = i + 1; j < ids.size(); ++j)
                worstOverlap =
                    std::max(worstOverlap, 2.0f * radius - Horizontal(p, crowd.GetAgent(ids[j]).position));
        }
    }
    // Overlap is 0.6 minus the distance between centres, so staying below 0.3 means that no two
    // centres came within 0.3 of each other.
    EXPECT_LT(worstOverlap, radius);
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        const CrowdAgentRecord& agent = crowd.GetAgent(ids[i]);
        EXPECT_FALSE(agent.requestPending) << ids[i];
        // Two targets may lie close together, so an agent counts as arrived within 0.6, one body
        // width.
        EXPECT_LT(Horizontal(agent.position, &targets[i * 3]), 2.0f * radius) << ids[i];
    }
}

// Sends ten rows of five from one room to the other, all at once through one door, which is where
// crowding is worst.
TEST(CrowdUpdate, FiftyAgentsThroughADoor)
{
    CrowdScene scene(MakeDoorScene());
    CrowdManager& crowd = scene.crowd;
    // Makes sure the door itself is on the mesh, since the test would otherwise fail later for a
    // reason hard to read.
    ASSERT_NE(PolyAt(scene.loaded, 9.0f, 0.0f, 5.0f), 0u);
    std::vector<int> ids;
    std::vector<float> targets;
    for (int i = 0; i < 50; ++i)
    {
        // Neighbours start 1.3 and 0.95 apart, more than the body width of 0.6, so overlap found
        // later comes from the walk. The targets, 1.5 and 0.95 apart, leave every agent room to
        // stand.
        ids.push_back(scene.Add(0.7f + 1.3f * float(i % 5), 0.6f + 0.95f * float(i / 5), Walker()));
        const float x = 11.0f + 1.5f * float(i % 5), z = 0.6f + 0.95f * float(i / 5);
        ASSERT_TRUE(scene.Request(ids.back(), x, z));
        targets.insert(targets.end(), {x, 0.0f, z});
    }
    const float radius = Walker().radius;
    float worstOverlap = 0.0f;
    for (int u = 0; u < 1200; ++u)
    {
        crowd.Update(0.05f);
        for (std::size_t i = 0; i < ids.size(); ++i)
        {
            const float* p = crowd.GetAgent(ids[i]).position;
            // Off the mesh is through a wall: the rooms and the door are all there is.
            ASSERT_NE(PolyAt(scene.loaded, p[0], p[1], p[2]), 0u) << "agent " << ids[i] << " update " << u;
            for (std::size_t j = i + 1; j < ids.size(); ++j)
                worstOverlap =
                    std::max(worstOverlap, 2.0f * radius - Horizontal(p, crowd.GetAgent(ids[j]).position));
        }
    }
    EXPECT_LT(worstOverlap, radius);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_LT(Horizontal(crowd.GetAgent(ids[i]).position, &targets[i * 3]), 2.0f * radius) << ids[i];
}

// Compares bytes, with no tolerance, so even a sum added up in another order would show. Zero
// workers is tried as well as the null scheduler, because it still goes through the scheduler.
TEST(CrowdUpdate, SameResultForEveryWorkerCount)
{
    const std::vector<float> inline_ = RunSeededCrowd(nullptr, 160, 40);
    for (const int workers : {0, 1, 3, 7})
    {
        JobScheduler scheduler(workers);
        const std::vector<float> threaded = RunSeededCrowd(&scheduler, 160, 40);
        ASSERT_EQ(threaded.size(), inline_.size());
        EXPECT_EQ(std::memcmp(threaded.data(), inline_.data(), threaded.size() * sizeof(float)), 0) << workers;
    }
}

// Covers what a warp does in each state, then a start exactly on a link, and last an agent whose
// filter leaves it no ground.
TEST(CrowdTargets, WarpSnapsOnlyIdleAgentsAndReplacingWithoutPolygonFails)
{
    CrowdScene scene(MakeOffMeshScene());
    CrowdManager& crowd = scene.crowd;
    const int idle = scene.Add(2.0f, 5.0f, Walker());
    const int walking = scene.Add(2.0f, 2.0f, Walker());
    ASSERT_TRUE(scene.Request(walking, 7.0f, 2.0f));
    crowd.Update(0.05f);
    // Rules out that the remaining distance is already -1, so the -1 expected below must come from
    // the warp.
    ASSERT_GT(crowd.GetAgent(idle).remainingDistance, -1.0f);

    // Idle: the corridor follows over the surface and the agent stands where it ends, on the mesh
    // (the west tile ends at x = 8).
    const float outside[3] = {9.5f, 0.0f, 5.0f};
    crowd.WarpAgent(idle, outside);
    const CrowdAgentRecord& a = crowd.GetAgent(idle);
    EXPECT_NEAR(a.position[0], 8.0f, 1e-4f);
    EXPECT_NEAR(a.position[2], 5.0f, 1e-4f);
    EXPECT_EQ(std::memcmp(a.position, a.corridor.GetPosition(), sizeof(a.position)), 0);
    EXPECT_EQ(a.corridor.GetCount(), 1);
    EXPECT_EQ(a.cornerCount, 0);
    EXPECT_EQ(a.remainingDistance, -1.0f);

    // Walking: the point is taken as given; the corridor catches up in the next update.
    const float ahead[3] = {4.0f, 0.0f, 3.0f};
    crowd.WarpAgent(walking, ahead);
    const CrowdAgentRecord& w = crowd.GetAgent(walking);
    EXPECT_EQ(std::vector<float>(w.position, w.position + 3), std::vector<float>(ahead, ahead + 3));
    EXPECT_EQ(w.remainingDistance, -1.0f);
    EXPECT_EQ(w.state, AgentState::Walking);
    crowd.Update(0.05f);
    // One update at speed 3 covers at most about 0.15, so a corridor within 0.3 of the point has
    // caught up.
    EXPECT_LT(Horizontal(w.corridor.GetPosition(), ahead), 0.3f);

    // An agent warped exactly onto a link's start still takes the link.
    const float linkStart[3] = {6.0f, 0.0f, 8.0f};
    // Dropping the target makes the agent idle, so this warp also moves its corridor to the link
    // start.
    crowd.ResetMoveTarget(walking);
    crowd.WarpAgent(walking, linkStart);
    // The first corner is at distance 0 here. PolygonCorridor::FindCorners drops such corners
    // unless they start a link; without that exception the agent would miss its way across.
    ASSERT_TRUE(scene.Request(walking, 16.0f, 8.5f));
    scene.RunUntilSettled(300, 0.05f);
    EXPECT_LT(Horizontal(w.position, w.corridor.GetTarget()), 0.01f);
    EXPECT_GT(w.position[0], 13.0f);

    // A filter that admits no polygon any more: nothing to stand on, the target is dropped.
    ASSERT_TRUE(scene.Request(idle, 2.0f, 9.0f));
    crowd.Update(0.05f);
    CrowdAgentSettings none = Walker();
    // A mask of 0 has no layer bit set, so no polygon can pass the filter.
    none.walkableMask = 0;
    crowd.UpdateAgentSettings(idle, none);
    EXPECT_FALSE(crowd.ReplaceAgentOnNavMesh(idle));
    EXPECT_EQ(a.state, AgentState::Idle);
    EXPECT_FALSE(a.corridor.IsValid());
    EXPECT_EQ(a.cornerCount, 0);
    EXPECT_FALSE(a.requestPending);
}

namespace
{
// Stores a begin as the phase number and an end as its negative, so one list shows order and
// pairing.
struct PhaseRecorder : CrowdUpdateOptions
{
    std::vector<int> marks;
    void BeginPhase(int phase) override { marks.push_back(phase); }
    void EndPhase(int phase) override { marks.push_back(-phase); }
};
} // namespace

TEST(CrowdUpdate, OptionsMarkTwoPhasesWithoutChangingTheResult)
{
    std::vector<int> ids[2];
    // Same seed and arguments, so the ids agree and ids[0] can index both crowds below.
    std::unique_ptr<CrowdScene> plain = MakeSeededCrowd(nullptr, 4, 12, ids[0]);
    std::unique_ptr<CrowdScene> marked = MakeSeededCrowd(nullptr, 4, 12, ids[1]);
    PhaseRecorder recorder;
    for (int u = 0; u < 20; ++u)
    {
        plain->crowd.Update(0.05f);
        marked->crowd.Update(0.05f, &recorder);
    }
    std::vector<int> expected;
    // Each phase must close before the next opens, and the pattern repeats unchanged in all 20
    // updates.
    for (int u = 0; u < 20; ++u)
        expected.insert(expected.end(), {6, -6, 4, -4});
    EXPECT_EQ(recorder.marks, expected);
    for (const int id : ids[0])
        EXPECT_EQ(std::memcmp(plain->crowd.GetAgent(id).position, marked->crowd.GetAgent(id).position,
                              3 * sizeof(float)),
                  0);

    // Marks only when asked, and never for a crowd with nothing to do.
    recorder.marks.clear();
    recorder.reportPhases = 0;
    marked->crowd.Update(0.05f, &recorder);
    CrowdScene empty(MakeGridScene(2));
    recorder.reportPhases = 1;
    empty.crowd.Update(0.05f, &recorder);
    // One check covers both cases, as the list was cleared before them: marks switched off, and
    // marks switched on for a crowd without agents.
    EXPECT_TRUE(recorder.marks.empty());
}
