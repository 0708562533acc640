#pragma once
// Scratch memory of one step: 100 KB inline, handed out and returned strictly
// last-in first-out. A request that does not fit in what is left spills to
// p2Alloc instead of failing. Empty between steps.

#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

constexpr int32 p2_stackSize = 100 * 1024;
constexpr int32 p2_maxStackEntries = 32;

struct p2StackEntry
{
    char* data;
    int32 size;
    bool usedMalloc;
};

class p2StackAllocator
{
public:
    p2StackAllocator();
    ~p2StackAllocator();
    p2StackAllocator(const p2StackAllocator&) = delete;
    p2StackAllocator& operator=(const p2StackAllocator&) = delete;

    void* Allocate(int32 size);
    // Only the most recent allocation may be freed.
    void Free(void* p);

    // Largest number of bytes outstanding at once, inline and spilled.
    int32 GetMaxAllocation() const { return m_maxAllocation; }
    // Bytes of the inline storage in use.
    int32 GetInlineBytesInUse() const { return m_index; }
    int32 GetEntryCount() const { return m_entryCount; }

private:
    char m_data[p2_stackSize];
    int32 m_index;
    int32 m_allocation;
    int32 m_maxAllocation;
    p2StackEntry m_entries[p2_maxStackEntries];
    int32 m_entryCount;
};
