/*
 * Tests conversions between Euler angles, quaternions and 3x3 matrices, along with quaternion
 * interpolation, normalisation and look or from-to rotations. Many checks turn a known vector and
 * compare where it lands, which holds whichever sign the quaternion has. Others send a rotation
 * through a second form and back. Inputs are picked to reach particular branches, such as gimbal
 * lock, opposite vectors, zero vectors and each way of reading a quaternion from a matrix.
 */
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Works component by component, so q and -q count as different although they are the same
// rotation. A caller that can get either sign has to align them first.
void ExpectQuaternionNear(const Quaternionf& a, const Quaternionf& b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

void ExpectVectorNear(const Vector3f& a, const Vector3f& b, float tolerance, const char* what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

TEST(Euler, RoundTripsOutsideGimbalLock)
{
    struct Case
    {
        const char* name;
        Vector3f euler;
    };
    // Angles come back in the positive range, so an x of -0.4 has to be written as 2 pi - 0.4,
    // about 5.883, to compare equal after the trip.
    const Case cases[] = {
        {"zero", Vector3f(0.0f, 0.0f, 0.0f)},
        {"xOnly", Vector3f(0.5f, 0.0f, 0.0f)},
        {"yOnly", Vector3f(0.0f, 1.2f, 0.0f)},
        {"zOnly", Vector3f(0.0f, 0.0f, 2.5f)},
        {"mixed", Vector3f(0.3f, 1.0f, 2.0f)},
        {"negativeXBecomesPositive", Vector3f(kTwoPI - 0.4f, 0.2f, 0.1f)},
    };
    for (const Case& c : cases)
    {
        Quaternionf q;
        QuaternionFromEulerRad(q, c.euler);
        Vector3f back;
        QuaternionToEulerRad(back, q);
        ExpectVectorNear(back, c.euler, 2e-5f, c.name);
        Matrix3x3f m;
        QuaternionToRotationMatrix(q, m);
        Vector3f fromMatrix;
        // A true result means the matrix is outside gimbal lock, which holds for all these x
        // angles.
        EXPECT_TRUE(MatrixToEuler(m, fromMatrix)) << c.name;
    }
}

TEST(Euler, AppliesZThenXThenY)
{
    const Vector3f euler(0.4f, 0.9f, -0.3f);
    Quaternionf q;
    QuaternionFromEulerRad(q, euler);
    // Quaternions hold half angles: 0.4, 0.9 and -0.3 become 0.2, 0.45 and -0.15.
    const Quaternionf qx(std::sin(0.2f), 0.0f, 0.0f, std::cos(0.2f));
    const Quaternionf qy(0.0f, std::sin(0.45f), 0.0f, std::cos(0.45f));
    const Quaternionf qz(0.0f, 0.0f, std::sin(-0.15f), std::cos(-0.15f));
    const Vector3f v(1.0f, 2.0f, 3.0f);
    // The innermost call acts first, so this is z, then x, then y. Another nesting would give a
    // different vector, because rotations about different axes do not commute.
    const Vector3f stepwise = Quaternionf::RotateVector(qy, Quaternionf::RotateVector(qx, Quaternionf::RotateVector(qz, v)));
    ExpectVectorNear(Quaternionf::RotateVector(q, v), stepwise, 1e-5f, "z, x, y");
}

TEST(Euler, GimbalLockReportsFalseWithZeroZ)
{
    Quaternionf q;
    // With x at a quarter turn, y and z turn about the same axis and only their combination can be
    // recovered. The convention checked here puts all of it in y and leaves z at exactly 0.
    QuaternionFromEulerRad(q, Vector3f(kPI / 2.0f, 0.0f, 0.0f));
    Matrix3x3f m;
    QuaternionToRotationMatrix(q, m);
    Vector3f fromMatrix;
    EXPECT_FALSE(MatrixToEuler(m, fromMatrix));
    EXPECT_EQ(fromMatrix.z, 0.0f);
    EXPECT_FLOAT_EQ(fromMatrix.x, kPI / 2.0f);

    Vector3f euler;
    QuaternionToEulerRad(euler, q);
    EXPECT_FLOAT_EQ(euler.x, kPI / 2.0f);
    EXPECT_NEAR(euler.y, 0.0f, 1e-6f);
    EXPECT_EQ(euler.z, 0.0f);

    // Looking straight down the other way: x = -pi/2 made positive.
    QuaternionFromEulerRad(q, Vector3f(-kPI / 2.0f, 0.5f, 0.0f));
    QuaternionToRotationMatrix(q, m);
    EXPECT_FALSE(MatrixToEuler(m, fromMatrix));
    EXPECT_FLOAT_EQ(fromMatrix.x, kTwoPI - kPI / 2.0f);
    EXPECT_NEAR(fromMatrix.y, 0.5f, 1e-5f);
    EXPECT_EQ(fromMatrix.z, 0.0f);
}

TEST(Euler, MakeEulerPositiveHasATolerance)
{
    struct Case
    {
        const char* name;
        float in;
        float expected;
    };
    // The tolerance lies between 0.00005 and 0.001 at the low end. Results can therefore be
    // slightly negative: 2 pi - 0.00005 wraps to about -0.00005, which keeps angles that are
    // nearly zero close to zero instead of jumping to a full turn.
    const Case cases[] = {
        {"tinyNegativeStays", -0.00005f, -0.00005f},
        {"negativeWraps", -0.001f, kTwoPI - 0.001f},
        {"justBelowTwoPiWraps", kTwoPI - 0.00005f, kTwoPI - 0.00005f - kTwoPI},
        {"insideStays", 3.0f, 3.0f},
    };
    for (const Case& c : cases)
    {
        Vector3f e(c.in, c.in, c.in);
        MakeEulerPositive(e);
        EXPECT_FLOAT_EQ(e.x, c.expected) << c.name;
        EXPECT_FLOAT_EQ(e.z, c.expected) << c.name;
    }
    Vector3f identity;
    QuaternionToEulerRad(identity, Quaternionf::Identity());
    EXPECT_EQ(identity, Vector3f(0.0f, 0.0f, 0.0f));
}

TEST(QuaternionOps, SlerpTakesTheShortArcAndFallsBackToNlerp)
{
    const Quaternionf q = Quaternionf::Normalize(Quaternionf(0.1f, 0.2f, 0.3f, 0.9f));
    Quaternionf out;
    // The dot product is -1 here, so one input has to be negated before blending. Without that,
    // the midpoint of q and -q would be the zero quaternion, which has no direction.
    Slerp(out, q, -q, 0.5f);
    ExpectQuaternionNear(out, q, 1e-6f, "q and -q");

    // Dot exactly 0.95: the normalised lerp is used (bit-identical to it).
    const Quaternionf a(0.0f, 0.0f, 0.0f, 1.0f);
    const Quaternionf b(std::sqrt(1.0f - 0.95f * 0.95f), 0.0f, 0.0f, 0.95f);
    // Guards the premise: if rounding moved the dot product off 0.95, the comparison below would
    // no longer test the boundary itself.
    ASSERT_EQ(Quaternionf::Dot(a, b), 0.95f);
    Quaternionf viaSlerp, viaNlerp;
    Slerp(viaSlerp, a, b, 0.3f);
    QuaternionNlerp(viaNlerp, a, b, 0.3f);
    EXPECT_EQ(viaSlerp, viaNlerp);

    // A wide angle goes through the sine form: constant angular speed.
    const Quaternionf c(0.0f, 0.0f, std::sin(1.0f), std::cos(1.0f));
    Slerp(out, a, c, 0.25f);
    EXPECT_NEAR(QuaternionAngle(a, out), 0.5f, 1e-5f);
}

TEST(QuaternionOps, NormalizeSafeAndMultiply)
{
    Quaternionf out;
    // A length of 0.000001 is too short to give a reliable direction, so identity is returned in
    // its place.
    QuaternionNormalizeSafe(out, Quaternionf(0.0f, 0.0f, 0.0f, 0.000001f));
    EXPECT_EQ(out, Quaternionf::Identity());
    QuaternionNormalizeSafe(out, Quaternionf(0.0f, 3.0f, 0.0f, 4.0f));
    EXPECT_FLOAT_EQ(out.y, 0.6f);
    EXPECT_FLOAT_EQ(out.w, 0.8f);
    // Components whose squares leave the float range still give the rotation they point along.
    QuaternionNormalizeSafe(out, Quaternionf(0.0f, 3e19f, 0.0f, 4e19f));
    EXPECT_FLOAT_EQ(out.y, 0.6f);
    EXPECT_FLOAT_EQ(out.w, 0.8f);
    QuaternionNormalizeSafe(out, Quaternionf(-3e38f, 0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(out.x, -1.0f);

    // 90 degrees about x then 90 about y: (y*x) applied to z axis.
    const float h = std::sqrt(0.5f);
    // h is both the sine and the cosine of 45 degrees, the half angle of a quarter turn.
    const Quaternionf qx(h, 0.0f, 0.0f, h);
    const Quaternionf qy(0.0f, h, 0.0f, h);
    Quaternionf yx;
    QuaternionMultiply(yx, qy, qx);
    // The right-hand factor acts first: qx takes z to -y, and qy leaves -y alone. In the opposite
    // order z would end up at +x, so the check tells the two orders apart.
    ExpectVectorNear(Quaternionf::RotateVector(yx, Vector3f(0.0f, 0.0f, 1.0f)), Vector3f(0.0f, -1.0f, 0.0f), 1e-6f,
                     "y*x on z");
    EXPECT_NEAR(QuaternionAngle(qx, Quaternionf::Identity()), kPI / 2.0f, 1e-5f);
}

TEST(QuaternionOps, FromToAndLookRotation)
{
    Quaternionf q;
    FromToQuaternion(q, Vector3f(0.0f, 0.0f, 1.0f), Vector3f(0.0f, 0.0f, -1.0f));
    // Nearly-opposite branch: a half turn about the x axis (left = (0, 1, 0)).
    ExpectVectorNear(Quaternionf::RotateVector(q, Vector3f(0.0f, 0.0f, 1.0f)), Vector3f(0.0f, 0.0f, -1.0f), 1e-6f,
                     "opposite");
    // A half turn about +x equals one about -x, so the sign of q.x is left open.
    EXPECT_NEAR(std::fabs(q.x), 1.0f, 1e-6f);

    // Lengths 2 and 5 show that only the directions of the inputs matter.
    FromToQuaternion(q, Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f));
    ExpectVectorNear(Quaternionf::RotateVector(q, Vector3f(1.0f, 0.0f, 0.0f)), Vector3f(0.0f, 1.0f, 0.0f), 1e-6f,
                     "x to y");
    FromToQuaternion(q, Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 5.0f, 0.0f));
    EXPECT_EQ(q, Quaternionf::Identity());

    Quaternionf look = Quaternionf::Identity();
    // No rotation is defined when forward is parallel to up or has no length. Both cases return
    // false, and look is still identity afterwards.
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f(0.0f, 2.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), look));
    EXPECT_EQ(look, Quaternionf::Identity());
    EXPECT_FALSE(LookRotationToQuaternion(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), look));
    EXPECT_EQ(look, Quaternionf::Identity());

    ASSERT_TRUE(LookRotationToQuaternion(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), look));
    ExpectVectorNear(Quaternionf::RotateVector(look, Vector3f(0.0f, 0.0f, 1.0f)), Vector3f(1.0f, 0.0f, 0.0f), 1e-6f,
                     "forward");
    ExpectVectorNear(Quaternionf::RotateVector(look, Vector3f(0.0f, 1.0f, 0.0f)), Vector3f(0.0f, 1.0f, 0.0f), 1e-6f,
                     "up");

    Matrix3x3f m;
    m.SetIdentity();
    EXPECT_FALSE(LookRotationToMatrix(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), m));
    EXPECT_EQ(m.Get(0, 0), 1.0f);
}

TEST(QuaternionOps, MatrixRoundTripOnEveryBranch)
{
    // Trace positive, and each of the three largest-diagonal branches.
    const Quaternionf cases[] = {
        Quaternionf::Normalize(Quaternionf(0.1f, 0.2f, 0.1f, 0.9f)),
        Quaternionf::Normalize(Quaternionf(0.9f, 0.2f, 0.1f, 0.1f)),
        Quaternionf::Normalize(Quaternionf(0.1f, 0.9f, 0.2f, 0.1f)),
        Quaternionf::Normalize(Quaternionf(0.2f, 0.1f, 0.9f, 0.1f)),
    };
    for (const Quaternionf& q : cases)
    {
        Matrix3x3f m;
        QuaternionToRotationMatrix(q, m);
        Quaternionf back;
        MatrixToQuaternion(m, back);
        // q and -q build the same matrix, so the original sign is lost and has to be matched
        // before comparing components.
        if (Quaternionf::Dot(back, q) < 0.0f)
            back = -back;
        ExpectQuaternionNear(back, q, 1e-6f, "round trip");
    }
}

TEST(RotationMatrix, AxisAngleAndFromToAgree)
{
    Matrix3x3f axisAngle;
    AxisAngleToMatrix(axisAngle, Vector3f(0.0f, 0.0f, 1.0f), kPI / 2.0f);
    ExpectVectorNear(axisAngle.MultiplyPoint(Vector3f(1.0f, 0.0f, 0.0f)), Vector3f(0.0f, 1.0f, 0.0f), 1e-6f, "z quarter");

    Matrix3x3f fromTo;
    // Turning x onto y is the same quarter turn about z as above, so all nine elements have to
    // agree.
    fromTo.SetFromToRotation(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f));
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(fromTo[i], axisAngle[i], 1e-6f) << i;

    float same[3][3];
    // Equal vectors have a zero cross product and so give no rotation axis; the result has to be
    // the identity.
    FromToRotationMatrix(Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 1.0f, 0.0f), same);
    EXPECT_EQ(same[0][0], 1.0f);
    EXPECT_EQ(same[0][1], 0.0f);
}
} // namespace
