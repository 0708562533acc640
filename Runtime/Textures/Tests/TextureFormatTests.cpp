/*
 * Checks the size, mip chain and predicate functions of the texture formats against numbers worked
 * out by hand, then checks that a memory sink turns down images that are too large. The first
 * tests use small odd sizes, where rounding to blocks and clamping to a minimum size show up. The
 * later ones use sizes past 2^31 and 2^32, where 32-bit arithmetic would give a wrong answer. The
 * table-driven tests print the row name on failure, and the predicate loops print the format
 * number.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Runtime/Textures/ImageSink.h"
#include "Runtime/Textures/TextureFormat.h"

namespace
{
// One row of the size table. The byte count can be an int because these images are tiny; the large
// sizes have their own tests with 64-bit values.
struct ImageSizeCase
{
    const char* name;
    int width, height;
    TextureFormat format;
    int bytes;
};

// The rows cover the different size rules. Whole blocks: DXT1 at 5x5 takes 2 x 2 blocks of 8
// bytes, so 32. Clamped bits per pixel: ETC1 at 6x6 takes 36 pixels of 4 bits, so 18, where whole
// blocks would give 32. Plain pixels: RGB24 at 7x3 takes 21 x 3 = 63, without row padding.
// Reserved and unknown formats give 0.
const ImageSizeCase kImageSizeCases[] = {
    {"dxt1_1x1_one_block", 1, 1, kTexFormatDXT1, 8},
    {"dxt5_1x1_one_block", 1, 1, kTexFormatDXT5, 16},
    {"dxt1_5x5_four_blocks", 5, 5, kTexFormatDXT1, 32},
    {"dxt3_7x3", 7, 3, kTexFormatDXT3, 32},
    {"atc_rgba_9x4", 9, 4, kTexFormatATC_RGBA8, 48},
    {"pvrtc2_1x1_min_16x8", 1, 1, kTexFormatPVRTC_RGB2, 32},
    {"pvrtc2_32x32", 32, 32, kTexFormatPVRTC_RGBA2, 256},
    {"pvrtc4_1x1_min_8x8", 1, 1, kTexFormatPVRTC_RGB4, 32},
    {"etc1_6x6_not_whole_blocks", 6, 6, kTexFormatETC_RGB4, 18},
    {"etc1_1x1_min_4x4", 1, 1, kTexFormatETC_RGB4, 8},
    {"eac_r_5x3", 5, 3, kTexFormatEAC_R, 10},
    {"etc2_rgba8_4x4", 4, 4, kTexFormatETC2_RGBA8, 16},
    {"eac_rg_6x6", 6, 6, kTexFormatEAC_RG_SIGNED, 36},
    {"astc4x4_5x5", 5, 5, kTexFormatASTC_RGB_4x4, 64},
    {"astc5x5_11x5", 11, 5, kTexFormatASTC_RGBA_5x5, 48},
    {"astc6x6_6x7", 6, 7, kTexFormatASTC_RGB_6x6, 32},
    {"astc8x8_17x1", 17, 1, kTexFormatASTC_RGBA_8x8, 48},
    {"astc10x10_10x10", 10, 10, kTexFormatASTC_RGB_10x10, 16},
    {"astc12x12_13x13", 13, 13, kTexFormatASTC_RGB_12x12, 64},
    {"reserved39_zero", 64, 64, kTexFormatReserved39, 0},
    {"format37_zero", 64, 64, 37, 0},
    {"alpha8_odd", 3, 5, kTexFormatAlpha8, 15},
    {"rgb24_odd", 7, 3, kTexFormatRGB24, 63},
    {"argbfloat_npot", 3, 3, kTexFormatARGBFloat, 144},
    {"bgra32", 10, 2, kTexFormatBGRA32, 80},
    {"alphalum16", 5, 1, kTexFormatAlphaLum16, 10},
    {"format99_zero", 8, 8, 99, 0},
};

TEST(TextureFormat, ImageSizesPerSizeClass)
{
    for (const ImageSizeCase& c : kImageSizeCases)
        EXPECT_EQ(c.bytes, CalculateImageSize(c.width, c.height, c.format)) << c.name;
}

// Block-compressed formats have no whole number of bytes per pixel, so both functions give 0 for
// them. The values -1 and 60 lie just outside the lookup table on either side and must not be used
// as an index.
TEST(TextureFormat, BytesPerPixelAndRows)
{
    EXPECT_EQ(4, GetBytesPerPixel(kTexFormatBGRA32));
    EXPECT_EQ(40, GetRowBytes(10, kTexFormatBGRA32));
    EXPECT_EQ(0, GetBytesPerPixel(kTexFormatDXT1));
    EXPECT_EQ(0, GetRowBytes(10, kTexFormatDXT1));
    EXPECT_EQ(0, GetBytesPerPixel(-1));
    EXPECT_EQ(0, GetBytesPerPixel(60));
    EXPECT_EQ(2, GetBytesPerPixel(kTexFormatRGBA4444));
}

TEST(TextureFormat, MipCountsAndOffsets)
{
    // The largest dimension sets the count: 256 halves down to 1 in 9 levels, whatever the height.
    EXPECT_EQ(9, CalculateMipCount(256, 64, 1));
    EXPECT_EQ(1, CalculateMipCount(1, 1, 1));
    EXPECT_EQ(0, CalculateMipCount(0, 0, 0));
    // Sizes that are not powers of two round down when halved: 5, 2, 1 makes 3 levels.
    EXPECT_EQ(3, CalculateMipCount(3, 5, 1));
    // Depth counts as well, so 1x1x32 has 6 levels.
    EXPECT_EQ(6, CalculateMipCount(1, 1, 32));
    // 4x4, 2x2 and 1x1 at 4 bytes per pixel: 64 + 16 + 4.
    EXPECT_EQ(84, CalculateImageMipMapSize(4, 4, kTexFormatRGBA32));
    // A zero width gives no offset, although each halved level is clamped to at least 1 and would
    // otherwise add bytes.
    EXPECT_EQ(0, CalculateMipMapOffset(0, 8, kTexFormatRGBA32, 2));
    EXPECT_EQ(0, CalculateMipMapOffset(8, 8, kTexFormatRGBA32, 0));
    // 7x5 RGB24: 105, then 3x2 = 18, then 1x1 = 3.
    EXPECT_EQ(105, CalculateMipMapOffset(7, 5, kTexFormatRGB24, 1));
    EXPECT_EQ(123, CalculateMipMapOffset(7, 5, kTexFormatRGB24, 2));
    // The whole chain equals the offset just past its last level: 123 + 3.
    EXPECT_EQ(126, CalculateImageMipMapSize(7, 5, kTexFormatRGB24));
    // DXT1 16x8: 64 + 16 + 8 + 8 + 8 (the last levels still take one block each).
    EXPECT_EQ(104, CalculateImageMipMapSize(16, 8, kTexFormatDXT1));
    // ETC1 6x6: 18 + 8 (3x3 clamps to 4x4) + 8.
    EXPECT_EQ(34, CalculateImageMipMapSize(6, 6, kTexFormatETC_RGB4));
}

TEST(TextureFormat, Predicates)
{
    // Runs past both ends of the valid range, so that negative numbers and numbers from 60 up are
    // checked too.
    for (int f = -2; f < 64; ++f)
    {
        // Compressed and valid differ only at the low end: 1-9, 13 and 14 are valid but not
        // compressed. The gaps 15-29 and 37 are neither.
        bool compressed = (f >= 10 && f <= 12) || (f >= 30 && f <= 36) || (f >= 38 && f <= 59);
        bool valid = (f >= 1 && f <= 14) || (f >= 30 && f <= 36) || (f >= 38 && f <= 59);
        EXPECT_EQ(compressed, IsCompressedTextureFormat(f)) << f;
        EXPECT_EQ(valid, IsValidTextureFormat(f)) << f;
    }
    // Written out as numbers, independent of the enum names. The reserved value 39 is in the list,
    // while 38 and 40 are not.
    const int alphaFormats[] = {1, 2, 4, 5, 6, 9, 11, 12, 13, 14, 31, 33, 36, 39, 46, 47, 54, 55, 56, 57, 58, 59};
    int alphaCount = 0;
    for (int f = -2; f < 64; ++f)
        alphaCount += HasAlphaTextureFormat(f) ? 1 : 0;
    // An equal count together with the membership loop below proves that the two sets are the
    // same; the loop alone would miss a format wrongly reported as having alpha.
    EXPECT_EQ(static_cast<int>(sizeof(alphaFormats) / sizeof(alphaFormats[0])), alphaCount);
    for (int f : alphaFormats)
        EXPECT_TRUE(HasAlphaTextureFormat(f)) << f;
    EXPECT_EQ(4, GetTextureSizeAlignment(kTexFormatETC2_RGBA8));
    // PVRTC and ASTC report an alignment of 1 although their sizes are computed with a minimum
    // size or in whole blocks.
    EXPECT_EQ(1, GetTextureSizeAlignment(kTexFormatPVRTC_RGB2));
    EXPECT_EQ(1, GetTextureSizeAlignment(kTexFormatASTC_RGB_4x4));
    // PVRTC at 2 bits per pixel has the larger minimum, 16; formats outside PVRTC fall back to
    // their alignment.
    EXPECT_EQ(16, GetMinimumMipSize(kTexFormatPVRTC_RGBA2));
    EXPECT_EQ(8, GetMinimumMipSize(kTexFormatPVRTC_RGB4));
    EXPECT_EQ(4, GetMinimumMipSize(kTexFormatEAC_R));
    EXPECT_EQ(1, GetMinimumMipSize(kTexFormatASTC_RGBA_12x12));
    EXPECT_TRUE(IsATCTextureFormat(35));
    EXPECT_FALSE(IsATCTextureFormat(34));
    EXPECT_TRUE(IsReservedCompressedFormat(40));
    EXPECT_FALSE(IsReservedCompressedFormat(41));
}

TEST(TextureFormat, RenderAndDepthFormats)
{
    EXPECT_TRUE(IsDepthRenderTextureFormat(kRTFormatDepth));
    EXPECT_TRUE(IsDepthRenderTextureFormat(kRTFormatShadowmap));
    EXPECT_FALSE(IsDepthRenderTextureFormat(kRTFormatARGB32));
    EXPECT_EQ(16, GetRenderTextureFormatBytes(kRTFormatARGBFloat));
    EXPECT_EQ(1, GetRenderTextureFormatBytes(kRTFormatR8));
    // 21 is the format count itself, the first index past the end of the table.
    EXPECT_EQ(0, GetRenderTextureFormatBytes(21));
    // The 24-bit depth format takes 4 bytes, since its stencil shares the texel.
    EXPECT_EQ(4, GetDepthBufferFormatBytes(kDepthFormat24));
    EXPECT_TRUE(DepthBufferFormatHasStencil(kDepthFormat24));
    EXPECT_FALSE(DepthBufferFormatHasStencil(kDepthFormat16));
}
} // namespace

TEST(TextureFormat, SizesBeyond32BitsAreExact)
{
    // 2^32 pixels of 16 bytes make 2^36, whose low 32 bits are all zero: a truncated result would
    // be 0.
    EXPECT_EQ(std::int64_t{1} << 36, CalculateImageSize(65536, 65536, kTexFormatARGBFloat));
    EXPECT_EQ(std::int64_t{0x7FFFFFFF} * 4, CalculateImageSize(0x7FFFFFFF, 1, kTexFormatRGBA32));
    // 32768^2 RGBA32: 4 GiB for the top level and the 15 levels below it.
    EXPECT_EQ((std::int64_t{1} << 32) + 1431655764, CalculateImageMipMapSize(32768, 32768, kTexFormatRGBA32));
    // Level 1 starts right after the 4 GiB top level, so offsets need 64 bits as much as sizes do.
    EXPECT_EQ(std::int64_t{1} << 32, CalculateMipMapOffset(32768, 32768, kTexFormatRGBA32, 1));
}

// Sizes around 2^31 and 2^32 are exact, and a sink refuses what its int byte count cannot hold
// instead of allocating a truncated size (none of these rows allocates).
TEST(TextureFormat, SinkRefusesSizesItsCountCannotHold)
{
    struct Case
    {
        const char* name;
        int width, height;
        TextureFormat format;
        bool mipMap;
        std::int64_t size;
    };
    // Cut to 32 bits, these sizes would look harmless or absurd: 2^34 + 2^18 becomes 262144, 2^31
    // becomes negative and 2^32 becomes 0. The last row still fits an int, so only its size is
    // checked.
    const Case cases[] = {
        {"2^34 + 2^18", 65536, 65537, kTexFormatRGBA32, false, (std::int64_t{1} << 34) + (std::int64_t{1} << 18)},
        {"exactly 2^31", 32768, 16384, kTexFormatRGBA32, false, std::int64_t{1} << 31},
        {"exactly 2^32", 32768, 32768, kTexFormatRGBA32, false, std::int64_t{1} << 32},
        {"2^32 - 2^18 in DXT5", 65532, 65536, kTexFormatDXT5, false, (std::int64_t{1} << 32) - (std::int64_t{1} << 18)},
        {"8192^2 ARGBFloat chain", 8192, 8192, kTexFormatARGBFloat, true, 1431655760},
    };
    for (const Case& c : cases)
    {
        const std::int64_t size = c.mipMap ? CalculateImageMipMapSize(c.width, c.height, c.format)
                                           : CalculateImageSize(c.width, c.height, c.format);
        EXPECT_EQ(size, c.size) << c.name;
        // Starts as a valid 1x1 image of 4 bytes, so that a refused call can be seen to leave the
        // old image in place.
        MemoryTextureSink sink(1, 1, kTexFormatRGBA32, false);
        // The limit of 2^40 lies above every size in the table, so it is not what causes the
        // refusal.
        sink.SetAllocationLimit(std::int64_t{1} << 40);
        // Rows that fit an int are not handed to the sink, since accepting one would mean a real
        // allocation of over a gigabyte.
        if (c.size > std::numeric_limits<int>::max())
        {
            EXPECT_FALSE(sink.InitTexture(c.width, c.height, c.format, c.mipMap, 1)) << c.name;
            EXPECT_EQ(sink.GetRawImageDataSize(), 4) << c.name;
            EXPECT_EQ(sink.GetDataWidth(), 1) << c.name;
        }
    }
}
