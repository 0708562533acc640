/*
 * Checks that StringCompressor and BitStream together return the text that went in, shorten common
 * English, honour length limits and refuse cut input. Each test builds its own streams and uses
 * the shared compressor instance.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string AllByteValues()
{
    // An int counter is needed, since a byte could not reach 256 and the loop would not end. Zero
    // is left out, so the text has 255 characters.
    std::string text;
    for (int c = 1; c < 256; ++c)
        text.push_back(char(c));
    return text;
}

TEST(StringCompressor, TextsRoundTrip)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    // The UTF-8 literal is split before the e, because the hex escape would otherwise take that
    // letter as one more digit.
    const Case cases[] = {
        {"empty", ""},
        {"words", "Hello World, this is a chat line."},
        {"every byte value", AllByteValues()},
        {"utf8", "Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
        {"longest that fits", std::string(4095, 'q')},
    };
    const StringCompressor& compressor = StringCompressor::Instance();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BitStream stream;
        compressor.EncodeString(c.text, 4096, stream);
        stream.Write(std::uint8_t(0x5A)); // whatever follows stays readable
        std::string back;
        ASSERT_TRUE(compressor.DecodeString(back, 4096, stream));
        EXPECT_EQ(back, c.text);
        std::uint8_t marker = 0;
        ASSERT_TRUE(stream.Read(marker));
        EXPECT_EQ(marker, 0x5A);
    }
}

TEST(StringCompressor, CommonTextsGetShorter)
{
    BitStream stream;
    const std::string text = "the quick brown fox jumps over the lazy dog";
    StringCompressor::Instance().EncodeString(text, 4096, stream);
    // The text has 43 characters or 344 bits, so the encoded form must stay below 258 bits.
    EXPECT_LT(stream.GetNumberOfBitsUsed(), text.size() * 8 * 3 / 4);
}

TEST(StringCompressor, LimitsCutTheTextButNotTheStream)
{
    const StringCompressor& compressor = StringCompressor::Instance();
    BitStream stream;
    // The limit counts a terminator: 4096 leaves 4095 of the 5000 characters.
    compressor.EncodeString(std::string(5000, 'a'), 4096, stream);
    compressor.EncodeString("abcdef", 4096, stream);
    std::string first;
    ASSERT_TRUE(compressor.DecodeString(first, 4096, stream));
    EXPECT_EQ(first.size(), 4095u);
    // A reader with a smaller limit keeps less but still moves past the text.
    std::string second;
    ASSERT_TRUE(compressor.DecodeString(second, 4, stream));
    EXPECT_EQ(second, "abc");
    EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);

    char buffer[4];
    BitStream again;
    compressor.EncodeString("xyzw", 4096, again);
    ASSERT_TRUE(compressor.DecodeString(buffer, sizeof(buffer), again));
    EXPECT_STREQ(buffer, "xyz");
}

TEST(StringCompressor, TruncatedTextsFailWithoutReadingBeyondTheStream)
{
    const StringCompressor& compressor = StringCompressor::Instance();
    BitStream full;
    compressor.EncodeString("a text that will be cut short", 4096, full);
    // Each proper prefix is tried, from no bytes up to one short of the whole. A failed decode
    // must leave the read position at 0.
    for (std::uint32_t bytes = 0; bytes < full.GetNumberOfBytesUsed(); ++bytes)
    {
        BitStream cut(full.GetData(), bytes, true);
        std::string text;
        EXPECT_FALSE(compressor.DecodeString(text, 4096, cut)) << bytes;
        EXPECT_EQ(cut.GetReadOffset(), 0u) << bytes;
    }
}
} // namespace
