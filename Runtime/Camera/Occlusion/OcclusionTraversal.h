#pragma once
// The portal traversal of a camera query: start cells and the pruned tile
// tree, the front-to-back walk over tiles and cells that propagates screen
// coverage through portals, and cell finalisation (objects, depth, cells).

#include "Runtime/Camera/Occlusion/OcclusionCoverage.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversalState.h"

#include <cstdint>

namespace Occlusion
{
inline bool TestBit(const uint32_t* bits, uint32_t index)
{
    return (bits[index >> 5] >> (index & 31)) & 1;
}

inline void SetBit(uint32_t* bits, uint32_t index)
{
    bits[index >> 5] |= 1u << (index & 31);
}

inline void ClearBit(uint32_t* bits, uint32_t index)
{
    bits[index >> 5] &= ~(1u << (index & 31));
}

// Cell state words: bits 15..14 the state, bits 13..0 the entry.
enum : uint16_t
{
    kCellStateFresh = 0x0000,
    kCellStateProcessed = 0x4000,
    kCellStateQueued = 0x8000,
    kCellStatePending = 0xC000,
    kCellStateMask = 0xC000,
    kCellEntryMask = 0x3FFF,
};

// Start cells and pruning.
bool PrepareStart(PortalTraversal& traversal, bool startFromRectangle, float distanceFactor);
bool LocateStartTiles(PortalTraversal& traversal, bool startFromRectangle);
bool EnqueueStartCells(PortalTraversal& traversal, const KdStackEntry& tileLeaf, const float (*corners)[3]);
void PruneTileTree(PortalTraversal& traversal, float distanceFactor);

// Cell entries.
uint16_t TakeCellEntry(PortalTraversal& traversal, uint16_t keep);
uint16_t EvictCellEntry(PortalTraversal& traversal, uint16_t keep);
CellEntry& FinalizeCell(PortalTraversal& traversal, CellEntry& entry, bool withObjects);
// Key of a cell from its quantised bounds: nearer along the view first.
uint16_t CellQueueKey(const PortalTraversal& traversal, const uint8_t* cellRecord);

// The walk.
int32_t RunPortalTraversal(PortalTraversal& traversal, OcclusionResultWriter& writer, bool startFromRectangle);

// Pixel rectangle (x0, y0, x1, y1) of a box's eight corners under the view,
// clamped to the sub-view; corners behind the eye extend it to the screen's
// edge on their side. Answers false when empty.
bool ProjectBoxRect(const OcclusionView& view, const float min[3], const float max[3], int out[4]);
// Normalised depth of the box corner nearest the eye (farthest with far set).
float BoxCornerDepth(const OcclusionView& view, const float min[3], const float max[3], bool far);
} // namespace Occlusion
