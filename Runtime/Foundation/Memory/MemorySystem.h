#pragma once

#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"
#include "Runtime/Foundation/Memory/ThreadHeapCache.h"
#include "Runtime/Foundation/Runtime/MainThread.h"

#include <atomic>
#include <cstddef>

class MemoryAllocator;
class TLSAllocator;

namespace memory_system_detail
{
// The calling thread's caches in front of the groups' other-thread heaps, one
// per group; null on the main thread and on threads not attached.
extern __thread ThreadHeapCache* tThreadCaches;
// The main-thread heap of each label's group, null for the others and while
// routing is off: the main thread's fast paths in one look-up, without going
// through the memory system's pointer first. Written only where the memory
// system builds and tears down its allocators.
extern DynamicHeapAllocator* gLabelMainHeaps[kMemLabelCount];
} // namespace memory_system_detail

// The process-wide router from labels to allocators. It exists from the first
// allocation on (before any static initialiser's), serves every label from its
// fallback heap until the main thread attaches, and is never destroyed: after
// the main thread's final detach every label is served by the fallback heap
// again, while the group heaps stay in place so that blocks freed at process
// exit still find their owner and never touch released memory.
class MemorySystem
{
public:
    static constexpr int kMaxGroups = 16;
    static constexpr std::size_t kMainThreadTempSize = 512 * 1024;
    static constexpr std::size_t kOtherThreadTempSize = 64 * 1024;
    static constexpr std::size_t kOutOfMemoryReportSize = 30720;

    MemorySystem();

    // The full paths, for requests the fast halves below did not answer (the
    // entry points try those first): they are not tried again here.
    void* Allocate(std::size_t size, std::size_t alignment, int label, int options, const char* file, int line)
    {
        // A thread's temporary memory goes to its stack, which spills through
        // the full path from there.
        if (label == kMemTempAlloc && m_RoutingActive)
            if (TempStackAllocator* stack = tls_allocator_detail::tThreadStack)
            {
                if (void* result = stack->AllocateInline(size, NormalizeMemoryAlignment(alignment)))
                    return result;
                // As the routed path does when the stack fails: the default label serves it.
                label = kMemDefault;
            }
        return AllocateRouted(size, alignment, label, options, file, line);
    }
    // The fast paths of Allocate and Deallocate alone, for entry points that
    // keep their full path out of line (a call there would make every call
    // save the registers the full path needs): null (false) and nothing
    // changed when the request needs more. Temporary memory (a label outside
    // every group) goes to the thread's stack, other labels to the main
    // thread's heap or to the thread's cache.
    [[gnu::always_inline]] static void* TryAllocateOnMainThread(std::size_t size, std::size_t alignment, int label)
    {
        if (static_cast<unsigned>(label) >= kMemLabelCount)
            return nullptr;
        if (DynamicHeapAllocator* heap = memory_system_detail::gLabelMainHeaps[label])
        {
            if (heap->HasDeferredFrees())
                return nullptr;
            return heap->AllocateFromSizeClass(size, alignment);
        }
        return nullptr;
    }
    [[gnu::always_inline]] void* TryAllocateOnOtherThread(std::size_t size, std::size_t alignment, int label)
    {
        if (static_cast<unsigned>(label) >= kMemLabelCount)
            return nullptr;
        // Every group is -1 while routing is off.
        if (int group = m_LabelGroups[label]; group >= 0)
        {
            if (ThreadHeapCache* caches = memory_system_detail::tThreadCaches)
                return caches[group].Allocate(size, NormalizeMemoryAlignment(alignment));
        }
        return nullptr;
    }
    [[gnu::always_inline]] static bool TryDeallocateOnMainThread(void* pointer, int label)
    {
        if (static_cast<unsigned>(label) >= kMemLabelCount)
            return false;
        if (DynamicHeapAllocator* heap = memory_system_detail::gLabelMainHeaps[label])
            return heap->FreeToSizeClass(pointer);
        return false;
    }
    [[gnu::always_inline]] bool TryDeallocateOnOtherThread(void* pointer, int label)
    {
        if (static_cast<unsigned>(label) >= kMemLabelCount)
            return false;
        if (int group = m_LabelGroups[label]; group >= 0)
        {
            if (ThreadHeapCache* caches = memory_system_detail::tThreadCaches)
                return caches[group].Free(pointer);
        }
        return false;
    }
    [[gnu::always_inline]] void* TryAllocateOnStack(std::size_t size, std::size_t alignment)
    {
        if (m_RoutingActive)
            if (TempStackAllocator* stack = tls_allocator_detail::tThreadStack)
                return stack->TryAllocateInBlock(size, NormalizeMemoryAlignment(alignment));
        return nullptr;
    }
    [[gnu::always_inline]] bool TryPopStack(void* pointer)
    {
        if (m_RoutingActive)
            if (TempStackAllocator* stack = tls_allocator_detail::tThreadStack)
                return stack->TryPopTop(pointer);
        return false;
    }
    void* AllocateRouted(std::size_t size, std::size_t alignment, int label, int options, const char* file,
                         int line);
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment, int label, int options,
                     const char* file, int line);
    void Deallocate(void* pointer, int label)
    {
        // A block the thread's cache did not take at once.
        if (m_RoutingActive && static_cast<unsigned>(label) < kMemLabelCount && m_LabelGroups[label] >= 0 &&
            !CurrentThreadIsMainThread())
            if (ThreadHeapCache* caches = memory_system_detail::tThreadCaches)
            {
                DeallocateOnCachingThread(caches[m_LabelGroups[label]], pointer, label);
                return;
            }
        // The top of the thread's stack is its own block whatever else holds.
        if (label == kMemTempAlloc && m_RoutingActive && pointer != nullptr)
            if (TempStackAllocator* stack = tls_allocator_detail::tThreadStack)
                if (stack->Top() == pointer)
                {
                    stack->DeallocateInline(pointer);
                    return;
                }
        DeallocateRouted(pointer, label);
    }
    void DeallocateRouted(void* pointer, int label);
    // A free on a thread with caches that its cache did not take at once.
    void DeallocateOnCachingThread(ThreadHeapCache& cache, void* pointer, int label);

    void AttachThread(std::size_t blockSize);
    void DetachThread();
    void EndOfFrame(bool releaseMemory);

    std::size_t UsedBytes();
    std::size_t ReservedBytes();
    std::size_t FreeBytes();

    // Null for labels outside 0..85.
    MemoryAllocator* AllocatorForLabel(int label) const;
    MemoryAllocator* FindOwningAllocator(const void* pointer);

    bool IsRoutingActive() const { return m_RoutingActive; }
    bool AreAllocatorsBuilt() const { return m_AllocatorsBuilt; }
    int GroupCount() const { return m_GroupCount; }
    DualHeapAllocator* GroupFront(int group) const { return m_GroupFronts[group]; }
    DynamicHeapAllocator* FallbackAllocator() const { return m_Fallback; }
    TLSAllocator* TemporaryAllocator() const { return m_TempFront; }

    // The out-of-memory report's text for a failed request (without printing it).
    void FormatOutOfMemoryReport(char* buffer, std::size_t bufferSize, std::size_t size, std::size_t alignment,
                                 int label, const char* file, int line);

private:
    void BuildAllocators();
    void ReportOutOfMemory(std::size_t size, std::size_t alignment, int label, const char* file, int line);
    void* MoveToLabel(void* pointer, MemoryAllocator* owner, MemoryAllocator* target, std::size_t size,
                      std::size_t alignment, int options, int label, const char* file, int line);
    void FreeThroughOwner(MemoryAllocator* owner, void* pointer);
    void AttachThreadCaches();
    void DetachThreadCaches();

    int m_GroupCount = 0;
    bool m_AllocatorsBuilt = false;
    bool m_RoutingActive = false;
    TLSAllocator* m_TempFront = nullptr;
    DynamicHeapAllocator* m_Fallback = nullptr;
    DualHeapAllocator* m_GroupFronts[kMaxGroups] = {};
    DynamicHeapAllocator* m_GroupMainHeaps[kMaxGroups] = {};
    DynamicHeapAllocator* m_GroupThreadHeaps[kMaxGroups] = {};
    MemoryAllocator* m_Labels[kMemLabelCount] = {};
    // The group whose front serves each label, -1 for labels served by another
    // allocator: lets the main thread reach its group's heap in one step.
    signed char m_LabelGroups[kMemLabelCount] = {};
};

MemorySystem& ConstructMemorySystem();
namespace memory_system_detail
{
extern std::atomic<MemorySystem*> gMemorySystem;
}

// The memory system; the first call (from any thread) constructs it.
inline MemorySystem& GetMemorySystem()
{
    MemorySystem* system = memory_system_detail::gMemorySystem.load(std::memory_order_acquire);
    return system != nullptr ? *system : ConstructMemorySystem();
}
