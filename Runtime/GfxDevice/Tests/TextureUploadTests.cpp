/*
 * Checks how texture data is prepared for upload: whether a format has to be decompressed, which
 * mip levels are skipped or how far an upload is halved to fit, and how pixels are decoded,
 * RGBM-expanded and stepped through level by level. The fixture tests adjust the global graphics
 * capabilities, call an upload function and compare its outputs with literal values or with a
 * reference built by a more direct route. They share gGraphicsCaps and the current device, whose
 * frame statistics supply the used memory, so the expected numbers hold only for the settings in
 * force at that point of a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/TextureUpload.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Capabilities and a current device whose statistics give the used texture memory.
class TextureUploadTest : public testing::Test
{
protected:
    // Runs before each test body, so a test that lowers one capability starts from these values
    // and not from what another test left behind. Capabilities not assigned here keep their
    // current value.
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.maxTexUnits = 8;
        gGraphicsCaps.usesRGBMLightmaps = true;
        gGraphicsCaps.hasS3TCCompression = true;
        gGraphicsCaps.maxTextureSize = 8192;
        gGraphicsCaps.videoMemoryMB = 4096.0f;
        SetGfxDevice(&m_Device);
    }
    // The device is a member of the fixture and dies with it, so the global pointer has to be
    // cleared here or it would dangle.
    void TearDown() override
    {
        SetGfxDevice(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // Outputs of one reduction. The -9 defaults are values that no test expects, so an output the
    // function forgets to write shows up as a mismatch.
    struct Fit
    {
        TextureFitResult result;
        std::size_t offset = 0;
        int width, height, baseLevel = -9, maxLevel = -9, uploadWidth = -9, uploadHeight = -9;
        std::int64_t uploadBytes = -9;
        std::string console;
    };

    // Runs the reduction over a chain whose data is exactly as long as it claims (or dataSize).
    Fit Reduce(int skip, TextureFormat format, int width, int height, int mipCount, bool keepBlockSize,
               std::int64_t dataSize = -1)
    {
        // A negative size asks for the exact chain length. Tests of bad sizes or mip counts pass
        // their own dataSize, 0 included, so this computation is not run on them.
        if (dataSize < 0)
            dataSize = TextureMipChainBytes(format, width, height, mipCount);
        Fit fit{};
        // Width and height are both input and output: they go in as the full size and come back as
        // the size of the first level kept.
        fit.width = width;
        fit.height = height;
        // The "won't fit" message is read back from standard output, so the capture encloses just
        // this one call and has to be ended before the text can be compared.
        testing::internal::CaptureStdout();
        fit.result = ReduceTextureSizeToFit(skip, format, format, mipCount, keepBlockSize,
                                            static_cast<std::size_t>(dataSize), fit.offset, fit.width, fit.height,
                                            fit.baseLevel, fit.maxLevel, fit.uploadWidth, fit.uploadHeight,
                                            fit.uploadBytes);
        fit.console = testing::internal::GetCapturedStdout();
        return fit;
    }

    GraphicsCaps m_SavedCaps;
    RecordingGfxDevice m_Device;
};

// Each reduction step prints one line ending in a newline, so this count is the number of halvings
// or skipped levels reported.
int CountLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Reference formula in whole numbers: multiply first, divide last, then cap. For c = 100 and a =
// 128 it is 102400 / 510 = 200; for c = a = 255 it is 1020, capped to 255. Dividing earlier would
// round differently.
std::uint8_t RGBMDecoded(unsigned c, unsigned a)
{
    return static_cast<std::uint8_t>(std::min(255u, c * 8 * a / 510));
}
} // namespace

TEST_F(TextureUploadTest, DecideTextureDecompression)
{
    // One row holds the inputs, the three capabilities it depends on and the three expected
    // outputs. Usage is an in-out value, hence usage and usageAfter.
    struct Case
    {
        const char* name;
        TextureFormat format;
        int usage, colorSpace, units;
        bool rgbmCaps, s3tc;
        int usageAfter;
        bool isDXT, decompress;
    };
    // Neighbouring rows differ in few inputs to pin down a condition. RGBM DXT5 keeps usage 2 and
    // is decompressed with 2 units or with the RGBM flag off; with 3 units and the flag on, usage
    // drops to 0 and the data stays compressed.
    const Case cases[] = {
        {"DXT1 without S3TC", kTexFormatDXT1, 0, 0, 8, true, false, 0, true, true},
        {"DXT1 with S3TC", kTexFormatDXT1, 0, 0, 8, true, true, 0, true, false},
        {"RGBM DXT5 with 2 units", kTexFormatDXT5, 2, 0, 2, true, true, 2, true, true},
        {"RGBM DXT5 with 3 units and the RGBM flag", kTexFormatDXT5, 2, 0, 3, true, true, 0, true, false},
        {"RGBM DXT5 with 8 units, RGBM flag off", kTexFormatDXT5, 2, 0, 8, false, true, 2, true, true},
        {"usage 1 becomes 0", kTexFormatRGBA32, 1, 0, 8, true, true, 0, false, false},
        {"unknown usage becomes 0", kTexFormatRGBA32, 7, 0, 1, false, true, 0, false, false},
        {"RGBM RGBA32 on 2 units keeps mode 2", kTexFormatRGBA32, 2, 0, 2, true, true, 2, false, false},
        {"DXT3 in colour space 2", kTexFormatDXT3, 0, 2, 8, true, true, 0, true, true},
        {"RGBA32 in colour space 2 is not decompressed", kTexFormatRGBA32, 0, 2, 8, true, true, 0, false, false},
        {"Alpha8", kTexFormatAlpha8, 0, 0, 8, true, true, 0, false, false},
    };
    for (const Case& c : cases)
    {
        gGraphicsCaps.maxTexUnits = c.units;
        gGraphicsCaps.usesRGBMLightmaps = c.rgbmCaps;
        gGraphicsCaps.hasS3TCCompression = c.s3tc;
        int usage = c.usage;
        // Both flags start as the opposite of what is expected, so the row fails if the function
        // leaves either of them unwritten.
        bool isDXT = !c.isDXT, decompress = !c.decompress;
        DecideTextureDecompression(c.format, usage, c.colorSpace, isDXT, decompress);
        EXPECT_EQ(usage, c.usageAfter) << c.name;
        EXPECT_EQ(isDXT, c.isDXT) << c.name;
        EXPECT_EQ(decompress, c.decompress) << c.name;
    }

    // Formats no desktop back end samples are decompressed; EAC is left to the back end.
    gGraphicsCaps.hasS3TCCompression = true;
    // The loop runs with the 8 units and the RGBM flag that the last table row left set, and usage
    // 0 keeps lightmap handling out of the result.
    for (TextureFormat format = 30; format <= 59; ++format)
    {
        if (format == 37)
            continue;
        int usage = 0;
        bool isDXT = true, decompress = false;
        DecideTextureDecompression(format, usage, 0, isDXT, decompress);
        EXPECT_FALSE(isDXT) << format;
        // Formats 41 to 44 are the exception: 40 and 45 must be decompressed, 41 and 44 must not.
        EXPECT_EQ(decompress, format < 41 || format > 44) << format;
    }
}

TEST_F(TextureUploadTest, ReduceTextureSizeToFitSkipsLevelsOrHalvesTheUpload)
{
    gGraphicsCaps.maxTextureSize = 2048;

    // 4096 is 2^12, so a full chain has 13 levels, 0 to 12. Dropping level 0 brings the size to
    // the limit of 2048 and moves the offset past 4096 x 4096 x 4 bytes.
    const Fit mipped = Reduce(0, kTexFormatRGBA32, 4096, 4096, 13, false);
    EXPECT_EQ(mipped.result, kTextureReduced);
    EXPECT_EQ(mipped.offset, 4096u * 4096u * 4u);
    EXPECT_EQ(mipped.width, 2048);
    EXPECT_EQ(mipped.height, 2048);
    EXPECT_EQ(mipped.baseLevel, 1);
    EXPECT_EQ(mipped.maxLevel, 12);
    EXPECT_EQ(mipped.uploadWidth, 2048);
    // The whole chain is estimated as the top level plus a third, 89478485 bytes, and one skipped
    // level divides that by 4.
    EXPECT_EQ(mipped.uploadBytes, (67108864 + 67108864 / 3) / 4);
    // Sizes are in KB, rounded down: 89478485 / 1024 = 87381, and the allowance is 40% of 4096 MB.
    // The need is far below it, so the size limit alone causes this reduction.
    EXPECT_EQ(mipped.console, "Texture2D 4096x4096 won't fit, reducing size (needed mem=87381 used mem=0 "
                              "allowedmem=1677721)\n");

    // With one level there is nothing to skip to. The source offset, width and base level
    // therefore stay as they were, and only the upload size is halved, which leaves the scaling to
    // a later step.
    const Fit single = Reduce(0, kTexFormatRGBA32, 4096, 4096, 1, false);
    EXPECT_EQ(single.result, kTextureReduced);
    EXPECT_EQ(single.offset, 0u);
    EXPECT_EQ(single.baseLevel, 0);
    EXPECT_EQ(single.maxLevel, 0);
    EXPECT_EQ(single.width, 4096);
    EXPECT_EQ(single.uploadWidth, 2048);
    EXPECT_EQ(single.uploadHeight, 2048);
    EXPECT_EQ(CountLines(single.console), 1);

    // Block-compressed data never drops below 4 x 4: skip 3 on 16 x 16 becomes skip 2.
    const Fit blocks = Reduce(3, kTexFormatDXT5, 16, 16, 5, true);
    // Two levels are skipped and the result is still "fits as is": it reports reductions made for
    // size or memory, not the requested quality skip.
    EXPECT_EQ(blocks.result, kTextureFitsAsIs);
    EXPECT_EQ(blocks.baseLevel, 2);
    // DXT5 takes 16 bytes per 4 x 4 block, so the 16 x 16 level is 16 blocks or 256 bytes and the
    // 8 x 8 level is 4 blocks or 64 bytes.
    EXPECT_EQ(blocks.offset, 256u + 64u);
    EXPECT_EQ(blocks.width, 4);
    EXPECT_EQ(blocks.uploadWidth, 4);
    EXPECT_EQ(blocks.console, "");

    // The quality skip without keepBlockSize goes as far as the chain allows.
    const Fit skipped = Reduce(20, kTexFormatRGBA32, 16, 8, 5, false);
    // Five levels end at index 4, so a skip of 20 is cut to 4. The levels passed over are 16x8,
    // 8x4, 4x2 and 2x1, at 4 bytes a pixel.
    EXPECT_EQ(skipped.baseLevel, 4);
    EXPECT_EQ(skipped.offset, 512u + 128u + 32u + 8u);
    EXPECT_EQ(skipped.width, 1);
    EXPECT_EQ(skipped.height, 1);
}

TEST_F(TextureUploadTest, ReduceTextureSizeToFitMemoryAllowance)
{
    // Alpha8 over the allowance but within the size limit stays as it is.
    gGraphicsCaps.videoMemoryMB = 1.0f; // allowance 409 KB
    // 1024 x 1024 at one byte is 1024 KB, well over the 409 KB allowance, while the side is below
    // the 8192 set in SetUp.
    const Fit alpha = Reduce(0, kTexFormatAlpha8, 1024, 1024, 1, false);
    EXPECT_EQ(alpha.result, kTextureFitsAsIs);
    EXPECT_EQ(alpha.uploadWidth, 1024);
    EXPECT_EQ(alpha.console, "");

    // Used memory above the video memory leaves an allowance of 1 KB, not a negative one.
    gGraphicsCaps.videoMemoryMB = 1024.0f;
    // The 64-bit type is needed because 3 << 30 does not fit in an int. Used memory is the sum of
    // both counters in KB: 3145728 + 1024 = 3146752.
    m_Device.GetFrameStats().textureBytes = std::int64_t{3} << 30;
    m_Device.GetFrameStats().renderTextureBytes = 1 << 20;
    const Fit crowded = Reduce(0, kTexFormatRGBA32, 64, 64, 1, false);
    EXPECT_EQ(crowded.result, kTextureReduced);
    EXPECT_EQ(crowded.console,
              "Texture2D 64x64 won't fit, reducing size (needed mem=16 used mem=3146752 allowedmem=1)\n"
              "Texture2D 32x32 won't fit, reducing size (needed mem=4 used mem=3146752 allowedmem=1)\n");
    // The halving stops once the need no longer exceeds the allowance: 64x64 is 16 KB, 32x32 is 4
    // KB, and 16x16 is exactly 1 KB, which is accepted.
    EXPECT_EQ(crowded.uploadWidth, 16);
    EXPECT_EQ(crowded.uploadBytes, 1024);

    // A device without a size limit filled in: the halving still ends at 4 x 4.
    m_Device.GetFrameStats().textureBytes = 0;
    gGraphicsCaps.maxTextureSize = 0;
    // Memory is plentiful again, so the limit of 0 drives the loop: 64, 32, 16, 8, 4 is four
    // halvings and four lines. Without the floor it would have no size to stop at.
    const Fit unlimited = Reduce(0, kTexFormatRGBA32, 64, 64, 1, false);
    EXPECT_EQ(unlimited.uploadWidth, 4);
    EXPECT_EQ(CountLines(unlimited.console), 4);
}

TEST_F(TextureUploadTest, ReduceTextureSizeToFitRefusesAChainLongerThanItsData)
{
    struct Case
    {
        const char* name;
        int width, height, mipCount;
        std::int64_t dataSize;
    };
    const std::int64_t chain = TextureMipChainBytes(kTexFormatRGBA32, 256, 256, 9);
    // Nine RGBA32 levels from 256 down to 1 hold 87381 pixels, times 4 bytes. An assertion is used
    // because the rows below are built from this value.
    ASSERT_EQ(chain, 349524);
    // A row is refused for its data length, its mip count or its size. The two huge sizes guard
    // the arithmetic: 2^30 x 2^30 x 4 is 2^62, whose low 32 bits are 0, so a total cut to 32 bits
    // would seem to fit. The last one exceeds a signed 64-bit total.
    const Case cases[] = {
        {"one byte short", 256, 256, 9, chain - 1},
        {"no data", 256, 256, 9, 0},
        {"more levels than the size has", 256, 256, 10, chain * 2},
        {"a mip count of 0", 256, 256, 0, chain},
        {"a negative mip count", 256, 256, -3, chain},
        {"a negative width", -256, 256, 1, chain},
        {"sizes whose bytes pass 32 bits", 0x40000000, 0x40000000, 1, chain},
        {"sizes whose bytes would pass 64 bits", 0x7FFFFFFF, 0x7FFFFFFF, 1, chain},
    };
    gGraphicsCaps.maxTextureSize = 16; // would skip levels if the chain were accepted
    for (const Case& c : cases)
    {
        // A fresh capture for each row makes the count of 1 below apply to that row alone.
        LogCapture log;
        const Fit fit = Reduce(2, kTexFormatRGBA32, c.width, c.height, c.mipCount, false, c.dataSize);
        EXPECT_EQ(fit.result, kTextureDataRefused) << c.name;
        EXPECT_EQ(fit.offset, 0u) << c.name;
        EXPECT_EQ(fit.width, c.width) << c.name;
        EXPECT_EQ(fit.baseLevel, 0) << c.name;
        // A maximum level below the base level describes an empty range, so refused data yields no
        // level to upload.
        EXPECT_EQ(fit.maxLevel, -1) << c.name;
        EXPECT_EQ(fit.uploadWidth, 0) << c.name;
        EXPECT_EQ(fit.uploadBytes, 0) << c.name;
        EXPECT_EQ(log.Count(), 1u) << c.name;
    }

    // Zero sizes are a valid, empty texture: no level is skipped and nothing loops.
    const Fit empty = Reduce(3, kTexFormatRGBA32, 0, 0, 1, false, 0);
    // The size limit of 16 and the skip of 3 are both in force here, yet a chain of one level with
    // zero bytes matches its data and is accepted.
    EXPECT_EQ(empty.result, kTextureFitsAsIs);
    EXPECT_EQ(empty.uploadWidth, 0);
    EXPECT_EQ(empty.uploadBytes, 0);
}

TEST_F(TextureUploadTest, DecompressMipToRGBA32ReusesOnePaddedBufferAcrossLevels)
{
    // A DXT5 chain from 16 x 16 down to 1 x 1, encoded from a gradient with alpha.
    std::vector<std::uint8_t> rgba(16 * 16 * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 64);
    // The levels take 256 + 64 + 16 + 16 + 16 = 368 bytes, since 2 x 2 and 1 x 1 still occupy a
    // whole block.
    std::vector<std::uint8_t> chain(static_cast<std::size_t>(TextureMipChainBytes(kTexFormatDXT5, 16, 16, 5)));
    std::size_t offset = 0;
    for (int size = 16; size >= 1; size /= 2)
    {
        // Each level is compressed from the start of the same gradient, not from a scaled-down
        // image. That is enough, as levels are compared with a direct decode and not with each
        // other.
        DXTCompressImage(size, size, rgba.data(), chain.data() + offset, true, false);
        offset += static_cast<std::size_t>(CalculateImageSize(size, size, kTexFormatDXT5));
    }

    TextureUploadBuffer buffer;
    const std::uint8_t* firstBuffer = nullptr;
    offset = 0;
    int width = 16, height = 16, dstWidth = 16, dstHeight = 16;
    for (int level = 0; level < 5; ++level)
    {
        int rowBytes = -1;
        // Only the bytes left after the offset are offered, so the last level passes just if its
        // full 16-byte block is really there.
        ASSERT_TRUE(DecompressMipToRGBA32(width, height, chain.data() + offset, chain.size() - offset,
                                          kTexFormatDXT5, buffer, rowBytes, 0));
        EXPECT_EQ(rowBytes, width * 4);
        if (level == 0)
            firstBuffer = buffer.Data();
        // The first level is the largest, 16 x 16 x 4 = 1024 bytes, so later levels must reuse its
        // memory. An unchanged address and capacity show that nothing was allocated again.
        EXPECT_EQ(buffer.Data(), firstBuffer) << level;
        EXPECT_EQ(buffer.Capacity(), 1024u);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(width * height * 4));
        DecompressNativeTextureFormat(kTexFormatDXT5, width, height, chain.data() + offset, width, height,
                                      expected.data());
        // The comparison covers width x height x 4 bytes, so rows must be tightly packed even for
        // 2 x 2 and 1 x 1, where a whole 4 x 4 block is decoded.
        EXPECT_EQ(0, std::memcmp(buffer.Data(), expected.data(), expected.size())) << level;
        // Must come after both decodes, because it moves the offset past this level and halves the
        // sizes they use.
        EXPECT_TRUE(AdvanceMipLevel(kTexFormatDXT5, chain.size(), offset, width, height, dstWidth, dstHeight));
    }
    EXPECT_EQ(offset, chain.size());

    // A level below 4 x 4 decoded first still gets a 4 x 4 buffer.
    TextureUploadBuffer small;
    int rowBytes = 0;
    // The last level starts at 368 - 16 = 352, so 16 bytes earlier, at 336, lies the 2 x 2 level.
    const std::size_t lastLevel = chain.size() - 16;
    ASSERT_TRUE(DecompressMipToRGBA32(2, 2, chain.data() + lastLevel - 16, 16, kTexFormatDXT5, small, rowBytes, 0));
    EXPECT_EQ(small.Capacity(), 64u);
    EXPECT_EQ(rowBytes, 8);

    // RGBM decoding of the decoded level.
    ASSERT_TRUE(DecompressMipToRGBA32(4, 4, chain.data() + 256 + 64, 16, kTexFormatDXT5, small, rowBytes, 2));
    // Decoded without RGBM as the reference; 256 + 64 is the offset of the 4 x 4 level. The
    // multiplier is in the alpha byte, which comes out as 255 once it has been applied.
    std::uint8_t plain[64];
    DecompressNativeTextureFormat(kTexFormatDXT5, 4, 4, chain.data() + 256 + 64, 4, 4, plain);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(small.Data()[i * 4], RGBMDecoded(plain[i * 4], plain[i * 4 + 3]));
        EXPECT_EQ(small.Data()[i * 4 + 3], 255);
    }
}

TEST_F(TextureUploadTest, DecompressMipToRGBA32RefusesShortDataAndClearsWithoutADecoder)
{
    TextureUploadBuffer buffer;
    std::vector<std::uint8_t> data(64, 0xAB);
    int rowBytes = -1;
    {
        LogCapture log;
        // 8 x 8 DXT1 is 4 blocks of 8 bytes, so 31 is one byte short. The row size must be reset
        // to 0 and not keep its earlier value.
        EXPECT_FALSE(DecompressMipToRGBA32(8, 8, data.data(), 31, kTexFormatDXT1, buffer, rowBytes, 0));
        EXPECT_EQ(rowBytes, 0);
        EXPECT_EQ(log.Count(), 1u);
    }
    EXPECT_FALSE(DecompressMipToRGBA32(0, 8, data.data(), data.size(), kTexFormatDXT1, buffer, rowBytes, 0));
    EXPECT_FALSE(DecompressMipToRGBA32(-4, 8, data.data(), data.size(), kTexFormatDXT1, buffer, rowBytes, 0));

    // ETC1 data goes through the ETC2 colour decoder.
    EXPECT_TRUE(DecompressMipToRGBA32(4, 4, data.data(), 8, kTexFormatETC_RGB4, buffer, rowBytes, 0));
    // PVRTC has no software decoder here: the level reads as cleared pixels.
    EXPECT_FALSE(DecompressMipToRGBA32(8, 8, data.data(), data.size(), kTexFormatPVRTC_RGBA4, buffer, rowBytes, 0));
    // The call returns false as it does for short data, but here 8 x 8 x 4 = 256 bytes must have
    // been cleared, not left with pixels of the ETC1 level decoded before.
    EXPECT_TRUE(std::all_of(buffer.Data(), buffer.Data() + 256, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(TextureUploadTest, RGBMDecodingMatchesTheFormulaForEveryColourAndAlpha)
{
    // One pixel for each pair of values: the column is the colour and the row is the alpha, so a
    // single conversion covers all 65536 combinations.
    Image source(256, 256, kTexFormatRGBA32);
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
        {
            std::uint8_t* p = source.GetRowPtr(a) + c * 4;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(c);
            p[3] = static_cast<std::uint8_t>(a);
        }
    Image converted(256, 256, kTexFormatRGBA32);
    TextureUploadBuffer buffer;
    int rowBytes = 0;
    ASSERT_TRUE(ConvertImageForUpload(source, converted, 0, kTexFormatRGBA32, kTexUsageLightmapRGBM, 0, 256, 256,
                                      buffer, rowBytes));
    EXPECT_EQ(rowBytes, 1024);
    EXPECT_EQ(buffer.Capacity(), 0u); // RGBA32 uploads convert in place
    // Mismatches are counted and checked once, so a broken conversion gives one failure and not
    // tens of thousands.
    int mismatches = 0;
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
        {
            const std::uint8_t* p = converted.GetRowPtr(a) + c * 4;
            const std::uint8_t expected = RGBMDecoded(static_cast<unsigned>(c), static_cast<unsigned>(a));
            mismatches += (p[0] != expected || p[1] != expected || p[2] != expected || p[3] != 255) ? 1 : 0;
        }
    EXPECT_EQ(mismatches, 0);

    // The same table in the ARGB32 layout (alpha first) and over a width that leaves a tail of
    // three pixels after the groups of four.
    Image argb(256, 256, kTexFormatARGB32);
    ASSERT_TRUE(ConvertImageForUpload(source, argb, 0, kTexFormatARGB32, kTexUsageLightmapRGBM, 0, 256, 256, buffer,
                                      rowBytes));
    Image narrow(255, 256, kTexFormatRGBA32);
    ASSERT_TRUE(ConvertImageForUpload(source, narrow, 0, kTexFormatRGBA32, kTexUsageLightmapRGBM, 0, 255, 256,
                                      buffer, rowBytes));
    for (int a = 0; a < 256; ++a)
        for (int c = 0; c < 256; ++c)
        {
            const std::uint8_t expected = RGBMDecoded(static_cast<unsigned>(c), static_cast<unsigned>(a));
            const std::uint8_t* p = argb.GetRowPtr(a) + c * 4;
            mismatches += (p[0] != 255 || p[1] != expected || p[2] != expected || p[3] != expected) ? 1 : 0;
            // The narrow image has no column 255, so reading it would go past the end of the row.
            if (c < 255)
            {
                const std::uint8_t* q = narrow.GetRowPtr(a) + c * 4;
                mismatches += (q[0] != expected || q[3] != 255) ? 1 : 0;
            }
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(TextureUploadTest, ConvertImageForUpload)
{
    Image source(8, 4, kTexFormatRGBA32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
        {
            std::uint8_t* p = source.GetRowPtr(y) + x * 4;
            p[0] = static_cast<std::uint8_t>(x * 30);
            p[1] = static_cast<std::uint8_t>(y * 60);
            p[2] = 200;
            p[3] = 128;
        }
    TextureUploadBuffer buffer;
    int rowBytes = -1;

    // Usage 0 outside colour space 2: nothing to convert, the destination is not touched.
    Image untouched(8, 4, kTexFormatRGBA32);
    // A recognisable fill, so that a write by the conversion would show.
    std::memset(untouched.GetImageData(), 0x5A, 8 * 4 * 4);
    EXPECT_FALSE(ConvertImageForUpload(source, untouched, 0, kTexFormatRGBA32, 0, 0, 8, 4, buffer, rowBytes));
    EXPECT_EQ(untouched.GetImageData()[0], 0x5A);

    // Colour space 2 converts into ARGB32 without decoding RGBM.
    Image argb(8, 4, kTexFormatARGB32);
    EXPECT_TRUE(ConvertImageForUpload(source, argb, 0, kTexFormatARGB32, 0, 2, 8, 4, buffer, rowBytes));
    EXPECT_EQ(rowBytes, 32);
    // Source pixel (3, 1) is 90, 60, 200 with alpha 128, and ARGB32 only reorders it. With RGBM
    // decoding red would be 90 x 8 x 128 / 510 = 180 and alpha 255.
    const std::uint8_t* pixel = argb.GetRowPtr(1) + 3 * 4;
    EXPECT_EQ(pixel[0], 128);
    EXPECT_EQ(pixel[1], 90);
    EXPECT_EQ(pixel[2], 60);
    EXPECT_EQ(pixel[3], 200);
    EXPECT_EQ(buffer.Capacity(), 0u);

    // Any other upload format goes through a temporary RGBA32 image, decoded before the last blit.
    Image rgb565(8, 4, kTexFormatRGB565);
    EXPECT_TRUE(ConvertImageForUpload(source, rgb565, 0, kTexFormatRGB565, kTexUsageLightmapRGBM, 0, 8, 4, buffer,
                                      rowBytes));
    EXPECT_EQ(buffer.Capacity(), 8u * 4u * 4u);
    // The reference repeats the route by hand: blit to RGBA32, decode, blit to RGB565. Decoding
    // has to come before the last blit because RGB565 has no alpha to hold the multiplier.
    Image decoded(8, 4, kTexFormatRGBA32);
    BlitImage(decoded, source, 0);
    ConvertRGBMToDoubleLDR(8, 4, decoded.GetImageData(), 32, kTexFormatRGBA32);
    Image expected(8, 4, kTexFormatRGB565);
    BlitImage(expected, decoded, 0);
    EXPECT_EQ(0, std::memcmp(expected.GetImageData(), rgb565.GetImageData(), 8 * 4 * 2));
}

TEST(TextureUploadHelpers, AdvanceMipLevelHalvesWithAFloorOfOne)
{
    struct Case
    {
        const char* name;
        TextureFormat format;
        int srcWidth, srcHeight, dstWidth, dstHeight;
        std::size_t dataSize;
        bool fits;
        std::size_t offsetAfter;
        int srcWidthAfter, srcHeightAfter, dstWidthAfter, dstHeightAfter;
    };
    // Sizes are halved even when the level does not fit, and the offset is then clamped to the
    // data size: 4 x 4 RGBA32 needs 64 bytes, so with 63 it stops at 63. The clamp keeps "size
    // minus offset" from wrapping below zero in a caller's loop.
    const Case cases[] = {
        {"8x1 RGBA32", kTexFormatRGBA32, 8, 1, 16, 2, 100, true, 32, 4, 1, 8, 1},
        {"5x3 RGB24 rounds down", kTexFormatRGB24, 5, 3, 5, 3, 100, true, 45, 2, 1, 2, 1},
        {"1x1 stays 1x1", kTexFormatDXT1, 1, 1, 1, 1, 8, true, 8, 1, 1, 1, 1},
        {"zero sizes become 1", kTexFormatRGBA32, 0, 0, 0, 0, 0, true, 0, 1, 1, 1, 1},
        {"a level past the data stops at its end", kTexFormatRGBA32, 4, 4, 4, 4, 63, false, 63, 2, 2, 2, 2},
        {"a level with no data left", kTexFormatRGBA32, 1, 1, 1, 1, 0, false, 0, 1, 1, 1, 1},
        {"a size whose bytes cannot be counted", kTexFormatARGBFloat, 0x7FFFFFFF, 0x7FFFFFFF, 2, 2, 1000, false, 1000,
         0x3FFFFFFF, 0x3FFFFFFF, 1, 1},
    };
    for (const Case& c : cases)
    {
        std::size_t offset = 0;
        int sw = c.srcWidth, sh = c.srcHeight, dw = c.dstWidth, dh = c.dstHeight;
        EXPECT_EQ(AdvanceMipLevel(c.format, c.dataSize, offset, sw, sh, dw, dh), c.fits) << c.name;
        EXPECT_EQ(offset, c.offsetAfter) << c.name;
        EXPECT_EQ(sw, c.srcWidthAfter) << c.name;
        EXPECT_EQ(sh, c.srcHeightAfter) << c.name;
        EXPECT_EQ(dw, c.dstWidthAfter) << c.name;
        EXPECT_EQ(dh, c.dstHeightAfter) << c.name;
    }
}
