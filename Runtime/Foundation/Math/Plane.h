#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

// Signed distance of p: dot(normal, p) + distance; p is on the inner side
// when that is >= 0. Frustum planes come as left, right, bottom, top, near, far.
struct Plane
{
    Vector3f normal;
    float distance = 0.0f;

    constexpr Plane() = default;
    constexpr Plane(const Vector3f& inNormal, float inDistance) : normal(inNormal), distance(inDistance) {}

    float GetDistanceToPoint(const Vector3f& p) const { return Vector3f::Dot(normal, p) + distance; }
    void SetNormalAndPosition(const Vector3f& inNormal, const Vector3f& point)
    {
        normal = inNormal;
        distance = -Vector3f::Dot(inNormal, point);
    }
    // Normal and distance divided by the normal's length.
    void Normalize()
    {
        const float length = Vector3f::Magnitude(normal);
        normal /= length;
        distance /= length;
    }
};

static_assert(sizeof(Plane) == 16, "Plane is four floats");

enum FrustumPlaneIndex
{
    kPlaneFrustumLeft = 0,
    kPlaneFrustumRight,
    kPlaneFrustumBottom,
    kPlaneFrustumTop,
    kPlaneFrustumNear,
    kPlaneFrustumFar,
    kPlaneFrustumCount,
};

// The direction need not be normalised for the box and plane tests.
struct Ray
{
    Vector3f origin;
    Vector3f direction;

    constexpr Ray() = default;
    constexpr Ray(const Vector3f& inOrigin, const Vector3f& inDirection) : origin(inOrigin), direction(inDirection) {}

    Vector3f GetPoint(float t) const { return origin + direction * t; }
};
