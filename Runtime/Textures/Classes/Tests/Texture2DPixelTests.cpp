/*
 * Checks the pixel side of 2D textures: reading and writing colours, reading back from the device,
 * compressing, and encoding and loading image files. MakeFilled supplies textures with repeatable
 * noise, and a test compares bytes, messages or recorded device calls with what it expects.
 * Refused calls are checked twice where it matters, once for the message and once for pixels left
 * as they were. ReadPixelsArguments consumes the recorded calls, so each use sees only what
 * happened since the one before. The encoding test runs external command line tools on temporary
 * files.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
// What a refused pixel read returns in place of a colour.
const ColorRGBA kWhite(1, 1, 1, 1);

Texture2D* MakeFilled(ScopedTextureRuntime& runtime, int width, int height, TextureFormat format, bool mips,
                      std::uint32_t seed = 1)
{
    Texture2D* texture = runtime.MakeTexture2D();
    EXPECT_TRUE(texture->InitTexture(width, height, format, mips ? kTextureCreateMipMaps : 0, 1, 0));
    // The size covers the whole mip chain, so each level holds noise. The same seed gives the same
    // bytes, which keeps failures repeatable.
    std::vector<std::uint8_t> noise = NoisePixels(std::size_t(texture->GetImageDataSize()), seed);
    std::memcpy(texture->GetRawImageData(), noise.data(), noise.size());
    return texture;
}

TEST(Texture2DPixels, UndefinedImagesNameTheHighestValidIndex)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeFilled(runtime, 4, 4, kTexFormatRGBA32, false);
    // 4 x 4 pixels of 4 bytes are 64 bytes, the whole image, kept to show that the refused writes
    // changed nothing.
    const std::vector<std::uint8_t> before(texture->GetImageData(), texture->GetImageData() + 64);
    ColorRGBA block[4];
    struct Case
    {
        const char* name;
        std::function<void()> call;
    };
    // The texture has a single image, so 1 is the first index past the end and -1 lies before the
    // start. The blocks and arrays are valid, which leaves the image index as the only reason to
    // refuse.
    const Case cases[] = {
        {"GetPixel", [&] { EXPECT_EQ(texture->GetPixel(1, 0, 0), kWhite); }},
        {"GetPixelBilinear", [&] { EXPECT_EQ(texture->GetPixelBilinear(1, 0.5f, 0.5f), kWhite); }},
        {"SetPixel", [&] { texture->SetPixel(1, 0, 0, ColorRGBA(0, 0, 0, 0)); }},
        {"GetPixels", [&] { EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, block, 4, 0, 1)); }},
        {"SetPixels", [&] { texture->SetPixels(0, 0, 2, 2, block, 4, 0, -1); }},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        c.call();
        EXPECT_TRUE(log.Contains(std::string(c.name) + " called on an undefined image (valid values are 0 - 0"))
            << c.name;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(texture->GetImageData(), texture->GetImageData() + 64), before);
}

TEST(Texture2DPixels, ReadabilityAndMipLevels)
{
    ScopedTextureRuntime runtime;
    // The larger side sets the chain: 100, 50, 25, 12, 6, 3 and 1 make 7 levels, with 0 to 6 as
    // valid indices.
    Texture2D* texture = MakeFilled(runtime, 100, 60, kTexFormatRGBA32, true);
    ASSERT_EQ(texture->CountDataMipmaps(), 7);
    ColorRGBA one[1];
    // A 1 x 1 block at the origin fits into each level, even the last.
    for (int level = 0; level < 7; ++level)
        EXPECT_TRUE(texture->GetPixels(0, 0, 1, 1, one, 1, level, 0)) << level;
    {
        LogCapture log;
        EXPECT_FALSE(texture->GetPixels(0, 0, 1, 1, one, 1, 7, 0));
        texture->SetPixels(0, 0, 1, 1, one, 1, -1, 0);
        EXPECT_EQ(log.CountContaining("Invalid mip level"), 2);
    }
    {
        LogCapture log;
        // The block holds 2 x 2 = 4 colours and the array has room for 1.
        EXPECT_FALSE(texture->GetPixels(0, 0, 2, 2, one, 1, 0, 0)) << "a short output array is refused";
    }

    // Without InitTexture the texture has no pixels; the read reports that by name and still
    // returns a colour.
    Texture2D* empty = runtime.MakeTexture2D();
    {
        LogCapture log;
        empty->SetName("blank");
        EXPECT_EQ(empty->GetPixel(0, 0, 0), kWhite);
        EXPECT_TRUE(log.Contains("Texture 'blank' has no data"));
    }
    empty->SetIsReadable(false);
    {
        LogCapture log;
        // This texture is neither readable nor filled, and the arrays have a count of 0. A block
        // with no width or no height still succeeds in silence, so a caller may pass one without
        // testing for it.
        empty->SetPixels(0, 0, 0, 4, one, 0, 0, 0);
        EXPECT_TRUE(empty->GetPixels(0, 0, 4, 0, one, 0, 0, 0));
        EXPECT_EQ(log.Count(), 0u) << "an empty block does nothing before any check";
    }
}

TEST(Texture2DPixels, SetPixels32NeedsTheExactCount)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeFilled(runtime, 4, 4, kTexFormatRGBA32, false);
    const std::vector<std::uint8_t> before(texture->GetImageData(), texture->GetImageData() + 64);
    std::vector<ColorRGBA8> colours(16, ColorRGBA8(1, 2, 3, 4));
    LogCapture log;
    // One colour short of 4 x 4 = 16: nothing is written, not even the 15 given, and nothing is
    // logged.
    texture->SetPixels32(0, colours.data(), 15);
    EXPECT_EQ(std::vector<std::uint8_t>(texture->GetImageData(), texture->GetImageData() + 64), before);
    EXPECT_EQ(log.Count(), 0u);
    texture->SetPixels32(0, colours.data(), 16);
    std::vector<ColorRGBA8> out(16);
    ASSERT_TRUE(texture->GetPixels32(0, out.data(), 16));
    EXPECT_EQ(out[15].b, 3);
    EXPECT_FALSE(texture->GetPixels32(0, out.data(), 15)) << "a short output array is refused";
}

TEST(Texture2DPixels, GetPixels32OnBlockFormats)
{
    ScopedTextureRuntime runtime;
    Texture2D* dxt = MakeFilled(runtime, 16, 16, kTexFormatDXT1, true, 3);
    // Level 2 is 4 x 4: one block, decoded straight into the output.
    std::vector<ColorRGBA8> level2(16);
    ASSERT_TRUE(dxt->GetPixels32(2, level2.data(), 16));
    std::uint8_t expected[64];
    // Level 2 starts after the 16 blocks of level 0 and the 4 of level 1, at 20 * 8 = 160 bytes.
    // The third argument lays the decoded rows out 4 pixels apart.
    DecodeDXT1Block(dxt->GetImageData() + CalculateMipMapOffset(16, 16, kTexFormatDXT1, 2), expected, 4);
    EXPECT_EQ(0, std::memcmp(level2.data(), expected, 64));
    // Levels 3 and 4 (2 x 2 and 1 x 1) are smaller than a block: only their own pixels are written
    // (an exact-size array; the sanitizer build catches a write beyond it).
    std::vector<ColorRGBA8> level3(4);
    ASSERT_TRUE(dxt->GetPixels32(3, level3.data(), 4));
    DecodeDXT1Block(dxt->GetImageData() + CalculateMipMapOffset(16, 16, kTexFormatDXT1, 3), expected, 4);
    // A level 3 row is 2 pixels or 8 bytes, while the decoded block has rows of 4 pixels or 16
    // bytes. The second row is therefore at pixel 2 in the output but at byte 16 in the block.
    EXPECT_EQ(0, std::memcmp(&level3[0], expected, 8));
    EXPECT_EQ(0, std::memcmp(&level3[2], expected + 16, 8));
    std::vector<ColorRGBA8> level4(1);
    ASSERT_TRUE(dxt->GetPixels32(4, level4.data(), 1));
    EXPECT_FALSE(dxt->GetPixels32(5, level4.data(), 1)) << "beyond the last level";

    Texture2D* etc = MakeFilled(runtime, 8, 8, kTexFormatETC_RGB4, false);
    // The 9s are a marker. The call returns true for this format all the same, so its result does
    // not tell a caller that pixels were written.
    std::vector<ColorRGBA8> out(64, ColorRGBA8(9, 9, 9, 9));
    EXPECT_TRUE(etc->GetPixels32(0, out.data(), 64));
    EXPECT_EQ(out[0].r, 9) << "a format without a decoder leaves the output";
}

// Returns the arguments of the first recorded read, or "none". TakeCalls also empties the record,
// so a test must ask after each read it wants to see, and a "none" speaks only for the time since
// the last call.
std::string ReadPixelsArguments(ScopedTextureRuntime& runtime)
{
    for (const RecordedGfxCall& call : runtime.device.TakeCalls())
        if (std::string(call.name) == "ReadPixelsIntoImage")
            return call.arguments;
    return "none";
}

TEST(Texture2DReadBack, ClipsAndChecksFormatsPerRenderer)
{
    ScopedTextureRuntime runtime;
    runtime.device.SetFrameOpenForTests(true);
    Texture2D* texture = MakeFilled(runtime, 128, 64, kTexFormatARGB32, false);
    // The source runs from -10 to 90, so the 10 columns left of the edge are cut and 90 remain.
    // The destination stays at 0, 0.
    texture->ReadPixels(0, -10, 0, 100, 10, 0, 0, false, false);
    EXPECT_EQ(ReadPixelsArguments(runtime), "ref, 0, 0, 90, 10, 0, 0");
    // From 100, 50 the 128 x 64 texture has room for 128 - 100 = 28 columns and 64 - 50 = 14 rows,
    // which cuts the size of 500.
    texture->ReadPixels(0, 0, 0, 500, 500, 100, 50, false, false);
    EXPECT_EQ(ReadPixelsArguments(runtime), "ref, 0, 0, 28, 14, 100, 50");

    {
        LogCapture log;
        // Column 128 is the first one outside the texture, so nothing is left to read; a negative
        // width and an undefined image end the call as well.
        texture->ReadPixels(0, 0, 0, 4, 4, 128, 0, false, false);
        texture->ReadPixels(0, 0, 0, -1, 4, 0, 0, false, false);
        texture->ReadPixels(1, 0, 0, 4, 4, 0, 0, false, false);
        EXPECT_TRUE(log.Contains("Trying to read pixels out of bounds"));
        EXPECT_TRUE(log.Contains("Negative read pixels rectangle width|height"));
        EXPECT_TRUE(log.Contains("ReadPixels called on undefined image 1 (valid values are 0 - 0"));
        EXPECT_EQ(ReadPixelsArguments(runtime), "none");
    }
    {
        runtime.device.SetFrameOpenForTests(false);
        LogCapture log;
        texture->ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false);
        EXPECT_TRUE(log.Contains("while not inside drawing frame."));
        EXPECT_EQ(ReadPixelsArguments(runtime), "ref, 0, 0, 4, 4, 0, 0") << "the read goes on after the message";
        runtime.device.SetFrameOpenForTests(true);
    }

    Texture2D* alpha = MakeFilled(runtime, 8, 8, kTexFormatAlpha8, false);
    struct Case
    {
        GfxDeviceRenderer renderer;
        bool reads;
    };
    // The same Alpha8 texture is read under each renderer, so only the renderer decides between a
    // device read and the message.
    const Case cases[] = {{kGfxRendererOpenGLES20, true},
                          {kGfxRendererOpenGLES30, true},
                          {kGfxRendererOpenGLES20Desktop, false},
                          {GfxDeviceRenderer(0), false},
                          {GfxDeviceRenderer(2), false}};
    for (const Case& c : cases)
    {
        runtime.device.SetRendererForTests(c.renderer);
        LogCapture log;
        alpha->ReadPixels(0, 0, 0, 8, 8, 0, 0, false, false);
        // Exactly one of the two must happen: a read without the message, or the message without a
        // read.
        EXPECT_EQ(ReadPixelsArguments(runtime) != "none", c.reads) << c.renderer;
        EXPECT_EQ(log.Contains("Unsupported image format - the texture needs to be ARGB32 or RGB24"), !c.reads)
            << c.renderer;
    }
}

// A script's log handler runs inside every report, and may destroy the texture being worked on:
// an operation that reports and then goes on must end once its texture is gone.
TEST(TextureLogHandler, AHandlerThatDestroysTheTextureEndsTheOperationThatReported)
{
    ScopedTextureRuntime runtime;
    runtime.device.SetFrameOpenForTests(false);
    struct Case
    {
        const char* name;
        std::function<Texture2D*()> make;
        std::function<void(Texture2D&)> run;
        const char* laterMessage; // reported only when the operation went on
    };
    const Case cases[] = {
        {"ReadPixels outside a frame", [&] { return MakeFilled(runtime, 4, 4, kTexFormatARGB32, false); },
         [](Texture2D& t) { t.ReadPixels(0, 0, 0, 4, 4, 0, 0, false, false); },
         "Unable to retrieve image reference"},
        {"upload of a cube map short of faces",
         [&] {
             Cubemap* cube = runtime.Make<Cubemap>();
             // The qualified call initializes the cube map as a plain texture with 5 images, one
             // short of six faces, so that the upload finds something to report.
             EXPECT_TRUE(cube->Texture2D::InitTexture(4, 4, kTexFormatRGBA32, 0, 5, 0));
             return cube;
         },
         [](Texture2D& t) { t.ApplyKeepMip(); }, "Cubemap data does not hold six faces"},
    };
    for (const Case& c : cases)
    {
        // The texture is made before the handler is installed, so only the operation under test
        // can trigger it.
        Texture2D* texture = c.make();
        runtime.device.ClearCalls();
        LogCapture log;
        {
            // The inner block ends the handler's life before the checks. From here on the texture
            // may be gone, so the checks look only at the device's calls and the log, not at the
            // pointer.
            ScopedDestroyingLogHandler handler(texture);
            c.run(*texture);
            EXPECT_TRUE(handler.Ran()) << c.name;
        }
        EXPECT_EQ(ReadPixelsArguments(runtime), "none") << c.name;
        EXPECT_FALSE(log.Contains(c.laterMessage)) << c.name;
    }
}

TEST(Texture2DCompress, TurnsUncompressedTexturesIntoDXT)
{
    ScopedTextureRuntime runtime;
    runtime.caps.Apply(GraphicsCapsPreset::kDesktop);
    Texture2D* rgb = MakeFilled(runtime, 16, 16, kTexFormatRGB24, true);
    // The format without alpha becomes DXT1 and the one with alpha below becomes DXT5; the mip
    // chain and the image count are kept.
    rgb->Compress(false);
    EXPECT_EQ(rgb->GetTextureFormat(), kTexFormatDXT1);
    EXPECT_EQ(rgb->CountDataMipmaps(), 5);
    EXPECT_EQ(rgb->GetImageCount(), 1);
    // Levels of 16, 8, 4, 2 and 1 pixels take 16 + 4 + 1 + 1 + 1 = 23 blocks of 8 bytes, 184 bytes
    // in all, since a level smaller than a block still fills one.
    EXPECT_EQ(rgb->GetImageDataSize(), CalculateImageMipMapSize(16, 16, kTexFormatDXT1));

    Texture2D* argb = MakeFilled(runtime, 8, 8, kTexFormatARGB32, false);
    argb->Compress(true);
    EXPECT_EQ(argb->GetTextureFormat(), kTexFormatDXT5);
    EXPECT_EQ(argb->CountDataMipmaps(), 1);

    // A device without compressed formats leaves the texture in the format it had.
    runtime.caps.Apply(GraphicsCapsPreset::kNoCompression);
    Texture2D* kept = MakeFilled(runtime, 8, 8, kTexFormatARGB32, false);
    kept->Compress(false);
    EXPECT_EQ(kept->GetTextureFormat(), kTexFormatARGB32);

    kept->SetIsReadable(false);
    LogCapture log;
    kept->Compress(false);
    EXPECT_EQ(log.CountContaining("is not readable, Compress will not work."), 1);
}

// Writes an empty file to get a usable path, which a command line tool then fills.
std::string TemporaryPath(const std::string& name)
{
    return WriteTemporaryFile(name, {});
}

TEST(Texture2DEncoding, PngAndJpegPassOutsideTools)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = MakeFilled(runtime, 5, 3, kTexFormatRGBA32, false, 11);
    dynamic_array<std::uint8_t> png;
    ASSERT_TRUE(texture->EncodeToPNG(png));
    const std::string pngPath = WriteTemporaryFile("encoded.png", std::vector<std::uint8_t>(png.begin(), png.end()));
    EXPECT_EQ(0, std::system(("pngcheck -q " + pngPath + " > /dev/null").c_str()));

    // The same pixels as a PAM file, top row (the texture's last) first.
    std::string pam = "P7\nWIDTH 5\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<std::uint8_t> reference(pam.begin(), pam.end());
    // A row is 5 pixels of 4 bytes, or 20 bytes. PAM stores the top row first and the texture its
    // bottom row first, so the rows are added from 2 down to 0.
    for (int row = 2; row >= 0; --row)
        reference.insert(reference.end(), texture->GetImageData() + row * 20, texture->GetImageData() + row * 20 + 20);
    const std::string pamPath = WriteTemporaryFile("reference.pam", reference);
    const std::string aePath = TemporaryPath("ae.txt");
    // The tool prints its count of differing pixels to the error stream, which is why that stream
    // goes to the file. Its exit status is not looked at; the count read below decides.
    std::system(("compare -metric AE " + pngPath + " " + pamPath + " null: 2> " + aePath).c_str());
    std::FILE* ae = std::fopen(aePath.c_str(), "r");
    ASSERT_NE(ae, nullptr);
    char text[64] = "";
    ASSERT_NE(std::fgets(text, sizeof(text), ae), nullptr);
    std::fclose(ae);
    EXPECT_EQ(std::string(text).substr(0, 1), "0") << text;

    dynamic_array<std::uint8_t> jpg;
    Texture2D* rgb = MakeFilled(runtime, 16, 8, kTexFormatRGB24, false, 12);
    ASSERT_TRUE(rgb->EncodeToJPG(jpg, 75));
    const std::string jpgPath = WriteTemporaryFile("encoded.jpg", std::vector<std::uint8_t>(jpg.begin(), jpg.end()));
    const std::string ppmPath = TemporaryPath("decoded.ppm");
    // JPEG loses detail, so the pixels are not compared. The decoded file only has to be a binary
    // colour image of the right size, which its first two lines tell.
    EXPECT_EQ(0, std::system(("djpeg -outfile " + ppmPath + " " + jpgPath).c_str()));
    std::FILE* ppm = std::fopen(ppmPath.c_str(), "rb");
    ASSERT_NE(ppm, nullptr);
    ASSERT_NE(std::fgets(text, sizeof(text), ppm), nullptr);
    EXPECT_EQ(std::string(text), "P6\n");
    ASSERT_NE(std::fgets(text, sizeof(text), ppm), nullptr);
    EXPECT_EQ(std::string(text), "16 8\n");
    std::fclose(ppm);
    for (const std::string& path : {pngPath, pamPath, aePath, jpgPath, ppmPath})
        std::remove(path.c_str());

    // Block formats are not encoded; the call fails with a message instead of decoding them first.
    Texture2D* dxt = MakeFilled(runtime, 8, 8, kTexFormatDXT5, false);
    LogCapture log;
    dynamic_array<std::uint8_t> none;
    EXPECT_FALSE(dxt->EncodeToPNG(none));
    EXPECT_TRUE(log.Contains("Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8"));
}

TEST(Texture2DEncoding, LoadImageFillsARealTexture)
{
    ScopedTextureRuntime runtime;
    PngFixtureOptions options;
    // Colour type 6 is RGBA in a PNG, so 4 x 4 pixels need 4 * 4 * 4 bytes.
    options.colorType = 6;
    options.pixels = NoisePixels(4 * 4 * 4, 5);
    const std::vector<std::uint8_t> png = MakePngFixture(options);
    const std::vector<std::uint8_t> jpeg = MakeJpegFixture(8, 8, 3, NoisePixels(8 * 8 * 3, 6), 90);
    const std::vector<std::uint8_t> garbage = NoisePixels(100, 7);
    struct Case
    {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        TextureFormat format;
        std::int64_t size;
    };
    // The sizes are 4 * 4 * 4 = 64 and 8 * 8 * 3 = 192 bytes. Bytes that are no image still leave
    // a usable RGB24 texture of 192 bytes, so a failed load replaces the old contents too.
    const Case cases[] = {{"png", &png, kTexFormatARGB32, 64},
                          {"jpeg", &jpeg, kTexFormatRGB24, 192},
                          {"garbage", &garbage, kTexFormatRGB24, 192}};
    for (const Case& c : cases)
    {
        Texture2D* texture = runtime.MakeTexture2D();
        // Starts with a size and format that differ from the results, so that a load which changed
        // nothing would fail.
        ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatARGB32, 0, 1, 0));
        texture->LoadImage(c.bytes->data(), c.bytes->size());
        EXPECT_EQ(texture->GetTextureFormat(), c.format) << c.name;
        EXPECT_EQ(texture->GetImageDataSize(), c.size) << c.name;
    }

    // A texture in a DXT format keeps one when the device samples DXT.
    runtime.caps.caps.hasS3TCCompression = true;
    Texture2D* dxt = runtime.MakeTexture2D();
    ASSERT_TRUE(dxt->InitTexture(4, 4, kTexFormatDXT5, 0, 1, 0));
    dxt->LoadImage(png.data(), png.size());
    EXPECT_EQ(dxt->GetTextureFormat(), kTexFormatDXT5);
    // 4 x 4 pixels are a single DXT5 block of 16 bytes.
    EXPECT_EQ(dxt->GetImageDataSize(), 16);
}

TEST(Texture2DEncoding, LoadImageIntoATextureThatDroppedItsPixelsLoadsTheImage)
{
    ScopedTextureRuntime runtime;
    runtime.caps.caps.hasS3TCCompression = true;
    PngFixtureOptions options;
    options.colorType = 6;
    options.pixels = NoisePixels(4 * 4 * 4, 5);
    const std::vector<std::uint8_t> png = MakePngFixture(options);
    const std::vector<std::uint8_t> jpeg = MakeJpegFixture(8, 8, 3, NoisePixels(8 * 8 * 3, 6), 90);
    struct Case
    {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        int size;
        TextureFormat format;
    };
    // Each texture already has the size and format its loader gives the image.
    const Case cases[] = {{"png", &png, 4, kTexFormatARGB32},
                          {"jpeg", &jpeg, 8, kTexFormatRGB24},
                          {"jpeg compressed", &jpeg, 8, kTexFormatDXT1}};
    for (const Case& c : cases)
    {
        std::vector<UInt8> uploaded[2];
        // The texture that keeps its pixels goes first and gives the reference in slot 0; the bool
        // itself is the index.
        for (bool dropped : {false, true})
        {
            Texture2D* texture = runtime.MakeTexture2D();
            ASSERT_TRUE(texture->InitTexture(c.size, c.size, c.format, 0, 1, 0));
            // Uploads the texture and then drops its pixels from memory, which the assertion below
            // confirms before the load.
            if (dropped)
                texture->Apply(false, true);
            ASSERT_EQ(texture->HasImageData(), !dropped) << c.name;
            texture->LoadImage(c.bytes->data(), c.bytes->size());
            ASSERT_FALSE(runtime.device.uploads.empty());
            // The dropping Apply may have recorded an upload of its own, so the last entry is
            // taken as the one from LoadImage.
            uploaded[dropped] = runtime.device.uploads.back().bytes;
        }
        EXPECT_EQ(uploaded[1], uploaded[0]) << c.name << ": the same pixels as a texture that kept its own";
    }
}
} // namespace
