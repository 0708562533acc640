/*
 * Collects the proxies that need a new search for overlaps, and the pairs that search finds.
 * CreateProxy, TouchProxy and a MoveProxy that leaves the fat box append to the move buffer;
 * UpdatePairs queries the tree for the entries left, empties the buffer, sorts the pairs and
 * reports them. The search compares fat boxes, so the tight boxes of a reported pair need not
 * overlap.
 */
#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"

#include <cstring>

namespace
{
constexpr int32 kInitialBroadPhaseCapacity = 16;
}

p2BroadPhase::p2BroadPhase()
{
    m_proxyCount = 0;

    m_pairCapacity = kInitialBroadPhaseCapacity;
    m_pairCount = 0;
    m_pairBuffer = static_cast<p2Pair*>(p2Alloc(m_pairCapacity * sizeof(p2Pair)));

    m_moveCapacity = kInitialBroadPhaseCapacity;
    m_moveCount = 0;
    m_moveBuffer = static_cast<int32*>(p2Alloc(m_moveCapacity * sizeof(int32)));

    m_queryProxyId = e_nullProxy;
}

p2BroadPhase::~p2BroadPhase()
{
    p2Free(m_moveBuffer);
    p2Free(m_pairBuffer);
}

int32 p2BroadPhase::CreateProxy(const p2AABB& aabb, void* userData)
{
    int32 proxyId = m_tree.CreateProxy(aabb, userData);
    ++m_proxyCount;
    BufferMove(proxyId);
    return proxyId;
}

void p2BroadPhase::DestroyProxy(int32 proxyId)
{
    // The tree hands a freed id out again, so an entry left behind would later stand for another
    // node.
    UnBufferMove(proxyId);
    --m_proxyCount;
    m_tree.DestroyProxy(proxyId);
}

void p2BroadPhase::MoveProxy(int32 proxyId, const p2AABB& aabb, const p2Vec2& displacement)
{
    if (m_tree.MoveProxy(proxyId, aabb, displacement))
        BufferMove(proxyId);
}

void p2BroadPhase::TouchProxy(int32 proxyId)
{
    BufferMove(proxyId);
}

bool p2BroadPhase::TestOverlap(int32 proxyIdA, int32 proxyIdB) const
{
    return p2TestOverlap(m_tree.GetFatAABB(proxyIdA), m_tree.GetFatAABB(proxyIdB));
}

void p2BroadPhase::BufferMove(int32 proxyId)
{
    if (m_moveCount == m_moveCapacity)
    {
        int32* oldBuffer = m_moveBuffer;
        m_moveCapacity *= 2;
        m_moveBuffer = static_cast<int32*>(p2Alloc(m_moveCapacity * sizeof(int32)));
        std::memcpy(m_moveBuffer, oldBuffer, m_moveCount * sizeof(int32));
        p2Free(oldBuffer);
    }
    if (m_lastMove.size() <= std::size_t(proxyId))
        m_lastMove.resize(std::size_t(proxyId) + 1, e_nullProxy);
    m_moveEarlier.resize(std::size_t(m_moveCapacity));
    m_moveBuffer[m_moveCount] = proxyId;
    // If proxy 5 is put in slots 0 and 3, m_lastMove[5] is 3, m_moveEarlier[3] is 0 and
    // m_moveEarlier[0] is -1.
    m_moveEarlier[std::size_t(m_moveCount)] = m_lastMove[std::size_t(proxyId)];
    m_lastMove[std::size_t(proxyId)] = m_moveCount;
    ++m_moveCount;
}

void p2BroadPhase::UnBufferMove(int32 proxyId)
{
    if (m_lastMove.size() <= std::size_t(proxyId))
        return;
    // Entries are blanked, not removed, so the slot indices in other chains stay right;
    // CollectPairs skips the blanks.
    for (int32 i = m_lastMove[std::size_t(proxyId)]; i != e_nullProxy; i = m_moveEarlier[std::size_t(i)])
        m_moveBuffer[i] = e_nullProxy;
    m_lastMove[std::size_t(proxyId)] = e_nullProxy;
}

void p2BroadPhase::ForgetMoves()
{
    // Old chain heads would link the next round's entries to slots that by then belong to other
    // proxies. m_moveEarlier needs no reset, because BufferMove writes a slot's link when it fills
    // it.
    for (int32 i = 0; i < m_moveCount; ++i)
        if (m_moveBuffer[i] != e_nullProxy)
            m_lastMove[std::size_t(m_moveBuffer[i])] = e_nullProxy;
    m_moveCount = 0;
}

void p2BroadPhase::BufferPair(int32 proxyId)
{
    if (m_pairCount == m_pairCapacity)
    {
        p2Pair* oldBuffer = m_pairBuffer;
        m_pairCapacity *= 2;
        m_pairBuffer = static_cast<p2Pair*>(p2Alloc(m_pairCapacity * sizeof(p2Pair)));
        std::memcpy(m_pairBuffer, oldBuffer, m_pairCount * sizeof(p2Pair));
        p2Free(oldBuffer);
    }

    // The smaller id goes first, so 7 finding 3 and 3 finding 7 both store (3, 7), and sorting
    // puts them side by side.
    m_pairBuffer[m_pairCount].proxyIdA = p2Min(proxyId, m_queryProxyId);
    m_pairBuffer[m_pairCount].proxyIdB = p2Max(proxyId, m_queryProxyId);
    ++m_pairCount;
}

void p2BroadPhase::SortPairs()
{
    std::sort(m_pairBuffer, m_pairBuffer + m_pairCount, p2PairLessThan);
}
