/*
 * Puts a 2D rigidbody through forces, one-step drives, teleports, root motion, refused input, pose
 * smoothing and write-back order. Most tests make a unit box, call Rigidbody2D in degrees and then
 * read the p2Body under it, which works in radians, so that a value merely stored can be told from
 * one applied. Step runs physics in fixed steps, taken as 0.02 s in the expected numbers. m_Time
 * sets the frame clock that root motion and the pose shown between steps depend on. Tests that
 * loop over body setups destroy the object before making the next one.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Radians per degree: multiply to go from degrees to radians, divide to go back. 180 degrees gives
// about 3.14159.
constexpr float kDegrees = 0.0174532925f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Holds the object of the latest MakeBody call, so that a test can send it messages, read its
// transform or destroy it.
class Motion2DDriveTest : public Physics2DWorldTest
{
protected:
    // A unit box with a body at position; gravity scale 0 unless a test wants the fall.
    Rigidbody2D* MakeBody(const Vector3f& position)
    {
        // The collider is listed with the body because the tests rely on an inverse inertia above
        // zero and on a centre at the object's position.
        m_Object = Make("Body", position, {"Rigidbody2D", "BoxCollider2D"});
        auto* rigidbody = Get<Rigidbody2D>(m_Object);
        // Without this, gravity would add to the vertical velocity in each step and blur the exact
        // values the tests expect.
        rigidbody->SetGravityScale(0.0f);
        return rigidbody;
    }
    // Null until MakeBody runs and replaced by the next call; a loop that makes several bodies has
    // to destroy this one first.
    Morvo::GameObject* m_Object = nullptr;
};

// Builds a unit quaternion from the half angle: 90 degrees gives z = w = sin(45 degrees), about
// 0.7071.
Quaternionf AboutZ(float degrees)
{
    const float half = degrees * kDegrees * 0.5f;
    return Quaternionf(0.0f, 0.0f, std::sin(half), std::cos(half));
}

// Passes the record by address, so the receiver's change to handled can be read by the caller once
// the send returns. The record has to outlive the call.
void SendRootMotion(Morvo::GameObject* object, AnimatorMoveBuiltinData& record)
{
    MessageData data = MessageData::FromPointer(&record, kMessageParameterAnimatorMove);
    object->SendMessageToComponents(kOnAnimatorMoveBuiltin, data);
}

// A tolerance of 0 demands exact equality, which the tests use where a value must be untouched or
// reset. A NaN fails at any tolerance.
void ExpectVector(const Vector2f& actual, float x, float y, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
}

TEST_F(Motion2DDriveTest, ForcesMoveOnlyDynamicBodiesAndWakeSleepingOnes)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();

    // A kinematic body must ignore both a force and a torque impulse, and must not be woken by
    // them.
    rigidbody->SetIsKinematic(true);
    rigidbody->Sleep();
    rigidbody->AddForce(Vector2f(10.0f, 0.0f));
    rigidbody->AddTorque(3.0f, Rigidbody2D::kImpulse);
    EXPECT_FALSE(body->IsAwake());
    EXPECT_EQ(body->m_force.x, 0.0f);
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);

    rigidbody->SetIsKinematic(false);
    // Put to sleep again after the change to dynamic, so that being awake below can be credited to
    // AddForce.
    rigidbody->Sleep();
    rigidbody->AddForce(Vector2f(10.0f, 0.0f));
    EXPECT_TRUE(body->IsAwake());
    // The default mode adds to the force the step will integrate; the velocity stays at 0 until
    // Step runs.
    EXPECT_EQ(body->GetLinearVelocity().x, 0.0f);
    Step(1);
    // Mass 1: 10 units of force for 0.02 s.
    EXPECT_NEAR(rigidbody->GetVelocity().x, 0.2f, 1e-5f);

    // Clears the 0.2 left by the step, so the impulse result stands alone.
    rigidbody->SetVelocity(Vector2f(0.0f, 0.0f));
    rigidbody->SetMass(2.0f);
    rigidbody->AddForce(Vector2f(0.0f, 10.0f), Rigidbody2D::kImpulse);
    // An impulse changes the velocity at once, with no step between: 10 / mass 2 = 5. Applied at
    // the centre, it adds no spin.
    ExpectVector(rigidbody->GetVelocity(), 0.0f, 5.0f);
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
}

TEST_F(Motion2DDriveTest, RelativeForcesTurnWithTheBodyAndOffCentreForcesSpinIt)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();
    // At 90 degrees the body's own +x points along world +y, so the relative force (1, 0) must
    // arrive as (0, 1).
    rigidbody->SetRotation(90.0f);
    rigidbody->AddRelativeForce(Vector2f(1.0f, 0.0f));
    EXPECT_NEAR(body->m_force.x, 0.0f, 1e-6f);
    EXPECT_NEAR(body->m_force.y, 1.0f, 1e-6f);
    EXPECT_EQ(body->m_torque, 0.0f);

    // A push along +x one unit above the centre turns the body clockwise.
    rigidbody->AddForceAtPosition(Vector2f(2.0f, 0.0f), Vector2f(0.0f, 1.0f));
    // Torque is r.x * F.y - r.y * F.x = 0 * 0 - 1 * 2 = -2; the relative force before it acts at
    // the centre and adds none.
    EXPECT_NEAR(body->m_torque, -2.0f, 1e-6f);
    const float invInertia = body->GetInverseInertia();
    // With an inverse inertia of 0 the spin checks below would expect 0 and prove nothing, so the
    // test stops here instead.
    ASSERT_GT(invInertia, 0.0f);
    rigidbody->AddForceAtPosition(Vector2f(2.0f, 0.0f), Vector2f(0.0f, 1.0f), Rigidbody2D::kImpulse);
    EXPECT_NEAR(body->GetAngularVelocity(), -2.0f * invInertia, 1e-5f);
    // The off-centre impulse still pushes the whole body: 2 / mass 1 = 2, besides the spin it
    // gives.
    EXPECT_NEAR(body->GetLinearVelocity().x, 2.0f, 1e-5f);

    // Torque is the solver's unit: no degree conversion in either mode.
    body->m_torque = 0.0f;
    // Force and spin from the pushes above are cleared on the p2Body itself, so the checks below
    // see the torque calls alone.
    body->SetAngularVelocity(0.0f);
    rigidbody->AddTorque(5.0f);
    EXPECT_EQ(body->m_torque, 5.0f);
    rigidbody->AddTorque(5.0f, Rigidbody2D::kImpulse);
    EXPECT_NEAR(body->GetAngularVelocity(), 5.0f * invInertia, 1e-5f);
}

// While a position drive is active the p2Body carries the drive's own velocity, with gravity and
// drag off. The values scripts work with are kept aside and put back after the step.
TEST_F(Motion2DDriveTest, MovePositionDrivesForOneStepThenRestoresVelocityGravityAndDrag)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();
    rigidbody->SetGravityScale(1.0f);
    rigidbody->SetDrag(0.5f);
    rigidbody->SetVelocity(Vector2f(3.0f, 0.0f));

    rigidbody->MovePosition(Vector2f(1.0f, 0.0f));
    // The drive covers the distance in one step: 1 unit / 0.02 s = 50 units per second.
    EXPECT_NEAR(body->GetLinearVelocity().x, 50.0f, 1e-3f);
    // Gravity would bend the path and damping would shorten it, so both have to be 0 for the body
    // to land on the target.
    EXPECT_EQ(body->m_gravityScale, 0.0f);
    EXPECT_EQ(body->m_linearDamping, 0.0f);
    // Scripts see and set the velocity the body resumes with; drag and gravity only store.
    ExpectVector(rigidbody->GetVelocity(), 3.0f, 0.0f);
    rigidbody->SetVelocity(Vector2f(7.0f, 0.0f));
    rigidbody->SetDrag(2.0f);
    rigidbody->SetGravityScale(3.0f);
    // The three setters must leave the running drive alone: 7 applied now would move the body 0.14
    // instead of 1.
    EXPECT_NEAR(body->GetLinearVelocity().x, 50.0f, 1e-3f);
    EXPECT_EQ(body->m_gravityScale, 0.0f);
    EXPECT_EQ(body->m_linearDamping, 0.0f);

    Step(1);
    ExpectVector(rigidbody->GetPosition(), 1.0f, 0.0f, 1e-4f);
    // The body resumes with 7, the value set during the drive, not the 3 from before it or the
    // drive's own 50.
    EXPECT_NEAR(body->GetLinearVelocity().x, 7.0f, 1e-4f);
    // Still 0, so the gravity scale of 3 stored during the drive was not applied in the driven
    // step.
    EXPECT_EQ(body->GetLinearVelocity().y, 0.0f);
    EXPECT_EQ(body->m_gravityScale, 3.0f);
    EXPECT_EQ(body->m_linearDamping, 2.0f);
    EXPECT_FALSE(rigidbody->GetMotionState().positionDriveActive);
}

TEST_F(Motion2DDriveTest, MoveRotationTurnsTheShortWayAndRestoresTheSpinScriptsSet)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();
    rigidbody->SetAngularDrag(0.7f);
    rigidbody->SetRotation(170.0f);
    rigidbody->SetAngularVelocity(15.0f);
    // The plain difference is -170 - 170 = -340 degrees; adding a full turn gives the short way,
    // +20.
    rigidbody->MoveRotation(-170.0f);
    // +20 degrees in one step of 0.02 s.
    EXPECT_NEAR(body->GetAngularVelocity() / kDegrees, 1000.0f, 0.05f);
    EXPECT_EQ(body->m_angularDamping, 0.0f);
    // The getter reports the spin that will be resumed, 15, while the p2Body turns at 1000 degrees
    // per second.
    EXPECT_NEAR(rigidbody->GetAngularVelocity(), 15.0f, 1e-3f);
    rigidbody->SetAngularVelocity(90.0f);
    rigidbody->SetAngularDrag(0.0f);
    EXPECT_NEAR(body->GetAngularVelocity() / kDegrees, 1000.0f, 0.05f);
    Step(1);
    // The angle runs on past 180 instead of wrapping: 170 + 20 = 190, the same orientation as
    // -170.
    EXPECT_NEAR(rigidbody->GetRotation(), 190.0f, 1e-3f);
    EXPECT_NEAR(rigidbody->GetAngularVelocity(), 90.0f, 1e-3f);
    // 0 is the drag set during the drive; a drive that restored its starting value would leave 0.7
    // here.
    EXPECT_EQ(body->m_angularDamping, 0.0f);
    EXPECT_FALSE(rigidbody->GetMotionState().rotationDriveActive);
}

TEST_F(Motion2DDriveTest, TeleportsClampEndTheDriveAndForgetThePreviousPose)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();
    rigidbody->SetVelocity(Vector2f(0.0f, 4.0f));
    rigidbody->MovePosition(Vector2f(1.0f, 1.0f));
    // Set by hand so that the check after the teleport shows the flag being cleared. A previous
    // pose that was kept would make interpolation sweep across the jump.
    rigidbody->GetMotionState().hasPreviousPose = true;
    // Both coordinates lie beyond the limit of one million and are clamped separately, each
    // keeping its sign.
    rigidbody->SetPosition(Vector2f(2.0e6f, -3.0e6f));
    ExpectVector(rigidbody->GetPosition(), 1.0e6f, -1.0e6f);
    EXPECT_FALSE(rigidbody->GetMotionState().positionDriveActive);
    EXPECT_FALSE(rigidbody->GetMotionState().hasPreviousPose);
    // Ending the drive early still gives back the velocity from before it, (0, 4), not the drive's
    // (50, 50).
    ExpectVector(Vector2f(body->GetLinearVelocity().x, body->GetLinearVelocity().y), 0.0f, 4.0f);

    rigidbody->MoveRotation(30.0f);
    rigidbody->GetMotionState().hasPreviousPose = true;
    rigidbody->SetRotation(-5.0e6f);
    // The angle is clamped to -1000000 degrees, about -17453 radians. Floats are coarse at that
    // size, hence the wide tolerance.
    EXPECT_NEAR(body->GetAngle(), -1.0e6f * kDegrees, 1.0f);
    EXPECT_FALSE(rigidbody->GetMotionState().rotationDriveActive);
    EXPECT_FALSE(rigidbody->GetMotionState().hasPreviousPose);
    // The spin before MoveRotation was 0, and the teleport restores it in place of the drive's 30
    // / 0.02 = 1500 degrees per second.
    EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
}

TEST_F(Motion2DDriveTest, WithoutABodyMembersDoNothingAndTheRotationComesFromTheTransform)
{
    Morvo::GameObject* object = Make("Off", Vector3f(1.0f, 2.0f, 0.0f), {});
    TransformOf(object)->SetRotation(AboutZ(30.0f));
    // Deactivated before the component is added, so that the rigidbody exists without a p2Body;
    // the assertion below confirms it.
    object->SetActive(false);
    Morvo::AddComponentByName(*object, "Rigidbody2D", nullptr);
    auto* rigidbody = Get<Rigidbody2D>(object);
    ASSERT_EQ(rigidbody->GetBody(), nullptr);
    EXPECT_NEAR(rigidbody->GetRotation(), 30.0f, 1e-3f);
    rigidbody->AddForce(Vector2f(1.0f, 1.0f), Rigidbody2D::kImpulse);
    rigidbody->MovePosition(Vector2f(5.0f, 5.0f));
    rigidbody->MoveRotation(10.0f);
    rigidbody->SetVelocity(Vector2f(1.0f, 1.0f));
    EXPECT_FALSE(rigidbody->GetMotionState().positionDriveActive);
    EXPECT_FALSE(rigidbody->GetMotionState().rotationDriveActive);
    ExpectVector(rigidbody->GetVelocity(), 0.0f, 0.0f);
    EXPECT_EQ(rigidbody->GetAngularVelocity(), 0.0f);
    // Not zero, so a conversion that handed its input straight back would fail the exact zero
    // check.
    const Vector2f probe(3.0f, 4.0f);
    for (const Vector2f& answer : {rigidbody->GetPoint(probe), rigidbody->GetRelativePoint(probe), rigidbody->GetVector(probe),
                                   rigidbody->GetRelativeVector(probe), rigidbody->GetPointVelocity(probe),
                                   rigidbody->GetRelativePointVelocity(probe)})
        ExpectVector(answer, 0.0f, 0.0f, 0.0f);
    AnimatorMoveBuiltinData record;
    SendRootMotion(object, record);
    // With no body to move, the message is left unhandled, which tells the sender that the motion
    // was not consumed.
    EXPECT_FALSE(record.handled);
}

TEST_F(Motion2DDriveTest, ConversionsInvertEachOtherAndPointVelocitiesFollowTheSpin)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(2.0f, 3.0f, 0.0f));
    // Moves the centre of mass off the object's position, so that a point velocity measured about
    // the wrong one would show.
    rigidbody->SetCenterOfMass(Vector2f(0.25f, 0.0f));
    rigidbody->SetRotation(30.0f);
    rigidbody->SetVelocity(Vector2f(1.0f, -2.0f));
    rigidbody->SetAngularVelocity(90.0f);

    const Vector2f local(0.5f, -1.5f);
    const Vector2f world = rigidbody->GetRelativePoint(local);
    // The local point is turned by 30 degrees, then shifted by the position: (0.433 + 0.75, 0.25 -
    // 1.299) + (2, 3) gives about (3.183, 1.951).
    ExpectVector(world, 2.0f + std::cos(30.0f * kDegrees) * 0.5f + std::sin(30.0f * kDegrees) * 1.5f,
                 3.0f + std::sin(30.0f * kDegrees) * 0.5f - std::cos(30.0f * kDegrees) * 1.5f);
    ExpectVector(rigidbody->GetPoint(world), local.x, local.y);
    // A vector is turned but not shifted, so the position (2, 3) must not appear in the result.
    const Vector2f turned = rigidbody->GetRelativeVector(Vector2f(1.0f, 0.0f));
    ExpectVector(turned, std::cos(30.0f * kDegrees), std::sin(30.0f * kDegrees));
    ExpectVector(rigidbody->GetVector(turned), 1.0f, 0.0f);

    const p2Vec2 centre = rigidbody->GetBody()->GetWorldCenter();
    // At the centre of mass the spin contributes nothing and the linear velocity is left.
    ExpectVector(rigidbody->GetPointVelocity(Vector2f(centre.x, centre.y)), 1.0f, -2.0f);
    // A quarter turn per second: one unit right of the centre moves up at pi/2.
    ExpectVector(rigidbody->GetPointVelocity(Vector2f(centre.x + 1.0f, centre.y)), 1.0f, -2.0f + 90.0f * kDegrees);
    // (0.25, 0) is the centre of mass in the body's own coordinates, so this must match the world
    // query at the centre.
    ExpectVector(rigidbody->GetRelativePointVelocity(Vector2f(0.25f, 0.0f)), 1.0f, -2.0f);
}

TEST_F(Motion2DDriveTest, RootMotionBlendsVerticalSpeedByGravityWeight)
{
    m_Time->ResetTime();
    // Root motion divides its delta by the frame time, not the fixed step: x 0.5 / 0.1 = 5 and y 1
    // / 0.1 = 10.
    m_Time->SetDynamicTime(0.1); // an inverse frame delta of 10
    struct Case
    {
        const char* name;
        float weight;
        float velocityY; // wanted 10 blended with the current -2
        float forceY;    // gravity cancelled in proportion to 1 - weight, for mass 2
    };
    // Vertical speed is wanted * (1 - weight) + current * weight. For 0.25 that is 10 * 0.75 - 2 *
    // 0.25 = 7, with an upward force of 0.75 * 2 * 9.81 = 14.715.
    const Case cases[] = {
        {"weight 1 keeps the vertical speed", 1.0f, -2.0f, 0.0f},
        {"weight 0 lets the animation drive it", 0.0f, 10.0f, 2.0f * 9.81f},
        {"weight 0.25", 0.25f, 7.0f, 0.75f * 2.0f * 9.81f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
        rigidbody->SetGravityScale(1.0f);
        rigidbody->SetMass(2.0f);
        rigidbody->SetVelocity(Vector2f(0.0f, -2.0f));
        AnimatorMoveBuiltinData record;
        record.deltaPosition = Vector3f(0.5f, 1.0f, 0.0f);
        record.rotation = AboutZ(45.0f);
        record.gravityWeight = c.weight;
        SendRootMotion(m_Object, record);
        EXPECT_TRUE(record.handled);
        p2Body* body = rigidbody->GetBody();
        // The gravity weight touches the vertical part alone; x is 5 in all three cases.
        EXPECT_NEAR(body->GetLinearVelocity().x, 5.0f, 1e-4f);
        EXPECT_NEAR(body->GetLinearVelocity().y, c.velocityY, 1e-4f);
        EXPECT_NEAR(body->m_force.y, c.forceY, 1e-4f);
        EXPECT_EQ(body->m_force.x, 0.0f);
        // The record's rotation becomes the rotation drive's target.
        EXPECT_TRUE(rigidbody->GetMotionState().rotationDriveActive);
        // The turn is spread over the fixed step, not the frame: 45 / 0.02 = 2250 degrees per
        // second.
        EXPECT_NEAR(body->GetAngularVelocity(), 45.0f * kDegrees / 0.02f, 1e-3f);
        // The next case makes its box at the same place, so this one has to be gone first.
        DestroyObjectImmediate(m_Object);
    }
}

TEST_F(Motion2DDriveTest, KinematicRootMotionPlacesTheBodyWakesItAndIsTakenOnce)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(1.0f, 2.0f, 0.0f));
    rigidbody->SetIsKinematic(true);
    rigidbody->Sleep();
    AnimatorMoveBuiltinData record;
    // The z part of 9 has no effect on a 2D body; x and y are added to its position, giving (1.5,
    // 2.25).
    record.deltaPosition = Vector3f(0.5f, 0.25f, 9.0f);
    // Turned 30 degrees about z after a tilt about x: the body takes the z Euler angle.
    Quaternionf tilt(std::sin(0.1f), 0.0f, 0.0f, std::cos(0.1f));
    // The order of the product matters: the tilt of 0.2 radians applies first, the turn about z
    // after it.
    QuaternionMultiply(record.rotation, AboutZ(30.0f), tilt);
    SendRootMotion(m_Object, record);
    EXPECT_TRUE(record.handled);
    EXPECT_TRUE(rigidbody->GetBody()->IsAwake());
    ExpectVector(rigidbody->GetPosition(), 1.5f, 2.25f);
    EXPECT_NEAR(rigidbody->GetRotation(), ZEulerAngle(record.rotation) / kDegrees, 1e-3f);
    // Checks against the plain 30 as well, so that a mistake in ZEulerAngle cannot hide by being
    // on both sides of the comparison above.
    EXPECT_NEAR(rigidbody->GetRotation(), 30.0f, 1.0f);
    SendRootMotion(m_Object, record);
    // The record is still marked handled from the first send, so the second adds nothing;
    // otherwise the body would be at (2, 2.5).
    ExpectVector(rigidbody->GetPosition(), 1.5f, 2.25f);
}

// Scripts cannot put a non-finite value into a body; a body driven out of the finite numbers by
// a finite but huge force is put back at the origin at rest after the step.
TEST_F(Motion2DDriveTest, NonFiniteValuesAreRefusedAndABodyThatLeftTheNumbersIsReset)
{
    Rigidbody2D* rigidbody = MakeBody(Vector3f(1.0f, 2.0f, 0.0f));
    p2Body* body = rigidbody->GetBody();
    rigidbody->SetRotation(10.0f);
    rigidbody->SetVelocity(Vector2f(1.0f, 0.0f));
    // The text is the argument name expected in the log. AddForceAtPosition has a finite force
    // here, so its message must name the position.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"position", [&] { rigidbody->SetPosition(Vector2f(kNaN, 0.0f)); }},
        {"rotation", [&] { rigidbody->SetRotation(INFINITY); }},
        {"velocity", [&] { rigidbody->SetVelocity(Vector2f(0.0f, INFINITY)); }},
        {"angularVelocity", [&] { rigidbody->SetAngularVelocity(kNaN); }},
        {"force", [&] { rigidbody->AddForce(Vector2f(kNaN, 0.0f), Rigidbody2D::kImpulse); }},
        {"force", [&] { rigidbody->AddRelativeForce(Vector2f(kNaN, 0.0f)); }},
        {"position", [&] { rigidbody->AddForceAtPosition(Vector2f(1.0f, 0.0f), Vector2f(kNaN, 0.0f)); }},
        {"torque", [&] { rigidbody->AddTorque(-INFINITY); }},
        {"position", [&] { rigidbody->MovePosition(Vector2f(kNaN, kNaN)); }},
        {"angle", [&] { rigidbody->MoveRotation(kNaN); }},
    };
    for (const auto& [what, call] : calls)
    {
        SCOPED_TRACE(what);
        // A fresh capture for each call keeps an earlier message from satisfying this check.
        LogCapture log;
        call();
        EXPECT_TRUE(log.Contains(std::string(what) + " must be a finite number"));
        // Refusal must leave no trace: pose, velocity, spin, pending force and torque, and both
        // drives are compared with the state set before the loop.
        ExpectVector(rigidbody->GetPosition(), 1.0f, 2.0f, 0.0f);
        EXPECT_NEAR(rigidbody->GetRotation(), 10.0f, 1e-4f);
        ExpectVector(rigidbody->GetVelocity(), 1.0f, 0.0f, 0.0f);
        EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
        EXPECT_EQ(body->m_force.x, 0.0f);
        EXPECT_EQ(body->m_torque, 0.0f);
        EXPECT_FALSE(rigidbody->GetMotionState().positionDriveActive || rigidbody->GetMotionState().rotationDriveActive);
    }
    {
        LogCapture log;
        // 7 is not a known mode; it is logged and the force is dropped instead of being treated as
        // the default mode.
        rigidbody->AddForce(Vector2f(1.0f, 0.0f), 7);
        EXPECT_TRUE(log.Contains("Unknown force mode"));
        EXPECT_EQ(body->m_force.x, 0.0f);
    }
    {
        LogCapture log;
        AnimatorMoveBuiltinData record;
        record.deltaPosition = Vector3f(kNaN, 0.0f, 0.0f);
        SendRootMotion(m_Object, record);
        EXPECT_TRUE(log.Contains("root motion must be finite numbers"));
        // Refused motion still counts as handled, although the velocity stays as it was.
        EXPECT_TRUE(record.handled);
        ExpectVector(rigidbody->GetVelocity(), 1.0f, 0.0f, 0.0f);
    }

    rigidbody->SetMass(0.0001f);
    rigidbody->SetAngularVelocity(45.0f);
    // The force is finite, below the float limit of about 3.4e38, so it is accepted. Divided by
    // mass 0.0001 and multiplied by 0.02 s it gives 6e40, which overflows during the step.
    rigidbody->AddForce(Vector2f(3.0e38f, 0.0f));
    Step(1);
    // The reset puts the body exactly at the origin, with the angle and the spin of 45 cleared
    // too.
    ExpectVector(rigidbody->GetPosition(), 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(body->GetAngle(), 0.0f);
    ExpectVector(rigidbody->GetVelocity(), 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(rigidbody->GetAngularVelocity(), 0.0f);
    // The reset pose must also reach the transform, not just the body.
    EXPECT_EQ(TransformOf(m_Object)->GetPosition().x, 0.0f);
}

// Extrapolation runs each body on by its velocity for the time since the last fixed step; the
// angle turns on only while the body spins.
TEST_F(Motion2DDriveTest, ExtrapolationRunsTheBodyOnByItsVelocitySinceTheFixedStep)
{
    struct Case
    {
        const char* name;
        float spin; // degrees per second
    };
    const Case cases[] = {{"not rotating keeps the rotation", 0.0f}, {"spinning turns on", 100.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Time->ResetTime();
        Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
        rigidbody->SetInterpolation(Rigidbody2D::kExtrapolate);
        rigidbody->SetSleepMode(Rigidbody2D::kNeverSleep);
        rigidbody->SetRotation(30.0f);
        Step(1);
        rigidbody->SetVelocity(Vector2f(2.0f, -1.0f));
        rigidbody->SetAngularVelocity(c.spin);
        Step(1);
        const Vector2f atStep = rigidbody->GetPosition();
        const float angleAtStep = rigidbody->GetRotation();
        // The step's angular drag leaves the spin a little below what was set: the angle runs on
        // by the spin the body has.
        const float spinAtStep = rigidbody->GetAngularVelocity();
        // The tolerance scales with the spin, so the case without rotation must report exactly 0.
        EXPECT_NEAR(spinAtStep, c.spin, 0.01f * c.spin);
        m_Time->SetDynamicTime(0.01);
        // Calls the after-steps hook directly, so the shown pose is updated with no further
        // physics step.
        GetPlayerLoopHooks().physics2DAfterFixedSteps();
        const Vector3f shown = TransformOf(m_Object)->GetPosition();
        // The frame is 0.01 s past the fixed clock: x gains 2 * 0.01 = 0.02 and y loses 1 * 0.01 =
        // 0.01.
        EXPECT_NEAR(shown.x, atStep.x + 0.02f, 1e-5f);
        EXPECT_NEAR(shown.y, atStep.y - 0.01f, 1e-5f);
        // For the spinning case this is about 32 degrees at the step plus 100 * 0.01 = 1, so
        // roughly 33.
        EXPECT_NEAR(ZEulerAngle(TransformOf(m_Object)->GetRotation()) / kDegrees, angleAtStep + spinAtStep * 0.01f, 1e-4f);
        // The body itself stays where the step left it.
        ExpectVector(rigidbody->GetPosition(), atStep.x, atStep.y, 0.0f);
        DestroyObjectImmediate(m_Object);
    }
}

// After days of play the frame and fixed clocks are large numbers whose difference is still a
// fraction of a step: the shown pose follows that fraction as it does in the first second.
TEST_F(Motion2DDriveTest, InterpolationAndExtrapolationStayExactAfterDaysOfPlay)
{
    struct Case
    {
        const char* name;
        double days;
        int mode;
    };
    const Case cases[] = {
        {"interpolate after one day", 1.0, Rigidbody2D::kInterpolate},
        {"interpolate after twelve days", 12.0, Rigidbody2D::kInterpolate},
        {"extrapolate after one day", 1.0, Rigidbody2D::kExtrapolate},
        {"extrapolate after thirty days", 30.0, Rigidbody2D::kExtrapolate},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixed clock runs on to the given day in the largest fixed steps, no physics in them.
        m_Time->ResetTime();
        // The largest step keeps the number of turns of the loop below down while the clock covers
        // up to thirty days.
        m_Time->SetFixedDeltaTime(TimeManager::kMaximumFixedDeltaTime);
        m_Time->SetDynamicTime(c.days * 86400.0);
        // The empty loop uses up the fixed steps that are due until the fixed clock has caught up
        // with the frame clock.
        while (m_Time->StepFixedTime())
        {
        }
        m_Time->SetFixedDeltaTime(0.02f);
        // Has to stay a double: near 86400 neighbouring floats are about 0.0078 apart, so an
        // offset of 0.005 s would be lost.
        const double fixedTime = m_Time->GetFixedTimeHolder().currentTime;
        ASSERT_EQ(fixedTime, c.days * 86400.0);

        Rigidbody2D* rigidbody = MakeBody(Vector3f(0.0f, 0.0f, 0.0f));
        rigidbody->SetInterpolation(c.mode);
        rigidbody->SetSleepMode(Rigidbody2D::kNeverSleep);
        rigidbody->SetVelocity(Vector2f(1.0f, 0.0f));
        Step(1);
        const float previousX = rigidbody->GetPosition().x;
        Step(1);
        const float currentX = rigidbody->GetPosition().x;
        // If the body had not moved, the interpolated pose would equal both ends and prove
        // nothing.
        ASSERT_GT(currentX, previousX);
        // A quarter of a step after the last fixed step.
        m_Time->SetDynamicTime(fixedTime + 0.005);
        GetPlayerLoopHooks().physics2DAfterFixedSteps();
        // Interpolation shows a pose between the last two steps, extrapolation one beyond the
        // last. With steps ending at 0.02 and 0.04, they give 0.025 and 0.045.
        const float expected = c.mode == Rigidbody2D::kInterpolate
                                   ? previousX + (currentX - previousX) * 0.25f
                                   : currentX + rigidbody->GetVelocity().x * 0.005f;
        EXPECT_NEAR(TransformOf(m_Object)->GetPosition().x, expected, 1e-6f);
        DestroyObjectImmediate(m_Object);
    }
}

// The manager writes poses back shallow depth lists first; a body deeper than the last list
// goes with it, after every shallower one, whatever order the bodies were made in.
TEST_F(Motion2DDriveTest, WriteBackGoesParentsFirstWithTheDeepestInTheLastList)
{
    // Builds a line of parents with the given number of levels above the last object, which alone
    // gets the name and the body. Depth 0 makes a single object without a parent.
    auto chain = [this](const char* name, int depth) {
        Morvo::GameObject* parent = Make(depth == 0 ? name : "Root", Vector3f(0.0f, 0.0f, 0.0f), {});
        for (int level = 1; level <= depth; ++level)
        {
            Morvo::GameObject* child = Make(level == depth ? name : "Level", Vector3f(0.0f, 0.0f, 0.0f), {});
            TransformOf(child)->SetParent(TransformOf(parent));
            parent = child;
        }
        Morvo::AddComponentByName(*parent, "Rigidbody2D", nullptr);
        Listen(parent);
        return parent;
    };
    // Made out of depth order on purpose, so that the expected order cannot come from creation
    // order alone.
    chain("Deep70", 70);
    chain("Deep62", 62);
    chain("Deep63", 63);
    chain("Shallow", 0);
    std::vector<std::string> written;
    // Names are appended as the poses are written back during Step, so the vector records the
    // write order.
    OnTransformChanged2D() = [&written](Morvo::GameObject& gameObject) { written.push_back(gameObject.GetName()); };
    Step(1);
    // Depths 63 and 70 share the last list and keep their creation order there, so Deep70 precedes
    // Deep63. Deep62 has an earlier list and comes before both, though it was made after Deep70.
    const std::vector<std::string> expected = {"Shallow", "Deep62", "Deep70", "Deep63"};
    EXPECT_EQ(written, expected);
}
} // namespace
