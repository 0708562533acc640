/*
 * Keeps a navigation mesh as tiles in a fixed array of slots and joins their polygons with links.
 * Init sizes the slots, the cell hash table and the salt, tile and polygon fields of a reference,
 * and has to succeed before tiles can be added. AddTile points a free slot into the caller's data
 * block, then links the tile within itself, to other layers of its cell and to the eight neighbour
 * cells. RemoveTile undoes this and changes the slot's salt, so old references stop resolving
 * until the salt wraps round. Box queries pick tiles by cell and pass polygons to a callback in
 * batches; off-mesh linking uses them to find landing polygons.
 */
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace
{
// Portal parameter to 1/255 units; NaN (a degenerate edge) counts as 0.
std::uint8_t PortalParamToByte(float t)
{
    if (!(t > 0.0f))
        t = 0.0f;
    if (t > 1.0f)
        t = 1.0f;
    // The cast drops the fraction, so 0.5 gives 127. The clamps keep the product within 0 to 255,
    // where the conversion is defined.
    return std::uint8_t(t * 255.0f);
}

// Flattens an edge into two dimensions: component 0 runs along the tile border (z for sides 0 and
// 4, x for sides 2 and 6) and component 1 is the height. The end with the smaller border
// coordinate goes to bmin, whichever way the edge runs, because OverlapSlabs needs ordered
// intervals.
void CalcSlabEndPoints(const float* va, const float* vb, float* bmin, float* bmax, int side)
{
    if (side == 0 || side == 4)
    {
        const bool ordered = va[2] < vb[2];
        const float* a = ordered ? va : vb;
        const float* b = ordered ? vb : va;
        bmin[0] = a[2];
        bmin[1] = a[1];
        bmax[0] = b[2];
        bmax[1] = b[1];
    }
    else if (side == 2 || side == 6)
    {
        const bool ordered = va[0] < vb[0];
        const float* a = ordered ? va : vb;
        const float* b = ordered ? vb : va;
        bmin[0] = a[0];
        bmin[1] = a[1];
        bmax[0] = b[0];
        bmax[1] = b[1];
    }
    else
    {
        // Diagonal sides never hold shared edges: an empty slab.
        bmin[0] = 1.0f;
        bmin[1] = 0.0f;
        // A minimum of 1 above a maximum of -1 makes the interval test in OverlapSlabs fail
        // against whatever it is compared with.
        bmax[0] = -1.0f;
        bmax[1] = 0.0f;
    }
}

// Gives the coordinate across the border, the one CalcSlabEndPoints leaves out. Two edges can only
// meet if they agree in it, which FindConnectingPolys checks.
float GetSlabCoord(const float* va, int side)
{
    if (side == 0 || side == 4)
        return va[0];
    if (side == 2 || side == 6)
        return va[2];
    return 0.0f;
}

// Tells whether two slabs share a stretch of border at nearly the same height. Each slab is first
// shortened by px at both ends, so edges that merely touch at a corner do not connect: 0 to 4 and
// 4 to 8 with px 0.01 give a start of 4.01 and an end of 3.99.
bool OverlapSlabs(const float* amin, const float* amax, const float* bmin, const float* bmax, float px, float py)
{
    const float minx = std::fmax(amin[0] + px, bmin[0] + px);
    const float maxx = std::fmin(amax[0] - px, bmax[0] - px);
    if (!(minx <= maxx))
        return false;
    const float ad = (amax[1] - amin[1]) / (amax[0] - amin[0]);
    const float ak = amin[1] - ad * amin[0];
    const float bd = (bmax[1] - bmin[1]) / (bmax[0] - bmin[0]);
    const float bk = bmin[1] - bd * bmin[0];
    // Each edge is now a line, height = d * x + k. The height gaps at the two ends of the shared
    // interval are enough, since the gap changes linearly between them; opposite signs mean a
    // crossing.
    const float dmin = (bd * minx + bk) - (ad * minx + ak);
    const float dmax = (bd * maxx + bk) - (ad * maxx + ak);
    // The two edges cross over the interval.
    if (dmin * dmax < 0.0f)
        return true;
    // The limit is twice py, compared as squares to ignore the sign: with py 0.5 the edges may be
    // 1 apart. One end within the limit is enough.
    const float thr = (py * 2.0f) * (py * 2.0f);
    return dmin * dmin <= thr || dmax * dmax <= thr;
}

// Quantises one axis of a query box for the bounding-volume tree, saturating.
int QuantiseAxis(float value)
{
    // NaN also takes this branch. Both limits are tested before the cast because converting a
    // float that does not fit in an int is undefined.
    if (!(value > 0.0f))
        return 0;
    if (value > 65535.0f)
        return 65535;
    return int(value);
}

// Keeps the closest polygon over all batches of one query, measured in three dimensions to the
// polygon's surface. m_Nearest stays 0 when no polygon was offered, which FindNearestPolyInTile
// returns as "none".
class NearestPolyInTileCollector : public nmNavPolyBatchCallback
{
public:
    // Only the pointer is kept, so the centre must outlive the collector.
    NearestPolyInTileCollector(const float* center) : m_Center(center) {}

    void Process(const nmNavTile* tile, const nmNavPolyRef* refs, const nmNavPoly* const* polys, int count) override
    {
        for (int i = 0; i < count; ++i)
        {
            float closest[3];
            ClosestPointOnPolySurface(tile, polys[i], closest);
            const float d = nmVdistSqr(m_Center, closest);
            // The strict comparison lets the polygon that was offered first win a tie.
            if (d < m_NearestDistSqr)
            {
                m_NearestDistSqr = d;
                m_Nearest = refs[i];
                nmVcopy(m_NearestPoint, closest);
            }
        }
    }

    nmNavPolyRef m_Nearest = 0;
    float m_NearestDistSqr = kNavFloatMax;
    float m_NearestPoint[3] = {0.0f, 0.0f, 0.0f};

private:
    void ClosestPointOnPolySurface(const nmNavTile* tile, const nmNavPoly* poly, float* closest) const
    {
        // The detail mesh is found by the polygon's position in the tile, so poly must point into
        // this tile's own array.
        const int polyIndex = int(poly - tile->polys);
        float bestDist = kNavFloatMax;
        nmVcopy(closest, m_Center);
        // Without detail data for this polygon, the flat triangle fan further down stands in for
        // its surface.
        const bool useDetail = (tile->header->flags & kNavTileNoDetail) == 0 && polyIndex < tile->header->detailMeshCount;
        if (useDetail)
        {
            const nmNavDetailMesh& mesh = tile->detailMeshes[polyIndex];
            for (unsigned t = 0; t < mesh.triCount; ++t)
            {
                const std::uint16_t* tri = &tile->detailTris[(mesh.triBase + t) * 4];
                const float* v[3];
                for (int k = 0; k < 3; ++k)
                {
                    // Indices below vertCount name the polygon's own corners, the rest count on
                    // into the detail vertices. With 4 corners, index 5 is detail vertex vertBase
                    // + 1. Each triangle takes four entries, of which the first three are corners.
                    if (tri[k] < poly->vertCount)
                        v[k] = &tile->verts[poly->verts[tri[k]] * 3];
                    else
                        v[k] = &tile->detailVerts[(mesh.vertBase + (tri[k] - poly->vertCount)) * 3];
                }
                KeepCloser(v[0], v[1], v[2], closest, bestDist);
            }
            return;
        }
        // The fan shares corner 0: four corners give the triangles 0, 1, 2 and 0, 2, 3.
        for (int i = 1; i + 1 < poly->vertCount; ++i)
        {
            KeepCloser(&tile->verts[poly->verts[0] * 3], &tile->verts[poly->verts[i] * 3],
                       &tile->verts[poly->verts[i + 1] * 3], closest, bestDist);
        }
    }

    // Updates closest and bestDist together, so the point and its distance always belong to the
    // same triangle.
    void KeepCloser(const float* a, const float* b, const float* c, float* closest, float& bestDist) const
    {
        float pt[3];
        nmClosestPtPointTriangle(pt, m_Center, a, b, c);
        const float d = nmVdistSqr(m_Center, pt);
        if (d < bestDist)
        {
            bestDist = d;
            nmVcopy(closest, pt);
        }
    }

    const float* m_Center;
};
}

// Even sides are the straight ones: 0 is +x, 2 is +y, 4 is -x and 6 is -y, with the diagonals
// between them. A side outside 0 to 7 gives back the cell itself.
void nmCalcNeighbourCell(int x, int y, int side, int& nx, int& ny)
{
    static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    nx = x;
    ny = y;
    if (side < 0 || side > 7)
        return;
    // Cell coordinates can lie at the limits of int, where a signed step would be undefined.
    // Unsigned arithmetic wraps instead, so +1 from the largest int gives the smallest.
    nx = int(unsigned(x) + unsigned(kDx[side]));
    ny = int(unsigned(y) + unsigned(kDy[side]));
}

namespace
{
// Revisions come from one process-wide count, so a path made on one nav mesh never carries a
// revision another nav mesh (or an earlier state of the same one) also had: polygon references
// alone can coincide between meshes with the same tile layout. 0 is kept for "stale".
std::uint32_t NextNavMeshRevision()
{
    static std::atomic<std::uint32_t> s_LastRevision{0};
    // fetch_add returns the old count, hence the + 1. Relaxed order is enough because only the
    // uniqueness of the number matters, not the order of other memory accesses.
    std::uint32_t revision = s_LastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
    // Reached only when the 32-bit count wraps; drawing again skips the reserved 0.
    while (revision == 0)
        revision = s_LastRevision.fetch_add(1, std::memory_order_relaxed) + 1;
    return revision;
}
} // namespace

// Owns no storage until Init. The cell range starts with its minimum 0 above its maximum -1, which
// AddTile reads as "no tile so far".
nmTiledNavMesh::nmTiledNavMesh()
    : m_RuntimeLinks(nullptr), m_Params(), m_TileCapacity(0), m_LookupSize(0), m_LookupMask(0), m_TileCount(0),
      m_Lookup(nullptr), m_FreeList(nullptr), m_PrevFree(nullptr), m_Tiles(nullptr), m_SaltBits(0), m_TileBits(0), m_PolyBits(0),
      m_Revision(NextNavMeshRevision()), m_SaltMask(0), m_TileMask(0), m_PolyMask(0), m_CellMin{0, 0}, m_CellMax{-1, -1}
{
}

nmTiledNavMesh::~nmTiledNavMesh() { Clear(); }

// Frees tile data only where kNavTileFreeData handed it over; other blocks stay with whoever
// supplied them. Everything goes back to the empty state, so Init can build on it again.
void nmTiledNavMesh::Clear()
{
    for (int i = 0; i < m_TileCapacity; ++i)
    {
        if (m_Tiles[i].header != nullptr && (m_Tiles[i].flags & kNavTileFreeData))
            nmFree(m_Tiles[i].data);
    }
    // Must run before m_TileCapacity is zeroed, because that is the bound of its loop over the
    // per-slot arrays.
    FreeRuntimeLinks();
    nmFree(m_Tiles);
    nmFree(m_Lookup);
    nmFree(m_PrevFree);
    m_Tiles = nullptr;
    m_Lookup = nullptr;
    m_PrevFree = nullptr;
    m_FreeList = nullptr;
    m_TileCapacity = 0;
    m_LookupSize = 0;
    m_LookupMask = 0;
    m_TileCount = 0;
    m_CellMin[0] = m_CellMin[1] = 0;
    m_CellMax[0] = m_CellMax[1] = -1;
}

void nmTiledNavMesh::FreeRuntimeLinks()
{
    if (m_RuntimeLinks == nullptr)
        return;
    for (int i = 0; i < m_TileCapacity; ++i)
    {
        nmFree(m_RuntimeLinks[i].heads);
        nmFree(m_RuntimeLinks[i].links);
        nmFree(m_RuntimeLinks[i].cons);
    }
    nmFree(m_RuntimeLinks);
    m_RuntimeLinks = nullptr;
}

void nmTiledNavMesh::BumpRevision()
{
    m_Revision = NextNavMeshRevision();
}

// Checks all parameters before touching anything, so a call refused with kNavInvalidParam leaves
// an earlier mesh in place. Running out of memory comes after the Clear and leaves the mesh empty.
nmNavStatus nmTiledNavMesh::Init(const nmNavParams& params, int tileCapacity)
{
    // The negated comparisons also refuse NaN, which fails every ordering test; isfinite then
    // refuses infinity.
    if (!nmIsFinite3(params.origin) || !(params.tileWidth > 0.0f) || !(params.tileHeight > 0.0f) ||
        !std::isfinite(params.tileWidth) || !std::isfinite(params.tileHeight) || params.maxTiles < 1 ||
        params.maxPolys < 1 || tileCapacity < 0)
        return kNavFailure | kNavInvalidParam;
    const int tileBits = int(nmIlog2(nmNextPow2(std::uint32_t(params.maxTiles))));
    const int polyBits = int(nmIlog2(nmNextPow2(std::uint32_t(params.maxPolys))));
    // The salt gets what the other two fields leave of 32 bits: 7 tile bits and 10 polygon bits
    // leave 15, while 12 and 11 leave 9 and are refused below. The cap of 31 keeps the later shift
    // of a 32-bit 1 defined when both fields are empty.
    const int saltBits = std::min(31, 32 - tileBits - polyBits);
    if (saltBits < 10)
        return kNavFailure | kNavInvalidParam;
    // Slot indices beyond the tile field would alias other slots' references.
    if (std::uint64_t(tileCapacity) > (std::uint64_t(1) << tileBits))
        return kNavFailure | kNavInvalidParam;

    // A second Init drops what the first one built; the revision keeps counting.
    Clear();

    m_Params = params;
    m_TileCapacity = tileCapacity;
    // About one bucket for four slots. The size must be a power of two, since ComputeTileHash
    // reduces the hash with a mask rather than a division.
    m_LookupSize = int(nmNextPow2(std::uint32_t(tileCapacity / 4)));
    // Fewer than four slots divide down to 0, yet lookups need at least one bucket; the mask then
    // becomes 0 and every cell lands there.
    if (m_LookupSize == 0)
        m_LookupSize = 1;
    m_LookupMask = m_LookupSize - 1;

    m_RuntimeLinks = nmAllocArray<nmTileRuntimeLinks>(std::size_t(tileCapacity));
    m_Tiles = nmAllocArray<nmNavTile>(std::size_t(tileCapacity));
    m_Lookup = nmAllocArray<nmNavTile*>(std::size_t(m_LookupSize));
    m_PrevFree = nmAllocArray<nmNavTile*>(std::size_t(tileCapacity));
    if (m_RuntimeLinks == nullptr || m_Tiles == nullptr || m_Lookup == nullptr || m_PrevFree == nullptr)
    {
        nmFree(m_RuntimeLinks);
        nmFree(m_Tiles);
        nmFree(m_Lookup);
        nmFree(m_PrevFree);
        m_RuntimeLinks = nullptr;
        m_Tiles = nullptr;
        m_Lookup = nullptr;
        m_PrevFree = nullptr;
        // Clear walks m_TileCapacity slots through m_Tiles, so the count must be 0 while the array
        // is null.
        m_TileCapacity = 0;
        return kNavFailure | kNavOutOfMemory;
    }
    std::memset(m_RuntimeLinks, 0, sizeof(nmTileRuntimeLinks) * std::size_t(tileCapacity));
    for (int i = 0; i < tileCapacity; ++i)
    {
        m_RuntimeLinks[i].linkFreeHead = -1;
        m_RuntimeLinks[i].conFreeHead = -1;
        m_RuntimeLinks[i].usedHead = -1;
    }
    std::memset(m_Tiles, 0, sizeof(nmNavTile) * std::size_t(tileCapacity));
    std::memset(m_Lookup, 0, sizeof(nmNavTile*) * std::size_t(m_LookupSize));
    std::memset(m_PrevFree, 0, sizeof(nmNavTile*) * std::size_t(tileCapacity));
    // Pushing from the last slot to the first leaves slot 0 at the head, so tiles added without a
    // wanted slot fill the array in ascending order.
    for (int i = tileCapacity - 1; i >= 0; --i)
    {
        m_Tiles[i].salt = 1;
        PushToFreeList(&m_Tiles[i]);
    }

    m_TileBits = tileBits;
    m_PolyBits = polyBits;
    m_SaltBits = saltBits;
    m_SaltMask = (1u << saltBits) - 1;
    // Shifting a 32-bit value by 32 is undefined, hence the separate branch. Seven bits give the
    // mask 127.
    m_TileMask = tileBits >= 32 ? 0xFFFFFFFFu : (1u << tileBits) - 1;
    m_PolyMask = polyBits >= 32 ? 0xFFFFFFFFu : (1u << polyBits) - 1;
    return kNavSuccess;
}

namespace
{
// Cells come from files. A fixed hash lets a set put all its tiles into one bucket (with the plain
// multiplicative one, cells a multiple of the table size apart share a bucket), and then every tile
// added and every cell looked up walks them all. The key comes from where the process was placed
// and when it first looked a tile up: nothing a file can know, and no source that can fail. Where
// a cell lands changes nothing else: the tiles of one cell share a bucket whatever the key and
// keep their order there.
std::uint64_t MixBits(std::uint64_t v)
{
    // Each step can be undone (a shift folded in by xor, or a product with an odd constant), so
    // different inputs never give the same result. High bits are folded down because
    // ComputeTileHash keeps only the low ones.
    v ^= v >> 30;
    v *= 0xBF58476D1CE4E5B9ull;
    v ^= v >> 27;
    v *= 0x94D049BB133111EBull;
    v ^= v >> 31;
    return v;
}

std::uint64_t TileHashKey()
{
    // Set once, on first use, and constant from then on: RemoveTile has to compute the same bucket
    // AddTile used. The variable's address may be taken inside its own initialiser because its
    // storage already exists.
    static const std::uint64_t key =
        MixBits(std::uint64_t(reinterpret_cast<std::uintptr_t>(&key))) ^
        MixBits(std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    return key;
}
} // namespace

int nmTiledNavMesh::ComputeTileHash(int x, int y) const
{
    // x fills the upper half and y the lower. Going through 32-bit unsigned stops a negative y
    // from spreading its sign over x: x 1 and y -1 give 0x00000001FFFFFFFF.
    const std::uint64_t cell = (std::uint64_t(std::uint32_t(x)) << 32) | std::uint32_t(y);
    return int(std::uint32_t(MixBits(cell ^ TileHashKey())) & std::uint32_t(m_LookupMask));
}

// Sets load their tiles into fixed slots, with the slots of empty records left in the list before
// them: each slot leaves the list at once, wherever it is, or loading would be quadratic.
void nmTiledNavMesh::UnlinkFromFreeList(nmNavTile* tile)
{
    // The tile must be in the list. A null predecessor means it is the head, so m_FreeList itself
    // has to move on.
    nmNavTile* prev = m_PrevFree[GetTileIndex(tile)];
    if (prev != nullptr)
        prev->next = tile->next;
    else
        m_FreeList = tile->next;
    if (tile->next != nullptr)
        m_PrevFree[GetTileIndex(tile->next)] = prev;
    // The same next field chains tiles in a hash bucket once the slot is in use, so no free-list
    // pointer may stay in it.
    tile->next = nullptr;
    m_PrevFree[GetTileIndex(tile)] = nullptr;
}

// Puts the slot at the head, so the slot freed last is reused first. The old head must learn its
// new predecessor, or a later unlink from the middle would break the chain.
void nmTiledNavMesh::PushToFreeList(nmNavTile* tile)
{
    m_PrevFree[GetTileIndex(tile)] = nullptr;
    tile->next = m_FreeList;
    if (m_FreeList != nullptr)
        m_PrevFree[GetTileIndex(m_FreeList)] = tile;
    m_FreeList = tile;
}

// Copies nothing: the tile's arrays are pointers into data, which must stay in place and writable
// while the tile is loaded, since linking writes links and vertices into it.
void nmTiledNavMesh::LinkTileSections(nmNavTile* tile, unsigned char* data)
{
    nmNavTileHeader* header = reinterpret_cast<nmNavTileHeader*>(data);
    nmNavTileLayout layout;
    nmComputeTileLayout(*header, layout);
    tile->header = header;
    tile->verts = reinterpret_cast<float*>(data + layout.verts);
    tile->polys = reinterpret_cast<nmNavPoly*>(data + layout.polys);
    tile->links = reinterpret_cast<nmNavLink*>(data + layout.links);
    tile->detailMeshes = reinterpret_cast<nmNavDetailMesh*>(data + layout.detailMeshes);
    tile->detailVerts = reinterpret_cast<float*>(data + layout.detailVerts);
    tile->detailTris = reinterpret_cast<std::uint16_t*>(data + layout.detailTris);
    // Null makes QueryPolygonsInTile test the polygons one by one instead of walking a tree.
    tile->bvTree = header->bvNodeCount > 0 ? reinterpret_cast<nmNavBVNode*>(data + layout.bvTree) : nullptr;
    tile->offMeshCons = reinterpret_cast<nmNavOffMeshCon*>(data + layout.offMeshCons);
}

// Every failure return comes before a slot is taken, so a refused tile leaves the mesh unchanged
// and its data with the caller. After success, kNavTileFreeData in flags decides whether the mesh
// frees the block. A nonzero lastRef asks for the exact slot and salt it encodes, which makes
// references saved earlier resolve again.
nmNavStatus nmTiledNavMesh::AddTile(unsigned char* data, int dataSize, int flags, nmNavPolyRef lastRef,
                                     nmNavPolyRef* result)
{
    if (m_Tiles == nullptr)
        return kNavFailure | kNavInvalidParam;
    // Comes first because everything below reads the header and indexes the block by its counts.
    const nmNavStatus valid = nmValidateTileData(data, dataSize, &m_Params);
    if (nmStatusFailed(valid))
        return valid;
    const nmNavTileHeader* header = reinterpret_cast<const nmNavTileHeader*>(data);
    // A cell may hold several tiles, but only one for each layer.
    if (GetTileAt(header->x, header->y, header->layer) != nullptr)
        return kNavFailure;

    nmNavTile* tile = nullptr;
    if (lastRef == 0)
    {
        if (m_FreeList == nullptr)
            return kNavFailure | kNavOutOfMemory;
        tile = m_FreeList;
        UnlinkFromFreeList(tile);
    }
    else
    {
        const std::uint32_t tileIndex = DecodePolyIdTile(lastRef);
        // A slot is in the free list exactly while it holds no tile.
        if (tileIndex >= std::uint32_t(m_TileCapacity) || m_Tiles[tileIndex].header != nullptr)
            return kNavFailure | kNavOutOfMemory;
        tile = &m_Tiles[tileIndex];
        UnlinkFromFreeList(tile);
        // Salt 0 would let the reference of polygon 0 of slot 0 read as "none".
        tile->salt = DecodePolyIdSalt(lastRef);
        if (tile->salt == 0)
            tile->salt = 1;
    }

    // The tile goes to the front of its bucket, so GetTilesAt returns the newest layer of a cell
    // first.
    const int h = ComputeTileHash(header->x, header->y);
    tile->next = m_Lookup[h];
    m_Lookup[h] = tile;

    LinkTileSections(tile, data);
    const int linkCount = tile->header->maxLinkCount;
    // Threads all link records into one chain, so three links become 0, 1, 2, end. Whatever links
    // the block held from an earlier use are dropped.
    tile->linksFreeList = linkCount > 0 ? 0 : kNavNullLink;
    for (int i = 0; i < linkCount; ++i)
        tile->links[i].next = (i + 1 < linkCount) ? std::uint32_t(i + 1) : kNavNullLink;
    tile->flags = flags;
    tile->data = data;
    tile->dataSize = dataSize;

    // Must run before the other linking steps: it resets firstLink of every polygon and would cut
    // off links they had already added.
    ConnectIntLinks(tile);
    BaseOffMeshLinks(tile);

    const int x = tile->header->x, y = tile->header->y;
    nmNavTile* neis[kNavMaxLayersPerCell];
    int nneis = GetTilesAt(x, y, neis, kNavMaxLayersPerCell);
    for (int j = 0; j < nneis; ++j)
    {
        // The tile is already in the hash table, so the list for its own cell contains it.
        if (neis[j] == tile)
            continue;
        // A link is stored in the tile it starts from, so each pair is connected in both
        // directions. The -1 stands for another layer of the same cell, where border edges of
        // every direction are tried.
        ConnectExtLinks(tile, neis[j], -1);
        ConnectExtLinks(neis[j], tile, -1);
        ConnectExtOffMeshLinks(tile, neis[j], -1);
        ConnectExtOffMeshLinks(neis[j], tile, -1);
    }
    for (int side = 0; side < 8; ++side)
    {
        nneis = GetNeighbourTilesAt(x, y, side, neis, kNavMaxLayersPerCell);
        for (int j = 0; j < nneis; ++j)
        {
            ConnectExtLinks(tile, neis[j], side);
            // Seen from the neighbour, this tile lies on the opposite side: a neighbour on side 0
            // finds it on side 4.
            ConnectExtLinks(neis[j], tile, nmOppositeSide(side));
            ConnectExtOffMeshLinks(tile, neis[j], side);
            ConnectExtOffMeshLinks(neis[j], tile, nmOppositeSide(side));
        }
    }

    if (result != nullptr)
        *result = GetTileRef(tile);

    nmTileRuntimeLinks& record = m_RuntimeLinks[GetTileIndex(tile)];
    nmFree(record.heads);
    record.polyCount = tile->header->polyCount;
    record.heads = nmAllocArray<std::int32_t>(std::size_t(record.polyCount));
    // Without memory for the heads the record counts no polygons, and the tile is still added.
    if (record.heads == nullptr)
        record.polyCount = 0;
    ResetRuntimeLinks(record);

    // A minimum above the maximum marks the first tile. Afterwards the range only grows until
    // Clear; RemoveTile leaves it alone, so it may be larger than the tiles need but never too
    // small.
    if (m_CellMin[0] > m_CellMax[0])
    {
        m_CellMin[0] = m_CellMax[0] = x;
        m_CellMin[1] = m_CellMax[1] = y;
    }
    m_CellMin[0] = std::min(m_CellMin[0], x);
    m_CellMin[1] = std::min(m_CellMin[1], y);
    m_CellMax[0] = std::max(m_CellMax[0], x);
    m_CellMax[1] = std::max(m_CellMax[1], y);
    ++m_TileCount;
    return kNavSuccess;
}

// The reference must carry the slot's current salt, so removing the same tile twice fails the
// second time. The polygon part of the reference is ignored.
nmNavStatus nmTiledNavMesh::RemoveTile(nmNavPolyRef ref, unsigned char** data, int* dataSize)
{
    if (ref == 0 || m_Tiles == nullptr)
        return kNavFailure | kNavInvalidParam;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    const std::uint32_t salt = DecodePolyIdSalt(ref);
    if (tileIndex >= std::uint32_t(m_TileCapacity))
        return kNavFailure | kNavInvalidParam;
    nmNavTile* tile = &m_Tiles[tileIndex];
    if (tile->salt != salt || tile->header == nullptr)
        return kNavFailure | kNavInvalidParam;

    ClearTileRuntimeLinks(int(tileIndex));

    const int x = tile->header->x, y = tile->header->y;
    const int h = ComputeTileHash(x, y);
    nmNavTile* prev = nullptr;
    // prev trails cur by one so that the chain can be closed over the tile. This has to happen
    // before PushToFreeList overwrites the tile's next field.
    for (nmNavTile* cur = m_Lookup[h]; cur != nullptr; prev = cur, cur = cur->next)
    {
        if (cur != tile)
            continue;
        if (prev != nullptr)
            prev->next = cur->next;
        else
            m_Lookup[h] = cur->next;
        break;
    }

    nmNavTile* neis[kNavMaxLayersPerCell];
    int nneis = GetTilesAt(x, y, neis, kNavMaxLayersPerCell);
    for (int j = 0; j < nneis; ++j)
    {
        // Only links held by other tiles need removing; the tile's own links lie in its data block
        // and go with it.
        if (neis[j] != tile)
            UnconnectExtLinks(neis[j], tile);
    }
    for (int side = 0; side < 8; ++side)
    {
        nneis = GetNeighbourTilesAt(x, y, side, neis, kNavMaxLayersPerCell);
        for (int j = 0; j < nneis; ++j)
            UnconnectExtLinks(neis[j], tile);
    }

    // Data the mesh owns is freed and reported as null and 0; otherwise the block goes back to the
    // caller, who may pass it to AddTile again.
    if (tile->flags & kNavTileFreeData)
    {
        nmFree(tile->data);
        if (data != nullptr)
            *data = nullptr;
        if (dataSize != nullptr)
            *dataSize = 0;
    }
    else
    {
        if (data != nullptr)
            *data = tile->data;
        if (dataSize != nullptr)
            *dataSize = tile->dataSize;
    }

    tile->header = nullptr;
    tile->flags = 0;
    tile->linksFreeList = kNavNullLink;
    tile->polys = nullptr;
    tile->verts = nullptr;
    tile->links = nullptr;
    tile->detailMeshes = nullptr;
    tile->detailVerts = nullptr;
    tile->detailTris = nullptr;
    tile->bvTree = nullptr;
    tile->offMeshCons = nullptr;
    tile->data = nullptr;
    tile->dataSize = 0;
    // The new salt makes references to the removed tile fail. With 10 salt bits, 1023 + 1 is
    // masked to 0 and then becomes 1.
    tile->salt = (tile->salt + 1) & m_SaltMask;
    if (tile->salt == 0)
        tile->salt = 1;
    PushToFreeList(tile);
    --m_TileCount;
    return kNavSuccess;
}

nmNavTile* nmTiledNavMesh::GetTileAt(int x, int y, int layer) const
{
    if (m_Lookup == nullptr)
        return nullptr;
    for (nmNavTile* tile = m_Lookup[ComputeTileHash(x, y)]; tile != nullptr; tile = tile->next)
    {
        // Different cells can share a bucket, so the coordinates are compared as well as the
        // layer.
        if (tile->header != nullptr && tile->header->x == x && tile->header->y == y && tile->header->layer == layer)
            return tile;
    }
    return nullptr;
}

// Returns how many tiles were stored. Tiles of the cell beyond maxTiles are left out without
// notice.
int nmTiledNavMesh::GetTilesAt(int x, int y, nmNavTile** tiles, int maxTiles) const
{
    if (m_Lookup == nullptr)
        return 0;
    int n = 0;
    for (nmNavTile* tile = m_Lookup[ComputeTileHash(x, y)]; tile != nullptr && n < maxTiles; tile = tile->next)
    {
        if (tile->header != nullptr && tile->header->x == x && tile->header->y == y)
            tiles[n++] = tile;
    }
    return n;
}

int nmTiledNavMesh::GetNeighbourTilesAt(int x, int y, int side, nmNavTile** tiles, int maxTiles) const
{
    int nx, ny;
    nmCalcNeighbourCell(x, y, side, nx, ny);
    return GetTilesAt(nx, ny, tiles, maxTiles);
}

// Compares the salt but not whether the slot is occupied: an unused slot with a matching salt is
// returned with a null header.
nmNavTile* nmTiledNavMesh::GetTileByRef(nmNavPolyRef ref) const
{
    if (ref == 0 || m_Tiles == nullptr)
        return nullptr;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (tileIndex >= std::uint32_t(m_TileCapacity))
        return nullptr;
    nmNavTile* tile = &m_Tiles[tileIndex];
    if (tile->salt != DecodePolyIdSalt(ref))
        return nullptr;
    return tile;
}

nmNavTile* nmTiledNavMesh::GetTile(int i)
{
    return (i >= 0 && i < m_TileCapacity) ? &m_Tiles[i] : nullptr;
}

const nmNavTile* nmTiledNavMesh::GetTile(int i) const
{
    return (i >= 0 && i < m_TileCapacity) ? &m_Tiles[i] : nullptr;
}

// The polygon part is 0, so this is also the reference of the tile's first polygon.
nmNavPolyRef nmTiledNavMesh::GetTileRef(const nmNavTile* tile) const
{
    if (tile == nullptr)
        return 0;
    return EncodePolyId(tile->salt, std::uint32_t(GetTileIndex(tile)), 0);
}

// Writes the two outputs only on success. The salt rejects references to tiles since removed, and
// the header test rejects unused slots whose salt happens to match.
nmNavStatus nmTiledNavMesh::GetTileAndPolyByRef(nmNavPolyRef ref, const nmNavTile** tile,
                                                const nmNavPoly** poly) const
{
    if (ref == 0)
        return kNavFailure;
    if (m_Tiles == nullptr)
        return kNavFailure | kNavInvalidParam;
    const std::uint32_t salt = DecodePolyIdSalt(ref);
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    if (tileIndex >= std::uint32_t(m_TileCapacity))
        return kNavFailure | kNavInvalidParam;
    const nmNavTile* t = &m_Tiles[tileIndex];
    if (t->salt != salt || t->header == nullptr)
        return kNavFailure | kNavInvalidParam;
    // The polygon field covers a power of two, so it can hold indices past the tile's real count.
    if (polyIndex >= std::uint32_t(t->header->polyCount))
        return kNavFailure | kNavInvalidParam;
    *tile = t;
    *poly = &t->polys[polyIndex];
    return kNavSuccess;
}

// Decodes without any check, so the reference must already be known to be valid; a stale one would
// give another tile's polygon or a null array.
void nmTiledNavMesh::GetTileAndPolyByRefUnsafe(nmNavPolyRef ref, const nmNavTile** tile,
                                               const nmNavPoly** poly) const
{
    const nmNavTile* t = &m_Tiles[DecodePolyIdTile(ref)];
    *tile = t;
    *poly = &t->polys[DecodePolyIdPoly(ref)];
}

bool nmTiledNavMesh::IsValidPolyRef(nmNavPolyRef ref) const
{
    const nmNavTile* tile;
    const nmNavPoly* poly;
    return !nmStatusFailed(GetTileAndPolyByRef(ref, &tile, &poly));
}

// Takes the first free record, or returns kNavNullLink when all maxLinkCount are in use; callers
// then leave out that link and carry on. The record keeps its old contents, so the caller has to
// fill every field.
std::uint32_t nmTiledNavMesh::AllocLink(nmNavTile* tile)
{
    if (tile->linksFreeList == kNavNullLink)
        return kNavNullLink;
    const std::uint32_t link = tile->linksFreeList;
    tile->linksFreeList = tile->links[link].next;
    return link;
}

void nmTiledNavMesh::ConnectIntLinks(nmNavTile* tile)
{
    const nmNavPolyRef base = GetPolyRefBase(tile);
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        nmNavPoly& poly = tile->polys[i];
        poly.firstLink = kNavNullLink;
        if (poly.GetType() == kNavPolyTypeOffMeshConnection)
            continue;
        // Each link is put in front of the polygon's list, so going through the edges backwards
        // leaves the list in ascending edge order.
        for (int j = poly.vertCount - 1; j >= 0; --j)
        {
            // A 0 means no neighbour, and edges marked external wait for ConnectExtLinks.
            if (poly.neis[j] == 0 || (poly.neis[j] & kNavExternalLink))
                continue;
            const std::uint32_t idx = AllocLink(tile);
            if (idx == kNavNullLink)
                continue;
            nmNavLink& link = tile->links[idx];
            // Neighbours are stored plus one to keep 0 free, so 5 means polygon 4. The or works
            // because the polygon bits of base are 0.
            link.ref = base | std::uint32_t(poly.neis[j] - 1);
            link.edge = std::uint8_t(j);
            link.side = kNavSideNone;
            link.bmin = link.bmax = 0;
            link.next = poly.firstLink;
            poly.firstLink = idx;
        }
    }
}

// Ties the off-mesh connections of a tile to the ground polygons at their ends. The start is
// looked for in this tile; the end only if con.side is kNavSideNone, since ConnectExtOffMeshLinks
// handles ends in other tiles.
void nmTiledNavMesh::BaseOffMeshLinks(nmNavTile* tile)
{
    const nmNavPolyRef base = GetPolyRefBase(tile);
    for (int i = 0; i < tile->header->offMeshConCount; ++i)
    {
        nmNavOffMeshCon& con = tile->offMeshCons[i];
        nmNavPoly& conPoly = tile->polys[con.poly];
        const float ext[3] = {con.rad, tile->header->walkableClimb, con.rad};
        for (int end = 0; end < 2; ++end)
        {
            if (end == 1 && con.side != kNavSideNone)
                continue;
            const float* p = &con.pos[end * 3];
            float nearest[3];
            const nmNavPolyRef landing = FindNearestPolyInTile(tile, p, ext, nearest);
            if (landing == 0)
                continue;
            // The search box is square, so a hit near its corner can be farther away than the
            // radius: with radius 1, an offset of 1 and 1 is about 1.41. Height does not count
            // here, as the box has already limited it.
            const float dx = nearest[0] - p[0], dz = nearest[2] - p[2];
            if (dx * dx + dz * dz > con.rad * con.rad)
                continue;
            // Moves the connection polygon's vertex onto the surface that was found; con.pos keeps
            // the position as given.
            nmVcopy(&tile->verts[conPoly.verts[end] * 3], nearest);

            const std::uint32_t idx = AllocLink(tile);
            if (idx != kNavNullLink)
            {
                nmNavLink& link = tile->links[idx];
                link.ref = landing;
                link.edge = std::uint8_t(end);
                link.side = kNavSideNone;
                link.bmin = link.bmax = 0;
                link.next = conPoly.firstLink;
                conPoly.firstLink = idx;
            }
            // The start gets a link from the ground into the connection in any case, or nothing
            // could enter it. At the end such a link would allow travel backwards, so it needs
            // kNavOffMeshBidirectional.
            if (end == 1 && !(con.flags & kNavOffMeshBidirectional))
                continue;
            const std::uint32_t backIdx = AllocLink(tile);
            if (backIdx != kNavNullLink)
            {
                nmNavPoly& landPoly = tile->polys[DecodePolyIdPoly(landing)];
                nmNavLink& link = tile->links[backIdx];
                link.ref = base | con.poly;
                link.edge = kNavOffMeshEdgeBack;
                link.side = kNavSideNone;
                link.bmin = link.bmax = 0;
                link.next = landPoly.firstLink;
                landPoly.firstLink = backIdx;
            }
        }
    }
}

// Collects the polygons of tile whose border edges on the given side meet the edge va to vb. For
// each one, conarea receives the start and end of the shared stretch along the border, in world
// units. Returns the number stored, at most maxcon.
int nmTiledNavMesh::FindConnectingPolys(const float* va, const float* vb, const nmNavTile* tile, int side,
                                        nmNavPolyRef* con, float* conarea, int maxcon) const
{
    if (tile == nullptr)
        return 0;
    float amin[2], amax[2];
    CalcSlabEndPoints(va, vb, amin, amax, side);
    const float apos = GetSlabCoord(va, side);
    const std::uint16_t m = std::uint16_t(kNavExternalLink | side);
    const nmNavPolyRef base = GetPolyRefBase(tile);
    int n = 0;
    // Polygons from offMeshBase on belong to off-mesh connections and have no border edges to
    // match.
    for (int i = 0; i < tile->header->offMeshBase; ++i)
    {
        const nmNavPoly& poly = tile->polys[i];
        const int nv = poly.vertCount;
        for (int j = 0; j < nv; ++j)
        {
            if (poly.neis[j] != m)
                continue;
            const float* vc = &tile->verts[poly.verts[j] * 3];
            const float* vd = &tile->verts[poly.verts[(j + 1) % nv] * 3];
            const float bpos = GetSlabCoord(vc, side);
            // Both edges must lie on the same border line, with 0.01 allowed for rounding.
            if (std::fabs(apos - bpos) > 0.01f)
                continue;
            float bmin[2], bmax[2];
            CalcSlabEndPoints(vc, vd, bmin, bmax, side);
            if (!OverlapSlabs(amin, amax, bmin, bmax, 0.01f, tile->header->walkableClimb))
                continue;
            if (n < maxcon)
            {
                conarea[n * 2 + 0] = std::fmax(amin[0], bmin[0]);
                conarea[n * 2 + 1] = std::fmin(amax[0], bmax[0]);
                con[n] = base | std::uint32_t(i);
                ++n;
            }
            // A polygon is reported once at most, even if a second edge of it would match too.
            break;
        }
    }
    return n;
}

// Adds links from the border edges of tile to polygons of target. Links the other way need a
// second call with the tiles exchanged.
void nmTiledNavMesh::ConnectExtLinks(nmNavTile* tile, nmNavTile* target, int side)
{
    for (int i = 0; i < tile->header->offMeshBase; ++i)
    {
        nmNavPoly& poly = tile->polys[i];
        const int nv = poly.vertCount;
        for (int j = 0; j < nv; ++j)
        {
            if ((poly.neis[j] & kNavExternalLink) == 0)
                continue;
            // The low byte of an external neighbour entry is the side the edge faces.
            const int dir = poly.neis[j] & 0xFF;
            if (side != -1 && dir != side)
                continue;
            const float* va = &tile->verts[poly.verts[j] * 3];
            const float* vb = &tile->verts[poly.verts[(j + 1) % nv] * 3];
            // One edge can border several smaller polygons; up to four are linked.
            nmNavPolyRef nei[4];
            float neia[4 * 2];
            const int nnei = FindConnectingPolys(va, vb, target, nmOppositeSide(dir), nei, neia, 4);
            for (int k = 0; k < nnei; ++k)
            {
                const std::uint32_t idx = AllocLink(tile);
                if (idx == kNavNullLink)
                    continue;
                nmNavLink& link = tile->links[idx];
                link.ref = nei[k];
                link.edge = std::uint8_t(j);
                link.side = std::uint8_t(dir);
                link.next = poly.firstLink;
                poly.firstLink = idx;
                float tmin = 0.0f, tmax = 1.0f;
                if (dir == 0 || dir == 4)
                {
                    // Turns the shared stretch into fractions of this edge. For an edge from z 10
                    // to 20 and a stretch from 12.5 to 15 they are 0.25 and 0.5, stored as 63 and
                    // 127.
                    tmin = (neia[k * 2 + 0] - va[2]) / (vb[2] - va[2]);
                    tmax = (neia[k * 2 + 1] - va[2]) / (vb[2] - va[2]);
                }
                else if (dir == 2 || dir == 6)
                {
                    tmin = (neia[k * 2 + 0] - va[0]) / (vb[0] - va[0]);
                    tmax = (neia[k * 2 + 1] - va[0]) / (vb[0] - va[0]);
                }
                // An edge that runs towards smaller coordinates gives the fractions in reverse:
                // from 20 to 10 the same stretch yields 0.75 and 0.5.
                if (tmin > tmax)
                    std::swap(tmin, tmax);
                link.bmin = PortalParamToByte(tmin);
                link.bmax = PortalParamToByte(tmax);
            }
        }
    }
}

// Handles connections that start in target and end in tile, the reverse of the parameter order.
// The side is where target lies as seen from tile.
void nmTiledNavMesh::ConnectExtOffMeshLinks(nmNavTile* tile, nmNavTile* target, int side)
{
    const std::uint8_t oppositeSide = side == -1 ? kNavSideNone : std::uint8_t(nmOppositeSide(side));
    for (int i = 0; i < target->header->offMeshConCount; ++i)
    {
        nmNavOffMeshCon& con = target->offMeshCons[i];
        // Only connections that lead towards tile count. If target lies on side 0 of tile, those
        // are the ones marked with side 4.
        if (con.side != oppositeSide)
            continue;
        nmNavPoly& conPoly = target->polys[con.poly];
        const float ext[3] = {con.rad, target->header->walkableClimb, con.rad};
        const float* p = &con.pos[3];
        float nearest[3];
        const nmNavPolyRef landing = FindNearestPolyInTile(tile, p, ext, nearest);
        if (landing == 0)
            continue;
        const float dx = nearest[0] - p[0], dz = nearest[2] - p[2];
        if (dx * dx + dz * dz > con.rad * con.rad)
            continue;
        // The connection polygon belongs to target, so its end vertex is moved in target's data
        // although the landing point lies in tile.
        nmVcopy(&target->verts[conPoly.verts[1] * 3], nearest);

        const std::uint32_t idx = AllocLink(target);
        if (idx != kNavNullLink)
        {
            nmNavLink& link = target->links[idx];
            link.ref = landing;
            link.edge = 1;
            link.side = oppositeSide;
            link.bmin = link.bmax = 0;
            link.next = conPoly.firstLink;
            conPoly.firstLink = idx;
        }
        if (!(con.flags & kNavOffMeshBidirectional))
            continue;
        // The way back starts at the landing polygon, so its record comes from tile's own pool
        // while its reference names the connection in target.
        const std::uint32_t backIdx = AllocLink(tile);
        if (backIdx != kNavNullLink)
        {
            nmNavPoly& landPoly = tile->polys[DecodePolyIdPoly(landing)];
            nmNavLink& link = tile->links[backIdx];
            link.ref = GetPolyRefBase(target) | con.poly;
            link.edge = kNavOffMeshEdgeBack;
            link.side = side == -1 ? kNavSideNone : std::uint8_t(side);
            link.bmin = link.bmax = 0;
            link.next = landPoly.firstLink;
            landPoly.firstLink = backIdx;
        }
    }
}

// Returns to tile's free chain the links that carry a side and lead into target's slot, so that
// none of them leads into a slot about to be emptied.
void nmTiledNavMesh::UnconnectExtLinks(nmNavTile* tile, nmNavTile* target)
{
    const std::uint32_t targetIndex = std::uint32_t(GetTileIndex(target));
    for (int i = 0; i < tile->header->polyCount; ++i)
    {
        nmNavPoly& poly = tile->polys[i];
        std::uint32_t j = poly.firstLink;
        std::uint32_t prev = kNavNullLink;
        while (j != kNavNullLink)
        {
            nmNavLink& link = tile->links[j];
            // Read before the record joins the free chain, because that overwrites link.next.
            const std::uint32_t next = link.next;
            if (link.side != kNavSideNone && DecodePolyIdTile(link.ref) == targetIndex)
            {
                if (prev == kNavNullLink)
                    poly.firstLink = next;
                else
                    tile->links[prev].next = next;
                link.next = tile->linksFreeList;
                tile->linksFreeList = j;
            }
            else
            {
                // prev moves on only past a link that stays; after a removal it must still name
                // the last one kept.
                prev = j;
            }
            j = next;
        }
    }
}

// Offers the callback every polygon whose bounds overlap the box. The arrays passed to it are
// reused for the next batch, so it must copy what it wants to keep. It is never called with a
// count of 0.
nmNavStatus nmTiledNavMesh::QueryPolygonsInTile(const nmNavTile* tile, const float* center, const float* extents,
                                                nmNavPolyBatchCallback* callback) const
{
    if (tile == nullptr || tile->header == nullptr || callback == nullptr)
        return kNavFailure | kNavInvalidParam;
    nmNavPolyRef refs[kNavPolyBatchSize];
    const nmNavPoly* polys[kNavPolyBatchSize];
    int n = 0;
    const nmNavPolyRef base = GetPolyRefBase(tile);
    float bmin[3], bmax[3];
    nmVsub(bmin, center, extents);
    nmVadd(bmax, center, extents);
    auto emit = [&](int polyIndex) {
        refs[n] = base | std::uint32_t(polyIndex);
        polys[n] = &tile->polys[polyIndex];
        // Passing on a full batch at once keeps n inside the two arrays; the remainder follows at
        // the end.
        if (++n == kNavPolyBatchSize)
        {
            callback->Process(tile, refs, polys, n);
            n = 0;
        }
    };

    if (tile->bvTree != nullptr)
    {
        const float* tbmin = tile->header->bmin;
        const float* tbmax = tile->header->bmax;
        const float qfac = tile->header->bvQuantFactor;
        std::uint16_t qmin[3], qmax[3];
        for (int a = 0; a < 3; ++a)
        {
            const float lo = std::fmin(std::fmax(bmin[a], tbmin[a]), tbmax[a]) - tbmin[a];
            const float hi = std::fmin(std::fmax(bmax[a], tbmin[a]), tbmax[a]) - tbmin[a];
            // The box is rounded outwards, the lower bound down to an even number and the upper up
            // to an odd one: 7.6 becomes 6 below and 9 above. No overlap is lost this way, though
            // a polygon just outside the box may be reported.
            qmin[a] = std::uint16_t(QuantiseAxis(qfac * lo) & 0xFFFE);
            qmax[a] = std::uint16_t(QuantiseAxis(qfac * hi + 1.0f) | 1);
        }
        const nmNavBVNode* node = tile->bvTree;
        const nmNavBVNode* end = tile->bvTree + tile->header->bvNodeCount;
        while (node < end)
        {
            const bool overlap = nmOverlapQuantBounds(qmin, qmax, node->bmin, node->bmax);
            const bool isLeaf = node->i >= 0;
            if (isLeaf && overlap)
                emit(node->i);
            // Nodes lie in depth-first order. A hit on an inner node goes on to its children; a
            // miss jumps over the whole subtree, whose size is stored negated, so -5 skips five
            // nodes. A leaf holds a polygon index of 0 or more and is always a single step.
            if (overlap || isLeaf)
                ++node;
            else
                node += -node->i;
        }
    }
    else
    {
        for (int i = 0; i < tile->header->offMeshBase; ++i)
        {
            const nmNavPoly& poly = tile->polys[i];
            float pmin[3], pmax[3];
            nmVcopy(pmin, &tile->verts[poly.verts[0] * 3]);
            nmVcopy(pmax, pmin);
            for (int j = 1; j < poly.vertCount; ++j)
            {
                nmVmin(pmin, &tile->verts[poly.verts[j] * 3]);
                nmVmax(pmax, &tile->verts[poly.verts[j] * 3]);
            }
            if (nmOverlapBounds(bmin, bmax, pmin, pmax))
                emit(i);
        }
    }
    if (n > 0)
        callback->Process(tile, refs, polys, n);
    return kNavSuccess;
}

// Visits the tiles whose cells the box touches. An empty mesh counts as success, with no call to
// the callback.
nmNavStatus nmTiledNavMesh::QueryPolygons(const float* center, const float* extents,
                                          nmNavPolyBatchCallback* callback) const
{
    if (center == nullptr || extents == nullptr || callback == nullptr)
        return kNavFailure | kNavInvalidParam;
    if (m_Tiles == nullptr || m_TileCount == 0)
        return kNavSuccess;
    float bmin[3], bmax[3];
    nmVsub(bmin, center, extents);
    nmVadd(bmax, center, extents);
    const float* origin = m_Params.origin;
    int minx = nmFloorToCell((bmin[0] - origin[0]) / m_Params.tileWidth);
    // The second grid coordinate comes from world z; height plays no part in choosing cells.
    int miny = nmFloorToCell((bmin[2] - origin[2]) / m_Params.tileHeight);
    int maxx = nmFloorToCell((bmax[0] - origin[0]) / m_Params.tileWidth);
    int maxy = nmFloorToCell((bmax[2] - origin[2]) / m_Params.tileHeight);
    // No tile ever lay outside these cells, so a huge box costs no more than the mesh.
    minx = std::max(minx, m_CellMin[0]);
    miny = std::max(miny, m_CellMin[1]);
    maxx = std::min(maxx, m_CellMax[0]);
    maxy = std::min(maxy, m_CellMax[1]);
    nmNavTile* tiles[kNavMaxLayersPerCell];
    // Counted in 64 bits because the distance between two int coordinates may not fit in an int.
    const std::int64_t columns = std::int64_t(maxx) - minx + 1;
    const std::int64_t rows = std::int64_t(maxy) - miny + 1;
    // A box beside every tile on either axis holds nothing; walking the other
    // axis's cells anyway costs seconds when tiles lie far apart.
    if (columns <= 0 || rows <= 0)
        return kNavSuccess;
    // The single counts are tested first, so the product is formed only when both are at most the
    // capacity and cannot overflow. With 100 slots, 11 by 10 cells already walk the slots.
    if ((columns > m_TileCapacity || rows > m_TileCapacity || columns * rows > m_TileCapacity))
    {
        // Tiles far apart (data can place them anywhere) would make the cell walk
        // endless; walking the slots instead visits the same tiles.
        for (int i = 0; i < m_TileCapacity; ++i)
        {
            nmNavTile* tile = &m_Tiles[i];
            if (tile->header == nullptr || tile->header->x < minx || tile->header->x > maxx ||
                tile->header->y < miny || tile->header->y > maxy)
                continue;
            // The cell walk sees no more than kNavMaxLayersPerCell tiles of a cell. Asking the
            // same lookup here leaves out the tiles it would leave out.
            const int count = GetTilesAt(tile->header->x, tile->header->y, tiles, kNavMaxLayersPerCell);
            if (std::find(tiles, tiles + count, tile) != tiles + count)
                QueryPolygonsInTile(tile, center, extents, callback);
        }
        return kNavSuccess;
    }
    // The counters are 64-bit because maxy or maxx can be the largest int, which an int counter
    // could not step past to end the loop.
    for (std::int64_t y = miny; y <= maxy; ++y)
    {
        for (std::int64_t x = minx; x <= maxx; ++x)
        {
            const int count = GetTilesAt(int(x), int(y), tiles, kNavMaxLayersPerCell);
            for (int i = 0; i < count; ++i)
                QueryPolygonsInTile(tiles[i], center, extents, callback);
        }
    }
    return kNavSuccess;
}

// Returns 0 and leaves nearestPoint untouched when no polygon overlaps the box. Overlap is judged
// by bounds, so the point found can lie outside the box and callers check its distance themselves.
nmNavPolyRef nmTiledNavMesh::FindNearestPolyInTile(const nmNavTile* tile, const float* center,
                                                   const float* extents, float* nearestPoint) const
{
    NearestPolyInTileCollector collector(center);
    QueryPolygonsInTile(tile, center, extents, &collector);
    if (collector.m_Nearest != 0 && nearestPoint != nullptr)
        nmVcopy(nearestPoint, collector.m_NearestPoint);
    return collector.m_Nearest;
}

bool nmTiledNavMesh::GetOffMeshConnectionByRef(nmNavPolyRef ref, const nmNavOffMeshCon** con,
                                               const nmNavPoly** poly) const
{
    const nmNavTile* tile;
    const nmNavPoly* p;
    if (nmStatusFailed(GetTileAndPolyByRef(ref, &tile, &p)))
        return false;
    if (p->GetType() != kNavPolyTypeOffMeshConnection)
        return false;
    // Connections and their polygons are stored in the same order, starting at offMeshBase: with a
    // base of 40, polygon 42 is connection 2.
    const int index = int(DecodePolyIdPoly(ref)) - tile->header->offMeshBase;
    if (index < 0 || index >= tile->header->offMeshConCount)
        return false;
    if (con != nullptr)
        *con = &tile->offMeshCons[index];
    if (poly != nullptr)
        *poly = p;
    return true;
}

int nmTiledNavMesh::GetOffMeshConnectionIndex(nmNavPolyRef ref) const
{
    const nmNavOffMeshCon* con;
    if (!GetOffMeshConnectionByRef(ref, &con, nullptr))
        return -1;
    // The reference has just been checked, so its slot can be used directly.
    const nmNavTile* tile = &m_Tiles[DecodePolyIdTile(ref)];
    return int(con - tile->offMeshCons);
}

// The reverse of GetOffMeshConnectionIndex: base 40 and connection 2 give polygon 42. An empty
// slot or an index out of range gives 0.
nmNavPolyRef nmTiledNavMesh::EncodeOffMeshConnectionRef(int tileIndex, int conIndex) const
{
    const nmNavTile* tile = GetTile(tileIndex);
    if (tile == nullptr || tile->header == nullptr || conIndex < 0 || conIndex >= tile->header->offMeshConCount)
        return 0;
    return EncodePolyId(tile->salt, std::uint32_t(tileIndex), std::uint32_t(tile->header->offMeshBase + conIndex));
}

nmNavStatus nmTiledNavMesh::SetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t userId)
{
    const nmNavOffMeshCon* con;
    if (!GetOffMeshConnectionByRef(ref, &con, nullptr))
        return kNavFailure;
    // The lookup returns a const view, but the data was passed to AddTile as writable. The id is
    // stored in the tile's block, so it leaves with the block when the tile is removed.
    const_cast<nmNavOffMeshCon*>(con)->userId = userId;
    return kNavSuccess;
}

// Builds the object in memory from nmAlloc, so it must be released with DestroyTiledNavMesh and
// not with delete. Returns null when there is no memory; Init still has to be called.
nmTiledNavMesh* CreateTiledNavMesh()
{
    void* memory = nmAlloc(sizeof(nmTiledNavMesh));
    if (memory == nullptr)
        return nullptr;
    return new (memory) nmTiledNavMesh();
}

void DestroyTiledNavMesh(nmTiledNavMesh* navMesh)
{
    if (navMesh == nullptr)
        return;
    // The destructor is called by hand because the memory did not come from new. It has to run
    // first, while the pointers to the mesh's own arrays can still be read.
    navMesh->~nmTiledNavMesh();
    nmFree(navMesh);
}
