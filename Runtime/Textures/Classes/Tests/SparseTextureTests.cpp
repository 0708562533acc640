/*
 * Checks sparse textures against a recording graphics device: which Create requests are refused,
 * how mip counts and tile sizes come out, what tile calls send on, and what is serialized. A test
 * declares a SparseRuntime first, which sets the capabilities and the device's answer, then makes
 * its textures through it. Results are read from the texture's getters, from the messages a
 * LogCapture gathered and from the device's tileUploads list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/SparseTexture.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

namespace
{
// A device with tiled textures (tier 1) of `tile` texels square in every format.
struct SparseRuntime : ScopedTextureRuntime
{
    explicit SparseRuntime(int tile = 128)
    {
        caps.caps.sparseTextureTier = 1;
        for (bool& supported : caps.caps.supportsTextureFormat)
            supported = true;
        // A created texture takes its tile size from this answer, so a test picks the tile size by
        // its constructor argument.
        device.SetAnswer(kRecordingCreateSparseTextureOrdinal, SparseTextureInfo{tile, tile});
    }
};

TEST(SparseTextureCreate, ChecksSupportSizeAndFormat)
{
    SparseRuntime runtime;
    struct Case
    {
        int width, height, format;
        const char* message;
    };
    // 16384 is the largest accepted side and 16385 the first refused one. Format 15 is refused
    // with a message of its own, separate from the one for a format the device lacks.
    const Case cases[] = {
        {16384, 1, kTexFormatARGB32, nullptr},
        {16385, 1, kTexFormatARGB32, "SparseTexture has out of range width / height"},
        {0, 16, kTexFormatARGB32, "SparseTexture has out of range width / height"},
        {16, -1, kTexFormatARGB32, "SparseTexture has out of range width / height"},
        {16, 16, 15, "Invalid texture format for SparseTexture"},
    };
    for (const Case& c : cases)
    {
        SparseTexture* texture = runtime.Make<SparseTexture>();
        LogCapture log;
        EXPECT_EQ(texture->Create(c.width, c.height, c.format, 1, false), c.message == nullptr) << c.width;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.width << "x" << c.height;
            EXPECT_FALSE(texture->IsCreated());
        }
    }
    SparseTexture* texture = runtime.Make<SparseTexture>();
    LogCapture log;
    runtime.caps.caps.supportsTextureFormat[kTexFormatDXT5] = false;
    EXPECT_FALSE(texture->Create(64, 64, kTexFormatDXT5, 1, false));
    EXPECT_TRUE(log.Contains("SparseTexture format is not supported on this platform"));
    runtime.caps.caps.sparseTextureTier = 0;
    EXPECT_FALSE(texture->Create(64, 64, kTexFormatARGB32, 1, false));
    EXPECT_TRUE(log.Contains("Sparse textures are not supported"));
}

TEST(SparseTextureCreate, MipCountsAndTheDevicesTileSize)
{
    SparseRuntime runtime;
    // Pairs of requested and resulting counts. 256 halves down to 1 in 9 levels, so 99 is cut to
    // 9; -1 asks for the full chain, while 0 and -5 give a single level.
    const int cases[][2] = {{0, 1}, {1, 1}, {4, 4}, {99, 9}, {-1, 9}, {-5, 1}};
    for (const auto& c : cases)
    {
        SparseTexture* texture = runtime.Make<SparseTexture>();
        ASSERT_TRUE(texture->Create(256, 256, kTexFormatARGB32, c[0], true));
        EXPECT_EQ(texture->CountMipmaps(), c[1]) << c[0];
        EXPECT_EQ(texture->GetTileWidth(), 128);
        // Linear textures keep colour space 0.
        EXPECT_EQ(texture->GetStoredColorSpace(), 0);
    }
}

TEST(SparseTextureTiles, IndicesComeFromLevelZeroAndTilesShrinkWithTheLevel)
{
    SparseRuntime runtime;
    SparseTexture* texture = runtime.Make<SparseTexture>();
    // 1000 halves to 500, 250, 125, 62, 31, 15, 7, 3 and 1, ten levels in all. Tiles of 128 texels
    // cover level 0 in 8 columns, since 7 * 128 = 896 falls short of 1000, so the valid indices
    // are 0 to 7.
    ASSERT_TRUE(texture->Create(1000, 1000, kTexFormatRGBA32, -1, false));
    ASSERT_EQ(texture->CountMipmaps(), 10);
    // Level 5 is 1000 >> 5 = 31 texels wide, less than a 128 texel tile, so the tile is only as
    // large as the level.
    EXPECT_EQ(texture->TileWidthAt(5), 31);
    EXPECT_EQ(texture->TileHeightAt(5), 31);
    // Index 7 holds even at level 9, which is one texel wide, and 8 is refused at each level: the
    // range does not shrink with the mip.
    for (int mip = 0; mip < 10; ++mip)
    {
        LogCapture log;
        texture->UnloadTile(7, 0, mip);
        EXPECT_EQ(log.Count(), 0u) << mip;
        texture->UnloadTile(8, 0, mip);
        EXPECT_TRUE(log.Contains("Invalid tile X index for sparse texture tile upload")) << mip;
    }
    // Only the ten accepted unloads reached the device, and an unload is recorded as an upload
    // without data.
    ASSERT_EQ(runtime.device.tileUploads.size(), 10u);
    EXPECT_FALSE(runtime.device.tileUploads[0].hasData);

    struct Case
    {
        int x, y, mip;
        const char* message;
    };
    const Case refusals[] = {
        {0, 0, 10, "Invalid mip level for sparse texture tile upload"},
        {0, 0, -1, "Invalid mip level for sparse texture tile upload"},
        {-1, 0, 0, "Invalid tile X index for sparse texture tile upload"},
        {0, 8, 0, "Invalid tile Y index for sparse texture tile upload"},
    };
    for (const Case& c : refusals)
    {
        LogCapture log;
        texture->UpdateTile(c.x, c.y, c.mip, nullptr, 0);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
    }
    LogCapture log;
    SparseTexture* uncreated = runtime.Make<SparseTexture>();
    uncreated->UnloadTile(0, 0, 0);
    EXPECT_TRUE(log.Contains("Uploading sparse texture tile before the texture is initialized!"));
    EXPECT_EQ(runtime.device.tileUploads.size(), 10u);

    // Without tiled textures every tile call is silent.
    runtime.caps.caps.sparseTextureTier = 0;
    // With tier 1 the uncreated texture and an index of 99 would both be reported, so silence here
    // shows that the tier decides first.
    LogCapture quiet;
    uncreated->UnloadTile(0, 0, 0);
    texture->UpdateTile(99, 99, 99, nullptr, 0);
    EXPECT_EQ(quiet.Count(), 0u);
    EXPECT_EQ(runtime.device.tileUploads.size(), 10u);
}

TEST(SparseTextureTiles, ColoursAreConvertedToTheFormatAndShortDataIsRefused)
{
    SparseRuntime runtime(4);
    SparseTexture* texture = runtime.Make<SparseTexture>();
    ASSERT_TRUE(texture->Create(8, 8, kTexFormatRGB24, 1, false));
    std::vector<ColorRGBA8> colours;
    for (int i = 0; i < 16; ++i)
        colours.push_back(ColorRGBA8(std::uint8_t(i), 100, 200, 255));
    texture->UpdateTile(1, 1, 0, colours.data(), 16);
    ASSERT_EQ(runtime.device.tileUploads.size(), 1u);
    const auto& upload = runtime.device.tileUploads[0];
    // Alpha is dropped: 4 texels of 3 bytes make a 12 byte row, and 16 texels make 48 bytes. Byte
    // 15 is the red of pixel 5, as 5 * 3 = 15, with its green and blue after it.
    EXPECT_EQ(upload.rowPitch, 12);
    ASSERT_EQ(upload.bytes.size(), 48u);
    EXPECT_EQ(upload.bytes[15], 5);
    EXPECT_EQ(upload.bytes[16], 100);
    EXPECT_EQ(upload.bytes[17], 200);

    LogCapture log;
    // A 4 x 4 tile needs 16 colours or 48 raw bytes; one less of either is reported and uploads
    // nothing.
    texture->UpdateTile(0, 0, 0, colours.data(), 15);
    EXPECT_TRUE(log.Contains("Not enough data passed for sparse texture tile upload"));
    const std::uint8_t raw[47] = {};
    texture->UpdateTileRaw(0, 0, 0, raw, 47);
    EXPECT_EQ(log.Count(), 2u);
    EXPECT_EQ(runtime.device.tileUploads.size(), 1u);

    SparseTexture* compressed = runtime.Make<SparseTexture>();
    ASSERT_TRUE(compressed->Create(8, 8, kTexFormatDXT1, 1, false));
    compressed->UpdateTile(0, 0, 0, colours.data(), 16);
    EXPECT_TRUE(log.Contains("Can't upload color data into a compressed sparse texture"));
}

TEST(SparseTextureTransfer, StoresItsShapeOnlyAndLoadingCreatesNothing)
{
    SparseRuntime runtime;
    SparseTexture* source = runtime.Make<SparseTexture>();
    ASSERT_TRUE(source->Create(300, 200, kTexFormatRGBA32, 3, false));
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(child.m_Name.c_str());
    // The list is compared whole and in order, so a new, renamed or moved field fails here. It has
    // no entry for tile contents.
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Name", "m_Width", "m_Height", "m_MipCount", "m_Format",
                                                "m_ColorSpace", "m_TextureSettings"}));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // The swap works in place and so gets a copy; the same object is then at hand in both byte
    // orders, each with its own reader.
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));
    for (const ByteArray* stored : {&bytes, &swappedBytes})
    {
        SparseTexture* read = runtime.Make<SparseTexture>();
        if (stored == &bytes)
            ReadObjectFromMemory(*read, *stored, 0);
        else
            ReadObjectByteSwapped(*read, *stored);
        EXPECT_EQ(read->GetDataWidth(), 300);
        EXPECT_EQ(read->GetDataHeight(), 200);
        EXPECT_EQ(read->CountMipmaps(), 3);
        EXPECT_EQ(read->GetStoredColorSpace(), 1);
        EXPECT_FALSE(read->IsCreated());
    }
}
} // namespace
