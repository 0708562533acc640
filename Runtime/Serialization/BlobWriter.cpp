/*
 * Carries the non-template half of blob writing: a growing byte buffer, the arithmetic that
 * measures a structure, and a stack of frames that says where the next field goes. A frame is
 * space reserved at the end of the output; fields fill it in order by moving the top frame's write
 * offset. A pointer field is written before its pointee has a place, so WriteOffsetPointer works
 * out in advance the position that the following ReserveFrame will choose. Both passes must
 * therefore agree on sizes and alignments.
 */
#include "Runtime/Serialization/BlobWriter.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cassert>
#include <cstring>

namespace
{
constexpr std::size_t kBlobStorageAlignment = 16;

void StoreWord(std::uint8_t* at, std::uint32_t word, bool swapped)
{
    if (swapped)
        SwapEndianBytes(word);
    std::memcpy(at, &word, sizeof(word));
}
} // namespace

BlobByteArray::~BlobByteArray()
{
    FreeWithLabel(m_Data, m_Label);
}

void BlobByteArray::resize(std::size_t size)
{
    // Capacity at least doubles, then rounds up to 16: growing from 16 to 40 bytes takes 48. The
    // block may move, so positions into the output are kept as offsets, not addresses.
    if (size > m_Capacity)
    {
        std::size_t capacity = m_Capacity * 2 > size ? m_Capacity * 2 : size;
        capacity = RoundUpToMultiple(capacity, kBlobStorageAlignment);
        void* grown =
            ReallocateWithLabel(m_Data, capacity, kBlobStorageAlignment, m_Label, 0, __FILE__, __LINE__);
        m_Data = static_cast<std::uint8_t*>(grown);
        m_Capacity = capacity;
    }
    // Bytes past m_Size may hold old content after a shrink or clear(), so they are zeroed even
    // when the storage did not grow. Padding relies on this, since nothing else writes it.
    if (size > m_Size)
        std::memset(m_Data + m_Size, 0, size - m_Size);
    m_Size = size;
}

bool BlobTargetHasWidePointers(std::int32_t targetPlatform)
{
    return targetPlatform == 19 || targetPlatform == 22 || targetPlatform == 24 || targetPlatform == 25;
}

std::size_t BlobSizeCalculator::OffsetPointerSize() const
{
    if (BlobTargetHasWidePointers(m_TargetPlatform))
        return 8;
    // The running program's 8 bytes are a 4-byte offset plus the slot for its upper half;
    // WriteOffsetPointer advances by the same amount.
    return m_TargetPlatform == kBlobTargetRunningProgram ? 8 : 4;
}

void BlobSizeCalculator::Add(const BlobLayout& field)
{
    // Pads up to the field's alignment first: a 4-byte field after 5 bytes starts at 8 and brings
    // the size to 12.
    m_Current.size = RoundUpToMultiple(m_Current.size, field.alignment) + field.size;
    if (field.alignment > m_Current.alignment)
        m_Current.alignment = field.alignment;
}

BlobWriter::BlobWriter(BlobByteArray& output, std::uint32_t options, std::int32_t targetPlatform)
    : TransferBase(options), m_Output(output), m_TargetPlatform(targetPlatform),
      m_WidePointers(BlobTargetHasWidePointers(targetPlatform))
{
}

void BlobWriter::ReserveFrame(std::size_t size, const void* source, std::size_t alignment)
{
    const std::size_t start = RoundUpToMultiple(m_Output.size(), alignment);
    m_Frames.push_back(Frame{start, 0, source, size});
    m_Output.resize(start + size);
    m_TopLevel = false;
}

void BlobWriter::PopFrame()
{
    assert(!m_Frames.empty());
    m_Frames.pop_back();
    if (m_Frames.empty())
        m_TopLevel = true;
}

std::size_t BlobWriter::CurrentPosition() const
{
    assert(!m_Frames.empty());
    const Frame& top = m_Frames.back();
    return top.start + top.writeOffset;
}

void BlobWriter::AlignWriteOffset(std::size_t alignment)
{
    if (m_Frames.empty())
        return;
    Frame& top = m_Frames.back();
    top.writeOffset = RoundUpToMultiple(top.writeOffset, alignment);
}

void BlobWriter::WriteOffsetValue(std::size_t position, std::uint32_t low, std::uint32_t high)
{
    const bool swapped = ConvertsEndianness();
    std::uint8_t* at = m_Output.data() + position;
    if (!m_WidePointers)
    {
        assert(position + 4 <= m_Output.size());
        StoreWord(at, low, swapped);
        return;
    }
    assert(position + 8 <= m_Output.size());
    // Reversing a 64-bit value reverses each half and exchanges them.
    StoreWord(at, swapped ? high : low, swapped);
    StoreWord(at + 4, swapped ? low : high, swapped);
}

// Takes the pointee's place from the current end of the output: a field at 8 with 20 bytes written
// and alignment 16 gets target 32, distance 24. Nothing may be reserved between this call and the
// pointee's frame, or the distance is wrong.
void BlobWriter::WriteOffsetPointer(bool nonNull, std::size_t alignment)
{
    const std::size_t target = RoundUpToMultiple(m_Output.size(), alignment);
    const std::size_t position = CurrentPosition();
    const std::uint64_t distance = nonNull ? static_cast<std::uint64_t>(target - position) : 0;
    const std::uint32_t low = static_cast<std::uint32_t>(distance);
    const std::uint32_t high = static_cast<std::uint32_t>(distance >> 32);
    WriteOffsetValue(position, low, high);
    std::size_t advance = m_WidePointers ? 8 : 4;
    if (HasDebugPointerSlot())
    {
        // The running program reads the field as one 64-bit distance: its upper half goes into
        // the slot, which stays zero for any blob below 4 GiB.
        StoreWord(m_Output.data() + position + 4, high, ConvertsEndianness());
        advance += 4;
    }
    m_Frames.back().writeOffset += advance;
    // Makes the next Transfer open a frame of its own for the pointee instead of writing into the
    // pointing structure. A null pointer has no pointee, so writing goes on in the current frame.
    m_TopLevel = nonNull;
}

void BlobWriter::WriteBytes(const void* bytes, std::size_t count)
{
    const std::size_t position = CurrentPosition();
    assert(position + count <= m_Output.size());
    std::memcpy(m_Output.data() + position, bytes, count);
    m_Frames.back().writeOffset += count;
}
