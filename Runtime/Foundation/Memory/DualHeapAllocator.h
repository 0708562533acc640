#pragma once

#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <atomic>

// Blocks of a main-thread heap freed on other threads: only queued there, and
// released by the main thread (its next allocation from the group, the end of
// the frame, or its detach). The queue's storage lives in the other-thread heap.
// Its lock is the main-thread heap's index lock (see PushIfOwned).
class DeferredFreeQueue
{
public:
    DeferredFreeQueue(DynamicHeapAllocator* mainHeap, DynamicHeapAllocator* threadHeap);
    ~DeferredFreeQueue();

    void Push(void* pointer);
    // Under one lock: queues the block when it lies in the main-thread heap
    // (false, nothing queued, otherwise).
    bool PushIfOwned(void* pointer);
    void Flush();
    // Returns the storage to the other-thread heap; the queue stays usable.
    void ReleaseStorage();
    bool IsPending() const { return m_MainHeap->HasDeferredFrees(); }
    std::size_t Capacity();
    std::size_t Count();

private:
    void** m_Blocks = nullptr;
    std::size_t m_Count = 0;
    std::size_t m_Capacity = 0;
    void PushLocked(void* pointer);

    DynamicHeapAllocator* m_MainHeap;
    DynamicHeapAllocator* m_ThreadHeap;
    Mutex& m_Mutex;
};

// A group's front: the unlocked main-thread heap serves the main thread, the
// locked other-thread heap every other thread.
class DualHeapAllocator final : public MemoryAllocator
{
public:
    DualHeapAllocator(const char* name, DynamicHeapAllocator* mainHeap, DynamicHeapAllocator* threadHeap);
    ~DualHeapAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Contains(const void* pointer) override;
    bool TryDeallocate(void* pointer) override;
    // For another thread's free that the other-thread heap has refused: queues
    // the block when it lies in the main-thread heap.
    bool QueueIfMainHeapBlock(void* pointer);
    bool VerifyHeap() override;
    std::size_t UsedBytes() override;
    std::size_t UsedBytesWithOverhead() override;
    std::size_t ReservedBytes() override;
    std::size_t PeakUsedBytes() override;
    std::size_t BlockSize(const void* pointer) override;
    void* HeaderOf(const void* pointer) override;
    void DetachThread() override;
    void EndOfFrame(bool releaseMemory) override;

    // The main heap carries the flag: the main thread's fast path reads it
    // there without a look at the queue.
    bool HasPendingFrees() const { return m_MainHeap->HasDeferredFrees(); }
    // Allocate for a caller known to be the main thread.
    void* AllocateOnMainThread(std::size_t size, std::size_t alignment)
    {
        if (m_MainHeap->HasDeferredFrees())
            if (DeferredFreeQueue* queue = m_Queue.load(std::memory_order_acquire))
                queue->Flush();
        return m_MainHeap->Allocate(size, alignment);
    }

    DynamicHeapAllocator* MainHeap() const { return m_MainHeap; }
    DynamicHeapAllocator* ThreadHeap() const { return m_ThreadHeap; }
    DeferredFreeQueue* Queue() const { return m_Queue.load(std::memory_order_acquire); }

private:
    DynamicHeapAllocator* OwnHeap() const;
    DeferredFreeQueue* QueueCreatingIfNeeded();
    void PushDeferred(void* pointer);

    DynamicHeapAllocator* m_MainHeap;
    DynamicHeapAllocator* m_ThreadHeap;
    std::atomic<DeferredFreeQueue*> m_Queue{nullptr};
    Mutex m_QueueCreation;
};
