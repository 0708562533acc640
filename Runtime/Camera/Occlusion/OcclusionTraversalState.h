#pragma once
// The state of one camera query in portal mode, built in the query's scratch.
// The traversal itself (start cells, tile pruning, coverage propagation and
// cell finalisation) works on this record.

#include "Runtime/Camera/Occlusion/OcclusionTiles.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"

#include <cstdint>

namespace Occlusion
{
struct MaskPool;

constexpr int kCellEntryCount = 1024; // entry 0 is the null link
constexpr int kCellStateWords = 2047;
constexpr int kFullScreenMaskBytes = 2048;

// Screen coverage: a rectangle in mask units (x in 8 pixels, y in 4 pixels)
// and its storage, or the shared full-screen mask.
struct CoverageMask
{
    uint8_t rect[4]; // x0, y0, x1, y1
    uint32_t* mask;
};

struct CellEntry
{
    uint16_t next;
    uint16_t cell;
    CoverageMask coverage;
};

// Optional per-query distance settings of the caller.
struct OcclusionDistanceSettings
{
    float scale;      // used when in (0, 1)
    int32_t hasPoint; // use `point` instead of the eye as the distance reference
    float point[3];
};

// One entry of the front-to-back walk over the pruned tile tree.
struct TileWalkEntry
{
    float min[4];
    float max[4];
    uint32_t node;
    uint32_t depth;
    int32_t record;
};

struct PortalTraversal
{
    OcclusionQueryContext* context;
    const OcclusionView* view;
    OcclusionResultWriter* writer;
    float distanceCut;
    uint32_t errorFlags;
    int32_t recordIndices[2];

    // The pruned tile tree and its front-to-back walk.
    TileNodeTable records;
    KdWalker tileWalker;
    TileWalkEntry walk[kWalkerStackEntries];
    int32_t walkCount;
    uint32_t* tilesInView; // one bit per tile-tree node: in view, not finished

    // Cells of the current tile.
    CellEntry entries[kCellEntryCount];
    uint16_t freeHead;
    uint16_t processedHead;
    uint16_t cellState[kCellStateWords];
    CellQueue queue;
    CellEntry exitEntry;

    // The current tile.
    const uint8_t* tile;
    const uint8_t* cellRecords;
    uint32_t cellCount;
    uint32_t tileNumber;
    float tileMin[4];
    float tileMax[4];
    float dequantBase[4];
    float dequantStep[4];
    int32_t eyeQuantized[3];
    int32_t marginQuantized[3];
    int32_t cuttingPlanes[1 + kViewPlaneSlots];
    bool nearPlaneCuts;
    uint8_t currentCell[kCellRecordBytes];
    uint16_t currentCellNumber;
    PortalIterator portals;

    // Per query.
    bool directionFlags[3];
    bool perspective;
    const uint8_t* objectBounds;
    const uint8_t* distanceRecords;
    float distanceScaleSq[4];
    float dataMin[4];
    float dataMax[4];
    float eye[4];
    float referencePoint[4];
    uint32_t* fullScreenMask;
    uint8_t subViewUnits[4]; // x0 / 8, y0 / 4, x1 / 8, y1 / 4
    uint8_t* scratchMark;    // the slice position before the traversal's blocks

    // Set while the traversal runs.
    MaskPool* pool;
    float* depthBuffer;  // the result's primary buffer, or null
    float depthMax;      // largest depth written so far
    const float* combineDepth; // the second holder's buffer, or null
    uint16_t tileRecord; // record of the current tile
    const uint8_t* tilePortals;
    float tileMargin;
    uint32_t cellSteps; // cells processed so far in this query
};

// Cells a query may process. Coverage only grows, so the walk ends, but
// evicted cells lose theirs and may be reached afresh; the bound keeps data
// that would make that go on and on from holding the caller.
constexpr uint32_t kMaxCellSteps = 1u << 20;

// Builds the traversal in place. A scratch block that does not fit sets the
// query's error 2 (the traversal cannot run without it).
void InitPortalTraversal(PortalTraversal& traversal, OcclusionQueryContext& context, const OcclusionView& view,
                         float distanceParameter, const OcclusionDistanceSettings* settings);
void ReleasePortalTraversal(PortalTraversal& traversal);

// The next cell entry to process: the head of the pending list (which
// advances), else the queue's minimum; 0 when both are empty. The cell's
// record is copied into the traversal's current cell.
uint16_t PopNextCell(PortalTraversal& traversal, uint16_t& pendingHead);
} // namespace Occlusion
