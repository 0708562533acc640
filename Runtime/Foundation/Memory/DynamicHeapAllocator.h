#pragma once

#include "Runtime/Foundation/Memory/LargeBlockTable.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/Tlsf.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <atomic>
#include <cstdint>
#include <utility>

class ThreadHeapCache;

// A heap of TLSF pools plus large blocks taken straight from the system heap.
//
// Block layout (pools and large blocks alike): the user pointer is aligned as
// asked and preceded by a 64-bit header word: bit 0 padded, bits 1-39 the
// requested size, bits 40-46 the size class + 1 of a block carved for a class
// (0 for other blocks), bits 48-63 a tag derived from the user pointer; when
// padded, the 32-bit word before the header holds the padding between the raw
// block start and the header. Raw start = user - 8 - padding.
//
// Requests of a quarter pool or more bypass the pools. Requests whose gross
// size is below the small split use pools of their own so that small blocks
// do not fragment the large pools. A pool is returned to the system the
// moment its last block is freed.
//
// Ownership is decided by the block, never by the address range alone: a
// pointer into the middle of one of this heap's blocks (a temporary stack's
// spilled allocation freed under another label, say) is not this heap's.
//
// Small blocks (up to 1 KB, alignment up to 16) wait in free lists by size
// class when freed, a bounded number each, and serve the next requests of
// their class without a search of the pool; they still count as free in every
// statistic, and a pool whose last live block goes takes its waiting blocks
// with it. A block carved for a class carries the class in its header, so the
// owner's free of it reads nothing but the header: no pool search, no look at
// the pool's own block structure. Every block given back to its pool loses its
// header first, so a stale header left in free pool memory never passes for a
// live block. A locked heap touches the lists under its lock; a heap without
// locking belongs to the main thread, which alone touches them (and which
// reaches them through the memory system without any further call).
//
// A locked heap may also have thread caches in front of it (ThreadHeapCache):
// their blocks stay allocated in the pools while they wait, count as free in
// every statistic (each cache keeps its thread's share of the totals), and
// keep their pools (and the few pools a cache pins) until the cache lets go.
class DynamicHeapAllocator final : public MemoryAllocator
{
public:
    DynamicHeapAllocator(std::size_t poolSize, std::size_t smallSplit, bool useLocking, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Contains(const void* pointer) override;
    // Contains and Deallocate in one look-up: frees the block and returns true
    // when this heap holds it, returns false and changes nothing otherwise.
    bool TryDeallocate(void* pointer) override;
    // Whether the address lies in one of this heap's pools or large blocks,
    // without reading any block header: safe from any thread, also for a heap
    // without locking whose owner thread is changing its blocks meanwhile.
    bool OwnsAddress(const void* pointer);
    // The lock that guards the pool index and the large-block table, and
    // OwnsAddress for a caller that holds it. A main-thread heap's deferred-free
    // queue shares the lock, so that another thread's free checks the address
    // and queues the block under one lock.
    Mutex& IndexMutex() const { return m_Mutex; }
    bool OwnsAddressLocked(const void* pointer);
    bool VerifyHeap() override;
    void CountFreeBlocksBySize(std::size_t* bins, int binCount) override;
    void CountUsedBlocksBySize(std::size_t* bins, int binCount) override;
    std::size_t BlockSize(const void* pointer) override;
    void* HeaderOf(const void* pointer) override;
    // With thread caches the totals include each cache's share.
    std::size_t UsedBytes() override;
    std::size_t UsedBytesWithOverhead() override;
    std::size_t PeakUsedBytes() override;

    std::size_t PoolSize() const { return m_PoolSize; }
    int PoolCount(bool smallPools);
    std::size_t LargeAllocationCount();

    static constexpr std::size_t kHeaderSize = 8;
    static constexpr int kSizeClassCount = 64;
    static constexpr std::size_t kSizeClassStep = 16;
    static constexpr std::size_t kLargestClassSize = kSizeClassCount * kSizeClassStep;

    // The owner thread's fast paths through the size-class lists: null or
    // false (and nothing changed) when the request needs the general path.
    // The alignment as the caller gave it (0 or a power of two up to 16 is
    // served here).
    [[gnu::always_inline]] void* AllocateFromSizeClass(std::size_t size, std::size_t alignment);
    [[gnu::always_inline]] bool FreeToSizeClass(void* pointer);

    // Whether blocks of this heap freed on other threads wait in a queue for
    // the owner thread (set and cleared by its group's deferred-free queue):
    // the owner's fast paths leave the allocation to the general path then.
    bool HasDeferredFrees() const { return m_DeferredFrees.load(std::memory_order_acquire); }
    void SetDeferredFrees(bool pending) { m_DeferredFrees.store(pending, std::memory_order_release); }

    // Gives the blocks waiting in the size-class lists back to their pools.
    void ReleaseWaitingBlocks();
    std::size_t WaitingBlockCount() const;
    // The own count (the base's counter also holds the blocks waiting in the
    // size-class lists, so the fast paths leave it alone).
    std::size_t LiveAllocationCount() const override { return m_LiveAllocations - WaitingBlockCount(); }

private:
    friend class ThreadHeapCache;
    struct Pool
    {
        Pool* previous;
        Pool* next;
        void* tlsf;
        char* memory;
        std::size_t size;
        // Live blocks and blocks waiting in thread caches; blocks waiting in
        // the heap's own size-class lists do not count.
        std::size_t allocationCount;
        // Thread caches that free into this pool without the lock: it stays
        // while any does, even when empty.
        std::size_t pins;
    };
    struct PoolList
    {
        Pool head; // sentinel of a circular list
    };
    // A freed small block waiting for its next request, kept at its user
    // pointer: the header word in front of it keeps its padded bit (and the
    // padding word) but loses the tag's top bit, which every tag has, so that
    // freeing the block again is not mistaken for a live block's free. Its
    // block holds every request of its class at this user pointer, and with up
    // to 8 bytes of padding from its raw start.
    struct WaitingBlock
    {
        WaitingBlock* next;
        Pool* pool;
    };
    static constexpr std::uint64_t kTagTopBit = std::uint64_t(1) << 63;

    // For sizes that fit a size class (never 0).
    static int SizeClassOf(std::size_t size) { return static_cast<int>((size - 1) / kSizeClassStep); }
    // The largest class whose every request (with up to 8 bytes of padding for
    // 16-byte alignment) fits in a block of that usable size; -1 for none.
    static int SizeClassHeldBy(std::size_t usable)
    {
        if (usable < 2 * kSizeClassStep || usable > kLargestClassSize + 4 * kSizeClassStep)
            return -1;
        int sizeClass = static_cast<int>(usable / kSizeClassStep) - 2;
        return sizeClass < kSizeClassCount ? sizeClass : kSizeClassCount - 1;
    }
    // Small classes keep more blocks waiting than large ones: about 16 KB per
    // class, 16 to 128 blocks (at most about 1 MB in all). A list's length
    // wanders up and down with the frees and requests of its class, and each
    // time it hits empty or full the request takes the pool search: with 8 KB
    // per class that was one request in sixteen of a mixed workload.
    static constexpr std::uint16_t WaitingLimit(int sizeClass)
    {
        std::size_t limit = 16384 / ((sizeClass + 1) * kSizeClassStep);
        return static_cast<std::uint16_t>(limit > 128 ? 128 : (limit < 16 ? 16 : limit));
    }
    // user: the block's user pointer, whose header word is already the
    // waiting block's.
    void PushWaiting(int sizeClass, Pool* pool, char* user)
    {
        WaitingBlock* block = reinterpret_cast<WaitingBlock*>(user);
        *block = WaitingBlock{m_Classes[sizeClass].head, pool};
        m_Classes[sizeClass].head = block;
        --m_Classes[sizeClass].room;
    }
    static char* WaitingRawStart(const WaitingBlock* block)
    {
        const char* user = reinterpret_cast<const char*>(block);
        std::uint64_t header = reinterpret_cast<const std::uint64_t*>(user)[-1];
        std::size_t padding = (header & 1) ? reinterpret_cast<const std::uint32_t*>(user - kHeaderSize)[-1] : 0;
        return const_cast<char*>(user - kHeaderSize - padding);
    }
    void ResetWaitingRoom()
    {
        for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
            m_Classes[sizeClass].room = WaitingLimit(sizeClass);
    }
    // Power-of-two alignments only: in an 8-aligned block they need at most
    // 8 bytes of padding. Empty requests take the general path (the size's
    // test is one compare: 0 wraps round to the largest value).
    static bool FitsSizeClass(std::size_t size, std::size_t alignment)
    {
        return size - 1 < kLargestClassSize && alignment <= 16 && (alignment & (alignment - 1)) == 0;
    }
    static bool UsesSizeClasses(std::size_t size, std::size_t alignment)
    {
        return kUsesSizeClasses && FitsSizeClass(size, alignment);
    }
    // The header is the only overhead a block has, so the overhead total is
    // the live count's multiple and the hot paths keep two counters, not three.
    void NoteAllocated(std::size_t size)
    {
        m_UsedBytes += size;
        ++m_LiveAllocations;
        if (m_UsedBytes > m_OwnPeakBar)
            m_PeakUsedBytes = m_OwnPeakBar = m_UsedBytes;
    }
    void NoteFreed(std::size_t size)
    {
        m_UsedBytes -= size;
        --m_LiveAllocations;
    }
    // A block moving between live and waiting in a size-class list: the live
    // count includes the waiting blocks (see LiveAllocationCount), so only
    // the used bytes change.
    void NoteTakenFromWaiting(std::size_t size)
    {
        m_UsedBytes += size;
        if (m_UsedBytes > m_OwnPeakBar)
            m_PeakUsedBytes = m_OwnPeakBar = m_UsedBytes;
    }
    void NoteFreedToWaiting(std::size_t size) { m_UsedBytes -= size; }
    // Writes the header of a request of a size class into a block of that
    // class (raw: the block's start) and returns the user pointer. classBits:
    // ClassBits of the block's class, or 0 for a block the owner's fast free
    // does not take.
    [[gnu::always_inline]] static void* PlaceSizeClassBlock(void* raw, std::size_t size, std::size_t alignment,
                                                            std::uint64_t classBits = 0);
    // A waiting block that a 16-aligned request takes while it waits only
    // 8-aligned: moved within its block. Out of line, so that the common
    // path saves no registers for it.
    [[gnu::noinline, gnu::returns_nonnull]] static void* PlaceWaitingBlockAligned(WaitingBlock* block, std::size_t size, int sizeClass);
    static constexpr int kHeaderClassShift = 40;
    static constexpr std::uint64_t ClassBits(int sizeClass)
    {
        return std::uint64_t(sizeClass + 1) << kHeaderClassShift;
    }
    // For a pointer between memory + 64 and end (one pool): the size class
    // that the live block starting at the pointer can hold, with its raw start
    // and requested size; -1 when the pointer is no such block's.
    [[gnu::always_inline]] static int LiveBlockClass(const char* memory, const char* end, char* user, char** raw,
                                                     std::size_t* size);
    // For a pointer in one of the heap's pools: the size class of the live
    // block carved for a class that starts at the pointer, with its raw start
    // and requested size, from the block's header alone; -1 for any other.
    [[gnu::always_inline]] static int ClassBlockOf(char* user, char** raw, std::size_t* size);
    // The same for a pointer already known to lie between memory + 64 and end.
    [[gnu::always_inline]] static int LiveBlockClassInRange(const char* end, char* user, char** raw,
                                                            std::size_t* size);
    // Compared as integers: a range not yet known is (null, null), and null + 64 is no pointer.
    static bool InPoolRange(const char* memory, const char* end, const char* user)
    {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(user);
        return at >= reinterpret_cast<std::uintptr_t>(memory) + 64 && at < reinterpret_cast<std::uintptr_t>(end);
    }
    // The pools of both lists by address, for the search by address (a walk of
    // the lists would touch every pool's record; the lists keep the order in
    // which allocation tries the pools). Changed under the mutex, like the lists.
    struct PoolRange
    {
        const char* memory;
        const char* end;
        Pool* pool;
    };
    bool IndexPool(Pool* pool);
    void UnindexPool(Pool* pool);

    // A block of the pool freed or cut into a run (raw: its start) waits in
    // the list of the class it holds, when that list has room.
    bool TryKeepWaiting(Pool* pool, void* raw);
    void DropWaitingBlocksOf(Pool* pool);

    void* AllocateLocked(std::size_t size, std::size_t alignment);
    bool TryDeallocateLarge(void* pointer);
    // Thread caches (ThreadHeapCache), under the lock.
    void RegisterCache(ThreadHeapCache* cache);
    void UnregisterCache(ThreadHeapCache* cache);
    bool TryDeallocateToCache(ThreadHeapCache* cache, void* pointer);
    void TakeBackCachedBlock(void* raw);
    void Unpin(Pool* pool);
    std::size_t UsedBytesLocked() const;
    void NotePeakFromTotals();
    void* AllocateFromPools(PoolList& list, std::size_t grossSize, std::size_t size, Pool** pool);
    // Null when no run is cut (the caller takes AllocateFromPools).
    void* AllocateSizeClassRun(PoolList& list, std::size_t gross, Pool** found);
    static constexpr std::size_t kRunBlocks = 16;
    static constexpr std::size_t kRunBytes = 2048;
    Pool* CreatePool(PoolList& list, std::size_t size);
    void ReleasePool(Pool* pool);
    void* AllocateLarge(std::size_t size, std::size_t alignment);
    Pool* FindPool(const void* raw);
    // The pool whose live block starts at the user pointer, or null.
    Pool* FindBlockPool(const void* user);
    static bool IsBlockOfPool(const Pool* pool, const void* user);
    // mayKeepWaiting: the caller holds the lock, or owns this unlocked heap.
    void DeallocateFromPool(Pool* pool, void* pointer, bool mayKeepWaiting);
    // The size-class lists are touched under the lock, or by the owner of an unlocked heap.
    bool MayTouchWaitingBlocks() const { return m_UseLocking || CurrentThreadIsMainThread(); }
    bool ShouldLock() const;
    void Lock() const;
    void Unlock() const;
    static void InitList(PoolList& list);
    void Unlink(Pool* pool);
    void PushFront(PoolList& list, Pool* pool);
    std::size_t GrossSize(std::size_t size, std::size_t alignment) const;
    static void* PlaceBlock(void* raw, std::size_t size, std::size_t alignment);
    static void* RawStart(const void* user);
    static constexpr std::uint64_t kHeaderSizeMask = (std::uint64_t(1) << kHeaderClassShift) - 2;
    static constexpr int kHeaderTagShift = 48;
    static constexpr std::uint64_t kHeaderTagMask = ~((std::uint64_t(1) << kHeaderTagShift) - 1);
    // The tag lets a block prove it is one: a pointer into the middle of a block
    // finds payload bytes where a header would be, and those rarely carry the tag
    // of their own address (pointers and small numbers never do: bit 63 is set).
    static std::uint64_t BlockTag(const void* user)
    {
        std::uint64_t mixed =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user)) * 0x9E3779B97F4A7C15ull;
        return ((mixed >> kHeaderTagShift) | 0x8000) << kHeaderTagShift;
    }
    // Whether a header word carries its block's tag: the same test as
    // comparing with BlockTag, in fewer steps.
    static bool CarriesBlockTag(std::uint64_t header, const void* user)
    {
        std::uint64_t mixed =
            static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user)) * 0x9E3779B97F4A7C15ull;
        return ((header ^ (mixed | kTagTopBit)) >> kHeaderTagShift) == 0;
    }

    // The owner thread's state of the size-class lists (see the class
    // comment), first: its hot scalars share a cache line after the base's
    // statistics.
    std::atomic<bool> m_DeferredFrees{false};
    // The peak the own counters must pass to raise it: the peak itself, or
    // the largest size once the peak is taken from the totals (thread caches
    // add to them), so the hot paths test one compare.
    std::size_t m_OwnPeakBar = 0;
    // A pool that served one of the owner's last frees, with the range in
    // which its blocks' user pointers lie (memory + 64 to its end), kept
    // beside it so that the fast free tests a pointer with one compare and
    // without reading the pool's record. An empty one holds no pointer.
    struct RecentPool
    {
        Pool* pool = nullptr;
        std::uintptr_t first = 0;
        std::uintptr_t span = 0;

        bool Holds(const void* user) const { return reinterpret_cast<std::uintptr_t>(user) - first < span; }
        void Set(Pool* recent)
        {
            pool = recent;
            first = recent != nullptr ? reinterpret_cast<std::uintptr_t>(recent->memory) + 64 : 0;
            span = recent != nullptr && recent->size > 64 ? recent->size - 64 : 0;
        }
    };
    RecentPool m_LastPool;
    RecentPool m_OtherLastPool;
    // Each class's list of waiting blocks beside its room (how many more
    // blocks it may keep waiting): one cache line serves both.
    struct ClassList
    {
        WaitingBlock* head = nullptr;
        std::uint16_t room = 0;
    };
    ClassList m_Classes[kSizeClassCount];
    std::size_t m_SmallSplit;
    PoolList m_SmallPools;
    PoolList m_Pools;
    mutable Mutex m_Mutex;
    bool m_UseLocking;
    std::size_t m_PoolSize;
    LargeBlockTable m_LargeBlocks;
    PoolRange* m_PoolIndex = nullptr; // from the system heap: no allocation through this heap
    std::size_t m_PoolIndexCount = 0;
    std::size_t m_PoolIndexCapacity = 0;
    // Passthrough builds keep every block its own system allocation.
    static constexpr bool kUsesSizeClasses = !kMemoryPassthrough;
    // The thread caches in front of this heap (under the lock).
    ThreadHeapCache* m_Caches = nullptr;
};

inline void* DynamicHeapAllocator::PlaceBlock(void* raw, std::size_t size, std::size_t alignment)
{
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t user = (start + kHeaderSize + alignment - 1) / alignment * alignment;
    std::size_t padding = user - kHeaderSize - start;
    *reinterpret_cast<std::uint64_t*>(user - kHeaderSize) =
        BlockTag(reinterpret_cast<void*>(user)) | (std::uint64_t(size) << 1) | (padding > 0 ? 1 : 0);
    if (padding > 0)
        *reinterpret_cast<std::uint32_t*>(user - kHeaderSize - 4) = static_cast<std::uint32_t>(padding);
    return reinterpret_cast<void*>(user);
}

inline void* DynamicHeapAllocator::AllocateFromSizeClass(std::size_t size, std::size_t alignment)
{
    if (!UsesSizeClasses(size, alignment))
        return nullptr;
    int sizeClass = SizeClassOf(size);
    WaitingBlock* block = m_Classes[sizeClass].head;
    if (block == nullptr)
    {
        // A block carved for a class is often a little larger than asked (the
        // pools round up) and waits one class higher when freed: that class
        // serves too, or its list fills while this one runs dry.
        if (sizeClass + 1 >= kSizeClassCount || m_Classes[sizeClass + 1].head == nullptr)
            return nullptr;
        block = m_Classes[++sizeClass].head;
    }
    m_Classes[sizeClass].head = block->next;
    ++m_Classes[sizeClass].room;
    ++block->pool->allocationCount;
    NoteTakenFromWaiting(size);
    // Every waiting block's user pointer is 8-aligned, so only a 16-aligned
    // request may need it moved (any alignment up to 16 serves here as it
    // comes, not rounded up to 4 first).
    char* user = reinterpret_cast<char*>(block);
    if ((reinterpret_cast<std::uintptr_t>(user) & 8 & (alignment >> 1)) != 0)
        return PlaceWaitingBlockAligned(block, size, sizeClass);
    // The block serves at the user pointer it waits at: its padding stays,
    // and its tag is the waiting header's with the top bit back.
    std::uint64_t* header = reinterpret_cast<std::uint64_t*>(user) - 1;
    *header = (*header & (kHeaderTagMask | 1)) | kTagTopBit | (std::uint64_t(size) << 1) | ClassBits(sizeClass);
    return user;
}

inline void* DynamicHeapAllocator::PlaceSizeClassBlock(void* raw, std::size_t size, std::size_t alignment,
                                                       std::uint64_t classBits)
{
    // A power-of-two alignment: the padding comes from a mask, not a division.
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t user = (start + kHeaderSize + alignment - 1) & ~std::uintptr_t(alignment - 1);
    std::size_t padding = user - kHeaderSize - start;
    *reinterpret_cast<std::uint64_t*>(user - kHeaderSize) =
        BlockTag(reinterpret_cast<void*>(user)) | (std::uint64_t(size) << 1) | (padding > 0 ? 1 : 0) | classBits;
    // Whether a 16-aligned request needs padding depends on where the block
    // lies, which no branch predictor can guess: the padding word is written
    // to a scratch word when there is none.
    std::uint32_t scratch;
    std::uint32_t* paddingWord = padding > 0 ? reinterpret_cast<std::uint32_t*>(user - kHeaderSize - 4) : &scratch;
    *paddingWord = static_cast<std::uint32_t>(padding);
    return reinterpret_cast<void*>(user);
}

inline int DynamicHeapAllocator::LiveBlockClass(const char* memory, const char* end, char* user, char** raw,
                                               std::size_t* size)
{
    if (!InPoolRange(memory, end, user))
        return -1;
    return LiveBlockClassInRange(end, user, raw, size);
}

inline int DynamicHeapAllocator::LiveBlockClassInRange(const char* end, char* user, char** raw, std::size_t* size)
{
    // The block itself decides that it is a live block of the pool (a pointer
    // into the middle of some block is not taken for one).
    if (reinterpret_cast<std::uintptr_t>(user) % kHeaderSize != 0)
        return -1;
    std::uint64_t header = reinterpret_cast<const std::uint64_t*>(user)[-1];
    if (!CarriesBlockTag(header, user))
        return -1;
    *size = static_cast<std::size_t>((header & kHeaderSizeMask) >> 1);
    // Read without a branch (the word lies in the pool either way, see above).
    // Without padding it is half of the block's TLSF size word, which another
    // thread's change of a neighbour may rewrite meanwhile: an atomic read.
    std::size_t padding =
        __atomic_load_n(reinterpret_cast<const std::uint32_t*>(user - kHeaderSize) - 1, __ATOMIC_RELAXED) &
        (0 - (header & 1));
    if (*size > kLargestClassSize || padding > kSizeClassStep)
        return -1;
    *raw = user - kHeaderSize - padding;
    std::size_t word = tlsf::SizeWord(*raw);
    std::size_t usable = word & ~tlsf::kSizeWordFlags;
    if ((word & tlsf::kSizeWordFreeBit) != 0 || usable < kHeaderSize + padding + *size ||
        usable > static_cast<std::size_t>(end - *raw))
        return -1;
    return SizeClassHeldBy(usable);
}

inline int DynamicHeapAllocator::ClassBlockOf(char* user, char** raw, std::size_t* size)
{
    if (reinterpret_cast<std::uintptr_t>(user) % kHeaderSize != 0)
        return -1;
    std::uint64_t header = reinterpret_cast<const std::uint64_t*>(user)[-1];
    unsigned sizeClass = static_cast<unsigned>((header >> kHeaderClassShift) & 0x7f) - 1;
    if (!CarriesBlockTag(header, user) || sizeClass >= unsigned(kSizeClassCount))
        return -1;
    *size = static_cast<std::size_t>((header & kHeaderSizeMask) >> 1);
    // Read without a branch: the word lies in the pool either way.
    std::size_t padding =
        __atomic_load_n(reinterpret_cast<const std::uint32_t*>(user - kHeaderSize) - 1, __ATOMIC_RELAXED) &
        (0 - (header & 1));
    *raw = user - kHeaderSize - padding;
    return static_cast<int>(sizeClass);
}

inline bool DynamicHeapAllocator::FreeToSizeClass(void* pointer)
{
    // Only blocks of the two pools that served the last frees.
    char* user = static_cast<char*>(pointer);
    if (!m_LastPool.Holds(user))
    {
        if (!m_OtherLastPool.Holds(user))
            return false;
        // The next free most likely comes from the same pool.
        std::swap(m_LastPool, m_OtherLastPool);
    }
    Pool* pool = m_LastPool.pool;
    if (pool->allocationCount <= 1 || reinterpret_cast<std::uintptr_t>(user) % kHeaderSize != 0)
        return false;
    // A live block carved for a class proves itself by its tag; its class
    // says which list it waits in (blocks of other kinds take the full path).
    std::uint64_t* header = reinterpret_cast<std::uint64_t*>(user) - 1;
    std::uint64_t word = *header;
    unsigned sizeClass = static_cast<unsigned>((word >> kHeaderClassShift) & 0x7f) - 1;
    if (!CarriesBlockTag(word, user) || sizeClass >= unsigned(kSizeClassCount) ||
        m_Classes[sizeClass].room == 0)
        return false;
    NoteFreedToWaiting(static_cast<std::size_t>((word & kHeaderSizeMask) >> 1));
    --pool->allocationCount;
    *header = word & ~kTagTopBit;
    PushWaiting(static_cast<int>(sizeClass), pool, user);
    return true;
}
