// The front-to-back walk of the portal traversal: tiles of the pruned tile
// tree in view order, the cells of each tile in queue order, and coverage
// propagated through every portal the eye can look through.

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
const float kInnerPortalColour[4] = {0.6f, 0.6f, 0.8f, 0.5f};
const float kOuterPortalColour[4] = {0.6f, 0.8f, 0.6f, 0.5f};

// A portal record unpacked for the tests below. In a tile's portals linkA is the number of the
// tile behind the portal and linkB the cell within it.
struct PortalInfo
{
    const uint8_t* record;
    uint32_t w0;
    int axis;
    // True when the cell behind the portal lies towards higher coordinates on the axis.
    bool side;
    bool gate;
    bool exit;
    uint32_t linkA;
    uint32_t linkB;
    int32_t position; // quantised on the portal's axis
};

// The second word packs two halves: 0x00050200 gives linkB 5 and position 512. The axis is
// whatever remains above kPortalAxisShift, so it can come out above 2, and the eye tests refuse
// such a portal before indexing by it.
PortalInfo ReadPortal(const uint8_t* portal)
{
    PortalInfo p;
    p.record = portal;
    p.w0 = LoadU32(portal);
    uint32_t w1 = LoadU32(portal + 4);
    p.axis = int(p.w0 >> kPortalAxisShift);
    p.side = (p.w0 & kPortalSide) != 0;
    p.gate = (p.w0 & kPortalGate) != 0;
    p.exit = (p.w0 & kPortalExit) != 0;
    p.linkA = p.w0 & kPortalLinkAMask;
    p.linkB = w1 >> 16;
    p.position = int32_t(w1 & 0xFFFF);
    return p;
}

// The neighbour rule's strict test: the eye lies on the target's side.
bool EyeBeyondPortal(const PortalTraversal& t, const PortalInfo& p)
{
    if (p.axis > 2)
        return false;
    // Without an eye point the view direction stands in: a set flag means that it runs towards
    // higher coordinates.
    if (!t.perspective)
        return p.side != t.directionFlags[p.axis];
    // An eye within the margin counts as not beyond. With position 1000, margin 10 and side set,
    // the test holds from 1011 up, while EyeSeesThrough, with its extra unit, holds up to 1011.
    int32_t eye = t.eyeQuantized[p.axis], margin = t.marginQuantized[p.axis];
    return p.side ? p.position + margin < eye : eye < p.position - margin;
}

// Whether the eye can look through the portal from its cell.
bool EyeSeesThrough(const PortalTraversal& t, const PortalInfo& p)
{
    if (p.axis > 2)
        return false;
    if (!t.perspective)
        return p.side == t.directionFlags[p.axis];
    // One unit of slack: the eye is truncated into the tile's units while
    // the portal's position was rounded, so an eye in the portal's plane may
    // land one unit on the wrong side of it.
    int32_t eye = t.eyeQuantized[p.axis], margin = t.marginQuantized[p.axis] + 1;
    return p.side ? eye <= p.position + margin : eye >= p.position - margin;
}

// The near plane is left out and eyePlane stands first instead. Callers need the count, as a view
// without a far plane fills one row fewer.
int ViewSidePlanes(const OcclusionView& view, float out[6][4])
{
    int n = 0;
    std::memcpy(out[n++], view.eyePlane, sizeof(out[0]));
    if (view.hasFarPlane)
        std::memcpy(out[n++], view.planes[kPlaneFar], sizeof(out[0]));
    for (int slot = kPlaneSideX0; slot <= kPlaneSideY1; ++slot)
        std::memcpy(out[n++], view.planes[slot], sizeof(out[0]));
    return n;
}

// Makes node the current tile: the bounds, margin, cutting planes, dequantising steps and cell
// tables in t belong to it until the next call. On false only tile and tileNumber have changed.
bool LoadCurrentTile(PortalTraversal& t, uint32_t node)
{
    OcclusionQueryContext& context = *t.context;
    TileDescriptor descriptor = LoadTile(*context.runtime, node);
    t.tile = descriptor.tile;
    t.tileNumber = node;
    if (!t.tile)
        return false;
    const uint8_t* tile = t.tile;
    const OcclusionView& view = *t.view;
    for (int a = 0; a < 3; ++a)
    {
        t.tileMin[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        t.tileMax[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    t.tileMin[3] = t.tileMax[3] = 1.0f;
    t.tileMargin = LoadF32(tile + kTilePortalMargin);
    if (!(t.tileMargin == t.tileMargin))
        t.tileMargin = 0.0f;
    ViewPlanesCuttingBox(view, t.tileMin, t.tileMax, t.tileMargin, t.cuttingPlanes);
    t.nearPlaneCuts = t.cuttingPlanes[0] > 0 && t.cuttingPlanes[1] == kPlaneNear;
    for (int a = 0; a < 3; ++a)
    {
        float extent = t.tileMax[a] - t.tileMin[a];
        // World units to the 16-bit steps of portal positions: an extent of 131.07 gives a scale
        // of 500, so an eye 2 units from the minimum becomes 1000. A flat axis divides by 1
        // instead of 0.
        float scale = 65535.0f / (extent != 0.0f ? extent : 1.0f);
        t.dequantBase[a] = t.tileMin[a];
        t.dequantStep[a] = extent * (1.0f / 65535.0f);
        // The eye may lie outside the tile, so it can be negative or above 65535. Limits of 2^30
        // leave room in 32 bits to add a position and a margin.
        t.eyeQuantized[a] = ClampPixel((t.eye[a] - t.tileMin[a]) * scale, -0x40000000, 0x40000000);
        t.marginQuantized[a] = ClampPixel(view.expansion[a] * scale + 0.5f, 0, 0x40000000);
    }
    t.cellRecords = TileTable(tile, kTileCells);
    t.cellCount = t.cellRecords ? LoadU16(tile + kTileCellCount) : 0;
    t.tilePortals = TileTable(tile, kTilePortals);
    return true;
}

// The state word holds the state in its high bits and the entry index in its low ones. The queue
// stores the cell number, so the way back to the entry is through cellState.
void QueueCell(PortalTraversal& t, uint16_t e)
{
    uint16_t cell = t.entries[e].cell;
    t.cellState[cell] = uint16_t(kCellStateQueued | e);
    PushQueuedCell(t.queue, CellQueueKey(t, TileCellRecord(t.tile, cell)), cell);
}

// An entry for a cell of another tile: found on that tile's pending list
// (state 11) or fresh (state 00). *record receives the tile's leaf record.
uint16_t FindEntryInTile(PortalTraversal& t, uint32_t tile, uint32_t cell, uint16_t keep, uint16_t* state,
                         uint16_t* record)
{
    // The path spells the way from the root of the pruned tree to the tile, lowest bit first: 1
    // takes the lower child, 0 the upper. With depth 2 and path binary 01 the walk goes lower,
    // then upper.
    uint64_t path;
    int32_t depth = TilePathBits(*t.context->runtime, tile, &path);
    if (depth < 0)
        return 0;
    TileNodeTable& records = t.records;
    uint16_t at = records.root;
    for (int32_t step = 0; step < depth; ++step)
    {
        // Index 0 means that the child was pruned or already walked off, and a leaf before the
        // path ends does not match the tile. Either way the portal leads nowhere.
        if (!at || (records.records[at].first & 0x8000))
            return 0;
        // Marks each inner node on the way as having work below, which is what TraverseTiles looks
        // for when it descends.
        records.records[at].first |= 0x4000;
        at = (path & 1) ? uint16_t(records.records[at].first & 0x3FFF) : records.records[at].second;
        path >>= 1;
    }
    if (!at || !(records.records[at].first & 0x8000))
        return 0;
    *record = at;
    // Pending lists hold at most one link per entry.
    uint16_t e = records.records[at].second;
    for (int steps = 0; e && steps < kCellEntryCount; ++steps, e = t.entries[e].next)
        if (t.entries[e].cell == cell)
        {
            *state = kCellStatePending;
            return e;
        }
    // A fresh entry is not linked into the leaf's list yet; PropagatePortal does that once the
    // entry has gained coverage.
    e = TakeCellEntry(t, keep);
    if (e)
        t.entries[e].cell = uint16_t(cell);
    *state = kCellStateFresh;
    return e;
}

// The portal's screen rectangle and, for plain portals, the clip corners of
// its rectangle in order around it. False when the portal is out of sight.
bool PortalScreenRect(PortalTraversal& t, const PortalInfo& p, bool byBox, const float boxMin[3],
                      const float boxMax[3], int rect[4], float cx[4], float cy[4], float cw[4])
{
    const OcclusionView& view = *t.view;
    if (byBox)
        return ProjectBoxRect(view, boxMin, boxMax, rect);
    float corners[4][3];
    PortalCorners(p.record, t.tileMin, t.tileMax, t.tileMargin, corners);
    const int order[4] = {0, 1, 3, 2};
    float ndcMin[2] = {kOcclusionFloatMax, kOcclusionFloatMax}, ndcMax[2] = {-kOcclusionFloatMax, -kOcclusionFloatMax};
    bool inFront = false;
    for (int i = 0; i < 4; ++i)
    {
        const float* c = corners[order[i]];
        float x = PlaneDistance(view.rows[0], c), y = PlaneDistance(view.rows[1], c), w = PlaneDistance(view.rows[3], c);
        cx[i] = x, cy[i] = y, cw[i] = w;
        if (w > 0.0f)
        {
            inFront = true;
            float nx = x / w, ny = y / w;
            ndcMin[0] = nx < ndcMin[0] ? nx : ndcMin[0];
            ndcMin[1] = ny < ndcMin[1] ? ny : ndcMin[1];
            ndcMax[0] = nx > ndcMax[0] ? nx : ndcMax[0];
            ndcMax[1] = ny > ndcMax[1] ? ny : ndcMax[1];
            continue;
        }
        // Behind the eye. The edges from it to corners in front run off to
        // infinity in directions that its own x and y do not tell (they
        // depend on where the edge crosses the eye plane), and between two
        // such edges the portal may wrap past either screen edge: bound it
        // by the whole screen and let the rasteriser's edge tests decide.
        ndcMin[0] = ndcMin[1] = -1.0f;
        ndcMax[0] = ndcMax[1] = 1.0f;
    }
    if (!inFront)
        return false;
    // Clip x and y from -1 to 1 cover 128 pixels with the centre at 64. The low end moves out by
    // half a pixel and the exclusive high end by one and a half: x from 0 to 0.5 gives 63.5 and
    // 97.5 before clamping, against an exact 64 to 96.
    rect[0] = ClampPixel(ndcMin[0] * 64.0f + 63.5f, view.rect[0], view.rect[2]);
    rect[1] = ClampPixel(ndcMin[1] * 64.0f + 63.5f, view.rect[1], view.rect[3]);
    rect[2] = ClampPixel(ndcMax[0] * 64.0f + 65.5f, view.rect[0], view.rect[2]);
    rect[3] = ClampPixel(ndcMax[1] * 64.0f + 65.5f, view.rect[1], view.rect[3]);
    return rect[0] < rect[2] && rect[1] < rect[3];
}

void DrawPortal(PortalTraversal& t, const PortalInfo& p, bool otherTile, const float boxMin[3], const float boxMax[3])
{
    OcclusionDebugSink* sink = t.context->runtime->debugSink;
    if (!sink || !(t.context->flags & kQueryDebugPortals))
        return;
    float colour[4];
    std::memcpy(colour, otherTile ? kOuterPortalColour : kInnerPortalColour, sizeof(colour));
    if (p.gate)
    {
        colour[0] = 1.0f;
        DrawDebugBox(sink, boxMin, boxMax, colour, false);
        return;
    }
    float corners[4][3];
    PortalCorners(p.record, t.tileMin, t.tileMax, 0.0f, corners);
    sink->DrawQuad(corners[0], corners[1], corners[3], corners[2], colour);
}

// Propagates the current cell's coverage through one portal.
void PropagatePortal(PortalTraversal& t, uint16_t current, const PortalInfo& p)
{
    OcclusionQueryContext& context = *t.context;
    const OcclusionRuntime& runtime = *context.runtime;
    const OcclusionData* data = runtime.data;
    const OcclusionView& view = *t.view;
    if (p.gate ? !IsGatePortalOpen(runtime, data, p.record) : !EyeSeesThrough(t, p))
        return;
    // Exit portals only feed the depth buffer, so without one they are skipped. A tile whose bit
    // is clear was out of view or has been processed, and gets no more cells.
    if (p.exit ? !t.depthBuffer : (p.linkA != t.tileNumber && !TestBit(t.tilesInView, p.linkA)))
        return;

    float boxMin[3], boxMax[3];
    if (p.gate)
        GatePortalBox(data, p.record, t.tileMargin, boxMin, boxMax);
    else
    {
        float corners[4][3];
        PortalCorners(p.record, t.tileMin, t.tileMax, t.tileMargin, corners);
        for (int a = 0; a < 3; ++a)
        {
            boxMin[a] = corners[0][a] < corners[3][a] ? corners[0][a] : corners[3][a];
            boxMax[a] = corners[0][a] < corners[3][a] ? corners[3][a] : corners[0][a];
        }
    }
    float planes[6][4];
    OcclusionPlaneSet set = {planes, ViewSidePlanes(view, planes)};
    if (!BoxInPlaneSet(set, boxMin, boxMax))
        return;
    // A portal whose plane passes within the tile margin of the eye is seen
    // edge-on: its outline shrinks to a sliver on screen while the cell
    // behind it lies right beside the eye. Its box (which then reaches
    // behind the eye and so spans the screen) stands in for the outline.
    bool edgeOn = !p.gate && t.perspective && std::fabs(t.eye[p.axis] - boxMin[p.axis]) <= t.tileMargin;
    bool byBox = p.gate || view.hasExpansion || edgeOn;
    int rect[4];
    float cx[4], cy[4], cw[4];
    if (!PortalScreenRect(t, p, byBox, boxMin, boxMax, rect, cx, cy, cw))
        return;

    // The target entry and its state before this step.
    CellEntry* target = nullptr;
    // The pending state set here stands for the exit entry: it gathers coverage but is never
    // queued, as the function returns on that state below.
    uint16_t targetIndex = 0, state = kCellStatePending, tileRecord = 0;
    bool sameTile = !p.exit && p.linkA == t.tileNumber;
    if (p.exit)
        target = &t.exitEntry;
    else if (sameTile)
    {
        if (p.linkB >= t.cellCount)
            return;
        uint16_t word = t.cellState[p.linkB];
        // Words below kCellStateProcessed carry no state bits, so the cell has no live entry, even
        // if an old index is left in the word.
        if (word >= kCellStateProcessed)
        {
            targetIndex = word & kCellEntryMask;
            state = word & kCellStateMask;
        }
        else
        {
            targetIndex = TakeCellEntry(t, current);
            if (!targetIndex)
                return;
            t.entries[targetIndex].cell = uint16_t(p.linkB);
            t.cellState[p.linkB] = targetIndex;
            state = kCellStateFresh;
        }
        target = &t.entries[targetIndex];
    }
    else
    {
        targetIndex = FindEntryInTile(t, p.linkA, p.linkB, current, &state, &tileRecord);
        if (!targetIndex)
            return;
        target = &t.entries[targetIndex];
    }

    CellEntry& source = t.entries[current];
    bool newBits;
    if (!GrowCoverageMask(*t.pool, target->coverage, rect))
        newBits = true; // the target now counts as seen over the whole rectangle
    else if (byBox)
        newBits = MergeCoverageMasks(target->coverage, rect, source.coverage);
    else
    {
        // Side and mirroring each reverse the winding on screen, and together they cancel: side
        // set gives 1 in a plain view and -1 in a mirrored one.
        float flip = (view.mirrored != 0) != p.side ? 1.0f : -1.0f;
        newBits = RasterizePortalQuad(target->coverage, rect, cx, cy, cw, flip, source.coverage);
    }
    CountStatistic(context, kStatPortalsProcessed);
    if (!sameTile)
        CountStatistic(context, kStatExtPortalsProcessed);
    DrawPortal(t, p, !sameTile, boxMin, boxMax);

    if (!newBits)
    {
        // A fresh entry that gained nothing goes back to the free list. No state bits were set for
        // it, so the next portal to the same cell starts fresh again.
        if (state == kCellStateFresh)
        {
            FinalizeCell(t, *target, false);
            target->next = t.freeHead;
            t.freeHead = targetIndex;
        }
        return;
    }
    // An entry already waiting keeps its place; the coverage just added is there when its turn
    // comes.
    if (state == kCellStateQueued || state == kCellStatePending)
        return;
    if (state == kCellStateProcessed)
    {
        CountStatistic(context, kStatCellRevisits);
        // New coverage reached a cell that was done: it leaves the processed list and is queued
        // again, to pass the addition on through its portals. An entry's next field serves one
        // list at a time, so it must be unlinked first.
        uint16_t* link = &t.processedHead;
        for (int step = 0; *link && step < kCellEntryCount; ++step, link = &t.entries[*link].next)
            if (*link == targetIndex)
            {
                *link = target->next;
                break;
            }
    }
    if (!sameTile)
    {
        TileNodeRecord& leaf = t.records.records[tileRecord];
        target->next = leaf.second;
        leaf.second = targetIndex;
        leaf.first |= 0x4000;
        return;
    }
    QueueCell(t, targetIndex);
}

// The neighbour rule: a queued neighbour that lies between the eye and this
// cell is processed first. Answers the entry to process now.
uint16_t ApplyNeighbourRule(PortalTraversal& t, uint16_t current, uint16_t& pending)
{
    // Each exchange takes a cell out of the queue, so this ends.
    while (t.queue.count > 0)
    {
        const uint8_t* record = TileCellRecord(t.tile, t.entries[current].cell);
        PortalIterator portals;
        StartPortalIterator(portals, t.tilePortals, record);
        uint16_t neighbour = 0;
        while (const uint8_t* portal = NextPortal(portals))
        {
            PortalInfo p = ReadPortal(portal);
            if (p.exit)
                continue;
            bool passes = (p.gate && (LoadU32(portal + 12) & 0xFFF) != 0) || EyeBeyondPortal(t, p);
            if (!passes || p.linkA != t.tileNumber || p.linkB >= t.cellCount)
                continue;
            uint16_t word = t.cellState[p.linkB];
            // A neighbour already set aside waits itself, so the current cell goes ahead;
            // otherwise two cells could wait for each other.
            if ((word & kCellStateMask) == kCellStatePending)
            {
                CountStatistic(*t.context, kStatNeighbourScansStopped);
                break;
            }
            if ((word & kCellStateMask) == kCellStateQueued)
            {
                neighbour = word & kCellEntryMask;
                RemoveQueuedCell(t.queue, uint16_t(p.linkB));
                break;
            }
        }
        if (!neighbour)
            return current;
        CellEntry& entry = t.entries[current];
        entry.next = pending;
        pending = current;
        t.cellState[entry.cell] = uint16_t(kCellStatePending | current);
        CountStatistic(*t.context, kStatCellsTakenEarly);
        current = neighbour;
        // ProcessTile reads the portals from t.currentCell, so the copy must follow the exchange.
        std::memcpy(t.currentCell, TileCellRecord(t.tile, t.entries[current].cell), kCellRecordBytes);
        t.currentCellNumber = t.entries[current].cell;
    }
    return current;
}

// Handles all that is waiting in one tile. Cells move from the leaf's pending list to the queue,
// then through their portals, and on to the processed list, where they stay until the queue is dry
// because a later portal may still add coverage. Only then are they finalised and their entries
// freed.
void ProcessTile(PortalTraversal& t, TileWalkEntry& top)
{
    OcclusionQueryContext& context = *t.context;
    TileNodeRecord& record = t.records.records[top.record];
    CountStatistic(context, kStatTilesVisited);
    t.tileRecord = uint16_t(top.record);
    // The list is taken over and the mark cleared before the work starts, so that the walk pops
    // this leaf afterwards instead of processing it again.
    uint16_t pendingList = record.second;
    record.second = 0;
    record.first &= uint16_t(~0x4000);
    if (!LoadCurrentTile(t, top.node) || !t.cellRecords)
    {
        // Cells were reached in a tile that has no data.
        SetQueryError(context, kOcclusionMissingTile);
        for (int steps = 0; pendingList && steps < kCellEntryCount; ++steps)
        {
            uint16_t e = pendingList;
            pendingList = t.entries[e].next;
            FinalizeCell(t, t.entries[e], false);
            t.entries[e].next = t.freeHead;
            t.freeHead = e;
        }
        t.tile = nullptr;
        ClearBit(t.tilesInView, top.node);
        return;
    }
    t.queue.count = 0;
    for (int steps = 0; pendingList && steps < kCellEntryCount; ++steps)
    {
        uint16_t e = pendingList;
        pendingList = t.entries[e].next;
        if (t.entries[e].cell >= t.cellCount)
        {
            FinalizeCell(t, t.entries[e], false);
            t.entries[e].next = t.freeHead;
            t.freeHead = e;
            continue;
        }
        QueueCell(t, e);
    }

    uint16_t pending = 0;
    for (;;)
    {
        uint16_t current = PopNextCell(t, pending);
        if (!current)
            break;
        // Revisits mean that the number of steps is not bounded by the number of cells. The count
        // runs on from tile to tile, and past the limit the tile is ended with an error.
        if (++t.cellSteps > kMaxCellSteps)
        {
            SetQueryError(context, kOcclusionOutOfMemory);
            t.queue.count = 0;
            break;
        }
        current = ApplyNeighbourRule(t, current, pending);
        PortalIterator portals;
        StartPortalIterator(portals, t.tilePortals, t.currentCell);
        while (const uint8_t* portal = NextPortal(portals))
            PropagatePortal(t, current, ReadPortal(portal));
        CellEntry& entry = t.entries[current];
        entry.next = t.processedHead;
        t.processedHead = current;
        t.cellState[entry.cell] = uint16_t(kCellStateProcessed | current);
        CountStatistic(context, kStatCellsProcessed);
    }

    for (int steps = 0; t.processedHead && steps < kCellEntryCount; ++steps)
    {
        uint16_t e = t.processedHead;
        CellEntry& entry = t.entries[e];
        t.processedHead = entry.next;
        FinalizeCell(t, entry, true);
        // cellState is indexed by cell number and serves each tile in turn, so the state bits must
        // go; the index left behind is ignored without them.
        t.cellState[entry.cell] &= kCellEntryMask;
        entry.next = t.freeHead;
        t.freeHead = e;
    }
    t.processedHead = 0;
    ClearBit(t.tilesInView, top.node);
    t.tile = nullptr;
}

// Steps back to the parent and cuts the link to the node just left, so FindEntryInTile cannot
// reach that subtree again. The mask 0xC000 keeps the parent's own flags while the lower child's
// index in the other 14 bits is cleared.
void PopWalkEntry(PortalTraversal& t)
{
    TileWalkEntry& entry = t.walk[--t.walkCount];
    if (t.walkCount == 0)
        return;
    TileNodeRecord& parent = t.records.records[t.walk[t.walkCount - 1].record];
    if ((parent.first & 0x3FFF) == entry.record)
        parent.first &= 0xC000;
    else if (parent.second == entry.record)
        parent.second = 0;
}

// Keeps the path from the root to the current node in t.walk. Each round goes down to a marked
// leaf and processes it, or pops a node with no marked child left. The parent is looked at again
// after each pop, so marks set by the tile just processed are picked up.
void TraverseTiles(PortalTraversal& t)
{
    const KdTree& tree = t.tileWalker.tree;
    while (t.walkCount > 0)
    {
        TileWalkEntry* top = &t.walk[t.walkCount - 1];
        while (!(t.records.records[top->record].first & 0x8000) && t.walkCount < int32_t(kWalkerStackEntries))
        {
            const TileNodeRecord& record = t.records.records[top->record];
            uint16_t lower = record.first & 0x3FFF, upper = record.second;
            bool lowerPending = lower && (t.records.records[lower].first & 0x4000);
            bool upperPending = upper && (t.records.records[upper].first & 0x4000);
            if (!lowerPending && !upperPending)
                break;
            int axis = int(NodeCode(tree, top->node));
            if (axis > 2)
                break;
            float split = NodeSplit(tree, top->node, axis, top->min, top->max);
            bool takeLower = lowerPending;
            // With work on both sides the one nearer the eye goes first: eye at 3 and split at 5
            // take the lower child. Without an eye point, lower goes first when the view runs
            // towards higher coordinates.
            if (lowerPending && upperPending)
                takeLower = t.perspective ? t.eye[axis] < split : t.directionFlags[axis];
            uint32_t rank = InnerRank(tree, top->node);
            TileWalkEntry child = *top;
            child.depth = top->depth + 1;
            if (takeLower)
            {
                child.max[axis] = split;
                child.node = 2 * rank - 1;
                child.record = lower;
            }
            else
            {
                child.min[axis] = split;
                child.node = 2 * rank;
                child.record = upper;
            }
            t.walk[t.walkCount++] = child;
            top = &t.walk[t.walkCount - 1];
        }
        if ((t.records.records[top->record].first & 0xC000) == 0xC000)
        {
            ProcessTile(t, *top);
            continue;
        }
        PopWalkEntry(t);
    }
}

bool BeginTraversal(PortalTraversal& t, bool startFromRectangle)
{
    t.processedHead = 0;
    // Each entry links to the one below, so the free list runs from the top down to 1 and ends at
    // 0, which is never handed out and means none in the lists.
    for (int k = 1; k < kCellEntryCount; ++k)
        t.entries[k].next = uint16_t(k - 1);
    t.freeHead = kCellEntryCount - 1;
    const float* w = t.view->rows[3];
    // With the first three factors of w all zero, w does not vary with position: the view is
    // orthographic and has no eye cell to start from.
    t.perspective = w[0] != 0.0f || w[1] != 0.0f || w[2] != 0.0f;
    if (!t.perspective)
        startFromRectangle = true;
    if (!PrepareStart(t, startFromRectangle, t.distanceCut))
        return false;
    t.pool = static_cast<MaskPool*>(AllocateScratch(*t.context, sizeof(MaskPool)));
    if (!t.pool)
    {
        SetQueryError(*t.context, kOcclusionOutOfMemory);
        return false;
    }
    InitMaskPool(*t.pool, t.fullScreenMask);
    std::memset(t.cellState, 0, sizeof(t.cellState));
    return true;
}

void CombineDepth(PortalTraversal& t)
{
    const OcclusionView& view = *t.view;
    // Keeps the smaller of the two depths, within the view rectangle only; pixels outside keep
    // what the traversal left.
    for (int y = view.rect[1]; y < view.rect[3]; ++y)
        for (int x = view.rect[0]; x < view.rect[2]; ++x)
        {
            int i = DepthBufferIndex(x, y);
            t.depthBuffer[i] = t.combineDepth[i] < t.depthBuffer[i] ? t.combineDepth[i] : t.depthBuffer[i];
        }
}
} // namespace

// The exit entry gathers coverage over the whole walk, so its depth can be written only
// afterwards. The mask pool exists only once BeginTraversal has succeeded, hence the release
// inside the branch. The answer is the context's error, which a missing tile sets without stopping
// the walk.
int32_t RunPortalTraversal(PortalTraversal& t, OcclusionResultWriter& writer, bool startFromRectangle)
{
    t.writer = &writer;
    t.depthBuffer = writer.depthHolder ? writer.depthHolder->depthBuffer : nullptr;
    if (t.depthBuffer)
        std::memset(t.depthBuffer, 0, kDepthBufferPixels * sizeof(float));
    t.depthMax = 0.0f;
    t.combineDepth = writer.combineDepth;
    t.exitEntry = {};
    if (BeginTraversal(t, startFromRectangle))
    {
        TraverseTiles(t);
        if (t.depthBuffer)
        {
            WriteCoverageDepth(t.exitEntry.coverage, t.depthBuffer, &t.depthMax, 1.0f);
            if (t.combineDepth)
                CombineDepth(t);
        }
        ReleaseCoverageMask(*t.pool, t.exitEntry.coverage);
        if (t.records.overflow)
            SetQueryError(*t.context, kOcclusionOutOfMemory);
    }
    return t.context->error;
}
} // namespace Occlusion
