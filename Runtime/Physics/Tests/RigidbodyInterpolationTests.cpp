/*
 * Exercises three pure pose calculations on plain values, with no physics kit or scene. One turns
 * two times and a step into a fraction, one blends from an earlier pose to the actor's pose, and
 * one carries a pose forward from its velocities. The expected values are worked out by hand, so
 * each test stands alone.
 */
#include "Runtime/Physics/RigidbodyInterpolation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace RigidbodyInterpolation;

TEST(RigidbodyInterpolation, TheFractionIsClampedToTheStep)
{
    // The fraction is (active - fixed) / step: 0.01 / 0.02 is 0.5, -0.01 / 0.02 is held at 0 and
    // 0.1 / 0.02 = 5 is held at 1. A zero step cannot be divided by and counts as complete.
    const struct
    {
        const char* name;
        double active, fixed;
        float step;
        float fraction;
    } cases[] = {{"half a step", 1.01, 1.0, 0.02f, 0.5f},
                 {"behind", 0.99, 1.0, 0.02f, 0.0f},
                 {"beyond", 1.1, 1.0, 0.02f, 1.0f},
                 {"no step", 1.1, 1.0, 0.0f, 1.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(FrameTiming(c.active, c.fixed, c.step).fraction, c.fraction, 1e-5f) << c.name;
    EXPECT_NEAR(FrameTiming(1.01, 1.0, 0.02f).elapsed, 0.01f, 1e-6f);
}

TEST(RigidbodyInterpolation, InterpolationBlendsPositionAndRotation)
{
    PhysicsPose actor;
    actor.position = Vector3f(2, 4, 6);
    const float s = std::sqrt(0.5f);
    actor.rotation = Quaternionf(0, s, 0, s); // 90 degrees about Y
    const PhysicsPose middle = Interpolate(Vector3f(0, 0, 0), Quaternionf::Identity(), actor, 0.5f);
    EXPECT_EQ(middle.position, Vector3f(1, 2, 3));
    const Vector3f turned = Quaternionf::RotateVector(middle.rotation, Vector3f(1, 0, 0));
    // Half of the quarter turn is 45 degrees, and a positive turn about Y carries +x towards -z.
    EXPECT_NEAR(turned.x, std::cos(3.14159265f / 4.0f), 1e-5f);
    EXPECT_NEAR(turned.z, -std::sin(3.14159265f / 4.0f), 1e-5f);
    const PhysicsPose end = Interpolate(Vector3f(0, 0, 0), Quaternionf::Identity(), actor, 1.0f);
    EXPECT_EQ(end.position, actor.position);
}

TEST(RigidbodyInterpolation, ExtrapolationWithoutSpinKeepsTheRotationExactly)
{
    PhysicsPose actor;
    actor.position = Vector3f(1, 1, 1);
    actor.rotation = Quaternionf::Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    // The spin is tiny but not zero, and the rotation must still come back bit for bit. The
    // position moves on as usual: 1 + 2 * 0.5 = 2.
    const PhysicsPose still = Extrapolate(actor, Vector3f(2, 0, 0), Vector3f(0, 0.000005f, 0), 0.5f);
    EXPECT_EQ(still.rotation, actor.rotation);
    EXPECT_EQ(still.position, Vector3f(2, 1, 1));

    // Pi radians a second for half a second is a turn of pi / 2.
    const PhysicsPose spun = Extrapolate(PhysicsPose(), Vector3f(0, 0, 0), Vector3f(0, 3.14159265f, 0), 0.5f);
    const Vector3f turned = Quaternionf::RotateVector(spun.rotation, Vector3f(1, 0, 0));
    EXPECT_NEAR(turned.x, 0.0f, 1e-5f) << "a quarter turn about Y";
    EXPECT_NEAR(turned.z, -1.0f, 1e-5f);
}
} // namespace
