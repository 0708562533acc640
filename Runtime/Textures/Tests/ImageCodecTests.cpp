/*
 * Runs the PNG and JPEG writers and loaders against each other, against libpng's own reader and
 * against the pngcheck tool, which has to be installed. Most tests build an image or an encoded
 * file from known pixels, load it into a MemoryTextureSink and read single pixels back through
 * SinkPixel. Files store the top row first while image row 0 is the bottom one, so expected rows
 * are flipped throughout. Refusal tests fill the sink with a marker byte first and check that it
 * survives. The test of stated JPEG sizes loads in a forked child so that its peak memory can be
 * measured.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <png.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
// Ints rather than bytes, so that failures print numbers instead of characters and tolerances can
// be applied without wrapping.
typedef std::array<int, 4> Rgba;

Rgba SinkPixel(MemoryTextureSink& sink, int x, int y)
{
    // Size and format are asked from the sink on each call, because a load may have changed both
    // since it was constructed.
    ColorRGBA8 c = GetImagePixel(sink.GetRawImageData(), sink.GetDataWidth(), sink.GetDataHeight(),
                                 sink.GetTextureFormat(), 1, x, y);
    return {c.r, c.g, c.b, c.a};
}

// Decodes a PNG with the library's simplified reader: rows top first, RGBA.
std::vector<std::uint8_t> PlainPngDecode(const std::vector<std::uint8_t>& bytes, int& width, int& height)
{
    // libpng's simplified reader requires a zeroed structure with the version set before the first
    // call. If the header cannot be read, the result is an empty vector and width and height keep
    // the caller's values.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    // The output format has to be chosen between the two read calls and before PNG_IMAGE_SIZE,
    // which computes the buffer size from it: 5 x 3 pixels as RGBA take 60 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    width = int(image.width);
    height = int(image.height);
    return out;
}

// The same file goes through three readers: pngcheck for its structure, libpng for the stored
// pixels and the project's loader for the round trip.
TEST(PngWriter, PassesPngcheckAndReadsBackLosslessly)
{
    Image image(5, 3, kTexFormatRGBA32);
    std::vector<std::uint8_t> noise = NoisePixels(5 * 3 * 4, 7);
    std::memcpy(image.GetImageData(), noise.data(), noise.size());
    dynamic_array<std::uint8_t> bytes;
    ASSERT_TRUE(ConvertImageToPNGBuffer(image, bytes));
    std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
    std::string path = WriteTemporaryFile("writer.png", file);
    // The shell's exit status is the verdict, so a missing pngcheck fails this line just as a
    // damaged file does.
    EXPECT_EQ(0, std::system(("pngcheck -q " + path + " > /dev/null").c_str()));
    std::remove(path.c_str());

    int width = 0, height = 0;
    std::vector<std::uint8_t> plain = PlainPngDecode(file, width, height);
    // Fatal on purpose: after a failed decode the width is still 0 and the buffer empty, and the
    // memcmp below would read past it.
    ASSERT_EQ(5, width);
    // The first file row is the last image row.
    EXPECT_EQ(0, std::memcmp(plain.data(), image.GetRowPtr(2), 20));

    // The sink starts with another size and format, so what is checked afterwards must come from
    // the load.
    MemoryTextureSink sink(2, 2, kTexFormatRGBA32, false);
    std::uint8_t* temporary = nullptr;
    ASSERT_TRUE(LoadPNGIntoTexture(sink, file.data(), file.size(), false, &temporary));
    EXPECT_EQ(nullptr, temporary);
    EXPECT_EQ(kTexFormatARGB32, sink.GetTextureFormat());
    // The source holds RGBA bytes and the sink ARGB, so the pixels are compared channel by channel
    // instead of with one memcmp.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const std::uint8_t* p = image.GetRowPtr(y) + x * 4;
            EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), SinkPixel(sink, x, y)) << x << "," << y;
        }
}

TEST(PngWriter, StoredLayoutPerSourceFormat)
{
    struct Case
    {
        const char* name;
        TextureFormat format;
        // Bytes in memory order. For rgb565 the pair 0x00, 0xF8 is the little-endian word 0xF800:
        // all five red bits set, hence 255, 0, 0.
        std::vector<std::uint8_t> pixel;
        // PNG colour type: 2 is RGB and 6 is RGB with alpha. Alpha8 is expected as type 6 with
        // white colour, so that its single channel survives as alpha.
        int colourType;
        Rgba decoded;
    };
    const Case cases[] = {
        {"rgb565", kTexFormatRGB565, {0x00, 0xF8}, 2, {255, 0, 0, 255}},
        {"bgr24", kTexFormatBGR24, {10, 20, 30}, 2, {30, 20, 10, 255}},
        {"rgb24", kTexFormatRGB24, {10, 20, 30}, 2, {10, 20, 30, 255}},
        {"alpha8", kTexFormatAlpha8, {40}, 6, {255, 255, 255, 40}},
        {"argb32", kTexFormatARGB32, {40, 1, 2, 3}, 6, {1, 2, 3, 40}},
    };
    for (const Case& c : cases)
    {
        Image image(1, 1, c.format);
        std::memcpy(image.GetImageData(), c.pixel.data(), c.pixel.size());
        dynamic_array<std::uint8_t> bytes;
        ASSERT_TRUE(ConvertImageToPNGBuffer(image, bytes)) << c.name;
        // Offset 25 follows from the PNG layout: 8 signature bytes, 4 for the chunk length, 4 for
        // its type, 4 each for width and height, and 1 for the bit depth.
        EXPECT_EQ(c.colourType, bytes[25]) << c.name; // IHDR colour type byte
        std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
        int w, h;
        std::vector<std::uint8_t> plain = PlainPngDecode(file, w, h);
        EXPECT_EQ(c.decoded, (Rgba{plain[0], plain[1], plain[2], plain[3]})) << c.name;
    }
}

TEST(PngLoader, FixtureVariants)
{
    // 16-bit grey with a tRNS grey value: that value loads transparent, grey spreads to RGB.
    PngFixtureOptions grey16;
    grey16.width = 2;
    grey16.height = 1;
    grey16.bitDepth = 16;
    grey16.colorType = PNG_COLOR_TYPE_GRAY;
    grey16.transparentGrey = 0x1234;
    // Two big-endian 16-bit samples: 0x1234 equals the transparent grey and 0xABCD does not. The
    // second one loads as 0xAB in all three colour channels.
    grey16.pixels = {0x12, 0x34, 0xAB, 0xCD};
    std::vector<std::uint8_t> file = MakePngFixture(grey16);
    MemoryTextureSink sink(1, 1, kTexFormatRGBA32, false);
    ASSERT_TRUE(LoadPNGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    EXPECT_EQ(kTexFormatARGB32, sink.GetTextureFormat());
    EXPECT_EQ(0, SinkPixel(sink, 0, 0)[3]);
    EXPECT_EQ((Rgba{0xAB, 0xAB, 0xAB, 255}), SinkPixel(sink, 1, 0));

    // 2-bit palette.
    PngFixtureOptions palette;
    palette.width = 4;
    palette.height = 1;
    palette.bitDepth = 2;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    // Four RGB entries, one for each value a 2-bit index can take. The sink still holds the
    // previous picture, so this load also covers replacing one.
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7};
    palette.pixels = {0x1B}; // indices 0, 1, 2, 3
    file = MakePngFixture(palette);
    ASSERT_TRUE(LoadPNGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    EXPECT_EQ((Rgba{0, 255, 0, 255}), SinkPixel(sink, 1, 0));
    EXPECT_EQ((Rgba{9, 8, 7, 255}), SinkPixel(sink, 3, 0));

    // Interlaced RGB loads like the same picture without interlacing.
    PngFixtureOptions rgb;
    // Neither side is a multiple of 8, the tile size of PNG interlacing, so the passes have to
    // cope with incomplete tiles at the right and bottom edges.
    rgb.width = 9;
    rgb.height = 7;
    rgb.pixels = NoisePixels(9 * 7 * 3, 11);
    std::vector<std::uint8_t> plainFile = MakePngFixture(rgb);
    rgb.interlaced = true;
    std::vector<std::uint8_t> interlacedFile = MakePngFixture(rgb);
    MemoryTextureSink plainSink(1, 1, kTexFormatRGBA32, false), interlacedSink(1, 1, kTexFormatRGBA32, false);
    ASSERT_TRUE(LoadPNGIntoTexture(plainSink, plainFile.data(), plainFile.size(), false, nullptr));
    ASSERT_TRUE(LoadPNGIntoTexture(interlacedSink, interlacedFile.data(), interlacedFile.size(), false, nullptr));
    // 252 bytes, which counts four per pixel: an RGB file is widened on loading to a format with
    // alpha.
    EXPECT_EQ(0, std::memcmp(plainSink.GetRawImageData(), interlacedSink.GetRawImageData(), 9 * 7 * 4));
    // The first pixel of the file lies in image row 6, the top one of seven.
    EXPECT_EQ((Rgba{rgb.pixels[0], rgb.pixels[1], rgb.pixels[2], 255}), SinkPixel(plainSink, 0, 6));

    // gAMA 1/2.2 against a screen gamma of 2.0: 128 becomes 255 x (128/255)^(1/(2.0 x 0.45455)).
    PngFixtureOptions gamma;
    gamma.width = 1;
    gamma.height = 1;
    gamma.gamma = 0.45455;
    gamma.pixels = {128, 128, 128};
    file = MakePngFixture(gamma);
    ASSERT_TRUE(LoadPNGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    // 128/255 is about 0.502; raised to the power 1.1 it is about 0.4685, or 119.5 of 255. An
    // unconverted 128 would fall outside the tolerance.
    EXPECT_NEAR(119.5, SinkPixel(sink, 0, 0)[0], 1.5);
}

TEST(PngLoader, RefusesBadInputWithoutTouchingTheTexture)
{
    MemoryTextureSink sink(4, 4, kTexFormatARGB32, false);
    // 4 x 4 pixels of 4 bytes make 64 marker bytes; any write by a refused load changes the
    // pattern.
    std::memset(sink.GetRawImageData(), 0xAB, 64);
    // A header that claims 100000 x 100000 over a few bytes of data.
    PngFixtureOptions tiny;
    tiny.width = 1;
    tiny.height = 1;
    tiny.pixels = {1, 2, 3};
    std::vector<std::uint8_t> file = MakePngFixture(tiny);
    std::vector<std::uint8_t> huge = file;
    // Width and height as big-endian 32-bit values: 0x000186A0 is 100000. They sit at offset 16,
    // behind the 8-byte signature and the length and type of the first chunk.
    const std::uint8_t size[8] = {0, 1, 0x86, 0xA0, 0, 1, 0x86, 0xA0};
    std::memcpy(huge.data() + 16, size, 8);
    // The cut at 40 bytes lies behind the complete header chunk, which ends at byte 33, and inside
    // the start of the next one. The last entry is only half of the 8-byte signature.
    std::vector<std::vector<std::uint8_t>> bad = {huge, std::vector<std::uint8_t>(file.begin(), file.begin() + 40),
                                                   NoisePixels(200, 3), {0x89, 'P', 'N', 'G'}};
    for (const auto& bytes : bad)
    {
        EXPECT_FALSE(LoadPNGIntoTexture(sink, bytes.data(), bytes.size(), false, nullptr));
        EXPECT_EQ(4, sink.GetDataWidth());
        EXPECT_EQ(std::vector<std::uint8_t>(64, 0xAB),
                  std::vector<std::uint8_t>(sink.GetRawImageData(), sink.GetRawImageData() + 64));
    }

    // A re-initialisation that fails leaves the old buffer alone.
    PngFixtureOptions big;
    big.width = 64;
    big.height = 64;
    file = MakePngFixture(big);
    // The file itself is well formed here. 64 x 64 pixels need 4096 bytes even at one byte each,
    // so the limit of 1000 is what stops the load.
    sink.SetAllocationLimit(1000);
    EXPECT_FALSE(LoadPNGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    EXPECT_EQ(std::vector<std::uint8_t>(64, 0xAB),
              std::vector<std::uint8_t>(sink.GetRawImageData(), sink.GetRawImageData() + 64));
}

TEST(JpegWriter, ChunksAndReadBack)
{
    Image one(1, 1, kTexFormatRGB24);
    std::memset(one.GetImageData(), 100, 3);
    dynamic_array<std::uint8_t> small;
    ASSERT_TRUE(ConvertImageToJPGBuffer(one, small, 75));
    EXPECT_GT(small.size(), 0u);
    // Less than one chunk: the whole file has to come out of the final, partly filled buffer.
    EXPECT_LT(small.size(), kJPEGOutputChunkBytes);

    Image noise(256, 256, kTexFormatRGBA32);
    // Noise at quality 100 hardly compresses, which pushes the output past one chunk.
    std::vector<std::uint8_t> pixels = NoisePixels(256 * 256 * 4, 5);
    std::memcpy(noise.GetImageData(), pixels.data(), pixels.size());
    dynamic_array<std::uint8_t> large;
    ASSERT_TRUE(ConvertImageToJPGBuffer(noise, large, 100));
    EXPECT_GT(large.size(), kJPEGOutputChunkBytes); // full chunks, then the remainder
    // A JPEG starts with the marker FF D8 and ends with FF D9.
    EXPECT_EQ(0xFF, large[0]);
    EXPECT_EQ(0xD8, large[1]);
    EXPECT_EQ(0xD9, large[large.size() - 1]);

    // A flat picture with a bright top row survives the round trip with its row order.
    Image picture(16, 16, kTexFormatRGB24);
    std::memset(picture.GetImageData(), 20, 16 * 16 * 3);
    // Row 15 is the top of the image and thus row 0 of the file; a missing or doubled flip in
    // writer or loader would be caught only if it happened on one side.
    std::memset(picture.GetRowPtr(15), 230, 16 * 3);
    dynamic_array<std::uint8_t> bytes;
    ASSERT_TRUE(ConvertImageToJPGBuffer(picture, bytes, 95));
    MemoryTextureSink sink(1, 1, kTexFormatRGB24, false);
    ASSERT_TRUE(LoadJPEGIntoTexture(sink, bytes.data(), bytes.size(), false, nullptr));
    EXPECT_EQ(kTexFormatRGB24, sink.GetTextureFormat());
    // The bright row shares its 8 x 8 blocks with seven dark rows, so lossy coding smears the edge
    // a little and an exact comparison would fail.
    EXPECT_NEAR(230, SinkPixel(sink, 3, 15)[0], 12);
    EXPECT_NEAR(20, SinkPixel(sink, 3, 0)[0], 12);
}

TEST(JpegLoader, GreyTruncatedAndGarbage)
{
    std::vector<std::uint8_t> grey(8 * 8);
    for (int i = 0; i < 64; ++i)
        grey[i] = static_cast<std::uint8_t>(i * 4);
    std::vector<std::uint8_t> file = MakeJpegFixture(8, 8, 1, grey, 100);
    MemoryTextureSink sink(1, 1, kTexFormatRGB24, false);
    ASSERT_TRUE(LoadJPEGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    // Column 5 of file row 0 holds 5 * 4 = 20. A grey file has to spread that value to all three
    // channels.
    Rgba p = SinkPixel(sink, 5, 7); // file row 0
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[0], p[2]);
    EXPECT_NEAR(20, p[0], 3);

    std::vector<std::uint8_t> rgb = MakeJpegFixture(64, 64, 3, NoisePixels(64 * 64 * 3, 9), 90);
    // Unlike a cut PNG, a JPEG whose data ends early still loads: its header is intact, and
    // libjpeg fills in what is missing with a warning.
    std::vector<std::uint8_t> cut(rgb.begin(), rgb.begin() + rgb.size() / 2);
    ASSERT_TRUE(LoadJPEGIntoTexture(sink, cut.data(), cut.size(), false, nullptr));
    EXPECT_EQ(64, sink.GetDataWidth());

    MemoryTextureSink untouched(2, 2, kTexFormatRGB24, false);
    std::memset(untouched.GetRawImageData(), 0xAB, 12);
    std::vector<std::vector<std::uint8_t>> bad = {NoisePixels(500, 1), {0xFF, 0xD8, 0xFF}, {'G', 'I', 'F', '8', '9', 'a', 1}};
    for (const auto& bytes : bad)
    {
        EXPECT_FALSE(LoadJPEGIntoTexture(untouched, bytes.data(), bytes.size(), false, nullptr));
        // The buffer is 2 x 2 x 3 = 12 bytes, so index 11 is its last one.
        EXPECT_EQ(0xAB, untouched.GetRawImageData()[11]);
    }
}

// What `body` answered and how far the address space grew at its peak while it ran (-1 when the
// child did not report). The body runs in a child process, whose peak starts at its size when
// forked, so what ran before in this process does not hide the growth.
struct ChildRun
{
    bool answer;
    std::int64_t peakGrowth;
};
// The child works on a copy of this process, so changes the body makes to captured objects are
// lost here; only the ChildRun sent through the pipe comes back.
ChildRun RunInChild(const std::function<bool()>& body)
{
    // Reads one field of Linux's /proc/self/status, given in kilobytes; -1 if the file or the
    // field is not there.
    const auto readKilobytes = [](const char* field) {
        std::FILE* status = std::fopen("/proc/self/status", "r");
        char line[256];
        long long value = -1;
        while (status != nullptr && std::fgets(line, sizeof(line), status) != nullptr)
            if (std::strncmp(line, field, std::strlen(field)) == 0)
                value = std::atoll(line + std::strlen(field));
        if (status != nullptr)
            std::fclose(status);
        return value;
    };
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return {false, -1};
    const pid_t child = fork();
    if (child == 0)
    {
        const long long start = readKilobytes("VmPeak:");
        // The body runs here, between the two readings. VmPeak never falls, so memory freed again
        // before the second reading is still counted.
        ChildRun run{body(), 0};
        run.peakGrowth = (readKilobytes("VmPeak:") - start) * 1024;
        // _exit leaves without exit handlers or flushing inherited stdio buffers, so the child
        // neither repeats the parent's output nor continues the test run.
        _exit(write(pipeEnds[1], &run, sizeof(run)) == sizeof(run) ? 0 : 1);
    }
    // The parent must drop its copy of the write end before reading: if the child dies without an
    // answer, read then returns 0 instead of waiting forever.
    close(pipeEnds[1]);
    ChildRun run{false, -1};
    if (child < 0 || read(pipeEnds[0], &run, sizeof(run)) != sizeof(run))
        run = {false, -1};
    close(pipeEnds[0]);
    // Collects the finished child, which would otherwise remain as a zombie. A failed fork left
    // none to wait for.
    if (child > 0)
        waitpid(child, nullptr, 0);
    return run;
}

// A file may state any picture size in its frame header. No texture takes a side above 10000, so
// a larger statement is refused before the library sizes its buffers: a small progressive file
// stating 11000 x 11000 would otherwise make it reserve the coefficients of the whole picture
// (hundreds of megabytes) before the texture refused the size.
TEST(JpegLoader, RefusesStatedSizesNoTextureTakesBeforeDecoding)
{
    // Noise at full quality: enough bytes that the size passes the bytes-per-pixel check.
    const std::vector<std::uint8_t> file = MakeJpegFixture(160, 160, 3, NoisePixels(160 * 160 * 3, 3), 100, true);
    // 121,000,000 pixels / 4096 is 29541 bytes. The file has to be larger, or the 11000 square
    // case could be refused for too little data instead of for its sides.
    ASSERT_GT(file.size(), 11000u * 11000u / 4096u);
    struct Case
    {
        const char* name;
        int width, height;
        bool loads;
    };
    const Case cases[] = {
        {"as encoded", 160, 160, true},
        {"widest a texture takes", 10000, 16, true},
        {"tallest a texture takes", 16, 10000, true},
        {"one wider", 10001, 16, false},
        {"one taller", 16, 10001, false},
        {"11000 square", 11000, 11000, false},
    };
    for (const Case& c : cases)
    {
        // Only the stated size is changed; the compressed data remains that of the 160 x 160
        // picture in all cases.
        std::vector<std::uint8_t> stated = file;
        ASSERT_TRUE(SetJpegFrameSize(stated, c.width, c.height)) << c.name;
        MemoryTextureSink sink(1, 1, kTexFormatRGB24, false);
        const ChildRun run =
            RunInChild([&] { return LoadJPEGIntoTexture(sink, stated.data(), stated.size(), false, nullptr); });
        // A child that failed also answers false, which would look like a refusal; the growth of
        // -1 tells the two apart.
        ASSERT_GE(run.peakGrowth, 0) << c.name;
        EXPECT_EQ(run.answer, c.loads) << c.name;
        // The bound is 64 MiB. The largest accepted cases have 160,000 pixels and stay far below
        // it, while coefficients for 11000 x 11000 would not.
        EXPECT_LT(run.peakGrowth, std::int64_t(64) << 20) << c.name;
    }
}

// A progressive file decodes whole (its coefficients fit what its size allows).
TEST(JpegLoader, ProgressiveFileDecodes)
{
    std::vector<std::uint8_t> pixels(96 * 64 * 3);
    // Dividing by 3 gives the pixel and by 96 the row, so every channel is three times its file
    // row: 0 at the top, 63 * 3 = 189 at the bottom.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i / 3 / 96 * 3); // rows brighten downwards
    const std::vector<std::uint8_t> file = MakeJpegFixture(96, 64, 3, pixels, 95, true);
    MemoryTextureSink sink(1, 1, kTexFormatRGB24, false);
    ASSERT_TRUE(LoadJPEGIntoTexture(sink, file.data(), file.size(), false, nullptr));
    EXPECT_EQ(96, sink.GetDataWidth());
    EXPECT_EQ(64, sink.GetDataHeight());
    EXPECT_NEAR(0, SinkPixel(sink, 10, 63)[0], 4) << "file row 0";
    EXPECT_NEAR(189, SinkPixel(sink, 10, 0)[0], 4) << "file row 63";
}

TEST(ImageLoading, TargetFormatsPlaceholderAndReadableFlag)
{
    PngFixtureOptions rgb;
    rgb.width = 8;
    rgb.height = 8;
    // Red picture whose first file row is green.
    for (int i = 0; i < 64; ++i)
        rgb.pixels.insert(rgb.pixels.end(), {std::uint8_t(i < 8 ? 40 : 200), std::uint8_t(i < 8 ? 200 : 40), 40});
    std::vector<std::uint8_t> png = MakePngFixture(rgb);
    std::vector<std::uint8_t> jpeg = MakeJpegFixture(8, 8, 3, rgb.pixels, 90);
    struct Case
    {
        const char* name;
        const std::vector<std::uint8_t>* file;
        bool deviceDXT;
        bool mipMaps;
        TextureFormat expected;
    };
    // A device with DXT gets DXT5 for PNG and DXT1 for JPEG, which carries no alpha; without DXT
    // the results are ARGB32 and RGB24.
    const Case cases[] = {
        {"png_dxt", &png, true, true, kTexFormatDXT5},
        {"jpeg_dxt", &jpeg, true, false, kTexFormatDXT1},
        {"png_no_dxt_device", &png, false, false, kTexFormatARGB32},
        {"jpeg_no_dxt_device", &jpeg, false, true, kTexFormatRGB24},
    };
    for (const Case& c : cases)
    {
        MemoryTextureSink sink(4, 4, kTexFormatDXT1, c.mipMaps, c.deviceDXT);
        EXPECT_TRUE(LoadMemoryImageIntoTexture(sink, c.file->data(), c.file->size(), 2, true)) << c.name;
        EXPECT_EQ(c.expected, sink.GetTextureFormat()) << c.name;
        EXPECT_EQ(8, sink.GetDataWidth()) << c.name;
        EXPECT_FALSE(sink.IsReadable()) << c.name;
        // A rebuild is expected exactly for the uncompressed results, whether or not the sink was
        // made with mipmaps.
        EXPECT_EQ(c.expected != kTexFormatDXT1 && c.expected != kTexFormatDXT5, sink.GetLastApplyRebuiltMipMaps())
            << c.name;
        if (c.expected == kTexFormatDXT5)
        {
            // The compressed picture stays close to the file (first file row = image row 7).
            Rgba top = SinkPixel(sink, 2, 7), bottom = SinkPixel(sink, 2, 0);
            EXPECT_NEAR(200, top[1], 16) << c.name;
            EXPECT_NEAR(200, bottom[0], 16) << c.name;
            EXPECT_EQ(255, top[3]);
        }
    }

    const std::vector<std::vector<std::uint8_t>> garbage = {
        {1, 2, 3, 4, 5, 6, 7}, {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, NoisePixels(300, 4)};
    for (const auto& bytes : garbage)
    {
        MemoryTextureSink sink(4, 4, kTexFormatRGBA32, true);
        // Unreadable input still answers true: the caller gets a placeholder picture, so only the
        // texture's content reveals the failure.
        EXPECT_TRUE(LoadMemoryImageIntoTexture(sink, bytes.data(), bytes.size(), 0, false));
        EXPECT_EQ(kTexFormatRGB24, sink.GetTextureFormat());
        // The sink was created with mipmaps; the placeholder replaces that setting along with the
        // format.
        EXPECT_FALSE(sink.HasMipMap());
        EXPECT_TRUE(sink.IsReadable());
        EXPECT_EQ((Rgba{255, 255, 255, 255}), SinkPixel(sink, 0, 7));
        EXPECT_EQ((Rgba{255, 0, 0, 255}), SinkPixel(sink, 2, 7));
        EXPECT_EQ((Rgba{255, 0, 0, 255}), SinkPixel(sink, 3, 0));
        EXPECT_EQ((Rgba{255, 255, 255, 255}), SinkPixel(sink, 3, 2));
    }
}
} // namespace

namespace
{
TEST(PngWriter, SavesToFile)
{
    Image image(3, 2, kTexFormatRGB24);
    std::memset(image.GetImageData(), 90, 18);
    // Creating an empty file first yields a usable path, and the save then has to overwrite an
    // existing file.
    std::string path = WriteTemporaryFile("saved.png", {});
    ASSERT_TRUE(SaveImageAsPNGFile(image, path.c_str()));
    EXPECT_EQ(0, std::system(("pngcheck -q " + path + " > /dev/null").c_str()));
    std::remove(path.c_str());
    EXPECT_FALSE(SaveImageAsPNGFile(image, "/nonexistent-folder/x.png"));
    // The path was writable a moment ago, so the refusal here comes from the image reference,
    // which holds no picture.
    EXPECT_FALSE(SaveImageAsPNGFile(ImageReference(), path.c_str()));
}
} // namespace
