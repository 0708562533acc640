/*
 * Runs whole worlds through p2World::Step and checks what a caller can observe: poses, velocities,
 * sleep state, contact events and profile times. Each test builds a small scene with the shared
 * helpers, steps it at a fixed rate and compares the outcome with values worked out from the
 * scene's geometry. Events are read as text from a RecordingListener, whose Take also empties it,
 * so every check covers just the steps since the last one. Bodies belong to their world, so the
 * raw pointers held here are valid only while that world lives.
 */
#include "Runtime/Physics2D/Solver/Contact/Contact.h"
#include "Runtime/Physics2D/Solver/Tests/WorldTestScenes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace p2test;

namespace
{
// Stacks unit boxes on the ground with their faces just meeting: box i is centred at 0.5 + i, so
// the lowest rests on y = 0. The result runs from bottom to top, so back() is the top box.
std::vector<p2Body*> BuildStack(p2World& world, int32 count)
{
    std::vector<p2Body*> boxes;
    for (int32 i = 0; i < count; ++i)
    {
        p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f + 1.0f * static_cast<float>(i)));
        AddBox(box, 0.5f, 0.5f);
        boxes.push_back(box);
    }
    return boxes;
}

// True for an empty list as well, since no body in it is awake.
bool AllAsleep(const std::vector<p2Body*>& bodies)
{
    for (const p2Body* b : bodies)
        if (b->IsAwake())
            return false;
    return true;
}

TEST(p2WorldStep, StackOfTenBoxesSettlesAndItsIslandSleeps)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    AddGround(world);
    std::vector<p2Body*> boxes = BuildStack(world, 10);

    // -1 means that no box has slept yet, and it also keeps the loop going. The limit of 1200
    // steps is 20 simulated seconds.
    int32 sleepStep = -1;
    for (int32 step = 0; step < 1200 && sleepStep < 0; ++step)
    {
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        bool anyAsleep = false;
        // Looks for the first sleeper rather than waiting for all of them, so a stack falling
        // asleep box by box would fail the check below.
        for (const p2Body* b : boxes)
            anyAsleep = anyAsleep || !b->IsAwake();
        if (anyAsleep)
        {
            // One island: all of it sleeps at once.
            EXPECT_TRUE(AllAsleep(boxes)) << "step " << step;
            sleepStep = step;
        }
    }

    ASSERT_GE(sleepStep, 0) << "the stack never fell asleep";
    // Falling asleep takes at least the time to sleep of stillness.
    EXPECT_GE(static_cast<float>(sleepStep + 1) * kStep, p2_timeToSleep);
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const p2Vec2& p = boxes[i]->GetPosition();
        EXPECT_NEAR(p.x, 0.0f, 0.05f) << "box " << i;
        EXPECT_NEAR(p.y, 0.5f + static_cast<float>(i), 0.1f) << "box " << i;
        // Exact zero, not a tolerance: a body may still creep below the sleep tolerance when it is
        // put to sleep, so its velocity has to be cleared at that moment.
        EXPECT_EQ(boxes[i]->GetLinearVelocity().x, 0.0f);
        EXPECT_EQ(boxes[i]->GetAngularVelocity(), 0.0f);
    }

    // A sleeping stack costs nothing and stays where it is.
    p2Vec2 top = boxes.back()->GetPosition();
    StepWorld(world, 60);
    // Compared without tolerance, because even the smallest drift would mean that the sleeping
    // stack was still being integrated.
    EXPECT_EQ(boxes.back()->GetPosition(), top);
    EXPECT_TRUE(AllAsleep(boxes));
}

TEST(p2WorldStep, SleepingIsOffWhenTheWorldDisallowsIt)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    world.SetAllowSleeping(false);
    AddGround(world);
    std::vector<p2Body*> boxes = BuildStack(world, 3);
    // 300 steps are five simulated seconds, long enough for a low stack to come to rest.
    StepWorld(world, 300);
    for (const p2Body* b : boxes)
        EXPECT_TRUE(b->IsAwake());
}

// One impact: the speed threshold set for the world, the ball's speed towards the ground, and
// whether it should rebound.
struct BounceCase
{
    const char* name;
    float threshold;
    float approachSpeed;
    bool bounces;
};

TEST(p2WorldStep, RestitutionAppliesOnlyAboveTheVelocityThreshold)
{
    const BounceCase cases[] = {
        {"fast impact bounces", 1.0f, 3.0f, true},
        {"slow impact stops", 1.0f, 0.5f, false},
        {"lower threshold lets the slow impact bounce", 0.2f, 0.5f, true},
    };
    for (const BounceCase& c : cases)
    {
        // Destroyed at the end of each pass, so the threshold of one case does not leak into the
        // next or into another test.
        TunableGuard guard;
        p2TunableValues values;
        values.velocityThreshold = c.threshold;
        p2SetTunables(values);

        // Without gravity the ball's velocity changes only through the contact, so the speed read
        // afterwards is the rebound speed itself.
        p2World world(p2Vec2(0.0f, 0.0f));
        AddGround(world);
        // Leaves a gap of half a step's travel under the ball. At speed 3 the gap is 0.5 * 3 / 60
        // = 0.025 while a step covers 0.05, so the ball reaches the ground within the first step
        // at either speed.
        p2Body* ball = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.5f + 0.5f * c.approachSpeed * kStep));
        // Restitution 1 and no friction: a bounce should return the full approach speed.
        AddCircle(ball, 0.5f, 1.0f, false, 0.0f, 1.0f);
        ball->SetLinearVelocity(p2Vec2(0.0f, -c.approachSpeed));

        StepWorld(world, 3);
        float vy = ball->GetLinearVelocity().y;
        if (c.bounces)
            EXPECT_NEAR(vy, c.approachSpeed, 0.02f * c.approachSpeed) << c.name;
        else
            EXPECT_NEAR(vy, 0.0f, 1e-4f) << c.name;
    }
}

TEST(p2WorldStep, ABodyFasterThanTheCapMovesExactlyTheMaximumTranslation)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* body = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddCircle(body, 0.5f);
    // Asks for 10000 / 60, about 167 units in one step, far beyond the cap.
    body->SetLinearVelocity(p2Vec2(10000.0f, 0.0f));

    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_NEAR(body->GetPosition().x, p2_maxTranslation, 1e-3f);
    // The cap scales the velocity itself and not just the move, so the body reports the reduced
    // speed afterwards.
    EXPECT_NEAR(body->GetLinearVelocity().x, p2_maxTranslation / kStep, 0.5f);

    // A kinematic body is capped the same way.
    p2Body* kinematic = AddBody(world, p2_kinematicBody, p2Vec2(0.0f, 10.0f));
    kinematic->SetLinearVelocity(p2Vec2(0.0f, -30000.0f));
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_NEAR(kinematic->GetPosition().y, 10.0f - p2_maxTranslation, 1e-3f);
}

// A dynamic body whose motion left the numbers pushes NaN impulses into its contacts; the ground and
// a kinematic body it touches keep their own motion, so what lands on the ground later rests.
TEST(p2WorldStep, ABodyWhoseMotionLeftTheNumbersLeavesStaticAndKinematicBodiesWhole)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        p2Vec2 velocity;
        float angularVelocity;
    } corruptions[] = {
        {"NaN velocity", p2Vec2(nan, 0.0f), 0.0f},
        {"NaN spin", p2Vec2(0.0f, 0.0f), nan},
        {"infinite velocity", p2Vec2(0.0f, -std::numeric_limits<float>::infinity()), 0.0f},
    };
    for (const auto& c : corruptions)
    {
        SCOPED_TRACE(c.name);
        p2World world(p2Vec2(0.0f, -10.0f));
        p2Body* ground = AddGround(world);
        // The kinematic box spans x from -1.5 to -0.5, so its right face meets the left face of
        // the wild box added below.
        p2Body* kinematic = AddBody(world, p2_kinematicBody, p2Vec2(-1.0f, 0.5f));
        AddBox(kinematic, 0.5f, 0.5f);
        kinematic->SetLinearVelocity(p2Vec2(0.0f, 0.5f));
        // Set 0.01 into the ground, so that it touches the ground from the first step on.
        p2Body* wild = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.49f));
        AddBox(wild, 0.5f, 0.5f);
        // A healthy step first, so the contacts with the ground and the kinematic box exist before
        // the motion is corrupted.
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        wild->SetLinearVelocity(c.velocity);
        wild->SetAngularVelocity(c.angularVelocity);
        world.Step(kStep, kVelocityIterations, kPositionIterations);

        // The ground is compared exactly: a static body has no velocity, so not even rounding may
        // move it.
        EXPECT_EQ(ground->GetPosition().x, 0.0f);
        EXPECT_EQ(ground->GetPosition().y, -0.5f);
        EXPECT_EQ(ground->GetAngle(), 0.0f);
        EXPECT_EQ(ground->GetLinearVelocity().x, 0.0f);
        EXPECT_EQ(ground->GetAngularVelocity(), 0.0f);
        EXPECT_EQ(kinematic->GetPosition().x, -1.0f);
        // Two steps at speed 0.5 add 2 * 0.5 / 60 = 0.0167, the same as if nothing had touched the
        // box.
        EXPECT_NEAR(kinematic->GetPosition().y, 0.5f + 2.0f * kStep * 0.5f, 1e-6f);
        EXPECT_EQ(kinematic->GetAngle(), 0.0f);
        EXPECT_EQ(kinematic->GetLinearVelocity().y, 0.5f);

        // The corrupted body goes first, so the new box meets only what it left behind.
        world.DestroyBody(wild);
        p2Body* box = AddBody(world, p2_dynamicBody, p2Vec2(3.0f, 2.0f));
        AddBox(box, 0.5f, 0.5f);
        // The box falls 1.5 units, which takes about 0.55 seconds; 120 steps are two seconds and
        // leave it time to come to rest.
        StepWorld(world, 120);
        EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.02f);
        EXPECT_NEAR(box->GetPosition().x, 3.0f, 0.02f);
    }
}

TEST(p2WorldStep, AZeroLengthStepRefreshesSensorsWithoutIntegrating)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    RecordingListener listener;
    world.SetContactListener(&listener);
    p2Body* trigger = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    AddBox(trigger, 1.0f, 1.0f, 0.0f, true);
    p2Body* body = AddBody(world, p2_dynamicBody, p2Vec2(0.5f, 0.0f));
    AddCircle(body, 0.25f);
    body->SetLinearVelocity(p2Vec2(1.0f, 0.0f));

    // The circle lies inside the trigger from the start, so updating contacts alone is enough to
    // report it, while gravity and velocity have no time to act.
    world.Step(0.0f, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(listener.Take(), "begin");
    EXPECT_EQ(body->GetPosition(), p2Vec2(0.5f, 0.0f));
    EXPECT_EQ(body->GetLinearVelocity(), p2Vec2(1.0f, 0.0f));
    // No step of real length has run yet, so there is no earlier step length to invert.
    EXPECT_EQ(world.GetInverseDt0(), 0.0f);

    // Teleport out of the trigger but inside the fat boxes: the next zero
    // step ends the sensor contact.
    body->SetTransform(p2Vec2(1.3f, 0.0f), 0.0f);
    // The circle's left edge is now at 1.3 - 0.25 = 1.05, just past the trigger's edge at 1.0.
    // Only the exact shape test can tell them apart while the enlarged boxes still overlap.
    world.Step(0.0f, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(listener.Take(), "end");
    EXPECT_EQ(body->GetPosition(), p2Vec2(1.3f, 0.0f));

    world.Step(kStep, kVelocityIterations, kPositionIterations);
    EXPECT_FLOAT_EQ(world.GetInverseDt0(), 60.0f);
}

// Body types for a pair of overlapping boxes. Only the first can be a sensor; the expected events
// are in the form Take returns, joined by spaces.
struct PairCase
{
    const char* name;
    p2BodyType typeA;
    p2BodyType typeB;
    bool sensorA;
    int32 expectedContacts;
    const char* expectedEvents;
};

TEST(p2WorldStep, NonDynamicPairsMeetOnlyThroughSensors)
{
    // A trigger lets a kinematic body meet a static or kinematic one, but two static bodies get no
    // contact even with a trigger. Only the solid pair with a dynamic body is solved, hence its
    // pre and post events.
    const PairCase cases[] = {
        {"kinematic with kinematic", p2_kinematicBody, p2_kinematicBody, false, 0, ""},
        {"kinematic trigger with kinematic", p2_kinematicBody, p2_kinematicBody, true, 1, "begin"},
        {"kinematic with static", p2_kinematicBody, p2_staticBody, false, 0, ""},
        {"kinematic trigger with static", p2_kinematicBody, p2_staticBody, true, 1, "begin"},
        {"static trigger with static", p2_staticBody, p2_staticBody, true, 0, ""},
        {"dynamic with static", p2_dynamicBody, p2_staticBody, false, 1, "begin pre post"},
    };
    for (const PairCase& c : cases)
    {
        p2World world(p2Vec2(0.0f, 0.0f));
        DynamicOrSensorFilter filter;
        RecordingListener listener;
        world.SetContactFilter(&filter);
        world.SetContactListener(&listener);
        // Boxes of half-width 1 whose centres are 0.5 apart overlap from the start, so a single
        // step shows whether a contact is made.
        p2Body* a = AddBody(world, c.typeA, p2Vec2(0.0f, 0.0f));
        AddBox(a, 1.0f, 1.0f, 1.0f, c.sensorA);
        p2Body* b = AddBody(world, c.typeB, p2Vec2(0.5f, 0.0f));
        AddBox(b, 1.0f, 1.0f, 1.0f);

        world.Step(kStep, kVelocityIterations, kPositionIterations);
        EXPECT_EQ(world.GetContactCount(), c.expectedContacts) << c.name;
        EXPECT_EQ(listener.Take(), c.expectedEvents) << c.name;
    }
}

// A fast body against a thin wall; the wall is static or a heavy dynamic box.
float FinalXAgainstThinWall(bool continuous, bool bullet, p2BodyType wallType)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    world.SetContinuousPhysics(continuous);
    p2Body* wall = AddBody(world, wallType, p2Vec2(10.0f, 0.0f));
    // The wall covers x from 9.95 to 10.05. With the shot's radius of 0.1 they overlap only while
    // its centre is between 9.85 and 10.15, a band that a fast body can jump in one step.
    AddBox(wall, 0.05f, 5.0f, 1000.0f);
    p2Body* shot = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddCircle(shot, 0.1f);
    shot->SetBullet(bullet);
    // 700 / 60 is about 11.7 units asked for in a step, many times the width of that band.
    shot->SetLinearVelocity(p2Vec2(700.0f, 0.0f));
    StepWorld(world, 6);
    return shot->GetPosition().x;
}

TEST(p2WorldStep, ContinuousCollisionStopsTunnellingThroughThinWalls)
{
    // The wall stands at x = 10, so a final x below 10 means the shot was stopped and one above 10
    // means it passed through.
    EXPECT_LT(FinalXAgainstThinWall(true, false, p2_staticBody), 10.0f) << "static wall, continuous";
    EXPECT_GT(FinalXAgainstThinWall(false, false, p2_staticBody), 10.0f) << "static wall, discrete only";
    EXPECT_LT(FinalXAgainstThinWall(true, true, p2_dynamicBody), 10.0f) << "dynamic wall, bullet";
    // Two ordinary dynamic bodies are left to the discrete solver.
    EXPECT_GT(FinalXAgainstThinWall(true, false, p2_dynamicBody), 10.0f) << "dynamic wall, no bullet";
}

TEST(p2WorldStep, SensorsNeverCauseTimeOfImpactEvents)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    p2Body* wall = AddBody(world, p2_staticBody, p2Vec2(10.0f, 0.0f));
    AddBox(wall, 0.05f, 5.0f, 0.0f, true);
    p2Body* shot = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddCircle(shot, 0.1f);
    // Even a bullet, the kind of body that gets the widest continuous checks, has to fly through a
    // sensor.
    shot->SetBullet(true);
    shot->SetLinearVelocity(p2Vec2(700.0f, 0.0f));
    StepWorld(world, 6);
    EXPECT_GT(shot->GetPosition().x, 10.0f);
}

TEST(p2WorldStep, RecordingListenerSeesEventsWhereTheStepPlacesThem)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    RecordingListener listener;
    world.SetContactListener(&listener);
    AddGround(world);
    p2Body* ball = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.6f));
    AddCircle(ball, 0.5f);

    // Taking the events after every step keeps them apart, so the order within one step and the
    // change to the next can both be checked.
    std::vector<std::string> perStep;
    for (int32 i = 0; i < 30; ++i)
    {
        world.Step(kStep, kVelocityIterations, kPositionIterations);
        perStep.push_back(listener.Take());
    }
    // Begin and pre-solve come from the contact update, post-solve after the
    // island solve, once per step while touching.
    size_t first = 0;
    // The ball starts 0.1 above the ground and lands after some 0.14 seconds, about nine steps, so
    // the leading entries are empty.
    while (first < perStep.size() && perStep[first].empty())
        ++first;
    // Has to stop the test here, because the lines below index with first. Landing well before the
    // last of the 30 steps also leaves an entry for first + 1.
    ASSERT_LT(first, perStep.size());
    EXPECT_EQ(perStep[first], "begin pre post");
    EXPECT_EQ(perStep[first + 1], "pre post");

    // Lifting the ball away ends the contact without pre or post-solve.
    ball->SetTransform(p2Vec2(0.0f, 0.65f), 0.0f);
    // A zero-length step updates contacts without moving anything, so the ball stays where it was
    // put and nothing is solved.
    world.Step(0.0f, kVelocityIterations, kPositionIterations);
    EXPECT_EQ(listener.Take(), "end");
}

TEST(p2WorldStep, SensorContactsHaveNoPointsAndNoSolveEvents)
{
    p2World world(p2Vec2(0.0f, 0.0f));
    RecordingListener listener;
    world.SetContactListener(&listener);
    p2Body* trigger = AddBody(world, p2_staticBody, p2Vec2(0.0f, 0.0f));
    AddBox(trigger, 1.0f, 1.0f, 0.0f, true);
    p2Body* body = AddBody(world, p2_dynamicBody, p2Vec2(0.0f, 0.0f));
    AddBox(body, 0.5f, 0.5f);
    StepWorld(world, 5);
    // Five steps give a single begin: an overlap that merely goes on reports nothing more, and no
    // step adds pre or post events.
    EXPECT_EQ(listener.Take(), "begin");
    ASSERT_NE(world.GetContactList(), nullptr);
    EXPECT_TRUE(world.GetContactList()->IsTouching());
    // A sensor contact records only that the shapes overlap, so there are no points for a solver
    // to work on.
    EXPECT_EQ(world.GetContactList()->GetManifold()->pointCount, 0);
}

// Captures the state of every body as raw bytes.
std::vector<unsigned char> Snapshot(p2World& world)
{
    std::vector<unsigned char> bytes;
    // Bodies are written in list order, so a difference in that order changes the bytes too.
    for (p2Body* b = world.GetBodyList(); b != nullptr; b = b->GetNext())
    {
        const unsigned char* xf = reinterpret_cast<const unsigned char*>(&b->m_xf);
        const unsigned char* sweep = reinterpret_cast<const unsigned char*>(&b->m_sweep);
        const unsigned char* v = reinterpret_cast<const unsigned char*>(&b->m_linearVelocity);
        bytes.insert(bytes.end(), xf, xf + sizeof(b->m_xf));
        bytes.insert(bytes.end(), sweep, sweep + sizeof(b->m_sweep));
        bytes.insert(bytes.end(), v, v + sizeof(b->m_linearVelocity));
    }
    return bytes;
}

// Builds every place, angle and shape from the loop index alone, so two calls start from identical
// inputs. Boxes, circles and bullets fall together to bring in contacts, sleeping and continuous
// collision.
std::vector<unsigned char> RunMixedScene()
{
    p2World world(p2Vec2(0.0f, -10.0f));
    AddGround(world);
    for (int32 i = 0; i < 40; ++i)
    {
        // Rows of 13, with i / 13 dividing as integers. Body 14 is in column 1 of row 1: x = -5 +
        // 0.37 = -4.63 and y = 1 + 1.1 + 0.05 * 2 = 2.2.
        float x = -5.0f + 0.37f * static_cast<float>(i % 13);
        float y = 1.0f + 1.1f * static_cast<float>(i / 13) + 0.05f * static_cast<float>(i % 3);
        p2Body* b = AddBody(world, p2_dynamicBody, p2Vec2(x, y), 0.1f * static_cast<float>(i));
        if (i % 2 == 0)
            AddBox(b, 0.3f, 0.2f);
        else
            AddCircle(b, 0.25f);
        // Multiples of 7 are both even and odd, so there are boxes and circles among the bullets.
        if (i % 7 == 0)
            b->SetBullet(true);
    }
    StepWorld(world, 240);
    return Snapshot(world);
}

TEST(p2WorldStep, TheSameInputsGiveBitIdenticalStates)
{
    std::vector<unsigned char> first = RunMixedScene();
    std::vector<unsigned char> second = RunMixedScene();
    // Has to stop the test on a mismatch, since memcmp reads first.size() bytes from both buffers.
    ASSERT_EQ(first.size(), second.size());
    // Compares bits rather than values, so a difference in the last place, or between 0 and -0,
    // counts as a failure.
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size()), 0);
}

TEST(p2WorldStep, TheProfileMeasuresThePhasesOfTheStep)
{
    p2World world(p2Vec2(0.0f, -10.0f));
    AddGround(world);
    BuildStack(world, 5);
    world.Step(kStep, kVelocityIterations, kPositionIterations);
    // A reference into the world, so it shows the figures of that world's latest step.
    const p2Profile& profile = world.GetProfile();
    // Every phase that ran over the stack's contacts took time on the nanosecond clock.
    EXPECT_GT(profile.collide, 0.0f);
    EXPECT_GT(profile.solve, 0.0f);
    EXPECT_GT(profile.solveInit, 0.0f);
    EXPECT_GT(profile.solveVelocity, 0.0f);
    EXPECT_GT(profile.solvePosition, 0.0f);
    // The phases are measured inside the step, one after the other; the island phases inside the solve.
    const float slack = 1e-4f; // float rounding of separately converted readings
    // The parts can only add up to less than the whole, because the step also spends time between
    // the phases it measures.
    EXPECT_LE(profile.collide + profile.solve + profile.solveTOI, profile.step + slack);
    EXPECT_LE(profile.solveInit + profile.solveVelocity + profile.solvePosition, profile.solve + slack);

    // A step of zero length solves nothing: the solve and its island phases measure nothing.
    p2World idle(p2Vec2(0.0f, -10.0f));
    AddGround(idle);
    BuildStack(idle, 5);
    idle.Step(0.0f, kVelocityIterations, kPositionIterations);
    const p2Profile& idleProfile = idle.GetProfile();
    EXPECT_EQ(idleProfile.solve, 0.0f);
    EXPECT_EQ(idleProfile.solveVelocity, 0.0f);
    EXPECT_EQ(idleProfile.solvePosition, 0.0f);
    // The step as a whole still takes time, since contacts are updated even when no time passes.
    EXPECT_GT(idleProfile.step, 0.0f);
}
} // namespace
