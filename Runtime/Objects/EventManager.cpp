/*
 * Manages singly linked lists of listeners whose entries come from one shared block pool. A list
 * is just a pointer to its first entry, so pushing and removing return the new head, which the
 * caller must store. Removal during a callback unlinks the entry at once but holds its block back
 * until the outermost invocation ends. The pool must exist before the first push.
 */
#include "Runtime/Objects/EventManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"

namespace
{
constexpr std::size_t kEventBubbleSize = 4096;

BlockPool* g_EventPool = nullptr;
std::size_t g_EventEntriesInUse = 0;

// Entries removed while listeners run go back to the pool only when the outermost invocation ends:
// the walk may already hold one of them as its next entry, and a pooled block's first word is
// overwritten by the pool's free list.
int g_InvokeDepth = 0;
dynamic_array<EventEntry*>* g_DeferredEntries = nullptr;

// The count drops at once even when the block is held back, so during an invocation it can be
// lower than the number of blocks still taken from the pool.
void ReleaseEntry(EventEntry* entry)
{
    --g_EventEntriesInUse;
    if (g_InvokeDepth == 0)
    {
        g_EventPool->Deallocate(entry);
        return;
    }
    if (g_DeferredEntries == nullptr)
        g_DeferredEntries = MORVO_NEW(dynamic_array<EventEntry*>, kMemManager)(kMemManager);
    g_DeferredEntries->push_back(entry);
}

void ReleaseDeferredEntries()
{
    if (g_DeferredEntries == nullptr)
        return;
    for (EventEntry* entry : *g_DeferredEntries)
        g_EventPool->Deallocate(entry);
    MORVO_DELETE(g_DeferredEntries, kMemManager);
    g_DeferredEntries = nullptr;
}
} // namespace

void CreateEventManager()
{
    g_EventPool = MORVO_NEW(BlockPool, kMemManager)(false, "EventManager", sizeof(EventEntry), kEventBubbleSize,
                                                      kMemPoolAlloc);
    g_EventEntriesInUse = 0;
}

void DestroyEventManager()
{
    // Blocks held back belong to the pool, so they have to be returned before it is deleted.
    ReleaseDeferredEntries();
    MORVO_DELETE(g_EventPool, kMemManager);
    g_EventPool = nullptr;
    g_EventEntriesInUse = 0;
}

BlockPool* GetEventManager()
{
    return g_EventPool;
}

std::size_t GetEventEntriesInUse()
{
    return g_EventEntriesInUse;
}

// New entries go to the front, so the latest listener is called first and one added by a callback
// is not reached by the walk in progress. If the pool gives no block, the list comes back
// unchanged.
EventEntry* PushEventEntry(EventEntry* first, ObjectEventCallback callback, void* userData)
{
    EventEntry* entry = static_cast<EventEntry*>(g_EventPool->Allocate());
    if (entry == nullptr)
        return first;
    ++g_EventEntriesInUse;
    entry->userData = userData;
    entry->next = first;
    entry->callback = callback;
    return entry;
}

// Removes only the first match, which is the most recent of any duplicates. link addresses the
// pointer that leads to the current entry, so removing the head simply changes first.
EventEntry* RemoveEventEntry(EventEntry* first, ObjectEventCallback callback, void* userData)
{
    EventEntry** link = &first;
    while (*link != nullptr)
    {
        EventEntry* entry = *link;
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            ReleaseEntry(entry);
            break;
        }
        link = &entry->next;
    }
    return first;
}

bool FindEventEntry(const EventEntry* first, ObjectEventCallback callback, void* userData)
{
    for (const EventEntry* entry = first; entry != nullptr; entry = entry->next)
    {
        if (entry->callback == callback && entry->userData == userData)
            return true;
    }
    return false;
}

void InvokeEventEntries(EventEntry* first, Object* sender, int eventKind)
{
    ++g_InvokeDepth;
    EventEntry* entry = first;
    while (entry != nullptr)
    {
        EventEntry* next = entry->next;
        entry->callback(entry->userData, sender, eventKind);
        entry = next;
    }
    // A nested invocation going from depth 2 to 1 releases nothing, because the outer walk may
    // still hold a removed entry.
    if (--g_InvokeDepth == 0)
        ReleaseDeferredEntries();
}

void FreeEventList(EventEntry* first)
{
    while (first != nullptr)
    {
        EventEntry* next = first->next;
        ReleaseEntry(first);
        first = next;
    }
}
