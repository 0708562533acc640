/*
 * Answers spatial questions against the asset's nav mesh: rays, nearest points, edges, paths and a
 * triangle export. The point queries first snap their input to a polygon through Snap, then run
 * the query object from that polygon and copy the outcome into the caller's record. Paths take two
 * steps: CalculatePolygonPath fills a record with polygons and snapped end points, and
 * CalculatePathCorners turns that record into corner points. A null m_Query means that there is no
 * mesh to ask, and each public method then gives its empty answer.
 */
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"

#include <cmath>

namespace
{
float Distance(const Vector3f& a, const Vector3f& b)
{
    return Vector3f::Magnitude(Vector3f(a.x - b.x, a.y - b.y, a.z - b.z));
}

constexpr int kPathSearchIterations = 65535;
} // namespace

nmNavPolyRef NavMesh::Snap(const Vector3f& point, const Vector3f& extents, const nmLayerFilter& filter,
                           Vector3f& snapped) const
{
    nmNavPolyRef ref = 0;
    // A search can succeed and still find no polygon, so callers test for reference 0, which
    // covers both cases. The snapped point has meaning only when the reference is not 0.
    if (nmStatusFailed(m_Query->FindNearestPoly(point.GetPtr(), extents.GetPtr(), &filter, &ref, snapped.GetPtr())))
        return 0;
    return ref;
}

bool NavMesh::Raycast(NavMeshHitRecord& hit, const Vector3f& source, const Vector3f& target,
                      const nmLayerFilter& filter) const
{
    // Reset before any early return, so that a failed query does not leave an older hit in the
    // record.
    hit.SetReset();
    // A ray toward a point that is not a number would hand that point back as where it ended.
    if (!IsFinite(source) || !IsFinite(target))
        return false;
    Vector3f snapped;
    const nmNavPolyRef start = m_Query != nullptr ? Snap(source, m_QueryExtents, filter, snapped) : 0;
    if (start == 0)
        return false;
    // Starting at 1 means "reached the target" unless the ray reports an earlier stop.
    float t = 1.0f;
    float normal[3] = {0.0f, 0.0f, 0.0f};
    std::uint32_t endFlags = 0;
    // Left untouched when the surface has no height at the end point.
    float endHeight = std::nanf("");
    if (nmStatusFailed(m_Query->RaycastWithCost(start, snapped.GetPtr(), target.GetPtr(), &filter, &t, normal,
                                                &endFlags, nullptr, &endHeight)))
        return false;
    // The ray runs from the snapped point; the distance is measured from the source as given.
    const bool stopped = t < 1.0f;
    // Only a t below 1 is used as a fraction: from (0, 0, 0) to (10, 0, 0), t = 0.25 ends at (2.5,
    // 0, 0). Otherwise the end is the target itself, free of interpolation error. Its height is
    // then replaced by the surface height when one was found.
    const Vector3f end = stopped ? Vector3f::Lerp(snapped, target, t) : target;
    hit.position = Vector3f(end.x, std::isnan(endHeight) ? end.y : endHeight, end.z);
    hit.normal = Vector3f(normal[0], normal[1], normal[2]);
    hit.mask = std::int32_t(endFlags);
    hit.distance = Distance(hit.position, source);
    hit.hit = stopped ? 1 : 0;
    // False covers both a failed query and an unobstructed ray; after the latter the record still
    // holds the end point and distance, with hit at 0.
    return stopped;
}

bool NavMesh::SamplePosition(NavMeshHitRecord& hit, const Vector3f& source, const nmLayerFilter& filter,
                             float maxDistance) const
{
    hit.SetReset();
    Vector3f nearest;
    const Vector3f extents(maxDistance, maxDistance, maxDistance);
    const nmNavPolyRef ref = m_Query != nullptr ? Snap(source, extents, filter, nearest) : 0;
    if (ref == 0)
        return false;
    // The box reaches up to sqrt(3) times the distance along its diagonals; a distance that is
    // not a number accepts nothing.
    const float distance = Distance(nearest, source);
    // With maxDistance 1, a point off by (0.9, 0, 0.9) lies inside the search box but about 1.27
    // away, so it is refused. The test is written negated so that NaN fails it too.
    if (!(distance <= maxDistance))
        return false;
    hit.position = nearest;
    hit.distance = distance;
    hit.mask = std::int32_t(m_Query->GetPolyFlags(ref));
    hit.hit = 1;
    return true;
}

bool NavMesh::FindClosestEdge(NavMeshHitRecord& hit, const Vector3f& source, const nmLayerFilter& filter) const
{
    hit.SetReset();
    Vector3f snapped;
    const nmNavPolyRef start = m_Query != nullptr ? Snap(source, m_QueryExtents, filter, snapped) : 0;
    if (start == 0)
        return false;
    Vector3f position = snapped;
    Vector3f normal = Vector3f::zero;
    std::uint32_t flags = 0;
    if (nmStatusFailed(
            m_Query->FindClosestEdge(start, snapped.GetPtr(), &filter, position.GetPtr(), normal.GetPtr(), &flags)))
        return false;
    hit.position = position;
    hit.normal = normal;
    hit.mask = std::int32_t(flags);
    // Measured from the caller's point, so it includes the offset made by snapping.
    hit.distance = Distance(position, source);
    hit.hit = 1;
    return true;
}

int NavMesh::CalculatePolygonPath(NavMeshPathRecord& path, const Vector3f& source, const Vector3f& target,
                                  const nmLayerFilter& filter) const
{
    if (m_Query == nullptr)
    {
        path.Invalidate();
        return 0;
    }
    Vector3f snappedTarget, snappedSource;
    const nmNavPolyRef endRef = Snap(target, m_QueryExtents, filter, snappedTarget);
    // The source is looked up only once the target has a polygon, so startRef is 0 when either end
    // is off the mesh, and one test covers both.
    const nmNavPolyRef startRef = endRef != 0 ? Snap(source, m_QueryExtents, filter, snappedSource) : 0;
    if (startRef == 0)
    {
        path.Invalidate();
        return 0;
    }

    // Only the walkable mask is the caller's: the costs are the project's.
    nmLayerFilter projectFilter = filter;
    if (const NavMeshLayers* layers = NavMeshLayers::Get())
    {
        for (unsigned i = 0; i < NavMeshLayers::kLayerCount; ++i)
            projectFilter.SetLayerCost(i, layers->GetLayer(i).cost);
    }
    int count = 0;
    // The sliced search is run to its end within this call: start, one update with a large
    // iteration budget, then the result. Each step runs only if the one before did not fail.
    nmNavStatus status = m_Query->InitSlicedFindPath(startRef, endRef, snappedSource.GetPtr(),
                                                     snappedTarget.GetPtr(), &projectFilter);
    if (!nmStatusFailed(status))
        status = m_Query->UpdateSlicedFindPath(kPathSearchIterations, nullptr);
    if (!nmStatusFailed(status))
        status = m_Query->FinalizeSlicedFindPath(path.polygons, &count, NavMeshPathRecord::kMaxPolygons);
    else
        count = 0;

    path.revision = m_NavMesh->GetRevision();
    path.polygonCount = count;
    path.sourcePosition = snappedSource;
    path.targetPosition = snappedTarget;
    if (!nmStatusFailed(status) && count > 0)
    {
        // A partial result means that the polygons stop short of the target. The path then ends at
        // the point of its last polygon closest to the target, so that corners are not drawn
        // toward a place the path cannot reach.
        if ((status & kNavPartialResult) == 0)
        {
            path.status = NavMeshPathRecord::kComplete;
            return count;
        }
        Vector3f closest;
        if (!nmStatusFailed(m_Query->ClosestPointOnPoly(path.polygons[count - 1], snappedTarget.GetPtr(),
                                                        closest.GetPtr())))
        {
            path.targetPosition = closest;
            path.status = NavMeshPathRecord::kPartial;
            return count;
        }
    }
    // polygonCount may still be above 0 here; the status and the returned 0 are what mark the path
    // as invalid.
    path.status = NavMeshPathRecord::kInvalid;
    return 0;
}

int NavMesh::CalculatePathCorners(Vector3f* corners, int maxCorners, const NavMeshPathRecord& path) const
{
    // The count comes from the caller's record, so it is checked against the fixed polygon array
    // before the query walks that array.
    if (m_Query == nullptr || corners == nullptr || maxCorners <= 0 || path.polygonCount <= 0 ||
        path.polygonCount > NavMeshPathRecord::kMaxPolygons)
        return 0;
    // The query writes corners as a flat run of floats, which fits a Vector3f array only without
    // padding.
    static_assert(sizeof(Vector3f) == 3 * sizeof(float));
    int count = 0;
    const nmNavStatus status =
        m_Query->FindStraightPath(path.sourcePosition.GetPtr(), path.targetPosition.GetPtr(), path.polygons,
                                  path.polygonCount, corners[0].GetPtr(), nullptr, nullptr, &count, maxCorners);
    // Any detail bit (a corner list cut short above all) makes the answer unusable.
    return status == kNavSuccess ? count : 0;
}

// Appends to the three arrays without clearing them: three indices and one layer entry per
// triangle.
void NavMesh::Triangulate(dynamic_array<Vector3f>& vertices, dynamic_array<std::int32_t>& indices,
                          dynamic_array<std::int32_t>& layers) const
{
    if (m_Query == nullptr)
        return;
    const nmTiledNavMesh* mesh = m_NavMesh;
    // Every slot is visited: tiles need not fill the first slots.
    for (int i = 0; i < mesh->GetTileCapacity(); ++i)
    {
        const nmNavTile* tile = mesh->GetTile(i);
        if (tile == nullptr || tile->header == nullptr)
            continue;
        const nmNavPolyRef base = mesh->GetPolyRefBase(tile);
        for (int p = 0; p < tile->header->polyCount; ++p)
        {
            const nmNavPoly& poly = tile->polys[p];
            // Fewer than three corners make no triangle; off-mesh connections are stored as such
            // two-point polygons.
            if (poly.vertCount <= 2)
                continue;
            // Polygons never share output vertices.
            const std::int32_t first = std::int32_t(vertices.size());
            for (int k = 0; k < poly.vertCount; ++k)
            {
                const float* v = &tile->verts[poly.verts[k] * 3];
                float height = v[1];
                // The polygon index is combined with the tile's base reference to name the
                // polygon. The height comes from the surface query; on failure it is put back to
                // the stored vertex height, in case the call changed it.
                if (nmStatusFailed(m_Query->GetPolyHeight(base | std::uint32_t(p), v, &height)))
                    height = v[1];
                vertices.push_back(Vector3f(v[0], height, v[2]));
            }
            // Convex polygons are cut into a fan around their first vertex. With first = 10 and
            // five corners the triangles are (10, 11, 12), (10, 12, 13) and (10, 13, 14).
            for (int k = 2; k < poly.vertCount; ++k)
            {
                indices.push_back(first);
                indices.push_back(first + k - 1);
                indices.push_back(first + k);
                layers.push_back(std::int32_t(poly.GetArea()));
            }
        }
    }
}
