/*
 * Checks how joint components turn their stored fields into kit joints, and when those kit joints
 * are made, updated and released. Most tests use a recording kit: they set a value on the
 * component, then read back the descriptor the kit holds or the calls it received. Some overwrite
 * the stored descriptor first, to tell what a setter re-sends from what it leaves alone. The last
 * two run on a stepping physics world, where a joint has to break under weight and a hinge has to
 * stop at its limits.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Physics/HingeJoint.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Serialization/ObjectCopy.h"

#include <cmath>
#include <limits>
#include <map>

namespace
{
constexpr float kInfinity = std::numeric_limits<float>::infinity();

void ExpectNear(const Vector3f& actual, const Vector3f& expected, const char* what, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}


class JointTest : public RecordingKitWorldTest
{
protected:
    // A game object with a body (no gravity) and a joint of a class; the joint is made active.
    template <typename T>
    T* Jointed(const char* name, const Vector3f& position, Morvo::GameObject** out = nullptr)
    {
        Morvo::GameObject* gameObject = Make(name, position, {});
        // The body has to be there before the joint, because a joint on an object without a
        // Rigidbody creates nothing in the kit.
        Morvo::AddComponentUnchecked(*gameObject, ClassID::Rigidbody, nullptr, nullptr);
        auto* joint = static_cast<T*>(Morvo::AddComponentUnchecked(*gameObject, T::kClassID, nullptr, nullptr));
        if (out != nullptr)
            *out = gameObject;
        return joint;
    }
    // The descriptor the kit holds for a joint (as created or last loaded).
    PhysicsJointDesc KitDesc(Joint* joint)
    {
        return m_Recording->SaveJointToDesc(joint->GetKitJoint());
    }
    std::vector<std::string> CallsNamed(const std::string& operation)
    {
        // Matching from the dot to the bracket keeps longer names out: "CreateJoint" finds
        // ".CreateJoint(" but not a call whose name merely begins that way.
        std::vector<std::string> out;
        for (const std::string& call : m_Recording->calls)
            if (call.find("." + operation + "(") != std::string::npos)
                out.push_back(call);
        return out;
    }
};

// ---- frames ----

TEST_F(JointTest, FramesFollowTheAnchorAxisAndConnectedBody)
{
    // Without a connected body the connected values are world space; an anchor along the axis
    // still gets a normal orthogonal to it.
    Morvo::GameObject* door = nullptr;
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(1, 2, 3), &door);
    EXPECT_EQ(hinge->GetAnchor(), Vector3f(0, 0, 0));
    // The anchor lies along the default axis x, so the two are parallel and the normal can't be
    // derived from them as a cross product.
    hinge->SetAnchor(Vector3f(2, 0, 0));
    PhysicsJointDesc desc = KitDesc(hinge);
    ExpectNear(desc.localAnchors[0], Vector3f(2, 0, 0), "own anchor");
    // Index 0 is the joint's own side and index 1 the connected one. The unrotated door stands at
    // (1, 2, 3), so the anchor (2, 0, 0) lies at (3, 2, 3) in the world.
    ExpectNear(desc.localAnchors[1], Vector3f(3, 2, 3), "world anchor");
    ExpectNear(hinge->GetConnectedAnchor(), Vector3f(3, 2, 3), "auto-configured in world space");
    ExpectNear(desc.localAxes[1], Vector3f(1, 0, 0), "world axis");
    EXPECT_NEAR(Vector3f::Dot(desc.localNormals[0], desc.localAxes[0]), 0.0f, 1e-5f);
    EXPECT_NEAR(Vector3f::Magnitude(desc.localNormals[0]), 1.0f, 1e-5f);

    // A zero axis acts as x.
    hinge->SetAxis(Vector3f(0, 0, 0));
    ExpectNear(KitDesc(hinge).localAxes[0], Vector3f(1, 0, 0), "zero axis");

    // A connected body: the auto-configured connected anchor is the own anchor in its space.
    Morvo::GameObject* frame = Make("Frame", Vector3f(4, 2, 3), {"Rigidbody"});
    hinge->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(frame)->GetInstanceID()));
    desc = KitDesc(hinge);
    // The anchor's world position (3, 2, 3) less the frame's position (4, 2, 3) gives (-1, 0, 0).
    ExpectNear(hinge->GetConnectedAnchor(), Vector3f(-1, 0, 0), "in the body's space");
    ExpectNear(desc.localAnchors[1], Vector3f(-1, 0, 0), "kit connected anchor");
    EXPECT_EQ(desc.actors[1], Get<Rigidbody>(frame)->GetActor());

    // A connected body on an inactive object: the joint goes to the world, frame 1 stays in that
    // body's space.
    frame->Deactivate(0);
    // Setting the same body again makes the component work out its kit joint anew, now that the
    // body's object is inactive.
    hinge->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(frame)->GetInstanceID()));
    desc = KitDesc(hinge);
    EXPECT_EQ(desc.actors[1], nullptr);
    // In world space this would read (3, 2, 3), so the value tells the two cases apart.
    ExpectNear(desc.localAnchors[1], Vector3f(-1, 0, 0), "inactive body's space");
}

TEST_F(JointTest, ResetAndConsistencyRules)
{
    Morvo::GameObject* door = nullptr;
    FixedJoint* joint = Jointed<FixedJoint>("Door", Vector3f(0, 0, 0), &door);
    // No renderer, no bounds: the anchor stays at the origin.
    joint->Reset();
    EXPECT_EQ(joint->GetAnchor(), Vector3f(0, 0, 0));
    EXPECT_EQ(joint->GetAxis(), Vector3f(1, 0, 0));
    EXPECT_TRUE(joint->GetAutoConfigureConnectedAnchor());
    // A 1 x 2 x 1 box shown about the origin: the anchor sits on its top.
    MeshBoundsServices services;
    // The services live on this test's stack, so the global pointer to them is cleared again
    // below, before they are destroyed.
    SetRenderingServices(&services);
    Morvo::GameObject* shown = Make("Shown", Vector3f(0, 0, 0), {"MeshFilter"});
    // The box is given as centre and half size, so its top lies at 0 + 1 on y. The bounds have to
    // be registered before the hinge is added, because adding it already places the anchor.
    services.meshBounds[shown->FindComponentDerivedFrom(ClassID::MeshFilter)->GetInstanceID()] =
        AABB(Vector3f(0, 0, 0), Vector3f(0.5f, 1.0f, 0.5f));
    auto* onBox = static_cast<HingeJoint*>(Morvo::AddComponentByName(*shown, "HingeJoint", nullptr));
    EXPECT_EQ(onBox->GetAnchor(), Vector3f(0, 1, 0));
    SetRenderingServices(nullptr);
    // A joint connected to its own body is cut loose.
    joint->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(door)->GetInstanceID()));
    // Otherwise both ends of the joint would hold the same actor. With the reference cleared, the
    // joint is tied to the world.
    joint->CheckConsistency();
    EXPECT_TRUE(joint->GetConnectedBody().IsNull());
}

// ---- hinge ----

TEST_F(JointTest, HingeLimitsReachTheKitClampedAndOrdered)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0));
    struct Case
    {
        float min, max;
        float low, high;             // degrees reaching the kit
        float lowBounce, highBounce; // which bounce goes with each
        std::size_t messages;
    };
    // Row one is reversed, so the ends are swapped and each takes its own bounce along: -30 was
    // the maximum and keeps bounce 2. In row two -400 is clamped to -360, with one message. In row
    // three both ends are clamped to 360, with a message each, and equal ends are not swapped.
    const Case cases[] = {
        {45, -30, -30, 45, 2, 1, 0},
        {-400, 10, -360, 10, 1, 2, 1},
        {500, 500, 360, 360, 1, 2, 2},
    };
    for (const Case& c : cases)
    {
        JointLimits limits;
        limits.min = c.min;
        limits.max = c.max;
        limits.minBounce = 1;
        limits.maxBounce = 2;
        limits.minHardness = 10;
        limits.maxHardness = 20;
        LogCapture log;
        hinge->SetLimits(limits);
        EXPECT_EQ(log.Count(), c.messages) << c.min;
        const PhysicsJointDesc desc = KitDesc(hinge);
        EXPECT_NEAR(desc.limitLow.value, JointDegreesToRadians(c.low), 1e-5f) << c.min;
        EXPECT_NEAR(desc.limitHigh.value, JointDegreesToRadians(c.high), 1e-5f) << c.min;
        EXPECT_EQ(desc.limitLow.restitution, c.lowBounce) << c.min;
        EXPECT_EQ(desc.limitHigh.restitution, c.highBounce) << c.min;
        // The hardnesses were set to ten times the bounces, so this shows that hardness moves with
        // its limit as well.
        EXPECT_EQ(desc.limitLow.hardness, c.lowBounce * 10) << c.min;
        // Clamping and ordering apply to what the kit gets; the component keeps the value as it
        // was set, even -400.
        EXPECT_EQ(hinge->GetLimits().min, c.min);
    }
}

TEST_F(JointTest, HingeSettersReachTheLiveJoint)
{
    Morvo::GameObject* door = nullptr;
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), &door);
    JointMotor motor;
    motor.targetVelocity = 360.0f;
    motor.force = 5.0f;
    hinge->SetMotor(motor);
    // The kit's motor was changed behind the component's back; setting limits re-sends it.
    PhysicsJointDesc changed = KitDesc(hinge);
    changed.motor.velocityTarget = 0.0f;
    // Replaces the descriptor the recording kit returns for this joint, so that kit and component
    // now disagree.
    m_Recording->SetStored(m_Recording->NameOf(hinge->GetKitJoint()) + ".JointDesc()", changed);
    hinge->SetLimits(JointLimits());
    // The component stores degrees per second and the kit takes radians: 360 degrees are 2π, or
    // 6.2831853.
    EXPECT_NEAR(KitDesc(hinge).motor.velocityTarget, 6.2831853f, 1e-5f);
    EXPECT_EQ(KitDesc(hinge).motor.maxForce, 5.0f);

    // The use flags change their own bit of the kit's flags only.
    changed = KitDesc(hinge);
    changed.flags = kPhysicsRevoluteLimitEnabled | kPhysicsRevoluteMotorEnabled;
    m_Recording->SetStored(m_Recording->NameOf(hinge->GetKitJoint()) + ".JointDesc()", changed);
    hinge->SetUseSpring(true);
    // Limit and motor bits were set beforehand, and adding the spring bit gives 7. Clearing the
    // motor bit, which is worth 2, then leaves 5.
    EXPECT_EQ(KitDesc(hinge).flags, 7u);
    hinge->SetUseMotor(false);
    EXPECT_EQ(KitDesc(hinge).flags, 5u);

    // Without a kit joint angle and velocity are 0 and setters only store.
    door->Deactivate(0);
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    // Cleared after the deactivation, so that only calls made by the getters and setters below
    // would count.
    m_Recording->ClearCalls();
    EXPECT_EQ(hinge->GetAngle(), 0.0f);
    EXPECT_EQ(hinge->GetVelocity(), 0.0f);
    hinge->SetUseLimits(true);
    hinge->SetSpring(JointSpring{1, 2, 3});
    EXPECT_TRUE(CallsNamed("LoadJointFromDesc").empty());
    EXPECT_TRUE(hinge->GetUseLimits());
}

// ---- spring ----

TEST_F(JointTest, SpringJointValuesReachTheKitOrdered)
{
    Morvo::GameObject* rope = nullptr;
    SpringJoint* spring = Jointed<SpringJoint>("Rope", Vector3f(0, 0, 0), &rope);
    PhysicsJointDesc desc = KitDesc(spring);
    // No setter has run yet, so these are the component's defaults; changing a default means
    // changing this test.
    EXPECT_EQ(desc.kind, kPhysicsJointDistance);
    EXPECT_EQ(desc.minDistance, 0.0f);
    EXPECT_EQ(desc.maxDistance, 0.5f);
    EXPECT_EQ(desc.spring.spring, 2.0f);
    EXPECT_FLOAT_EQ(desc.spring.damper, 0.2f);
    EXPECT_EQ(desc.flags, 7u);

    // Reversed distances are passed in order; a live joint keeps its own spring.
    PhysicsJointDesc changed = desc;
    changed.spring.spring = 9.0f;
    m_Recording->SetStored(m_Recording->NameOf(spring->GetKitJoint()) + ".JointDesc()", changed);
    // The maximum is still 0.5, so a minimum of 1 reverses the pair and the kit gets 0.5 to 1.
    spring->SetMinDistance(1.0f);
    desc = KitDesc(spring);
    EXPECT_EQ(desc.minDistance, 0.5f);
    EXPECT_EQ(desc.maxDistance, 1.0f);
    // The component's own spring is 2. Reading 9 shows that the setter edits the live joint's
    // descriptor instead of rebuilding it from the stored fields.
    EXPECT_EQ(desc.spring.spring, 9.0f);

    // Without a kit joint the damper only stores; the next creation uses it.
    rope->Deactivate(0);
    m_Recording->ClearCalls();
    spring->SetDamper(0.7f);
    EXPECT_TRUE(m_Recording->calls.empty());
    // Activation creates a new kit joint from the stored fields, which is how the damper set in
    // between arrives.
    rope->Activate();
    EXPECT_FLOAT_EQ(KitDesc(spring).spring.damper, 0.7f);
}

// ---- breaking, lifecycle, bad input ----

TEST_F(JointTest, BreakLimitsReachTheKitWithInfinityAsTheLargestFloatAtCreation)
{
    FixedJoint* joint = Jointed<FixedJoint>("Door", Vector3f(0, 0, 0));
    const PhysicsJointDesc desc = KitDesc(joint);
    // The component's default is infinity; at creation the kit gets the largest finite float in
    // its place.
    EXPECT_EQ(desc.maxForce, 3.4028235e38f);
    EXPECT_EQ(desc.maxTorque, 3.4028235e38f);
    // The kit keeps a bare void pointer, so it has to be stored as an Object pointer and read back
    // as one. A cast straight from the derived type could give another address.
    EXPECT_EQ(desc.userData, static_cast<void*>(static_cast<Object*>(joint)));
    for (int motion : desc.motions)
        EXPECT_EQ(motion, kPhysicsMotionLocked);
    joint->SetBreakForce(100.0f);
    const std::string name = m_Recording->NameOf(joint->GetKitJoint());
    // Only the value being set is converted: the untouched torque goes out as the stored infinity,
    // while setting the torque to infinity sends the largest float.
    EXPECT_TRUE(m_Recording->HasCall(name + ".SetJointBreakable(breakable(100, inf))"));
    joint->SetBreakTorque(kInfinity);
    EXPECT_TRUE(m_Recording->HasCall(name + ".SetJointBreakable(breakable(100, 3.402823e+38))"));
}

TEST_F(JointTest, TheKitJointFollowsActivationAndTheConnectedBody)
{
    Morvo::GameObject* door = nullptr;
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0), &door);
    PhysicsJoint* first = hinge->GetKitJoint();
    ASSERT_NE(first, nullptr);
    door->Deactivate(0);
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    EXPECT_TRUE(m_Recording->IsReleased(first));
    // Awaking on an inactive object must not bring the kit joint back; only activation does.
    hinge->AwakeAfterLoad(0);
    EXPECT_EQ(hinge->GetKitJoint(), nullptr);
    door->Activate();
    PhysicsJoint* second = hinge->GetKitJoint();
    ASSERT_NE(second, nullptr);

    // A live, simulating joint keeps the frames it reads back.
    PhysicsJointDesc live = KitDesc(hinge);
    live.localAnchors[0] = Vector3f(7, 7, 7);
    m_Recording->SetStored(m_Recording->NameOf(second) + ".JointDesc()", live);
    hinge->CreateJoint();
    EXPECT_EQ(hinge->GetKitJoint(), second);
    // The component's own anchor is (0, 0, 0), so (7, 7, 7) shows that CreateJoint neither
    // replaced the joint nor worked out its frames again.
    EXPECT_EQ(KitDesc(hinge).localAnchors[0], Vector3f(7, 7, 7));

    // A changed connected body makes a new kit joint with fresh frames.
    Morvo::GameObject* frame = Make("Frame", Vector3f(0, 1, 0), {"Rigidbody"});
    hinge->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(frame)->GetInstanceID()));
    EXPECT_TRUE(m_Recording->IsReleased(second));
    ASSERT_NE(hinge->GetKitJoint(), nullptr);
    EXPECT_NE(hinge->GetKitJoint(), second);
    // The new joint takes its anchor from the component; the (7, 7, 7) went with the old kit
    // joint.
    EXPECT_EQ(KitDesc(hinge).localAnchors[0], Vector3f(0, 0, 0));

    // Destroying the component releases its joint.
    PhysicsJoint* third = hinge->GetKitJoint();
    DestroyObjectImmediate(hinge);
    EXPECT_TRUE(m_Recording->IsReleased(third));
}

TEST_F(JointTest, AJointWithoutABodyCreatesNothingAndSaysWhere)
{
    Morvo::GameObject* loaded = Make("Loaded", Vector3f(0, 0, 0), {});
    m_Recording->ClearCalls();
    // Added unchecked, the joint doesn't bring a Rigidbody with it, which is the state needed
    // here. The log capture starts afterwards, so the one entry counted comes from AwakeAfterLoad.
    auto* joint = static_cast<FixedJoint*>(Morvo::AddComponentUnchecked(*loaded, ClassID::FixedJoint, nullptr, nullptr));
    LogCapture log;
    joint->AwakeAfterLoad(0);
    EXPECT_EQ(joint->GetKitJoint(), nullptr);
    EXPECT_TRUE(CallsNamed("CreateJoint").empty());
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.CountContaining("'Loaded' has no Rigidbody"), 1);
}

TEST_F(JointTest, NonFiniteScriptValuesAreRefusedAndTheJointKeepsItsState)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0));
    hinge->SetAnchor(Vector3f(0, 1, 0));
    // The valid anchor above has reached the kit already; from here on, a single call would mean
    // that a refused value got through.
    m_Recording->ClearCalls();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LogCapture log;
    hinge->SetAnchor(Vector3f(nan, 0, 0));
    hinge->SetAxis(Vector3f(0, kInfinity, 0));
    hinge->SetConnectedAnchor(Vector3f(0, 0, nan));
    // NaN is used because infinity is a legal break force, and also the default that is expected
    // again below.
    hinge->SetBreakForce(nan);
    JointLimits limits;
    // One bad member is enough to refuse the whole set of limits.
    limits.max = nan;
    hinge->SetLimits(limits);
    hinge->SetMotor(JointMotor{kInfinity, 1.0f, 0});
    hinge->SetSpring(JointSpring{nan, 0, 0});
    // One entry for each refused setter: anchor, axis, connected anchor, break force, limits,
    // motor and spring.
    EXPECT_EQ(log.Count(), 7u);
    EXPECT_TRUE(m_Recording->calls.empty());
    EXPECT_EQ(hinge->GetAnchor(), Vector3f(0, 1, 0));
    EXPECT_EQ(hinge->GetAxis(), Vector3f(1, 0, 0));
    EXPECT_EQ(hinge->GetBreakForce(), kInfinity);
}

// Every kind keeps its stored fields through the native, byte-swapped and type-tree readers.
TEST_F(JointTest, EveryKindRoundTripsThroughEveryReaderInBothByteOrders)
{
    HingeJoint* hinge = Jointed<HingeJoint>("Door", Vector3f(0, 0, 0));
    hinge->SetAnchor(Vector3f(1, 2, 3));
    hinge->SetAxis(Vector3f(0, 0, 1));
    hinge->SetBreakTorque(55.0f);
    hinge->SetEnableCollision(true);
    JointLimits limits;
    limits.min = -10;
    limits.max = 20;
    limits.minBounce = 0.5f;
    hinge->SetLimits(limits);
    hinge->SetMotor(JointMotor{30, 4, 1});
    hinge->SetSpring(JointSpring{5, 6, 7});
    hinge->SetUseSpring(true);
    SpringJoint* spring = Jointed<SpringJoint>("Rope", Vector3f(0, 0, 0));
    spring->SetMaxDistance(3.0f);
    spring->SetSpring(11.0f);
    spring->SetAnchor(Vector3f(0, 4, 0));
    FixedJoint* fixed = Jointed<FixedJoint>("Glue", Vector3f(0, 0, 0));
    fixed->SetBreakForce(8.0f);
    // Connects the joint to the rope's body, so that a reference that is not null makes the round
    // trip too.
    fixed->SetConnectedBody(PPtr<Rigidbody>(spring->GetGameObject()->FindComponentDerivedFrom(ClassID::Rigidbody)));
    // The list type is spelled out because the three pointers have different types and a plain
    // braced list would not deduce a common one.
    for (Joint* joint : std::initializer_list<Joint*>{hinge, spring, fixed})
    {
        ExpectRoundTripsInEveryReader(*joint);
    }
    // The remapping transfer visits the connected body only.
    EXPECT_EQ(fixed->GetConnectedBody().GetInstanceID(),
              spring->GetGameObject()->FindComponentDerivedFrom(ClassID::Rigidbody)->GetInstanceID());
}

// ---- on Bullet ----

class JointWorldTest : public PhysicsWorldTest
{
};

TEST_F(JointWorldTest, AJointBreakingUnderAHeavierLoadReportsFirstThenGoes)
{
    // A 1 kg body held by a fixed joint that gives at 5 N, under gravity.
    Morvo::GameObject* sign = Make("Sign", Vector3f(0, 3, 0), {"BoxCollider"});
    Listen(sign);
    FixedJoint* joint = AddJoint(sign);
    ASSERT_NE(joint, nullptr);
    ASSERT_NE(joint->GetKitJoint(), nullptr);
    // With gravity at 9.81 the body weighs about 9.8 N, nearly twice what the joint can hold, so
    // it gives within the few steps below.
    joint->SetBreakForce(5.0f);
    const std::int32_t jointID = joint->GetInstanceID();
    bool presentAtMessage = false;
    OnHeardJointBreak() = [&](Morvo::GameObject&) { presentAtMessage = InstanceIDToObject(jointID) != nullptr; };
    Step(3);
    ASSERT_EQ(HeardReports().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The prefix is 18 characters long, which is where the number read below begins.
    EXPECT_EQ(HeardReports()[0].rfind("Sign OnJointBreak ", 0), 0u);
    // At least the weight over one step.
    EXPECT_GT(std::stof(HeardReports()[0].substr(18)), 5.0f * 0.02f);
    EXPECT_TRUE(presentAtMessage);
    EXPECT_EQ(InstanceIDToObject(jointID), nullptr);
    // Released: the body falls.
    Step(10);
    // Ten steps are 0.2 s, in which a body falls about 0.2 m even from rest; this one has been
    // moving since the break.
    EXPECT_LT(TransformOf(sign)->GetPosition().y, 2.8f);
}

TEST_F(JointWorldTest, AHingedDoorSwingsWithinItsLimits)
{
    Morvo::GameObject* door = Make("Door", Vector3f(0, 3, 0), {"BoxCollider"});
    Morvo::GameObject* post = Make("Post", Vector3f(-0.5f, 3, 0), {"Rigidbody"});
    // A kinematic post is not moved by the door's weight or swing, so the hinge point stays where
    // it is.
    Get<Rigidbody>(post)->SetIsKinematic(true);
    // The door was made without a Rigidbody; adding the hinge by name supplies the one that is
    // pushed below.
    auto* hinge = static_cast<HingeJoint*>(Morvo::AddComponentByName(*door, "HingeJoint", nullptr));
    // From the door's centre at (0, 3, 0) this is the point (-0.5, 3, 0), exactly where the post
    // stands.
    hinge->SetAnchor(Vector3f(-0.5f, 0, 0));
    hinge->SetAxis(Vector3f(0, 1, 0));
    hinge->SetConnectedBody(PPtr<Rigidbody>(Get<Rigidbody>(post)->GetInstanceID()));
    JointLimits limits;
    limits.min = -20;
    limits.max = 40;
    hinge->SetLimits(limits);
    hinge->SetUseLimits(true);
    // Gravity pulls along the axis; a push turns the door both ways.
    float lowest = 0, highest = 0;
    for (const float push : {4.0f, -4.0f})
    {
        Get<Rigidbody>(door)->AddTorque(Vector3f(0, push, 0), kPhysicsImpulse);
        for (int i = 0; i < 40; ++i)
        {
            Step(1);
            // The angle is sampled after each step, because the door may touch a limit and swing
            // back long before the 40 steps are over.
            lowest = std::min(lowest, hinge->GetAngle());
            highest = std::max(highest, hinge->GetAngle());
        }
    }
    // The solver may overshoot a limit a little, so 5 degrees of slack are allowed on each side.
    EXPECT_GT(lowest, -20.0f - 5.0f);
    EXPECT_LT(highest, 40.0f + 5.0f);
    // Without these two checks a door that never moved would pass; it has to come within 5 degrees
    // of both limits.
    EXPECT_LT(lowest, -15.0f);
    EXPECT_GT(highest, 35.0f);
    // The door's hinge edge, taken back to world space, must still be within 5 cm of the post, or
    // the joint has come apart while swinging.
    const Vector3f pivot = TransformOf(door)->TransformPoint(Vector3f(-0.5f, 0, 0));
    EXPECT_LT(Vector3f::Magnitude(pivot - Vector3f(-0.5f, 3, 0)), 0.05f);
}
} // namespace
