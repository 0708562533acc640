#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"

#include <cstdlib>

namespace
{
void* DefaultNavAlloc(std::size_t size) { return std::malloc(size); }
void DefaultNavFree(void* ptr) { std::free(ptr); }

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
