/*
 * Checks the random number generator bit for bit, so that a seed keeps producing the same words
 * and floats. A table of known sequences covers whole runs, while the other tests set or read the
 * four state words directly to pin seeding, the ends of the float range and the wrap-around of
 * offset seeds. Word and float sequences come from separate generators because each draw advances
 * the state.
 */
#include "Runtime/Foundation/Math/Rand.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Comparing bit patterns catches a difference in the last bit, which a tolerance would let
// through.
std::uint32_t FloatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Rows written by rand_sequences.py, an independent transcription of the generator; a CTest entry
// checks that the rows still agree with it. Columns: seed, the first five words, the bits of the
// first three floats of a fresh generator.
struct RandRow
{
    // A float uses up one word, so floatBits[i] comes from words[i]. For seed 0 the low 23 bits of
    // 0x714AC516 are 0x4AC516, and 4900118 / 8388607 is about 0.584, stored as 0x3F158A2D.
    std::uint32_t seed;
    std::uint32_t words[5];
    std::uint32_t floatBits[3];
};
const RandRow kRandRows[] = {
    // rand-table-begin
    {0x00000000u, {0x714AC516u, 0x714AC336u, 0x215638C0u, 0x06621CE6u, 0x21270B49u}, {0x3F158A2Du, 0x3F15866Du, 0x3F2C7181u}},
    {0x00000001u, {0xDBFFF5AAu, 0x8BE31B0Au, 0xACD72A7Au, 0x883AF03Au, 0xAC4C1632u}, {0x3F7FEB56u, 0x3F463616u, 0x3F2E54F5u}},
    {0x0000002Au, {0xF3001C1Bu, 0xAE3578FAu, 0x6556926Bu, 0x9C365C9Bu, 0x6F256BC2u}, {0x3A60D802u, 0x3ED5E3EAu, 0x3F2D24D7u}},
    {0x7FFFFFFFu, {0x0615B888u, 0xD6896240u, 0x12B5AF33u, 0x3976FA78u, 0x920CD426u}, {0x3E2DC441u, 0x3D962401u, 0x3ED6BCCEu}},
    {0x80000000u, {0x71CAD516u, 0xF14AD326u, 0x21D638D0u, 0x86621CE6u, 0xA1270B59u}, {0x3F15AA2Du, 0x3F15A64Du, 0x3F2C71A1u}},
    {0xFFFFFFFFu, {0x0695A888u, 0x56897250u, 0x1235AF23u, 0xB976FA78u, 0x120CD436u}, {0x3E2D4441u, 0x3D972501u, 0x3ED6BC8Eu}},
    {0x075BCD15u, {0x8CFB94F2u, 0xAA644A51u, 0xEAE4B203u, 0x316F37B7u, 0x6163696Cu}, {0x3F7729E6u, 0x3F4894A4u, 0x3F496408u}},
    // rand-table-end
};

TEST(Rand, SequencesMatchTheTranscription)
{
    for (const RandRow& row : kRandRows)
    {
        SCOPED_TRACE(::testing::Message() << "seed " << row.seed);
        Rand words(row.seed);
        for (std::uint32_t expected : row.words)
            EXPECT_EQ(words.Next(), expected);
        Rand floats(row.seed);
        for (std::uint32_t expected : row.floatBits)
            EXPECT_EQ(FloatBits(floats.GetFloat()), expected);
    }
}

TEST(Rand, SeedZeroSpreadsOverTheFourWords)
{
    // Each state word is the previous one times 1812433253 plus 1, modulo 2^32, starting from the
    // seed. The added 1 keeps seed 0 from giving four zero words, a state that would return 0
    // forever.
    const Rand rand(0);
    EXPECT_EQ(rand.x, 0u);
    EXPECT_EQ(rand.y, 1u);
    EXPECT_EQ(rand.z, 1812433254u);
    EXPECT_EQ(rand.w, 1900727103u);
}

// With x = 0 the next word is w ^ (w >> 19): w = 0 gives low bits 0, w = 0x7FFFF0 gives 0x7FFFFF.
TEST(Rand, GetFloatReachesExactlyZeroAndOne)
{
    struct Case
    {
        std::uint32_t w;
        float expected;
    };
    // The last case yields the word 0xFF800000, whose low 23 bits are 0, so it shows that the top
    // nine bits do not reach the float.
    for (const Case& c : {Case{0u, 0.0f}, Case{0x7FFFF0u, 1.0f}, Case{0xFF800000u ^ (0xFF800000u >> 19), 0.0f}})
    {
        Rand rand;
        rand.x = rand.y = rand.z = 0;
        rand.w = c.w;
        EXPECT_EQ(rand.GetFloat(), c.expected) << std::hex << c.w;
    }
    Rand rand(7);
    for (int i = 0; i < 10000; ++i)
    {
        const float value = rand.GetFloat();
        ASSERT_GE(value, 0.0f);
        ASSERT_LE(value, 1.0f);
    }
}

TEST(Rand, FirstFloatOfAnOffsetSeedWrapsModulo2To32)
{
    const std::int32_t kStartSpeedOffset = -1767223837;
    struct Case
    {
        std::uint32_t seed;
        std::int32_t offset;
        std::uint32_t wrapped;
    };
    // A negative offset counts as its value modulo 2^32: -1767223837 becomes 2527743459, and
    // adding that to 1767223837 gives exactly 2^32, hence seed 0.
    const Case cases[] = {
        {5u, kStartSpeedOffset, 5u + 2527743459u},
        {0u, -1, 0xFFFFFFFFu},
        {0xFFFFFFFFu, 2, 1u},
        {1767223837u, kStartSpeedOffset, 0u},
    };
    for (const Case& c : cases)
    {
        Rand expected(c.wrapped);
        EXPECT_EQ(Rand::FirstFloat(c.seed, c.offset), expected.GetFloat()) << c.seed << " " << c.offset;
    }
}
} // namespace
