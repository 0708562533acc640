/*
 * Runs plain functions later on the game clock. CallDelayed puts an entry into a multimap keyed by
 * due time, and Update walks from the earliest key up to the current time, running the entries
 * whose mode, frame and counters allow it. An entry names its object by instance ID, so a call
 * whose object has gone is dropped with its clean-up instead of being run. Callbacks may queue or
 * cancel calls in the middle of Update, which is why single entries are erased through Remove and
 * the walk's next position is kept in the member m_NextEntry.
 */
#include "Runtime/Objects/Scene/DelayedCallManager.h"

#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace
{
constexpr std::size_t kNodeBubbleSize = 32768;
BlockPool* g_NodePool = nullptr;

BlockPool& NodePool(std::size_t nodeSize)
{
    // The first request fixes the block size for the life of the pool; later sizes passed in are
    // ignored here, so callers have to compare with GetBlockSize themselves.
    if (g_NodePool == nullptr)
    {
        g_NodePool = MORVO_NEW(BlockPool, kMemPoolAlloc)(true, "mempoolalloc", nodeSize, kNodeBubbleSize, kMemPoolAlloc);
        RegisterBlockPool(g_NodePool, &g_NodePool);
    }
    return *g_NodePool;
}

void CallCleanup(const DelayedCall& call)
{
    if (call.cleanup != nullptr && call.userData != nullptr)
        call.cleanup(call.userData);
}

// The queue's key. A time that is not a number (a script's NaN delay, or minus infinity plus an
// infinite repeat rate) compares neither before nor after any other, which breaks the multimap's
// order: calls queued while it waits land behind later ones. It is due at once, as the update's
// "not below" test already treated it, so it sorts first.
float QueueTime(float time)
{
    return std::isnan(time) ? -std::numeric_limits<float>::infinity() : time;
}

void DestroyObjectCallback(Object* object, void*)
{
    DestroyObjectImmediate(object, false);
}
} // namespace

// The queue only ever asks for single nodes of one size; anything else comes from the heap.
void* AllocateDelayedCallNode(std::size_t size)
{
    BlockPool& pool = NodePool(size);
    if (size == pool.GetBlockSize())
        return pool.Allocate();
    return MORVO_MALLOC(kMemPoolAlloc, size);
}

void FreeDelayedCallNode(void* node, std::size_t size)
{
    // This repeats the size test of AllocateDelayedCallNode, so the caller must pass the size it
    // allocated with: that size alone decides whether the node goes back to the pool or to the
    // heap.
    if (g_NodePool != nullptr && size == g_NodePool->GetBlockSize())
        g_NodePool->Deallocate(node);
    else
        MORVO_FREE(kMemPoolAlloc, node);
}

// m_Queue is declared before m_NextEntry in the class, so the queue already exists when its end is
// taken here.
DelayedCallManager::DelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_NextEntry(m_Queue.end())
{
}

DelayedCallManager::~DelayedCallManager()
{
    ClearAll();
}

Object* ProduceDelayedCallManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(DelayedCallManager, label)(label, mode);
}

DelayedCallManager* GetDelayedCallManager()
{
    return static_cast<DelayedCallManager*>(GetManagerFromContext(kDelayedCallManagerSlot));
}

DelayedCallManager::Queue::iterator DelayedCallManager::Remove(Queue::iterator entry)
{
    // Erasing invalidates only the erased node's iterator. If that is the one Update will visit
    // next, it has to step on first, or the walk would continue from a freed node.
    if (entry == m_NextEntry)
        ++m_NextEntry;
    return m_Queue.erase(entry);
}

void DelayedCallManager::CallDelayed(DelayedCallback callback, std::int32_t objectInstanceID, float delay,
                                     void* userData, float repeatRate, DelayedCallCleanup cleanup, int modes)
{
    // A zero delay is moved one second into the past: at game time 10 the key becomes 9, so the
    // call sorts ahead of entries due at 10 and already counts as due.
    if (delay == 0.0f)
        delay = -1.0f;
    DelayedCall call;
    call.time = QueueTime(static_cast<float>(GetActiveGameTime() + static_cast<double>(delay)));
    call.frame = (modes & kWaitForNextFrame) != 0 ? GetGameFrameCount() + 1 : -1;
    call.repeatRate = repeatRate;
    call.repeat = repeatRate != 0.0f;
    call.userData = userData;
    call.callback = callback;
    call.cleanup = cleanup;
    call.object = objectInstanceID;
    call.modes = modes;
    // An entry queued by a callback during update 7 gets stamp 7 and is passed over until update
    // 8, even when its time is already due. lastRunUpdate starts one lower so that it does not
    // block that first run.
    call.stamp = m_UpdateCounter;
    call.lastRunUpdate = m_UpdateCounter - 1;
    // Equal keys go after the entries already queued, so equal times keep their insertion order.
    m_Queue.insert(Queue::value_type(call.time, call));
}

void DelayedCallManager::Update(int modeMask)
{
    const float time = static_cast<float>(GetActiveGameTime());
    const int frame = GetGameFrameCount();
    const int counter = ++m_UpdateCounter;
    Queue::iterator entry = m_Queue.begin();
    // Keys ascend, so the first one above the current time ends the walk. The negated comparison
    // also lets a key equal to the time through.
    while (entry != m_Queue.end() && !(time < entry->first))
    {
        // Kept in a member, not a local, so that a cancel made inside a callback can move it
        // through Remove.
        m_NextEntry = std::next(entry);
        DelayedCall& call = entry->second;
        const bool runnable = (call.modes & modeMask) != 0 && call.stamp != counter &&
                              call.lastRunUpdate != counter && (call.frame == -1 || call.frame <= frame);
        if (runnable)
        {
            Object* object = FindObjectByInstanceID(call.object);
            if (object == nullptr)
            {
                // The reference points into the queue node, so the entry is copied before Remove
                // frees that node.
                const DelayedCall dropped = call;
                Remove(entry);
                CallCleanup(dropped);
            }
            else if (call.repeat)
            {
                DelayedCall next = call;
                // The next time counts from the old due time, not from now, so the rhythm does not
                // drift. With key 5, rate 0.5 and current time 7 the next key is 5.5, and the
                // backlog is worked off by one run per update.
                next.time = QueueTime(entry->first + call.repeatRate);
                if ((call.modes & kWaitForNextFrame) != 0)
                    next.frame = frame + 1;
                next.lastRunUpdate = counter;
                // The next run is queued before the callback is called, so the callback can cancel
                // its own repetition with CancelCallDelayed.
                m_Queue.insert(Queue::value_type(next.time, next));
                Remove(entry);
                next.callback(object, next.userData);
            }
            else
            {
                const DelayedCall single = call;
                // A single call leaves the queue before it runs, so a cancel from its own callback
                // cannot find it and its clean-up is not called a second time.
                Remove(entry);
                single.callback(object, single.userData);
                CallCleanup(single);
            }
        }
        entry = m_NextEntry;
    }
    m_NextEntry = m_Queue.end();
}

void DelayedCallManager::CancelCallDelayed(std::int32_t objectInstanceID, DelayedCallback callback,
                                           DelayedCallMatch match, void* matchData)
{
    for (Queue::iterator entry = m_Queue.begin(); entry != m_Queue.end();)
    {
        const DelayedCall& call = entry->second;
        if (call.object == objectInstanceID && call.callback == callback &&
            (match == nullptr || match(call.userData, matchData)))
        {
            // The copy keeps the clean-up and user data readable after the node is erased.
            const DelayedCall removed = call;
            entry = Remove(entry);
            CallCleanup(removed);
        }
        else
            ++entry;
    }
}

void DelayedCallManager::CancelCallDelayedPair(std::int32_t objectInstanceID, DelayedCallback callbackA,
                                               DelayedCallback callbackB)
{
    for (Queue::iterator entry = m_Queue.begin(); entry != m_Queue.end();)
    {
        const DelayedCall& call = entry->second;
        // User data plays no part here: either callback is enough for a match on the object.
        if (call.object == objectInstanceID && (call.callback == callbackA || call.callback == callbackB))
        {
            const DelayedCall removed = call;
            entry = Remove(entry);
            CallCleanup(removed);
        }
        else
            ++entry;
    }
}

bool DelayedCallManager::HasDelayedCall(std::int32_t objectInstanceID, DelayedCallback callback,
                                        DelayedCallMatch match, void* matchData) const
{
    // The queue is ordered by time, not by object, so a query has to go through the entries one by
    // one.
    for (const Queue::value_type& entry : m_Queue)
    {
        const DelayedCall& call = entry.second;
        if (call.object == objectInstanceID && call.callback == callback &&
            (match == nullptr || match(call.userData, matchData)))
            return true;
    }
    return false;
}

void DelayedCallManager::ClearAll()
{
    for (const Queue::value_type& entry : m_Queue)
        CallCleanup(entry.second);
    m_Queue.clear();
    // When a callback clears the queue during Update, this end position is what stops the walk.
    m_NextEntry = m_Queue.end();
}

void DestroyObjectDelayed(Object* object, float delay)
{
    DelayedCallManager* manager = GetDelayedCallManager();
    if (manager == nullptr)
        return;
    // The object is passed on as an instance ID and looked up again when the call is due, so one
    // destroyed in the meantime is simply dropped. The repeat rate of 0 makes it a single call.
    manager->CallDelayed(&DestroyObjectCallback, InstanceIDOf(object), delay, nullptr, 0.0f, nullptr,
                         kRunFixedFrameRate | kRunDynamicFrameRate);
}
