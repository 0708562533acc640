/*
 * Moves bytes between typed reads or writes and block-wise sources held in memory or in a file. A
 * stream reader is attached to a range of a source, holds one block at a time and copies from it
 * through a cursor; larger ranges go around the block by shorter routes. Attach comes first and
 * End last, since End gives the held block back. The file source serves blocks out of large
 * read-ahead windows and falls back to separately cached copies when no window can be used. Lock
 * counts on windows and copies keep memory from being reused while a reader points into it.
 */
#include "Runtime/Serialization/CacheReader.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::uint8_t* CacheReaderBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheReaderBase which does not support it");
    return nullptr;
}

std::uint8_t* CacheWriterBase::GetAddressOfMemory()
{
    ErrorString("GetAddressOfMemory called on CacheWriterBase which does not support it");
    return nullptr;
}

// ---- CacheStreamReader -----------------------------------------------------------------------

namespace
{
void ReportOutOfBounds(const CacheReaderBase& cacher, std::size_t a, const char* relation, std::size_t b)
{
    const EngineString name = cacher.SourceName();
    char message[1024];
    std::snprintf(message, sizeof(message),
                  "The file '%s' is corrupted! Remove it and launch morvo again!\n[Position out of bounds! %zu %s %zu]",
                  name.c_str(), a, relation, b);
    ErrorString(message);
}
} // namespace

// Works out which limit a read breaks and reports it. A failure sticks until the next Attach, so a
// damaged object does not flood the log with one message per field.
bool CacheStreamReader::ReportBounds(std::size_t position, std::size_t size)
{
    if (m_Failed)
        return false;
    const std::size_t length = m_SourceLength;
    // Subtracting from the limit avoids overflow in position + size. With length 110, position 100
    // and size 20, 20 > 10 fails and the message reads 120 > 110.
    const bool pastSource = position > length || size > length - position;
    const bool pastRange = position > m_RangeEnd || size > m_RangeEnd - position;
    const std::size_t end = position + std::min(size, SIZE_MAX - position);
    if (pastSource)
    {
        ReportOutOfBounds(*m_Cacher, end, ">", length);
        m_Failed = true;
    }
    if (pastRange)
    {
        ReportOutOfBounds(*m_Cacher, end, ">", m_RangeEnd);
        m_Failed = true;
    }
    if (position < m_RangeStart)
    {
        ReportOutOfBounds(*m_Cacher, position, "<", m_RangeStart);
        m_Failed = true;
    }
    return !m_Failed;
}

// Leaves m_Block as it was, because BlockOf still uses it as its starting guess after the block is
// given back.
void CacheStreamReader::ReleaseCurrent()
{
    if (m_HoldsBlock)
        m_Cacher->ReleaseBlock(m_Block);
    m_HoldsBlock = false;
    m_Begin = m_End = m_Cursor = nullptr;
}

// With blocks of 7168 and block 2 held (start 14336), position 21600 has offset 7264; that is 96
// past the block, so the answer is 3 without a division. Positions before the held block or
// further ahead take the division.
std::size_t CacheStreamReader::BlockOf(std::size_t position) const
{
    // Reads go front to back: the position is nearly always in the block held or the next one,
    // and a division costs more than the rest of a block change.
    if (m_Block != static_cast<std::size_t>(-1))
    {
        const std::size_t start = m_Block * m_BlockSize;
        if (position >= start)
        {
            const std::size_t offset = position - start;
            if (offset < m_BlockSize)
                return m_Block;
            if (offset - m_BlockSize < m_BlockSize)
                return m_Block + 1;
        }
    }
    return position / m_BlockSize;
}

// Takes the block around position and sets the cursor there. When no bytes can be had, m_Begin
// stays null and m_DetachedPosition remembers where the reader stands. A block already held must
// be released before this call, since m_Block and m_HoldsBlock are overwritten.
void CacheStreamReader::AcquireFor(std::size_t position)
{
    const std::size_t block = BlockOf(position);
    const std::size_t blockStart = block * m_BlockSize;
    m_Block = block;
    m_DetachedPosition = position;
    if (blockStart >= m_ReadableEnd)
        return; // nothing readable there; the slow paths report it
    std::uint8_t* begin = nullptr;
    std::uint8_t* end = nullptr;
    m_Cacher->AcquireBlock(block, &begin, &end);
    m_HoldsBlock = true;
    if (begin == nullptr)
    {
        m_Cacher->ReleaseBlock(block);
        m_HoldsBlock = false;
        return;
    }
    // Every block is clamped to the range end, not only the first one.
    const std::size_t valid = std::min(static_cast<std::size_t>(end - begin), m_RangeEnd - blockStart);
    m_Begin = begin;
    m_End = begin + valid;
    m_Cursor = begin + std::min(position - blockStart, valid);
    // The block ends before the wanted position, so there is no valid cursor in it. Standing
    // exactly at its end is allowed and keeps the block.
    if (position - blockStart > valid)
    {
        ReleaseCurrent();
        m_DetachedPosition = position;
    }
}

// Does not release a block held from an earlier source: End must have run first, or that block
// stays locked there. The cacher must outlive the reading up to End.
void CacheStreamReader::Attach(CacheReaderBase* cacher, std::size_t start, std::size_t size)
{
    m_Cacher = cacher;
    m_BlockSize = cacher->BlockSize();
    m_RangeStart = start;
    // A stored size too large for the address range saturates instead of wrapping to a small end,
    // so the bounds test against the source still catches it.
    m_RangeEnd = size > SIZE_MAX - start ? SIZE_MAX : start + size;
    m_SourceLength = cacher->SourceLength();
    m_ReadableEnd = std::min(m_RangeEnd, m_SourceLength);
    m_Failed = false;
    m_HoldsBlock = false;
    m_Begin = m_End = m_Cursor = nullptr;
    m_Block = static_cast<std::size_t>(-1); // a block of an earlier source (maybe another block size)
    AcquireFor(start);
}

void CacheStreamReader::Seek(std::size_t position)
{
    // Size 0 lets the position equal the range's end, where a reader stands after its last byte.
    // On failure the reader stays where it was.
    if (!CheckBounds(position, 0))
        return;
    const std::size_t block = BlockOf(position);
    if (m_Begin != nullptr && block == m_Block)
    {
        const std::size_t offset = position - block * m_BlockSize;
        if (offset <= static_cast<std::size_t>(m_End - m_Begin))
        {
            m_Cursor = m_Begin + offset;
            return;
        }
    }
    // The old block goes back before the new one is taken, so that the source may reuse its memory
    // or refill its window for the new one.
    ReleaseCurrent();
    AcquireFor(position);
}

// Copies piece by piece, moving to the next block whenever the held one runs out. The destination
// is filled in any case: a read out of bounds gives zeros, as does the part for which the source
// has no bytes.
void CacheStreamReader::ReadAcrossBlocks(void* destination, std::size_t size)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    std::size_t position = Position();
    if (m_Failed || !CheckBounds(position, size))
    {
        std::memset(destination, 0, size);
        return;
    }
    std::size_t remaining = size;
    while (remaining > 0)
    {
        Seek(position);
        const std::size_t available = m_Begin != nullptr ? static_cast<std::size_t>(m_End - m_Cursor) : 0;
        if (available == 0)
        {
            std::memset(out, 0, remaining);
            return;
        }
        const std::size_t piece = std::min(available, remaining);
        std::memcpy(out, m_Cursor, piece);
        m_Cursor += piece;
        out += piece;
        position += piece;
        remaining -= piece;
    }
    // A read that ends on a block's last byte moves on at once, so the next small read finds bytes
    // under the cursor. At the end of the range this leaves the cursor at the end or the reader
    // without a block.
    if (m_Cursor == m_End && m_Begin != nullptr)
        Seek(position);
}

// Tries the cheapest route first: the held block, then one piece inside the source, then a direct
// read for large sizes. What is left is split at block borders. With blocks of 100 bytes, 330
// bytes from position 250 become a head of 50, two whole blocks read uncached and a tail of 80.
void CacheStreamReader::ReadRange(void* destination, std::size_t size)
{
    if (m_Begin != nullptr && static_cast<std::size_t>(m_End - m_Cursor) >= size)
    {
        std::memcpy(destination, m_Cursor, size);
        m_Cursor += size;
        return;
    }
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    std::size_t position = Position();
    if (m_Failed || !CheckBounds(position, size))
    {
        std::memset(destination, 0, size);
        return;
    }
    // A range the source holds in one piece (a file's read-ahead window nearly always holds a
    // text or array of a few blocks) is one copy instead of a copy per block crossed.
    if (const std::uint8_t* bytes = m_Cacher->ContiguousBytes(position, size))
    {
        std::memcpy(out, bytes, size);
        // Comes after the copy on purpose: moving on may refill the window that bytes points into.
        Seek(position + size);
        return;
    }
    if (size >= kDirectReadMinimum)
    {
        ReadDirect(out, position, size);
        return;
    }
    std::size_t remaining = size;
    // The outer remainder turns a full block into 0 when the position already lies on a block
    // border.
    const std::size_t head = std::min(remaining, (m_BlockSize - position % m_BlockSize) % m_BlockSize);
    if (head > 0)
    {
        ReadAcrossBlocks(out, head);
        out += head;
        position += head;
        remaining -= head;
    }
    const std::size_t wholeBlocks = remaining / m_BlockSize * m_BlockSize;
    if (wholeBlocks > 0)
    {
        m_Cacher->ReadUncached(out, position, wholeBlocks);
        out += wholeBlocks;
        position += wholeBlocks;
        remaining -= wholeBlocks;
        // ReadAcrossBlocks starts from the reader's own position, which the uncached read did not
        // move.
        Seek(position);
    }
    while (remaining > 0)
    {
        const std::size_t piece = std::min(remaining, m_BlockSize);
        ReadAcrossBlocks(out, piece);
        out += piece;
        remaining -= piece;
    }
}

// Expects bounds already tested by ReadRange. With 3000 bytes left in the held block, a range of
// 100000 asks the source for 97000 only.
void CacheStreamReader::ReadDirect(std::uint8_t* destination, std::size_t position, std::size_t size)
{
    // The rest of the held block first: the source would otherwise read it again.
    const std::size_t held = m_Begin != nullptr ? std::min(size, static_cast<std::size_t>(m_End - m_Cursor)) : 0;
    if (held > 0)
        std::memcpy(destination, m_Cursor, held);
    const std::size_t wanted = size - held;
    const std::size_t got = m_Cacher->ReadUncached(destination + held, position + held, wanted);
    if (got < wanted)
    {
        // The source shrank since it was attached: the bytes are missing, not zeros.
        ReportOutOfBounds(*m_Cacher, position + size, ">", position + held + got);
        // The reader counts as failed from here on, so later reads through ReadRange and
        // ReadAcrossBlocks that leave the held block give zeros.
        m_Failed = true;
        return;
    }
    // The reader goes on from the range's end (a window is filled from there when it holds none).
    Seek(position + size);
}

void CacheStreamReader::Skip(std::size_t count)
{
    const std::size_t position = Position();
    // Saturates, so a huge count from damaged data fails the bounds test in Seek rather than
    // wrapping to an earlier position.
    const std::size_t target = count > SIZE_MAX - position ? SIZE_MAX : position + count;
    if (m_Begin != nullptr && count <= static_cast<std::size_t>(m_End - m_Cursor))
        m_Cursor += count;
    else
        Seek(target);
}

void CacheStreamReader::Align()
{
    // Relative to the range (the object's start): a file held at an offset that is not a multiple
    // of four inside a bundle or download is padded as it was written.
    const std::size_t position = Position();
    // For a range starting at 10, position 17 is 7 bytes in and gets 1 byte of padding; counted
    // from the start of the file it would get 3.
    const std::size_t padding = (4 - (position - m_RangeStart) % 4) % 4;
    if (padding != 0)
        Skip(padding);
}

// Returns where reading stopped, after reporting a position outside the range. The block is given
// back here, and its number forgotten, since it means nothing for another source.
std::size_t CacheStreamReader::End()
{
    const std::size_t position = Position();
    CheckBounds(position, 0);
    ReleaseCurrent();
    m_Block = static_cast<std::size_t>(-1);
    m_DetachedPosition = position;
    return position;
}

// ---- CacheStreamWriter -----------------------------------------------------------------------

void CacheStreamWriter::Attach(CacheWriterBase* writer)
{
    m_Writer = writer;
    m_BlockSize = writer->BlockSize();
    m_Block = 0;
    // The first block is locked right away. From here until Complete one block stays locked, which
    // lets the write loop copy without testing for a missing one.
    writer->LockBlock(0, &m_Begin, &m_End);
    m_Cursor = m_Begin;
}

void CacheStreamWriter::WriteAcrossBlocks(const void* source, std::size_t size)
{
    const std::uint8_t* in = static_cast<const std::uint8_t*>(source);
    while (size > 0)
    {
        const std::size_t available = static_cast<std::size_t>(m_End - m_Cursor);
        const std::size_t piece = std::min(available, size);
        std::memcpy(m_Cursor, in, piece);
        m_Cursor += piece;
        in += piece;
        size -= piece;
        // A full block is exchanged at once, even if no bytes remain, so there is room under the
        // cursor on return. Output that ends on a block border therefore locks one block more than
        // it fills; the length given to CompleteWriting settles the real size.
        if (m_Cursor == m_End)
        {
            m_Writer->UnlockBlock(m_Block);
            ++m_Block;
            m_Writer->LockBlock(m_Block, &m_Begin, &m_End);
            m_Cursor = m_Begin;
        }
    }
}

void CacheStreamWriter::WriteRange(const void* source, std::size_t size) { WriteAcrossBlocks(source, size); }

void CacheStreamWriter::Align()
{
    static const std::uint8_t zeros[4] = {0, 0, 0, 0};
    // Counted from the start of the output: position 13 gets 3 zero bytes, and a multiple of four
    // gets none.
    const std::size_t padding = (4 - Position() % 4) % 4;
    if (padding != 0)
        WriteAcrossBlocks(zeros, padding);
}

// Takes the position before unlocking, then hands it over as the final length. The writer holds no
// block afterwards and needs another Attach before it can write again.
bool CacheStreamWriter::Complete()
{
    const std::size_t position = Position();
    m_Writer->UnlockBlock(m_Block);
    return m_Writer->CompleteWriting(position);
}

// ---- MemoryCacheReader -----------------------------------------------------------------------

MemoryCacheReader::MemoryCacheReader(const dynamic_array<std::uint8_t*>& blocks, std::size_t size,
                                     std::size_t blockSize)
    : m_Blocks(blocks), m_Size(size), m_BlockSize(blockSize)
{
}

// Hands out the stored block itself, without a copy. The last block is cut to the data: 250 bytes
// in blocks of 100 give block 2 an end 50 bytes after its begin. Past the data both pointers are
// null.
void MemoryCacheReader::AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end)
{
    if (block >= m_Blocks.size() || block * m_BlockSize >= m_Size)
    {
        *begin = *end = nullptr;
        return;
    }
    *begin = m_Blocks[block];
    *end = *begin + std::min(m_BlockSize, m_Size - block * m_BlockSize);
}

std::size_t MemoryCacheReader::ReadUncached(void* destination, std::size_t position, std::size_t size)
{
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    const std::size_t wanted = size;
    while (size > 0)
    {
        std::uint8_t* begin = nullptr;
        std::uint8_t* end = nullptr;
        const std::size_t block = position / m_BlockSize;
        AcquireBlock(block, &begin, &end);
        const std::size_t offset = position - block * m_BlockSize;
        if (begin == nullptr || offset >= static_cast<std::size_t>(end - begin))
        {
            std::memset(out, 0, size);
            // size counts what is still missing, so this is the number of bytes really copied; the
            // zeros after them are not included.
            return wanted - size;
        }
        const std::size_t piece = std::min(size, static_cast<std::size_t>(end - begin) - offset);
        std::memcpy(out, begin + offset, piece);
        ReleaseBlock(block);
        out += piece;
        position += piece;
        size -= piece;
    }
    return wanted;
}

// ---- FileCacheReader -------------------------------------------------------------------------

FileCacheReader::FileCacheReader(const char* path, std::size_t blockSize, std::size_t maximumCachedBlocks)
    : m_BlockSize(blockSize), m_MaximumBlocks(maximumCachedBlocks), m_Path(path)
{
    // O_CLOEXEC keeps the descriptor from leaking into programs started by this process.
    m_Descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (m_Descriptor < 0 || ::fstat(m_Descriptor, &status) != 0)
    {
        char message[1024];
        std::snprintf(message, sizeof(message), "Could not open file %s for read", path);
        ErrorString(message);
        if (m_Descriptor >= 0)
            ::close(m_Descriptor);
        // ReadAt tests for a negative descriptor, so a reader whose file did not open yields no
        // bytes instead of calling pread.
        m_Descriptor = -1;
        return;
    }
    m_FileSize = status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
}

// Frees copies and windows whatever their lock counts, so stream readers must have ended before
// the cacher goes away.
FileCacheReader::~FileCacheReader()
{
    for (auto& entry : m_Cache)
        MORVO_FREE(kMemFile, entry.second.memory);
    for (Window& window : m_Windows)
        MORVO_FREE(kMemFile, window.memory);
    if (m_Descriptor >= 0)
        ::close(m_Descriptor);
}

std::size_t FileCacheReader::ValidBytesOfBlock(std::size_t block) const
{
    const std::size_t start = block * m_BlockSize;
    // A file of 20000 bytes in blocks of 7168 has 5664 valid bytes in block 2, which starts at
    // 14336, and none in block 3.
    return start >= m_FileSize ? 0 : std::min(m_BlockSize, m_FileSize - start);
}

// pread may deliver less than asked, so it is repeated until the range is full. An interrupted
// call is retried; the end of the file or another error ends the loop, and the caller learns from
// the count how much arrived.
std::size_t FileCacheReader::ReadAt(void* destination, std::size_t position, std::size_t size)
{
    // Positioned reads: no seek, no second buffer between the file and the block.
    std::size_t got = 0;
    while (m_Descriptor >= 0 && got < size)
    {
        const ssize_t read = ::pread(m_Descriptor, static_cast<std::uint8_t*>(destination) + got, size - got,
                                     static_cast<off_t>(position + got));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}

// Fills a separate copy of a block and returns how many bytes are real. valid must be above 0,
// because Refill subtracts the block's start from the file size.
std::size_t FileCacheReader::ReadBlock(std::uint8_t* destination, std::size_t block, std::size_t valid)
{
    const std::size_t start = block * m_BlockSize;
    if (!ReadsAhead())
        return ReadAt(destination, start, valid);
    Window* window = WindowHolding(start, valid, block);
    if (window == nullptr)
    {
        // Every window holds a block for a reader: their bytes stay, this block is read alone.
        window = WindowToRefill();
        if (window == nullptr || !Refill(*window, block))
            return ReadAt(destination, start, valid);
    }
    // A short read (the file shrank under us) leaves the rest of the block to the caller.
    const std::size_t got = std::min(valid, window->bytes - (start - window->start));
    std::memcpy(destination, window->memory + (start - window->start), got);
    return got;
}

// Finds a window containing the whole range; a range that only partly overlaps one does not count.
FileCacheReader::Window* FileCacheReader::WindowHolding(std::size_t position, std::size_t size, std::size_t block)
{
    Window* found = nullptr;
    for (Window& window : m_Windows)
    {
        if (window.memory == nullptr || position < window.start)
            continue;
        const std::size_t offset = position - window.start;
        if (offset > window.bytes || size > window.bytes - offset)
            continue;
        // Windows can overlap, so two may contain the same block. The one where it is already
        // locked wins, which keeps all locks of a block in one window. Passing -1 as the block
        // makes the difference too large for a slot, so no window is preferred.
        if (found == nullptr || (block - window.firstBlock < kReadAheadBlocks && window.slotLocks[block - window.firstBlock] > 0))
            found = &window;
    }
    return found;
}

// Tells whether reading continues just past a window. A window holding blocks 10 to 41 has its end
// at 42, so block 42 follows it. The last condition keeps the caller's step back of
// kWindowOverlapBlocks from going below block 0.
bool FileCacheReader::FollowsAWindow(std::size_t block) const
{
    for (const Window& window : m_Windows)
    {
        const std::size_t end = window.firstBlock + window.bytes / m_BlockSize; // the first block past it
        if (window.memory != nullptr && block >= end && block - end < kWindowOverlapBlocks && block >= kWindowOverlapBlocks)
            return true;
    }
    return false;
}

// Picks the least recently used window without locks. Null means readers hold blocks in all of
// them, and refilling one would change bytes under a reader.
FileCacheReader::Window* FileCacheReader::WindowToRefill()
{
    Window* chosen = nullptr;
    for (Window& window : m_Windows)
        if (window.locks == 0 && (chosen == nullptr || window.lastUse < chosen->lastUse))
            chosen = &window;
    return chosen;
}

// The window must be unlocked, as its bytes are overwritten. Its memory is allocated on first use
// and kept for later refills. A short read still returns true: window.bytes says what arrived, and
// callers compare against it.
bool FileCacheReader::Refill(Window& window, std::size_t block)
{
    if (window.memory == nullptr)
        window.memory = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemFile, kReadAheadBlocks * m_BlockSize));
    if (window.memory == nullptr)
        return false;
    window.start = block * m_BlockSize;
    window.firstBlock = block;
    window.bytes = ReadAt(window.memory, window.start, std::min(kReadAheadBlocks * m_BlockSize, m_FileSize - window.start));
    window.lastUse = ++m_UseCounter;
    return true;
}

bool FileCacheReader::ReleaseInWindow(Window& window, std::size_t block)
{
    // A block before the window wraps to a huge slot and fails the range test below.
    const std::size_t slot = block - window.firstBlock;
    if (window.locks == 0 || slot >= kReadAheadBlocks || window.slotLocks[slot] == 0)
        return false;
    // The three counts fall together, just as AcquireBlock raises them together. Its fast path
    // compares window.locks with m_WindowLocks and goes wrong if they drift apart.
    --window.slotLocks[slot];
    --window.locks;
    --m_WindowLocks;
    return true;
}

// Removes the unlocked copy with the oldest stamp and passes its memory to the caller, who must
// reuse or free it. The buffers all have the size of one block, so they are interchangeable.
std::uint8_t* FileCacheReader::EvictOne()
{
    auto victim = m_Cache.end();
    for (auto it = m_Cache.begin(); it != m_Cache.end(); ++it)
        if (it->second.lockCount == 0 && (victim == m_Cache.end() || it->second.stamp < victim->second.stamp))
            victim = it;
    if (victim == m_Cache.end())
        return nullptr; // every block is locked: the cache grows until one is released
    std::uint8_t* memory = victim->second.memory;
    m_Cache.erase(victim);
    return memory;
}

// Gives the block's address inside a window, refilling one if needed, but takes no lock: the
// caller must count it before anything else can refill the window. Null sends the caller to the
// copying path.
std::uint8_t* FileCacheReader::WindowBlock(std::size_t block, std::size_t valid, Window*& window)
{
    const std::size_t start = block * m_BlockSize;
    window = WindowHolding(start, valid, block);
    if (window == nullptr)
    {
        // Going on past a window's end, the new one starts a few blocks early: an object that
        // straddles the end then lies whole in it, and a range read of it is one copy.
        const std::size_t from = FollowsAWindow(block) ? block - kWindowOverlapBlocks : block;
        window = WindowToRefill();
        if (window == nullptr || !Refill(*window, from))
            return nullptr;
        if (start - window->start + valid > window->bytes)
            return nullptr; // the file shrank: the copying path zero-fills the rest
    }
    window->lastUse = ++m_UseCounter;
    return window->memory + (start - window->start);
}

// Adds one lock per call, to be matched by one ReleaseBlock; the pointers hold until then. A block
// past the file's end is still handed out, as zeroed memory whose end equals its begin.
void FileCacheReader::AcquireBlock(std::size_t block, std::uint8_t** begin, std::uint8_t** end)
{
    const std::size_t valid = ValidBytesOfBlock(block);
    // Nearly always: reading on inside the window used last, while no other window holds a block
    // (so the block is held nowhere else) and nothing was copied out.
    Window& recent = m_Windows[m_RecentWindow];
    const std::size_t slot = block - recent.firstBlock;
    // Equal lock counts mean no other window is locked. The unsigned slot also rejects blocks
    // before the window, and the last test rejects a block that a short read left incomplete.
    if (slot < kReadAheadBlocks && recent.memory != nullptr && recent.locks == m_WindowLocks && m_Cache.empty() &&
        valid > 0 && slot * m_BlockSize + valid <= recent.bytes)
    {
        ++recent.slotLocks[slot];
        ++recent.locks;
        ++m_WindowLocks;
        *begin = recent.memory + slot * m_BlockSize;
        *end = *begin + valid;
        return;
    }
    // A block copied out before (while the window was held, or after a short read) is handed out
    // from its copy, so one block never counts locks in two places. While reading front to back
    // the map stays empty.
    auto found = m_Cache.empty() ? m_Cache.end() : m_Cache.find(block);
    if (found == m_Cache.end() && valid > 0 && ReadsAhead())
    {
        Window* window = nullptr;
        if (std::uint8_t* memory = WindowBlock(block, valid, window))
        {
            // The slot is within the array: the window holds this block whole, and it has room for
            // kReadAheadBlocks blocks at most.
            ++window->slotLocks[block - window->firstBlock];
            ++window->locks;
            ++m_WindowLocks;
            m_RecentWindow = static_cast<std::size_t>(window - m_Windows);
            *begin = memory;
            *end = memory + valid;
            return;
        }
    }
    if (found == m_Cache.end())
    {
        // The limit is soft. Below it, or when all copies are locked, a new buffer is allocated;
        // ReleaseBlock brings the number down again.
        std::uint8_t* memory = m_Cache.size() >= m_MaximumBlocks ? EvictOne() : nullptr;
        if (memory == nullptr)
            memory = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemFile, m_BlockSize));
        const std::size_t got = valid > 0 ? ReadBlock(memory, block, valid) : 0;
        // Reused memory still carries another block's bytes, so whatever the read did not fill is
        // cleared.
        if (got < m_BlockSize)
            std::memset(memory + got, 0, m_BlockSize - got);
        // Enters the map unlocked with stamp 0; the lines below lock and stamp it before another
        // eviction can run.
        found = m_Cache.emplace(block, CachedBlock{memory, block, 0, 0}).first;
    }
    ++m_UseCounter;
    ++found->second.lockCount;
    found->second.stamp = m_UseCounter;
    *begin = found->second.memory;
    *end = *begin + valid;
}

void FileCacheReader::ReleaseBlock(std::size_t block)
{
    // A block is held in one window at most: the one used last nearly always.
    if (m_WindowLocks > 0 && (ReleaseInWindow(m_Windows[m_RecentWindow], block) ||
                              std::any_of(std::begin(m_Windows), std::end(m_Windows),
                                          [&](Window& window) { return ReleaseInWindow(window, block); })))
        return;
    // A block that is not held anywhere is ignored. Otherwise the copy stays cached at lock count
    // 0, so acquiring it again needs no read.
    auto found = m_Cache.find(block);
    if (found == m_Cache.end())
        return;
    if (found->second.lockCount > 0)
        --found->second.lockCount;
    // Only reached over the limit, for example 3 copies with a maximum of 2. The block just
    // released is unlocked, so EvictOne finds at least one to free, though it may choose an older
    // one.
    if (found->second.lockCount == 0 && m_Cache.size() > m_MaximumBlocks)
        MORVO_FREE(kMemFile, EvictOne());
}

// Takes no lock, so the pointer holds only until a window is refilled: copy from it before
// acquiring another block. Null means no single window has the whole range.
const std::uint8_t* FileCacheReader::ContiguousBytes(std::size_t position, std::size_t size)
{
    if (const Window* window = WindowHolding(position, size, static_cast<std::size_t>(-1)))
        return window->memory + (position - window->start);
    return nullptr;
}

// Fills the whole destination and returns how many bytes came from the file. For 300 bytes from
// position 900 of a 1000-byte file it reports an error, clears all 300, reads 100 and returns 100.
std::size_t FileCacheReader::ReadUncached(void* destination, std::size_t position, std::size_t size)
{
    if (position > m_FileSize || m_FileSize - position < size)
    {
        ErrorString("m_FileSize - position < size");
        std::memset(destination, 0, size);
        if (position >= m_FileSize)
            return 0;
        size = m_FileSize - position;
    }
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    std::size_t done = 0;
    // A read-ahead window nearly always holds the front of the range already (the blocks before
    // it were just read): copying from it saves a system call and a second copy out of the
    // kernel's cache.
    for (const Window& window : m_Windows)
    {
        if (window.memory == nullptr || position < window.start || position - window.start >= window.bytes)
            continue;
        const std::size_t piece = std::min(size, window.bytes - (position - window.start));
        std::memcpy(out, window.memory + (position - window.start), piece);
        out += piece;
        position += piece;
        size -= piece;
        done = piece;
        // One window is enough: it supplies the front of the range, and the rest is read from the
        // file in one go.
        break;
    }
    if (size == 0)
        return done;
    const std::size_t got = ReadAt(out, position, size);
    if (got < size)
        std::memset(out + got, 0, size - got);
    // The sum of both sources; a smaller number than asked for is how ReadDirect notices that the
    // file has shrunk.
    return done + got;
}
