#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/SystemHeap.h"
#include "Runtime/Foundation/Memory/ThreadHeapCache.h"
#include "Runtime/Foundation/Memory/Tlsf.h"
#include "Runtime/Foundation/Runtime/MainThread.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// Requests above this never reach the pools' size arithmetic (no overflow)
// and fit the header's size bits.
static constexpr std::size_t kLargestRequest = (std::size_t(1) << 39) - 1;

DynamicHeapAllocator::DynamicHeapAllocator(std::size_t poolSize, std::size_t smallSplit, bool useLocking,
                                           const char* name)
    : MemoryAllocator(name), m_SmallSplit(smallSplit), m_UseLocking(useLocking), m_PoolSize(poolSize)
{
    ResetWaitingRoom();
    InitList(m_SmallPools);
    InitList(m_Pools);
}

DynamicHeapAllocator::~DynamicHeapAllocator()
{
    // Large blocks still live are left to the process exit.
    MutexLock lock(m_Mutex);
    PoolList* lists[] = {&m_SmallPools, &m_Pools};
    for (PoolList* list : lists)
    {
        while (list->head.next != &list->head)
        {
            Pool* pool = list->head.next;
            Unlink(pool);
            FreeTracked(pool->memory);
        }
    }
    FreeTracked(m_PoolIndex);
}

void DynamicHeapAllocator::InitList(PoolList& list)
{
    list.head.previous = &list.head;
    list.head.next = &list.head;
}

void DynamicHeapAllocator::Unlink(Pool* pool)
{
    pool->previous->next = pool->next;
    pool->next->previous = pool->previous;
}

void DynamicHeapAllocator::PushFront(PoolList& list, Pool* pool)
{
    pool->previous = &list.head;
    pool->next = list.head.next;
    list.head.next->previous = pool;
    list.head.next = pool;
}

bool DynamicHeapAllocator::ShouldLock() const
{
    return m_UseLocking || !CurrentThreadIsMainThread();
}

void DynamicHeapAllocator::Lock() const
{
    if (m_UseLocking)
        m_Mutex.Lock();
}

void DynamicHeapAllocator::Unlock() const
{
    if (m_UseLocking)
        m_Mutex.Unlock();
}

std::size_t DynamicHeapAllocator::GrossSize(std::size_t size, std::size_t alignment) const
{
    // Pool blocks are 8-aligned, so the header and the padding take at most
    // max(alignment, 8) bytes in front of the payload.
    std::size_t gross = size + (alignment > kHeaderSize ? alignment : kHeaderSize);
    if (gross > 32)
    {
        // Round to the size-class granularity so the class search finds a fit.
        std::size_t granularity = std::size_t(1) << (63 - __builtin_clzll(gross) - 5);
        gross = AlignSizeUp(gross, granularity);
    }
    return gross;
}

void* DynamicHeapAllocator::RawStart(const void* user)
{
    const char* bytes = static_cast<const char*>(user);
    std::uint64_t header = *reinterpret_cast<const std::uint64_t*>(bytes - kHeaderSize);
    std::size_t padding = (header & 1) ? *reinterpret_cast<const std::uint32_t*>(bytes - kHeaderSize - 4) : 0;
    return const_cast<char*>(bytes - kHeaderSize - padding);
}

std::size_t DynamicHeapAllocator::BlockSize(const void* pointer)
{
    std::uint64_t header = *reinterpret_cast<const std::uint64_t*>(static_cast<const char*>(pointer) - kHeaderSize);
    return static_cast<std::size_t>((header & kHeaderSizeMask) >> 1);
}

void* DynamicHeapAllocator::HeaderOf(const void* pointer)
{
    return const_cast<void*>(pointer);
}

DynamicHeapAllocator::Pool* DynamicHeapAllocator::FindPool(const void* raw)
{
    // The last range starting at or before the address.
    const char* address = static_cast<const char*>(raw);
    std::size_t low = 0;
    std::size_t high = m_PoolIndexCount;
    while (low < high)
    {
        std::size_t middle = (low + high) / 2;
        if (m_PoolIndex[middle].memory <= address)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0 || address >= m_PoolIndex[low - 1].end)
        return nullptr;
    return m_PoolIndex[low - 1].pool;
}

bool DynamicHeapAllocator::IndexPool(Pool* pool)
{
    if (m_PoolIndexCount == m_PoolIndexCapacity)
    {
        std::size_t capacity = m_PoolIndexCapacity == 0 ? 16 : m_PoolIndexCapacity * 2;
        PoolRange* grown = static_cast<PoolRange*>(MallocTracked(capacity * sizeof(PoolRange)));
        if (grown == nullptr)
            return false;
        if (m_PoolIndexCount > 0)
            std::memcpy(grown, m_PoolIndex, m_PoolIndexCount * sizeof(PoolRange));
        FreeTracked(m_PoolIndex);
        m_PoolIndex = grown;
        m_PoolIndexCapacity = capacity;
    }
    std::size_t at = 0;
    while (at < m_PoolIndexCount && m_PoolIndex[at].memory < pool->memory)
        ++at;
    std::memmove(m_PoolIndex + at + 1, m_PoolIndex + at, (m_PoolIndexCount - at) * sizeof(PoolRange));
    m_PoolIndex[at] = PoolRange{pool->memory, pool->memory + pool->size, pool};
    ++m_PoolIndexCount;
    return true;
}

void DynamicHeapAllocator::UnindexPool(Pool* pool)
{
    for (std::size_t at = 0; at < m_PoolIndexCount; ++at)
    {
        if (m_PoolIndex[at].pool != pool)
            continue;
        std::memmove(m_PoolIndex + at, m_PoolIndex + at + 1, (m_PoolIndexCount - at - 1) * sizeof(PoolRange));
        --m_PoolIndexCount;
        return;
    }
}

bool DynamicHeapAllocator::IsBlockOfPool(const Pool* pool, const void* user)
{
    const char* address = static_cast<const char*>(user);
    // The header (and the padding word in front of it) must lie in the pool.
    if (address < pool->memory + kHeaderSize + 4 || reinterpret_cast<std::uintptr_t>(address) % kHeaderSize != 0)
        return false;
    std::uint64_t header = *reinterpret_cast<const std::uint64_t*>(address - kHeaderSize);
    if (!CarriesBlockTag(header, user))
        return false;
    std::uint64_t size = (header & kHeaderSizeMask) >> 1;
    std::uint64_t padding = (header & 1) ? *reinterpret_cast<const std::uint32_t*>(address - kHeaderSize - 4) : 0;
    if (size >= pool->size || padding >= pool->size)
        return false;
    const char* raw = address - kHeaderSize - padding;
    if (raw < pool->memory)
        return false;
    return tlsf::HoldsUsedBlock(static_cast<tlsf::Handle>(pool->tlsf), pool->memory + pool->size, raw,
                                kHeaderSize + padding + size);
}

DynamicHeapAllocator::Pool* DynamicHeapAllocator::FindBlockPool(const void* user)
{
    Pool* pool = FindPool(user);
    return pool != nullptr && IsBlockOfPool(pool, user) ? pool : nullptr;
}

DynamicHeapAllocator::Pool* DynamicHeapAllocator::CreatePool(PoolList& list, std::size_t size)
{
    const std::size_t recordSize = AlignSizeUp(sizeof(Pool), tlsf::kAlignment);
    const std::size_t smallest = recordSize + tlsf::MinimumPoolSize();
    for (std::size_t candidate = m_PoolSize; candidate > 2 * size && candidate >= smallest; candidate /= 2)
    {
        char* memory = static_cast<char*>(MallocTracked(candidate));
        if (memory == nullptr)
            continue;
        tlsf::Handle handle = tlsf::CreateWithPool(memory + recordSize, candidate - recordSize);
        if (handle == nullptr)
        {
            FreeTracked(memory);
            return nullptr;
        }
        // The pool record lives at the start of the pool's own memory.
        Pool* pool = reinterpret_cast<Pool*>(memory);
        *pool = Pool{nullptr, nullptr, handle, memory, candidate, 0, 0};
        MutexLock lock(m_Mutex);
        if (!IndexPool(pool))
        {
            FreeTracked(memory);
            return nullptr;
        }
        m_ReservedBytes += candidate;
        PushFront(list, pool);
        return pool;
    }
    return nullptr;
}

void DynamicHeapAllocator::ReleasePool(Pool* pool)
{
    DropWaitingBlocksOf(pool);
    if (m_LastPool.pool == pool)
        m_LastPool.Set(nullptr);
    if (m_OtherLastPool.pool == pool)
        m_OtherLastPool.Set(nullptr);
    {
        MutexLock lock(m_Mutex);
        Unlink(pool);
        UnindexPool(pool);
    }
    m_ReservedBytes -= pool->size;
    FreeTracked(pool->memory);
}

void* DynamicHeapAllocator::AllocateFromPools(PoolList& list, std::size_t grossSize, std::size_t size, Pool** found)
{
    Pool* first = list.head.next;
    if (first != &list.head)
    {
        if (void* raw = tlsf::Allocate(static_cast<tlsf::Handle>(first->tlsf), grossSize))
        {
            *found = first;
            return raw;
        }
        for (Pool* pool = first->next; pool != &list.head; pool = pool->next)
        {
            if (void* raw = tlsf::Allocate(static_cast<tlsf::Handle>(pool->tlsf), grossSize))
            {
                // The pool that served last is tried first next time.
                MutexLock lock(m_Mutex);
                Unlink(pool);
                PushFront(list, pool);
                *found = pool;
                return raw;
            }
        }
    }
    Pool* pool = CreatePool(list, grossSize > size ? grossSize : size);
    if (pool == nullptr)
        return nullptr;
    *found = pool;
    return tlsf::Allocate(static_cast<tlsf::Handle>(pool->tlsf), grossSize);
}

void* DynamicHeapAllocator::AllocateSizeClassRun(PoolList& list, std::size_t gross, Pool** found)
{
    // A class whose list ran dry gets a run of blocks cut at once: the first serves the request and
    // the others wait in the list for the next ones. A loader making thousands of objects otherwise
    // takes the pool search for every block it asks for. Only from the pool that served last (a
    // run that does not fit there takes the usual path, which may make a new pool).
    Pool* pool = list.head.next;
    if (pool == &list.head || !MayTouchWaitingBlocks())
        return nullptr;
    const int sizeClass = SizeClassHeldBy(gross);
    if (sizeClass < 0)
        return nullptr;
    std::size_t count = kRunBytes / gross;
    count = count < kRunBlocks ? count : kRunBlocks;
    count = count < std::size_t(m_Classes[sizeClass].room) + 1 ? count : std::size_t(m_Classes[sizeClass].room) + 1;
    if (count < 2)
        return nullptr;
    void* blocks[kRunBlocks];
    if (tlsf::AllocateRun(static_cast<tlsf::Handle>(pool->tlsf), gross, static_cast<int>(count), blocks) == 0)
        return nullptr;
    // The pieces hold the class the whole run was cut for (the last one may be larger and wait in
    // a higher class, as a freed block would).
    for (std::size_t i = count - 1; i > 0; --i)
        if (!TryKeepWaiting(pool, blocks[i]))
            tlsf::Free(static_cast<tlsf::Handle>(pool->tlsf), blocks[i]);
    *found = pool;
    return blocks[0];
}

void* DynamicHeapAllocator::AllocateLarge(std::size_t size, std::size_t alignment)
{
    // The system heap's blocks are 16-aligned, so the header and padding take
    // max(alignment, 8) bytes: exactly that for alignments up to 16, which lets
    // memory checkers in passthrough mode see an overrun of the payload's end.
    std::size_t front = alignment > kHeaderSize ? alignment : kHeaderSize;
    void* raw = MallocTracked(size + front);
    if (raw == nullptr)
    {
        PrintConsole("DynamicHeapAllocator out of memory - Could not get memory for large allocation\n");
        return nullptr;
    }
    void* user = PlaceBlock(raw, size, alignment);
    MutexLock lock(m_Mutex);
    if (!m_LargeBlocks.Insert(user, raw, size))
    {
        FreeTracked(raw);
        return nullptr;
    }
    m_ReservedBytes += size;
    return user;
}

void* DynamicHeapAllocator::AllocateLocked(std::size_t size, std::size_t alignment)
{
    if (size > kLargestRequest)
        return nullptr;
    void* user = nullptr;
    if (!kMemoryPassthrough && size < m_PoolSize / 4)
    {
        // A block of a size class is made large enough for any request of its
        // class, so that it can serve one once it waits in the class's list.
        std::size_t gross = UsesSizeClasses(size, alignment)
                                ? GrossSize((SizeClassOf(size) + 1) * kSizeClassStep, kSizeClassStep)
                                : GrossSize(size, alignment);
        PoolList& list = gross < m_SmallSplit ? m_SmallPools : m_Pools;
        Pool* pool = nullptr;
        void* raw = UsesSizeClasses(size, alignment) ? AllocateSizeClassRun(list, gross, &pool) : nullptr;
        if (raw == nullptr)
            raw = AllocateFromPools(list, gross, size, &pool);
        if (raw != nullptr)
        {
            ++pool->allocationCount;
            user = UsesSizeClasses(size, alignment)
                       ? PlaceSizeClassBlock(raw, size, alignment, ClassBits(SizeClassHeldBy(tlsf::BlockSize(raw))))
                       : PlaceBlock(raw, size, alignment);
        }
    }
    if (user == nullptr)
        user = AllocateLarge(size, alignment);
    if (user != nullptr)
        NoteAllocated(size);
    return user;
}

void* DynamicHeapAllocator::Allocate(std::size_t size, std::size_t alignment)
{
    Lock();
    void* user = AllocateFromSizeClass(size, alignment);
    if (user == nullptr)
        user = AllocateLocked(size, alignment);
    NotePeakFromTotals();
    Unlock();
    return user;
}

void DynamicHeapAllocator::DeallocateFromPool(Pool* pool, void* pointer, bool mayKeepWaiting)
{
    std::size_t size = BlockSize(pointer);
    NoteFreed(size);
    --pool->allocationCount;
    if (pool->allocationCount == 0 && pool->pins == 0)
    {
        // The whole pool goes back, the waiting blocks in it too.
        ReleasePool(pool);
        return;
    }
    void* raw = RawStart(pointer);
    // The header goes with the block: left in pool memory it would let a
    // second free of the pointer pass for a live block's.
    reinterpret_cast<std::uint64_t*>(pointer)[-1] = 0;
    if (mayKeepWaiting && kUsesSizeClasses && TryKeepWaiting(pool, raw))
        return;
    tlsf::Free(static_cast<tlsf::Handle>(pool->tlsf), raw);
}

bool DynamicHeapAllocator::TryKeepWaiting(Pool* pool, void* raw)
{
    int sizeClass = SizeClassHeldBy(tlsf::BlockSize(raw));
    if (sizeClass < 0 || m_Classes[sizeClass].room == 0)
        return false;
    char* user = static_cast<char*>(raw) + kHeaderSize;
    *static_cast<std::uint64_t*>(raw) = BlockTag(user) & ~kTagTopBit;
    PushWaiting(sizeClass, pool, user);
    ++m_LiveAllocations;
    return true;
}

void DynamicHeapAllocator::DropWaitingBlocksOf(Pool* pool)
{
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
    {
        WaitingBlock** link = &m_Classes[sizeClass].head;
        while (*link != nullptr)
        {
            if ((*link)->pool == pool)
            {
                *link = (*link)->next;
                ++m_Classes[sizeClass].room;
                --m_LiveAllocations;
            }
            else
                link = &(*link)->next;
        }
    }
}

void DynamicHeapAllocator::ReleaseWaitingBlocks()
{
    MutexLock lock(m_Mutex);
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
    {
        while (WaitingBlock* block = m_Classes[sizeClass].head)
        {
            m_Classes[sizeClass].head = block->next;
            tlsf::Free(static_cast<tlsf::Handle>(block->pool->tlsf), WaitingRawStart(block));
        }
    }
    m_LiveAllocations -= WaitingBlockCount();
    ResetWaitingRoom();
}

std::size_t DynamicHeapAllocator::WaitingBlockCount() const
{
    std::size_t count = 0;
    for (int sizeClass = 0; sizeClass < kSizeClassCount; ++sizeClass)
        count += WaitingLimit(sizeClass) - m_Classes[sizeClass].room;
    return count;
}

bool DynamicHeapAllocator::TryDeallocate(void* pointer)
{
    if (pointer == nullptr)
        return false;
    bool lock = ShouldLock();
    if (lock)
        m_Mutex.Lock();
    // A block's user pointer lies in the same pool as its raw start.
    bool found = true;
    // On the owner thread the pool that served the last free is asked first.
    Pool* pool = nullptr;
    if (!lock && m_LastPool.Holds(pointer))
        pool = m_LastPool.pool;
    else
    {
        pool = FindPool(pointer);
        // Small and large blocks come from different pools: the owner's fast
        // free knows the two pools that served its last frees.
        if (!lock && pool != nullptr && pool != m_LastPool.pool)
        {
            m_OtherLastPool = m_LastPool;
            m_LastPool.Set(pool);
        }
    }
    if (pool != nullptr && IsBlockOfPool(pool, pointer))
        DeallocateFromPool(pool, pointer, m_UseLocking || !lock);
    else if (pool != nullptr)
        found = false;
    else
        found = TryDeallocateLarge(pointer);
    if (lock)
        m_Mutex.Unlock();
    return found;
}

bool DynamicHeapAllocator::TryDeallocateLarge(void* pointer)
{
    void* raw = nullptr;
    {
        MutexLock tableLock(m_Mutex);
        if (!m_LargeBlocks.Remove(pointer, &raw, nullptr))
            return false;
    }
    std::size_t size = BlockSize(pointer);
    NoteFreed(size);
    m_ReservedBytes -= size;
    FreeTracked(raw);
    return true;
}

void* DynamicHeapAllocator::PlaceWaitingBlockAligned(WaitingBlock* block, std::size_t size, int sizeClass)
{
    return PlaceSizeClassBlock(WaitingRawStart(block), size, 16, ClassBits(sizeClass));
}

void DynamicHeapAllocator::RegisterCache(ThreadHeapCache* cache)
{
    MutexLock lock(m_Mutex);
    cache->m_PreviousCache = nullptr;
    cache->m_NextCache = m_Caches;
    if (m_Caches != nullptr)
        m_Caches->m_PreviousCache = cache;
    m_Caches = cache;
    // From now on the own counters are only part of the totals.
    m_PeakFromTotals = true;
    m_OwnPeakBar = SIZE_MAX;
}

void DynamicHeapAllocator::UnregisterCache(ThreadHeapCache* cache)
{
    MutexLock lock(m_Mutex);
    // The thread's share becomes the heap's own (sums wrap like the shares).
    std::int64_t liveBlocks = cache->LiveBlocksShare();
    m_UsedBytes += static_cast<std::size_t>(cache->UsedBytesShare());
    m_LiveAllocations += static_cast<std::size_t>(liveBlocks);
    if (cache->m_PreviousCache != nullptr)
        cache->m_PreviousCache->m_NextCache = cache->m_NextCache;
    else
        m_Caches = cache->m_NextCache;
    if (cache->m_NextCache != nullptr)
        cache->m_NextCache->m_PreviousCache = cache->m_PreviousCache;
    cache->m_NextCache = nullptr;
    cache->m_PreviousCache = nullptr;
}

bool DynamicHeapAllocator::TryDeallocateToCache(ThreadHeapCache* cache, void* pointer)
{
    MutexLock lock(m_Mutex);
    Pool* pool = FindPool(pointer);
    if (pool == nullptr)
        return TryDeallocateLarge(pointer);
    if (!IsBlockOfPool(pool, pointer))
        return false;
    char* raw;
    std::size_t size;
    int sizeClass = kUsesSizeClasses ? LiveBlockClass(pool->memory, pool->memory + pool->size,
                                                       static_cast<char*>(pointer), &raw, &size)
                                      : -1;
    if (sizeClass >= 0 && cache->m_Room[sizeClass] > 0)
    {
        cache->PinLocked(pool);
        cache->Keep(sizeClass, raw, size);
        return true;
    }
    DeallocateFromPool(pool, pointer, true);
    return true;
}

void DynamicHeapAllocator::TakeBackCachedBlock(void* raw)
{
    MutexLock lock(m_Mutex);
    Pool* pool = FindPool(raw);
    --pool->allocationCount;
    if (pool->allocationCount == 0 && pool->pins == 0)
        ReleasePool(pool);
    else if (!(kUsesSizeClasses && TryKeepWaiting(pool, raw)))
        tlsf::Free(static_cast<tlsf::Handle>(pool->tlsf), raw);
}

void DynamicHeapAllocator::Unpin(Pool* pool)
{
    MutexLock lock(m_Mutex);
    --pool->pins;
    if (pool->allocationCount == 0 && pool->pins == 0)
        ReleasePool(pool);
}

std::size_t DynamicHeapAllocator::UsedBytesLocked() const
{
    std::size_t used = m_UsedBytes;
    for (const ThreadHeapCache* cache = m_Caches; cache != nullptr; cache = cache->m_NextCache)
        used += static_cast<std::size_t>(cache->UsedBytesShare());
    return used;
}

void DynamicHeapAllocator::NotePeakFromTotals()
{
    if (!m_PeakFromTotals)
        return;
    std::size_t used = UsedBytesLocked();
    if (used > m_PeakUsedBytes)
        m_PeakUsedBytes = used;
}

std::size_t DynamicHeapAllocator::UsedBytes()
{
    // Only locked heaps have thread caches (and may be asked from any thread).
    if (!m_UseLocking)
        return m_UsedBytes;
    MutexLock lock(m_Mutex);
    // Every total read is noted, so the peak is never below one. Summed once:
    // the caches' shares move on without the lock, so a second sum could
    // return more than the peak just noted.
    std::size_t used = UsedBytesLocked();
    if (m_PeakFromTotals && used > m_PeakUsedBytes)
        m_PeakUsedBytes = used;
    return used;
}

std::size_t DynamicHeapAllocator::UsedBytesWithOverhead()
{
    if (!m_UseLocking)
        return m_UsedBytes + LiveAllocationCount() * kHeaderSize;
    MutexLock lock(m_Mutex);
    std::size_t live = LiveAllocationCount();
    for (const ThreadHeapCache* cache = m_Caches; cache != nullptr; cache = cache->m_NextCache)
        live += static_cast<std::size_t>(cache->LiveBlocksShare());
    return UsedBytesLocked() + live * kHeaderSize;
}

std::size_t DynamicHeapAllocator::PeakUsedBytes()
{
    if (!m_UseLocking)
        return m_PeakUsedBytes;
    MutexLock lock(m_Mutex);
    NotePeakFromTotals();
    return m_PeakUsedBytes;
}

void DynamicHeapAllocator::Deallocate(void* pointer)
{
    if (pointer == nullptr)
        return;
    if (!TryDeallocate(pointer))
        ReportLogEntry("Could not find reallocpointer in LargeAllocationlist", 0, __FILE__, __LINE__, kLogModeError);
}

void* DynamicHeapAllocator::Reallocate(void* pointer, std::size_t size, std::size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    if (size > kLargestRequest)
        return nullptr;
    Lock();
    std::size_t oldSize = BlockSize(pointer);
    void* raw = RawStart(pointer);
    std::size_t oldPadding = static_cast<char*>(pointer) - kHeaderSize - static_cast<char*>(raw);
    Pool* pool = kMemoryPassthrough ? nullptr : FindPool(raw);
    // Growing a pool block to a quarter pool or more moves it to a large block.
    if (pool != nullptr && size < m_PoolSize / 4)
    {
        // The kept payload must survive the trim or copy at its old offset
        // before it moves to the new one.
        std::size_t kept = oldSize < size ? oldSize : size;
        std::size_t gross = GrossSize(size, alignment);
        if (gross < kHeaderSize + oldPadding + kept)
            gross = kHeaderSize + oldPadding + kept;
        // A block the pool moves leaves its old place free: without its header.
        std::uint64_t* header = static_cast<std::uint64_t*>(pointer) - 1;
        const std::uint64_t oldHeader = *header;
        *header = 0;
        void* newRaw = tlsf::Reallocate(static_cast<tlsf::Handle>(pool->tlsf), raw, gross);
        if (newRaw == nullptr)
            *header = oldHeader;
        else
        {
            char* newUser = reinterpret_cast<char*>(
                AlignSizeUp(reinterpret_cast<std::uintptr_t>(newRaw) + kHeaderSize, alignment));
            std::size_t newPadding = newUser - kHeaderSize - static_cast<char*>(newRaw);
            if (newPadding != oldPadding)
                std::memmove(newUser, static_cast<char*>(newRaw) + kHeaderSize + oldPadding, kept);
            void* user = PlaceBlock(newRaw, size, alignment);
            NoteFreed(oldSize);
            NoteAllocated(size);
            NotePeakFromTotals();
            Unlock();
            return user;
        }
    }
    void* moved = AllocateLocked(size, alignment);
    if (moved != nullptr)
    {
        std::memcpy(moved, pointer, oldSize < size ? oldSize : size);
        Deallocate(pointer);
    }
    NotePeakFromTotals();
    Unlock();
    return moved;
}

bool DynamicHeapAllocator::Contains(const void* pointer)
{
    bool lock = ShouldLock();
    if (lock)
        m_Mutex.Lock();
    bool found;
    if (Pool* pool = FindPool(pointer))
        found = IsBlockOfPool(pool, pointer);
    else
        found = m_LargeBlocks.Find(pointer, nullptr, nullptr);
    if (lock)
        m_Mutex.Unlock();
    return found;
}

bool DynamicHeapAllocator::OwnsAddress(const void* pointer)
{
    // The pool list and the large-block table change only under the lock.
    MutexLock lock(m_Mutex);
    return OwnsAddressLocked(pointer);
}

bool DynamicHeapAllocator::OwnsAddressLocked(const void* pointer)
{
    return FindPool(pointer) != nullptr || m_LargeBlocks.Find(pointer, nullptr, nullptr);
}

bool DynamicHeapAllocator::VerifyHeap()
{
    if (MayTouchWaitingBlocks())
        ReleaseWaitingBlocks();
    MutexLock lock(m_Mutex);
    PoolList* lists[] = {&m_Pools, &m_SmallPools};
    int errors = 0;
    for (PoolList* list : lists)
    {
        for (Pool* pool = list->head.next; pool != &list->head; pool = pool->next)
        {
            errors += tlsf::Check(static_cast<tlsf::Handle>(pool->tlsf));
            tlsf::WalkPool(static_cast<tlsf::Handle>(pool->tlsf), [](void*, std::size_t, bool, void*) {}, nullptr);
        }
    }
    return errors == 0;
}

namespace
{
struct BlockBins
{
    std::size_t* bins;
    int count;
    bool used;
};

void CountBlockInBin(void* pointer, std::size_t size, bool used, void* user)
{
    BlockBins* bins = static_cast<BlockBins*>(user);
    if (used != bins->used || size == 0)
        return;
    int bin = 63 - __builtin_clzll(size);
    bins->bins[bin < bins->count ? bin : bins->count - 1] += 1;
}
} // namespace

void DynamicHeapAllocator::CountFreeBlocksBySize(std::size_t* bins, int binCount)
{
    if (MayTouchWaitingBlocks())
        ReleaseWaitingBlocks();
    for (int i = 0; i < binCount; ++i)
        bins[i] = 0;
    BlockBins state = {bins, binCount, false};
    MutexLock lock(m_Mutex);
    PoolList* lists[] = {&m_Pools, &m_SmallPools};
    for (PoolList* list : lists)
        for (Pool* pool = list->head.next; pool != &list->head; pool = pool->next)
            tlsf::WalkPool(static_cast<tlsf::Handle>(pool->tlsf), CountBlockInBin, &state);
}

void DynamicHeapAllocator::CountUsedBlocksBySize(std::size_t* bins, int binCount)
{
    if (MayTouchWaitingBlocks())
        ReleaseWaitingBlocks();
    BlockBins state = {bins, binCount, true};
    MutexLock lock(m_Mutex);
    PoolList* lists[] = {&m_Pools, &m_SmallPools};
    for (PoolList* list : lists)
        for (Pool* pool = list->head.next; pool != &list->head; pool = pool->next)
            tlsf::WalkPool(static_cast<tlsf::Handle>(pool->tlsf), CountBlockInBin, &state);
}

int DynamicHeapAllocator::PoolCount(bool smallPools)
{
    MutexLock lock(m_Mutex);
    PoolList& list = smallPools ? m_SmallPools : m_Pools;
    int count = 0;
    for (Pool* pool = list.head.next; pool != &list.head; pool = pool->next)
        ++count;
    return count;
}

std::size_t DynamicHeapAllocator::LargeAllocationCount()
{
    MutexLock lock(m_Mutex);
    return m_LargeBlocks.Count();
}
