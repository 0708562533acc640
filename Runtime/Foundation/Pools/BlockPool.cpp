/*
 * Hands out equal blocks from a chain threaded through the free blocks themselves, and indices
 * from a similar chain kept in an array. Both take from the head and give back to it, so what was
 * released last is reused first; an empty chain makes the pool add a bubble or the index list grow
 * by one entry. Registered pools belong to a process-wide list until DestroyAllBlockPools deletes
 * them. Nothing here locks, so calls on the same pool or list must not overlap.
 */
#include "Runtime/Foundation/Pools/BlockPool.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cstring>

namespace
{
std::size_t RoundedBlockSize(std::size_t blockSize)
{
    if (blockSize < BlockPool::kMinimumBlockSize)
        blockSize = BlockPool::kMinimumBlockSize;
    // Rounds up to a multiple of 8: 20 becomes 24, and 24 stays.
    return (blockSize + 7) & ~static_cast<std::size_t>(7);
}

inline void* NextFreeBlock(void* block)
{
    void* next;
    std::memcpy(&next, block, sizeof(next));
    return next;
}

inline void SetNextFreeBlock(void* block, void* next)
{
    std::memcpy(block, &next, sizeof(next));
}

struct RegisteredBlockPool
{
    BlockPool* pool;
    BlockPool** owner;
};
dynamic_array<RegisteredBlockPool>* g_BlockPools = nullptr;
} // namespace

// The division uses the rounded size, so m_BlockSize must stay declared before m_BlocksPerBubble.
BlockPool::BlockPool(bool flag, const char* name, std::size_t blockSize, std::size_t bubbleSize, MemoryLabel label)
    : m_BlockSize(RoundedBlockSize(blockSize)), m_BubbleSize(bubbleSize), m_BlocksPerBubble(bubbleSize / m_BlockSize),
      m_Bubbles(label), m_Label(label)
{
}

// Blocks still handed out die with their bubbles, and no destructor runs for objects in them.
BlockPool::~BlockPool()
{
    for (void* bubble : m_Bubbles)
        FreeWithLabel(bubble, m_Label);
    m_Bubbles.clear();
}

void BlockPool::AddBubble()
{
    char* bubble =
        static_cast<char*>(AllocateWithLabel(m_BubbleSize, kBubbleAlignment, m_Label, 0, __FILE__, __LINE__));
    if (bubble != nullptr)
    {
        m_Bubbles.push_back(bubble);
        // Blocks are linked in address order; the last one leads to whatever was free before.
        for (std::size_t i = 0; i < m_BlocksPerBubble; ++i)
        {
            char* block = bubble + i * m_BlockSize;
            SetNextFreeBlock(block, i + 1 < m_BlocksPerBubble ? block + m_BlockSize : m_FreeList);
        }
        // A bubble smaller than one block adds nothing to the chain, and the error below is then
        // logged too.
        if (m_BlocksPerBubble != 0)
            m_FreeList = bubble;
    }
    if (m_FreeList == nullptr)
        ErrorString("out of memory!");
}

void* BlockPool::Allocate(std::size_t size)
{
    if (size > m_BlockSize)
    {
        ErrorString(FormatString("requested larger amount than block size! requested: %d, blocksize: %d",
                                 static_cast<int>(size), static_cast<int>(m_BlockSize)));
        return nullptr;
    }
    if (m_FreeList == nullptr)
        AddBubble();
    if (m_FreeList == nullptr)
        return nullptr;
    void* block = m_FreeList;
    // The link must be read now, since the caller will overwrite it.
    m_FreeList = NextFreeBlock(block);
    return block;
}

// The block must belong to this pool and be in use; neither is checked.
void BlockPool::Deallocate(void* block)
{
    if (block == nullptr)
        return;
    SetNextFreeBlock(block, m_FreeList);
    m_FreeList = block;
}

void CreateBlockPoolList()
{
    if (g_BlockPools == nullptr)
        g_BlockPools = MORVO_NEW(dynamic_array<RegisteredBlockPool>, kMemPoolAlloc)(kMemPoolAlloc);
}

void DestroyAllBlockPools()
{
    if (g_BlockPools == nullptr)
        return;
    for (const RegisteredBlockPool& entry : *g_BlockPools)
    {
        MORVO_DELETE(entry.pool, kMemPoolAlloc);
        if (entry.owner != nullptr)
            *entry.owner = nullptr;
    }
    MORVO_DELETE(g_BlockPools, kMemPoolAlloc);
    // Lets a later registration build a new list.
    g_BlockPools = nullptr;
}

void RegisterBlockPool(BlockPool* pool, BlockPool** owner)
{
    CreateBlockPoolList();
    g_BlockPools->push_back({pool, owner});
}

std::size_t RegisteredBlockPoolCount()
{
    return g_BlockPools != nullptr ? g_BlockPools->size() : 0;
}

IndexFreeList::IndexFreeList() : m_Next(kMemDynamicArray), m_Head(1)
{
    // Entry 0 only fills the place of the index that is never handed out; its value is not read.
    m_Next.push_back(2);
}

// A handed-out index's link holds this instead of a next index, so that a
// second release of it is recognised and ignored.
static constexpr std::uint32_t kIndexInUse = UINT32_MAX;

std::uint32_t IndexFreeList::Acquire()
{
    // The head equals the size when no released index waits. The new entry links to the index
    // after it, so the head moves on to the new size.
    if (m_Head == m_Next.size())
    {
        m_Next.push_back(m_Head + 1);
        // Still equal means the array did not grow, and reading the entry would run past its end.
        if (m_Head == m_Next.size())
            return 0;
    }
    const std::uint32_t index = m_Head;
    m_Head = m_Next[index];
    m_Next[index] = kIndexInUse;
    return index;
}

void IndexFreeList::Release(std::uint32_t index)
{
    if (index == 0 || index >= m_Next.size() || m_Next[index] != kIndexInUse)
        return;
    m_Next[index] = m_Head;
    m_Head = index;
}
