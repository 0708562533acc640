/*
 * Keeps its entries behind m_stack, which points at the inline array until the first growth and at
 * an owned heap block afterwards; comparing it with m_array tells whether there is memory to free.
 */
#pragma once
// An int stack for tree traversals: 256 entries inside the object, doubling on
// the heap (p2Alloc) only when a traversal goes deeper.

#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

#include <cstring>

class p2GrowableStack
{
public:
    p2GrowableStack() : m_stack(m_array), m_count(0), m_capacity(kInlineCapacity) {}
    ~p2GrowableStack()
    {
        if (m_stack != m_array)
            p2Free(m_stack);
    }
    p2GrowableStack(const p2GrowableStack&) = delete;
    p2GrowableStack& operator=(const p2GrowableStack&) = delete;

    void Push(int32 element)
    {
        // Grows before writing: the 257th push moves 256 entries to a block of 512. The inline
        // array is part of the object and must not reach p2Free.
        if (m_count == m_capacity)
        {
            int32* old = m_stack;
            m_capacity *= 2;
            m_stack = static_cast<int32*>(p2Alloc(m_capacity * sizeof(int32)));
            std::memcpy(m_stack, old, m_count * sizeof(int32));
            if (old != m_array)
                p2Free(old);
        }
        m_stack[m_count] = element;
        ++m_count;
    }

    // Needs a non-empty stack, so callers test GetCount first.
    int32 Pop()
    {
        --m_count;
        return m_stack[m_count];
    }

    int32 GetCount() const { return m_count; }
    int32 GetCapacity() const { return m_capacity; }

private:
    static constexpr int32 kInlineCapacity = 256;
    int32* m_stack;
    int32 m_array[kInlineCapacity];
    int32 m_count;
    int32 m_capacity;
};
