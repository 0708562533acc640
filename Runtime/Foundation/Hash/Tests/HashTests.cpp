#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(Crc32, PublishedValues)
{
    EXPECT_EQ(Crc32OfString("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32OfString(""), 0u);
    EXPECT_EQ(Crc32OfString("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(Crc32TableEntry(1), 0x77073096u);
    EXPECT_EQ(Crc32TableEntry(128), 0xEDB88320u);
    EXPECT_EQ(Crc32OfBytes("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, PiecesGiveTheValueOfTheWhole)
{
    const char* text = "The quick brown fox jumps over the lazy dog";
    for (std::size_t split : {std::size_t(0), std::size_t(1), std::size_t(20), std::size_t(43)})
    {
        const std::uint32_t running = Crc32Update(kCrc32Start, text, split);
        EXPECT_EQ(Crc32Finish(Crc32Update(running, text + split, 43 - split)), 0x414FA339u) << split;
    }
}

TEST(Crc32, AsciiUnitsMatchTheUTF8Text)
{
    const char* text = "Base Layer.Run";
    UTF16String units(text);
    EXPECT_EQ(Crc32OfASCIIUnits(units.Text(), units.Length()), Crc32OfString(text));
}

namespace
{
// The published verification procedure of these hash functions: hash the keys {}, {0}, {0,1}, ...
// up to 255 bytes with seed 256 - length, hash the concatenated results with seed 0 and read the
// first four bytes of that as a little-endian number.
template <typename HashOut, typename Hash>
std::uint32_t VerificationValue(Hash hash)
{
    std::uint8_t key[256];
    std::vector<std::uint8_t> hashes(sizeof(HashOut) * 256);
    for (int i = 0; i < 256; ++i)
    {
        key[i] = static_cast<std::uint8_t>(i);
        const HashOut value = hash(key, static_cast<std::size_t>(i), static_cast<std::uint32_t>(256 - i));
        std::memcpy(&hashes[i * sizeof(HashOut)], &value, sizeof(HashOut));
    }
    const HashOut final = hash(hashes.data(), hashes.size(), 0);
    std::uint32_t verification;
    std::memcpy(&verification, &final, sizeof(verification));
    return verification;
}
} // namespace

TEST(MurmurHash, MatchesThePublishedVerificationValues)
{
    EXPECT_EQ(VerificationValue<std::uint32_t>([](const void* data, std::size_t length, std::uint32_t seed) {
                  return MurmurHash2A(data, length, seed);
              }),
              0x7FBD4396u);
    EXPECT_EQ(VerificationValue<std::uint64_t>([](const void* data, std::size_t length, std::uint32_t seed) {
                  return MurmurHash64A(data, length, seed);
              }),
              0x1F0D3804u);
}

TEST(MurmurHash, EmptyInputStillRunsTheTailAndLengthSteps)
{
    // With no data the hash is not simply the seed: both mixing steps and the avalanche run.
    EXPECT_NE(MurmurHash2A("", 0, 0x9747b28c), 0x9747b28cu);
    EXPECT_EQ(MurmurHash64A("", 0, 0), 0u);
    EXPECT_NE(MurmurHash2A("a", 1, 0), MurmurHash2A("b", 1, 0));
}
