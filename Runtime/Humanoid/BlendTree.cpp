/*
 * Builds the smallest possible blend tree, reports on a tree's leaves, and checks a tree's arrays
 * before they are used. Nodes sit in one flat array and name their children by index, with parents
 * ahead of children and the root at index 0. IsBlendTreeConstantValid enforces that order, and
 * MaxActiveBlendTreeLeaves depends on it to finish in one backward pass. Both leaf walks visit
 * nodes in array order, so the count from one sizes the buffer for the other.
 */
#include "Runtime/Humanoid/BlendTree.h"

#include <algorithm>
#include <vector>

namespace
{
// An empty array may have a null pointer; one that claims elements must have data. Checked before
// the elements are walked.
template <typename T>
bool ArrayPresent(const BlobArray<T>& array)
{
    return array.count == 0 || !array.data.IsNull();
}

// An index past the end and an unset pointer both give null, so callers need one test.
const BlendTreeNodeConstant* NodeAt(const BlendTreeConstant& tree, std::uint32_t index)
{
    return index < tree.m_NodeArray.size() ? tree.m_NodeArray[index].Get() : nullptr;
}

// Returns false so that a check can report and leave in one statement. The reason is optional and
// points at a string literal, so it outlives the call.
bool Fail(const char** reason, const char* why)
{
    if (reason != nullptr)
        *reason = why;
    return false;
}

// What is required depends on the blend kind: simple directional needs positions alone, freeform
// directional also needs magnitudes, and the kinds that pass the early return need pair data and
// neighbour lists.
bool Is2dDataValid(const BlendTreeNodeConstant& node, std::uint32_t children, const char** reason)
{
    if (node.m_Blend2dData.IsNull())
        return Fail(reason, "a two-dimensional blend node has no positions");
    const Blend2dDataConstant& data = *node.m_Blend2dData;
    if (!ArrayPresent(data.m_ChildPositionArray) || data.m_ChildPositionArray.count != children)
        return Fail(reason, "a blend node's positions do not match its children");
    if (node.m_BlendType == kFreeformDirectional2D &&
        (!ArrayPresent(data.m_ChildMagnitudeArray) || data.m_ChildMagnitudeArray.count != children))
        return Fail(reason, "a blend node's magnitudes do not match its children");
    if (node.m_BlendType == kSimpleDirectional2D)
        return true;
    // Pair arrays hold one entry for each ordered pair, so 3 children need 9. The product is
    // 64-bit because 65536 children would wrap to 0 in 32 bits and match an empty array.
    const std::uint64_t pairs = std::uint64_t(children) * children;
    if (!ArrayPresent(data.m_ChildPairVectorArray) || data.m_ChildPairVectorArray.count != pairs ||
        !ArrayPresent(data.m_ChildPairAvgMagInvArray) || data.m_ChildPairAvgMagInvArray.count != pairs)
        return Fail(reason, "a blend node's pair data does not match its children");
    if (!ArrayPresent(data.m_ChildNeighborListArray) || data.m_ChildNeighborListArray.count != children)
        return Fail(reason, "a blend node's neighbour lists do not match its children");
    for (const MotionNeighborList& list : data.m_ChildNeighborListArray)
    {
        if (!ArrayPresent(list.m_NeighborArray))
            return Fail(reason, "a blend node's neighbour list is missing");
        for (std::uint32_t neighbor : list.m_NeighborArray)
            if (neighbor >= children)
                return Fail(reason, "a blend node names a neighbour it does not have");
    }
    return true;
}
} // namespace

// Makes a tree of one node without children that plays clipID. Returns null if an allocation
// fails; whatever was already allocated stays with the allocator.
BlendTreeConstant* BuildSingleClipBlendTree(std::uint32_t clipID, BlobAllocator& allocator)
{
    BlendTreeConstant* tree = NewBlobElements<BlendTreeConstant>(&allocator, 1);
    OffsetPtr<BlendTreeNodeConstant>* slots = NewBlobElements<OffsetPtr<BlendTreeNodeConstant>>(&allocator, 1);
    BlendTreeNodeConstant* node = NewBlobElements<BlendTreeNodeConstant>(&allocator, 1);
    if (tree == nullptr || slots == nullptr || node == nullptr)
        return nullptr;
    node->m_ClipID = clipID;
    node->m_Duration = 1.0f;
    slots[0].Set(node);
    tree->m_NodeArray.count = 1;
    tree->m_NodeArray.data.Set(slots);
    return tree;
}

// Counts leaf nodes, not distinct clips, so a clip used by two leaves counts twice.
std::uint32_t CountBlendTreeLeaves(const BlendTreeConstant& tree)
{
    std::uint32_t leaves = 0;
    for (const OffsetPtr<BlendTreeNodeConstant>& node : tree.m_NodeArray)
        if (!node.IsNull() && node->IsLeaf())
            ++leaves;
    return leaves;
}

// The caller must provide room for CountBlendTreeLeaves entries, as no size is passed. IDs come
// out in node order with duplicates kept.
void GetBlendTreeLeafClipIDs(const BlendTreeConstant& tree, std::uint32_t* out)
{
    for (const OffsetPtr<BlendTreeNodeConstant>& node : tree.m_NodeArray)
        if (!node.IsNull() && node->IsLeaf())
            *out++ = node->m_ClipID;
}

// Gives an upper bound on the leaves that can carry weight at once, worked out from the leaves up
// to node 0. An empty tree gives 0.
std::uint32_t MaxActiveBlendTreeLeaves(const BlendTreeConstant& tree)
{
    const std::uint32_t count = tree.m_NodeArray.size();
    if (count == 0)
        return 0;
    // Children come after their parent, so a backward pass sees every child's value first; a link
    // that breaks the order counts for nothing.
    std::vector<std::uint32_t> value(count, 0);
    for (std::uint32_t n = count; n-- > 0;)
    {
        const BlendTreeNodeConstant* node = NodeAt(tree, n);
        if (node == nullptr)
            continue;
        const std::uint32_t own = node->IsLeaf() ? 1 : 0;
        const auto childValue = [&](std::uint32_t child) { return child > n && child < count ? value[child] : 0u; };
        std::uint32_t v = own;
        if (node->m_BlendType == kBlend1D)
        {
            // A one-dimensional blend mixes at most two neighbouring children, so the largest sum
            // of adjacent values counts. Children worth 1, 3 and 2 give max(1, 4, 5) = 5. Starting
            // from 0 lets a single child count by itself.
            std::uint32_t previous = 0;
            for (std::uint32_t child : node->m_ChildIndices)
            {
                const std::uint32_t current = childValue(child);
                v = std::max(v, previous + current);
                previous = current;
            }
        }
        else
        {
            // Other kinds may weight every child at once, so the values add up: 1, 3 and 2 give 6.
            for (std::uint32_t child : node->m_ChildIndices)
                v += childValue(child);
        }
        value[n] = v;
    }
    return value[0];
}

// Stops at the first problem and describes it through reason, which is left untouched on success.
// A tree with a count of zero passes.
bool IsBlendTreeConstantValid(const BlendTreeConstant& tree, const char** reason)
{
    if (!ArrayPresent(tree.m_NodeArray))
        return Fail(reason, "a blend tree has no nodes");
    const std::uint32_t count = tree.m_NodeArray.count;
    for (std::uint32_t n = 0; n < count; ++n)
    {
        const BlendTreeNodeConstant* node = NodeAt(tree, n);
        if (node == nullptr)
            return Fail(reason, "a blend tree node is missing");
        if (!ArrayPresent(node->m_ChildIndices))
            return Fail(reason, "a blend tree node's children are missing");
        // Requiring a child to come after its parent also rules out self-links and cycles, so a
        // walk down the tree must end.
        for (std::uint32_t child : node->m_ChildIndices)
            if (child <= n || child >= count)
                return Fail(reason, "a blend tree node has a child outside the tree or before it");
        const std::uint32_t children = node->m_ChildIndices.count;
        // A node without children blends nothing, so its blend kind and blend data are not
        // checked.
        if (children == 0)
            continue;
        if (node->m_BlendType > kFreeformCartesian2D)
            return Fail(reason, "a blend tree node has an unknown blend kind");
        if (node->m_BlendType == kBlend1D)
        {
            if (node->m_Blend1dData.IsNull() || !ArrayPresent(node->m_Blend1dData->m_ChildThresholdArray) ||
                node->m_Blend1dData->m_ChildThresholdArray.count != children)
                return Fail(reason, "a blend node's thresholds do not match its children");
        }
        else if (!Is2dDataValid(*node, children, reason))
        {
            // Is2dDataValid has already filled in the reason.
            return false;
        }
    }
    return true;
}
