/*
 * Tests boxes, points, rays and segments against planes and axis-aligned boxes, keeping no state
 * between calls. The plane tests for boxes rest on one number, the signed distance of the box
 * corner furthest along the plane normal: TestPlanesAABB works it out for four planes at a time
 * with SSE, the scalar, masked and counted forms for one plane at a time. The ray tests solve for
 * a parameter t in multiples of the direction as given, which is not normalised here.
 * RayExitPointOfBox narrows one interval [tNear, tFar] through up to six ClipLineParameter calls.
 */
#include "Runtime/Foundation/Math/Intersection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <xmmintrin.h>

namespace
{
inline bool BoxBehindPlaneScalar(const AABB& box, const Plane& plane)
{
    // The projected extent |n|.e reaches from the centre to the corner furthest along the normal.
    // With normal (1, 0, 0), distance 0, centre x -3 and extent x 2 this is -3 + 0 + 2 = -1, so
    // the box is behind; with extent 3 it is 0, and a box that just touches the plane passes.
    const float d = Vector3f::Dot(plane.normal, box.m_Center) + plane.distance +
                    Vector3f::Dot(Vector3f::Abs(plane.normal), box.m_Extent);
    return d < 0.0f;
}

} // namespace

namespace
{
// A plane every box passes: it pads the last group of four.
const Plane kPassingPlane(Vector3f(0.0f, 0.0f, 0.0f), 1.0f);

// Four planes at once, as columns: dot(n, c) + d + dot(|n|, e) summed in the
// same order as the scalar test, so both agree bit for bit. True when the box
// is behind any of the four.
inline bool BoxBehindAnyOfFourPlanes(const Plane& p0, const Plane& p1, const Plane& p2, const Plane& p3, __m128 cx,
                                     __m128 cy, __m128 cz, __m128 ex, __m128 ey, __m128 ez)
{
    // Each load takes four floats from normal.x on, so Plane must keep its distance directly after
    // the normal. The transpose then turns four planes into one register each of x, y, z and
    // distance.
    __m128 nx = _mm_loadu_ps(&p0.normal.x);
    __m128 ny = _mm_loadu_ps(&p1.normal.x);
    __m128 nz = _mm_loadu_ps(&p2.normal.x);
    __m128 d = _mm_loadu_ps(&p3.normal.x);
    _MM_TRANSPOSE4_PS(nx, ny, nz, d);
    // -0.0f has just the sign bit set, so andnot with it yields the absolute value.
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 dotCenter = _mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, cx), _mm_mul_ps(ny, cy)), _mm_mul_ps(nz, cz));
    const __m128 dotExtent = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_andnot_ps(signMask, nx), ex),
                                                   _mm_mul_ps(_mm_andnot_ps(signMask, ny), ey)),
                                        _mm_mul_ps(_mm_andnot_ps(signMask, nz), ez));
    const __m128 distance = _mm_add_ps(_mm_add_ps(dotCenter, d), dotExtent);
    // One bit per plane. A NaN compares false here as in the scalar test, so it does not reject
    // the box.
    return _mm_movemask_ps(_mm_cmplt_ps(distance, _mm_setzero_ps())) != 0;
}
} // namespace

bool TestPlanesAABB(const AABB& box, const Plane* planes, int count)
{
    const __m128 cx = _mm_set1_ps(box.m_Center.x);
    const __m128 cy = _mm_set1_ps(box.m_Center.y);
    const __m128 cz = _mm_set1_ps(box.m_Center.z);
    const __m128 ex = _mm_set1_ps(box.m_Extent.x);
    const __m128 ey = _mm_set1_ps(box.m_Extent.y);
    const __m128 ez = _mm_set1_ps(box.m_Extent.z);
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        if (BoxBehindAnyOfFourPlanes(planes[i], planes[i + 1], planes[i + 2], planes[i + 3], cx, cy, cz, ex, ey, ez))
            return false;
    }
    // One to three planes are left. For count 6 the loop took planes 0 to 3, and this group holds
    // 4, 5 and two padding planes; the index checks keep it from reading past the array.
    if (i < count)
    {
        const Plane& p0 = planes[i];
        const Plane& p1 = i + 1 < count ? planes[i + 1] : kPassingPlane;
        const Plane& p2 = i + 2 < count ? planes[i + 2] : kPassingPlane;
        if (BoxBehindAnyOfFourPlanes(p0, p1, p2, kPassingPlane, cx, cy, cz, ex, ey, ez))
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
    // Ends after the highest set bit, so planes needs no entries beyond it; mask 0 ends at once
    // and gives true.
    for (int k = 0; k < 32 && (std::uint64_t{1} << k) <= mask; ++k)
    {
        if ((mask & (1u << k)) != 0 && BoxBehindPlaneScalar(box, planes[k]))
            return false;
    }
    return true;
}

bool TestPlanesAABBCount(const Plane* planes, int count, const AABB& box)
{
    std::uint32_t mask;
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for large counts. For
    // count 3 the last branch gives 8 - 1 = 7.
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
    // Keeps the negative distance closest to zero: -5, 2, -1 leaves -1 and returns 1. The flag
    // lets a point behind no plane return 0 instead of infinity.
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
    // Solves n.(origin + t * direction) + distance = 0. For normal (0, 1, 0), distance -2, origin
    // y 5 and direction y -1, t = (-5 + 2) / -1 = 3.
    t = (-Vector3f::Dot(plane.normal, ray.origin) - plane.distance) / denom;
    return t > 0.0f;
}

bool IntersectSegmentPlane(const Vector3f& p0, const Vector3f& p1, const Plane& plane, Vector3f& point)
{
    // Left at full length, so t = 0 is p0 and t = 1 is p1, both ends included; point is written
    // only on a hit.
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
        // The slabs' intervals no longer overlap, or the box lies wholly behind the origin. The
        // outputs stay untouched on a miss.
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
    // Dividing by a negative denominator turns t * den <= num into a lower bound on t, so this
    // case can raise tNear; the positive case below can lower tFar.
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
    // Parallel to the face: t drops out and the condition is just 0 <= num, leaving the interval
    // as it was.
    return numerator >= 0.0f;
}

bool RayExitPointOfBox(const Vector3f& dir, const Vector3f& origin, Vector3f& out, const MinMaxBounds& box)
{
    float tNear = 0.0f;
    float tFar = 1e30f;
    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    // Two conditions per axis. With dir.z 2, origin.z 0 and z bounds -4 and 4, the first gives t
    // >= -2, which leaves tNear at 0, and the second t <= 2, which sets tFar to 2.
    if (!ClipLineParameter(tFar, tNear, -dir.z, origin.z - lo.z) || !ClipLineParameter(tFar, tNear, dir.z, hi.z - origin.z) ||
        !ClipLineParameter(tFar, tNear, -dir.y, origin.y - lo.y) || !ClipLineParameter(tFar, tNear, dir.y, hi.y - origin.y) ||
        !ClipLineParameter(tFar, tNear, -dir.x, origin.x - lo.x) || !ClipLineParameter(tFar, tNear, dir.x, hi.x - origin.x))
        return false;
    out = origin + dir * tFar;
    return true;
}
