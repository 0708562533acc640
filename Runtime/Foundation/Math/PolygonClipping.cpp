/*
 * Clips convex polygons, frustums and boxes against planes and gathers the resulting points. One
 * edge-walking routine does the polygon clipping for the single-polygon call, the projected bounds
 * and the frustum hull; it reports overflow upwards, and the public functions log it. The frustum
 * hull passes its faces through the six box planes, alternating between two buffers, and then
 * extends the points against the light direction. ClipBoxToVolume instead tests corners and edge
 * crossings directly against a list of planes. Both hull functions return loose points without
 * connectivity, and duplicates can occur.
 */
#include "Runtime/Foundation/Math/PolygonClipping.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"

#include <algorithm>
#include <cmath>

namespace
{
// kClipped means that at least one point came out, even if the plane cut nothing away.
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
    // Only outCount is reset. newCount keeps growing from the caller's value, which lets several
    // polygons collect their crossings in one list.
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

    // Each edge emits its crossing, if it has one, and then its end point if that is inside. For a
    // triangle with corners 0 and 1 inside and 2 outside, the output is 1, crossing, crossing, 0.
    // The last edge reads points[0] again, so outPoints must not overlap points.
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
        // A partial polygon is dropped, but crossings already added to newPoints stay there.
        outCount = 0;
        return ClipResult::kOverflow;
    }
    return outCount != 0 ? ClipResult::kClipped : ClipResult::kEmpty;
}

// Polygons stored one after another in a fixed buffer.
struct PolygonSet
{
    // Clipping never splits a polygon, and a closing clip adds at most one. Six frustum faces and
    // five closing clips therefore reach at most 11.
    static constexpr int kMaxPolygons = 16;
    Vector3f points[kBoxHullClipBufferPoints];
    int counts[kMaxPolygons];
    int polygonCount = 0;
    int pointCount = 0;
};

bool AppendPolygon(PolygonSet& set, const Vector3f* points, int count)
{
    // Both limits are checked before anything is written, so a refused polygon leaves the set
    // unchanged.
    if (set.polygonCount >= PolygonSet::kMaxPolygons || set.pointCount + count > kBoxHullClipBufferPoints)
        return false;
    std::copy(points, points + count, set.points + set.pointCount);
    set.counts[set.polygonCount++] = count;
    set.pointCount += count;
    return true;
}

// Corners 0 to 3 are the near face and 4 to 7 the far one, with i and i + 4 joined by a side edge.
// The faces are appended, so the set must start empty.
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
        // The result goes straight into the free tail of dst, which only becomes part of the set
        // once the counts are raised below. src and dst must be different sets.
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
    // A convex face cut by the plane adds two points, the ends of one edge of the new face.
    // Without this polygon the solid would stay open, and a box wholly inside the frustum would
    // end with no points, as every original face lies outside it.
    if (closeWithNewPoints && newCount > 0)
        return AppendPolygon(dst, newPoints, newCount);
    return true;
}
} // namespace

// False covers both an empty result and an overflow; outCount is 0 either way. The caller must set
// newCount before the first call.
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
        // No crossings are collected here, so the null list makes its zero capacity irrelevant. An
        // overflowing polygon returns a count of 0 and adds nothing to the bounds.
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
    // The bounds grow from what the caller passed in, and only x and y are limited. A result
    // wholly outside the square ends with min above max: x from 2 to 3 becomes 2 to 1.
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
    // The normals point into the box. With lo.y = 2, the first plane gives a point at y = 5 the
    // distance 3 and one at y = 1 the distance -1.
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
        // The last clip needs no closing polygon: its crossings are already in the clipped faces,
        // and no further plane has to cut the new face.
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
    // Each point is paired with the place where a ray against the light leaves the box, so the
    // hull also covers the space between the frustum and the light within the box.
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

namespace
{
// The frustum's faces (near, far, left, right, bottom, top) by corner, and its edges by corner pair
// with the two faces that meet there.
constexpr int kVolumeFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}, {0, 1, 5, 4}, {3, 2, 6, 7}};
// The last two numbers index kVolumeFaces: {2, 6, 3, 5} joins corners 2 and 6, where right and top
// meet.
constexpr int kVolumeEdges[12][4] = {
    {0, 1, 0, 4}, {1, 2, 0, 3}, {2, 3, 0, 5}, {3, 0, 0, 2}, {4, 5, 1, 4}, {5, 6, 1, 3},
    {6, 7, 1, 5}, {7, 4, 1, 2}, {0, 4, 2, 4}, {1, 5, 3, 4}, {2, 6, 3, 5}, {3, 7, 2, 5},
};

// A plane through the points with the reference point on its inner side; false when the points
// do not span one.
bool PlaneFacing(const Vector3f& a, const Vector3f& normalDirection, const Vector3f& inside, Plane& plane)
{
    const float length = Vector3f::Magnitude(normalDirection);
    // The negated comparison also refuses a NaN length. Dividing by the length makes plane
    // distances true lengths, which the tolerance in ClipBoxToVolume relies on.
    if (!(length > 1e-12f) || !std::isfinite(length))
        return false;
    plane.SetNormalAndPosition(normalDirection / length, a);
    if (plane.GetDistanceToPoint(inside) < 0.0f)
    {
        plane.normal = -plane.normal;
        plane.distance = -plane.distance;
    }
    return true;
}

// The outward-facing plane of a frustum face; false for a degenerate face.
bool FaceOutwardPlane(const Vector3f corners[8], int face, const Vector3f& center, Plane& plane)
{
    const int* f = kVolumeFaces[face];
    Vector3f normal = Vector3f::Cross(corners[f[1]] - corners[f[0]], corners[f[3]] - corners[f[0]]);
    // If the fourth corner coincides with the first, the first cross product is zero; the one
    // taken at the second corner still gives the remaining triangle's normal.
    if (!(Vector3f::Magnitude(normal) > 1e-12f))
        normal = Vector3f::Cross(corners[f[2]] - corners[f[1]], corners[f[0]] - corners[f[1]]);
    if (!PlaneFacing(corners[f[0]], normal, center, plane))
        return false;
    // PlaneFacing keeps the center inside: flip to face out.
    plane.normal = -plane.normal;
    plane.distance = -plane.distance;
    return true;
}
} // namespace

// Collects the corners of the box's intersection with the frustum, or with the frustum swept along
// direction. The sweep has no ends, so it reaches both ways along the direction. An invalid box or
// fewer than three planes leaves out empty.
void ClipBoxToVolume(const Vector3f corners[8], const Vector3f& direction, const MinMaxBounds& box,
                     std::vector<Vector3f>& out)
{
    out.clear();
    if (!box.IsValid())
        return;
    Vector3f center(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < 8; ++i)
        center += corners[i];
    // The mean of the corners lies inside a convex frustum, so it can orient the planes whatever
    // the winding of the faces.
    center /= 8.0f;

    // The swept volume's planes, facing in. Along a direction, the sides are the planes through the
    // silhouette edges (one face towards the direction, the other not) that contain the direction;
    // without a direction, the frustum's own faces.
    Plane planes[12];
    int planeCount = 0;
    // The lines along the direction through silhouette corners are the volume's edges.
    int edgeCorners[12][2];
    int edgeCount = 0;
    Plane outward[6];
    bool faceValid[6];
    for (int f = 0; f < 6; ++f)
        faceValid[f] = FaceOutwardPlane(corners, f, center, outward[f]);
    const float directionLength = Vector3f::Magnitude(direction);
    const bool sweep = directionLength > 1e-12f && std::isfinite(directionLength);
    if (sweep)
    {
        const Vector3f d = direction / directionLength;
        for (const auto& edge : kVolumeEdges)
        {
            // For a box-shaped frustum swept from near to far, only the far face looks along d;
            // the sides give 0 and do not count. The four edges around the far face differ, giving
            // four side planes. A degenerate face counts as looking away.
            const bool towardsA = faceValid[edge[2]] && Vector3f::Dot(outward[edge[2]].normal, d) > 0.0f;
            const bool towardsB = faceValid[edge[3]] && Vector3f::Dot(outward[edge[3]].normal, d) > 0.0f;
            if (towardsA == towardsB)
                continue;
            const Vector3f& a = corners[edge[0]];
            const Vector3f& b = corners[edge[1]];
            if (PlaneFacing(a, Vector3f::Cross(b - a, d), center, planes[planeCount]))
            {
                ++planeCount;
                edgeCorners[edgeCount][0] = edge[0];
                edgeCorners[edgeCount][1] = edge[1];
                ++edgeCount;
            }
        }
    }
    else
    {
        for (int f = 0; f < 6; ++f)
        {
            if (!faceValid[f])
                continue;
            planes[planeCount] = outward[f];
            planes[planeCount].normal = -planes[planeCount].normal;
            planes[planeCount].distance = -planes[planeCount].distance;
            ++planeCount;
        }
    }
    // A flat or broken frustum bounds nothing that can be trusted.
    if (planeCount < 3)
        return;

    const Vector3f& lo = box.m_Min;
    const Vector3f& hi = box.m_Max;
    // Rounding error grows with the size of the coordinates, and a computed hit must still pass
    // the test against its own plane. A box diagonal of 500 and centers 2000 apart give a
    // tolerance of 0.02; below a scale of 1 it stays at 1e-5.
    const float scale = std::max(Vector3f::Magnitude(hi - lo), Vector3f::Magnitude(center - box.GetCenter()));
    const float tolerance = std::max(scale, 1.0f) * 1e-5f;
    const auto insideVolume = [&](const Vector3f& p) {
        for (int i = 0; i < planeCount; ++i)
            if (planes[i].GetDistanceToPoint(p) < -tolerance)
                return false;
        return true;
    };
    const auto insideBox = [&](const Vector3f& p) {
        return p.x >= lo.x - tolerance && p.x <= hi.x + tolerance && p.y >= lo.y - tolerance &&
               p.y <= hi.y + tolerance && p.z >= lo.z - tolerance && p.z <= hi.z + tolerance;
    };

    // The clipped box's corners are the box corners inside the volume, where box edges cross the
    // volume's sides inside it, and where the volume's edges (or the frustum's, without a sweep)
    // cross the box's faces inside the box.
    Vector3f boxCorners[8];
    // Bits 0, 1 and 2 of k choose the high side in x, y and z, so corner 5 is (hi.x, lo.y, hi.z).
    for (int k = 0; k < 8; ++k)
        boxCorners[k] = Vector3f((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
    for (const Vector3f& corner : boxCorners)
        if (insideVolume(corner))
            out.push_back(corner);
    for (int a = 0; a < 8; ++a)
    {
        for (int axis = 0; axis < 3; ++axis)
        {
            // Setting a bit that is already set gives b == a, so each of the twelve box edges is
            // visited once, from its low end.
            const int b = a | (1 << axis);
            if (b == a)
                continue;
            for (int i = 0; i < planeCount; ++i)
            {
                Vector3f hit;
                if (IntersectSegmentPlane(boxCorners[a], boxCorners[b], planes[i], hit) && insideVolume(hit))
                    out.push_back(hit);
            }
        }
    }
    const float axisMin[3] = {lo.x, lo.y, lo.z};
    const float axisMax[3] = {hi.x, hi.y, hi.z};
    const auto crossBoxFaces = [&](const Vector3f& origin, const Vector3f& along, bool segment) {
        const float o[3] = {origin.x, origin.y, origin.z};
        const float v[3] = {along.x, along.y, along.z};
        for (int axis = 0; axis < 3; ++axis)
        {
            if (std::fabs(v[axis]) < 1e-12f)
                continue;
            for (float face : {axisMin[axis], axisMax[axis]})
            {
                // From x = 2 with a step of 4, the face at x = 10 is met at t = 2: kept for an
                // endless line, skipped for a segment.
                const float t = (face - o[axis]) / v[axis];
                if (segment && (t < 0.0f || t > 1.0f))
                    continue;
                const Vector3f hit = origin + along * t;
                if (insideBox(hit) && insideVolume(hit))
                    out.push_back(hit);
            }
        }
    };
    if (sweep)
    {
        // Neighbouring silhouette edges share a corner, so the same line may be followed twice and
        // its hits repeated.
        for (int e = 0; e < edgeCount; ++e)
            for (int c = 0; c < 2; ++c)
                crossBoxFaces(corners[edgeCorners[e][c]], direction, false);
    }
    else
    {
        for (const auto& edge : kVolumeEdges)
            crossBoxFaces(corners[edge[0]], corners[edge[1]] - corners[edge[0]], true);
        // Only the unswept frustum has corners of its own; they belong to the result where the box
        // contains them.
        for (int k = 0; k < 8; ++k)
            if (insideBox(corners[k]))
                out.push_back(corners[k]);
    }
}
