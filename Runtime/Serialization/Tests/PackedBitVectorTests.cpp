/*
 * Packs small arrays of integers, floats, quaternions and key times into bit vectors and compares
 * the bytes, bit sizes and unpacked values with results worked out by hand. The float tests rely
 * on range, start and bit size being derived while packing, since unpacking reads them back from
 * the same vector. One test sets the counts and sizes to false values to exercise the consistency
 * check, and the last sends vectors through the stored form in both byte orders.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Runtime/Serialization/PackedBitVector.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

namespace
{
std::vector<std::uint8_t> Bytes(const dynamic_array<std::uint8_t>& data)
{
    return std::vector<std::uint8_t>(data.begin(), data.end());
}

TEST(PackedBitVector, IntegerBitSizesAndBitOrder)
{
    struct Case
    {
        std::vector<std::uint32_t> items;
        int bitSize;
        std::vector<std::uint8_t> data;
    };
    // The bit size is the smallest that holds the largest item: 3 needs 2 bits, 2097152 is 2 to
    // the 21st and needs 22, and all zeros need none, so no bytes are stored. For the last case 5
    // + (6 << 3) = 53 = 0x35.
    const Case cases[] = {
        // 0b00, 0b01, 0b10, 0b11 from the lowest bit up: 11 10 01 00.
        {{0, 1, 2, 3}, 2, {0xE4}},
        {{0, 0, 0}, 0, {}},
        {{2097152}, 22, {0x00, 0x00, 0x20}},
        {{0xFFFFFFFFu}, 32, {0xFF, 0xFF, 0xFF, 0xFF}},
        // Items straddle bytes: 5 (101) and 6 (110) at three bits each.
        {{5, 6}, 3, {0x35}},
    };
    for (const Case& c : cases)
    {
        PackedIntVector vector;
        vector.PackInts(c.items.data(), std::uint32_t(c.items.size()));
        EXPECT_EQ(vector.m_BitSize, c.bitSize);
        EXPECT_EQ(vector.m_NumItems, c.items.size());
        EXPECT_EQ(Bytes(vector.m_Data), c.data);
        // The 77 shows that unpacking writes each item, even at bit size 0 where there is no data
        // to read and the result must still be 0.
        std::vector<std::uint32_t> back(c.items.size(), 77);
        vector.UnpackInts(back.data());
        EXPECT_EQ(back, c.items);
    }
    const std::uint16_t shorts[3] = {7, 0, 65535};
    PackedIntVector vector;
    vector.PackInts(shorts, 3);
    EXPECT_EQ(vector.m_BitSize, 16);
    std::uint16_t back[3] = {};
    vector.UnpackInts(back);
    EXPECT_EQ(std::memcmp(back, shorts, sizeof(shorts)), 0);
}

TEST(PackedBitVector, FloatsQuantiseOverTheirRange)
{
    const float values[2] = {0.0f, 1.0f};
    PackedFloatVector vector;
    // One float per 4-byte chunk, two chunks, 4 bits each, no adjustment. 0 becomes 0 and 1
    // becomes 15, and the first item takes the low half of the byte: 0xF0.
    vector.PackFloats(values, 1, 4, 2, 4, false);
    EXPECT_EQ(vector.m_Range, 1.0f);
    EXPECT_EQ(vector.m_Start, 0.0f);
    EXPECT_EQ(vector.m_BitSize, 4);
    EXPECT_EQ(Bytes(vector.m_Data), std::vector<std::uint8_t>({0xF0}));
    float back[2] = {-1, -1};
    vector.UnpackFloats(back, 1, 4, 0, -1);
    EXPECT_EQ(back[0], 0.0f);
    EXPECT_EQ(back[1], 1.0f);

    // 32 bits use the whole mask: both ends come back exactly.
    const float wide[3] = {-5.0f, 3.0f, 11.0f};
    // The vector is reused, so packing has to replace the earlier contents: 3 items of 32 bits
    // give exactly 12 bytes. The middle value lies at 8/16 of the range, between two steps of the
    // 32-bit mask, and is therefore only compared approximately.
    vector.PackFloats(wide, 3, 12, 1, 32, false);
    EXPECT_EQ(vector.m_BitSize, 32);
    EXPECT_EQ(Bytes(vector.m_Data).size(), 12u);
    float wideBack[3] = {};
    vector.UnpackFloats(wideBack, 3, 12, 0, -1);
    EXPECT_EQ(wideBack[0], -5.0f);
    EXPECT_NEAR(wideBack[1], 3.0f, 1e-5f);
    EXPECT_EQ(wideBack[2], 11.0f);

    // Equal items: range 0, every item stored as 0 and decoded to the start.
    const float same[3] = {2.5f, 2.5f, 2.5f};
    // Adjustment is on, but a range of 0 has no logarithm, so the requested 8 bits stay.
    vector.PackFloats(same, 1, 4, 3, 8, true);
    EXPECT_EQ(vector.m_Range, 0.0f);
    EXPECT_EQ(vector.m_BitSize, 8);
    EXPECT_EQ(Bytes(vector.m_Data), std::vector<std::uint8_t>({0, 0, 0}));
    float sameBack[3] = {};
    vector.UnpackFloats(sameBack, 1, 4, 0, -1);
    EXPECT_EQ(sameBack[2], 2.5f);
}

TEST(PackedBitVector, AdjustedBitSizeFollowsTheRangeAndKeepsOneBit)
{
    struct Case
    {
        float range;
        int requested;
        int expected;
    };
    // The expected size is the requested one plus the rounded-up log2 of the range, held within 1
    // to 32. For 1000 that is 30 + 10 = 40, cut to 32.
    const Case cases[] = {
        {1.0f, 8, 8},     // log2 1 = 0
        {4.0f, 8, 10},    // + 2
        {3.0f, 8, 10},    // ceil(1.58) = 2
        {0.25f, 8, 6},    // - 2
        {1000.0f, 30, 32}, // capped at 32
        {1e-6f, 8, 1},    // would be negative: one bit keeps the ends apart
    };
    for (const Case& c : cases)
    {
        // Floats near 10 are 2 to the -20th apart, so adding 1e-6 still gives a different value,
        // one step up. Its size would be 8 - 20 = -12 and is raised to 1.
        const float values[2] = {10.0f, 10.0f + c.range};
        PackedFloatVector vector;
        vector.PackFloats(values, 2, 8, 1, c.requested, true);
        EXPECT_EQ(vector.m_BitSize, c.expected) << c.range;
        float back[2] = {};
        vector.UnpackFloats(back, 2, 8, 0, -1);
        EXPECT_EQ(back[0], 10.0f);
        EXPECT_GT(back[1], back[0]) << c.range;
    }
}

TEST(PackedBitVector, ChunksAndFirstItemSelectTheirPlaces)
{
    // Two floats out of every 16-byte chunk; unpack the second chunk only.
    const float chunks[8] = {0.0f, 8.0f, 99.0f, 99.0f, 2.0f, 6.0f, 99.0f, 99.0f};
    PackedFloatVector vector;
    // The 99s lie in the part of each chunk that is skipped. A range of 8 rather than 99 proves
    // they were not read.
    vector.PackFloats(chunks, 2, 16, 2, 16, false);
    EXPECT_EQ(vector.m_NumItems, 4u);
    EXPECT_EQ(vector.m_Range, 8.0f);
    float out[4] = {-1, -1, -1, -1};
    // Starts at item 2, the first float of the second chunk, and unpacks one chunk where -1 would
    // unpack them all. The third output keeps its -1 because only two items are written.
    vector.UnpackFloats(out, 2, 16, 2, 1);
    EXPECT_NEAR(out[0], 2.0f, 1e-3f);
    EXPECT_NEAR(out[1], 6.0f, 1e-3f);
    EXPECT_EQ(out[2], -1.0f);
}

TEST(PackedBitVector, QuaternionsKeepTheLargestComponentImplied)
{
    const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    PackedQuatVector vector;
    vector.PackQuaternions(identity, 1);
    EXPECT_EQ(vector.m_Data.size(), 4u);
    // The low two bits give the index of the largest component and the third bit its sign. That
    // component is not stored but recomputed from the other three at unit length.
    EXPECT_EQ(vector.m_Data[0] & 7, 3); // largest is w, positive
    float back[4] = {};
    vector.UnpackQuaternions(back);
    // 0 is not a quantisation step: the others decode to about -0.002, w to just below 1.
    EXPECT_NEAR(back[3], 1.0f, 1e-5f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(back[i], 0.0f, 2.0f / 511.0f);

    const float turned[4] = {0.0f, -0.8f, 0.0f, 0.6f};
    vector.PackQuaternions(turned, 1);
    EXPECT_EQ(vector.m_Data[0] & 7, 1 | 4); // y, negative
    vector.UnpackQuaternions(back);
    EXPECT_NEAR(back[1], -0.8f, 4e-3f);
    EXPECT_NEAR(back[3], 0.6f, 4e-3f);

    // Damaged data with the other three outside the unit sphere gives 0, not NaN.
    vector.m_Data[0] = 0xFF;
    vector.m_Data[1] = 0xFF;
    vector.m_Data[2] = 0xFF;
    vector.m_Data[3] = 0xFF;
    vector.UnpackQuaternions(back);
    // All bits set names w as the implied component, with a negative sign. Positive and negative
    // zero compare equal here, while NaN would equal nothing and fail.
    EXPECT_EQ(back[3], -0.0f);
}

TEST(PackedBitVector, KeyTimesAreHundredthsFromTheSmallestTime)
{
    // Each item is the step from the previous key in hundredths: 0.0 to 0.25 gives 25, and 0.25 to
    // 0.1 gives -15. The first key is the smallest time, so it stores 0. The negative step sets
    // the top bit of the unsigned item, which forces the bit size to 32.
    const float times[4] = {-0.5f, 0.0f, 0.25f, 0.1f};
    PackedIntVector vector;
    vector.PackKeyTimes(times, 4);
    std::uint32_t items[4] = {};
    vector.UnpackInts(items);
    EXPECT_EQ(items[0], 0u);
    EXPECT_EQ(items[1], 50u);
    EXPECT_EQ(items[2], 25u);
    EXPECT_EQ(std::int32_t(items[3]), -15);
    EXPECT_EQ(vector.m_BitSize, 32);

    AnimationCurveTpl<float> curve;
    curve.AddKey(KeyframeTpl<float>(1.0f, 0.0f));
    curve.AddKey(KeyframeTpl<float>(2.5f, 0.0f));
    // The first key at 1.0 stores 100, not 0, so here the count starts from time 0 and not from
    // the smallest key.
    vector.PackKeyTimes(curve);
    vector.UnpackInts(items);
    EXPECT_EQ(items[0], 100u);
    EXPECT_EQ(items[1], 150u);
}

TEST(PackedBitVector, KeyTimesBeyondThirtyTwoBitsWrapLikeTheStoredDifferencesAndNaNCountsAsZero)
{
    // 3e7 s is 3e9 hundredths, past a signed 32-bit integer but exact in a float.
    const float times[3] = {0.0f, 3.0e7f, std::numeric_limits<float>::quiet_NaN()};
    PackedIntVector vector;
    vector.PackKeyTimes(times, 3);
    std::uint32_t items[3] = {};
    vector.UnpackInts(items);
    EXPECT_EQ(items[0], 0u);
    EXPECT_EQ(items[1], 3000000000u);
    // NaN is taken as time 0, so the step back from 3000000000 wraps modulo 2 to the 32nd to
    // 1294967296.
    EXPECT_EQ(items[2], 0u - 3000000000u);
}

TEST(PackedBitVector, ConsistencyRefusesLyingCountsAndBitSizes)
{
    PackedIntVector ints;
    const std::uint32_t items[3] = {1, 2, 3};
    // The largest item, 3, gives 2 bits each, so three items take 6 bits of one byte. A fifth item
    // would need 10 bits and a second byte.
    ints.PackInts(items, 3);
    EXPECT_TRUE(ints.IsConsistent());
    ints.m_NumItems = 4; // 8 bits: still within the one byte
    EXPECT_TRUE(ints.IsConsistent());
    ints.m_NumItems = 5;
    EXPECT_FALSE(ints.IsConsistent());
    // In 32-bit arithmetic this count times 2 bits, rounded up to bytes, would wrap round to 0
    // bytes and seem to fit. The check has to hold for such counts too.
    ints.m_NumItems = 0xFFFFFFFFu;
    EXPECT_FALSE(ints.IsConsistent());
    ints.m_NumItems = 1;
    ints.m_BitSize = 33;
    EXPECT_FALSE(ints.IsConsistent());

    PackedQuatVector quats;
    quats.m_NumItems = 1;
    // One quaternion takes 4 bytes, so 3 are too few.
    quats.m_Data.resize(3);
    EXPECT_FALSE(quats.IsConsistent());
}

TEST(PackedBitVector, StoredFormRoundTripsInBothByteOrders)
{
    PackedFloatVector floats;
    const float values[3] = {1.0f, 2.0f, 4.0f};
    floats.PackFloats(values, 1, 4, 3, 7, false);
    ByteArray bytes = WriteValue(floats);
    // count, range, start, byte count, 3 bytes + 1 pad, bit size + 3 pad.
    EXPECT_EQ(bytes.size(), 4u + 4 + 4 + 4 + 4 + 4);
    PackedFloatVector back;
    // This read has to come before the swap below, which changes the bytes in place. The template
    // argument tells the reader whether the stored order is the opposite one.
    ReadValue<false>(back, bytes);
    EXPECT_EQ(back.m_NumItems, 3u);
    EXPECT_EQ(back.m_Range, 3.0f);
    EXPECT_EQ(back.m_BitSize, 7);
    EXPECT_EQ(Bytes(back.m_Data), Bytes(floats.m_Data));

    const TypeTree tree = BuildTypeTree(floats);
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    PackedFloatVector swapped;
    ReadValue<true>(swapped, bytes);
    EXPECT_EQ(swapped.m_Start, 1.0f);
    EXPECT_EQ(Bytes(swapped.m_Data), Bytes(floats.m_Data));

    PackedQuatVector quats;
    const float identity[4] = {0, 0, 0, 1};
    quats.PackQuaternions(identity, 1);
    // Count, byte count and 4 data bytes: a quaternion vector stores no range, start or bit size.
    EXPECT_EQ(WriteValue(quats).size(), 4u + 4 + 4);
}
} // namespace
