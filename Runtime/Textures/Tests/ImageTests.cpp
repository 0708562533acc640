/*
 * Checks image conversion, scaling, clipping, mipmaps and single-pixel access against small
 * results worked out by hand. Most sources are Alpha8 ramps whose value tells the pixel's
 * position, and other formats are compared after a blit to RGBA32 or as raw bytes. Refused calls
 * are checked by their log text: a LogCapture clears the shared message list and hooks the log for
 * its scope, so a test makes a new one for each call whose messages it counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <sys/mman.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Textures/Image.h"

namespace
{
// An array compares all four channels in one EXPECT_EQ, and ints make a failure print as plain
// numbers.
typedef std::array<int, 4> Rgba;

// The log callback has no user pointer, so the captured text has to go into a global.
std::vector<std::string> g_Messages;
void CaptureMessage(const char* message, const char*, LogSeverity)
{
    g_Messages.push_back(message);
}

// Must be alive during the call under test. The list is emptied on construction, not on
// destruction, so a count of one message holds only for calls made since the latest capture began.
struct LogCapture
{
    LogCapture()
    {
        g_Messages.clear();
        SetLogCallback(CaptureMessage, true);
    }
    ~LogCapture() { SetLogCallback(nullptr, false); }
};

Rgba ToRgba(const ColorRGBA8& c)
{
    return {c.r, c.g, c.b, c.a};
}

// Goes through an unscaled blit to RGBA32, so an expected value includes that format's own
// expansion to 8 bits. Channels the format does not store read as 255.
Rgba ReadBack(const Image& image, int x, int y)
{
    Image rgba(image.GetWidth(), image.GetHeight(), kTexFormatRGBA32);
    BlitImage(rgba, image, 0);
    const std::uint8_t* p = rgba.GetRowPtr(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// One source pixel written in a format: the bytes it should become in memory, and the colour it
// should give when converted back.
struct ConversionCase
{
    const char* name;
    TextureFormat format;
    Rgba roundTrip;
    std::vector<std::uint8_t> bytes; // empty: not checked
};

TEST(ImageBlitter, ConvertsEveryFormatThroughRGBA32)
{
    // Packed channels are rounded to the nearest step, not shifted. For rgb565, red 200 * 31 / 255
    // is 24.3, so 24 is stored (a shift would give 25) and 24 * 255 / 31 reads back as 197. The
    // word 0xC326 lies in memory low byte first. In the 4444 formats 200 becomes 12, which expands
    // to 12 * 17 = 204.
    const ConversionCase cases[] = {
        {"alpha8", kTexFormatAlpha8, {255, 255, 255, 25}, {25}},
        {"argb4444", kTexFormatARGB4444, {204, 102, 51, 17}, {0x63, 0x1C}},
        {"rgb24", kTexFormatRGB24, {200, 100, 50, 255}, {200, 100, 50}},
        {"rgba32", kTexFormatRGBA32, {200, 100, 50, 25}, {200, 100, 50, 25}},
        {"argb32", kTexFormatARGB32, {200, 100, 50, 25}, {25, 200, 100, 50}},
        {"argbfloat", kTexFormatARGBFloat, {200, 100, 50, 25}, {}},
        {"rgb565", kTexFormatRGB565, {197, 101, 49, 255}, {0x26, 0xC3}},
        {"bgr24", kTexFormatBGR24, {200, 100, 50, 255}, {50, 100, 200}},
        {"rgba4444", kTexFormatRGBA4444, {204, 102, 51, 17}, {0x31, 0xC6}},
        {"bgra32", kTexFormatBGRA32, {200, 100, 50, 25}, {50, 100, 200, 25}},
    };
    Image source(1, 1, kTexFormatRGBA32);
    const std::uint8_t pixel[4] = {200, 100, 50, 25};
    std::memcpy(source.GetImageData(), pixel, 4);
    for (const ConversionCase& c : cases)
    {
        Image converted(1, 1, c.format);
        BlitImage(converted, source, 0);
        if (!c.bytes.empty())
        {
            EXPECT_EQ(c.bytes, std::vector<std::uint8_t>(converted.GetImageData(),
                                                         converted.GetImageData() + c.bytes.size()))
                << c.name;
        }
        EXPECT_EQ(c.roundTrip, ReadBack(converted, 0, 0)) << c.name;
    }
    // Formats without a plain pixel layout give an empty description, and a reference made with
    // one drops even a valid data pointer.
    EXPECT_TRUE(TextureFormatToPixelFormat(kTexFormatAlphaLum16).IsEmpty());
    EXPECT_TRUE(TextureFormatToPixelFormat(kTexFormatDXT1).IsEmpty());
    EXPECT_EQ(nullptr, ImageReference(4, 4, 8, kTexFormatAlphaLum16, source.GetImageData()).GetImageData());
}

// Each pixel is ten times its index in row order, so a result shows which pixels it came from.
// Values wrap from the 27th pixel on (260 becomes 4); the 4 x 4 ramp ends at 150.
Image GreyRamp(int width, int height)
{
    Image image(width, height, kTexFormatAlpha8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.GetRowPtr(y)[x] = static_cast<std::uint8_t>(10 * (y * width + x));
    return image;
}

TEST(ImageBlitter, ScalingModes)
{
    Image source = GreyRamp(2, 1);
    Image nearest(4, 1, kTexFormatAlpha8);
    // Mode 1 repeats the nearest pixel, so each of the two source pixels fills two columns.
    BlitImage(nearest, source, 1);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 10, 10}), std::vector<std::uint8_t>(nearest.GetImageData(), nearest.GetImageData() + 4));

    Image big = GreyRamp(4, 4);
    Image half(2, 2, kTexFormatAlpha8);
    // Mode 2 averages when shrinking. The last pixel is (100 + 110 + 140 + 150) / 4 = 125.
    BlitImage(half, big, 2);
    EXPECT_EQ(25, half.GetRowPtr(0)[0]); // (0 + 10 + 40 + 50) / 4
    EXPECT_EQ(125, half.GetRowPtr(1)[1]);

    Image copy(3, 3, kTexFormatAlpha8);
    std::memset(copy.GetImageData(), 0xEE, 9);
    // Mode 0 does not scale: only the 2 x 1 overlap is written, and the 0xEE filling must survive
    // elsewhere.
    BlitImage(copy, source, 0);
    EXPECT_EQ(10, copy.GetRowPtr(0)[1]);
    EXPECT_EQ(0xEE, copy.GetRowPtr(0)[2]);
    EXPECT_EQ(0xEE, copy.GetRowPtr(1)[0]);

    Image same(4, 4, kTexFormatAlpha8);
    BlitImage(same, big, 2); // equal sizes copy exactly
    EXPECT_EQ(0, std::memcmp(same.GetImageData(), big.GetImageData(), 16));
}

TEST(ImageBlitter, BlitAtClipsFlipAndClearMasks)
{
    Image dest(3, 3, kTexFormatAlpha8);
    std::memset(dest.GetImageData(), 0, 9);
    Image source = GreyRamp(2, 2); // 0 10 / 20 30
    // The source's left column and bottom row fall outside the destination, so only its top right
    // pixel, 10, lands, at column 0 of the last row.
    BlitImageAt(dest, -1, 2, source);
    EXPECT_EQ(10, dest.GetRowPtr(2)[0]);
    EXPECT_EQ(0, dest.GetRowPtr(2)[1]);
    EXPECT_EQ(0, dest.GetRowPtr(1)[0]);

    FlipImageY(source);
    EXPECT_EQ(20, source.GetRowPtr(0)[0]);
    EXPECT_EQ(10, source.GetRowPtr(1)[1]);

    Image rgba(2, 1, kTexFormatRGBA32);
    std::memset(rgba.GetImageData(), 7, 8);
    // Mask 1 writes colour and keeps alpha at 7, mask 2 writes alpha alone, and 3 writes both.
    ClearImage(rgba, ColorRGBA8(1, 2, 3, 4), 1);
    EXPECT_EQ((Rgba{1, 2, 3, 7}), ReadBack(rgba, 1, 0));
    ClearImage(rgba, ColorRGBA8(9, 9, 9, 200), 2);
    EXPECT_EQ((Rgba{1, 2, 3, 200}), ReadBack(rgba, 0, 0));
    ClearImage(rgba, ColorRGBA8(5, 6, 7, 8), 3);
    EXPECT_EQ((Rgba{5, 6, 7, 8}), ReadBack(rgba, 0, 0));
}

TEST(ImageRecord, ClipSetSizeReformatAndPad)
{
    Image image(8, 8, kTexFormatRGBA32);
    // A negative start moves to 0 but the width stays 4; it does not shrink by the two columns cut
    // off. The result points into the image's own memory.
    ImageReference clipped = ClipImage(image, -2, 0, 4, 4);
    EXPECT_EQ(4, clipped.GetWidth());
    EXPECT_EQ(4, clipped.GetHeight());
    EXPECT_EQ(image.GetImageData(), clipped.GetImageData());
    // Only 8 - 6 columns and 8 - 7 rows remain. The data starts 7 rows of 32 bytes plus 6 pixels
    // of 4 bytes in.
    ImageReference corner = ClipImage(image, 6, 7, 4, 4);
    EXPECT_EQ(2, corner.GetWidth());
    EXPECT_EQ(1, corner.GetHeight());
    EXPECT_EQ(image.GetImageData() + 6 * 4 + 7 * 32, corner.GetImageData());
    ImageReference empty = ClipImage(ImageReference(), 0, 0, 4, 4);
    EXPECT_EQ(0, empty.GetWidth());

    image.GetImageData()[0] = 0xAB;
    image.SetSize(2, 2, kTexFormatRGBA32, false); // smaller: the buffer is kept with its bytes
    EXPECT_EQ(0xAB, image.GetImageData()[0]);
    EXPECT_EQ(8, image.GetRowBytes());
    // An Image holds no compressed data, so asking for DXT1 leaves it without a buffer.
    image.SetSize(4, 4, kTexFormatDXT1, false);
    EXPECT_EQ(nullptr, image.GetImageData());

    Image ramp = GreyRamp(2, 2);
    // Changes size and format in place. The last ramp value, 30, ends up in alpha under white, as
    // Alpha8 stores no colour.
    ReformatImage(ramp, 4, 4, kTexFormatRGBA32, 1);
    EXPECT_EQ(kTexFormatRGBA32, ramp.GetFormat());
    EXPECT_EQ((Rgba{255, 255, 255, 30}), ReadBack(ramp, 3, 3));

    Image pad = GreyRamp(4, 4);
    // Keeps the top left 2 x 2 pixels, then repeats the last kept column to the right and the last
    // kept row downwards.
    PadImage(pad, 2, 2);
    const std::uint8_t expected[16] = {0, 10, 10, 10, 40, 50, 50, 50, 40, 50, 50, 50, 40, 50, 50, 50};
    EXPECT_EQ(0, std::memcmp(expected, pad.GetImageData(), 16));
}

TEST(ImageRecord, MipMapsFor2DAndVolumes)
{
    // The chain is one block of 16 + 4 + 1 bytes with the levels back to back. The caller fills
    // level 0 and the rest is computed from it: 25, 45, 105 and 125 average to 75.
    std::vector<std::uint8_t> chain(CalculateImageMipMapSize(4, 4, kTexFormatAlpha8));
    Image ramp = GreyRamp(4, 4);
    std::memcpy(chain.data(), ramp.GetImageData(), 16);
    CreateMipMap(chain.data(), 4, 4, 1, kTexFormatAlpha8);
    EXPECT_EQ((std::vector<std::uint8_t>{25, 45, 105, 125, 75}), std::vector<std::uint8_t>(chain.begin() + 16, chain.end()));

    // 4 x 4 x 3: level 1 (2 x 2 x 1) averages slices 0 and 1; slice 2 is not used.
    std::vector<std::uint8_t> volume(48 + 4 + 1, 0xEE);
    // Slices of 0x10 and 0x30 average to 0x20. The 0xFF slice would raise the result if it were
    // read.
    std::memset(volume.data(), 0x10, 16);
    std::memset(volume.data() + 16, 0x30, 16);
    std::memset(volume.data() + 32, 0xFF, 16);
    CreateMipMap(volume.data(), 4, 4, 3, kTexFormatAlpha8);
    // Bytes 48 to 51 are level 1 and byte 52 is level 2.
    for (int i = 48; i < 53; ++i)
        EXPECT_EQ(0x20, volume[i]) << i;

    std::vector<std::uint8_t> untouched(8, 0xEE);
    // A compressed format is left alone, so the filling stays.
    CreateMipMap(untouched.data(), 4, 4, 1, kTexFormatDXT1);
    EXPECT_EQ(0xEE, untouched[0]);
}

TEST(ImageRecord, RGBMToDoubleLDR)
{
    // Colour is multiplied by alpha and scaled, and alpha becomes 255. In the second pixel 64 * 32
    // / 255 is about 8, and the expected 32 is four times that. At the same scale, 128 with full
    // alpha would be 512 and is held at 255.
    std::uint8_t pixels[8] = {255, 128, 0, 255, 64, 64, 64, 32};
    ConvertRGBMToDoubleLDR(2, 1, pixels, 8, kTexFormatRGBA32);
    const std::uint8_t expected[8] = {255, 255, 0, 255, 32, 32, 32, 255};
    EXPECT_EQ(0, std::memcmp(expected, pixels, 8));
}

struct PixelReadCase
{
    const char* name;
    TextureFormat format;
    std::vector<std::uint8_t> bytes;
    Rgba expected;
};

TEST(ImagePixels, SinglePixelReadsPerFormat)
{
    // Single reads expand 4-bit channels differently from a blit. A channel in the high half of
    // its byte keeps a zero low half, while one in the low half is doubled up. In rgba4444 the
    // word is 0xC35A: red C gives 0xC0 = 192, green 3 gives 0x33 = 51, blue 5 gives 0x50 = 80,
    // alpha A gives 0xAA = 170.
    const PixelReadCase cases[] = {
        {"alpha8", kTexFormatAlpha8, {77}, {255, 255, 255, 77}},
        {"argb4444_full", kTexFormatARGB4444, {0xFF, 0xFF}, {255, 240, 255, 240}},
        {"rgb24", kTexFormatRGB24, {1, 2, 3}, {1, 2, 3, 255}},
        {"rgba32", kTexFormatRGBA32, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"argb32", kTexFormatARGB32, {4, 1, 2, 3}, {1, 2, 3, 4}},
        {"rgb565_red", kTexFormatRGB565, {0x00, 0xF8}, {255, 0, 0, 255}},
        {"rgb565_green", kTexFormatRGB565, {0xE0, 0x07}, {0, 255, 0, 255}},
        {"rgba4444", kTexFormatRGBA4444, {0x5A, 0xC3}, {192, 51, 80, 170}},
        {"bgra32", kTexFormatBGRA32, {3, 2, 1, 4}, {1, 2, 3, 4}},
    };
    for (const PixelReadCase& c : cases)
        EXPECT_EQ(c.expected, ToRgba(GetImagePixel(c.bytes.data(), 1, 1, c.format, 1, 0, 0))) << c.name;

    LogCapture log;
    std::uint8_t bgr[3] = {1, 2, 3};
    // BlitImage can convert BGR24, but a single read refuses it: it returns opaque white and logs
    // one message.
    EXPECT_EQ((Rgba{255, 255, 255, 255}), ToRgba(GetImagePixel(bgr, 1, 1, kTexFormatBGR24, 0, 0, 0)));
    ASSERT_EQ(1u, g_Messages.size());
    EXPECT_EQ("Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT", g_Messages[0]);
}

// Block formats without a per-pixel reading are refused before any byte is read: their data sits
// at the start of an unreadable page, so a read ends the test.
TEST(ImagePixels, OtherBlockFormatsAreRefusedWithoutReading)
{
    const long page = sysconf(_SC_PAGESIZE);
    // The page has no access rights, so touching it raises a signal; no wrong value could slip
    // through unnoticed.
    void* mapping = mmap(nullptr, std::size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    const std::uint8_t* unreadable = static_cast<const std::uint8_t*>(mapping);
    const TextureFormat formats[] = {kTexFormatETC_RGB4,   kTexFormatETC2_RGBA8, kTexFormatPVRTC_RGB4,
                                     kTexFormatASTC_RGB_4x4, kTexFormatATC_RGBA8,  kTexFormatEAC_R,
                                     kTexFormatARGBFloat,  kTexFormatAlphaLum16};
    for (TextureFormat format : formats)
    {
        LogCapture log;
        // Pixel (3, 3) lies inside the 4 x 4 image, so the refusal can only come from the format.
        EXPECT_EQ((Rgba{255, 255, 255, 255}), ToRgba(GetImagePixel(unreadable, 4, 4, format, 0, 3, 3))) << format;
        ASSERT_EQ(1u, g_Messages.size()) << format;
        EXPECT_EQ("Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT",
                  g_Messages[0]);
    }
    munmap(mapping, std::size_t(page));
}

TEST(ImagePixels, WrapModes)
{
    Image ramp = GreyRamp(4, 4);
    // Mode 0 repeats and mode 1 clamps to the edge. Column -1 is therefore column 3 (30) when
    // repeating and column 0 when clamping.
    EXPECT_EQ(30, GetImagePixel(ramp.GetImageData(), 4, 4, kTexFormatAlpha8, 0, -1, 0).a);
    EXPECT_EQ(0, GetImagePixel(ramp.GetImageData(), 4, 4, kTexFormatAlpha8, 1, -1, 0).a);
    // More than one width to the left: -5 % 4 is -1 in C++, so a plain remainder would not give
    // column 3.
    EXPECT_EQ(30, GetImagePixel(ramp.GetImageData(), 4, 4, kTexFormatAlpha8, 0, -5, 0).a);
    EXPECT_EQ(50, GetImagePixel(ramp.GetImageData(), 4, 4, kTexFormatAlpha8, 0, 5, 5).a);
    EXPECT_EQ(150, GetImagePixel(ramp.GetImageData(), 4, 4, kTexFormatAlpha8, 1, 9, 9).a);
}

// The message is compared in full, including the numbers put into it.
struct RectangleCase
{
    const char* name;
    int x, y, w, h;
    TextureFormat format;
    const char* message;
};

TEST(ImagePixels, RectangleReadMessagesInOrder)
{
    // Where a rectangle breaks several rules, the case fixes which is reported: y past the end
    // comes before a negative x. In the overflow case 2147483647 + 2 does not fit an int, so the
    // bound has to be tested without wrapping. ARGB4444 is readable by single pixel but not by
    // rectangle.
    const RectangleCase cases[] = {
        {"zero_width", 0, 0, 0, 1, kTexFormatRGBA32, "Width and height must be positive"},
        {"negative_x", -1, 0, 2, 2, kTexFormatRGBA32, "Texture rectangle is out of bounds (-1 < 0)"},
        {"negative_x_tall_y", -1, 7, 2, 2, kTexFormatRGBA32, "Texture rectangle is out of bounds (7 + 2 > 4)"},
        {"wide", 3, 0, 2, 1, kTexFormatRGBA32, "Texture rectangle is out of bounds (3 + 2 > 4)"},
        {"overflow", 2147483647, 0, 2, 1, kTexFormatRGBA32, "Texture rectangle is out of bounds (2147483647 + 2 > 4)"},
        {"argb4444_by_rectangle", 0, 0, 1, 1, kTexFormatARGB4444,
         "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT"},
    };
    std::vector<std::uint8_t> data(64);
    ColorRGBA out[4];
    for (const RectangleCase& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(GetImagePixels(data.data(), 4, 4, c.format, c.x, c.y, c.w, c.h, out)) << c.name;
        // Exactly one message shows that checking stops at the first broken rule.
        ASSERT_EQ(1u, g_Messages.size()) << c.name;
        EXPECT_EQ(c.message, g_Messages[0]) << c.name;
    }
}

// Two solid DXT1 blocks side by side: red on the left, blue on the right.
std::vector<std::uint8_t> TwoSolidDxt1Blocks()
{
    // Each block is two little-endian RGB565 end colours, then 2-bit indices. All indices are 0
    // and pick the first colour: 0xF800 is red, 0x001F is blue.
    return {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
}

TEST(ImagePixels, DxtPixelAndRectangleReads)
{
    std::vector<std::uint8_t> blocks = TwoSolidDxt1Blocks();
    EXPECT_EQ((Rgba{0, 0, 255, 255}), ToRgba(GetImagePixel(blocks.data(), 8, 4, kTexFormatDXT1, 1, 5, 2)));
    EXPECT_EQ((Rgba{0, 0, 255, 255}), ToRgba(GetImagePixel(blocks.data(), 8, 4, kTexFormatDXT1, 0, -1, 1))); // repeat: column 7
    ColorRGBA out[4];
    // The rectangle starts at column 3 and so spans both blocks. Output runs row by row: red,
    // blue, red, blue.
    ASSERT_TRUE(GetImagePixels(blocks.data(), 8, 4, kTexFormatDXT1, 3, 1, 2, 2, out));
    EXPECT_EQ(1.0f, out[0].r);
    EXPECT_EQ(1.0f, out[1].b);
    EXPECT_EQ(0.0f, out[1].r);
    EXPECT_EQ(1.0f, out[2].r);
    // 3.5 / 8 lands halfway between columns 3 and 4, one from each block, so red and blue are each
    // one half.
    ColorRGBA mid = GetImagePixelBilinear(blocks.data(), 8, 4, kTexFormatDXT1, 1, 3.5f / 8.0f, 0.25f);
    EXPECT_FLOAT_EQ(0.5f, mid.r);
    EXPECT_FLOAT_EQ(0.5f, mid.b);
}

TEST(ImagePixels, BilinearReads)
{
    const std::uint8_t pixels[4] = {0, 100, 200, 40};
    ColorRGBA origin = GetImagePixelBilinear(pixels, 2, 2, kTexFormatAlpha8, 1, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(0.0f, origin.a);
    // Coordinates are scaled by the size with no half-texel shift: 0.25 * 2 = 0.5, halfway between
    // 0 and 100.
    ColorRGBA quarter = GetImagePixelBilinear(pixels, 2, 2, kTexFormatAlpha8, 1, 0.25f, 0.0f);
    EXPECT_FLOAT_EQ(50.0f / 255.0f, quarter.a);
    ColorRGBA wrapped = GetImagePixelBilinear(pixels, 2, 2, kTexFormatAlpha8, 0, 0.75f, 0.0f);
    EXPECT_FLOAT_EQ(50.0f / 255.0f, wrapped.a); // halfway between texel 1 and texel 0 (repeat)
    LogCapture log;
    ColorRGBA bad = GetImagePixelBilinear(pixels, 2, 1, kTexFormatRGB565, 1, 0.0f, 0.0f);
    EXPECT_EQ(1.0f, bad.r);
    // An unsupported format is reported once per sample, not once for each texel that would be
    // blended.
    EXPECT_EQ(1u, g_Messages.size());
}

TEST(ImagePixels, WritesAndTheirChecks)
{
    Image image(2, 2, kTexFormatRGB565);
    std::memset(image.GetImageData(), 0, 8);
    // Column -1 repeats to column 1, which is bytes 2 and 3. Green 0.5 * 63 = 31.5 rounds to 32,
    // so the word is 31 << 11 | 32 << 5 = 0xFC00.
    SetImagePixel(image, -1, 0, 0, ColorRGBA(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(0xFC00u >> 0, (image.GetRowPtr(0)[2] | (image.GetRowPtr(0)[3] << 8)) & 0xFFE0u); // r 31, g 32
    EXPECT_EQ(0xFC00u, static_cast<unsigned>(image.GetRowPtr(0)[2] | (image.GetRowPtr(0)[3] << 8)));

    const ColorRGBA colours[4] = {ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 1, 0, 0.5f), ColorRGBA(0, 0, 1, 0),
                                  ColorRGBA(2, -1, 0.5f, 1)};
    struct WriteCase
    {
        const char* name;
        TextureFormat format;
        int x, y, w, h, count;
        const char* message;
    };
    // The first case also has a bad position, width and count, yet the compressed format is what
    // gets reported. In area_overflow, 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and
    // would then seem to need no colours at all. BGRA32 can be read by single pixel but not
    // written here.
    const WriteCase cases[] = {
        {"dxt_first", kTexFormatDXT1, -1, 0, 0, 1, 0, "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"},
        {"zero_width", kTexFormatRGBA32, 0, 0, 0, 1, 4, "Width and height must be positive"},
        {"three_colours", kTexFormatRGBA32, 0, 0, 2, 2, 3, "Array size must be at least width*height"},
        {"area_overflow", kTexFormatRGBA32, 0, 0, 65536, 65536, 4, "Array size must be at least width*height"},
        {"outside", kTexFormatRGBA32, 1, 1, 2, 2, 4, "Texture rectangle is out of bounds"},
        {"bgra32", kTexFormatBGRA32, 0, 0, 2, 2, 4, "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"},
    };
    std::vector<std::uint8_t> data(16, 0xEE);
    for (const WriteCase& c : cases)
    {
        LogCapture log;
        EXPECT_FALSE(SetImagePixels(data.data(), 2, 2, c.format, c.x, c.y, c.w, c.h, c.count, colours)) << c.name;
        ASSERT_EQ(1u, g_Messages.size()) << c.name;
        EXPECT_EQ(c.message, g_Messages[0]) << c.name;
        // A refused write must not change a single byte, so no part may be stored before all
        // checks have passed.
        EXPECT_EQ(std::vector<std::uint8_t>(16, 0xEE), data) << c.name;
    }
    ASSERT_TRUE(SetImagePixels(data.data(), 2, 2, kTexFormatARGB32, 0, 0, 2, 2, 4, colours));
    // Bytes run alpha, red, green, blue. Alpha 0.5 rounds up to 128, and the last colour's 2 and
    // -1 are clamped to 255 and 0.
    const std::uint8_t expected[16] = {255, 255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 255, 255, 255, 0, 128};
    EXPECT_EQ(0, std::memcmp(expected, data.data(), 16));
}
} // namespace
