#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

// A block source under the binary transfer kinds.
class CacheReaderBase
{
public:
    virtual ~CacheReaderBase() = default;
    // Copies [position, position + size) past the blocks; answers how many bytes the source had
    // (the rest is zero-filled).
    virtual std::size_t ReadUncached(void* destination, std::size_t position, std::size_t size) = 0;
    virtual void AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) = 0;
    virtual void ReleaseBlock(std::size_t block) = 0;
    virtual std::size_t BlockSize() const = 0;
    virtual EngineString SourceName() const = 0;
    virtual std::size_t SourceLength() const = 0;
    virtual std::uint8_t* GetAddressOfMemory();
    // The bytes [position, position + size) when the source holds them in one piece of memory,
    // valid until the source is next asked for a block; null otherwise (the caller reads them
    // block by block).
    virtual const std::uint8_t* ContiguousBytes(std::size_t, std::size_t) { return nullptr; }
};

// A block sink under the writing transfer kind.
class CacheWriterBase
{
public:
    virtual ~CacheWriterBase() = default;
    virtual bool CompleteWriting(std::size_t totalSize) = 0;
    virtual bool WriteResourceImage(const void*, std::size_t, int) { return false; }
    virtual void LockBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) = 0;
    virtual void UnlockBlock(std::size_t block) = 0;
    virtual std::size_t BlockSize() const = 0;
    virtual EngineString SourceName() const = 0;
    virtual std::size_t SourceLength() const = 0;
    virtual std::uint8_t* GetAddressOfMemory();
};

// The cursor of the reading transfer kinds over the blocks of a cacher, limited to a byte range.
// Every block it holds ends at the range end at the latest, so inline reads never pass the range.
class CacheStreamReader
{
public:
    void Attach(CacheReaderBase* cacher, std::size_t start, std::size_t size);
    void Seek(std::size_t position);
    std::size_t Position() const
    {
        return m_Begin != nullptr ? m_Block * m_BlockSize + static_cast<std::size_t>(m_Cursor - m_Begin)
                                  : m_DetachedPosition;
    }

    template <typename T>
    void Read(T& value)
    {
        if (m_Cursor != nullptr && static_cast<std::size_t>(m_End - m_Cursor) >= sizeof(T))
        {
            std::memcpy(&value, m_Cursor, sizeof(T));
            m_Cursor += sizeof(T);
        }
        else
            ReadAcrossBlocks(&value, sizeof(T));
    }

    // Copies [position, position + size) when the held block covers it and moves past it;
    // answers false (and does nothing) otherwise, leaving the caller to seek.
    bool ReadHeld(std::size_t position, void* destination, std::size_t size)
    {
        if (m_Begin == nullptr || m_Failed || position < m_RangeStart || position < m_Block * m_BlockSize)
            return false;
        const std::size_t offset = position - m_Block * m_BlockSize;
        const std::size_t held = static_cast<std::size_t>(m_End - m_Begin);
        if (offset > held || size > held - offset)
            return false;
        std::memcpy(destination, m_Begin + offset, size);
        m_Cursor = m_Begin + offset + size;
        return true;
    }

    void ReadAcrossBlocks(void* destination, std::size_t size);
    void ReadRange(void* destination, std::size_t size);

    // Ranges of at least this size that no read-ahead window holds go straight from the source
    // into their destination. Through a window every byte is copied twice (into the window, then
    // out of it); a read of its own costs a system call (~2.5 us here), which a copy of 32-64 KB
    // costs too. Reading 48 MB in ranges of one size: 64 KB ranges 5.7 ms direct against 6.8
    // through a window, 32 KB ranges 7.5 against 6.3.
    static constexpr std::size_t kDirectReadMinimum = 64 * 1024;
    void Skip(std::size_t count);
    void Align();
    // Releases the block and answers the position reached.
    std::size_t End();

    // Reports and sets the failure flag when [position, position + size) leaves the source or
    // the range; answers whether the bytes may be read. Nothing is checked once the flag is set.
    bool CheckBounds(std::size_t position, std::size_t size)
    {
        // Sizes from data may be huge: compare without overflowing.
        if (!m_Failed && position >= m_RangeStart && position <= m_ReadableEnd && size <= m_ReadableEnd - position)
            return true;
        return ReportBounds(position, size);
    }
    bool HasFailed() const { return m_Failed; }
    // For readers that find the data unusable themselves (a blob record that cannot be allocated):
    // the read fails as a read past the end would, and later counts read as 0.
    void MarkFailed() { m_Failed = true; }
    // Bytes between the position and the range end (0 once past it).
    std::size_t BytesLeft() const
    {
        const std::size_t position = Position();
        return position < m_ReadableEnd ? m_ReadableEnd - position : 0;
    }
    std::size_t RangeStart() const { return m_RangeStart; }
    std::size_t RangeEnd() const { return m_RangeEnd; }
    CacheReaderBase* GetCacher() const { return m_Cacher; }

private:
    // CheckBounds's answer for a range it did not find readable (reports what is wrong with it).
    bool ReportBounds(std::size_t position, std::size_t size);
    // ReadRange's path for a large range outside the windows (bounds checked already).
    void ReadDirect(std::uint8_t* destination, std::size_t position, std::size_t size);
    // The block holding position (block size > 0).
    std::size_t BlockOf(std::size_t position) const;
    void ReleaseCurrent();
    void AcquireFor(std::size_t position);

    std::uint8_t* m_Cursor = nullptr;
    std::uint8_t* m_Begin = nullptr;
    std::uint8_t* m_End = nullptr;
    CacheReaderBase* m_Cacher = nullptr;
    std::size_t m_Block = 0;
    bool m_HoldsBlock = false;
    std::size_t m_DetachedPosition = 0;
    std::size_t m_BlockSize = 0;
    std::size_t m_RangeStart = 0;
    std::size_t m_RangeEnd = 0;
    // The cacher's length, taken when attached (a source does not change length under a read),
    // and the end of what may be read: the lesser of it and the range end.
    std::size_t m_SourceLength = 0;
    std::size_t m_ReadableEnd = 0;
    bool m_Failed = false;
};

// The cursor of the writing transfer kind.
class CacheStreamWriter
{
public:
    void Attach(CacheWriterBase* writer);
    std::size_t Position() const { return m_BlockSize * m_Block + static_cast<std::size_t>(m_Cursor - m_Begin); }

    template <typename T>
    void Write(const T& value)
    {
        if (static_cast<std::size_t>(m_End - m_Cursor) > sizeof(T))
        {
            std::memcpy(m_Cursor, &value, sizeof(T));
            m_Cursor += sizeof(T);
        }
        else
            WriteAcrossBlocks(&value, sizeof(T));
    }
    void WriteAcrossBlocks(const void* source, std::size_t size);
    void WriteRange(const void* source, std::size_t size);
    void Align();
    bool Complete();

private:
    std::uint8_t* m_Cursor = nullptr;
    std::uint8_t* m_Begin = nullptr;
    std::uint8_t* m_End = nullptr;
    std::size_t m_Block = 0;
    std::size_t m_BlockSize = 0;
    CacheWriterBase* m_Writer = nullptr;
};

// A list of memory blocks of one size (the last one partly used).
class MemoryCacheReader : public CacheReaderBase
{
public:
    MemoryCacheReader(const dynamic_array<std::uint8_t*>& blocks, std::size_t size, std::size_t blockSize);
    std::size_t ReadUncached(void* destination, std::size_t position, std::size_t size) override;
    void AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) override;
    void ReleaseBlock(std::size_t) override {}
    std::size_t BlockSize() const override { return m_BlockSize; }
    EngineString SourceName() const override { return EngineString("none"); }
    std::size_t SourceLength() const override { return m_Size; }
    std::uint8_t* GetAddressOfMemory() override { return m_Blocks.empty() ? nullptr : m_Blocks[0]; }

private:
    dynamic_array<std::uint8_t*> m_Blocks;
    std::size_t m_Size;
    std::size_t m_BlockSize;
};

// A file read in blocks, keeping a few of them (least recently used unlocked block evicted).
class FileCacheReader : public CacheReaderBase
{
public:
    FileCacheReader(const char* path, std::size_t blockSize, std::size_t maximumCachedBlocks);
    ~FileCacheReader() override;
    std::size_t ReadUncached(void* destination, std::size_t position, std::size_t size) override;
    void AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end) override;
    void ReleaseBlock(std::size_t block) override;
    std::size_t BlockSize() const override { return m_BlockSize; }
    EngineString SourceName() const override { return m_Path; }
    std::size_t SourceLength() const override { return m_FileSize; }
    // From a read-ahead window.
    const std::uint8_t* ContiguousBytes(std::size_t position, std::size_t size) override;
    // Blocks copied into blocks of their own (the read-ahead windows hand the others out in place).
    std::size_t CachedBlockCount() const { return m_Cache.size(); }
    // Blocks of the read-ahead windows held by readers; a window is not refilled while it holds any.
    std::size_t WindowLockCount() const { return m_WindowLocks; }

    // Blocks read ahead per system call, unless that passes kReadAheadLimit (then each block is
    // read alone into a block of its own). 32 of the player's 7 KB blocks: loading objects of
    // ~10 KB made a third of the system calls of 8 (600 instead of 1,800 for a 50 MB file); a
    // read's cost is mostly its call on a virtual machine.
    static constexpr std::size_t kReadAheadBlocks = 32;
    static constexpr std::size_t kReadAheadLimit = 256 * 1024;
    // Objects read on demand come in the order of their references, not of the file: a hierarchy's
    // transforms first (a window or more ahead), then the assets stored between them. With one
    // window every jump back read the same bytes again (2.5 times the file per load); a second
    // window keeps what was read before the jump.
    static constexpr std::size_t kWindowCount = 2;
    static constexpr std::size_t kWindowOverlapBlocks = 2;

private:
    struct CachedBlock
    {
        std::uint8_t* memory;
        std::size_t block;
        int lockCount;
        std::size_t stamp;
    };
    // Read-ahead: the bytes of the blocks after a missing one come in with the same system call
    // (a file is mostly read front to back), and the next blocks are handed out from here in
    // place, without a copy. Memory is null until first needed. Each block handed out counts a
    // lock on its slot; while any slot is locked the window keeps its bytes.
    struct Window
    {
        std::uint8_t* memory = nullptr;
        std::size_t start = 0;
        std::size_t firstBlock = 0; // start / m_BlockSize
        std::size_t bytes = 0;
        std::size_t locks = 0;
        std::size_t lastUse = 0;
        int slotLocks[kReadAheadBlocks] = {};
    };
    // Evicts the least recently used unlocked block; answers its memory for reuse (null when
    // every block is locked).
    std::uint8_t* EvictOne();
    std::size_t ValidBytesOfBlock(std::size_t block) const;
    // Reads up to `size` bytes at `position`; answers how many it got.
    std::size_t ReadAt(void* destination, std::size_t position, std::size_t size);
    // Fills a block's memory with up to `valid` bytes of the block; answers how many it got.
    std::size_t ReadBlock(std::uint8_t* destination, std::size_t block, std::size_t valid);
    // The block's bytes inside a read-ahead window (`window` says which), refilling a window at
    // the block when none holds all `valid` bytes and one holds no block; null otherwise.
    std::uint8_t* WindowBlock(std::size_t block, std::size_t valid, Window*& window);
    // The window holding [position, position + size), preferring one where `block` is held
    // already (a block is never held in two windows at once); null when none holds it all.
    Window* WindowHolding(std::size_t position, std::size_t size, std::size_t block);
    // Whether the block lies just past a window's end (a reader going on past it).
    bool FollowsAWindow(std::size_t block) const;
    // The least recently used window without held blocks (an unused one first); null when every
    // window holds some.
    Window* WindowToRefill();
    // Drops a hold of the block in the window; false when the window holds none of it.
    bool ReleaseInWindow(Window& window, std::size_t block);
    // Reads the window ahead from `block` (inside the file); false when it has no memory.
    bool Refill(Window& window, std::size_t block);
    bool ReadsAhead() const { return m_BlockSize <= kReadAheadLimit / kReadAheadBlocks; }

    std::map<std::size_t, CachedBlock> m_Cache;
    std::size_t m_UseCounter = 0;
    std::size_t m_FileSize = 0;
    std::size_t m_BlockSize;
    std::size_t m_MaximumBlocks;
    EngineString m_Path;
    int m_Descriptor = -1;
    // Blocks outside every window while each holds a block are read into blocks of their own (m_Cache).
    Window m_Windows[kWindowCount];
    // The window that handed out a block last (looked at first), and the blocks held in all windows.
    std::size_t m_RecentWindow = 0;
    std::size_t m_WindowLocks = 0;
};
