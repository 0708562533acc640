/*
 * Provides a two-component float vector with component-wise arithmetic, length and interpolation
 * helpers, defined inline for use from several source files. Lengths are built up from the dot
 * product, so their squares can overflow or underflow before the root is taken.
 */
#pragma once

#include "Runtime/Foundation/Math/FloatMath.h"

struct Vector2f
{
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vector2f() = default;
    constexpr Vector2f(float inX, float inY) : x(inX), y(inY) {}

    // Counts on from x, so y has to stay declared directly after it. Valid indices are 0 and 1,
    // and nothing checks them.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    Vector2f& operator+=(const Vector2f& v) { x += v.x; y += v.y; return *this; }
    Vector2f& operator-=(const Vector2f& v) { x -= v.x; y -= v.y; return *this; }
    Vector2f& operator*=(float s) { x *= s; y *= s; return *this; }
    Vector2f& operator/=(float s) { x /= s; y /= s; return *this; }

    static float Dot(const Vector2f& a, const Vector2f& b) { return a.x * b.x + a.y * b.y; }
    static float SqrMagnitude(const Vector2f& v) { return Dot(v, v); }
    static float Magnitude(const Vector2f& v) { return std::sqrt(SqrMagnitude(v)); }
    static Vector2f Scale(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x * b.x, a.y * b.y); }
    // Works per component, so the result may be neither input: (1, 5) and (3, 2) give (1, 2). If
    // one component is NaN, fmin and fmax return the other.
    static Vector2f Min(const Vector2f& a, const Vector2f& b) { return Vector2f(std::fmin(a.x, b.x), std::fmin(a.y, b.y)); }
    static Vector2f Max(const Vector2f& a, const Vector2f& b) { return Vector2f(std::fmax(a.x, b.x), std::fmax(a.y, b.y)); }
    // t is not clamped, so values outside 0 to 1 extrapolate: from 2 to 6 with t = 1.5 gives -1 +
    // 9 = 8.
    static Vector2f Lerp(const Vector2f& a, const Vector2f& b, float t)
    {
        return Vector2f(a.x * (1.0f - t) + b.x * t, a.y * (1.0f - t) + b.y * t);
    }
    // v / |v|; a vector of squared length exactly 0 stays (0, 0).
    static Vector2f NormalizeOrZero(const Vector2f& v);
};

inline Vector2f operator+(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x + b.x, a.y + b.y); }
inline Vector2f operator-(const Vector2f& a, const Vector2f& b) { return Vector2f(a.x - b.x, a.y - b.y); }
inline Vector2f operator-(const Vector2f& v) { return Vector2f(-v.x, -v.y); }
inline Vector2f operator*(const Vector2f& v, float s) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator*(float s, const Vector2f& v) { return Vector2f(v.x * s, v.y * s); }
inline Vector2f operator/(const Vector2f& v, float s) { return Vector2f(v.x / s, v.y / s); }
// Exact comparison without a tolerance; a vector containing NaN is not equal even to itself.
inline bool operator==(const Vector2f& a, const Vector2f& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Vector2f& a, const Vector2f& b) { return !(a == b); }

inline Vector2f Vector2f::NormalizeOrZero(const Vector2f& v)
{
    const float sqrLength = SqrMagnitude(v);
    // Prevents 0 / 0, which would give NaN. Very short vectors also end here, because the square
    // of 1e-30 underflows to 0.
    if (sqrLength == 0.0f)
        return Vector2f(0.0f, 0.0f);
    return v / std::sqrt(sqrLength);
}

inline bool IsFinite(const Vector2f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y);
}
