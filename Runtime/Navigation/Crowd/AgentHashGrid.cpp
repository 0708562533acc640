/*
 * Stores boxes as one small item per covered cell, chained by hashed bucket, and keeps a short
 * sorted list of nearby walls for an agent. A grid is used in rounds: Clear sets the cell size and
 * empties it, Add fills it, and Query reads it. Query clips its box to the cells used so far, then
 * either walks the cells or, for huge boxes, sorts the matching items into the same order.
 * LocalWalls is independent of the grid and is filled from a path query.
 */
#include "Runtime/Navigation/Crowd/AgentHashGrid.h"

#include "Runtime/Navigation/Crowd/CrowdCheck.h"
#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <tuple>
#include <vector>

namespace
{
// Ends a bucket's chain. With at most 65535 items the highest index is 65534, so no item can have
// this number.
constexpr std::uint16_t kEmpty = 0xFFFF;
// Boxes over more cells than this beyond the item count visit the items instead of the cells.
constexpr std::int64_t kCellWalkSlack = 4096;

// Cells are stored in 16 bits: members farther out share the outermost cells (and are still
// found by boxes reaching there); a coordinate that is not a number counts as cell 0.
int CellCoordinate(float value)
{
    // Rounds down, not towards zero: -0.5 falls in cell -1, so cell 0 is no wider than the others.
    const float cell = std::floor(value);
    if (!(cell == cell))
        return 0;
    // Clamped before the cast, since converting a float outside the range of int is undefined.
    // Infinite values end in the outermost cells.
    return int(std::clamp(cell, -32768.0f, 32767.0f));
}
} // namespace

AgentHashGrid* AgentHashGrid::Create(int capacity)
{
    capacity = std::clamp(capacity, 1, kMaxCapacity);
    void* memory = nmAlloc(sizeof(AgentHashGrid));
    if (memory == nullptr)
        return nullptr;
    AgentHashGrid* grid = new (memory) AgentHashGrid();
    // A power of two, so that Bucket can use a mask: a capacity of 100 gives 128 buckets.
    grid->m_BucketCount = int(nmNextPow2(std::uint32_t(capacity)));
    grid->m_Buckets = nmAllocArray<std::uint16_t>(std::size_t(grid->m_BucketCount));
    grid->m_Items = nmAllocArray<Item>(std::size_t(capacity));
    if (grid->m_Buckets == nullptr || grid->m_Items == nullptr)
    {
        Destroy(grid);
        return nullptr;
    }
    grid->m_ItemCapacity = capacity;
    // The buckets must be filled before first use: a bucket of 0 would point at item 0, not at an
    // empty chain.
    grid->Clear(1.0f, 1.0f);
    return grid;
}

void AgentHashGrid::Destroy(AgentHashGrid* grid)
{
    if (grid == nullptr)
        return;
    nmFree(grid->m_Buckets);
    nmFree(grid->m_Items);
    grid->~AgentHashGrid();
    nmFree(grid);
}

void AgentHashGrid::Clear(float cellSizeX, float cellSizeZ)
{
    std::fill(m_Buckets, m_Buckets + m_BucketCount, kEmpty);
    // Inside out on purpose: the first Add replaces all four limits, and a Query before it finds
    // x0 above x1 and returns 0.
    m_Bounds = {65535, 65535, -65535, -65535};
    m_ItemCount = 0;
    // Sizes must be above zero. With a size of 2, x 5 becomes 2.5 and lands in cell 2.
    m_InvCellSizeX = 1.0f / cellSizeX;
    m_InvCellSizeZ = 1.0f / cellSizeZ;
}

AgentHashGrid::CellRange AgentHashGrid::CellsOf(float minX, float minZ, float maxX, float maxZ) const
{
    return {CellCoordinate(minX * m_InvCellSizeX), CellCoordinate(minZ * m_InvCellSizeZ),
            CellCoordinate(maxX * m_InvCellSizeX), CellCoordinate(maxZ * m_InvCellSizeZ)};
}

int AgentHashGrid::Bucket(int cellX, int cellY) const
{
    // Unsigned arithmetic wraps, so negative and large cells hash without overflow. With 128
    // buckets, cell (1, 0) goes to bucket 93. Different cells can share a bucket, which is why
    // items also carry their cell.
    const std::uint32_t h = (std::uint32_t(cellX) * 73856093u) ^ (std::uint32_t(cellY) * 19349663u);
    return int(h & std::uint32_t(m_BucketCount - 1));
}

void AgentHashGrid::Add(int id, float minX, float minZ, float maxX, float maxZ)
{
    NM_CROWD_CHECK(id >= 0 && id <= 0xFFFF);
    const CellRange cells = CellsOf(minX, minZ, maxX, maxZ);
    // Grown by the whole box even if the items run out below; the extra cells cost a Query only
    // empty lookups.
    m_Bounds.minX = std::min(m_Bounds.minX, cells.minX);
    m_Bounds.minY = std::min(m_Bounds.minY, cells.minY);
    m_Bounds.maxX = std::max(m_Bounds.maxX, cells.maxX);
    m_Bounds.maxY = std::max(m_Bounds.maxY, cells.maxY);
    for (int y = cells.minY; y <= cells.maxY; ++y)
    {
        for (int x = cells.minX; x <= cells.maxX; ++x)
        {
            if (m_ItemCount >= m_ItemCapacity)
                return;
            const int bucket = Bucket(x, y);
            Item& item = m_Items[m_ItemCount];
            item.id = std::uint16_t(id);
            // The new item goes to the head of its chain, so a cell gives its latest item first.
            // QueryItems copies this order.
            item.next = m_Buckets[bucket];
            item.cellX = std::int16_t(x);
            item.cellY = std::int16_t(y);
            m_Buckets[bucket] = std::uint16_t(m_ItemCount);
            ++m_ItemCount;
        }
    }
}

int AgentHashGrid::QueryCell(int cellX, int cellY, std::uint16_t* ids, int count, int maxIds, bool skipFound) const
{
    // Ids found in this very cell are not checked against each other: an id has one item per cell.
    const int foundBefore = count;
    for (std::uint16_t i = m_Buckets[Bucket(cellX, cellY)]; i != kEmpty && count < maxIds; i = m_Items[i].next)
    {
        const Item& item = m_Items[i];
        // Another cell hashed to the same bucket.
        if (item.cellX != cellX || item.cellY != cellY)
            continue;
        if (skipFound && std::find(ids, ids + foundBefore, item.id) != ids + foundBefore)
            continue;
        ids[count++] = item.id;
    }
    return count;
}

int AgentHashGrid::Query(float minX, float minZ, float maxX, float maxZ, std::uint16_t* ids, int maxIds,
                         unsigned order) const
{
    const CellRange box = CellsOf(minX, minZ, maxX, maxZ);
    // Cells outside the used bounds hold nothing, so a large box over a small crowd walks only the
    // overlap.
    const int x0 = std::max(box.minX, m_Bounds.minX);
    const int y0 = std::max(box.minY, m_Bounds.minY);
    const int x1 = std::min(box.maxX, m_Bounds.maxX);
    const int y1 = std::min(box.maxY, m_Bounds.maxY);
    if (x0 > x1 || y0 > y1 || maxIds <= 0)
        return 0;
    // One cell cannot give an id twice as long as each id is added once between two Clears, so the
    // search for repeats is left out.
    if (x0 == x1 && y0 == y1)
        return QueryCell(x0, y0, ids, 0, maxIds, false);
    // A member of enormous size or speed spreads over most of the 16-bit cell range: walking
    // those cells would stall the update for billions of steps.
    const std::int64_t cells = (std::int64_t(x1) - x0 + 1) * (std::int64_t(y1) - y0 + 1);
    // Counted in 64 bits, as the full range is 65536 by 65536 cells. With 300 items the limit is
    // 4396: a box of 66 by 66 cells (4356) is walked, one of 66 by 67 (4422) goes through the
    // items.
    if (cells > m_ItemCount + kCellWalkSlack)
        return QueryItems({x0, y0, x1, y1}, ids, maxIds, order);

    const bool xDown = (order & kOrderXDescending) != 0;
    const bool yDown = (order & kOrderZDescending) != 0;
    int count = 0;
    for (int row = 0; row <= y1 - y0; ++row)
    {
        const int y = yDown ? y1 - row : y0 + row;
        for (int column = 0; column <= x1 - x0; ++column)
        {
            const int x = xDown ? x1 - column : x0 + column;
            count = QueryCell(x, y, ids, count, maxIds, true);
            if (count >= maxIds)
                return count;
        }
    }
    return count;
}

int AgentHashGrid::QueryItems(const CellRange& box, std::uint16_t* ids, int maxIds, unsigned order) const
{
    std::vector<int> inside;
    for (int i = 0; i < m_ItemCount; ++i)
    {
        const Item& item = m_Items[i];
        if (item.cellX >= box.minX && item.cellX <= box.maxX && item.cellY >= box.minY && item.cellY <= box.maxY)
            inside.push_back(i);
    }
    // The order of the cell walk: rows, then the cells of a row, then a cell's latest item first.
    const bool xDown = (order & kOrderXDescending) != 0;
    const bool yDown = (order & kOrderZDescending) != 0;
    const auto walkKey = [&](int i) {
        const Item& item = m_Items[i];
        // Negating a coordinate reverses its direction, and negating the index puts later items
        // first, as in a bucket's chain. No two keys are equal, so the sort has one possible
        // result, and a cut at maxIds keeps the same ids as the cell walk.
        return std::tuple(yDown ? -item.cellY : item.cellY, xDown ? -item.cellX : item.cellX, -i);
    };
    std::sort(inside.begin(), inside.end(), [&](int a, int b) { return walkKey(a) < walkKey(b); });
    int count = 0;
    for (int i : inside)
    {
        if (count >= maxIds)
            break;
        const std::uint16_t id = m_Items[i].id;
        if (std::find(ids, ids + count, id) == ids + count)
            ids[count++] = id;
    }
    return count;
}

void LocalWalls::Reset()
{
    nmVset(m_Center, FLT_MAX, FLT_MAX, FLT_MAX);
    m_SegmentCount = 0;
}

void LocalWalls::Insert(float distance, const float* segment)
{
    // Keeps the list sorted by distance. Into distances 1, 4, 9 a wall at 2 goes to place 1 and
    // moves 4 and 9 back; one at 9 or more is appended, or dropped when the list is full.
    int at = m_SegmentCount;
    if (m_SegmentCount > 0 && distance >= m_Segments[m_SegmentCount - 1].distance)
    {
        if (m_SegmentCount >= kMaxSegments)
            return;
    }
    else
    {
        at = 0;
        while (at < m_SegmentCount && m_Segments[at].distance < distance)
            ++at;
        // The later ones move back; the eighth falls out.
        const int last = std::min(m_SegmentCount, kMaxSegments - 1);
        // Runs from the back so that no entry is overwritten before it is copied. With 8 held,
        // last is 7 and the old eighth is lost; with 3 held, last is 3, the first free place.
        for (int k = last; k > at; --k)
            m_Segments[k] = m_Segments[k - 1];
    }
    m_Segments[at].distance = distance;
    std::memcpy(m_Segments[at].points, segment, sizeof(float) * 6);
    m_SegmentCount = std::min(m_SegmentCount + 1, kMaxSegments);
}

void LocalWalls::Update(nmNavPolyRef firstPolygon, const float* position, float range, nmPathQuery* query,
                        const nmLayerFilter* filter)
{
    if (firstPolygon == 0)
    {
        Reset();
        return;
    }
    nmVcopy(m_Center, position);
    nmNavPolyRef polygons[kMaxNeighbourhood];
    int polygonCount = 0;
    query->FindLocalNeighbourhood(firstPolygon, position, range, filter, polygons, nullptr, &polygonCount,
                                  kMaxNeighbourhood);
    m_SegmentCount = 0;
    // Wall distances are squared, so the range is squared to match.
    const float rangeSqr = range * range;
    for (int i = 0; i < polygonCount; ++i)
    {
        float segments[kMaxPolySegments * 6];
        nmNavPolyRef neighbours[kMaxPolySegments];
        int segmentCount = 0;
        query->GetPolyWallSegments(polygons[i], filter, segments, neighbours, &segmentCount, kMaxPolySegments);
        for (int k = 0; k < segmentCount; ++k)
        {
            // A neighbour the filter refuses is as good as a wall.
            if (neighbours[k] != 0 && (query->GetPolyFlags(neighbours[k]) & filter->m_WalkableMask) != 0)
                continue;
            const float* segment = &segments[k * 6];
            float t;
            const float distance = nmDistancePtSegSqr2D(position, segment, segment + 3, t);
            if (distance <= rangeSqr)
                Insert(distance, segment);
        }
    }
}
