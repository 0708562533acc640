#pragma once

// The 4-lane single-precision vocabulary of the animation evaluation core: vector helpers,
// quaternions (x, y, z, w with w the real part) and the rigid transform `xform` (t + q·(s ⊙ p)).
// Poses computed once are compared with poses computed later and on other machines, so the
// evaluation order of every formula is fixed here term by term; the build keeps single-precision
// rounding (no contraction, no fast-math). The only lane-wise library calls are sin, cos, atan,
// atan2, asin, acos and pow.
//
// Two guards the unguarded formulas lack: `Normalize4` of a zero (or denormal-length) vector gives
// zero, and `QuatNormalize` of such a quaternion gives the identity. Without them one coincident
// child bone or one all-zero stored rotation spreads NaN through a whole pose. Every other input
// gives the same bits as the plain formula.
#include "Runtime/Animation/HumanPoseRecords.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <xmmintrin.h>

namespace math
{
inline __m128 Load(const float4& v)
{
    return _mm_load_ps(&v.x);
}
inline float4 Store(__m128 v)
{
    float4 r;
    _mm_store_ps(&r.x, v);
    return r;
}
inline float4 Splat(float f)
{
    return float4(f, f, f, f);
}

inline float4 operator+(const float4& a, const float4& b)
{
    return Store(_mm_add_ps(Load(a), Load(b)));
}
inline float4 operator-(const float4& a, const float4& b)
{
    return Store(_mm_sub_ps(Load(a), Load(b)));
}
inline float4 operator*(const float4& a, const float4& b)
{
    return Store(_mm_mul_ps(Load(a), Load(b)));
}
inline float4 operator/(const float4& a, const float4& b)
{
    return Store(_mm_div_ps(Load(a), Load(b)));
}
inline float4 operator*(const float4& a, float f)
{
    return a * Splat(f);
}
inline float4 operator*(float f, const float4& a)
{
    return Splat(f) * a;
}
inline float4 operator-(const float4& a)
{
    return Store(_mm_xor_ps(Load(a), _mm_set1_ps(-0.0f)));
}

inline bool SignBit(float f)
{
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return (bits >> 31) != 0;
}

// x x' + y y' + z z' + w w', added left to right, in all lanes.
inline float4 Dot4(const float4& a, const float4& b)
{
    const float4 m = a * b;
    return Splat(((m.x + m.y) + m.z) + m.w);
}
// The same over x, y, z only (a scalar).
inline float Dot3(const float4& a, const float4& b)
{
    return (a.x * b.x + a.y * b.y) + a.z * b.z;
}

// v scaled by the reciprocal-square-root estimate of its squared length refined by one Newton
// step. The estimate's last bits belong to the processor, so results are compared with relative
// tolerances. A zero (or denormal-length) vector gives zero instead of NaN.
inline float4 Normalize4(const float4& v)
{
    const __m128 d = Load(Dot4(v, v));
    const __m128 r = _mm_rsqrt_ps(d);
    const __m128 n = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), r),
                                _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(_mm_mul_ps(d, r), r)));
    const __m128 result = _mm_mul_ps(Load(v), n);
    // Lanes where d is zero or denormal (the estimate overflows) or v holds NaN give NaN or
    // infinity in n; only those become zero.
    const __m128 finite = _mm_cmplt_ps(_mm_mul_ps(n, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    return Store(_mm_and_ps(result, finite));
}

// A unit quaternion in q's direction; the identity when q has no length.
inline float4 QuatNormalize(const float4& q)
{
    const float4 n = Normalize4(q);
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f && n.w == 0.0f)
        return float4(0.0f, 0.0f, 0.0f, 1.0f);
    return n;
}

// The 3-vector cross product; w is 0.
inline float4 Cross3(const float4& a, const float4& b)
{
    return float4(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f);
}

inline void SinCos4(const float4& v, float4& s, float4& c)
{
    s = float4(std::sin(v.x), std::sin(v.y), std::sin(v.z), std::sin(v.w));
    c = float4(std::cos(v.x), std::cos(v.y), std::cos(v.z), std::cos(v.w));
}

// s^w per lane: scales weight geometrically.
inline float4 ScaleWeight(const float4& s, const float4& w)
{
    return float4(std::pow(s.x, w.x), std::pow(s.y, w.y), std::pow(s.z, w.z), std::pow(s.w, w.w));
}

// |a|^(1-w) |b|^w per lane with the sign of b past the half-way weight, else that of a (by sign
// bit, so -0 counts as negative).
inline float ScaleBlendLane(float a, float b, float w)
{
    const float m = std::pow(std::fabs(a), 1.0f - w) * std::pow(std::fabs(b), w);
    const bool negative = w > 0.5f ? SignBit(b) : SignBit(a);
    return negative ? -m : m;
}
inline float4 ScaleBlend(const float4& a, const float4& b, const float4& w)
{
    return float4(ScaleBlendLane(a.x, b.x, w.x), ScaleBlendLane(a.y, b.y, w.y), ScaleBlendLane(a.z, b.z, w.z),
                  ScaleBlendLane(a.w, b.w, w.w));
}
inline float4 ScaleBlend(const float4& a, const float4& b, float w)
{
    return ScaleBlend(a, b, Splat(w));
}

// tan(x / 2) by a rational approximation on the half angle rounded at 1.57079637's precision.
inline float HalfTanLane(float x)
{
    const float pivot = 1.57079637f;
    const float h = (pivot + 0.5f * std::fabs(x)) - pivot;
    const float sign = x == 0.0f ? 0.0f : (SignBit(x) ? -1.0f : 1.0f);
    float z = sign * h;
    z = z < -1.57079542f ? -1.57079542f : (z > 1.57079732f ? 1.57079732f : z);
    const float z2 = z * z;
    return z * (1.0f - 0.0957823023f * z2) / (1.0f + z2 * (-0.429116189f + 0.00970993657f * z2));
}
inline float4 HalfTan(const float4& x)
{
    return float4(HalfTanLane(x.x), HalfTanLane(x.y), HalfTanLane(x.z), HalfTanLane(x.w));
}

// 2 atan(v) per lane: the inverse of the half-angle tangent.
inline float4 DoubleAtan(const float4& v)
{
    return float4(2.0f * std::atan(v.x), 2.0f * std::atan(v.y), 2.0f * std::atan(v.z), 2.0f * std::atan(v.w));
}

// The angle between sides a and b of a triangle whose third side is c. A side of zero length makes
// the cosine undefined (NaN); the clamp then takes -1, so the angle stays finite.
inline float CosineRuleAngle(float a, float b, float c)
{
    float cosine = (a * a + b * b - c * c) / (a * b) / 2.0f;
    cosine = _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(cosine), _mm_set_ss(-1.0f)), _mm_set_ss(1.0f)));
    return std::acos(cosine);
}
inline float4 CosineRuleAngle(const float4& a, const float4& b, const float4& c)
{
    return Splat(CosineRuleAngle(a.x, b.x, c.x));
}

// The Hamilton product a·b.
inline float4 QuatMul(const float4& a, const float4& b)
{
    return float4(((a.w * b.x + a.x * b.w) + a.y * b.z) - a.z * b.y,
                  ((a.w * b.y - a.x * b.z) + a.y * b.w) + a.z * b.x,
                  ((a.w * b.z + a.x * b.y) - a.y * b.x) + a.z * b.w,
                  ((a.w * b.w - a.x * b.x) - a.y * b.y) - a.z * b.z);
}

inline float4 QuatConj(const float4& q)
{
    return q * float4(-1.0f, -1.0f, -1.0f, 1.0f);
}

// v rotated by the unit quaternion q (q·v·q̄); w is 0.
inline float4 QuatMulVec(const float4& q, const float4& v)
{
    const float4 u(2.0f * v.x, 2.0f * v.y, 2.0f * v.z, 0.0f);
    const float4 qv(q.x, q.y, q.z, 0.0f);
    const float4 w = Splat(q.w);
    const float4 inner = Cross3(qv, u) + w * u;
    return (w * inner + Splat(Dot3(qv, u)) * qv) - float4(v.x, v.y, v.z, 0.0f);
}

// Shortest-path lerp: b is negated first when the two lie in opposite hemispheres.
inline float4 QuatLerp(const float4& a, const float4& b, float t)
{
    const float s = SignBit(Dot4(a, b).x) ? -1.0f : 1.0f;
    return QuatNormalize(a + Splat(t) * (Splat(s) * b - a));
}

// The rotation scaled towards the identity by w.
inline float4 QuatWeight(const float4& q, float w)
{
    return QuatNormalize(float4(w * q.x, w * q.y, w * q.z, q.w));
}

// Limits q's angle to maxAngle; a q already inside is returned unchanged. The clamped result is
// not renormalised (the callers' blends normalise afterwards).
inline float4 QuatClampAngle(const float4& q, float maxAngle)
{
    const float c = std::cos(maxAngle / 2.0f);
    float4 n = QuatNormalize(q);
    if (n.w < 0.0f)
        n = -n;
    if (!(n.w < c))
        return q;
    const float f = (c - n.w) / c;
    const float keep = 1.0f - f;
    return float4(n.x * keep, n.y * keep, n.z * keep, (1.0f - c) * f + c);
}

// The rotation whose matrix has columns X, Y, Z, taking the best-conditioned of four forms.
inline float4 QuatFromAxes(const float4& X, const float4& Y, const float4& Z)
{
    float4 v;
    if (X.x >= 0.0f && Z.z + Y.y >= 0.0f)
        v = float4(Y.z - Z.y, Z.x - X.z, X.y - Y.x, ((1.0f + X.x) + Y.y) + Z.z);
    else if (X.x >= 0.0f)
        v = float4(((1.0f + X.x) - Y.y) - Z.z, X.y + Y.x, X.z + Z.x, Y.z - Z.y);
    else if (Y.y - Z.z >= 0.0f)
        v = float4(X.y + Y.x, ((1.0f - X.x) + Y.y) - Z.z, Y.z + Z.y, Z.x - X.z);
    else
        v = float4(Z.x + X.z, Y.z + Z.y, ((1.0f - X.x) - Y.y) + Z.z, X.y - Y.x);
    return QuatNormalize(v);
}

// qz·qy·qx: x applied first, then y, then z.
inline float4 QuatFromEuler(const float4& e)
{
    float4 s, c;
    SinCos4(e * 0.5f, s, c);
    return float4((s.x * c.y) * c.z - (c.x * s.y) * s.z, (c.x * s.y) * c.z + (s.x * c.y) * s.z,
                  (c.x * c.y) * s.z - (s.x * s.y) * c.z, (c.x * c.y) * c.z + (s.x * s.y) * s.z);
}

// The inverse of `QuatFromEuler` away from the ±90° pitch, where the whole yaw goes into x and z is
// 0. w is 0.
inline float4 QuatToEuler(const float4& q)
{
    constexpr float kHalfPi = 1.57079637f;
    const float p = q.x * q.z - q.y * q.w;
    if (p >= 0.499998987f)
        return float4(std::atan2(q.x * q.w - q.y * q.z, -q.x * q.z - q.y * q.w), -kHalfPi, 0.0f, 0.0f);
    if (p <= -0.499998987f)
        return float4(std::atan2(q.x * q.y - q.w * q.z, (q.y * q.y + q.w * q.w) - 0.5f), kHalfPi, 0.0f, 0.0f);
    return float4(std::atan2(q.y * q.z + q.x * q.w, (q.z * q.z + q.w * q.w) - 0.5f),
                  std::asin(2.0f * (q.y * q.w - q.x * q.z)),
                  std::atan2(q.x * q.y + q.w * q.z, (q.x * q.x + q.w * q.w) - 0.5f), 0.0f);
}

// Whether every lane of x is finite.
inline bool XformIsFinite(const xform& x)
{
    for (const float4* part : {&x.t, &x.q, &x.s})
        if (!std::isfinite(part->x) || !std::isfinite(part->y) || !std::isfinite(part->z) || !std::isfinite(part->w))
            return false;
    return true;
}

inline float4 XformMulVec(const xform& x, const float4& p)
{
    return x.t + QuatMulVec(x.q, x.s * p);
}

// b then a: XformMulVec (XformMul (a, b), p) is XformMulVec (a, XformMulVec (b, p)).
inline xform XformMul(const xform& a, const xform& b)
{
    xform r;
    r.t = a.t + QuatMulVec(a.q, a.s * b.t);
    r.q = QuatNormalize(QuatMul(a.q, b.q));
    r.s = a.s * b.s;
    return r;
}

// a expressed in b's space. A zero scale lane of b gives an infinite or NaN lane, as a division by
// that scale must.
inline xform XformInvMul(const xform& a, const xform& b)
{
    const float4 inverse = QuatConj(b.q);
    xform r;
    r.t = QuatMulVec(inverse, a.t - b.t) / b.s;
    r.q = QuatNormalize(QuatMul(inverse, a.q));
    r.s = a.s / b.s;
    return r;
}

inline xform XformInvMulNoScale(const xform& a, const xform& b)
{
    const float4 inverse = QuatConj(b.q);
    xform r;
    r.t = QuatMulVec(inverse, a.t - b.t);
    r.q = QuatNormalize(QuatMul(inverse, a.q));
    r.s = float4(1.0f, 1.0f, 1.0f, 1.0f);
    return r;
}
} // namespace math
