#pragma once

#include <cstddef>

// The system-heap primitive under pools, temporary-stack blocks and large
// allocations. Each block carries its size in a 16-byte prefix (16, not 4,
// so that the memory after it keeps malloc's 16-byte alignment).
void* MallocTracked(std::size_t size);
void FreeTracked(void* pointer);
// The size given to MallocTracked for a live block.
std::size_t MallocTrackedSize(const void* pointer);

// Bytes of released blocks the system heap keeps for reuse (huge-page blocks such as pools, whose
// pages the kernel may take back at any time); 0 where it keeps none.
std::size_t SystemHeapKeptBytes();

// The heap behind MallocTracked. Tests install a refusing one to provoke the
// out-of-memory paths; null hooks restore the C run-time heap.
struct SystemHeapHooks
{
    void* (*allocate)(std::size_t size);
    void (*release)(void* pointer);
};
void SetSystemHeapHooks(const SystemHeapHooks* hooks);
