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
    bool answer = true;
    bool OnJointBreak(float impulse, PhysicsJoint* joint) override
    {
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
        desc.localAnchors[0] = anchor - actorPosition;
        desc.localAnchors[1] = anchor;
        for (int i = 0; i < 2; ++i)
        {
            desc.localAxes[i] = Vector3f(0, 0, 1);
            desc.localNormals[i] = Vector3f(1, 0, 0);
        }
        return desc;
    }

    Vector3f WorldPoint(PhysicsActor* actor, const Vector3f& local)
    {
        const PhysicsPose pose = kit->GetGlobalPose(actor);
        return pose.position + Quaternionf::RotateVector(pose.rotation, local);
    }

    BreakLog notify;
};

TEST_F(BulletJointTest, ALoadedHingeKeepsItsPivotAndItsLimits)
{
    // A door on a hinge along z at its edge, its weight pulling along the axis, swung both ways.
    kit->SetGravity(scene, Vector3f(0, 0, -9.81f));
    const Vector3f position(0, 5, 0);
    PhysicsActor* door = Box(position);
    PhysicsJointDesc desc = ToWorld(kPhysicsJointRevolute, door, position, Vector3f(0.5f, 5.5f, 0));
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
        kit->SetLinearVelocity(door, Vector3f(0.5f, -0.5f, 0) * spin);
        for (int i = 0; i < 60; ++i)
        {
            Step(1);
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
    for (const Case& c : {Case{false, 0.0f, 2.0f}, Case{false, 6.0f, 2.0f}, Case{true, 6.0f, 6.0f}, Case{true, 0.0f, 2.0f}})
    {
        PhysicsActor* wheel = Box(position);
        kit->SetAngularDamping(wheel, 0.0f);
        PhysicsJointDesc desc = ToWorld(kPhysicsJointRevolute, wheel, position, position);
        desc.flags = kPhysicsRevoluteMotorEnabled;
        desc.motor = PhysicsJointMotor{2.0f, 100.0f, c.freeSpin};
        PhysicsJoint* hinge = kit->CreateJoint(scene, desc);
        kit->SetAngularVelocity(wheel, Vector3f(0, 0, c.startSpin));
        Step(30);
        EXPECT_NEAR(kit->GetJointParameter(hinge, kPhysicsJointVelocity), c.expected, 0.1f) << c.freeSpin << c.startSpin;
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
    between.localAnchors[0] = Vector3f(-0.6f, 0, 0);
    between.localAnchors[1] = Vector3f(0.6f, 0, 0);
    ASSERT_NE(kit->CreateJoint(scene, between), nullptr);
    Step(100);
    EXPECT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(beam) - Vector3f(0, 3, 0)), 0.03f);
    EXPECT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(box) - Vector3f(1.2f, 3, 0)), 0.05f);
    const Quaternionf turn = kit->GetGlobalOrientation(box);
    EXPECT_GT(std::fabs(turn.w), 0.999f);
}

TEST_F(BulletJointTest, ADistanceJointKeepsItsRangeHardWithoutTheSpringAndSoftWithIt)
{
    const Vector3f anchor(0, 10, 0);
    // Hard: a hanging box stays within its maximum; a box thrown at the anchor stays beyond the minimum.
    PhysicsActor* hanging = Box(Vector3f(0, 9.5f, 0));
    PhysicsJointDesc desc = ToWorld(kPhysicsJointDistance, hanging, Vector3f(0, 9.5f, 0), anchor);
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
    EXPECT_GT(farthest, 1.95f);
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
    soft.spring = PhysicsJointSpring{100.0f, 10.0f, 0.0f};
    ASSERT_NE(kit->CreateJoint(scene, soft), nullptr);
    Step(300);
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetGlobalPosition(sprung) - Vector3f(5, 10, 0)), 0.5f + 9.81f / 100.0f, 0.02f);
}

// The rotation of the body's joint frame against the world's (both start unrotated), as the 6-dof
// angles x, y, z.
Vector3f JointAngles(const Quaternionf& bodyRotation)
{
    const btMatrix3x3 m(btQuaternion(bodyRotation.x, bodyRotation.y, bodyRotation.z, bodyRotation.w));
    const float sy = std::clamp(float(m[0][2]), -1.0f, 1.0f);
    return Vector3f(std::atan2(-m[1][2], m[2][2]), std::asin(sy), std::atan2(-m[0][1], m[0][0]));
}

TEST_F(BulletJointTest, ARagdollJointStaysWithinItsTwistAndSwingLimits)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    PhysicsActor* limb = Box(Vector3f(0, 0, 0));
    PhysicsJointDesc desc = ToWorld(kPhysicsJointD6, limb, Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    for (int i = 0; i < 2; ++i)
    {
        desc.localAxes[i] = Vector3f(1, 0, 0);
        desc.localNormals[i] = Vector3f(0, 1, 0);
    }
    std::fill(desc.motions, desc.motions + 3, int(kPhysicsMotionLocked));
    std::fill(desc.motions + 3, desc.motions + 6, int(kPhysicsMotionLimited));
    desc.twistLow.value = -0.35f;
    desc.twistHigh.value = 1.2f;
    desc.swing1Limit.value = 0.7f;
    desc.swing2Limit.value = 0.3f;
    ASSERT_NE(kit->CreateJoint(scene, desc), nullptr);
    Vector3f lowest(0, 0, 0), highest(0, 0, 0);
    const Vector3f spins[] = {Vector3f(6, 0, 0), Vector3f(-6, 0, 0), Vector3f(0, 6, 0), Vector3f(0, -6, 0),
                              Vector3f(0, 0, 6), Vector3f(0, 0, -6), Vector3f(4, 4, 4)};
    for (const Vector3f& spin : spins)
    {
        kit->SetAngularVelocity(limb, spin);
        for (int i = 0; i < 40; ++i)
        {
            Step(1);
            const Vector3f angles = JointAngles(kit->GetGlobalOrientation(limb));
            lowest = Vector3f::Min(lowest, angles);
            highest = Vector3f::Max(highest, angles);
            ASSERT_LT(Vector3f::Magnitude(kit->GetGlobalPosition(limb)), 0.02f);
        }
    }
    const float slack = 0.08f;
    EXPECT_GT(lowest.x, -0.35f - slack);
    EXPECT_LT(highest.x, 1.2f + slack);
    EXPECT_GT(lowest.y, -0.7f - slack);
    EXPECT_LT(highest.y, 0.7f + slack);
    EXPECT_GT(lowest.z, -0.3f - slack);
    EXPECT_LT(highest.z, 0.3f + slack);
    // The spins reached the limits.
    EXPECT_LT(lowest.x, -0.25f);
    EXPECT_GT(highest.x, 1.0f);
    EXPECT_GT(highest.y, 0.6f);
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
        notify.breaks.clear();
        PhysicsActor* box = Box(Vector3f(1, 4, 0));
        PhysicsJointDesc desc = ToWorld(kPhysicsJointFixed, box, Vector3f(1, 4, 0), Vector3f(0, 4, 0));
        desc.maxForce = c.maxForce;
        desc.maxTorque = c.maxTorque;
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        ASSERT_NE(joint, nullptr);
        Step(30);
        ASSERT_EQ(notify.breaks.size(), c.breaks ? 1u : 0u) << c.maxForce << " " << c.maxTorque;
        if (c.breaks)
        {
            EXPECT_EQ(notify.breaks[0].second, joint);
            // At least the load's weight (or its moment) over one step.
            EXPECT_GT(notify.breaks[0].first, 5.0f * kStep);
            EXPECT_EQ(kit->GetJointCount(scene), 0);
            // Released: the box fell.
            EXPECT_LT(kit->GetGlobalPosition(box).y, 3.0f);
        }
        else
        {
            EXPECT_EQ(kit->GetJointCount(scene), 1);
            EXPECT_NEAR(kit->GetGlobalPosition(box).y, 4.0f, 0.05f);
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
    desc.maxForce = 1.0f;
    PhysicsJoint* joint = kit->CreateJoint(scene, desc);
    Step(10);
    ASSERT_EQ(notify.breaks.size(), 1u);
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointBroken);
    EXPECT_EQ(kit->GetJointCount(scene), 1);
    output.codes.clear();
    desc.maxForce = 1000.0f;
    kit->LoadJointFromDesc(joint, desc);
    EXPECT_EQ(output.codes, std::vector<int>{kPhysicsErrorInvalidOperation});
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
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointUnbound);
    EXPECT_EQ(kit->SaveJointToDesc(joint).actors[1], nullptr);
    Step(5);
    // Bound again to the world by a descriptor naming the remaining actor.
    PhysicsJointDesc again = kit->SaveJointToDesc(joint);
    kit->LoadJointFromDesc(joint, again);
    EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointSimulating);
    Step(5);
    // A released scene takes its joints with it (the sanitizer sees leaks).
    kit->ReleaseScene(scene);
    scene = nullptr;
}

TEST_F(BulletJointTest, JoinedBodiesCollideOnlyWhenTheJointSaysSo)
{
    kit->SetGravity(scene, Vector3f(0, 0, 0));
    for (const bool collide : {false, true})
    {
        // Two overlapping boxes on a free joint: contact pushes them apart only with collision on.
        PhysicsActor* a = Box(Vector3f(10.0f * collide, 0, 0));
        PhysicsActor* b = Box(Vector3f(10.0f * collide + 0.5f, 0, 0));
        PhysicsJointDesc desc;
        desc.kind = kPhysicsJointD6;
        desc.actors[0] = a;
        desc.actors[1] = b;
        desc.jointFlags = collide ? kPhysicsJointCollisionEnabled : 0;
        PhysicsJoint* joint = kit->CreateJoint(scene, desc);
        Step(20);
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
        EXPECT_EQ(output.codes, std::vector<int>{kPhysicsErrorInvalidParameter}) << c.name;
        PhysicsJoint* joint = kit->CreateJoint(scene, good);
        ASSERT_NE(joint, nullptr) << c.name;
        kit->LoadJointFromDesc(joint, bad);
        const PhysicsJointDesc kept = kit->SaveJointToDesc(joint);
        std::string keptText, goodText;
        PhysicsRecording::Append(keptText, kept);
        PhysicsRecording::Append(goodText, good);
        EXPECT_EQ(keptText, goodText) << c.name;
        EXPECT_EQ(kit->GetJointState(joint), kPhysicsJointSimulating) << c.name;
        kit->ReleaseJoint(scene, joint);

        PhysicsJointDesc recordedBad = bad;
        for (PhysicsActor*& actor : recordedBad.actors)
            actor = actor == box ? recordedActor : actor;
        recording.refused.clear();
        EXPECT_EQ(recording.CreateJoint(recordedScene, recordedBad), nullptr) << c.name;
        EXPECT_EQ(recording.refused.size(), 1u) << c.name;
    }
}
} // namespace
