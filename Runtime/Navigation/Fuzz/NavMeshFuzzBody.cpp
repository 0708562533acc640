/*
 * Loads one byte string as a nav mesh set, as a lone tile and as a set in the opposite byte order,
 * and runs path queries over whatever loads. NavMeshFuzzOneInput owns the buffers and meshes,
 * RunQueries picks the query points, and RunQueriesAt makes the calls and tests what they return.
 * One report is passed by reference through all of it, so a broken rule is noted and the run goes
 * on. The set's mesh is queried three times: as loaded, after a tile restore and after carving.
 */
#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"

#include "Runtime/Navigation/Carving/CarveTile.h"
#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
void Fail(NavMeshFuzzReport& report, const char* what)
{
    if (report.fault.empty())
        report.fault = what;
}

// A count a query hands back stays within the room it was given.
void CheckCount(int count, int capacity, const char* what, NavMeshFuzzReport& report)
{
    // A bad count is recorded but does not stop the caller, so loops over the result must bound
    // their index by the array size as well.
    if (count < 0 || count > capacity)
        Fail(report, what);
}

// A polygon reference a query hands back names a polygon of the mesh (0 means none found).
void CheckRef(const nmTiledNavMesh& mesh, nmNavPolyRef ref, const char* what, NavMeshFuzzReport& report)
{
    if (ref != 0 && !mesh.IsValidPolyRef(ref))
        Fail(report, what);
}

// A path step is a polygon of a tile or a connection added at run time (it lives outside the tiles).
bool IsPathStep(const nmTiledNavMesh& mesh, nmNavPolyRef ref)
{
    return mesh.IsValidPolyRef(ref) || mesh.IsDynamicOffMeshConnection(ref);
}

// A found path starts on the start polygon, runs over valid steps only and, unless the search
// settled for a partial result, ends on the end polygon.
void CheckPath(const nmTiledNavMesh& mesh, nmNavStatus status, nmNavPolyRef startRef, nmNavPolyRef endRef,
               const nmNavPolyRef* path, int pathCount, int capacity, NavMeshFuzzReport& report)
{
    CheckCount(pathCount, capacity, "path longer than its buffer", report);
    // With a count outside the buffer, the reads of path[0] and path[pathCount - 1] below would
    // leave the array.
    if (pathCount <= 0 || pathCount > capacity)
        return;
    // Counted before the checks, so a path that turns out faulty still counts as found.
    ++report.foundPaths;
    if (path[0] != startRef)
        Fail(report, "path does not start on the start polygon");
    for (int i = 0; i < pathCount; ++i)
        if (!IsPathStep(mesh, path[i]))
            return Fail(report, "path runs over an invalid polygon");
    // The search's parents form a tree: no polygon comes twice.
    std::vector<nmNavPolyRef> steps(path, path + pathCount);
    // Sorting a copy brings equal references side by side and leaves the path's own order alone:
    // 5, 9, 5 becomes 5, 5, 9, and adjacent_find sees the pair.
    std::sort(steps.begin(), steps.end());
    if (std::adjacent_find(steps.begin(), steps.end()) != steps.end())
        Fail(report, "path passes a polygon twice");
    // A path that fills the buffer may have been cut short there, so its last step proves nothing
    // about the end polygon.
    if (!nmStatusDetail(status, kNavPartialResult) && pathCount < capacity && path[pathCount - 1] != endRef)
        Fail(report, "complete path does not end on the end polygon");
}

void RunQueriesAt(nmTiledNavMesh* mesh, nmPathQuery* query, const nmLayerFilter& filter, const float* a,
                  const float* b, const float* ext, NavMeshFuzzReport& report);

// An obstacle in the middle of every tile, a fifth of its size, cut out as carving does: carving
// rewrites tiles from whatever the loader accepted.
void CarveEveryTile(nmTiledNavMesh& mesh)
{
    // Runs over the capacity, not the tile count, because empty slots (null header) can lie
    // between loaded tiles.
    for (int i = 0; i < mesh.GetTileCapacity(); ++i)
    {
        const nmNavTile* tile = mesh.GetTile(i);
        if (tile->header == nullptr)
            continue;
        const float* bmin = tile->header->bmin;
        const float* bmax = tile->header->bmax;
        // Centre and extents are computed by value before CarveTile is called, so nothing here
        // reads the old header once the tile has been rewritten.
        const Vector3f centre((bmin[0] + bmax[0]) * 0.5f, (bmin[1] + bmax[1]) * 0.5f, (bmin[2] + bmax[2]) * 0.5f);
        // These are half sizes. A tile 10 wide gives 10 * 0.2 + 0.3 = 2.3, a box 4.6 wide, and the
        // added 0.3 keeps the box from being flat on a tile of no width. Upwards it covers the
        // whole tile and 1 unit beyond at both ends.
        const Vector3f extents((bmax[0] - bmin[0]) * 0.2f + 0.3f, (bmax[1] - bmin[1]) * 0.5f + 1.0f,
                               (bmax[2] - bmin[2]) * 0.2f + 0.3f);
        Matrix4x4f shape;
        shape.SetIdentity();
        shape.SetPosition(centre);
        const MinMaxBounds bounds(centre - extents, centre + extents);
        CarveTile(mesh, i, 1, &shape, &extents, &bounds);
    }
}

// Runs the query set at ordinary points, at extreme points and again after the off-mesh
// connections were changed. These changes stay in the mesh when it returns, so a later call on the
// same mesh can start from them.
void RunQueries(nmTiledNavMesh* mesh, NavMeshFuzzReport& report)
{
    nmPathQuery* query = CreatePathQuery(mesh, 128);
    if (query == nullptr)
        return;
    // Counted once a query object exists, even if no tile below qualifies and no query runs.
    ++report.queriedMeshes;
    nmLayerFilter filter;
    filter.Init();
    const nmNavTile* first = nullptr;
    // The loop condition stops at the first tile with a positive offMeshBase, and its bounds
    // supply all the query points.
    for (int i = 0; i < mesh->GetTileCapacity() && first == nullptr; ++i)
    {
        const nmNavTile* tile = mesh->GetTile(i);
        if (tile->header != nullptr && tile->header->offMeshBase > 0)
            first = tile;
    }
    if (first != nullptr)
    {
        const float* bmin = first->header->bmin;
        const float* bmax = first->header->bmax;
        float a[3], b[3];
        for (int k = 0; k < 3; ++k)
        {
            // Points a quarter and three quarters along the box diagonal: bounds of 0 to 10 give
            // 2.5 and 7.5.
            a[k] = bmin[k] + (bmax[k] - bmin[k]) * 0.25f;
            b[k] = bmin[k] + (bmax[k] - bmin[k]) * 0.75f;
        }
        // The tile's full size plus 1 reaches past the box from either point: with bounds of 0 to
        // 10 it is 11, while the farthest face is 7.5 away.
        const float ext[3] = {bmax[0] - bmin[0] + 1.0f, bmax[1] - bmin[1] + 1.0f, bmax[2] - bmin[2] + 1.0f};
        RunQueriesAt(mesh, query, filter, a, b, ext, report);
        // Positions from scripts can be anything.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Mixes NaN, for which ordered comparisons are false, with a finite value so large that
        // its square overflows a float.
        const float odd[3] = {nan, 0.0f, 1e30f};
        RunQueriesAt(mesh, query, filter, a, odd, ext, report);
        // 3e38 is still finite, but the float limit is about 3.4e38, so doubling it gives
        // infinity.
        const float huge[3] = {3e38f, 3e38f, 3e38f};
        RunQueriesAt(mesh, query, filter, odd, a, huge, report);

        // Tiles removed and restored, connections switched off and on.
        for (int i = 0; i < mesh->GetTileCapacity(); ++i)
        {
            const nmNavTile* tile = mesh->GetTile(i);
            if (tile->header == nullptr)
                continue;
            for (int c = 0; c < tile->header->offMeshConCount; ++c)
            {
                const nmNavPolyRef con = mesh->EncodeOffMeshConnectionRef(i, c);
                mesh->SetOffMeshConnectionActivated(con, false);
                mesh->SetOffMeshConnectionCostOverride(con, 2.0f);
            }
        }
        // Same points as the first run, so the searches now meet the connections as the loop above
        // left them.
        RunQueriesAt(mesh, query, filter, a, b, ext, report);
    }
    DestroyPathQuery(query);
}

// Makes the calls in a chain: the nearest polygons and positions found first feed the path search,
// and the start polygon also feeds the ray, surface, wall and neighbourhood queries. A reference
// of 0 is passed on as it is, so the queries must cope with a missing start or end.
void RunQueriesAt(nmTiledNavMesh* mesh, nmPathQuery* query, const nmLayerFilter& filter, const float* a,
                  const float* b, const float* ext, NavMeshFuzzReport& report)
{
    nmNavPolyRef startRef = 0, endRef = 0;
    // Preset to the raw input points, so both positions hold a value even if the search below
    // finds no polygon and writes nothing.
    float startPos[3] = {a[0], a[1], a[2]}, endPos[3] = {b[0], b[1], b[2]};
    query->FindNearestPoly(a, ext, &filter, &startRef, startPos);
    query->FindNearestPoly(b, ext, &filter, &endRef, endPos);
    CheckRef(*mesh, startRef, "nearest polygon is no polygon", report);
    CheckRef(*mesh, endRef, "nearest polygon is no polygon", report);
    nmNavPolyRef path[64];
    int pathCount = 0;
    nmNavStatus status = query->InitSlicedFindPath(startRef, endRef, startPos, endPos, &filter);
    // At most 64 updates are made, so a search that stays in progress cannot hang the run. The
    // path is finalized in either case.
    for (int i = 0; i < 64 && nmStatusInProgress(status); ++i)
        status = query->UpdateSlicedFindPath(16, nullptr);
    status = query->FinalizeSlicedFindPath(path, &pathCount, 64);
    CheckPath(*mesh, status, startRef, endRef, path, pathCount, 64, report);
    if (pathCount > 0 && pathCount <= 64)
    {
        // Three floats a corner for 16 corners, matching the capacity passed below. The flags and
        // refs arrays have the same 16 entries.
        float corners[16 * 3];
        unsigned char flags[16];
        nmNavPolyRef refs[16];
        int cornerCount = 0;
        query->FindStraightPath(startPos, endPos, path, pathCount, corners, flags, refs, &cornerCount, 16);
        CheckCount(cornerCount, 16, "more straight-path corners than room", report);
        // A reference of 0 is accepted as naming no polygon. The second bound keeps the loop
        // inside refs when CheckCount has just noted too large a count.
        for (int i = 0; i < cornerCount && i < 16; ++i)
            if (refs[i] != 0 && !IsPathStep(*mesh, refs[i]))
                Fail(report, "straight-path corner on no polygon");
    }
    float t, hitPos[3], hitNormal[3], cost = 0.0f, height = 0.0f, result[3];
    std::uint32_t endFlags = 0, blocking = 0;
    nmNavPolyRef visited[16];
    int visitedCount = 0;
    query->Raycast(startRef, startPos, endPos, &filter, &t, hitPos, hitNormal, visited, &visitedCount, 16);
    CheckCount(visitedCount, 16, "ray visited more polygons than room", report);
    query->RaycastWithCost(startRef, startPos, endPos, &filter, &t, hitNormal, &endFlags, &cost, &height);
    // Reset so that a call which returns without writing its count is not judged by the count of
    // the call before.
    visitedCount = 0;
    query->MoveAlongSurface(startRef, startPos, endPos, &filter, result, visited, &visitedCount, 16);
    CheckCount(visitedCount, 16, "surface move visited more polygons than room", report);
    for (int i = 0; i < visitedCount && i < 16; ++i)
        CheckRef(*mesh, visited[i], "surface move visited no polygon", report);
    // Six floats a segment, two end points of three, for 16 segments.
    float segments[16 * 6];
    nmNavPolyRef segmentRefs[16];
    int segmentCount = 0;
    query->GetPolyWallSegments(startRef, &filter, segments, segmentRefs, &segmentCount, 16);
    CheckCount(segmentCount, 16, "more wall segments than room", report);
    visitedCount = 0;
    // Reuses visited and segmentRefs as output arrays. Both hold 16 entries, the capacity given as
    // the last argument.
    query->FindLocalNeighbourhood(startRef, startPos, 5.0f, &filter, visited, segmentRefs, &visitedCount, 16);
    CheckCount(visitedCount, 16, "neighbourhood larger than its room", report);
    for (int i = 0; i < visitedCount && i < 16; ++i)
        CheckRef(*mesh, visited[i], "neighbourhood holds no polygon", report);
    query->FindClosestEdge(startRef, startPos, &filter, hitPos, hitNormal, &blocking);
    // Joins the two found positions directly and repeats the search, so the path may now contain a
    // reference that IsPathStep accepts through its second test. The connection is removed
    // afterwards, which leaves the mesh without it for the next round.
    const nmNavPolyRef con = mesh->AddDynamicOffMeshConnection(startPos, endPos, 7, true, 1);
    if (con != 0)
    {
        status = query->InitSlicedFindPath(startRef, endRef, startPos, endPos, &filter);
        for (int i = 0; i < 64 && nmStatusInProgress(status); ++i)
            status = query->UpdateSlicedFindPath(16, nullptr);
        status = query->FinalizeSlicedFindPath(path, &pathCount, 64);
        CheckPath(*mesh, status, startRef, endRef, path, pathCount, 64, report);
        mesh->RemoveDynamicOffMeshConnection(con);
    }
}
}

NavMeshFuzzReport NavMeshFuzzOneInput(const std::uint8_t* data, std::size_t size)
{
    NavMeshFuzzReport report;
    // Inputs above 16777216 bytes give an empty report. The limit also keeps the int(size) casts
    // below in range.
    if (size > (1u << 24))
        return report;
    // Tile data is adopted in place and must be 4-byte aligned.
    std::vector<std::uint32_t> aligned((size + 3) / 4 + 1, 0);
    if (size > 0)
        std::memcpy(aligned.data(), data, size);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(aligned.data());

    nmTiledNavMesh* mesh = CreateTiledNavMesh();
    if (!nmStatusFailed(LoadNavMeshSet(mesh, bytes, int(size))) && mesh->GetTileCount() > 0)
    {
        RunQueries(mesh, report);
        // Puts tile 0 back from the same bytes, so these must stay unchanged since the load.
        RestoreTileFromSet(mesh, bytes, int(size), 0);
        RunQueries(mesh, report);
        CarveEveryTile(*mesh);
        RunQueries(mesh, report);
    }
    DestroyTiledNavMesh(mesh);

    // The same bytes as one tile on its own.
    if (size >= sizeof(nmNavTileHeader))
    {
        nmTiledNavMesh* single = CreateTiledNavMesh();
        nmNavParams params{};
        params.tileWidth = 10.0f;
        params.tileHeight = 10.0f;
        params.maxTiles = 4;
        params.maxPolys = 1 << 15;
        if (!nmStatusFailed(single->Init(params, 4)))
        {
            // The tile gets its own nmAlloc block because kNavTileFreeData hands it to the mesh.
            // If AddTile fails, the block still belongs to this function and is freed here.
            unsigned char* copy = static_cast<unsigned char*>(nmAlloc(size));
            std::memcpy(copy, data, size);
            if (nmStatusFailed(single->AddTile(copy, int(size), kNavTileFreeData, 0, nullptr)))
                nmFree(copy);
            else
                RunQueries(single, report);
        }
        DestroyTiledNavMesh(single);
    }

    // Holds exactly size bytes, without the padding of the aligned buffer. The second call is fed
    // the output of the first, and neither result is compared.
    std::vector<unsigned char> swapped(bytes, bytes + size);
    if (nmNavMeshSetSwapEndian(swapped.data(), int(size)))
        nmNavMeshSetSwapEndian(swapped.data(), int(size));

    // The reader's converter, as a file in the other byte order hands the set to it: what it
    // accepts loads like any set and turns back into the very bytes it was given.
    std::vector<std::uint32_t> native(aligned);
    unsigned char* nativeBytes = reinterpret_cast<unsigned char*>(native.data());
    if (nmNavMeshSetSwapToMachineOrder(nativeBytes, int(size)))
    {
        nmTiledNavMesh* converted = CreateTiledNavMesh();
        if (!nmStatusFailed(LoadNavMeshSet(converted, nativeBytes, int(size))) && converted->GetTileCount() > 0)
            RunQueries(converted, report);
        // The mesh goes away before its source bytes are turned back, so no live mesh sees them
        // change.
        DestroyTiledNavMesh(converted);
        // Compares size bytes, which leaves the padding words out.
        if (!nmNavMeshSetSwapEndian(nativeBytes, int(size)) || std::memcmp(nativeBytes, bytes, size) != 0)
            Fail(report, "a set converted to machine order does not convert back");
    }
    return report;
}
