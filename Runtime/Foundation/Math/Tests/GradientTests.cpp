/*
 * Checks the conversion of float colours to bytes and 16-bit times, then how a Gradient stores,
 * repairs and evaluates its keys and flattens them into an OptimizedGradient. Colour and alpha
 * keys have separate counts and times but share the same RGBA slots, so setting one kind must not
 * disturb the bytes of the other. Times run from 0 to 65535 and blending uses integer shifts,
 * which is why expected values are worked out in fixed point. The last test fills the fields with
 * random data to check that key counts stay within their limits.
 */
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
TEST(Color, NormalizedFloatToByteClampsAndRounds)
{
    struct Case
    {
        const char* name;
        float in;
        int expected;
    };
    // Values are clamped and then rounded to nearest: 0.5 * 255 = 127.5 gives 128, and 0.998 * 255
    // = 254.49 gives 254. NaN has to become 0 explicitly, as converting it straight to an integer
    // is undefined in C++.
    const Case cases[] = {
        {"negative", -1.0f, 0},   {"half", 0.5f, 128},   {"above", 1.2f, 255},
        {"almostOne", 0.998f, 254}, {"one", 1.0f, 255}, {"nan", std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NormalizedFloatToByte(c.in), c.expected) << c.name;
    EXPECT_EQ(NormalizedToUInt16(0.2f), 13107);
    EXPECT_EQ(NormalizedToUInt16(0.8f), 52428);
    EXPECT_EQ(NormalizedToUInt16(2.0f), 65535);
}

TEST(Color, ByteColourIsOneLittleEndianWord)
{
    const ColorRGBA8 c(0x11, 0x22, 0x33, 0x44);
    // Red occupies the lowest byte and alpha the highest, so the word reads in the reverse of the
    // constructor's order.
    EXPECT_EQ(c.GetUInt32(), 0x44332211u);
    EXPECT_EQ(ColorRGBA8::FromUInt32(0x44332211u), c);
    const ColorRGBA8 fromFloat(ColorRGBA(1.0f, 0.5f, 0.0f, 0.998f));
    EXPECT_EQ(fromFloat, ColorRGBA8(255, 128, 0, 254));
    EXPECT_EQ(ColorRGBA8(255, 0, 51, 255).ToColorRGBA(), ColorRGBA(1.0f, 0.0f, 51.0f / 255.0f, 1.0f));
}

TEST(Gradient, DefaultIsOpaqueWhiteAcrossTheRange)
{
    const Gradient g;
    EXPECT_EQ(g.GetNumColorKeys(), 2);
    EXPECT_EQ(g.GetNumAlphaKeys(), 2);
    EXPECT_EQ(g.GetKey(0).GetUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(g.GetKey(1).GetUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(g.GetColorTime(1), 65535);
    EXPECT_EQ(g.GetAlphaTime(1), 65535);
    // Slots beyond the two keys in use are expected to be zero, not white.
    for (int i = 2; i < Gradient::kMaxKeys; ++i)
    {
        EXPECT_EQ(g.GetKey(i).GetUInt32(), 0u);
        EXPECT_EQ(g.GetColorTime(i), 0);
    }
    EXPECT_EQ(g.Evaluate(0.37f), ColorRGBA8(255, 255, 255, 255));
}

TEST(Gradient, DefaultOptimisedFormHasTwoWhiteEntries)
{
    const Gradient g;
    OptimizedGradient opt;
    g.InitializeOptimized(opt);
    EXPECT_EQ(opt.keyCount, 2u);
    EXPECT_EQ(opt.time[0], 0u);
    EXPECT_EQ(opt.time[1], 65535u);
    EXPECT_EQ(opt.color[0].GetUInt32(), 0xFFFFFFFFu);
    EXPECT_EQ(opt.color[1].GetUInt32(), 0xFFFFFFFFu);
    // rcp[i] is a scaled reciprocal of the span that ends at entry i: 16777216 / 65535 is 256 in
    // integer division, plus 1 gives 257.
    EXPECT_EQ(opt.rcp[1], 257u);
}

TEST(Gradient, SetColorKeysCompletesSortsAndTruncates)
{
    Gradient g;
    const GradientColorKey red[] = {{ColorRGBA(1.0f, 0.0f, 0.0f), 0.3f}};
    // One key is not enough to blend between, so its colour is copied to both ends of the range
    // and its own time of 0.3 is dropped.
    g.SetColorKeys(red, 1);
    EXPECT_EQ(g.GetNumColorKeys(), 2);
    EXPECT_EQ(g.GetColorTime(0), 0);
    EXPECT_EQ(g.GetColorTime(1), 65535);
    EXPECT_EQ(g.GetKey(0), ColorRGBA8(255, 0, 0, 255));
    EXPECT_EQ(g.GetKey(1), ColorRGBA8(255, 0, 0, 255));

    Gradient swapped;
    // The alphas go in first, as bytes 51 and 153, so that sorting the colours afterwards can be
    // seen to move only the RGB part of each slot.
    GradientAlphaKey alphas[] = {{0.2f, 0.0f}, {0.6f, 1.0f}};
    swapped.SetAlphaKeys(alphas, 2);
    const GradientColorKey reversed[] = {{ColorRGBA(0.0f, 0.0f, 1.0f), 0.8f}, {ColorRGBA(0.0f, 1.0f, 0.0f), 0.2f}};
    swapped.SetColorKeys(reversed, 2);
    EXPECT_EQ(swapped.GetColorTime(0), 13107);
    EXPECT_EQ(swapped.GetColorTime(1), 52428);
    EXPECT_EQ(swapped.GetKey(0), ColorRGBA8(0, 255, 0, 51));  // alpha bytes stay in place
    EXPECT_EQ(swapped.GetKey(1), ColorRGBA8(0, 0, 255, 153));

    GradientColorKey ten[10];
    for (int i = 0; i < 10; ++i)
        ten[i] = GradientColorKey{ColorRGBA(i / 10.0f, 0.0f, 0.0f), i / 10.0f};
    // Only eight slots exist, so the keys at 0.8 and 0.9 are dropped and the last one kept has red
    // 0.7.
    g.SetColorKeys(ten, 10);
    EXPECT_EQ(g.GetNumColorKeys(), 8);
    EXPECT_EQ(g.GetKey(7).r, NormalizedFloatToByte(0.7f));
}

TEST(Gradient, EqualAlphaTimesKeepTheirOrderAndMissingKeysRepair)
{
    Gradient g;
    // Each key is alpha, then time. Two share time 0.5, where their order decides the alpha on
    // either side of the step, so the sort must keep 0.8 ahead of 0.6 while 0.2 moves to the
    // front.
    const GradientAlphaKey keys[] = {{0.8f, 0.5f}, {0.6f, 0.5f}, {0.2f, 0.1f}};
    g.SetAlphaKeys(keys, 3);
    EXPECT_EQ(g.GetAlphaTime(0), NormalizedToUInt16(0.1f));
    EXPECT_EQ(g.GetKey(0).a, NormalizedFloatToByte(0.2f));
    EXPECT_EQ(g.GetKey(1).a, NormalizedFloatToByte(0.8f));
    EXPECT_EQ(g.GetKey(2).a, NormalizedFloatToByte(0.6f));

    // As read from data with no alpha keys, and with a damaged count.
    Gradient read;
    read.GetKey(0).a = 77;
    read.GetAlphaTime(0) = 500;
    read.SetNumAlphaKeys(0);
    read.SetNumColorKeys(200);
    // With no alpha keys, the repair spreads the alpha left in slot 0 over the whole range: both
    // keys become 77, and the stored time of 500 gives way to 0 and 65535.
    read.RepairKeyCounts();
    EXPECT_EQ(read.GetNumAlphaKeys(), 2);
    EXPECT_EQ(read.GetAlphaTime(0), 0);
    EXPECT_EQ(read.GetAlphaTime(1), 65535);
    EXPECT_EQ(read.GetKey(1).a, 77);
    EXPECT_EQ(read.GetNumColorKeys(), 8);
}

TEST(Gradient, EvaluateBlendsColourAndAlphaSeparately)
{
    Gradient g;
    const GradientColorKey colours[] = {{ColorRGBA(0.0f, 0.0f, 0.0f), 0.0f}, {ColorRGBA(1.0f, 1.0f, 0.0f), 1.0f}};
    // Alpha reaches 0 halfway while colour runs the full range, so at a given time the two need
    // different weights.
    const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {0.0f, 0.5f}};
    g.SetKeys(colours, 2, alphas, 2);

    const ColorRGBA8 start = g.Evaluate(0.0f);
    EXPECT_EQ(start, ColorRGBA8(0, 0, 0, 255));
    const ColorRGBA8 end = g.Evaluate(1.0f);
    EXPECT_EQ(end, ColorRGBA8(255, 255, 0, 0));
    const ColorRGBA8 quarter = g.Evaluate(0.25f);
    // t = 16384: colour weight ((16384 << 16) / 65535) >> 8 = 64, alpha weight 128.
    EXPECT_EQ(quarter.r, (255 * 64) >> 8);
    EXPECT_EQ(quarter.g, (255 * 64) >> 8);
    EXPECT_EQ(quarter.b, 0);
    // The shift rounds a negative product down: -32640 >> 8 is -128, so alpha is 127. Dividing by
    // 256 would truncate to -127 and give 128.
    EXPECT_EQ(quarter.a, 255 + ((-255 * 128) >> 8));
    // Past the last alpha key the alpha holds; below zero clamps.
    EXPECT_EQ(g.Evaluate(0.9f).a, 0);
    EXPECT_EQ(g.Evaluate(-3.0f), start);
}

TEST(Gradient, OptimisedFormMergesColourAndAlphaTimes)
{
    Gradient g;
    const GradientColorKey colours[] = {{ColorRGBA(1.0f, 0.0f, 0.0f), 0.0f}, {ColorRGBA(0.0f, 0.0f, 1.0f), 1.0f}};
    // Times 0 and 1 also occur among the colour keys and are merged, while 0.25 is new, so five
    // keys become three entries.
    const GradientAlphaKey alphas[] = {{1.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}};
    g.SetKeys(colours, 2, alphas, 3);
    OptimizedGradient opt;
    g.InitializeOptimized(opt);
    ASSERT_EQ(opt.keyCount, 3u);
    EXPECT_EQ(opt.time[0], 0u);
    EXPECT_EQ(opt.time[1], NormalizedToUInt16(0.25f));
    EXPECT_EQ(opt.time[2], 65535u);
    // No colour key exists at 0.25, so that entry must hold the blended colour along with its
    // alpha.
    EXPECT_EQ(opt.color[1], g.Evaluate(opt.time[1] / 65535.0f));
    // The first span is 16384 long, giving 1024 + 1 = 1025; the second is 49151 long, giving 341 +
    // 1 = 342.
    EXPECT_EQ(opt.rcp[1], 16777216u / opt.time[1] + 1);
    EXPECT_EQ(opt.rcp[2], 16777216u / (65535u - opt.time[1]) + 1);
}
} // namespace

namespace
{
TEST(Gradient, DamagedFieldsFromDataStayInBounds)
{
    // Any bytes a file could hold: unsorted times and counts beyond eight.
    std::mt19937 rng(8);
    // Draws int values because the standard does not allow 8-bit types for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> time(0, 65535);
    for (int trial = 0; trial < 2000; ++trial)
    {
        Gradient g;
        for (int i = 0; i < Gradient::kMaxKeys; ++i)
        {
            // The getters return writable references, which lets the test store unsorted values
            // without going through the key setters.
            g.GetKey(i) = ColorRGBA8(byte(rng), byte(rng), byte(rng), byte(rng));
            g.GetColorTime(i) = static_cast<std::uint16_t>(time(rng));
            g.GetAlphaTime(i) = static_cast<std::uint16_t>(time(rng));
        }
        g.SetNumColorKeys(static_cast<std::uint8_t>(byte(rng)));
        g.SetNumAlphaKeys(static_cast<std::uint8_t>(byte(rng)));

        // Before and after the repair that reading applies.
        for (int pass = 0; pass < 2; ++pass)
        {
            // The colours are ignored, since random keys have no expected result; what matters is
            // that the calls complete for any count and order.
            g.Evaluate(0.5f);
            g.Evaluate(0.0f);
            g.Evaluate(1.0f);
            OptimizedGradient opt;
            g.InitializeOptimized(opt);
            // Eight colour times plus eight alpha times, with none shared, give the upper limit of
            // 16 entries.
            ASSERT_LE(opt.keyCount, 16u);
            // Runs at the end of the pass, so the first pass works on the raw fields and the
            // second on repaired counts.
            g.RepairKeyCounts();
            ASSERT_GE(g.GetNumColorKeys(), 2);
            ASSERT_LE(g.GetNumColorKeys(), Gradient::kMaxKeys);
            ASSERT_GE(g.GetNumAlphaKeys(), 2);
            ASSERT_LE(g.GetNumAlphaKeys(), Gradient::kMaxKeys);
        }
    }
}
} // namespace
