#include "Runtime/Humanoid/AnimationMath.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

using namespace math;

namespace
{
// A double-precision scalar reference for quaternions and transforms, written from the textbook
// definitions (q v q̄, matrix columns), not from the 4-lane formulas.
struct Q
{
    double x, y, z, w;
};
Q ToQ(const float4& v)
{
    return {v.x, v.y, v.z, v.w};
}
Q Mul(const Q& a, const Q& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Q Conj(const Q& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}
Q Unit(const Q& q)
{
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}
Q Rotate(const Q& q, const Q& v)
{
    const Q r = Mul(Mul(q, {v.x, v.y, v.z, 0.0}), Conj(q));
    return {r.x, r.y, r.z, 0.0};
}
Q AxisAngle(double x, double y, double z, double angle)
{
    const double n = std::sqrt(x * x + y * y + z * z);
    const double s = std::sin(angle / 2.0) / n;
    return {x * s, y * s, z * s, std::cos(angle / 2.0)};
}
float4 F(const Q& q)
{
    return float4(float(q.x), float(q.y), float(q.z), float(q.w));
}

// Relative tolerance of the normalisation estimate, with an absolute floor near zero.
void ExpectNear3(const float4& actual, const Q& expected, const char* what, double tolerance = 4e-6)
{
    const double e[3] = {expected.x, expected.y, expected.z};
    const float a[3] = {actual.x, actual.y, actual.z};
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(a[i], e[i], tolerance * std::max(1.0, std::fabs(e[i]))) << what << " lane " << i;
}
void ExpectNear4(const float4& actual, const Q& expected, const char* what, double tolerance = 4e-6)
{
    ExpectNear3(actual, expected, what, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance * std::max(1.0, std::fabs(expected.w))) << what << " lane w";
}
// Same rotation: q or -q.
void ExpectSameRotation(const float4& actual, const Q& expected, const char* what)
{
    const double dot = actual.x * expected.x + actual.y * expected.y + actual.z * expected.z + actual.w * expected.w;
    EXPECT_NEAR(std::fabs(dot), 1.0, 4e-6) << what;
}

xform MakeXform(const float4& t, const float4& q, const float4& s)
{
    xform x;
    x.t = t;
    x.q = q;
    x.s = s;
    return x;
}
Q Apply(const xform& x, const Q& p)
{
    const Q scaled{x.s.x * p.x, x.s.y * p.y, x.s.z * p.z, 0.0};
    const Q r = Rotate(ToQ(x.q), scaled);
    return {x.t.x + r.x, x.t.y + r.y, x.t.z + r.z, 0.0};
}
} // namespace

TEST(AnimationMath, QuaternionTable)
{
    const float4 q = F(AxisAngle(1, 2, 3, 0.9));
    const float4 minusQ = -q;
    ExpectNear4(QuatLerp(q, minusQ, 0.5f), ToQ(q), "lerp of q and -q");
    ExpectNear4(QuatLerp(float4(0, 0, 0, 1), F(AxisAngle(0, 1, 0, 1.0)), 0.5f), AxisAngle(0, 1, 0, 0.5), "lerp half",
                1e-3);

    ExpectNear4(QuatFromAxes(float4(1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, 1, 0)), {0, 0, 0, 1},
                "axes identity");
    // 180 degrees about y: X.x < 0 and Y.y - Z.z >= 0.
    ExpectNear4(QuatFromAxes(float4(-1, 0, 0, 0), float4(0, 1, 0, 0), float4(0, 0, -1, 0)), {0, 1, 0, 0},
                "axes half turn about y");
    // Every case of the axes form against the rotation that made the columns.
    const Q rotations[] = {AxisAngle(1, 2, 3, 0.7), AxisAngle(1, 0, 0, 3.0), AxisAngle(0, 0, 1, 2.9),
                           AxisAngle(1, 1, 0, 3.1), AxisAngle(0.2, 1, 0.1, 2.8)};
    for (const Q& r : rotations)
    {
        const float4 X = F(Rotate(r, {1, 0, 0, 0})), Y = F(Rotate(r, {0, 1, 0, 0})), Z = F(Rotate(r, {0, 0, 1, 0}));
        ExpectSameRotation(QuatFromAxes(X, Y, Z), r, "axes of a rotation");
    }

    const float4 euler(0.3f, -0.7f, 1.1f, 0.0f);
    const float4 fromEuler = QuatFromEuler(euler);
    // x first, then y, then z.
    ExpectNear4(fromEuler, Mul(Mul(AxisAngle(0, 0, 1, 1.1), AxisAngle(0, 1, 0, -0.7)), AxisAngle(1, 0, 0, 0.3)),
                "euler order");
    const float4 back = QuatToEuler(fromEuler);
    ExpectNear4(back, {0.3, -0.7, 1.1, 0.0}, "euler round trip");

    // At exactly 90 degrees of pitch the yaw goes into x and z is 0.
    const float4 singular = QuatToEuler(QuatFromEuler(float4(0.4f, 1.57079637f, 0.25f, 0.0f)));
    EXPECT_EQ(singular.y, 1.57079637f);
    EXPECT_EQ(singular.z, 0.0f);
    ExpectSameRotation(QuatFromEuler(singular), ToQ(QuatFromEuler(float4(0.4f, 1.57079637f, 0.25f, 0.0f))),
                       "singular pitch keeps the rotation");
    const float4 singularDown = QuatToEuler(QuatFromEuler(float4(0.1f, -1.57079637f, 0.0f, 0.0f)));
    EXPECT_EQ(singularDown.y, -1.57079637f);
    EXPECT_EQ(singularDown.z, 0.0f);

    // The weight scales the vector part: half weight of a small turn is close to half the angle.
    ExpectNear4(QuatWeight(F(AxisAngle(0, 0, 1, 0.2)), 0.5f), Unit({0, 0, 0.5 * std::sin(0.1), std::cos(0.1)}),
                "weight");
    ExpectNear4(QuatWeight(q, 0.0f), {0, 0, 0, 1}, "weight 0");

    // Clamp: inside the limit the input comes back bit for bit; outside, the formula's value.
    const float4 small = F(AxisAngle(0, 1, 0, 0.3));
    EXPECT_EQ(QuatClampAngle(small, 1.0f), small);
    const float4 big = F(AxisAngle(0, 1, 0, 2.0));
    const double c = std::cos(0.5), nw = std::cos(1.0), f = (c - nw) / c;
    ExpectNear4(QuatClampAngle(big, 1.0f), {0, std::sin(1.0) * (1 - f), 0, (1 - c) * f + c}, "clamp");
    ExpectNear4(QuatClampAngle(-big, 1.0f), {0, std::sin(1.0) * (1 - f), 0, (1 - c) * f + c}, "clamp of -q");

    const float4 v(0.3f, -2.0f, 5.0f, 0.0f);
    ExpectNear3(QuatMulVec(q, v), Rotate(ToQ(q), ToQ(v)), "rotate vector");
    ExpectNear4(QuatMul(q, small), Mul(ToQ(q), ToQ(small)), "product");
    ExpectNear4(QuatConj(q), Conj(ToQ(q)), "conjugate", 0.0);
}

TEST(AnimationMath, ScalarHelpers)
{
    EXPECT_EQ(HalfTan(Splat(0.0f)).x, 0.0f);
    EXPECT_NEAR(HalfTan(Splat(1.57079637f)).x, 1.0f, 1e-7);
    EXPECT_NEAR(HalfTan(Splat(-2.0f)).x, -1.55740f, 2e-5);
    // The approximation follows tan(x/2) (looser towards the pole) and 2 atan undoes it.
    for (float x = -3.0f; x <= 3.0f; x += 0.25f)
    {
        EXPECT_NEAR(HalfTan(Splat(x)).x, std::tan(x / 2.0), 3e-3 * std::max(1.0, std::fabs(std::tan(x / 2.0)))) << x;
        EXPECT_NEAR(DoubleAtan(HalfTan(Splat(x))).x, x, 5e-4) << x;
    }
    // Beyond a half turn the half angle is clamped just under 90 degrees: large but finite.
    EXPECT_TRUE(std::isfinite(HalfTan(Splat(100.0f)).x));

    const float4 blended = ScaleBlend(float4(-2, 1, 1, 1), float4(2, 1, 1, 1), 0.5f);
    EXPECT_NEAR(blended.x, -2.0f, 1e-6);
    EXPECT_NEAR(blended.y, 1.0f, 1e-6);
    // Past half way the sign is the second operand's, and -0 counts as negative.
    EXPECT_NEAR(ScaleBlend(float4(-2, 1, 1, 1), float4(8, 1, 1, 1), 0.75f).x, std::pow(2.0, 0.25) * std::pow(8.0, 0.75),
                1e-5);
    EXPECT_TRUE(SignBit(ScaleBlend(float4(-0.0f, 1, 1, 1), float4(3, 1, 1, 1), 0.25f).x));
    EXPECT_NEAR(ScaleWeight(float4(4, 9, 1, 1), Splat(0.5f)).y, 3.0f, 1e-6);

    EXPECT_NEAR(CosineRuleAngle(3.0f, 4.0f, 5.0f), 1.5707963f, 1e-6);
    EXPECT_NEAR(CosineRuleAngle(1.0f, 1.0f, 3.0f), 3.14159265f, 1e-6); // impossible triangle: clamped
    EXPECT_TRUE(std::isfinite(CosineRuleAngle(0.0f, 1.0f, 1.0f)));    // zero side stays finite
    EXPECT_TRUE(std::isfinite(CosineRuleAngle(0.0f, 0.0f, 0.0f)));
}

TEST(AnimationMath, NormalisationGuardsOnlyDegenerateInputs)
{
    // The unguarded formula, lane for lane, for comparing bits.
    const auto unguarded = [](const float4& v) {
        const __m128 d = Load(Dot4(v, v));
        const __m128 r = _mm_rsqrt_ps(d);
        const __m128 n = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r),
                                    _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(d, r), r)));
        return Store(_mm_mul_ps(Load(v), n));
    };
    const float4 inputs[] = {float4(1, 2, 3, 4), float4(0, 0, 0, 1), float4(-1e-10f, 0, 0, 0), float4(3e18f, 0, 1, 0),
                             float4(0.5f, -0.5f, 0.5f, -0.5f)};
    for (const float4& v : inputs)
    {
        const float4 guarded = Normalize4(v), plain = unguarded(v);
        EXPECT_EQ(std::memcmp(&guarded, &plain, sizeof guarded), 0) << v.x;
        EXPECT_NEAR(Dot4(guarded, guarded).x, 1.0f, 4e-6) << v.x;
    }
    EXPECT_EQ(Normalize4(float4(0, 0, 0, 0)), float4(0, 0, 0, 0));
    EXPECT_EQ(Normalize4(float4(1e-30f, 0, 0, 0)), float4(0, 0, 0, 0)); // squared length underflows
    EXPECT_EQ(QuatNormalize(float4(0, 0, 0, 0)), float4(0, 0, 0, 1));
    // A stored all-zero rotation does not spread NaN through a composition.
    const xform zeroRotation = MakeXform(float4(1, 2, 3, 0), float4(0, 0, 0, 0), float4(1, 1, 1, 1));
    const xform composed = XformMul(zeroRotation, MakeXform(float4(1, 0, 0, 0), float4(0, 0, 0, 1), float4(2, 2, 2, 1)));
    EXPECT_EQ(composed.q, float4(0, 0, 0, 1));
    for (float lane : {composed.t.x, composed.t.y, composed.t.z, composed.s.x})
        EXPECT_TRUE(std::isfinite(lane));
}

TEST(AnimationMath, TransformCompositions)
{
    const xform a = MakeXform(float4(1, -2, 0.5f, 0), F(AxisAngle(1, 2, 3, 0.9)), float4(2, 0.5f, -1, 1));
    const xform b = MakeXform(float4(-3, 0.25f, 4, 0), F(AxisAngle(-1, 0, 2, 2.2)), float4(1.5f, 3, 0.75f, 1));
    const Q p{0.7, -1.1, 2.3, 0.0};

    ExpectNear3(XformMulVec(a, F(p)), Apply(a, p), "point");
    // Composition applies b then a (scales kept axis-aligned by uniform-in-rotation choice below).
    const xform uniformA = MakeXform(a.t, a.q, float4(2, 2, 2, 1));
    ExpectNear3(XformMulVec(XformMul(uniformA, b), F(p)), Apply(uniformA, Apply(b, p)), "composition");
    const xform ab = XformMul(a, b);
    ExpectNear4(ab.q, Unit(Mul(ToQ(a.q), ToQ(b.q))), "composed rotation");
    ExpectNear3(ab.s, {3, 1.5, -0.75, 0}, "composed scale", 0.0);

    // XformInvMul undoes XformMul: (a·b) in a's space is b.
    const xform undone = XformInvMul(ab, a);
    ExpectNear3(undone.t, ToQ(b.t), "undo translation");
    ExpectSameRotation(undone.q, ToQ(b.q), "undo rotation");
    ExpectNear3(undone.s, ToQ(b.s), "undo scale");

    const xform noScale = XformInvMulNoScale(ab, a);
    EXPECT_EQ(noScale.s, float4(1, 1, 1, 1));
    const Q expectedT = Rotate(Conj(ToQ(a.q)), {ab.t.x - a.t.x, ab.t.y - a.t.y, ab.t.z - a.t.z, 0.0});
    ExpectNear3(noScale.t, expectedT, "inverse without scale");

    // A zero scale composes to zero; dividing by it is not hidden.
    const xform flat = MakeXform(float4(0, 0, 0, 0), float4(0, 0, 0, 1), float4(0, 1, 1, 1));
    const xform flatB = XformMul(flat, b);
    EXPECT_EQ(flatB.s.x, 0.0f);
    EXPECT_TRUE(std::isfinite(flatB.t.x));
    EXPECT_TRUE(std::isinf(XformInvMul(a, flat).s.x));
}
