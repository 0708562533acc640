/*
 * Tests the scalar helpers and the 2, 3 and 4 component vectors at the points where float
 * arithmetic matters: rounding, signed zero, NaN, underflow and overflow. Exact comparison is used
 * where a result must be reproduced to the bit or returned unchanged, and a tolerance where square
 * roots or trigonometry are involved. Vector cases also cover inputs without a usable direction,
 * such as zero or opposite vectors, which need a fallback.
 */
#include "Runtime/Foundation/Math/FloatMath.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Gives the largest float that is less than x.
float FloatBelow(float x)
{
    return std::nextafter(x, -std::numeric_limits<float>::infinity());
}

TEST(FloatMath, RoundFloatToIntRoundsTheSumInSinglePrecision)
{
    struct Case
    {
        const char* name;
        float in;
        int expected;
    };
    // Adding 0.5 and then dropping the fraction explains the negative rows: -1.7 + 0.5 = -1.2,
    // which becomes -1. For the float just below 0.5, the single-precision sum lies midway between
    // two floats and rounds to 1.0, so the result is 1; a double-precision sum would give 0.
    const Case cases[] = {
        {"halfUp", 2.5f, 3},
        {"belowHalf", 2.49f, 2},
        {"negativeHalfToZero", -0.5f, 0},
        {"negativeTowardZero", -0.7f, 0},
        {"negativeOneAndHalf", -1.5f, -1},
        {"negativeOneSeven", -1.7f, -1},
        {"zero", 0.0f, 0},
        {"floatJustBelowHalf", FloatBelow(0.5f), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundFloatToInt(c.in), c.expected) << c.name;
}

TEST(FloatMath, InvSqrtOrZeroKeepsZeros)
{
    EXPECT_EQ(InvSqrtOrZero(4.0f), 0.5f);
    EXPECT_EQ(InvSqrtOrZero(0.0f), 0.0f);
    // Negative zero compares equal to zero, so the sign has to be checked separately.
    EXPECT_TRUE(std::signbit(InvSqrtOrZero(-0.0f)));
    EXPECT_TRUE(std::isnan(InvSqrtOrZero(-1.0f)));
    EXPECT_EQ(InvSqrtOrZero(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(ClampFloat(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(ClampFloat(-5.0f, 0.0f, 1.0f), 0.0f);
}

TEST(Vector3, NormalizeOrZeroMultipliesByTheReciprocal)
{
    const Vector3f unit = Vector3f::NormalizeOrZero(Vector3f(3.0f, 0.0f, 4.0f));
    // Multiplying by 1/5 can round differently from dividing by 5, so the expected value is
    // written the same way as the calculation it pins.
    EXPECT_EQ(unit, Vector3f(3.0f * (1.0f / 5.0f), 0.0f, 4.0f * (1.0f / 5.0f)));
    EXPECT_EQ(Vector3f::NormalizeOrZero(Vector3f(0.0f, 0.0f, 0.0f)), Vector3f(0.0f, 0.0f, 0.0f));
    // The square of 1e-30 underflows to 0, so the vector is multiplied by 0; the negative
    // component leaves -0.0 behind. At 1e20 the square overflows to infinity, whose reciprocal is
    // 0, and the result is zero again.
    const Vector3f tiny = Vector3f::NormalizeOrZero(Vector3f(-1e-30f, 0.0f, 0.0f));
    EXPECT_EQ(tiny.x, 0.0f);
    EXPECT_TRUE(std::signbit(tiny.x));
    EXPECT_EQ(Vector3f::NormalizeOrZero(Vector3f(1e20f, 0.0f, 0.0f)), Vector3f(0.0f, 0.0f, 0.0f));
}

TEST(Vector3, NormalizeRobustAvoidsOverflowAndFallsBackToUp)
{
    // Starting at -1 shows that the call really writes 0 for a zero vector.
    float inverseLength = -1.0f;
    EXPECT_EQ(NormalizeRobust(Vector3f(0.0f, 0.0f, 0.0f), inverseLength), Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(inverseLength, 0.0f);

    // An x this small beside z is dropped to exactly 0, not merely scaled.
    EXPECT_EQ(NormalizeRobust(Vector3f(1e-6f, 0.0f, 3.0f), inverseLength), Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_FLOAT_EQ(inverseLength, 1.0f / 3.0f);

    // Squaring 3e30 directly would overflow a float, so a correct 3-4-5 result shows that the
    // vector is scaled down first.
    const Vector3f huge = NormalizeRobust(Vector3f(3e30f, -4e30f, 0.0f), inverseLength);
    EXPECT_FLOAT_EQ(huge.x, 0.6f);
    EXPECT_FLOAT_EQ(huge.y, -0.8f);
    EXPECT_FLOAT_EQ(inverseLength, 1.0f / 5e30f);

    // Ties go to x before y.
    const Vector3f tie = NormalizeRobust(Vector3f(-2.0f, 2.0f, 0.0f), inverseLength);
    EXPECT_FLOAT_EQ(tie.x, -std::sqrt(0.5f));
    EXPECT_FLOAT_EQ(tie.y, std::sqrt(0.5f));
}

TEST(Vector3, MoveTowardsReturnsTargetExactlyWhenInReach)
{
    const Vector3f current(1.0f, 2.0f, 3.0f);
    const Vector3f target(1.1f, 2.3f, 2.9f);
    EXPECT_EQ(Vector3f::MoveTowards(current, target, 10.0f), target);
    // The distance is about 0.332 and the step barely exceeds it. The target itself has to come
    // back, since current plus the difference could miss it by a rounding error.
    EXPECT_EQ(Vector3f::MoveTowards(current, target, Vector3f::Magnitude(target - current) * 1.0001f), target);
    const Vector3f step = Vector3f::MoveTowards(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 0.0f, 0.0f), 2.0f);
    EXPECT_EQ(step, Vector3f(2.0f, 0.0f, 0.0f));
    // A negative step moves away.
    EXPECT_EQ(Vector3f::MoveTowards(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(10.0f, 0.0f, 0.0f), -1.0f).x, -1.0f);
}

TEST(Vector3, ClampedMoveAndRotateTowards)
{
    EXPECT_EQ(ClampedMove(1.0f, 5.0f, 2.0f), 3.0f);
    EXPECT_EQ(ClampedMove(5.0f, 1.0f, 2.0f), 3.0f);
    EXPECT_EQ(ClampedMove(1.0f, 1.5f, 2.0f), 1.5f);

    // Angle and length are limited separately: the direction turns 45 of the 90 degrees, and the
    // length grows from 2 towards 4 by at most 1, giving 3.
    const Vector3f rotated = RotateTowards(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 4.0f, 0.0f), kPI / 4.0f, 1.0f);
    EXPECT_NEAR(rotated.x, 3.0f * std::cos(kPI / 4.0f), 1e-5f);
    EXPECT_NEAR(rotated.y, 3.0f * std::sin(kPI / 4.0f), 1e-5f);
    EXPECT_NEAR(rotated.z, 0.0f, 1e-6f);

    // Opposite vectors rotate about a perpendicular axis.
    const Vector3f opposite = RotateTowards(Vector3f(0.0f, 0.0f, 1.0f), Vector3f(0.0f, 0.0f, -1.0f), kPI / 2.0f, 0.0f);
    // Many perpendicular axes would do, so only the quarter turn away from z and the kept length
    // are checked.
    EXPECT_NEAR(opposite.z, 0.0f, 1e-6f);
    EXPECT_NEAR(Vector3f::Magnitude(opposite), 1.0f, 1e-6f);

    // A zero vector moves linearly.
    EXPECT_EQ(RotateTowards(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 3.0f, 0.0f), 1.0f, 1.0f), Vector3f(0.0f, 1.0f, 0.0f));
}

TEST(Vector3, SlerpInterpolatesDirectionAndLength)
{
    // Halfway between lengths 1 and 3 is 2, pointing at 45 degrees, so both components are 2 *
    // sqrt(0.5), about 1.414.
    const Vector3f half = Vector3f::Slerp(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 3.0f, 0.0f), 0.5f);
    EXPECT_NEAR(half.x, 2.0f * std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(half.y, 2.0f * std::sqrt(0.5f), 1e-5f);
    EXPECT_EQ(Vector3f::Slerp(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(2.0f, 0.0f, 0.0f), 0.25f), Vector3f(0.5f, 0.0f, 0.0f));
    const Vector3f opposite = Vector3f::Slerp(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(-1.0f, 0.0f, 0.0f), 0.5f);
    EXPECT_NEAR(opposite.x, 0.0f, 1e-6f);
    EXPECT_NEAR(Vector3f::Magnitude(opposite), 1.0f, 1e-6f);
}

TEST(Vector3, OrthoNormalizeBuildsAnOrthonormalBasis)
{
    Vector3f normal(0.0f, 0.0f, 0.0f);
    Vector3f tangent(0.0f, 0.0f, 0.0f);
    // A zero normal falls back to the x axis, and a zero tangent to some unit vector perpendicular
    // to it.
    OrthoNormalize(normal, tangent);
    EXPECT_EQ(normal, Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_NEAR(Vector3f::Dot(normal, tangent), 0.0f, 1e-6f);
    EXPECT_NEAR(Vector3f::Magnitude(tangent), 1.0f, 1e-6f);

    Vector3f n(0.0f, 2.0f, 0.0f), t(1.0f, 1.0f, 0.0f), b(0.0f, 0.0f, 0.0f);
    // The normal is fixed first, then the tangent loses its part along it: (1, 1, 0) - (0, 1, 0) =
    // (1, 0, 0). The zero third vector is filled in from the cross product of the other two.
    OrthoNormalize3(n, t, b);
    EXPECT_EQ(n, Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(t, Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(b, Vector3f::Cross(n, t));

    const Vector3f perpendicular = OrthoNormalVectorFast(Vector3f(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(perpendicular, Vector3f(0.0f, -1.0f, 0.0f));
}

TEST(Vector4, InequalityIsIeee)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN differs from itself, so vectors holding it are unequal even when their bits match, while
    // 0.0 and -0.0 count as equal. A bytewise comparison would get both wrong.
    EXPECT_TRUE(Vector4f(1.0f, 2.0f, 3.0f, nan) != Vector4f(1.0f, 2.0f, 3.0f, nan));
    EXPECT_FALSE(Vector4f(0.0f, 0.0f, 0.0f, 0.0f) != Vector4f(-0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(Vector4f(1.0f, 2.0f, 3.0f, 4.0f) != Vector4f(1.0f, 2.0f, 3.0f, 5.0f));
}

TEST(Vector2, NormalizeOrZero)
{
    EXPECT_EQ(Vector2f::NormalizeOrZero(Vector2f(0.0f, 0.0f)), Vector2f(0.0f, 0.0f));
    EXPECT_EQ(Vector2f::NormalizeOrZero(Vector2f(0.0f, -2.0f)), Vector2f(0.0f, -1.0f));
}
} // namespace
