#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstddef>
#include <cstdint>

// Fixed-size blocks carved from large chunks ("bubbles") under one memory label, for objects made
// and destroyed at high rates. A free block's first bytes hold the pointer to the next free block,
// so blocks are at least pointer-sized, and their size is rounded up to 8 bytes so every block
// stays aligned for the objects placed in it. Pools only grow: bubbles are released when the pool
// is destroyed.
class BlockPool
{
public:
    static constexpr std::size_t kMinimumBlockSize = sizeof(void*);
    static constexpr std::size_t kBubbleAlignment = 16;

    // The flag and name are not used.
    BlockPool(bool flag, const char* name, std::size_t blockSize, std::size_t bubbleSize, MemoryLabel label);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block, or null (logged) when size is above the block size or memory runs out.
    void* Allocate(std::size_t size);
    void* Allocate() { return Allocate(m_BlockSize); }
    // Returns a block of this pool to the free list; null is ignored.
    void Deallocate(void* block);

    std::size_t GetBlockSize() const { return m_BlockSize; }
    std::size_t GetBubbleSize() const { return m_BubbleSize; }
    std::size_t GetBlocksPerBubble() const { return m_BlocksPerBubble; }
    std::size_t GetBubbleCount() const { return m_Bubbles.size(); }
    MemoryLabel GetLabel() const { return m_Label; }

private:
    void AddBubble();

    std::size_t m_BlockSize;
    std::size_t m_BubbleSize;
    std::size_t m_BlocksPerBubble;
    dynamic_array<void*> m_Bubbles;
    void* m_FreeList = nullptr;
    MemoryLabel m_Label;
};

// The process-wide pool list: registered pools are destroyed and freed (label PoolAlloc) by its
// clean-up. The pair is registered with the runtime registry; a registration before the list
// exists creates it.
void CreateBlockPoolList();
void DestroyAllBlockPools();
// The pool must have been made under label PoolAlloc. The owner's pointer, when given, is reset to
// nullptr when the clean-up frees the pool, so a later runtime start makes a fresh one.
void RegisterBlockPool(BlockPool* pool, BlockPool** owner = nullptr);
std::size_t RegisteredBlockPoolCount();

// Small positive indices handed out and reused (0 is never handed out). Entry i of a free index
// holds the next free index.
class IndexFreeList
{
public:
    IndexFreeList();

    // 0 (never a valid index) when the list cannot grow.
    std::uint32_t Acquire();
    // Index must have been handed out by Acquire and not released since; others (a second
    // release among them) are ignored.
    void Release(std::uint32_t index);

private:
    dynamic_array<std::uint32_t> m_Next;
    std::uint32_t m_Head;
};
