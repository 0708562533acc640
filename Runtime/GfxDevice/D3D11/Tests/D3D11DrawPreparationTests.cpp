/*
 * Checks what the Direct3D 11 device sends to the API around a draw: shaders and layouts, fog
 * constants, surface resolves, read-back, draws without geometry, compute buffers and default
 * vertex colours. Many tests build on DrawFixture, which makes a device over a call recorder and
 * two programs from generated fixed-function bytecode. Choosing programs or fog only stores state,
 * and PrepareForDraw or a draw call turns it into API calls. Tests therefore empty the recorder's
 * log just before the step they examine, then compare logged strings or the bytes of recorded
 * objects. A few tests make their own device or need none.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/D3D11/D3D11Surfaces.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"
#include "Runtime/Shaders/FastPropertyName.h"

namespace
{
// A program text: the profile line, then the bytecode two letters a byte.
std::string ProgramText(const char* profile, const std::uint8_t* bytes, std::size_t size)
{
    std::string text = std::string(profile) + "\n";
    for (std::size_t k = 0; k < size; ++k)
    {
        // The high half of the byte comes first and each half maps 0..15 to a..p, so 0x4F becomes
        // "ep".
        text += char('a' + (bytes[k] >> 4));
        text += char('a' + (bytes[k] & 15));
    }
    return text;
}

// Adds a vertex and a pixel program to the device fixture and owns both. They stay null when
// device creation fails, which is why the tests assert on the device before using them.
struct DrawFixture : D3D11DeviceFixture
{
    D3D11ShaderProgram* vertex = nullptr;
    D3D11ShaderProgram* pixel = nullptr;

    DrawFixture()
    {
        Make();
        if (device == nullptr)
            return;
        // The shaders of a textured fixed-function pass: both take fog variants.
        FixedFunctionStateD3D11 state;
        // One texture unit is enabled, with the same combiner for colour and alpha. The shift
        // binds tighter than the bitwise or, so the value is 0x01010100.
        state.unitCount = 1;
        state.colorCombiners[0] = state.alphaCombiners[0] = 0x01000100u | 1u << 16;
        FixedFunctionShaderPair pair;
        std::size_t size = 0;
        // Both generators work on the same pair and overwrite the same size, so the vertex program
        // is built from its bytes before the pixel shader is generated.
        std::uint8_t* vs = GenerateFixedFunctionVertexShader(state, pair, pair.matrixBindings, size);
        vertex = new D3D11ShaderProgram(*GetD3D11Device(), &GetD3D11InputLayouts(), kShaderVertex,
                                        ProgramText("vs_4_0", vs, size).c_str(), false, false);
        // The generator hands over ownership of its bytes, which must be freed under the
        // kMemGfxDevice label. The program was given the text form, not this block.
        MORVO_FREE(kMemGfxDevice, vs);
        std::uint8_t* ps = GenerateFixedFunctionPixelShader(state, pair, size);
        pixel = new D3D11ShaderProgram(*GetD3D11Device(), &GetD3D11InputLayouts(), kShaderFragment,
                                       ProgramText("ps_4_0", ps, size).c_str(), false, false);
        MORVO_FREE(kMemGfxDevice, ps);
        // Shader creation is setup, so its calls are removed before a test starts counting.
        recorder.calls.clear();
    }
    ~DrawFixture() override
    {
        // This runs before the base fixture's destructor, so the programs go first. Deleting null
        // after a failed setup does nothing.
        delete vertex;
        delete pixel;
    }
    // Selects both programs without preparing a draw. The position in the array decides the stage:
    // vertex at 1, pixel at 2 and, in a later test, hull at 4.
    void Choose()
    {
        GpuProgram* programs[kShaderTypeCount] = {nullptr, vertex, pixel, nullptr, nullptr, nullptr};
        device->SetShadersThreadable(programs, nullptr, nullptr);
    }
    // Returns the fog constants as uploaded: four floats of colour followed by four parameters.
    // The buffer is found by its name, built from the property index and the size of 32 bytes. A
    // missing buffer gives eight zeros, so a test fails on its values instead of reading through
    // null.
    std::vector<float> FogPatch() const
    {
        const int name = FastPropertyName("MorvoFogPatchCB").index;
        const RecordedD3DObject* buffer = recorder.FindByName("ConstantBuffer-" + std::to_string(name) + "-32");
        std::vector<float> values(8);
        if (buffer != nullptr && buffer->bytes.size() == 32)
            std::memcpy(values.data(), buffer->bytes.data(), 32);
        return values;
    }
};
} // namespace

TEST_F(DrawFixture, ChosenProgramsAreSetOnceAndTheirVertexSignatureDrivesTheLayout)
{
    ASSERT_NE(device, nullptr);
    ASSERT_FALSE(vertex->failed);
    Choose();
    EXPECT_TRUE(device->IsShaderActive(kShaderFragment));
    EXPECT_FALSE(device->IsShaderActive(kShaderGeometry));
    device->PrepareForDraw();
    // Nothing changed since the first call, so this one must find the shaders already set and add
    // no call.
    device->PrepareForDraw();
    EXPECT_EQ(recorder.CallsNamed("VSSetShader").size(), 1u);
    EXPECT_EQ(recorder.CallsNamed("PSSetShader").size(), 1u);
    // The vertex program's own input signature is the one that vertex layouts are matched against.
    EXPECT_EQ(device->GetCurrentInputSignature(), vertex->inputSignature);
    EXPECT_NE(device->GetCurrentInputSignature(), nullptr);

    // Without a pixel program the pass is fixed-function: the generated pair replaces the program
    // and its own inputs drive the layout.
    GpuProgram* vertexOnly[kShaderTypeCount] = {nullptr, vertex, nullptr, nullptr, nullptr, nullptr};
    device->SetShadersThreadable(vertexOnly, nullptr, nullptr);
    device->PrepareForDraw();
    // The generated shader was created last, so it is at the back of the list. The prefix of its
    // debug name shows it came from the fixed-function generator.
    const RecordedD3DObject* generated = recorder.ObjectsOfKind("VertexShader").back();
    EXPECT_EQ(generated->debugName.rfind("FixedFunctionVS-", 0), 0u);
    EXPECT_NE(recorder.CallsNamed("VSSetShader").back().find("#" + std::to_string(generated->id)), std::string::npos);
    EXPECT_NE(device->GetCurrentInputSignature(), vertex->inputSignature);
}

TEST_F(DrawFixture, FogPicksTheVariantAndFillsThePatchBuffer)
{
    ASSERT_NE(device, nullptr);
    Choose();
    // The first two parameters are the density times fixed factors. The last two are the linear
    // terms: for 10 to 20 they are -1/10 = -0.1 and 20/10 = 2, so z * -0.1 + 2 falls from 1 at the
    // start to 0 at the end. Mode 2 leaves them at zero although its range of 0 to 100 could be
    // divided.
    const struct
    {
        int mode;
        float start, end, density;
        std::vector<float> parameters;
    } cases[] = {
        {1, 10.0f, 20.0f, 0.5f, {0.5f * 1.2011224f, 0.5f * 1.442695f, -0.1f, 2.0f}},
        // Start equal to end: no scale rather than a division by zero.
        {1, 5.0f, 5.0f, 1.0f, {1.2011224f, 1.442695f, 0.0f, 0.0f}},
        {2, 0.0f, 100.0f, 2.0f, {2.0f * 1.2011224f, 2.0f * 1.442695f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases)
    {
        GfxFogParams fog = {c.mode, {0.25f, 0.5f, 0.75f, 1.0f}, c.start, c.end, c.density};
        // EnableFog stores the settings, and the constants are read back only after PrepareForDraw
        // has uploaded them.
        device->EnableFog(fog);
        recorder.calls.clear();
        device->PrepareForDraw();
        const std::vector<float> patch = FogPatch();
        // The colour is passed through without arithmetic, so it can be compared exactly. The
        // computed parameters are allowed rounding differences.
        EXPECT_EQ(std::vector<float>(patch.begin(), patch.begin() + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(patch[4 + i], c.parameters[i]) << c.mode << " " << i;
    }
    // The fog variant differs from the plain shader.
    device->DisableFog();
    recorder.calls.clear();
    device->PrepareForDraw();
    // The program choice did not change, so this one call can come only from going back from the
    // fog variant to the plain pixel shader.
    EXPECT_EQ(recorder.CallsNamed("PSSetShader").size(), 1u);
}

TEST(D3D11Fog, LevelNineDevicesStoreNoFog)
{
    D3D11Recorder recorder;
    recorder.hardware.maxFeatureLevel = D3D_FEATURE_LEVEL_9_3;
    const char* forced[] = {"player", "-force-feature-level-9-3"};
    // The forced level has to be parsed before creation, and the hardware is limited to the same
    // level.
    ParsePlayerCommandLine(2, forced);
    testing::internal::CaptureStdout();
    GfxDevice* device = CreateD3D11GfxDevice();
    testing::internal::GetCapturedStdout();
    // The command line is restored before the assertion, so a failed creation cannot leave the
    // level forced for later tests.
    ParsePlayerCommandLine(1, forced);
    ASSERT_NE(device, nullptr);
    GfxFogParams fog = {2, {1, 1, 1, 1}, 0.0f, 1.0f, 1.0f};
    device->EnableFog(fog);
    // Mode 2 was asked for, yet the stored mode stays 0, so no fog variant would be picked on this
    // level.
    EXPECT_EQ(device->GetCurrentFogMode(), 0);
    // No fixture cleans up here, so the test deletes the device and resets the global capabilities
    // itself.
    DeleteWithLabel(device, kMemGfxDevice);
    gGraphicsCaps.ResetToStartValues();
}

TEST(D3D11Matrices, DeviceProjectionAndWorldView)
{
    D3D11Recorder recorder;
    testing::internal::CaptureStdout();
    GfxDevice* device = CreateD3D11GfxDevice();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(device, nullptr);
    Matrix4x4f view, world, projection;
    view.SetIdentity();
    // Get takes row and column, while the float arrays run down the columns. Row 0 of column 3 is
    // therefore element 12, and row 1 is element 13.
    view.Get(0, 3) = 5.0f;
    world.SetIdentity();
    world.Get(1, 3) = 2.0f;
    projection.SetIdentity();
    device->SetViewMatrix(view.GetPtr());
    device->SetWorldMatrix(world.GetPtr());
    device->SetProjectionMatrix(projection);
    float worldView[16];
    device->GetWorldViewMatrix(worldView);
    // Neither matrix rotates or scales, so their translations simply add up: 5 in x from the view
    // and 2 in y from the world.
    EXPECT_EQ(worldView[12], 5.0f);
    EXPECT_EQ(worldView[13], 2.0f);
    // Depth from -1..1 to 0..1: z' = 0.5 z + 0.5 w.
    const float* device_projection = device->GetDeviceProjectionMatrix();
    // Element 10 is row 2 of column 2, the z factor, and element 14 is row 2 of column 3, the w
    // factor.
    EXPECT_EQ(device_projection[10], 0.5f);
    EXPECT_EQ(device_projection[14], 0.5f);
    // The matrix as it was passed in is kept beside the converted one, so callers asking for the
    // projection do not see the changed depth range.
    EXPECT_EQ(device->GetProjectionMatrix()[10], 1.0f);
    DeleteWithLabel(device, kMemGfxDevice);
    gGraphicsCaps.ResetToStartValues();
}

// Render surfaces --------------------------------------------------------------------------------

TEST_F(DrawFixture, ResolvesCheckTheirSurfacesAndCopyOrResolve)
{
    ASSERT_NE(device, nullptr);
    // The first argument is the texture id, and the surfaces differ from this one in one property
    // each: sample count for multi, width for small, format for half.
    RenderSurfaceHandle a = device->CreateRenderColorSurface(41, 64, 64, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle b = device->CreateRenderColorSurface(42, 64, 64, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle multi = device->CreateRenderColorSurface(43, 64, 64, 4, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle small = device->CreateRenderColorSurface(44, 32, 64, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle half = device->CreateRenderColorSurface(45, 64, 64, 1, 0, kTexDim2D, 2, 0);
    ASSERT_TRUE(a && b && multi && small && half);
    recorder.calls.clear();
    {
        LogCapture log;
        device->ResolveColorSurface(a, small);
        device->ResolveColorSurface(a, half);
        EXPECT_EQ(log.Count(), 2u);
        EXPECT_TRUE(log.Contains("RenderTexture: Resolving surfaces of different sizes."));
        EXPECT_TRUE(log.Contains("RenderTexture: Resolving surfaces of different formats."));
    }
    // Both mismatches are refused before any API call is made.
    EXPECT_TRUE(recorder.calls.empty());
    device->ResolveColorSurface(a, b);
    device->ResolveColorSurface(multi, b);
    // Two surfaces with one sample each are copied, while four samples into one need a real
    // resolve, so each kind of call appears once.
    EXPECT_EQ(recorder.CallsNamed("CopyResource").size(), 1u);
    const std::vector<std::string> resolves = recorder.CallsNamed("ResolveSubresource");
    ASSERT_EQ(resolves.size(), 1u);
    // The resolve call ends with the format, here 28, the DXGI number for 8-bit RGBA.
    EXPECT_EQ(resolves[0].substr(resolves[0].size() - 3), " 28");
    for (RenderSurfaceHandle* surface : {&a, &b, &multi, &small, &half})
        device->DestroyRenderSurface(*surface);
    // Destroying the surface also removes its texture id from the device's table.
    EXPECT_EQ(device->GetTextures().FindTexture(41), nullptr);
}

// The flags render textures (discard on reuse: 2, keeping all but the low two bits) and the deferred
// loop (0, the same mask) set on surfaces are the device interface's hints, not this device's
// creation flags, where 0x2 means mip-mapped: setting them changes neither what a surface was made
// as nor whether its mips are built when rendering leaves it.
TEST_F(DrawFixture, SurfaceFlagsLeaveHowASurfaceWasMadeAndItsMipBuilding)
{
    ASSERT_NE(device, nullptr);
    const UInt32 mipFlags = kD3D11SurfaceMipMapped | kD3D11SurfaceAutoMips;
    RenderSurfaceHandle mipped = device->CreateRenderColorSurface(61, 64, 64, 1, 0, kTexDim2D, 0, mipFlags);
    RenderSurfaceHandle plain = device->CreateRenderColorSurface(62, 64, 64, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle depth = device->CreateRenderDepthSurface(63, 64, 64, 1, kTexDim2D, 2, 0);
    ASSERT_TRUE(mipped && plain && depth);
    // As an unsigned value this is 0xFFFFFFFC, the mask that keeps everything except bits 0 and 1.
    const UInt32 keepAllButLowBits = UInt32(-4);
    // If the hints reached the creation flags, this call would clear the 0x2 bit of the mipped
    // surface, and the next one would set it on the plain surface.
    device->SetSurfaceFlags(mipped, 0, keepAllButLowBits);
    device->SetSurfaceFlags(plain, 2, keepAllButLowBits);
    device->SetSurfaceFlags(depth, 2, keepAllButLowBits);
    EXPECT_EQ(mipped->createFlags, mipFlags);
    EXPECT_EQ(plain->createFlags, 0u);
    EXPECT_EQ(depth->createFlags, 0u);

    device->SetRenderTargets(1, &mipped, depth, 0, 0);
    // Mips are built when a target is left, not when it is bound, so the log is emptied while the
    // mipped target is still current.
    recorder.calls.clear();
    device->SetRenderTargets(1, &plain, depth, 0, 0);
    EXPECT_EQ(recorder.CallsNamed("GenerateMips").size(), 1u) << "the mip-mapped target still builds its mips";
    recorder.calls.clear();
    device->SetRenderTargets(1, &mipped, depth, 0, 0);
    EXPECT_TRUE(recorder.CallsNamed("GenerateMips").empty()) << "the plain target has no mips to build";
    for (RenderSurfaceHandle* surface : {&mipped, &plain, &depth})
        device->DestroyRenderSurface(*surface);
}

TEST_F(DrawFixture, TheNinthResolveTextureEvictsTheLeastRecentlyUsed)
{
    ASSERT_NE(device, nullptr);
    // Eight different sizes fill the cache completely without evicting any entry.
    for (int size = 1; size <= 8; ++size)
        ASSERT_NE(device->GetResolveTexture(size, size, 0, false), nullptr);
    // Size 1 used again: size 2 is now the oldest.
    ID3D11ShaderResourceView* first = device->GetResolveTexture(1, 1, 0, false);
    // Still eight views, so the repeated request for size 1 was served from the cache.
    EXPECT_EQ(recorder.ObjectsOfKind("ShaderResourceView").size(), 8u);
    ASSERT_NE(device->GetResolveTexture(9, 9, 0, false), nullptr);
    // The evicted texture is really released, not just forgotten: its record shows no references
    // left.
    EXPECT_EQ(recorder.FindByName("ResolveTexture2D-2x2")->references, 0);
    EXPECT_GT(recorder.FindByName("ResolveTexture2D-1x1")->references, 0);
    // Getting the same view back proves that size 1 survived because of its second use, though it
    // was created first.
    EXPECT_EQ(device->GetResolveTexture(1, 1, 0, false), first);
    // An sRGB request is another entry with an sRGB view.
    device->GetResolveTexture(9, 9, 0, true);
    // Format 29 is the sRGB counterpart of 28 in DXGI. The sRGB choice is part of the key, so the
    // linear 9x9 entry is not reused.
    EXPECT_NE(recorder.ObjectsOfKind("ShaderResourceView").back()->description.find("format 29"), std::string::npos);
}

// Read-back ----------------------------------------------------------------------------------------

TEST(D3D11Readback, RowsComeOutBottomFirstInRGBAOrder)
{
    // Two rows of two pixels with a padded pitch of 12 bytes.
    const UInt8 rows[24] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
    UInt8 out[16];
    // The pitch of 12 exceeds the 8 bytes of pixels in a row, so the second row starts at byte 12.
    // It is written first, and the four padding bytes are skipped.
    ConvertReadbackToRGBA(rows, 12, 2, 2, false, out);
    EXPECT_EQ(std::vector<UInt8>(out, out + 16),
              (std::vector<UInt8>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));
    // With the swap on, bytes 0 and 2 of each pixel change places and alpha stays: 9, 10, 11, 12
    // becomes 11, 10, 9, 12.
    ConvertReadbackToRGBA(rows, 12, 2, 2, true, out);
    EXPECT_EQ(std::vector<UInt8>(out, out + 8), (std::vector<UInt8>{11, 10, 9, 12, 15, 14, 13, 16}));
}

TEST_F(DrawFixture, ScreenshotCopiesTheRectangleWithYGrowingUpwards)
{
    ASSERT_NE(device, nullptr);
    D3D11ResolutionRequest request;
    request.windowWidth = request.renderWidth = 64;
    request.windowHeight = request.renderHeight = 32;
    request.antiAliasing = 1;
    ASSERT_TRUE(SetResolutionD3D11(*device, request, nullptr));
    recorder.calls.clear();
    // The 0xEE filling lets the test tell written pixels from untouched ones.
    std::vector<UInt8> pixels(4 * 5 * 4, 0xEE);
    ASSERT_TRUE(device->CaptureScreenshot(2, 3, 4, 5, pixels.data()));
    // The staging texture has the size of the rectangle, not of the whole target.
    EXPECT_EQ(Created("CaptureScreenshot-Texture2D-4x5").substr(0, 40), "4x5 mips 1 array 1 format 28 samples 1 u");
    const std::vector<std::string> copies = recorder.CallsNamed("CopySubresourceRegion");
    ASSERT_EQ(copies.size(), 1u);
    // 32 high: rows 3..8 from the bottom are rows 24..29 from the top.
    EXPECT_EQ(copies[0].substr(copies[0].rfind(" 0 (")), " 0 (2 24 0 6 29 1)");
    // The staging texture lives only for the duration of the capture.
    EXPECT_EQ(recorder.FindByName("CaptureScreenshot-Texture2D-4x5")->references, 0);
    EXPECT_EQ(pixels[0], 0); // written from the mapped rows

    // Rectangles that leave the target read nothing and report it.
    const int outside[][4] = {{61, 0, 4, 5}, {0, 28, 4, 5}, {-1, 0, 4, 5}, {0, -2, 4, 5}, {0x7FFFFFF0, 0, 0x20, 1}};
    // The first two rectangles pass an edge by one: 61 + 4 is 65 in a width of 64, and 28 + 5 is
    // 33 in a height of 32. In the last, x plus width exceeds the largest int, so a bounds check
    // built on a plain 32-bit sum could not be relied on.
    for (const auto& r : outside)
    {
        recorder.calls.clear();
        // Refilled each time, so the check on the first byte shows that this refused call left the
        // output alone.
        std::fill(pixels.begin(), pixels.end(), 0xEE);
        EXPECT_FALSE(device->CaptureScreenshot(r[0], r[1], r[2], r[3], pixels.data())) << r[0] << " " << r[1];
        EXPECT_TRUE(recorder.CallsNamed("CopySubresourceRegion").empty());
        EXPECT_EQ(pixels[0], 0xEE);
    }

    // A multi-sampled target reads through a resolve texture.
    RenderSurfaceHandle multi = device->CreateRenderColorSurface(51, 16, 16, 4, 0, kTexDim2D, 0, 0);
    // The capture reads the current render target, so its bounds are now 16x16 and no longer those
    // of the window.
    device->SetRenderTargets(1, &multi, nullptr, 0, 0);
    recorder.calls.clear();
    std::vector<UInt8> large(16 * 16 * 4);
    ASSERT_TRUE(device->CaptureScreenshot(0, 0, 16, 16, large.data()));
    EXPECT_EQ(recorder.CallsNamed("ResolveSubresource").size(), 1u);
    ASSERT_NE(recorder.FindByName("ResolveTexture2D-16x16"), nullptr);
    device->DestroyRenderSurface(multi);
}

TEST_F(DrawFixture, NullGeometryDrawsWithoutBuffersAndPatchesWithTessellation)
{
    ASSERT_NE(device, nullptr);
    // A hull stage: its bytecode need not be a real hull shader for the stand-in.
    const std::string hullText = "hs_5_0\n" + std::string(vertex->bytecode.size() * 2, 'a');
    // This program is a local object, so it must not remain chosen on the device when the test
    // ends.
    D3D11ShaderProgram hull(*GetD3D11Device(), nullptr, kShaderHull, hullText.c_str(), false, false);
    // One instance uses the plain draw and more use the instanced one. Patch topologies start at
    // 33 for one control point, so a triangle's three give 35 and a quad's four give 36.
    const struct
    {
        bool tessellated;
        MeshTopology topology;
        int instances;
        std::vector<std::string> calls;
    } cases[] = {
        {false, kPrimitiveTriangles, 1, {"IASetPrimitiveTopology 4", "Draw 6 0"}},
        {false, kPrimitivePoints, 3, {"IASetPrimitiveTopology 1", "DrawInstanced 6 3 0 0"}},
        {true, kPrimitiveTriangles, 1, {"IASetPrimitiveTopology 35", "Draw 6 0"}},
        {true, kPrimitiveQuads, 1, {"IASetPrimitiveTopology 36", "Draw 6 0"}},
        // A strip has no patch list: nothing is drawn.
        {true, kPrimitiveTriangleStripDeprecated, 1, {}},
    };
    for (const auto& c : cases)
    {
        GpuProgram* programs[kShaderTypeCount] = {nullptr, vertex, pixel, nullptr, c.tessellated ? &hull : nullptr,
                                                  nullptr};
        device->SetShadersThreadable(programs, nullptr, nullptr);
        // Forgetting the cached state keeps a case from depending on what the preceding one left
        // bound. The programs are then chosen again.
        device->InvalidateState();
        device->SetShadersThreadable(programs, nullptr, nullptr);
        recorder.calls.clear();
        device->DrawNullGeometry(c.topology, 6, c.instances);
        std::vector<std::string> calls;
        // Shader and state calls depend on what was bound before, so only the topology and draw
        // calls are compared.
        for (const std::string& call : recorder.calls)
            if (call.rfind("IASetPrimitiveTopology", 0) == 0 || call.rfind("Draw", 0) == 0)
                calls.push_back(call);
        EXPECT_EQ(calls, c.calls) << c.topology;
    }
    // Clears the choice before the hull program is destroyed at the end of the scope, since the
    // device lives longer.
    GpuProgram* none[kShaderTypeCount] = {};
    device->SetShadersThreadable(none, nullptr, nullptr);
}

TEST_F(DrawFixture, IndirectNullGeometryReadsItsArgumentsOnlyFromInsideTheBuffer)
{
    ASSERT_NE(device, nullptr);
    // Flag 0x100 marks a buffer of indirect arguments, here 8 elements of 4 bytes.
    device->CreateComputeBuffer(5, 8, 4, 0x100); // 32 bytes of draw arguments
    const RecordedD3DObject* arguments = recorder.FindByName("ComputeBuffer-8x4");
    ASSERT_NE(arguments, nullptr);
    const std::string drawn = "DrawInstancedIndirect #" + std::to_string(arguments->id);
    // An instanced indirect draw reads four words, 16 bytes. Offset 16 ends exactly at 32 and is
    // allowed, while 20 would end at 36. Offset 0xFFFFFFF0 plus 16 wraps to 0 in 32 bits, so a
    // check on the bare sum would let it through.
    const struct
    {
        ComputeBufferID id;
        UInt32 offset;
        std::string draw;
    } cases[] = {
        {5, 0, drawn + " 0"}, {5, 16, drawn + " 16"},
        {5, 20, "none"},      // the last words would lie past the end
        {5, 18, "none"},      // not on a word
        {5, 0xFFFFFFF0u, "none"},
        {6, 0, "none"},       // no such buffer
    };
    Choose();
    for (const auto& c : cases)
    {
        recorder.calls.clear();
        device->DrawNullGeometryIndirect(kPrimitiveTriangles, c.id, c.offset);
        const std::vector<std::string> draws = recorder.CallsNamed("DrawInstancedIndirect");
        // An empty log is written as "none" so that refused and issued draws fit in one table.
        EXPECT_EQ(draws.empty() ? "none" : draws[0], c.draw) << c.offset;
    }
    GpuProgram* none[kShaderTypeCount] = {};
    device->SetShadersThreadable(none, nullptr, nullptr);
    device->DestroyComputeBuffer(5);
}

// Compute ------------------------------------------------------------------------------------------

TEST_F(DrawFixture, ComputeBuffersByKindAndLevel)
{
    ASSERT_NE(device, nullptr);
    // The flags pick the kind of buffer: 0x1 gives raw views, 0x100 indirect arguments and 0x2 an
    // append view.
    device->CreateComputeBuffer(1, 16, 4, 0x1);
    device->CreateComputeBuffer(2, 1, 4, 0x100);
    device->CreateComputeBuffer(3, 8, 16, 0x2);
    // 16 elements of 4 bytes make 64. Bind 0x88 combines shader resource (0x8) and unordered
    // access (0x80), and misc 0x20 is what Direct3D requires before raw views may be made.
    EXPECT_EQ(Created("ComputeBuffer-16x4").rfind("bytes 64 usage 0 bind 0x88 cpu 0x0 misc 0x20 ", 0), 0u);
    EXPECT_EQ(Created("ComputeBuffer-UAV-16x4").substr(Created("ComputeBuffer-UAV-16x4").find(" format")),
              " format 39 dim 1 elements 0+16 flags 1");
    EXPECT_NE(Created("ComputeBuffer-SRV-16x4").find("format 39 dim 11"), std::string::npos);
    EXPECT_NE(Created("ComputeBuffer-SRV-16x4").find("elements 0+16 flags 1"), std::string::npos);
    // Indirect arguments: at least 12 bytes and no views.
    EXPECT_EQ(Created("ComputeBuffer-1x4").rfind("bytes 12 usage 0 bind 0x88 cpu 0x0 misc 0x10 ", 0), 0u);
    // One element of 4 bytes is enlarged to 12, the room that the three group counts of an
    // indirect dispatch take.
    EXPECT_EQ(recorder.FindByName("ComputeBuffer-UAV-1x4"), nullptr);
    EXPECT_NE(Created("ComputeBuffer-UAV-8x16").find("flags 2"), std::string::npos);

    const UInt8 data[4] = {9, 8, 7, 6};
    device->SetComputeBufferData(1, data, 1000);
    // A size past the buffer is cut at its end.
    const std::string update = recorder.CallsNamed("UpdateSubresource").back();
    EXPECT_NE(update.find(" box 0-64 "), std::string::npos) << update;
    UInt8 back[4] = {};
    device->GetComputeBufferData(1, back, 4);
    // Reading back goes through a staging buffer as large as the whole source, 64 bytes, even when
    // 4 are asked for, and it is released afterwards.
    EXPECT_EQ(recorder.FindByName("CSGetData-Staging-64")->references, 0);

    ComputeProgramHandle program = device->CreateComputeProgram(data, 4);
    ASSERT_NE(program, nullptr);
    recorder.calls.clear();
    device->DispatchComputeProgram(program, 2, 3, 4);
    EXPECT_EQ(recorder.calls[1], "Dispatch 2 3 4");
    // After the dispatch the eight unordered access slots are emptied, because Direct3D does not
    // let a resource be bound for writing and as a shader input at the same time.
    EXPECT_EQ(recorder.calls[2], "CSSetUnorderedAccessViews 0 8 [null null null null null null null null] []");
    device->DestroyComputeProgram(program);
    // Id 4 was not created, so this also shows that destroying an unknown id is tolerated.
    for (ComputeBufferID id : {1u, 2u, 3u, 4u})
        device->DestroyComputeBuffer(id);
}

TEST_F(DrawFixture, BufferParametersBindTheComputeBufferOfTheirValueWord)
{
    ASSERT_NE(device, nullptr);
    device->CreateComputeBuffer(90, 4, 16, 0);
    GpuProgramParameters params;
    // The first argument is the shader slot. The values follow in the order the parameters were
    // added, so slot 2 takes the word 90 and slot 5 the word 777.
    params.AddBufferParam(2, "_Points", nullptr);
    params.AddBufferParam(5, "_Missing", nullptr);
    const ComputeBufferID words[2] = {90, 777};
    recorder.calls.clear();
    pixel->ApplyParameters(*device, device->GetConstantBuffers(), params, reinterpret_cast<const UInt8*>(words));
    const std::string view = "#" + std::to_string(recorder.FindByName("ComputeBuffer-SRV-4x16")->id);
    // Id 777 names no buffer, so null is bound to its slot. That keeps the shader from reading
    // whatever was left there earlier.
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources"),
              (std::vector<std::string>{"PSSetShaderResources 2 1 [" + view + "]", "PSSetShaderResources 5 1 [null]"}));
    device->DestroyComputeBuffer(90);
}

TEST_F(DrawFixture, ProgramsReadingColourFromAMeshWithoutOneReadWhite)
{
    ASSERT_NE(device, nullptr);
    // Three vertices in streams 0 and, when `streams` says so, 1-3 (a normal in each).
    const auto makeMesh = [&](int streams) {
        VBO* vbo = device->CreateVBO();
        // Each stream holds three vertices of 12 bytes, so stream s begins at byte 36 * s of the
        // one block.
        std::vector<UInt8> block(3 * 12 * std::size_t(streams));
        VertexBufferData data = {};
        // The first number of a channel is its stream and the last its component count. Positions
        // are three floats in stream 0, and no colour channel is ever filled in.
        data.channels[kShaderChannelVertex] = {0, 0, 0, 3};
        for (int s = 0; s < streams; ++s)
            data.streams[s] = {s == 0 ? kVertexBit : kNormalBit, UInt32(36 * s), 0, 12, 0};
        if (streams > 1)
            data.channels[kShaderChannelNormal] = {1, 0, 0, 3};
        data.buffer = block.data();
        data.bufferSize = UInt32(block.size());
        data.vertexCount = 3;
        vbo->UpdateVertexData(data);
        const UInt16 indices[3] = {0, 1, 2};
        vbo->UpdateIndexData(IndexBufferData{indices, 3, 1});
        return vbo;
    };
    // This binding asks for a colour that the meshes do not have, which is what calls for the
    // white stream.
    ChannelBinding readsColor;
    readsColor.Bind(kShaderChannelVertex, 1);
    readsColor.Bind(kShaderChannelColor, 2);
    VBO* vbo = makeMesh(1);
    // Fixed-function shaders read their constant colour: no white stream for them.
    vbo->DrawVBO(readsColor, 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_EQ(recorder.FindByName("VertexBufferWhite-262144"), nullptr);

    // With real programs chosen, a colour input has to come from a vertex stream, so the same draw
    // now needs the default one.
    Choose();
    vbo->DrawVBO(readsColor, 0, 3, kPrimitiveTriangles, 0, 3);
    const RecordedD3DObject* white = recorder.FindByName("VertexBufferWhite-262144");
    ASSERT_NE(white, nullptr);
    // At 4 bytes a colour, 262144 bytes hold 65536 entries, one for each vertex a 16-bit index can
    // reach.
    EXPECT_EQ(white->bytes, std::vector<std::uint8_t>(262144, 0xFF));
    // The last stream slot without a buffer takes it; the layout reads colour bytes from there.
    EXPECT_EQ(recorder.CallsNamed("IASetVertexBuffers").back(),
              "IASetVertexBuffers 3 1 [#" + std::to_string(white->id) + "] [4] [0]");
    const std::vector<const RecordedD3DObject*> layouts = recorder.ObjectsOfKind("InputLayout");
    ASSERT_FALSE(layouts.empty());
    // The element is described by format 28 in slot 3 at offset 0, matching the slot where the
    // white buffer was bound.
    EXPECT_NE(layouts.back()->description.find("COLOR0:28:3:0"), std::string::npos) << layouts.back()->description;

    // A mesh filling all four streams has no room: an error, and the draw goes on without it.
    VBO* full = makeMesh(4);
    recorder.calls.clear();
    LogCapture log;
    full->DrawVBO(readsColor, 0, 3, kPrimitiveTriangles, 0, 3);
    EXPECT_TRUE(log.Contains("Need a free stream to add default vertex colors!"));
    // Four calls, one for each stream of the mesh, and none for a white buffer.
    EXPECT_EQ(recorder.CallsNamed("IASetVertexBuffers").size(), 4u);
    EXPECT_EQ(recorder.CallsNamed("DrawIndexed").size(), 1u);
    device->DeleteVBO(full);
    device->DeleteVBO(vbo);
}
