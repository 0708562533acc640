#pragma once

#include "Runtime/Serialization/BlobTypes.h"

#include <cstddef>
#include <cstdint>

// The arena an animation constant lives in: aligned pieces handed out from a chain of blocks,
// never freed one by one, all blocks released at once. An owner reserves one block of the
// constant's stored size before reading it, so a constant read from a file lands in one block.
class BlobBlockAllocator : public BlobAllocator
{
public:
    static constexpr std::size_t kDefaultBlockSize = 4096;

    BlobBlockAllocator() = default;
    ~BlobBlockAllocator() { Release(); }
    BlobBlockAllocator(const BlobBlockAllocator&) = delete;
    BlobBlockAllocator& operator=(const BlobBlockAllocator&) = delete;

    // size bytes at the next multiple of alignment (a power of two); null when a needed block cannot
    // be allocated, which leaves the allocator as it was.
    void* Allocate(std::size_t size, std::size_t alignment) override;
    // Pieces live until Release.
    void Deallocate(void*) override {}

    // Room for n bytes: the first block gets capacity n, a later one max(n, the default block size)
    // and becomes the current block. 0 does nothing.
    void Reserve(std::size_t n);
    // Frees every block; the next allocation starts a new chain.
    void Release();

    bool IsEmpty() const { return m_FirstBlock == nullptr; }
    int GetBlockCount() const;
    // Capacity of the current block, and the bytes from its data start to the cursor.
    std::size_t GetCurrentBlockCapacity() const;
    std::size_t GetCurrentBlockUsedBytes() const;
    // Whether the piece lies in the data area of block `index` (0 the first).
    bool IsInBlock(const void* pointer, int index) const;

private:
    struct BlobBlock
    {
        BlobBlock* next;
        std::uint8_t* dataStart;
        std::size_t capacity;
    };

    BlobBlock* AppendBlock(std::size_t capacity);

    BlobBlock* m_FirstBlock = nullptr;
    BlobBlock* m_CurrentBlock = nullptr;
    std::uint8_t* m_Cursor = nullptr;
};

// Makes an arena the transfer's blob allocator for the lifetime of the scope.
template <typename TransferFunction>
class BlobAllocatorScope
{
public:
    BlobAllocatorScope(TransferFunction& transfer, BlobAllocator* allocator)
        : m_Transfer(transfer), m_Previous(transfer.GetBlobAllocator())
    {
        transfer.SetBlobAllocator(allocator);
    }
    ~BlobAllocatorScope() { m_Transfer.SetBlobAllocator(m_Previous); }
    BlobAllocatorScope(const BlobAllocatorScope&) = delete;
    BlobAllocatorScope& operator=(const BlobAllocatorScope&) = delete;

private:
    TransferFunction& m_Transfer;
    BlobAllocator* m_Previous;
};
