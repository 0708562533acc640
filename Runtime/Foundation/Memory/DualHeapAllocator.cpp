/*
 * Splits one allocator over two heaps: the main thread allocates from one, the other threads from
 * the second. The main thread may free into either heap directly, but another thread must not free
 * a main-heap block, so it puts the pointer in a DeferredFreeQueue. The queue is created on first
 * need, shares the main heap's index mutex, and raises a flag on that heap while frees are
 * waiting. Flush empties it at the end of a frame, when the main thread detaches and on
 * destruction.
 */
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"

#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/MainThread.h"

#include <cstring>

static constexpr std::size_t kMinimumQueueCapacity = 128;

DeferredFreeQueue::DeferredFreeQueue(DynamicHeapAllocator* mainHeap, DynamicHeapAllocator* threadHeap)
    : m_MainHeap(mainHeap), m_ThreadHeap(threadHeap), m_Mutex(mainHeap->IndexMutex())
{
}

DeferredFreeQueue::~DeferredFreeQueue()
{
    ReleaseStorage();
}

void DeferredFreeQueue::Push(void* pointer)
{
    MutexLock lock(m_Mutex);
    PushLocked(pointer);
}

// Ownership test and push happen under one lock. True means the address belongs to the main heap
// and the caller is finished with it.
bool DeferredFreeQueue::PushIfOwned(void* pointer)
{
    MutexLock lock(m_Mutex);
    if (!m_MainHeap->OwnsAddressLocked(pointer))
        return false;
    PushLocked(pointer);
    return true;
}

void DeferredFreeQueue::PushLocked(void* pointer)
{
    if (m_Count == m_Capacity)
    {
        // Doubles with a floor: capacity 0 becomes 128, then 256. The array comes from the thread
        // heap because pushes come from threads that may not allocate from the main heap.
        std::size_t capacity = m_Capacity * 2 > kMinimumQueueCapacity ? m_Capacity * 2 : kMinimumQueueCapacity;
        void** blocks = static_cast<void**>(m_ThreadHeap->Reallocate(m_Blocks, capacity * sizeof(void*), 8));
        if (blocks == nullptr)
        {
            // Without room to queue it the block stays allocated: a leak, never a
            // free of main-thread memory from this thread.
            return;
        }
        // Stored only after the null check, so a failed growth keeps the array and the entries
        // already queued.
        m_Blocks = blocks;
        m_Capacity = capacity;
    }
    m_Blocks[m_Count++] = pointer;
    m_MainHeap->SetDeferredFrees(true);
}

void DeferredFreeQueue::Flush()
{
    MutexLock lock(m_Mutex);
    // Cleared under the same lock that Push sets it under, so a push that waits for this flush
    // raises it again.
    m_MainHeap->SetDeferredFrees(false);
    // On the main thread the queued blocks are freed as its own frees are: a
    // small block that proves live goes to its class's list without the
    // general path's look-up (the heap's lock, which the lists would need on
    // another thread, is this one).
    bool mainThread = CurrentThreadIsMainThread();
    for (std::size_t i = 0; i < m_Count; ++i)
        if (!(mainThread && m_MainHeap->FreeToSizeClass(m_Blocks[i])))
            m_MainHeap->Deallocate(m_Blocks[i]);
    // Only the count is reset; the array stays for later pushes.
    m_Count = 0;
}

// Frees the array, not the blocks listed in it; entries still queued are forgotten. Flush
// therefore has to come first.
void DeferredFreeQueue::ReleaseStorage()
{
    MutexLock lock(m_Mutex);
    m_ThreadHeap->Deallocate(m_Blocks);
    m_Blocks = nullptr;
    m_Capacity = 0;
    m_Count = 0;
}

std::size_t DeferredFreeQueue::Capacity()
{
    MutexLock lock(m_Mutex);
    return m_Capacity;
}

std::size_t DeferredFreeQueue::Count()
{
    MutexLock lock(m_Mutex);
    return m_Count;
}

DualHeapAllocator::DualHeapAllocator(const char* name, DynamicHeapAllocator* mainHeap,
                                     DynamicHeapAllocator* threadHeap)
    : MemoryAllocator(name), m_MainHeap(mainHeap), m_ThreadHeap(threadHeap)
{
}

// Both heaps must still be alive here: flushing frees into the main heap, and deleting the queue
// returns its array to the thread heap.
DualHeapAllocator::~DualHeapAllocator()
{
    DeferredFreeQueue* queue = m_Queue.exchange(nullptr);
    if (queue != nullptr)
    {
        queue->Flush();
        DeleteWithLabel(queue, kMemManager);
    }
}

DynamicHeapAllocator* DualHeapAllocator::OwnHeap() const
{
    return CurrentThreadIsMainThread() ? m_MainHeap : m_ThreadHeap;
}

DeferredFreeQueue* DualHeapAllocator::QueueCreatingIfNeeded()
{
    // The acquire load pairs with the release store below, so a thread that sees the pointer also
    // sees a fully constructed queue. The second load, under the lock, keeps two threads from each
    // creating one.
    DeferredFreeQueue* queue = m_Queue.load(std::memory_order_acquire);
    if (queue != nullptr)
        return queue;
    MutexLock lock(m_QueueCreation);
    queue = m_Queue.load(std::memory_order_acquire);
    if (queue == nullptr)
    {
        queue = MORVO_NEW(DeferredFreeQueue, kMemManager)(m_MainHeap, m_ThreadHeap);
        m_Queue.store(queue, std::memory_order_release);
    }
    return queue;
}

void* DualHeapAllocator::Allocate(std::size_t size, std::size_t alignment)
{
    if (CurrentThreadIsMainThread())
        return AllocateOnMainThread(size, alignment);
    return m_ThreadHeap->Allocate(size, alignment);
}

// A block of the caller's own heap is resized there; any other is moved into the caller's heap. If
// a worker shrinks a main-heap block from 100 to 40 bytes, 40 are copied and the old block is
// queued. When the new allocation fails, the old block stays valid and null is returned.
void* DualHeapAllocator::Reallocate(void* pointer, std::size_t size, std::size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    DynamicHeapAllocator* own = OwnHeap();
    if (own->Contains(pointer))
        return own->Reallocate(pointer, size, alignment);
    // Both heaps share the block layout, so either one reads the old size.
    std::size_t oldSize = m_ThreadHeap->BlockSize(pointer);
    void* moved = own->Allocate(size, alignment);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, pointer, oldSize < size ? oldSize : size);
    // Must follow the copy, since the old block may be reused once it is released.
    Deallocate(pointer);
    return moved;
}

void DualHeapAllocator::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    bool mainThread = CurrentThreadIsMainThread();
    DynamicHeapAllocator* own = mainThread ? m_MainHeap : m_ThreadHeap;
    if (own->TryDeallocate(pointer))
        return;
    if (mainThread)
        m_ThreadHeap->Deallocate(pointer);
    else
        PushDeferred(pointer);
}

// Reached only off the main thread. If no queue could be created the block stays allocated, as
// when the queue cannot grow.
void DualHeapAllocator::PushDeferred(void* pointer)
{
    DeferredFreeQueue* queue = QueueCreatingIfNeeded();
    if (queue != nullptr)
        queue->Push(pointer);
}

// Returns false for null or a pointer neither heap recognises, so a caller can try elsewhere. Off
// the main thread, true may mean queued rather than already freed.
bool DualHeapAllocator::TryDeallocate(void* pointer)
{
    if (pointer == nullptr)
        return false;
    if (CurrentThreadIsMainThread())
        return m_MainHeap->TryDeallocate(pointer) || m_ThreadHeap->TryDeallocate(pointer);
    return m_ThreadHeap->TryDeallocate(pointer) || QueueIfMainHeapBlock(pointer);
}

bool DualHeapAllocator::QueueIfMainHeapBlock(void* pointer)
{
    // The main heap's block headers belong to the main thread, which may be
    // freeing a neighbour right now; the main thread checks the block itself
    // when it empties the queue.
    DeferredFreeQueue* queue = m_Queue.load(std::memory_order_acquire);
    if (queue != nullptr)
        return queue->PushIfOwned(pointer);
    // Asked before a queue exists, so that a foreign pointer does not cause one to be created.
    if (!m_MainHeap->OwnsAddress(pointer))
        return false;
    PushDeferred(pointer);
    return true;
}

bool DualHeapAllocator::Contains(const void* pointer)
{
    DynamicHeapAllocator* own = OwnHeap();
    if (own->Contains(pointer))
        return true;
    if (m_ThreadHeap != own && m_ThreadHeap->Contains(pointer))
        return true;
    // Another thread tests the main heap by address only, because its block headers are the main
    // thread's to touch.
    return m_MainHeap != own && m_MainHeap->OwnsAddress(pointer);
}

bool DualHeapAllocator::VerifyHeap()
{
    bool sound = m_ThreadHeap->VerifyHeap();
    // Off the main thread the result covers the thread heap alone. The call stands left of && so
    // that the main heap is checked even after the other has failed.
    if (CurrentThreadIsMainThread())
        sound = m_MainHeap->VerifyHeap() && sound;
    return sound;
}

std::size_t DualHeapAllocator::UsedBytes()
{
    return m_MainHeap->UsedBytes() + m_ThreadHeap->UsedBytes();
}

std::size_t DualHeapAllocator::UsedBytesWithOverhead()
{
    return m_MainHeap->UsedBytesWithOverhead() + m_ThreadHeap->UsedBytesWithOverhead();
}

std::size_t DualHeapAllocator::ReservedBytes()
{
    return m_MainHeap->ReservedBytes() + m_ThreadHeap->ReservedBytes();
}

// Adds two peaks that may have occurred at different times, so the sum can exceed the highest
// combined use: 10 MB early in one and 6 MB later in the other report 16 MB.
std::size_t DualHeapAllocator::PeakUsedBytes()
{
    return m_MainHeap->PeakUsedBytes() + m_ThreadHeap->PeakUsedBytes();
}

// The shared block layout lets the main heap answer for blocks of either heap; HeaderOf relies on
// the same.
std::size_t DualHeapAllocator::BlockSize(const void* pointer)
{
    return m_MainHeap->BlockSize(pointer);
}

void* DualHeapAllocator::HeaderOf(const void* pointer)
{
    return m_MainHeap->HeaderOf(pointer);
}

// The queue is flushed on each call, while memory is given back only on request. The queue's array
// returns to the thread heap before that heap releases its waiting blocks.
void DualHeapAllocator::EndOfFrame(bool releaseMemory)
{
    DeferredFreeQueue* queue = m_Queue.load(std::memory_order_acquire);
    if (queue != nullptr)
    {
        queue->Flush();
        if (releaseMemory)
            queue->ReleaseStorage();
    }
    if (releaseMemory && CurrentThreadIsMainThread())
        m_MainHeap->ReleaseWaitingBlocks();
    if (releaseMemory)
        m_ThreadHeap->ReleaseWaitingBlocks();
}

void DualHeapAllocator::DetachThread()
{
    if (!CurrentThreadIsMainThread())
        return;
    // The exchange unhooks the queue before it is emptied, so a later deferred free starts a new
    // one.
    DeferredFreeQueue* queue = m_Queue.exchange(nullptr, std::memory_order_acq_rel);
    if (queue == nullptr)
        return;
    queue->Flush();
    DeleteWithLabel(queue, kMemManager);
}

