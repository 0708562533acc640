#pragma once

#include "Runtime/Objects/BaseObject.h"

class BlockPool;

// One listener of an object's event list. Entries come from the event manager's pool.
struct EventEntry
{
    void* userData;
    EventEntry* next;
    ObjectEventCallback callback;
};

// The pool of event entries (block pool "EventManager", 4096-byte bubbles under PoolAlloc). Made
// and destroyed by the runtime registry; destroying it frees all bubbles at once.
void CreateEventManager();
void DestroyEventManager();
BlockPool* GetEventManager();
// Entries taken from the pool and not yet returned.
std::size_t GetEventEntriesInUse();

// List operations behind Object's event methods. Each answers the list's new first entry.
EventEntry* PushEventEntry(EventEntry* first, ObjectEventCallback callback, void* userData);
EventEntry* RemoveEventEntry(EventEntry* first, ObjectEventCallback callback, void* userData);
bool FindEventEntry(const EventEntry* first, ObjectEventCallback callback, void* userData);
// Reads each entry's successor before calling it, so a callback may remove its own entry.
void InvokeEventEntries(EventEntry* first, Object* sender, int eventKind);
void FreeEventList(EventEntry* first);
