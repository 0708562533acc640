/*
 * Defines a four-float value type whose operators and static helpers treat w exactly like the
 * other three components. Nothing here divides by w or gives it a special role, and the default is
 * zero in all four. Everything is inline and free of shared state; the compound operators change
 * the left side, the rest return new values.
 */
#pragma once

#include "Runtime/Foundation/Math/FloatMath.h"

struct Vector4f
{
    // Indexing counts from the address of x, so the order x, y, z, w fixes what 0 to 3 mean.
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vector4f() = default;
    constexpr Vector4f(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }

    Vector4f& operator+=(const Vector4f& v) { x += v.x; y += v.y; z += v.z; w += v.w; return *this; }
    Vector4f& operator-=(const Vector4f& v) { x -= v.x; y -= v.y; z -= v.z; w -= v.w; return *this; }
    Vector4f& operator*=(float s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    Vector4f& operator/=(float s) { x /= s; y /= s; z /= s; w /= s; return *this; }

    static float Dot(const Vector4f& a, const Vector4f& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    // t is not clamped. From 2 to 6 at t = 0.25 a component becomes 2 * 0.75 + 6 * 0.25 = 3.
    static Vector4f Lerp(const Vector4f& a, const Vector4f& b, float t)
    {
        const float s = 1.0f - t;
        return Vector4f(a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t);
    }
};

inline Vector4f operator+(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline Vector4f operator-(const Vector4f& a, const Vector4f& b) { return Vector4f(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline Vector4f operator-(const Vector4f& v) { return Vector4f(-v.x, -v.y, -v.z, -v.w); }
inline Vector4f operator*(const Vector4f& v, float s) { return Vector4f(v.x * s, v.y * s, v.z * s, v.w * s); }
inline Vector4f operator*(float s, const Vector4f& v) { return v * s; }
inline Vector4f operator/(const Vector4f& v, float s) { return Vector4f(v.x / s, v.y / s, v.z / s, v.w / s); }

// IEEE equality per component, x first: a NaN makes two vectors unequal even
// to themselves, +0 equals -0.
inline bool operator!=(const Vector4f& a, const Vector4f& b)
{
    return a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w;
}
// Defined as the negation so that exactly one of the two operators holds for any pair, NaN
// included.
inline bool operator==(const Vector4f& a, const Vector4f& b) { return !(a != b); }
