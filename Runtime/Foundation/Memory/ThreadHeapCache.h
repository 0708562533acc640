#pragma once

#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// One thread's front to a locked heap: the small blocks the thread frees wait
// here, by size class, and serve its next requests of their class, with no
// lock and no shared write. Only the owning thread calls Allocate, Free and
// FreeThroughHeap; Attach and Detach run on it too.
//
// A waiting block stays allocated in its pool (so the pool stays too) and
// counts as free in every statistic: the cache keeps its thread's share of
// the heap's used bytes and live blocks in counters that only this thread
// writes and the heap adds to its own when asked. Frees without the lock are
// taken only for blocks of the few pools the cache has pinned under the lock
// (a pinned pool is never released), and only after the block proves to be a
// live small block of that pool, as the heap's own checks ask.
class ThreadHeapCache
{
public:
    ThreadHeapCache();
    ~ThreadHeapCache();
    ThreadHeapCache(const ThreadHeapCache&) = delete;
    ThreadHeapCache& operator=(const ThreadHeapCache&) = delete;

    void Attach(DynamicHeapAllocator* heap);
    // Gives every waiting block and pin back to the heap and folds this
    // thread's share of the statistics into the heap's own counters.
    void Detach();
    DynamicHeapAllocator* Heap() const { return m_Heap; }

    // Null when no block of the request's class waits.
    [[gnu::always_inline]] void* Allocate(std::size_t size, std::size_t alignment);
    // False (nothing changed) when the block is not one to keep here without
    // the lock; FreeThroughHeap then decides under the lock.
    [[gnu::always_inline]] bool Free(void* pointer);
    // True when the heap held the block: it now waits here or is freed.
    bool FreeThroughHeap(void* pointer);
    // Whether the address lies in one of the pools this cache has pinned (all
    // of them the heap's): such a block is no other heap's.
    bool InPinnedPool(const void* pointer) const
    {
        const char* address = static_cast<const char*>(pointer);
        for (const Pin& pin : m_Pins)
            if (address >= pin.memory && address < pin.end)
                return true;
        return false;
    }

    std::size_t WaitingBlockCount() const;
    std::int64_t UsedBytesShare() const { return m_UsedBytes.load(std::memory_order_relaxed); }
    std::int64_t LiveBlocksShare() const { return m_LiveBlocks.load(std::memory_order_relaxed); }

    static constexpr int kPinCount = 4;

private:
    friend class DynamicHeapAllocator;
    static constexpr int kClassCount = DynamicHeapAllocator::kSizeClassCount;

    // The block's first two words take the place of its header (with or
    // without 8 bytes of padding) and hold a value no header has, so that a
    // second free of the block is refused.
    struct WaitingBlock
    {
        std::uint64_t marker;
        std::uint64_t paddedMarker;
        WaitingBlock* next;
    };
    static constexpr std::uint64_t kWaitingMarker = ~std::uint64_t(0) - 3;
    struct Pin
    {
        const char* memory;
        const char* end;
        DynamicHeapAllocator::Pool* pool;
    };
    // About 16 KB per class, 16 to 128 blocks (at most about 1 MB per cache).
    // A thread that keeps a thousand blocks of mixed sizes alive holds a dozen
    // or so per class, and its frees and requests of a class wander up and
    // down around that: with less room its lists ran empty or full often
    // enough for the heap's lock to be a large part of its allocation time.
    static constexpr std::uint8_t ClassRoom(int sizeClass)
    {
        std::size_t room = 16384 / ((sizeClass + 1) * DynamicHeapAllocator::kSizeClassStep);
        return static_cast<std::uint8_t>(room > 128 ? 128 : (room < 16 ? 16 : room));
    }
    void Keep(int sizeClass, char* raw, std::size_t size)
    {
        WaitingBlock* block = reinterpret_cast<WaitingBlock*>(raw);
        *block = WaitingBlock{kWaitingMarker, kWaitingMarker, m_Waiting[sizeClass]};
        m_Waiting[sizeClass] = block;
        --m_Room[sizeClass];
        AddShare(-static_cast<std::int64_t>(size), -1);
    }
    // Only this thread writes the shares: no read-modify-write needed.
    void AddShare(std::int64_t bytes, std::int64_t blocks)
    {
        m_UsedBytes.store(m_UsedBytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
        m_LiveBlocks.store(m_LiveBlocks.load(std::memory_order_relaxed) + blocks, std::memory_order_relaxed);
    }
    bool IsPinned(const DynamicHeapAllocator::Pool* pool) const;
    // Under the heap's lock: pins the pool, letting go of the oldest pin.
    void PinLocked(DynamicHeapAllocator::Pool* pool);

    DynamicHeapAllocator* m_Heap = nullptr;
    // The heap's list of caches (under its lock).
    ThreadHeapCache* m_NextCache = nullptr;
    ThreadHeapCache* m_PreviousCache = nullptr;
    std::atomic<std::int64_t> m_UsedBytes{0};
    std::atomic<std::int64_t> m_LiveBlocks{0};
    Pin m_Pins[kPinCount] = {};
    int m_NextPin = 0;
    WaitingBlock* m_Waiting[kClassCount] = {};
    std::uint8_t m_Room[kClassCount] = {};
};

inline void* ThreadHeapCache::Allocate(std::size_t size, std::size_t alignment)
{
    if (!DynamicHeapAllocator::FitsSizeClass(size, alignment))
        return nullptr;
    int sizeClass = DynamicHeapAllocator::SizeClassOf(size);
    WaitingBlock* block = m_Waiting[sizeClass];
    if (block == nullptr)
    {
        // Blocks often wait one class above the one they were carved for (see
        // DynamicHeapAllocator::AllocateFromSizeClass).
        if (sizeClass + 1 >= kClassCount || m_Waiting[sizeClass + 1] == nullptr)
            return nullptr;
        block = m_Waiting[++sizeClass];
    }
    m_Waiting[sizeClass] = block->next;
    ++m_Room[sizeClass];
    AddShare(static_cast<std::int64_t>(size), 1);
    return DynamicHeapAllocator::PlaceSizeClassBlock(block, size, alignment,
                                                     DynamicHeapAllocator::ClassBits(sizeClass));
}

inline bool ThreadHeapCache::Free(void* pointer)
{
    char* user = static_cast<char*>(pointer);
    for (const Pin& pin : m_Pins)
    {
        if (!DynamicHeapAllocator::InPoolRange(pin.memory, pin.end, user))
            continue;
        char* raw;
        std::size_t size;
        int sizeClass = DynamicHeapAllocator::ClassBlockOf(user, &raw, &size);
        if (sizeClass < 0 || m_Room[sizeClass] == 0)
            return false;
        Keep(sizeClass, raw, size);
        return true;
    }
    return false;
}
