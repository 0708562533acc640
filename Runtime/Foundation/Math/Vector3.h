/*
 * Defines a three-float value type with its arithmetic, and declares the heavier operations that
 * the source file implements. Small functions are inline and build on each other: Dot feeds
 * SqrMagnitude, which feeds Magnitude, which the normalising functions divide by. The functions
 * hold no shared state; most return a new vector, while the compound operators and the
 * orthonormalising functions change their arguments in place. Normalising comes in several forms
 * that differ in what they do with a vector of little or no length, so the choice among them
 * matters to the caller.
 */
#pragma once

#include "Runtime/Foundation/Math/FloatMath.h"

struct Vector3f
{
    // The order x, y, z matters: indexing and GetPtr count from the address of x, so 0, 1 and 2
    // must map to these members. A member placed between them would shift the mapping.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vector3f() = default;
    constexpr Vector3f(float inX, float inY, float inZ) : x(inX), y(inY), z(inZ) {}

    // The index is not checked; callers keep it in 0 to 2.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    void Set(float inX, float inY, float inZ) { x = inX; y = inY; z = inZ; }
    void SetZero() { x = y = z = 0.0f; }

    Vector3f& operator+=(const Vector3f& v) { x += v.x; y += v.y; z += v.z; return *this; }
    Vector3f& operator-=(const Vector3f& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
    Vector3f& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    // Divides each component without testing s, so a zero divisor yields infinities or NaN rather
    // than an error.
    Vector3f& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }

    static float Dot(const Vector3f& a, const Vector3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    // Squares in single precision, so a component beyond about 1.8e19 overflows to infinity, and
    // Magnitude with it. NormalizeRobust scales first for such vectors.
    static float SqrMagnitude(const Vector3f& v) { return Dot(v, v); }
    static float Magnitude(const Vector3f& v) { return std::sqrt(SqrMagnitude(v)); }
    static Vector3f Cross(const Vector3f& a, const Vector3f& b);
    static Vector3f Scale(const Vector3f& a, const Vector3f& b);
    static Vector3f Abs(const Vector3f& v);
    static Vector3f Min(const Vector3f& a, const Vector3f& b);
    static Vector3f Max(const Vector3f& a, const Vector3f& b);
    // a*(1 - t) + b*t.
    static Vector3f Lerp(const Vector3f& a, const Vector3f& b, float t);

    // v / |v| with no guard against zero length.
    static Vector3f Normalize(const Vector3f& v);
    // v / |v| when |v| > 0.00001, else the fallback.
    static Vector3f NormalizeWithFallback(const Vector3f& v, const Vector3f& fallback);
    // v times 1/|v|, or (signed) zero when the single-precision squared length
    // is 0 or overflows.
    static Vector3f NormalizeOrZero(const Vector3f& v);

    static Vector3f MoveTowards(const Vector3f& current, const Vector3f& target, float maxDistance);
    // Spherical interpolation of directions with linear interpolation of length.
    static Vector3f Slerp(const Vector3f& a, const Vector3f& b, float t);

    // Only declared here because the struct is still incomplete at this point; the definitions
    // follow below it.
    static const Vector3f zero;
    static const Vector3f one;
    static const Vector3f xAxis;
    static const Vector3f yAxis;
    static const Vector3f zAxis;
    static const Vector3f infinityVec;
};

// Inline lets several source files include these definitions without clashing, and constexpr fixes
// the values at compile time, so other static initialisers can read them in any order.
inline constexpr Vector3f Vector3f::zero{0.0f, 0.0f, 0.0f};
inline constexpr Vector3f Vector3f::one{1.0f, 1.0f, 1.0f};
inline constexpr Vector3f Vector3f::xAxis{1.0f, 0.0f, 0.0f};
inline constexpr Vector3f Vector3f::yAxis{0.0f, 1.0f, 0.0f};
inline constexpr Vector3f Vector3f::zAxis{0.0f, 0.0f, 1.0f};
inline constexpr Vector3f Vector3f::infinityVec{kInfinity, kInfinity, kInfinity};

inline Vector3f operator+(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x + b.x, a.y + b.y, a.z + b.z); }
inline Vector3f operator-(const Vector3f& a, const Vector3f& b) { return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z); }
inline Vector3f operator-(const Vector3f& v) { return Vector3f(-v.x, -v.y, -v.z); }
inline Vector3f operator*(const Vector3f& v, float s) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator*(float s, const Vector3f& v) { return Vector3f(v.x * s, v.y * s, v.z * s); }
inline Vector3f operator/(const Vector3f& v, float s) { return Vector3f(v.x / s, v.y / s, v.z / s); }
// Exact comparison with no tolerance: +0 equals -0, and a vector holding NaN differs even from
// itself. Results of rounding arithmetic may need a distance test instead.
inline bool operator==(const Vector3f& a, const Vector3f& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline bool operator!=(const Vector3f& a, const Vector3f& b) { return !(a == b); }

// The order of arguments sets the sign: xAxis with yAxis gives zAxis, and swapped gives its
// negative. Parallel inputs give zero, which is why callers that need an axis test for that case
// first.
inline Vector3f Vector3f::Cross(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline Vector3f Vector3f::Scale(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x * b.x, a.y * b.y, a.z * b.z);
}

inline Vector3f Vector3f::Abs(const Vector3f& v)
{
    return Vector3f(std::fabs(v.x), std::fabs(v.y), std::fabs(v.z));
}

// Works per component, so the result may equal neither input: (1, 5, 0) and (2, 3, 0) give (1, 3,
// 0). When either component is NaN the comparison is false and b's component is taken; Max does
// the same.
inline Vector3f Vector3f::Min(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z);
}

inline Vector3f Vector3f::Max(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z);
}

// t is not clamped, so values outside 0 to 1 extrapolate. With finite inputs the weighted form
// lands on b exactly at t = 1, which a + (b - a) * t can miss through rounding.
inline Vector3f Vector3f::Lerp(const Vector3f& a, const Vector3f& b, float t)
{
    return a * (1.0f - t) + b * t;
}

inline Vector3f Vector3f::Normalize(const Vector3f& v)
{
    return v / Magnitude(v);
}

inline Vector3f Vector3f::NormalizeWithFallback(const Vector3f& v, const Vector3f& fallback)
{
    const float length = Magnitude(v);
    // A NaN length fails this comparison too and yields the fallback.
    if (length > kVectorEpsilon)
        return v / length;
    return fallback;
}

inline bool IsFinite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A unit vector perpendicular to n.
Vector3f OrthoNormalVectorFast(const Vector3f& n);
void OrthoNormalize(Vector3f& normal, Vector3f& tangent);
void OrthoNormalize3(Vector3f& normal, Vector3f& tangent, Vector3f& binormal);
// current moved toward target by at most maxDelta.
float ClampedMove(float current, float target, float maxDelta);
Vector3f RotateTowards(const Vector3f& current, const Vector3f& target, float maxRadiansDelta, float maxMagnitudeDelta);
// Direction of v without overflow or underflow in the squares; (0, 1, 0) and
// an inverse length of 0 for a vector without length.
Vector3f NormalizeRobust(const Vector3f& v, float& inverseLength);
