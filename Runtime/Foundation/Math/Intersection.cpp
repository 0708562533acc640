#include "Runtime/Foundation/Math/Intersection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace
{
// dot(plane, (c, 1)) + dot(|plane|, (e, 0)): the signed distance of the box
// corner farthest along the plane normal.
inline bool BoxBehindPlaneSimd(__m128 center1, __m128 extent0, const Plane& plane)
{
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 p = _mm_loadu_ps(&plane.normal.x);
    const __m128 absP = _mm_andnot_ps(signMask, p);
    const __m128 v = _mm_add_ps(_mm_mul_ps(p, center1), _mm_mul_ps(absP, extent0));
    const __m128 pairs = _mm_add_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128 sum = _mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, _MM_SHUFFLE(2, 3, 0, 1)));
    return (_mm_movemask_ps(_mm_cmplt_ss(sum, _mm_setzero_ps())) & 1) != 0;
}

inline bool BoxBehindPlaneScalar(const AABB& box, const Plane& plane)
{
    const float d = Vector3f::Dot(plane.normal, box.m_Center) + plane.distance +
                    Vector3f::Dot(Vector3f::Abs(plane.normal), box.m_Extent);
    return d < 0.0f;
}

inline __m128 LoadPoint1(const Vector3f& v, float w)
{
    return _mm_setr_ps(v.x, v.y, v.z, w);
}
} // namespace

bool TestPlanesAABB(const AABB& box, const Plane* planes, int count)
{
    const __m128 center1 = LoadPoint1(box.m_Center, 1.0f);
    const __m128 extent0 = LoadPoint1(box.m_Extent, 0.0f);
    for (int i = 0; i < count; ++i)
    {
        if (BoxBehindPlaneSimd(center1, extent0, planes[i]))
            return false;
    }
    return true;
}

bool TestPlanesAABBScalar(const AABB& box, const Plane* planes, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (BoxBehindPlaneScalar(box, planes[i]))
            return false;
    }
    return true;
}

bool TestPlanesAABBMasked(const AABB& box, const Plane* planes, std::uint32_t mask)
{
    const __m128 center1 = LoadPoint1(box.m_Center, 1.0f);
    const __m128 extent0 = LoadPoint1(box.m_Extent, 0.0f);
    for (int k = 0; k < 32 && (std::uint64_t{1} << k) <= mask; ++k)
    {
        if ((mask & (1u << k)) != 0 && BoxBehindPlaneSimd(center1, extent0, planes[k]))
            return false;
    }
    return true;
}

bool TestPlanesAABBCount(const Plane* planes, int count, const AABB& box)
{
    std::uint32_t mask;
    if (count == 6)
        mask = 63;
    else if (count <= 0)
        mask = 0;
    else if (count >= 32)
        mask = 0xFFFFFFFFu;
    else
        mask = (1u << count) - 1;
    return TestPlanesAABBMasked(box, planes, mask);
}

float PlanesViolationDistance(const Vector3f& point, const Plane* planes, int count)
{
    bool behind = false;
    float least = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i)
    {
        const float d = planes[i].GetDistanceToPoint(point);
        if (d < 0.0f && d > least)
        {
            least = d;
            behind = true;
        }
    }
    return behind ? -least : 0.0f;
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& t)
{
    const float denom = Vector3f::Dot(plane.normal, ray.direction);
    if (std::fabs(denom) < kOrthoEpsilon)
        return false;
    t = (-Vector3f::Dot(plane.normal, ray.origin) - plane.distance) / denom;
    return t > 0.0f;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point)
{
    const Vector3f dir = p1 - p0;
    const float denom = Vector3f::Dot(plane.normal, dir);
    if (std::fabs(denom) < kOrthoEpsilon)
        return false;
    const float t = (-Vector3f::Dot(plane.normal, p0) - plane.distance) / denom;
    if (t < 0.0f || t > 1.0f)
        return false;
    point = p0 + dir * t;
    return true;
}

bool IntersectRayAABB(const Ray& ray, const AABB& box, float& outTMin, float& outTMax)
{
    float tmin = -std::numeric_limits<float>::infinity();
    float tmax = std::numeric_limits<float>::infinity();
    const Vector3f d = box.m_Center - ray.origin;
    for (int axis = 0; axis < 3; ++axis)
    {
        // A zero direction gives an infinite inverse: the slab then either
        // contains the whole ray or none of it.
        const float inv = 1.0f / ray.direction[axis];
        const float t1 = (d[axis] + box.m_Extent[axis]) * inv;
        const float t2 = (d[axis] - box.m_Extent[axis]) * inv;
        const float lo = std::min(t1, t2);
        const float hi = std::max(t1, t2);
        tmin = std::max(tmin, lo);
        tmax = std::min(tmax, hi);
        if (tmax < tmin || tmax < 0.0f)
            return false;
    }
    outTMin = tmin;
    outTMax = tmax;
    return true;
}

bool IntersectRayAABBDistance(const Ray& ray, const AABB& box, float& t)
{
    float tmin;
    float tmax;
    if (!IntersectRayAABB(ray, box, tmin, tmax))
        return false;
    t = tmin;
    return true;
}

bool ClipLineParameter(float& tFar, float& tNear, float denominator, float numerator)
{
    if (denominator < -1e-10f)
    {
        const float r = numerator / denominator;
        if (r > tFar)
            return false;
        if (r > tNear)
            tNear = r;
        return true;
    }
    if (denominator > 1e-10f)
    {
        const float r = numerator / denominator;
        if (r < tNear)
            return false;
        if (r < tFar)
            tFar = r;
        return true;
    }
    return numerator >= 0.0f;
}

bool RayExitPointOfBox(const Vector3f& dir, const Vector3f& origin, Vector3f& out, const MinMaxBounds& box)
{
    float tNear = 0.0f;
    float tFar = 1e30f;
    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    if (!ClipLineParameter(tFar, tNear, -dir.z, origin.z - lo.z) || !ClipLineParameter(tFar, tNear, dir.z, hi.z - origin.z) ||
        !ClipLineParameter(tFar, tNear, -dir.y, origin.y - lo.y) || !ClipLineParameter(tFar, tNear, dir.y, hi.y - origin.y) ||
        !ClipLineParameter(tFar, tNear, -dir.x, origin.x - lo.x) || !ClipLineParameter(tFar, tNear, dir.x, hi.x - origin.x))
        return false;
    out = origin + dir * tFar;
    return true;
}
