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
    MemorySystem* system = memory_system_detail::gMemorySystem.load(std::memory_order_acquire);
    if (system != nullptr)
    {
        void* result = label == kMemTempAlloc         ? system->TryAllocateOnStack(size, alignment)
                       : CurrentThreadIsMainThread() ? system->TryAllocateOnMainThread(size, alignment, label)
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
    if (pointer == nullptr)
        return;
    MemorySystem* system = memory_system_detail::gMemorySystem.load(std::memory_order_acquire);
    if (system == nullptr)
        return FreeOnFullPath(pointer, label);
    bool freed = label == kMemTempAlloc         ? system->TryPopStack(pointer)
                 : CurrentThreadIsMainThread() ? system->TryDeallocateOnMainThread(pointer, label)
                                               : system->TryDeallocateOnOtherThread(pointer, label);
    if (freed)
        return;
    FreeOnFullPath(pointer, label);
}

void* NewWithLabel(std::size_t size, MemoryLabel label, bool ignored, std::size_t alignment, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, kAllocateOptionNone, file, line);
}

void AttachThreadToMemorySystem(std::size_t blockSize)
{
    GetMemorySystem().AttachThread(blockSize);
}

void DetachThreadFromMemorySystem()
{
    GetMemorySystem().DetachThread();
}
