/*
 * Hands out scratch blocks by moving m_index up an inline buffer, recording each block's size and
 * origin in an entry so that Free can undo exactly the latest Allocate.
 */
#include "Runtime/Physics2D/Solver/Core/StackAllocator.h"

#include <cassert>

p2StackAllocator::p2StackAllocator()
    : m_index(0), m_allocation(0), m_maxAllocation(0), m_entryCount(0)
{
}

p2StackAllocator::~p2StackAllocator()
{
    // Everything must have been returned; spilled blocks would leak otherwise.
    assert(m_index == 0);
    assert(m_entryCount == 0);
}

void* p2StackAllocator::Allocate(int32 size)
{
    // More outstanding entries than the table holds is outside the design.
    assert(m_entryCount < p2_maxStackEntries);
    assert(size >= 0);

    p2StackEntry* entry = m_entries + m_entryCount;
    entry->size = size;
    // With 102000 of 102400 bytes used, 400 more fit inline and 401 spill; a spill leaves m_index
    // alone, so a later small request can still fit.
    if (m_index + size > p2_stackSize)
    {
        entry->data = static_cast<char*>(p2Alloc(size));
        entry->usedMalloc = true;
    }
    else
    {
        entry->data = m_data + m_index;
        entry->usedMalloc = false;
        m_index += size;
    }

    m_allocation += size;
    m_maxAllocation = m_allocation > m_maxAllocation ? m_allocation : m_maxAllocation;
    ++m_entryCount;
    return entry->data;
}

void p2StackAllocator::Free(void* p)
{
    assert(m_entryCount > 0);
    p2StackEntry* entry = m_entries + m_entryCount - 1;
    assert(p == entry->data);
    if (entry->usedMalloc)
        p2Free(p);
    else
        m_index -= entry->size;
    // Spilled bytes count here too, unlike in m_index.
    m_allocation -= entry->size;
    --m_entryCount;
}
