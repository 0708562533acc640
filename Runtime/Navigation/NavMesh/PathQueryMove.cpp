/*
 * Follows paths and rays across the mesh: it pulls a polygon path into straight corners, slides a
 * position along the surface, and casts a ray either for its hit or for its travel cost. The
 * geometry is decided in the xz plane, with heights copied or interpolated afterwards.
 * FindStraightPath is given its polygons and asks for the portals between them, while the other
 * three discover the next polygon through edges and links and test it against the filter's mask.
 * MoveAlongSurface alone changes the query object, using the small node pool both to mark visited
 * polygons and to store the way back.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <cmath>
#include <utility>

namespace
{
// The queue is not circular, so this bounds how many polygons one move can examine, the start
// included. Neighbours found once it is full are marked closed but not expanded.
constexpr int kMaxSurfaceMoveQueue = 48;
// Rays over malformed data could revisit polygons without advancing; no real
// ray crosses this many polygons.
constexpr int kMaxRaycastSteps = 1 << 16;

// Corner output of the straight path; returns true when the walk must stop.
struct StraightPathWriter
{
    float* points;
    unsigned char* flags;
    nmNavPolyRef* refs;
    int count;
    int max;

    // Stores the corner before comparing count with max, so one free slot is required on entry.
    // Returning true on the last slot keeps that rule as long as the caller stops then. status is
    // written only when the result is true.
    bool Append(const float* pos, unsigned char flag, nmNavPolyRef ref, nmNavStatus& status)
    {
        // A corner at the position of the previous one takes no new slot; it overwrites that
        // corner's flag and reference, so the latest label wins.
        if (count > 0 && nmVequal(&points[(count - 1) * 3], pos))
        {
            if (flags != nullptr)
                flags[count - 1] = flag;
            if (refs != nullptr)
                refs[count - 1] = ref;
            return false;
        }
        nmVcopy(&points[count * 3], pos);
        if (flags != nullptr)
            flags[count] = flag;
        if (refs != nullptr)
            refs[count] = ref;
        ++count;
        if (flag == kNavStraightPathEnd || count >= max)
        {
            status = kNavSuccess | (count >= max ? kNavBufferTooSmall : 0);
            return true;
        }
        return false;
    }
};

unsigned char CornerFlag(nmNavPolyRef ref, unsigned char type)
{
    // The walk stores reference 0 for a funnel side that lies on the end position, so 0 is tested
    // first and the type is then irrelevant.
    if (ref == 0)
        return kNavStraightPathEnd;
    if (type == kNavPolyTypeOffMeshConnection)
        return kNavStraightPathOffMeshConnection;
    return 0;
}

// Height of the edge a-b under the xz position of p.
float EdgeHeightAt(const float* p, const float* a, const float* b)
{
    const float ex = b[0] - a[0], ez = b[2] - a[2];
    const float lenSqr = ex * ex + ez * ez;
    // Written as a negation so that NaN is caught as well as zero length; both return the height
    // of a instead of dividing.
    if (!(lenSqr > 0.0f))
        return a[1];
    // t is the projection of p on the edge and is not clamped. For a = (0,1,0), b = (4,3,0) and p
    // at x = 1, t is 4 / 16 = 0.25 and the height 1.5.
    const float t = ((p[0] - a[0]) * ex + (p[2] - a[2]) * ez) / lenSqr;
    return a[1] + t * (b[1] - a[1]);
}
}

// Funnel walk over the portals between consecutive polygons. The apex is the last fixed corner,
// and the left and right points bound the directions still open from it. Each portal may narrow a
// side; when one side would cross the other, the crossed side's point becomes a corner and the
// walk restarts from there. Corners therefore appear only where the path must bend. A portal that
// cannot be read ends the path early with kNavPartialResult.
nmNavStatus nmPathQuery::FindStraightPath(const float* startPos, const float* endPos, const nmNavPolyRef* path,
                                          int pathSize, float* straightPath, unsigned char* straightPathFlags,
                                          nmNavPolyRef* straightPathRefs, int* straightPathCount,
                                          int maxStraightPath) const
{
    *straightPathCount = 0;
    if (path == nullptr || pathSize <= 0 || path[0] == 0 || maxStraightPath <= 0)
        return kNavFailure | kNavInvalidParam;
    // A path whose first polygon is gone (its tile re-added, carved or removed) fails as a whole:
    // the portal walk below only checks the polygons after it, and a one-polygon path has none.
    if (!m_NavMesh->IsValidPolyRef(path[0]))
        return kNavFailure | kNavInvalidParam;
    StraightPathWriter out{straightPath, straightPathFlags, straightPathRefs, 0, maxStraightPath};
    nmNavStatus status = kNavSuccess;
    // With room for a single corner the buffer is already full, so only the start is returned.
    if (out.Append(startPos, kNavStraightPathStart, path[0], status))
    {
        *straightPathCount = out.count;
        return status;
    }

    if (pathSize > 1)
    {
        float portalApex[3], portalLeft[3], portalRight[3];
        nmVcopy(portalApex, startPos);
        // Sides equal to the apex mean a funnel that is not open yet; the nmVequal tests below
        // then accept the next portal point without comparing it with the opposite side.
        nmVcopy(portalLeft, portalApex);
        nmVcopy(portalRight, portalApex);
        int apexIndex = 0, leftIndex = 0, rightIndex = 0;
        unsigned char leftPolyType = 0, rightPolyType = 0;
        nmNavPolyRef leftPolyRef = path[0], rightPolyRef = path[0];

        for (int i = 0; i < pathSize; ++i)
        {
            float left[3], right[3];
            unsigned char fromType = 0, toType = 0;
            if (i + 1 < pathSize)
            {
                if (nmStatusFailed(GetPortalPoints(path[i], path[i + 1], left, right, &fromType, &toType)))
                {
                    // The path is broken here: end at the nearest point of this polygon's outline.
                    float closestEnd[3];
                    if (nmStatusFailed(ClosestPointOnPolyBoundary(path[i], endPos, closestEnd)))
                    {
                        *straightPathCount = out.count;
                        return kNavFailure | kNavInvalidParam;
                    }
                    // The return value can be ignored because the walk ends here anyway. The flag
                    // is 0, not the end flag, since the requested end was not reached.
                    out.Append(closestEnd, 0, path[i], status);
                    *straightPathCount = out.count;
                    return kNavSuccess | kNavPartialResult | (out.count >= maxStraightPath ? kNavBufferTooSmall : 0);
                }
                float t;
                // A start within about 0.001 of the first portal would see it edge-on and get a
                // meaningless funnel, so that portal is skipped.
                if (i == 0 && nmDistancePtSegSqr2D(portalApex, left, right, t) < 1e-6f)
                    continue;
            }
            else
            {
                // The end position acts as a final portal of zero width, which lets the same
                // crossing tests add the corners needed before it.
                nmVcopy(left, endPos);
                nmVcopy(right, endPos);
                toType = 0;
            }

            // Zero or less means that the new right point does not widen the funnel; a point that
            // would widen it leaves the right side as it was.
            if (nmTriArea2D(portalApex, portalRight, right) <= 0.0f)
            {
                // While the new point stays on the inner side of the left boundary the right side
                // moves to it. Otherwise right has crossed left, and the path must bend around the
                // left point.
                if (nmVequal(portalApex, portalRight) || nmTriArea2D(portalApex, portalLeft, right) > 0.0f)
                {
                    nmVcopy(portalRight, right);
                    // Remembers the polygon behind this portal, or 0 at the end position, so that
                    // the point can be labelled if it becomes a corner later.
                    rightPolyRef = (i + 1 < pathSize) ? path[i + 1] : 0;
                    rightPolyType = toType;
                    rightIndex = i;
                }
                else
                {
                    nmVcopy(portalApex, portalLeft);
                    apexIndex = leftIndex;
                    if (out.Append(portalApex, CornerFlag(leftPolyRef, leftPolyType), leftPolyRef, status))
                    {
                        *straightPathCount = out.count;
                        return status;
                    }
                    nmVcopy(portalLeft, portalApex);
                    nmVcopy(portalRight, portalApex);
                    leftIndex = apexIndex;
                    rightIndex = apexIndex;
                    // Resumes just after the portal that supplied the corner, because later
                    // portals were judged from the old apex. If the left point came from portal 2
                    // and the crossing showed at portal 5, i becomes 2 and the next round reads
                    // portal 3.
                    i = apexIndex;
                    continue;
                }
            }

            // Mirror of the right side with the signs reversed. It runs after the right update, so
            // it already compares against the new right point.
            if (nmTriArea2D(portalApex, portalLeft, left) >= 0.0f)
            {
                if (nmVequal(portalApex, portalLeft) || nmTriArea2D(portalApex, portalRight, left) < 0.0f)
                {
                    nmVcopy(portalLeft, left);
                    leftPolyRef = (i + 1 < pathSize) ? path[i + 1] : 0;
                    leftPolyType = toType;
                    leftIndex = i;
                }
                else
                {
                    nmVcopy(portalApex, portalRight);
                    apexIndex = rightIndex;
                    // An end position inside the open funnel finishes here: the right side has
                    // just moved onto it with reference 0, left and right coincide, and Append
                    // writes the end flag and returns true.
                    if (out.Append(portalApex, CornerFlag(rightPolyRef, rightPolyType), rightPolyRef, status))
                    {
                        *straightPathCount = out.count;
                        return status;
                    }
                    nmVcopy(portalLeft, portalApex);
                    nmVcopy(portalRight, portalApex);
                    leftIndex = apexIndex;
                    rightIndex = apexIndex;
                    i = apexIndex;
                    continue;
                }
            }
        }
    }

    // A last corner already at the end position is removed and written again below with the end
    // flag and reference 0. When start and end coincide, the result is therefore one corner
    // carrying the end flag.
    if (out.count > 0 && nmVequal(&straightPath[(out.count - 1) * 3], endPos))
        --out.count;
    if (out.count < maxStraightPath)
    {
        nmVcopy(&straightPath[out.count * 3], endPos);
        if (straightPathFlags != nullptr)
            straightPathFlags[out.count] = kNavStraightPathEnd;
        if (straightPathRefs != nullptr)
            straightPathRefs[out.count] = 0;
        ++out.count;
    }
    *straightPathCount = out.count;
    // The bit says that the buffer is full, not that a corner was lost: a start and an end in a
    // buffer of two set it although both were stored.
    return kNavSuccess | (out.count >= maxStraightPath ? kNavBufferTooSmall : 0);
}

// Breadth-first search from the start polygon for the reachable point nearest to endPos. Edges
// with a walkable neighbour are crossed, and edges without one are walls that offer their closest
// point as a candidate. The search stops at once if a polygon contains endPos. Parent indices in
// the small pool record how each polygon was reached and are turned into the visited list at the
// end.
nmNavStatus nmPathQuery::MoveAlongSurface(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                                          const nmLayerFilter* filter, float* resultPos, nmNavPolyRef* visited,
                                          int* visitedCount, int maxVisited)
{
    *visitedCount = 0;
    const nmNavTile* startTile;
    const nmNavPoly* startPoly;
    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(startRef, &startTile, &startPoly)))
        return kNavFailure | kNavInvalidParam;
    if ((startPoly->flags & filter->m_WalkableMask) == 0)
        return kNavFailure;

    m_TinyNodePool.Clear();
    nmSearchNode* startNode = m_TinyNodePool.GetNode(startRef);
    startNode->pidxAndFlags = 0;
    startNode->cost = 0.0f;
    startNode->total = 0.0f;
    // Closed from the outset, so that neighbours linking back cannot queue the start a second
    // time.
    startNode->SetClosed();
    nmSearchNode* queue[kMaxSurfaceMoveQueue];
    int head = 0, tail = 0;
    queue[tail++] = startNode;

    float bestPos[3];
    nmVcopy(bestPos, startPos);
    float bestDist = kNavFloatMax;
    nmSearchNode* bestNode = nullptr;
    float searchPos[3];
    nmVlerp(searchPos, startPos, endPos, 0.5f);
    // Together with searchPos this makes a circle with the move as its diameter, which keeps the
    // search local. A move from x = 0 to x = 4 gives centre 2 and radius 2.001; the small extra
    // keeps a zero-length move from having radius 0.
    const float searchRad = nmVdist(startPos, endPos) * 0.5f + 0.001f;
    const float searchRadSqr = searchRad * searchRad;

    while (head < tail)
    {
        nmSearchNode* cur = queue[head++];
        const nmNavTile* tile;
        const nmNavPoly* poly;
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(cur->id, &tile, &poly)))
            continue;
        float verts[kNavMaxVertsPerPoly * 3];
        const int nv = GetPolyVerts(tile, poly, verts);
        // No candidate can be nearer than the end itself, so the remaining queue is dropped.
        if (nmPointInPolygon(endPos, verts, nv))
        {
            bestNode = cur;
            nmVcopy(bestPos, endPos);
            break;
        }
        const nmNavPolyRef base = m_NavMesh->GetPolyRefBase(tile);
        for (int i = 0, j = nv - 1; i < nv; j = i++)
        {
            constexpr int kMaxNeis = 8;
            nmNavPolyRef neis[kMaxNeis];
            int nneis = 0;
            if (poly->neis[j] & kNavExternalLink)
            {
                // An edge on a tile border can touch several polygons, each with its own link, so
                // the polygon's whole link list is filtered by edge number. Walkable neighbours
                // beyond the eighth are ignored.
                for (std::uint32_t k = poly->firstLink; k != kNavNullLink; k = tile->links[k].next)
                {
                    const nmNavLink& link = tile->links[k];
                    if (link.edge != j || link.ref == 0)
                        continue;
                    const nmNavTile* neiTile;
                    const nmNavPoly* neiPoly;
                    if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(link.ref, &neiTile, &neiPoly)))
                        continue;
                    if ((neiPoly->flags & filter->m_WalkableMask) && nneis < kMaxNeis)
                        neis[nneis++] = link.ref;
                }
            }
            else if (poly->neis[j] != 0)
            {
                // Inside a tile the neighbour is stored as index plus one, leaving 0 for a wall: a
                // stored 5 is polygon 4, which is then combined with the tile's base reference.
                const std::uint32_t idx = std::uint32_t(poly->neis[j] - 1);
                if (tile->polys[idx].flags & filter->m_WalkableMask)
                    neis[nneis++] = base | idx;
            }

            const float* vj = &verts[j * 3];
            const float* vi = &verts[i * 3];
            // Nothing walkable lies beyond this edge, so it counts as a wall even if an excluded
            // polygon is there. The point on it closest to endPos competes for the best result.
            if (nneis == 0)
            {
                float tseg;
                const float distSqr = nmDistancePtSegSqr2D(endPos, vj, vi, tseg);
                if (distSqr < bestDist)
                {
                    nmVlerp(bestPos, vj, vi, tseg);
                    bestDist = distSqr;
                    bestNode = cur;
                }
                continue;
            }
            for (int k = 0; k < nneis; ++k)
            {
                nmSearchNode* neighbourNode = m_TinyNodePool.GetNode(neis[k]);
                // A null node means that the pool is full; the neighbour is left out and the
                // search goes on with what it has.
                if (neighbourNode == nullptr || neighbourNode->IsClosed())
                    continue;
                float tseg;
                // Not closed here, so the same polygon can still be entered through another edge
                // that reaches into the circle.
                if (nmDistancePtSegSqr2D(searchPos, vj, vi, tseg) > searchRadSqr)
                    continue;
                neighbourNode->SetParent(m_TinyNodePool.GetNodeIdx(cur));
                // Closed when queued, not when taken out, so each polygon is queued at most once
                // and its parent is not rewritten by a later neighbour.
                neighbourNode->SetClosed();
                if (tail < kMaxSurfaceMoveQueue)
                    queue[tail++] = neighbourNode;
            }
        }
    }

    nmNavStatus status = kNavSuccess;
    // bestNode stays null if no polygon offered a wall or held the end; the result is then
    // startPos with nothing visited.
    if (bestNode != nullptr)
    {
        nmSearchNode* prev = nullptr;
        nmSearchNode* node = bestNode;
        do
        {
            // The chain runs from the best polygon back to the start, so it is reversed in place
            // by pointing each node at the one handled before it. The old parent must be read
            // before it is overwritten. Afterwards prev is the start node.
            nmSearchNode* next = m_TinyNodePool.GetNodeAtIdx(node->GetParent());
            node->SetParent(m_TinyNodePool.GetNodeIdx(prev));
            prev = node;
            node = next;
        } while (node != nullptr);
        int n = 0;
        for (node = prev; node != nullptr && maxVisited > 0; node = m_TinyNodePool.GetNodeAtIdx(node->GetParent()))
        {
            visited[n++] = node->id;
            // Writing begins at the start polygon, so a short buffer loses the far end of the
            // route. The bit is also set when the last polygon exactly fills the buffer.
            if (n >= maxVisited)
            {
                status |= kNavBufferTooSmall;
                break;
            }
        }
        *visitedCount = n;
    }
    nmVcopy(resultPos, bestPos);
    return status;
}

// Steps through the polygons that the segment crosses, each time leaving by the exit edge and
// looking for a link there that covers the crossing point. Without such a link the edge is a wall,
// which gives the hit position and normal. Off-mesh connections and polygons rejected by the
// filter count as walls.
nmNavStatus nmPathQuery::Raycast(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                                 const nmLayerFilter* filter, float* t, float* hitPos, float* hitNormal,
                                 nmNavPolyRef* path, int* pathCount, int maxPath) const
{
    *t = 0.0f;
    if (pathCount != nullptr)
        *pathCount = 0;
    if (hitNormal != nullptr)
        nmVset(hitNormal, 0.0f, 0.0f, 0.0f);
    if (!m_NavMesh->IsValidPolyRef(startRef))
        return kNavFailure | kNavInvalidParam;
    if (hitPos != nullptr)
        nmVcopy(hitPos, endPos);

    nmNavStatus status = kNavSuccess;
    int n = 0;
    nmNavPolyRef curRef = startRef;
    for (int step = 0; curRef != 0 && step < kMaxRaycastSteps; ++step)
    {
        const nmNavTile* tile;
        const nmNavPoly* poly;
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(curRef, &tile, &poly)))
            break;
        float verts[kNavMaxVertsPerPoly * 3];
        const int nv = GetPolyVerts(tile, poly, verts);
        float tmin, tmax;
        int segMin, segMax;
        if (!nmIntersectSegmentPoly2D(startPos, endPos, verts, nv, tmin, tmax, segMin, segMax))
            break;
        // Keeps the largest exit parameter, so t does not move backwards at a corner where a
        // polygon is barely touched.
        if (tmax > *t)
            *t = tmax;
        if (path != nullptr)
        {
            // A full buffer stops the recording but not the ray; t and the hit stay correct for
            // the whole segment.
            if (n < maxPath)
                path[n++] = curRef;
            else
                status |= kNavBufferTooSmall;
        }
        // No exit edge means that the segment ends inside this polygon. hitPos already holds
        // endPos, and kNavFloatMax tells the caller that nothing was hit.
        if (segMax == -1)
        {
            *t = kNavFloatMax;
            break;
        }

        nmNavPolyRef nextRef = 0;
        for (std::uint32_t i = poly->firstLink; i != kNavNullLink && nextRef == 0; i = tile->links[i].next)
        {
            const nmNavLink& link = tile->links[i];
            if (link.edge != segMax)
                continue;
            const nmNavTile* nextTile;
            const nmNavPoly* nextPoly;
            if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(link.ref, &nextTile, &nextPoly)))
                continue;
            if (nextPoly->GetType() == kNavPolyTypeOffMeshConnection || !(nextPoly->flags & filter->m_WalkableMask))
                continue;
            // The link spans the whole edge, or is not on a tile border, so the crossing point
            // need not be checked.
            if (link.side == kNavSideNone || (link.bmin == 0 && link.bmax == 255))
            {
                nextRef = link.ref;
                break;
            }
            const float* left = &verts[link.edge * 3];
            const float* right = &verts[((link.edge + 1) % nv) * 3];
            const float s = 1.0f / 255.0f;
            // Picks the coordinate that varies along the border: z for sides 0 and 4, x for sides
            // 2 and 6. Partial links on other sides are passed over.
            int axis = -1;
            if (link.side == 0 || link.side == 4)
                axis = 2;
            else if (link.side == 2 || link.side == 6)
                axis = 0;
            if (axis < 0)
                continue;
            // bmin and bmax are in 1/255 of the edge. On an edge running from z = 0 to z = 10, a
            // link with bmin 51 and bmax 102 covers z = 2 to z = 4.
            float lmin = left[axis] + (right[axis] - left[axis]) * (link.bmin * s);
            float lmax = left[axis] + (right[axis] - left[axis]) * (link.bmax * s);
            // The edge may run towards smaller coordinates, which would turn the range round.
            if (lmin > lmax)
                std::swap(lmin, lmax);
            const float x = startPos[axis] + (endPos[axis] - startPos[axis]) * tmax;
            if (x >= lmin && x <= lmax)
                nextRef = link.ref;
        }

        if (nextRef == 0)
        {
            const float* a = &verts[segMax * 3];
            const float* b = &verts[((segMax + 1) % nv) * 3];
            if (hitNormal != nullptr)
            {
                // The edge direction turned by a quarter in the xz plane: an edge from (0,0) to
                // (0,4) in x and z gives the normal (1,0,0).
                nmVset(hitNormal, b[2] - a[2], 0.0f, -(b[0] - a[0]));
                nmVnormalize(hitNormal);
            }
            if (hitPos != nullptr)
            {
                nmVlerp(hitPos, startPos, endPos, *t);
                // The interpolated height follows the straight line between the two end points,
                // not the ground, so it is replaced by the height of the wall edge.
                hitPos[1] = EdgeHeightAt(hitPos, a, b);
            }
            break;
        }
        curRef = nextRef;
    }
    if (pathCount != nullptr)
        *pathCount = n;
    return status;
}

// Walks the same kind of polygon chain as Raycast, but finds the exit edge itself and adds up
// distance times layer cost on the way. An invalid start reference fails before any output is
// written, t included.
nmNavStatus nmPathQuery::RaycastWithCost(nmNavPolyRef startRef, const float* startPos, const float* endPos,
                                         const nmLayerFilter* filter, float* t, float* hitNormal,
                                         std::uint32_t* endFlags, float* totalCost, float* endHeight) const
{
    if (!m_NavMesh->IsValidPolyRef(startRef))
        return kNavFailure | kNavInvalidParam;
    const float dx = endPos[0] - startPos[0];
    const float dz = endPos[2] - startPos[2];
    const float lenSqr = dx * dx + dz * dz;
    const float length = std::sqrt(lenSqr);
    float tcur = 0.0f;
    float cost = 0.0f;
    std::uint32_t flagsAtEnd = 0;
    float edgeDir[2] = {0.0f, 0.0f};
    nmNavPolyRef lastSteppedFrom = 0;
    nmNavPolyRef curRef = startRef;

    for (int step = 0; curRef != 0 && step < kMaxRaycastSteps; ++step)
    {
        const nmNavTile* tile;
        const nmNavPoly* poly;
        if (nmStatusFailed(m_NavMesh->GetTileAndPolyByRef(curRef, &tile, &poly)))
            break;
        // The edge that led here is still in edgeDir and tcur, so the hit is reported on the
        // border of the blocking polygon, along with its flags.
        if ((poly->flags & filter->m_WalkableMask) == 0)
        {
            cost = kNavFloatMax;
            flagsAtEnd = poly->flags;
            break;
        }
        // Set only after the filter test, so the height at the end comes from the last walkable
        // polygon and not from the one that blocked the ray.
        lastSteppedFrom = curRef;
        const int nv = poly->vertCount;
        float rel[kNavMaxVertsPerPoly][2];
        float side[kNavMaxVertsPerPoly];
        for (int k = 0; k < nv; ++k)
        {
            const float* v = &tile->verts[poly->verts[k] * 3];
            rel[k][0] = v[0] - startPos[0];
            rel[k][1] = v[2] - startPos[2];
            // Positive on one side of the ray's line, negative on the other and 0 on it, scaled by
            // the ray length.
            side[k] = rel[k][0] * -dz + rel[k][1] * dx;
        }
        float best = 1.0f;
        nmNavPolyRef nextRef = 0;
        for (int k = 0; k < nv; ++k)
        {
            const int kn = (k + 1) % nv;
            const float K = side[k], M = side[kn];
            // Accepts only edges that pass from the positive to the negative side, which selects
            // the exit and rejects the entry edge. The tolerance drops edges lying almost along
            // the ray. A zero-length ray has all sides 0, so no edge qualifies and the division by
            // lenSqr below is not reached.
            if (!((K > 1e-4f && M <= 0.0f) || (K >= 0.0f && M < -1e-4f)))
                continue;
            const float prevDot = rel[k][0] * dx + rel[k][1] * dz;
            const float nextDot = rel[kn][0] * dx + rel[kn][1] * dz;
            // For a ray of dx = 4, dz = 0 and an edge from (2,1) to (2,-1) relative to the start,
            // K is 4, M is -4 and both dots are 8, giving 64 / 8 / 16 = 0.5.
            const float crossing = (K * nextDot - M * prevDot) / (K - M) / lenSqr;
            // On a tie, as at a shared corner, an edge replaces one without a neighbour, so the
            // ray prefers going on to stopping.
            if (crossing < best || (crossing == best && nextRef == 0))
            {
                best = crossing;
                nextRef = LinkAcrossEdge(tile, poly, k, K / (K - M));
                edgeDir[0] = rel[kn][0] - rel[k][0];
                edgeDir[1] = rel[kn][1] - rel[k][1];
            }
        }
        // Charges only the stretch inside this polygon: layer cost 2, length 4 and a stretch from
        // 0.25 to 0.75 add 4.
        cost += filter->GetLayerCost(poly->GetArea()) * length * (best - tcur);
        if (best > 0.9999f)
        {
            tcur = 1.0f;
            flagsAtEnd = poly->flags;
            break;
        }
        // A start slightly outside its polygon can put the exit behind it; progress is then held
        // at 0.
        tcur = best > 0.0f ? best : 0.0f;
        if (nextRef == 0)
        {
            flagsAtEnd = 0;
            break;
        }
        curRef = nextRef;
    }

    *t = tcur;
    if (endFlags != nullptr)
        *endFlags = flagsAtEnd;
    if (hitNormal != nullptr)
    {
        // The exact comparison works because 1.0 is assigned only when the end is reached; other
        // exits leave at most 0.9999.
        if (tcur != 1.0f)
        {
            nmVset(hitNormal, edgeDir[1], 0.0f, -edgeDir[0]);
            nmVnormalize(hitNormal);
        }
        else
            nmVset(hitNormal, 0.0f, 0.0f, 0.0f);
    }
    if (totalCost != nullptr)
        *totalCost = cost;
    // endHeight is left unwritten when no polygon was walked or the height query fails, so the
    // caller should set it beforehand.
    if (endHeight != nullptr && lastSteppedFrom != 0)
    {
        float p[3], h;
        nmVlerp(p, startPos, endPos, tcur);
        if (!nmStatusFailed(GetPolyHeight(lastSteppedFrom, p, &h)))
            *endHeight = h;
    }
    return kNavSuccess;
}
