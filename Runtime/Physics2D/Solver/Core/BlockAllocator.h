#pragma once
// Small-block allocator for the many small objects of a world (bodies,
// fixtures, shapes, contacts, joints): 14 size classes up to 640 bytes, carved
// from 16 KB chunks that are kept until the allocator dies. Larger requests go
// to p2Alloc. Not thread-safe: a world's allocator is used by the thread that
// steps it.

#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

constexpr int32 p2_chunkSize = 16 * 1024;
constexpr int32 p2_maxBlockSize = 640;
constexpr int32 p2_blockSizes = 14;
constexpr int32 p2_chunkArrayIncrement = 128;

struct p2Block;
struct p2Chunk;

class p2BlockAllocator
{
public:
    p2BlockAllocator();
    ~p2BlockAllocator();
    p2BlockAllocator(const p2BlockAllocator&) = delete;
    p2BlockAllocator& operator=(const p2BlockAllocator&) = delete;

    // Size 0 gives null; sizes above 640 come from p2Alloc.
    void* Allocate(int32 size);
    // The caller passes the size it allocated with.
    void Free(void* p, int32 size);

    // Byte size of size class i (0 .. 13).
    static int32 GetBlockSize(int32 index);
    // Size class that serves a request of 1 .. 640 bytes.
    static int32 GetSizeClass(int32 size);
    int32 GetChunkCount() const { return m_chunkCount; }
    int32 GetChunkSpace() const { return m_chunkSpace; }

private:
    p2Chunk* m_chunks;
    int32 m_chunkCount;
    int32 m_chunkSpace;
    p2Block* m_freeLists[p2_blockSizes];
};
