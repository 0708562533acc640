#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <type_traits>

// Blobs: one contiguous, relocatable block in which structures refer to each other by distances
// instead of addresses, so the block can be copied and stored without fix-ups. The types stored in
// blobs visit their fields with ordinary transfer functions; BlobSizeCalculator measures a value
// and BlobWriter lays it out.

// Byte storage of a blob being written: kept aligned to 16, new bytes are zero.
class BlobByteArray
{
public:
    explicit BlobByteArray(MemoryLabel label = kMemSerialization) : m_Label(label) {}
    ~BlobByteArray();
    BlobByteArray(const BlobByteArray&) = delete;
    BlobByteArray& operator=(const BlobByteArray&) = delete;

    std::uint8_t* data() { return m_Data; }
    const std::uint8_t* data() const { return m_Data; }
    std::size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    // Growth zero-fills the new bytes; shrinking keeps the storage.
    void resize(std::size_t size);
    void clear() { m_Size = 0; }

private:
    std::uint8_t* m_Data = nullptr;
    std::size_t m_Size = 0;
    std::size_t m_Capacity = 0;
    MemoryLabel m_Label;
};

// Where a value sits and how much room it takes.
struct BlobLayout
{
    std::size_t size = 0;
    std::size_t alignment = 1;
};

// The target whose layout a blob follows. -2 is the running program's own layout, the only one
// this program writes; 19, 22, 24 and 25 are the targets with 8-byte offsets.
enum : std::int32_t
{
    kBlobTargetRunningProgram = -2,
};
bool BlobTargetHasWidePointers(std::int32_t targetPlatform);

inline std::size_t RoundUpToMultiple(std::size_t value, std::size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// A type whose stored form needs more than its fields' alignment (16-byte vector values)
// says so with `static constexpr std::size_t kBlobAlignment`.
template <typename T>
constexpr std::size_t DeclaredBlobAlignment()
{
    if constexpr (requires { T::kBlobAlignment; })
        return T::kBlobAlignment;
    else
        return 1;
}

// Measures a value under one target's rules: basic values take their own size and alignment,
// offset pointers 4 bytes (8 with wide pointers, 4 more on the running program's layout) aligned
// to 4, structures their fields in order and round up to their largest alignment. Pointees are
// not part of the structure that points to them.
class BlobSizeCalculator : public TransferBase
{
public:
    static constexpr bool kIsReading = false;
    static constexpr bool kIsRemap = false;

    explicit BlobSizeCalculator(std::int32_t targetPlatform = kBlobTargetRunningProgram)
        : m_TargetPlatform(targetPlatform)
    {
    }

    std::size_t OffsetPointerSize() const;
    const BlobLayout& GetLayout() const { return m_Current; }

    template <typename T>
    void Transfer(T& data, const char* = nullptr, std::uint32_t = 0)
    {
        if constexpr (SerializeTraits<T>::kIsBasic)
        {
            Add({sizeof(T), sizeof(T)});
        }
        else
        {
            const BlobLayout outer = m_Current;
            m_Current = BlobLayout{0, DeclaredBlobAlignment<T>()};
            SerializeTraits<T>::Transfer(data, *this);
            BlobLayout inner = m_Current;
            inner.size = RoundUpToMultiple(inner.size, inner.alignment);
            m_Current = outer;
            Add(inner);
        }
    }
    template <typename T>
    void TransferBasicData(T&)
    {
        Add({sizeof(T), sizeof(T)});
    }
    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>&)
    {
        Add({OffsetPointerSize(), 4});
    }
    template <typename T>
    void TransferBlobArray(BlobArray<T>&)
    {
        Add({4, 4});
        Add({OffsetPointerSize(), 4});
    }
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data)
    {
        for (T& element : data)
            Transfer(element);
    }
    void Align() {}

private:
    void Add(const BlobLayout& field);

    std::int32_t m_TargetPlatform;
    BlobLayout m_Current;
};

template <typename T>
BlobLayout CalculateBlobLayout(T& value, std::int32_t targetPlatform = kBlobTargetRunningProgram)
{
    BlobSizeCalculator calculator(targetPlatform);
    calculator.Transfer(value);
    BlobLayout layout = calculator.GetLayout();
    layout.size = RoundUpToMultiple(layout.size, layout.alignment);
    return layout;
}

// The transfer kind that lays a blob out. The root goes first; every pointee follows depth first,
// in visit order, at the next position aligned for it, and the pointer field holds the distance
// from itself to that position.
class BlobWriter : public TransferBase
{
public:
    static constexpr bool kIsReading = false;
    static constexpr bool kIsRemap = false;

    // output should be empty; only TransferOptions::ByteSwapped is read from options.
    BlobWriter(BlobByteArray& output, std::uint32_t options, std::int32_t targetPlatform);

    bool HasDebugPointerSlot() const { return m_TargetPlatform == kBlobTargetRunningProgram; }
    bool HasWidePointers() const { return m_WidePointers; }
    bool ConvertsEndianness() const { return HasOption(TransferOptions::ByteSwapped); }

    // Opens a frame of size bytes at the next multiple of alignment at the end of the output.
    void ReserveFrame(std::size_t size, const void* source, std::size_t alignment);
    // Ends the structure of the top frame; an empty stack starts afresh at the top level.
    void PopFrame();
    std::size_t CurrentPosition() const;
    // A 4-byte offset (low), or with wide pointers an 8-byte one (low, then high), at position.
    void WriteOffsetValue(std::size_t position, std::uint32_t low, std::uint32_t high);
    // Writes the pointer field at the current position to where the pointee will be reserved.
    void WriteOffsetPointer(bool nonNull, std::size_t alignment);
    // Moves the top frame's write offset to a multiple of alignment.
    void AlignWriteOffset(std::size_t alignment);
    bool IsTopLevel() const { return m_TopLevel; }
    std::size_t FrameDepth() const { return m_Frames.size(); }

    template <typename T>
    void Transfer(T& data, const char* = nullptr, std::uint32_t = 0)
    {
        const BlobLayout layout = CalculateBlobLayout(data, m_TargetPlatform);
        const bool ownFrame = m_TopLevel;
        if (ownFrame)
            ReserveFrame(layout.size, &data, layout.alignment);
        AlignWriteOffset(layout.alignment);
        const std::size_t begin = m_Frames.back().writeOffset;
        SerializeTraits<T>::Transfer(data, *this);
        if (ownFrame)
            PopFrame();
        else
            SkipTo(begin + layout.size); // a structure's tail padding, as the size pass counts it
    }

    void TransferBasicData(bool& data)
    {
        const std::uint8_t byte = data ? 1 : 0;
        WriteBytes(&byte, 1);
    }
    template <typename T>
    void TransferBasicData(T& data)
    {
        static_assert(std::is_arithmetic_v<T>);
        T value = data;
        if (ConvertsEndianness())
            SwapEndianBytes(value);
        WriteBytes(&value, sizeof(T));
    }

    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>& pointer)
    {
        T* pointee = pointer.Get();
        const std::size_t alignment = pointee != nullptr ? CalculateBlobLayout(*pointee, m_TargetPlatform).alignment : 1;
        WriteOffsetPointer(pointee != nullptr, alignment);
        if (pointee != nullptr)
            Transfer(*pointee);
    }

    template <typename T>
    void TransferBlobArray(BlobArray<T>& array)
    {
        Transfer(array.count);
        T* elements = array.count != 0 ? array.data.Get() : nullptr;
        BlobLayout element;
        if (elements != nullptr)
            element = CalculateBlobLayout(elements[0], m_TargetPlatform);
        AlignWriteOffset(4);
        WriteOffsetPointer(elements != nullptr, element.alignment);
        if (elements == nullptr)
            return;
        ReserveFrame(element.size * array.count, elements, element.alignment);
        for (std::uint32_t i = 0; i < array.count; ++i)
            Transfer(elements[i]);
        PopFrame();
    }
    // The elements inline, without a count.
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data)
    {
        for (T& element : data)
            Transfer(element);
    }
    void Align() {}

private:
    struct Frame
    {
        std::size_t start;
        std::size_t writeOffset;
        const void* source;
        std::size_t size;
    };

    void WriteBytes(const void* bytes, std::size_t count);
    void SkipTo(std::size_t writeOffset) { m_Frames.back().writeOffset = writeOffset; }

    BlobByteArray& m_Output;
    std::int32_t m_TargetPlatform;
    bool m_WidePointers;
    bool m_TopLevel = true;
    std::deque<Frame> m_Frames;
};
