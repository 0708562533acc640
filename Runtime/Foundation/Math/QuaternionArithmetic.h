#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"

// Component-wise arithmetic on quaternions, as curves of rotations need it: the results are plain
// four-component values, not rotations (nothing is normalized).

inline Quaternionf operator+(const Quaternionf& a, const Quaternionf& b)
{
    return Quaternionf(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

inline Quaternionf operator-(const Quaternionf& a, const Quaternionf& b)
{
    return Quaternionf(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w);
}

inline Quaternionf operator*(const Quaternionf& q, float s)
{
    return Quaternionf(q.x * s, q.y * s, q.z * s, q.w * s);
}

inline Quaternionf operator*(float s, const Quaternionf& q)
{
    return Quaternionf(q.x * s, q.y * s, q.z * s, q.w * s);
}
