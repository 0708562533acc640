/*
 * Serves small requests from per-class free lists and cuts a new chunk into equal blocks when a
 * list is empty. A size is turned into a class through the shared lookup table, and that class
 * picks both the list and the block size. Free pushes the block back on its class list, so memory
 * is reused by the same class only and chunks go back to p2Free in the destructor.
 */
#include "Runtime/Physics2D/Solver/Core/BlockAllocator.h"

#include <cassert>
#include <cstring>

struct p2Chunk
{
    int32 blockSize;
    p2Block* blocks;
};

// A free block's first word links to the next free block of its class.
struct p2Block
{
    p2Block* next;
};

namespace
{
const int32 kBlockSizeTable[p2_blockSizes] = {
    16, 32, 64, 96, 128, 160, 192, 224, 256, 320, 384, 448, 512, 640,
};

// Size class for every request size 1 .. 640, shared by all allocators and
// filled by the first one constructed.
uint8 g_BlockSizeLookup[p2_maxBlockSize + 1];
bool g_BlockSizeLookupInitialized = false;

// Needs the size table in ascending order: sizes rise by one, so a single step of j is enough.
// Size 16 stays in class 0, while 17 moves j to class 1, the 32-byte blocks.
void FillBlockSizeLookup()
{
    int32 j = 0;
    g_BlockSizeLookup[0] = 0;
    for (int32 i = 1; i <= p2_maxBlockSize; ++i)
    {
        assert(j < p2_blockSizes);
        if (i > kBlockSizeTable[j])
            ++j;
        g_BlockSizeLookup[i] = static_cast<uint8>(j);
    }
    g_BlockSizeLookupInitialized = true;
}
}

p2BlockAllocator::p2BlockAllocator()
{
    m_chunkSpace = p2_chunkArrayIncrement;
    m_chunkCount = 0;
    m_chunks = static_cast<p2Chunk*>(p2Alloc(m_chunkSpace * sizeof(p2Chunk)));
    std::memset(m_chunks, 0, m_chunkSpace * sizeof(p2Chunk));
    std::memset(m_freeLists, 0, sizeof(m_freeLists));
    if (!g_BlockSizeLookupInitialized)
        FillBlockSizeLookup();
}

// Releases the chunks whole, without running destructors of objects still in them. Blocks above
// p2_maxBlockSize are not recorded here and must be given back through Free.
p2BlockAllocator::~p2BlockAllocator()
{
    for (int32 i = 0; i < m_chunkCount; ++i)
        p2Free(m_chunks[i].blocks);
    p2Free(m_chunks);
}

int32 p2BlockAllocator::GetBlockSize(int32 index)
{
    assert(0 <= index && index < p2_blockSizes);
    return kBlockSizeTable[index];
}

int32 p2BlockAllocator::GetSizeClass(int32 size)
{
    assert(0 < size && size <= p2_maxBlockSize);
    if (!g_BlockSizeLookupInitialized)
        FillBlockSizeLookup();
    return g_BlockSizeLookup[size];
}

void* p2BlockAllocator::Allocate(int32 size)
{
    if (size == 0)
        return nullptr;
    assert(0 < size);
    if (size > p2_maxBlockSize)
        return p2Alloc(size);

    int32 index = g_BlockSizeLookup[size];
    if (m_freeLists[index] != nullptr)
    {
        p2Block* block = m_freeLists[index];
        m_freeLists[index] = block->next;
        return block;
    }

    // Only the chunk records move when the array grows; the blocks stay where they are, so
    // pointers already handed out remain valid.
    if (m_chunkCount == m_chunkSpace)
    {
        p2Chunk* oldChunks = m_chunks;
        m_chunkSpace += p2_chunkArrayIncrement;
        m_chunks = static_cast<p2Chunk*>(p2Alloc(m_chunkSpace * sizeof(p2Chunk)));
        std::memcpy(m_chunks, oldChunks, m_chunkCount * sizeof(p2Chunk));
        std::memset(m_chunks + m_chunkCount, 0, p2_chunkArrayIncrement * sizeof(p2Chunk));
        p2Free(oldChunks);
    }

    p2Chunk* chunk = m_chunks + m_chunkCount;
    chunk->blocks = static_cast<p2Block*>(p2Alloc(p2_chunkSize));
    int32 blockSize = kBlockSizeTable[index];
    chunk->blockSize = blockSize;
    // The division drops any remainder: 96-byte blocks give 170 per chunk and leave 64 bytes
    // unused.
    int32 blockCount = p2_chunkSize / blockSize;
    char* base = reinterpret_cast<char*>(chunk->blocks);
    for (int32 i = 0; i < blockCount - 1; ++i)
    {
        p2Block* block = reinterpret_cast<p2Block*>(base + blockSize * i);
        block->next = reinterpret_cast<p2Block*>(base + blockSize * (i + 1));
    }
    reinterpret_cast<p2Block*>(base + blockSize * (blockCount - 1))->next = nullptr;

    // The list was empty on this path, so overwriting it loses nothing. It starts at the second
    // block because the first goes to the caller.
    m_freeLists[index] = chunk->blocks->next;
    ++m_chunkCount;
    return chunk->blocks;
}

void p2BlockAllocator::Free(void* p, int32 size)
{
    if (size == 0)
        return;
    assert(0 < size);
    if (size > p2_maxBlockSize)
    {
        p2Free(p);
        return;
    }
    // The size must map to the class it was allocated with. A 20-byte request freed as 40 would
    // put a 32-byte block on the 64-byte list.
    int32 index = g_BlockSizeLookup[size];
    p2Block* block = static_cast<p2Block*>(p);
    block->next = m_freeLists[index];
    m_freeLists[index] = block;
}
