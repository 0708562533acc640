#pragma once

#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"

#include <atomic>
#include <cstdint>
#include <cstring>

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
// copied in and out, never read in place. The words are copied one by one:
// a copy of the whole header through a local would be stored in pieces and
// read back whole, which the processor cannot forward and must wait for.
//
// The common cases, an allocation that fits the block and the free of the top
// when the allocation below it is still live, are inline (the memory system's
// entry points reach them without a call); spills and pops of freed
// allocations below take the out-of-line paths.
class TempStackAllocator final : public MemoryAllocator
{
public:
    TempStackAllocator(std::size_t blockSize, const char* name);
    ~TempStackAllocator() override;

    void* Allocate(std::size_t size, std::size_t alignment) override;
    void* Reallocate(void* pointer, std::size_t size, std::size_t alignment) override;
    void Deallocate(void* pointer) override;
    // Allocate and Deallocate with their common cases inline.
    [[gnu::always_inline]] void* AllocateInline(std::size_t size, std::size_t alignment);
    [[gnu::always_inline]] void DeallocateInline(void* pointer);
    // The common cases alone: null (false) and nothing changed when the
    // request needs the out-of-line path (a spill; a pop of freed allocations
    // below, or of a spilled top).
    [[gnu::always_inline]] void* TryAllocateInBlock(std::size_t size, std::size_t alignment);
    [[gnu::always_inline]] bool TryPopTop(void* pointer);
    bool Contains(const void* pointer) override;
    std::size_t UsedBytes() override;
    std::size_t UsedBytesWithOverhead() override;
    std::size_t ReservedBytes() override;
    std::size_t BlockSize(const void* pointer) override;

    // The most recent allocation still on the stack, or null.
    const void* Top() const { return m_Top; }
    // Whether the allocation lies in the fixed block (false for spilled ones).
    bool IsInBlock(const void* pointer) const
    {
        const char* address = static_cast<const char*>(pointer);
        return address >= m_Block && address < m_Block + m_BlockSize;
    }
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
    // Word offsets below the user pointer.
    static constexpr std::size_t kSizeWord = 24;
    static constexpr std::size_t kPreviousWord = 16;
    static constexpr std::size_t kRawStartWord = 8;
    static std::uint64_t LoadSizeWord(const void* user)
    {
        std::uint64_t word;
        std::memcpy(&word, static_cast<const char*>(user) - kSizeWord, sizeof(word));
        return word;
    }
    static char* LoadPointerWord(const void* user, std::size_t offset)
    {
        char* word;
        std::memcpy(&word, static_cast<const char*>(user) - offset, sizeof(word));
        return word;
    }
    static Header LoadHeader(const void* user)
    {
        return Header{LoadSizeWord(user), LoadPointerWord(user, kPreviousWord), LoadPointerWord(user, kRawStartWord)};
    }
    static void StoreHeader(void* user, const Header& header)
    {
        char* bytes = static_cast<char*>(user);
        std::memcpy(bytes - kSizeWord, &header.sizeAndFreed, sizeof(header.sizeAndFreed));
        std::memcpy(bytes - kPreviousWord, &header.previous, sizeof(header.previous));
        std::memcpy(bytes - kRawStartWord, &header.rawStart, sizeof(header.rawStart));
    }
    // The top becomes the given allocation (null: the stack is empty).
    void SetTop(char* top)
    {
        m_Top = top;
        m_TopEnd = top != nullptr ? top + (LoadSizeWord(top) >> 1) : m_Block;
    }
    void* AllocateSpilling(std::size_t size, std::size_t alignment);
    void DeallocateSlow(void* pointer);
    void Pop();

    // Only this stack's thread writes them: plain stores, no read-modify-write.
    void SetChainBytes(std::size_t bytes, std::size_t count)
    {
        m_ChainBytes.store(bytes, std::memory_order_relaxed);
        m_ChainCount.store(count, std::memory_order_relaxed);
    }

    char* m_Block;
    std::size_t m_BlockSize;
    char* m_Top = nullptr;
    // The end of the top's payload (the block start while the stack is
    // empty): where the next allocation starts.
    char* m_TopEnd;
    // Sum of the sizes on the chain and its length, kept as running figures
    // so that other threads read statistics without walking this stack.
    std::atomic<std::size_t> m_ChainBytes{0};
    std::atomic<std::size_t> m_ChainCount{0};
};

inline void* TempStackAllocator::TryAllocateInBlock(std::size_t size, std::size_t alignment)
{
    // Power-of-two alignments of requests that fit the block: a mask, no division.
    if (!kMemoryPassthrough && (alignment & (alignment - 1)) == 0 && size < m_BlockSize)
    {
        std::uintptr_t mask = ~std::uintptr_t(alignment - 1);
        char* place = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(m_TopEnd) + alignment - 1) & mask);
        std::size_t headerArea = (kHeaderSize + alignment - 1) & mask;
        std::size_t total = (headerArea + size + alignment - 1) & mask;
        char* blockEnd = m_Block + m_BlockSize;
        if (place >= m_Block && place < blockEnd && total < static_cast<std::size_t>(blockEnd - place))
        {
            char* user = place + headerArea;
            StoreHeader(user, Header{std::uint64_t(size) << 1, m_Top, place});
            m_Top = user;
            m_TopEnd = user + size;
            SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) + size,
                          m_ChainCount.load(std::memory_order_relaxed) + 1);
            return user;
        }
    }
    return nullptr;
}

inline void* TempStackAllocator::AllocateInline(std::size_t size, std::size_t alignment)
{
    if (void* user = TryAllocateInBlock(size, alignment))
        return user;
    return AllocateSpilling(size, alignment);
}

inline bool TempStackAllocator::TryPopTop(void* pointer)
{
    // The top of the block over a live allocation (or none): one pop.
    if (pointer == nullptr || pointer != m_Top)
        return false;
    std::uint64_t sizeWord = LoadSizeWord(m_Top);
    char* previous = LoadPointerWord(m_Top, kPreviousWord);
    std::uint64_t previousSizeWord = previous != nullptr ? LoadSizeWord(previous) : 0;
    if (!IsInBlock(LoadPointerWord(m_Top, kRawStartWord)) || (previousSizeWord & 1) != 0)
        return false;
    SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) - (sizeWord >> 1),
                  m_ChainCount.load(std::memory_order_relaxed) - 1);
    m_Top = previous;
    m_TopEnd = previous != nullptr ? previous + (previousSizeWord >> 1) : m_Block;
    return true;
}

inline void TempStackAllocator::DeallocateInline(void* pointer)
{
    if (!TryPopTop(pointer))
        DeallocateSlow(pointer);
}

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
    // Allocate and Deallocate with their common cases inline.
    [[gnu::always_inline]] void* AllocateInline(std::size_t size, std::size_t alignment);
    [[gnu::always_inline]] void DeallocateInline(void* pointer);
    // The common cases alone: null (false) and nothing changed when the
    // request needs the out-of-line path (a spill; a pop of freed allocations
    // below, or of a spilled top).
    [[gnu::always_inline]] void* TryAllocateInBlock(std::size_t size, std::size_t alignment);
    [[gnu::always_inline]] bool TryPopTop(void* pointer);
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
