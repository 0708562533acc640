/*
 * Checks headless GL contexts and the RGBA image helpers used beside them. The clear test creates
 * one context per API kind, looks up GL functions by name, clears to a known colour and reads the
 * pixels back. The image tests need no context: they share a synthetic gradient, which is either
 * sent through a PNG file or altered by a known amount and compared.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"

namespace
{
typedef void (*ClearColorFunction)(float, float, float, float);
typedef void (*ClearFunction)(unsigned);
typedef void (*FinishFunction)();
constexpr unsigned kColorBufferBit = 0x4000;

struct ApiCase
{
    const char* name;
    HeadlessGLApi api;
    const char* versionPrefix; // empty: any
};

class HeadlessGLClear : public ::testing::TestWithParam<ApiCase>
{
};

TEST_P(HeadlessGLClear, ClearsToColourAndReadsBackBytes)
{
    HeadlessGLContext context;
    ASSERT_TRUE(context.Create(GetParam().api, 16, 8)) << context.LastError();
    std::string version = context.VersionString();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // an empty prefix matches whatever the driver reports.
    EXPECT_EQ(0u, version.rfind(GetParam().versionPrefix, 0)) << version;

    auto clearColor = reinterpret_cast<ClearColorFunction>(HeadlessGLContext::GetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<ClearFunction>(HeadlessGLContext::GetProcAddress("glClear"));
    auto finish = reinterpret_cast<FinishFunction>(HeadlessGLContext::GetProcAddress("glFinish"));
    ASSERT_TRUE(clearColor && clear && finish);
    clearColor(1.0f, 0.5f, 0.0f, 1.0f);
    clear(kColorBufferBit);
    finish();

    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(context.ReadPixelsRGBA(pixels));
    ASSERT_EQ(16u * 8u * 4u, pixels.size());
    for (std::size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_EQ(255, pixels[i + 0]) << i;
        // Green was cleared to 0.5, which is 127.5 in bytes, so 127 and 128 are both valid
        // roundings.
        ASSERT_NEAR(128, pixels[i + 1], 1) << i;
        ASSERT_EQ(0, pixels[i + 2]) << i;
        ASSERT_EQ(255, pixels[i + 3]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Apis, HeadlessGLClear,
                         ::testing::Values(ApiCase{"DesktopCompatibility", HeadlessGLApi::DesktopCompatibility, ""},
                                           ApiCase{"ES3", HeadlessGLApi::ES3, "OpenGL ES 3"},
                                           ApiCase{"ES2", HeadlessGLApi::ES2, "OpenGL ES"}),
                         [](const ::testing::TestParamInfo<ApiCase>& info) { return info.param.name; });

// Red follows the column and green the row, so swapped rows or columns change the bytes. The sizes
// used here stay below 256: at most 4 * 20 = 80 and 3 * 30 = 90.
RGBAImage MakeGradient(int width, int height)
{
    RGBAImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            image.pixels.push_back(static_cast<std::uint8_t>(x * 20));
            image.pixels.push_back(static_cast<std::uint8_t>(y * 30));
            image.pixels.push_back(7);
            image.pixels.push_back(255);
        }
    return image;
}

TEST(HeadlessGLImages, PNGRoundTripKeepsBytesAndRowOrder)
{
    RGBAImage image = MakeGradient(5, 3);
    std::string path = ::testing::TempDir() + "headless_gl_roundtrip.png";
    ASSERT_TRUE(WriteRGBAImagePNG(path.c_str(), image));
    RGBAImage back;
    ASSERT_TRUE(ReadRGBAImagePNG(path.c_str(), back));
    EXPECT_EQ(5, back.width);
    EXPECT_EQ(3, back.height);
    EXPECT_EQ(image.pixels, back.pixels);
    std::remove(path.c_str());
}

TEST(HeadlessGLImages, ComparisonHonoursPerChannelTolerance)
{
    RGBAImage a = MakeGradient(4, 4);
    RGBAImage b = a;
    // Byte (2 * 4 + 1) * 4 + 2 = 38 goes from 7 to 10, a difference of exactly 3.
    b.pixels[(2 * 4 + 1) * 4 + 2] += 3; // pixel (1, 2), blue
    ImageComparison within = CompareRGBAImages(a, b, 3);
    EXPECT_TRUE(within.sameSize);
    EXPECT_EQ(0, within.mismatchedPixels);
    EXPECT_EQ(3, within.maxChannelDifference);
    // One below the difference, so the same pixel now counts as a mismatch and its position is
    // reported.
    ImageComparison beyond = CompareRGBAImages(a, b, 2);
    EXPECT_EQ(1, beyond.mismatchedPixels);
    EXPECT_EQ(1, beyond.firstMismatchX);
    EXPECT_EQ(2, beyond.firstMismatchY);
    // A tolerance of 255 would accept any byte values, so only the differing height can decide the
    // result.
    RGBAImage other = MakeGradient(4, 3);
    EXPECT_FALSE(CompareRGBAImages(a, other, 255).sameSize);
}
} // namespace
