/*
 * Drives the device's texture uploads against a recorder standing in for Direct3D 9, then checks
 * the calls it saw and the bytes its textures hold. The tests share one texture id and one
 * fixture, which starts each test with a device that supports mipmaps. Tests that need other
 * hardware change the recorder's caps or formats and create the device again through CreateWith.
 * Refused uploads are checked by what did not happen: no lock, or no texture under the id.
 * TearDown deletes the texture and then expects the recorder to have noted no errors, so that
 * check applies to every test here.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Textures/TextureFormat.h"

namespace
{
struct D3D9Uploads : D3D9DeviceFixture
{
    void SetUp() override { ASSERT_TRUE(CreateWith(D3DPTEXTURECAPS_MIPMAP, {})); }
    void TearDown() override
    {
        device->DeleteTexture(kId);
        EXPECT_EQ(recorder.errors, std::vector<std::string>{});
    }
    // Caps are only added to those already set, so a test that wants fewer must assign TextureCaps
    // itself beforehand. The list of missing formats is replaced each time. The old device goes
    // first, so that the new one is created against the changed hardware.
    bool CreateWith(std::uint32_t textureCaps, std::vector<D3DFORMAT> missing)
    {
        Destroy();
        recorder.hardware.caps.TextureCaps |= textureCaps;
        recorder.hardware.missingFormats = std::move(missing);
        return Create();
    }
    // Steps of 7 wrap at 256 and repeat only after 256 bytes, so a shifted, swapped or skipped
    // byte shows up in a comparison. Seed 3 gives 3, 10, 17, 24 and so on.
    static std::vector<UInt8> Bytes(std::size_t count, UInt8 seed)
    {
        std::vector<UInt8> bytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = UInt8(seed + i * 7);
        return bytes;
    }
    // RGBA pixels as the A8R8G8B8 memory order (blue, green, red, alpha) holds them.
    static std::vector<UInt8> AsBGRA(const std::vector<UInt8>& rgba)
    {
        std::vector<UInt8> out(rgba);
        // Written as i + 3 < size so that an empty vector or a trailing part of a pixel is left
        // alone without unsigned underflow.
        for (std::size_t i = 0; i + 3 < out.size(); i += 4)
            std::swap(out[i], out[i + 2]);
        return out;
    }
    // A negative dataSize stands for the whole vector. A smaller explicit size claims less than
    // the vector really holds, so a test can understate the size while the memory behind it stays
    // valid.
    void Upload(const std::vector<UInt8>& data, int width, int height, int format, int mips, int dataSize = -1)
    {
        device->UploadTexture2D(kId, kTexDim2D, data.data(), dataSize < 0 ? int(data.size()) : dataSize, width,
                                height, format, mips, 0, 0, 0, 0);
    }
    // Goes from the texture id to the device's own object and from there to its record. It is
    // looked up again on each call, so it follows a texture that was made anew under the same id.
    const RecordedD3DObject* Texture() const
    {
        return recorder.Find(Device().Textures().FindTexture(kId));
    }
    std::size_t Count(const char* call) const { return recorder.CallsNamed(call).size(); }
    D3D9GfxDevice& Device() const { return *static_cast<D3D9GfxDevice*>(device); }
    static constexpr TextureID kId = TextureID(41);
};
} // namespace

TEST_F(D3D9Uploads, AMipChainFillsEveryLevelAndASecondUploadRefillsTheSameTexture)
{
    // Levels of 4x4, 2x2 and 1x1 pixels at four bytes each, 84 bytes in all.
    const std::vector<UInt8> data = Bytes((16 + 4 + 1) * 4, 3);
    Upload(data, 4, 4, kTexFormatRGBA32, 3);
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Texture()->description, "CreateTexture 4x4 levels 3 usage 0x0 fmt 21 pool 1");
    // The record holds the levels back to back, so one comparison covers the whole chain.
    EXPECT_EQ(Texture()->bytes, AsBGRA(data));
    const std::string name = "#" + std::to_string(Texture()->id);
    EXPECT_EQ(recorder.CallsNamed("LockRect"), (std::vector<std::string>{"LockRect " + name + " 0 0x0",
                                                                         "LockRect " + name + " 1 0x0",
                                                                         "LockRect " + name + " 2 0x0"}));
    // The registered size is an estimate scaled up from the 64 bytes of the first level, hence 85
    // and not the 84 bytes the chain really takes.
    std::size_t registered = 0;
    EXPECT_TRUE(FindExternalAllocation(Device().Textures().FindTexture(kId), &registered));
    EXPECT_EQ(registered, 85u); // 64 bytes x 1.33, rounded

    // Another seed makes every byte differ from the first upload, so contents left over from it
    // could not pass.
    const std::vector<UInt8> again = Bytes(data.size(), 50);
    Upload(again, 4, 4, kTexFormatRGBA32, 3);
    EXPECT_EQ(Count("CreateTexture"), 1u);
    EXPECT_EQ(Texture()->bytes, AsBGRA(again));
}

TEST_F(D3D9Uploads, DataShorterThanTheChainIsNeverRead)
{
    const std::vector<UInt8> data = Bytes((16 + 4 + 1) * 4, 3);
    testing::internal::CaptureStdout();
    // 83 bytes where the chain needs 84. The first two levels would fit, yet the whole upload must
    // be refused before a texture is made.
    Upload(data, 4, 4, kTexFormatRGBA32, 3, int(data.size()) - 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Count("CreateTexture"), 0u);
    EXPECT_EQ(Count("LockRect"), 0u);
    EXPECT_EQ(Device().Textures().FindTexture(kId), nullptr);
}

TEST_F(D3D9Uploads, FormatsAreWrittenInTheLayoutOfTheirDirect3DFormat)
{
    // One upload: the formats the hardware lacks, the source bytes, and the Direct3D format and
    // bytes that must come out.
    struct Case
    {
        const char* name;
        int format, width, height;
        std::vector<D3DFORMAT> missing;
        std::vector<UInt8> data;
        D3DFORMAT d3dFormat;
        std::vector<UInt8> expected;
    };
    const std::vector<UInt8> dxt1 = Bytes(4 * 8, 1); // 8x8: two rows of two blocks
    // The luminance-alpha rows show the fallback order: L16 keeps both bytes, L8 keeps the second
    // byte of each pair, and A8R8G8B8 repeats that byte in blue, green and red with alpha 255. So
    // the pair 1, 2 becomes 2 in L8 and 2, 2, 2, 255 in A8R8G8B8.
    const Case cases[] = {
        {"alpha kept", kTexFormatAlpha8, 2, 2, {}, {1, 2, 3, 4}, D3DFMT_A8, {1, 2, 3, 4}},
        {"luminance-alpha kept", kTexFormatAlphaLum16, 2, 1, {}, {1, 2, 3, 4}, D3DFMT_L16, {1, 2, 3, 4}},
        {"luminance-alpha as L8", kTexFormatAlphaLum16, 2, 1, {D3DFMT_L16}, {1, 2, 3, 4}, D3DFMT_L8, {2, 4}},
        {"luminance-alpha as grey",
         kTexFormatAlphaLum16,
         2,
         1,
         {D3DFMT_L16, D3DFMT_L8},
         {1, 2, 3, 4},
         D3DFMT_A8R8G8B8,
         {2, 2, 2, 255, 4, 4, 4, 255}},
        {"compressed blocks copied", kTexFormatDXT1, 8, 8, {}, dxt1, D3DFMT_DXT1, dxt1},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // The texture of the previous case is deleted while its device still exists, as CreateWith
        // destroys that device next.
        device->DeleteTexture(kId);
        ASSERT_TRUE(CreateWith(D3DPTEXTURECAPS_MIPMAP, test.missing));
        Upload(test.data, test.width, test.height, test.format, 1);
        ASSERT_NE(Texture(), nullptr);
        // The spaces on both sides make the number match as a whole, so a format cannot pass as
        // part of a longer number.
        EXPECT_NE(Texture()->description.find(" fmt " + std::to_string(test.d3dFormat) + " "), std::string::npos)
            << Texture()->description;
        EXPECT_EQ(Texture()->bytes, test.expected);
    }
}

TEST_F(D3D9Uploads, WithoutMipMapsOnlyTheFirstLevelIsMadeAndFilled)
{
    // SetUp has already added the mipmap bit and CreateWith can only add more, so the caps are
    // cleared here.
    recorder.hardware.caps.TextureCaps = 0;
    ASSERT_TRUE(CreateWith(0, {}));
    const std::vector<UInt8> data = Bytes((16 + 4 + 1) * 4, 9);
    Upload(data, 4, 4, kTexFormatRGBA32, 3);
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Texture()->description, "CreateTexture 4x4 levels 1 usage 0x0 fmt 21 pool 1");
    // Only the 64 bytes of the 4x4 level may arrive, although three levels were handed in.
    EXPECT_EQ(Texture()->bytes, AsBGRA(std::vector<UInt8>(data.begin(), data.begin() + 64)));
    EXPECT_EQ(Count("LockRect"), 1u);
}

TEST_F(D3D9Uploads, ASubRegionWritesOnlyItsRectangleAndOnlyFromDataThatHoldsIt)
{
    const std::vector<UInt8> data = Bytes(16 * 4, 0);
    Upload(data, 4, 4, kTexFormatRGBA32, 1);
    const std::vector<UInt8> patch = {10, 20, 30, 40, 50, 60, 70, 80};
    // The 2x1 region needs 8 bytes and only 7 are declared. The lock count stays at the one made
    // by the full upload.
    device->UploadTextureSubData2D(kId, patch.data(), int(patch.size()) - 1, 0, 1, 2, 2, 1, kTexFormatRGBA32, 0);
    EXPECT_EQ(Count("LockRect"), 1u);

    device->UploadTextureSubData2D(kId, patch.data(), int(patch.size()), 0, 1, 2, 2, 1, kTexFormatRGBA32, 0);
    // The rectangle is left, top, right, bottom with the last two exclusive: x 1 plus width 2
    // gives 3, y 2 plus height 1 gives 3.
    EXPECT_EQ(Last("LockRect"), "LockRect #" + std::to_string(Texture()->id) + " 0 1,2,3,3 0x0");
    std::vector<UInt8> expected = AsBGRA(data);
    const std::vector<UInt8> written = AsBGRA(patch);
    // Row 2 of four pixels plus column 1 is pixel 9, which starts at byte 36.
    std::copy(written.begin(), written.end(), expected.begin() + (2 * 4 + 1) * 4);
    EXPECT_EQ(Texture()->bytes, expected);
}

TEST_F(D3D9Uploads, AFailedCreationOrLockIsPrintedAndStopsTheUpload)
{
    const std::vector<UInt8> data = Bytes((16 + 4 + 1) * 4, 3);
    // The first lock fails, and the count of one below shows that levels 1 and 2 are not tried
    // after it.
    recorder.FailCall("LockRect", 1);
    testing::internal::CaptureStdout();
    Upload(data, 4, 4, kTexFormatRGBA32, 3);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("d3d: failed to lock level 0 of texture 41 ["), std::string::npos) << log;
    EXPECT_EQ(Count("LockRect"), 1u);

    // Clears the id so that the next upload has to go through CreateTexture instead of refilling a
    // texture.
    device->DeleteTexture(kId);
    recorder.FailCall("CreateTexture", 1);
    testing::internal::CaptureStdout();
    Upload(data, 4, 4, kTexFormatRGBA32, 3);
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("d3d: failed to create 2D texture id=41 w=4 h=4 mips=3 d3dfmt=21 ["), std::string::npos)
        << log;
    EXPECT_EQ(Device().Textures().FindTexture(kId), nullptr);
}

TEST_F(D3D9Uploads, CubeFacesComeFromTheirSlotsAndTheirLevelsFollowTheDeviceCaps)
{
    // Faces of a 2x2 RGBA cube with two levels (20 bytes) in slots of 24 bytes.
    const std::vector<UInt8> data = Bytes(6 * 24, 1);
    struct Case
    {
        std::uint32_t caps;
        int levels;
    };
    // The same two-level data is uploaded with and without cube mipmap support. Without it only
    // the 2x2 level of each face is expected.
    for (const Case& test : {Case{D3DPTEXTURECAPS_MIPCUBEMAP, 2}, Case{0, 1}})
    {
        SCOPED_TRACE(test.levels);
        device->DeleteTexture(kId);
        recorder.hardware.caps.TextureCaps = 0;
        ASSERT_TRUE(CreateWith(test.caps, {}));
        // Faces start every 24 bytes, so face 1 begins at byte 24 and not at 20, where the levels
        // of face 0 end.
        device->UploadTextureCube(kId, data.data(), int(data.size()), 24, 2, kTexFormatRGBA32, 2, 0, 0);
        ASSERT_NE(Texture(), nullptr);
        EXPECT_EQ(Texture()->description,
                  "CreateCubeTexture 2 levels " + std::to_string(test.levels) + " usage 0x0 fmt 21 pool 1");
        // Each face adds 16 bytes for its 2x2 level and, with mipmaps, 4 more for the 1x1 level.
        // The last 4 bytes of every slot are padding and must not reach the texture.
        std::vector<UInt8> expected;
        for (int face = 0; face < 6; ++face)
            expected.insert(expected.end(), data.begin() + face * 24,
                            data.begin() + face * 24 + (test.levels == 2 ? 20 : 16));
        EXPECT_EQ(Texture()->bytes, AsBGRA(expected));
    }

    // Slots that do not hold the levels, or data that does not hold the six slots: nothing is made.
    device->DeleteTexture(kId);
    testing::internal::CaptureStdout();
    // 135 bytes end one byte before the 2x2 level of the last face does, at 5 * 24 + 16 = 136.
    device->UploadTextureCube(kId, data.data(), 5 * 24 + 16 - 1, 24, 2, kTexFormatRGBA32, 1, 0, 0);
    // Here the total is ample, but a slot of 12 bytes cannot hold the 16 bytes of a 2x2 level.
    device->UploadTextureCube(kId, data.data(), int(data.size()), 12, 2, kTexFormatRGBA32, 1, 0, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Device().Textures().FindTexture(kId), nullptr);
}

TEST_F(D3D9Uploads, VolumeLevelsAndSlicesAreFilledInOrder)
{
    ASSERT_TRUE(gGraphicsCaps.has3DTexture);
    // 32 bytes for the 2x2x2 level and 4 for the 1x1x1 level.
    const std::vector<UInt8> data = Bytes(2 * 2 * 2 * 4 + 4, 5);
    struct Case
    {
        std::uint32_t caps;
        int mips, levels;
    };
    for (const Case& test : {Case{D3DPTEXTURECAPS_MIPVOLUMEMAP, 2, 2}, Case{0, 2, 1}})
    {
        SCOPED_TRACE(test.levels);
        device->DeleteTexture(kId);
        // Assigning drops the bits of the previous case but keeps volume support, so the cases
        // differ only in volume mipmaps.
        recorder.hardware.caps.TextureCaps = D3DPTEXTURECAPS_VOLUMEMAP;
        ASSERT_TRUE(CreateWith(test.caps, {}));
        device->UploadTexture3D(kId, data.data(), int(data.size()), 2, 2, 2, kTexFormatRGBA32, test.mips, 0);
        ASSERT_NE(Texture(), nullptr);
        EXPECT_EQ(Texture()->description,
                  "CreateVolumeTexture 2x2x2 levels " + std::to_string(test.levels) + " usage 0x0 fmt 21 pool 1");
        // One lock per level covers all of its slices.
        EXPECT_EQ(Count("LockBox"), std::size_t(test.levels));
        const std::size_t written = test.levels == 2 ? 36 : 32;
        EXPECT_EQ(Texture()->bytes, AsBGRA(std::vector<UInt8>(data.begin(), data.begin() + long(written))));
        // Cleared so that the next case counts its own locks only.
        recorder.calls.clear();
    }

    // Luminance-alpha volumes become opaque grey on a device with 16-bit luminance.
    device->DeleteTexture(kId);
    // Two slices of one pixel, two bytes each. The second byte of each pair becomes the grey, even
    // though the same format stays L16 in a 2D texture.
    const std::vector<UInt8> pairs = {1, 2, 3, 4};
    device->UploadTexture3D(kId, pairs.data(), int(pairs.size()), 1, 1, 2, kTexFormatAlphaLum16, 1, 0);
    ASSERT_NE(Texture(), nullptr);
    EXPECT_EQ(Texture()->bytes, (std::vector<UInt8>{2, 2, 2, 255, 4, 4, 4, 255}));

    // A chain longer than the data is refused.
    device->DeleteTexture(kId);
    testing::internal::CaptureStdout();
    // One byte less than the 32 of the first level, although the buffer itself holds 36.
    device->UploadTexture3D(kId, data.data(), 31, 2, 2, 2, kTexFormatRGBA32, 1, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Device().Textures().FindTexture(kId), nullptr);
}
