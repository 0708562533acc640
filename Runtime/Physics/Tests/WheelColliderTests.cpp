/*
 * Checks the wheel collider in two ways. The first group runs against a recording kit: a test sets
 * answers, calls the component, then searches the recorded call strings for the operations and
 * numbers it expects. Calls made while a wheel is being added are recorded too, so several tests
 * clear the list just before the step they measure. The last test uses the Bullet world instead
 * and checks how a whole car moves, with tolerances in place of exact call strings.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Physics/WheelCollider.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class WheelValuesTest : public RecordingKitWorldTest
{
protected:
    // A wheel on a body of its own; the kit answers the shape's actor as the body's.
    WheelCollider* Wheel(const Vector3f& scale = Vector3f(1, 1, 1))
    {
        Morvo::GameObject* gameObject = Make("Wheel", Vector3f(0, 0, 0), {"Rigidbody"});
        // The scale has to be in place before the component is added, because adding it creates
        // the shape with the scaled radius and travel.
        TransformOf(gameObject)->SetLocalScale(scale);
        // The collider asks the kit for the shape's actor and wakes it only if it is dynamic, so
        // these two answers give it an actor it may wake.
        m_Recording->SetAnswer("Shape.GetShapeActor", Get<Rigidbody>(gameObject)->GetActor());
        m_Recording->SetAnswer("Actor.IsDynamic", true);
        Morvo::AddComponentByName(*gameObject, "WheelCollider", nullptr);
        return Get<WheelCollider>(gameObject);
    }
    std::string Shape(WheelCollider* wheel) const { return m_Recording->NameOf(wheel->GetShapeIfExists()); }
    std::vector<std::string> WheelCreations() const
    {
        std::vector<std::string> found;
        for (const std::string& call : m_Recording->calls)
            if (call.find(".CreateShape(wheel(") != std::string::npos)
                found.push_back(call);
        return found;
    }
};
} // namespace

// The kit radius takes the Y scale only; the steer angle goes in radians and reads back in
// degrees; the axle speed reads as revolutions per minute; a mass of 0 is stored as the floor.
TEST_F(WheelValuesTest, KitValuesFollowScaleSteerRpmAndMass)
{
    WheelCollider* wheel = Wheel(Vector3f(3, 2, 3));
    // Adding the component has already created one shape; clearing the list leaves just the
    // creation made by Create below to be counted.
    m_Recording->ClearCalls();
    wheel->SetRadius(0.5f);
    wheel->Create(nullptr);
    const std::vector<std::string> created = WheelCreations();
    ASSERT_EQ(created.size(), 1u);
    // Radius 0.5 times Y scale 2 gives 1, and the default travel 0.1 times 2 gives 0.2; the 3 on X
    // and Z shows nowhere. The tyre numbers are the reset curve.
    EXPECT_NE(created[0].find("wheel(1, travel 0.2, suspension(1, 0, 0), tire(1, 20000, 2, 10000, 1), "
                              "tire(1, 20000, 2, 10000, 1), inverse mass 1, wheel flags 6, drive (0, 0, 0), "),
              std::string::npos)
        << created[0];
    EXPECT_NE(created[0].find("material=2"), std::string::npos) << created[0];

    // 90 * 6.2831855 / 360 = 1.570796 radians; the getter then reads the kit's value and turns it
    // back.
    wheel->SetSteerAngle(90.0f);
    EXPECT_TRUE(m_Recording->HasCall(Shape(wheel) + ".SetWheelSteerAngle(1.570796)"));
    EXPECT_FLOAT_EQ(wheel->GetSteerAngle(), 90.0f);
    m_Recording->SetAnswer("Shape.GetWheelAxleSpeed", 6.2831855f);
    EXPECT_FLOAT_EQ(wheel->GetRpm(), 60.0f);
    wheel->SetMass(0.0f);
    EXPECT_FLOAT_EQ(wheel->GetMass(), 0.00001f);
    EXPECT_TRUE(m_Recording->HasCall(Shape(wheel) + ".SetWheelInverseMass(100000)"));
}

// Without a body there is no shape: the message names the need, the drive setters reach nothing
// and the getters answer 0.
TEST_F(WheelValuesTest, WithoutARigidbodyThereIsNoShapeAndTheDriveIsIgnored)
{
    Morvo::GameObject* loose = Make("Loose", Vector3f(0, 0, 0), {});
    LogCapture log;
    Morvo::AddComponentByName(*loose, "WheelCollider", nullptr);
    WheelCollider* wheel = Get<WheelCollider>(loose);
    EXPECT_TRUE(log.Contains("WheelCollider requires an attached Rigidbody to function."));
    EXPECT_EQ(wheel->GetShapeIfExists(), nullptr);
    EXPECT_TRUE(WheelCreations().empty());
    m_Recording->ClearCalls();
    wheel->SetMotorTorque(100.0f);
    wheel->SetBrakeTorque(100.0f);
    wheel->SetSteerAngle(10.0f);
    EXPECT_TRUE(m_Recording->calls.empty());
    EXPECT_EQ(wheel->GetMotorTorque(), 0.0f);
    EXPECT_EQ(wheel->GetBrakeTorque(), 0.0f);
    EXPECT_EQ(wheel->GetSteerAngle(), 0.0f);
    EXPECT_EQ(wheel->GetRpm(), 0.0f);
    EXPECT_FALSE(wheel->IsGrounded());
}

// Every change of the shape reaches the kit and wakes the body with 0.4, an equal curve too.
TEST_F(WheelValuesTest, EveryShapeChangeReachesTheKitAndWakesTheBody)
{
    WheelCollider* wheel = Wheel();
    // The friction rows hand back the stored curve, so a setter that skipped the kit call for an
    // unchanged value would fail here.
    const struct
    {
        const char* operation;
        std::function<void()> change;
    } cases[] = {
        {"SetShapeGlobalPose", [&] { wheel->SetCenter(Vector3f(0, 1, 0)); }},
        {"SetWheelRadius", [&] { wheel->SetRadius(0.7f); }},
        {"SetWheelSuspensionTravel", [&] { wheel->SetSuspensionDistance(0.3f); }},
        {"SetWheelSuspension", [&] { wheel->SetSuspensionSpring(JointSpring{10, 1, 0.5f}); }},
        {"SetWheelInverseMass", [&] { wheel->SetMass(4.0f); }},
        {"SetWheelLongitudinalTire", [&] { wheel->SetForwardFriction(wheel->GetForwardFriction()); }},
        {"SetWheelLateralTire", [&] { wheel->SetSidewaysFriction(wheel->GetSidewaysFriction()); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.operation);
        m_Recording->ClearCalls();
        c.change();
        EXPECT_FALSE(m_Recording->CallsOf(Shape(wheel) + "." + c.operation).empty());
        bool woke = false;
        // The wake-up goes to the body's actor and not to the shape, so it is looked for by its
        // text in all recorded calls.
        for (const std::string& call : m_Recording->calls)
            woke = woke || (call.find(".WakeUp(0.4)") != std::string::npos);
        EXPECT_TRUE(woke);
    }
}

// Loading re-applies the stored values to a live shape in a fixed order.
TEST_F(WheelValuesTest, AwakeReappliesTheValuesInOrder)
{
    WheelCollider* wheel = Wheel();
    m_Recording->ClearCalls();
    wheel->AwakeAfterLoad(0);
    std::vector<std::string> order;
    const char* operations[] = {"SetShapeGlobalPose",      "SetWheelRadius",           "SetWheelSuspensionTravel",
                                "SetWheelSuspension",      "SetWheelLongitudinalTire", "SetWheelLateralTire",
                                "SetWheelInverseMass"};
    // The operation must stand at the start of the call and be followed by a bracket, so
    // SetWheelSuspension does not match SetWheelSuspensionTravel. Repeats in a row count once; an
    // operation that comes back later adds an entry and fails the comparison.
    for (const std::string& call : m_Recording->calls)
        for (const char* operation : operations)
            if (call.rfind(Shape(wheel) + "." + operation + "(", 0) == 0 && (order.empty() || order.back() != operation))
                order.push_back(operation);
    EXPECT_EQ(order, std::vector<std::string>(std::begin(operations), std::end(operations)));
}

// Reset gives the engine's curves, a new object the kit's own; fitting takes the shown height.
TEST_F(WheelValuesTest, ResetCurvesDifferFromTheConstructorsAndFittingTakesTheHeight)
{
    // Produced directly and on no game object, so the curves are still those of construction and
    // the test has to destroy the object itself.
    auto* fresh = static_cast<WheelCollider*>(ProduceObject(ClassID::WheelCollider, 0, kMemBaseObject, kCreateObjectDefault));
    const WheelFrictionCurve kit = fresh->GetForwardFriction();
    EXPECT_EQ(kit, (WheelFrictionCurve{1, 0.02f, 2, 0.01f, 1000000}));
    fresh->Reset();
    EXPECT_EQ(fresh->GetForwardFriction(), (WheelFrictionCurve{1, 20000, 2, 10000, 1}));
    EXPECT_EQ(fresh->GetSidewaysFriction(), (WheelFrictionCurve{1, 20000, 2, 10000, 1}));
    DestroyObjectImmediate(fresh);

    MeshBoundsServices services;
    // The bounds must be known before the wheel is added, since the fitting happens during that
    // step.
    SetRenderingServices(&services);
    Morvo::GameObject* shown = Make("Shown", Vector3f(0, 0, 0), {"MeshFilter", "Rigidbody"});
    // The bounds are centre and half size: the Y half size 0.4 becomes the radius, a tenth of it,
    // 0.04, the suspension distance, and the X half size 0.2 plays no part.
    services.meshBounds[shown->FindComponentDerivedFrom(ClassID::MeshFilter)->GetInstanceID()] =
        AABB(Vector3f(0, 0.5f, 0), Vector3f(0.2f, 0.4f, 0.4f));
    Morvo::AddComponentByName(*shown, "WheelCollider", nullptr);
    WheelCollider* fitted = Get<WheelCollider>(shown);
    EXPECT_EQ(fitted->GetCenter(), Vector3f(0, 0.5f, 0));
    EXPECT_FLOAT_EQ(fitted->GetRadius(), 0.4f);
    EXPECT_FLOAT_EQ(fitted->GetSuspensionDistance(), 0.04f);
    // The services object lives on this stack frame, so the registered pointer must be cleared
    // before the test returns.
    SetRenderingServices(nullptr);
}

// What the kit refuses in a wheel description gives the collider's illegal-parameters message.
TEST_F(WheelValuesTest, IllegalWheelValuesGiveTheIllegalParametersMessage)
{
    // All these values are finite, so the setters accept and store them; it is the creation that
    // refuses them. In the third row the asymptote slip 1 lies before the extremum slip 2.
    const struct
    {
        const char* name;
        std::function<void(WheelCollider&)> spoil;
    } cases[] = {
        {"negative spring", [](WheelCollider& w) { w.SetSuspensionSpring(JointSpring{-1, 0, 0}); }},
        {"negative damper", [](WheelCollider& w) { w.SetSuspensionSpring(JointSpring{1, -1, 0}); }},
        {"asymptote before extremum", [](WheelCollider& w) { w.SetForwardFriction(WheelFrictionCurve{2, 1, 1, 1, 1}); }},
        {"negative stiffness", [](WheelCollider& w) { w.SetSidewaysFriction(WheelFrictionCurve{1, 1, 2, 1, -1}); }},
        {"extremum slip 0", [](WheelCollider& w) { w.SetForwardFriction(WheelFrictionCurve{0, 1, 2, 1, 1}); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WheelCollider* wheel = Wheel();
        // With the shape gone a setter only stores its value, so the refusal can come from Create
        // alone.
        wheel->Cleanup();
        c.spoil(*wheel);
        LogCapture log;
        wheel->Create(nullptr);
        EXPECT_EQ(wheel->GetShapeIfExists(), nullptr);
        EXPECT_TRUE(log.Contains("This collider has some illegal parameters."));
        DestroyObjectImmediate(wheel->GetGameObject());
    }
}

// The kit reports no contact for this wheel, so GetGroundHit returns before it writes anything;
// the preset 123 and 7 would show a partial write.
TEST_F(WheelValuesTest, GroundHitInTheAirIsFalseAndLeavesTheRecord)
{
    WheelCollider* wheel = Wheel();
    WheelHit hit;
    hit.force = 123.0f;
    hit.collider = 7;
    EXPECT_FALSE(wheel->GetGroundHit(hit));
    EXPECT_EQ(hit.force, 123.0f);
    EXPECT_EQ(hit.collider, 7);
    EXPECT_FALSE(wheel->IsGrounded());
}

// The values of the forward curve differ from each other and from the sideways curve, which keeps
// its reset values, so a field lost or swapped shows up as a difference.
TEST_F(WheelValuesTest, TheLayoutRoundTripsThroughEveryReaderInBothByteOrders)
{
    WheelCollider* wheel = Wheel();
    wheel->SetCenter(Vector3f(1, 2, 3));
    wheel->SetRadius(0.45f);
    wheel->SetSuspensionDistance(0.25f);
    wheel->SetSuspensionSpring(JointSpring{5000, 300, 0.5f});
    wheel->SetMass(20.0f);
    wheel->SetForwardFriction(WheelFrictionCurve{0.5f, 6000, 1.5f, 4000, 2});
    wheel->SetEnabled(false);
    ExpectRoundTripsInEveryReader(*wheel);
}

// Values that are not finite never reach the kit and leave the wheel as it was.
TEST_F(WheelValuesTest, NonFiniteScriptValuesAreRefusedAndTheStateKept)
{
    WheelCollider* wheel = Wheel();
    m_Recording->ClearCalls();
    LogCapture log;
    wheel->SetCenter(Vector3f(kNaN, 0, 0));
    wheel->SetRadius(kNaN);
    wheel->SetSuspensionDistance(kNaN);
    wheel->SetSuspensionSpring(JointSpring{kNaN, 0, 0});
    wheel->SetMass(kNaN);
    wheel->SetForwardFriction(WheelFrictionCurve{1, kNaN, 2, 1, 1});
    wheel->SetSidewaysFriction(WheelFrictionCurve{1, 1, 2, 1, kNaN});
    wheel->SetMotorTorque(kNaN);
    wheel->SetBrakeTorque(kNaN);
    wheel->SetSteerAngle(kNaN);
    // Ten setters, one message each. The drive values are covered as well, although the component
    // has no field for them.
    EXPECT_EQ(log.CountContaining("must be finite"), 10);
    EXPECT_TRUE(m_Recording->calls.empty());
    EXPECT_EQ(wheel->GetRadius(), 1.0f);
    EXPECT_EQ(wheel->GetMass(), 1.0f);
    EXPECT_EQ(wheel->GetForwardFriction(), WheelFrictionCurve::ResetDefault());
}

// ---- on Bullet ----

// A body on four wheel colliders: it settles on its springs, drives, steers and brakes through the
// component's values, and each wheel reports the floor it stands on.
TEST_F(PhysicsWorldTest, ACarOnWheelCollidersSettlesDrivesSteersAndBrakes)
{
    // Centre at -0.5 with height 1 puts the floor's top at y = 0, which the height sum below
    // counts from.
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, -0.5f, 0), {"BoxCollider"});
    Get<BoxCollider>(floor)->SetSize(Vector3f(200, 1, 200));
    Morvo::GameObject* car = Make("Car", Vector3f(0, 0.9f, 0), {"BoxCollider", "Rigidbody"});
    Get<BoxCollider>(car)->SetSize(Vector3f(2, 0.5f, 4));
    Get<Rigidbody>(car)->SetMass(1000.0f);
    WheelCollider* wheels[4] = {};
    // Wheels 0 and 1 sit at the front (z = 1.5), 2 and 3 at the rear.
    const Vector3f tops[4] = {Vector3f(-0.9f, -0.2f, 1.5f), Vector3f(0.9f, -0.2f, 1.5f), Vector3f(-0.9f, -0.2f, -1.5f),
                              Vector3f(0.9f, -0.2f, -1.5f)};
    for (int i = 0; i < 4; ++i)
    {
        Morvo::GameObject* holder = Make("Wheel", Vector3f(0, 0.9f, 0) + tops[i], {});
        // The holder has no body of its own, so it must be under the car before the wheel is
        // added; the wheel then attaches to the car's body.
        TransformOf(holder)->SetParent(TransformOf(car), true);
        Morvo::AddComponentByName(*holder, "WheelCollider", nullptr);
        wheels[i] = Get<WheelCollider>(holder);
        wheels[i]->SetRadius(0.4f);
        wheels[i]->SetSuspensionDistance(0.3f);
        wheels[i]->SetSuspensionSpring(JointSpring{35000, 4500, 0});
        wheels[i]->SetMass(20.0f);
        ASSERT_NE(wheels[i]->GetShapeIfExists(), nullptr);
    }
    Rigidbody* body = Get<Rigidbody>(car);
    Step(200);
    // Radius plus travel, less the spring's compression 2452.5 / 35000 = 0.07, is the height of
    // the wheel's holder, and the body lies 0.2 above it: about 0.83.
    EXPECT_NEAR(body->GetPosition().y, 0.4f + 0.3f - 1000.0f * 9.81f / 4.0f / 35000.0f + 0.2f, 0.01f);
    WheelHit hit;
    ASSERT_TRUE(wheels[0]->GetGroundHit(hit));
    EXPECT_EQ(hit.collider, Get<Collider>(floor)->GetInstanceID());
    // At rest on the wide floor: each wheel carries a quarter of the weight and the body does not
    // rock on its springs.
    for (WheelCollider* wheel : wheels)
    {
        WheelHit each;
        ASSERT_TRUE(wheel->GetGroundHit(each));
        EXPECT_NEAR(each.force, 1000.0f * 9.81f / 4.0f, 0.01f * 1000.0f * 9.81f / 4.0f);
    }
    EXPECT_LT(Vector3f::Magnitude(body->GetAngularVelocity()), 1e-3f);

    // Only the rear wheels are driven, so the front wheel's speed checked below comes from
    // rolling: at a speed of 3 a radius of 0.4 gives about 72 turns per minute.
    wheels[2]->SetMotorTorque(500.0f);
    wheels[3]->SetMotorTorque(500.0f);
    EXPECT_EQ(wheels[2]->GetMotorTorque(), 500.0f);
    Step(100);
    EXPECT_GT(body->GetVelocity().z, 3.0f);
    EXPECT_GT(wheels[0]->GetRpm(), 60.0f);

    for (int i = 0; i < 2; ++i)
        wheels[i]->SetSteerAngle(20.0f);
    Step(50);
    EXPECT_GT(body->GetVelocity().x, 0.5f);

    // The motor torque stays in the kit until it is replaced, so it is set to 0 for the brakes to
    // work alone.
    for (WheelCollider* wheel : wheels)
    {
        wheel->SetMotorTorque(0.0f);
        wheel->SetSteerAngle(0.0f);
        wheel->SetBrakeTorque(3000.0f);
    }
    Step(150);
    EXPECT_LT(Vector3f::Magnitude(body->GetVelocity()), 0.05f);
}
