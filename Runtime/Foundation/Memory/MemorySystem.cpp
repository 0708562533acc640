#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>

// First stage: every label is served by the C run-time heap.

static std::size_t NormalizeAlignment(std::size_t alignment)
{
    alignment = alignment == 0 ? 4 : ((alignment - 1) | 3) + 1;
    return alignment < kDefaultMemoryAlignment ? kDefaultMemoryAlignment : alignment;
}

void* AllocateWithLabel(std::size_t size, std::size_t alignment, MemoryLabel label, int options, const char* file,
                        int line)
{
    void* result = nullptr;
    if (posix_memalign(&result, NormalizeAlignment(alignment), size == 0 ? 1 : size) != 0)
        return nullptr;
    return result;
}

void* ReallocateWithLabel(void* pointer, std::size_t size, std::size_t alignment, MemoryLabel label, int options,
                          const char* file, int line)
{
    if (pointer == nullptr)
        return AllocateWithLabel(size, alignment, label, options, file, line);
    void* result = AllocateWithLabel(size, alignment, label, options, file, line);
    if (result == nullptr)
        return nullptr;
    std::size_t oldSize = malloc_usable_size(pointer);
    std::memcpy(result, pointer, oldSize < size ? oldSize : size);
    std::free(pointer);
    return result;
}

void FreeWithLabel(void* pointer, MemoryLabel label)
{
    std::free(pointer);
}

void* NewWithLabel(std::size_t size, MemoryLabel label, bool ignored, std::size_t alignment, const char* file, int line)
{
    return AllocateWithLabel(size, alignment, label, 0, file, line);
}

void AttachThreadToMemorySystem(std::size_t blockSize)
{
}

void DetachThreadFromMemorySystem()
{
}

void RegisterExternalAllocation(void* pointer, std::size_t size, void* owner, const char* file, int line)
{
}

void UnregisterExternalAllocation(void* pointer, const char* file, int line)
{
}
