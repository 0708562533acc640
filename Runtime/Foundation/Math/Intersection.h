#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Plane.h"

#include <cstdint>

// False as soon as the box lies wholly on the negative side of one plane,
// planes in array order; true for count 0.
bool TestPlanesAABB(const AABB& box, const Plane* planes, int count);
// The same test in plain scalar code; the reference the SIMD form is checked against.
bool TestPlanesAABBScalar(const AABB& box, const Plane* planes, int count);
inline bool TestFrustumAABB(const AABB& box, const Plane planes[6])
{
    return TestPlanesAABB(box, planes, 6);
}
// Tests plane k for every set bit k of mask, k ascending.
bool TestPlanesAABBMasked(const AABB& box, const Plane* planes, std::uint32_t mask);
// Mask 63 for six planes, else the lowest count bits.
bool TestPlanesAABBCount(const Plane* planes, int count, const AABB& box);
// 0 when the point is behind no plane; else how far it is behind the plane it
// is least far behind.
float PlanesViolationDistance(const Vector3f& point, const Plane* planes, int count);

// t along the ray where it meets the plane (written unless parallel); true when t > 0.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t);
bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point);
// Slab test; tmin is negative when the origin is inside the box.
bool IntersectRayAABB(const Ray& ray, const AABB& box, float& tmin, float& tmax);
bool IntersectRayAABBDistance(const Ray& ray, const AABB& box, float& t);
// Where a ray starting inside the box leaves it.
bool RayExitPointOfBox(const Vector3f& dir, const Vector3f& origin, Vector3f& out, const MinMaxBounds& box);
// One clipping step of a parametric line against den*t <= num.
bool ClipLineParameter(float& tFar, float& tNear, float denominator, float numerator);
