#pragma once

#include "Runtime/Foundation/Memory/MemoryAllocator.h"

#include <atomic>
#include <cstdint>

// A thread's stack of short-lived memory over one fixed block. Allocation
// bumps a pointer; freeing the most recent allocation pops it together with
// every already-freed allocation below it; an allocation that does not fit
// spills to the heap under TempOverflow and stays on the stack's chain.
//
// Each allocation is preceded by a 24-byte header of three 64-bit words:
// (requested size << 1) | freed, the previous allocation's user pointer, and
// the allocation's raw start (the header area's start, or the heap block of a
// spilled allocation). The header area is 24 rounded up to the alignment, so
// below a block aligned to 4 the header sits at a multiple of 4 only: it is
// copied in and out, never read in place.
class TempStackAllocator final : public MemoryAllocator
{
public:
    TempStackAllocator(std::size_t blockSize, const char* name);
    ~TempStackAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    bool Contains(const void* pointer) override;
    std::size_t UsedBytes() override;
    std::size_t UsedBytesWithOverhead() override;
    std::size_t ReservedBytes() override;
    std::size_t BlockSize(const void* pointer) override;

    // The most recent allocation still on the stack, or null.
    const void* Top() const { return m_Top; }
    // Whether the allocation lies in the fixed block (false for spilled ones).
    bool IsInBlock(const void* pointer) const;
    const char* BlockStart() const { return m_Block; }
    std::size_t BlockCapacity() const { return m_BlockSize; }
    // False when the fixed block could not be obtained (everything then spills).
    bool HasBlock() const { return m_Block != nullptr; }

    static constexpr std::size_t kHeaderSize = 24;

private:
    struct Header
    {
        std::uint64_t sizeAndFreed;
        char* previous;
        char* rawStart;
    };
    static Header LoadHeader(const void* user);
    static void StoreHeader(void* user, const Header& header);
    void Pop();

    void SetChainBytes(std::size_t bytes, std::size_t count);

    char* m_Block;
    std::size_t m_BlockSize;
    char* m_Top = nullptr;
    // Sum of the sizes on the chain and its length, kept as running figures
    // so that other threads read statistics without walking this stack.
    std::atomic<std::size_t> m_ChainBytes{0};
    std::atomic<std::size_t> m_ChainCount{0};
};

namespace tls_allocator_detail
{
// The calling thread's stack. __thread: constant-initialised and without a
// destructor, so it is usable from the first static initialiser to the last
// destructor, and the memory system's inline path reads it without a call.
extern __thread TempStackAllocator* tThreadStack;
} // namespace tls_allocator_detail

// The allocator that label TempAlloc names: forwards every request to the
// calling thread's stack through a thread-local slot. Only one may exist.
class TLSAllocator final : public MemoryAllocator
{
public:
    explicit TLSAllocator(const char* name);
    ~TLSAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    // Frees and returns true only when the calling thread's stack holds the block.
    bool TryDeallocate(void* pointer) override;
    bool Contains(const void* pointer) override;
    bool IsReadyForThread() override;
    std::size_t UsedBytes() override;
    std::size_t UsedBytesWithOverhead() override;
    std::size_t ReservedBytes() override;
    std::size_t BlockSize(const void* pointer) override;
    void AttachThread(TempStackAllocator* stack) override;
    void DetachThread() override;

    // The index of the table slot that AttachThread used (128 when the table was full).
    int LastAttachSlot() const;
    TempStackAllocator* CurrentThreadStack() const;

    static constexpr int kSlotCount = 128;

private:
    std::atomic<TempStackAllocator*> m_Stacks[kSlotCount] = {};
};
