/*
 * Checks the Bullet kit's joints by simulating small boxes and comparing angles, distances and
 * break reports with values worked out by hand. Most tests take a descriptor from ToWorld or
 * LimbJoint, adjust the fields under test, create the joint, set velocities or let gravity act,
 * and measure after a number of steps. Decompose turns a body's rotation into the twist and swing
 * angles that the six motion limits use. The later tests cover what happens when an actor or the
 * scene is released, which descriptors are refused, and the frame in which drive targets are
 * given.
 */
#include "Runtime/Physics/Kit/RecordingPhysicsKit.h"
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace
{
struct BreakLog final : PhysicsUserNotify
{
    std::vector<std::pair<float, PhysicsJoint*>> breaks;
    // What the kit is told after a break: true lets it release the joint, false keeps the joint in
    // the scene as broken.
    bool answer = true;
    bool OnJointBreak(float impulse, PhysicsJoint* joint) override
    {
        // The pointer is kept for comparison only, since the joint may be released as soon as this
        // call returns.
        breaks.emplace_back(impulse, joint);
        return answer;
    }
};

class BulletJointTest : public BulletKitTest
{
protected:
    // A 1 kg box of half size 0.5 at a position, gravity on.
    PhysicsActor* Box(const Vector3f& position) { return Dynamic(BoxShape(Vector3f(0.5f, 0.5f, 0.5f)), position, 1.0f); }

    // A joint of a kind from the actor (side 0) to the world (side 1) at a world anchor; the actor's
    // frame is unrotated, so local and world axes agree.
    PhysicsJointDesc ToWorld(int kind, PhysicsActor* actor, const Vector3f& actorPosition, const Vector3f& anchor)
    {
        PhysicsJointDesc desc;
        desc.kind = kind;
        desc.actors[0] = actor;
        // Holds only for an unrotated actor. For the door at (0, 5, 0) with its anchor at (0.5,
        // 5.5, 0) it gives (0.5, 0.5, 0). Side 1 names no actor, so its anchor stays in world
        // coordinates.
        desc.localAnchors[0] = anchor - actorPosition;
        desc.localAnchors[1] = anchor;
        for (int i = 0; i < 2; ++i)
        {
            // Both sides get the same axis and normal, so the joint's angle is zero in the pose it
            // is created in.
            desc.localAxes[i] = Vector3f(0, 0, 1);
            desc.localNormals[i] = Vector3f(1, 0, 0);
        }
        return desc;
    }

    Vector3f WorldPoint(PhysicsActor* actor, const Vector3f& local)
    {
        const PhysicsPose pose = kit->GetGlobalPose(actor);
        // Rotation comes before translation, because the local point turns about the actor's
        // origin.
        return pose.position + Quaternionf::RotateVector(pose.rotation, local);
    }

    // SetUp does not install this; a test that wants break reports passes it to SetUserNotify.
    BreakLog notify;
};

TEST_F(BulletJointTest, ALoadedHingeKeepsItsPivotAndItsLimits)
{
    // A door on a hinge along z at its edge, its weight pulling along the axis, swung both ways.
    kit->SetGravity(scene, Vector3f(0, 0, -9.81f));
    const Vector3f position(0, 5, 0);
    PhysicsActor* door = Box(position);
    PhysicsJointDesc desc = ToWorld(kPhysicsJointRevolute, door, position, Vector3f(0.5f, 5.5f, 0));
    // The limits count only with this flag. With gravity along the hinge axis the weight loads the
    // pivot but does not turn the door, so the swing comes from the spins set below.
    desc.flags = kPhysicsRevoluteLimitEnabled;
    desc.limitLow.value = -0.5f;
    desc.limitHigh.value = 0.25f;
    PhysicsJoint* hinge = kit->CreateJoint(scene, desc);
    ASSERT_NE(hinge, nullptr);
    EXPECT_EQ(kit->GetJointState(hinge), kPhysicsJointSimulating);
    EXPECT_EQ(kit->GetJointCount(scene), 1);
    float lowest = 0.0f, highest = 0.0f, drift = 0.0f;
    for (const float spin : {3.0f, -3.0f})
    {
        // Turning about the pivot: the centre moves with the spin.
        kit->SetAngularVelocity(door, Vector3f(0, 0, spin));
        // The centre lies at (-0.5, -0.5, 0) from the pivot, so a spin w about z moves it at
        // (0.5w, -0.5w, 0). Without this matching velocity the first step would have to correct a
        // moving pivot, and the spin would come out weaker.
        kit->SetLinearVelocity(door, Vector3f(0.5f, -0.5f, 0) * spin);
        for (int i = 0; i < 60; ++i)
        {
            Step(1);
            // Measured after each step, since the door may turn back from a limit and the final
            // angle alone would not show how far it went.
            const float angle = kit->GetJointParameter(hinge, kPhysicsJointAngle);
            lowest = std::min(lowest, angle);
            highest = std::max(highest, angle);
            const Vector3f pivot = WorldPoint(door, desc.localAnchors[0]);
            drift = std::max(drift, Vector3f::Magnitude(pivot - Vector3f(0.5f, 5.5f, 0)));
        }
    }
    EXPECT_LT(drift, 0.05f);
    EXPECT_GT(lowest, -0.5f - 0.08f);
    EXPECT_LT(highest, 0.25f + 0.08f);
    // Both limits were reached, so the swings were strong enough to test them.
    EXPECT_LT(lowest, -0.4f);
    EXPECT_GT(highest, 0.15f);
}

TEST_F(BulletJointTest, HingeMotorDrivesToItsTargetAndAFreeSpinningMotorNeverBrakes)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    const Vector3f position(0, 0, 0);
    struct Case
    {
        bool freeSpin;
        float startSpin;
        float expected;
    };
    // The target is 2. An ordinary motor brings both 0 and 6 to it; a free spinning one still
    // speeds 0 up to 2 but leaves 6 alone.
    for (const Case& c : {Case{false, 0.0f, 2.0f}, Case{false, 6.0f, 2.0f}, Case{true, 6.0f, 6.0f}, Case{true, 0.0f, 2.0f}})
    {
        PhysicsActor* wheel = Box(position);
        // Damping would slow the free spinning wheel below 6 and look like a braking motor.
        kit->SetAngularDamping(wheel, 0.0f);
        PhysicsJointDesc desc = ToWorld(kPhysicsJointRevolute, wheel, position, position);
        desc.flags = kPhysicsRevoluteMotorEnabled;
        desc.motor = PhysicsJointMotor{2.0f, 100.0f, c.freeSpin};
        PhysicsJoint* hinge = kit->CreateJoint(scene, desc);
        kit->SetAngularVelocity(wheel, Vector3f(0, 0, c.startSpin));
        Step(30);
        EXPECT_NEAR(kit->GetJointParameter(hinge, kPhysicsJointVelocity), c.expected, 0.1f) << c.freeSpin << c.startSpin;
        // Released with its wheel, so that the next wheel, at the same place, does not start
        // inside this one.
        kit->ReleaseJoint(scene, hinge);
        kit->ReleaseActor(scene, wheel);
    }
}

TEST_F(BulletJointTest, HingeSpringSettlesAtItsTargetAngle)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    PhysicsActor* lid = Box(Vector3f(0, 0, 0));
    PhysicsJointDesc desc = ToWorld(kPhysicsJointRevolute, lid, Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    desc.flags = kPhysicsRevoluteSpringEnabled;
    // Spring 20, damper 4, target angle 0.6. For a 1 kg unit cube turning about its centre
    // critical damping is about 3.65, so the lid settles without swinging on. With gravity off
    // nothing holds it away from the target.
    desc.spring = PhysicsJointSpring{20.0f, 4.0f, 0.6f};
    PhysicsJoint* hinge = kit->CreateJoint(scene, desc);
    Step(200);
    EXPECT_NEAR(kit->GetJointParameter(hinge, kPhysicsJointAngle), 0.6f, 0.03f);
}

TEST_F(BulletJointTest, AFixedJointHoldsTheRelativePose)
{
    // A beam fixed to the world and a box fixed beside it, off its centre, under gravity.
    PhysicsActor* beam = Box(Vector3f(0, 3, 0));
    PhysicsJointDesc toWorld = ToWorld(kPhysicsJointFixed, beam, Vector3f(0, 3, 0), Vector3f(0, 3, 0));
    ASSERT_NE(kit->CreateJoint(scene, toWorld), nullptr);
    PhysicsActor* box = Box(Vector3f(1.2f, 3, 0));
    PhysicsJointDesc between;
    between.kind = kPhysicsJointFixed;
    between.actors[0] = box;
    between.actors[1] = beam;
    // The anchors meet at x = 0.6, midway between the centres at 0 and 1.2. The boxes reach only
    // 0.5 from their centres, which leaves a gap of 0.2, so it is the joint and not contact that
    // carries the box.
    between.localAnchors[0] = Vector3f(-0.6f, 0, 0);
    between.localAnchors[1] = Vector3f(0.6f, 0, 0);
    ASSERT_NE(kit->CreateJoint(scene, between), nullptr);
    Step(100);
    EXPECT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(beam) - Vector3f(0, 3, 0)), 0.03f);
    EXPECT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(box) - Vector3f(1.2f, 3, 0)), 0.05f);
    const Quaternionf turn = kit->GetGlobalOrientation(box);
    // The absolute value is needed because q and -q are the same rotation. A w of 0.999 allows a
    // turn of about 0.09 rad.
    EXPECT_GT(std::fabs(turn.w), 0.999f);
}

TEST_F(BulletJointTest, ADistanceJointKeepsItsRangeHardWithoutTheSpringAndSoftWithIt)
{
    const Vector3f anchor(0, 10, 0);
    // Hard: a hanging box stays within its maximum; a box thrown at the anchor stays beyond the minimum.
    PhysicsActor* hanging = Box(Vector3f(0, 9.5f, 0));
    PhysicsJointDesc desc = ToWorld(kPhysicsJointDistance, hanging, Vector3f(0, 9.5f, 0), anchor);
    // Moves the anchor from the box's edge to its centre, so the joint's distance is the one
    // measured below. The box starts 0.5 from the anchor, exactly at the minimum.
    desc.localAnchors[0] = Vector3f(0, 0, 0);
    desc.flags = kPhysicsDistanceMinEnabled | kPhysicsDistanceMaxEnabled;
    desc.minDistance = 0.5f;
    desc.maxDistance = 2.0f;
    ASSERT_NE(kit->CreateJoint(scene, desc), nullptr);
    float farthest = 0.0f;
    for (int i = 0; i < 100; ++i)
    {
        Step(1);
        farthest = std::max(farthest, Vector3f::Magnitude(kit->GetGlobalPosition(hanging) - anchor));
    }
    EXPECT_LT(farthest, 2.1f);
    // Shows that the box really dropped to the maximum; without this check a box stuck near its
    // start would pass.
    EXPECT_GT(farthest, 1.95f);
    // At 20 units a second the box covers up to 0.4 a step, so without a minimum it would reach
    // the anchor itself within the 20 steps.
    kit->SetLinearVelocity(hanging, Vector3f(0, 20, 0));
    float nearest = 10.0f;
    for (int i = 0; i < 20; ++i)
    {
        Step(1);
        nearest = std::min(nearest, Vector3f::Magnitude(kit->GetGlobalPosition(hanging) - anchor));
    }
    EXPECT_GT(nearest, 0.4f);

    // Soft: with the spring a hanging box sinks past the maximum until spring and weight balance.
    PhysicsActor* sprung = Box(Vector3f(5, 9.5f, 0));
    PhysicsJointDesc soft = ToWorld(kPhysicsJointDistance, sprung, Vector3f(5, 9.5f, 0), Vector3f(5, 10, 0));
    soft.localAnchors[0] = Vector3f(0, 0, 0);
    soft.flags = kPhysicsDistanceMaxEnabled | kPhysicsDistanceSpringEnabled;
    soft.maxDistance = 0.5f;
    // Spring 100 and damper 10 on 1 kg swing a little at first, and the 300 steps (6 seconds) let
    // that die out. At rest the spring carries the weight with a stretch of 9.81 / 100, about
    // 0.098, beyond the maximum of 0.5.
    soft.spring = PhysicsJointSpring{100.0f, 10.0f, 0.0f};
    ASSERT_NE(kit->CreateJoint(scene, soft), nullptr);
    Step(300);
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetGlobalPosition(sprung) - Vector3f(5, 10, 0)), 0.5f + 9.81f / 100.0f, 0.02f);
}

// The rotation of a body's joint frame against the world's (both start unrotated, axis x): the
// twist about x, and the swing of the x axis with its parts about y and z.
struct SwingTwist
{
    float twist;
    float swing;
    float aboutY;
    float aboutZ;
};

SwingTwist Decompose(const Quaternionf& q)
{
    SwingTwist out;
    // Doubling the arc tangent gives up to a full turn either way, so the result is brought back
    // to within pi. For the identity written as w = -1 it is 2 pi, which wraps to about 0, so q
    // and -q agree.
    out.twist = 2.0f * std::atan2(q.x, q.w);
    if (out.twist > 3.14159265f)
        out.twist -= 6.2831853f;
    else if (out.twist < -3.14159265f)
        out.twist += 6.2831853f;
    const Vector3f x = Quaternionf::RotateVector(q, Vector3f(1, 0, 0));
    // Rounding can push the component slightly past 1, where acos would return NaN.
    out.swing = std::acos(std::clamp(x.x, -1.0f, 1.0f));
    const float length = std::sqrt(x.y * x.y + x.z * x.z);
    // A turn about +y moves the x axis towards -z, and a turn about +z moves it towards +y, hence
    // the signs. The swing angle is shared out by that direction; with almost no swing there is no
    // direction, and the parts are 0 in place of a division by zero.
    out.aboutY = length > 1e-6f ? out.swing * -x.z / length : 0.0f;
    out.aboutZ = length > 1e-6f ? out.swing * x.y / length : 0.0f;
    return out;
}

// A limb turning about its pivot at the world origin, axis x, linear motions locked.
PhysicsJointDesc LimbJoint(PhysicsActor* limb, const Vector3f& limbPosition)
{
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointD6;
    desc.actors[0] = limb;
    // Puts the pivot at the world origin, as long as the limb is unrotated. Callers that want it
    // elsewhere overwrite both anchors.
    desc.localAnchors[0] = -limbPosition;
    for (int i = 0; i < 2; ++i)
    {
        desc.localAxes[i] = Vector3f(1, 0, 0);
        desc.localNormals[i] = Vector3f(0, 1, 0);
    }
    std::fill(desc.motions, desc.motions + 3, int(kPhysicsMotionLocked));
    // Motions 0 to 2 are the linear ones and 3 to 5 are twist and the two swings. Limited angles
    // use whatever limits the caller sets afterwards.
    std::fill(desc.motions + 3, desc.motions + 6, int(kPhysicsMotionLimited));
    return desc;
}

TEST_F(BulletJointTest, ARagdollJointStaysWithinItsTwistAndItsEllipticSwingCone)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    PhysicsActor* limb = Box(Vector3f(0, 0, 0));
    PhysicsJointDesc desc = LimbJoint(limb, Vector3f(0, 0, 0));
    desc.twistLow.value = -0.35f;
    desc.twistHigh.value = 1.2f;
    desc.swing1Limit.value = 0.7f;
    desc.swing2Limit.value = 0.3f;
    ASSERT_NE(kit->CreateJoint(scene, desc), nullptr);
    float lowestTwist = 0.0f, highestTwist = 0.0f, widest = 0.0f, highestY = 0.0f;
    // Both directions of each axis come first, then all three at once, which drives twist and
    // swing against their limits together.
    const Vector3f spins[] = {Vector3f(6, 0, 0), Vector3f(-6, 0, 0), Vector3f(0, 6, 0), Vector3f(0, -6, 0),
                              Vector3f(0, 0, 6), Vector3f(0, 0, -6), Vector3f(4, 4, 4)};
    for (const Vector3f& spin : spins)
    {
        // Only the velocity is replaced. The limb goes on from the pose the previous spin left it
        // in, so later spins may start at a limit.
        kit->SetAngularVelocity(limb, spin);
        for (int i = 0; i < 40; ++i)
        {
            Step(1);
            const SwingTwist angles = Decompose(kit->GetGlobalOrientation(limb));
            lowestTwist = std::min(lowestTwist, angles.twist);
            highestTwist = std::max(highestTwist, angles.twist);
            highestY = std::max(highestY, angles.aboutY);
            // Where the swing is on its ellipse: 1 at the cone's edge.
            widest = std::max(widest, std::hypot(angles.aboutY / 0.7f, angles.aboutZ / 0.3f));
            // The pivot is the limb's own centre, so with the linear motions locked the centre
            // must not leave the origin however the limb turns.
            ASSERT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(limb)), 0.02f);
        }
    }
    EXPECT_GT(lowestTwist, -0.35f - 0.03f);
    EXPECT_LT(highestTwist, 1.2f + 0.03f);
    EXPECT_LT(widest, 1.12f);
    // The spins reached the limits.
    EXPECT_LT(lowestTwist, -0.3f);
    EXPECT_GT(highestTwist, 1.1f);
    EXPECT_GT(highestY, 0.6f);
    EXPECT_GT(widest, 0.9f);

    // Thrown towards the corner of the limits' box the arm meets the ellipse (0.54 rad that way,
    // where per-axis limits would allow 0.76) and slides along it.
    PhysicsActor* arm = Box(Vector3f(5, 0, 0));
    PhysicsJointDesc cone = LimbJoint(arm, Vector3f(5, 0, 0));
    cone.localAnchors[1] = Vector3f(5, 0, 0);
    // The pivot is the arm's centre at (5, 0, 0), clear of the first limb, so the throw below is a
    // pure spin.
    cone.localAnchors[0] = Vector3f(0, 0, 0);
    // Free twist leaves the swing cone as the only angular limit that can stop the arm.
    cone.motions[kPhysicsD6Twist] = kPhysicsMotionFree;
    cone.swing1Limit.value = 0.7f;
    cone.swing2Limit.value = 0.3f;
    ASSERT_NE(kit->CreateJoint(scene, cone), nullptr);
    // The spin points at the corner where both swings are at their limits. On the ellipse that
    // direction ends at 1 / sqrt(2) of the corner, 0.707 * 0.76 = 0.54 rad.
    kit->SetAngularVelocity(arm, Vector3f(0, 0.7f, 0.3f) * 6.0f);
    float armWidest = 0.0f;
    for (int i = 0; i < 30; ++i)
    {
        Step(1);
        const SwingTwist angles = Decompose(kit->GetGlobalOrientation(arm));
        armWidest = std::max(armWidest, std::hypot(angles.aboutY / 0.7f, angles.aboutZ / 0.3f));
    }
    EXPECT_GT(armWidest, 0.97f);
    EXPECT_LT(armWidest, 1.1f); // a box would reach its corner, 1.41
}

TEST_F(BulletJointTest, SoftLimitsGiveWayAsTheirSpringsAndLimitsBounceByTheirRestitution)
{
    // A horizontal arm held at swing 0 by soft limits only: gravity's torque about the pivot
    // (1 kg at 0.5 m) bends it until the spring balances it.
    PhysicsActor* arm = Box(Vector3f(0.5f, 0, 0));
    PhysicsJointDesc soft = LimbJoint(arm, Vector3f(0.5f, 0, 0));
    soft.motions[kPhysicsD6Twist] = kPhysicsMotionLocked;
    // Value 0, restitution 0, spring 50, damper 5. A limit at 0 makes any swing count as beyond
    // it, so the springs act from the start.
    soft.swing1Limit = soft.swing2Limit = PhysicsJointSoftLimit{0.0f, 0.0f, 50.0f, 5.0f};
    ASSERT_NE(kit->CreateJoint(scene, soft), nullptr);
    Step(200);
    const float bent = Decompose(kit->GetGlobalOrientation(arm)).aboutZ;
    // At rest the spring's torque, 50 * bent, equals the weight's, 9.81 * 0.5 * cos(bent). This
    // gives about -0.098 rad, negative because the arm sinks towards -y.
    EXPECT_NEAR(bent, -9.81f * 0.5f * std::cos(bent) / 50.0f, 0.01f);

    // Bounces: a spinning body meets its limit; its spin after the hit is -restitution times.
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    struct Case
    {
        int kind;
        float restitution;
    };
    for (const Case& c : {Case{kPhysicsJointRevolute, 0.0f}, Case{kPhysicsJointRevolute, 0.8f}, Case{kPhysicsJointD6, 0.5f}})
    {
        PhysicsActor* wheel = Box(Vector3f(10, 0, 0));
        kit->SetAngularDamping(wheel, 0.0f);
        PhysicsJointDesc desc = ToWorld(c.kind, wheel, Vector3f(10, 0, 0), Vector3f(10, 0, 0));
        if (c.kind == kPhysicsJointRevolute)
        {
            desc.flags = kPhysicsRevoluteLimitEnabled;
            // The middle number is the restitution. The limits are symmetric, so the direction of
            // the spin does not matter.
            desc.limitLow = PhysicsJointLimit{-0.3f, c.restitution, 1.0f};
            desc.limitHigh = PhysicsJointLimit{0.3f, c.restitution, 1.0f};
        }
        else
        {
            desc = LimbJoint(wheel, Vector3f(0, 0, 0));
            desc.localAnchors[1] = Vector3f(10, 0, 0);
            // The twist axis now points along z, the axis of the spin, so the twist limits do the
            // stopping. The normals stay along y, still perpendicular to it.
            desc.localAxes[0] = desc.localAxes[1] = Vector3f(0, 0, 1);
            desc.motions[kPhysicsD6Swing1] = desc.motions[kPhysicsD6Swing2] = kPhysicsMotionLocked;
            // A spring of 0 leaves the limit hard, so the body bounces by the restitution.
            desc.twistLow = PhysicsJointSoftLimit{-0.3f, c.restitution, 0.0f, 0.0f};
            desc.twistHigh = PhysicsJointSoftLimit{0.3f, c.restitution, 0.0f, 0.0f};
        }
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        ASSERT_NE(joint, nullptr);
        kit->SetAngularVelocity(wheel, Vector3f(0, 0, 3));
        // At 3 rad/s the wheel turns 0.06 rad a step and meets the limit at 0.3 after about 5
        // steps. Even at restitution 0.8 it then covers only some 0.24 rad of the 0.6 to the other
        // limit, so the 10 steps hold a single bounce.
        Step(10);
        EXPECT_NEAR(kit->GetAngularVelocity(wheel).z, -3.0f * c.restitution, 0.3f) << c.kind << " " << c.restitution;
        kit->ReleaseJoint(scene, joint);
        kit->ReleaseActor(scene, wheel);
    }
}

TEST_F(BulletJointTest, ALimitedLinearMotionKeepsTheAnchorsWithinARadiusHardOrSoft)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    // Thrown diagonally in the x-y plane: per-axis limits would let it reach 0.71.
    PhysicsActor* puck = Box(Vector3f(0, 0, 0));
    PhysicsJointDesc desc = LimbJoint(puck, Vector3f(0, 0, 0));
    // Locks the angular motions as well, since LimbJoint leaves them limited. Only x and y are
    // then opened.
    std::fill(desc.motions, desc.motions + 6, int(kPhysicsMotionLocked));
    desc.motions[kPhysicsD6X] = desc.motions[kPhysicsD6Y] = kPhysicsMotionLimited;
    // One value serves the limited linear motions together, as the radius of a circle in the x-y
    // plane. Separate limits of 0.5 would let the corner at 0.5 * sqrt(2) = 0.71 be reached.
    desc.linearLimit.value = 0.5f;
    ASSERT_NE(kit->CreateJoint(scene, desc), nullptr);
    kit->SetLinearVelocity(puck, Vector3f(3, 3, 0));
    float farthest = 0.0f;
    for (int i = 0; i < 40; ++i)
    {
        Step(1);
        farthest = std::max(farthest, Vector3f::Magnitude(kit->GetGlobalPosition(puck)));
    }
    // The puck must come close to the limit, or the upper bound would pass without having been
    // tested.
    EXPECT_GT(farthest, 0.45f);
    EXPECT_LT(farthest, 0.52f);

    // With a spring the hanging weight stretches the limit by weight / spring.
    kit->SetGravity(scene, Vector3f(0, -9.81f, 0));
    PhysicsActor* weight = Box(Vector3f(5, 0, 0));
    PhysicsJointDesc soft = LimbJoint(weight, Vector3f(0, 0, 0));
    // The local anchor is the weight's centre and the world anchor is its starting place, so the
    // joint starts with no offset.
    soft.localAnchors[1] = Vector3f(5, 0, 0);
    std::fill(soft.motions, soft.motions + 6, int(kPhysicsMotionLocked));
    soft.motions[kPhysicsD6Y] = kPhysicsMotionLimited;
    soft.linearLimit = PhysicsJointSoftLimit{0.5f, 0.0f, 100.0f, 10.0f};
    ASSERT_NE(kit->CreateJoint(scene, soft), nullptr);
    Step(300);
    // The limit of 0.5 plus the stretch of 9.81 / 100 puts the weight about 0.598 below its
    // anchor.
    EXPECT_NEAR(kit->GetGlobalPosition(weight).y, -(0.5f + 9.81f / 100.0f), 0.02f);
}

TEST_F(BulletJointTest, AJointBreaksUnderAHeavierLoadReportsItsImpulseAndIsReleasedWhenTheAnswerIsYes)
{
    kit->SetUserNotify(scene, &notify);
    struct Case
    {
        float maxForce;
        float maxTorque;
        bool breaks;
    };
    // The box weighs 9.81 N and hangs 1 m beside its anchor: 9.81 N m about it.
    for (const Case& c : {Case{5.0f, FLT_MAX, true}, Case{50.0f, FLT_MAX, false}, Case{FLT_MAX, 5.0f, true},
                          Case{FLT_MAX, 30.0f, false}, Case{INFINITY, INFINITY, false}})
    {
        // The log is shared by the cases, and the count below must cover this one alone.
        notify.breaks.clear();
        PhysicsActor* box = Box(Vector3f(1, 4, 0));
        PhysicsJointDesc desc = ToWorld(kPhysicsJointFixed, box, Vector3f(1, 4, 0), Vector3f(0, 4, 0));
        // A case tests one threshold at a time: 5 is below the load of 9.81 and 50 or 30 above it,
        // while FLT_MAX and infinity stand for a limit that does not break.
        desc.maxForce = c.maxForce;
        desc.maxTorque = c.maxTorque;
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        ASSERT_NE(joint, nullptr);
        Step(30);
        // Fatal and exact: more than one report for a single joint is an error too, and the checks
        // below read the first entry.
        ASSERT_EQ(notify.breaks.size(), c.breaks ? 1u : 0u) << c.maxForce << " " << c.maxTorque;
        if (c.breaks)
        {
            EXPECT_EQ(notify.breaks[0].second, joint);
            // At least the load's weight (or its moment) over one step.
            EXPECT_GT(notify.breaks[0].first, 5.0f * kStep);
            // The answer was yes, so the kit has already released the joint. It may be compared by
            // address above but not passed to the kit again.
            EXPECT_EQ(kit->GetJointCount(scene), 0);
            // Released: the box fell.
            EXPECT_LT(kit->GetGlobalPosition(box).y, 3.0f);
        }
        else
        {
            EXPECT_EQ(kit->GetJointCount(scene), 1);
            EXPECT_NEAR(kit->GetGlobalPosition(box).y, 4.0f, 0.05f);
            // An unbroken joint still belongs to the scene, so the test has to release it before
            // the next case.
            kit->ReleaseJoint(scene, joint);
        }
        kit->ReleaseActor(scene, box);
    }
}

TEST_F(BulletJointTest, ABrokenJointKeptByTheNotifyStaysBrokenAndRefusesADescriptor)
{
    notify.answer = false;
    kit->SetUserNotify(scene, &notify);
    PhysicsActor* box = Box(Vector3f(0, 4, 0));
    PhysicsJointDesc desc = ToWorld(kPhysicsJointFixed, box, Vector3f(0, 4, 0), Vector3f(0, 4, 0));
    // The box weighs 9.81 N, so a limit of 1 breaks within the first steps.
    desc.maxForce = 1.0f;
    PhysicsJoint* joint = kit->CreateJoint(scene, desc);
    Step(10);
    // Ten steps were made but one report is expected: a broken joint is not reported again while
    // it stays in the scene.
    ASSERT_EQ(notify.breaks.size(), 1u);
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointBroken);
    EXPECT_EQ(kit->GetJointCount(scene), 1);
    output.codes.clear();
    desc.maxForce = 1000.0f;
    kit->LoadJointFromDesc(joint, desc);
    // Comparing the whole list shows that the load raised this one error and no other.
    EXPECT_EQ(output.codes, std::vector<int>{kPhysicsErrorInvalidOperation});
    // The refused load must not have stored any of the descriptor, so the old limit is read back
    // in place of 1000.
    EXPECT_EQ(kit->SaveJointToDesc(joint).maxForce, 1.0f);
    // Break limits of a live joint: +infinity is taken as never.
    kit->SetJointBreakable(joint, PhysicsJointBreakLimits{100.0f, INFINITY});
    EXPECT_EQ(kit->SaveJointToDesc(joint).maxTorque, INFINITY);
    EXPECT_EQ(notify.breaks.size(), 1u);
}

TEST_F(BulletJointTest, AReleasedActorLeavesItsJointsUnboundAndTheSceneSteps)
{
    PhysicsActor* a = Box(Vector3f(0, 4, 0));
    PhysicsActor* b = Box(Vector3f(2, 4, 0));
    PhysicsJointDesc desc;
    desc.kind = kPhysicsJointRevolute;
    desc.actors[0] = a;
    desc.actors[1] = b;
    PhysicsJoint* joint = kit->CreateJoint(scene, desc);
    ASSERT_NE(joint, nullptr);
    kit->ReleaseActor(scene, b);
    // The joint outlives its actor but forgets it: the saved descriptor has a null in place of b,
    // so no pointer to the released body remains.
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointUnbound);
    EXPECT_EQ(kit->SaveJointToDesc(joint).actors[1], nullptr);
    // Stepping with an unbound joint must not reach into the body that was just released.
    Step(5);
    // Bound again to the world by a descriptor naming the remaining actor.
    PhysicsJointDesc again = kit->SaveJointToDesc(joint);
    // The null left in slot 1 now means the world, so the saved descriptor is valid as it stands
    // and ties a to a fixed point.
    kit->LoadJointFromDesc(joint, again);
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointSimulating);
    Step(5);
    // A released scene takes its joints with it (the sanitizer sees leaks).
    kit->ReleaseScene(scene);
    // The handle is dead after the release, and the fixture's TearDown needs only the kit.
    scene = nullptr;
}

TEST_F(BulletJointTest, JoinedBodiesCollideOnlyWhenTheJointSaysSo)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    for (const bool collide : {false, true})
    {
        // Two overlapping boxes on a free joint: contact pushes them apart only with collision on.
        PhysicsActor* a = Box(Vector3f(10.0f * collide, 0, 0));
        // The second pair is built 10 units away because the first pair's bodies stay in the
        // scene. At 0.5 between centres, boxes 1 wide overlap by half.
        PhysicsActor* b = Box(Vector3f(10.0f * collide + 0.5f, 0, 0));
        PhysicsJointDesc desc;
        desc.kind = kPhysicsJointD6;
        desc.actors[0] = a;
        desc.actors[1] = b;
        // The cast gives both branches of the conditional the same unsigned type.
        desc.jointFlags = collide ? std::uint32_t(kPhysicsJointCollisionEnabled) : 0u;
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        Step(20);
        // Contact separates the unit boxes until their centres are about 1 apart; ignoring each
        // other, they stay at the 0.5 they began with.
        const float gap = Vector3f::Magnitude(kit->GetGlobalPosition(b) - kit->GetGlobalPosition(a));
        if (collide)
            EXPECT_GT(gap, 0.9f);
        else
            EXPECT_NEAR(gap, 0.5f, 0.01f);
        kit->ReleaseJoint(scene, joint);
    }
}

// Descriptors that break the joint rules, refused alike by both kits at creation and at loading.
TEST_F(BulletJointTest, DescriptorsBreakingTheRulesAreRefusedByBothKitsAndALoadKeepsTheOldSettings)
{
    PhysicsActor* box = Box(Vector3f(0, 4, 0));
    const auto base = [&](int kind) {
        PhysicsJointDesc desc = ToWorld(kind, box, Vector3f(0, 4, 0), Vector3f(0, 4, 0));
        // The angular motions are limited so that the twist and swing cases change a limit that is
        // in use.
        if (kind == kPhysicsJointD6)
            std::fill(desc.motions + 3, desc.motions + 6, int(kPhysicsMotionLimited));
        return desc;
    };
    struct Case
    {
        const char* name;
        int kind;
        std::function<void(PhysicsJointDesc&)> damage;
    };
    // Each case starts from a descriptor that both kits should otherwise take and breaks one rule.
    // The numbers lie just past their bounds: 7.0 against 2 pi = 6.283, 3.2 and -3.3 against pi,
    // and 2.0 against half pi = 1.571. Order rules such as low above high also set the flags that
    // enable both limits.
    const Case cases[] = {
        {"no actor", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.actors[0] = nullptr; }},
        {"same actor twice", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.actors[1] = d.actors[0]; }},
        {"unknown kind", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.kind = 9; }},
        {"NaN anchor", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.localAnchors[1].y = NAN; }},
        {"zero axis", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.localAxes[0] = Vector3f(0, 0, 0); }},
        {"infinite normal", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.localNormals[1].x = INFINITY; }},
        {"NaN break force", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.maxForce = NAN; }},
        {"negative break torque", kPhysicsJointFixed, [](PhysicsJointDesc& d) { d.maxTorque = -1.0f; }},
        {"hinge low above high", kPhysicsJointRevolute,
         [](PhysicsJointDesc& d) {
             d.flags = kPhysicsRevoluteLimitEnabled;
             d.limitLow.value = 0.5f;
             d.limitHigh.value = 0.2f;
         }},
        {"hinge limit beyond 2 pi", kPhysicsJointRevolute, [](PhysicsJointDesc& d) { d.limitHigh.value = 7.0f; }},
        {"hinge negative spring", kPhysicsJointRevolute, [](PhysicsJointDesc& d) { d.spring.spring = -1.0f; }},
        {"hinge NaN motor", kPhysicsJointRevolute, [](PhysicsJointDesc& d) { d.motor.velocityTarget = NAN; }},
        {"negative distance", kPhysicsJointDistance, [](PhysicsJointDesc& d) { d.maxDistance = -0.5f; }},
        {"minimum above maximum", kPhysicsJointDistance,
         [](PhysicsJointDesc& d) {
             d.flags = kPhysicsDistanceMinEnabled | kPhysicsDistanceMaxEnabled;
             d.minDistance = 2.0f;
             d.maxDistance = 1.0f;
         }},
        {"negative damper", kPhysicsJointDistance, [](PhysicsJointDesc& d) { d.spring.damper = -0.1f; }},
        {"negative distance spring", kPhysicsJointDistance, [](PhysicsJointDesc& d) { d.spring.spring = -2.0f; }},
        {"unknown motion", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.motions[0] = 3; }},
        {"swing above pi", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.swing1Limit.value = 3.2f; }},
        {"negative swing", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.swing2Limit.value = -0.1f; }},
        {"twist beyond pi", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.twistLow.value = -3.3f; }},
        {"low twist above high", kPhysicsJointD6,
         [](PhysicsJointDesc& d) {
             d.twistLow.value = 0.5f;
             d.twistHigh.value = 0.1f;
         }},
        {"slerp with a locked angular motion", kPhysicsJointD6,
         [](PhysicsJointDesc& d) {
             d.flags = kPhysicsD6SlerpDrive;
             d.motions[kPhysicsD6Swing2] = kPhysicsMotionLocked;
         }},
        {"swing above half pi beside a free swing", kPhysicsJointD6,
         [](PhysicsJointDesc& d) {
             d.swing1Limit.value = 2.0f;
             d.motions[kPhysicsD6Swing2] = kPhysicsMotionFree;
         }},
        {"negative drive spring", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.twistDrive.spring = -1.0f; }},
        {"NaN drive target", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.driveOrientation.w = NAN; }},
        {"infinite drive velocity", kPhysicsJointD6, [](PhysicsJointDesc& d) { d.driveLinearVelocity.z = INFINITY; }},
    };
    // This kit keeps its own scenes and actors, so it needs a set of its own to be asked the same
    // questions.
    RecordingPhysicsKit recording;
    PhysicsScene* recordedScene = recording.CreateScene(PhysicsSceneDesc());
    PhysicsActor* recordedActor = recording.CreateActor(recordedScene, PhysicsActorDesc());
    for (const Case& c : cases)
    {
        PhysicsJointDesc good = base(c.kind);
        PhysicsJointDesc bad = good;
        c.damage(bad);
        output.codes.clear();
        EXPECT_EQ(kit->CreateJoint(scene, bad), nullptr) << c.name;
        // Exactly one error code is expected, so a rule that reports twice fails here.
        EXPECT_EQ(output.codes, std::vector<int>{kPhysicsErrorInvalidParameter}) << c.name;
        PhysicsJoint* joint = kit->CreateJoint(scene, good);
        ASSERT_NE(joint, nullptr) << c.name;
        // The joint was created from the good descriptor, so after this refused load its settings
        // should read back as that one.
        kit->LoadJointFromDesc(joint, bad);
        const PhysicsJointDesc kept = kit->SaveJointToDesc(joint);
        std::string keptText, goodText;
        // Written out as text, two descriptors can be compared in one check that covers whatever
        // fields Append writes.
        PhysicsRecording::Append(keptText, kept);
        PhysicsRecording::Append(goodText, good);
        EXPECT_EQ(keptText, goodText) << c.name;
        EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointSimulating) << c.name;
        kit->ReleaseJoint(scene, joint);

        // Actor handles belong to one kit, so they are swapped for the recording kit's actor. A
        // null stays null and the same actor twice stays the same twice, which keeps the rule
        // broken in the same way.
        PhysicsJointDesc recordedBad = bad;
        for (PhysicsActor*& actor : recordedBad.actors)
            actor = actor == box ? recordedActor : actor;
        // Emptied here so that the count of 1 below belongs to this case.
        recording.refused.clear();
        EXPECT_EQ(recording.CreateJoint(recordedScene, recordedBad), nullptr) << c.name;
        EXPECT_EQ(recording.refused.size(), 1u) << c.name;
    }
}
Quaternionf AxisAngle(const Vector3f& axis, float angle)
{
    // The axis must have unit length, or the result is not a rotation. An angle of 0.6 about x
    // gives roughly (0.296, 0, 0, 0.955).
    const float s = std::sin(0.5f * angle);
    return Quaternionf(axis.x * s, axis.y * s, axis.z * s, std::cos(0.5f * angle));
}

Quaternionf Product(const Quaternionf& a, const Quaternionf& b)
{
    Quaternionf out;
    QuaternionMultiply(out, a, b);
    return out;
}

// Drive targets are of actor 0's joint frame against actor 1's, in actor 1's joint frame, as the
// limits' angles are. The body starts turned a quarter about z, and so does the world's frame.
TEST_F(BulletJointTest, SixMotionDrivesReachTheirTargetsAsActor0AgainstActor1)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    const Quaternionf quarter = AxisAngle(Vector3f(0, 0, 1), 0.5f * 3.14159265f);
    // The conjugate of a unit quaternion is its inverse, so this takes world vectors into the
    // joint frame of actor 1.
    const Quaternionf toFrame1 = Quaternionf::Conjugate(quarter);
    const Vector3f zero(0, 0, 0);
    struct Case
    {
        const char* name;
        int motion; // the driven motion; the others are locked
        Vector3f position;
        Quaternionf orientation;
        Vector3f linearVelocity;
        Vector3f angularVelocity;
    };
    const Case cases[] = {
        {"x position", kPhysicsD6X, Vector3f(0.7f, 0, 0), Quaternionf::Identity(), zero, zero},
        {"y position", kPhysicsD6Y, Vector3f(0, -0.4f, 0), Quaternionf::Identity(), zero, zero},
        {"twist orientation", kPhysicsD6Twist, zero, AxisAngle(Vector3f(1, 0, 0), 0.6f), zero, zero},
        {"swing 1 orientation", kPhysicsD6Swing1, zero, AxisAngle(Vector3f(0, 1, 0), 0.4f), zero, zero},
        {"swing 2 orientation", kPhysicsD6Swing2, zero, AxisAngle(Vector3f(0, 0, 1), -0.5f), zero, zero},
        {"z velocity", kPhysicsD6Z, zero, Quaternionf::Identity(), Vector3f(0, 0, 1.5f), zero},
        {"twist velocity", kPhysicsD6Twist, zero, Quaternionf::Identity(), zero, Vector3f(2, 0, 0)},
        {"swing 2 velocity", kPhysicsD6Swing2, zero, Quaternionf::Identity(), zero, Vector3f(0, 0, -1.5f)},
    };
    for (const Case& c : cases)
    {
        PhysicsActor* body = Box(zero);
        // Turned before the joint is created, so that the joint starts with its two frames
        // aligned.
        kit->SetGlobalOrientation(body, quarter);
        // Damping would hold the twist and swing velocities below their targets.
        kit->SetAngularDamping(body, 0.0f);
        PhysicsJointDesc desc = ToWorld(kPhysicsJointD6, body, zero, zero);
        desc.localAxes[0] = Vector3f(1, 0, 0);
        desc.localNormals[0] = Vector3f(0, 1, 0);
        // Side 1 is the world, so its axes are written in world coordinates: x becomes (0, 1, 0)
        // and y becomes (-1, 0, 0). The body's own x and y point the same way after its quarter
        // turn, which makes the starting offset between the frames zero.
        desc.localAxes[1] = Quaternionf::RotateVector(quarter, Vector3f(1, 0, 0));
        desc.localNormals[1] = Quaternionf::RotateVector(quarter, Vector3f(0, 1, 0));
        std::fill(desc.motions, desc.motions + 6, int(kPhysicsMotionLocked));
        desc.motions[c.motion] = kPhysicsMotionFree;
        // A case with any target velocity is driven by velocity, the others by position, so a case
        // must not set both kinds of target.
        const bool velocity = Vector3f::SqrMagnitude(c.linearVelocity) + Vector3f::SqrMagnitude(c.angularVelocity) > 0;
        const PhysicsJointDrive drive{velocity ? int(kPhysicsDriveVelocity) : int(kPhysicsDrivePosition), 200.0f, 20.0f, 1000.0f};
        // Indexed by the motion constant, so the order must follow x, y, z, twist, swing 1, swing
        // 2. The two swings share one drive, which is why it appears twice.
        PhysicsJointDrive* drives[] = {&desc.xDrive, &desc.yDrive, &desc.zDrive, &desc.twistDrive, &desc.swingDrive, &desc.swingDrive};
        *drives[c.motion] = drive;
        desc.drivePosition = c.position;
        desc.driveOrientation = c.orientation;
        desc.driveLinearVelocity = c.linearVelocity;
        desc.driveAngularVelocity = c.angularVelocity;
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        ASSERT_NE(joint, nullptr) << c.name;
        // A velocity is reached quickly, while a position needs time to settle, here 3 seconds.
        Step(velocity ? 10 : 150);
        if (velocity)
        {
            // Checked in the joint frame together with the angular velocity, so a drive that
            // pushes along the wrong axis fails as well as one that is too slow.
            const Vector3f linear = Quaternionf::RotateVector(toFrame1, kit->GetLinearVelocity(body));
            const Vector3f angular = Quaternionf::RotateVector(toFrame1, kit->GetAngularVelocity(body));
            EXPECT_LT(Vector3f::Magnitude(linear - c.linearVelocity), 0.05f) << c.name << " " << linear.x << " " << linear.y << " " << linear.z;
            EXPECT_LT(Vector3f::Magnitude(angular - c.angularVelocity), 0.05f) << c.name << " " << angular.x << " " << angular.y << " " << angular.z;
        }
        else
        {
            // For the x case the target (0.7, 0, 0) lies at (0, 0.7, 0) in the world, and undoing
            // the quarter turn brings it back. The anchor is at the origin, so nothing has to be
            // subtracted.
            const Vector3f offset = Quaternionf::RotateVector(toFrame1, kit->GetGlobalPosition(body));
            EXPECT_LT(Vector3f::Magnitude(offset - c.position), 0.02f) << c.name << " " << offset.x << " " << offset.y << " " << offset.z;
            // The rotation of the body's frame seen from the world's joint frame. It is the
            // identity at the start, since both begin with the same quarter turn.
            const Quaternionf relative = Product(toFrame1, kit->GetGlobalOrientation(body));
            // The dot product's sign is dropped because a quaternion and its negative are the same
            // rotation; 0.999 allows about 0.09 rad.
            EXPECT_GT(std::fabs(Quaternionf::Dot(relative, c.orientation)), 0.999f) << c.name << " " << relative.x << " " << relative.y << " " << relative.z << " " << relative.w;
        }
        kit->ReleaseJoint(scene, joint);
        // The next case puts its body at the same place, so this one must be gone.
        kit->ReleaseActor(scene, body);
    }
}

} // namespace
