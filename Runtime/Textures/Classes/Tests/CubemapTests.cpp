#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Image.h"

namespace
{
TEST(CubemapStorage, InitTextureAsksForSquarePowerOfTwoFacesAndAlwaysMakesSix)
{
    ScopedTextureRuntime runtime;
    struct Case
    {
        int width, height;
        const char* message;
    };
    const Case cases[] = {
        {64, 32, "Cubemap faces must be square"},
        {48, 48, "Texture has non-power of two size"},
        {16, 12, "Texture has non-power of two size"},
    };
    for (const Case& c : cases)
    {
        Cubemap* cubemap = runtime.Make<Cubemap>();
        LogCapture log;
        EXPECT_FALSE(cubemap->InitTexture(c.width, c.height, kTexFormatRGBA32, 0, 6, 0)) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.width << "x" << c.height;
        EXPECT_FALSE(cubemap->HasImageData());
    }
    Cubemap* cubemap = runtime.Make<Cubemap>();
    ASSERT_TRUE(cubemap->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 0));
    EXPECT_EQ(cubemap->GetImageCount(), 6);
    EXPECT_EQ(cubemap->GetImageDataSize(), 6 * 16 * 16 * 4);
    EXPECT_EQ(cubemap->GetDimension(), kTexDimCUBE);
    EXPECT_EQ(cubemap->GetSourceTextures().size(), 6u);
}

TEST(CubemapUpload, HandsTheDeviceSixFacesAndClampsAddressing)
{
    ScopedTextureRuntime runtime;
    Cubemap* cubemap = runtime.Make<Cubemap>();
    ASSERT_TRUE(cubemap->InitTexture(4, 4, kTexFormatRGBA32, kTextureCreateMipMaps, 6, 0));
    const std::int64_t faceBytes = cubemap->GetCompleteImageSize();
    for (int face = 0; face < 6; ++face)
        cubemap->GetRawImageData()[face * faceBytes] = std::uint8_t(10 * face);
    cubemap->SetWrapMode(0);
    cubemap->Apply(false, false);
    ASSERT_EQ(runtime.device.cubeUploads.size(), 1u);
    const auto& upload = runtime.device.cubeUploads[0];
    EXPECT_EQ(upload.size, 4);
    EXPECT_EQ(upload.faceBytes, (16 + 4 + 1) * 4);
    EXPECT_EQ(upload.mipCount, 3);
    EXPECT_EQ(upload.flags, 1u);
    ASSERT_EQ(upload.bytes.size(), 6u * upload.faceBytes);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(upload.bytes[std::size_t(face) * upload.faceBytes], 10 * face) << face;
    EXPECT_EQ(cubemap->GetWrapMode(), 1);

    // Later uploads of the same cube are updates; a texture that is no longer readable drops its
    // copy once the device has it.
    cubemap->Apply(false, true);
    ASSERT_EQ(runtime.device.cubeUploads.size(), 2u);
    EXPECT_EQ(runtime.device.cubeUploads[1].flags, 0u);
    EXPECT_FALSE(cubemap->HasImageData());
}

// A cubemap file that holds two images, as a lying bundle could: the face operations refuse it
// instead of reaching past the stored bytes.
TEST(CubemapUpload, AFileWithFewerThanSixFacesIsRefused)
{
    ScopedTextureRuntime runtime;
    Texture2D* twoImages = runtime.MakeTexture2D();
    ASSERT_TRUE(twoImages->InitTexture(4, 4, kTexFormatRGBA32, kTextureCreateMipMaps, 2, 0));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *twoImages, 0);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(0); // an empty m_SourceTextures

    Cubemap* cubemap = runtime.Make<Cubemap>();
    ReadObjectFromMemory(*cubemap, bytes, 0);
    ASSERT_EQ(cubemap->GetImageCount(), 2);
    LogCapture log;
    cubemap->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Cubemap must have 6 faces"));
    cubemap->SmoothEdges(1);
    EXPECT_TRUE(log.Contains("Can't draw into cubemap"));
    cubemap->AwakeAfterLoad(3);
    EXPECT_TRUE(log.Contains("GetGLWidth() != GetGLHeight() || m_ImageCount != 6"));
    EXPECT_TRUE(log.Contains("Cubemap data does not hold six faces of its size and is not uploaded"));
    EXPECT_TRUE(runtime.device.cubeUploads.empty());
}

// A cubemap file whose six faces have the given stored shape (a Texture2D's fields with an empty
// source-texture list), face f filled with the value 40 f + 1 in every byte.
ByteArray StoredCubemapBytes(ScopedTextureRuntime& runtime, int width, int height)
{
    Texture2D* faces = runtime.MakeTexture2D();
    EXPECT_TRUE(faces->InitTexture(width, height, kTexFormatRGBA32, kTextureCreateMipMaps, 6, 0));
    for (int face = 0; face < 6; ++face)
        std::memset(faces->GetRawImageData() + face * faces->GetCompleteImageSize(), 40 * face + 1,
                    std::size_t(faces->GetCompleteImageSize()));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *faces, 0);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(0);
    return bytes;
}

std::vector<std::uint8_t> CubemapBytes(const Cubemap& cubemap)
{
    return std::vector<std::uint8_t>(cubemap.GetImageData(), cubemap.GetImageData() + cubemap.GetImageDataSize());
}

// Faces stored 8 x 2 are no cube: mips are rebuilt face by face at the stored shape, and smoothing
// refuses them, instead of walking 8 x 8 faces through the next faces and past the data.
TEST(CubemapStorage, FacesStoredNonSquareKeepWithinTheirOwnBytes)
{
    ScopedTextureRuntime runtime;
    Cubemap* cubemap = runtime.Make<Cubemap>();
    ReadObjectFromMemory(*cubemap, StoredCubemapBytes(runtime, 8, 2), 0);
    ASSERT_EQ(cubemap->GetImageCount(), 6);
    ASSERT_EQ(cubemap->GetDataHeight(), 2);
    const std::vector<std::uint8_t> stored = CubemapBytes(*cubemap);

    cubemap->RebuildMipMap();
    EXPECT_EQ(CubemapBytes(*cubemap), stored);

    LogCapture log;
    cubemap->SmoothEdges(2);
    EXPECT_TRUE(log.Contains("Can't draw into cubemap"));
    EXPECT_EQ(CubemapBytes(*cubemap), stored);
}

// Square faces of a size the device does not take are counted larger on the device (3 -> 4, three
// levels where the data holds two): smoothing walks the stored levels only, so the result is the
// same whatever the device's size.
TEST(CubemapSmoothEdges, WalksTheStoredLevelsWhateverTheDeviceSize)
{
    ScopedTextureRuntime runtime;
    const ByteArray bytes = StoredCubemapBytes(runtime, 3, 3);
    std::vector<std::uint8_t> smoothed[2];
    for (int npot : {2, 0})
    {
        runtime.caps.caps.npot = npot;
        Cubemap* cubemap = runtime.Make<Cubemap>();
        ReadObjectFromMemory(*cubemap, bytes, 0);
        ASSERT_EQ(cubemap->GetImageCount(), 6) << npot;
        EXPECT_EQ(cubemap->GetGLWidth(), npot == 2 ? 3 : 4);
        cubemap->SmoothEdges(1);
        smoothed[npot == 2 ? 0 : 1] = CubemapBytes(*cubemap);
    }
    EXPECT_EQ(smoothed[1], smoothed[0]);
}

TEST(CubemapStorage, RebuildsEachFacesChainAndRefusesBlockFormats)
{
    ScopedTextureRuntime runtime;
    Cubemap* cubemap = runtime.Make<Cubemap>();
    ASSERT_TRUE(cubemap->InitTexture(2, 2, kTexFormatRGBA32, kTextureCreateMipMaps, 6, 0));
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 4; ++i)
            cubemap->SetPixel(face, i % 2, i / 2, ColorRGBA(face * 40 / 255.0f, 0, 0, 1));
    cubemap->RebuildMipMap();
    for (int face = 0; face < 6; ++face)
    {
        ImageReference level1;
        ASSERT_TRUE(cubemap->GetImageReference(&level1, face, 1));
        EXPECT_EQ(level1.GetImageData()[0], face * 40) << face;
    }

    Cubemap* compressed = runtime.Make<Cubemap>();
    ASSERT_TRUE(compressed->InitTexture(4, 4, kTexFormatDXT1, kTextureCreateMipMaps, 6, 0));
    LogCapture log;
    compressed->RebuildMipMap();
    EXPECT_TRUE(log.Contains("Rebuilding mipmaps of compressed textures is not supported"));
    compressed->SmoothEdges(1);
    EXPECT_TRUE(log.Contains("Can't draw into cubemap"));
}

// Six faces of one value each.
struct FaceBuffers
{
    FaceBuffers(int size, const float (&values)[6])
    {
        for (int face = 0; face < 6; ++face)
        {
            storage[face].assign(std::size_t(size) * size, values[face]);
            pointers[face] = storage[face].data();
        }
    }
    float At(int face, int x, int y, int size) const { return storage[face][std::size_t(y) * size + x]; }
    std::vector<float> storage[6];
    float* pointers[6];
};

TEST(CubemapEdgeFixup, CornersEdgesAndTheBandBehindThem)
{
    // +X (face 0) is 0 and +Z (face 4) is 1: face 0's left column meets face 4's right column at
    // 0.5. Width 4 on 4 texels is a band of 2, so besides the edge only the next texel moves,
    // halfway (t = 0.5 gives w = 0.5 for both fall-offs). Every band texel of a 4 x 4 face also
    // lies behind a second edge: with modes 1 and 2 that edge shifts it by its own change (0 with
    // equal faces); modes 3 and 4 pull it to that edge's mean, which +Y and -Y at 0.5 make 0.25.
    struct Case
    {
        int mode;
        float values[6];
        float corner;
    };
    const Case cases[] = {
        {1, {0, 0, 0, 0, 1, 0}, 1.0f / 3.0f},
        {2, {0, 0, 0, 0, 1, 0}, 1.0f / 3.0f},
        {3, {0, 0, 0.5f, 0.5f, 1, 0}, 0.5f},
        {4, {0, 0, 0.5f, 0.5f, 1, 0}, 0.5f},
    };
    for (const Case& c : cases)
    {
        FaceBuffers faces(4, c.values);
        FixupCubemapEdges(faces.pointers, 4, 1, c.mode, 4);
        for (int k = 1; k <= 2; ++k)
        {
            EXPECT_FLOAT_EQ(faces.At(0, 0, k, 4), 0.5f) << c.mode;
            EXPECT_FLOAT_EQ(faces.At(4, 3, k, 4), 0.5f) << c.mode;
            EXPECT_FLOAT_EQ(faces.At(0, 1, k, 4), 0.25f) << c.mode;
        }
        // The corner texels are the mean of the three faces at the cube corner: +X top-left is
        // corner 7, shared with +Z's top-right and +Y's bottom-right.
        EXPECT_FLOAT_EQ(faces.At(0, 0, 0, 4), c.corner) << c.mode;
        EXPECT_FLOAT_EQ(faces.At(4, 3, 0, 4), c.corner) << c.mode;
        EXPECT_FLOAT_EQ(faces.At(2, 3, 3, 4), c.corner) << c.mode;
    }

    // Width 1 only touches edges and corners; a 1 x 1 level becomes the mean of the six faces;
    // mode 0 or width 0 change nothing.
    const float ramp[6] = {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f};
    FaceBuffers narrow(8, ramp);
    FixupCubemapEdges(narrow.pointers, 8, 1, 4, 1);
    for (int face = 0; face < 6; ++face)
        for (int y = 1; y < 7; ++y)
            for (int x = 1; x < 7; ++x)
                ASSERT_EQ(narrow.At(face, x, y, 8), ramp[face]) << face << " " << x << "," << y;
    EXPECT_NE(narrow.At(0, 0, 3, 8), ramp[0]);
    FaceBuffers single(1, ramp);
    FixupCubemapEdges(single.pointers, 1, 1, 4, 1);
    for (int face = 0; face < 6; ++face)
        EXPECT_FLOAT_EQ(single.At(face, 0, 0, 1), 0.25f) << face;
    const float values[6] = {0, 0, 0, 0, 1, 0};
    FaceBuffers untouched(4, values);
    FixupCubemapEdges(untouched.pointers, 4, 1, 0, 4);
    FixupCubemapEdges(untouched.pointers, 4, 1, 4, 0);
    EXPECT_EQ(untouched.At(0, 0, 1, 4), 0.0f);
}

TEST(CubemapSmoothEdges, WorksOnTheStoredFacesLevelByLevel)
{
    ScopedTextureRuntime runtime;
    auto makeCube = [&](bool mipMap) {
        Cubemap* cubemap = runtime.Make<Cubemap>();
        cubemap->InitTexture(2, 2, kTexFormatRGBA32, mipMap ? kTextureCreateMipMaps : 0, 6, 0);
        for (int face = 0; face < 6; ++face)
        {
            std::uint8_t* texel = cubemap->GetRawImageData() + face * cubemap->GetCompleteImageSize();
            for (std::int64_t i = 0; i < cubemap->GetCompleteImageSize(); i += 4, texel += 4)
            {
                const std::uint8_t rgba[4] = {std::uint8_t(face * 30), 0, 0, 255};
                std::memcpy(texel, rgba, 4);
            }
        }
        return cubemap;
    };
    // Without mips nothing changes.
    Cubemap* flat = makeCube(false);
    const std::vector<std::uint8_t> before(flat->GetImageData(), flat->GetImageData() + flat->GetImageDataSize());
    flat->SmoothEdges(1);
    EXPECT_EQ(std::vector<std::uint8_t>(flat->GetImageData(), flat->GetImageData() + flat->GetImageDataSize()),
              before);

    // With mips the 1 x 1 level of every face becomes the mean of the six (0..150 -> 75).
    Cubemap* chained = makeCube(true);
    chained->SmoothEdges(1);
    for (int face = 0; face < 6; ++face)
    {
        ImageReference level1;
        ASSERT_TRUE(chained->GetImageReference(&level1, face, 1));
        EXPECT_EQ(level1.GetImageData()[0], 75) << face;
        EXPECT_EQ(level1.GetImageData()[3], 255) << face;
    }
}

// Formats a texel cannot be written in are refused with one message for the whole cube, not one
// per texel read and one per texel written, and the faces stay as they were.
TEST(CubemapSmoothEdges, AFormatWithoutTexelWritesLogsOnceAndChangesNothing)
{
    ScopedTextureRuntime runtime;
    for (TextureFormat format : {kTexFormatARGBFloat, kTexFormatARGB4444, kTexFormatBGRA32})
    {
        Cubemap* cubemap = runtime.Make<Cubemap>();
        ASSERT_TRUE(cubemap->InitTexture(8, 8, format, kTextureCreateMipMaps, 6, 0)) << format;
        for (std::int64_t i = 0; i < cubemap->GetImageDataSize(); ++i)
            cubemap->GetRawImageData()[i] = std::uint8_t(i * 7);
        const std::vector<std::uint8_t> before(cubemap->GetImageData(),
                                               cubemap->GetImageData() + cubemap->GetImageDataSize());
        LogCapture log;
        cubemap->SmoothEdges(2);
        EXPECT_EQ(log.Count(), 1u) << format;
        EXPECT_TRUE(log.Contains("Can't draw into cubemap")) << format;
        EXPECT_EQ(std::vector<std::uint8_t>(cubemap->GetImageData(),
                                            cubemap->GetImageData() + cubemap->GetImageDataSize()),
                  before)
            << format;
    }
}

TEST(CubemapTransfer, RoundTripsWithItsSourceTextures)
{
    ScopedTextureRuntime runtime;
    Cubemap* source = runtime.Make<Cubemap>();
    ASSERT_TRUE(source->InitTexture(2, 2, kTexFormatRGB565, 0, 6, 0));
    for (int i = 0; i < source->GetImageDataSize(); ++i)
        source->GetRawImageData()[i] = std::uint8_t(i);
    Texture2D* face = runtime.MakeTexture2D();
    source->GetSourceTexturesForWrite()[2] = face;

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ASSERT_FALSE(tree.m_Children.empty());
    EXPECT_STREQ(tree.m_Children.back().m_Name.c_str(), "m_SourceTextures");
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));

    auto expectSame = [&](Cubemap& read, bool swapped, const char* kind) {
        EXPECT_EQ(read.GetImageCount(), 6) << kind;
        EXPECT_EQ(read.GetDimension(), kTexDimCUBE) << kind;
        ASSERT_EQ(read.GetSourceTextures().size(), 6u) << kind;
        EXPECT_EQ(read.GetSourceTextures()[2].GetInstanceID(), face->GetInstanceID()) << kind;
        ASSERT_EQ(read.GetImageDataSize(), source->GetImageDataSize()) << kind;
        for (int i = 0; i < read.GetImageDataSize(); ++i)
            ASSERT_EQ(read.GetImageData()[i], std::uint8_t(swapped ? i ^ 1 : i)) << kind << " byte " << i;
    };
    Cubemap* native = runtime.Make<Cubemap>();
    ReadObjectFromMemory(*native, bytes, 0);
    expectSame(*native, false, "native");
    Cubemap* safe = runtime.Make<Cubemap>();
    SafeReadObject(*safe, bytes, tree, 0);
    expectSame(*safe, false, "safe");
    Cubemap* swapped = runtime.Make<Cubemap>();
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    expectSame(*swapped, true, "swapped");
    Cubemap* safeSwapped = runtime.Make<Cubemap>();
    SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped);
    expectSame(*safeSwapped, true, "safe swapped");
}
} // namespace
