// Start cells of a camera query and the pruned tile tree that the portal
// traversal walks front to back.

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
const float kStartTileColour[4] = {0.8f, 0.2f, 0.8f, 0.7f};

// Bounds are inclusive, and the negated test makes a NaN coordinate count as outside.
bool InsideBounds(const float p[3], const float min[4], const float max[4])
{
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= min[a] && p[a] <= max[a]))
            return false;
    return true;
}

void TileBounds(const uint8_t* tile, float min[3], float max[3])
{
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        max[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
}

// The six planes a portal or tile node must not lie wholly outside of: the
// eye plane, the far plane (when the view has one) and the four sides.
int TraversalPlanes(const OcclusionView& view, float out[6][4])
{
    // Writes five planes, or six with a far plane, so out needs all six rows. The loop relies on
    // the side slots being consecutive.
    int n = 0;
    std::memcpy(out[n++], view.eyePlane, sizeof(out[0]));
    if (view.hasFarPlane)
        std::memcpy(out[n++], view.planes[kPlaneFar], sizeof(out[0]));
    for (int slot = kPlaneSideX0; slot <= kPlaneSideY1; ++slot)
        std::memcpy(out[n++], view.planes[slot], sizeof(out[0]));
    return n;
}

// Sums the squared gap on each axis, which is 0 where the point lies within the box's extent. For
// a box from 0 to 10 and the point (13, 5, -4) the gaps are 3, 0 and 4, so the result is 5; a
// point inside gives 0.
float DistanceToBox(const float p[4], const float min[4], const float max[4])
{
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        float d = p[a] > max[a] ? p[a] - max[a] : (p[a] < min[a] ? min[a] - p[a] : 0.0f);
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Pending node of the pruning walk. It carries its own box because child boxes are derived from
// the parent's box and split while descending.
struct PruneEntry
{
    float min[4];
    float max[4];
    uint32_t node;
    uint16_t record;
    bool fromStart; // its record came from the start search: no tests
};
} // namespace

// Readies the traversal in a fixed order: clear the records, let the start search create those
// leading to the start tiles, then let pruning add the other visible nodes. On success the walk
// stack holds just the root with the full data bounds, or nothing if there is no root record.
bool PrepareStart(PortalTraversal& traversal, bool startFromRectangle, float distanceFactor)
{
    InitTileNodeTable(traversal.records);
    OcclusionQueryContext& context = *traversal.context;
    if (!LocateStartTiles(traversal, startFromRectangle))
    {
        SetQueryError(context, kOcclusionOutsideData);
        return false;
    }
    // Has to follow the start search, since it recognises start nodes by the child links already
    // present.
    PruneTileTree(traversal, distanceFactor);
    if (traversal.records.overflow)
    {
        SetQueryError(context, kOcclusionOutOfMemory);
        return false;
    }
    traversal.walkCount = 0;
    if (traversal.records.root)
    {
        TileWalkEntry& root = traversal.walk[traversal.walkCount++];
        std::memcpy(root.min, traversal.dataMin, sizeof(root.min));
        std::memcpy(root.max, traversal.dataMax, sizeof(root.max));
        root.node = 0;
        root.depth = 0;
        root.record = traversal.records.root;
    }
    return true;
}

// Finds the tiles holding the eye, or those touched by the near rectangle, and queues their start
// cells. In rectangle mode all four corners must lie within the data, otherwise just the eye.
// Returns true if at least one cell was queued.
bool LocateStartTiles(PortalTraversal& traversal, bool startFromRectangle)
{
    const OcclusionView& view = *traversal.view;
    float corners[4][3];
    if (startFromRectangle)
    {
        NearRectangle(view, corners);
        for (const auto& corner : corners)
            if (!InsideBounds(corner, traversal.dataMin, traversal.dataMax))
                return false;
    }
    else if (!InsideBounds(traversal.eye, traversal.dataMin, traversal.dataMax))
        return false;

    KdWalkerQuery query = {};
    query.region = startFromRectangle ? corners : nullptr;
    std::memcpy(query.point, traversal.eye, sizeof(query.point));
    query.hasPoint = true;
    query.records = &traversal.records;
    query.view = &view;
    KdWalker& walker = traversal.tileWalker;
    const KdTree tree = walker.tree; // the walker's reset clears its own copy
    InitCellWalker(walker, tree, traversal.dataMin, traversal.dataMax, query, nullptr);
    bool any = false;
    KdStackEntry leaf;
    while (WalkWithRecords(walker, leaf))
    {
        // Checked before the leaf is used, because a full table may have left it without a valid
        // record.
        if (traversal.records.overflow)
        {
            SetQueryError(*traversal.context, kOcclusionOutOfMemory);
            return false;
        }
        if (EnqueueStartCells(traversal, leaf, startFromRectangle ? corners : nullptr))
            any = true;
    }
    // The walk also ends when it runs out of room, so a finished loop alone does not prove that
    // all leaves were seen.
    if (walker.overflow || traversal.records.overflow)
    {
        SetQueryError(*traversal.context, kOcclusionOutOfMemory);
        return false;
    }
    return any;
}

// Runs a second walk, through the cell tree of one tile, with the same point and region, and hangs
// an entry for each cell found on the tile's record. A tile without cells sets an error and
// returns false, but the caller goes on with the next tile.
bool EnqueueStartCells(PortalTraversal& traversal, const KdStackEntry& tileLeaf, const float (*corners)[3])
{
    OcclusionQueryContext& context = *traversal.context;
    TileDescriptor descriptor = LoadTile(*context.runtime, tileLeaf.node);
    const uint8_t* tile = descriptor.tile;
    if (!tile || !TileTable(tile, kTileCells) || LoadU16(tile + kTileCellCount) == 0)
    {
        SetQueryError(context, kOcclusionMissingTile);
        return false;
    }
    KdTree tree = CellTree(tile);
    // Record 0 stands for none, so there would be nothing to attach the entries to.
    if (tree.nodeCount == 0 || tileLeaf.record <= 0)
        return false;
    uint32_t cellCount = LoadU16(tile + kTileCellCount);
    float min[3], max[3];
    TileBounds(tile, min, max);

    KdWalkerQuery query = {};
    query.region = corners;
    std::memcpy(query.point, traversal.eye, sizeof(query.point));
    query.hasPoint = true;
    query.view = traversal.view;
    KdWalker walker;
    InitCellWalker(walker, tree, min, max, query, nullptr);
    // Cell numbers are local to a tile, so states left from the previous tile would be taken for
    // this one's cells.
    std::memset(traversal.cellState, 0, sizeof(traversal.cellState));

    TileNodeRecord& record = traversal.records.records[tileLeaf.record];
    OcclusionDebugSink* sink = context.runtime->debugSink;
    bool any = false;
    KdStackEntry leaf;
    while (WalkWithRecords(walker, leaf))
    {
        int32_t cell = CellOfLeaf(tile, LeafNumber(tree, leaf.node), traversal.eye);
        // The range check has to come first, as cell indexes cellState in the last condition.
        if (cell < 0 || uint32_t(cell) >= cellCount || traversal.cellState[cell] >= kCellStateProcessed)
            continue;
        // Entry 0 means none could be had; cells queued so far stay linked.
        uint16_t e = TakeCellEntry(traversal, 0);
        if (!e)
            break;
        CellEntry& entry = traversal.entries[e];
        entry.cell = uint16_t(cell);
        // No portal narrows the view into a start cell, so its coverage is the whole sub-view.
        std::memcpy(entry.coverage.rect, traversal.subViewUnits, 4);
        entry.coverage.mask = traversal.fullScreenMask;
        // In a leaf's record, second is the head of the cell list, while in an inner record it is
        // the upper child. New entries go to the front.
        entry.next = record.second;
        record.second = e;
        // State and entry index share one 16-bit word, so the entry can be found again from the
        // cell number.
        traversal.cellState[cell] = uint16_t(kCellStatePending | e);
        if ((context.flags & kQueryDebugStartCells) && sink)
        {
            sink->DrawBox(min, max, kStartTileColour);
            DrawCellLeaves(sink, tile, uint32_t(cell));
        }
        any = true;
    }
    if (any)
        record.first |= 0x4000;
    return any;
}

// Walks the tile tree depth first, gives records to nodes that may be visible and sets a
// tilesInView bit wherever the descent ends. Nodes already linked by the start search are kept
// without tests, since dropping one would cut off the start cells below it.
void PruneTileTree(PortalTraversal& traversal, float distanceFactor)
{
    TileNodeTable& records = traversal.records;
    const KdTree& tree = traversal.tileWalker.tree;
    if (!records.root || tree.nodeCount == 0)
        return;
    const OcclusionData* data = traversal.context->runtime->data;
    const uint8_t* tileOffsets = DataTable(data, kHeaderTileOffsets);
    const uint8_t* maxDistances = DataTable(data, kHeaderTileMaxDistance);
    float planes[6][4];
    OcclusionPlaneSet set = {planes, TraversalPlanes(*traversal.view, planes)};
    const float expansion = traversal.view->expansion[0];

    // Depth-first; a tree of depth d keeps at most d + 1 entries.
    PruneEntry stack[kWalkerStackEntries + 2];
    int count = 0;
    PruneEntry& root = stack[count++];
    std::memcpy(root.min, traversal.dataMin, sizeof(root.min));
    std::memcpy(root.max, traversal.dataMax, sizeof(root.max));
    root.node = 0;
    root.record = records.root;
    root.fromStart = true;
    while (count > 0)
    {
        PruneEntry entry = stack[--count];
        uint32_t code = NodeCode(tree, entry.node);
        if (code == kTreeLeafCode)
        {
            SetBit(traversal.tilesInView, entry.node);
            continue;
        }
        // Offset 0 means the node has no tile of its own, so the walk cannot stop there and
        // descends further.
        uint32_t tileOffset = tileOffsets ? LoadU32(tileOffsets + 4 * size_t(entry.node)) : 0;
        if (tileOffset && distanceFactor > 0.0f && maxDistances && !entry.fromStart)
        {
            // With a stored distance of 40 and a factor of 1.5 the limit is 60, so a node 61 away
            // ends the descent. A factor of 0 or less turns this off.
            float limit = LoadF32(maxDistances + 4 * size_t(entry.node)) * distanceFactor;
            if (DistanceToBox(traversal.eye, entry.min, entry.max) > limit)
            {
                // Seen only from afar: the node's own coarser tile stands in
                // for the finer tiles below it.
                SetBit(traversal.tilesInView, entry.node);
                continue;
            }
        }
        int axis = int(code);
        float split = NodeSplit(tree, entry.node, axis, entry.min, entry.max);
        uint32_t rank = InnerRank(tree, entry.node);
        for (int lower = 0; lower <= 1; ++lower)
        {
            PruneEntry child = entry;
            // Children are numbered from the rank of their parent among inner nodes: rank 1 has
            // nodes 1 and 2, rank 3 has 5 and 6.
            child.node = lower ? 2 * rank - 1 : 2 * rank;
            if (child.node >= tree.nodeCount)
                continue;
            if (lower)
                child.max[axis] = split;
            else
                child.min[axis] = split;
            const TileNodeRecord& parent = records.records[entry.record];
            // The lower child's index is in the low 14 bits of first and the upper child's is in
            // second; with 0x8000 set neither is read as a link.
            uint16_t linked = (parent.first & 0x8000) ? 0 : (lower ? uint16_t(parent.first & 0x3FFF) : parent.second);
            child.fromStart = linked != 0;
            if (!linked)
            {
                uint32_t childTile = tileOffsets ? LoadU32(tileOffsets + 4 * size_t(child.node)) : 0;
                if (childTile)
                {
                    // The box is widened so that the test errs towards keeping: 0 to 10 with a
                    // margin of 0.5 and an expansion of 0.25 is tested as -0.75 to 10.75. A child
                    // without a tile has no margin to read and is kept untested.
                    float margin = LoadF32(DataBytes(data) + childTile + kTilePortalMargin) + expansion;
                    float min[3], max[3];
                    for (int a = 0; a < 3; ++a)
                    {
                        min[a] = child.min[a] - margin;
                        max[a] = child.max[a] + margin;
                    }
                    if (!BoxInPlaneSet(set, min, max))
                        continue;
                }
                linked = AllocateTileNodeRecord(records);
                if (!linked)
                    return;
                // Linked only after passing the test, so rejected nodes never become reachable
                // from the root record.
                SetTileNodeChild(records, entry.record, linked, lower != 0);
            }
            // Checked before the push to keep the write in bounds; PrepareStart turns the overflow
            // flag into an error.
            if (count >= int(sizeof(stack) / sizeof(stack[0])))
            {
                records.overflow = true;
                return;
            }
            child.record = linked;
            stack[count++] = child;
        }
    }
}
} // namespace Occlusion
