/*
 * Checks how the adapter's reported hardware becomes the global graphics capabilities: identity,
 * memory, vendor workarounds, texture limits and upload formats. Most tests describe hardware in a
 * recorder, run the fill and then read the globals, so the hardware must be set before the fill,
 * and the next fill replaces the results. One test goes further and creates a device to see the
 * effect on its resets, and the last calls the workarounds directly on capabilities of its own.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/D3D9Caps.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Fills the capabilities from a recorder's hardware as device creation does; answers the log.
std::string Fill(D3DDEVTYPE type = D3DDEVTYPE_HAL)
{
    // Direct3D is up only for the length of this call. Callers read the results afterwards, which
    // works because they live in globals that the cleanup leaves alone.
    EXPECT_TRUE(InitializeD3D(type));
    testing::internal::CaptureStdout();
    FillD3D9Caps(gGraphicsCaps);
    const std::string log = testing::internal::GetCapturedStdout();
    CleanupD3D();
    return log;
}

// Packs a driver version as four 16-bit parts, so Driver(9148) is 6.14.10.9148. The build must
// stay below 65536 or it would run into the 10 above it.
std::uint64_t Driver(std::uint32_t build)
{
    return (std::uint64_t(0x0006000E) << 32) | (0x000Au << 16) | build;
}
} // namespace

TEST_F(D3D9DeviceFixture, TheReferenceDeviceGetsFixedIdentityAndMemory)
{
    // A real vendor's ID, to show that the reference device reports 0 instead of passing the
    // adapter's on.
    recorder.hardware.vendorId = 0x1002;
    const std::string log = Fill(D3DDEVTYPE_REF);
    EXPECT_EQ(std::string(gGraphicsCaps.rendererString.c_str()), "REF on Recorded adapter");
    EXPECT_EQ(std::string(gGraphicsCaps.vendorString.c_str()), "REFERENCE");
    EXPECT_EQ(gGraphicsCaps.vendorID, 0);
    EXPECT_EQ(gGraphicsCaps.videoMemoryMB, 128.0f);
    // The amount is fixed, not queried, so the log names no source for it.
    EXPECT_TRUE(Contains(log, "    VRAM:     128 MB (via )\n"));
    EXPECT_EQ(std::string(gGraphicsCaps.fixedVersionString.c_str()), "Direct3D 9.0c [recorded.dll 6.14.10.9148]");
}

TEST_F(D3D9DeviceFixture, VendorWorkaroundsFollowHardwareAndDriver)
{
    struct Case
    {
        const char* name;
        std::uint32_t vendor;
        std::uint32_t pixelShader;
        std::uint32_t driverBuild;
        bool resz;
        const char* vendorName;
        bool cubemapOff, shadowsOff, fullscreenAAOff, slowINTZ;
    };
    // For NVIDIA below shader model 3, cubemap rendering and shadows go off with either driver,
    // while fullscreen anti-aliasing goes off only below build 9148; 9147 and 9148 pin that limit.
    // The unknown vendor offers RESZ too, yet INTZ is not marked slow, so that mark depends on the
    // vendor as well. An unknown ID is printed in hexadecimal.
    const Case cases[] = {
        {"old NVIDIA, old driver", 0x10DE, 0xFFFF0200u, 9147, false, "NVIDIA", true, true, true, false},
        {"old NVIDIA, newer driver", 0x10DE, 0xFFFF0200u, 9148, false, "NVIDIA", true, true, false, false},
        {"NVIDIA shader model 3", 0x10DE, 0xFFFF0300u, 9147, false, "NVIDIA", false, false, false, false},
        {"ATI with RESZ", 0x1002, 0xFFFF0200u, 9147, true, "ATI", false, false, false, true},
        {"ATI without RESZ", 0x1002, 0xFFFF0300u, 9147, false, "ATI", false, false, false, false},
        {"unknown vendor", 0xABCD, 0xFFFF0200u, 9147, true, "Unknown (ID=abcd)", false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps one case's hardware out of the next. It has to exist
        // before the fill and outlive it.
        D3D9Recorder local;
        local.hardware.vendorId = c.vendor;
        local.hardware.pixelShaderVersion = c.pixelShader;
        local.hardware.driverVersion = Driver(c.driverBuild);
        local.hardware.depthTextureFormats = {D3DFMT_D16, kD3D9FormatINTZ};
        if (c.resz)
            local.hardware.depthTextureFormats.push_back(kD3D9FormatRESZ);
        const std::string log = Fill();
        const D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
        EXPECT_EQ(std::string(gGraphicsCaps.vendorString.c_str()), c.vendorName);
        EXPECT_EQ(Contains(log, "D3D: disabling render to cubemap on pre-GeForce6\n"), c.cubemapOff);
        EXPECT_EQ(d3d9.hasBuggyRenderToCubemap, c.cubemapOff);
        EXPECT_EQ(Contains(log, "D3D: disabling shadows on pre-GeForce6\n"), c.shadowsOff);
        // Turning shadows off clears native shadow maps, native depth textures and render texture
        // format 1 together.
        EXPECT_EQ(d3d9.hasNativeShadowMap, !c.shadowsOff);
        EXPECT_EQ(d3d9.hasNativeDepthTexture, !c.shadowsOff);
        EXPECT_EQ(gGraphicsCaps.supportsRenderTextureFormat[1], !c.shadowsOff);
        EXPECT_EQ(Contains(log, "D3D: disabling fullscreen AA (buggy pre-GeForce6 driver)\n"), c.fullscreenAAOff);
        EXPECT_EQ(d3d9.hasBuggyFullscreenAA, c.fullscreenAAOff);
        EXPECT_TRUE(Contains(log, c.slowINTZ ? "SlowINTZ=1\n" : "SlowINTZ=0\n"));
        EXPECT_EQ(gGraphicsCaps.shaderLevel, c.pixelShader == 0xFFFF0300u ? 30 : 20);
    }
}

TEST_F(D3D9DeviceFixture, ABuggyFullscreenAntiAliasingDriverGetsNoSamplesInFullscreen)
{
    recorder.hardware.pixelShaderVersion = 0xFFFF0200u;
    // Build 9000 is below the 9148 limit, so the workaround applies.
    recorder.hardware.driverVersion = Driver(9000);
    ASSERT_TRUE(Create());
    // Four samples are requested in both switches. Only the fullscreen one drops them, so the
    // request itself is not lost and takes effect again in a window.
    ASSERT_TRUE(Switch(640, 480, 640, 480, true, 1, 4));
    EXPECT_TRUE(Contains(Last("Reset"), " ms 0 "));
    ASSERT_TRUE(Switch(640, 480, 640, 480, false, 1, 4));
    EXPECT_TRUE(Contains(Last("Reset"), " ms 4 "));
}

TEST_F(D3D9DeviceFixture, TextureLimitsFollowTheCaps)
{
    struct Case
    {
        std::uint32_t textureCaps;
        std::uint32_t renderTargets;
        std::uint32_t miscCaps;
        int npot;
        int mrts;
    };
    // The power-of-two flag alone gives 0, together with the conditional flag 1, and neither gives
    // 2. Render targets are clamped to between 1 and 4, so 8 becomes 4 and 0 becomes 1; without
    // blending after the pixel shader the answer is 1 even with 8 targets.
    const Case cases[] = {
        {D3DPTEXTURECAPS_POW2, 8, D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING, 0, 4},
        {D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_NONPOW2CONDITIONAL, 8, 0, 1, 1},
        {0, 0, D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING, 2, 1},
    };
    for (const Case& c : cases)
    {
        D3D9Recorder local;
        local.hardware.caps.TextureCaps = c.textureCaps;
        local.hardware.caps.NumSimultaneousRTs = c.renderTargets;
        local.hardware.caps.PrimitiveMiscCaps = c.miscCaps;
        Fill();
        EXPECT_EQ(gGraphicsCaps.npot, c.npot);
        EXPECT_EQ(gGraphicsCaps.npotRenderTextures, c.npot);
        EXPECT_EQ(gGraphicsCaps.maxMRTs, c.mrts);
        EXPECT_FALSE(gGraphicsCaps.hasBlendSub);
    }
    // Read after the loop, so these come from the last case's fill.
    EXPECT_EQ(gGraphicsCaps.maxTextureSize, 4096);
    EXPECT_EQ(gGraphicsCaps.maxLights, 8);
}

TEST_F(D3D9DeviceFixture, UploadsUseASupportedRow)
{
    struct Case
    {
        const char* name;
        std::vector<D3DFORMAT> missing;
        int format;
        D3DFORMAT expected;
        int bytes;
    };
    // Each row lists what the hardware lacks and the format an upload then falls back to. Alpha
    // tries A8, then A8L8, then ARGB, at 1, 2 and 4 bytes per pixel. Compressed rows have 0 bytes,
    // since their blocks have no size per pixel.
    const Case cases[] = {
        {"alpha as alpha", {}, 1, D3DFMT_A8, 1},
        {"alpha through luminance-alpha", {D3DFMT_A8}, 1, D3DFMT_A8L8, 2},
        {"alpha through ARGB", {D3DFMT_A8, D3DFMT_A8L8}, 1, D3DFMT_A8R8G8B8, 4},
        {"compressed without S3TC", {D3DFMT_DXT3}, 10, D3DFMT_A8R8G8B8, 4},
        {"compressed", {}, 12, D3DFMT_DXT5, 0},
        {"BGRA never in its own layout", {}, 14, D3DFMT_A8R8G8B8, 4},
        {"RGB565 missing", {D3DFMT_R5G6B5}, 7, D3DFMT_A8R8G8B8, 4},
        {"ATC without alpha", {}, 35, D3DFMT_X8R8G8B8, 4},
        {"ATC with alpha", {}, 36, D3DFMT_A8R8G8B8, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3D9Recorder local;
        local.hardware.missingFormats = c.missing;
        Fill();
        const D3D9FormatDesc* row = ChooseD3D9UploadFormat(c.format, false);
        EXPECT_EQ(row->d3dFormat, c.expected);
        EXPECT_EQ(row->bytesPerPixel, c.bytes);
    }
    // Format 14 is reported as unsupported although the last case lacks no formats, which matches
    // its upload going through ARGB.
    EXPECT_FALSE(gGraphicsCaps.supportsTextureFormat[14]);
    // A8 is available here, so it is the second argument that sends alpha to ARGB.
    EXPECT_EQ(ChooseD3D9UploadFormat(1, true)->d3dFormat, D3DFMT_A8R8G8B8);
}

// Needs no device: the function works on the capabilities, vendor ID and version it is handed. The
// reported 16 MB is below the 32 MB floor, so it is logged and raised to 32.
TEST(D3D9CapsWorkarounds, LowVideoMemoryIsRaised)
{
    GraphicsCaps caps;
    caps.videoMemoryMB = 16.0f;
    const std::uint32_t version[2] = {0, 0};
    testing::internal::CaptureStdout();
    ApplyD3D9VendorWorkarounds(caps, 0x8086, version);
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "D3D: VRAM amount suspiciously low (less than 32MB)\n"));
    EXPECT_EQ(caps.videoMemoryMB, 32.0f);
}
