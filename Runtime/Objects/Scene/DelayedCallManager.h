#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstddef>
#include <cstdint>
#include <map>

class BlockPool;

typedef void (*DelayedCallback)(Object* object, void* userData);
typedef void (*DelayedCallCleanup)(void* userData);
// Compares an entry's user data with the match data of a cancel or query.
typedef bool (*DelayedCallMatch)(void* userData, void* matchData);

// Run modes: the points of the frame at which the player loop runs the queue. kWaitForNextFrame
// is not a run point: it holds a call until the next frame.
enum DelayedCallMode : int
{
    kRunFixedFrameRate = 1,
    kRunDynamicFrameRate = 2,
    kRunStartupFrame = 4,
    kWaitForNextFrame = 8,
    kAfterLoadingCompleted = 16,
    kEndOfFrame = 32,
};

struct DelayedCall
{
    float time;
    // The call may not run before this frame; -1 = any frame.
    int frame;
    float repeatRate;
    bool repeat;
    void* userData;
    DelayedCallback callback;
    DelayedCallCleanup cleanup;
    std::int32_t object;
    int modes;
    // The update counter when the entry was made: entries wait for the next update.
    int stamp;
    // The update counter of the entry's last run. An entry runs at most once per update, so a
    // repeating call that fell far behind cannot keep one update busy.
    int lastRunUpdate;
};

// Queue nodes come from one process-wide block pool ("mempoolalloc", 32768-byte bubbles, label
// PoolAlloc) made on first use and freed with the other registered pools at shut-down.
void* AllocateDelayedCallNode(std::size_t size);
void FreeDelayedCallNode(void* node, std::size_t size);

template <typename T>
class DelayedCallNodeAllocator
{
public:
    typedef T value_type;
    DelayedCallNodeAllocator() noexcept = default;
    template <typename U>
    DelayedCallNodeAllocator(const DelayedCallNodeAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(AllocateDelayedCallNode(count * sizeof(T))); }
    void deallocate(T* pointer, std::size_t count) { FreeDelayedCallNode(pointer, count * sizeof(T)); }
    template <typename U>
    bool operator==(const DelayedCallNodeAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const DelayedCallNodeAllocator<U>&) const noexcept
    {
        return false;
    }
};

// Queued calls of plain functions, due at a time on the game clock, optionally repeating, each
// tied to an object that must still exist when the call is due (class 98, manager slot 8).
// Main thread only. It has no serialized fields of its own: it transfers as a GlobalGameManager.
class DelayedCallManager : public GlobalGameManager
{
public:
    typedef std::multimap<float, DelayedCall, std::less<float>,
                          DelayedCallNodeAllocator<std::pair<const float, DelayedCall>>>
        Queue;

    DelayedCallManager(MemoryLabel label, ObjectCreationMode mode);
    // Runs ClearAll.
    ~DelayedCallManager() override;
    int GetClassIDVirtual() const override { return ClassID::DelayedCallManager; }

    // Runs every due entry whose modes share a bit with the mask.
    void Update(int modeMask);
    // A delay of exactly 0 makes the call due at the first run of a matching mode.
    void CallDelayed(DelayedCallback callback, std::int32_t objectInstanceID, float delay, void* userData,
                     float repeatRate, DelayedCallCleanup cleanup, int modes);
    // Removes the matching entries of the object and callback (every one when match is null),
    // calling the clean-up of each removed entry that has one and user data.
    void CancelCallDelayed(std::int32_t objectInstanceID, DelayedCallback callback, DelayedCallMatch match,
                           void* matchData);
    void CancelCallDelayedPair(std::int32_t objectInstanceID, DelayedCallback callbackA, DelayedCallback callbackB);
    bool HasDelayedCall(std::int32_t objectInstanceID, DelayedCallback callback, DelayedCallMatch match,
                        void* matchData) const;
    // Calls every clean-up that has user data, no callback; then empties the queue.
    void ClearAll();

    std::size_t GetQueuedCount() const { return m_Queue.size(); }
    int GetUpdateCounter() const { return m_UpdateCounter; }

private:
    // Moves the next-entry iterator on when it names the entry.
    Queue::iterator Remove(Queue::iterator entry);

    Queue m_Queue;
    Queue::iterator m_NextEntry;
    int m_UpdateCounter = 0;
};

Object* ProduceDelayedCallManager(MemoryLabel label, ObjectCreationMode mode);
// The manager of slot 8, or null.
DelayedCallManager* GetDelayedCallManager();
// Queues DestroyObjectImmediate of the object (0 for null) after the delay, in run modes 1 and 2.
// Does nothing without a delayed call manager.
void DestroyObjectDelayed(Object* object, float delay);
