#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"

void* AllocateWithLabel(std::size_t size, std::size_t alignment, MemoryLabel label, int options, const char* file,
                        int line)
{
    return GetMemorySystem().Allocate(size, alignment, label, options, file, line);
}

void* ReallocateWithLabel(void* pointer, std::size_t size, std::size_t alignment, MemoryLabel label, int options,
                          const char* file, int line)
{
    return GetMemorySystem().Reallocate(pointer, size, alignment, label, options, file, line);
}

void FreeWithLabel(void* pointer, MemoryLabel label)
{
    if (pointer != nullptr)
        GetMemorySystem().Deallocate(pointer, label);
}

void* NewWithLabel(std::size_t size, MemoryLabel label, bool ignored, std::size_t alignment, const char* file, int line)
{
    return GetMemorySystem().Allocate(size, alignment, label, kAllocateOptionNone, file, line);
}

void AttachThreadToMemorySystem(std::size_t blockSize)
{
    GetMemorySystem().AttachThread(blockSize);
}

void DetachThreadFromMemorySystem()
{
    GetMemorySystem().DetachThread();
}
