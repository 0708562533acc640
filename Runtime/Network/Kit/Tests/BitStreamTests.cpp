/*
 * Pins down the bit stream's wire format and its reading rules. Most tests write values, compare
 * the bytes or bit counts with figures worked out by hand, and read the values back in the same
 * order. Others cover failed reads, borrowed memory, moving the read and write positions, and
 * appending one stream to another. A changed expectation here generally means that data written
 * earlier would no longer be read the same way.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/SystemAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
std::vector<std::uint8_t> BytesOf(const BitStream& stream)
{
    // The byte count includes a last byte that is only partly filled, so its unused bits take part
    // in the comparisons too.
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

TEST(BitStream, NumbersTravelBigEndianAndRoundTrip)
{
    BitStream stream;
    stream.Write(std::uint8_t(0xAB));
    stream.Write(std::uint16_t(0x1234));
    stream.Write(std::int32_t(-2));
    stream.Write(std::uint64_t(0x0102030405060708ull));
    stream.Write(1.5f);
    stream.Write(-0.25);
    // The 27 bytes are the values alone, with no type tags or padding: -2 is FF FF FF FE, 1.5f is
    // 3F C0 00 00 and -0.25 starts with BF D0.
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0xAB, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6,
                                                          7, 8, 0x3F, 0xC0, 0, 0, 0xBF, 0xD0, 0, 0, 0, 0, 0, 0}));
    std::uint8_t a = 0;
    std::uint16_t b = 0;
    std::int32_t c = 0;
    std::uint64_t d = 0;
    float e = 0;
    double f = 0;
    // With no types in the stream, the reads must repeat the order and widths of the writes. The
    // && chain runs left to right and stops at the first failure.
    ASSERT_TRUE(stream.Read(a) && stream.Read(b) && stream.Read(c) && stream.Read(d) && stream.Read(e) && stream.Read(f));
    EXPECT_EQ(a, 0xAB);
    EXPECT_EQ(b, 0x1234);
    EXPECT_EQ(c, -2);
    EXPECT_EQ(d, 0x0102030405060708ull);
    EXPECT_EQ(e, 1.5f);
    EXPECT_EQ(f, -0.25);
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
}

TEST(BitStream, BitsAreWrittenMostSignificantFirstAndRightAligned)
{
    BitStream stream;
    stream.Write1();
    stream.Write0();
    const std::uint8_t three = 0x03;
    // Right-aligned input supplies its low bits, here the lowest two of 0x03.
    stream.WriteBits(&three, 2, true); // "11"
    const std::uint8_t high = 0xA0;
    // Without right alignment the bits come from the top of the byte: 0xA0 is 1010 0000, which
    // gives 101.
    stream.WriteBits(&high, 3, false); // top three bits "101"
    stream.Write(true);
    EXPECT_EQ(stream.GetNumberOfBitsUsed(), 8u);
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0xBB})); // 1011 1011

    // 14 bits of a little-endian 0x2ABC: the first byte whole, then the low 6 bits of the second.
    BitStream fourteen;
    const std::uint8_t value[2] = {0xBC, 0x2A};
    // 0x2A is 0010 1010, so its low six bits are 101010. Reading with the same flag puts them back
    // at the low end and gives 0x2A again.
    fourteen.WriteBits(value, 14, true);
    std::uint8_t back[2] = {};
    ASSERT_TRUE(fourteen.ReadBits(back, 14, true));
    EXPECT_EQ(back[0], 0xBC);
    EXPECT_EQ(back[1], 0x2A);
}

TEST(BitStream, UnalignedValuesRoundTrip)
{
    BitStream stream;
    // This single bit pushes the values that follow off the byte boundaries, so each of them
    // straddles bytes.
    stream.Write1();
    stream.Write(std::uint32_t(0xDEADBEEF));
    stream.WriteVector(1.0f, -2.0f, 3.5f);
    stream.Write0();
    stream.Write(std::int16_t(-12345));
    EXPECT_EQ(stream.GetNumberOfBitsUsed(), 1u + 32u + 96u + 1u + 16u);
    // The two flags start out opposite to the values expected, so a read that reports success
    // without storing anything is noticed.
    bool first = false;
    bool second = true;
    std::uint32_t word = 0;
    float x = 0, y = 0, z = 0;
    std::int16_t last = 0;
    ASSERT_TRUE(stream.Read(first) && stream.Read(word) && stream.ReadVector(x, y, z) && stream.Read(second) &&
                stream.Read(last));
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, -2.0f);
    EXPECT_EQ(z, 3.5f);
    EXPECT_EQ(last, -12345);
}

// Writes one value, reads it back into `back` and returns the size of the compressed form in bits.
// Requiring no unread bits shows that the reader consumed exactly what the writer produced.
template <typename T> std::uint32_t CompressedBits(T value, T& back)
{
    BitStream stream;
    stream.WriteCompressed(value);
    EXPECT_TRUE(stream.ReadCompressed(back));
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    return stream.GetNumberOfBitsUsed();
}

TEST(BitStream, CompressedValuesDropRedundantHighBytes)
{
    struct Case
    {
        const char* name;
        // Wide enough for the values in the table; size and isUnsigned choose the type the value
        // is cast to before writing.
        std::int64_t value;
        int size;
        bool isUnsigned;
        std::uint32_t bits;
    };
    // The sums spell out the layout: one bit per dropped high byte, one more flag bit, then the
    // bits that remain. For 0x100 as u32, two zero bytes are dropped, so 2 + 1 + 16 = 19. A lowest
    // byte left alone shrinks to 4 bits when its upper half is redundant, as with 5, but not with
    // 200. Signed types cost one extra bit at the front, so -1 as i32 takes 1 + 3 + 1 + 4 = 9.
    const Case cases[] = {
        {"u32 zero", 0, 4, true, 3 + 1 + 4},
        {"u32 small nibble", 5, 4, true, 3 + 1 + 4},
        {"u32 one byte", 200, 4, true, 3 + 1 + 8},
        {"u32 two bytes", 0x100, 4, true, 2 + 1 + 16},
        {"u32 full", 0x7FFFFFFF, 4, true, 1 + 32},
        {"i32 minus one", -1, 4, false, 1 + 3 + 1 + 4},
        {"i32 minus 200", -200, 4, false, 1 + 3 + 1 + 8},
        {"i32 positive", 1000, 4, false, 1 + 2 + 1 + 16},
        {"i16 minimum", -32768, 2, false, 1 + 1 + 16},
        {"u16 small", 9, 2, true, 1 + 1 + 4},
        {"i64 minus one", -1, 8, false, 1 + 7 + 1 + 4},
        {"u8 big", 0xF0, 1, true, 1 + 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::uint32_t bits = 0;
        std::int64_t back = 0;
        // The template needs its type at compile time, so the row's size picks a branch. One-byte
        // rows are handled as unsigned and eight-byte rows as signed; a row of another kind needs
        // its own branch.
        if (c.size == 1)
        {
            std::uint8_t v = 0;
            bits = CompressedBits(std::uint8_t(c.value), v);
            back = v;
        }
        else if (c.size == 2 && c.isUnsigned)
        {
            std::uint16_t v = 0;
            bits = CompressedBits(std::uint16_t(c.value), v);
            back = v;
        }
        else if (c.size == 2)
        {
            std::int16_t v = 0;
            bits = CompressedBits(std::int16_t(c.value), v);
            back = v;
        }
        else if (c.size == 4 && c.isUnsigned)
        {
            std::uint32_t v = 0;
            bits = CompressedBits(std::uint32_t(c.value), v);
            back = v;
        }
        else if (c.size == 4)
        {
            std::int32_t v = 0;
            bits = CompressedBits(std::int32_t(c.value), v);
            back = v;
        }
        else
        {
            std::int64_t v = 0;
            bits = CompressedBits(std::int64_t(c.value), v);
            back = v;
        }
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(back, c.value);
    }
    std::uint64_t big = 0;
    // Kept out of the table because an int64 cannot hold this value. As an unsigned number it has
    // no zero bytes to drop, so it costs the flag plus all 64 bits, whereas the signed -1 above
    // shrinks to 13.
    EXPECT_EQ(CompressedBits(std::numeric_limits<std::uint64_t>::max(), big), 1u + 64u);
    EXPECT_EQ(big, std::numeric_limits<std::uint64_t>::max());
}

TEST(BitStream, AlignmentPadsToTheNextByte)
{
    BitStream stream;
    stream.Write1();
    stream.Write1();
    stream.Write1();
    const std::uint8_t bytes[2] = {0x11, 0x22};
    stream.WriteAlignedBytes(bytes, 2);
    // The three set bits are padded with five zeros to 1110 0000, which is 0xE0, before the whole
    // bytes follow.
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0xE0, 0x11, 0x22}));
    stream.AlignWriteToByteBoundary(); // already aligned: nothing added
    EXPECT_EQ(stream.GetNumberOfBitsUsed(), 24u);

    bool bit = false;
    // Reads one of the three leading bits. The aligned read must then skip the other seven bits of
    // that byte, wherever in it the position stands.
    ASSERT_TRUE(stream.ReadBit(bit));
    std::uint8_t back[2] = {};
    ASSERT_TRUE(stream.ReadAlignedBytes(back, 2));
    EXPECT_EQ(back[0], 0x11);
    EXPECT_EQ(back[1], 0x22);
}

TEST(BitStream, ReadsPastTheEndFailAndKeepThePosition)
{
    const std::uint8_t three[3] = {1, 2, 3};
    struct Case
    {
        const char* name;
        std::function<bool(BitStream&)> read;
    };
    // Each read asks for more than the 24 bits available; the 25-bit rows miss by a single bit. A
    // failed read must not consume the part that was there.
    const Case cases[] = {
        {"u32 from 3 bytes", [](BitStream& s) { std::uint32_t v; return s.Read(v); }},
        {"u64", [](BitStream& s) { std::uint64_t v; return s.Read(v); }},
        {"vector", [](BitStream& s) { float x, y, z; return s.ReadVector(x, y, z); }},
        {"25 bits", [](BitStream& s) { std::uint8_t v[4]; return s.ReadBits(v, 25); }},
        {"4 aligned bytes", [](BitStream& s) { std::uint8_t v[4]; return s.ReadAlignedBytes(v, 4); }},
        {"skip 25 bits", [](BitStream& s) { return s.IgnoreBits(25); }},
        {"compressed u64 of all-ones bytes", [](BitStream& s) { std::uint64_t v; return s.ReadCompressed(v); }},
        {"address", [](BitStream& s) { SystemAddress a; return s.Read(a); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new stream for each case, so the offset check cannot be affected by an earlier one.
        BitStream stream(three, sizeof(three), false);
        std::uint8_t first = 0;
        // Reading zero bits succeeds and leaves the position at 0, so the offset check below still
        // holds.
        ASSERT_TRUE(stream.ReadBits(&first, 0));
        EXPECT_FALSE(c.read(stream));
        EXPECT_EQ(stream.GetReadOffset(), 0u);
    }
    BitStream empty;
    bool bit = false;
    EXPECT_FALSE(empty.ReadBit(bit));
    // Position 1 lies beyond the end of an empty stream, so it is refused.
    EXPECT_FALSE(empty.SetReadOffset(1));
}

TEST(BitStream, BorrowedBytesAreNeverWrittenAndCopiesOwnTheirBytes)
{
    std::uint8_t source[2] = {0x80, 0x01};
    // The last argument chooses between borrowing the bytes (false) and copying them (true). Both
    // bytes count as already written, so the next write lands after them.
    BitStream borrowed(source, 2, false);
    EXPECT_EQ(borrowed.GetData(), source);
    borrowed.Write(std::uint8_t(0x7F)); // writing detaches from the borrowed bytes
    EXPECT_NE(borrowed.GetData(), source);
    EXPECT_EQ(source[0], 0x80);
    EXPECT_EQ(BytesOf(borrowed), (std::vector<std::uint8_t>{0x80, 0x01, 0x7F}));

    BitStream copied(source, 2, true);
    // Changing the source after the copy was made shows that the stream reads its own bytes.
    source[0] = 0;
    std::uint8_t first = 0;
    ASSERT_TRUE(copied.Read(first));
    EXPECT_EQ(first, 0x80);
}

TEST(BitStream, ResetSkipAndReadOffset)
{
    BitStream stream;
    stream.Write(std::uint32_t(7));
    stream.Write(std::uint8_t(9));
    ASSERT_TRUE(stream.IgnoreBytes(4));
    std::uint8_t value = 0;
    ASSERT_TRUE(stream.Read(value));
    EXPECT_EQ(value, 9);
    stream.ResetReadPointer();
    std::uint32_t word = 0;
    ASSERT_TRUE(stream.Read(word));
    EXPECT_EQ(word, 7u);
    // Offsets are in bits: 32 is just past the first value, which leaves the 8 bits of the second.
    ASSERT_TRUE(stream.SetReadOffset(32));
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 8u);
    stream.Reset();
    EXPECT_EQ(stream.GetNumberOfBitsUsed(), 0u);
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
    // Rewinding the write position and writing again replaces the old bits.
    stream.Write(std::uint8_t(0xFF));
    // Two ones are kept and a zero follows, giving 110. The expected 0xC0 also requires that the
    // old ones in the rest of the byte are gone.
    stream.SetWriteOffset(2);
    stream.Write0();
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0xC0}));
}

TEST(BitStream, SystemAddressIsInvertedAddressThenPort)
{
    SystemAddress address;
    ASSERT_TRUE(address.SetFromString("127.0.0.1:4660"));
    BitStream stream;
    stream.Write(address);
    EXPECT_EQ(BytesOf(stream), (std::vector<std::uint8_t>{0x80, 0xFF, 0xFF, 0xFE, 0x12, 0x34}));
    SystemAddress back;
    ASSERT_TRUE(stream.Read(back));
    EXPECT_EQ(back, address);
    NetworkGUID guid(0x1122334455667788ull);
    // Clears the address so that the GUID is the first value read. Its round trip is checked, not
    // its byte layout.
    stream.Reset();
    stream.Write(guid);
    NetworkGUID guidBack;
    ASSERT_TRUE(stream.Read(guidBack));
    EXPECT_EQ(guidBack, guid);
}

TEST(BitStream, AppendsTheUnreadPartOfAnotherStream)
{
    BitStream source;
    source.Write1();
    source.Write(std::uint16_t(0xBEEF));
    bool skipped = false;
    // Moves the source's read position past its first bit, so 16 of its 17 bits remain to be
    // appended.
    ASSERT_TRUE(source.ReadBit(skipped));
    BitStream target;
    target.Write0();
    target.Write(source);
    // One bit of its own plus the 16 unread ones; appending the whole source would give 18.
    EXPECT_EQ(target.GetNumberOfBitsUsed(), 17u);
    // Appending reads the source to its end, so a caller that needs it again must reset its read
    // position.
    EXPECT_EQ(source.GetNumberOfUnreadBits(), 0u);
    bool zero = true;
    std::uint16_t value = 0;
    ASSERT_TRUE(target.ReadBit(zero) && target.Read(value));
    EXPECT_FALSE(zero);
    EXPECT_EQ(value, 0xBEEF);
}
} // namespace
