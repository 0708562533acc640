/*
 * Decides which light spheres to keep, given the cells a camera query found visible.
 * CullLightSpheres opens a query context around CullSpheresThroughCells, which turns those cells
 * into a bitset. With more than 32 candidates, BuildSphereGroups marks the tile tree from the
 * bitset and TestSphereGroup then keeps or drops many spheres of a batch in one walk; those still
 * open go to FloodSphere, which starts from the cell CellOfPoint finds. Doubt keeps a light: a
 * valid one is dropped only when the walk meets no visible tile near it or its flood ends without
 * a visible cell.
 */
#include "Runtime/Camera/Occlusion/OcclusionLights.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include <cstring>

namespace Occlusion
{
namespace
{
const float kKeptSphereColour[4] = {1.0f, 1.0f, 0.0f, 1.0f};

void DataBounds(const OcclusionData* data, float min[3], float max[3])
{
    for (int a = 0; a < 3; ++a)
    {
        min[a] = DataFloat(data, kHeaderBoundsMin + 4 * a);
        max[a] = DataFloat(data, kHeaderBoundsMax + 4 * a);
    }
}

bool Inside(const float p[3], const float min[3], const float max[3])
{
    // Both faces count as inside. The test is negated as a whole so that a NaN coordinate, which
    // fails every comparison, comes out as outside.
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= min[a] && p[a] <= max[a]))
            return false;
    return true;
}

// The leaf of a point query over a tree, or false.
bool PointLeaf(const KdTree& tree, const float min[3], const float max[3], const float point[3], KdStackEntry& leaf)
{
    if (tree.nodeCount == 0)
        return false;
    KdWalker walker;
    KdWalkerQuery query = {};
    std::memcpy(query.point, point, sizeof(query.point));
    query.hasPoint = true;
    InitCellWalker(walker, tree, min, max, query, nullptr);
    return WalkPointQuery(walker, leaf);
}

bool BoxesOverlap(const float aMin[3], const float aMax[3], const float bMin[4], const float bMax[4])
{
    for (int a = 0; a < 3; ++a)
        if (aMax[a] < bMin[a] || aMin[a] > bMax[a])
            return false;
    return true;
}
} // namespace

// Goes from the tile tree to a tile, then from that tile's cell tree to a cell. The tile answered
// is the leaf's node index in the tile tree; the cell number counts within that tile.
PointCell LocatePointCell(const OcclusionRuntime& runtime, const float point[3])
{
    const PointCell none = {-1, -1};
    const OcclusionData* data = runtime.data;
    if (!data)
        return none;
    float min[3], max[3];
    DataBounds(data, min, max);
    // The tree walk would file a point outside the data under some leaf.
    if (!Inside(point, min, max))
        return none;
    KdStackEntry tileLeaf;
    if (!PointLeaf(TileTree(data), min, max, point, tileLeaf))
        return none;
    const uint8_t* tile = LoadTile(runtime, tileLeaf.node).tile;
    if (!tile || !TileTable(tile, kTileCells))
        return none;
    // From here on min and max hold the tile's own box, because the cell tree splits that box and
    // not the bounds of the whole data.
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        max[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    KdTree tree = CellTree(tile);
    KdStackEntry cellLeaf;
    if (!PointLeaf(tree, min, max, point, cellLeaf))
        return none;
    int32_t cell = CellOfLeaf(tile, LeafNumber(tree, cellLeaf.node), point);
    if (cell < 0 || uint32_t(cell) >= LoadU16(tile + kTileCellCount))
        return none;
    return {int32_t(tileLeaf.node), cell};
}

// Turns the tile and cell pair into the data-wide number that indexes the visible-cell bitset.
// Answers -1 when the point lies in no cell, its tile has no numbered cells, or the stored number
// is not below the header's cell count.
int32_t CellOfPoint(const OcclusionRuntime& runtime, const float point[3])
{
    PointCell located = LocatePointCell(runtime, point);
    if (located.tile < 0 || located.cell < 0)
        return -1;
    const uint8_t* tile = LoadTile(runtime, uint32_t(located.tile)).tile;
    if (!tile || LoadU16(tile + kTileNumberedCells) == 0)
        return -1;
    const uint8_t* record = TileCellRecord(tile, uint32_t(located.cell));
    uint32_t number = LoadU32(record + kCellNumberOrList);
    return number < DataWord(runtime.data, kHeaderCellCount) ? int32_t(number) : -1;
}

void InitSphereBatch(SphereBatch& batch, const float (*spheres)[4], const KdTree& tree)
{
    std::memset(&batch, 0, sizeof(batch));
    batch.spheres = spheres;
    for (int i = 0; i < kSphereBatch; ++i)
        for (int a = 0; a < 3; ++a)
        {
            batch.boxMin[i][a] = kOcclusionFloatMax;
            batch.boxMax[i][a] = -kOcclusionFloatMax;
        }
    InitWalker(batch.walker);
    batch.walker.tree = tree;
}

// Passes a node on only with the spheres that still need it. The entry's record carries a bit mask
// of batch positions, and the narrowed mask goes into the slot, so children start from what their
// parent let through. A false answer means that no sphere is left here and the subtree is skipped.
bool SphereGroupFilter(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry, void* user)
{
    SphereBatch& batch = *static_cast<SphereBatch*>(user);
    uint32_t node = entry.node;
    // Sixteen nodes share a word: node 19 is in word 1 at shift 6. Without the pair's low bit
    // nothing below the node is visible, and the node is refused.
    uint32_t pair = (batch.flagPairs[node >> 4] >> (2 * (node & 15))) & 3;
    uint32_t mask = uint32_t(entry.record);
    if (!(pair & 1) || mask == 0)
        return false;
    uint32_t narrowed = 0;
    for (int i = 0; i < batch.count; ++i)
    {
        uint32_t bit = 1u << i;
        if (!(mask & bit) || (batch.decided & bit))
            continue;
        const float* sphere = batch.spheres[batch.indices[i]];
        // A centre inside a node whose cells are all visible settles the sphere without a flood.
        // Setting its decided bit at once also keeps a centre on a face shared by two nodes from
        // being appended twice.
        if ((pair & 2) && Inside(sphere, entry.min, entry.max))
        {
            batch.decided |= bit;
            AppendIndex(batch.output, batch.indices[i]);
        }
        else if (BoxesOverlap(batch.boxMin[i], batch.boxMax[i], entry.min, entry.max))
            narrowed |= bit;
    }
    CopyWalkerEntry(slot, entry, int32_t(narrowed));
    (void)walker;
    return narrowed != 0;
}

// Needs a batch from InitSphereBatch with flagPairs and output set. The reach mask is the union of
// the masks that arrive at the leaves, so a sphere in neither mask touches no visible tile and can
// be dropped.
void TestSphereGroup(SphereBatch& batch, const OcclusionData* data, const int32_t* indices, int32_t count)
{
    batch.reach = batch.decided = 0;
    batch.indices = indices;
    batch.count = count;
    float min[3], max[3];
    DataBounds(data, min, max);
    uint32_t all = 0;
    for (int i = 0; i < count; ++i)
    {
        const float* sphere = batch.spheres[indices[i]];
        for (int a = 0; a < 3; ++a)
        {
            batch.boxMin[i][a] = sphere[a] - sphere[3];
            batch.boxMax[i][a] = sphere[a] + sphere[3];
        }
        if (!Inside(sphere, min, max))
        {
            // Outside the data nothing is known: the light stays.
            batch.decided |= 1u << i;
            AppendIndex(batch.output, indices[i]);
        }
        else
            all |= 1u << i;
    }
    KdWalker& walker = batch.walker;
    // InitWalker resets the walker, so the tree is saved before it and put back after.
    KdTree tree = walker.tree;
    InitWalker(walker);
    walker.tree = tree;
    walker.filter = SphereGroupFilter;
    walker.filterUser = &batch;
    if (tree.nodeCount == 0 || !all)
        return;
    KdStackEntry root = {};
    for (int a = 0; a < 3; ++a)
    {
        root.min[a] = min[a];
        root.max[a] = max[a];
    }
    root.min[3] = root.max[3] = 1.0f;
    root.faceMask = 63;
    root.code = uint8_t(NodeCode(tree, 0));
    root.record = int32_t(all);
    if (SphereGroupFilter(walker, walker.stack[0], root, &batch))
        walker.count = 1;
    KdStackEntry leaf;
    while (WalkFiltered(walker, leaf))
        batch.reach |= uint32_t(leaf.record);
    // A walk cut short by a full stack settles nothing it did not reach:
    // those spheres are flooded one by one.
    if (walker.overflow)
        batch.reach |= all & ~batch.decided;
}

// Both arrays are cut from the query's scratch, flagPairs first. That order matters: at the end
// the scratch pointer moves back to the start of ranges, which frees ranges alone and leaves
// flagPairs for the caller.
uint32_t* BuildSphereGroups(OcclusionQueryContext& context, const uint32_t* visibleCells)
{
    const OcclusionRuntime& runtime = *context.runtime;
    KdTree tree = TileTree(runtime.data);
    uint32_t n = tree.nodeCount;
    if (n == 0)
        return nullptr;
    uint8_t* mark = context.current;
    auto* flagPairs = static_cast<uint32_t*>(AllocateScratch(context, ((size_t(n) * 2 + 31) >> 5) * 4));
    auto* ranges = static_cast<uint32_t(*)[2]>(AllocateScratch(context, size_t(n) * 8));
    if (!flagPairs || !ranges)
    {
        context.current = mark;
        return nullptr;
    }
    std::memset(flagPairs, 0, ((size_t(n) * 2 + 31) >> 5) * 4);
    uint32_t cellCount = DataWord(runtime.data, kHeaderCellCount), total = 0;
    for (uint32_t node = 0; node < n; ++node)
    {
        const uint8_t* tile = LoadTile(runtime, node).tile;
        ranges[node][0] = ranges[node][1] = 0;
        if (!tile)
            continue;
        uint32_t numbered = LoadU16(tile + kTileNumberedCells);
        // The running total relies on cells being numbered tile by tile in node order. Tiles of 5
        // and 3 numbered cells get 0 to 5 and 5 to 8, the second value being one past the last.
        // The 64-bit sum cannot wrap past the check.
        if ((LoadU32(tile + kTileFlags) & 1) && uint64_t(total) + numbered <= cellCount)
        {
            ranges[node][0] = total;
            ranges[node][1] = total + numbered;
            total += numbered;
        }
        else if (numbered)
        {
            ranges[node][0] = 1; // outside the numbering: never settled, never dropped
            ranges[node][1] = 0;
        }
    }
    bool some, all;
    FlagCellsOfSubtree(tree, visibleCells, ranges, flagPairs, 0, &some, &all);
    context.current = reinterpret_cast<uint8_t*>(ranges);
    return flagPairs;
}

// Depth-first search over cells. The answer is kOcclusionOk when a visible cell was met,
// kFloodNoVisibleCell when the search ran dry, and another code when it could not be finished; the
// caller keeps the light for all but kFloodNoVisibleCell.
int32_t FloodSphere(SphereFlood& flood, const float centre[3], float radius)
{
    if (!flood.stack || !flood.reachedCells || !flood.cells.base)
        return kOcclusionOutOfMemory;
    const OcclusionRuntime& runtime = *flood.context->runtime;
    const OcclusionData* data = runtime.data;
    int32_t start = CellOfPoint(runtime, centre);
    if (start < 0)
        return kOcclusionOutsideData;
    if (TestBit(flood.visibleCells, uint32_t(start)))
        return kOcclusionOk;
    uint32_t cellCount = flood.cells.count;
    // The same bitset serves flood after flood, so it is cleared here. A cell is marked when it is
    // pushed, not when it is popped, so it enters the stack at most once.
    std::memset(flood.reachedCells, 0, ((size_t(cellCount) + 31) >> 5) * 4);
    SetBit(flood.reachedCells, uint32_t(start));
    flood.stackCount = 0;
    if (flood.stackCapacity == 0)
        return kOcclusionOutOfMemory;
    flood.stack[flood.stackCount++][0] = uint32_t(start);
    while (flood.stackCount > 0)
    {
        uint32_t cell = flood.stack[--flood.stackCount][0];
        const uint8_t* record = flood.cells.base + size_t(cell) * kDataCellRecordBytes;
        StartPortalIterator(flood.iterator, flood.portals, record);
        while (const uint8_t* portal = NextPortal(flood.iterator))
        {
            uint32_t w0 = LoadU32(portal);
            if ((w0 & kPortalExit) || ((w0 & kPortalGate) && !IsGatePortalOpen(runtime, data, portal)))
                continue;
            // Here link A is read as a cell number across the whole data. The range test must come
            // before the bit tests, as target indexes the bitsets.
            uint32_t target = w0 & kPortalLinkAMask;
            if (target >= cellCount || TestBit(flood.reachedCells, target) ||
                !SphereTouchesPortal(data, centre, radius, portal, nullptr, nullptr))
                continue;
            if (TestBit(flood.visibleCells, target))
                return kOcclusionOk;
            SetBit(flood.reachedCells, target);
            if (flood.stackCount >= flood.stackCapacity)
                return kOcclusionOutOfMemory;
            flood.stack[flood.stackCount][0] = target;
            flood.stack[flood.stackCount++][1] = 0;
        }
    }
    return kFloodNoVisibleCell;
}

int32_t CullSpheresThroughCells(OcclusionQueryContext& context, OcclusionIndexArray* output, uint32_t flags,
                                const float (*spheres)[4], int32_t sphereCount,
                                const OcclusionIndexArray* visibleCells, const OcclusionIndexArray* candidates)
{
    if (sphereCount <= 0)
        return kOcclusionOk;
    int32_t m = candidates ? GetStoredIndexCount(candidates) : sphereCount;
    const OcclusionRuntime& runtime = *context.runtime;
    const OcclusionData* data = runtime.data;
    int32_t error = kOcclusionOk;
    // Candidates name spheres by index; one outside the array is refused.
    auto validIndex = [&](int32_t index) { return index >= 0 && index < sphereCount; };
    auto copyThrough = [&]() {
        // Each block of indices is read before anything is written, and kept never runs ahead of
        // the entries read, so output may share its array with candidates.
        int32_t stored[kSphereBatch];
        int32_t kept = 0;
        for (int32_t at = 0; at < m; at += kSphereBatch)
        {
            int32_t n = m - at < kSphereBatch ? m - at : kSphereBatch;
            for (int32_t i = 0; i < n; ++i)
                stored[i] = candidates ? candidates->items[at + i] : at + i;
            for (int32_t i = 0; i < n; ++i)
                if (validIndex(stored[i]))
                {
                    if (kept < output->capacity)
                        output->items[kept] = stored[i];
                    ++kept;
                }
        }
        output->count = kept;
    };
    if (!data)
    {
        copyThrough();
        return kOcclusionNoData;
    }
    uint32_t cellCount = DataWord(data, kHeaderCellCount);
    uint32_t* visible = AllocateBitset(context, cellCount);
    if (!visible)
    {
        copyThrough();
        return kOcclusionOutOfMemory;
    }
    std::memset(visible, 0, ((size_t(cellCount) + 31) >> 5) * 4);
    if (visibleCells)
    {
        int32_t stored = GetStoredIndexCount(visibleCells);
        for (int32_t i = 0; i < stored; ++i)
            if (uint32_t(visibleCells->items[i]) < cellCount)
                SetBit(visible, uint32_t(visibleCells->items[i]));
    }
    output->count = 0;
    // Up to 32 spheres are flooded directly. If the marks cannot be built, flagPairs is null and
    // the spheres are flooded too: slower, but no error.
    uint32_t* flagPairs = m > kSphereBatch ? BuildSphereGroups(context, visible) : nullptr;
    auto* batch = flagPairs ? static_cast<SphereBatch*>(AllocateScratch(context, sizeof(SphereBatch))) : nullptr;
    if (flagPairs && !batch)
        error = kOcclusionOutOfMemory;
    if (batch)
    {
        InitSphereBatch(*batch, spheres, TileTree(data));
        batch->flagPairs = flagPairs;
        batch->output = output;
    }
    SphereFlood flood;
    InitSphereFlood(flood, context, visible);
    if (!AllocateFloodSets(flood))
    {
        ReleaseSphereFlood(flood);
        // A null stack turns floods off below, and each sphere that the batch has not settled is
        // then kept.
        flood.stack = nullptr;
        error = error ? error : kOcclusionOutOfMemory;
    }
    bool floods = flood.stack && flood.reachedCells;

    int32_t indices[kSphereBatch];
    for (int32_t at = 0; at < m;)
    {
        // Batches take 31 spheres, one fewer than the arrays hold, so the highest mask bit is 30
        // and a mask stored in the walker's signed record is never negative. 70 candidates go as
        // 31, 31 and 8.
        int32_t n = m - at < kSphereBatch - 1 ? m - at : kSphereBatch - 1;
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i)
        {
            int32_t index = candidates ? candidates->items[at + i] : at + i;
            if (validIndex(index))
                indices[count++] = index;
            else if (!error)
                error = kOcclusionBadArgument;
        }
        at += n;
        if (batch)
            TestSphereGroup(*batch, data, indices, count);
        for (int32_t i = 0; i < count; ++i)
        {
            uint32_t bit = 1u << i;
            // Decided spheres are already in the output, and those without a reach bit are
            // dropped. Without a batch, each sphere is flooded.
            if (batch && (!(batch->reach & bit) || (batch->decided & bit)))
                continue;
            int32_t answer = floods ? FloodSphere(flood, spheres[indices[i]], spheres[indices[i]][3]) : kOcclusionOk;
            if (answer != kFloodNoVisibleCell)
                AppendIndex(output, indices[i]);
            if (answer != kOcclusionOk && answer != kFloodNoVisibleCell && !error)
                error = answer;
        }
    }
    ReleaseSphereFlood(flood);
    ReleaseScratchBlock(context, visible);
    if ((flags & kQueryDebugLightSpheres) && runtime.debugSink)
    {
        int32_t kept = GetStoredIndexCount(output);
        for (int32_t i = 0; i < kept; ++i)
        {
            int32_t index = output->items[i];
            if (validIndex(index))
                DrawDebugSphere(runtime.debugSink, spheres[index], spheres[index][3], kKeptSphereColour);
        }
    }
    return error;
}

// visibleCells and candidates may be null: no candidates means all spheres, and no visible cells
// means an empty set. With sphereCount zero or less the answer is kOcclusionOk and output is left
// as it was, its old count included.
int32_t CullLightSpheres(OcclusionRuntime* runtime, OcclusionIndexArray* output, uint32_t flags,
                         const float (*spheres)[4], int32_t sphereCount, const OcclusionIndexArray* visibleCells,
                         const OcclusionIndexArray* candidates)
{
    if (!runtime || !output || (sphereCount > 0 && !spheres))
        return kOcclusionBadArgument;
    OcclusionQueryContext context;
    OpenQueryContext(context, *runtime, flags);
    int32_t code = CullSpheresThroughCells(context, output, flags, spheres, sphereCount, visibleCells, candidates);
    CloseQueryContext(context);
    return code;
}
} // namespace Occlusion
