/*
 * Keeps an agent's polygon path in step with its position and target while both move. Init
 * allocates the buffer once and Reset or SetCorridor fills it; MovePosition, MoveTarget and the
 * two Optimize calls then ask the query object for a short polygon list and splice it in through
 * the Merge functions. FindCorners reads the path without changing it. Two separate marks tell
 * that a path no longer fits the mesh: the valid flag, which CheckValidity and failed moves clear,
 * and the stored mesh revision behind IsStale.
 */
#include "Runtime/Navigation/Crowd/PolygonCorridor.h"

#include "Runtime/Navigation/Crowd/CrowdCheck.h"
#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cstring>

namespace
{
// The furthest polygon the path and the visited list share: the path is scanned from its start
// or end, and for each of its polygons the visited list from its end, keeping the lowest match.
bool FindFurthestShared(const nmNavPolyRef* path, int n, const nmNavPolyRef* visited, int nvisited, bool fromEnd,
                        int& pathIndex, int& visitedIndex)
{
    // The scan direction decides which match wins: from the end, path {A, B, C} and visited {A, B}
    // meet at i = 1, j = 1, past the shared A. The outputs stay unset when nothing is shared, so
    // callers test the result before reading them.
    for (int step = 0; step < n; ++step)
    {
        const int i = fromEnd ? n - 1 - step : step;
        bool found = false;
        // The loop runs on after a match, so a polygon visited twice counts at its first visit.
        for (int j = nvisited - 1; j >= 0; --j)
        {
            if (path[i] == visited[j])
            {
                pathIndex = i;
                visitedIndex = j;
                found = true;
            }
        }
        if (found)
            return true;
    }
    return false;
}

void MovePolygons(nmNavPolyRef* path, int to, int from, int count)
{
    if (count > 0)
        std::memmove(path + to, path + from, sizeof(nmNavPolyRef) * std::size_t(count));
}
} // namespace

// Walking forward shortens the path: {A, B, C, D} with visited {A, B} meets at B and becomes {B,
// C, D}. Stepping aside lengthens it: visited {A, X, Y} meets at A and gives {Y, X, A, B, C, D}.
// What exceeds the capacity is cut at the target end.
int PolygonCorridor::MergeStartMoved(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited,
                                     int nvisited)
{
    int i, j;
    if (!FindFurthestShared(path, n, visited, nvisited, true, i, j))
        return n;
    // The visited polygons from the new start back to the shared one, then the rest of the path.
    const int keep = std::min(nvisited - j, capacity);
    const int from = std::min(i + 1, n);
    const int rest = std::max(0, std::min(n - from, capacity - keep));
    // The tail has to move before the front is written: with keep = 3 and from = 1, the front
    // would overwrite polygons still to be moved.
    MovePolygons(path, keep, from, rest);
    for (int k = 0; k < keep; ++k)
        path[k] = visited[nvisited - 1 - k];
    return keep + rest;
}

// Scans from the start, so a target that moves back cuts the path: {A, B, C} with visited {C, B}
// becomes {A, B}, while visited {C, D} gives {A, B, C, D}.
int PolygonCorridor::MergeEndMoved(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited, int nvisited)
{
    int i, j;
    if (!FindFurthestShared(path, n, visited, nvisited, false, i, j))
        return n;
    const int keep = std::min(i + 1, capacity);
    const int added = std::max(0, std::min(nvisited - (j + 1), capacity - keep));
    if (added > 0)
        std::memcpy(path + keep, visited + j + 1, sizeof(nmNavPolyRef) * std::size_t(added));
    return keep + added;
}

// Visited runs forward here, unlike in MergeStartMoved, and is copied unreversed. Path {A, B, C,
// D, E} with shortcut {A, X, D} meets at i = 3, j = 2 and becomes {A, X, D, E}. With j = 0 nothing
// leads up to the shared polygon, so the path stays.
int PolygonCorridor::MergeStartShortcut(nmNavPolyRef* path, int n, int capacity, const nmNavPolyRef* visited,
                                        int nvisited)
{
    int i, j;
    if (!FindFurthestShared(path, n, visited, nvisited, true, i, j) || j <= 0)
        return n;
    // The shortcut up to the shared polygon replaces the path before it.
    const int keep = std::min(j, capacity);
    const int rest = std::max(0, std::min(n - i, capacity - keep));
    MovePolygons(path, keep, i, rest);
    std::memcpy(path, visited, sizeof(nmNavPolyRef) * std::size_t(keep));
    return keep + rest;
}

PolygonCorridor::PolygonCorridor()
    : m_Position{}, m_Target{}, m_NavMesh(nullptr), m_Polygons(nullptr), m_Count(0), m_Capacity(0), m_Flags(0),
      m_Revision(0)
{
}

PolygonCorridor::~PolygonCorridor()
{
    Free();
}

// Freeing first lets a corridor be initialised again with another capacity; after a failed
// allocation count and capacity are both 0.
bool PolygonCorridor::Init(const nmTiledNavMesh* navMesh, int capacity)
{
    NM_CROWD_CHECK(navMesh != nullptr && capacity > 0);
    Free();
    m_Polygons = nmAllocArray<nmNavPolyRef>(std::size_t(capacity));
    if (m_Polygons == nullptr)
        return false;
    m_NavMesh = navMesh;
    m_Capacity = capacity;
    m_Count = 0;
    m_Flags = kValid;
    m_Revision = navMesh->GetRevision();
    return true;
}

void PolygonCorridor::Free()
{
    nmFree(m_Polygons);
    m_Polygons = nullptr;
    m_Count = 0;
    m_Capacity = 0;
}

// Also clears the partial flag. The point is stored as given, so it should already lie on the
// polygon.
void PolygonCorridor::Reset(nmNavPolyRef polygon, const float* point)
{
    NM_CROWD_CHECK(m_Capacity > 0);
    nmVcopy(m_Position, point);
    nmVcopy(m_Target, point);
    m_Polygons[0] = polygon;
    m_Count = 1;
    m_Flags = kValid;
    m_Revision = m_NavMesh->GetRevision();
}

void PolygonCorridor::SnapToTarget()
{
    if (m_Count == 0)
        return;
    nmVcopy(m_Position, m_Target);
    m_Polygons[0] = m_Polygons[m_Count - 1];
    m_Count = 1;
}

// The position is not touched, so the first polygon should be the one under it. Both flags are
// replaced, and an empty path counts as invalid. The revision stays as it was; SetStale changes
// it.
void PolygonCorridor::SetCorridor(const float* target, const nmNavPolyRef* polygons, int count, bool partial,
                                  const nmPathQuery* query)
{
    NM_CROWD_CHECK(count >= 0 && count <= m_Capacity);
    nmVcopy(m_Target, target);
    if (count > 0)
        std::memcpy(m_Polygons, polygons, sizeof(nmNavPolyRef) * std::size_t(count));
    m_Count = count;
    m_Flags = std::uint8_t((count > 0 ? kValid : 0) | (partial ? kPartial : 0));
    float height;
    if (count > 0 && !nmStatusFailed(query->GetPolyHeight(m_Polygons[count - 1], m_Target, &height)))
        m_Target[1] = height;
}

// Callers go by the count: no corners answers success with count 0. Of the search status, just the
// partial bit is passed on.
nmNavStatus PolygonCorridor::FindCorners(float* points, unsigned char* flags, nmNavPolyRef* polygons, int* count,
                                         int maxCorners, const nmPathQuery* query) const
{
    NM_CROWD_CHECK(flags != nullptr && count != nullptr);
    int n = 0;
    const nmNavStatus status =
        query->FindStraightPath(m_Position, m_Target, m_Polygons, m_Count, points, flags, polygons, &n, maxCorners);
    *count = 0;
    if (n <= 0)
        return kNavSuccess;
    // Corners the agent already stands on are no corners, unless they start a link.
    int first = 0;
    while (first < n && (flags[first] & kNavStraightPathOffMeshConnection) == 0 &&
           nmVdist2DSqr(&points[first * 3], m_Position) <= 0.0001f)
        ++first;
    if (first > 0)
    {
        // With corners {under the agent, link start, end}, first is 1 and two corners move down;
        // the loop below then cuts after the link, leaving one.
        n -= first;
        std::memmove(points, points + first * 3, sizeof(float) * 3 * std::size_t(n));
        std::memmove(flags, flags + first, std::size_t(n));
        if (polygons != nullptr)
            std::memmove(polygons, polygons + first, sizeof(nmNavPolyRef) * std::size_t(n));
    }
    for (int i = 0; i < n; ++i)
    {
        if ((flags[i] & kNavStraightPathOffMeshConnection) != 0)
        {
            n = i + 1;
            break;
        }
    }
    *count = n;
    return kNavSuccess | (status & kNavPartialResult);
}

// Answers true without a query when the corridor is empty or the point differs in height alone.
bool PolygonCorridor::MovePosition(const float* point, nmPathQuery* query, const nmLayerFilter* filter)
{
    if (m_Count == 0 || nmVdist2DSqr(m_Position, point) == 0.0f)
        return true;
    float result[3];
    nmNavPolyRef visited[kMaxVisited];
    int visitedCount = 0;
    if (nmStatusFailed(query->MoveAlongSurface(m_Polygons[0], m_Position, point, filter, result, visited,
                                               &visitedCount, kMaxVisited)))
    {
        SetValid(false);
        return false;
    }
    // The merge comes first because the height is then asked of the new first polygon, where the
    // move ended. The old height stands in when that query fails.
    m_Count = MergeStartMoved(m_Polygons, m_Count, m_Capacity, visited, visitedCount);
    float height;
    result[1] = nmStatusFailed(query->GetPolyHeight(m_Polygons[0], result, &height)) ? m_Position[1] : height;
    nmVcopy(m_Position, result);
    return true;
}

// The mirror of MovePosition at the last polygon, except that an empty corridor answers false.
bool PolygonCorridor::MoveTarget(const float* point, nmPathQuery* query, const nmLayerFilter* filter)
{
    if (m_Count == 0)
        return false;
    float result[3];
    nmNavPolyRef visited[kMaxVisited];
    int visitedCount = 0;
    if (nmStatusFailed(query->MoveAlongSurface(m_Polygons[m_Count - 1], m_Target, point, filter, result, visited,
                                               &visitedCount, kMaxVisited)))
    {
        SetValid(false);
        return false;
    }
    m_Count = MergeEndMoved(m_Polygons, m_Count, m_Capacity, visited, visitedCount);
    float height;
    result[1] = nmStatusFailed(query->GetPolyHeight(m_Polygons[m_Count - 1], result, &height)) ? m_Target[1] : height;
    nmVcopy(m_Target, result);
    return true;
}

// Both outputs start at 0, so a ray that reports nothing changes nothing. The shortcut counts when
// the ray gets past 99% of the way and crosses at least two polygons.
void PolygonCorridor::OptimizeVisibility(const float* next, const nmPathQuery* query, const nmLayerFilter* filter)
{
    if (m_Count == 0)
        return;
    float t = 0.0f;
    nmNavPolyRef crossed[kMaxRayPolygons];
    int crossedCount = 0;
    query->Raycast(m_Polygons[0], m_Position, next, filter, &t, nullptr, nullptr, crossed, &crossedCount,
                   kMaxRayPolygons);
    if (crossedCount > 1 && t > 0.99f)
        m_Count = MergeStartShortcut(m_Polygons, m_Count, m_Capacity, crossed, crossedCount);
}

// Runs a sliced search inside the query object, so that object must not be holding another search
// between updates. True means the search gave a result, even if the splice left the path
// unchanged.
bool PolygonCorridor::OptimizeTopology(nmPathQuery* query, const nmLayerFilter* filter)
{
    if (m_Count <= 2)
        return false;
    nmNavPolyRef result[kMaxTopologyPolygons];
    int resultCount = 0;
    query->InitSlicedFindPath(m_Polygons[0], m_Polygons[m_Count - 1], m_Position, m_Target, filter);
    query->UpdateSlicedFindPath(kTopologyIterations, nullptr);
    const nmNavStatus status =
        query->FinalizeSlicedFindPathPartial(m_Polygons, m_Count, result, &resultCount, kMaxTopologyPolygons);
    if (nmStatusFailed(status) || resultCount <= 0)
        return false;
    m_Count = MergeStartShortcut(m_Polygons, m_Count, m_Capacity, result, resultCount);
    return true;
}

bool PolygonCorridor::MoveOverLink(nmNavPolyRef linkRef, float* linkStart, float* linkEnd, const nmPathQuery* query)
{
    nmNavPolyRef prev = 0;
    nmNavPolyRef cur = m_Count > 0 ? m_Polygons[0] : 0;
    int k = 0;
    // In {A, B, L, C, D} with link L the loop stops at k = 3 with prev = B, and {C, D} remains.
    // The polygon before the link tells the mesh the direction of travel.
    for (; cur != linkRef && k < m_Count; ++k)
    {
        prev = cur;
        cur = m_Polygons[k];
    }
    if (k == m_Count)
        return false;
    MovePolygons(m_Polygons, 0, k, m_Count - k);
    m_Count -= k;
    if (nmStatusFailed(query->GetNavMesh()->GetOffMeshConnectionPolyEndPoints(prev, linkRef, linkStart, linkEnd)))
        return false;
    nmVcopy(m_Position, linkEnd);
    return true;
}

// Polygons beyond the goal are not looked at, and a goal that is not in the corridor leaves the
// flag as it was.
void PolygonCorridor::CheckValidity(const nmNavPolyRef* cornerPolygons, int cornerCount, const nmPathQuery* query,
                                    const nmLayerFilter* filter)
{
    if (!IsValid() || m_Count == 0)
        return;
    nmNavPolyRef goal = 0;
    if (cornerCount > 0 && cornerPolygons != nullptr && cornerPolygons[0] != 0)
        goal = cornerPolygons[0];
    else
        goal = m_Count >= 2 ? m_Polygons[1] : m_Polygons[0];
    if (goal == 0)
        return;
    for (int i = 0; i < m_Count; ++i)
    {
        const nmNavPolyRef polygon = m_Polygons[i];
        if (!query->PassFilter(polygon, filter))
        {
            SetValid(false);
            return;
        }
        if (polygon == goal)
        {
            SetValid(i == 0 || query->GetNavMesh()->HasExtraLinkTo(m_Polygons[i - 1], goal));
            return;
        }
    }
}

// Revision 0 marks a stale corridor whatever the mesh says, and is tested first, so a corridor
// before Init answers without touching its null mesh.
bool PolygonCorridor::IsStale() const
{
    return m_Revision == 0 || m_Revision != m_NavMesh->GetRevision();
}

void PolygonCorridor::SetStale(bool stale)
{
    m_Revision = stale ? 0 : m_NavMesh->GetRevision();
}
