// The agent's paths from scripts, path sampling, layer costs, off-mesh link queries and the motion
// state scripts read.
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <limits>

namespace
{
// The agent to destroy at the next transform change; null leaves the handler idle.
NavMeshAgent* g_DestroyWhenMoved = nullptr;

void DestroyAgentWhenMoved(Object*, int, MessageData&)
{
    if (NavMeshAgent* victim = g_DestroyWhenMoved)
    {
        // Cleared before the destruction, so a message sent during it or afterwards cannot destroy
        // the agent a second time.
        g_DestroyWhenMoved = nullptr;
        DestroyObjectImmediate(victim);
    }
}

void RegisterDestroyingLink()
{
    // Registered for the link class, so the agent is destroyed by the handler of another class
    // while its own call is still running.
    RegisterMessageCallback(ClassID::OffMeshLink, kOnTransformChanged, &DestroyAgentWhenMoved, kMessageParameterInt);
}

float Distance(const Vector3f& a, const Vector3f& b)
{
    return Vector3f::Magnitude(Vector3f(a.x - b.x, a.y - b.y, a.z - b.z));
}

// The door scene whose door polygon (8..10 x 4..6) is on layer 3.
TestScene DoorOnLayerThreeScene()
{
    TestScene scene = MakeDoorScene();
    // The area is the layer number, so bit 3 of a layer mask opens or closes the door.
    scene.tiles[0].polys.back().area = 3;
    return scene;
}
} // namespace

class NavMeshAgentPathTest : public NavigationManagerTest
{
protected:
    void SetUp() override
    {
        // The base set-up is not called: this fixture starts the runtime itself in order to add
        // the destroying handler to the class registrations.
        StartSceneRuntime(&NavigationClasses::SupplyClassImplementations, &RegisterDestroyingLink);
        CreatePersistentObjectManager();
        CreateJobScheduler();
    }
    void TearDown() override
    {
        // The pointer is global and would otherwise stay armed for the next test.
        g_DestroyWhenMoved = nullptr;
        NavigationManagerTest::TearDown();
    }

    // Needs an agent that is in the crowd, as its handle is used as it stands.
    static const CrowdAgentRecord& RecordOf(const NavMeshAgent* agent)
    {
        return Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle());
    }
    // Each frame is a tenth of a second.
    static void RunFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            Manager().Step(0.1f);
    }
};

TEST_F(NavMeshAgentPathTest, APathFromAScriptIsAdoptedOnlyWhenItIsSoundAndCopiesBack)
{
    NavMesh* asset = MakeNavMesh(MakeDoorScene());
    LoadSettings(asset);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 5));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    nmLayerFilter filter = DefaultFilter();
    NavMeshPathRecord path;
    // More than one polygon is needed, because the forged case below overwrites polygons[1].
    ASSERT_GT(asset->CalculatePolygonPath(path, Vector3f(2, 0, 5), Vector3f(16, 0, 8), filter), 1);

    ASSERT_TRUE(agent->SetPath(path));
    EXPECT_EQ(agent->GetTargetPolygon(), path.polygons[path.polygonCount - 1]);
    EXPECT_TRUE(agent->HasPath());
    EXPECT_EQ(agent->GetPathStatus(), 0);
    NavMeshPathRecord copy;
    // A marker value: CopyPathTo fills in the path but has to leave the caller's revision alone.
    copy.revision = 77;
    agent->CopyPathTo(copy);
    EXPECT_EQ(copy.polygonCount, path.polygonCount);
    EXPECT_TRUE(std::equal(path.polygons, path.polygons + path.polygonCount, copy.polygons));
    EXPECT_LT(Distance(copy.targetPosition, Vector3f(16, 0, 8)), 1e-3f);
    EXPECT_EQ(copy.status, NavMeshPathRecord::kComplete);
    EXPECT_EQ(copy.revision, 77u);
    // Eight seconds for a straight distance of about 14.3, so the agent must average roughly 1.8 a
    // second or more to arrive.
    RunFrames(80);
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(16, 0, 8)), 0.1f);

    // Unsound records leave the agent without a destination.
    struct Case
    {
        const char* name;
        void (*damage)(NavMeshPathRecord&);
    } cases[] = {
        {"invalid status", [](NavMeshPathRecord& p) { p.status = NavMeshPathRecord::kInvalid; }},
        {"no polygons", [](NavMeshPathRecord& p) { p.polygonCount = 0; }},
        {"negative count", [](NavMeshPathRecord& p) { p.polygonCount = -4; }},
        {"count past the array", [](NavMeshPathRecord& p) { p.polygonCount = 100000; }},
        {"older revision", [](NavMeshPathRecord& p) { p.revision -= 1; }},
        {"forged polygon", [](NavMeshPathRecord& p) { p.polygons[1] = 0x7FFFFFF0u; }},
        {"source not a number", [](NavMeshPathRecord& p) { p.sourcePosition.x = std::nanf(""); }},
    };
    for (const Case& c : cases)
    {
        // A fresh destination for each case, so the checks below show that the refusal cleared it
        // and not that there never was one.
        ASSERT_TRUE(agent->SetDestination(Vector3f(3, 0, 3))) << c.name;
        // Damage is done to a copy, which leaves one fault per case.
        NavMeshPathRecord damaged = path;
        c.damage(damaged);
        EXPECT_FALSE(agent->SetPath(damaged)) << c.name;
        EXPECT_EQ(agent->GetTargetPolygon(), NavMeshAgent::kNoPolygon) << c.name;
        EXPECT_EQ(agent->GetFlags() & NavMeshAgent::kHasDestination, 0) << c.name;
    }

    // Out of the crowd: SetPath reports, CopyPathTo answers an empty invalid path.
    agent->SetEnabled(false);
    SceneLogCapture log;
    EXPECT_FALSE(agent->SetPath(path));
    EXPECT_EQ(log.CountContaining("\"SetPath\" can only be called on an active agent"), 1);
    // The record still holds the path copied earlier, so an empty result shows that it was
    // overwritten.
    agent->CopyPathTo(copy);
    EXPECT_EQ(copy.polygonCount, 0);
    EXPECT_EQ(copy.status, NavMeshPathRecord::kInvalid);
}

TEST_F(NavMeshAgentPathTest, APathMadeOnAnotherNavMeshIsRefusedEvenWhenItsPolygonsExistHere)
{
    // Two levels baked from the same layout: their polygon references coincide, so only the
    // revision tells the other level's path apart.
    NavMesh* here = MakeNavMesh(MakeDoorScene());
    NavMesh* elsewhere = MakeNavMesh(MakeDoorScene());
    LoadSettings(here);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 5));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    const nmLayerFilter filter = DefaultFilter();
    NavMeshPathRecord foreign;
    ASSERT_GT(elsewhere->CalculatePolygonPath(foreign, Vector3f(2, 0, 5), Vector3f(16, 0, 8), filter), 1);
    NavMeshPathRecord local;
    ASSERT_GT(here->CalculatePolygonPath(local, Vector3f(2, 0, 5), Vector3f(16, 0, 8), filter), 1);
    // Checks the premise: if the references differed, the refusal below could have another cause
    // than the revision.
    ASSERT_TRUE(std::equal(local.polygons, local.polygons + local.polygonCount, foreign.polygons));

    EXPECT_FALSE(agent->SetPath(foreign));
    EXPECT_EQ(agent->GetTargetPolygon(), NavMeshAgent::kNoPolygon);
    // The same polygons with this mesh's revision are accepted, even right after a refusal.
    EXPECT_TRUE(agent->SetPath(local));
}

TEST_F(NavMeshAgentPathTest, SamplingThePathCutsAtTheDistanceOrStopsAtAWall)
{
    LoadSettings(MakeNavMesh(DoorOnLayerThreeScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(6.5f, 0, 5));
    ASSERT_TRUE(agent->SetDestination(Vector3f(13, 0, 5)));
    RunFrames(1);
    ASSERT_GT(RecordOf(agent).cornerCount, 0);
    // Measured from the corridor, where sampling starts, and not from the transform, which may
    // differ slightly.
    const Vector3f start(RecordOf(agent).corridor.GetPosition()[0], 0, RecordOf(agent).corridor.GetPosition()[2]);
    NavMeshHitRecord hit;
    // Every layer passable: the ray reaches the cut point, whose distance is the one asked for.
    EXPECT_FALSE(agent->SamplePathPosition(-1, 3.0f, hit));
    EXPECT_FLOAT_EQ(hit.distance, 3.0f);
    EXPECT_EQ(hit.hit, 0);
    // Layer 3 closed: the door's edge, about 1.5 from the agent, stops the ray, whether the segment
    // is walked whole (10) or cut short of its corner (5).
    const float toDoor = 8.0f - start.x;
    // The segment to x 13 is about 6.5 long: 10 goes past its end, while 5 would stop near x 11.5,
    // beyond the door's near edge.
    for (const float distance : {10.0f, 5.0f})
    {
        // Clears bit 3 only, so the ground before the door stays open.
        EXPECT_TRUE(agent->SamplePathPosition(~(1 << 3), distance, hit)) << distance;
        EXPECT_NEAR(hit.distance, toDoor, 1e-3f) << distance;
        EXPECT_EQ(hit.hit, 1) << distance;
        EXPECT_NEAR(hit.position.x, 8.0f, 1e-3f) << distance;
    }
    // Nothing to sample: no distance (or none that is a number) answers the agent's own place.
    for (const float distance : {0.0f, -1.0f, std::nanf("")})
    {
        EXPECT_FALSE(agent->SamplePathPosition(-1, distance, hit));
        EXPECT_EQ(hit.distance, 0.0f);
        EXPECT_EQ(hit.hit, 0);
        // Bit 0, the layer of the ground under the agent.
        EXPECT_EQ(hit.mask, 1);
    }
    // The polygon under the agent closed: a hit where it stands.
    EXPECT_TRUE(agent->SamplePathPosition(~1, 5.0f, hit));
    EXPECT_EQ(hit.distance, 0.0f);
    EXPECT_EQ(hit.hit, 1);
}

TEST_F(NavMeshAgentPathTest, SamplingAcrossCornersAddsTheSegmentsBefore)
{
    LoadSettings(MakeNavMesh(MakeDoorScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(5, 0, 1));
    ASSERT_TRUE(agent->SetDestination(Vector3f(15, 0, 9)));
    RunFrames(1);
    const CrowdAgentRecord& record = RecordOf(agent);
    // One corner would give a single segment and leave nothing to add up.
    ASSERT_GE(record.cornerCount, 2);
    const float* p = record.corridor.GetPosition();
    const Vector3f first(record.cornerPoints[0], record.cornerPoints[1], record.cornerPoints[2]);
    // Corner points are stored as three floats each, so the first corner is the first three
    // values.
    const float firstLength = Distance(Vector3f(p[0], p[1], p[2]), first);
    NavMeshHitRecord hit;
    // Past the first corner and short of the second: cut in the second segment, no wall.
    const float asked = firstLength + 1.0f;
    EXPECT_FALSE(agent->SamplePathPosition(-1, asked, hit));
    // The distance counts from the agent, not from the last corner: with a first segment of 4,
    // sampling 5 has to answer 5 and not 1.
    EXPECT_FLOAT_EQ(hit.distance, asked);
    EXPECT_EQ(hit.hit, 0);
}

TEST_F(NavMeshAgentPathTest, LayerCostsAreBoundedAndGuarded)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(5, 0, 5));
    SceneLogCapture log;
    agent->SetLayerCost(3, 7.5f);
    EXPECT_EQ(agent->GetLayerCost(3), 7.5f);
    // Layers run from 0 to 31, so 32 is the first one out of range; it answers 0 and logs.
    EXPECT_EQ(agent->GetLayerCost(32), 0.0f);
    agent->SetLayerCost(unsigned(-1), 2.0f);
    // One message for reading layer 32 and one for setting unsigned(-1), which wraps to the
    // largest unsigned value.
    EXPECT_EQ(log.CountContaining("Index out of bounds"), 2);
    EXPECT_EQ(log.CountContaining("can only be called"), 0);

    agent->SetEnabled(false);
    EXPECT_EQ(agent->GetLayerCost(32), 0.0f);
    EXPECT_EQ(log.CountContaining("\"GetLayerCost\" can only be called on an active agent"), 1);
    // Still 2: out of the crowd the activity check answers first and the index is not looked at.
    EXPECT_EQ(log.CountContaining("Index out of bounds"), 2);
}

TEST_F(NavMeshAgentPathTest, TheNextAndCurrentLinkAreReportedAndALinkComponentIsSwitchedThroughItsOwner)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    LoadSettings(asset);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 8));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    // With automatic crossing off the agent waits on the link, which keeps it there for the
    // queries below.
    agent->SetAutoTraverseOffMeshLink(false);
    OffMeshLinkData data;
    // Without a path there is no link ahead, and the record has to say so.
    EXPECT_FALSE(agent->GetNextOffMeshLinkData(data));
    EXPECT_EQ(data.valid, 0);

    ASSERT_TRUE(agent->SetDestination(Vector3f(18, 0, 8)));
    RunFrames(1);
    ASSERT_TRUE(agent->GetNextOffMeshLinkData(data));
    EXPECT_EQ(data.valid, 1);
    EXPECT_EQ(data.activated, 1);
    // The id stored in the scene's baked connection, which belongs to no link component yet.
    EXPECT_EQ(data.ownerInstanceID, 101);
    EXPECT_EQ(data.linkType, 2);
    EXPECT_LT(Distance(data.startPos, Vector3f(6, 0, 8)), 0.2f);
    EXPECT_LT(Distance(data.endPos, Vector3f(14, 0, 8)), 0.2f);
    // A link ahead on the path is not the current one until the agent has reached it.
    EXPECT_FALSE(agent->GetCurrentOffMeshLinkData(data));

    // Gives up after 60 frames, or six seconds, so an agent that never arrives fails the test
    // instead of hanging it. The link starts 4 units away.
    for (int i = 0; i < 60 && !agent->IsOnOffMeshLink(); ++i)
        RunFrames(1);
    ASSERT_TRUE(agent->IsOnOffMeshLink());
    ASSERT_TRUE(agent->GetCurrentOffMeshLinkData(data));
    EXPECT_EQ(data.ownerInstanceID, 101);
    EXPECT_LT(Distance(data.endPos, Vector3f(14, 0, 8)), 0.2f);

    // A baked connection (its owner is no link component) is switched in the nav mesh itself.
    const nmNavPolyRef linkRef = agent->GetCurrentLinkRef();
    agent->ActivateCurrentOffMeshLink(false);
    std::uint32_t userId = 0, kind = 0;
    // Starts as true, so the false expected below must have been written by the query.
    bool usable = true;
    ASSERT_TRUE(asset->GetNavMesh()->GetOffMeshLinkInfo(linkRef, &userId, &kind, &usable));
    EXPECT_FALSE(usable);
    agent->ActivateCurrentOffMeshLink(true);
    ASSERT_TRUE(asset->GetNavMesh()->GetOffMeshLinkInfo(linkRef, &userId, &kind, &usable));
    EXPECT_TRUE(usable);

    // A link component that owns the baked connection is switched through the component.
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 8), Vector3f(14, 0, 8), linkRef);
    ASSERT_TRUE(asset->GetNavMesh()->GetOffMeshLinkInfo(linkRef, &userId, &kind, &usable));
    ASSERT_EQ(std::int32_t(userId), link->GetInstanceID());
    agent->ActivateCurrentOffMeshLink(false);
    // The component's own flag has changed. Switching only the nav mesh would leave it true, and
    // the link's next push would undo the switch.
    EXPECT_FALSE(link->GetActivated());
    agent->ActivateCurrentOffMeshLink(true);
    EXPECT_TRUE(link->GetActivated());

    agent->CompleteOffMeshLink();
    EXPECT_FALSE(agent->IsOnOffMeshLink());
    const float* p = RecordOf(agent).position;
    // Completing the link moves the crowd agent to the far end at x 14, with no frame run in
    // between.
    EXPECT_LT(Distance(Vector3f(p[0], p[1], p[2]), Vector3f(14, 0, 8)), 0.3f);
}

TEST_F(NavMeshAgentPathTest, MovingSlidesTheAgentAndTheTransformFollowsUnlessAHandlerDestroysIt)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(5, 0, 5), true);
    agent->Move(Vector3f(1, 0, 0));
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(6, 0, 5)), 1e-4f);
    // Past the edge the corridor slides along it.
    agent->Move(Vector3f(20, 0, 0));
    // The quad ends at x 10, so a move from 6 to 26 is cut off there.
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(10, 0, 5)), 1e-3f);
    // Without position updates only the crowd agent moves; nextPosition tells where it is.
    agent->SetUpdatePosition(false);
    agent->Move(Vector3f(-2, 0, 0));
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(10, 0, 5)), 1e-3f);
    // The transform stays at 10 while the crowd agent goes 2 back, to 8.
    EXPECT_LT(Distance(agent->GetNextPosition(), Vector3f(8, 0, 5)), 1e-3f);
    agent->SetNextPosition(Vector3f(7, 0, 5));
    EXPECT_LT(Distance(agent->GetNextPosition(), Vector3f(7, 0, 5)), 1e-3f);
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(10, 0, 5)), 1e-3f);
    // Turned on again because the last part needs Move to write the transform, which is what sends
    // the change message.
    agent->SetUpdatePosition(true);

    // The transform's change message destroys the agent: Move touches nothing afterwards.
    const int id = agent->GetInstanceID();
    g_DestroyWhenMoved = agent;
    agent->Move(Vector3f(0, 0, 1));
    EXPECT_EQ(InstanceIDToObject(id), nullptr);
    EXPECT_TRUE(Manager().GetAgents().empty());
    // One more frame shows that the crowd and the manager kept nothing of the destroyed agent.
    RunFrames(1);
}

TEST_F(NavMeshAgentPathTest, PathStateReadsFollowTheCrowdAndHaveValuesOutOfIt)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 2));
    ASSERT_TRUE(agent->SetDestination(Vector3f(8, 0, 2)));
    // The request is only queued here; the next frame finds the path.
    EXPECT_TRUE(agent->IsPathPending());
    RunFrames(1);
    EXPECT_FALSE(agent->IsPathPending());
    EXPECT_TRUE(agent->HasPath());
    EXPECT_EQ(agent->GetPathStatus(), 0);
    EXPECT_LT(Distance(agent->GetDestination(), Vector3f(8, 0, 2)), 1e-3f);
    EXPECT_LT(Distance(agent->GetPathEndPosition(), Vector3f(8, 0, 2)), 1e-3f);
    // Nothing stands between the agent and its goal, so the first corner to steer for is the
    // destination itself.
    EXPECT_LT(Distance(agent->GetSteeringTarget(), Vector3f(8, 0, 2)), 1e-3f);
    RunFrames(2);
    EXPECT_GT(agent->GetVelocity().x, 0.1f);
    EXPECT_GT(agent->GetDesiredVelocity().x, 0.1f);
    agent->SetVelocity(Vector3f(std::nanf(""), 0, 0));
    // A velocity that is not a number must not enter the crowd, where it would spread into the
    // agent's position.
    EXPECT_FALSE(std::isnan(RecordOf(agent).velocity[0]));

    agent->SetEnabled(false);
    EXPECT_FALSE(agent->HasPath());
    EXPECT_FALSE(agent->IsOnOffMeshLink());
    // Out of the crowd the status changes from 0 to 2, and the positions below fall back to the
    // transform or to the stored destination.
    EXPECT_EQ(agent->GetPathStatus(), 2);
    EXPECT_EQ(agent->GetVelocity().x, 0.0f);
    EXPECT_LT(Distance(agent->GetSteeringTarget(), PositionOf(agent)), 1e-6f);
    EXPECT_LT(Distance(agent->GetNextPosition(), PositionOf(agent)), 1e-6f);
    EXPECT_LT(Distance(agent->GetPathEndPosition(), agent->GetMeshDestination()), 1e-6f);
}

// With the baked links switched off, only a link component's connection crosses the gap: a path a
// script found through it is adopted and walked.
TEST_F(NavMeshAgentPathTest, APathThroughALinkComponentsConnectionIsAdoptedAndWalked)
{
    NavMesh* asset = MakeNavMesh(MakeOffMeshScene());
    NavMeshSettings* settings = LoadSettings(asset);
    nmTiledNavMesh* mesh = asset->GetNavMesh();
    // Tile 0 of this scene holds two baked connections, and either one left on could offer a way
    // across.
    for (int i = 0; i < 2; ++i)
        settings->SetOffMeshConnectionActivated(mesh->EncodeOffMeshConnectionRef(0, i), false);
    OffMeshLink* link = MakeLink(Vector3f(6, 0, 5), Vector3f(14, 0, 8));
    // The step updates the listed link, which makes its dynamic connection.
    Manager().Step(0.1f);
    ASSERT_NE(link->GetDynamicConnection(), 0u);
    NavMeshAgent* agent = MakeAgent(Vector3f(2, 0, 5));
    NavMeshPathRecord path;
    // Three entries: the ground on the near side, the connection, the ground on the far side.
    ASSERT_EQ(asset->CalculatePolygonPath(path, Vector3f(2, 0, 5), Vector3f(16, 0, 8), DefaultFilter()), 3);
    // A connection is named in the path by its own reference, just as a polygon is, so SetPath has
    // to accept a dynamic one there.
    ASSERT_EQ(path.polygons[1], link->GetDynamicConnection());
    ASSERT_TRUE(agent->SetPath(path));
    // Ten seconds to walk to x 6, cross to x 14 and go on to x 16.
    RunFrames(100);
    EXPECT_LT(Distance(PositionOf(agent), Vector3f(16, 0, 8)), 0.1f);
}
