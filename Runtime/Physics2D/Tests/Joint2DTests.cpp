/*
 * Checks the 2D joint components against the solver joints they drive. The fixture classes build
 * bodies with joints, a test calls setters on the component, and the result is read back through
 * the component's getters, through the solver joint that GetJoint returns, or from where the
 * bodies end up after Step. Many setters destroy and re-create the solver joint, so its pointer is
 * fetched again after a change and asserted non-null before its fields are read. Components speak
 * in degrees and the solver in radians, so expected values are converted on the way. The small
 * structs with Transfer methods write older data layouts, which are then loaded into current
 * components.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Solver/Body/Body.h"
#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Physics2D/Solver/Joint/WheelJoint.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cmath>
#include <limits>

namespace
{
// Pi / 180, which turns the components' degrees into the solver's radians: 180 * kDegrees is about
// 3.14159.
constexpr float kDegrees = 0.0174532925f;

// Shared helpers for the joint tests. T in Jointed may be a base class of the named kind, which
// lets one loop run over several joint kinds by name.
class Joint2DTest : public Physics2DWorldTest
{
protected:
    // A body at position with a joint of the named kind (its Rigidbody2D comes with it).
    template <typename T>
    T* Jointed(const char* name, const Vector3f& position, const char* kind)
    {
        Morvo::GameObject* object = Make(name, position, {"Rigidbody2D", kind});
        return Get<T>(object);
    }
    // The cast is unchecked and passes a null joint through, so callers need a live hinge joint.
    // The solver joint is looked up at each call because a setter may have replaced it since the
    // last one.
    static p2RevoluteJoint* Revolute(HingeJoint2D* hinge) { return static_cast<p2RevoluteJoint*>(hinge->GetJoint()); }
    static Rigidbody2D* BodyOf(Joint2D* joint) { return Get<Rigidbody2D>(joint->GetGameObject()); }
};

TEST_F(Joint2DTest, AJointWithoutAConnectedBodyPinsScaledAnchorsToTheGround)
{
    // The object starts without components so that its scale is already 2 when the hinge is
    // created. Adding the hinge by name must also bring the Rigidbody2D, which is asserted before
    // anything else is tried.
    Morvo::GameObject* object = Make("Pinned", Vector3f(3.0f, 4.0f, 0.0f), {});
    TransformOf(object)->SetLocalScale(Vector3f(2.0f, 2.0f, 1.0f));
    Morvo::AddComponentByName(*object, "HingeJoint2D", nullptr);
    auto* hinge = Get<HingeJoint2D>(object);
    ASSERT_NE(Get<Rigidbody2D>(object), nullptr);
    // This point lies one unit above the body at (3, 4). With no connected body it is taken in
    // world space, so the object's scale of 2 leaves it at (3, 5), while the own anchor (0.5, 0)
    // becomes (1, 0).
    hinge->SetConnectedAnchor(Vector2f(3.0f, 5.0f));
    hinge->SetAnchor(Vector2f(0.5f, 0.0f));
    ASSERT_NE(hinge->GetJoint(), nullptr);
    // With no connected body set, the solver joint's second body is the manager's shared ground
    // body, not null.
    EXPECT_EQ(hinge->GetJoint()->GetBodyB(), Physics2DManager::GetGroundBody());
    // Scaled per axis in body space; the connected anchor is a world point (scale 1).
    EXPECT_EQ(Revolute(hinge)->GetLocalAnchorA().x, 1.0f);
    EXPECT_EQ(Revolute(hinge)->GetLocalAnchorA().y, 0.0f);
    EXPECT_EQ(Revolute(hinge)->GetAnchorB().x, 3.0f);
    EXPECT_EQ(Revolute(hinge)->GetAnchorB().y, 5.0f);
}

TEST_F(Joint2DTest, AJointOnItsOwnBodyWarnsOnEveryAttemptAndMakesNothing)
{
    auto* hinge = Jointed<HingeJoint2D>("Self", Vector3f(0.0f, 0.0f, 0.0f), "HingeJoint2D");
    LogCapture log;
    // Connecting to the own body drops the ground joint that existed until now and logs the first
    // warning.
    hinge->SetConnectedBody(PPtr<Rigidbody2D>(BodyOf(hinge)->GetInstanceID()));
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    EXPECT_EQ(log.CountContaining("Cannot create 2D joint on 'Self' as it connects to itself.\n"), 1);
    // This setter has nothing to do with the connection, but it tries to create the joint again,
    // so the same warning is logged a second time. The component stays enabled and the world holds
    // no joint.
    hinge->SetCollideConnected(false);
    EXPECT_EQ(log.CountContaining("Cannot create 2D joint on 'Self' as it connects to itself."), 2);
    EXPECT_TRUE(hinge->GetEnabled());
    EXPECT_EQ(Physics2DManager::GetWorld()->GetJointCount(), 0);
}

TEST_F(Joint2DTest, SettersStoreWhileDisabledAndRecreateLiveJoints)
{
    auto* hinge = Jointed<HingeJoint2D>("Hinge", Vector3f(0.0f, 0.0f, 0.0f), "HingeJoint2D");
    hinge->SetEnabled(false);
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    // A setter on a disabled joint only stores its value. The anchor reaches the solver when
    // enabling creates the joint, seen below as a local anchor of 0.25.
    hinge->SetAnchor(Vector2f(0.25f, 0.0f));
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    hinge->SetEnabled(true);
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_EQ(Revolute(hinge)->GetLocalAnchorA().x, 0.25f);

    // Limits on a live joint go over in the given order; any re-creation (here collideConnected
    // set to its current value) sorts them.
    JointAngleLimit2D limits;
    limits.m_LowerAngle = 90.0f;
    limits.m_UpperAngle = -90.0f;
    // Setting limits also switches them on, without a separate SetUseLimits call.
    hinge->SetLimits(limits);
    EXPECT_TRUE(hinge->GetUseLimits());
    EXPECT_NEAR(Revolute(hinge)->m_lowerAngle, 90.0f * kDegrees, 1e-6f);
    EXPECT_NEAR(Revolute(hinge)->m_upperAngle, -90.0f * kDegrees, 1e-6f);
    hinge->SetCollideConnected(hinge->GetCollideConnected());
    EXPECT_NEAR(Revolute(hinge)->m_lowerAngle, -90.0f * kDegrees, 1e-6f);
    EXPECT_NEAR(Revolute(hinge)->m_upperAngle, 90.0f * kDegrees, 1e-6f);

    // Setting a motor switches it on as well. The speed is converted, 180 degrees per second to pi
    // radians per second, while the maximum force arrives unchanged as the solver's maximum torque
    // of 50.
    JointMotor2D motor;
    motor.m_MotorSpeed = 180.0f;
    motor.m_MaximumMotorForce = 50.0f;
    hinge->SetMotor(motor);
    EXPECT_TRUE(hinge->GetUseMotor());
    EXPECT_FLOAT_EQ(Revolute(hinge)->m_motorSpeed, 3.1415927f);
    EXPECT_EQ(Revolute(hinge)->m_maxMotorTorque, 50.0f);
}

TEST_F(Joint2DTest, TheConnectedBodyGoingAwayDropsTheJointUntilItIsRecreated)
{
    auto* hinge = Jointed<HingeJoint2D>("Hinge", Vector3f(0.0f, 0.0f, 0.0f), "HingeJoint2D");
    Morvo::GameObject* other = Make("Other", Vector3f(1.0f, 0.0f, 0.0f), {"Rigidbody2D"});
    // Connecting replaces the ground joint with one whose second body is the other object's solver
    // body.
    hinge->SetConnectedBody(PPtr<Rigidbody2D>(Get<Rigidbody2D>(other)->GetInstanceID()));
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_EQ(hinge->GetJoint()->GetBodyB(), Get<Rigidbody2D>(other)->GetBody());

    other->SetActive(false);
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    EXPECT_EQ(Physics2DManager::GetWorld()->GetJointCount(), 0);
    // Bringing the other body back does not restore the joint. It stays away until something on
    // the hinge itself, here SetCollideConnected, creates it again.
    other->SetActive(true);
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    hinge->SetCollideConnected(true);
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_TRUE(hinge->GetJoint()->GetCollideConnected());

    // Removing the rigid body itself drops the joint as well.
    DestroyObjectImmediate(Get<Rigidbody2D>(other));
    EXPECT_EQ(hinge->GetJoint(), nullptr);
    // With no solver joint to ask, the reaction queries answer zero.
    EXPECT_EQ(hinge->GetReactionForce(0.02f), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(hinge->GetReactionTorque(0.02f), 0.0f);
    // Stepping after the body is gone shows that the world no longer holds a joint that refers to
    // it.
    Step(1);
}

TEST_F(Joint2DTest, ReactionQueriesAnswerZeroForTinySteps)
{
    auto* hinge = Jointed<HingeJoint2D>("Hanging", Vector3f(0.0f, -1.0f, 0.0f), "HingeJoint2D");
    // The anchor one unit above the body at (0, -1) falls on the world origin, where the connected
    // anchor lies by default. The body therefore hangs at rest directly below its pin, and the
    // reaction is simply its weight.
    hinge->SetAnchor(Vector2f(0.0f, 1.0f));
    Step(3);
    // The pin holds the body of mass 1 against gravity.
    EXPECT_NEAR(std::fabs(hinge->GetReactionForce(0.02f).y), 9.81f, 0.1f);
    // A reaction is an impulse divided by the step length, so a step near zero would give a huge
    // number. For 0.00005 the component answers zero, although the joint is live and carrying the
    // body.
    EXPECT_EQ(hinge->GetReactionForce(0.00005f), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(hinge->GetReactionTorque(0.00005f), 0.0f);
    EXPECT_EQ(hinge->GetMotorTorque(0.00005f), 0.0f);
}

TEST_F(Joint2DTest, HingeKeepsItsReferenceAngleAcrossBodyMovesButNotAcrossDisable)
{
    Morvo::GameObject* object = Make("Turned", Vector3f(0.0f, 0.0f, 0.0f), {});
    // A rotation about z stores the sine and cosine of half the angle, hence the factor 0.5.
    const auto aboutZ = [](float degrees) {
        return Quaternionf(0.0f, 0.0f, std::sin(degrees * kDegrees * 0.5f), std::cos(degrees * kDegrees * 0.5f));
    };
    TransformOf(object)->SetRotation(aboutZ(30.0f));
    Morvo::AddComponentByName(*object, "HingeJoint2D", nullptr);
    auto* hinge = Get<HingeJoint2D>(object);
    // The reference angle is the ground's angle minus the body's at creation: 0 - 30 = -30.
    EXPECT_NEAR(hinge->GetReferenceAngle(), -30.0f, 1e-3f);
    // Turning the body later must not shift the reference, or the limits measured from it would
    // move along with the body. Only disabling and enabling takes it afresh, as 0 - 60 = -60.
    TransformOf(object)->SetRotation(aboutZ(60.0f));
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_NEAR(hinge->GetReferenceAngle(), -30.0f, 1e-3f);
    hinge->SetEnabled(false);
    hinge->SetEnabled(true);
    EXPECT_NEAR(hinge->GetReferenceAngle(), -60.0f, 1e-3f);
}

TEST_F(Joint2DTest, DistanceJointBecomesARopeAndAdjustsItInPlace)
{
    auto* distance = Jointed<DistanceJoint2D>("Rod", Vector3f(0.0f, -2.0f, 0.0f), "DistanceJoint2D");
    ASSERT_NE(distance->GetJoint(), nullptr);
    EXPECT_EQ(distance->GetJoint()->GetType(), e_distanceJoint);
    // A distance of zero is raised to 0.005, both in the stored value and in the solver, so the
    // two stay in agreement.
    distance->SetDistance(0.0f);
    EXPECT_EQ(distance->GetDistance(), 0.005f);
    EXPECT_EQ(static_cast<p2DistanceJoint*>(distance->GetJoint())->m_length, 0.005f);
    distance->SetDistance(2.0f);
    // The solver has a separate joint type for a maximum distance only, so this switch replaces
    // the joint rather than editing it, and the stored distance of 2 carries over as the maximum
    // length.
    distance->SetMaxDistanceOnly(true);
    ASSERT_EQ(distance->GetJoint()->GetType(), e_ropeJoint);
    EXPECT_EQ(static_cast<p2RopeJoint*>(distance->GetJoint())->m_maxLength, 2.0f);
    // The pointer is kept on purpose: finding the same one after SetDistance proves the rope was
    // adjusted in place and not re-created.
    p2Joint* rope = distance->GetJoint();
    distance->SetDistance(2.5f);
    EXPECT_EQ(distance->GetJoint(), rope);
    EXPECT_EQ(static_cast<p2RopeJoint*>(rope)->m_maxLength, 2.5f);
}

// Physical checks through the engine's fixed step: a hinged pendulum keeps its pivot; a spring of
// frequency 0 holds its length like a rod.
TEST_F(Joint2DTest, PendulumKeepsItsPivotAndASpringOfFrequencyZeroIsARod)
{
    auto* hinge = Jointed<HingeJoint2D>("Pendulum", Vector3f(2.0f, 0.0f, 0.0f), "HingeJoint2D");
    // The body at (2, 0) with its anchor at (-2, 0) is pinned at the world origin, so it starts
    // level and swings down.
    hinge->SetAnchor(Vector2f(-2.0f, 0.0f));
    auto* spring = Jointed<SpringJoint2D>("Spring", Vector3f(10.0f, -3.0f, 0.0f), "SpringJoint2D");
    // The body starts at (10, -3), exactly the set distance of 3 below this point, so the rod is
    // neither stretched nor pressed at first. The sideways velocity then makes it swing.
    spring->SetConnectedAnchor(Vector2f(10.0f, 0.0f));
    spring->SetDistance(3.0f);
    spring->SetFrequency(0.0f);
    BodyOf(spring)->SetVelocity(Vector2f(4.0f, 0.0f));
    Step(50);
    p2Body* pendulum = BodyOf(hinge)->GetBody();
    const p2Vec2 pivot = pendulum->GetWorldPoint(p2Vec2(-2.0f, 0.0f));
    EXPECT_NEAR(pivot.x, 0.0f, 0.01f);
    EXPECT_NEAR(pivot.y, 0.0f, 0.01f);
    // Being well below the start height shows that the pendulum really swung. A body that never
    // moved would pass the pivot checks too.
    EXPECT_LT(pendulum->GetPosition().y, -1.0f);
    const p2Vec2 end = BodyOf(spring)->GetBody()->GetPosition();
    // The body's distance from the connected anchor (10, 0) must still be 3, and the check on x
    // after it rules out a body that merely hung still.
    EXPECT_NEAR(std::hypot(end.x - 10.0f, end.y), 3.0f, 0.01f);
    EXPECT_GT(end.x, 10.5f);
}

TEST_F(Joint2DTest, ABodyResetToTheOriginRebuildsItsJoints)
{
    auto* hinge = Jointed<HingeJoint2D>("Lost", Vector3f(0.0f, 0.0f, 0.0f), "HingeJoint2D");
    // Reversed limits act as a marker here: they stay reversed on a live joint and are sorted only
    // on re-creation. Finding lower below upper after ResetMotion therefore proves that the joint
    // was rebuilt.
    JointAngleLimit2D limits;
    limits.m_LowerAngle = 45.0f;
    limits.m_UpperAngle = -45.0f;
    hinge->SetLimits(limits);
    ASSERT_GT(Revolute(hinge)->m_lowerAngle, Revolute(hinge)->m_upperAngle);
    BodyOf(hinge)->ResetMotion();
    ASSERT_NE(hinge->GetJoint(), nullptr);
    EXPECT_LT(Revolute(hinge)->m_lowerAngle, Revolute(hinge)->m_upperAngle);
}

TEST_F(Joint2DTest, BadInputIsRefusedAndAJointWithoutARigidbodyMakesNothing)
{
    auto* distance = Jointed<DistanceJoint2D>("Rod", Vector3f(0.0f, -2.0f, 0.0f), "DistanceJoint2D");
    auto* hinge = Jointed<HingeJoint2D>("Hinge", Vector3f(5.0f, 0.0f, 0.0f), "HingeJoint2D");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    LogCapture log;
    // Five setters each get one value that is not finite, and each must log once and keep its old
    // state. That leaves the anchors at zero, the distance at its default of 1, and neither the
    // motor nor the limits switched on.
    distance->SetAnchor(Vector2f(nan, 0.0f));
    distance->SetConnectedAnchor(Vector2f(0.0f, INFINITY));
    distance->SetDistance(nan);
    JointMotor2D motor;
    motor.m_MotorSpeed = nan;
    hinge->SetMotor(motor);
    JointAngleLimit2D limits;
    limits.m_UpperAngle = INFINITY;
    hinge->SetLimits(limits);
    EXPECT_EQ(log.CountContaining("must be a finite number"), 5);
    EXPECT_EQ(distance->GetAnchor(), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(distance->GetConnectedAnchor(), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(distance->GetDistance(), 1.0f);
    EXPECT_FALSE(hinge->GetUseMotor());
    EXPECT_FALSE(hinge->GetUseLimits());

    // Component rules demand the rigid body; loaded data can still lack it.
    Morvo::GameObject* bare = Make("Bare", Vector3f(0.0f, 0.0f, 0.0f), {});
    // The unchecked add skips the component rules that would bring a Rigidbody2D along. The log
    // was opened before this call, so the single warning expected below covers both the add and
    // the setter that follows.
    Morvo::AddComponentUnchecked(*bare, ClassID::HingeJoint2D, nullptr, nullptr);
    auto* lonely = Get<HingeJoint2D>(bare);
    ASSERT_NE(lonely, nullptr);
    EXPECT_EQ(lonely->GetJoint(), nullptr);
    lonely->SetCollideConnected(true);
    EXPECT_EQ(lonely->GetJoint(), nullptr);
    EXPECT_EQ(log.CountContaining("Cannot create 2D joint on 'Bare' as it has no Rigidbody2D."), 1);
}
} // namespace

namespace
{
// Writes a slider's data in an older layout that holds nothing but the angle, under the
// component's own type name.
struct SliderJoint2DVersion1
{
    float angle = 0.0f;
    static const char* GetTypeString() { return "SliderJoint2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(angle, "m_Angle");
    }
};

TEST_F(Joint2DTest, SliderMovesAlongItsAngleInTheOwnBodysFrame)
{
    struct Case
    {
        float angle;
        float axisX, axisY;
    };
    // The expected axis is the cosine and sine of the angle: 0 degrees gives (1, 0) and 90 degrees
    // gives (0, 1).
    for (const Case& c : {Case{0.0f, 1.0f, 0.0f}, Case{90.0f, 0.0f, 1.0f}})
    {
        SCOPED_TRACE(c.angle);
        auto* slider = Jointed<SliderJoint2D>("Slider", Vector3f(0.0f, 0.0f, 0.0f), "SliderJoint2D");
        slider->SetAngle(c.angle);
        auto* joint = static_cast<p2PrismaticJoint*>(slider->GetJoint());
        ASSERT_NE(joint, nullptr);
        EXPECT_NEAR(joint->GetLocalAxisA().x, c.axisX, 1e-6f);
        EXPECT_NEAR(joint->GetLocalAxisA().y, c.axisY, 1e-6f);
        // Pushed diagonally for a while, the body never leaves the axis.
        BodyOf(slider)->SetGravityScale(0.0f);
        BodyOf(slider)->SetVelocity(Vector2f(1.0f, 1.0f));
        Step(20);
        const Vector2f position = BodyOf(slider)->GetPosition();
        // Picks the coordinate across the axis, which must stay at zero, and the next check takes
        // the one along it, which must have grown. For 90 degrees axisX is 0, so x is held and y
        // moves.
        EXPECT_NEAR(c.axisX == 0.0f ? position.x : position.y, 0.0f, 1e-3f);
        EXPECT_GT(c.axisX == 0.0f ? position.y : position.x, 0.1f);
        // Removes this case's body so that it is not in the world for the next one.
        DestroyObjectImmediate(slider->GetGameObject());
    }
}

TEST_F(Joint2DTest, SliderLimitsAreRepairedAndMotorSpeedsConverted)
{
    auto* slider = Jointed<SliderJoint2D>("Slider", Vector3f(0.0f, 0.0f, 0.0f), "SliderJoint2D");
    JointTranslationLimits2D limits;
    limits.m_LowerTranslation = 5.0f;
    limits.m_UpperTranslation = -5.0f;
    // Unlike the hinge, the slider repairs reversed limits as they are set: an upper limit of -5
    // below a lower limit of 5 is raised to 5.
    slider->SetLimits(limits);
    EXPECT_EQ(slider->GetLimits().m_UpperTranslation, 5.0f);
    EXPECT_TRUE(slider->GetUseLimits());
    JointMotor2D motor;
    // The slider's motor speed is scaled by pi / 180 just as a hinge's is, so 1 arrives as
    // 0.0174533, and GetJointSpeed multiplies the solver's speed by 180 / pi on the way back.
    motor.m_MotorSpeed = 1.0f;
    slider->SetMotor(motor);
    auto* joint = static_cast<p2PrismaticJoint*>(slider->GetJoint());
    ASSERT_NE(joint, nullptr);
    EXPECT_NEAR(joint->m_motorSpeed, 0.0174533f, 1e-7f);
    EXPECT_NEAR(slider->GetJointSpeed(), joint->GetJointSpeed() * 57.2957802f, 1e-4f);

    // The angle of 0 written in the old layout must load as 90, so it is converted and not copied.
    SliderJoint2DVersion1 old;
    ASSERT_TRUE(ReadOldLayout2D(*slider, old));
    EXPECT_EQ(slider->GetAngle(), 90.0f);
}
} // namespace

namespace
{
// The older suspension layout gives its direction as a vector where the current one has an angle.
// Its default axis (0, 1) matches the upright default of a new wheel joint.
struct JointSuspension2DVersion1
{
    float dampingRatio = 0.7f;
    float frequency = 2.0f;
    Vector2f localAxis{0.0f, 1.0f};
    static const char* GetTypeString() { return "JointSuspension2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(dampingRatio, "m_DampingRatio");
        transfer.Transfer(frequency, "m_Frequency");
        transfer.Transfer(localAxis, "m_LocalAxis");
    }
};

// Nests the old suspension under the name the wheel joint stores it by, so that it is read as part
// of a whole component.
struct WheelJoint2DVersion1
{
    JointSuspension2DVersion1 suspension;
    static const char* GetTypeString() { return "WheelJoint2D"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(suspension, "m_Suspension");
    }
};

class WheelJoint2DTest : public Joint2DTest
{
protected:
    // A kinematic chassis at the origin and a wheel below it, joined with the chassis as body A.
    WheelJoint2D* Car(const Vector3f& wheelPosition = Vector3f(0.0f, -1.0f, 0.0f))
    {
        auto* wheel = Jointed<WheelJoint2D>("Chassis", Vector3f(0.0f, 0.0f, 0.0f), "WheelJoint2D");
        // A kinematic body is not moved by gravity or by the joint, so only the tyre reacts to the
        // suspension.
        BodyOf(wheel)->SetIsKinematic(true);
        m_Tyre = Make("Tyre", wheelPosition, {"Rigidbody2D", "CircleCollider2D"});
        // The wheel joint exists only from here on, since it needs a connected body.
        wheel->SetConnectedBody(PPtr<Rigidbody2D>(Get<Rigidbody2D>(m_Tyre)->GetInstanceID()));
        return wheel;
    }
    static p2WheelJoint* Solver(WheelJoint2D* wheel) { return static_cast<p2WheelJoint*>(wheel->GetJoint()); }
    // Set by Car and null until then, so tests call Car before they use it.
    Morvo::GameObject* m_Tyre = nullptr;
};

TEST_F(WheelJoint2DTest, WithoutAConnectedBodyThereIsNoJointAndEveryQueryIsZero)
{
    auto* wheel = Jointed<WheelJoint2D>("Lonely", Vector3f(0.0f, 0.0f, 0.0f), "WheelJoint2D");
    JointMotor2D motor;
    motor.m_MotorSpeed = 90.0f;
    // Neither storing a motor nor forcing another creation attempt nor stepping may make a joint
    // here: a wheel joint does not fall back to the ground body as a hinge does.
    wheel->SetMotor(motor);
    wheel->SetCollideConnected(true);
    Step(2);
    EXPECT_EQ(wheel->GetJoint(), nullptr);
    EXPECT_EQ(Physics2DManager::GetWorld()->GetJointCount(), 0);
    EXPECT_EQ(wheel->GetJointTranslation(), 0.0f);
    EXPECT_EQ(wheel->GetJointSpeed(), 0.0f);
    EXPECT_EQ(wheel->GetMotorTorque(0.02f), 0.0f);
    EXPECT_EQ(wheel->GetReactionForce(0.02f), Vector2f(0.0f, 0.0f));
}

TEST_F(WheelJoint2DTest, SuspensionAndMotorAreClampedConvertedAndRebuildTheJoint)
{
    WheelJoint2D* wheel = Car();
    ASSERT_NE(wheel->GetJoint(), nullptr);
    // The default suspension stands upright in the chassis' frame.
    EXPECT_NEAR(Solver(wheel)->m_localXAxisA.x, 0.0f, 1e-6f);
    EXPECT_NEAR(Solver(wheel)->m_localXAxisA.y, 1.0f, 1e-6f);
    EXPECT_EQ(Solver(wheel)->m_frequencyHz, 2.0f);
    EXPECT_FLOAT_EQ(Solver(wheel)->m_dampingRatio, 0.7f);

    JointSuspension2D suspension;
    // Damping is limited to 1, so 1.5 is stored and passed on as 1. The angle 0 turns the axis
    // from upright to (1, 0), which is fixed when the joint is made.
    suspension.m_DampingRatio = 1.5f;
    suspension.m_Frequency = 5.0f;
    suspension.m_Angle = 0.0f;
    wheel->SetSuspension(suspension);
    EXPECT_EQ(wheel->GetSuspension().m_DampingRatio, 1.0f);
    ASSERT_NE(wheel->GetJoint(), nullptr);
    // A count of 1 shows that the rebuild removed the old joint and did not add a second one
    // beside it.
    EXPECT_EQ(Physics2DManager::GetWorld()->GetJointCount(), 1);
    EXPECT_EQ(Solver(wheel)->m_localXAxisA.x, 1.0f);
    EXPECT_EQ(Solver(wheel)->m_dampingRatio, 1.0f);
    EXPECT_EQ(Solver(wheel)->m_frequencyHz, 5.0f);

    JointMotor2D motor;
    // The speed is limited to 1000000 degrees per second before conversion, about 17453.3 radians
    // per second in the solver. The wide tolerance of 1 allows for float rounding at that size.
    motor.m_MotorSpeed = 2000000.0f;
    motor.m_MaximumMotorForce = 40.0f;
    wheel->SetMotor(motor);
    EXPECT_TRUE(wheel->GetUseMotor());
    EXPECT_EQ(wheel->GetMotor().m_MotorSpeed, 1000000.0f);
    EXPECT_NEAR(Solver(wheel)->m_motorSpeed, 1000000.0f * kDegrees, 1.0f);
    EXPECT_EQ(Solver(wheel)->m_maxMotorTorque, 40.0f);
    wheel->SetUseMotor(false);
    EXPECT_FALSE(Solver(wheel)->m_enableMotor);

    // Not finite: refused, nothing changes.
    LogCapture log;
    suspension.m_Angle = std::numeric_limits<float>::quiet_NaN();
    wheel->SetSuspension(suspension);
    // One bad field refuses the whole motor, so the stored maximum force stays at 40.
    motor.m_MaximumMotorForce = INFINITY;
    wheel->SetMotor(motor);
    EXPECT_EQ(log.CountContaining("must be a finite number"), 2);
    EXPECT_EQ(wheel->GetSuspension().m_Angle, 0.0f);
    EXPECT_EQ(wheel->GetMotor().m_MaximumMotorForce, 40.0f);
}

// The tyre hangs on the upright spring below a fixed chassis: it settles where the spring carries
// its weight (sag g / (2 pi f)^2) and spins at the motor's speed, and the component's queries are
// the solver's.
TEST_F(WheelJoint2DTest, TheSuspensionSettlesAtRestAndTheQueriesAnswerFromTheSolver)
{
    WheelJoint2D* wheel = Car(Vector3f(0.0f, -1.0f, 0.0f));
    // The tyre's centre and the chassis anchor (0, -1) start at the same world point, so the joint
    // translation begins at 0 and later reads as the sag alone.
    wheel->SetConnectedAnchor(Vector2f(0.0f, 0.0f));
    wheel->SetAnchor(Vector2f(0.0f, -1.0f));
    JointSuspension2D suspension;
    suspension.m_Frequency = 4.0f;
    // A damping ratio of 1 is critical damping: the tyre settles without bouncing and is at rest
    // by the end of the steps.
    suspension.m_DampingRatio = 1.0f;
    wheel->SetSuspension(suspension);
    JointMotor2D motor;
    motor.m_MotorSpeed = 180.0f;
    motor.m_MaximumMotorForce = 1000.0f;
    wheel->SetMotor(motor);
    Step(150);
    ASSERT_NE(wheel->GetJoint(), nullptr);
    const float omega = 2.0f * 3.14159265f * 4.0f;
    // For 4 Hz omega is about 25.13, so the sag is 9.81 / 631.7, about 0.0155, and the tyre rests
    // near y = -1.0155.
    const float sag = 9.81f / (omega * omega);
    const Vector2f tyre = Get<Rigidbody2D>(m_Tyre)->GetPosition();
    EXPECT_NEAR(tyre.x, 0.0f, 1e-3f);
    EXPECT_NEAR(tyre.y, -1.0f - sag, 2e-3f);
    EXPECT_NEAR(std::fabs(Get<Rigidbody2D>(m_Tyre)->GetVelocity().y), 0.0f, 1e-3f);
    EXPECT_NEAR(wheel->GetJointTranslation(), -sag, 2e-3f);
    EXPECT_EQ(wheel->GetJointTranslation(), Solver(wheel)->GetJointTranslation());
    EXPECT_NEAR(wheel->GetJointSpeed(), 180.0f, 0.01f);
    EXPECT_FLOAT_EQ(wheel->GetJointSpeed(), Solver(wheel)->GetJointSpeed() * 57.2957802f);
    // The component takes the step length and the solver its inverse: 0.02 corresponds to 50.
    EXPECT_FLOAT_EQ(wheel->GetMotorTorque(0.02f), Solver(wheel)->GetMotorTorque(50.0f));
    EXPECT_EQ(wheel->GetMotorTorque(0.00005f), 0.0f);
}

TEST_F(WheelJoint2DTest, AVersion1SuspensionAxisBecomesAnAngleInBothByteOrders)
{
    struct Case
    {
        Vector2f axis;
        float angle;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The angle is the axis direction in degrees, so (-1, -1) gives -135. An axis with any
    // component that is not finite falls back to the upright 90.
    for (const Case& c : {Case{Vector2f(0.0f, 1.0f), 90.0f}, Case{Vector2f(1.0f, 0.0f), 0.0f},
                          Case{Vector2f(-1.0f, -1.0f), -135.0f}, Case{Vector2f(nan, 1.0f), 90.0f},
                          Case{Vector2f(1.0f, INFINITY), 90.0f}})
    {
        for (const bool swap : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.axis.x << "," << c.axis.y << (swap ? " swapped" : ""));
            auto* wheel = Jointed<WheelJoint2D>("Old", Vector3f(0.0f, 0.0f, 0.0f), "WheelJoint2D");
            WheelJoint2DVersion1 old;
            old.suspension.dampingRatio = 0.25f;
            old.suspension.localAxis = c.axis;
            ByteArray bytes = WriteValue(old);
            const TypeTree tree = BuildTypeTree(old);
            // The tree tells the swap how wide each field is. The read must then be given the
            // ByteSwapped option, since the bytes no longer match the machine's order.
            if (swap)
            {
                ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
            }
            const ReadResult result = SafeReadObject(*wheel, bytes, tree, swap ? std::uint32_t(TransferOptions::ByteSwapped) : 0u);
            ASSERT_FALSE(result.failed);
            EXPECT_NEAR(wheel->GetSuspension().m_Angle, c.angle, 1e-4f);
            // The damping must come through in every case, which shows that a bad axis does not
            // spoil the field stored beside it.
            EXPECT_EQ(wheel->GetSuspension().m_DampingRatio, 0.25f);
            DestroyObjectImmediate(wheel->GetGameObject());
        }
    }
}
} // namespace

namespace
{
// A scaled anchor farther than a million units from its body's origin (or not finite at all) made
// the solver's sums NaN at every step: both bodies were thrown back to the origin again and again.
// Such a joint is not made, as a shape reaching that far is not built, and the bodies move freely.
TEST_F(Joint2DTest, AnchorsReachingBeyondAMillionUnitsMakeNoJoint)
{
    // Reach is judged after scaling: 2 * 1e6 is past the limit although the anchor itself is
    // small, and 3e38 * 1e10 overflows to infinity. The first case, 900000 units out, must still
    // make a joint.
    const struct
    {
        const char* name;
        Vector2f anchor, connectedAnchor;
        float scale;
        bool made;
    } cases[] = {
        {"within reach", Vector2f(9e5f, 0.0f), Vector2f(0.0f, 0.0f), 1.0f, true},
        {"anchor a trillion units out", Vector2f(1e12f, 0.0f), Vector2f(0.0f, 0.0f), 1.0f, false},
        {"anchor scaled past reach", Vector2f(2.0f, 0.0f), Vector2f(0.0f, 0.0f), 1e6f, false},
        {"anchor scaled past the largest float", Vector2f(3e38f, 0.0f), Vector2f(0.0f, 0.0f), 1e10f, false},
        {"connected anchor past reach", Vector2f(0.0f, 0.0f), Vector2f(0.0f, 2e6f), 1.0f, false},
    };
    for (const char* kind : {"HingeJoint2D", "SpringJoint2D", "DistanceJoint2D", "SliderJoint2D", "WheelJoint2D"})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << kind << ", " << c.name);
            Morvo::GameObject* other = Make("Other", Vector3f(2.0f, 0.0f, 0.0f), {"Rigidbody2D"});
            // The kind is known only by name here, so the component is fetched as a Joint2D and
            // cast down. That holds because each kind in the list has anchors.
            auto* joint = static_cast<AnchoredJoint2D*>(Jointed<Joint2D>("Jointed", Vector3f(0.0f, 0.0f, 0.0f), kind));
            Morvo::GameObject* jointed = joint->GetGameObject();
            TransformOf(jointed)->SetLocalScale(Vector3f(c.scale, c.scale, 1.0f));
            // Each kind gets a connected body because the wheel joint makes no joint without one,
            // and then the "within reach" case would fail for the wrong reason.
            joint->SetConnectedBody(PPtr<Rigidbody2D>(Get<Rigidbody2D>(other)->GetInstanceID()));
            joint->SetAnchor(c.anchor);
            joint->SetConnectedAnchor(c.connectedAnchor);
            // Checked only after both anchors are set, since each setter can make or drop the
            // joint.
            EXPECT_EQ(joint->GetJoint() != nullptr, c.made);
            if (!c.made)
            {
                Step(5);
                // Both fall freely under gravity from where they were.
                EXPECT_EQ(TransformOf(other)->GetPosition().x, 2.0f);
                EXPECT_LT(TransformOf(other)->GetPosition().y, -0.01f);
                EXPECT_EQ(TransformOf(jointed)->GetPosition().x, 0.0f);
                EXPECT_TRUE(std::isfinite(Get<Rigidbody2D>(other)->GetVelocity().y));
            }
            DestroyObjectImmediate(jointed);
            DestroyObjectImmediate(other);
        }
    }
}
} // namespace
