// Block decoders against Mesa's: random blocks are uploaded as compressed textures to a headless
// GL context (software rasteriser) and read back decoded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
// No GL header is included, so these signatures are written by hand. They must match the GL entry
// points in return type, parameter order and width, because the cast in Get hides any mismatch
// from the compiler.
typedef unsigned GLenumValue;
typedef void (*GenTexturesFunction)(int, unsigned*);
typedef void (*DeleteTexturesFunction)(int, const unsigned*);
typedef void (*BindTextureFunction)(GLenumValue, unsigned);
typedef void (*CompressedTexImage2DFunction)(GLenumValue, int, GLenumValue, int, int, int, int, const void*);
typedef void (*GetTexImageFunction)(GLenumValue, int, GLenumValue, GLenumValue, void*);
typedef void (*PixelStoreiFunction)(GLenumValue, int);
typedef GLenumValue (*GetErrorFunction)();

const GLenumValue kGLTexture2D = 0x0DE1, kGLRGBA = 0x1908, kGLUnsignedByte = 0x1401, kGLPackAlignment = 0x0D05;

// One format under comparison: the same blocks go to the driver as glFormat and to the local
// decoder as format, so both fields must name the same encoding.
struct OracleCase
{
    const char* name;
    TextureFormat format;
    GLenumValue glFormat;
    // Bytes per 4 x 4 block. It sizes the upload: 64 x 64 texels are 256 blocks, so 2048 bytes at
    // 8 and 4096 at 16.
    int blockBytes;
    int colourTolerance; // largest red, green or blue difference accepted
    int alphaTolerance;
};

// Measured on Mesa's software rasteriser over these random blocks: its S3TC decoder rounds the
// interpolated colour steps differently from the truncating arithmetic used here (at most 1 per
// channel) and computes the DXT5 alpha ramp with its own rounding (at most 2); ETC2 colour and
// the EAC alpha of ETC2 RGBA8 agree exactly.
const OracleCase kOracleCases[] = {
    {"dxt1", kTexFormatDXT1, 0x83F1, 8, 1, 0},
    {"dxt3", kTexFormatDXT3, 0x83F2, 16, 1, 0},
    {"dxt5", kTexFormatDXT5, 0x83F3, 16, 1, 2},
    {"etc2_rgb", kTexFormatETC2_RGB, 0x9274, 8, 0, 0},
    {"etc2_rgba1", kTexFormatETC2_RGBA1, 0x9276, 8, 0, 0},
    {"etc2_rgba8", kTexFormatETC2_RGBA8, 0x9278, 16, 0, 0},
};

// Each test runs on its own fixture object and so on its own GL context, which must exist before
// an entry point is called.
class DecoderOracle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A machine that cannot create the context reports the tests as skipped, not failed, and
        // the skip keeps the test body from running.
        if (!m_Context.Create(HeadlessGLApi::DesktopCompatibility, 16, 16))
            GTEST_SKIP() << "no headless GL context: " << m_Context.LastError();
    }
    template <typename T>
    T Get(const char* name)
    {
        return reinterpret_cast<T>(HeadlessGLContext::GetProcAddress(name));
    }
    HeadlessGLContext m_Context;
};

// Both decoders work from the same bytes, and each format is judged by its largest single
// difference, kept apart for colour and alpha.
TEST_F(DecoderOracle, RandomBlocksDecodeLikeMesa)
{
    auto genTextures = Get<GenTexturesFunction>("glGenTextures");
    auto deleteTextures = Get<DeleteTexturesFunction>("glDeleteTextures");
    auto bindTexture = Get<BindTextureFunction>("glBindTexture");
    auto compressedTexImage2D = Get<CompressedTexImage2DFunction>("glCompressedTexImage2D");
    auto getTexImage = Get<GetTexImageFunction>("glGetTexImage");
    auto pixelStorei = Get<PixelStoreiFunction>("glPixelStorei");
    auto getError = Get<GetErrorFunction>("glGetError");
    ASSERT_TRUE(genTextures && bindTexture && compressedTexImage2D && getTexImage && pixelStorei && getError);
    // Rows come back without padding, which the flat byte-by-byte comparison below relies on.
    pixelStorei(kGLPackAlignment, 1);
    const int size = 64;
    for (const OracleCase& c : kOracleCases)
    {
        // The seed varies with the format alone, so every format gets its own noise and a failure
        // can be repeated.
        std::vector<std::uint8_t> blocks = NoisePixels((size / 4) * (size / 4) * c.blockBytes, 1234u + c.format);
        unsigned texture = 0;
        genTextures(1, &texture);
        bindTexture(kGLTexture2D, texture);
        // glGetError hands out one recorded error per call, so it is called until it answers 0;
        // otherwise an older error would be blamed on the upload.
        while (getError() != 0)
        {
        }
        // GL rejects the upload unless the byte count fits the format and size exactly, so a wrong
        // blockBytes shows up as an error here.
        compressedTexImage2D(kGLTexture2D, 0, c.glFormat, size, size, 0, int(blocks.size()), blocks.data());
        if (getError() != 0)
        {
            deleteTextures(1, &texture);
            ADD_FAILURE() << c.name << ": the driver refused the compressed upload";
            continue;
        }
        std::vector<std::uint8_t> mesa(size * size * 4), ours(size * size * 4);
        getTexImage(kGLTexture2D, 0, kGLRGBA, kGLUnsignedByte, mesa.data());
        // The texture is released before the assertion below, which leaves the function when it
        // fails.
        deleteTextures(1, &texture);
        ASSERT_TRUE(DecompressNativeTextureFormat(c.format, size, size, blocks.data(), size, size, ours.data()));
        int largestColour = 0, largestAlpha = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            int d = std::abs(int(ours[i]) - int(mesa[i]));
            // Every fourth byte is alpha: i = 4 is the red of the second texel and i = 7 its
            // alpha.
            int& largest = (i % 4 == 3) ? largestAlpha : largestColour;
            largest = std::max(largest, d);
        }
        EXPECT_LE(largestColour, c.colourTolerance) << c.name;
        EXPECT_LE(largestAlpha, c.alphaTolerance) << c.name;
    }
}

// EAC R11 read back as 16-bit red: unsigned 11-bit values widen by bit replication.
TEST_F(DecoderOracle, EacR11BlocksDecodeLikeMesa)
{
    auto genTextures = Get<GenTexturesFunction>("glGenTextures");
    auto deleteTextures = Get<DeleteTexturesFunction>("glDeleteTextures");
    auto bindTexture = Get<BindTextureFunction>("glBindTexture");
    auto compressedTexImage2D = Get<CompressedTexImage2DFunction>("glCompressedTexImage2D");
    auto getTexImage = Get<GetTexImageFunction>("glGetTexImage");
    auto pixelStorei = Get<PixelStoreiFunction>("glPixelStorei");
    auto getError = Get<GetErrorFunction>("glGetError");
    pixelStorei(kGLPackAlignment, 1);
    const int size = 32, blocksPerRow = size / 4;
    std::vector<std::uint8_t> blocks = NoisePixels(blocksPerRow * blocksPerRow * 8, 77);
    unsigned texture = 0;
    genTextures(1, &texture);
    bindTexture(kGLTexture2D, texture);
    while (getError() != 0)
    {
    }
    compressedTexImage2D(kGLTexture2D, 0, 0x9270, size, size, 0, int(blocks.size()), blocks.data());
    // There is no further format to go on to, so a refused upload ends the test here.
    ASSERT_EQ(0u, getError());
    std::vector<std::uint16_t> mesa(size * size);
    getTexImage(kGLTexture2D, 0, 0x1903 /* GL_RED */, 0x1403 /* GL_UNSIGNED_SHORT */, mesa.data());
    deleteTextures(1, &texture);
    int mismatches = 0;
    for (int b = 0; b < blocksPerRow * blocksPerRow; ++b)
    {
        std::int16_t values[16];
        DecodeEACR11Block(blocks.data() + b * 8, false, values);
        for (int t = 0; t < 16; ++t)
        {
            // Blocks run left to right, then down, and so do the texels inside a block. Block 9,
            // texel 6 gives x = 1 * 4 + 2 = 6 and y = 1 * 4 + 1 = 5, which is entry 5 * 32 + 6 =
            // 166 of the read-back.
            int x = (b % blocksPerRow) * 4 + t % 4, y = (b / blocksPerRow) * 4 + t / 4;
            // The top 5 of the 11 bits refill the low end, so full scale stays full scale: 2047
            // becomes 65504 | 31 = 65535, and 1024 becomes 32768 | 16 = 32784.
            int widened = (values[t] << 5) | (values[t] >> 6);
            mismatches += widened != mesa[y * size + x] ? 1 : 0;
        }
    }
    EXPECT_EQ(0, mismatches);
}

// Signed EAC R11 read back as signed 16-bit red: the magnitude widens by bit replication.
TEST_F(DecoderOracle, SignedEacR11BlocksDecodeLikeMesa)
{
    auto genTextures = Get<GenTexturesFunction>("glGenTextures");
    auto deleteTextures = Get<DeleteTexturesFunction>("glDeleteTextures");
    auto bindTexture = Get<BindTextureFunction>("glBindTexture");
    auto compressedTexImage2D = Get<CompressedTexImage2DFunction>("glCompressedTexImage2D");
    auto getTexImage = Get<GetTexImageFunction>("glGetTexImage");
    auto pixelStorei = Get<PixelStoreiFunction>("glPixelStorei");
    auto getError = Get<GetErrorFunction>("glGetError");
    pixelStorei(kGLPackAlignment, 1);
    const int size = 32, blocksPerRow = size / 4;
    std::vector<std::uint8_t> blocks = NoisePixels(blocksPerRow * blocksPerRow * 8, 78);
    unsigned texture = 0;
    genTextures(1, &texture);
    bindTexture(kGLTexture2D, texture);
    while (getError() != 0)
    {
    }
    compressedTexImage2D(kGLTexture2D, 0, 0x9271, size, size, 0, int(blocks.size()), blocks.data());
    ASSERT_EQ(0u, getError());
    std::vector<std::int16_t> mesa(size * size);
    getTexImage(kGLTexture2D, 0, 0x1903 /* GL_RED */, 0x1402 /* GL_SHORT */, mesa.data());
    deleteTextures(1, &texture);
    int mismatches = 0;
    for (int b = 0; b < blocksPerRow * blocksPerRow; ++b)
    {
        std::int16_t values[16];
        DecodeEACR11Block(blocks.data() + b * 8, true, values);
        for (int t = 0; t < 16; ++t)
        {
            int x = (b % blocksPerRow) * 4 + t % 4, y = (b / blocksPerRow) * 4 + t / 4;
            // Sign and magnitude are split because shifting a negative value right rounds away
            // from zero and would spoil the replicated low bits. With 10 magnitude bits, 1023
            // becomes 32736 | 31 = 32767 and -1023 becomes -32767.
            int v = values[t], magnitude = v < 0 ? -v : v;
            int widened = ((magnitude << 5) | (magnitude >> 5)) * (v < 0 ? -1 : 1);
            // Only the first three mismatches are printed with their values; the count is raised
            // after this check, and the rest show up in the final total.
            if (widened != mesa[y * size + x] && mismatches < 3)
                ADD_FAILURE() << v << " -> mesa " << mesa[y * size + x];
            mismatches += widened != mesa[y * size + x] ? 1 : 0;
        }
    }
    EXPECT_EQ(0, mismatches);
}
} // namespace
