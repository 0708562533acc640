/*
 * Packs several 2D textures into one atlas and checks the resulting size, format, pixels and
 * rectangles. PackTexturesIntoAtlas does the packing, PackTexturesFromScript adds the readable
 * check in front, and AtlasNode is the splitting tree that hands out areas. Rectangles are
 * fractions of the atlas and line up with the input list by index, so most tests turn a rectangle
 * back into a byte offset and look for the fill value that marks its input. The remaining tests
 * cover failure, where atlas and rectangles must stay as they were, and inputs that have no data,
 * cannot be read, or are the atlas itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureAtlas.h"

namespace
{
// A texture whose every byte is `fill` (pixels or blocks).
Texture2D* MakeFilled(ScopedTextureRuntime& runtime, int width, int height, TextureFormat format, std::uint8_t fill)
{
    Texture2D* texture = runtime.MakeTexture2D();
    // EXPECT is needed here because ASSERT returns without a value, which does not compile in a
    // function that returns a pointer.
    EXPECT_TRUE(texture->InitTexture(width, height, format, 0, 1, 0));
    std::memset(texture->GetRawImageData(), fill, std::size_t(texture->GetRawImageDataSize()));
    return texture;
}

bool SameRect(const Rectf& a, const Rectf& b) { return a == b; }
} // namespace

TEST(TextureAtlas, OneTwoAndRepeatedTexturesShareTheAtlas)
{
    ScopedTextureRuntime runtime;
    Texture2D* a = MakeFilled(runtime, 64, 64, kTexFormatARGB32, 0x40);
    Texture2D* b = MakeFilled(runtime, 64, 64, kTexFormatARGB32, 0x80);
    std::vector<Rectf> rects;

    Texture2D* one = runtime.MakeTexture2D();
    // The 2048 is an upper bound: the atlas comes out at 64 x 64, just large enough for its input.
    ASSERT_TRUE(PackTexturesIntoAtlas(*one, 2048, {a}, rects, 0, false, false));
    EXPECT_TRUE(one->GetDataWidth() == 64 && one->GetDataHeight() == 64);
    EXPECT_EQ(rects, std::vector<Rectf>{Rectf(0, 0, 1, 1)});
    EXPECT_EQ(one->GetRawImageData()[0], 0x40);

    Texture2D* two = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*two, 2048, {a, b}, rects, 0, false, false));
    EXPECT_TRUE(two->GetDataWidth() == 128 && two->GetDataHeight() == 64);
    EXPECT_EQ(two->GetTextureFormat(), kTexFormatARGB32);
    ASSERT_EQ(rects.size(), 2u);
    // Which texture goes left is left open, so both orders pass. Each one covers 64 of 128
    // columns, hence 0.5.
    const Rectf left(0, 0, 0.5f, 1), right(0.5f, 0, 0.5f, 1);
    EXPECT_TRUE((rects[0] == left && rects[1] == right) || (rects[0] == right && rects[1] == left));
    // Each texture's bytes land in its own half.
    const std::uint8_t* atlas = two->GetRawImageData();
    EXPECT_EQ(atlas[0], rects[0] == left ? 0x40 : 0x80);
    // Pixel 64 of the first row is the first one of the right half, at 4 bytes a pixel.
    EXPECT_EQ(atlas[64 * 4], rects[0] == left ? 0x80 : 0x40);

    Texture2D* shared = runtime.MakeTexture2D();
    // The null entry keeps its place in the list and gets a zero rectangle, so later indices do
    // not shift. The rectangles of the previous call are replaced, not appended to.
    ASSERT_TRUE(PackTexturesIntoAtlas(*shared, 2048, {a, nullptr, a}, rects, 0, false, false));
    EXPECT_TRUE(shared->GetDataWidth() == 64 && shared->GetDataHeight() == 64) << "a repeat takes one area";
    EXPECT_EQ(rects, (std::vector<Rectf>{Rectf(0, 0, 1, 1), Rectf(0, 0, 0, 0), Rectf(0, 0, 1, 1)}));
}

TEST(TextureAtlas, BlockFormatsStayCompressedUntilSomethingElseJoins)
{
    ScopedTextureRuntime runtime;
    std::vector<Texture2D*> textures;
    // A different fill for each texture lets the block found at a rectangle name its input.
    for (int i = 0; i < 4; ++i)
        textures.push_back(MakeFilled(runtime, 8, 8, kTexFormatDXT1, std::uint8_t(0x10 + i)));
    std::vector<Rectf> rects;

    Texture2D* dxt1 = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*dxt1, 2048, textures, rects, 0, false, false));
    EXPECT_EQ(dxt1->GetTextureFormat(), kTexFormatDXT1);
    const int width = dxt1->GetDataWidth();
    for (std::size_t i = 0; i < rects.size(); ++i)
    {
        const int x = int(rects[i].x * width), y = int(rects[i].y * dxt1->GetDataHeight());
        // Blocks are copied whole, so an area has to start on a 4 x 4 block boundary.
        EXPECT_TRUE(x % 4 == 0 && y % 4 == 0) << i;
        // Blocks lie row by row, 8 bytes each. In an atlas 16 wide, the area at (8, 8) starts at
        // block 2 * 4 + 2 = 10, byte 80.
        const std::uint8_t* block = dxt1->GetRawImageData() + std::size_t((y / 4) * (width / 4) + x / 4) * 8;
        EXPECT_EQ(block[0], 0x10 + i) << "texture " << i << "'s blocks are copied to its leaf";
    }

    // One DXT5 input is enough to turn the whole atlas into DXT5, whose blocks take 16 bytes.
    textures.push_back(MakeFilled(runtime, 8, 8, kTexFormatDXT5, 0x55));
    Texture2D* dxt5 = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*dxt5, 2048, textures, rects, 0, false, false));
    EXPECT_EQ(dxt5->GetTextureFormat(), kTexFormatDXT5);
    {
        const int x = int(rects[0].x * dxt5->GetDataWidth()), y = int(rects[0].y * dxt5->GetDataHeight());
        const std::uint8_t* block =
            dxt5->GetRawImageData() + std::size_t((y / 4) * (dxt5->GetDataWidth() / 4) + x / 4) * 16;
        EXPECT_EQ(block[8], 0x10) << "a DXT1 block widened: its colour half follows the alpha half";
    }

    // An uncompressed input cannot be copied as blocks, so the atlas falls back to plain pixels.
    textures.push_back(MakeFilled(runtime, 8, 8, kTexFormatARGB32, 0xFF));
    Texture2D* plain = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*plain, 2048, textures, rects, 0, false, false));
    EXPECT_EQ(plain->GetTextureFormat(), kTexFormatARGB32);
}

TEST(TextureAtlas, OversizedTexturesAreHalvedAndTheAtlasIsDecompressed)
{
    ScopedTextureRuntime runtime;
    // The device limit is put far above the 256 passed below, so that argument is what forces the
    // shrinking.
    runtime.caps.caps.maxTextureSize = 8192;
    Texture2D* big = MakeFilled(runtime, 1024, 1024, kTexFormatDXT1, 0x00);
    std::vector<Rectf> rects;
    Texture2D* atlas = runtime.MakeTexture2D();
    // 1024 is halved twice, to 512 and then 256. The shrunk input is no longer the stored blocks,
    // so the atlas is ARGB32, although DXT1 inputs that fit unshrunk stay DXT1.
    ASSERT_TRUE(PackTexturesIntoAtlas(*atlas, 256, {big}, rects, 0, false, false));
    EXPECT_TRUE(atlas->GetDataWidth() == 256 && atlas->GetDataHeight() == 256);
    EXPECT_EQ(atlas->GetTextureFormat(), kTexFormatARGB32);
    EXPECT_EQ(rects, std::vector<Rectf>{Rectf(0, 0, 1, 1)});
}

TEST(TextureAtlas, TexturesThatNeverFitLeaveTheAtlasAlone)
{
    ScopedTextureRuntime runtime;
    // Five 4 x 4 textures cannot shrink (below 5 pixels) and only four fit in 8 x 8.
    std::vector<Texture2D*> textures;
    for (int i = 0; i < 5; ++i)
        textures.push_back(MakeFilled(runtime, 4, 4, kTexFormatARGB32, 1));
    // The atlas and the rectangle start with recognisable values, so anything a failed call writes
    // to them would show.
    Texture2D* atlas = MakeFilled(runtime, 2, 2, kTexFormatARGB32, 7);
    std::vector<Rectf> rects = {Rectf(9, 9, 9, 9)};
    EXPECT_FALSE(PackTexturesIntoAtlas(*atlas, 8, textures, rects, 0, false, false));
    EXPECT_TRUE(atlas->GetDataWidth() == 2 && atlas->GetRawImageData()[0] == 7);
    EXPECT_EQ(rects, std::vector<Rectf>{Rectf(9, 9, 9, 9)});

    // Textures of no area at all give no atlas instead of a division by a zero width.
    Texture2D* empty = runtime.MakeTexture2D();
    // The capture starts after the first failure, so the count of 1 belongs to the call with the
    // empty texture.
    LogCapture log;
    EXPECT_FALSE(PackTexturesIntoAtlas(*atlas, 64, {empty}, rects, 0, false, false));
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(atlas->GetDataWidth(), 2);

    // A maximum that is not a power of two is never passed while the atlas grows.
    std::vector<Texture2D*> many;
    // Three in a row would need 120 columns, but two rows of two need 80 x 80 and fit in 100
    // without shrinking. A side doubled from 64 would be 128 and pass the limit.
    for (int i = 0; i < 3; ++i)
        many.push_back(MakeFilled(runtime, 40, 40, kTexFormatARGB32, 1));
    Texture2D* capped = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*capped, 100, many, rects, 0, false, false));
    EXPECT_LE(capped->GetDataWidth(), 100);
    EXPECT_LE(capped->GetDataHeight(), 100);
}

TEST(TextureAtlas, NegativePaddingPacksAsNoPadding)
{
    ScopedTextureRuntime runtime;
    // Sizes that are neither equal nor multiples of 4 make a change of even one pixel in the
    // layout visible.
    const std::vector<Texture2D*> textures = {MakeFilled(runtime, 30, 20, kTexFormatARGB32, 1),
                                              MakeFilled(runtime, 7, 9, kTexFormatRGB24, 2)};
    std::vector<Rectf> unpadded;
    Texture2D* reference = runtime.MakeTexture2D();
    ASSERT_TRUE(PackTexturesIntoAtlas(*reference, 64, textures, unpadded, 0, false, false));
    // Padding counts on both sides, so -1 taken literally would make the 30 wide texture claim 28
    // columns and let neighbours overlap.
    for (int padding : {-1, -1000})
    {
        std::vector<Rectf> rects;
        Texture2D* atlas = runtime.MakeTexture2D();
        ASSERT_TRUE(PackTexturesIntoAtlas(*atlas, 64, textures, rects, padding, false, false)) << padding;
        EXPECT_EQ(rects, unpadded) << padding;
        EXPECT_TRUE(atlas->GetDataWidth() == reference->GetDataWidth() &&
                    atlas->GetDataHeight() == reference->GetDataHeight())
            << padding;
    }
}

TEST(TextureAtlas, AnAtlasAmongItsInputsKeepsItsOwnPixels)
{
    for (TextureFormat format : {kTexFormatDXT1, kTexFormatARGB32})
    {
        ScopedTextureRuntime runtime;
        // This texture is input and output at once. Its pixels have to be taken before it is
        // resized to 128 x 64, or 0x11 would be lost.
        Texture2D* atlas = MakeFilled(runtime, 64, 64, format, 0x11);
        Texture2D* other = MakeFilled(runtime, 64, 64, format, 0x22);
        std::vector<Rectf> rects;
        ASSERT_TRUE(PackTexturesIntoAtlas(*atlas, 2048, {other, atlas}, rects, 0, false, false)) << format;
        ASSERT_TRUE(atlas->GetDataWidth() == 128 && atlas->GetDataHeight() == 64) << format;
        EXPECT_EQ(atlas->GetTextureFormat(), format);
        // The first byte of each input's area (a block or a pixel) is the input's fill.
        const int bytesPerColumn = format == kTexFormatDXT1 ? 2 : 4;
        // The inputs are as high as the atlas, so both areas start in its first row and x alone
        // gives the offset. A DXT1 block has 8 bytes for 4 columns, 2 a column: x = 64 lies at
        // byte 128, or at 256 in ARGB32.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(atlas->GetRawImageData()[int(rects[i].x * 128) * bytesPerColumn], i == 0 ? 0x22 : 0x11)
                << format << " input " << i;
    }
}

TEST(TextureAtlas, UnreadableAndDatalessInputs)
{
    ScopedTextureRuntime runtime;
    Texture2D* readable = MakeFilled(runtime, 8, 8, kTexFormatARGB32, 3);
    Texture2D* closed = MakeFilled(runtime, 8, 8, kTexFormatARGB32, 3);
    closed->SetIsReadable(false);
    std::vector<Rectf> rects;
    Texture2D* atlas = runtime.MakeTexture2D();
    {
        LogCapture log;
        // The script entry point leaves out the unreadable texture, reports it and still succeeds.
        // Note the argument order: padding comes before the maximum size here.
        ASSERT_TRUE(PackTexturesFromScript(*atlas, {readable, closed}, rects, 0, 2048, true));
        EXPECT_EQ(log.CountContaining("Texture atlas needs textures to have Readable flag set!"), 1);
        // The unreadable input reserves no area, so the readable one fills the atlas. The input
        // without data further down does get an area.
        EXPECT_EQ(rects, (std::vector<Rectf>{Rectf(0, 0, 1, 1), Rectf(0, 0, 0, 0)}));
        EXPECT_FALSE(atlas->IsReadable());
        EXPECT_TRUE(atlas->IsUnreloadable()) << "a non-readable atlas must not be reloaded from data it dropped";
    }

    Texture2D* withData = MakeFilled(runtime, 8, 8, kTexFormatDXT1, 0x21);
    Texture2D* dropped = MakeFilled(runtime, 8, 8, kTexFormatDXT1, 0x22);
    dropped->SetName("dropped");
    // The second argument drops the pixel data after the upload; the assertion below makes sure of
    // it.
    dropped->Apply(false, true);
    ASSERT_FALSE(dropped->HasImageData());
    Texture2D* blocks = runtime.MakeTexture2D();
    LogCapture log;
    ASSERT_TRUE(PackTexturesIntoAtlas(*blocks, 2048, {withData, dropped}, rects, 0, false, false));
    EXPECT_EQ(blocks->GetTextureFormat(), kTexFormatDXT1);
    EXPECT_EQ(log.CountContaining("Could not read texture data for texture 'dropped'."), 1);
    const int x = int(rects[1].x * blocks->GetDataWidth()), y = int(rects[1].y * blocks->GetDataHeight());
    EXPECT_EQ(blocks->GetRawImageData()[std::size_t((y / 4) * (blocks->GetDataWidth() / 4) + x / 4) * 8], 0)
        << "its area stays zero";
}

// An input without data is reported (the report runs the script's log handler) only once the atlas
// is made: a handler that destroys the atlas then ends the packing, and nothing more is done with it.
TEST(TextureAtlas, AHandlerThatDestroysTheAtlasWhileAnInputIsReportedEndsThePacking)
{
    for (const TextureFormat format : {kTexFormatDXT1, kTexFormatARGB32})
    {
        ScopedTextureRuntime runtime;
        Texture2D* withData = MakeFilled(runtime, 8, 8, format, 0x21);
        Texture2D* dropped = MakeFilled(runtime, 8, 8, format, 0x22);
        dropped->Apply(false, true);
        ASSERT_FALSE(dropped->HasImageData());
        Texture2D* atlas = runtime.MakeTexture2D();
        // The ID is kept because the handler destroys the atlas, and its pointer must not be used
        // after the packing.
        const TextureID atlasID = atlas->GetTextureID();
        // Uploads made while setting up are forgotten, so what is searched below comes from the
        // packing.
        runtime.device.uploads.clear();
        std::vector<Rectf> rects;
        LogCapture log;
        {
            ScopedDestroyingLogHandler handler(atlas);
            // The input without data sits between two good ones, so packing has to report it and
            // still return false once the atlas is gone.
            EXPECT_FALSE(PackTexturesIntoAtlas(*atlas, 2048, {withData, dropped, withData}, rects, 0, true, false))
                << format;
            EXPECT_TRUE(handler.Ran()) << format;
        }
        EXPECT_TRUE(std::none_of(runtime.device.uploads.begin(), runtime.device.uploads.end(),
                                 [&](const UploadKeepingDevice::Upload& u) { return u.texture == atlasID; }))
            << format;
        EXPECT_FALSE(log.Contains("No Texture memory available to upload")) << format;
    }
}

TEST(AtlasNode, SplitsAlongTheLongerFreeSideAndAlignsToBlocks)
{
    AtlasNode root(0, 0, 16, 16);
    AtlasNode* first = root.Insert(5, 16, 0, true);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->x == 0 && first->y == 0);
    // With alignment, 5 columns round up to 8. The first area takes columns 0 to 7 and the second
    // 8 to 15, which fills the 16 x 16 root, so the next insert finds no room.
    AtlasNode* second = root.Insert(5, 16, 0, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->x, 8.0f) << "after a split the next area starts on a multiple of 4";
    EXPECT_EQ(root.Insert(8, 8, 0, true), nullptr) << "the aligned leaf took its 3 spare columns too";
    AtlasNode padded(0, 0, 10, 10);
    // 8 + 2 * 1 = 10 fills the node exactly; this is the tightest fit that must still succeed.
    EXPECT_NE(padded.Insert(8, 8, 1, false), nullptr) << "padding on both sides";
}
