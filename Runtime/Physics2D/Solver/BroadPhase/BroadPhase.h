#pragma once
// One proxy per fixture child in a dynamic tree. Proxies that were created,
// moved out of their fat box or touched go into the move buffer; the next
// UpdatePairs reports every overlapping pair that involves one of them, once.

#include "Runtime/Physics2D/Solver/BroadPhase/DynamicTree.h"

#include <algorithm>
#include <vector>

struct p2Pair
{
    int32 proxyIdA;
    int32 proxyIdB;
};

// Orders pairs by proxyIdA, then proxyIdB.
inline bool p2PairLessThan(const p2Pair& pair1, const p2Pair& pair2)
{
    if (pair1.proxyIdA < pair2.proxyIdA)
        return true;
    if (pair1.proxyIdA == pair2.proxyIdA)
        return pair1.proxyIdB < pair2.proxyIdB;
    return false;
}

class p2BroadPhase
{
public:
    enum
    {
        e_nullProxy = -1
    };

    p2BroadPhase();
    ~p2BroadPhase();
    p2BroadPhase(const p2BroadPhase&) = delete;
    p2BroadPhase& operator=(const p2BroadPhase&) = delete;

    int32 CreateProxy(const p2AABB& aabb, void* userData);
    // The proxy's move-buffer entries are cleared: it pairs with nothing more.
    void DestroyProxy(int32 proxyId);
    void MoveProxy(int32 proxyId, const p2AABB& aabb, const p2Vec2& displacement);
    // Looks for the proxy's pairs again at the next update.
    void TouchProxy(int32 proxyId);

    const p2AABB& GetFatAABB(int32 proxyId) const { return m_tree.GetFatAABB(proxyId); }
    void* GetUserData(int32 proxyId) const { return m_tree.GetUserData(proxyId); }
    bool TestOverlap(int32 proxyIdA, int32 proxyIdB) const;
    int32 GetProxyCount() const { return m_proxyCount; }
    int32 GetMoveCount() const { return m_moveCount; }
    int32 GetTreeHeight() const { return m_tree.GetHeight(); }
    const p2DynamicTree& GetTree() const { return m_tree; }

    // Reports each new overlapping pair once, in increasing (idA, idB) order,
    // as callback->AddPair(userDataA, userDataB); empties the move buffer.
    // A callback that has IsPairOfOneOwner(userDataA, userDataB) has the pairs
    // it answers true for left out as they are found, before the sort: the
    // contact manager drops two children of one body anyway, and a body with
    // thousands of overlapping children would fill the buffer (and its sort)
    // with a number of such pairs that grows with the square of the children.
    template <typename T>
    void UpdatePairs(T* callback);

    template <typename T>
    void Query(T* callback, const p2AABB& aabb) const { m_tree.Query(callback, aabb); }
    template <typename T>
    void RayCast(T* callback, const p2RayCastInput& input) const { m_tree.RayCast(callback, input); }

private:
    void BufferMove(int32 proxyId);
    void UnBufferMove(int32 proxyId);
    // Empties the move buffer.
    void ForgetMoves();
    // Queries the tree for every buffered move; keeps the pairs `leaveOut`
    // does not answer true for, sorted.
    template <typename LeaveOut>
    void CollectPairs(const LeaveOut& leaveOut);
    void BufferPair(int32 proxyId);
    void SortPairs();

    p2DynamicTree m_tree;
    int32 m_proxyCount;

    int32* m_moveBuffer;
    int32 m_moveCapacity;
    int32 m_moveCount;
    // A proxy may sit in the move buffer several times. Its entries are chained, newest first
    // (per entry: the index of the same proxy's previous entry, or -1; per proxy id: the index of
    // its newest entry, or -1), so that destroying a proxy clears its entries without scanning a
    // buffer that a level load fills with thousands of new proxies.
    std::vector<int32> m_moveEarlier;
    std::vector<int32> m_lastMove;

    p2Pair* m_pairBuffer;
    int32 m_pairCapacity;
    int32 m_pairCount;

    int32 m_queryProxyId;
};

template <typename LeaveOut>
void p2BroadPhase::CollectPairs(const LeaveOut& leaveOut)
{
    struct Collector
    {
        p2BroadPhase& broadPhase;
        const LeaveOut& leaveOut;
        void* queryUserData;
        bool QueryCallback(int32 proxyId)
        {
            // A proxy does not pair with itself.
            if (proxyId != broadPhase.m_queryProxyId && !leaveOut(broadPhase.m_tree.GetUserData(proxyId), queryUserData))
                broadPhase.BufferPair(proxyId);
            return true;
        }
    };
    m_pairCount = 0;
    for (int32 i = 0; i < m_moveCount; ++i)
    {
        m_queryProxyId = m_moveBuffer[i];
        if (m_queryProxyId == e_nullProxy)
            continue;
        Collector collector{*this, leaveOut, m_tree.GetUserData(m_queryProxyId)};
        m_tree.Query(&collector, m_tree.GetFatAABB(m_queryProxyId));
    }
    ForgetMoves();
    SortPairs();
}

template <typename T>
void p2BroadPhase::UpdatePairs(T* callback)
{
    if constexpr (requires(T& t, void* a, void* b) { t.IsPairOfOneOwner(a, b); })
        CollectPairs([callback](void* a, void* b) { return callback->IsPairOfOneOwner(a, b); });
    else
        CollectPairs([](void*, void*) { return false; });

    // A pair is found twice when both of its proxies moved.
    int32 i = 0;
    while (i < m_pairCount)
    {
        const p2Pair* primaryPair = m_pairBuffer + i;
        void* userDataA = m_tree.GetUserData(primaryPair->proxyIdA);
        void* userDataB = m_tree.GetUserData(primaryPair->proxyIdB);
        callback->AddPair(userDataA, userDataB);
        ++i;

        while (i < m_pairCount)
        {
            const p2Pair* pair = m_pairBuffer + i;
            if (pair->proxyIdA != primaryPair->proxyIdA || pair->proxyIdB != primaryPair->proxyIdB)
                break;
            ++i;
        }
    }
}
