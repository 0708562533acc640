#pragma once
// Walkers over the pointer-free k-d trees of occlusion data: the tile tree and
// each tile's cell tree. Nodes are numbered in level order with 2-bit codes
// (0, 1, 2 split on x, y, z; 3 leaf); inner node n with r inner nodes among
// 0..n has children 2r - 1 (lower) and 2r (upper). A walk keeps an explicit
// stack of 40 entries; data deeper than that is refused by validation, and a
// walker that would overflow stops and flags it instead of writing past it.

#include "Runtime/Camera/Occlusion/OcclusionTiles.h"

#include <cstdint>

namespace Occlusion
{
struct KdTree
{
    const uint32_t* codes;
    const uint32_t* rankDirectory;
    const float* splits;
    uint32_t splitCount;
    uint32_t nodeCount;
};

struct KdStackEntry
{
    float min[4];
    float max[4];
    uint32_t node;
    uint8_t depth;
    uint8_t code;
    uint8_t faceMask;
    int32_t record; // tile-node record, or the sphere mask of group walks
};

struct KdWalker;
// Offered a child entry; writes it to `slot` and answers true to push it.
using KdWalkFilter = bool (*)(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry, void* user);

struct KdWalkerQuery
{
    const float (*region)[3]; // four points, or null
    float point[3];
    bool hasPoint;
    TileNodeTable* records; // record-making walks only
    const OcclusionView* view;
};

struct KdWalker
{
    KdWalkerQuery query;
    KdTree tree;
    KdWalkFilter filter;
    void* filterUser;
    int32_t count;
    bool overflow; // a push found the stack full; the walk stopped
    KdStackEntry stack[kWalkerStackEntries];
};

// Tree arithmetic
uint32_t RankDirectoryCount(const uint32_t* directory, uint32_t nodeCount, uint32_t m);
uint32_t InnerRank(const KdTree& tree, uint32_t n);
uint32_t NodeCode(const KdTree& tree, uint32_t n);
uint32_t LeafNumber(const KdTree& tree, uint32_t n);
float NodeSplit(const KdTree& tree, uint32_t n, int axis, const float min[4], const float max[4]);

KdTree TileTree(const OcclusionData* data);
KdTree CellTree(const uint8_t* tile);

// Walkers. Every variant starts from the same empty state.
void InitWalker(KdWalker& walker);
inline void InitPointWalker(KdWalker& walker) { InitWalker(walker); }
inline void InitRegionWalker(KdWalker& walker) { InitWalker(walker); }
inline void InitPruningWalker(KdWalker& walker) { InitWalker(walker); }
inline void InitSphereGroupWalker(KdWalker& walker) { InitWalker(walker); }
// A walker over the data's tile tree with an empty query.
void InitTileTreeWalker(KdWalker& walker, const OcclusionData* data);
// Starts a walk: pushes firstEntry, or offers the root entry (root box, node
// 0, face mask 63) to the walker's push step.
KdWalker& StartWalk(KdWalker& walker, const KdTree& tree, const float rootMin[3], const float rootMax[3],
                    const KdWalkerQuery& query, const KdStackEntry* firstEntry);
// 0 while the walk is sound; kOcclusionOutOfMemory once a push found the
// stack full (data deeper than validation allows).
OcclusionErrorCode WalkerStatus(const KdWalker& walker);
void InitCellWalker(KdWalker& walker, const KdTree& tree, const float rootMin[3], const float rootMax[3],
                    const KdWalkerQuery& query, const KdStackEntry* firstEntry);
void CopyWalkerEntry(KdStackEntry& out, const KdStackEntry& entry, int32_t value);
void EntryBox(const KdStackEntry& entry, float out[6]);
bool PushPointRoot(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry);
bool PushRegionNode(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry);

// Each step pops entries until it meets a leaf, copies it to `out` and answers
// true; false when the stack is empty or has overflowed.
bool WalkPointQuery(KdWalker& walker, KdStackEntry& out);
bool WalkWithRecords(KdWalker& walker, KdStackEntry& out);
bool WalkFiltered(KdWalker& walker, KdStackEntry& out); // uses walker.filter
bool WalkPruning(KdWalker& walker, KdStackEntry& out);  // uses walker.filter
bool WalkAll(KdWalker& walker, KdStackEntry& out);

void DrawCellLeaves(OcclusionDebugSink* sink, const uint8_t* tile, uint32_t cell);
} // namespace Occlusion
