#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

struct SystemAddress;
struct NetworkGUID;

// A stream of bits, written and read most significant bit first. Multi-byte
// numbers travel big-endian whatever the host order. The stream either owns a
// growable buffer or reads borrowed bytes it never frees or grows.
//
// Every read checks what remains first: a read past the end returns false,
// leaves the read position where it was and never touches memory outside the
// stream.
class BitStream
{
public:
    BitStream();
    explicit BitStream(std::size_t initialBytes);
    // Over existing bytes. With copy the stream owns a copy and may grow; without
    // it the stream borrows the bytes for reading and must not outlive them.
    BitStream(const std::uint8_t* data, std::size_t lengthInBytes, bool copy);
    BitStream(const BitStream& other);
    BitStream& operator=(const BitStream& other);
    ~BitStream();

    // Empties the stream (write and read positions back to 0). A borrowing
    // stream becomes an empty owning one.
    void Reset();
    void ResetReadPointer() { m_ReadOffset = 0; }
    void ResetWritePointer() { m_BitsUsed = 0; }

    // Raw bits. With rightAlignedBits the last, partial byte of input holds its
    // bits in its low end (0x03 with 2 bits writes "11"); bytes go in memory order.
    void WriteBits(const std::uint8_t* input, std::uint32_t bitCount, bool rightAlignedBits = true);
    bool ReadBits(std::uint8_t* output, std::uint32_t bitCount, bool alignBitsToRight = true);
    void Write0();
    void Write1();
    bool ReadBit(bool& value);

    void WriteAlignedBytes(const std::uint8_t* input, std::size_t byteCount);
    bool ReadAlignedBytes(std::uint8_t* output, std::size_t byteCount);
    // Byte copy without alignment (the bytes start wherever the stream stands).
    void WriteBytes(const void* input, std::size_t byteCount);
    bool ReadBytes(void* output, std::size_t byteCount);
    void AlignWriteToByteBoundary();
    void AlignReadToByteBoundary();
    bool IgnoreBits(std::uint32_t bitCount);
    bool IgnoreBytes(std::uint32_t byteCount) { return IgnoreBits(byteCount * 8); }

    // Integers, bool (one bit), float and double, big-endian.
    template <typename T> void Write(T value)
    {
        static_assert(std::is_arithmetic_v<T>, "BitStream::Write takes numbers");
        if constexpr (std::is_same_v<T, bool>)
            value ? Write1() : Write0();
        else
            WriteNumber(&value, sizeof(T));
    }
    template <typename T> bool Read(T& value)
    {
        static_assert(std::is_arithmetic_v<T>, "BitStream::Read takes numbers");
        if constexpr (std::is_same_v<T, bool>)
            return ReadBit(value);
        else
            return ReadNumber(&value, sizeof(T));
    }
    // 96 bits: three floats, as a position or direction travels.
    void WriteVector(float x, float y, float z);
    bool ReadVector(float& x, float& y, float& z);

    // Integers with their redundant high bytes left out: each leading byte that
    // is all 0 (unsigned, or non-negative) or all 1 (negative signed) costs one
    // bit. A value takes 1 to (size × 9) bits.
    template <typename T> void WriteCompressed(T value)
    {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "compressed values are integers");
        WriteCompressedNumber(&value, sizeof(T), std::is_unsigned_v<T>);
    }
    template <typename T> bool ReadCompressed(T& value)
    {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "compressed values are integers");
        return ReadCompressedNumber(&value, sizeof(T), std::is_unsigned_v<T>);
    }

    // A system address: the IPv4 address in network order with every bit
    // inverted, then the port, 6 bytes.
    void Write(const SystemAddress& address);
    bool Read(SystemAddress& address);
    void Write(const NetworkGUID& guid);
    bool Read(NetworkGUID& guid);

    // Appends the unread part of another stream.
    void Write(BitStream& other);
    void Write(BitStream& other, std::uint32_t bitCount);

    std::uint32_t GetNumberOfBitsUsed() const { return m_BitsUsed; }
    std::uint32_t GetWriteOffset() const { return m_BitsUsed; }
    std::uint32_t GetNumberOfBytesUsed() const { return (m_BitsUsed + 7) / 8; }
    std::uint32_t GetReadOffset() const { return m_ReadOffset; }
    // Moves the read position; false (and no move) when beyond the written bits.
    bool SetReadOffset(std::uint32_t bitOffset);
    void SetWriteOffset(std::uint32_t bitOffset);
    std::uint32_t GetNumberOfUnreadBits() const { return m_BitsUsed > m_ReadOffset ? m_BitsUsed - m_ReadOffset : 0; }
    const std::uint8_t* GetData() const { return m_Data; }
    std::uint8_t* GetWritableData();

private:
    void WriteNumber(const void* value, std::size_t size);
    bool ReadNumber(void* value, std::size_t size);
    void WriteCompressedNumber(const void* value, std::size_t size, bool isUnsigned);
    bool ReadCompressedNumber(void* value, std::size_t size, bool isUnsigned);
    void Reserve(std::uint32_t extraBits);
    void MakeOwned();

    std::vector<std::uint8_t> m_Owned;
    const std::uint8_t* m_Data = nullptr;
    std::uint32_t m_BitsUsed = 0;
    std::uint32_t m_ReadOffset = 0;
    bool m_Borrowed = false;
};
