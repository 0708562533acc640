/*
 * Gives each run-time connection a polygon reference of its own, so that a path search can treat
 * it like any polygon of the tile. Adding one snaps both ends to polygons, takes a pool entry in
 * the start tile's record and numbers it after the tile's own polygons; links then tie connection
 * and polygons together in both records. Lookups of user id, cost and end points try this pool
 * first and fall back to the connection stored in the tile data. Links and connections sit in
 * arrays with free lists chained by index, and growing an array moves it, so chains hold indices
 * and not pointers.
 */
#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

#include <cmath>
#include <cstring>

// Connections placed while the game runs, and the extra links that tie them to
// the tiles. Extra links live beside the tile data, one record per tile slot.

namespace
{
// Doubles a pool and puts the new entries in front of its free list. Entries are moved with
// memcpy, so T must be trivially copyable. On failure the pool is left as it was; on success any
// pointer into the old array is dead.
template <typename T>
bool GrowPool(T*& items, std::int32_t& capacity, std::int32_t& freeHead, std::int32_t T::*nextField)
{
    const std::int32_t newCapacity = capacity > 0 ? capacity * 2 : 4;
    if (newCapacity <= capacity)
        return false;
    T* grown = nmAllocArray<T>(std::size_t(newCapacity));
    if (grown == nullptr)
        return false;
    if (capacity > 0)
        std::memcpy(grown, items, sizeof(T) * std::size_t(capacity));
    std::memset(grown + capacity, 0, sizeof(T) * std::size_t(newCapacity - capacity));
    // Growing from 4 to 8 with an empty list (-1) chains 4, 5, 6, 7 and then -1, and the head
    // becomes 4. The last new entry points to the old head, so entries that were still free stay
    // reachable.
    for (std::int32_t i = capacity; i < newCapacity; ++i)
        grown[i].*nextField = (i + 1 < newCapacity) ? i + 1 : freeHead;
    freeHead = capacity;
    nmFree(items);
    items = grown;
    capacity = newCapacity;
    return true;
}

// Turns the unsigned end mark of a link chain into the -1 that the signed heads and loop indices
// here use.
std::int32_t LinkNext(const nmNavLink& link) { return link.next == kNavNullLink ? -1 : std::int32_t(link.next); }
}

const nmTileRuntimeLinks* nmTiledNavMesh::GetRuntimeLinks(int tileIndex) const
{
    if (m_RuntimeLinks == nullptr || tileIndex < 0 || tileIndex >= m_TileCapacity)
        return nullptr;
    return &m_RuntimeLinks[tileIndex];
}

// Reads just the tile bits of the reference. The polygon index is left for the caller to check
// against the record's polyCount.
nmTileRuntimeLinks* nmTiledNavMesh::GetRuntimeLinksMutable(nmNavPolyRef ref)
{
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (m_RuntimeLinks == nullptr || tileIndex >= std::uint32_t(m_TileCapacity))
        return nullptr;
    return &m_RuntimeLinks[tileIndex];
}

// Takes a link off the free list, growing the array when the list is empty, and returns its index
// or -1. Growth frees the old array, so a reference into record.links must be taken after this
// call, not before.
int nmTiledNavMesh::AllocExtraLink(nmTileRuntimeLinks& record)
{
    if (record.linkFreeHead == -1)
    {
        // Links chain through a UInt32 `next`; grow through a plain index list.
        const std::int32_t newCapacity = record.linkCapacity > 0 ? record.linkCapacity * 2 : 4;
        if (newCapacity <= record.linkCapacity)
            return -1;
        nmNavLink* grown = nmAllocArray<nmNavLink>(std::size_t(newCapacity));
        if (grown == nullptr)
            return -1;
        if (record.linkCapacity > 0)
            std::memcpy(grown, record.links, sizeof(nmNavLink) * std::size_t(record.linkCapacity));
        for (std::int32_t i = record.linkCapacity; i < newCapacity; ++i)
        {
            std::memset(&grown[i], 0, sizeof(nmNavLink));
            grown[i].next = (i + 1 < newCapacity) ? std::uint32_t(i + 1) : kNavNullLink;
        }
        // The free list was empty on entry, so it can simply restart at the first new entry
        // without losing any.
        record.linkFreeHead = record.linkCapacity;
        nmFree(record.links);
        record.links = grown;
        record.linkCapacity = newCapacity;
    }
    const std::int32_t index = record.linkFreeHead;
    nmNavLink& link = record.links[index];
    // The head must move on before the fields are reset, because the next free index is stored in
    // link.next.
    record.linkFreeHead = LinkNext(link);
    link.ref = 0;
    link.next = kNavNullLink;
    link.edge = 0;
    link.side = kNavSideNone;
    link.bmin = link.bmax = 0;
    return index;
}

// The entry comes back with its old contents and is in neither list. The caller has to fill every
// field and either put it on the used list or give it back.
int nmTiledNavMesh::AllocDynamicCon(nmTileRuntimeLinks& record)
{
    if (record.conFreeHead == -1 &&
        !GrowPool(record.cons, record.conCapacity, record.conFreeHead, &nmDynamicOffMeshCon::next))
        return -1;
    const std::int32_t index = record.conFreeHead;
    record.conFreeHead = record.cons[index].next;
    return index;
}

// Pushes a new link at the front of the chain that starts at *head. The head must lie outside
// record.links, since the allocation may move that array; the callers pass a polygon head or a
// connection's firstLink. If no link can be allocated the chain stays as it was.
void nmTiledNavMesh::AddExtraLink(nmTileRuntimeLinks& record, std::int32_t* head, nmNavPolyRef target,
                                  std::uint8_t edge, std::uint8_t side)
{
    const int index = AllocExtraLink(record);
    if (index < 0)
        return;
    nmNavLink& link = record.links[index];
    link.ref = target;
    link.edge = edge;
    link.side = side;
    link.next = *head < 0 ? kNavNullLink : std::uint32_t(*head);
    *head = index;
}

// Empties a record but keeps its arrays for reuse: with a capacity of 4 the free list becomes 0,
// 1, 2, 3, end. Links that other tiles hold to connections of this record are not touched here.
void nmTiledNavMesh::ResetRuntimeLinks(nmTileRuntimeLinks& record)
{
    record.linkFreeHead = record.linkCapacity > 0 ? 0 : -1;
    for (std::int32_t i = 0; i < record.linkCapacity; ++i)
        record.links[i].next = (i + 1 < record.linkCapacity) ? std::uint32_t(i + 1) : kNavNullLink;
    record.conFreeHead = record.conCapacity > 0 ? 0 : -1;
    for (std::int32_t i = 0; i < record.conCapacity; ++i)
    {
        record.cons[i].next = (i + 1 < record.conCapacity) ? i + 1 : -1;
        record.cons[i].firstLink = -1;
    }
    record.usedHead = -1;
    for (std::int32_t i = 0; i < record.polyCount; ++i)
        record.heads[i] = -1;
}

void nmTiledNavMesh::ResetAllRuntimeLinks()
{
    for (int i = 0; i < m_TileCapacity; ++i)
        ResetRuntimeLinks(m_RuntimeLinks[i]);
}

// Removes the links that neighbours hold towards this tile, then drops the tile's own polygon
// heads. It must run while the tile still has its header, because the cell in it is what finds the
// neighbours. The link and connection arrays stay allocated.
void nmTiledNavMesh::ClearTileRuntimeLinks(int tileIndex)
{
    if (m_RuntimeLinks == nullptr || tileIndex < 0 || tileIndex >= m_TileCapacity)
        return;
    const nmNavTile& tile = m_Tiles[tileIndex];
    if (tile.header != nullptr)
    {
        nmNavTile* neis[kNavMaxLayersPerCell];
        for (int side = 0; side < 8; ++side)
        {
            const int count = GetNeighbourTilesAt(tile.header->x, tile.header->y, side, neis, kNavMaxLayersPerCell);
            // Links are marked with the side as seen from the tile that holds them. The neighbour
            // on side 2 therefore marks its links to this tile with side 6.
            const std::uint8_t back = std::uint8_t(nmOppositeSide(side));
            for (int n = 0; n < count; ++n)
            {
                nmTileRuntimeLinks& record = m_RuntimeLinks[GetTileIndex(neis[n])];
                for (std::int32_t p = 0; p < record.polyCount; ++p)
                {
                    std::int32_t prev = -1;
                    std::int32_t i = record.heads[p];
                    while (i != -1)
                    {
                        nmNavLink& link = record.links[i];
                        // Read before the link is freed, since freeing overwrites its next field.
                        const std::int32_t next = LinkNext(link);
                        if (link.side == back)
                        {
                            if (prev == -1)
                                record.heads[p] = next;
                            else
                                record.links[prev].next = link.next;
                            // The link goes back to the neighbour's own free list; indices have no
                            // meaning outside the record they came from.
                            link.next = record.linkFreeHead < 0 ? kNavNullLink : std::uint32_t(record.linkFreeHead);
                            record.linkFreeHead = i;
                        }
                        else
                        {
                            prev = i;
                        }
                        i = next;
                    }
                }
            }
        }
    }
    nmTileRuntimeLinks& own = m_RuntimeLinks[tileIndex];
    nmFree(own.heads);
    own.heads = nullptr;
    own.polyCount = 0;
    own.usedHead = -1;
}

bool nmTiledNavMesh::IsDynamicOffMeshConnection(nmNavPolyRef ref) const
{
    return GetDynamicOffMeshConnection(ref) != nullptr;
}

// The pointer leads into the pool of the tile, so it holds only until that pool grows through a
// later add.
const nmDynamicOffMeshCon* nmTiledNavMesh::GetDynamicOffMeshConnection(nmNavPolyRef ref) const
{
    return const_cast<nmTiledNavMesh*>(this)->GetDynamicOffMeshConnectionMutable(ref);
}

// Maps a reference to its pool entry: in a tile with 100 polygons, polygon index 103 is connection
// 3. An index below 100 belongs to the tile data and gives null, which is how callers tell the two
// kinds apart.
nmDynamicOffMeshCon* nmTiledNavMesh::GetDynamicOffMeshConnectionMutable(nmNavPolyRef ref)
{
    if (ref == 0 || m_Tiles == nullptr)
        return nullptr;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (tileIndex >= std::uint32_t(m_TileCapacity) || m_Tiles[tileIndex].header == nullptr)
        return nullptr;
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    const std::uint32_t polyCount = std::uint32_t(m_Tiles[tileIndex].header->polyCount);
    if (polyIndex < polyCount)
        return nullptr;
    // Indices past the pool are refused rather than read.
    nmTileRuntimeLinks& record = m_RuntimeLinks[tileIndex];
    const std::uint32_t conIndex = polyIndex - polyCount;
    if (conIndex >= std::uint32_t(record.conCapacity))
        return nullptr;
    return &record.cons[conIndex];
}

// Polygons and dynamic connections keep their links in the same record, so one call serves both: a
// polygon starts at its entry in heads, a connection at its firstLink. The record can be set even
// when the result is -1, so test the index and not the record.
int nmTiledNavMesh::GetFirstExtraLink(nmNavPolyRef ref, const nmTileRuntimeLinks** record) const
{
    *record = nullptr;
    if (ref == 0 || m_Tiles == nullptr)
        return -1;
    const std::uint32_t tileIndex = DecodePolyIdTile(ref);
    if (tileIndex >= std::uint32_t(m_TileCapacity) || m_Tiles[tileIndex].header == nullptr)
        return -1;
    const nmTileRuntimeLinks& r = m_RuntimeLinks[tileIndex];
    *record = &r;
    const std::uint32_t polyIndex = DecodePolyIdPoly(ref);
    if (polyIndex < std::uint32_t(m_Tiles[tileIndex].header->polyCount))
        return polyIndex < std::uint32_t(r.polyCount) ? r.heads[polyIndex] : -1;
    const nmDynamicOffMeshCon* con = GetDynamicOffMeshConnection(ref);
    return con != nullptr ? con->firstLink : -1;
}

// Returns the new reference, or 0 when the connection can't be placed. All checks on position come
// before anything is allocated, so a refusal there leaves the mesh unchanged. The layer argument
// sets a bit in the connection's flags and has nothing to do with tile layers, of which only layer
// 0 is used.
nmNavPolyRef nmTiledNavMesh::AddDynamicOffMeshConnection(const float* start, const float* end, std::uint32_t userId,
                                                         bool bidirectional, unsigned layer)
{
    if (m_TileCount == 0 || start == nullptr || end == nullptr || layer > 31)
        return 0;
    // The grid lies in the x-z plane, so the second cell coordinate comes from start[2], and
    // height plays no part in choosing the tile.
    const int cx = nmFloorToCell((start[0] - m_Params.origin[0]) / m_Params.tileWidth);
    const int cy = nmFloorToCell((start[2] - m_Params.origin[2]) / m_Params.tileHeight);
    nmNavTile* startTile = GetTileAt(cx, cy, 0);
    if (startTile == nullptr)
        return 0;
    const nmNavTileHeader& header = *startTile->header;
    // The end may lie in the start tile or in a direct neighbour. This gives only a direction, so
    // an end further away is tested against the neighbour on that side and must still snap to a
    // polygon there.
    const std::uint8_t side = nmClassifyPointOutsideBounds(end, header.bmin, header.bmax);
    nmNavTile* endTile = nullptr;
    if (side == kNavSideNone)
        endTile = startTile;
    else
    {
        nmNavTile* neis[kNavMaxLayersPerCell];
        const int count = GetNeighbourTilesAt(header.x, header.y, side, neis, kNavMaxLayersPerCell);
        for (int i = 0; i < count && endTile == nullptr; ++i)
        {
            if (neis[i]->header->layer == 0)
                endTile = neis[i];
        }
    }
    if (endTile == nullptr)
        return 0;

    const float radius = header.walkableRadius;
    const float climb = header.walkableClimb;
    const float ext[3] = {radius, climb, radius};
    float snappedStart[3] = {0, 0, 0}, snappedEnd[3] = {0, 0, 0};
    const nmNavPolyRef startPoly = FindNearestPolyInTile(startTile, start, ext, snappedStart);
    const nmNavPolyRef endPoly = FindNearestPolyInTile(endTile, end, ext, snappedEnd);
    if (startPoly == 0 || endPoly == 0)
        return 0;
    // The search extents form a box, which reaches further than the radius at its corners: an
    // offset of 0.9 radius on both axes gives a squared distance of 1.62 radius squared and is
    // refused here.
    if (nmVdist2DSqr(start, snappedStart) > radius * radius || nmVdist2DSqr(end, snappedEnd) > radius * radius)
        return 0;
    if (std::fabs(start[1] - snappedStart[1]) > climb || std::fabs(end[1] - snappedEnd[1]) > climb)
        return 0;

    const int startTileIndex = GetTileIndex(startTile);
    nmTileRuntimeLinks& record = m_RuntimeLinks[startTileIndex];
    const int conIndex = AllocDynamicCon(record);
    if (conIndex < 0)
        return 0;
    // The connection's polygon index must fit in the reference.
    const std::uint64_t polyIndex = std::uint64_t(header.polyCount) + std::uint64_t(conIndex);
    // With 8 polygon bits the mask is 255: 250 polygons plus connection 6 make 256, which would
    // spill into the tile bits and name another tile. The entry is not yet on the used list, so
    // pushing it back on the free list undoes everything.
    if (polyIndex > m_PolyMask)
    {
        record.cons[conIndex].next = record.conFreeHead;
        record.conFreeHead = conIndex;
        return 0;
    }
    // This reference stays valid to the end of the method, because the calls below can grow the
    // link array but not the connection pool.
    nmDynamicOffMeshCon& con = record.cons[conIndex];
    con.next = record.usedHead;
    record.usedHead = conIndex;
    const nmNavPolyRef ref = EncodePolyId(startTile->salt, std::uint32_t(startTileIndex), std::uint32_t(polyIndex));

    nmVcopy(con.start, start);
    nmVcopy(con.end, end);
    con.radius = radius;
    // The same value that SetOffMeshConnectionCostOverride stores for any negative cost.
    con.costOverride = -1.0f;
    con.reserved = 0;
    con.bidirectional = bidirectional ? 1 : 0;
    con.side = side;
    con.userId = userId;
    con.firstLink = -1;
    nmVcopy(con.snappedStart, snappedStart);
    nmVcopy(con.snappedEnd, snappedEnd);
    con.linkKind = 0;
    // Layer 3 gives 8. The check for layers above 31 at the top keeps this shift within the 32
    // bits.
    con.flags = 1u << layer;
    con.layer = layer;

    // Edge 1 is pushed first so the chain reads start, end.
    AddExtraLink(record, &record.cons[conIndex].firstLink, endPoly, 1, kNavSideNone);
    // These two links lead out of the connection, and their edge tells the ends apart: 0 for the
    // start polygon, 1 for the end polygon. Removal also uses them to find the polygons that link
    // back.
    AddExtraLink(record, &record.cons[conIndex].firstLink, startPoly, 0, kNavSideNone);
    const std::uint32_t startPolyIndex = DecodePolyIdPoly(startPoly);
    if (startPolyIndex < std::uint32_t(record.polyCount))
        AddExtraLink(record, &record.heads[startPolyIndex], ref, 0, kNavSideNone);
    // A one-way connection gives its end polygon no link, so it can't be entered from there,
    // although its own chain still names that polygon.
    if (bidirectional)
    {
        nmTileRuntimeLinks& endRecord = m_RuntimeLinks[GetTileIndex(endTile)];
        const std::uint32_t endPolyIndex = DecodePolyIdPoly(endPoly);
        // The side is stored as the end tile sees it, so that ClearTileRuntimeLinks on the start
        // tile finds this link: an end on side 2 is stored as 6.
        const std::uint8_t backSide = side == kNavSideNone ? kNavSideNone : std::uint8_t(nmOppositeSide(side));
        if (endPolyIndex < std::uint32_t(endRecord.polyCount))
            AddExtraLink(endRecord, &endRecord.heads[endPolyIndex], ref, 1, backSide);
    }
    BumpRevision();
    return ref;
}

// Takes every link to target out of one polygon's chain, not just the first. When both ends of a
// two-way connection snapped to the same polygon, the first call removes both links and the second
// finds none.
void nmTiledNavMesh::RemoveExtraLinksTo(nmNavPolyRef polyRef, nmNavPolyRef target)
{
    nmTileRuntimeLinks* record = GetRuntimeLinksMutable(polyRef);
    if (record == nullptr)
        return;
    const std::uint32_t polyIndex = DecodePolyIdPoly(polyRef);
    if (polyIndex >= std::uint32_t(record->polyCount))
        return;
    std::int32_t prev = -1;
    std::int32_t i = record->heads[polyIndex];
    while (i != -1)
    {
        nmNavLink& link = record->links[i];
        const std::int32_t next = LinkNext(link);
        if (link.ref == target)
        {
            if (prev == -1)
                record->heads[polyIndex] = next;
            else
                record->links[prev].next = link.next;
            link.next = record->linkFreeHead < 0 ? kNavNullLink : std::uint32_t(record->linkFreeHead);
            record->linkFreeHead = i;
        }
        else
        {
            prev = i;
        }
        i = next;
    }
}

// Undoes an add in order: the connection's own links say which polygons link back, so they are
// followed before they are freed, and the entry itself is given up last.
bool nmTiledNavMesh::RemoveDynamicOffMeshConnection(nmNavPolyRef ref)
{
    nmNavTile* tile = GetTileByRef(ref);
    if (tile == nullptr)
        return false;
    nmDynamicOffMeshCon* con = GetDynamicOffMeshConnectionMutable(ref);
    if (con == nullptr)
        return false;
    nmTileRuntimeLinks& record = m_RuntimeLinks[GetTileIndex(tile)];
    const std::int32_t conIndex = std::int32_t(con - record.cons);

    std::int32_t i = con->firstLink;
    while (i != -1)
    {
        const std::int32_t next = LinkNext(record.links[i]);
        RemoveExtraLinksTo(record.links[i].ref, ref);
        // The free head must be read after RemoveExtraLinksTo, which may just have pushed links of
        // this same record onto that list.
        record.links[i].next = record.linkFreeHead < 0 ? kNavNullLink : std::uint32_t(record.linkFreeHead);
        record.linkFreeHead = i;
        i = next;
    }
    con->firstLink = -1;

    // Only a connection still in the used list goes back to the free list, so a
    // second removal cannot put the entry on the free list twice.
    std::int32_t prev = -1;
    // The used list is singly linked, so the entry before the one to remove has to be found by
    // walking from the head.
    for (std::int32_t c = record.usedHead; c != -1; prev = c, c = record.cons[c].next)
    {
        if (c != conIndex)
            continue;
        if (prev == -1)
            record.usedHead = con->next;
        else
            record.cons[prev].next = con->next;
        con->next = record.conFreeHead;
        record.conFreeHead = conIndex;
        // Stopping is required: next now belongs to the free list, and going on would walk free
        // entries as if they were in use.
        break;
    }
    BumpRevision();
    return true;
}

// Gives the end points in travel order, judged by the polygon the path comes from. A dynamic
// connection fails if prevRef is at neither end; the baked branch has no such check and takes any
// other polygon to mean travel from the end.
nmNavStatus nmTiledNavMesh::GetOffMeshConnectionPolyEndPoints(nmNavPolyRef prevRef, nmNavPolyRef ref, float* start,
                                                              float* end) const
{
    if (const nmDynamicOffMeshCon* con = GetDynamicOffMeshConnection(ref))
    {
        const nmTileRuntimeLinks& record = m_RuntimeLinks[DecodePolyIdTile(ref)];
        for (std::int32_t i = con->firstLink; i != -1; i = LinkNext(record.links[i]))
        {
            const nmNavLink& link = record.links[i];
            if (link.ref != prevRef)
                continue;
            // Coming from the start polygon means forward. If both ends share one polygon, the
            // start link comes first in the chain and forward wins.
            const bool forward = link.edge == 0;
            nmVcopy(start, forward ? con->snappedStart : con->snappedEnd);
            nmVcopy(end, forward ? con->snappedEnd : con->snappedStart);
            return kNavSuccess;
        }
        return kNavFailure;
    }
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(GetTileAndPolyByRef(ref, &tile, &poly)) || poly->GetType() != kNavPolyTypeOffMeshConnection)
        return kNavFailure;
    int idx0 = 0, idx1 = 1;
    // Only the edge 0 link, which belongs to the first vertex, decides the direction. Without one
    // the stored order is kept.
    for (std::uint32_t i = poly->firstLink; i != kNavNullLink; i = tile->links[i].next)
    {
        if (tile->links[i].edge == 0)
        {
            if (tile->links[i].ref != prevRef)
            {
                idx0 = 1;
                idx1 = 0;
            }
            break;
        }
    }
    nmVcopy(start, &tile->verts[poly->verts[idx0] * 3]);
    nmVcopy(end, &tile->verts[poly->verts[idx1] * 3]);
    return kNavSuccess;
}

// The state lives in the flags of the connection's polygon: zero is what GetOffMeshLinkInfo
// reports as not activated.
nmNavStatus nmTiledNavMesh::SetOffMeshConnectionActivated(nmNavPolyRef ref, bool activated)
{
    const nmNavPoly* poly;
    if (!GetOffMeshConnectionByRef(ref, nullptr, &poly))
        return kNavFailure;
    nmNavPoly* writable = const_cast<nmNavPoly*>(poly);
    // Activating derives the flag from the area instead of restoring an earlier value: area 5
    // gives 32. Masking with 31 keeps the shift in range.
    if (activated)
        writable->flags = 1u << (writable->GetArea() & 31);
    else if (writable->flags != 0)
        writable->flags = 0;
    BumpRevision();
    return kNavSuccess;
}

nmNavStatus nmTiledNavMesh::SetOffMeshConnectionCostOverride(nmNavPolyRef ref, float cost)
{
    // Every negative cost becomes exactly -1, so -7 is stored as -1, while 0 is kept as a real
    // cost.
    const float stored = cost < 0.0f ? -1.0f : cost;
    if (nmDynamicOffMeshCon* con = GetDynamicOffMeshConnectionMutable(ref))
        con->costOverride = stored;
    else
    {
        const nmNavOffMeshCon* baked;
        if (!GetOffMeshConnectionByRef(ref, &baked, nullptr))
            return kNavFailure;
        const_cast<nmNavOffMeshCon*>(baked)->costOverride = stored;
    }
    BumpRevision();
    return kNavSuccess;
}

// The output is written only on success; a caller that ignores the status keeps whatever it had
// there.
nmNavStatus nmTiledNavMesh::GetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t* userId) const
{
    if (const nmDynamicOffMeshCon* con = GetDynamicOffMeshConnection(ref))
    {
        *userId = con->userId;
        return kNavSuccess;
    }
    const nmNavOffMeshCon* baked;
    if (!GetOffMeshConnectionByRef(ref, &baked, nullptr))
        return kNavFailure;
    *userId = baked->userId;
    return kNavSuccess;
}

// Answers for both kinds and writes no output when it returns false. A dynamic connection is
// always reported as activated, while a baked one is judged by its polygon flags.
bool nmTiledNavMesh::GetOffMeshLinkInfo(nmNavPolyRef ref, std::uint32_t* userId, std::uint32_t* linkKind,
                                        bool* activated) const
{
    if (const nmDynamicOffMeshCon* con = GetDynamicOffMeshConnection(ref))
    {
        *userId = con->userId;
        *linkKind = con->linkKind & 0xFFFF;
        *activated = true;
        return true;
    }
    const nmNavOffMeshCon* baked;
    const nmNavPoly* poly;
    if (!GetOffMeshConnectionByRef(ref, &baked, &poly))
        return false;
    *userId = baked->userId;
    *linkKind = poly->GetLinkKind();
    *activated = poly->flags != 0;
    return true;
}

// Tells whether a polygon may enter a dynamic connection. Where the question doesn't apply,
// because conRef is not dynamic or polyRef is itself a dynamic connection, the answer is true so
// that the step isn't refused. For a one-way connection the start polygon gives true and, if it is
// a different one, the end polygon gives false.
bool nmTiledNavMesh::HasExtraLinkTo(nmNavPolyRef polyRef, nmNavPolyRef conRef) const
{
    if (!IsDynamicOffMeshConnection(conRef) || IsDynamicOffMeshConnection(polyRef))
        return true;
    const nmTileRuntimeLinks* record;
    // The record is read only when an index was found, and GetFirstExtraLink has set it in that
    // case.
    for (int i = GetFirstExtraLink(polyRef, &record); i != -1; i = LinkNext(record->links[i]))
    {
        if (record->links[i].ref == conRef)
            return true;
    }
    return false;
}
