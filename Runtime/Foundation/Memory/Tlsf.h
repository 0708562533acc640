#pragma once

#include <cstddef>

// Two-Level Segregated Fit allocator over one pool of memory: constant-time
// allocation and release with bounded fragmentation. The control structure
// (bitmaps and free-list heads) lies at the start of the pool's memory.
//
// Parameters for 64-bit: blocks are 8-byte aligned; blocks below 256 bytes
// form first-level class 0, split into 32 second-level classes of 8 bytes;
// first-level classes 1 to 22 cover 2^(k+7) to 2^(k+8) - 1 bytes, each split
// into 32 second-level classes; the largest block is 2^30 bytes.
// A used block costs 8 bytes of header (its size with two flag bits); free
// blocks also keep the previous physical block and their free-list links.
namespace tlsf
{
typedef struct Control* Handle;

constexpr std::size_t kAlignment = 8;

// Bytes taken by the control structure and the pool's sentinels: a pool of
// n bytes offers at most n - PoolOverhead() bytes to blocks.
std::size_t PoolOverhead();
std::size_t MinimumPoolSize();
std::size_t MaximumPoolSize();

// Creates the allocator in the given memory (8-byte aligned). Prints
// "tlsf_create: Pool size must be between %zu and %zu bytes.\n" and returns
// null when the size is out of range.
Handle CreateWithPool(void* memory, std::size_t bytes);

void* Allocate(Handle tlsf, std::size_t size);
// Fills blocks[0..count) with count used blocks of at least `size` bytes each, cut from one free
// block (neighbours in memory, in order); answers count, or 0 (nothing changed) when no free
// block holds the whole run.
int AllocateRun(Handle tlsf, std::size_t size, int count, void** blocks);
void Free(Handle tlsf, void* pointer);
// In place when the next physical block is free and large enough, otherwise
// allocate, copy and free. Null on failure (the old block stays valid).
void* Reallocate(Handle tlsf, void* pointer, std::size_t size);
// The usable size of a used block (its size class, at least the request).
std::size_t BlockSize(const void* pointer);
// Whether the pointer is the start of a used block of at least `bytes` in
// the pool that begins at the handle and ends at poolEnd. Reads only inside
// the pool, so any pointer may be asked about.
bool HoldsUsedBlock(Handle tlsf, const void* poolEnd, const void* pointer, std::size_t bytes);
// The word in front of a block's memory: its usable size with two flag bits,
// bit 0 set while the block is free. Inline for the heaps' fast free path.
// Atomic (relaxed): a thread freeing its own block reads it without the
// heap's lock while a neighbour's change may set its flag bits.
constexpr std::size_t kSizeWordFreeBit = 1;
constexpr std::size_t kSizeWordFlags = 3;
inline std::size_t SizeWord(const void* pointer)
{
    return __atomic_load_n(reinterpret_cast<const std::size_t*>(pointer) - 1, __ATOMIC_RELAXED);
}

typedef void (*Walker)(void* pointer, std::size_t size, bool used, void* user);
void WalkPool(Handle tlsf, Walker walker, void* user);
// Number of inconsistencies between the bitmaps, free lists and blocks (0 when sound).
int Check(Handle tlsf);
} // namespace tlsf
