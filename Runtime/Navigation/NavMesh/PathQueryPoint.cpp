/*
 * Answers local geometric questions about a navigation mesh: nearest polygon, closest point,
 * surface height, portals, walls and the nearest blocking edge. References are resolved through
 * m_NavMesh into a tile and polygon, whose links lead to the neighbours. Point queries build on
 * one another: the nearest polygon search asks for a closest point per candidate, which is a
 * boundary clamp followed by a height lookup. A border edge can link to several neighbours, so
 * portals are ranges from 0 to 255 along the edge, and what no link covers is wall. Two searches
 * walk outward from a start polygon and overwrite node pools held by the query object.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <cstring>

namespace
{
// Receives candidate polygons in batches and keeps the best one across all batches, so a single
// instance must serve one whole query. It stores the query, centre and filter as bare pointers,
// which must outlive it.
class NearestPolyQueryCollector : public nmNavPolyBatchCallback
{
public:
    NearestPolyQueryCollector(const nmPathQuery* query, const float* center, const nmLayerFilter* filter)
        : m_Query(query), m_Center(center), m_Filter(filter)
    {
    }

    void Process(const nmNavTile* tile, const nmNavPolyRef* refs, const nmNavPoly* const* polys, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            // The filter runs before the distance work, so a polygon sharing no bit with the mask
            // can never become the nearest, however close it is.
            if ((polys[i]->flags & m_Filter->m_WalkableMask) == 0)
                continue;
            float closest[3];
            m_Query->ClosestPointOnPoly(refs[i], m_Center, closest);
            const float d = nmVdistSqr(m_Center, closest);
            // The strict comparison keeps the first of several equally near polygons, so ties
            // depend on the order in which the mesh delivers them.
            if (d < m_NearestDistSqr)
            {
                m_NearestDistSqr = d;
                m_Nearest = refs[i];
                nmVcopy(m_NearestPoint, closest);
            }
        }
    }

    // Stays 0 when no polygon passed the filter; m_NearestPoint has no meaning in that case.
    nmNavPolyRef m_Nearest = 0;
    float m_NearestDistSqr = kNavFloatMax;
    float m_NearestPoint[3] = {0.0f, 0.0f, 0.0f};

private:
    const nmPathQuery* m_Query;
    const float* m_Center;
    const nmLayerFilter* m_Filter;
};

// A range along one polygon edge in portal units, where 0 is the edge's first vertex and 255 its
// second. A ref of 0 means nothing lies across that range.
struct WallInterval
{
    int tmin;
    int tmax;
    nmNavPolyRef ref;
};

// Insertion sort step that keeps the array ordered by tmin, which the gap detection in both
// callers relies on. Equal tmin values stay in insertion order. A full array drops the new
// interval without telling the caller.
void InsertWallInterval(WallInterval* ints, int& nints, int maxInts, int tmin, int tmax, nmNavPolyRef ref)
{
    if (nints + 1 > maxInts)
        return;
    int idx = 0;
    while (idx < nints && ints[idx].tmin <= tmin)
        ++idx;
    // Shifts from the back so that no interval is overwritten before it has been moved.
    for (int k = nints; k > idx; --k)
        ints[k] = ints[k - 1];
    ints[idx] = WallInterval{tmin, tmax, ref};
    ++nints;
}

// Appends one wall or portal segment; false when the output is full.
bool AppendWallSegment(float* segmentVerts, nmNavPolyRef* segmentRefs, int& n, int maxSegments, const float* va,
                       const float* vb, float tmin, float tmax, nmNavPolyRef ref)
{
    // n advances only when a segment is stored, so it stays equal to the number of valid entries
    // in both output arrays.
    if (n >= maxSegments)
        return false;
    // Six floats per segment: the start point, then the end point.
    float* seg = &segmentVerts[n * 6];
    nmVlerp(seg, va, vb, tmin);
    nmVlerp(seg + 3, va, vb, tmax);
    if (segmentRefs != nullptr)
        segmentRefs[n] = ref;
    ++n;
    return true;
}

// Keeps the edge parameter that the distance helper reports through its last argument and discards
// the distance.
float ClampedEdgeParam(const float* pt, const float* a, const float* b)
{
    float t;
    nmDistancePtSegSqr2D(pt, a, b, t);
    return t;
}

// Turns portal units into an edge fraction: 51 becomes 0.2 and 255 becomes 1.
constexpr float kPortalByteScale = 1.0f / 255.0f;
// The queue in FindLocalNeighbourhood does not reuse slots, so this bounds how many polygons one
// call can expand in total, the start polygon included.
constexpr int kMaxLocalNeighbourQueue = 48;
}

// Flattens the indexed vertices into consecutive x, y, z triples. The buffer must hold vertCount *
// 3 floats; callers here size it with kNavMaxVertsPerPoly.
int nmPathQuery::GetPolyVerts(const nmNavTile* tile, const nmNavPoly* poly, float* verts) const
{
    for (int i = 0; i < poly->vertCount; ++i)
        nmVcopy(&verts[i * 3], &tile->verts[poly->verts[i] * 3]);
    return poly->vertCount;
}

// Splits one edge into linked and unlinked ranges in order of tmin. A single border link over
// 64..128 gives 0..64 with ref 0, 64..128 with the link's ref, and 128..255 with ref 0. An edge
// without links gives one stretch 0..255 with ref 0. No layer filter is applied, so callers must
// judge the neighbours themselves.
int nmPathQuery::GetEdgeStretches(const nmNavTile* tile, const nmNavPoly* poly, int edge,
                                  EdgeStretch* stretches) const
{
    // Room for every linked stretch, the gap before each and the gap after the last.
    constexpr int kMaxLinkedStretches = (kMaxEdgeStretches - 1) / 2;
    // Each interval adds at most two stretches, a gap and itself, and one more may follow the
    // last, so this size keeps the writes below within kMaxEdgeStretches.
    WallInterval ints[kMaxLinkedStretches];
    int nints = 0;
    for (std::uint32_t i = poly->firstLink; i != kNavNullLink; i = tile->links[i].next)
    {
        const nmNavLink& link = tile->links[i];
        // A link with ref 0 is ignored, so its range comes out as a gap.
        if (link.edge != edge || link.ref == 0)
            continue;
        // Links inside a tile span their whole edge; border links only their portal.
        if (link.side == kNavSideNone)
            InsertWallInterval(ints, nints, kMaxLinkedStretches, 0, 255, link.ref);
        else
            InsertWallInterval(ints, nints, kMaxLinkedStretches, link.bmin, link.bmax, link.ref);
    }
    int n = 0;
    // Highest end reached so far. Taking the maximum rather than the latest end matters when links
    // overlap: after 0..200 and 50..100 the remaining gap starts at 200, not at 100.
    int covered = 0;
    for (int k = 0; k < nints; ++k)
    {
        if (ints[k].tmin > covered)
            stretches[n++] = EdgeStretch{covered, ints[k].tmin, 0};
        stretches[n++] = EdgeStretch{ints[k].tmin, ints[k].tmax, ints[k].ref};
        if (ints[k].tmax > covered)
            covered = ints[k].tmax;
    }
    if (covered < 255)
        stretches[n++] = EdgeStretch{covered, 255, 0};
    return n;
}

// Finds the neighbour behind one point of an edge, given as a fraction from 0 to 1. A fraction of
// 0.5 becomes 127.5, which falls inside a link covering 64..128. Returns 0 when the point lies on
// an unlinked part.
nmNavPolyRef nmPathQuery::LinkAcrossEdge(const nmNavTile* tile, const nmNavPoly* poly, int edge,
                                         float edgeParam) const
{
    EdgeStretch stretches[kMaxEdgeStretches];
    const int n = GetEdgeStretches(tile, poly, edge, stretches);
    const float at = edgeParam * 255.0f;
    for (int k = 0; k < n; ++k)
    {
        // Both bounds are inclusive, so a point exactly where two portals meet belongs to the one
        // with the lower tmin.
        if (stretches[k].ref != 0 && at >= float(stretches[k].tmin) && at <= float(stretches[k].tmax))
            return stretches[k].ref;
    }
    return 0;
}

// Hands the box to the mesh and lets the collector pick the winner. The returned status is that of
// the box query, so success alone does not mean a polygon was found; nearestRef must be checked
// for 0. nearestPt is written only when there is a result.
nmNavStatus nmPathQuery::FindNearestPoly(const float* center, const float* extents, const nmLayerFilter* filter,
                                         nmNavPolyRef* nearestRef, float* nearestPt) const
{
    // Cleared before the parameters are checked, so a rejected call also leaves a defined
    // reference.
    if (nearestRef != nullptr)
        *nearestRef = 0;
    if (center == nullptr || extents == nullptr || filter == nullptr)
        return kNavFailure | kNavInvalidParam;
    NearestPolyQueryCollector collector(this, center, filter);
    const nmNavStatus status = m_NavMesh->QueryPolygons(center, extents, &collector);
    if (nearestRef != nullptr)
        *nearestRef = collector.m_Nearest;
    if (collector.m_Nearest != 0 && nearestPt != nullptr)
        nmVcopy(nearestPt, collector.m_NearestPoint);
    return status;
}

// A position inside the outline is returned unchanged, height included. Outside it, the result
// lies on the nearest edge and takes its height from that edge.
nmNavStatus nmPathQuery::ClosestPointOnPolyBoundary(nmNavPolyRef ref, const float* pos, float* closest) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return kNavFailure | kNavInvalidParam;
    float verts[kNavMaxVertsPerPoly * 3] = {};
    const int nv = GetPolyVerts(tile, poly, verts);
    if (nmPointInPolygon(pos, verts, nv))
    {
        nmVcopy(closest, pos);
        return kNavSuccess;
    }
    float bestDist = kNavFloatMax;
    int bestEdge = 0;
    float bestT = 0.0f;
    // j trails i by one and starts at the last vertex, so edge j runs from vertex j to vertex i
    // and the closing edge is covered first.
    for (int i = 0, j = nv - 1; i < nv; j = i++)
    {
        float t;
        const float d = nmDistancePtSegSqr2D(pos, &verts[j * 3], &verts[i * 3], t);
        if (d < bestDist)
        {
            bestDist = d;
            bestEdge = j;
            bestT = t;
        }
    }
    // Rebuilds the same vertex order the distance test used, from bestEdge to its successor;
    // swapping the ends would mirror bestT.
    nmVlerp(closest, &verts[bestEdge * 3], &verts[((bestEdge + 1) % nv) * 3], bestT);
    return kNavSuccess;
}

// Tries its sources in a fixed order: the two endpoints for an off-mesh connection, then the
// height provider if one is set, then the tile's detail triangles. It fails when the tile has no
// detail data or no triangle yields a height at the position.
nmNavStatus nmPathQuery::GetPolyHeight(nmNavPolyRef ref, const float* pos, float* height) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return kNavFailure | kNavInvalidParam;
    if (poly->GetType() == kNavPolyTypeOffMeshConnection)
    {
        const float* v0 = &tile->verts[poly->verts[0] * 3];
        const float* v1 = &tile->verts[poly->verts[1] * 3];
        // The height is blended by relative distance to the ends. With ends at heights 0 and 10
        // and distances 1 and 3, the result is 1 / 4 * 10 = 2.5. A zero sum would divide by zero,
        // so the first end's height is used then.
        const float d0 = nmVdist(pos, v0);
        const float d1 = nmVdist(pos, v1);
        const float sum = d0 + d1;
        *height = sum > 0.0f ? v0[1] + d0 / sum * (v1[1] - v0[1]) : v0[1];
        return kNavSuccess;
    }
    if (m_HeightProvider != nullptr)
        return m_HeightProvider->GetHeight(tile, poly, pos, height);
    if (tile->header->flags & kNavTileNoDetail)
        return kNavFailure;
    // Detail meshes run parallel to the polygon array, so the polygon's offset within its tile
    // selects its mesh.
    const int polyIndex = int(poly - tile->polys);
    const nmNavDetailMesh& mesh = tile->detailMeshes[polyIndex];
    for (unsigned t = 0; t < mesh.triCount; ++t)
    {
        // Triangles are stored four values apart, of which the first three are the corner indices
        // used here.
        const std::uint16_t* tri = &tile->detailTris[(mesh.triBase + t) * 4];
        const float* v[3];
        for (int k = 0; k < 3; ++k)
        {
            // Corner indices below vertCount name the polygon's own vertices, and the rest
            // continue into the detail vertices. With five polygon vertices, index 7 is detail
            // vertex vertBase + 2.
            if (tri[k] < poly->vertCount)
                v[k] = &tile->verts[poly->verts[tri[k]] * 3];
            else
                v[k] = &tile->detailVerts[(mesh.vertBase + (tri[k] - poly->vertCount)) * 3];
        }
        float h;
        if (nmClosestHeightPointTriangle(pos, v[0], v[1], v[2], h))
        {
            *height = h;
            return kNavSuccess;
        }
    }
    return kNavFailure | kNavInvalidParam;
}

// Clamps the position to the polygon's outline first and then replaces the height with that of the
// surface. If no height can be found, the one from the clamp remains and the call still succeeds.
nmNavStatus nmPathQuery::ClosestPointOnPoly(nmNavPolyRef ref, const float* pos, float* closest) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return kNavFailure | kNavInvalidParam;
    if (poly->GetType() == kNavPolyTypeOffMeshConnection)
    {
        const float* v0 = &tile->verts[poly->verts[0] * 3];
        const float* v1 = &tile->verts[poly->verts[1] * 3];
        // A connection has no area, so the answer is whichever endpoint is nearer; equal distances
        // choose the second.
        nmVcopy(closest, nmVdistSqr(pos, v0) < nmVdistSqr(pos, v1) ? v0 : v1);
        return kNavSuccess;
    }
    // The status can be ignored because this call fails only on an unresolvable reference, and the
    // same one was resolved just above.
    ClosestPointOnPolyBoundary(ref, pos, closest);
    float h;
    if (!nmStatusFailed(GetPolyHeight(ref, closest, &h)))
    {
        closest[1] = h;
        return kNavSuccess;
    }
    if (tile->header->flags & kNavTileNoDetail)
    {
        // No detail meshes: the polygon's own plane through its fan triangles.
        const float* v0 = &tile->verts[poly->verts[0] * 3];
        // Each triangle joins vertex 0 to two consecutive vertices, so a quad is tested as 0, 1, 2
        // and then 0, 2, 3.
        for (int i = 2; i < poly->vertCount; ++i)
        {
            if (nmClosestHeightPointTriangle(closest, v0, &tile->verts[poly->verts[i - 1] * 3],
                                             &tile->verts[poly->verts[i] * 3], h))
            {
                closest[1] = h;
                break;
            }
        }
    }
    return kNavSuccess;
}

// Gives the segment through which a path passes between two linked polygons. Off-mesh connections
// have no width, so left and right receive the same point. The optional type outputs are filled
// before any failure is returned, with 0 for a reference that could not be resolved.
nmNavStatus nmPathQuery::GetPortalPoints(nmNavPolyRef from, nmNavPolyRef to, float* left, float* right,
                                         unsigned char* fromType, unsigned char* toType) const
{
    const nmDynamicOffMeshCon* fromCon = m_NavMesh->GetDynamicOffMeshConnection(from);
    const nmDynamicOffMeshCon* toCon = m_NavMesh->GetDynamicOffMeshConnection(to);
    const nmNavTile* fromTile = nullptr;
    const nmNavPoly* fromPoly = nullptr;
    const nmNavTile* toTile = nullptr;
    const nmNavPoly* toPoly = nullptr;
    // Failure is only recorded here, because dynamic connections are handled below without needing
    // a tile or polygon.
    const bool fromValid = !nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(from, &fromTile, &fromPoly));
    const bool toValid = !nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(to, &toTile, &toPoly));
    if (fromType != nullptr)
        *fromType = fromCon != nullptr ? unsigned(kNavPolyTypeOffMeshConnection) : (fromValid ? fromPoly->GetType() : 0);
    if (toType != nullptr)
        *toType = toCon != nullptr ? unsigned(kNavPolyTypeOffMeshConnection) : (toValid ? toPoly->GetType() : 0);

    // Dynamic connections are linked through the runtime link records rather than the tile's own
    // links, so this case must be settled before the validity check.
    if (fromCon != nullptr || toCon != nullptr)
    {
        const nmTileRuntimeLinks* record;
        for (int i = m_NavMesh->GetFirstExtraLink(from, &record); i != -1;)
        {
            const nmNavLink& link = record->links[i];
            // Translates the list terminator to the -1 the loop tests for.
            i = link.next == kNavNullLink ? -1 : int(link.next);
            if (link.ref != to)
                continue;
            const nmDynamicOffMeshCon* con = fromCon != nullptr ? fromCon : toCon;
            // The link's edge tells which end of the connection is being joined: 0 for the start,
            // anything else for the end.
            const float* p = link.edge == 0 ? con->start : con->end;
            nmVcopy(left, p);
            nmVcopy(right, p);
            return kNavSuccess;
        }
        return kNavFailure;
    }
    if (!fromValid || !toValid)
        return kNavFailure | kNavInvalidParam;

    const nmNavLink* link = nullptr;
    // The first link to the target decides, even if several lead there.
    for (std::uint32_t i = fromPoly->firstLink; i != kNavNullLink; i = fromTile->links[i].next)
    {
        if (fromTile->links[i].ref == to)
        {
            link = &fromTile->links[i];
            break;
        }
    }
    if (link == nullptr)
        return kNavFailure | kNavInvalidParam;

    // For links leaving a connection polygon, edge is the index of an endpoint vertex rather than
    // of a side.
    if (fromPoly->GetType() == kNavPolyTypeOffMeshConnection)
    {
        if (link->edge >= fromPoly->vertCount)
            return kNavFailure | kNavInvalidParam;
        const float* v = &fromTile->verts[fromPoly->verts[link->edge] * 3];
        nmVcopy(left, v);
        nmVcopy(right, v);
        return kNavSuccess;
    }
    // The forward link does not tell which endpoint is touched, so the connection's own links are
    // searched for the one leading back.
    if (toPoly->GetType() == kNavPolyTypeOffMeshConnection)
    {
        for (std::uint32_t i = toPoly->firstLink; i != kNavNullLink; i = toTile->links[i].next)
        {
            const nmNavLink& back = toTile->links[i];
            if (back.ref != from || back.edge >= toPoly->vertCount)
                continue;
            const float* v = &toTile->verts[toPoly->verts[back.edge] * 3];
            nmVcopy(left, v);
            nmVcopy(right, v);
            return kNavSuccess;
        }
        return kNavFailure | kNavInvalidParam;
    }
    if (link->edge >= fromPoly->vertCount)
        return kNavFailure | kNavInvalidParam;
    const float* v0 = &fromTile->verts[fromPoly->verts[link->edge] * 3];
    const float* v1 = &fromTile->verts[fromPoly->verts[(link->edge + 1) % fromPoly->vertCount] * 3];
    // A portal over the full edge copies the vertices directly, which avoids interpolation
    // rounding. Links inside a tile take this path whatever their bounds hold.
    if (link->side == kNavSideNone || (link->bmin == 0 && link->bmax == 255))
    {
        nmVcopy(left, v0);
        nmVcopy(right, v1);
        return kNavSuccess;
    }
    // A link with bounds 51 and 204 yields the part of the edge from 0.2 to 0.8. The clamps below
    // keep rounding from pushing an end past the edge.
    const float tmin = link->bmin * kPortalByteScale;
    const float tmax = link->bmax * kPortalByteScale;
    nmVlerp(left, v0, v1, tmin > 0.0f ? tmin : 0.0f);
    nmVlerp(right, v0, v1, tmax < 1.0f ? tmax : 1.0f);
    return kNavSuccess;
}

bool nmPathQuery::GetEdgeEndpoints(nmNavPolyRef ref, int edge, float* a, float* b) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return false;
    // Callers may pass a stored edge of -1, meaning that no edge was crossed, so negative values
    // are rejected too.
    if (edge < 0 || edge >= poly->vertCount)
        return false;
    nmVcopy(a, &tile->verts[poly->verts[edge] * 3]);
    nmVcopy(b, &tile->verts[poly->verts[(edge + 1) % poly->vertCount] * 3]);
    return true;
}

std::uint32_t nmPathQuery::GetPolyFlags(nmNavPolyRef ref) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return 0;   // an unknown polygon passes no layer mask
    return poly->flags;
}

// Lists the stretches of a polygon's outline that block movement, and portals as well when
// segmentRefs is given. A full output does not stop the walk: kNavBufferTooSmall is added to the
// status and segmentCount holds the number actually stored.
nmNavStatus nmPathQuery::GetPolyWallSegments(nmNavPolyRef ref, const nmLayerFilter* filter, float* segmentVerts,
                                             nmNavPolyRef* segmentRefs, int* segmentCount, int maxSegments) const
{
    *segmentCount = 0;
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return kNavFailure | kNavInvalidParam;
    nmNavStatus status = kNavSuccess;
    int n = 0;
    const bool storePortals = segmentRefs != nullptr;
    const nmNavPolyRef base = m_NavMesh->GetPolyRefBase(tile);
    constexpr int kMaxIntervals = 16;
    for (int i = 0, j = poly->vertCount - 1; i < poly->vertCount; j = i++)
    {
        const float* vj = &tile->verts[poly->verts[j] * 3];
        const float* vi = &tile->verts[poly->verts[i] * 3];
        // A border edge carries its neighbours in the link list, while an inner edge names a
        // single neighbour directly in neis.
        if (poly->neis[j] & kNavExternalLink)
        {
            WallInterval ints[kMaxIntervals];
            int nints = 0;
            for (std::uint32_t k = poly->firstLink; k != kNavNullLink; k = tile->links[k].next)
            {
                const nmNavLink& link = tile->links[k];
                if (link.edge != j || link.ref == 0)
                    continue;
                const nmNavTile* neiTile;
                const nmNavPoly* neiPoly;
                if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(link.ref, &neiTile, &neiPoly)))
                    continue;
                // A neighbour that fails the filter is left out, so its range turns into wall.
                if (neiPoly->flags & filter->m_WalkableMask)
                    InsertWallInterval(ints, nints, kMaxIntervals, link.bmin, link.bmax, link.ref);
            }
            // Two sentinels bracket the edge so that the gaps before the first portal and after
            // the last need no special case. One portal over 64..128 gives the list -1..0,
            // 64..128, 255..256, and hence walls 0..64 and 128..255.
            InsertWallInterval(ints, nints, kMaxIntervals, -1, 0, 0);
            InsertWallInterval(ints, nints, kMaxIntervals, 255, 256, 0);
            // Starts at 1 because every step looks back at the previous interval, and entry 0 is
            // normally the leading sentinel.
            for (int k = 1; k < nints; ++k)
            {
                if (storePortals && ints[k].ref != 0)
                {
                    if (!AppendWallSegment(segmentVerts, segmentRefs, n, maxSegments, vj, vi,
                                           ints[k].tmin * kPortalByteScale, ints[k].tmax * kPortalByteScale,
                                           ints[k].ref))
                        status |= kNavBufferTooSmall;
                }
                const int imin = ints[k - 1].tmax;
                const int imax = ints[k].tmin;
                // Equal bounds mean the two intervals touch, so there is no wall between them.
                if (imin != imax &&
                    !AppendWallSegment(segmentVerts, segmentRefs, n, maxSegments, vj, vi, imin * kPortalByteScale,
                                       imax * kPortalByteScale, 0))
                    status |= kNavBufferTooSmall;
            }
            continue;
        }
        nmNavPolyRef neiRef = 0;
        if (poly->neis[j] != 0)
        {
            // neis holds the polygon index plus one, leaving 0 free to mean no neighbour.
            neiRef = base | std::uint32_t(poly->neis[j] - 1);
            if (!storePortals && (tile->polys[poly->neis[j] - 1].flags & filter->m_WalkableMask) != 0)
                continue;
            // Reaching this line means the neighbour failed the filter, so the edge counts as a
            // plain wall.
            if (!storePortals)
                neiRef = 0;
        }
        if (!AppendWallSegment(segmentVerts, segmentRefs, n, maxSegments, vj, vi, 0.0f, 1.0f, neiRef))
            status |= kNavBufferTooSmall;
    }
    *segmentCount = n;
    return status;
}

// Breadth-first walk over links that gathers walkable polygons whose entry portal lies within the
// radius of the centre. It uses the tiny pool, so the main pool and any sliced search in it are
// untouched. Results come in visiting order, start polygon first, with a parent of 0 for the
// start.
nmNavStatus nmPathQuery::FindLocalNeighbourhood(nmNavPolyRef startRef, const float* centerPos, float radius,
                                                const nmLayerFilter* filter, nmNavPolyRef* resultRef,
                                                nmNavPolyRef* resultParent, int* resultCount, int maxResult)
{
    *resultCount = 0;
    if (!m_NavMesh->IsValidPolyRef(startRef))
        return kNavFailure | kNavInvalidParam;
    m_TinyNodePool.Clear();
    nmSearchNode* startNode = m_TinyNodePool.GetNode(startRef);
    startNode->pidxAndFlags = 0;
    // Closed means already seen here; marking the start keeps the walk from returning to it.
    startNode->SetClosed();

    nmSearchNode* queue[kMaxLocalNeighbourQueue];
    int head = 0, tail = 0;
    queue[tail++] = startNode;
    const float radiusSqr = radius * radius;
    nmNavStatus status = kNavSuccess;
    int n = 0;
    if (n < maxResult)
    {
        resultRef[n] = startRef;
        if (resultParent != nullptr)
            resultParent[n] = 0;
        ++n;
    }
    else
        status |= kNavBufferTooSmall;

    while (head < tail)
    {
        nmSearchNode* cur = queue[head++];
        const nmNavPolyRef curRef = cur->id;
        const nmNavTile* curTile;
        const nmNavPoly* curPoly;
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(curRef, &curTile, &curPoly)))
            continue;
        for (std::uint32_t i = curPoly->firstLink; i != kNavNullLink; i = curTile->links[i].next)
        {
            const nmNavPolyRef neighbourRef = curTile->links[i].ref;
            if (neighbourRef == 0)
                continue;
            nmSearchNode* neighbourNode = m_TinyNodePool.GetNode(neighbourRef);
            // A null node means the pool has no room, and the neighbour is then passed over.
            if (neighbourNode == nullptr || neighbourNode->IsClosed())
                continue;
            const nmNavTile* neighbourTile;
            const nmNavPoly* neighbourPoly;
            if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(neighbourRef, &neighbourTile, &neighbourPoly)))
                continue;
            if (neighbourPoly->GetType() == kNavPolyTypeOffMeshConnection)
                continue;
            if ((neighbourPoly->flags & filter->m_WalkableMask) == 0)
                continue;
            float va[3], vb[3];
            if (nmStatusFailed(GetPortalPoints(curRef, neighbourRef, va, vb, nullptr, nullptr)))
                continue;
            float tseg;
            // The distance is measured to the portal, not to the polygon, so a large neighbour
            // counts only if it can be entered within the radius.
            if (nmDistancePtSegSqr2D(centerPos, va, vb, tseg) > radiusSqr)
                continue;

            // Closed before the overlap test, so a polygon rejected there is not examined again
            // through another neighbour.
            neighbourNode->SetClosed();
            neighbourNode->SetParent(m_TinyNodePool.GetNodeIdx(cur));

            float pa[kNavMaxVertsPerPoly * 3];
            const int npa = GetPolyVerts(neighbourTile, neighbourPoly, pa);
            bool overlap = false;
            // Compares the candidate with accepted polygons in 2D, so a floor crossing above or
            // below one of them is dropped and not expanded. Accepted polygons linked from the
            // current one are exempt.
            for (int k = 0; k < n && !overlap; ++k)
            {
                const nmNavPolyRef pastRef = resultRef[k];
                bool connected = false;
                for (std::uint32_t l = curPoly->firstLink; l != kNavNullLink; l = curTile->links[l].next)
                {
                    if (curTile->links[l].ref == pastRef)
                    {
                        connected = true;
                        break;
                    }
                }
                if (connected)
                    continue;
                const nmNavTile* pastTile;
                const nmNavPoly* pastPoly;
                if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(pastRef, &pastTile, &pastPoly)))
                    continue;
                float pb[kNavMaxVertsPerPoly * 3];
                const int npb = GetPolyVerts(pastTile, pastPoly, pb);
                overlap = nmOverlapPolyPoly2D(pa, npa, pb, npb);
            }
            if (overlap)
                continue;
            if (n < maxResult)
            {
                resultRef[n] = neighbourRef;
                if (resultParent != nullptr)
                    resultParent[n] = curRef;
                ++n;
            }
            else
                status |= kNavBufferTooSmall;
            // Expansion goes on even when the result array is full, but stops adding polygons once
            // the queue is full.
            if (tail < kMaxLocalNeighbourQueue)
                queue[tail++] = neighbourNode;
        }
    }
    *resultCount = n;
    return status;
}

// Best-first search for the nearest barrier around a position. Nodes are ordered by straight
// distance from the centre to the stretch they were entered through, not by path length, so the
// first blocked node popped is the nearest one reached. blockingFlags receives the flags of a
// polygon that fails the filter, or 0 for an unlinked wall.
nmNavStatus nmPathQuery::FindClosestEdge(nmNavPolyRef startRef, const float* centerPos, const nmLayerFilter* filter,
                                         float* hitPos, float* hitNormal, std::uint32_t* blockingFlags)
{
    if (!m_NavMesh->IsValidPolyRef(startRef) || m_NodePool.GetMaxNodes() == 0)
        return kNavFailure;
    m_NodePool.Clear();
    m_OpenList.Clear();
    // The main pool is shared with the sliced search, which loses its state here.
    ClearSlicedQuery();
    nmSearchNode* startNode = m_NodePool.GetNode(startRef);
    nmVcopy(startNode->pos, centerPos);
    startNode->pidxAndFlags = 0;
    startNode->cost = 0.0f;
    startNode->total = 0.0f;
    startNode->SetOpen();
    // Node indices start at 1, as 0 stands for no parent, hence the offset. The array remembers
    // which edge of the parent led to each node; the start has none.
    m_NodeEdges[m_NodePool.GetNodeIdx(startNode) - 1] = -1;
    m_OpenList.Push(startNode);

    nmSearchNode* stop = nullptr;
    std::uint32_t flags = 0;
    while (!m_OpenList.Empty() && stop == nullptr)
    {
        nmSearchNode* best = m_OpenList.Pop();
        best->SetClosed();
        // Node id 0 is the wall node and has no polygon, so it must be recognised before the
        // lookup below.
        if (best->id == 0)
        {
            stop = best;
            flags = 0;
            break;
        }
        const nmNavTile* tile;
        const nmNavPoly* poly;
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(best->id, &tile, &poly)))
            continue;
        // The filter is checked when a node is popped rather than when it is added, so an
        // unwalkable polygon competes by distance like a wall.
        if ((poly->flags & filter->m_WalkableMask) == 0)
        {
            stop = best;
            flags = poly->flags;
            break;
        }
        for (int i = 0, j = poly->vertCount - 1; i < poly->vertCount; j = i++)
        {
            const float* vj = &tile->verts[poly->verts[j] * 3];
            const float* vi = &tile->verts[poly->verts[i] * 3];
            // Every stretch is reached at its own nearest point, so the unlinked part of a
            // partly linked border edge is a wall like any other.
            EdgeStretch stretches[kMaxEdgeStretches];
            const int nstretches = GetEdgeStretches(tile, poly, j, stretches);
            for (int k = 0; k < nstretches; ++k)
            {
                const nmNavPolyRef r = stretches[k].ref;
                // Unlinked stretches all have ref 0 and so share one node, which ends up holding
                // the nearest wall found so far.
                nmSearchNode* node = m_NodePool.FindNode(r);
                if (node != nullptr && node->IsClosed())
                    continue;
                float a[3], b[3], pt[3];
                nmVlerp(a, vj, vi, stretches[k].tmin * kPortalByteScale);
                nmVlerp(b, vj, vi, stretches[k].tmax * kPortalByteScale);
                nmVlerp(pt, a, b, ClampedEdgeParam(centerPos, a, b));
                const float d = nmVdist(centerPos, pt);
                if (node == nullptr)
                {
                    node = m_NodePool.GetNode(r);
                    if (node == nullptr)
                        continue;
                    node->pidxAndFlags = 0;
                    node->SetOpen();
                }
                else if (!(d < node->cost))
                    continue;
                // Must be read before SetParent below. A fresh node still has parent 0 and needs a
                // push, while a known one is already in the open list and only has to be
                // reordered.
                const bool isNew = node->GetParent() == 0;
                nmVcopy(node->pos, pt);
                node->cost = d;
                node->total = d;
                node->SetParent(m_NodePool.GetNodeIdx(best));
                m_NodeEdges[m_NodePool.GetNodeIdx(node) - 1] = j;
                if (isNew)
                    m_OpenList.Push(node);
                else
                    m_OpenList.Modify(node);
            }
        }
    }
    if (stop == nullptr)
        return kNavSuccess;

    if (blockingFlags != nullptr)
        *blockingFlags = flags;
    // The edge that was hit belongs to the parent, the polygon from which the barrier was reached.
    const nmSearchNode* parent = m_NodePool.GetNodeAtIdx(stop->GetParent());
    // A start polygon that fails the filter has no edge to report.
    if (parent == nullptr)
        return kNavFailure;
    float a[3], b[3];
    if (!GetEdgeEndpoints(parent->id, m_NodeEdges[m_NodePool.GetNodeIdx(stop) - 1], a, b))
        return kNavFailure;
    nmVcopy(hitPos, stop->pos);
    // Turns the edge a quarter turn in the horizontal plane: an edge from (0, 0, 0) to (1, 0, 0)
    // gives the normal (0, 0, -1).
    nmVset(hitNormal, b[2] - a[2], 0.0f, a[0] - b[0]);
    nmVnormalize(hitNormal);
    return kNavSuccess;
}
