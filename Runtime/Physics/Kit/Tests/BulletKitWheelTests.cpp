/*
 * Puts a box chassis on four wheel shapes and checks that suspension, drive, steering, brakes and
 * contact readings follow simple mechanics. MakeCar builds the floor, the car and its wheels and
 * by default steps until the springs have settled; Drive then sets torques and steering, which act
 * during the next Step. Expected values are worked out from the constants below, so changing one
 * shifts the results of several tests. The last tests cover the limits on values, both through
 * setters and in descriptors.
 */
#include "Runtime/Physics/Kit/PhysicsKitValidation.h"
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float kGravity = 9.81f;
constexpr float kMass = 1000.0f;
constexpr float kRadius = 0.4f;
constexpr float kTravel = 0.3f;
constexpr float kSpring = 35000.0f;
// Wheel tops relative to the chassis centre: front pair at +z.
const Vector3f kWheelTops[4] = {Vector3f(-0.9f, -0.2f, 1.5f), Vector3f(0.9f, -0.2f, 1.5f), Vector3f(-0.9f, -0.2f, -1.5f),
                                Vector3f(0.9f, -0.2f, -1.5f)};

// The slip values keep their defaults; only the forces are raised, so that the tyres can pass on
// the torques used here.
PhysicsTireFunction GrippyTire()
{
    PhysicsTireFunction tire;
    tire.extremumValue = 20000.0f;
    tire.asymptoteValue = 10000.0f;
    tire.stiffnessFactor = 1.0f;
    return tire;
}

PhysicsShapeDesc WheelShape(const Vector3f& top)
{
    PhysicsShapeDesc desc;
    desc.kind = kPhysicsShapeWheel;
    desc.localPose.position = top;
    desc.radius = kRadius;
    desc.suspensionTravel = kTravel;
    // The members are spring, damper and target value, in that order.
    desc.suspension = PhysicsWheelSuspension{kSpring, 4500.0f, 0.0f};
    desc.longitudinalTire = GrippyTire();
    desc.lateralTire = GrippyTire();
    // This is the inverse of a 20 kg wheel, and the inertia in the lifted-wheel test uses the same
    // 20.
    desc.inverseWheelMass = 1.0f / 20.0f;
    desc.wheelFlags = kPhysicsWheelLateralSlipVelocity | kPhysicsWheelLongitudinalSlipVelocity;
    return desc;
}

class BulletKitWheelTest : public BulletKitTest
{
protected:
    // A 1000 kg box on four wheels, settled on the floor.
    void MakeCar(const Vector3f& position, bool settle = true)
    {
        ground = Floor();
        car = Dynamic(BoxShape(Vector3f(1, 0.25f, 2)), position, kMass);
        // A failed ASSERT returns from this helper only, which must return void for the macro to
        // compile.
        ASSERT_NE(car, nullptr);
        for (int i = 0; i < 4; ++i)
        {
            // The wheels are added to an actor that already has its box, so the chassis stays
            // shape 0 of the car.
            wheels[i] = kit->CreateShape(car, WheelShape(kWheelTops[i]));
            ASSERT_NE(wheels[i], nullptr);
        }
        if (settle)
            Step(200);
    }
    void Drive(float motor, float brake, float steer)
    {
        // Motor torque goes to the rear pair, steering to the front pair and brakes to all four. A
        // call sets all three values on all wheels, so it replaces whatever the last call left.
        for (int i = 0; i < 4; ++i)
        {
            kit->SetWheelMotorTorque(wheels[i], i >= 2 ? motor : 0.0f);
            kit->SetWheelBrakeTorque(wheels[i], brake);
            kit->SetWheelSteerAngle(wheels[i], i < 2 ? steer : 0.0f);
        }
    }

    PhysicsActor* ground = nullptr;
    PhysicsActor* car = nullptr;
    PhysicsShape* wheels[4] = {};
};
} // namespace

// At rest each wheel carries a quarter of the weight: the spring is compressed by that over its
// stiffness, and the contact reports the floor, its frame and no slip.
TEST_F(BulletKitWheelTest, ACarSettlesAtItsSuspensionsRestLength)
{
    MakeCar(Vector3f(0, 0.9f, 0));
    // The weight of 9810 N puts 2452.5 N on each wheel, and 2452.5 / 35000 is about 0.07 m. The
    // chassis centre then stands at 0.4 + 0.3 - 0.07 + 0.2 = 0.83, where the 0.2 is how far the
    // wheel tops sit below the centre.
    const float compression = kMass * kGravity / 4.0f / kSpring;
    EXPECT_NEAR(kit->GetGlobalPosition(car).y, kRadius + kTravel - compression + 0.2f, 0.005f);
    EXPECT_NEAR(Vector3f::Magnitude(kit->GetLinearVelocity(car)), 0.0f, 0.01f);
    for (PhysicsShape* wheel : wheels)
    {
        PhysicsWheelContact contact;
        ASSERT_TRUE(kit->GetWheelContact(wheel, contact));
        EXPECT_EQ(contact.shape, kit->GetShape(ground, 0));
        EXPECT_NEAR(contact.force, kMass * kGravity / 4.0f, kMass * kGravity * 0.01f);
        EXPECT_NEAR(contact.point.y, 0.0f, 1e-3f);
        EXPECT_NEAR(contact.normal.y, 1.0f, 1e-4f);
        EXPECT_NEAR(contact.longitudinalDirection.z, 1.0f, 1e-4f);
        EXPECT_NEAR(contact.lateralDirection.x, 1.0f, 1e-4f);
        EXPECT_NEAR(contact.longitudinalSlip, 0.0f, 0.01f);
        EXPECT_NEAR(contact.lateralSlip, 0.0f, 0.01f);
    }
}

// Rear torque drives the car forward with the force the tyres pass on (torque over radius); front
// steering turns it right; the brakes stop it.
TEST_F(BulletKitWheelTest, TorqueDrivesSteeringTurnsAndBrakesStop)
{
    MakeCar(Vector3f(0, 0.9f, 0));
    Drive(500.0f, 0.0f, 0.0f);
    Step(100);
    const Vector3f driven = kit->GetLinearVelocity(car);
    // Each rear wheel passes on 500 / 0.4 = 1250 N, and 2500 N on 1000 kg for 2 s give 5 m/s. The
    // tolerance leaves room for the part of the torque that spins the wheels themselves.
    EXPECT_NEAR(driven.z, 2.0f * 500.0f / kRadius / kMass * 2.0f, 0.5f); // a = 2.5 m/s^2 for 2 s
    EXPECT_NEAR(driven.x, 0.0f, 0.05f);
    EXPECT_NEAR(kit->GetWheelAxleSpeed(wheels[2]) * kRadius, driven.z, 0.3f);
    EXPECT_NEAR(kit->GetWheelAxleSpeed(wheels[0]) * kRadius, driven.z, 0.1f) << "free wheels roll with the ground";

    // The motor is off, so the car turns with the speed it has gained. A positive angle must give
    // a positive yaw and a drift towards +x.
    Drive(0.0f, 0.0f, 0.3f);
    Step(50);
    EXPECT_GT(kit->GetAngularVelocity(car).y, 0.3f);
    EXPECT_GT(kit->GetLinearVelocity(car).x, 0.5f);

    Drive(0.0f, 3000.0f, 0.0f);
    Step(150);
    EXPECT_LT(Vector3f::Magnitude(kit->GetLinearVelocity(car)), 0.05f);
    EXPECT_LT(std::fabs(kit->GetWheelAxleSpeed(wheels[0])) * kRadius, 0.1f);
}

// Off the ground a wheel spins up under torque through its own inertia (m r^2 / 2) alone.
TEST_F(BulletKitWheelTest, ALiftedWheelSpinsUpUnderTorque)
{
    // Settling would let the car fall for four seconds and reach the floor. In the half second
    // used here it drops little more than a metre.
    MakeCar(Vector3f(0, 50.0f, 0), false);
    kit->SetWheelMotorTorque(wheels[2], 10.0f);
    Step(25);
    PhysicsWheelContact contact;
    EXPECT_FALSE(kit->GetWheelContact(wheels[2], contact));
    // This gives 0.5 * 20 * 0.16 = 1.6, so a torque of 10 adds 6.25 rad/s each second and 3.125 in
    // the 25 steps. The wheel next to it has no torque and must stay at exactly 0.
    const float inertia = 0.5f * 20.0f * kRadius * kRadius;
    EXPECT_NEAR(kit->GetWheelAxleSpeed(wheels[2]), 10.0f / inertia * 0.5f, 0.01f);
    EXPECT_EQ(kit->GetWheelAxleSpeed(wheels[3]), 0.0f);
}

// A torque too large for a float spins the wheels as far as a float goes, never to infinity.
TEST_F(BulletKitWheelTest, AHugeTorqueNeverSpinsAWheelToInfinity)
{
    MakeCar(Vector3f(0, 0.9f, 0));
    // The torque itself is still a finite float, but divided by the radius of 0.4 it is 7.5e38,
    // more than a float can hold.
    Drive(3.0e38f, 0.0f, 0.0f);
    Step(150);
    for (PhysicsShape* wheel : wheels)
        EXPECT_TRUE(std::isfinite(kit->GetWheelAxleSpeed(wheel)));
    EXPECT_TRUE(PhysicsKitAccepts(kit->GetLinearVelocity(car)));
}

// Values read back as set; a released ground leaves no contact behind; setters on other shapes
// and out-of-range values are refused.
TEST_F(BulletKitWheelTest, SettersReadBackAndAReleasedGroundIsForgotten)
{
    MakeCar(Vector3f(0, 0.9f, 0));
    PhysicsShape* wheel = wheels[0];
    kit->SetWheelRadius(wheel, 0.5f);
    kit->SetWheelSuspensionTravel(wheel, 0.2f);
    kit->SetWheelSuspension(wheel, PhysicsWheelSuspension{1, 2, 0.5f});
    PhysicsTireFunction tire;
    tire.stiffnessFactor = 3.0f;
    kit->SetWheelLongitudinalTire(wheel, tire);
    kit->SetWheelLateralTire(wheel, tire);
    kit->SetWheelInverseMass(wheel, 0.25f);
    kit->SetWheelSteerAngle(wheel, 1.5f);
    EXPECT_EQ(kit->GetWheelRadius(wheel), 0.5f);
    EXPECT_EQ(kit->GetWheelSuspensionTravel(wheel), 0.2f);
    EXPECT_EQ(kit->GetWheelSuspension(wheel).targetValue, 0.5f);
    EXPECT_EQ(kit->GetWheelLongitudinalTire(wheel).stiffnessFactor, 3.0f);
    EXPECT_EQ(kit->GetWheelLateralTire(wheel).stiffnessFactor, 3.0f);
    EXPECT_EQ(kit->GetWheelInverseMass(wheel), 0.25f);
    EXPECT_EQ(kit->GetWheelSteerAngle(wheel), 1.5f);

    // The count below must cover only the four refused calls, one code for each.
    output.codes.clear();
    kit->SetWheelRadius(wheel, 0.0f);
    kit->SetWheelBrakeTorque(wheel, -1.0f);
    kit->SetWheelInverseMass(wheel, 0.0f);
    kit->SetWheelMotorTorque(kit->GetShape(car, 0), 1.0f); // the chassis box
    EXPECT_EQ(output.codes.size(), 4u);
    // A refused value leaves the one set before it in place.
    EXPECT_EQ(kit->GetWheelRadius(wheel), 0.5f);

    kit->ReleaseActor(scene, ground);
    PhysicsWheelContact contact;
    // The contact has to be gone right after the release, before another step could refresh it,
    // and must not come back after one.
    EXPECT_FALSE(kit->GetWheelContact(wheels[1], contact));
    Step(2);
    EXPECT_FALSE(kit->GetWheelContact(wheels[1], contact));
}

// The wheel-descriptor rules, each on an otherwise valid wheel.
TEST_F(BulletKitWheelTest, IllegalWheelDescriptorsAreRefused)
{
    const struct
    {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer. Each one
        // spoils a single field of a fresh descriptor.
        void (*spoil)(PhysicsShapeDesc&);
    } cases[] = {
        {"radius 0", [](PhysicsShapeDesc& d) { d.radius = 0.0f; }},
        {"negative travel", [](PhysicsShapeDesc& d) { d.suspensionTravel = -0.1f; }},
        {"negative spring", [](PhysicsShapeDesc& d) { d.suspension.spring = -1.0f; }},
        {"negative damper", [](PhysicsShapeDesc& d) { d.suspension.damper = -1.0f; }},
        {"negative brake torque", [](PhysicsShapeDesc& d) { d.brakeTorque = -1.0f; }},
        {"inverse mass 0", [](PhysicsShapeDesc& d) { d.inverseWheelMass = 0.0f; }},
        {"steer not finite", [](PhysicsShapeDesc& d) { d.steerAngle = std::numeric_limits<float>::infinity(); }},
        {"target not finite", [](PhysicsShapeDesc& d) { d.suspension.targetValue = std::numeric_limits<float>::quiet_NaN(); }},
        {"extremum slip 0", [](PhysicsShapeDesc& d) { d.longitudinalTire.extremumSlip = 0.0f; }},
        {"asymptote before extremum", [](PhysicsShapeDesc& d) { d.lateralTire.asymptoteSlip = 0.5f; }},
        {"negative tyre value", [](PhysicsShapeDesc& d) { d.lateralTire.asymptoteValue = -1.0f; }},
        {"negative stiffness", [](PhysicsShapeDesc& d) { d.longitudinalTire.stiffnessFactor = -1.0f; }},
    };
    PhysicsActor* body = Dynamic(BoxShape(Vector3f(1, 1, 1)), Vector3f(0, 5, 0), 10.0f);
    // The unspoiled descriptor has to be accepted first, or the refusals below could have some
    // other cause.
    EXPECT_NE(kit->CreateShape(body, WheelShape(Vector3f(0, 0, 0))), nullptr);
    for (const auto& c : cases)
    {
        PhysicsShapeDesc desc = WheelShape(Vector3f(0, 0, 0));
        c.spoil(desc);
        // The validator and the kit are asked separately, so a rule that only one of them applied
        // would show up here.
        EXPECT_FALSE(PhysicsKitAccepts(desc)) << c.name;
        EXPECT_EQ(kit->CreateShape(body, desc), nullptr) << c.name;
    }
}
