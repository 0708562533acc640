/*
 * Holds the start and end callbacks of the runtime in one table and runs them in opposite
 * directions. Registration appends, the start sorts the table in place and walks it forwards, and
 * the clean-up walks the same table backwards, so it undoes the sorted order. The free functions
 * pass everything on to a single process-wide registry without locking.
 */
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"

#include <cassert>

bool RuntimeCallbackRegistry::Register(RuntimeCallback initialize, RuntimeCallback cleanUp, int order)
{
    assert(m_Count < kMaxEntries && "runtime callback table is full");
    // Still needed where NDEBUG removes the assert: it keeps the write below inside the table.
    if (m_Count >= kMaxEntries)
        return false;
    m_Entries[m_Count++] = RuntimeCallbackEntry{order, initialize, cleanUp};
    return true;
}

void RuntimeCallbackRegistry::RunInitCallbacks()
{
    // Insertion sort: stable, and the table is small.
    int sorted = m_Count;
    for (int i = 1; i < sorted; ++i)
    {
        RuntimeCallbackEntry entry = m_Entries[i];
        int j = i;
        // The strict comparison stops at equal orders, which keeps them in registration order: 5,
        // 0, 5, -1 becomes -1, 0, 5, 5.
        for (; j > 0 && m_Entries[j - 1].order > entry.order; --j)
            m_Entries[j] = m_Entries[j - 1];
        m_Entries[j] = entry;
    }
    // An entry added during this loop runs last, whatever its order, because sorting is already
    // over.
    for (int i = 0; i < m_Count; ++i)
    {
        if (m_Entries[i].initialize == nullptr)
            continue;
        if (m_Trace != nullptr)
            m_Trace(m_TraceUser, i, true);
        m_Entries[i].initialize();
    }
}

void RuntimeCallbackRegistry::RunCleanupCallbacks()
{
    for (int i = m_Count - 1; i >= 0; --i)
    {
        if (m_Entries[i].cleanUp == nullptr)
            continue;
        if (m_Trace != nullptr)
            m_Trace(m_TraceUser, i, false);
        m_Entries[i].cleanUp();
    }
}

// Constant-initialised: usable before any dynamic initialiser runs.
static RuntimeCallbackRegistry gRuntimeCallbacks;

bool RegisterRuntimeCallbacks(RuntimeCallback initialize, RuntimeCallback cleanUp, int order)
{
    return gRuntimeCallbacks.Register(initialize, cleanUp, order);
}

void RegisterRuntimeCallbackList(const RuntimeCallbackEntry* entries, int count)
{
    for (int i = 0; i < count; ++i)
        gRuntimeCallbacks.Register(entries[i].initialize, entries[i].cleanUp, entries[i].order);
}

void RunRuntimeInitCallbacks()
{
    gRuntimeCallbacks.RunInitCallbacks();
}

void RunRuntimeCleanupCallbacks()
{
    gRuntimeCallbacks.RunCleanupCallbacks();
}

void SetRuntimeCallbackTrace(RuntimeCallbackTrace trace, void* user)
{
    gRuntimeCallbacks.SetTrace(trace, user);
}
