/*
 * Hands out memory by moving one cursor through the newest block of a singly linked chain.
 * Allocate starts the chain on first use and appends a block when a piece does not fit; space left
 * in the older block is not returned to. First block, current block and cursor are either all null
 * or all set. Release walks from the first block, so a new block is linked in before the cursor
 * moves to its data.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>

namespace
{
constexpr std::size_t kDataAlignment = 16;

std::uint8_t* AlignUp(std::uint8_t* pointer, std::size_t alignment)
{
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(pointer);
    // The outer remainder turns a full step into none: with alignment 16, an address ending in 3
    // moves 13 bytes, while an aligned one gives 16 % 16 = 0 and stays.
    return pointer + ((alignment - value % alignment) % alignment);
}
} // namespace

BlobBlockAllocator::BlobBlock* BlobBlockAllocator::AppendBlock(std::size_t capacity)
{
    // Head, up to 15 bytes to reach the 16-byte data start, then the capacity.
    const std::size_t overhead = sizeof(BlobBlock) + kDataAlignment - 1;
    // Without this check the sum below could wrap and a tiny block would pass for a huge one.
    if (capacity > SIZE_MAX - overhead)
        return nullptr;
    void* memory = AllocateWithLabel(overhead + capacity, 4, kMemAnimation, kAllocateOptionReturnNullIfOutOfMemory,
                                     __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    BlobBlock* block = static_cast<BlobBlock*>(memory);
    block->next = nullptr;
    block->dataStart = AlignUp(static_cast<std::uint8_t*>(memory) + sizeof(BlobBlock), kDataAlignment);
    block->capacity = capacity;
    if (m_CurrentBlock != nullptr)
        m_CurrentBlock->next = block;
    else
        m_FirstBlock = block;
    m_CurrentBlock = block;
    m_Cursor = block->dataStart;
    return block;
}

void* BlobBlockAllocator::Allocate(std::size_t size, std::size_t alignment)
{
    if (alignment == 0)
        alignment = 1;
    if (m_CurrentBlock == nullptr && AppendBlock(kDefaultBlockSize) == nullptr)
        return nullptr;
    // The fit test always keeps alignment - 1 bytes of slack, even for an aligned cursor.
    const std::size_t left = static_cast<std::size_t>(m_CurrentBlock->dataStart + m_CurrentBlock->capacity - m_Cursor);
    // Size is compared first so that left - size cannot wrap. With 100 bytes left, 96 bytes at
    // alignment 8 need 7 spare but find 4, so a new block is made.
    if (size > left || alignment - 1 > left - size)
    {
        // A fresh block's data start is 16-aligned: only larger alignments need room to move.
        const std::size_t slack = alignment > kDataAlignment ? alignment - 1 : 0;
        if (size > SIZE_MAX - slack)
            return nullptr;
        BlobBlock* const previousCurrent = m_CurrentBlock;
        std::uint8_t* const previousCursor = m_Cursor;
        // 5000 bytes at alignment 64 ask for 5063; 100 bytes still get a default block.
        if (AppendBlock(std::max(size + slack, kDefaultBlockSize)) == nullptr)
        {
            m_CurrentBlock = previousCurrent;
            m_Cursor = previousCursor;
            return nullptr;
        }
    }
    std::uint8_t* result = AlignUp(m_Cursor, alignment);
    m_Cursor = result + size;
    return result;
}

void BlobBlockAllocator::Reserve(std::size_t n)
{
    if (n == 0)
        return;
    // Moves on to a new block even if the current one has room. A failed append changes nothing,
    // and Allocate can still add blocks itself.
    AppendBlock(m_FirstBlock == nullptr ? n : std::max(n, kDefaultBlockSize));
}

void BlobBlockAllocator::Release()
{
    BlobBlock* block = m_FirstBlock;
    while (block != nullptr)
    {
        // The link lies inside the block, so it is read before the block is freed.
        BlobBlock* next = block->next;
        FreeWithLabel(block, kMemAnimation);
        block = next;
    }
    m_FirstBlock = nullptr;
    m_CurrentBlock = nullptr;
    m_Cursor = nullptr;
}

int BlobBlockAllocator::GetBlockCount() const
{
    int count = 0;
    for (const BlobBlock* block = m_FirstBlock; block != nullptr; block = block->next)
        ++count;
    return count;
}

std::size_t BlobBlockAllocator::GetCurrentBlockCapacity() const
{
    return m_CurrentBlock != nullptr ? m_CurrentBlock->capacity : 0;
}

std::size_t BlobBlockAllocator::GetCurrentBlockUsedBytes() const
{
    // Counts padding skipped for alignment as used.
    return m_CurrentBlock != nullptr ? static_cast<std::size_t>(m_Cursor - m_CurrentBlock->dataStart) : 0;
}

bool BlobBlockAllocator::IsInBlock(const void* pointer, int index) const
{
    const BlobBlock* block = m_FirstBlock;
    for (int i = 0; i < index && block != nullptr; ++i)
        block = block->next;
    if (block == nullptr)
        return false;
    const std::uint8_t* p = static_cast<const std::uint8_t*>(pointer);
    return p >= block->dataStart && p < block->dataStart + block->capacity;
}
