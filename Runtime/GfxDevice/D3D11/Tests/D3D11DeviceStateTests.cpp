/*
 * Runs the Direct3D 11 device against a recorder that logs API calls as text and keeps a record of
 * the objects created, so the checks compare strings, counts and bytes instead of rendered pixels.
 * A test describes the pretend hardware on the recorder first and then constructs Device, because
 * capabilities and limits are settled while the device is being created. Creation fills the global
 * gGraphicsCaps, which Device resets when it goes out of scope. The recorder is declared before
 * the Device so that it is still alive when the device releases its objects. The tests go from
 * feature limits through constant buffers to frame pacing and clears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11Caps.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

namespace
{
// Owns one device for the length of a scope. Hardware settings and the command line must be in
// place before construction, since changing them later does not alter a device that already
// exists.
struct Device
{
    D3D11GfxDevice* device = nullptr;
    explicit Device(D3D11Recorder& recorder)
    {
        // Creation prints its adapter report to stdout. The capture is closed straight after
        // creation because only one stdout capture may be open at a time.
        testing::internal::CaptureStdout();
        device = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
        report = testing::internal::GetCapturedStdout();
        // Calls made during creation are dropped so that tests count only their own. The recorded
        // objects stay and can still be found by name.
        recorder.calls.clear();
    }
    ~Device()
    {
        // A failed ASSERT_NE leaves the test early but still runs this destructor, so a null
        // device has to be tolerated.
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        // The capabilities are global, so without the reset the limits of one feature level would
        // carry over into the next case or test.
        gGraphicsCaps.ResetToStartValues();
    }
    std::string report;
};
} // namespace

// Capabilities -------------------------------------------------------------------------------------

TEST(D3D11Caps, FeatureLevelDecidesTheLimits)
{
    // The index column counts the levels in the order 9.1, 9.2, 9.3, 10.0, 10.1, 11.0, which is
    // why 9.3 is 2 and 11.0 is 5 although only four levels are tried.
    const struct
    {
        std::uint32_t level;
        int index, shaderLevel, maxMRTs, maxTextureSize, npot;
        bool instancing, compute, cubeTargets, halfTargets, depthTargets;
        const char* version;
    } cases[] = {
        {D3D_FEATURE_LEVEL_9_1, 0, 20, 1, 2048, 1, false, false, false, false, false, "Direct3D 11.0 [level 9.1]"},
        {D3D_FEATURE_LEVEL_9_3, 2, 20, 4, 4096, 1, true, false, false, true, false, "Direct3D 11.0 [level 9.3]"},
        {D3D_FEATURE_LEVEL_10_0, 3, 40, 4, 8192, 2, true, false, true, true, true, "Direct3D 11.0 [level 10.0]"},
        {D3D_FEATURE_LEVEL_11_0, 5, 50, 4, 16384, 2, true, true, true, true, true, "Direct3D 11.0 [level 11.0]"},
    };
    const char* forced[] = {"player", nullptr};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version);
        D3D11Recorder recorder;
        recorder.hardware.maxFeatureLevel = c.level;
        // Levels below 10.0 are reached only when forced.
        forced[1] = c.level == D3D_FEATURE_LEVEL_9_1   ? "-force-feature-level-9-1"
                    : c.level == D3D_FEATURE_LEVEL_9_3 ? "-force-feature-level-9-3"
                                                       : nullptr;
        // The level is read at creation, so the arguments are parsed before Device is built. With
        // a count of 1 the null second entry is not part of the command line.
        ParsePlayerCommandLine(forced[1] != nullptr ? 2 : 1, forced);
        Device d(recorder);
        ASSERT_NE(d.device, nullptr);
        EXPECT_EQ(gGraphicsCaps.d3d11.d3d11FeatureLevel, c.index);
        EXPECT_EQ(gGraphicsCaps.shaderLevel, c.shaderLevel);
        EXPECT_EQ(gGraphicsCaps.maxMRTs, c.maxMRTs);
        EXPECT_EQ(gGraphicsCaps.maxTextureSize, c.maxTextureSize);
        EXPECT_EQ(gGraphicsCaps.npot, c.npot);
        EXPECT_EQ(gGraphicsCaps.hasInstancing, c.instancing);
        EXPECT_EQ(gGraphicsCaps.hasComputeShaders, c.compute);
        EXPECT_EQ(gGraphicsCaps.hasRenderToCubemap, c.cubeTargets);
        EXPECT_EQ(gGraphicsCaps.supportsRenderTextureFormat[2], c.halfTargets);
        // One column serves two checks: in these cases native shadow maps are present exactly
        // where depth render targets are.
        EXPECT_EQ(gGraphicsCaps.supportsRenderTextureFormat[1], c.depthTargets);
        EXPECT_EQ(gGraphicsCaps.hasNativeShadowMaps, c.depthTargets);
        EXPECT_FALSE(gGraphicsCaps.supportsRenderTextureFormat[4]);
        EXPECT_EQ(gGraphicsCaps.fixedVersionString, c.version);
    }
    // The parsed command line outlives the test, so it is parsed again with the program name alone
    // to drop any forced level.
    ParsePlayerCommandLine(1, forced);
}

TEST(D3D11Caps, ReportNamesTheAdapterAndItsVendor)
{
    D3D11Recorder recorder;
    // An id the vendor table does not know is reported as Unknown. The report prints it in
    // hexadecimal without a prefix, while the device id gets 0x.
    recorder.hardware.vendorId = 0x1234;
    recorder.hardware.deviceId = 0xBEEF;
    // 768 shifted left by 20 is 805306368 bytes, which the report turns back into 768 MB.
    recorder.hardware.dedicatedVideoMemory = std::size_t(768) << 20;
    // Bit n stands for n samples, so this mask offers 2 and 8, and it reaches the capabilities
    // unchanged.
    recorder.hardware.sampleCountMask = (1u << 2) | (1u << 8);
    recorder.hardware.logicOps = true;
    recorder.hardware.tiledResourcesTier = 3;
    recorder.hardware.hasDevice2 = true; // tiled textures need the revision-2 interfaces
    Device d(recorder);
    ASSERT_NE(d.device, nullptr);
    EXPECT_EQ(d.report, "Direct3D:\n"
                        "    Version:  Direct3D 11.0 [level 11.0]\n"
                        "    Renderer: Recording Adapter (ID=0xbeef)\n"
                        "    Vendor:   Unknown (ID=1234)\n"
                        "    VRAM:     768 MB\n");
    EXPECT_EQ(gGraphicsCaps.d3d11.msaaSampleCountsRGBA8, (1u << 2) | (1u << 8));
    EXPECT_TRUE(gGraphicsCaps.hasBlendLogicOps);
    // The hardware claims tier 3 but the capability comes out as 2.
    EXPECT_EQ(gGraphicsCaps.sparseTextureTier, 2);
    EXPECT_TRUE(gGraphicsCaps.hasTimerQuery);
    EXPECT_EQ(D3D11VendorName(0x4144564E), "NVIDIA");
    EXPECT_EQ(D3D11VendorName(0x0000), "REFERENCE");
}

// Constant buffers ----------------------------------------------------------------------------------

TEST(D3D11ConstantBuffers, SharedByNameAndSizeUploadedOnlyWhenChanged)
{
    D3D11Recorder recorder;
    Device d(recorder);
    ASSERT_NE(d.device, nullptr);
    ConstantBuffersD3D11& buffers = GetD3D11ConstantBuffers();
    // The new device may already hold buffers of its own, so the count is compared with this
    // starting value.
    const int before = buffers.GetBufferCount();
    buffers.Ensure(300, 64);
    buffers.Ensure(300, 128);
    buffers.Ensure(300, 64);
    // Three requests add two buffers: name 300 with size 64 is found again on the third, while
    // size 128 is a different key.
    EXPECT_EQ(buffers.GetBufferCount(), before + 2);
    ASSERT_NE(recorder.FindByName("ConstantBuffer-300-64"), nullptr);
    ASSERT_NE(recorder.FindByName("ConstantBuffer-300-128"), nullptr);

    // Besides finding the buffer, this call records where to bind it: the calls below go to vertex
    // slot 2, and ResetStage(1) later removes the same binding.
    const int index = buffers.Find(300, 1, 2, 64);
    ASSERT_GE(index, 0);
    const std::string id = "#" + std::to_string(recorder.Find(buffers.GetBuffer(index))->id);
    const float matrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    buffers.Write(index, 0, matrix, 64);
    buffers.UpdateAndBind();
    // Writing identical bytes leaves the buffer unchanged, so the second UpdateAndBind adds
    // neither an upload nor a bind to the single entries expected below.
    buffers.Write(index, 0, matrix, 64);
    buffers.UpdateAndBind();
    EXPECT_EQ(recorder.CallsNamed("UpdateSubresource"), (std::vector<std::string>{"UpdateSubresource " + id + " 0 all 64 0"}));
    EXPECT_EQ(recorder.CallsNamed("VSSetConstantBuffers"), (std::vector<std::string>{"VSSetConstantBuffers 2 1 [" + id + "]"}));
    std::vector<std::uint8_t> expected(reinterpret_cast<const std::uint8_t*>(matrix),
                                       reinterpret_cast<const std::uint8_t*>(matrix) + 64);
    EXPECT_EQ(recorder.Find(buffers.GetBuffer(index))->bytes, expected);

    // One word at the end changes; a write past the end and one to no buffer are skipped.
    const float last = 99.0f;
    // Offset 60 plus 4 bytes ends exactly at 64 and is accepted. Offset 61 would end at 65, so
    // that write is dropped whole, not cut short.
    buffers.Write(index, 60, &last, 4);
    buffers.Write(index, 61, &last, 4);
    buffers.Write(-1, 0, &last, 4);
    buffers.WriteByName(300, 0x7FFFFFFF, &last, 4);
    buffers.UpdateAndBind();
    // 99.0f is 0x42C60000, stored low byte first as 00 00 C6 42.
    expected[60] = 0, expected[61] = 0, expected[62] = 0xC6, expected[63] = 0x42;
    EXPECT_EQ(recorder.Find(buffers.GetBuffer(index))->bytes, expected);
    // New contents go into the same buffer object, so an upload alone is enough and the slot is
    // not bound again.
    EXPECT_EQ(recorder.CallsNamed("VSSetConstantBuffers").size(), 1u);

    // After invalidation the same binding goes out again; a reset stage binds nothing.
    d.device->InvalidateState();
    buffers.UpdateAndBind();
    EXPECT_EQ(recorder.CallsNamed("VSSetConstantBuffers").size(), 2u);
    buffers.ResetStage(1);
    d.device->InvalidateState();
    buffers.UpdateAndBind();
    EXPECT_EQ(recorder.CallsNamed("VSSetConstantBuffers").size(), 2u);
}

TEST(D3D11ConstantBuffers, ReleasedWithTheDevice)
{
    D3D11Recorder recorder;
    {
        // The inner scope destroys the device while the recorder lives on, so reference counts can
        // be read afterwards.
        Device d(recorder);
        ASSERT_NE(d.device, nullptr);
        GetD3D11ConstantBuffers().Ensure(7, 16);
        ASSERT_NE(recorder.FindByName("ConstantBuffer-7-16"), nullptr);
        std::size_t size = 0;
        // GPU buffers are entered in the memory manager's external allocations under their object
        // pointer, with their byte size.
        EXPECT_TRUE(FindExternalAllocation(recorder.FindByName("ConstantBuffer-7-16")->object, &size));
        EXPECT_EQ(size, 16u);
    }
    // The recorder keeps its entry after the last release, which lets the test check both the zero
    // count and that the allocation entry is gone.
    EXPECT_EQ(recorder.FindByName("ConstantBuffer-7-16")->references, 0);
    EXPECT_FALSE(FindExternalAllocation(recorder.FindByName("ConstantBuffer-7-16")->object, nullptr));
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
}

// Frame ----------------------------------------------------------------------------------------------

TEST(D3D11Frame, PresentWaitsOnlyForFramesBeyondTheAllowedLatency)
{
    // One query is issued per present unless the latency is negative. With a latency of 2, the
    // third present makes three pending frames, one too many, so one wait follows. With 1, the
    // second and third presents each wait, and with 0 a frame waits for itself.
    const struct
    {
        int maxBufferedFrames;
        int presents;
        std::size_t queries, waits;
    } cases[] = {{-1, 3, 0, 0}, {2, 2, 2, 0}, {2, 3, 3, 1}, {1, 3, 3, 2}, {0, 1, 1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxBufferedFrames);
        D3D11Recorder recorder;
        recorder.hardware.queryPollsBeforeDone = 2;
        Device d(recorder);
        ASSERT_NE(d.device, nullptr);
        d.device->SetMaxBufferedFrames(c.maxBufferedFrames);
        for (int i = 0; i < c.presents; ++i)
            d.device->PresentFrame();
        EXPECT_EQ(recorder.CallsNamed("CreateQuery").size(), c.queries);
        // Each wait polls until the query is done: two "not yet" answers, then done.
        EXPECT_EQ(recorder.CallsNamed("GetData").size(), c.waits * 3);
        EXPECT_LE(d.device->GetPendingFrameQueryCount(), c.maxBufferedFrames < 0 ? 0 : c.maxBufferedFrames);
    }
}

TEST(D3D11Frame, ClearTouchesOnlyTheViewsAskedFor)
{
    D3D11Recorder recorder;
    Device d(recorder);
    ASSERT_NE(d.device, nullptr);
    D3D11ResolutionRequest request;
    request.windowWidth = request.renderWidth = 320;
    request.windowHeight = request.renderHeight = 200;
    request.antiAliasing = 1;
    ASSERT_TRUE(SetResolutionD3D11(*d.device, request, nullptr));
    const std::string color = "#" + std::to_string(recorder.FindByName("SwapChain-BackBuffer-RTV-320x200")->id);
    const std::string depth = "#" + std::to_string(recorder.ObjectsOfKind("DepthStencilView").at(0)->id);
    const float rgba[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Flag 1 is colour, 2 depth and 4 stencil. The API numbers depth as 1 and stencil as 2, so
    // flags 6 become 3 in the recorded call, and 7 adds the colour clear before it.
    const struct
    {
        UInt32 flags;
        std::vector<std::string> calls;
    } cases[] = {
        {1, {"ClearRenderTargetView " + color + " [0.25 0.5 0.75 1]"}},
        {2, {"ClearDepthStencilView " + depth + " 1 0.5 3"}},
        {6, {"ClearDepthStencilView " + depth + " 3 0.5 3"}},
        {7, {"ClearRenderTargetView " + color + " [0.25 0.5 0.75 1]", "ClearDepthStencilView " + depth + " 3 0.5 3"}},
    };
    for (const auto& c : cases)
    {
        // The whole log is compared, so a needless rebind before a clear would also fail the case.
        recorder.calls.clear();
        d.device->Clear(c.flags, rgba, 0.5f, 3);
        EXPECT_EQ(recorder.calls, c.calls);
    }
    // With sRGB write on, the colour target is rebound through its other view first.
    d.device->SetSRGBWrite(true);
    // Emptying the log after SetSRGBWrite shows that the rebind is issued by Clear itself and
    // comes before the clear.
    recorder.calls.clear();
    d.device->Clear(1, rgba, 1.0f, 0);
    const std::string srgbView = "#" + std::to_string(recorder.FindByName("SwapChain-BackBuffer-RTVSec-320x200")->id);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"OMSetRenderTargets 1 [" + srgbView + "] " + depth,
                                                        "ClearRenderTargetView " + srgbView + " [0.25 0.5 0.75 1]"}));
}
