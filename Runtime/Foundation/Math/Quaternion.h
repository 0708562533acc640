#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

// A rotation quaternion: x, y, z then the scalar part w, in memory and when
// serialized. Identity is (0, 0, 0, 1).
struct Quaternionf
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    constexpr Quaternionf() = default;
    constexpr Quaternionf(float inX, float inY, float inZ, float inW) : x(inX), y(inY), z(inZ), w(inW) {}

    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    float* GetPtr() { return &x; }
    const float* GetPtr() const { return &x; }

    static constexpr Quaternionf Identity() { return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f); }

    static float Dot(const Quaternionf& a, const Quaternionf& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static float Magnitude(const Quaternionf& q) { return std::sqrt(Dot(q, q)); }
    static Quaternionf Conjugate(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, q.w); }
    // q / |q| with no guard.
    static Quaternionf Normalize(const Quaternionf& q);
    // v rotated by the unit quaternion q through its expanded rotation matrix.
    static Vector3f RotateVector(const Quaternionf& q, const Vector3f& v);
};

inline bool operator==(const Quaternionf& a, const Quaternionf& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
inline bool operator!=(const Quaternionf& a, const Quaternionf& b) { return !(a == b); }
inline Quaternionf operator-(const Quaternionf& q) { return Quaternionf(-q.x, -q.y, -q.z, -q.w); }

inline Quaternionf Quaternionf::Normalize(const Quaternionf& q)
{
    const float length = Magnitude(q);
    return Quaternionf(q.x / length, q.y / length, q.z / length, q.w / length);
}

inline Vector3f Quaternionf::RotateVector(const Quaternionf& q, const Vector3f& v)
{
    const float x2 = q.x * 2.0f;
    const float y2 = q.y * 2.0f;
    const float z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return Vector3f((1.0f - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
                    (xy + wz) * v.x + (1.0f - (xx + zz)) * v.y + (yz - wx) * v.z,
                    (xz - wy) * v.x + (yz + wx) * v.y + (1.0f - (xx + yy)) * v.z);
}

// Hamilton product a*b (b applied first).
inline void QuaternionMultiply(Quaternionf& out, const Quaternionf& a, const Quaternionf& b)
{
    const Quaternionf r(a.x * b.w + b.x * a.w + a.y * b.z - a.z * b.y,
                        b.y * a.w + a.y * b.w + a.z * b.x - b.z * a.x,
                        a.z * b.w + b.z * a.w + b.y * a.x - a.y * b.x,
                        a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
    out = r;
}

// q / |q|, or identity when |q| is below 0.00001.
void QuaternionNormalizeSafe(Quaternionf& out, const Quaternionf& q);
// Normalised linear interpolation through the shorter arc; t is not clamped.
void QuaternionNlerp(Quaternionf& out, const Quaternionf& q1, const Quaternionf& q2, float t);
// Spherical interpolation through the shorter arc; t is not clamped.
void Slerp(Quaternionf& out, const Quaternionf& q1, const Quaternionf& q2, float t);
float QuaternionAngle(const Quaternionf& q1, const Quaternionf& q2);

// Euler angles in radians, applied z first, then x, then y (qY*qX*qZ).
void QuaternionFromEulerRad(Quaternionf& out, const Vector3f& euler);
void QuaternionToEulerRad(Vector3f& out, const Quaternionf& q);

// The rotation from one direction to another; identity for a zero-length input.
void FromToQuaternion(Quaternionf& out, const Vector3f& from, const Vector3f& to);
// The rotation whose +z axis is forward and +y lies toward up; false (and out
// untouched) when forward is zero or parallel to up.
bool LookRotationToQuaternion(const Vector3f& forward, const Vector3f& up, Quaternionf& out);
