/*
 * Walks k-d trees stored without pointers, reading a node's split axis or leaf mark from packed
 * codes and finding its children by counting inner nodes. TileTree and CellTree turn raw data into
 * a KdTree, StartWalk or InitCellWalker puts the first entry on the walker's stack, and repeated
 * calls of one Walk function hand out a leaf at a time. The walks share PopNode and differ in the
 * children they push. A full stack sets the overflow flag and ends the walk, so WalkerStatus has
 * to be read to tell that from a finished one.
 */
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"

#include <bit>
#include <cstring>

namespace Occlusion
{
namespace
{
// Counts the leaf codes (3) among the first `count` codes of a word. ANDing the word with itself
// shifted leaves a pair's low bit set only where both bits were set: codes 1, 3 (binary 1101)
// leave 0100, so count 2 gives one leaf and count 1 gives none.
uint32_t LeafCodesAmongFirst(uint32_t word, uint32_t count)
{
    uint32_t leaves = word & (word >> 1) & 0x55555555u;
    // A count of 16 uses the whole word; masking it would need a shift by 32 bits, which is
    // undefined for a 32-bit value.
    if (count < 16)
        leaves &= (1u << (2 * count)) - 1;
    return uint32_t(std::popcount(leaves));
}

// Pushes without any test. On a full stack the entry is dropped and the overflow flag set, which
// makes PopNode end the walk even though entries are left.
bool PushEntry(KdWalker& walker, const KdStackEntry& entry)
{
    if (walker.count >= int32_t(kWalkerStackEntries))
    {
        walker.overflow = true;
        return false;
    }
    walker.stack[walker.count++] = entry;
    return true;
}

// Offers an entry to a push step that writes the slot itself.
bool OfferEntry(KdWalker& walker, const KdStackEntry& entry,
                bool (*push)(KdWalker&, KdStackEntry&, const KdStackEntry&, void*), void* user)
{
    if (walker.count >= int32_t(kWalkerStackEntries))
    {
        walker.overflow = true;
        return false;
    }
    // The push step gets the slot above the top while count still excludes it, so a refusal needs
    // no undo: whatever was written there is overwritten by the next offer.
    if (!push)
        walker.stack[walker.count] = entry;
    else if (!push(walker, walker.stack[walker.count], entry, user))
        return false;
    ++walker.count;
    return true;
}

bool RegionPush(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry, void*)
{
    return PushRegionNode(walker, slot, entry);
}

// Pops until a leaf or an inner node; for an inner node builds its children.
enum class PopResult
{
    // Nothing left, or the walker has overflowed; `out` is not written.
    Empty,
    Leaf,
    Inner,
};

PopResult PopNode(KdWalker& walker, KdStackEntry& out, KdStackEntry children[2])
{
    if (walker.overflow || walker.count == 0)
        return PopResult::Empty;
    KdStackEntry entry = walker.stack[--walker.count];
    if (entry.code == kTreeLeafCode)
    {
        out = entry;
        return PopResult::Leaf;
    }
    int axis = entry.code;
    // The entry's box is needed here because a node without a stored split is cut at the middle of
    // that box.
    float split = NodeSplit(walker.tree, entry.node, axis, entry.min, entry.max);
    // Children are numbered from the count of inner nodes up to and including this one: the root
    // has rank 1 and children 1 and 2, and the next inner node has rank 2 and children 3 and 4.
    uint32_t rank = InnerRank(walker.tree, entry.node);
    KdStackEntry& lower = children[0];
    KdStackEntry& upper = children[1];
    lower = upper = entry;
    lower.node = 2 * rank - 1;
    upper.node = 2 * rank;
    lower.code = uint8_t(NodeCode(walker.tree, lower.node));
    upper.code = uint8_t(NodeCode(walker.tree, upper.node));
    lower.depth = upper.depth = uint8_t(entry.depth + 1);
    lower.max[axis] = split;
    upper.min[axis] = split;
    // Bit 2 * axis stands for the low face and bit 2 * axis + 1 for the high face; a set bit means
    // the face still lies on the starting entry's box. The split replaces the lower child's high
    // face and the upper child's low face. Splitting face mask 63 on axis 1 gives 55 for the lower
    // child and 59 for the upper.
    lower.faceMask = uint8_t(entry.faceMask & ~(1u << (2 * axis + 1)));
    upper.faceMask = uint8_t(entry.faceMask & ~(1u << (2 * axis)));
    // Children must not inherit the parent's record; a push step assigns their own.
    lower.record = upper.record = -1;
    out = entry;
    return PopResult::Inner;
}

// Index (0 lower, 1 upper) of the child whose half holds the point.
int PointChild(const KdWalker& walker, const KdStackEntry& parent, const KdStackEntry children[2])
{
    int axis = parent.code;
    // A point exactly on the split plane belongs to the upper child, so one child is chosen in
    // every case.
    return children[0].max[axis] > walker.query.point[axis] ? 0 : 1;
}

// Ties a pushed child's record to its parent's. Records of 0 or below count as none, so such a
// parent or child is left unlinked and the parent's 0x4000 bit is not set on its account.
void LinkRecord(KdWalker& walker, const KdStackEntry& parent, const KdStackEntry& child, bool lower)
{
    TileNodeTable* table = walker.query.records;
    if (!table || parent.record <= 0 || child.record <= 0)
        return;
    table->records[parent.record].first |= 0x4000;
    SetTileNodeChild(*table, uint16_t(parent.record), uint16_t(child.record), lower);
}

const float kLeafColour[4] = {0.5f, 0.5f, 0.5f, 0.5f};
} // namespace

// Counts the inner nodes among the first m nodes, rounded down to whole blocks of 16. Level 0 has
// 32-bit totals per 65536 nodes, level 1 has 16-bit totals per 256 nodes within such a group, and
// level 2 has 8-bit totals per 16 nodes within 256.
uint32_t RankDirectoryCount(const uint32_t* directory, uint32_t nodeCount, uint32_t m)
{
    const uint32_t* level1 = directory + RankLevel0Words(nodeCount);
    const uint32_t* level2 = level1 + RankLevel1Words(nodeCount);
    uint32_t count = 0;
    if (m >= 65536)
        count += directory[(m >> 16) - 1];
    if ((m >> 8) & 0xFF)
    {
        // Entries for a group's start are not stored, as their count would be 0, so the index
        // drops one per group. For m = 600, level 1 gives e = 2 - 0 - 1 = 1, the high half of word
        // 0; level 2 gives e = 37 - 2 - 1 = 34, byte 2 of word 8. The last 8 nodes are left to
        // InnerRank.
        uint32_t e = (m >> 8) - (m >> 16) - 1;
        count += (level1[e >> 1] >> (16 * (e & 1))) & 0xFFFF;
    }
    if ((m >> 4) & 0xF)
    {
        uint32_t e = (m >> 4) - (m >> 8) - 1;
        count += (level2[e >> 2] >> (8 * (e & 3))) & 0xFF;
    }
    return count;
}

// Counts the inner nodes among 0..n, n included. The directory covers whole blocks of 16 and the
// rest is counted from the code word.
uint32_t InnerRank(const KdTree& tree, uint32_t n)
{
    uint32_t m = n + 1;
    uint32_t rank = RankDirectoryCount(tree.rankDirectory, tree.nodeCount, m);
    // When m is a multiple of 16 the directory's count is complete, and the next code word, which
    // can lie past the tree's codes, is not read.
    uint32_t within = m & 15;
    if (within)
        rank += within - LeafCodesAmongFirst(tree.codes[m >> 4], within);
    return rank;
}

uint32_t NodeCode(const KdTree& tree, uint32_t n)
{
    // Sixteen codes share a word, lowest bits first: node 18 is in word 1 at bit 4.
    return (tree.codes[n >> 4] >> (2 * (n & 15))) & 3;
}

// Zero-based number of leaf n among the leaves, valid only when n is a leaf. Of the n + 1 nodes
// 0..n, InnerRank are inner, so n - InnerRank leaves come before n. With an inner root and leaves
// 1 and 2, the leaves get numbers 0 and 1.
uint32_t LeafNumber(const KdTree& tree, uint32_t n)
{
    return n - InnerRank(tree, n);
}

float NodeSplit(const KdTree& tree, uint32_t n, int axis, const float min[4], const float max[4])
{
    // Splits may be stored for only the first splitCount nodes; later nodes halve their box.
    if (tree.splits && n < tree.splitCount)
        return tree.splits[n];
    return (min[axis] + max[axis]) * 0.5f;
}

KdTree TileTree(const OcclusionData* data)
{
    KdTree tree = {};
    tree.nodeCount = DataWord(data, kHeaderTileTreeCount) >> 5;
    tree.codes = reinterpret_cast<const uint32_t*>(DataTable(data, kHeaderTileTreeCodes));
    // The rank directory starts directly behind the code words, so its place follows from the node
    // count.
    tree.rankDirectory = tree.codes ? tree.codes + TreeCodeWords(tree.nodeCount) : nullptr;
    tree.splits = reinterpret_cast<const float*>(DataTable(data, kHeaderTileTreeSplits));
    tree.splitCount = tree.splits ? tree.nodeCount : 0;
    // Without codes the tree counts as empty, and starting a walk on it pushes nothing.
    if (!tree.codes)
        tree.nodeCount = 0;
    return tree;
}

KdTree CellTree(const uint8_t* tile)
{
    KdTree tree = {};
    tree.nodeCount = LoadU32(tile + kTileCellTreeCount) >> 5;
    tree.codes = reinterpret_cast<const uint32_t*>(TileTable(tile, kTileCellTreeCodes));
    tree.rankDirectory = tree.codes ? tree.codes + TreeCodeWords(tree.nodeCount) : nullptr;
    tree.splits = reinterpret_cast<const float*>(TileTable(tile, kTileSplits));
    // Unlike the tile tree, a cell tree carries its own split count, so its later nodes may fall
    // back to halving.
    tree.splitCount = tree.splits ? LoadU32(tile + kTileSplitCount) : 0;
    if (!tree.codes)
        tree.nodeCount = 0;
    return tree;
}

void InitWalker(KdWalker& walker)
{
    std::memset(&walker, 0, sizeof(walker));
    // Zero would read as a record value, so the slots are set to -1, meaning none.
    for (KdStackEntry& entry : walker.stack)
        entry.record = -1;
}

void InitCellWalker(KdWalker& walker, const KdTree& tree, const float rootMin[3], const float rootMax[3],
                    const KdWalkerQuery& query, const KdStackEntry* firstEntry)
{
    InitWalker(walker);
    walker.query = query;
    walker.tree = tree;
    if (tree.nodeCount == 0)
        return;
    // A given entry goes on the stack as it is: no region test, no new record, and the record
    // table's root stays untouched.
    if (firstEntry)
    {
        PushEntry(walker, *firstEntry);
        return;
    }
    KdStackEntry root = {};
    for (int a = 0; a < 3; ++a)
    {
        root.min[a] = rootMin[a];
        root.max[a] = rootMax[a];
    }
    root.min[3] = root.max[3] = 1.0f;
    root.node = 0;
    root.faceMask = 63;
    root.code = uint8_t(NodeCode(tree, 0));
    root.record = -1;
    if (OfferEntry(walker, root, RegionPush, nullptr) && query.records)
    {
        int32_t record = walker.stack[walker.count - 1].record;
        // 0 stands for a root without a record. If the region refuses the root, this assignment is
        // skipped and the stack stays empty.
        query.records->root = uint16_t(record > 0 ? record : 0);
    }
}

void InitTileTreeWalker(KdWalker& walker, const OcclusionData* data)
{
    InitWalker(walker);
    walker.tree = TileTree(data);
}

KdWalker& StartWalk(KdWalker& walker, const KdTree& tree, const float rootMin[3], const float rootMax[3],
                    const KdWalkerQuery& query, const KdStackEntry* firstEntry)
{
    // The walker's filter (pruning and sphere-group walks) stays and is the
    // push step the root is offered to.
    KdWalkFilter filter = walker.filter;
    // Both filter fields must be saved before the walker is initialised, since InitWalker zeroes
    // the whole struct.
    void* user = walker.filterUser;
    // With no filter, or with an entry to resume from, the plain start is used and the filter put
    // back afterwards, so WalkFiltered can still apply it to the children.
    if (!filter || firstEntry)
    {
        InitCellWalker(walker, tree, rootMin, rootMax, query, firstEntry);
        walker.filter = filter;
        walker.filterUser = user;
        return walker;
    }
    InitWalker(walker);
    walker.query = query;
    walker.tree = tree;
    walker.filter = filter;
    walker.filterUser = user;
    if (tree.nodeCount == 0)
        return walker;
    KdStackEntry root = {};
    for (int a = 0; a < 3; ++a)
    {
        root.min[a] = rootMin[a];
        root.max[a] = rootMax[a];
    }
    root.min[3] = root.max[3] = 1.0f;
    root.faceMask = 63;
    root.code = uint8_t(NodeCode(tree, 0));
    root.record = -1;
    OfferEntry(walker, root, filter, user);
    return walker;
}

OcclusionErrorCode WalkerStatus(const KdWalker& walker)
{
    return walker.overflow ? kOcclusionOutOfMemory : kOcclusionOk;
}

void CopyWalkerEntry(KdStackEntry& out, const KdStackEntry& entry, int32_t value)
{
    out = entry;
    out.record = value;
}

void EntryBox(const KdStackEntry& entry, float out[6])
{
    for (int a = 0; a < 3; ++a)
    {
        out[a] = entry.min[a];
        out[3 + a] = entry.max[a];
    }
}

// Push step that refuses a box not holding the query point. Both ends are inclusive, so a point on
// a face is accepted, and without a point each box passes.
bool PushPointRoot(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry)
{
    if (walker.query.hasPoint)
        for (int a = 0; a < 3; ++a)
            if (walker.query.point[a] < entry.min[a] || walker.query.point[a] > entry.max[a])
                return false;
    slot = entry;
    return true;
}

bool PushRegionNode(KdWalker& walker, KdStackEntry& slot, const KdStackEntry& entry)
{
    if (walker.query.region && !QuadOverlapsBox(entry.min, entry.max, walker.query.region))
        return false;
    // The record is allocated only after the region test, so refused nodes take none from the
    // table.
    int32_t record = -1;
    if (walker.query.records)
        record = AllocateTileNodeRecord(*walker.query.records);
    CopyWalkerEntry(slot, entry, record);
    return true;
}

// Follows a single path: each inner node popped is replaced by the one child holding the point, so
// the stack does not grow and a walk from the root gives at most one leaf.
bool WalkPointQuery(KdWalker& walker, KdStackEntry& out)
{
    KdStackEntry children[2];
    for (;;)
    {
        PopResult result = PopNode(walker, out, children);
        if (result != PopResult::Inner)
            return result == PopResult::Leaf;
        if (!PushEntry(walker, children[PointChild(walker, out, children)]))
            return false;
    }
}

bool WalkWithRecords(KdWalker& walker, KdStackEntry& out)
{
    KdStackEntry children[2];
    for (;;)
    {
        PopResult result = PopNode(walker, out, children);
        if (result != PopResult::Inner)
            return result == PopResult::Leaf;
        KdStackEntry parent = out;
        // With a region both children are offered and PushRegionNode decides; without one the walk
        // follows query.point, which must then be filled in.
        int only = walker.query.region ? -1 : PointChild(walker, parent, children);
        // The upper child goes on first so that the lower one is popped first.
        for (int i = 1; i >= 0; --i)
        {
            if (only >= 0 && i != only)
                continue;
            if (!OfferEntry(walker, children[i], RegionPush, nullptr))
            {
                // A refusal by the region drops only that child's subtree, while a full stack ends
                // the walk.
                if (walker.overflow)
                    return false;
                continue;
            }
            // OfferEntry has raised the count, so the child with its new record is now on top.
            LinkRecord(walker, parent, walker.stack[walker.count - 1], i == 0);
        }
    }
}

bool WalkFiltered(KdWalker& walker, KdStackEntry& out)
{
    KdStackEntry children[2];
    for (;;)
    {
        PopResult result = PopNode(walker, out, children);
        if (result != PopResult::Inner)
            return result == PopResult::Leaf;
        // A child turned down by the filter is skipped with its subtree. Without a filter
        // OfferEntry copies the entry, and the walk visits each leaf.
        for (int i = 1; i >= 0; --i)
            if (!OfferEntry(walker, children[i], walker.filter, walker.filterUser) && walker.overflow)
                return false;
    }
}

bool WalkPruning(KdWalker& walker, KdStackEntry& out)
{
    return WalkFiltered(walker, out);
}

bool WalkAll(KdWalker& walker, KdStackEntry& out)
{
    KdStackEntry children[2];
    for (;;)
    {
        PopResult result = PopNode(walker, out, children);
        if (result != PopResult::Inner)
            return result == PopResult::Leaf;
        // Each level adds at most one entry net, one popped and two pushed, so the stack needs
        // about as many entries as the tree is deep.
        if (!PushEntry(walker, children[1]) || !PushEntry(walker, children[0]))
            return false;
    }
}

namespace
{
void FlagNode(const KdTree& tree, const uint32_t* visibleCells, const uint32_t (*ranges)[2], uint32_t* flagPairs,
              uint32_t node, uint32_t depth, bool* some, bool* all)
{
    *some = *all = false;
    // Validated trees stay within the walkers' depth; deeper ones stop here.
    if (depth >= kWalkerStackEntries || node >= tree.nodeCount)
        return;
    // A leaf's range is half open, first up to but not including end. With range 4..7 and cells 4
    // and 5 visible, set is 2 of 3, so `some` is true and `all` false. An empty range gives
    // neither, which also keeps its parents from being all visible.
    if (NodeCode(tree, node) == kTreeLeafCode)
    {
        uint32_t set = 0, first = ranges[node][0], end = ranges[node][1];
        if (first > end)
        {
            // Cells outside the consecutive numbering: some may be visible,
            // so the node is never settled as all visible nor dropped.
            *some = true;
            *all = false;
            flagPairs[node >> 4] = (flagPairs[node >> 4] & ~(3u << (2 * (node & 15)))) | (1u << (2 * (node & 15)));
            return;
        }
        for (uint32_t cell = first; cell < end; ++cell)
            set += (visibleCells[cell >> 5] >> (cell & 31)) & 1;
        *some = set > 0;
        *all = set > 0 && set == end - first;
    }
    else
    {
        // Children are settled before their parent: one visible side is enough for `some`, while
        // `all` needs both.
        uint32_t rank = InnerRank(tree, node);
        bool someLower, allLower, someUpper, allUpper;
        FlagNode(tree, visibleCells, ranges, flagPairs, 2 * rank - 1, depth + 1, &someLower, &allLower);
        FlagNode(tree, visibleCells, ranges, flagPairs, 2 * rank, depth + 1, &someUpper, &allUpper);
        *some = someLower || someUpper;
        *all = allLower && allUpper;
    }
    // Two bits per node, packed like the codes: bit 0 for some visible, bit 1 for all visible. The
    // old pair is cleared first so that flags from an earlier run do not remain.
    uint32_t bits = (*some ? 1u : 0u) | (*all ? 2u : 0u);
    flagPairs[node >> 4] = (flagPairs[node >> 4] & ~(3u << (2 * (node & 15)))) | (bits << (2 * (node & 15)));
}
} // namespace

// Writes the pairs of the given node and its descendants and leaves the others alone. The depth
// limit counts from this node, and `some` and `all` must point to storage.
void FlagCellsOfSubtree(const KdTree& tree, const uint32_t* visibleCells, const uint32_t (*ranges)[2],
                        uint32_t* flagPairs, uint32_t node, bool* some, bool* all)
{
    FlagNode(tree, visibleCells, ranges, flagPairs, node, 0, some, all);
}

void DrawCellLeaves(OcclusionDebugSink* sink, const uint8_t* tile, uint32_t cell)
{
    if (!sink)
        return;
    KdTree tree = CellTree(tile);
    float min[3], max[3];
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        max[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    KdWalker walker;
    KdWalkerQuery query = {};
    InitCellWalker(walker, tree, min, max, query, nullptr);
    KdStackEntry leaf;
    while (WalkAll(walker, leaf))
    {
        int32_t value = ReadLeafValue(tile, LeafNumber(tree, leaf.node));
        // A leaf value of 0 or more is the cell number itself and -1 matches no cell. Below -1,
        // the low 31 bits are passed on as the refinement index: 0x80000005 asks refinement 5
        // whether it has the cell.
        bool belongs = value < -1 ? RefinementHasCell(tile, uint32_t(value) & 0x7FFFFFFFu, cell)
                                  : value >= 0 && uint32_t(value) == cell;
        if (belongs)
            sink->DrawBox(leaf.min, leaf.max, kLeafColour);
    }
}
} // namespace Occlusion
