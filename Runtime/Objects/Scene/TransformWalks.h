#pragma once

// Walks up a transform's parent chain that stay finite on unrepaired data: a file may link
// transforms into a loop of parents, which only CheckConsistency cuts.
#include "Runtime/Foundation/Containers/dynamic_array.h"

class Transform;

// Loop detection over a walk up the parents (Brent's method, no allocation): fed each transform
// the walk reaches after its start, answers false once the walk has come back to one it met.
class ParentWalkGuard
{
public:
    explicit ParentWalkGuard(const Transform* start) : m_Mark(start) {}

    bool Next(const Transform* reached)
    {
        if (reached == m_Mark)
            return false;
        if (++m_Steps == m_Limit)
        {
            m_Mark = reached;
            m_Limit *= 2;
            m_Steps = 0;
        }
        return true;
    }

private:
    const Transform* m_Mark;
    unsigned m_Steps = 0;
    unsigned m_Limit = 2;
};

// A transform that lies on a loop of parents reached from start, or null when the way up ends at
// a root.
Transform* FindTransformInParentLoop(Transform* start);

// A transform and its ancestors, [0] the transform itself and the root last; a loop of parents
// ends the chain where it closes. Chains up to 32 deep need no allocation.
class AncestorChain
{
public:
    explicit AncestorChain(Transform* start);
    AncestorChain(const AncestorChain&) = delete;
    AncestorChain& operator=(const AncestorChain&) = delete;

    int Size() const { return m_Count; }
    Transform* operator[](int index) const
    {
        return index < kInlineCount ? m_Inline[index] : m_Spill[static_cast<std::size_t>(index - kInlineCount)];
    }

private:
    static constexpr int kInlineCount = 32;
    void Push(Transform* transform);

    Transform* m_Inline[kInlineCount];
    dynamic_array<Transform*> m_Spill{kMemTempAlloc};
    int m_Count = 0;
};
