/*
 * Checks the vertex block's layout arithmetic, its resizing and copying, and the number
 * conversions between channel formats. The tests lay data out through UpdateStreams or Resize,
 * reach it through channel pointers and strides, and compare it with values worked out by hand.
 * FillPositions and ExpectPositions work as a pair: the first writes a pattern derived from the
 * vertex index, the second looks for it after the block has changed size or layout. The half-float
 * code is also swept over all 65536 bit patterns against _Float16.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/VertexData.h"

namespace
{
// Mask 0x3F takes all six channels: 12 + 12 + 4 + 8 + 8 + 16 bytes give a stride of 60, and each
// offset is the sum of the sizes before it. UpdateStreams allocates nothing, so the test looks at
// records and sizes alone.
TEST(VertexData, SingleStreamLayoutOfAllChannels)
{
    VertexData data;
    data.UpdateStreams(0x3F, 4, kSingleStreamLayout, kFloatChannelLayout);
    EXPECT_EQ(data.GetStream(0).stride, 60);
    EXPECT_EQ(data.GetStream(0).offset, 0u);
    EXPECT_EQ(data.GetVertexSize(), 60u);
    EXPECT_EQ(data.GetDataSize(), 240u);
    const int offsets[6] = {0, 12, 24, 28, 36, 44};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(data.GetChannel(c).offset, offsets[c]) << c;
}

// Stream 0 holds position, normal and tangent, 12 + 12 + 16 = 40 bytes. Three vertices end at byte
// 120, which rounds up to 128 for stream 1; its 3 x 20 bytes end the data at 188.
TEST(VertexData, SkinnedLayoutRoundsTheSecondStreamTo16)
{
    VertexData data;
    data.UpdateStreams(0x3F, 3, kSkinnedStreamLayout, kFloatChannelLayout);
    EXPECT_EQ(data.GetStream(0).stride, 40);
    EXPECT_EQ(data.GetChannel(kShaderChannelTangent).offset, 24);
    EXPECT_EQ(data.GetStream(1).stride, 20);
    EXPECT_EQ(data.GetStream(1).offset, 128u);
    EXPECT_EQ(data.GetChannel(kShaderChannelTexCoord1).offset, 12);
    EXPECT_EQ(data.GetChannel(kShaderChannelTexCoord1).stream, 1);
    EXPECT_EQ(data.GetDataSize(), 188u);
}

// The request asks for positions and normals, but the stream masks have room for positions alone,
// so the normal must end up with an all-zero record instead of a stale or half-filled one.
TEST(VertexData, ChannelNoStreamAllowsIsAbsent)
{
    VertexData data;
    const VertexStreamLayout positionsOnly = {{0x01, 0, 0, 0}};
    data.UpdateStreams(0x03, 2, positionsOnly, kFloatChannelLayout);
    EXPECT_EQ(data.GetChannelMask(), 0x01u);
    const ChannelInfo& normal = data.GetChannel(kShaderChannelNormal);
    EXPECT_EQ(normal.stream | normal.offset | normal.format | normal.dimension, 0);
}

// Each value follows from the vertex index, so a vertex that lands in the wrong slot is noticed.
// The stride comes from the data, which lets the same helper serve interleaved and split layouts.
void FillPositions(VertexData& data, std::uint32_t count)
{
    std::uint32_t stride = 0;
    std::uint8_t* p = data.GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; v < count; ++v)
    {
        float xyz[3] = {float(v), float(v) + 0.5f, -float(v)};
        std::memcpy(p + stride * v, xyz, sizeof(xyz));
    }
}

void ExpectPositions(const VertexData& data, std::uint32_t count)
{
    std::uint32_t stride = 0;
    const std::uint8_t* p = data.GetChannelPointer(kShaderChannelVertex, &stride);
    for (std::uint32_t v = 0; v < count; ++v)
    {
        float xyz[3];
        std::memcpy(xyz, p + stride * v, sizeof(xyz));
        EXPECT_EQ(xyz[0], float(v));
        EXPECT_EQ(xyz[2], -float(v));
    }
}

// The two layouts take different paths through Resize. In a single stream the records do not
// depend on the vertex count, so growing reallocates the block. In the skinned layout, going from
// 4 to 6 vertices moves stream 1 from byte 160 to 240, so the channels are copied into a new
// block.
TEST(VertexData, ResizeKeepsSharedVertices)
{
    for (const VertexStreamLayout* layout : {&kSingleStreamLayout, &kSkinnedStreamLayout})
    {
        VertexData data;
        data.Resize(4, 0x2F, *layout, kFloatChannelLayout);
        FillPositions(data, 4);
        data.Resize(6, 0x2F, *layout, kFloatChannelLayout);
        EXPECT_EQ(data.GetVertexCount(), 6u);
        ExpectPositions(data, 4);
        // Shrinking and dropping channels at once changes the stride from a full vertex to 12
        // bytes, so the two remaining positions have to be moved closer together.
        data.Resize(2, 0x01, *layout, kFloatChannelLayout);
        ExpectPositions(data, 2);
    }
}

TEST(VertexData, HalfToFloatIsExact)
{
    struct Case
    {
        std::uint16_t half;
        float expected;
    } cases[] = {{0x3C00, 1.0f}, {0x0001, std::ldexp(1.0f, -24)}, {0x7C00, std::numeric_limits<float>::infinity()},
                 {0xC000, -2.0f}, {0x03FF, std::ldexp(1023.0f, -24)}};
    for (const Case& row : cases)
        EXPECT_EQ(HalfToFloat(row.half), row.expected) << std::hex << row.half;
    // Negative zero compares equal to 0.0f, so the sign bit needs a check of its own.
    EXPECT_TRUE(std::signbit(HalfToFloat(0x8000)));
    EXPECT_EQ(HalfToFloat(0x8000), 0.0f);
    EXPECT_TRUE(std::isnan(HalfToFloat(0x7E00)));
}

TEST(VertexData, ConversionsBetweenFormats)
{
    const std::uint8_t bytes[4] = {0, 128, 255, 7};
    // The nines show that the fourth component is really written: the source has three components,
    // so the conversion must store 0 there and ignore the byte 7.
    float out[4] = {9, 9, 9, 9};
    ConvertVertexChannel(1, bytes, 4, kChannelFormatByte, 3, reinterpret_cast<std::uint8_t*>(out), 16,
                         kChannelFormatFloat, 4);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_NEAR(out[1], 0.00392157f, 1e-7f);
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 0.0f);

    // The halves are 1, 2, -1 and 0.5. The destination has three components, so the last one is
    // dropped.
    const std::uint16_t halves[4] = {0x3C00, 0x4000, 0xBC00, 0x3800};
    float normal[3] = {};
    ConvertVertexChannel(1, reinterpret_cast<const std::uint8_t*>(halves), 8, kChannelFormatFloat16, 4,
                         reinterpret_cast<std::uint8_t*>(normal), 12, kChannelFormatFloat, 3);
    EXPECT_EQ(normal[0], 1.0f);
    EXPECT_EQ(normal[1], 2.0f);
    EXPECT_EQ(normal[2], -1.0f);

    // Floats go back into the compact formats (decompressed meshes are re-laid out that way).
    const float source[4] = {1.0f, -2.0f, 0.0f, -1.0f};
    std::uint16_t half[2] = {};
    ConvertVertexChannel(1, reinterpret_cast<const std::uint8_t*>(source), 16, kChannelFormatFloat, 4,
                         reinterpret_cast<std::uint8_t*>(half), 4, kChannelFormatFloat16, 2);
    EXPECT_EQ(half[0], 0x3C00);
    EXPECT_EQ(half[1], 0xC000);
    std::uint8_t packed[4] = {};
    ConvertVertexChannel(1, reinterpret_cast<const std::uint8_t*>(source), 16, kChannelFormatFloat, 4, packed, 4,
                         kChannelFormatByte, 4);
    EXPECT_EQ(packed[0], 255); // 1 -> 255
    EXPECT_EQ(packed[1], 0);   // -2 clamps to -1 -> 0
    EXPECT_EQ(packed[2], 128); // 0 -> 127.5, rounded up
    EXPECT_EQ(packed[3], 0);

    LogCapture log;
    // Half to byte has no direct conversion. The call must log and return before it writes, which
    // leaves these bytes as they are.
    std::uint8_t untouched[2] = {0x12, 0x34};
    ConvertVertexChannel(1, reinterpret_cast<const std::uint8_t*>(halves), 8, kChannelFormatFloat16, 2, untouched, 2,
                         kChannelFormatByte, 2);
    EXPECT_TRUE(log.Contains("Unsupported conversion of vertex formats"));
    EXPECT_EQ(untouched[0], 0x12);
}

// Both directions against the compiler's own half type, on every half and on floats around
// every rounding boundary.
TEST(VertexData, HalfConversionsMatchTheCompilersHalfType)
{
    // Mismatches are counted and asserted once, so a systematic error does not print a failure for
    // each bit pattern.
    int wrong = 0;
    for (std::uint32_t bits = 0; bits < 65536; ++bits)
    {
        _Float16 reference;
        const std::uint16_t half = std::uint16_t(bits);
        std::memcpy(&reference, &half, sizeof(half));
        const float expected = float(reference);
        const float actual = HalfToFloat(half);
        // Comparing bits tells -0 from +0, which == would not. Any NaN matches any other, because
        // the payload may differ between the two conversions.
        const bool same = std::memcmp(&expected, &actual, sizeof(float)) == 0 || (expected != expected && actual != actual);
        wrong += same ? 0 : 1;
        if (expected != expected)
            continue;
        // Just above and below each half value, and the value itself, must come back as the
        // compiler rounds them.
        for (float probe : {expected, std::nextafter(expected, 1e9f), std::nextafter(expected, -1e9f)})
        {
            const _Float16 rounded = _Float16(probe);
            std::uint16_t roundedBits;
            std::memcpy(&roundedBits, &rounded, sizeof(roundedBits));
            wrong += FloatToHalf(probe) == roundedBits ? 0 : 1;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Two-component texture coordinates go into a three-component channel of the same format, which
// takes the plain copy path and not ConvertVertexChannel.
TEST(VertexData, SameFormatCopyZeroFillsExtraComponents)
{
    VertexData from, to;
    VertexChannelLayout narrow = kFloatChannelLayout;
    VertexChannelLayout wide = kFloatChannelLayout;
    wide.channels[kShaderChannelTexCoord0].dimension = 3;
    from.Resize(2, 0x09, kSingleStreamLayout, narrow);
    to.Resize(2, 0x09, kSingleStreamLayout, wide);
    std::uint32_t stride = 0;
    float* uv = reinterpret_cast<float*>(from.GetChannelPointer(kShaderChannelTexCoord0, &stride));
    uv[0] = 0.25f;
    uv[1] = 0.75f;
    float* target = reinterpret_cast<float*>(to.GetChannelPointer(kShaderChannelTexCoord0, &stride));
    // A non-zero value is planted so that the zero found later must come from the copy.
    target[2] = 5.0f;
    VertexData::CopyChannelsFrom(1, 0x08, from, to);
    EXPECT_EQ(target[0], 0.25f);
    EXPECT_EQ(target[1], 0.75f);
    EXPECT_EQ(target[2], 0.0f);
}

// Mask 0x05 gives a 12-byte position followed by a 4-byte color. Each float is reversed on its
// own, while the color, being four separate bytes, keeps its order.
TEST(VertexData, SwapEndiannessLeavesColoursAlone)
{
    VertexData data;
    data.Resize(1, 0x05, kSingleStreamLayout, kFloatChannelLayout);
    std::uint8_t* p = data.GetDataPtr();
    const std::uint8_t original[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xA, 0xB, 0xC, 0xD};
    std::memcpy(p, original, 16);
    data.SwapEndianness();
    const std::uint8_t swapped[16] = {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 0xA, 0xB, 0xC, 0xD};
    EXPECT_EQ(std::memcmp(p, swapped, 16), 0);
}

// Scale 2 and a shift of 1 along x take the position (1, 1, 1) to (3, 2, 2). The normal has the
// scale divided out again and ignores the shift, so it stays (0, 0.6, 0.8) in out[3] to out[5].
TEST(VertexData, TransformKeepsNormalLengthUnderUniformScale)
{
    Matrix4x4f matrix;
    matrix.SetScale(Vector3f(2, 2, 2));
    matrix.SetPosition(Vector3f(1, 0, 0));
    const float position[3] = {1, 1, 1};
    const float normal[3] = {0, 0.6f, 0.8f};
    float out[6];
    TransformVertices(reinterpret_cast<const std::uint8_t*>(position), 12,
                      reinterpret_cast<const std::uint8_t*>(normal), 12, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                      0, reinterpret_cast<std::uint8_t*>(out), matrix, 1);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_EQ(out[1], 2.0f);
    EXPECT_FLOAT_EQ(out[4], 0.6f);
    EXPECT_FLOAT_EQ(out[5], 0.8f);
}
} // namespace
