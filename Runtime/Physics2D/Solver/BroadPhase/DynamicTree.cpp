/*
 * Keeps fat boxes in a binary tree whose nodes sit in one array and refer to each other by index.
 * An inner node has exactly two children, so n proxies take 2n - 1 nodes. An insertion picks a
 * sibling by perimeter cost and puts a new parent over both; a removal frees the parent and moves
 * the sibling up; the ancestors are then refitted and rebalanced up to the root. Unused nodes form
 * a free list through parentOrNext. AllocateNode may move the array, so pointers and references to
 * nodes must not be held across it.
 */
#include "Runtime/Physics2D/Solver/BroadPhase/DynamicTree.h"

#include <cassert>
#include <cstring>

namespace
{
constexpr int32 kInitialTreeCapacity = 16;

// Links nodes [first, capacity) into a free list in order.
void LinkFreeTreeNodes(p2TreeNode* nodes, int32 first, int32 capacity)
{
    // With first 16 and capacity 32, nodes 16 to 30 point to their successor and 31 ends the list.
    // The range must hold at least one node, since the last one is written in any case.
    for (int32 i = first; i < capacity - 1; ++i)
    {
        nodes[i].parentOrNext = i + 1;
        nodes[i].height = -1;
    }
    nodes[capacity - 1].parentOrNext = p2_nullNode;
    nodes[capacity - 1].height = -1;
}
}

p2DynamicTree::p2DynamicTree()
{
    m_root = p2_nullNode;
    m_nodeCapacity = kInitialTreeCapacity;
    m_nodeCount = 0;
    m_nodes = static_cast<p2TreeNode*>(p2Alloc(m_nodeCapacity * sizeof(p2TreeNode)));
    std::memset(static_cast<void*>(m_nodes), 0, m_nodeCapacity * sizeof(p2TreeNode));
    LinkFreeTreeNodes(m_nodes, 0, m_nodeCapacity);
    m_freeList = 0;
    m_path = 0;
    m_insertionCount = 0;
}

p2DynamicTree::~p2DynamicTree()
{
    p2Free(m_nodes);
}

int32 p2DynamicTree::AllocateNode()
{
    if (m_freeList == p2_nullNode)
    {
        // An empty free list means that all nodes are in use, so copying m_nodeCount nodes copies
        // the whole old array, and the new half begins at that index.
        assert(m_nodeCount == m_nodeCapacity);
        p2TreeNode* oldNodes = m_nodes;
        m_nodeCapacity *= 2;
        m_nodes = static_cast<p2TreeNode*>(p2Alloc(m_nodeCapacity * sizeof(p2TreeNode)));
        std::memcpy(static_cast<void*>(m_nodes), oldNodes, m_nodeCount * sizeof(p2TreeNode));
        p2Free(oldNodes);
        std::memset(static_cast<void*>(m_nodes + m_nodeCount), 0,
                    (m_nodeCapacity - m_nodeCount) * sizeof(p2TreeNode));
        LinkFreeTreeNodes(m_nodes, m_nodeCount, m_nodeCapacity);
        m_freeList = m_nodeCount;
    }

    int32 nodeId = m_freeList;
    p2TreeNode* node = m_nodes + nodeId;
    // The link must be read before the field is reset to mean the parent. The box is left as it
    // was; the caller sets it.
    m_freeList = node->parentOrNext;
    node->parentOrNext = p2_nullNode;
    node->child1 = p2_nullNode;
    node->child2 = p2_nullNode;
    node->height = 0;
    node->userData = nullptr;
    ++m_nodeCount;
    return nodeId;
}

void p2DynamicTree::FreeNode(int32 nodeId)
{
    assert(0 <= nodeId && nodeId < m_nodeCapacity);
    assert(0 < m_nodeCount);
    m_nodes[nodeId].parentOrNext = m_freeList;
    m_nodes[nodeId].height = -1;
    m_freeList = nodeId;
    --m_nodeCount;
}

int32 p2DynamicTree::CreateProxy(const p2AABB& aabb, void* userData)
{
    int32 proxyId = AllocateNode();
    p2Vec2 r(p2_aabbExtension, p2_aabbExtension);
    m_nodes[proxyId].aabb.lowerBound = aabb.lowerBound - r;
    m_nodes[proxyId].aabb.upperBound = aabb.upperBound + r;
    m_nodes[proxyId].userData = userData;
    m_nodes[proxyId].height = 0;
    InsertLeaf(proxyId);
    return proxyId;
}

void p2DynamicTree::DestroyProxy(int32 proxyId)
{
    assert(0 <= proxyId && proxyId < m_nodeCapacity);
    assert(m_nodes[proxyId].IsLeaf() && m_nodes[proxyId].height == 0);
    RemoveLeaf(proxyId);
    FreeNode(proxyId);
}

bool p2DynamicTree::MoveProxy(int32 proxyId, const p2AABB& aabb, const p2Vec2& displacement)
{
    assert(0 <= proxyId && proxyId < m_nodeCapacity);
    assert(m_nodes[proxyId].IsLeaf() && m_nodes[proxyId].height == 0);

    if (m_nodes[proxyId].aabb.Contains(aabb))
        return false;

    // The leaf's node is kept, so the proxy id and user data survive. Its parent is freed here and
    // InsertLeaf takes a node again, so a move does not grow the array.
    RemoveLeaf(proxyId);

    // Grow the box by the margin, then stretch it in the direction of motion.
    p2AABB b = aabb;
    p2Vec2 r(p2_aabbExtension, p2_aabbExtension);
    b.lowerBound = b.lowerBound - r;
    b.upperBound = b.upperBound + r;

    // Only the side the proxy moves towards is stretched: with a multiplier of 2, a displacement
    // of (-3, 1) lowers lowerBound.x by 6 and raises upperBound.y by 2.
    p2Vec2 d = p2_aabbMultiplier * displacement;
    if (d.x < 0.0f)
        b.lowerBound.x += d.x;
    else
        b.upperBound.x += d.x;
    if (d.y < 0.0f)
        b.lowerBound.y += d.y;
    else
        b.upperBound.y += d.y;

    m_nodes[proxyId].aabb = b;
    InsertLeaf(proxyId);
    return true;
}

int32 p2DynamicTree::FindBestSibling(const p2AABB& leafAABB) const
{
    // The tree must not be empty; InsertLeaf handles that case first.
    int32 index = m_root;
    while (!m_nodes[index].IsLeaf())
    {
        int32 child1 = m_nodes[index].child1;
        int32 child2 = m_nodes[index].child2;

        float area = m_nodes[index].aabb.GetPerimeter();
        p2AABB combinedAABB;
        combinedAABB.Combine(m_nodes[index].aabb, leafAABB);
        float combinedArea = combinedAABB.GetPerimeter();

        // Cost of a new parent for this node and the leaf.
        float cost = 2.0f * combinedArea;
        // Minimum cost of pushing the leaf further down the tree.
        float inheritanceCost = 2.0f * (combinedArea - area);

        float childCosts[2];
        const int32 children[2] = {child1, child2};
        for (int32 k = 0; k < 2; ++k)
        {
            // A leaf child would need a new parent, whose whole perimeter counts; an inner child
            // counts only by its growth, the least it can cost. If the current node's perimeter
            // grows from 10 to 12, stopping costs 24 and the inherited cost is 4. A leaf child
            // with a joint perimeter of 9 then costs 13 and an inner one growing from 8 to 11
            // costs 7, so the search goes into the inner one.
            const p2TreeNode& child = m_nodes[children[k]];
            p2AABB aabb;
            aabb.Combine(leafAABB, child.aabb);
            if (child.IsLeaf())
                childCosts[k] = aabb.GetPerimeter() + inheritanceCost;
            else
                childCosts[k] = (aabb.GetPerimeter() - child.aabb.GetPerimeter()) + inheritanceCost;
        }

        if (cost < childCosts[0] && cost < childCosts[1])
            break;

        index = childCosts[0] < childCosts[1] ? child1 : child2;
    }
    return index;
}

void p2DynamicTree::RefitAncestors(int32 index)
{
    while (index != p2_nullNode)
    {
        // Going upwards, the children's heights are already right when a node is balanced. Balance
        // may put another node in this place, so the walk goes on from the index it returns.
        index = Balance(index);

        int32 child1 = m_nodes[index].child1;
        int32 child2 = m_nodes[index].child2;
        assert(child1 != p2_nullNode && child2 != p2_nullNode);

        m_nodes[index].height = 1 + p2Max(m_nodes[child1].height, m_nodes[child2].height);
        m_nodes[index].aabb.Combine(m_nodes[child1].aabb, m_nodes[child2].aabb);

        index = m_nodes[index].parentOrNext;
    }
}

void p2DynamicTree::InsertLeaf(int32 leaf)
{
    ++m_insertionCount;

    if (m_root == p2_nullNode)
    {
        m_root = leaf;
        m_nodes[m_root].parentOrNext = p2_nullNode;
        return;
    }

    // A copy, because AllocateNode below may move the node array.
    p2AABB leafAABB = m_nodes[leaf].aabb;
    int32 sibling = FindBestSibling(leafAABB);

    int32 oldParent = m_nodes[sibling].parentOrNext;
    int32 newParent = AllocateNode();
    m_nodes[newParent].parentOrNext = oldParent;
    m_nodes[newParent].userData = nullptr;
    m_nodes[newParent].aabb.Combine(leafAABB, m_nodes[sibling].aabb);
    m_nodes[newParent].height = m_nodes[sibling].height + 1;

    if (oldParent != p2_nullNode)
    {
        if (m_nodes[oldParent].child1 == sibling)
            m_nodes[oldParent].child1 = newParent;
        else
            m_nodes[oldParent].child2 = newParent;
    }
    else
    {
        m_root = newParent;
    }
    m_nodes[newParent].child1 = sibling;
    m_nodes[newParent].child2 = leaf;
    m_nodes[sibling].parentOrNext = newParent;
    m_nodes[leaf].parentOrNext = newParent;

    RefitAncestors(m_nodes[leaf].parentOrNext);
}

void p2DynamicTree::RemoveLeaf(int32 leaf)
{
    if (leaf == m_root)
    {
        // The leaf's own parent link is left as it was; the caller frees the node or inserts it
        // again.
        m_root = p2_nullNode;
        return;
    }

    int32 parent = m_nodes[leaf].parentOrNext;
    int32 grandParent = m_nodes[parent].parentOrNext;
    int32 sibling = m_nodes[parent].child1 == leaf ? m_nodes[parent].child2 : m_nodes[parent].child1;

    if (grandParent != p2_nullNode)
    {
        // The sibling takes the parent's place.
        if (m_nodes[grandParent].child1 == parent)
            m_nodes[grandParent].child1 = sibling;
        else
            m_nodes[grandParent].child2 = sibling;
        m_nodes[sibling].parentOrNext = grandParent;
        FreeNode(parent);
        RefitAncestors(grandParent);
    }
    else
    {
        // The sibling's box and height still hold and nothing lies above it, so no refit is
        // needed.
        m_root = sibling;
        m_nodes[sibling].parentOrNext = p2_nullNode;
        FreeNode(parent);
    }
}

// Rotates the taller grandchild up when A's children differ in height by
// more than one. Returns the node now at A's place.
int32 p2DynamicTree::Balance(int32 iA)
{
    assert(iA != p2_nullNode);
    p2TreeNode* A = m_nodes + iA;
    // RefitAncestors calls this before it updates A's height, so the value can be the one from
    // before the change. That does no harm: a node stored as 1 had two leaves, and one insertion
    // can make their heights differ by at most one.
    if (A->IsLeaf() || A->height < 2)
        return iA;

    int32 iB = A->child1;
    int32 iC = A->child2;
    p2TreeNode* B = m_nodes + iB;
    p2TreeNode* C = m_nodes + iC;
    int32 balance = C->height - B->height;

    // Rotate C up.
    if (balance > 1)
    {
        // C is at least 2 high here, so it has two children. C takes A's place, A becomes its
        // first child, the taller of F and G stays with C and the other fills the slot C left in
        // A. With B 0, F 1 and G 0 high, A ends 1 high and C 2, where A was 3 before.
        int32 iF = C->child1;
        int32 iG = C->child2;
        p2TreeNode* F = m_nodes + iF;
        p2TreeNode* G = m_nodes + iG;

        C->child1 = iA;
        // Must come before A's link is overwritten, as C needs A's old parent.
        C->parentOrNext = A->parentOrNext;
        A->parentOrNext = iC;

        if (C->parentOrNext != p2_nullNode)
        {
            if (m_nodes[C->parentOrNext].child1 == iA)
                m_nodes[C->parentOrNext].child1 = iC;
            else
                m_nodes[C->parentOrNext].child2 = iC;
        }
        else
        {
            m_root = iC;
        }

        if (F->height > G->height)
        {
            C->child2 = iF;
            A->child2 = iG;
            G->parentOrNext = iA;
            // A comes first, since C's box and height are derived from it.
            A->aabb.Combine(B->aabb, G->aabb);
            C->aabb.Combine(A->aabb, F->aabb);
            A->height = 1 + p2Max(B->height, G->height);
            C->height = 1 + p2Max(A->height, F->height);
        }
        else
        {
            C->child2 = iG;
            A->child2 = iF;
            F->parentOrNext = iA;
            A->aabb.Combine(B->aabb, F->aabb);
            C->aabb.Combine(A->aabb, G->aabb);
            A->height = 1 + p2Max(B->height, F->height);
            C->height = 1 + p2Max(A->height, G->height);
        }
        return iC;
    }

    // Rotate B up.
    if (balance < -1)
    {
        // Mirror image of the case above: B rises, and A gets the shorter of D and E as its first
        // child, where B was.
        int32 iD = B->child1;
        int32 iE = B->child2;
        p2TreeNode* D = m_nodes + iD;
        p2TreeNode* E = m_nodes + iE;

        B->child1 = iA;
        B->parentOrNext = A->parentOrNext;
        A->parentOrNext = iB;

        if (B->parentOrNext != p2_nullNode)
        {
            if (m_nodes[B->parentOrNext].child1 == iA)
                m_nodes[B->parentOrNext].child1 = iB;
            else
                m_nodes[B->parentOrNext].child2 = iB;
        }
        else
        {
            m_root = iB;
        }

        if (D->height > E->height)
        {
            B->child2 = iD;
            A->child1 = iE;
            E->parentOrNext = iA;
            A->aabb.Combine(C->aabb, E->aabb);
            B->aabb.Combine(A->aabb, D->aabb);
            A->height = 1 + p2Max(C->height, E->height);
            B->height = 1 + p2Max(A->height, D->height);
        }
        else
        {
            B->child2 = iE;
            A->child1 = iD;
            D->parentOrNext = iA;
            A->aabb.Combine(C->aabb, D->aabb);
            B->aabb.Combine(A->aabb, E->aabb);
            A->height = 1 + p2Max(C->height, D->height);
            B->height = 1 + p2Max(A->height, E->height);
        }
        return iB;
    }

    return iA;
}

int32 p2DynamicTree::GetHeight() const
{
    if (m_root == p2_nullNode)
        return 0;
    return m_nodes[m_root].height;
}

int32 p2DynamicTree::ComputeHeight(int32 nodeId) const
{
    // Counts from the child links alone, which gives Validate a value that does not depend on the
    // stored heights.
    const p2TreeNode* node = m_nodes + nodeId;
    if (node->IsLeaf())
        return 0;
    return 1 + p2Max(ComputeHeight(node->child1), ComputeHeight(node->child2));
}

bool p2DynamicTree::ValidateNode(int32 index) const
{
    const p2TreeNode* node = m_nodes + index;
    if (node->IsLeaf())
        return node->child2 == p2_nullNode && node->height == 0;

    int32 child1 = node->child1;
    int32 child2 = node->child2;
    // Checked before the indices are used, so a broken link gives false rather than a read outside
    // the array.
    if (child1 < 0 || child1 >= m_nodeCapacity || child2 < 0 || child2 >= m_nodeCapacity)
        return false;
    if (m_nodes[child1].parentOrNext != index || m_nodes[child2].parentOrNext != index)
        return false;
    if (node->height != 1 + p2Max(m_nodes[child1].height, m_nodes[child2].height))
        return false;

    p2AABB combined;
    combined.Combine(m_nodes[child1].aabb, m_nodes[child2].aabb);
    // Exact comparison works because RefitAncestors and Balance set an inner node's box by Combine
    // from the same two children.
    if (combined.lowerBound != node->aabb.lowerBound || combined.upperBound != node->aabb.upperBound)
        return false;
    return ValidateNode(child1) && ValidateNode(child2);
}

bool p2DynamicTree::Validate() const
{
    if (m_root == p2_nullNode)
        return m_nodeCount == 0;
    if (m_nodes[m_root].parentOrNext != p2_nullNode)
        return false;
    if (!ValidateNode(m_root))
        return false;
    if (ComputeHeight(m_root) != GetHeight())
        return false;

    int32 freeCount = 0;
    for (int32 freeIndex = m_freeList; freeIndex != p2_nullNode; freeIndex = m_nodes[freeIndex].parentOrNext)
    {
        // The count limit ends the walk if the list runs in a circle.
        if (freeIndex < 0 || freeIndex >= m_nodeCapacity || freeCount > m_nodeCapacity)
            return false;
        ++freeCount;
    }
    // Finds nodes that were lost or counted twice: 3 proxies take 5 nodes, which must leave 11
    // free out of 16.
    return m_nodeCount + freeCount == m_nodeCapacity;
}
