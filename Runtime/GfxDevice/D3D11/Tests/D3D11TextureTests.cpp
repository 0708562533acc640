/*
 * Checks texture formats, uploads, sampler states and bindings against the text and bytes that the
 * recorder keeps for each D3D11 call and object. 2D uploads are followed through a mapped staging
 * texture and a copy into the final one, while volumes and sub-rectangles go straight through
 * UpdateSubresource. Other tests follow how IDs lead to views and samplers, what a bind skips when
 * nothing changed, and who releases views made outside the device. Call lists are cleared between
 * steps wherever a count or a whole list is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
// Textures left by a test go with the device.
struct TextureFixture : D3D11DeviceFixture
{
    // Tests start with a device and an empty call list. They check the pointer themselves, since
    // the fatal ASSERT macros cannot be used in a constructor. A test that needs other hardware
    // settings has to call Destroy and then Make again.
    TextureFixture() { Make(); }
};
} // namespace

TEST(D3D11TextureFormats, TableAndFeatureLevelOverrides)
{
    // Each row is a format number, a level number and the two expected formats. Low levels fall
    // back to RGBA8: format 9 is R16 at level 1 but RGBA8 at level 0. Where linear and sRGB are
    // the same, as for format 14, asking for sRGB changes nothing, and numbers without a mapping
    // give UNKNOWN for both.
    const struct
    {
        TextureFormat format;
        int level;
        DXGI_FORMAT linear, srgb;
    } cases[] = {
        {1, 5, DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM},
        {1, 2, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {3, 5, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB},
        {9, 1, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM},
        {9, 0, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {10, 5, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB},
        {12, 3, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB},
        {14, 5, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
        {6, 5, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {40, 5, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
    };
    for (const auto& c : cases)
    {
        const D3D11TextureFormats formats = GetD3D11TextureFormats(c.format, c.level);
        EXPECT_EQ(formats.linear, c.linear) << c.format << " at " << c.level;
        EXPECT_EQ(formats.srgb, c.srgb) << c.format << " at " << c.level;
    }
}

TEST_F(TextureFixture, SmallCompressedLevelGoesThroughATallerStagingChain)
{
    ASSERT_NE(device, nullptr);
    // A DXT1 block is 8 bytes and covers 4 x 4 texels, so even a 2 x 2 level takes a whole block.
    const UInt8 block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    device->UploadTexture2D(101, kTexDim2D, block, 8, 2, 2, kTexFormatDXT1, 1, 0, 0, 0, 0);
    // The top level of a block-compressed texture has to be a multiple of 4 in size. The staging
    // texture therefore starts at 4 x 4 and holds the 2 x 2 data as its level 1.
    EXPECT_EQ(Created("Staging-Texture2D-2x2-fmt71"), "4x4 mips 2 array 1 format 71 samples 1 usage 3 bind 0x0 cpu 0x10000 misc 0x0");
    const std::string staging = "#" + std::to_string(recorder.FindByName("Staging-Texture2D-2x2-fmt71")->id);
    const std::string texture = "#" + std::to_string(recorder.FindByName("Texture2D-101-2x2")->id);
    // Reads staging level 1 into level 0 of the texture. Using the same level number on both sides
    // would copy the unused 4 x 4 level.
    EXPECT_EQ(recorder.CallsNamed("CopySubresourceRegion"),
              (std::vector<std::string>{"CopySubresourceRegion " + texture + " 0 0 0 0 " + staging + " 1 null"}));
    EXPECT_EQ(recorder.CallsNamed("Map"), (std::vector<std::string>{"Map " + staging + " 1 2 0"}));
    const std::vector<UInt8>& mapped = recorder.FindByName("Staging-Texture2D-2x2-fmt71")->bytes;
    EXPECT_EQ(std::vector<UInt8>(mapped.begin(), mapped.begin() + 8), std::vector<UInt8>(block, block + 8));
    device->DeleteTexture(101);
    // The second deletion must find nothing under the ID; releasing the objects again would show
    // up in the recorder's errors.
    device->DeleteTexture(101);
    EXPECT_EQ(recorder.FindByName("Texture2D-101-2x2")->references, 0);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(TextureFixture, OversizedTextureDropsItsLargestLevel)
{
    ASSERT_NE(device, nullptr);
    // Lowered after the device exists, so the limit has to be read at upload time. 16 x 16 is then
    // one halving too large.
    gGraphicsCaps.maxTextureSize = 8;
    // Five RGBA levels from 16 x 16 down to 1 x 1: 1024 + 256 + 64 + 16 + 4 = 1364 bytes.
    std::vector<UInt8> data(16 * 16 * 4 + 8 * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = UInt8(i * 7);
    device->UploadTexture2D(102, kTexDim2D, data.data(), int(data.size()), 16, 16, kTexFormatRGBA32, 5, 0, 0, 0, 0);
    EXPECT_EQ(Created("Texture2D-102-8x8"), "8x8 mips 4 array 1 format 28 samples 1 usage 0 bind 0x8 cpu 0x0 misc 0x0");
    EXPECT_EQ(recorder.CallsNamed("CopySubresourceRegion").size(), 4u);
    // The first copy holds the data's second level, row by row at the staging pitch.
    const RecordedD3DObject* staging = recorder.FindByName("Staging-Texture2D-8x8-fmt28");
    ASSERT_NE(staging, nullptr);
    // Skipping the dropped level means starting 16 x 16 x 4 = 1024 bytes into the data; 32 bytes
    // are one row of 8 texels.
    EXPECT_EQ(std::vector<UInt8>(staging->bytes.begin(), staging->bytes.begin() + 32),
              std::vector<UInt8>(data.begin() + 1024, data.begin() + 1024 + 32));

    // Uploading the ID again reuses its texture and changes no accounting.
    std::size_t before = 0;
    ASSERT_TRUE(FindExternalAllocation(recorder.FindByName("Texture2D-102-8x8")->object, &before));
    // The accounted size is an estimate for the whole chain: 256 x 1.33 = 340.48, cut to 340.
    EXPECT_EQ(before, std::size_t(8 * 8 * 4 * 1.33));
    device->UploadTexture2D(102, kTexDim2D, data.data(), int(data.size()), 16, 16, kTexFormatRGBA32, 5, 0, 0, 0, 0);
    // The count covers both uploads, so the second one created neither a texture nor a staging
    // texture.
    EXPECT_EQ(recorder.CallsNamed("CreateTexture2D").size(), 5u); // the texture and four staging sizes
    device->DeleteTexture(102);
    // The object is already released here; its address serves only as the key of the lookup.
    EXPECT_FALSE(FindExternalAllocation(recorder.FindByName("Texture2D-102-8x8")->object, nullptr));

    // Without a smaller level in the data the texture shrinks alone: the large level is not
    // copied into it.
    recorder.calls.clear();
    device->UploadTexture2D(105, kTexDim2D, data.data(), 16 * 16 * 4, 16, 16, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    EXPECT_EQ(Created("Texture2D-105-8x8").substr(0, 12), "8x8 mips 1 a");
    EXPECT_TRUE(recorder.CallsNamed("CopySubresourceRegion").empty());
}

TEST_F(TextureFixture, TruncatedDataUploadsOnlyTheLevelsItHolds)
{
    ASSERT_NE(device, nullptr);
    // Level 0 takes 256 bytes, which leaves 10 of the 64 that the 4 x 4 level needs. The upload
    // stops there instead of reading past the end.
    std::vector<UInt8> data(8 * 8 * 4 + 10);
    device->UploadTexture2D(103, kTexDim2D, data.data(), int(data.size()), 8, 8, kTexFormatRGBA32, 4, 0, 0, 0, 0);
    EXPECT_EQ(recorder.CallsNamed("CopySubresourceRegion").size(), 1u);

    // Not deleted before the device goes: the process-wide map keeps no pointer into it.
    EXPECT_NE(TextureIdMapGet(103), 0);
    // Destroyed early so that the map can be looked at afterwards. Destroy sets the pointer to
    // null, so the fixture's own call at the end does nothing more.
    Destroy();
    EXPECT_EQ(TextureIdMapGet(103), 0);
}

TEST_F(TextureFixture, AlphaLuminanceBecomesGreyAtTheLowestLevel)
{
    // The feature level is settled when a device is created, so the one from the constructor has
    // to go before the settings change.
    Destroy();
    const char* forced[] = {"player", "-force-feature-level-9-1"};
    ParsePlayerCommandLine(2, forced);
    recorder.hardware.maxFeatureLevel = D3D_FEATURE_LEVEL_9_1;
    Make();
    // A count of 1 passes just the program name, which leaves the switch out of this second parse.
    // It comes after Make, which needs the switch in effect.
    ParsePlayerCommandLine(1, forced);
    ASSERT_NE(device, nullptr);
    const UInt8 pixels[4] = {0x11, 0xAB, 0x22, 0x05}; // two 16-bit pixels, low byte first
    device->UploadTexture2D(104, kTexDim2D, pixels, 4, 2, 1, kTexFormatAlphaLum16, 1, 0, 0, 0, 0);
    EXPECT_EQ(Created("Texture2D-104-2x1").substr(0, 30), "2x1 mips 1 array 1 format 28 s");
    const std::vector<UInt8>& mapped = recorder.FindByName("Staging-Texture2D-2x1-fmt28")->bytes;
    // The high byte of each pixel becomes red, green and blue, and the low byte is dropped: 0x11,
    // 0xAB turns into AB AB AB with an alpha of 255.
    EXPECT_EQ(std::vector<UInt8>(mapped.begin(), mapped.begin() + 8),
              (std::vector<UInt8>{0xAB, 0xAB, 0xAB, 255, 0x05, 0x05, 0x05, 255}));
}

TEST_F(TextureFixture, SamplersAreSharedAndBoundOnlyOnChange)
{
    ASSERT_NE(device, nullptr);
    const UInt8 pixel[4] = {1, 2, 3, 4};
    // Both textures get the same parameters, which is what allows them to share one sampler below.
    for (TextureID id : {201u, 202u})
    {
        device->UploadTexture2D(id, kTexDim2D, pixel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
        device->SetTextureParams(id, kTexDim2D, 1, 1, 0, false, 0);
    }
    recorder.calls.clear();
    // The first call binds view and sampler to slot 0 and the second changes nothing. The third
    // binds both to slot 1, and the fourth replaces only the view in slot 0. That makes three view
    // calls, two sampler calls and one created sampler.
    device->SetTexture(kShaderFragment, 0, 0, 201, kTexDim2D, 0.5f);
    device->SetTexture(kShaderFragment, 0, 0, 201, kTexDim2D, 0.5f);
    device->SetTexture(kShaderFragment, 1, 1, 202, kTexDim2D, 0.5f);
    // An infinite bias keeps the one stored: still the same sampler.
    device->SetTexture(kShaderFragment, 0, 0, 202, kTexDim2D, INFINITY);
    EXPECT_EQ(recorder.CallsNamed("CreateSamplerState"),
              (std::vector<std::string>{"CreateSamplerState filter 0x14 address 3/3/3 bias 0.5 aniso 0 compare 2"}));
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources").size(), 3u);
    EXPECT_EQ(recorder.CallsNamed("PSSetSamplers").size(), 2u);

    // Re-uploading unbinds the texture from every slot first.
    recorder.calls.clear();
    // After the calls above texture 202 sits in slots 0 and 1, so both are expected to be emptied.
    device->UploadTexture2D(202, kTexDim2D, pixel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources"),
              (std::vector<std::string>{"PSSetShaderResources 0 1 [null]", "PSSetShaderResources 1 1 [null]"}));
    EXPECT_EQ(device->GetTextures().FindTexture(999), nullptr);
}

TEST_F(TextureFixture, ShadowMapsCompareWithBilinearFiltering)
{
    ASSERT_NE(device, nullptr);
    // Filter 2 normally gives trilinear 0x15, or anisotropic 0x55 once the level is above 1. For a
    // shadow map it becomes 0x94, a comparison filter that is linear within a level but picks the
    // nearest mip, and filter 0 becomes the point comparison 0x80.
    const struct
    {
        int filter, aniso;
        bool shadow;
        const char* sampler;
    } cases[] = {
        {2, 0, true, "filter 0x94 address 1/1/1 bias 0 aniso 0 compare 2"},
        {0, 0, true, "filter 0x80 address 1/1/1 bias 0 aniso 0 compare 2"},
        {2, 8, false, "filter 0x55 address 1/1/1 bias 0 aniso 8 compare 2"},
        {2, 1, false, "filter 0x15 address 1/1/1 bias 0 aniso 1 compare 2"},
    };
    TextureID id = 300;
    for (const auto& c : cases)
    {
        ++id;
        // Null pointers are enough here, as the sampler depends on the parameters and the shadow
        // flag alone.
        device->GetTextures().AddTexture(id, nullptr, nullptr, nullptr, c.shadow);
        device->GetTextures().SetTextureParams(id, c.filter, 0, c.aniso, true);
        recorder.calls.clear();
        device->GetTextures().SetTexture(kShaderFragment, 0, 0, id, 0.0f, nullptr);
        // Samplers are shared by description, so each row must describe a different one. A row
        // that repeated an earlier description would record no creation and fail.
        EXPECT_EQ(recorder.CallsNamed("CreateSamplerState"), (std::vector<std::string>{std::string("CreateSamplerState ") + c.sampler}));
        device->GetTextures().RemoveTexture(id);
    }
}

TEST_F(TextureFixture, VolumeLevelsConvertedAndUploadedWhileTheDataHoldsThem)
{
    ASSERT_NE(device, nullptr);
    // 2x1x2 RGB24 with two levels, the data 2 bytes short of the second (1x1x1) one.
    const std::vector<UInt8> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Level 0 needs 2 x 1 x 2 x 3 = 12 of the 13 bytes, so it is uploaded, and the single byte
    // left over is ignored.
    device->UploadTexture3D(301, data.data(), int(data.size()), 2, 1, 2, kTexFormatRGB24, 2, 0);
    EXPECT_EQ(Created("Texture3D-301-2x1x2"), "2x1x2 format 28 mips 2 usage 0 bind 0x8 misc 0x0");
    EXPECT_NE(Created("Texture3D-SRV-301-2x1x2").find("format 28 dim 8 mips 0+2"), std::string::npos);
    const std::string id = "#" + std::to_string(recorder.FindByName("Texture3D-301-2x1x2")->id);
    // Both pitches are those of the converted data: a row is 2 x 4 = 8 bytes, and a slice has one
    // row.
    EXPECT_EQ(recorder.CallsNamed("UpdateSubresource"),
              (std::vector<std::string>{"UpdateSubresource " + id + " 0 all 8 8"}));
    EXPECT_EQ(recorder.FindByName("Texture3D-301-2x1x2")->bytes,
              (std::vector<UInt8>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));

    // Devices without mipped volumes get one level; RGBA32 goes as it is.
    gGraphicsCaps.noVolumeRenderTextureMipMaps = true;
    // Holds both levels in full, 16 + 4 bytes, so the missing second level can only come from the
    // capability flag.
    const std::vector<UInt8> rgba(2 * 2 * 1 * 4 + 4, 9);
    recorder.calls.clear();
    device->UploadTexture3D(302, rgba.data(), int(rgba.size()), 2, 2, 1, kTexFormatRGBA32, 2, 0);
    EXPECT_EQ(Created("Texture3D-302-2x2x1").substr(0, 22), "2x2x1 format 28 mips 1");
    EXPECT_EQ(recorder.CallsNamed("UpdateSubresource").size(), 1u);
    // Compressed volumes and empty sizes make nothing.
    recorder.calls.clear();
    // An empty call list shows that both uploads stop before creating a texture, not merely before
    // filling one.
    device->UploadTexture3D(303, rgba.data(), int(rgba.size()), 4, 4, 1, kTexFormatDXT1, 1, 0);
    device->UploadTexture3D(304, rgba.data(), int(rgba.size()), 0, 4, 1, kTexFormatRGBA32, 1, 0);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(TextureFixture, SubRectanglesOutsideTheLevelOrLongerThanTheDataAreRefused)
{
    ASSERT_NE(device, nullptr);
    // Two RGBA levels, 8 x 4 and 4 x 2, which are the bounds for the rectangles below.
    std::vector<UInt8> image(8 * 4 * 4 + 4 * 2 * 4, 0);
    device->UploadTexture2D(310, kTexDim2D, image.data(), int(image.size()), 8, 4, kTexFormatRGBA32, 2, 0, 0, 0, 0);
    const std::vector<UInt8> texels(64, 7);
    // The expected text gives the level, the box with exclusive ends and the row pitch: x 2 with
    // width 4 is 2-6, at 4 x 4 = 16 bytes per row. On level 1, 2 + 2 = 4 and 1 + 1 = 2 just reach
    // the edges and are allowed. In the huge width row, x + width does not fit in a 32-bit int, so
    // the bounds check must not depend on that sum.
    const struct
    {
        const char* name;
        int mip, x, y, width, height;
        TextureFormat format;
        int dataSize;
        const char* update; // null: refused
    } cases[] = {
        {"inside", 0, 2, 1, 4, 2, kTexFormatRGBA32, 32, " 0 box 2-6 1-3 0-1 16 0"},
        {"touching the corner", 1, 2, 1, 2, 1, kTexFormatRGBA32, 8, " 1 box 2-4 1-2 0-1 8 0"},
        {"past the right edge", 0, 6, 0, 4, 1, kTexFormatRGBA32, 16, nullptr},
        {"past the bottom of level 1", 1, 0, 1, 1, 2, kTexFormatRGBA32, 8, nullptr},
        {"no such level", 2, 0, 0, 1, 1, kTexFormatRGBA32, 4, nullptr},
        {"negative origin", 0, -1, 0, 2, 1, kTexFormatRGBA32, 8, nullptr},
        {"huge width", 0, 1, 0, 0x7FFFFFFF, 1, kTexFormatRGBA32, 64, nullptr},
        {"data shorter than the rectangle", 0, 0, 0, 4, 2, kTexFormatRGBA32, 31, nullptr},
        {"compressed", 0, 0, 0, 4, 4, kTexFormatDXT1, 8, nullptr},
        {"one-byte texels into four-byte ones", 0, 0, 0, 4, 1, kTexFormatAlpha8, 4, nullptr},
        {"RGB converted", 0, 0, 0, 2, 1, kTexFormatRGB24, 6, " 0 box 0-2 0-1 0-1 8 0"},
    };
    const RecordedD3DObject* texture = recorder.FindByName("Texture2D-310-8x4");
    ASSERT_NE(texture, nullptr);
    for (const auto& c : cases)
    {
        recorder.calls.clear();
        device->UploadTextureSubData2D(310, texels.data(), c.dataSize, c.mip, c.x, c.y, c.width, c.height, c.format, 0);
        const std::vector<std::string> updates = recorder.CallsNamed("UpdateSubresource");
        if (c.update == nullptr)
            EXPECT_TRUE(updates.empty()) << c.name;
        else
            EXPECT_EQ(updates, (std::vector<std::string>{"UpdateSubresource #" + std::to_string(texture->id) + c.update}))
                << c.name;
    }
    // Shows the bytes of the last accepted update, so the RGB row has to stay last in the table.
    // Its two texels gained an alpha of 255.
    EXPECT_EQ(texture->bytes, (std::vector<UInt8>{7, 7, 7, 255, 7, 7, 7, 255}));
    recorder.calls.clear();
    // No texture was uploaded under 311, and an unknown ID must cause no D3D11 call.
    device->UploadTextureSubData2D(311, texels.data(), 64, 0, 0, 0, 1, 1, kTexFormatRGBA32, 0);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(TextureFixture, OutsideViewsReplaceOwnedTexturesAndAreNeverReleasedByTheDevice)
{
    ASSERT_NE(device, nullptr);
    const D3D11_TEXTURE2D_DESC desc = {4, 4, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_SHADER_RESOURCE, 0, 0};
    // Created directly on the recorder's D3D11 device, so the test owns one reference to the
    // texture and one to the view.
    ID3D11Texture2D* outside = nullptr;
    ASSERT_TRUE(SUCCEEDED(recorder.device->CreateTexture2D(&desc, nullptr, &outside)));
    ID3D11ShaderResourceView* view = nullptr;
    ASSERT_TRUE(SUCCEEDED(recorder.device->CreateShaderResourceView(outside, nullptr, &view)));

    const UInt8 pixel[4] = {1, 2, 3, 4};
    device->UploadTexture2D(320, kTexDim2D, pixel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);
    const RecordedD3DObject* owned = recorder.FindByName("Texture2D-320-1x1");
    // Binding the engine's own texture first gives the replacement below a slot that it has to
    // empty.
    device->SetTexture(kShaderFragment, 0, 0, 320, kTexDim2D, 0.0f);
    recorder.calls.clear();
    device->UpdateExternalTexture(320, reinterpret_cast<std::intptr_t>(view));
    // The engine's own texture goes; the slot is emptied so that the next bind sets the new view.
    EXPECT_EQ(owned->references, 0);
    EXPECT_EQ(recorder.FindByName("Texture2D-SRV-320-1x1")->references, 0);
    device->SetTexture(kShaderFragment, 0, 0, 320, kTexDim2D, 0.0f);
    const std::string viewId = "#" + std::to_string(recorder.Find(view)->id);
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources"),
              (std::vector<std::string>{"PSSetShaderResources 0 1 [null]", "PSSetShaderResources 0 1 [" + viewId + "]"}));
    // Only the view was handed over, so the texture stored for the ID must have been obtained from
    // it.
    EXPECT_EQ(device->GetTextures().FindTexture(320)->resource, outside);
    device->DeleteTexture(320);

    // A wrapped view filed by the caller under its ID, and one left for the device's end.
    const std::intptr_t first = device->WrapExternalTexture(reinterpret_cast<std::intptr_t>(view));
    const std::intptr_t second = device->WrapExternalTexture(reinterpret_cast<std::intptr_t>(view));
    // Zero stands for no view and gives no handle.
    EXPECT_EQ(device->WrapExternalTexture(0), 0);
    TextureIdMapSet(321, first);
    TextureIdMapSet(322, second);
    recorder.calls.clear();
    device->SetTexture(kShaderFragment, 1, 1, 321, kTexDim2D, 0.0f);
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources"),
              (std::vector<std::string>{"PSSetShaderResources 1 1 [" + viewId + "]"}));
    device->DeleteTexture(321);
    // Deleting also clears the entry that the caller had set, so the second deletion below finds
    // nothing to release.
    EXPECT_EQ(TextureIdMapGet(321), 0);
    device->DeleteTexture(321);
    Destroy();
    EXPECT_EQ(TextureIdMapGet(322), 0);
    // Whatever references the device took are gone again, and exactly the test's own are left.
    EXPECT_EQ(recorder.Find(view)->references, 1);
    EXPECT_EQ(recorder.Find(outside)->references, 1);
    EXPECT_TRUE(recorder.errors.empty());
    // Has to happen before the fixture ends, because its check for live objects counts these two
    // as well.
    view->Release();
    outside->Release();
}

TEST_F(TextureFixture, BuiltinSamplersByType)
{
    ASSERT_NE(device, nullptr);
    TexturesD3D11& textures = device->GetTextures();
    // Odd types filter linearly within a level and even ones use point filtering; types 0 and 1
    // clamp, while 2 and 3 repeat. Type 2, for example, is filter 0x0 with address 1.
    const char* expected[] = {"filter 0x0 address 3/3/3", "filter 0x14 address 3/3/3", "filter 0x0 address 1/1/1",
                              "filter 0x14 address 1/1/1"};
    for (int type = 0; type < 4; ++type)
    {
        ID3D11SamplerState* sampler = textures.GetBuiltinSampler(type);
        ASSERT_NE(sampler, nullptr);
        EXPECT_EQ(recorder.Find(sampler)->description.rfind(expected[type], 0), 0u) << type;
        // Asking again must return the same object, so callers can compare and rebind it without
        // creating another.
        EXPECT_EQ(textures.GetBuiltinSampler(type), sampler);
    }
    // Types outside 0 to 3 give null on both sides of the range.
    EXPECT_EQ(textures.GetBuiltinSampler(4), nullptr);
    EXPECT_EQ(textures.GetBuiltinSampler(-1), nullptr);
}
