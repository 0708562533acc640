/*
 * Sends labelled requests down the cheapest path open to the calling thread. The main thread
 * reaches its heaps through a static table, while TempAlloc requests and other threads go through
 * the published memory system pointer. A miss on either path hands the request on to the memory
 * system's full path, which decides what a failure means. Reallocation has no fast path.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"

// The entry points try the fast paths inline and call the full path only when
// they miss: with no call on the common path, the common path saves no registers.
namespace
{
[[gnu::noinline]] void* AllocateOnFullPath(std::size_t size, std::size_t alignment, MemoryLabel label, int options,
                                           const char* file, int line)
{
    return GetMemorySystem().Allocate(size, alignment, label, options, file, line);
}

[[gnu::noinline]] void FreeOnFullPath(void* pointer, MemoryLabel label)
{
    GetMemorySystem().Deallocate(pointer, label);
}
} // namespace

void* AllocateWithLabel(std::size_t size, std::size_t alignment, MemoryLabel label, int options, const char* file,
                        int line)
{
    // The main thread's heaps are found without the memory system's pointer:
    // their table is null until routing starts.
    if (label != kMemTempAlloc && CurrentThreadIsMainThread())
    {
        // Null says only that this path declined, for example before routing starts. Running out
        // of memory is judged on the full path, which alone receives the options, file and line.
        if (void* result = MemorySystem::TryAllocateOnMainThread(size, alignment, label))
            return result;
    }
    else if (MemorySystem* system = memory_system_detail::gMemorySystem.load(std::memory_order_acquire))
    {
        // TempAlloc arrives here on the main thread too, since temporary stacks belong to the
        // calling thread. If the system pointer is still null, the full path takes over.
        void* result = label == kMemTempAlloc ? system->TryAllocateOnStack(size, alignment)
                                              : system->TryAllocateOnOtherThread(size, alignment, label);
        if (result != nullptr)
            return result;
    }
    return AllocateOnFullPath(size, alignment, label, options, file, line);
}

void* ReallocateWithLabel(void* pointer, std::size_t size, std::size_t alignment, MemoryLabel label, int options,
                          const char* file, int line)
{
    return GetMemorySystem().Reallocate(pointer, size, alignment, label, options, file, line);
}

void FreeWithLabel(void* pointer, MemoryLabel label)
{
    // Leaving first means that the fast paths and the owner search see real pointers only.
    if (pointer == nullptr)
        return;
    if (label != kMemTempAlloc && CurrentThreadIsMainThread())
    {
        // False is normal for a block that came from another thread's heap or another label's
        // group; the full path then looks for its owner.
        if (MemorySystem::TryDeallocateOnMainThread(pointer, label))
            return;
    }
    else if (MemorySystem* system = memory_system_detail::gMemorySystem.load(std::memory_order_acquire))
    {
        // A TempAlloc request that did not fit the stack was served by a heap, so its free misses
        // here and is settled on the full path.
        bool freed = label == kMemTempAlloc ? system->TryPopStack(pointer)
                                            : system->TryDeallocateOnOtherThread(pointer, label);
        if (freed)
            return;
    }
    FreeOnFullPath(pointer, label);
}

void* NewWithLabel(std::size_t size, MemoryLabel label, bool ignored, std::size_t alignment, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, kAllocateOptionNone, file, line);
}

void AttachThreadToMemorySystem(std::size_t blockSize)
{
    // A blockSize of 0 is passed on as it is; the memory system picks the default, because it
    // knows whether this is the first attach.
    GetMemorySystem().AttachThread(blockSize);
}

void DetachThreadFromMemorySystem()
{
    GetMemorySystem().DetachThread();
}
