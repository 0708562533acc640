/*
 * Decides whether a block of tile data can be used in place, before other code follows the counts
 * and indices inside it. The checks build on one another: size and alignment, then magic and
 * version, then the section layout, then the header's own consistency, and only then the contents
 * of the sections. The section checks loop over header counts and index other sections without
 * further bounds tests, so they must run after the layout and header checks have passed. Nothing
 * is modified, and the first failed check ends the work with a failure status.
 */
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Tile data comes from asset files: nothing of it is trusted until every count,
// offset and index has been checked against the block it lives in.

namespace
{
bool FiniteNonNegative(float v) { return std::isfinite(v) && v >= 0.0f; }

// Reports whether all `count` values are finite; an empty range passes.
bool ValidFloats(const float* values, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        if (!std::isfinite(values[i]))
            return false;
    }
    return true;
}

bool ValidateHeaderFields(const nmNavTileHeader& h)
{
    // Finiteness comes before the ordering test below, because comparisons with NaN are false and
    // a NaN bound would slip through it.
    if (!nmIsFinite3(h.bmin) || !nmIsFinite3(h.bmax))
        return false;
    if (h.bmin[0] > h.bmax[0] || h.bmin[1] > h.bmax[1] || h.bmin[2] > h.bmax[2])
        return false;
    if (!FiniteNonNegative(h.walkableHeight) || !FiniteNonNegative(h.walkableRadius) ||
        !FiniteNonNegative(h.walkableClimb) || !FiniteNonNegative(h.bvQuantFactor))
        return false;
    // Ground and connection polygons must fill the array exactly: with 10 polygons and a base of
    // 8, the connection count has to be 2.
    if (h.offMeshBase < 0 || h.offMeshBase > h.polyCount || h.offMeshConCount != h.polyCount - h.offMeshBase)
        return false;
    // Internal neighbour values are 15-bit; connection polygon indices are 16-bit.
    if (h.polyCount > 0x7FFF || h.vertCount > 0xFFFF)
        return false;
    // Detail meshes pair with ground polygons by index, so there is one for each, or none at all
    // when the flag says so.
    const bool noDetail = (h.flags & kNavTileNoDetail) != 0;
    if (h.detailMeshCount != h.offMeshBase && !(noDetail && h.detailMeshCount == 0))
        return false;
    return true;
}

// Checks each polygon's type against its position, then its area, vertex count, vertex indices
// and, for ground polygons, the neighbour of each edge.
bool ValidatePolys(const nmNavTileHeader& h, const nmNavPoly* polys)
{
    for (int i = 0; i < h.polyCount; ++i)
    {
        const nmNavPoly& poly = polys[i];
        const bool ground = i < h.offMeshBase;
        if (poly.GetType() != (ground ? kNavPolyTypeGround : kNavPolyTypeOffMeshConnection))
            return false;
        // The area indexes the 32 layer costs.
        if (poly.GetArea() > 31)
            return false;
        if (ground ? (poly.vertCount < 3 || poly.vertCount > kNavMaxVertsPerPoly) : poly.vertCount != 2)
            return false;
        for (int j = 0; j < poly.vertCount; ++j)
        {
            if (poly.verts[j] >= h.vertCount)
                return false;
            if (!ground)
                continue;
            // Inner neighbours are stored plus one, with 0 for none: with a base of 4, value 4
            // names polygon 3 and passes, while 5 fails. For a border edge the low byte is a side
            // from 0 to 7, so 0x8007 passes and 0x8008 fails.
            const std::uint16_t nei = poly.neis[j];
            if (nei & kNavExternalLink)
            {
                if ((nei & 0xFF) > 7)
                    return false;
            }
            else if (nei != 0 && int(nei) - 1 >= h.offMeshBase)
                return false;
        }
    }
    return true;
}

bool ValidateDetail(const nmNavTileHeader& h, const nmNavPoly* polys, const nmNavDetailMesh* meshes,
                    const std::uint16_t* tris)
{
    for (int i = 0; i < h.detailMeshCount; ++i)
    {
        const nmNavDetailMesh& mesh = meshes[i];
        // Added in 64 bits, since a base near the 32-bit limit plus the count would wrap to a
        // small number and pass.
        if (std::uint64_t(mesh.vertBase) + mesh.vertCount > std::uint64_t(h.detailVertCount))
            return false;
        if (std::uint64_t(mesh.triBase) + mesh.triCount > std::uint64_t(h.detailTriCount))
            return false;
        // Triangle corners index the polygon's own vertices and the mesh's extra ones as one
        // range: 4 polygon vertices and 3 extra allow 0 to 6.
        const unsigned limit = unsigned(polys[i].vertCount) + mesh.vertCount;
        for (unsigned t = 0; t < mesh.triCount; ++t)
        {
            const std::uint16_t* tri = &tris[(mesh.triBase + t) * 4];
            if (tri[0] >= limit || tri[1] >= limit || tri[2] >= limit)
                return false;
        }
    }
    return true;
}

bool ValidateTree(const nmNavTileHeader& h, const nmNavBVNode* nodes)
{
    for (int i = 0; i < h.bvNodeCount; ++i)
    {
        const std::int32_t index = nodes[i].i;
        // A leaf must name a ground polygon. Otherwise the negated value is the step to the next
        // node, which may land at most one past the end: in a tree of 5 nodes, node 2 may hold -3
        // but not -4.
        if (index >= 0)
        {
            if (index >= h.offMeshBase)
                return false;
        }
        else if (index == INT32_MIN || std::int64_t(i) - index > std::int64_t(h.bvNodeCount))
            return false;
    }
    return true;
}

bool ValidateOffMeshCons(const nmNavTileHeader& h, const nmNavOffMeshCon* cons)
{
    for (int i = 0; i < h.offMeshConCount; ++i)
    {
        const nmNavOffMeshCon& con = cons[i];
        // Connection i belongs to polygon base + i, which lets the cost lookup find a connection
        // by subtracting the base from the polygon index.
        if (con.poly != h.offMeshBase + i)
            return false;
        if (con.side > 7 && con.side != kNavSideNone)
            return false;
        // A negative override other than "none" (-1) would give the search negative costs.
        if (!ValidFloats(con.pos, 6) || !FiniteNonNegative(con.rad) ||
            !(FiniteNonNegative(con.costOverride) || con.costOverride == -1.0f))
            return false;
    }
    return true;
}
}

nmNavStatus nmValidateTileData(const unsigned char* data, int dataSize, const nmNavParams* params)
{
    // The block is read in place through casts to structs of 4-byte fields, hence the alignment
    // test.
    if (data == nullptr || dataSize < int(sizeof(nmNavTileHeader)) ||
        (reinterpret_cast<std::uintptr_t>(data) & 3) != 0)
        return kNavFailure | kNavInvalidParam;
    const nmNavTileHeader& h = *reinterpret_cast<const nmNavTileHeader*>(data);
    if (h.magic != kNavTileMagic)
        return kNavFailure | kNavWrongMagic;
    if (h.version != kNavTileVersion)
        return kNavFailure | kNavWrongVersion;
    nmNavTileLayout layout;
    // The computed size must match exactly, so neither a short block nor trailing bytes pass.
    // Negative counts have no layout and stop here, which the later checks rely on.
    if (!nmComputeTileLayout(h, layout) || layout.totalSize != std::size_t(dataSize))
        return kNavFailure | kNavInvalidParam;
    if (!ValidateHeaderFields(h))
        return kNavFailure | kNavInvalidParam;
    // The limit is what nmNextPow2 gives for maxPolys, not maxPolys itself. Without params this
    // check is skipped.
    if (params != nullptr && std::uint32_t(h.polyCount) > nmNextPow2(std::uint32_t(params->maxPolys)))
        return kNavFailure | kNavInvalidParam;

    const float* verts = reinterpret_cast<const float*>(data + layout.verts);
    const nmNavPoly* polys = reinterpret_cast<const nmNavPoly*>(data + layout.polys);
    const nmNavDetailMesh* meshes = reinterpret_cast<const nmNavDetailMesh*>(data + layout.detailMeshes);
    const float* detailVerts = reinterpret_cast<const float*>(data + layout.detailVerts);
    const std::uint16_t* tris = reinterpret_cast<const std::uint16_t*>(data + layout.detailTris);
    const nmNavBVNode* nodes = reinterpret_cast<const nmNavBVNode*>(data + layout.bvTree);
    const nmNavOffMeshCon* cons = reinterpret_cast<const nmNavOffMeshCon*>(data + layout.offMeshCons);

    if (!ValidFloats(verts, std::size_t(h.vertCount) * 3) ||
        !ValidFloats(detailVerts, std::size_t(h.detailVertCount) * 3))
        return kNavFailure | kNavInvalidParam;
    // ValidateDetail reads polygon vertex counts, so ValidatePolys goes first.
    if (!ValidatePolys(h, polys) || !ValidateDetail(h, polys, meshes, tris) || !ValidateTree(h, nodes) ||
        !ValidateOffMeshCons(h, cons))
        return kNavFailure | kNavInvalidParam;
    return kNavSuccess;
}
