// The math calls as scripts reach them: Vector3, Quaternion, Matrix4x4, Bounds and Mathf.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
// A float's bits as the check prints them, for expectations computed here.
std::string Bits(float value)
{
    std::int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return std::to_string(bits);
}
} // namespace

TEST(MathBindings, RotationsFromAxesAnglesAndDirections)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture capture;
    // AngleAxis 90 degrees about (0, 0, 2) (the float nearest to the square root of one half) and about the zero axis; the identity to axis and angle;
    // a zero forward gives the identity (logged); forward parallel to up turns (0, 0, 1) onto forward;
    // the inverse of a length-2 quaternion stays length 2.
    EXPECT_EQ(RunCheckOf("MathChecks", "Rotations"),
              "(0, 0, 0.707106769, 0.707106769)|(0, 0, 0, 1)|(1, 0, 0) 0|(0, 0, 0, 1)|"
              "(-0.7071068, 0, 0, 0.7071068)=(-0.7071068, 0, 0, 0.7071068)|(0, 0, 0, 2)");
    const std::vector<CapturedLogEntry> zero = capture.Containing("Look rotation viewing vector is zero");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0].message, "Look rotation viewing vector is zero");
}

TEST(MathBindings, MatricesBoundsAndPowers)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // A singular matrix does not invert; a translation inverts to the opposite one; the identity
    // test; the transposed translation.
    EXPECT_EQ(RunCheckOf("MathChecks", "Matrices"), "False|True|-1,-2,-3|True|False|1");
    // A point on the face is inside, one just past it is not; the squared distance; a ray entering
    // at distance 4.
    EXPECT_EQ(RunCheckOf("MathChecks", "BoundsAndRays"), "True|False|4|True 4");
    const std::string gamma = Bits(std::pow(2.0f, 2.4f)) + "|" + Bits(0.0f) + "|" + Bits(0.002f * 12.92f) + "|" +
                              Bits(1.055f * std::pow(0.5f, 0.41666f) - 0.055f) + "|" +
                              Bits(std::pow(4.0f, 0.41666f));
    EXPECT_EQ(RunCheckOf("MathChecks", "Mathfs"), "8|4|4|0|8|8|True|False|True|" + gamma);
}
