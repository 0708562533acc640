/*
 * Carries out the stack's slower work: spilling to the heap, popping runs of freed entries,
 * resizing and lookup. The entries form a chain from m_Top downwards through their headers, and
 * m_Top, m_TopEnd and the two chain figures have to change together. Once an entry has spilled,
 * those above it spill too, so in-block entries lie at the bottom of the chain. Contains relies on
 * that order.
 */
#include "Runtime/Foundation/Memory/TempStackAllocator.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/SystemHeap.h"

#include <cstring>

TempStackAllocator::TempStackAllocator(std::size_t blockSize, const char* name)
    : MemoryAllocator(name), m_Block(static_cast<char*>(MallocTracked(blockSize))), m_BlockSize(blockSize)
{
    // A size of 0 makes IsInBlock false for every address, so all requests spill.
    if (m_Block == nullptr)
        m_BlockSize = 0;
    m_TopEnd = m_Block;
    m_ReservedBytes = m_BlockSize;
}

TempStackAllocator::~TempStackAllocator()
{
    // Live entries are popped too, which returns their spilled heap blocks. The fixed block goes
    // last because Pop reads headers inside it.
    while (m_Top != nullptr)
        Pop();
    FreeTracked(m_Block);
}

static_assert(sizeof(std::uint64_t) + 2 * sizeof(char*) <= TempStackAllocator::kHeaderSize);

std::size_t TempStackAllocator::BlockSize(const void* pointer)
{
    // The shift drops the freed bit: a freed block of 100 bytes holds 201, and 201 >> 1 is 100.
    return static_cast<std::size_t>(LoadSizeWord(pointer) >> 1);
}

void* TempStackAllocator::Allocate(std::size_t size, std::size_t alignment)
{
    return AllocateInline(size, alignment);
}

void TempStackAllocator::Deallocate(void* pointer)
{
    DeallocateInline(pointer);
}

// Tests the fit again, since the inline path also turns down alignments that are not powers of two
// without looking at the room.
void* TempStackAllocator::AllocateSpilling(std::size_t size, std::size_t alignment)
{
    // The limit keeps the header and rounding sums below, and the doubled size in the header, from
    // overflowing.
    if (size > SIZE_MAX / 4)
        return nullptr;
    char* start = m_TopEnd;
    // For 100 bytes aligned to 16, the header area is 32 and the total 132 rounded up to 144. The
    // header fills the last 24 bytes of its area, directly below the user pointer.
    std::size_t headerArea = AlignSizeUp(kHeaderSize, alignment);
    std::size_t total = AlignSizeUp(headerArea + size, alignment);
    char* place = reinterpret_cast<char*>(AlignSizeUp(reinterpret_cast<std::uintptr_t>(start), alignment));
    char* blockEnd = m_Block + m_BlockSize;
    // Everything spills while a spilled allocation is on top (its end lies
    // outside the block). In passthrough mode every allocation spills, so each
    // is a block of its own for memory checkers.
    bool inBlock = !kMemoryPassthrough && m_Block != nullptr && place >= m_Block && place < blockEnd &&
                   total < static_cast<std::size_t>(blockEnd - place);
    if (!inBlock)
    {
        place = static_cast<char*>(
            AllocateWithLabel(total, alignment, kMemTempOverflow, kAllocateOptionNone, __FILE__, __LINE__));
        if (place == nullptr)
            return nullptr;
    }
    char* user = place + headerArea;
    StoreHeader(user, Header{std::uint64_t(size) << 1, m_Top, place});
    m_Top = user;
    m_TopEnd = user + size;
    SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) + size, m_ChainCount.load(std::memory_order_relaxed) + 1);
    return user;
}

void TempStackAllocator::Pop()
{
    // Copied out first, as a spilled entry's header lies in the heap block released at the end. An
    // in-block entry needs no release: moving the top gives its space back.
    Header header = LoadHeader(m_Top);
    char* raw = header.rawStart;
    bool spilled = !IsInBlock(raw);
    SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) - (header.sizeAndFreed >> 1),
                  m_ChainCount.load(std::memory_order_relaxed) - 1);
    SetTop(header.previous);
    if (spilled)
        FreeWithLabel(raw, kMemTempOverflow);
}

// With A, B and C allocated in that order, freeing B only marks it; freeing C then pops both and
// leaves A on top. Marked entries stay in the statistics until popped.
void TempStackAllocator::DeallocateSlow(void* pointer)
{
    if (pointer == nullptr)
        return;
    if (pointer != m_Top)
    {
        // Reclaimed once everything above it has been popped.
        Header header = LoadHeader(pointer);
        header.sizeAndFreed |= 1;
        StoreHeader(pointer, header);
        return;
    }
    Pop();
    while (m_Top != nullptr && (LoadSizeWord(m_Top) & 1) != 0)
        Pop();
}

void* TempStackAllocator::Reallocate(void* pointer, std::size_t size, std::size_t alignment)
{
    if (pointer == nullptr)
        return Allocate(size, alignment);
    if (size > SIZE_MAX / 4)
        return nullptr;
    Header header = LoadHeader(pointer);
    std::size_t oldSize = static_cast<std::size_t>(header.sizeAndFreed >> 1);
    char* user = static_cast<char*>(pointer);
    if (IsInBlock(pointer))
    {
        char* topEnd = m_Top + BlockSize(m_Top);
        char* alignedTopEnd = reinterpret_cast<char*>(AlignSizeUp(reinterpret_cast<std::uintptr_t>(topEnd), alignment));
        bool aligned = reinterpret_cast<std::uintptr_t>(user) % alignment == 0;
        // Bytes left behind the top, or 0 when the top has spilled and in-block growth is
        // impossible.
        std::size_t room = IsInBlock(m_Top) && alignedTopEnd <= m_Block + m_BlockSize
                               ? static_cast<std::size_t>(m_Block + m_BlockSize - alignedTopEnd)
                               : 0;
        // Only the top may grow in place, as others have neighbours above them. With 100 old bytes
        // and a room of 400, the top can reach 499 bytes; 500 moves it. A shrunk lower entry
        // leaves a gap until it becomes the top.
        if ((pointer == m_Top || oldSize >= size) && aligned && size < room + oldSize)
        {
            SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) - oldSize + size,
                          m_ChainCount.load(std::memory_order_relaxed));
            header.sizeAndFreed = (std::uint64_t(size) << 1) | (header.sizeAndFreed & 1);
            StoreHeader(pointer, header);
            if (pointer == m_Top)
                m_TopEnd = user + size;
            return pointer;
        }
        // The new block lands on top, so the Deallocate below merely marks the old one, even if it
        // was the top before. On failure the old block stays as it was.
        void* moved = Allocate(size, alignment);
        if (moved == nullptr)
            return nullptr;
        std::memcpy(moved, pointer, oldSize < size ? oldSize : size);
        Deallocate(pointer);
        return moved;
    }

    // A spilled allocation: its heap block grows or shrinks in place or moves.
    std::size_t oldHeaderArea = user - header.rawStart;
    std::size_t headerArea = AlignSizeUp(kHeaderSize, alignment);
    std::size_t total = AlignSizeUp(headerArea + size, alignment);
    Header saved = header;
    // Large enough for the old layout too, in case the payload must move up.
    std::size_t needed = total > oldHeaderArea + oldSize ? total : oldHeaderArea + oldSize;
    char* raw = static_cast<char*>(ReallocateWithLabel(saved.rawStart, needed, alignment, kMemTempOverflow,
                                                       kAllocateOptionNone, __FILE__, __LINE__));
    if (raw == nullptr)
        return nullptr;
    char* newUser = raw + headerArea;
    // A changed alignment shifts the payload: from 16 to 64 it moves from raw + 32 to raw + 64.
    // This must precede StoreHeader, whose 24 bytes at raw + 40 would overwrite the old payload.
    // The ranges can overlap, hence memmove.
    if (headerArea != oldHeaderArea)
        std::memmove(newUser, raw + oldHeaderArea, oldSize < size ? oldSize : size);
    StoreHeader(newUser, Header{(std::uint64_t(size) << 1) | (saved.sizeAndFreed & 1), saved.previous, raw});
    SetChainBytes(m_ChainBytes.load(std::memory_order_relaxed) - oldSize + size,
                  m_ChainCount.load(std::memory_order_relaxed));
    if (pointer == m_Top)
    {
        // SetTop reads the size from the header, so the header has to be stored by now.
        SetTop(newUser);
        return newUser;
    }
    // The entry directly above still links to the old address. It is searched from the top and
    // redirected, or later pops would follow a stale pointer.
    for (char* entry = m_Top; entry != nullptr;)
    {
        Header above = LoadHeader(entry);
        if (above.previous == pointer)
        {
            above.previous = newUser;
            StoreHeader(entry, above);
            return newUser;
        }
        entry = above.previous;
    }
    ReportLogEntry("Allocation no found in temp allocation list", 0, __FILE__, __LINE__, 0x8011);
    return newUser;
}

bool TempStackAllocator::Contains(const void* pointer)
{
    if (pointer == nullptr || m_Top == nullptr)
        return false;
    if (pointer == m_Top || IsInBlock(pointer))
        return true;
    // Addresses in the block were answered above, so only the spilled upper part of the chain
    // needs walking.
    for (char* entry = m_Top; entry != nullptr && !IsInBlock(entry); entry = LoadHeader(entry).previous)
        if (entry == pointer)
            return true;
    return false;
}

std::size_t TempStackAllocator::UsedBytes()
{
    return m_ChainBytes.load(std::memory_order_relaxed);
}

std::size_t TempStackAllocator::UsedBytesWithOverhead()
{
    // Adds 24 bytes per entry but no alignment padding: entries of 100 and 50 bytes give 150 + 48
    // = 198.
    return m_ChainBytes.load(std::memory_order_relaxed) + m_ChainCount.load(std::memory_order_relaxed) * kHeaderSize;
}

std::size_t TempStackAllocator::ReservedBytes()
{
    return m_BlockSize;
}
