#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// The core reports out of memory as a status of its own, so it asks for null
// rather than the memory system's out-of-memory report.
void* DefaultNavAlloc(std::size_t size) { return MORVO_MALLOC_NULL(kMemNavigation, size); }
void DefaultNavFree(void* ptr) { MORVO_FREE(kMemNavigation, ptr); }

nmAllocFunction g_NavAlloc = DefaultNavAlloc;
nmFreeFunction g_NavFree = DefaultNavFree;
}

void* nmAlloc(std::size_t size) { return g_NavAlloc(size); }

void nmFree(void* ptr)
{
    if (ptr != nullptr)
        g_NavFree(ptr);
}

void nmSetAllocator(nmAllocFunction allocFunction, nmFreeFunction freeFunction)
{
    if (allocFunction == nullptr || freeFunction == nullptr)
    {
        g_NavAlloc = DefaultNavAlloc;
        g_NavFree = DefaultNavFree;
        return;
    }
    g_NavAlloc = allocFunction;
    g_NavFree = freeFunction;
}
