/*
 * Runs small scenes through the kit and checks how bodies fall, collide, get pushed and report
 * what they touch. A test builds actors with the fixture's helpers, sets flags, forces or targets
 * on them, advances the scene with Step and then reads the state back from the kit. Trigger and
 * contact events arrive by another path: they collect in the fixture's triggers and contacts
 * recorders while steps run, so a test that counts them must know what was recorded before. Flags
 * and groups are set before the step they should affect, and bodies made inside a loop are
 * released before the next pass.
 */
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cmath>

namespace
{
// With steps of 0.02 s the box has fallen for 0.1 s at the first check and moves at about 1 m/s.
// The drop of 2.5 m takes about 0.7 s, so the next 150 steps leave time to land and settle. The
// box is 0.5 from centre to face, so its centre rests at 0.5 over a floor whose top is y = 0.
TEST_F(BulletKitTest, BoxFallsCollidesRestsOnTheFloorAndSleeps)
{
    Floor();
    PhysicsActor* box = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(0, 3, 0), 1.0f);
    ASSERT_NE(box, nullptr);
    Step(5);
    EXPECT_LT(kit->GetLinearVelocity(box).y, -0.5f) << "falls";
    Step(150);
    EXPECT_NEAR(kit->GetGlobalPosition(box).y, 0.5f, 0.02f) << "rests on the floor's top";
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetLinearVelocity(box)), 0.0f, 0.05f);
    Step(100);
    EXPECT_TRUE(kit->IsSleeping(box));
    // A sleeping body reads exactly 0 here, and waking it puts the given counter back, which is
    // why the default shows up as 0.4 below.
    EXPECT_EQ(kit->GetWakeUpCounter(box), 0.0f);
    kit->WakeUp(box, kPhysicsDefaultWakeCounter);
    EXPECT_FALSE(kit->IsSleeping(box));
    EXPECT_NEAR(kit->GetWakeUpCounter(box), 0.4f, 1e-5f);
}

// The same push of 10 is given in six modes to a mass of 2. Impulses and forces are divided by the
// mass, velocity changes and accelerations are not, and forces and accelerations also scale with
// the step: 10 / 2 * 0.02 = 0.1 against 10 * 0.02 = 0.2. The smooth modes must match their plain
// forms after one step.
TEST_F(BulletKitTest, ForceModesChangeVelocityAsStated)
{
    struct Case
    {
        const char* name;
        PhysicsForceMode mode;
        float expectedChange; // of the velocity after one step, for 10 on a mass of 2
    };
    const Case cases[] = {
        {"impulse", kPhysicsImpulse, 5.0f},
        {"velocity change", kPhysicsVelocityChange, 10.0f},
        {"force", kPhysicsForce, 10.0f / 2.0f * kStep},
        {"acceleration", kPhysicsAcceleration, 10.0f * kStep},
        {"smooth impulse", kPhysicsSmoothImpulse, 5.0f},
        {"smooth velocity change", kPhysicsSmoothVelocityChange, 10.0f},
    };
    for (const Case& c : cases)
    {
        PhysicsShapeDesc shape = SphereShape(0.5f);
        PhysicsActor* body = Dynamic(shape, Vector3f(0, 100, 0), 2.0f);
        // Without gravity the push is the only cause of motion, so x shows the mode's effect alone
        // and y has to stay at 0.
        kit->SetBodyFlags(body, kPhysicsBodyDisableGravity);
        kit->AddForce(body, Vector3f(10, 0, 0), c.mode, true);
        Step(1);
        EXPECT_NEAR(kit->GetLinearVelocity(body).x, c.expectedChange, 1e-3f) << c.name;
        EXPECT_NEAR(kit->GetLinearVelocity(body).y, 0.0f, 1e-5f) << c.name;
        // The next case makes its body at the same place, so this one has to go first or the two
        // would overlap.
        kit->ReleaseActor(scene, body);
    }
}

// A kinematic body takes its motion from targets, not from forces. The pusher's front face starts
// at x = -1.5 and the ball's near side at x = -0.5, so the first move of 0.5 tests the target
// alone, without contact.
TEST_F(BulletKitTest, KinematicTargetIsReachedInOneStepAndPushesDynamicBodies)
{
    PhysicsActorDesc desc;
    desc.hasBody = true;
    desc.body.flags = kPhysicsBodyKinematic;
    const PhysicsShapeDesc pusherShape = BoxShape(Vector3f(0.5f, 0.5f, 0.5f));
    // The descriptor holds only a pointer to the shape, so pusherShape has to stay alive until
    // CreateActor has returned.
    desc.shapes = &pusherShape;
    desc.shapeCount = 1;
    desc.pose.position = Vector3f(-2, 0.5f, 0);
    PhysicsActor* pusher = kit->CreateActor(scene, desc);
    ASSERT_NE(pusher, nullptr);
    // There is no floor in this scene, so the ball would drop out of the pusher's path under
    // gravity.
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    PhysicsActor* ball = Dynamic(SphereShape(0.5f), Vector3f(0, 0.5f, 0), 1.0f);

    PhysicsPose target;
    target.position = Vector3f(-1.5f, 0.5f, 0);
    kit->MoveGlobalPose(pusher, target);
    Step(1);
    EXPECT_NEAR(kit->GetGlobalPosition(pusher).x, -1.5f, 1e-5f);
    for (int i = 0; i < 30; ++i)
    {
        // Thirty moves of 0.1 take the target from -1.5 to 1.5. At 0.02 s a step that is 5 m/s,
        // and the ball is met after about five moves. The sum builds up rounding, hence the looser
        // 1e-4 at the end compared with 1e-5 after the single move.
        target.position.x += 0.1f;
        kit->MoveGlobalPose(pusher, target);
        Step(1);
    }
    EXPECT_NEAR(kit->GetGlobalPosition(pusher).x, 1.5f, 1e-4f) << "a kinematic body goes where it is sent";
    EXPECT_GT(kit->GetGlobalPosition(ball).x, 1.5f) << "pushed ahead of the pusher";
    EXPECT_GT(kit->GetLinearVelocity(ball).x, 1.0f);
}

// Three equal boxes drop side by side onto one floor. The first is let through by its group, the
// second by a flag on its shape pair, and the third must still land, which shows that neither
// setting spreads to other shapes.
TEST_F(BulletKitTest, SeparatedGroupsNeverTouchAndAPairIgnoreHoldsForThatPairOnly)
{
    PhysicsActor* floor = Floor(2);
    PhysicsShapeDesc inGroup1 = BoxShape(Vector3f(0.5f, 0.5f, 0.5f));
    inGroup1.group = 1;
    PhysicsActor* separated = Dynamic(inGroup1, Vector3f(-4, 2, 0), 1.0f);
    PhysicsActor* ignored = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(0, 2, 0), 1.0f);
    PhysicsActor* resting = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(4, 2, 0), 1.0f);
    kit->SetGroupCollisionFlag(scene, 1, 2, false);
    // The flag was set for (1, 2) and is read as (2, 1): group pairs have no order. The shape pair
    // below is likewise set one way round and read the other.
    EXPECT_FALSE(kit->GetGroupCollisionFlag(scene, 2, 1));
    kit->SetShapePairFlags(scene, kit->GetShape(ignored, 0), kit->GetShape(floor, 0), kPhysicsIgnorePair);
    EXPECT_EQ(kit->GetShapePairFlags(scene, kit->GetShape(floor, 0), kit->GetShape(ignored, 0)), kPhysicsIgnorePair);
    // Two seconds of free fall cover almost 20 m, so a box that passes the floor ends far below
    // -3.
    Step(100);
    EXPECT_LT(kit->GetGlobalPosition(separated).y, -3.0f);
    EXPECT_LT(kit->GetGlobalPosition(ignored).y, -3.0f);
    EXPECT_NEAR(kit->GetGlobalPosition(resting).y, 0.5f, 0.02f);
}

// The ball overlaps the zone while its centre is between y = 0.75 and -0.75, which takes roughly a
// dozen steps. Enter and leave must come once each in that time, while stay may repeat, so only
// its lower bound is checked.
TEST_F(BulletKitTest, TriggerShapeNeverPushesButReportsEnterStayAndLeaveOnce)
{
    PhysicsShapeDesc triggerShape = BoxShape(Vector3f(1, 0.5f, 1));
    triggerShape.flags = kPhysicsTriggerEnable;
    PhysicsActor* zone = Static(triggerShape, Vector3f(0, 0, 0));
    PhysicsActor* ball = Dynamic(SphereShape(0.25f), Vector3f(0, 2, 0), 1.0f);
    ASSERT_NE(zone, nullptr);
    Step(60);
    EXPECT_LT(kit->GetGlobalPosition(ball).y, -2.0f) << "falls straight through";
    EXPECT_EQ(triggers.Count(kPhysicsTriggerOnEnter), 1);
    EXPECT_EQ(triggers.Count(kPhysicsTriggerOnLeave), 1);
    EXPECT_GE(triggers.Count(kPhysicsTriggerOnStay), 1);
    ASSERT_FALSE(triggers.events.empty());
    EXPECT_EQ(triggers.events.front().trigger, kit->GetShape(zone, 0));
    EXPECT_EQ(triggers.events.front().other, kit->GetShape(ball, 0));
    EXPECT_EQ(triggers.events.front().status, kPhysicsTriggerOnEnter);
    EXPECT_EQ(triggers.events.back().status, kPhysicsTriggerOnLeave);
    EXPECT_TRUE(contacts.records.empty()) << "a trigger makes no contact";
}

// The ball starts inside the zone, so the overlap is there without any motion. Three steps of zero
// length must report the enter once, not three times, and leave the height exactly as it was.
TEST_F(BulletKitTest, ZeroTimeStepMovesNothingButFindsTriggers)
{
    PhysicsShapeDesc triggerShape = BoxShape(Vector3f(1, 1, 1));
    triggerShape.flags = kPhysicsTriggerEnable;
    Static(triggerShape, Vector3f(0, 0, 0));
    PhysicsActor* ball = Dynamic(SphereShape(0.25f), Vector3f(0, 0.5f, 0), 1.0f);
    Step(3, 0.0f);
    EXPECT_EQ(kit->GetGlobalPosition(ball).y, 0.5f);
    EXPECT_EQ(triggers.Count(kPhysicsTriggerOnEnter), 1);
}

// The box's actor group decides which events come through: none for 0, start and end for 1, and
// touches in between as well for 2. The box lands, rests, and is then moved away to force the end
// of the contact.
TEST_F(BulletKitTest, ContactReportsFollowTheActorGroupsOfThePair)
{
    SetEngineActorGroups();
    struct Case
    {
        const char* name;
        int group;
        bool start;
        bool touches;
        bool end;
    };
    const Case cases[] = {{"group 0", 0, false, false, false}, {"group 1", 1, true, false, true}, {"group 2", 2, true, true, true}};
    PhysicsActor* floor = Floor();
    for (const Case& c : cases)
    {
        contacts.records.clear();
        PhysicsActor* box = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(0, 1, 0), 1.0f);
        kit->SetActorGroup(box, c.group);
        // The box has 0.5 m to fall, which takes about 16 of the 40 steps. The remaining 24 or so
        // are spent on the floor, which is where the lower bound of 20 touch reports comes from.
        Step(40);
        // Moving the box to y = 10 breaks the contact at once, and the two steps after it let the
        // kit notice and report the end.
        kit->SetGlobalPosition(box, Vector3f(0, 10, 0));
        Step(2);
        EXPECT_EQ(contacts.Count(kPhysicsNotifyOnStartTouch), c.start ? 1 : 0) << c.name;
        EXPECT_EQ(contacts.Count(kPhysicsNotifyOnEndTouch), c.end ? 1 : 0) << c.name;
        if (c.touches)
        {
            EXPECT_GE(contacts.Count(kPhysicsNotifyOnTouch), 20) << c.name;
        }
        else
        {
            EXPECT_EQ(contacts.Count(kPhysicsNotifyOnTouch), 0) << c.name;
        }
        for (const RecordedContact& record : contacts.records)
        {
            // The floor was made first, so it is actor 0 and normals point at it, away from the box.
            EXPECT_EQ(record.actors[0], floor) << c.name;
            EXPECT_EQ(record.actors[1], box) << c.name;
            // A record without points, such as the one for the end of a touch, has no contact to
            // take a normal from.
            if (record.points > 0)
            {
                EXPECT_LT(record.normal.y, -0.9f) << c.name;
            }
        }
        if (c.start)
        {
            // The first record is tested by mask because it may carry other event bits besides the
            // start. The last is compared whole, since the end must come alone.
            EXPECT_EQ(contacts.records.front().events & kPhysicsNotifyOnStartTouch, kPhysicsNotifyOnStartTouch);
            EXPECT_GT(contacts.records.front().points, 0);
            EXPECT_EQ(contacts.records.back().events, static_cast<std::uint32_t>(kPhysicsNotifyOnEndTouch));
            EXPECT_EQ(contacts.records.back().points, 0);
        }
        kit->ReleaseActor(scene, box);
    }
}

// A mass of 3 weighs about 29.4 N, and the tolerance of 3 allows a tenth of that. The box starts
// 0.05 above the floor, so after 60 steps the last record describes rest and not the landing.
TEST_F(BulletKitTest, RestingContactForceBalancesWeight)
{
    SetEngineActorGroups();
    Floor();
    PhysicsActor* box = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(0, 0.55f, 0), 3.0f);
    kit->SetActorGroup(box, 2);
    Step(60);
    ASSERT_FALSE(contacts.records.empty());
    // The floor is actor 0; the force on it is the box's weight, pointing down.
    EXPECT_NEAR(contacts.records.back().normalForce.y, -3.0f * 9.81f, 3.0f);
}

TEST_F(BulletKitTest, ReportsComeInCreationOrderOfThePairs)
{
    SetEngineActorGroups();
    PhysicsActor* floor = Floor();
    std::vector<PhysicsActor*> boxes;
    for (int i = 0; i < 4; ++i)
    {
        // Made right to left, so Bullet's own pair order would differ from creation order.
        boxes.push_back(Dynamic(BoxShape(Vector3f(0.4f, 0.4f, 0.4f)), Vector3f(6.0f - 3.0f * i, 0.41f, 0), 1.0f));
        // Group 1 reports starts but no touches, so four boxes landing within five steps give
        // exactly four records, one for each box. They begin only 0.01 above the floor.
        kit->SetActorGroup(boxes.back(), 1);
    }
    Step(5);
    ASSERT_EQ(contacts.records.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(contacts.records[i].actors[0], floor);
        EXPECT_EQ(contacts.records[i].actors[1], boxes[i]);
    }
}

// The two boxes overlap by 1.5 along x and are in group 2, the group that reports the most, so
// only their being static can keep the records empty.
TEST_F(BulletKitTest, StaticPairsNeverReport)
{
    SetEngineActorGroups();
    PhysicsActor* a = Static(BoxShape(Vector3f(1, 1, 1)), Vector3f(0, 0, 0));
    PhysicsActor* b = Static(BoxShape(Vector3f(1, 1, 1)), Vector3f(0.5f, 0, 0));
    kit->SetActorGroup(a, 2);
    kit->SetActorGroup(b, 2);
    Step(10);
    EXPECT_TRUE(contacts.records.empty());
}

// The limit cuts the length of the spin and not its setting: 100 comes back as 7, then as 20 once
// the limit is raised. The spin has to be set again because the first step already reduced it.
TEST_F(BulletKitTest, MaximumAngularVelocityIsAppliedAfterEachStep)
{
    PhysicsActor* body = Dynamic(SphereShape(0.5f), Vector3f(0, 100, 0), 1.0f);
    kit->SetBodyFlags(body, kPhysicsBodyDisableGravity);
    kit->SetAngularVelocity(body, Vector3f(0, 100, 0));
    Step(1);
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetAngularVelocity(body)), 7.0f, 1e-3f) << "the SDK's default";
    kit->SetMaxAngularVelocity(body, 20.0f);
    kit->SetAngularVelocity(body, Vector3f(0, 100, 0));
    Step(1);
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetAngularVelocity(body)), 20.0f, 1e-3f);
    EXPECT_EQ(kit->GetMaxAngularVelocity(body), 20.0f);
}

TEST_F(BulletKitTest, FrozenAxesKeepTheirPositionAndRotation)
{
    Floor();
    PhysicsActor* body = Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), Vector3f(0, 2, 0), 1.0f);
    kit->SetBodyFlags(body, kPhysicsBodyFrozenPositionY | kPhysicsBodyFrozenRotationX | kPhysicsBodyFrozenRotationY |
                                kPhysicsBodyFrozenRotationZ);
    // The impulse acts 0.5 above and 0.5 beside the centre, so a free body would start to spin.
    // With all rotation frozen it only gains 5 m/s along x, about 2 m in 20 steps, while the
    // frozen y holds it up against gravity.
    kit->AddForceAtPosition(body, Vector3f(5, 0, 0), Vector3f(0, 2.5f, 0.5f), kPhysicsImpulse, true);
    Step(20);
    EXPECT_NEAR(kit->GetGlobalPosition(body).y, 2.0f, 1e-5f);
    EXPECT_GT(kit->GetGlobalPosition(body).x, 0.5f);
    const Quaternionf rotation = kit->GetGlobalOrientation(body);
    // A quaternion and its negative are the same rotation, so w may be 1 or -1 for an unturned
    // body.
    EXPECT_NEAR(std::fabs(rotation.w), 1.0f, 1e-5f);
}
// At 150 m/s the sphere moves 3 m a step, from 0 to 3 to 6, and so jumps over a wall that spans
// only 4.95 to 5.05. The pass without continuous collision proves that this happens, which gives
// the second pass its meaning.
TEST_F(BulletKitTest, ContinuousCollisionFromASkeletonStopsAFastSphereAtAThinWall)
{
    // The octahedron a sphere collider hands over at half its radius.
    const float t = 0.05f;
    const Vector3f points[] = {{0, -t, 0}, {-t, 0, 0}, {0, 0, -t}, {t, 0, 0}, {0, 0, t}, {0, t, 0}};
    // Eight triangles close the octahedron: the first four share the bottom point 0 and the last
    // four the top point 5.
    const std::uint32_t triangles[] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1, 5, 2, 1, 5, 3, 2, 5, 4, 3, 5, 1, 4};
    PhysicsCCDSkeletonDesc skeletonDesc;
    skeletonDesc.points = points;
    skeletonDesc.pointCount = 6;
    skeletonDesc.triangles = triangles;
    skeletonDesc.triangleCount = 8;
    PhysicsCCDSkeleton* skeleton = kit->CreateCCDSkeleton(skeletonDesc);
    ASSERT_NE(skeleton, nullptr);
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    Static(BoxShape(Vector3f(0.05f, 5, 5)), Vector3f(5, 0, 0));
    for (const bool continuous : {false, true})
    {
        kit->SetParameter(kPhysicsContinuousCollision, continuous ? 1.0f : 0.0f);
        PhysicsShapeDesc shape = SphereShape(0.1f);
        shape.ccdSkeleton = skeleton;
        PhysicsActor* bullet = Dynamic(shape, Vector3f(0, 0, 0), 0.1f);
        EXPECT_EQ(kit->GetShapeCCDSkeleton(kit->GetShape(bullet, 0)), skeleton);
        kit->SetLinearVelocity(bullet, Vector3f(150, 0, 0));
        Step(3);
        if (continuous)
        {
            EXPECT_LT(kit->GetGlobalPosition(bullet).x, 5.0f) << "stopped at the wall";
        }
        else
        {
            EXPECT_GT(kit->GetGlobalPosition(bullet).x, 5.0f) << "passes through without it";
        }
        kit->ReleaseActor(scene, bullet);
    }
    // Both spheres refer to this one skeleton, so it is released only after they are gone.
    kit->ReleaseCCDSkeleton(skeleton);
}
} // namespace
