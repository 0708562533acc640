#pragma once

#include "Runtime/Foundation/Memory/LargeBlockTable.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <cstdint>

// A heap of TLSF pools plus large blocks taken straight from the system heap.
//
// Block layout (pools and large blocks alike): the user pointer is aligned as
// asked and preceded by a 64-bit header word: bit 0 padded, bits 1-47 the
// requested size, bits 48-63 a tag derived from the user pointer; when
// padded, the 32-bit word before the header holds the padding between the raw
// block start and the header. Raw start = user - 8 - padding.
//
// Requests of a quarter pool or more bypass the pools. Requests whose gross
// size is below the small split use pools of their own so that small blocks
// do not fragment the large pools. A pool is returned to the system the
// moment its last block is freed.
//
// Ownership is decided by the block, never by the address range alone: a
// pointer into the middle of one of this heap's blocks (a temporary stack's
// spilled allocation freed under another label, say) is not this heap's.
class DynamicHeapAllocator : public MemoryAllocator
{
public:
    DynamicHeapAllocator(std::size_t poolSize, std::size_t smallSplit, bool useLocking, const char* name);
    ~DynamicHeapAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Contains(const void* pointer) override;
    // Contains and Deallocate in one look-up: frees the block and returns true
    // when this heap holds it, returns false and changes nothing otherwise.
    bool TryDeallocate(void* pointer) override;
    bool VerifyHeap() override;
    void CountFreeBlocksBySize(std::size_t* bins, int binCount) override;
    void CountUsedBlocksBySize(std::size_t* bins, int binCount) override;
    std::size_t BlockSize(const void* pointer) override;
    void* HeaderOf(const void* pointer) override;

    std::size_t PoolSize() const { return m_PoolSize; }
    int PoolCount(bool smallPools);
    std::size_t LargeAllocationCount();

    static constexpr std::size_t kHeaderSize = 8;

private:
    struct Pool
    {
        Pool* previous;
        Pool* next;
        void* tlsf;
        char* memory;
        std::size_t size;
        std::size_t allocationCount;
        std::size_t usedSum;
    };
    struct PoolList
    {
        Pool head; // sentinel of a circular list
    };

    void* AllocateLocked(std::size_t size, std::size_t alignment);
    void* AllocateFromPools(PoolList& list, std::size_t grossSize, std::size_t size, Pool** pool);
    Pool* CreatePool(PoolList& list, std::size_t size);
    void ReleasePool(Pool* pool);
    void* AllocateLarge(std::size_t size, std::size_t alignment);
    Pool* FindPool(const void* raw);
    // The pool whose live block starts at the user pointer, or null.
    Pool* FindBlockPool(const void* user);
    static bool IsBlockOfPool(const Pool* pool, const void* user);
    void DeallocateFromPool(Pool* pool, void* pointer);
    bool ShouldLock() const;
    void Lock() const;
    void Unlock() const;
    static void InitList(PoolList& list);
    void Unlink(Pool* pool);
    void PushFront(PoolList& list, Pool* pool);
    std::size_t GrossSize(std::size_t size, std::size_t alignment) const;
    static void* PlaceBlock(void* raw, std::size_t size, std::size_t alignment);
    static void* RawStart(const void* user);
    static std::uint64_t BlockTag(const void* user);

    std::size_t m_SmallSplit;
    PoolList m_SmallPools;
    PoolList m_Pools;
    mutable Mutex m_Mutex;
    bool m_UseLocking;
    std::size_t m_PoolSize;
    LargeBlockTable m_LargeBlocks;
};
