/*
 * Checks the packed k-d trees, the walkers that run over them, and the small fixed-size tables a
 * traversal keeps beside them. A tree is a breadth-first list of codes, 0 to 2 for a split axis
 * and 3 for a leaf, packed with a rank directory from which child and leaf numbers are computed.
 * The tests write such lists by hand or generate them, pack them, and then either validate the
 * words or walk the tree leaf by leaf. Limits matter throughout: the walker stack, the tile node
 * records and the cell queue report when they are full and do not grow.
 */
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// A tree over its own packed words.
struct PackedTree
{
    // The codes come first in words and the rank directory follows them. The tree points into this
    // object's own vectors, so a copied PackedTree would still refer to the vectors of the first.
    explicit PackedTree(const std::vector<uint32_t>& codes, std::vector<float> splitTable = {})
        : words(PackTree(codes)), splits(std::move(splitTable))
    {
        tree.nodeCount = uint32_t(codes.size());
        tree.codes = words.data();
        tree.rankDirectory = words.data() + TreeCodeWords(tree.nodeCount);
        // A null split table makes the walkers split boxes in the middle.
        tree.splits = splits.empty() ? nullptr : splits.data();
        tree.splitCount = uint32_t(splits.size());
    }
    std::vector<uint32_t> words;
    std::vector<float> splits;
    KdTree tree;
};

// A complete tree of the given depth: every node above the last level splits
// on axis depth mod 3.
std::vector<uint32_t> CompleteTreeCodes(int depth)
{
    // The list holds 2^(depth + 1) - 1 codes, level by level. Depth 3 gives 15 nodes, with the
    // leaves at 7..14.
    std::vector<uint32_t> codes;
    for (int level = 0; level <= depth; ++level)
        for (uint32_t i = 0; i < (1u << level); ++i)
            codes.push_back(level == depth ? 3u : uint32_t(level % 3));
    return codes;
}

// A chain whose lower children go on and whose upper children are leaves:
// a walk keeps one pending leaf per level on its stack.
std::vector<uint32_t> ChainCodes(int depth)
{
    // For depth 2 the list is 0, then 0 3, then 3 3. A chain of depth d has d + 1 leaves, since
    // the last level adds two.
    std::vector<uint32_t> codes = {0};
    for (int level = 1; level <= depth; ++level)
        codes.insert(codes.end(), {level < depth ? 0u : 3u, 3u});
    return codes;
}

const float kUnitMin[3] = {0, 0, 0};
const float kUnitMax[3] = {1, 1, 1};

std::vector<KdStackEntry> AllLeaves(const KdTree& tree, const float min[3], const float max[3])
{
    KdWalker walker;
    KdWalkerQuery query = {};
    InitCellWalker(walker, tree, min, max, query, nullptr);
    std::vector<KdStackEntry> leaves;
    KdStackEntry leaf;
    while (WalkAll(walker, leaf))
        leaves.push_back(leaf);
    return leaves;
}
} // namespace

TEST(OcclusionTree, SmallTreesNumberChildrenAndLeaves)
{
    PackedTree three({0, 3, 3});
    // The rank counts the inner nodes up to and including the node itself, so it starts at 1 for
    // the root.
    EXPECT_EQ(InnerRank(three.tree, 0), 1u); // children 2r - 1 = 1 (lower), 2r = 2 (upper)
    std::vector<KdStackEntry> leaves = AllLeaves(three.tree, kUnitMin, kUnitMax);
    ASSERT_EQ(leaves.size(), 2u);
    EXPECT_EQ(leaves[0].node, 1u); // the lower child is walked first
    EXPECT_EQ(leaves[0].max[0], 0.5f);
    // The mask has one bit for each face of the box that still lies on the outside of the whole
    // tree. The split on x turns the upper x face of the lower child (bit 1) and the lower x face
    // of the upper child (bit 0) into inner faces.
    EXPECT_EQ(leaves[0].faceMask, 63u & ~2u);
    EXPECT_EQ(leaves[1].node, 2u);
    EXPECT_EQ(leaves[1].faceMask, 63u & ~1u);
    // Leaves are numbered in node order, as node minus rank: 1 - 1 = 0 and 2 - 1 = 1.
    EXPECT_EQ(LeafNumber(three.tree, 1), 0u);
    EXPECT_EQ(LeafNumber(three.tree, 2), 1u);

    PackedTree root({3});
    leaves = AllLeaves(root.tree, kUnitMin, kUnitMax);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].node, 0u);
    EXPECT_EQ(leaves[0].faceMask, 63u);
}

TEST(OcclusionTree, SplitTableShorterThanTheTreeFallsBackToMidpoints)
{
    // The table is indexed by inner node. The root takes 0.8 from it, while node 1, the second
    // inner node, finds no entry. The walk goes down the lower side first, so node 2 comes last
    // despite its smaller number.
    PackedTree tree({0, 0, 3, 3, 3}, {0.8f});
    std::vector<KdStackEntry> leaves = AllLeaves(tree.tree, kUnitMin, kUnitMax);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].node, 3u);
    EXPECT_EQ(leaves[0].max[0], 0.4f); // node 1 splits its box [0, 0.8] in the middle
    EXPECT_EQ(leaves[1].node, 4u);
    EXPECT_EQ(leaves[2].node, 2u);
    EXPECT_EQ(leaves[2].min[0], 0.8f);
    EXPECT_EQ(leaves[2].depth, 1u);
}

TEST(OcclusionTree, RankDirectoryOnMoreThan65536Nodes)
{
    std::vector<uint32_t> codes = CompleteTreeCodes(16); // 131,071 nodes
    PackedTree tree(codes);
    ASSERT_GT(tree.tree.nodeCount, 65536u);
    EXPECT_EQ(ValidateKdTree(tree.words.data(), tree.tree.nodeCount), kValidationOk);
    uint32_t inner = 0;
    for (uint32_t n = 0; n < tree.tree.nodeCount; ++n)
    {
        // The running count includes node n, the same way InnerRank counts.
        inner += codes[n] != 3;
        ASSERT_EQ(InnerRank(tree.tree, n), inner) << n;
    }

    // Every level of the directory is checked against the codes.
    const uint32_t n = tree.tree.nodeCount;
    const uint32_t level0 = TreeCodeWords(n), level1 = level0 + RankLevel0Words(n), level2 = level1 + RankLevel1Words(n);
    // The three levels lie one after another behind the codes. One word is taken from each, not
    // always the first, so the validator has to compare whole levels.
    for (uint32_t word : {level0, level1 + 3, level2 + 100})
    {
        // The tree is packed afresh each time, so exactly one word is wrong.
        PackedTree broken(codes);
        broken.words[word] ^= 1;
        EXPECT_EQ(ValidateKdTree(broken.words.data(), n), kValidationRankMismatch) << word;
    }
}

TEST(OcclusionTree, PointWalkLocatesPointsWithTiesGoingUp)
{
    PackedTree tree(CompleteTreeCodes(16));
    struct Case
    {
        const char* name;
        float point[3];
    };
    const Case cases[] = {
        {"inside", {0.3f, 0.7f, 0.1f}},
        {"on the root split", {0.5f, 0.2f, 0.2f}},
        {"on a deep split", {0.25f, 0.5f, 0.125f}},
        {"on the upper face", {1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        KdWalker walker;
        KdWalkerQuery query = {};
        query.hasPoint = true;
        std::copy(c.point, c.point + 3, query.point);
        InitCellWalker(walker, tree.tree, kUnitMin, kUnitMax, query, nullptr);
        KdStackEntry leaf;
        ASSERT_TRUE(WalkPointQuery(walker, leaf)) << c.name;
        EXPECT_EQ(leaf.depth, 16u) << c.name;
        for (int a = 0; a < 3; ++a)
        {
            // The leaf's lower bound is inclusive: a point on a split is in the upper child.
            EXPECT_LE(leaf.min[a], c.point[a]) << c.name;
            // A leaf does not contain its own upper bound, except at 1.0, where no further leaf
            // could take the point.
            EXPECT_TRUE(c.point[a] < leaf.max[a] || leaf.max[a] == 1.0f) << c.name;
        }
        // A point belongs to a single leaf, so the second call ends the walk.
        EXPECT_FALSE(WalkPointQuery(walker, leaf)) << c.name;
        EXPECT_FALSE(walker.overflow);
    }
}

TEST(OcclusionTree, DeepTreesAreRefusedAndWalkersStopInsteadOfOverflowing)
{
    PackedTree fits(ChainCodes(39));
    EXPECT_EQ(ValidateKdTree(fits.words.data(), fits.tree.nodeCount), kValidationOk);
    // There is one leaf for each of the 39 levels, plus the second one at the bottom.
    EXPECT_EQ(AllLeaves(fits.tree, kUnitMin, kUnitMax).size(), 40u);

    PackedTree deep(ChainCodes(45));
    EXPECT_EQ(ValidateKdTree(deep.words.data(), deep.tree.nodeCount), kValidationTreeTooDeep);
    KdWalker walker;
    KdWalkerQuery query = {};
    // The walk is started without validation, so the stack limit itself has to stop it. With a
    // pending leaf kept per level, 45 levels need more than the stack holds.
    InitCellWalker(walker, deep.tree, kUnitMin, kUnitMax, query, nullptr);
    KdStackEntry leaf;
    int yielded = 0;
    while (WalkAll(walker, leaf))
        ++yielded;
    EXPECT_TRUE(walker.overflow);
    EXPECT_LE(walker.count, int(kWalkerStackEntries));
    EXPECT_FALSE(WalkAll(walker, leaf)); // stays stopped

    struct Case
    {
        const char* name;
        std::vector<uint32_t> codes;
        OcclusionValidationCode expected;
    };
    // A tree with i inner nodes needs exactly 2i + 1 nodes. In the second case the root uses nodes
    // 1 and 2, and nodes 3 and 4 have no parent. In the third, node 1 has rank 2 and children 3
    // and 4, but the last node is 3.
    const Case cases[] = {
        {"all inner", {0, 0, 0}, kValidationTreeMalformed},
        {"leaves left over", {0, 3, 3, 3, 3}, kValidationTreeMalformed},
        {"children beyond the nodes", {0, 0, 3, 3}, kValidationTreeMalformed},
        {"single leaf", {3}, kValidationOk},
    };
    for (const Case& c : cases)
    {
        PackedTree tree(c.codes);
        EXPECT_EQ(ValidateKdTree(tree.words.data(), tree.tree.nodeCount), c.expected) << c.name;
    }
}

TEST(OcclusionTree, RegionWalkMakesLinkedTileNodeRecords)
{
    PackedTree tree(CompleteTreeCodes(3));
    const float max[3] = {8, 8, 8};
    struct Case
    {
        const char* name;
        float region[4][3];
        size_t leaves;
        int records;
        int rootChildren;
    };
    // Depth 3 splits the box once on x, y and z, at 4. The wide quad at z = 3 reaches both halves
    // of x and y but only the lower z, so the levels need 1, 2, 4 and 4 records. The small quad
    // stays in the lower half on each axis and needs one record per level.
    const Case cases[] = {
        // A quad across the lower half in z: every x and y half, the lower z halves.
        {"across the lower half", {{-1, -1, 3}, {9, -1, 3}, {9, 9, 3}, {-1, 9, 3}}, 4, 1 + 2 + 4 + 4, 2},
        {"one corner", {{1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1}}, 1, 4, 1},
    };
    for (const Case& c : cases)
    {
        auto* table = new TileNodeTable;
        InitTileNodeTable(*table);
        KdWalker walker;
        KdWalkerQuery query = {};
        query.region = c.region;
        query.records = table;
        InitCellWalker(walker, tree.tree, kUnitMin, max, query, nullptr);
        std::vector<KdStackEntry> leaves;
        KdStackEntry leaf;
        while (WalkWithRecords(walker, leaf))
            leaves.push_back(leaf);
        EXPECT_EQ(leaves.size(), c.leaves) << c.name;
        // Records are taken from the top index downwards, so the distance the head has moved is
        // the number in use.
        EXPECT_EQ(table->freeHead, kTileNodeRecords - 1 - c.records) << c.name;
        const TileNodeRecord& root = table->records[table->root];
        EXPECT_EQ(root.first & 0xC000, 0x4000) << c.name; // inner, with pending children
        // The low 14 bits of first and the whole of second are child record numbers, with 0 for no
        // child.
        int children = ((root.first & 0x3FFF) != 0) + (root.second != 0);
        EXPECT_EQ(children, c.rootChildren) << c.name;
        for (const KdStackEntry& l : leaves)
            EXPECT_EQ(table->records[l.record].first, 0x8000) << c.name; // leaf records
        delete table;
    }
}

TEST(OcclusionTree, TileNodeRecordsRunOutIntoTheOverflowFlag)
{
    auto* table = new TileNodeTable;
    InitTileNodeTable(*table);
    // Record 0 stands for "none" and is not handed out, which leaves kTileNodeRecords - 1 usable
    // ones.
    for (int i = 1; i < kTileNodeRecords; ++i)
        ASSERT_NE(AllocateTileNodeRecord(*table), 0) << i;
    EXPECT_FALSE(table->overflow);
    EXPECT_EQ(AllocateTileNodeRecord(*table), 0);
    EXPECT_TRUE(table->overflow);

    // The record starts as a leaf with a stale second child. Linking with true drops the leaf bit,
    // keeps 0x4000, stores 9 as the first child and clears the 77. Linking with false sets only
    // the second child, so the first has to be linked before it.
    table->records[5] = {0x8000 | 0x4000, 77};
    SetTileNodeChild(*table, 5, 9, true);
    EXPECT_EQ(table->records[5].first, 0x4000 | 9);
    EXPECT_EQ(table->records[5].second, 0);
    SetTileNodeChild(*table, 5, 12, false);
    EXPECT_EQ(table->records[5].second, 12);
    EXPECT_EQ(table->records[5].first, 0x4000 | 9);
    delete table;
}

TEST(OcclusionTree, CellQueuePopsInKeyOrderAndRemoves)
{
    CellQueue queue = {};
    const uint16_t keys[] = {50, 10, 40, 10, 30, 20, 60};
    for (uint16_t i = 0; i < 7; ++i)
        ASSERT_TRUE(PushQueuedCell(queue, keys[i], i));
    // Removal goes by cell number, not by key. A cell that is not queued is ignored.
    RemoveQueuedCell(queue, 2); // key 40
    RemoveQueuedCell(queue, 99); // not queued
    std::vector<uint16_t> popped;
    // A negative cell number marks the empty queue. Cells 1 and 3 share key 10, and comparing keys
    // instead of cells leaves their order open.
    for (int32_t cell; (cell = PopQueuedCell(queue)) >= 0;)
        popped.push_back(keys[cell]);
    EXPECT_EQ(popped, (std::vector<uint16_t>{10, 10, 20, 30, 50, 60}));

    PushQueuedCell(queue, 5, 1);
    PushQueuedCell(queue, 7, 2);
    RemoveQueuedCell(queue, 2); // the last slot: the queue only shortens
    EXPECT_EQ(queue.count, 1);
    EXPECT_EQ(queue.cells[0], 1);

    CellQueue full = {};
    for (int i = 0; i < kCellQueueSlots; ++i)
        PushQueuedCell(full, uint16_t(i), uint16_t(i));
    // A full queue refuses the new cell even though no queued key is smaller than its own.
    EXPECT_FALSE(PushQueuedCell(full, 0, 0));
}

TEST(OcclusionTree, EntryListsUnlinkAndFind)
{
    CellEntryLink entries[8] = {};
    // 3 -> 5 -> 1
    entries[3] = {5, 30};
    entries[5] = {1, 50};
    entries[1] = {0, 10};
    uint16_t head = 3;
    EXPECT_EQ(FindPendingEntry(entries, head, 50), 5);
    EXPECT_EQ(FindPendingEntry(entries, head, 99), 0);
    // An entry inside the list is bypassed by its predecessor, 3 to 1. Entry 3 has no predecessor,
    // so unlinking it moves the head, which is passed by reference.
    UnlinkProcessedEntry(entries, head, 5);
    EXPECT_EQ(entries[3].next, 1);
    UnlinkProcessedEntry(entries, head, 3);
    EXPECT_EQ(head, 1);
    entries[1].next = 1; // a loop ends the search instead of spinning
    EXPECT_EQ(FindPendingEntry(entries, head, 99), 0);
}

TEST(OcclusionTree, FilteredWalksOfferEveryChildToTheFilter)
{
    PackedTree tree(CompleteTreeCodes(3));
    const float max[3] = {8, 8, 8};
    // Keeps only boxes whose lower x corner is 0 and counts the offers.
    struct Counter
    {
        int offers = 0;
    } counter;
    // To keep an entry the filter has to copy it into the slot and return true; returning false
    // drops the whole subtree below it.
    auto filter = [](KdWalker&, KdStackEntry& slot, const KdStackEntry& entry, void* user) {
        ++static_cast<Counter*>(user)->offers;
        if (entry.min[0] != 0.0f)
            return false;
        slot = entry;
        return true;
    };
    KdWalker walker;
    InitPruningWalker(walker);
    // The filter is set before StartWalk because the root is offered to it as well.
    walker.filter = filter;
    walker.filterUser = &counter;
    KdWalkerQuery query = {};
    StartWalk(walker, tree.tree, kUnitMin, max, query, nullptr);
    std::vector<uint32_t> leaves;
    KdStackEntry leaf;
    while (WalkPruning(walker, leaf))
        leaves.push_back(leaf.node);
    EXPECT_EQ(leaves, (std::vector<uint32_t>{7, 8, 9, 10}));
    // The upper child of the root starts at x = 4 and is dropped, so its subtree is not offered.
    // The splits on y and z leave x alone, so below node 1 every child is kept.
    EXPECT_EQ(counter.offers, 1 + 2 + 2 + 4); // the root, then both children of every kept inner node
    EXPECT_EQ(WalkerStatus(walker), kOcclusionOk);

    PackedTree deep(ChainCodes(45));
    InitWalker(walker);
    StartWalk(walker, deep.tree, kUnitMin, kUnitMax, query, nullptr);
    while (WalkAll(walker, leaf))
    {
    }
    // A walk cut short ends with false just like a complete one, so the status has to be asked for
    // afterwards to tell them apart.
    EXPECT_EQ(WalkerStatus(walker), kOcclusionOutOfMemory);
}
