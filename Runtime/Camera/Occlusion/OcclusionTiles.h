#pragma once
// Access to tiles, cells, portals and gates of validated occlusion data, and
// the traversal's small fixed containers (tile-node records, the cell queue).

#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"

#include <cstdint>

namespace Occlusion
{
// A loaded tile: its record (null when the tile has no data) and the blob.
struct TileDescriptor
{
    const uint8_t* tile;
    const OcclusionData* data;
};

TileDescriptor LoadTile(const OcclusionRuntime& runtime, uint32_t tileNumber);
// Depth of the tile in the tile tree; *path receives its branch bits, root
// first from bit 0 (1 = lower child). -1 for an entry without a path.
int32_t TilePathBits(const OcclusionRuntime& runtime, uint32_t tileNumber, uint64_t* path);
float TilePortalMargin(const OcclusionRuntime& runtime, uint32_t tileNumber);

// Cells
int32_t ReadLeafValue(const uint8_t* tile, uint32_t leaf);
// The cell (tile-local index) of a cell-tree leaf at `point`, or -1.
int32_t CellOfLeaf(const uint8_t* tile, uint32_t leaf, const float point[3]);
bool RefinementHasCell(const uint8_t* tile, uint32_t node, uint32_t cell);
const uint8_t* TileCellRecord(const uint8_t* tile, uint32_t cell);

// Portals and gates
void PortalCorners(const uint8_t* portal, const float tileMin[3], const float tileMax[3], float expansion,
                   float out[4][3]);
void GatePortalBox(const OcclusionData* data, const uint8_t* portal, float expansion, float min[3], float max[3]);
bool IsGatePortalOpen(const OcclusionRuntime& runtime, const OcclusionData* data, const uint8_t* portal);
bool SphereTouchesPortal(const OcclusionData* data, const float centre[3], float radius, const uint8_t* portal,
                         float* nearOut, float* farOut);

struct PortalIterator
{
    const uint8_t* next;
    uint32_t remaining;
};
// Iterates the cell's portal range of `portalArray` (a tile's portals with a
// tile cell record, or the data-level portals with a data-level cell record).
void StartPortalIterator(PortalIterator& iterator, const uint8_t* portalArray, const uint8_t* cellRecord);
const uint8_t* NextPortal(PortalIterator& iterator);

// The part of a ray tracer that the slab test reads: the ray (eye and
// direction), its reciprocal direction, the scale that turns a distance along
// the direction into a ray parameter (1 / |direction|^2) and the footprint's
// growth per unit of parameter on each axis.
struct RayFootprint
{
    float eye[3];
    float direction[3];
    float reciprocal[3];
    float distanceScale;
    float slope[3];
};

// Slab test of the ray against the box grown by the ray's footprint at the
// box's far corner: raises *tNear, writes *tFar, answers *tNear <= *tFar.
bool RayBoxInterval(const RayFootprint& ray, const float min[3], const float max[3], float* tNear, float* tFar);

// Sets the flag pair of `node` and of every node below it (bit 2k: some
// cell of node k visible, bit 2k + 1: all of them) from the visible-cell
// bitset and the per-node cell ranges (first, end) of the tile-tree leaves.
struct KdTree;
void FlagCellsOfSubtree(const KdTree& tree, const uint32_t* visibleCells, const uint32_t (*ranges)[2],
                        uint32_t* flagPairs, uint32_t node, bool* some, bool* all);

// A view over a blob table: base = data + the offset stored at headerField
// (null when 0), with the given element size and count.
OcclusionArrayView ResolveArrayView(const OcclusionData* data, uint32_t headerField, uint32_t elementSize,
                                   uint32_t count);

// Appends the list's stored items below `bound` (or 0 .. count - 1 without a
// list) to `out`, counting past its capacity.
void AppendIndexList(const OcclusionIndexArray* list, OcclusionIndexArray* out, int32_t bound, int32_t count);

// Tile-node records: bit 15 leaf record, bit 14 pending cells, bits 13..0 the
// lower child; the second halfword the upper child (inner) or the head of the
// tile's pending list (leaf). Record 0 means none.
constexpr int kTileNodeRecords = 2048;

struct TileNodeRecord
{
    uint16_t first;
    uint16_t second;
};

struct TileNodeTable
{
    TileNodeRecord records[kTileNodeRecords];
    uint16_t freeHead;
    uint16_t root;
    bool overflow;
};

void InitTileNodeTable(TileNodeTable& table);
// A fresh leaf record, or 0 (with the overflow flag set) when none is left.
uint16_t AllocateTileNodeRecord(TileNodeTable& table);
uint16_t SetTileNodeChild(TileNodeTable& table, uint16_t record, uint16_t child, bool lower);

// The cell queue: a min-heap of 16-bit keys with their cell numbers.
constexpr int kCellQueueSlots = 1024;

struct CellQueue
{
    uint16_t keys[kCellQueueSlots];
    uint16_t cells[kCellQueueSlots];
    int32_t count;
};

// False when the queue is full.
bool PushQueuedCell(CellQueue& queue, uint16_t key, uint16_t cell);
// The cell of the minimum key, or -1 when the queue is empty.
int32_t PopQueuedCell(CellQueue& queue);
void RemoveQueuedCell(CellQueue& queue, uint16_t cell);

// Cell entries linked by 16-bit indices (0 is the null link).
struct CellEntryLink
{
    uint16_t next;
    uint16_t cell;
};

void UnlinkProcessedEntry(CellEntryLink* entries, uint16_t& head, uint16_t entry);

// The light flood's state over the data-level cell graph, in query scratch.
constexpr uint32_t kMaxFloodStack = 10000;

struct SphereFlood
{
    OcclusionQueryContext* context;
    const uint32_t* visibleCells; // one bit per cell number
    uint32_t* reachedCells;       // one bit per cell number, or null
    uint32_t (*stack)[2];         // pending cells, or null
    uint32_t stackCapacity;
    uint32_t stackCount;
    OcclusionArrayView cells;     // data-level cell records (20 bytes)
    const uint8_t* portals;       // data-level portal array
    PortalIterator iterator;
    uint8_t* scratchMark;         // the slice position before the sets
};

void InitSphereFlood(SphereFlood& flood, OcclusionQueryContext& context, const uint32_t* visibleCells);
// Takes the cell stack (min(cell count, 10000) entries) and the reached-cell
// bitset from the scratch; false when either does not fit.
bool AllocateFloodSets(SphereFlood& flood);
void ReleaseSphereFlood(SphereFlood& flood);
uint16_t FindPendingEntry(const CellEntryLink* entries, uint16_t head, uint16_t cell);
} // namespace Occlusion
