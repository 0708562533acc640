/*
 * Connects a cache of freed blocks to one heap and gives everything back on Detach. Waiting blocks
 * sit in one linked list per size class, with m_Room counting the places left. Pins hold on to
 * pools of that heap; Detach returns the lists and then the pins under the heap's mutex.
 */
#include "Runtime/Foundation/Memory/ThreadHeapCache.h"

#include "Runtime/Foundation/Threads/Mutex.h"

ThreadHeapCache::ThreadHeapCache()
{
    for (int sizeClass = 0; sizeClass < kClassCount; ++sizeClass)
        m_Room[sizeClass] = ClassRoom(sizeClass);
}

ThreadHeapCache::~ThreadHeapCache()
{
    Detach();
}

void ThreadHeapCache::Attach(DynamicHeapAllocator* heap)
{
    Detach();
    m_Heap = heap;
    heap->RegisterCache(this);
}

void ThreadHeapCache::Detach()
{
    if (m_Heap == nullptr)
        return;
    MutexLock lock(m_Heap->m_Mutex);
    for (int sizeClass = 0; sizeClass < kClassCount; ++sizeClass)
    {
        while (WaitingBlock* block = m_Waiting[sizeClass])
        {
            // The link is read first, because the block's memory belongs to the heap again after
            // the next call.
            m_Waiting[sizeClass] = block->next;
            m_Heap->TakeBackCachedBlock(block);
        }
        m_Room[sizeClass] = ClassRoom(sizeClass);
    }
    // After the blocks: a pool emptied by them goes back with its last pin.
    for (Pin& pin : m_Pins)
    {
        if (pin.pool != nullptr)
            m_Heap->Unpin(pin.pool);
        pin = Pin{};
    }
    m_NextPin = 0;
    m_Heap->UnregisterCache(this);
    m_UsedBytes.store(0, std::memory_order_relaxed);
    m_LiveBlocks.store(0, std::memory_order_relaxed);
    m_Heap = nullptr;
}

bool ThreadHeapCache::FreeThroughHeap(void* pointer)
{
    return m_Heap != nullptr && m_Heap->TryDeallocateToCache(this, pointer);
}

std::size_t ThreadHeapCache::WaitingBlockCount() const
{
    // A class with room for 32 blocks and 30 places left has 2 waiting.
    std::size_t count = 0;
    for (int sizeClass = 0; sizeClass < kClassCount; ++sizeClass)
        count += ClassRoom(sizeClass) - m_Room[sizeClass];
    return count;
}

bool ThreadHeapCache::IsPinned(const DynamicHeapAllocator::Pool* pool) const
{
    for (const Pin& pin : m_Pins)
        if (pin.pool == pool)
            return true;
    return false;
}

void ThreadHeapCache::PinLocked(DynamicHeapAllocator::Pool* pool)
{
    if (IsPinned(pool))
        return;
    // Slots are reused in a ring, so the oldest pin gives way, whether or not it was used
    // recently.
    Pin& slot = m_Pins[m_NextPin];
    m_NextPin = (m_NextPin + 1) % kPinCount;
    if (slot.pool != nullptr)
        m_Heap->Unpin(slot.pool);
    ++pool->pins;
    slot = Pin{pool->memory, pool->memory + pool->size, pool};
}
