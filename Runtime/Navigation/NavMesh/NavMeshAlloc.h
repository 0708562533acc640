#pragma once

#include <cstddef>

// Every raw allocation of the path-finding core goes through this pair, which
// by default serves it from the engine's memory system under the label
// Navigation. Blocks are at least 4-byte aligned, which the adopted tile data needs.

typedef void* (*nmAllocFunction)(std::size_t size);
typedef void (*nmFreeFunction)(void* ptr);

void* nmAlloc(std::size_t size);
void nmFree(void* ptr);

// Replaces the pair (null for either restores the memory system). Not thread-safe;
// set it before any nav mesh exists and keep it until all are gone.
void nmSetAllocator(nmAllocFunction allocFunction, nmFreeFunction freeFunction);

// Typed helpers for arrays of trivially copyable records.
template <typename T>
T* nmAllocArray(std::size_t count)
{
    return static_cast<T*>(nmAlloc(sizeof(T) * (count == 0 ? 1 : count)));
}
