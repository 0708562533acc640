#include "Runtime/Foundation/Math/PolygonClipping.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <algorithm>

namespace
{
enum class ClipResult
{
    kClipped,
    kEmpty,
    kOverflow,
};

// The clip itself; reports overflow instead of logging so that callers
// working over many polygons log once.
ClipResult ClipPolygonInto(int count, const Vector3f* points, const Plane& plane, int& outCount, Vector3f* outPoints,
                           int outCapacity, Vector3f* newPoints, int& newCount, int newCapacity)
{
    outCount = 0;
    if (count < 3)
        return ClipResult::kEmpty;

    const auto emit = [&](const Vector3f& p) {
        if (outCount >= outCapacity)
            return false;
        outPoints[outCount++] = p;
        return true;
    };
    const auto emitNew = [&](const Vector3f& p) {
        if (newPoints == nullptr)
            return true;
        if (newCount >= newCapacity)
            return false;
        newPoints[newCount++] = p;
        return true;
    };

    bool fits = true;
    bool currentInside = plane.GetDistanceToPoint(points[0]) >= 0.0f;
    for (int i = 0; i < count && fits; ++i)
    {
        const Vector3f& current = points[i];
        const Vector3f& next = points[(i + 1) % count];
        const bool nextInside = plane.GetDistanceToPoint(next) >= 0.0f;
        if (currentInside && nextInside)
        {
            fits = emit(next);
        }
        else if (currentInside != nextInside)
        {
            Vector3f intersection;
            if (IntersectSegmentPlane(current, next, plane, intersection))
                fits = emit(intersection) && emitNew(intersection);
            if (fits && nextInside)
                fits = emit(next);
        }
        currentInside = nextInside;
    }
    if (!fits)
    {
        outCount = 0;
        return ClipResult::kOverflow;
    }
    return outCount != 0 ? ClipResult::kClipped : ClipResult::kEmpty;
}

// Polygons stored one after another in a fixed buffer.
struct PolygonSet
{
    static constexpr int kMaxPolygons = 16;
    Vector3f points[kBoxHullClipBufferPoints];
    int counts[kMaxPolygons];
    int polygonCount = 0;
    int pointCount = 0;
};

bool AppendPolygon(PolygonSet& set, const Vector3f* points, int count)
{
    if (set.polygonCount >= PolygonSet::kMaxPolygons || set.pointCount + count > kBoxHullClipBufferPoints)
        return false;
    std::copy(points, points + count, set.points + set.pointCount);
    set.counts[set.polygonCount++] = count;
    set.pointCount += count;
    return true;
}

void BuildFrustumFaces(const Vector3f corners[8], PolygonSet& set)
{
    // Near, far, left, right, bottom, top, all wound the same way seen from outside.
    static const int kFaces[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4}, {1, 5, 6, 2}, {0, 4, 5, 1}, {3, 2, 6, 7}};
    for (const auto& face : kFaces)
    {
        const Vector3f polygon[4] = {corners[face[0]], corners[face[1]], corners[face[2]], corners[face[3]]};
        AppendPolygon(set, polygon, 4);
    }
}

// Clips every polygon of src by the plane into dst; the intersection points
// become one more polygon when closeWithNewPoints is set. False on overflow.
bool ClipPolygonSet(const PolygonSet& src, const Plane& plane, bool closeWithNewPoints, PolygonSet& dst)
{
    dst.polygonCount = 0;
    dst.pointCount = 0;
    Vector3f newPoints[kBoxHullClipBufferPoints];
    int newCount = 0;
    int offset = 0;
    for (int p = 0; p < src.polygonCount; ++p)
    {
        if (dst.polygonCount >= PolygonSet::kMaxPolygons)
            return false;
        int outCount = 0;
        const ClipResult result =
            ClipPolygonInto(src.counts[p], src.points + offset, plane, outCount, dst.points + dst.pointCount,
                            kBoxHullClipBufferPoints - dst.pointCount, newPoints, newCount, kBoxHullClipBufferPoints);
        offset += src.counts[p];
        if (result == ClipResult::kOverflow)
            return false;
        if (result == ClipResult::kClipped)
        {
            dst.counts[dst.polygonCount++] = outCount;
            dst.pointCount += outCount;
        }
    }
    if (closeWithNewPoints && newCount > 0)
        return AppendPolygon(dst, newPoints, newCount);
    return true;
}
} // namespace

bool ClipPolygonByPlane(int count, const Vector3f* points, const Plane& plane, int& outCount, Vector3f* outPoints,
                        int outCapacity, Vector3f* newPoints, int& newCount, int newCapacity)
{
    const ClipResult result =
        ClipPolygonInto(count, points, plane, outCount, outPoints, outCapacity, newPoints, newCount, newCapacity);
    if (result == ClipResult::kOverflow)
        ErrorString("ClipPolygonByPlane: the clipped polygon does not fit its buffer");
    return result == ClipResult::kClipped;
}

void ProjectedBoundsOfClippedPolygons(const Vector3f* points, const std::uint8_t* counts, int polygonCount,
                                      const Plane& plane, const Matrix4x4f& matrix, MinMaxBounds& bounds)
{
    Vector3f clipped[kProjectedBoundsClipBufferPoints];
    int offset = 0;
    bool refused = false;
    for (int p = 0; p < polygonCount; ++p)
    {
        int clippedCount = 0;
        int unusedNewCount = 0;
        const ClipResult result = ClipPolygonInto(counts[p], points + offset, plane, clippedCount, clipped,
                                                  kProjectedBoundsClipBufferPoints, nullptr, unusedNewCount, 0);
        offset += counts[p];
        refused = refused || result == ClipResult::kOverflow;
        for (int i = 0; i < clippedCount; ++i)
        {
            Vector3f projected;
            matrix.ProjectPoint(clipped[i], projected);
            bounds.Encapsulate(projected);
        }
    }
    if (refused)
        ErrorString("ProjectedBoundsOfClippedPolygons: a polygon too large for the clip buffer was skipped");

    Vector3f& lo = bounds.m_Min;
    Vector3f& hi = bounds.m_Max;
    lo.x = std::max(lo.x, -1.0f);
    lo.y = std::max(lo.y, -1.0f);
    hi.x = std::min(hi.x, 1.0f);
    hi.y = std::min(hi.y, 1.0f);
}

void ClipFrustumToBoxHull(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxBounds& box,
                          std::vector<Vector3f>& out)
{
    out.clear();
    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    const Plane boxPlanes[6] = {
        Plane(Vector3f(0.0f, 1.0f, 0.0f), -lo.y), Plane(Vector3f(0.0f, -1.0f, 0.0f), hi.y),
        Plane(Vector3f(1.0f, 0.0f, 0.0f), -lo.x), Plane(Vector3f(-1.0f, 0.0f, 0.0f), hi.x),
        Plane(Vector3f(0.0f, 0.0f, 1.0f), -lo.z), Plane(Vector3f(0.0f, 0.0f, -1.0f), hi.z),
    };

    // Two sets used in turn; about 6 KB of stack.
    PolygonSet sets[2];
    BuildFrustumFaces(corners, sets[0]);
    int current = 0;
    for (int k = 0; k < 6; ++k)
    {
        if (!ClipPolygonSet(sets[current], boxPlanes[k], k < 5, sets[1 - current]))
        {
            ErrorString("ClipFrustumToBoxHull: the clipped frustum does not fit the clip buffers");
            return;
        }
        current = 1 - current;
    }

    const PolygonSet& result = sets[current];
    if (result.polygonCount == 0)
        return;
    out.reserve(static_cast<std::size_t>(result.pointCount) * 2);
    const Vector3f away = -lightDirection;
    for (int i = 0; i < result.pointCount; ++i)
    {
        const Vector3f& point = result.points[i];
        out.push_back(point);
        Vector3f exit;
        if (RayExitPointOfBox(away, point, exit, box))
            out.push_back(exit);
    }
}
