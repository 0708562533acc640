/*
 * Decides which allocator serves each request and finds the owner of each freed block.
 * Construction leaves every label on one fallback heap; the main thread's first AttachThread
 * builds the groups, each a main-thread heap and an other-thread heap behind a front, and turns
 * routing on. The main thread's DetachThread turns it off and points all labels back at the
 * fallback, while the group heaps stay alive so that late frees still find their owner. Everything
 * lives in a static arena, so starting up needs no other heap.
 */
#include "Runtime/Foundation/Memory/MemorySystem.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"
#include "Runtime/Foundation/Runtime/MainThread.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace
{
// One row describes one group: BuildAllocators makes a main heap, a thread heap and a front from
// it. smallSplit goes to both heaps.
struct GroupDescription
{
    const char* frontName;
    const char* mainName;
    std::size_t mainPoolSize;
    const char* threadName;
    std::size_t threadPoolSize;
    std::size_t smallSplit;
};

constexpr std::size_t kGroupMegabyte = 1024 * 1024;

// A row's position is its group number. The label bindings and the Thread and GfxThread labels
// refer to rows by index, so reordering them reroutes labels.
const GroupDescription kGroups[] = {
    {"ALLOC_DEFAULT", "ALLOC_DEFAULT_MAIN", 4 * kGroupMegabyte, "ALLOC_DEFAULT_THREAD", 1 * kGroupMegabyte, 1024},
    {"ALLOC_GFX", "ALLOC_GFX_MAIN", 4 * kGroupMegabyte, "ALLOC_GFX_THREAD", 1 * kGroupMegabyte, 0},
    {"ALLOC_CACHEOBJECTS", "ALLOC_CACHEOBJECTS_MAIN", 8 * kGroupMegabyte, "ALLOC_CACHEOBJECTS_THREAD", 2 * kGroupMegabyte, 0},
    {"ALLOC_TYPETREE", "ALLOC_TYPETREE_MAIN", 4 * kGroupMegabyte, "ALLOC_TYPETREE_THREAD", 1 * kGroupMegabyte, 0},
    {"ALLOC_PROFILER", "ALLOC_PROFILER_MAIN", 4 * kGroupMegabyte, "ALLOC_PROFILER_THREAD", 4 * kGroupMegabyte, 0},
};
constexpr int kBuiltGroupCount = sizeof(kGroups) / sizeof(kGroups[0]);

// Group 0 serves every label not named here.
struct LabelBinding
{
    int label;
    int group;
};
const LabelBinding kGroupBindings[] = {
    {kMemDynamicGeometry, 1}, {kMemVertexData, 1}, {kMemImmediateGeometry, 1}, {kMemGeometry, 1},
    {kMemBatchedGeometry, 1}, {kMemTexture, 1},    {kMemTextureCache, 2},       {kMemSerialization, 2},
    {kMemFile, 2},            {kMemTypeTree, 3},   {kMemProfiler, 4},           {kMemMemoryProfiler, 4},
    {kMemMemoryProfilerString, 4},
};

// The static arena that holds the memory system and every allocator object:
// consumed front to back, never released, no heap involved.
constexpr std::size_t kArenaSize = sizeof(MemorySystem) + sizeof(TLSAllocator) +
                                   (1 + 2 * MemorySystem::kMaxGroups) * sizeof(DynamicHeapAllocator) +
                                   MemorySystem::kMaxGroups * sizeof(DualHeapAllocator) + 64 * 64;
// Static storage is there before any constructor runs, so allocations made by static initializers
// can already be served from it.
alignas(64) unsigned char gArena[kArenaSize];
std::size_t gArenaUsed = 0;

void* ArenaAllocate(std::size_t size, std::size_t alignment)
{
    // Example: with 100 bytes used and an alignment of 64, the object starts at 128 and the gap of
    // 28 bytes is lost.
    std::size_t start = AlignSizeUp(gArenaUsed, alignment);
    // Exceeding the arena is a programming error, not a run-time condition.
    if (start + size > kArenaSize)
        std::abort();
    // Moved on without a lock: the constructor runs under call_once, and BuildAllocators runs on
    // the main thread on a system that already exists.
    gArenaUsed = start + size;
    return gArena + start;
}

template <typename T, typename... Args>
T* ArenaNew(Args&&... args)
{
    // Nothing here runs these objects' destructors, so static destructors can still free through
    // them at process exit.
    return new (ArenaAllocate(sizeof(T), alignof(T))) T(static_cast<Args&&>(args)...);
}

} // namespace

// Null until construction ends. Readers load it with acquire, which pairs with the release store
// below, so they see a finished object.
std::atomic<MemorySystem*> memory_system_detail::gMemorySystem{nullptr};
// constinit guarantees that no start-up code fills this table later: a lookup before main reads
// null and takes the full path, and no late initializer can wipe entries.
constinit DynamicHeapAllocator* memory_system_detail::gLabelMainHeaps[kMemLabelCount] = {};
// Null means that this thread has no caches, which is the state of the main thread, of threads
// that never attached and of passthrough builds.
__thread ThreadHeapCache* memory_system_detail::tThreadCaches = nullptr;

MemorySystem& ConstructMemorySystem()
{
    using memory_system_detail::gMemorySystem;
    static std::once_flag once;
    // The pointer is stored after the constructor returns, so no other thread can pick up a system
    // whose labels are unset. Threads that arrive meanwhile wait in call_once.
    std::call_once(once, [] { gMemorySystem.store(ArenaNew<MemorySystem>(), std::memory_order_release); });
    return *gMemorySystem.load(std::memory_order_acquire);
}

MemorySystem::MemorySystem()
{
    // Made with the same flag (true) as the other-thread heaps, unlike the main heaps, which take
    // no lock: any thread may end up on the fallback.
    m_Fallback = ArenaNew<DynamicHeapAllocator>(kGroupMegabyte, 0, true, "ALLOC_FALLBACK");
    for (MemoryAllocator*& allocator : m_Labels)
        allocator = m_Fallback;
    // -1 marks a label that no group front serves, which keeps it off the main-thread shortcuts.
    for (signed char& group : m_LabelGroups)
        group = -1;
}

// Runs once, on the main thread. The heaps come first, then the label table, then the lookups
// derived from it; the routing flag is set last, so AllocateRouted does not consult a half-filled
// table.
void MemorySystem::BuildAllocators()
{
    m_TempFront = ArenaNew<TLSAllocator>("ALLOC_TEMP_THREAD");
    for (const GroupDescription& group : kGroups)
    {
        DynamicHeapAllocator* mainHeap =
            ArenaNew<DynamicHeapAllocator>(group.mainPoolSize, group.smallSplit, false, group.mainName);
        DynamicHeapAllocator* threadHeap =
            ArenaNew<DynamicHeapAllocator>(group.threadPoolSize, group.smallSplit, true, group.threadName);
        m_GroupMainHeaps[m_GroupCount] = mainHeap;
        m_GroupThreadHeaps[m_GroupCount] = threadHeap;
        m_GroupFronts[m_GroupCount] = ArenaNew<DualHeapAllocator>(group.frontName, mainHeap, threadHeap);
        ++m_GroupCount;
    }
    // The blanket assignment has to come first, because the bindings and the special labels below
    // overwrite single entries of it.
    for (MemoryAllocator*& allocator : m_Labels)
        allocator = m_GroupFronts[0];
    for (const LabelBinding& binding : kGroupBindings)
        m_Labels[binding.label] = m_GroupFronts[binding.group];
    // Thread and GfxThread bypass the front and use the other-thread heap directly, even when the
    // main thread asks.
    m_Labels[kMemThread] = m_GroupThreadHeaps[0];
    m_Labels[kMemGfxThread] = m_GroupThreadHeaps[1];
    m_Labels[kMemStaticString] = m_Fallback;
    m_Labels[kMemTempAlloc] = m_TempFront;
    for (int label = 0; label < kMemLabelCount; ++label)
    {
        // The group is derived by comparing allocator pointers. Texture, bound to group 1, gets
        // index 1 and the heap ALLOC_GFX_MAIN; Thread, GfxThread, StaticString and TempAlloc match
        // no front and keep -1 and null.
        m_LabelGroups[label] = -1;
        memory_system_detail::gLabelMainHeaps[label] = nullptr;
        for (int group = 0; group < m_GroupCount; ++group)
            if (m_Labels[label] == m_GroupFronts[group])
            {
                m_LabelGroups[label] = static_cast<signed char>(group);
                memory_system_detail::gLabelMainHeaps[label] = m_GroupMainHeaps[group];
            }
    }
    // This flag is never cleared, unlike m_RoutingActive, so a main-thread attach after the final
    // detach does not build the groups twice.
    m_AllocatorsBuilt = true;
    m_RoutingActive = true;
}

MemoryAllocator* MemorySystem::AllocatorForLabel(int label) const
{
    // Ids outside the list give null; allocation and reallocation then use the allocator of
    // Default.
    if (label < 0 || label >= kMemLabelCount)
        return nullptr;
    return m_Labels[label];
}

// Asks each allocator in turn, which is far slower than the label table, so it serves blocks that
// their label did not lead to. Null means that no allocator here holds the pointer.
MemoryAllocator* MemorySystem::FindOwningAllocator(const void* pointer)
{
    // Null before the allocators are built; the group count is then 0 as well, which leaves the
    // fallback alone to answer.
    if (m_TempFront != nullptr && m_TempFront->Contains(pointer))
        return m_TempFront;
    // After the final detach the groups still answer for their blocks.
    for (int group = 0; group < m_GroupCount; ++group)
        if (m_GroupFronts[group]->IsReadyForThread() && m_GroupFronts[group]->Contains(pointer))
            return m_GroupFronts[group];
    if (m_Fallback->Contains(pointer))
        return m_Fallback;
    return nullptr;
}

void MemorySystem::FreeThroughOwner(MemoryAllocator* owner, void* pointer)
{
    owner->TryDeallocate(pointer);
}

void* MemorySystem::AllocateRouted(std::size_t size, std::size_t alignment, int label, int options,
                                   const char* file, int line)
{
    // 0 becomes 4, 6 becomes 8 and 16 stays 16.
    alignment = NormalizeMemoryAlignment(alignment);
    void* result;
    // The main thread's requests for a group go straight to its unlocked heap.
    if (m_RoutingActive && static_cast<unsigned>(label) < kMemLabelCount && m_LabelGroups[label] >= 0 &&
        CurrentThreadIsMainThread())
    {
        // The group index is known to be valid here. The unsigned cast in the test turns a
        // negative label into a huge number, so one comparison rejects both ends of the range.
        result = m_GroupFronts[m_LabelGroups[label]]->AllocateOnMainThread(size, alignment);
        if (result == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
            ReportOutOfMemory(size, alignment, label, file, line);
        return result;
    }
    // Before the first attach and after the final detach the label plays no part.
    if (!m_RoutingActive)
        result = m_Fallback->Allocate(size, alignment);
    else
    {
        if (label == kMemTempAlloc)
        {
            if (void* temp = m_TempFront->Allocate(size, alignment))
                return temp;
            // A request that the temporary stack cannot serve spills over to Default. From here on
            // the label is Default for the failure report as well, and the later free under
            // TempAlloc finds the block by the owner search.
            label = kMemDefault;
        }
        MemoryAllocator* allocator = AllocatorForLabel(label);
        if (allocator == nullptr)
            allocator = m_Labels[kMemDefault];
        result = allocator->Allocate(size, alignment);
    }
    if (result == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
        ReportOutOfMemory(size, alignment, label, file, line);
    return result;
}

// Moves a block between allocators by allocating, copying and freeing, in that order. If the
// allocation fails, the old block is still whole and remains the caller's.
void* MemorySystem::MoveToLabel(void* pointer, MemoryAllocator* owner, MemoryAllocator* target, std::size_t size,
                                std::size_t alignment, int options, int label, const char* file, int line)
{
    void* moved = target->Allocate(size, alignment);
    if (moved == nullptr)
    {
        if ((options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
            ReportOutOfMemory(size, alignment, label, file, line);
        return nullptr;
    }
    std::size_t oldSize = owner->BlockSize(pointer);
    // Copies the smaller of the two sizes: growing from 100 to 10000 copies 100 bytes, and
    // shrinking from 10000 to 100 also copies 100. More would read or write past a block. The old
    // size has to be read before the block is freed.
    std::memcpy(moved, pointer, oldSize < size ? oldSize : size);
    FreeThroughOwner(owner, pointer);
    return moved;
}

// Resizes in place of ownership where it can: a block already held by the label's allocator goes
// to that allocator's Reallocate, and a block held elsewhere moves over to it.
void* MemorySystem::Reallocate(void* pointer, std::size_t size, std::size_t alignment, int label, int options,
                               const char* file, int line)
{
    if (pointer == nullptr)
        return Allocate(size, alignment, label, options, file, line);
    alignment = NormalizeMemoryAlignment(alignment);
    MemoryAllocator* target;
    if (!m_RoutingActive)
        target = m_Fallback;
    else
    {
        if (label == kMemTempAlloc)
        {
            // A block on the temporary stack is resized there. One that spilled to a heap earlier
            // goes on as Default.
            if (m_TempFront->Contains(pointer))
            {
                void* result = m_TempFront->Reallocate(pointer, size, alignment);
                if (result == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
                    ReportOutOfMemory(size, alignment, label, file, line);
                return result;
            }
            label = kMemDefault;
        }
        target = AllocatorForLabel(label);
        if (target == nullptr)
            target = m_Labels[kMemDefault];
    }
    // For example, a Texture block resized under TypeTree is held by the graphics group, so it is
    // copied into the type tree group and freed from its old one.
    if (!target->Contains(pointer))
    {
        // Allocated under another label or before routing began.
        MemoryAllocator* owner = FindOwningAllocator(pointer);
        assert(owner != nullptr && "ReallocateWithLabel: no allocator owns this pointer");
        // With asserts disabled, an unknown pointer ends here with null and nothing changed.
        if (owner == nullptr)
            return nullptr;
        return MoveToLabel(pointer, owner, target, size, alignment, options, label, file, line);
    }
    void* result = target->Reallocate(pointer, size, alignment);
    if (result == nullptr && (options & kAllocateOptionReturnNullIfOutOfMemory) == 0)
        ReportOutOfMemory(size, alignment, label, file, line);
    return result;
}

// Tries the likely owners first: the main-thread heap of the label's group, then the label's own
// allocator, then the search over all of them.
void MemorySystem::DeallocateRouted(void* pointer, int label)
{
    if (pointer == nullptr)
        return;
    // A miss is no error: the block may come from the group's other-thread heap or from another
    // label, so the steps below continue.
    if (m_RoutingActive && static_cast<unsigned>(label) < kMemLabelCount && m_LabelGroups[label] >= 0 &&
        CurrentThreadIsMainThread() && memory_system_detail::gLabelMainHeaps[label]->TryDeallocate(pointer))
        return;
    if (!m_RoutingActive)
    {
        // A block without owner is left alone: it was not ours.
        if (MemoryAllocator* owner = FindOwningAllocator(pointer))
            FreeThroughOwner(owner, pointer);
        return;
    }
    // Only the temporary stacks are asked here; spilled blocks drop through to the owner search.
    if (label == kMemTempAlloc)
    {
        if (m_TempFront->TryDeallocate(pointer))
            return;
    }
    else if (MemoryAllocator* allocator = AllocatorForLabel(label))
    {
        if (allocator->TryDeallocate(pointer))
            return;
    }
    if (MemoryAllocator* owner = FindOwningAllocator(pointer))
    {
        FreeThroughOwner(owner, pointer);
        return;
    }
    // No allocator owns it: a caller bug (or memory from another heap). Asserting
    // builds stop here; otherwise it goes back to the C run-time heap.
    assert(false && "FreeWithLabel: no allocator owns this pointer");
    std::free(pointer);
}

// The label must belong to a group, since its index is used here unchecked. A block that neither
// the main heap nor the cache's heap accepts goes through the routed free.
void MemorySystem::DeallocateOnCachingThread(ThreadHeapCache& cache, void* pointer, int label)
{
    if (pointer == nullptr)
        return;
    // A block outside the cache's pinned pools is most often one the main
    // thread allocated: the main heap's index is asked first, so that such a
    // free takes one lock (the main heap's, which queues it for the main
    // thread) and not the other-thread heap's as well. The two heaps' address
    // ranges never overlap, so the order changes no answer.
    bool pinned = cache.InPinnedPool(pointer);
    // The cache and the front must belong to the same group; the front is needed for its main
    // heap, which the cache does not cover.
    DualHeapAllocator* front = m_GroupFronts[m_LabelGroups[label]];
    if (!pinned && front->QueueIfMainHeapBlock(pointer))
        return;
    // Reached at once for pinned blocks, which therefore skip the main heap's lock.
    if (cache.FreeThroughHeap(pointer))
        return;
    DeallocateRouted(pointer, label);
}

// Gives a thread other than the main one a cache for each group's other-thread heap. Calling it
// again changes nothing.
void MemorySystem::AttachThreadCaches()
{
    using memory_system_detail::tThreadCaches;
    // Passthrough builds keep every block its own system allocation.
    if (kMemoryPassthrough || tThreadCaches != nullptr || m_GroupCount == 0 || CurrentThreadIsMainThread())
        return;
    // One block holds the caches of all groups. The request goes out while this thread has none,
    // so it takes an uncached path. The option keeps a failure quiet, because the thread can work
    // without caches.
    void* memory = AllocateWithLabel(sizeof(ThreadHeapCache) * m_GroupCount, alignof(ThreadHeapCache), kMemManager,
                                     kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    if (memory == nullptr)
        return;
    ThreadHeapCache* caches = static_cast<ThreadHeapCache*>(memory);
    for (int group = 0; group < m_GroupCount; ++group)
        new (&caches[group]) ThreadHeapCache();
    for (int group = 0; group < m_GroupCount; ++group)
        caches[group].Attach(m_GroupThreadHeaps[group]);
    // Published after every cache is attached, so an allocation made meanwhile on this thread
    // cannot meet a half-built one.
    tThreadCaches = caches;
}

void MemorySystem::DetachThreadCaches()
{
    using memory_system_detail::tThreadCaches;
    ThreadHeapCache* caches = tThreadCaches;
    if (caches == nullptr)
        return;
    // Gone before the caches' own storage is freed through this thread's path.
    tThreadCaches = nullptr;
    // The caches were built by placement new, so their destructors are called by hand, while the
    // storage under them is still valid.
    for (int group = 0; group < m_GroupCount; ++group)
        caches[group].~ThreadHeapCache();
    FreeWithLabel(caches, kMemManager);
}

// Can be called again on the same thread: the caches stay, and the temporary stack is replaced by
// a new one.
void MemorySystem::AttachThread(std::size_t blockSize)
{
    bool mainThread = CurrentThreadIsMainThread();
    // Read before BuildAllocators sets the flag, because the default stack size below depends on
    // it as well.
    bool first = mainThread && !m_AllocatorsBuilt;
    if (first)
        BuildAllocators();
    if (!mainThread && m_RoutingActive)
        AttachThreadCaches();
    // A thread that attaches before the main thread has built the allocators gets neither caches
    // nor a stack.
    if (m_TempFront == nullptr)
        return;
    // Only the main thread's first attach gets the larger default; a later one on that thread gets
    // the size of the other threads.
    if (blockSize == 0)
        blockSize = first ? kMainThreadTempSize : kOtherThreadTempSize;
    // Replacing a stack the thread already has would lose it: detach it first.
    m_TempFront->DetachThread();
    TempStackAllocator* stack = MORVO_NEW(TempStackAllocator, kMemManager)(blockSize, "ALLOC_TEMP_THREAD");
    if (stack != nullptr)
        m_TempFront->AttachThread(stack);
}

// Any thread gives up its caches and its temporary stack here; on the main thread this also ends
// routing for the whole process, so it has to be the last detach.
void MemorySystem::DetachThread()
{
    // The caches work on top of the group heaps, so they go before the fronts detach this thread.
    DetachThreadCaches();
    for (int group = 0; group < m_GroupCount; ++group)
        m_GroupFronts[group]->DetachThread();
    if (m_TempFront != nullptr)
        m_TempFront->DetachThread();
    // Other threads are done here. So is a repeated main-thread detach, since routing is already
    // off.
    if (!CurrentThreadIsMainThread() || !m_RoutingActive)
        return;
    // From here on the fallback heap serves every label. The group heaps stay:
    // blocks freed at process exit still find their owner through them.
    m_RoutingActive = false;
    for (MemoryAllocator*& allocator : m_Labels)
        allocator = m_Fallback;
    for (signed char& group : m_LabelGroups)
        group = -1;
    // The main-thread fast path reads this table without checking the routing flag. Left filled,
    // it would go on serving from the group heaps.
    for (DynamicHeapAllocator*& heap : memory_system_detail::gLabelMainHeaps)
        heap = nullptr;
    // Frees of main-heap blocks by other threads are queued for the main thread. It no longer
    // allocates from these heaps, so the waiting blocks are dealt with now.
    for (int group = 0; group < m_GroupCount; ++group)
        m_GroupMainHeaps[group]->ReleaseWaitingBlocks();
}

// Harmless before the allocators are built: there is no temporary front yet and the group count is
// 0.
void MemorySystem::EndOfFrame(bool releaseMemory)
{
    if (m_TempFront != nullptr)
        m_TempFront->EndOfFrame(releaseMemory);
    for (int group = 0; group < m_GroupCount; ++group)
        m_GroupFronts[group]->EndOfFrame(releaseMemory);
}

// Adds up the temporary stacks and the groups. The fallback heap is left out, so StaticString
// blocks and those from before or after routing do not show in the total.
std::size_t MemorySystem::UsedBytes()
{
    std::size_t total = m_TempFront != nullptr ? m_TempFront->UsedBytes() : 0;
    for (int group = 0; group < m_GroupCount; ++group)
        total += m_GroupFronts[group]->UsedBytes();
    return total;
}

// Covers the same allocators as UsedBytes, which is what makes the difference in FreeBytes
// meaningful.
std::size_t MemorySystem::ReservedBytes()
{
    std::size_t total = m_TempFront != nullptr ? m_TempFront->ReservedBytes() : 0;
    for (int group = 0; group < m_GroupCount; ++group)
        total += m_GroupFronts[group]->ReservedBytes();
    return total;
}

std::size_t MemorySystem::FreeBytes()
{
    std::size_t reserved = ReservedBytes();
    std::size_t used = UsedBytes();
    // The two totals are read one after the other while other threads may allocate, so used can
    // come out larger. Unsigned subtraction would then wrap to a huge number; 0 is returned
    // instead.
    return reserved > used ? reserved - used : 0;
}
