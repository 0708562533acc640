// Navigation driven as a misbehaving game would: values that are not numbers or far out of range,
// paths that are stale or foreign, and agents, links, obstacles and nav meshes that go away while
// they are in use. Nothing may crash or hang, and no such value may reach an agent's position.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/NavMeshObstacle.h"
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool Finite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// For the crowd's records, which hold points as plain arrays; the pointer must lead to at least
// three floats.
bool Finite(const float* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// What a handler does when the object it sits on moves: scripts hear of the agents' own writes.
std::function<void()> g_OnMove;

void RunOnMove(Object*, int, MessageData&)
{
    // The exchange empties g_OnMove before the handler runs, so it runs once, and moves that it
    // causes itself do not start it again. An empty g_OnMove also tells a test that the handler
    // has run.
    if (g_OnMove)
        std::exchange(g_OnMove, nullptr)();
}

// Off-mesh links on an agent's object stand for a script component that hears its moves.
void RegisterMoveHandler()
{
    RegisterMessageCallback(ClassID::OffMeshLink, kOnTransformChanged, &RunOnMove, kMessageParameterInt);
}

const std::vector<float>& BadNumbers()
{
    // Beside the values that are not finite there are finite ones that break arithmetic later:
    // 3e38 is just below the largest float, so doubling it overflows, and 1e30 overflows when
    // squared.
    static const std::vector<float> values = {kNaN, kInf, -kInf, -5.0f, 1e30f, -1e30f, 3e38f};
    return values;
}
} // namespace

class NavigationAttackTest : public NavigationManagerTest
{
protected:
    void SetUp() override
    {
        // The base SetUp is not called: the move handler has to be registered while the scene
        // runtime starts, so the start-up sequence is repeated here with the extra callback.
        StartSceneRuntime(&NavigationClasses::SupplyClassImplementations, &RegisterMoveHandler);
        CreatePersistentObjectManager();
        CreateJobScheduler();
    }
    void TearDown() override
    {
        // The handler is a global and may capture locals of the finished test, so it is dropped
        // before the teardown destroys or moves anything.
        g_OnMove = nullptr;
        NavigationManagerTest::TearDown();
    }

    // Sets no scale, size or threshold, so those are the defaults; the tests break them afterwards
    // on the awake obstacle.
    static NavMeshObstacle* MakeObstacle(const Vector3f& at, bool carve)
    {
        GameObject* object = MakeGameObject("obstacle", {ClassID::Transform});
        object->QueryComponent<Transform>()->SetPosition(at);
        NavMeshObstacle* obstacle = Make<NavMeshObstacle>();
        obstacle->SetCarving(carve);
        object->AddComponentInternal(obstacle);
        obstacle->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return obstacle;
    }
    static void RunFrames(int frames)
    {
        // Each frame lasts a tenth of a second, so RunFrames(40) stands for four seconds of
        // walking.
        for (int i = 0; i < frames; ++i)
            Manager().Step(0.1f);
    }
    static int ActiveCrowdAgents()
    {
        int count = 0;
        // Slots are counted by their active flag, since the capacity includes slots that no agent
        // uses.
        for (int i = 0; i < Manager().GetCrowd()->GetAgentCapacity(); ++i)
            count += Manager().GetCrowd()->GetAgent(i).active ? 1 : 0;
        return count;
    }
    // Every agent in the crowd stands on finite points, and so do their transforms.
    static void ExpectAgentsFinite(const std::string& what)
    {
        for (NavMeshAgentClient* client : Manager().GetAgents())
        {
            // The cast is right only because the agents registered in these tests are
            // NavMeshAgents. A StandInAgent registered here would be read as the wrong type.
            NavMeshAgent* agent = static_cast<NavMeshAgent*>(client);
            EXPECT_TRUE(Finite(PositionOf(agent))) << what;
            // A handle below 0 means the agent is out of the crowd. It has no record to read, so
            // only its transform is checked.
            if (agent->GetCrowdHandle() < 0)
                continue;
            const CrowdAgentRecord& record = Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle());
            EXPECT_TRUE(Finite(record.position)) << what;
            EXPECT_TRUE(Finite(record.velocity)) << what;
        }
    }
};

TEST_F(NavigationAttackTest, SettingsOutOfRangeNeverReachTheAgentsPosition)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    struct Setter
    {
        const char* name;
        std::function<void(NavMeshAgent&, float)> set;
        std::function<float(const NavMeshAgent&)> get;
        // The stopping distance is kept as given: it only decides when the agent has arrived.
        bool keepsNaN = false;
    };
    const std::vector<Setter> setters = {
        {"speed", &NavMeshAgent::SetSpeed, &NavMeshAgent::GetSpeed},
        {"radius", &NavMeshAgent::SetRadius, &NavMeshAgent::GetRadius},
        {"height", &NavMeshAgent::SetHeight, &NavMeshAgent::GetHeight},
        {"acceleration", &NavMeshAgent::SetAcceleration, &NavMeshAgent::GetAcceleration},
        {"angularSpeed", &NavMeshAgent::SetAngularSpeed, &NavMeshAgent::GetAngularSpeed},
        {"stoppingDistance", &NavMeshAgent::SetStoppingDistance, &NavMeshAgent::GetStoppingDistance, true},
        {"baseOffset", &NavMeshAgent::SetBaseOffset, &NavMeshAgent::GetBaseOffset},
    };
    // Seven setters times seven values make 49 agents, each new, so no value has to deal with what
    // an earlier one left behind.
    for (const Setter& setter : setters)
    {
        for (float value : BadNumbers())
        {
            const std::string what = std::string(setter.name) + " = " + std::to_string(value);
            NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 2));
            ASSERT_GE(agent->GetCrowdHandle(), 0) << what;
            // The destination comes first, so the bad value hits an agent that already has
            // somewhere to go and is carried into its planning and steering.
            agent->SetDestination(Vector3f(8, 0, 8));
            setter.set(*agent, value);
            // Shows where a value is stopped: the getter may not return NaN, except for the
            // stopping distance, where the checks after the frames have to hold without that
            // filter.
            EXPECT_TRUE(setter.keepsNaN || !std::isnan(setter.get(*agent))) << what;
            RunFrames(3);
            ExpectAgentsFinite(what);
            EXPECT_TRUE(Finite(agent->GetVelocity())) << what;
            DestroyObjectImmediate(agent->GetGameObject());
        }
    }
}

// The crowd takes the agent's sizes times its scale: a scale a script breaks meets the neighbours.
TEST_F(NavigationAttackTest, AgentScalesOutOfRangeNeverReachTheAgentsPosition)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    const std::vector<Vector3f> scales = {Vector3f(kNaN, kNaN, kNaN), Vector3f(kInf, 1, 1), Vector3f(1, kInf, 1),
                                          Vector3f(-kInf, 1, -kInf), Vector3f(1e30f, 1e30f, 1e30f),
                                          Vector3f(0, 0, 0), Vector3f(3e38f, 3e38f, 3e38f)};
    for (const Vector3f& scale : scales)
    {
        const std::string what = "scale " + std::to_string(scale.x) + ", " + std::to_string(scale.y);
        std::vector<NavMeshAgent*> agents;
        for (int i = 0; i < 3; ++i)
        {
            // The agents stand in one row at x = 2, 4 and 6 and head for 8, 6 and 4, so their ways
            // cross and each has to reckon with the size of the broken one.
            agents.push_back(MakeAgent(Vector3f(2.0f + 2.0f * float(i), 0, 5)));
            agents.back()->SetDestination(Vector3f(8.0f - 2.0f * float(i), 0, 5));
        }
        // The middle agent gets a huge radius as well as the scale, since the crowd multiplies the
        // two: 3e38 times 1e30 is far beyond a float.
        agents[1]->SetRadius(3e38f);
        agents[1]->GetGameObject()->QueryComponent<Transform>()->SetLocalScale(scale);
        RunFrames(4);
        ExpectAgentsFinite(what);
        // Agents and mesh are replaced for each scale, so a failure belongs to the scale it names.
        DeleteAllSceneObjects();
        LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    }
}

TEST_F(NavigationAttackTest, OperationsWithPointsThatAreNotNumbersFailAndLeaveTheAgentWhereItWas)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    const std::vector<Vector3f> points = {Vector3f(kNaN, 0, 5), Vector3f(5, kInf, 5), Vector3f(-kInf, 0, kInf)};
    for (const Vector3f& point : points)
    {
        const std::string what = "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ", " +
                                 std::to_string(point.z) + ")";
        NavMeshAgent* agent = MakeAgent(Vector3f(5, 0, 5));
        ASSERT_GE(agent->GetCrowdHandle(), 0);
        EXPECT_FALSE(agent->SetDestination(point)) << what;
        EXPECT_FALSE(agent->Warp(point)) << what;
        // These calls give no result to check, so they are judged by where the agent stands after
        // the frames below.
        agent->Move(point);
        agent->SetVelocity(point);
        agent->SetNextPosition(point);
        NavMeshHitRecord hit;
        // Whether the ray hits is left open. The record is read in either case, so its distance
        // must be a number even for a refused ray.
        agent->Raycast(point, hit);
        EXPECT_FALSE(std::isnan(hit.distance)) << what;
        NavMeshPathRecord path;
        EXPECT_EQ(agent->CalculatePolygonPath(point, path), 0) << what;
        RunFrames(3);
        ExpectAgentsFinite(what);
        // A refused warp keeps the agent in the crowd where it stood.
        EXPECT_GE(agent->GetCrowdHandle(), 0) << what;
        EXPECT_TRUE(Finite(PositionOf(agent))) << what;
        DestroyObjectImmediate(agent->GetGameObject());
    }
    // A point far off the mesh is a place the transform can go; the agent is then out of the crowd.
    NavMeshAgent* agent = MakeAgent(Vector3f(5, 0, 5));
    // Finite but far off the mesh, so a check for finite numbers alone does not stop it; the
    // search for a nearby polygon has to fail.
    EXPECT_FALSE(agent->SetDestination(Vector3f(1e30f, 0, 1e30f)));
    // A huge step or velocity slides the agent to the mesh's edge at most.
    agent->Move(Vector3f(1e30f, 0, -1e30f));
    agent->SetVelocity(Vector3f(3e38f, 0, 3e38f));
    RunFrames(2);
    ExpectAgentsFinite("huge move and velocity");
    // The quad ends at x = 10, and the extra 0.001 leaves room only for rounding.
    EXPECT_LE(PositionOf(agent).x, 10.001f);
    EXPECT_FALSE(agent->Warp(Vector3f(1e30f, 0, 1e30f)));
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    EXPECT_TRUE(Finite(PositionOf(agent)));
    // Stepping with an agent that is registered but out of the crowd must work too.
    RunFrames(2);
}

TEST_F(NavigationAttackTest, QueriesWithBadPointsMasksAndDistancesFailSoftly)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    nmLayerFilter all = DefaultFilter();
    nmLayerFilter none = DefaultFilter();
    // A mask of 0 lets no layer through, so each query with this filter has to come back empty
    // even from the middle of the mesh.
    none.m_WalkableMask = 0;
    const std::vector<Vector3f> points = {Vector3f(kNaN, 0, 5), Vector3f(5, kNaN, 5), Vector3f(kInf, 0, 5),
                                          Vector3f(1e30f, 1e30f, -1e30f)};
    for (const Vector3f& point : points)
    {
        const std::string what = std::to_string(point.x) + "," + std::to_string(point.y);
        NavMeshHitRecord hit;
        EXPECT_FALSE(asset->SamplePosition(hit, point, all, 5.0f)) << what;
        EXPECT_FALSE(asset->FindClosestEdge(hit, point, all)) << what;
        EXPECT_FALSE(asset->Raycast(hit, point, Vector3f(5, 0, 5), all)) << what;
        // From a sound start the ray toward a bad end point gives no position that is not a number.
        asset->Raycast(hit, Vector3f(5, 0, 5), point, all);
        EXPECT_FALSE(std::isnan(hit.distance)) << what;
        // A position that is not finite is accepted only when the record reports no hit.
        EXPECT_TRUE(Finite(hit.position) || hit.hit == 0) << what;
        NavMeshPathRecord path;
        // The bad point is tried as target and as source, since each end is looked up on the mesh
        // separately.
        EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(5, 0, 5), point, all), 0) << what;
        EXPECT_EQ(asset->CalculatePolygonPath(path, point, Vector3f(5, 0, 5), all), 0) << what;
    }
    // Distances that are not numbers, negative or huge; masks of nothing.
    NavMeshHitRecord hit;
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 5), all, kNaN));
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 5), all, -1.0f));
    // An infinite distance may be refused or accepted; only if a point is found does it have to be
    // finite. The huge but finite distance below must succeed.
    if (asset->SamplePosition(hit, Vector3f(5, 0, 5), all, kInf))
    {
        EXPECT_TRUE(Finite(hit.position));
    }
    EXPECT_TRUE(asset->SamplePosition(hit, Vector3f(5, 0, 5), all, 1e30f));
    EXPECT_FALSE(asset->SamplePosition(hit, Vector3f(5, 0, 5), none, 5.0f));
    EXPECT_FALSE(asset->FindClosestEdge(hit, Vector3f(5, 0, 5), none));
    NavMeshPathRecord path;
    EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 9), none), 0);
    // The same points succeed with the full mask, so the failure just before came from the filter
    // and not from the mesh.
    EXPECT_GT(asset->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 9), all), 0);
}

// A path object a script keeps for several queries: a query that finds nothing must not leave the
// previous answer standing as if it were this one's.
TEST_F(NavigationAttackTest, AReusedPathIsInvalidAfterAQueryThatFindsNothing)
{
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    const nmLayerFilter all = DefaultFilter();
    nmLayerFilter none = DefaultFilter();
    none.m_WalkableMask = 0;
    struct Case
    {
        const char* name;
        Vector3f source, target;
        // Points to one of the two filters above, which outlive the table.
        const nmLayerFilter* filter;
    };
    const std::vector<Case> cases = {
        {"target off the mesh", Vector3f(1, 0, 1), Vector3f(50, 0, 50), &all},
        {"source off the mesh", Vector3f(50, 0, 50), Vector3f(9, 0, 9), &all},
        {"target not a number", Vector3f(1, 0, 1), Vector3f(kNaN, 0, 9), &all},
        {"mask of nothing", Vector3f(1, 0, 1), Vector3f(9, 0, 9), &none},
    };
    for (const Case& c : cases)
    {
        NavMeshPathRecord path;
        // Fills the record with a complete path first. On a new record an invalid status could
        // simply be the initial one and would prove nothing.
        ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 9), all), 0);
        ASSERT_EQ(path.status, NavMeshPathRecord::kComplete);
        EXPECT_EQ(asset->CalculatePolygonPath(path, c.source, c.target, *c.filter), 0) << c.name;
        EXPECT_EQ(path.status, NavMeshPathRecord::kInvalid) << c.name;
        EXPECT_EQ(path.polygonCount, 0) << c.name;
        Vector3f corners[4];
        EXPECT_EQ(asset->CalculatePathCorners(corners, 4, path), 0) << c.name;
    }
    // An asset whose data built no query answers no path either.
    NavMesh* empty = Make<NavMesh>();
    // Woken without any baked data, so there is nothing to build a query from.
    empty->AwakeAfterLoad(kAwakeLoadedOnDemand);
    NavMeshPathRecord path;
    // A good answer is put into the record again, because the cases above used records of their
    // own.
    ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 9), all), 0);
    EXPECT_EQ(empty->CalculatePolygonPath(path, Vector3f(1, 0, 1), Vector3f(9, 0, 9), all), 0);
    EXPECT_EQ(path.status, NavMeshPathRecord::kInvalid);
    EXPECT_EQ(path.polygonCount, 0);
}

// The same for an agent's path query made while the agent is out of the crowd, whatever took it out.
TEST_F(NavigationAttackTest, AnAgentOutOfTheCrowdLeavesAReusedPathInvalid)
{
    struct Case
    {
        const char* name;
        // Gets the settings as well as the agent, since one of the ways acts on the nav mesh and
        // leaves the agent itself alone.
        std::function<void(NavMeshAgent&, NavMeshSettings&)> takeOut;
    };
    const std::vector<Case> cases = {
        {"disabled", [](NavMeshAgent& agent, NavMeshSettings&) { agent.SetEnabled(false); }},
        {"object inactive",
         [](NavMeshAgent& agent, NavMeshSettings&) { agent.GetGameObject()->Deactivate(Morvo::kNormalDeactivate); }},
        {"warped off the mesh", [](NavMeshAgent& agent, NavMeshSettings&) { agent.Warp(Vector3f(500, 0, 500)); }},
        {"nav mesh unloaded", [](NavMeshAgent&, NavMeshSettings& settings) { DestroyObjectImmediate(&settings); }},
    };
    for (const Case& c : cases)
    {
        NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
        NavMeshSettings* settings = LoadSettings(asset);
        NavMeshAgent* agent = MakeAgent(Vector3f(1, 0, 1));
        NavMeshPathRecord path;
        ASSERT_GT(agent->CalculatePolygonPath(Vector3f(9, 0, 9), path), 0) << c.name;
        ASSERT_EQ(path.status, NavMeshPathRecord::kComplete) << c.name;
        c.takeOut(*agent, *settings);
        // The ways out differ, but each must end with handle -1; otherwise the query below would
        // test an agent that is still in the crowd.
        ASSERT_EQ(agent->GetCrowdHandle(), -1) << c.name;
        EXPECT_EQ(agent->CalculatePolygonPath(Vector3f(9, 0, 9), path), 0) << c.name;
        EXPECT_EQ(path.status, NavMeshPathRecord::kInvalid) << c.name;
        EXPECT_EQ(path.polygonCount, 0) << c.name;
        Vector3f corners[4];
        // The asset is asked directly, which also works in the last row: only the settings were
        // destroyed there, not the nav mesh.
        EXPECT_EQ(asset->CalculatePathCorners(corners, 4, path), 0) << c.name;
        DeleteAllSceneObjects();
        // Clears the slot so that the next row does not start with these settings, which the last
        // row has even destroyed.
        SetManagerInContext(kNavMeshSettingsSlot, nullptr);
    }
}

TEST_F(NavigationAttackTest, PathsFromAnotherNavMeshOrAnOldRevisionOrEmptyAreRefused)
{
    NavMesh* other = MakeNavMesh(MakeTwoByTwoScene());
    NavMeshPathRecord foreign;
    // A valid path, but its polygon references belong to a different mesh, so the agent must check
    // them against its own.
    ASSERT_GT(other->CalculatePolygonPath(foreign, Vector3f(1, 0, 1), Vector3f(3, 0, 3), DefaultFilter()), 0);
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    LoadSettings(asset);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 2));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    EXPECT_FALSE(agent->SetPath(foreign));
    NavMeshPathRecord empty;
    EXPECT_FALSE(agent->SetPath(empty));
    NavMeshPathRecord forged;
    // Starts from a path that is good for this agent and breaks one field at a time, so each
    // refusal can be put down to that field.
    ASSERT_GT(asset->CalculatePolygonPath(forged, Vector3f(2, 0, 2), Vector3f(8, 0, 8), DefaultFilter()), 0);
    forged.polygonCount = -3;
    EXPECT_FALSE(agent->SetPath(forged));
    // One more than the record can hold, so a loop that believed the count would run past the
    // array.
    forged.polygonCount = NavMeshPathRecord::kMaxPolygons + 1;
    EXPECT_FALSE(agent->SetPath(forged));
    // The count is put back to the right one for a single quad, leaving the source position as the
    // only thing wrong.
    forged.polygonCount = 1;
    forged.sourcePosition = Vector3f(kNaN, 0, 0);
    EXPECT_FALSE(agent->SetPath(forged));
    RunFrames(3);
    ExpectAgentsFinite("foreign paths");
    EXPECT_FALSE(agent->HasPath());
}

TEST_F(NavigationAttackTest, AgentsLeavingWhileTheirPathIsPendingLeaveNothingBehind)
{
    LoadSettings(MakeNavMesh(MakeMazeScene()));
    std::vector<NavMeshAgent*> agents;
    for (int i = 0; i < 4; ++i)
    {
        float start[3], goal[3];
        MazeCellCenter(0, i, start);
        // The goals lie across the maze from the starts, so each request needs a real search.
        MazeCellCenter(4, 4 - i, goal);
        agents.push_back(MakeAgent(Vector3f(start[0], start[1], start[2])));
        ASSERT_GE(agents.back()->GetCrowdHandle(), 0);
        ASSERT_TRUE(agents.back()->SetDestination(Vector3f(goal[0], goal[1], goal[2])));
        // The test is about requests that still wait, so it stops here if one was already
        // answered.
        ASSERT_TRUE(agents.back()->IsPathPending());
    }
    // Destroyed, disabled, deactivated and warped away while the request waits.
    DestroyObjectImmediate(agents[0]);
    agents[1]->SetEnabled(false);
    agents[2]->GetGameObject()->Deactivate(Morvo::kNormalDeactivate);
    EXPECT_FALSE(agents[3]->Warp(Vector3f(500, 0, 500)));
    RunFrames(5);
    // Only the warped agent is still registered: the first was destroyed, the second disabled and
    // the third is on an inactive object. The warped one is off the mesh, hence no active crowd
    // agents.
    EXPECT_TRUE(Manager().GetAgents().size() == 1u);
    EXPECT_EQ(ActiveCrowdAgents(), 0);
    // Brought back, they start afresh and can walk again.
    agents[1]->SetEnabled(true);
    agents[2]->GetGameObject()->Activate();
    ASSERT_GE(agents[1]->GetCrowdHandle(), 0);
    // The request from before it was disabled must not come back with it; a new destination is
    // needed to walk again.
    EXPECT_FALSE(agents[1]->IsPathPending());
    float goal[3];
    MazeCellCenter(4, 4, goal);
    EXPECT_TRUE(agents[1]->SetDestination(Vector3f(goal[0], goal[1], goal[2])));
    RunFrames(5);
    ExpectAgentsFinite("after re-entering");
}

TEST_F(NavigationAttackTest, HundredsOfAgentsComeAndGoInOneFrame)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    std::vector<NavMeshAgent*> agents;
    for (int i = 0; i < 300; ++i)
    {
        // A grid of 30 columns and 10 rows, from 0.5 to 9.2 in x and 0.5 to 8.6 in z, which keeps
        // all 300 on the quad.
        agents.push_back(MakeAgent(Vector3f(0.5f + float(i % 30) * 0.3f, 0, 0.5f + float(i / 30) * 0.9f)));
        agents.back()->SetDestination(Vector3f(9.5f - float(i % 30) * 0.3f, 0, 5));
    }
    EXPECT_EQ(ActiveCrowdAgents(), 300);
    // Every other one goes before the frame that would plan their paths.
    for (std::size_t i = 0; i < agents.size(); i += 2)
        DestroyObjectImmediate(agents[i]->GetGameObject());
    // This frame plans for the 150 that remain, among slots and requests whose agents went a
    // moment ago.
    RunFrames(1);
    for (std::size_t i = 1; i < agents.size(); i += 2)
        DestroyObjectImmediate(agents[i]->GetGameObject());
    EXPECT_TRUE(Manager().GetAgents().empty());
    EXPECT_EQ(ActiveCrowdAgents(), 0);
    RunFrames(2);
    // A newcomer after the crowd has emptied shows that freed slots and the path queue can be used
    // again.
    NavMeshAgent* last = MakeAgent(Vector3f(1, 0, 1));
    ASSERT_TRUE(last->SetDestination(Vector3f(9, 0, 9)));
    RunFrames(40);
    // After four seconds the agent may still be walking or may have arrived, so either state
    // counts.
    EXPECT_TRUE(last->HasPath() || last->GetRemainingDistance() < 0.5f);
    ExpectAgentsFinite("after the crowd emptied");
}

TEST_F(NavigationAttackTest, AMovingAgentWhoseNavMeshIsUnloadedStopsAndJoinsTheNextOne)
{
    NavMesh* first = MakeNavMesh(MakeSingleQuadScene());
    NavMeshSettings* settings = LoadSettings(first);
    NavMeshAgent* agent = MakeAgent(Vector3f(1, 0, 1));
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 9)));
    RunFrames(3);
    // A copy of the position, to compare with after the crowd is gone.
    const Vector3f before = PositionOf(agent);
    // The level changes: its settings and nav mesh go away while the agent walks.
    DestroyObjectImmediate(settings);
    DestroyObjectImmediate(first);
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    EXPECT_FALSE(agent->SetDestination(Vector3f(2, 0, 2)));
    EXPECT_FALSE(agent->HasPath());
    NavMeshHitRecord hit;
    EXPECT_FALSE(agent->Raycast(Vector3f(2, 0, 2), hit));
    RunFrames(2);
    EXPECT_TRUE(Finite(PositionOf(agent)));
    // Compared exactly: without a crowd nothing may push the agent on, not even by the velocity it
    // had.
    EXPECT_EQ(PositionOf(agent).x, before.x);
    // The next level's nav mesh takes it where it stands.
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    // Nobody registers the agent again; loading the new settings has to bring it in by itself.
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    EXPECT_TRUE(agent->SetDestination(Vector3f(9, 0, 1)));
    RunFrames(3);
    ExpectAgentsFinite("on the next nav mesh");
}

TEST_F(NavigationAttackTest, AnAgentCrossingALinkThatIsDestroyedLandsSoundly)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 8));
    // With automatic crossing off the agent waits on the link until CompleteOffMeshLink, which
    // gives the test time to pull the link away.
    agent->SetAutoTraverseOffMeshLink(false);
    ASSERT_TRUE(agent->SetDestination(Vector3f(18, 0, 8)));
    // Stops as soon as the link is reached; the bound of 80 frames, eight seconds, keeps a stuck
    // agent from hanging the test.
    for (int i = 0; i < 80 && !agent->IsOnOffMeshLink(); ++i)
        RunFrames(1);
    ASSERT_TRUE(agent->IsOnOffMeshLink());
    // A link component takes over the connection under the agent, then goes away.
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), agent->GetCurrentLinkRef());
    OffMeshLinkData data;
    ASSERT_TRUE(agent->GetCurrentOffMeshLinkData(data));
    const int linkID = link->GetInstanceID();
    // The agent's link data has to name the new component as owner at once, although the agent was
    // on the connection before the component came.
    ASSERT_EQ(data.ownerInstanceID, linkID);
    DestroyObjectImmediate(link->GetGameObject());
    RunFrames(2);
    // The agent is still marked as crossing although the component is gone, so switching the
    // connection and completing must work without an owner.
    agent->ActivateCurrentOffMeshLink(false);
    agent->ActivateCurrentOffMeshLink(true);
    agent->CompleteOffMeshLink();
    EXPECT_FALSE(agent->IsOnOffMeshLink());
    RunFrames(5);
    ExpectAgentsFinite("after the link went");
}

// Scripts that pull a link, its ends, the agent or the nav mesh away while an agent crosses.
TEST_F(NavigationAttackTest, WhateverGoesWhileAnAgentCrossesALinkItLandsAndTheLinkIsFreed)
{
    struct Attack
    {
        const char* name;
        // The agent pointer is passed by reference so that a row that destroys the agent can set
        // it to null, and the checks below then leave it alone.
        std::function<void(NavMeshAgent*& agent, OffMeshLink& link, NavMeshSettings& settings)> run;
    };
    // The end is moved first and Rebuild comes last, so the rebuild reads the new position while
    // the agent is still on the old connection.
    const auto rebuildTo = [](OffMeshLink& link, const Vector3f& end) {
        link.GetEnd()->SetPosition(end);
        link.SetAutoUpdatePositions(true);
        link.Rebuild();
    };
    const std::vector<Attack> attacks = {
        {"complete twice", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) {
             agent->CompleteOffMeshLink();
             agent->CompleteOffMeshLink();
         }},
        {"end deactivated and activated", [](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) {
             // Rebuilds after each of the two switches, so the link passes through a state without
             // a usable end while it is occupied.
             link.GetEnd()->GetGameObject()->Deactivate(Morvo::kNormalDeactivate);
             link.Rebuild();
             link.GetEnd()->GetGameObject()->Activate();
             link.Rebuild();
         }},
        {"end moved and rebuilt", [&](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) { rebuildTo(link, Vector3f(14, 0, 2)); }},
        {"end not a number", [&](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) { rebuildTo(link, Vector3f(kNaN, 0, 8)); }},
        {"end far away", [&](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) { rebuildTo(link, Vector3f(1e30f, kInf, 8)); }},
        {"end destroyed", [](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) {
             // The end is gone before Rebuild, which therefore has to cope with a link that has
             // only its start.
             DestroyObjectImmediate(link.GetEnd()->GetGameObject());
             link.SetAutoUpdatePositions(true);
             link.Rebuild();
         }},
        {"link switched off", [](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) { link.SetActivated(false); }},
        {"link object inactive", [](NavMeshAgent*&, OffMeshLink& link, NavMeshSettings&) {
             link.GetGameObject()->Deactivate(Morvo::kNormalDeactivate);
         }},
        {"agent destroyed", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) {
             DestroyObjectImmediate(agent->GetGameObject());
             agent = nullptr;
         }},
        {"agent destroyed by its move handler", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) {
             GameObject* object = agent->GetGameObject();
             // Captures the object by value, because the agent it would otherwise be reached
             // through is destroyed by this very call.
             g_OnMove = [object] { DestroyObjectImmediate(object); };
             // Crossing is switched on so that the next frames move the agent and thereby call the
             // handler, which destroys the object in the middle of the agent's own update.
             agent->SetAutoTraverseOffMeshLink(true);
             RunFrames(2);
             EXPECT_FALSE(g_OnMove);
             agent = nullptr;
         }},
        {"agent disabled", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) { agent->SetEnabled(false); }},
        {"agent warped", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) { agent->Warp(Vector3f(2, 0, 2)); }},
        {"path reset", [](NavMeshAgent*& agent, OffMeshLink&, NavMeshSettings&) { agent->ResetPath(); }},
        {"level unloaded", [](NavMeshAgent*&, OffMeshLink&, NavMeshSettings& settings) { DestroyObjectImmediate(&settings); }},
        {"nav mesh destroyed", [](NavMeshAgent*&, OffMeshLink&, NavMeshSettings& settings) {
             // The settings object stays and still refers to the asset that is destroyed here.
             DestroyObjectImmediate(settings.GetNavMeshAsset());
         }},
        {"nav mesh rebuilt", [](NavMeshAgent*&, OffMeshLink&, NavMeshSettings& settings) {
             // Waking the asset again makes it build its mesh anew while the crowd and the link
             // still work with the old one.
             settings.GetNavMeshAsset()->AwakeAfterLoad(kAwakeLoadedOnDemand);
         }},
    };
    for (const Attack& attack : attacks)
    {
        NavMeshSettings* settings = LoadSettings(MakeNavMesh(MakeOffMeshScene()));
        NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 8), true);
        agent->SetAutoTraverseOffMeshLink(false);
        ASSERT_TRUE(agent->SetDestination(Vector3f(18, 0, 8))) << attack.name;
        for (int i = 0; i < 80 && !agent->IsOnOffMeshLink(); ++i)
            RunFrames(1);
        ASSERT_TRUE(agent->IsOnOffMeshLink()) << attack.name;
        OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), agent->GetCurrentLinkRef());
        // Makes sure the link counts as in use before anything is pulled away; otherwise the later
        // check that it was freed would be empty.
        ASSERT_TRUE(link->GetOccupied()) << attack.name;
        attack.run(agent, *link, *settings);
        if (agent != nullptr)
        {
            // Gives the agent leave to finish by itself and two seconds to do so, whatever state
            // the row left it in.
            agent->SetAutoTraverseOffMeshLink(true);
            RunFrames(20);
            EXPECT_FALSE(agent->IsOnOffMeshLink()) << attack.name;
        }
        RunFrames(2);
        ExpectAgentsFinite(attack.name);
        // Some rows take the nav mesh away. Without a crowd or its query there is no one to walk,
        // so the rest is done only when both exist.
        if (Manager().GetCrowd() != nullptr && Manager().GetCrowd()->GetQuery() != nullptr)
        {
            EXPECT_FALSE(link->GetOccupied()) << attack.name;
            // A second agent can take the link (or its stand-in) after the first.
            NavMeshAgent* next = MakeAgent(Vector3f(2, 0, 8));
            // The result is not checked, since some rows leave the link switched off or moved. The
            // second agent only has to stay on finite points.
            next->SetDestination(Vector3f(18, 0, 8));
            RunFrames(40);
            ExpectAgentsFinite(attack.name);
        }
        DeleteAllSceneObjects();
        SetManagerInContext(kNavMeshSettingsSlot, nullptr);
    }
}

TEST_F(NavigationAttackTest, ObstaclesToggledEveryFrameOfBadSizesOrDestroyedWhileCarvingLeaveAWalkableMesh)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(1, 0, 5));
    ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 5)));
    // Stands right on the agent's straight way from x = 1 to x = 9, so each switch changes the
    // route it needs.
    NavMeshObstacle* toggled = MakeObstacle(Vector3f(5, 0, 5), true);
    std::vector<NavMeshObstacle*> odd;
    for (float value : BadNumbers())
    {
        // One obstacle for each bad number, all on the same spot, so their holes overlap as well.
        NavMeshObstacle* obstacle = MakeObstacle(Vector3f(3, 0, 3), true);
        obstacle->SetRadius(value);
        obstacle->SetHeight(value);
        obstacle->SetVelocity(Vector3f(value, value, value));
        EXPECT_FALSE(std::isnan(obstacle->GetRadius()));
        EXPECT_FALSE(std::isnan(obstacle->GetHeight()));
        odd.push_back(obstacle);
    }
    for (int frame = 0; frame < 20; ++frame)
    {
        // On in even frames and off in odd ones, so the tile is due for a change in each frame.
        toggled->SetCarving(frame % 2 == 0);
        // Takes the odd ones in turn and leaves carving off in each third frame. The fourth, index
        // 3, goes off in frame 3 and on again in frame 10.
        odd[std::size_t(frame) % odd.size()]->SetCarving(frame % 3 != 0);
        RunFrames(1);
        ExpectAgentsFinite("frame " + std::to_string(frame));
    }
    // Destroyed while its carving is pending and while carved in.
    toggled->SetCarving(true);
    // No frame runs after carving was switched on, so the obstacle goes while its change is still
    // waiting.
    DestroyObjectImmediate(toggled->GetGameObject());
    for (NavMeshObstacle* obstacle : odd)
        DestroyObjectImmediate(obstacle->GetGameObject());
    RunFrames(3);
    EXPECT_TRUE(Manager().GetObstacles().empty());
    EXPECT_EQ(Manager().GetCarving()->GetObstacleCount(), 0);
    // The uncut quad is whole again: a straight path across.
    NavMeshPathRecord path;
    // A lost crowd gives 0 and fails the check instead of crashing on settings that are not there.
    EXPECT_GT(Manager().GetCrowd() != nullptr ? NavMeshSettings::Get()->GetNavMeshAsset()->CalculatePolygonPath(
                                                    path, Vector3f(1, 0, 5), Vector3f(9, 0, 5), DefaultFilter())
                                              : 0,
              0);
    ExpectAgentsFinite("after the obstacles went");
}

// Obstacles, avoided or carving, whose transforms a script breaks, then moves and destroys in one
// frame.
TEST_F(NavigationAttackTest, ObstaclesWithBrokenTransformsLeaveTheMeshWalkableAndWholeAfterThem)
{
    struct Shape
    {
        const char* name;
        Vector3f position, scale;
    };
    const std::vector<Shape> shapes = {
        {"no scale", Vector3f(5, 0, 5), Vector3f(0, 0, 0)},
        {"flat", Vector3f(5, 0, 5), Vector3f(3, 0, 3)},
        {"scale not a number", Vector3f(5, 0, 5), Vector3f(kNaN, 1, 1)},
        {"scale infinite", Vector3f(5, 0, 5), Vector3f(kInf, 1, kInf)},
        {"scale huge", Vector3f(5, 0, 5), Vector3f(1e30f, 1e30f, 1e30f)},
        {"mirrored", Vector3f(5, 0, 5), Vector3f(-2, -1, -2)},
        {"position not a number", Vector3f(kNaN, 0, 5), Vector3f(1, 1, 1)},
        {"position infinite", Vector3f(5, -kInf, kInf), Vector3f(1, 1, 1)},
        {"position huge", Vector3f(3e38f, 0, -3e38f), Vector3f(1, 1, 1)},
    };
    NavMesh* asset = MakeNavMesh(MakeSingleQuadScene());
    LoadSettings(asset);
    NavMeshAgent* agent = MakeAgent(Vector3f(1, 0, 5));
    // Goes through the nine shapes twice, first avoided, then carving: i = 12 is shape 3, the
    // infinite scale, with carving on.
    for (std::size_t i = 0; i < 2 * shapes.size(); ++i)
    {
        const Shape& shape = shapes[i % shapes.size()];
        const bool carve = i >= shapes.size();
        const std::string what = std::string(shape.name) + (carve ? ", carving" : ", avoided");
        ASSERT_TRUE(agent->SetDestination(Vector3f(9, 0, 5))) << what;
        NavMeshObstacle* obstacle = MakeObstacle(Vector3f(5, 0, 5), carve);
        Transform* transform = obstacle->GetGameObject()->QueryComponent<Transform>();
        // One frame with a sound transform lets the obstacle take its place in the crowd or the
        // tile before it is broken, so the bad values arrive as a change.
        RunFrames(1);
        transform->SetLocalScale(shape.scale);
        transform->SetPosition(shape.position);
        RunFrames(8);
        ExpectAgentsFinite(what);
        // Moved back and destroyed before the next step.
        transform->SetPosition(Vector3f(3, 0, 3));
        DestroyObjectImmediate(obstacle->GetGameObject());
        RunFrames(2);
        ExpectAgentsFinite(what);
        EXPECT_EQ(Manager().GetCarving()->GetObstacleCount(), 0) << what;
        NavMeshPathRecord path;
        // Exactly one polygon: any piece of a hole left behind would split the quad and make the
        // path longer.
        EXPECT_EQ(asset->CalculatePolygonPath(path, Vector3f(1, 0, 5), Vector3f(9, 0, 5), DefaultFilter()), 1)
            << what;
        // Puts the agent back at the start, so the next pass has the whole way across ahead of it
        // again.
        agent->Warp(Vector3f(1, 0, 5));
    }
}

TEST_F(NavigationAttackTest, LayerCostsThatAreNotNumbersOrNegativeStillEndEverySearch)
{
    NavMeshLayers* layers = Make<NavMeshLayers>();
    // Costs are read through this slot, so the layers made here have to be in place before the
    // first query.
    SetManagerInContext(kNavMeshLayersSlot, layers);
    // The door between the two rooms is on layer 3.
    TestScene scene = MakeDoorScene();
    // Set before the mesh is made, so the layer is baked into the polygon.
    scene.tiles[0].polys.back().area = 3;
    NavMesh* asset = MakeNavMesh(scene);
    LoadSettings(asset);
    for (float cost : BadNumbers())
    {
        const std::string what = "cost " + std::to_string(cost);
        layers->SetLayerCost(3, cost);
        NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 5));
        // The bad cost goes in at both places, the shared layers and the agent's own. Layer 0, the
        // ground around the door, gets the opposite sign, so -5 for the door comes with 5 for the
        // rooms.
        agent->SetLayerCost(3, cost);
        agent->SetLayerCost(0, -cost);
        agent->SetDestination(Vector3f(16, 0, 5));
        NavMeshPathRecord path;
        asset->CalculatePolygonPath(path, Vector3f(2, 0, 5), Vector3f(16, 0, 5), DefaultFilter());
        // No particular path is expected: the search has to end, and the count must fit the record
        // even when the costs make no sense.
        EXPECT_LE(path.polygonCount, int(NavMeshPathRecord::kMaxPolygons)) << what;
        agent->CalculatePolygonPath(Vector3f(16, 0, 5), path);
        RunFrames(10);
        ExpectAgentsFinite(what);
        DestroyObjectImmediate(agent->GetGameObject());
    }
    layers->SetLayerCost(3, 1.0f);
    SetManagerInContext(kNavMeshLayersSlot, nullptr);
}

TEST_F(NavigationAttackTest, AHandlerThatTearsDownOtherAgentsOrTheLevelWhileAgentsMoveLeavesTheStepSound)
{
    struct Attack
    {
        const char* name;
        // Gets another agent and the settings, never the agent that moved: what is torn down here
        // is what the manager has still to visit in the same step.
        std::function<void(NavMeshAgent* other, NavMeshSettings* settings)> run;
    };
    const std::vector<Attack> attacks = {
        {"deactivate another", [](NavMeshAgent* other, NavMeshSettings*) { other->GetGameObject()->Deactivate(Morvo::kNormalDeactivate); }},
        {"disable another", [](NavMeshAgent* other, NavMeshSettings*) { other->SetEnabled(false); }},
        {"destroy another", [](NavMeshAgent* other, NavMeshSettings*) { DestroyObjectImmediate(other->GetGameObject()); }},
        {"warp another away", [](NavMeshAgent* other, NavMeshSettings*) { other->Warp(Vector3f(500, 0, 500)); }},
        {"unload the level", [](NavMeshAgent*, NavMeshSettings* settings) { DestroyObjectImmediate(settings); }},
    };
    for (const Attack& attack : attacks)
    {
        NavMeshSettings* settings = LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
        NavMeshAgent* hearer = MakeAgent(Vector3f(1, 0, 1), true);
        std::vector<NavMeshAgent*> others;
        for (int i = 0; i < 3; ++i)
        {
            others.push_back(MakeAgent(Vector3f(2.0f + float(i), 0, 8)));
            others.back()->SetDestination(Vector3f(8, 0, 2));
        }
        ASSERT_TRUE(hearer->SetDestination(Vector3f(9, 0, 9)));
        // Two frames without a handler let the agents get going, so the handler strikes while all
        // of them are being moved.
        RunFrames(2);
        // Captures by reference, which holds only because the handler runs, and is dropped, in the
        // frames below, before these locals go out of scope.
        g_OnMove = [&] { attack.run(others[0], settings); };
        RunFrames(4);
        // An empty handler shows that it ran; without this a row in which nobody moved would pass
        // unnoticed.
        EXPECT_FALSE(g_OnMove) << attack.name;
        ExpectAgentsFinite(attack.name);
        DeleteAllSceneObjects();
        SetManagerInContext(kNavMeshSettingsSlot, nullptr);
    }
}
