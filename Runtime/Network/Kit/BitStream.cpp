/*
 * Packs values into a byte buffer bit by bit, highest bit first, and reads them back through a
 * separate read offset. Numbers are stored big-endian, so the bytes do not depend on the host.
 * Writes go through Reserve, which turns a borrowed buffer into an owned copy and grows it, and
 * then store at m_BitsUsed. Reads return false when too few bits are left. m_Data points at either
 * the caller's bytes or m_Owned's storage, so it must be set again whenever that storage may have
 * moved.
 */
#include "Runtime/Network/Kit/BitStream.h"

#include "Runtime/Network/Kit/SystemAddress.h"

#include <bit>
#include <cstring>

namespace
{
// Writes the top `count` (1..8) bits of `leftAligned` at bit `position`. Bits
// after the written ones in the same bytes are cleared, so rewinding the write
// position and writing again never mixes old and new bits.
inline void PutBitsAt(std::uint8_t* data, std::uint32_t position, std::uint8_t leftAligned, std::uint32_t count)
{
    leftAligned = std::uint8_t(leftAligned & std::uint8_t(0xFF << (8 - count)));
    const std::uint32_t index = position >> 3;
    const std::uint32_t shift = position & 7;
    // Keeps the `shift` bits already in the byte and puts the new ones behind them. Writing the
    // four bits 1011 (0xB0) at position 6 puts 10 at the end of byte 0 and 11 at the top of byte
    // 1, which becomes 0xC0.
    data[index] = std::uint8_t((data[index] & std::uint8_t(0xFF << (8 - shift))) | (leftAligned >> shift));
    // The next byte is touched only when the bits cross into it; otherwise it may lie past the
    // reserved space.
    if (shift + count > 8)
        data[index + 1] = std::uint8_t(leftAligned << (8 - shift));
}

// Reads `count` (1..8) bits at bit `position`, returned left-aligned.
inline std::uint8_t GetBitsAt(const std::uint8_t* data, std::uint32_t position, std::uint32_t count)
{
    const std::uint32_t index = position >> 3;
    const std::uint32_t shift = position & 7;
    std::uint32_t value = std::uint32_t(data[index]) << shift;
    // As in PutBitsAt, the next byte is read only when needed, since the buffer may end here.
    if (shift + count > 8)
        value |= std::uint32_t(data[index + 1]) >> (8 - shift);
    // The mask clears neighbouring bits below the field, and the cast drops those shifted above
    // bit 7.
    return std::uint8_t(value & (0xFFu << (8 - count)));
}

// Big-endian view of a host number: index 0 is the most significant byte.
inline void ToBigEndian(const void* value, std::size_t size, std::uint8_t* out)
{
    std::memcpy(out, value, size);
    if constexpr (std::endian::native == std::endian::little)
    {
        for (std::size_t i = 0; i < size / 2; ++i)
            std::swap(out[i], out[size - 1 - i]);
    }
}

inline void FromBigEndian(const std::uint8_t* in, std::size_t size, void* value)
{
    // Working on a copy leaves the input unchanged. It holds 16 bytes, so `size` must not exceed
    // that.
    std::uint8_t buffer[16];
    std::memcpy(buffer, in, size);
    if constexpr (std::endian::native == std::endian::little)
    {
        for (std::size_t i = 0; i < size / 2; ++i)
            std::swap(buffer[i], buffer[size - 1 - i]);
    }
    std::memcpy(value, buffer, size);
}
} // namespace

BitStream::BitStream()
{
    m_Data = m_Owned.data();
}

BitStream::BitStream(std::size_t initialBytes)
{
    m_Owned.reserve(initialBytes);
    m_Data = m_Owned.data();
}

BitStream::BitStream(const std::uint8_t* data, std::size_t lengthInBytes, bool copy)
{
    // A stream counts bits in 32 bits; longer inputs are cut at what it can address.
    const std::size_t maxBytes = 0x1FFFFFFFu;
    // 0x1FFFFFFF bytes are 0xFFFFFFF8 bits; one byte more would wrap the 32-bit count to 0.
    if (lengthInBytes > maxBytes)
        lengthInBytes = maxBytes;
    if (copy || data == nullptr)
    {
        if (data != nullptr)
            m_Owned.assign(data, data + lengthInBytes);
        m_Data = m_Owned.data();
    }
    else
    {
        // The stream only points at the caller's bytes, so they must stay alive until the stream
        // is written to, reset or destroyed.
        m_Data = data;
        m_Borrowed = true;
    }
    // Null data gives an empty stream, whatever length was passed.
    m_BitsUsed = data != nullptr ? std::uint32_t(lengthInBytes * 8) : 0;
}

BitStream::BitStream(const BitStream& other)
{
    *this = other;
}

BitStream& BitStream::operator=(const BitStream& other)
{
    // Assigning a vector from its own elements is not allowed, so self-assignment must stop here.
    if (this == &other)
        return *this;
    const std::uint32_t bytes = other.GetNumberOfBytesUsed();
    // The copy owns its bytes even when the source only borrows them, and it goes on reading at
    // the same offset.
    m_Owned.assign(other.m_Data, other.m_Data + bytes);
    m_Data = m_Owned.data();
    m_Borrowed = false;
    m_BitsUsed = other.m_BitsUsed;
    m_ReadOffset = other.m_ReadOffset;
    return *this;
}

BitStream::~BitStream() = default;

void BitStream::Reset()
{
    m_Owned.clear();
    m_Data = m_Owned.data();
    m_Borrowed = false;
    m_BitsUsed = 0;
    m_ReadOffset = 0;
}

void BitStream::MakeOwned()
{
    if (!m_Borrowed)
        return;
    // Copies before the first change, so the caller's buffer is not modified.
    m_Owned.assign(m_Data, m_Data + GetNumberOfBytesUsed());
    m_Data = m_Owned.data();
    m_Borrowed = false;
}

void BitStream::Reserve(std::uint32_t extraBits)
{
    MakeOwned();
    // Widened before adding, so with a 64-bit size_t the sum cannot wrap. With 13 bits used and 8
    // more, (21 + 7) / 8 = 3 bytes.
    const std::size_t neededBytes = (std::size_t(m_BitsUsed) + extraBits + 7) / 8;
    if (m_Owned.size() < neededBytes)
    {
        // Reserving twice the need keeps a run of small writes from reallocating each time.
        if (m_Owned.capacity() < neededBytes)
            m_Owned.reserve(neededBytes * 2);
        m_Owned.resize(neededBytes, 0);
    }
    m_Data = m_Owned.data();
}

std::uint8_t* BitStream::GetWritableData()
{
    // The pointer holds until a later write makes the buffer grow.
    MakeOwned();
    return m_Owned.data();
}

void BitStream::WriteBits(const std::uint8_t* input, std::uint32_t bitCount, bool rightAlignedBits)
{
    if (bitCount == 0)
        return;
    Reserve(bitCount);
    // Fetched after Reserve, which may have moved the storage.
    std::uint8_t* data = m_Owned.data();
    std::uint32_t remaining = bitCount;
    for (std::uint32_t i = 0; remaining > 0; ++i)
    {
        const std::uint32_t count = remaining >= 8 ? 8 : remaining;
        std::uint8_t byte = input[i];
        // PutBitsAt expects the bits at the top of the byte: three bits passed as 0x05 become
        // 0xA0.
        if (count < 8 && rightAlignedBits)
            byte = std::uint8_t(byte << (8 - count));
        PutBitsAt(data, m_BitsUsed, byte, count);
        m_BitsUsed += count;
        remaining -= count;
    }
}

bool BitStream::ReadBits(std::uint8_t* output, std::uint32_t bitCount, bool alignBitsToRight)
{
    if (bitCount == 0)
        return true;
    // Checked for the whole length up front, so a failed read changes neither the output nor the
    // offset.
    if (GetNumberOfUnreadBits() < bitCount)
        return false;
    std::uint32_t remaining = bitCount;
    for (std::uint32_t i = 0; remaining > 0; ++i)
    {
        const std::uint32_t count = remaining >= 8 ? 8 : remaining;
        std::uint8_t byte = GetBitsAt(m_Data, m_ReadOffset, count);
        if (count < 8 && alignBitsToRight)
            byte = std::uint8_t(byte >> (8 - count));
        output[i] = byte;
        m_ReadOffset += count;
        remaining -= count;
    }
    return true;
}

void BitStream::Write0()
{
    const std::uint8_t zero = 0;
    WriteBits(&zero, 1, true);
}

void BitStream::Write1()
{
    const std::uint8_t one = 1;
    WriteBits(&one, 1, true);
}

bool BitStream::ReadBit(bool& value)
{
    std::uint8_t bit = 0;
    if (!ReadBits(&bit, 1, true))
        return false;
    value = bit != 0;
    return true;
}

void BitStream::WriteAlignedBytes(const std::uint8_t* input, std::size_t byteCount)
{
    AlignWriteToByteBoundary();
    WriteBytes(input, byteCount);
}

bool BitStream::ReadAlignedBytes(std::uint8_t* output, std::size_t byteCount)
{
    const std::uint32_t saved = m_ReadOffset;
    AlignReadToByteBoundary();
    if (!ReadBytes(output, byteCount))
    {
        // Undoes the alignment step too, so a failed read leaves the stream where it was.
        m_ReadOffset = saved;
        return false;
    }
    return true;
}

void BitStream::WriteBytes(const void* input, std::size_t byteCount)
{
    if (byteCount == 0)
        return;
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    // On a byte boundary the bytes can be copied as a block; otherwise WriteBits shifts each one
    // into place. The resulting bits are the same.
    if ((m_BitsUsed & 7) == 0)
    {
        Reserve(std::uint32_t(byteCount * 8));
        std::memcpy(m_Owned.data() + m_BitsUsed / 8, bytes, byteCount);
        m_BitsUsed += std::uint32_t(byteCount * 8);
        return;
    }
    WriteBits(bytes, std::uint32_t(byteCount * 8), true);
}

bool BitStream::ReadBytes(void* output, std::size_t byteCount)
{
    if (byteCount == 0)
        return true;
    // Divides the unread bits rather than multiplying `byteCount`, which could overflow for a huge
    // count.
    if (byteCount > GetNumberOfUnreadBits() / 8)
        return false;
    auto* bytes = static_cast<std::uint8_t*>(output);
    if ((m_ReadOffset & 7) == 0)
    {
        std::memcpy(bytes, m_Data + m_ReadOffset / 8, byteCount);
        m_ReadOffset += std::uint32_t(byteCount * 8);
        return true;
    }
    return ReadBits(bytes, std::uint32_t(byteCount * 8), true);
}

void BitStream::AlignWriteToByteBoundary()
{
    // After 13 bits this gives 8 - 5 = 3; the outer mask turns 8 into 0 when already aligned.
    const std::uint32_t pad = (8 - (m_BitsUsed & 7)) & 7;
    if (pad == 0)
        return;
    Reserve(pad);
    PutBitsAt(m_Owned.data(), m_BitsUsed, 0, pad);
    m_BitsUsed += pad;
}

void BitStream::AlignReadToByteBoundary()
{
    const std::uint32_t aligned = (m_ReadOffset + 7) & ~7u;
    // A stream may end inside a byte: with 13 bits used and 10 read, rounding up gives 16, so the
    // offset stops at 13.
    m_ReadOffset = aligned <= m_BitsUsed ? aligned : m_BitsUsed;
}

bool BitStream::IgnoreBits(std::uint32_t bitCount)
{
    if (GetNumberOfUnreadBits() < bitCount)
        return false;
    m_ReadOffset += bitCount;
    return true;
}

bool BitStream::SetReadOffset(std::uint32_t bitOffset)
{
    // An offset equal to m_BitsUsed is allowed and means that nothing is left to read.
    if (bitOffset > m_BitsUsed)
        return false;
    m_ReadOffset = bitOffset;
    return true;
}

void BitStream::SetWriteOffset(std::uint32_t bitOffset)
{
    if (bitOffset > m_BitsUsed)
    {
        Reserve(bitOffset - m_BitsUsed);
    }
    m_BitsUsed = bitOffset;
    // Keeps the read offset from passing the end after the stream is cut back.
    if (m_ReadOffset > m_BitsUsed)
        m_ReadOffset = m_BitsUsed;
}

void BitStream::WriteNumber(const void* value, std::size_t size)
{
    std::uint8_t bytes[16];
    ToBigEndian(value, size, bytes);
    WriteBytes(bytes, size);
}

bool BitStream::ReadNumber(void* value, std::size_t size)
{
    std::uint8_t bytes[16];
    if (!ReadBytes(bytes, size))
        return false;
    FromBigEndian(bytes, size, value);
    return true;
}

void BitStream::WriteVector(float x, float y, float z)
{
    Write(x);
    Write(y);
    Write(z);
}

bool BitStream::ReadVector(float& x, float& y, float& z)
{
    // Three 32-bit floats; checking them together leaves the outputs untouched when the stream is
    // short.
    if (GetNumberOfUnreadBits() < 96)
        return false;
    return Read(x) && Read(y) && Read(z);
}

// Drops leading bytes that merely repeat the sign: a 1 bit stands for such a byte, a 0 bit says
// the rest follows in full. The int32 5 takes 1 sign bit, 3 skip bits, 1 flag and 4 bits, 9 in
// all. 300 (00 00 01 2C) takes 1 + 2 + 1 + 16 = 20, while a number with no byte to skip grows to
// 34.
void BitStream::WriteCompressedNumber(const void* value, std::size_t size, bool isUnsigned)
{
    std::uint8_t bytes[16];
    ToBigEndian(value, size, bytes);
    bool negative = false;
    if (!isUnsigned)
    {
        negative = (bytes[0] & 0x80) != 0;
        Write(negative);
    }
    const std::uint8_t fill = negative ? 0xFF : 0x00;
    for (std::size_t i = 0; i + 1 < size; ++i)
    {
        if (bytes[i] == fill)
        {
            Write1();
            continue;
        }
        Write0();
        WriteBytes(bytes + i, size - i);
        return;
    }
    const std::uint8_t last = bytes[size - 1];
    // The last byte shrinks to four bits if its upper half matches the fill: 0x0F does for a
    // positive number, 0x10 does not.
    if ((last & 0xF0) == (fill & 0xF0))
    {
        Write1();
        const std::uint8_t nibble = std::uint8_t(last & 0x0F);
        WriteBits(&nibble, 4, true);
    }
    else
    {
        Write0();
        WriteBytes(&last, 1);
    }
}

// `size` and `isUnsigned` must match those used for writing, as the stream does not record them.
// On failure the offset returns to the start of the number and `value` is not written.
bool BitStream::ReadCompressedNumber(void* value, std::size_t size, bool isUnsigned)
{
    const std::uint32_t saved = m_ReadOffset;
    std::uint8_t bytes[16] = {};
    bool negative = false;
    if (!isUnsigned && !ReadBit(negative))
        return false;
    const std::uint8_t fill = negative ? 0xFF : 0x00;
    bool flag = false;
    for (std::size_t i = 0; i + 1 < size; ++i)
    {
        if (!ReadBit(flag))
        {
            m_ReadOffset = saved;
            return false;
        }
        if (flag)
        {
            bytes[i] = fill;
            continue;
        }
        if (!ReadBytes(bytes + i, size - i))
        {
            m_ReadOffset = saved;
            return false;
        }
        FromBigEndian(bytes, size, value);
        return true;
    }
    if (!ReadBit(flag))
    {
        m_ReadOffset = saved;
        return false;
    }
    std::uint8_t last = 0;
    if (flag)
    {
        if (!ReadBits(&last, 4, true))
        {
            m_ReadOffset = saved;
            return false;
        }
        // Restores the upper half from the sign: a negative number with nibble 0xB ends in 0xFB,
        // so an int32 FF FF FF FB gives -5.
        last = std::uint8_t((fill & 0xF0) | last);
    }
    else if (!ReadBytes(&last, 1))
    {
        m_ReadOffset = saved;
        return false;
    }
    bytes[size - 1] = last;
    FromBigEndian(bytes, size, value);
    return true;
}

void BitStream::Write(const SystemAddress& address)
{
    std::uint8_t ip[4];
    std::memcpy(ip, &address.binaryAddress, 4);
    for (std::uint8_t& byte : ip)
        byte = std::uint8_t(~byte);
    WriteBytes(ip, 4);
    Write(address.port);
}

bool BitStream::Read(SystemAddress& address)
{
    // 32 bits of address and 16 of port. With this check passed, the reads below have enough data.
    if (GetNumberOfUnreadBits() < 48)
        return false;
    std::uint8_t ip[4];
    ReadBytes(ip, 4);
    for (std::uint8_t& byte : ip)
        byte = std::uint8_t(~byte);
    std::memcpy(&address.binaryAddress, ip, 4);
    return Read(address.port);
}

void BitStream::Write(const NetworkGUID& guid)
{
    Write(guid.g);
}

bool BitStream::Read(NetworkGUID& guid)
{
    return Read(guid.g);
}

void BitStream::Write(BitStream& other)
{
    // Copies from the other stream's read offset onwards and consumes those bits there.
    Write(other, other.GetNumberOfUnreadBits());
}

void BitStream::Write(BitStream& other, std::uint32_t bitCount)
{
    // A count beyond what is left is cut down, not treated as an error.
    if (bitCount > other.GetNumberOfUnreadBits())
        bitCount = other.GetNumberOfUnreadBits();
    if ((other.m_ReadOffset & 7) == 0 && (bitCount & 7) == 0)
    {
        // Copy out first: the other stream may be this one.
        std::vector<std::uint8_t> bytes(other.m_Data + other.m_ReadOffset / 8,
                                        other.m_Data + other.m_ReadOffset / 8 + bitCount / 8);
        other.m_ReadOffset += bitCount;
        WriteBytes(bytes.data(), bytes.size());
        return;
    }
    std::vector<std::uint8_t> bits((bitCount + 7) / 8);
    // Both calls use right alignment, so a last partial byte keeps its bits; 13 bits travel as one
    // full byte and five bits.
    other.ReadBits(bits.data(), bitCount, true);
    WriteBits(bits.data(), bitCount, true);
}
