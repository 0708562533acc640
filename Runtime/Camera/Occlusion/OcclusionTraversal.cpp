// The front-to-back portal traversal of a camera query and cell finalisation.

#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
const float kVisibleBoxColour[4] = {0.1f, 0.0f, 1.2f, 1.0f};

// Extends the ndc bounds by one projected point. A point behind the eye
// pushes the bounds to every screen edge: the box's edges from it to points
// in front leave the screen where they cross the eye plane, on sides that
// the point's own x and y do not tell.
void AddProjected(const OcclusionView& view, const float p[3], float ndcMin[2], float ndcMax[2])
{
    float x = PlaneDistance(view.rows[0], p), y = PlaneDistance(view.rows[1], p), w = PlaneDistance(view.rows[3], p);
    if (w < 0.0f)
    {
        ndcMin[0] = ndcMin[1] = -1.0f;
        ndcMax[0] = ndcMax[1] = 1.0f;
        return;
    }
    float r = 1.0f / (w == 0.0f ? 1.0f : w);
    float nx = x * r, ny = y * r;
    ndcMin[0] = nx < ndcMin[0] ? nx : ndcMin[0];
    ndcMin[1] = ny < ndcMin[1] ? ny : ndcMin[1];
    ndcMax[0] = nx > ndcMax[0] ? nx : ndcMax[0];
    ndcMax[1] = ny > ndcMax[1] ? ny : ndcMax[1];
}

// Maps ndc -1..1 onto the 128 pixels of the screen, then clamps to the sub-view. With offsets 64
// and 65, a lone point at ndc 0 spans 64 to 65, so a tiny box still covers a pixel instead of
// vanishing. Answers false when the clamp leaves nothing.
bool RectFromNdc(const OcclusionView& view, const float ndcMin[2], const float ndcMax[2], float low, float high,
                 int out[4])
{
    out[0] = ClampPixel(ndcMin[0] * 64.0f + low, view.rect[0], view.rect[2]);
    out[1] = ClampPixel(ndcMin[1] * 64.0f + low, view.rect[1], view.rect[3]);
    out[2] = ClampPixel(ndcMax[0] * 64.0f + high, view.rect[0], view.rect[2]);
    out[3] = ClampPixel(ndcMax[1] * 64.0f + high, view.rect[1], view.rect[3]);
    return out[0] < out[2] && out[1] < out[3];
}

// The record's 16-bit bounds are relative to the tile's box, so tileMin and tileMax must belong to
// the tile the record came from.
void CellBox(const PortalTraversal& t, const uint8_t* record, float min[3], float max[3])
{
    const uint16_t q[6] = {LoadU16(record + kCellXMin), LoadU16(record + kCellYMin), LoadU16(record + kCellZMin),
                           LoadU16(record + kCellXMax), LoadU16(record + kCellYMax), LoadU16(record + kCellZMax)};
    DequantizeBox(q, t.tileMin, t.tileMax, min, max);
}

// Tests the view's clamp box first, then only the planes listed for the current tile:
// cuttingPlanes holds the count in its first element and the plane slots after it.
bool InObjectPlanes(const PortalTraversal& t, const float min[3], const float max[3])
{
    const OcclusionView& view = *t.view;
    float grownMin[3], grownMax[3];
    for (int a = 0; a < 3; ++a)
    {
        grownMin[a] = min[a] - view.expansion[a];
        grownMax[a] = max[a] + view.expansion[a];
        if (grownMax[a] < view.clampMin[a] || grownMin[a] > view.clampMax[a])
            return false;
    }
    for (int i = 0; i < t.cuttingPlanes[0]; ++i)
    {
        int slot = t.cuttingPlanes[1 + i];
        if (slot < 0 || slot >= view.activeCount)
            continue;
        // One corner per plane, chosen by the mask, decides for the whole box; a box that
        // straddles the plane is kept.
        float vertex[3];
        for (int a = 0; a < 3; ++a)
            vertex[a] = view.activeMasks[slot][a] ? grownMax[a] : grownMin[a];
        if (PlaneDistance(view.activePlanes[slot], vertex) < 0.0f)
            return false;
    }
    return true;
}

// Whether the object lies outside its distance range from the reference point.
bool OutsideDistance(const PortalTraversal& t, uint32_t object)
{
    // A record is two groups of four floats: the box minimum with the squared lower limit at byte
    // 12, and the box maximum with the squared upper limit at byte 28.
    const uint8_t* record = t.distanceRecords + size_t(object) * kObjectDistanceBytes;
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        float lo = LoadF32(record + 4 * a), hi = LoadF32(record + 16 + 4 * a), p = t.referencePoint[a];
        // Clamping the point to the box gives the box's closest point, so a reference point inside
        // the box has distance 0.
        float clamped = p < lo ? lo : (p > hi ? hi : p);
        squared += (p - clamped) * (p - clamped);
    }
    // Both limits are squares, so no root is needed. With a scale of 0.5, a distance of 10 gives
    // 100 * 0.25 = 25 and is judged like a distance of 5. A distance equal to the lower limit is
    // in range, one equal to the upper limit is not.
    squared *= t.distanceScaleSq[0];
    return squared >= LoadF32(record + 28) || squared < LoadF32(record + 12);
}

// Walks the cell's runs of object numbers and puts each object through tests of rising cost:
// already settled, distance, planes, screen rectangle, coverage. Needs the entry's coverage, so it
// must run before the mask is released.
void FinalizeObjects(PortalTraversal& t, CellEntry& entry, const uint8_t* record)
{
    OcclusionResultWriter& writer = *t.writer;
    OcclusionQueryContext& context = *t.context;
    const OcclusionData* data = context.runtime->data;
    const uint8_t* stream = DataTable(data, kHeaderObjectStream);
    uint32_t entries = DataWord(data, kHeaderObjectStreamCount);
    uint32_t descriptor = DataWord(data, kHeaderStreamDescriptor);
    uint32_t objectCount = DataWord(data, kHeaderObjectCount);
    uint32_t wanted = LoadU32(record + kCellObjectCount);
    OcclusionDebugSink* sink = context.runtime->debugSink;
    // Counts objects read from the stream, including skipped ones, because the cell's object count
    // covers them all.
    uint32_t taken = 0;
    for (uint32_t e = LoadU32(record + kCellFirstObject); taken < wanted && e < entries && stream; ++e)
    {
        // Bits 0..4 and 5..9 of the descriptor describe the object stream's entries; FinalizeCells
        // uses the next two groups of five for the cell stream.
        StreamEntry run = ReadStreamEntry(stream, e, descriptor & 31, (descriptor >> 5) & 31);
        if (run.count == 0)
            break;
        for (uint32_t k = 0; k < run.count && taken < wanted; ++k, ++taken)
        {
            uint32_t object = run.first + k;
            if (object >= objectCount || TestBit(writer.objectBits, object))
                continue;
            CountStatistic(context, kStatObjectsTested);
            if (t.distanceRecords && OutsideDistance(t, object))
            {
                // A set bit means settled, not visible. The distance does not depend on the cell,
                // so other cells that share the object can skip it.
                SetBit(writer.objectBits, object);
                CountStatistic(context, kStatObjectsOutsideDistance);
                continue;
            }
            const uint8_t* bounds = t.objectBounds + size_t(object) * kObjectBoundsBytes;
            float min[3], max[3];
            for (int a = 0; a < 3; ++a)
            {
                min[a] = LoadF32(bounds + 4 * a);
                max[a] = LoadF32(bounds + 12 + 4 * a);
            }
            if (t.cuttingPlanes[0] > 0 && !InObjectPlanes(t, min, max))
            {
                SetBit(writer.objectBits, object);
                CountStatistic(context, kStatObjectsOutsidePlanes);
                continue;
            }
            int rect[4];
            // From here on a failed object keeps its bit clear: another cell that holds it may
            // have coverage where this one has none.
            if (!ProjectBoxRect(*t.view, min, max, rect))
                continue;
            float nearDepth = t.combineDepth ? BoxCornerDepth(*t.view, min, max, false) : 0.0f;
            if (!TestCoverageRect(entry.coverage, rect[0], rect[1], rect[2], rect[3], t.combineDepth, nearDepth))
                continue;
            CountStatistic(context, kStatObjectsVisible);
            SetBit(writer.objectBits, object);
            AppendIndex(writer.objectList, int32_t(object));
            if ((context.flags & kQueryDebugVisibleBoxes) && sink)
                sink->DrawBox(min, max, kVisibleBoxColour);
        }
    }
}

// The bit keeps a cell from being listed twice when several cell records name it; numbers outside
// the data are dropped.
void AppendCell(OcclusionResultWriter& writer, uint32_t cell, uint32_t cellCount)
{
    if (cell >= cellCount || TestBit(writer.cellBits, cell))
        return;
    SetBit(writer.cellBits, cell);
    AppendIndex(writer.cellList, int32_t(cell));
}

void FinalizeCells(PortalTraversal& t, const uint8_t* record)
{
    const OcclusionData* data = t.context->runtime->data;
    uint32_t cellCount = DataWord(data, kHeaderCellCount);
    uint32_t listCount = LoadU32(record + kCellListCount), first = LoadU32(record + kCellNumberOrList);
    // With a list count of 0 the shared field is the cell number itself; otherwise it is the index
    // of the first stream entry.
    if (listCount == 0)
    {
        AppendCell(*t.writer, first, cellCount);
        return;
    }
    const uint8_t* stream = DataTable(data, kHeaderCellStream);
    uint32_t entries = DataWord(data, kHeaderCellStreamCount);
    uint32_t descriptor = DataWord(data, kHeaderStreamDescriptor);
    uint32_t taken = 0;
    for (uint32_t e = first; taken < listCount && e < entries && stream; ++e)
    {
        StreamEntry run = ReadStreamEntry(stream, e, (descriptor >> 10) & 31, (descriptor >> 15) & 31);
        if (run.count == 0)
            break;
        for (uint32_t k = 0; k < run.count && taken < listCount; ++k, ++taken)
            AppendCell(*t.writer, run.first + k, cellCount);
    }
}
} // namespace

bool ProjectBoxRect(const OcclusionView& view, const float min[3], const float max[3], int out[4])
{
    // Inverted bounds, so the first projected corner replaces both ends.
    float ndcMin[2] = {kOcclusionFloatMax, kOcclusionFloatMax}, ndcMax[2] = {-kOcclusionFloatMax, -kOcclusionFloatMax};
    for (int k = 0; k < 8; ++k)
    {
        // The bits of k choose max over min per axis: k = 5 is max x, min y, max z.
        const float p[3] = {(k & 1) ? max[0] : min[0], (k & 2) ? max[1] : min[1], (k & 4) ? max[2] : min[2]};
        AddProjected(view, p, ndcMin, ndcMax);
    }
    return RectFromNdc(view, ndcMin, ndcMax, 64.0f, 65.0f, out);
}

float BoxCornerDepth(const OcclusionView& view, const float min[3], const float max[3], bool far)
{
    float corner[3];
    for (int a = 0; a < 3; ++a)
    {
        // Where the depth row is positive, depth grows with the coordinate, so the near corner
        // takes min and the far corner max; a negative component swaps them.
        bool positive = view.rows[2][a] > 0.0f;
        corner[a] = (positive != far) ? min[a] : max[a];
    }
    float z = PlaneDistance(view.rows[2], corner), w = PlaneDistance(view.rows[3], corner);
    // A corner at or before the near plane counts as depth 0. Written as a negation so that a NaN
    // ends here too.
    if (!(z > 0.0f))
        return 0.0f;
    float depth = z / w;
    return depth == depth ? depth : 0.0f;
}

uint16_t CellQueueKey(const PortalTraversal& t, const uint8_t* record)
{
    const uint16_t lo[3] = {LoadU16(record + kCellXMin), LoadU16(record + kCellYMin), LoadU16(record + kCellZMin)};
    const uint16_t hi[3] = {LoadU16(record + kCellXMax), LoadU16(record + kCellYMax), LoadU16(record + kCellZMax)};
    uint64_t sum = 0;
    for (int a = 0; a < 3; ++a)
    {
        // Distance from the tile face where the view enters: the low side when the view heads up
        // the axis, else the high side, counted back from 65535. Three such squares can exceed 32
        // bits, hence the 64-bit sum.
        uint64_t s = t.directionFlags[a] ? lo[a] : 65535u - hi[a];
        sum += s * s;
    }
    // Bit patterns of non-negative floats sort like their values, so the top 16 bits make a
    // compact ordered key. A sum of 25 is 0x41C80000 and gives 0x41C8. Only 7 mantissa bits
    // survive, so close sums tie: 1000 to 1003 share one key.
    float f = float(sum);
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return uint16_t(bits >> 16);
}

// Frees the tail of the processed list by finalising its cell and returns the entry, or 0 when
// there is none to give up. The keep entry is never the victim.
uint16_t EvictCellEntry(PortalTraversal& t, uint16_t keep)
{
    if (!t.processedHead)
        return 0;
    // The tail is the least recently processed entry.
    uint16_t* link = &t.processedHead;
    for (int step = 0; t.entries[*link].next && step < kCellEntryCount; ++step)
        link = &t.entries[*link].next;
    // link is the field that points to the tail, so clearing it unlinks the tail even when it is
    // the only entry.
    uint16_t victim = *link;
    *link = 0;
    // The kept entry moves to the front and the new tail goes instead: with 5, 9, 7 and keep 7,
    // the list becomes 7, 5 and the victim is 9.
    if (victim == keep)
    {
        if (!t.processedHead)
        {
            t.processedHead = keep;
            t.entries[keep].next = 0;
            return 0;
        }
        uint16_t* next = &t.processedHead;
        for (int step = 0; t.entries[*next].next && step < kCellEntryCount; ++step)
            next = &t.entries[*next].next;
        uint16_t other = *next;
        *next = 0;
        t.entries[keep].next = t.processedHead;
        t.processedHead = keep;
        victim = other;
    }
    CellEntry& entry = t.entries[victim];
    FinalizeCell(t, entry, true);
    // Back to the fresh state, so the cell can be reached again: 0x4007 becomes 0x0007.
    if (entry.cell < kCellStateWords)
        t.cellState[entry.cell] &= kCellEntryMask;
    return victim;
}

// Takes from the free list before evicting. Pass as keep the entry still being worked on, since
// eviction releases its victim's coverage. The caller must handle 0 and set the cell number
// itself.
uint16_t TakeCellEntry(PortalTraversal& t, uint16_t keep)
{
    uint16_t e = t.freeHead;
    if (e)
    {
        t.freeHead = t.entries[e].next;
    }
    else
    {
        e = EvictCellEntry(t, keep);
        if (!e)
            return 0;
    }
    CellEntry& entry = t.entries[e];
    entry.next = 0;
    entry.coverage = {};
    return e;
}

// Turns a cell's final coverage into results, then gives the coverage up. Without withObjects, or
// without a current tile, it only does the latter.
CellEntry& FinalizeCell(PortalTraversal& t, CellEntry& entry, bool withObjects)
{
    const uint8_t* record = (withObjects && t.tile) ? TileCellRecord(t.tile, entry.cell) : nullptr;
    if (record && entry.cell < t.cellCount)
    {
        OcclusionResultWriter& writer = *t.writer;
        if (writer.objectList && writer.objectBits && t.objectBounds)
            FinalizeObjects(t, entry, record);
        if (t.depthBuffer)
        {
            float min[3], max[3];
            CellBox(t, record, min, max);
            // Growing the box moves its far corner away, so the depth written also covers content
            // that reaches past the cell's bounds.
            float grow = t.tileMargin + t.view->expansion[0];
            for (int a = 0; a < 3; ++a)
            {
                min[a] -= grow;
                max[a] += grow;
            }
            float depth = BoxCornerDepth(*t.view, min, max, true);
            WriteCoverageDepth(entry.coverage, t.depthBuffer, &t.depthMax, depth < 1.0f ? depth : 1.0f);
        }
        if (writer.cellList && writer.cellBits)
            FinalizeCells(t, record);
    }
    // Must stay last: the object tests and the depth write above both read this coverage.
    if (t.pool)
        ReleaseCoverageMask(*t.pool, entry.coverage);
    else
        entry.coverage = {};
    return entry;
}
} // namespace Occlusion
