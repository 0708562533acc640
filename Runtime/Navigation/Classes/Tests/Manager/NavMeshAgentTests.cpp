/*
 * Runs agents against a real crowd on small nav meshes and checks the two sides that must agree:
 * the transform of the agent's object and the agent's record in the crowd. A test loads a nav mesh
 * through the fixture, makes agents, steps the manager in fixed slices of time and then compares
 * positions, flags and handles. A handle of -1 means the agent has no place in the crowd, though
 * it may still be in the manager's list. Further tests cover stored settings, including damaged
 * ones, and the turning arithmetic, which needs no scene. One file-wide pointer arms a handler
 * that destroys an agent in the middle of a step, so it has to be null again when a test ends.
 */
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/Tests/Manager/NavigationManagerFixture.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The agent a test wants destroyed by the next transform change its object hears of.
NavMeshAgent* g_DestroyOnMove = nullptr;

// Fires once per arming. The pointer is cleared before the destruction, so a transform message
// sent while the victim is being torn down finds null and cannot destroy it a second time.
void DestroyAgentOnTransformChanged(Object*, int, MessageData&)
{
    if (NavMeshAgent* victim = g_DestroyOnMove)
    {
        g_DestroyOnMove = nullptr;
        DestroyObjectImmediate(victim);
    }
}

// Off-mesh links hear transform changes in these tests: one on an agent's object stands for any
// component whose handler destroys things while the agents write their transforms.
void RegisterDestroyingLink()
{
    // The callback is tied to the link class, so an agent's object reacts to its own movement when
    // it also carries a link.
    RegisterMessageCallback(ClassID::OffMeshLink, kOnTransformChanged, &DestroyAgentOnTransformChanged,
                            kMessageParameterInt);
}

float AgentDistance(const Vector3f& a, const Vector3f& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
} // namespace

class NavMeshAgentTest : public NavigationManagerTest
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&NavigationClasses::SupplyClassImplementations, &RegisterDestroyingLink);
        CreatePersistentObjectManager();
        CreateJobScheduler();
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion may leave the pointer armed. Without this reset
        // the next test would destroy through a stale pointer.
        g_DestroyOnMove = nullptr;
        NavigationManagerTest::TearDown();
    }

    static Vector3f CrowdPositionOf(const NavMeshAgent* agent)
    {
        // Reads the crowd's own point, not the transform, so a test can tell when the two part.
        // The agent must have a handle of 0 or more, because the handle is used without a check.
        const float* p = Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle()).position;
        return Vector3f(p[0], p[1], p[2]);
    }
    static void RunFrames(int frames)
    {
        // Each frame is a tenth of a second, so RunFrames(5) is half a second of walking and
        // RunFrames(60) is six.
        for (int i = 0; i < frames; ++i)
            Manager().Step(0.1f);
    }
};

TEST_F(NavMeshAgentTest, AnAgentWalksToItsDestinationAndItsTransformFollowsFacingTheWay)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(2.0f, 0.0f, 2.0f));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    ASSERT_EQ(Manager().GetAgents().size(), 1u);
    // Before a destination is set, the agent reports the place where it stands.
    EXPECT_LT(AgentDistance(agent->GetDestination(), Vector3f(2, 0, 2)), 0.01f);

    ASSERT_TRUE(agent->SetDestination(Vector3f(8.0f, 0.0f, 2.0f)));
    EXPECT_NE(agent->GetFlags() & NavMeshAgent::kHasDestination, 0);
    RunFrames(5);
    const Vector3f midway = PositionOf(agent);
    // The walk goes from x = 2 to x = 8. The bounds show that the agent has set off but has not
    // yet arrived after half a second.
    EXPECT_GT(midway.x, 2.2f);
    EXPECT_LT(midway.x, 7.9f);
    // Walking along +x: the heading turns from 0 toward pi/2 about the up axis, pitch and roll gone.
    const Quaternionf turned = agent->GetGameObject()->QueryComponent<Transform>()->GetRotation();
    // With x and z at zero, the quaternion is a turn about the up axis alone.
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
    EXPECT_GT(agent->GetYaw(), 0.1f);

    RunFrames(60);
    EXPECT_LT(AgentDistance(PositionOf(agent), Vector3f(8, 0, 2)), 0.05f);
    // Yaw is measured from +z toward +x, so facing +x is a quarter turn, pi/2 = 1.5708.
    EXPECT_NEAR(agent->GetYaw(), 1.5707964f, 0.05f);

    // A stopping distance turns the rest into arrival; the crowd is told to stop.
    agent->SetStoppingDistance(2.0f);
    // The new target is 4 units away along z. With a stopping distance of 2 the agent should halt
    // roughly halfway, near z = 4.
    ASSERT_TRUE(agent->SetDestination(Vector3f(8.0f, 0.0f, 6.0f)));
    RunFrames(40);
    EXPECT_NE(agent->GetFlags() & NavMeshAgent::kArrived, 0);
    // The lower bound shows that the agent did not walk on to the target. The upper one allows
    // 0.05 over the stopping distance of 2.
    EXPECT_GT(AgentDistance(PositionOf(agent), Vector3f(8, 0, 6)), 0.5f);
    EXPECT_LT(AgentDistance(PositionOf(agent), Vector3f(8, 0, 6)), 2.05f);

    // A base offset keeps the transform that far above the crowd's point.
    agent->SetBaseOffset(1.0f);
    // One step is enough to bring the transform up to the new offset. The crowd's point stays on
    // the mesh, which is why the difference in y is compared and not the height itself.
    RunFrames(1);
    EXPECT_NEAR(PositionOf(agent).y - CrowdPositionOf(agent).y, 1.0f, 1e-4f);
}

TEST_F(NavMeshAgentTest, MovingTheTransformWarpsTheCrowdAgentButTheAgentsOwnWriteDoesNot)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(2.0f, 0.0f, 2.0f));
    ASSERT_GE(agent->GetCrowdHandle(), 0);
    // A write from outside the agent. The crowd position is checked without a step in between, so
    // the warp has to happen inside the transform change itself.
    agent->GetGameObject()->QueryComponent<Transform>()->SetPosition(Vector3f(6.0f, 0.0f, 7.0f));
    EXPECT_LT(AgentDistance(CrowdPositionOf(agent), Vector3f(6, 0, 7)), 1e-4f);

    // Stop(true) leaves the transform where it is while the crowd may still drift.
    ASSERT_TRUE(agent->SetDestination(Vector3f(1.0f, 0.0f, 1.0f)));
    RunFrames(3);
    const Vector3f before = PositionOf(agent);
    agent->Stop(true);
    // Stop(true) switches off the writing of positions, so the three frames below must leave the
    // transform where it was.
    EXPECT_FALSE(agent->GetUpdatePosition());
    RunFrames(3);
    EXPECT_LT(AgentDistance(PositionOf(agent), before), 1e-5f);
    // A new destination resumes: the crowd agent is put back at the transform.
    ASSERT_TRUE(agent->SetDestination(Vector3f(1.0f, 0.0f, 1.0f)));
    // SetDestination undoes both effects of the stop: position writing is on again and the stopped
    // flag is gone. No step runs before the crowd position is compared, so the agent is put back
    // within the call.
    EXPECT_TRUE(agent->GetUpdatePosition());
    EXPECT_EQ(agent->GetFlags() & NavMeshAgent::kStopped, 0);
    EXPECT_LT(AgentDistance(CrowdPositionOf(agent), before), 1e-4f);
}

TEST_F(NavMeshAgentTest, AgentsWithoutNavMeshOrOffItReportAndOperationsRefuse)
{
    {
        // This capture has its own scope, so its message is not counted with those of the second
        // half. The agent's object is destroyed for a similar reason: the list below must hold one
        // agent.
        SceneLogCapture log;
        NavMeshAgent* agent = MakeAgent(Vector3f(2.0f, 0.0f, 2.0f));
        EXPECT_EQ(log.CountContaining("Failed to create agent because there is no valid NavMesh"), 1);
        EXPECT_EQ(agent->GetCrowdHandle(), -1);
        DestroyObjectImmediate(agent->GetGameObject());
    }
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    SceneLogCapture log;
    NavMeshAgent* agent = MakeAgent(Vector3f(50.0f, 0.0f, 50.0f));
    EXPECT_EQ(log.CountContaining("Failed to create agent because it is not close enough to the NavMesh"), 1);
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    // Being listed and being in the crowd are separate: the agent that found no mesh nearby is
    // still registered with the manager.
    EXPECT_EQ(Manager().GetAgents().size(), 1u);

    EXPECT_FALSE(agent->SetDestination(Vector3f(5, 0, 5)));
    EXPECT_EQ(log.CountContaining("\"SetDestination\" can only be called on an active agent that has been placed on a "
                                  "NavMesh."),
              1);
    agent->Stop(false);
    EXPECT_EQ(log.CountContaining("\"Stop\" can only be called"), 1);
    // A refused Stop must not leave its flag behind, or the agent would count as stopped once it
    // joins the crowd.
    EXPECT_EQ(agent->GetFlags() & NavMeshAgent::kStopped, 0);
    // With no path to measure, the distance is infinite and not 0, which a caller could take for
    // arrival.
    EXPECT_EQ(agent->GetRemainingDistance(), std::numeric_limits<float>::infinity());
    // Steps must pass over a listed agent without a handle and leave its transform alone.
    RunFrames(2);
    EXPECT_LT(AgentDistance(PositionOf(agent), Vector3f(50, 0, 50)), 1e-5f);

    // A warp far away still moves the transform; one onto the mesh joins.
    EXPECT_FALSE(agent->Warp(Vector3f(-40, 0, 3)));
    // The count is 2 because the same capture already holds the message from the agent's creation
    // at (50, 0, 50).
    EXPECT_EQ(log.CountContaining("not close enough to the NavMesh"), 2);
    EXPECT_LT(AgentDistance(PositionOf(agent), Vector3f(-40, 0, 3)), 1e-5f);
    EXPECT_TRUE(agent->Warp(Vector3f(5, 0, 5)));
    EXPECT_TRUE(agent->SetDestination(Vector3f(9, 0, 9)));

    // Disabling leaves the crowd and the list; enabling joins again.
    agent->SetEnabled(false);
    EXPECT_EQ(agent->GetCrowdHandle(), -1);
    EXPECT_TRUE(Manager().GetAgents().empty());
    agent->SetEnabled(true);
    EXPECT_GE(agent->GetCrowdHandle(), 0);
    EXPECT_EQ(Manager().GetAgents().size(), 1u);
}

TEST_F(NavMeshAgentTest, AnAgentDestroyedWhileTheAgentsWriteTheirTransformsLeavesTheStepSound)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    // The extra argument gives this agent's object the link whose handler does the destroying. The
    // other two are made without it.
    NavMeshAgent* first = MakeAgent(Vector3f(2.0f, 0.0f, 2.0f), true);
    NavMeshAgent* second = MakeAgent(Vector3f(2.0f, 0.0f, 8.0f));
    NavMeshAgent* third = MakeAgent(Vector3f(8.0f, 0.0f, 8.0f));
    for (NavMeshAgent* agent : {first, second, third})
        ASSERT_TRUE(agent->SetDestination(Vector3f(5.0f, 0.0f, 5.0f)));
    // The ID is taken now so that the survivor can be looked up later through the object table,
    // and not just through a pointer that might have gone stale.
    const int thirdID = third->GetInstanceID();

    // The first agent's write reaches its link, which destroys the second agent, then the first.
    g_DestroyOnMove = second;
    // The agent destroyed here is not the one being written, so the list shrinks from three to two
    // while the step is still going over it.
    RunFrames(1);
    EXPECT_EQ(Manager().GetAgents().size(), 2u);
    // The harder case: the agent is destroyed by its own transform write, so nothing may touch it
    // once that write returns.
    g_DestroyOnMove = first;
    RunFrames(1);
    ASSERT_EQ(Manager().GetAgents().size(), 1u);
    EXPECT_EQ(InstanceIDToObject(thirdID), third);
    EXPECT_EQ(Manager().GetCrowd()->GetAgent(third->GetCrowdHandle()).active, 1);
    const Vector3f before = PositionOf(third);
    RunFrames(3);
    // The survivor must still walk, which shows that the steps go on after the list has changed
    // under them.
    EXPECT_GT(AgentDistance(PositionOf(third), before), 0.1f);
}

TEST_F(NavMeshAgentTest, SettingsRoundTripAndDamagedStoredValuesAreMadeSafe)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    struct Case
    {
        const char* file;
        bool bigEndian;
        // Both byte orders are written with type trees, and one file goes without them, so that
        // reading also works from the built-in layout alone.
        bool withTypeTrees;
    } cases[] = {{"little", false, true}, {"big", true, true}, {"bare", false, false}};
    for (const Case& c : cases)
    {
        NavMeshAgent* agent = Make<NavMeshAgent>();
        agent->SetRadius(0.75f);
        agent->SetHeight(3.0f);
        agent->SetSpeed(6.0f);
        agent->SetAvoidancePriority(42);
        agent->SetStoppingDistance(0.25f);
        agent->SetAutoRepath(false);
        agent->SetWalkableMask(0x5u);
        agent->SetObstacleAvoidanceType(2);
        WriteFile(c.file, {agent}, c.bigEndian, c.withTypeTrees);
        NavMeshAgent* loaded = Load<NavMeshAgent>(c.file, 1);
        ASSERT_NE(loaded, nullptr) << c.file;
        EXPECT_EQ(loaded->GetRadius(), 0.75f) << c.file;
        EXPECT_EQ(loaded->GetHeight(), 3.0f) << c.file;
        EXPECT_EQ(loaded->GetSpeed(), 6.0f) << c.file;
        EXPECT_EQ(loaded->GetAvoidancePriority(), 42) << c.file;
        EXPECT_EQ(loaded->GetStoppingDistance(), 0.25f) << c.file;
        EXPECT_FALSE(loaded->GetAutoRepath()) << c.file;
        EXPECT_EQ(loaded->GetWalkableMask(), 0x5u) << c.file;
        EXPECT_EQ(loaded->GetObstacleAvoidanceType(), 2) << c.file;
    }

    // Stored values no setter would give: each is brought into range when loaded.
    NavMeshAgent* agent = Make<NavMeshAgent>();
    // The four values differ from one another, because the patching below finds a field by its
    // bytes and needs each pattern to lead to the right one.
    agent->SetRadius(0.75f);
    agent->SetSpeed(6.0f);
    agent->SetAvoidancePriority(42);
    agent->SetHeight(3.0f);
    TestSerializedFile description = DescribeObjectsAsFile({agent});
    DeleteObject(agent);
    // Overwrites the first place where the four bytes of a value occur, trying each offset in
    // turn. Writing the bound as i + 4 <= size keeps it from wrapping round on data shorter than
    // four bytes. A false result means that the value was not stored as expected, and the test
    // stops there.
    auto patch = [&](const void* from, const void* to) {
        ByteArray& data = description.objects[0].data;
        for (std::size_t i = 0; i + 4 <= data.size(); ++i)
            if (std::memcmp(&data[i], from, 4) == 0)
            {
                std::memcpy(&data[i], to, 4);
                return true;
            }
        return false;
    };
    const float radius = 0.75f, speed = 6.0f, height = 3.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN(), negative = -5.0f, infinite = INFINITY;
    const int priority = 42, hugePriority = 1000;
    ASSERT_TRUE(patch(&radius, &nan));
    ASSERT_TRUE(patch(&speed, &negative));
    ASSERT_TRUE(patch(&height, &infinite));
    ASSERT_TRUE(patch(&priority, &hugePriority));
    // The bytes and their blocks go into fixture members, so they live on after this statement
    // while the stream is loaded from them.
    m_Bytes.push_back(WriteSerializedFile(description));
    m_Blocks.push_back(SplitIntoBlocks(m_Bytes.back(), kSerializedMemoryBlockSize));
    ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory("damaged", m_Blocks.back().blocks, 0,
                                                                 m_Bytes.back().size()));
    NavMeshAgent* loaded = Load<NavMeshAgent>("damaged", 1);
    ASSERT_NE(loaded, nullptr);
    // Each kind of damage has its own outcome: a radius of no number becomes the smallest radius,
    // a negative speed becomes 0, an infinite height becomes the default 2, and a priority of 1000
    // is cut to 99.
    EXPECT_EQ(loaded->GetRadius(), 1e-5f);
    EXPECT_EQ(loaded->GetSpeed(), 0.0f);
    EXPECT_EQ(loaded->GetHeight(), 2.0f);
    EXPECT_EQ(loaded->GetAvoidancePriority(), 99);
}

TEST_F(NavMeshAgentTest, SettingsReachTheCrowdScaledAndClamped)
{
    LoadSettings(MakeNavMesh(MakeSingleQuadScene()));
    NavMeshAgent* agent = MakeAgent(Vector3f(5.0f, 0.0f, 5.0f));
    Transform* transform = agent->GetGameObject()->QueryComponent<Transform>();
    struct Case
    {
        const char* name;
        Vector3f scale;
        // The expected radius is the default 0.5 times the larger horizontal scale, taken without
        // its sign: 0.5 x 3 = 1.5 and 0.5 x 4 = 2.
        float radius;
    } cases[] = {{"x2 z3", Vector3f(2, 1, 3), 1.5f}, {"negative x", Vector3f(-4, 1, 1), 2.0f}};
    for (const Case& c : cases)
    {
        transform->SetLocalScale(c.scale);
        EXPECT_FLOAT_EQ(Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle()).settings.radius, c.radius) << c.name;
    }
    agent->SetAvoidancePriority(150);
    EXPECT_EQ(agent->GetAvoidancePriority(), 99);
    // The crowd counts priority the other way round: 150 is cut to 99 and reaches the crowd as 99
    // - 99 = 0.
    EXPECT_EQ(Manager().GetCrowd()->GetAgent(agent->GetCrowdHandle()).settings.priority, 0);
    agent->SetRadius(-1.0f);
    EXPECT_EQ(agent->GetRadius(), 1e-5f);
    // The stopping distance only decides arrival: it is stored as given until the next consistency
    // check, which keeps an infinite one (always arrived) and makes the others 0.
    const struct
    {
        float given, checked;
    } distances[] = {{-2.0f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                     {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()}};
    for (const auto& d : distances)
    {
        agent->SetStoppingDistance(d.given);
        // NaN never equals itself, so that case needs isnan where the others can be compared
        // directly.
        EXPECT_TRUE(std::isnan(d.given) ? std::isnan(agent->GetStoppingDistance())
                                        : agent->GetStoppingDistance() == d.given)
            << d.given;
        // Setting the radius is what triggers the consistency check here. The value 0.5 does not
        // matter to the stopping distance.
        agent->SetRadius(0.5f);
        EXPECT_EQ(agent->GetStoppingDistance(), d.checked) << d.given;
    }
}

// Calls the turning function directly with a yaw in radians, the velocity along x and z, a limit
// of 120 degrees per second and a step of 0.1 s. The rate is (speed + 1) times the remaining
// angle, held to that limit. In the capped case 4 x 1.571 = 6.28 exceeds 2.094, so the step turns
// 0.209. Across 180 the result is not wrapped: 170 degrees becomes 174.
TEST(NavMeshAgentTurning, TheHeadingTurnsAtTheBoundedRateTheShortWayRound)
{
    const float kDeg = 3.14159274f / 180.0f;
    struct Case
    {
        const char* name;
        float yaw, vx, vz, expected;
    } cases[] = {
        // 120 degrees per second caps a 90 degree error at 2.094 per second.
        {"capped", 0.0f, 3.0f, 0.0f, 2.0943952f * 0.1f},
        // Ten degrees off at speed 3: (3 + 1) x 0.1745 per second.
        {"gradual", 80.0f * kDeg, 3.0f, 0.0f, 80.0f * kDeg + 4.0f * 10.0f * kDeg * 0.1f},
        {"too slow to turn", 0.3f, 0.03f, 0.0f, 0.3f},
        // +170 toward -170 goes through 180: +20 degrees at speed 1.
        {"through 180", 170.0f * kDeg, -std::sin(10.0f * kDeg), -std::cos(10.0f * kDeg),
         170.0f * kDeg + 2.0f * 20.0f * kDeg * 0.1f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(NavMeshAgent::TurnedYaw(c.yaw, c.vx, c.vz, 120.0f, 0.1f), c.expected, 1e-5f) << c.name;
}
