/*
 * Sets up, steps and tears down the working state of one portal query. InitPortalTraversal clears
 * the record, takes a node bitset and a full-screen mask from the context's scratch, and derives
 * the distance and direction values the walk reads. PopNextCell then hands out cell entries,
 * pending ones before queued ones. ReleasePortalTraversal rewinds the scratch to the mark taken at
 * the start, so anything allocated from it in between goes too.
 */
#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"

#include <cstring>

namespace Occlusion
{
namespace
{
void LoadVector(const OcclusionData* data, uint32_t offset, float out[4])
{
    for (int a = 0; a < 3; ++a)
        out[a] = DataFloat(data, offset + 4 * a);
    out[3] = 1.0f;
}
} // namespace

void InitPortalTraversal(PortalTraversal& traversal, OcclusionQueryContext& context, const OcclusionView& view,
                         float distanceParameter, const OcclusionDistanceSettings* settings)
{
    std::memset(&traversal, 0, sizeof(traversal));
    traversal.context = &context;
    traversal.view = &view;
    traversal.distanceCut = distanceParameter;
    traversal.recordIndices[0] = traversal.recordIndices[1] = -1;
    // Must be read before the first allocation below, or the release would leave that block taken.
    traversal.scratchMark = context.current;

    const OcclusionData* data = context.runtime->data;
    if (!data)
        return;
    InitTileTreeWalker(traversal.tileWalker, data);
    InitTileNodeTable(traversal.records);

    traversal.tilesInView = AllocateBitset(context, traversal.tileWalker.tree.nodeCount);
    // Rounds up to whole 32-bit words: 33 nodes need 2 words, 8 bytes.
    if (traversal.tilesInView)
        std::memset(traversal.tilesInView, 0, ((size_t(traversal.tileWalker.tree.nodeCount) + 31) >> 5) * 4);
    else
        SetQueryError(context, kOcclusionOutOfMemory);

    // True where the view heads up the axis or runs level with it; CellQueueKey uses this to pick
    // the side to measure from.
    for (int a = 0; a < 3; ++a)
        traversal.directionFlags[a] = view.planes[kPlaneNear][a] >= 0.0f;
    traversal.objectBounds = DataTable(data, kHeaderObjectBounds);
    traversal.distanceRecords = DataTable(data, kHeaderObjectDistances);

    float scale = 1.0f;
    if (settings && settings->scale > 0.0f && settings->scale < 1.0f)
        scale = settings->scale;
    for (float& lane : traversal.distanceScaleSq)
        lane = scale * scale;
    // Scaled distances shrink, so the cut grows to match: a scale of 0.5 doubles the data's
    // factor. The larger of this and the caller's value wins.
    float baseCut = DataFloat(data, kHeaderDistanceFactor) / scale;
    traversal.distanceCut = baseCut > distanceParameter ? baseCut : distanceParameter;

    std::memcpy(traversal.eye, view.eye, sizeof(traversal.eye));
    traversal.eye[3] = 1.0f;
    std::memcpy(traversal.referencePoint, traversal.eye, sizeof(traversal.eye));
    if (settings && settings->hasPoint)
        for (int a = 0; a < 3; ++a)
            traversal.referencePoint[a] = settings->point[a];
    // Object distances measured from elsewhere than the eye make the tile
    // distance cut meaningless.
    if (traversal.distanceRecords)
        for (int a = 0; a < 3; ++a)
            if (traversal.referencePoint[a] != traversal.eye[a])
                traversal.distanceCut = -1.0f;

    LoadVector(data, kHeaderBoundsMin, traversal.dataMin);
    LoadVector(data, kHeaderBoundsMax, traversal.dataMax);

    traversal.fullScreenMask = static_cast<uint32_t*>(AllocateScratch(context, kFullScreenMaskBytes));
    if (traversal.fullScreenMask)
        std::memset(traversal.fullScreenMask, 0xFF, kFullScreenMaskBytes);
    else
        SetQueryError(context, kOcclusionOutOfMemory);

    // Pixels to mask units: a full 128 by 128 view gives 0, 0, 16, 32.
    traversal.subViewUnits[0] = uint8_t(view.rect[0] / 8);
    traversal.subViewUnits[1] = uint8_t(view.rect[1] / 4);
    traversal.subViewUnits[2] = uint8_t(view.rect[2] / 8);
    traversal.subViewUnits[3] = uint8_t(view.rect[3] / 4);
}

void ReleasePortalTraversal(PortalTraversal& traversal)
{
    if (traversal.context && traversal.scratchMark)
        traversal.context->current = traversal.scratchMark;
    traversal.fullScreenMask = nullptr;
    traversal.tilesInView = nullptr;
}
uint16_t PopNextCell(PortalTraversal& traversal, uint16_t& pendingHead)
{
    uint16_t entry;
    if (pendingHead)
    {
        entry = pendingHead;
        pendingHead = traversal.entries[entry].next;
    }
    else
    {
        int32_t cell = PopQueuedCell(traversal.queue);
        if (cell < 0 || cell >= kCellStateWords)
            return 0;
        // Drops the two state bits: 0x8005, queued with entry 5, gives 5.
        entry = traversal.cellState[cell] & 0x3FFF;
    }
    if (entry == 0 || entry >= kCellEntryCount)
        return 0;
    uint16_t cell = traversal.entries[entry].cell;
    const uint8_t* record = traversal.tile ? TileCellRecord(traversal.tile, cell) : nullptr;
    // A copy, so the current cell's record stays readable apart from the tile data; without a tile
    // the earlier copy remains.
    if (record)
        std::memcpy(traversal.currentCell, record, kCellRecordBytes);
    traversal.currentCellNumber = cell;
    return entry;
}
} // namespace Occlusion
