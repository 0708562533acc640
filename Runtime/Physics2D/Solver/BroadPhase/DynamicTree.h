#pragma once
// Dynamic bounding-volume tree of fat boxes. Leaves are proxies; proxy ids
// are node indices and stay valid while the node array grows. Inserted leaves
// go where the perimeter grows least, and every insertion and removal
// rebalances the path to the root by rotations.

#include "Runtime/Physics2D/Solver/Core/GrowableStack.h"
#include "Runtime/Physics2D/Solver/Geometry/Collision.h"

constexpr int32 p2_nullNode = -1;

struct p2TreeNode
{
    bool IsLeaf() const { return child1 == p2_nullNode; }

    // Leaf: the fat box. Inner node: the union of its children.
    p2AABB aabb;
    // The proxy's owner; null for inner nodes.
    void* userData;
    // The parent, or the next free node while on the free list.
    int32 parentOrNext;
    int32 child1;
    int32 child2;
    // 0 for a leaf, -1 for a free node.
    int32 height;
};

class p2DynamicTree
{
public:
    p2DynamicTree();
    ~p2DynamicTree();
    p2DynamicTree(const p2DynamicTree&) = delete;
    p2DynamicTree& operator=(const p2DynamicTree&) = delete;

    // Stores aabb grown by p2_aabbExtension on every side.
    int32 CreateProxy(const p2AABB& aabb, void* userData);
    void DestroyProxy(int32 proxyId);
    // False (and nothing changes) while the fat box still holds aabb. Else
    // the leaf is re-inserted with a new fat box stretched by twice the
    // displacement in the direction of motion.
    bool MoveProxy(int32 proxyId, const p2AABB& aabb, const p2Vec2& displacement);

    void* GetUserData(int32 proxyId) const;
    const p2AABB& GetFatAABB(int32 proxyId) const;

    // callback->QueryCallback(proxyId) -> bool for every leaf whose fat box
    // overlaps aabb; false stops the query.
    template <typename T>
    void Query(T* callback, const p2AABB& aabb) const;

    // callback->RayCastCallback(input, proxyId) -> float for every leaf whose
    // fat box the segment may cross: 0 ends the cast, a positive value clips
    // the segment to that fraction, a negative value ignores the leaf.
    template <typename T>
    void RayCast(T* callback, const p2RayCastInput& input) const;

    // Checks the parent links, heights and boxes of the whole tree.
    bool Validate() const;
    int32 GetHeight() const;
    int32 GetNodeCount() const { return m_nodeCount; }
    int32 GetNodeCapacity() const { return m_nodeCapacity; }
    int32 GetRoot() const { return m_root; }
    int32 GetInsertionCount() const { return m_insertionCount; }

private:
    int32 AllocateNode();
    void FreeNode(int32 node);
    void InsertLeaf(int32 leaf);
    void RemoveLeaf(int32 leaf);
    int32 FindBestSibling(const p2AABB& leafAABB) const;
    void RefitAncestors(int32 index);
    int32 Balance(int32 index);
    int32 ComputeHeight(int32 nodeId) const;
    bool ValidateNode(int32 index) const;

    int32 m_root;
    p2TreeNode* m_nodes;
    int32 m_nodeCount;
    int32 m_nodeCapacity;
    int32 m_freeList;
    uint32 m_path;
    int32 m_insertionCount;
};

inline void* p2DynamicTree::GetUserData(int32 proxyId) const
{
    return m_nodes[proxyId].userData;
}

inline const p2AABB& p2DynamicTree::GetFatAABB(int32 proxyId) const
{
    return m_nodes[proxyId].aabb;
}

template <typename T>
inline void p2DynamicTree::Query(T* callback, const p2AABB& aabb) const
{
    p2GrowableStack stack;
    stack.Push(m_root);

    while (stack.GetCount() > 0)
    {
        int32 nodeId = stack.Pop();
        if (nodeId == p2_nullNode)
            continue;

        const p2TreeNode* node = m_nodes + nodeId;
        if (p2TestOverlap(node->aabb, aabb))
        {
            if (node->IsLeaf())
            {
                if (!callback->QueryCallback(nodeId))
                    return;
            }
            else
            {
                stack.Push(node->child1);
                stack.Push(node->child2);
            }
        }
    }
}

template <typename T>
inline void p2DynamicTree::RayCast(T* callback, const p2RayCastInput& input) const
{
    p2Vec2 p1 = input.p1;
    p2Vec2 p2 = input.p2;
    p2Vec2 r = p2 - p1;
    r.Normalize();

    // v is perpendicular to the segment; |dot(v, p1 - c)| > dot(|v|, h)
    // means the segment's line misses the box of centre c, half extents h.
    p2Vec2 v = p2Cross(1.0f, r);
    p2Vec2 absV = p2Abs(v);

    float maxFraction = input.maxFraction;

    p2AABB segmentAABB;
    {
        p2Vec2 t = p1 + maxFraction * (p2 - p1);
        segmentAABB.lowerBound = p2Min(p1, t);
        segmentAABB.upperBound = p2Max(p1, t);
    }

    p2GrowableStack stack;
    stack.Push(m_root);

    while (stack.GetCount() > 0)
    {
        int32 nodeId = stack.Pop();
        if (nodeId == p2_nullNode)
            continue;

        const p2TreeNode* node = m_nodes + nodeId;
        if (!p2TestOverlap(node->aabb, segmentAABB))
            continue;

        p2Vec2 c = node->aabb.GetCenter();
        p2Vec2 h = node->aabb.GetExtents();
        float separation = p2Abs(p2Dot(v, p1 - c)) - p2Dot(absV, h);
        if (separation > 0.0f)
            continue;

        if (node->IsLeaf())
        {
            p2RayCastInput subInput;
            subInput.p1 = input.p1;
            subInput.p2 = input.p2;
            subInput.maxFraction = maxFraction;

            float value = callback->RayCastCallback(subInput, nodeId);
            if (value == 0.0f)
                return;

            if (value > 0.0f)
            {
                maxFraction = value;
                p2Vec2 t = p1 + maxFraction * (p2 - p1);
                segmentAABB.lowerBound = p2Min(p1, t);
                segmentAABB.upperBound = p2Max(p1, t);
            }
        }
        else
        {
            stack.Push(node->child1);
            stack.Push(node->child2);
        }
    }
}
