/*
 * Runs device creation, swap chain setup and presenting against a D3D11Recorder, whose hardware
 * settings choose what the device finds and whose log and object list show what it did. A test
 * sets the hardware and command line, calls Create, then Switch to get a swap chain, and compares
 * calls, views and reference counts. The settings have to be in place before the Create that
 * should see them, and Destroy has to come before the next Create. The command line, the graphics
 * caps and the anti-aliasing query are global, so they are put back after use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11Caps.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

namespace
{
// The shell keeps the argument pointers: they live here until the next call.
void SetCommandLine(std::vector<const char*> options)
{
    // Static, so that the array outlives this call. The strings themselves are not copied, so
    // callers pass literals.
    static std::vector<const char*> arguments;
    arguments = options;
    // The first argument is the program's name, so the options start at index 1.
    arguments.insert(arguments.begin(), "player");
    ParsePlayerCommandLine(int(arguments.size()), arguments.data());
}

struct DeviceFixture : ::testing::Test
{
    D3D11Recorder recorder;
    GfxDevice* device = nullptr;

    ~DeviceFixture() override
    {
        // The device has to go here, in the destructor's body: recorder is a member and is
        // destroyed only afterwards, so the releases still reach it.
        Destroy();
        SetCommandLine({});
        gGraphicsCaps.ResetToStartValues();
    }
    // Overwrites device without releasing an earlier one, so a test that creates again calls
    // Destroy first.
    bool Create()
    {
        device = CreateD3D11GfxDevice();
        return device != nullptr;
    }
    void Destroy()
    {
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        device = nullptr;
    }
    bool Switch(int windowWidth, int windowHeight, int renderWidth, int renderHeight, int antiAliasing,
                bool stereo = false, bool fullscreen = false)
    {
        D3D11ResolutionRequest request;
        // No real window exists in these tests, so the request's own address is passed as the
        // handle. It dangles once Switch returns and must not be read through.
        request.window = &request;
        request.windowWidth = windowWidth;
        request.windowHeight = windowHeight;
        request.renderWidth = renderWidth;
        request.renderHeight = renderHeight;
        request.refreshRate = 60;
        request.antiAliasing = antiAliasing;
        request.stereo = stereo;
        request.fullscreen = fullscreen;
        request.syncInterval = 1;
        // The answer is dropped; tests see only success or failure and read the rest from the
        // recorder and the getters.
        D3D11ResolutionAnswer answer;
        return SetResolutionD3D11(*device, request, &answer);
    }
    // When there is not exactly one such call, the count comes back as text. A comparison then
    // fails and shows how many calls there were.
    std::string OnlyCall(const std::string& name) const
    {
        std::vector<std::string> found = recorder.CallsNamed(name);
        return found.size() == 1 ? found[0] : "calls: " + std::to_string(found.size());
    }
};
} // namespace

// Written without the fixture, and so without a recorder to provide the Direct3D entry points.
TEST(D3D11Creation, WithoutTheRuntimeTheCreatorFailsAndTheChoiceFallsBack)
{
    InstallD3D11GfxDevice();
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateGfxDeviceOfKind(kGfxRendererD3D11, false), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("d3d11: no D3D11 installed\n"), std::string::npos);
    EXPECT_EQ(GetD3D11Device(), nullptr);
    // Takes out the creator installed at the start, which would otherwise stay registered for
    // later tests.
    ResetGfxDeviceCreators();
}

TEST_F(DeviceFixture, FailedCreationPrintsWhyAndLeavesNothingBehind)
{
    const struct
    {
        const char* name;
        const char* hiddenEntry;
        const char* failingCall;
        std::uint32_t maxLevel;
        const char* message;
    } cases[] = {
        {"no entry point", "D3D11CreateDevice", nullptr, D3D_FEATURE_LEVEL_11_0, "d3d11: D3D11CreateDevice not found\n"},
        {"device refused", nullptr, "D3D11CreateDevice", D3D_FEATURE_LEVEL_11_0,
         "d3d11: failed to create D3D11 device (0x80004005)\n"},
        // Level 9.x hardware gets no device unless a level is forced.
        {"level 9.3 hardware", nullptr, nullptr, D3D_FEATURE_LEVEL_9_3,
         "d3d11: failed to create D3D11 device (0x80070057)\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A recorder for each case keeps a hidden entry point or a failing call from reaching the
        // next one.
        D3D11Recorder local;
        if (c.hiddenEntry != nullptr)
            local.HideEntryPoint(c.hiddenEntry);
        if (c.failingCall != nullptr)
            local.FailCall(c.failingCall);
        // The default list asks for 0xb000, 0xa100 and 0xa000 only, so hardware that stops at 9.3
        // matches none of them.
        local.hardware.maxFeatureLevel = c.maxLevel;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Create());
        // The whole output is compared, so a failure prints its one line and nothing else.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        // Failing half-way must also release what was already made, and the global device and
        // factory must read as null.
        EXPECT_EQ(local.LiveObjectCount(), 0);
        EXPECT_TRUE(local.errors.empty());
        EXPECT_EQ(GetD3D11Device(), nullptr);
        EXPECT_EQ(GetDXGIFactory(), nullptr);
    }
}

TEST_F(DeviceFixture, ForcedFeatureLevelsComeFirstInTheirOwnOrder)
{
    const struct
    {
        std::vector<const char*> options;
        std::uint32_t maxLevel;
        const char* list;
        std::uint32_t obtained;
    } cases[] = {
        {{}, D3D_FEATURE_LEVEL_11_0, "[0xb000 0xa100 0xa000]", D3D_FEATURE_LEVEL_11_0},
        {{"-force-feature-level-10-0"}, D3D_FEATURE_LEVEL_11_0, "[0xa000 0xb000 0xa100 0xa000]", D3D_FEATURE_LEVEL_10_0},
        {{"-force-feature-level-10-0", "-force-feature-level-9-3"}, D3D_FEATURE_LEVEL_11_0,
         "[0x9300 0xa000 0xb000 0xa100 0xa000]", D3D_FEATURE_LEVEL_9_3},
        {{"-force-feature-level-9-1"}, D3D_FEATURE_LEVEL_9_3, "[0x9100 0xb000 0xa100 0xa000]", D3D_FEATURE_LEVEL_9_1},
    };
    // Forced levels go in front of the three default ones, lowest first whatever the order of the
    // options, and the default list follows whole, so 0xa000 can appear twice. The first level in
    // the list that the hardware supports wins: with 0xa000 in front, 11.0 hardware gives 10.0.
    for (const auto& c : cases)
    {
        SetCommandLine(c.options);
        // The recorder is shared by the cases, so the log is emptied to let OnlyCall find a single
        // creation.
        recorder.calls.clear();
        recorder.hardware.maxFeatureLevel = c.maxLevel;
        ASSERT_TRUE(Create());
        const std::string call = OnlyCall("D3D11CreateDevice");
        EXPECT_NE(call.find(std::string(" 0 null 1 ") + c.list + " 7"), std::string::npos) << call;
        EXPECT_EQ(GetD3D11FeatureLevel(), c.obtained);
        Destroy();
    }
}

TEST_F(DeviceFixture, AdapterOptionPicksTheFullScreenOutput)
{
    recorder.hardware.outputCount = 2;
    const struct
    {
        std::vector<const char*> options;
        bool expectOutput;
    } cases[] = {{{}, false}, {{"-adapter", "0"}, false}, {{"-adapter", "1"}, true}, {{"-adapter", "2"}, false}};
    // With two outputs only index 1 leads to an explicit output. Index 0 behaves as if no option
    // were given, and index 2 is past the last output and also falls back to null.
    for (const auto& c : cases)
    {
        SetCommandLine(c.options);
        ASSERT_TRUE(Create());
        recorder.calls.clear();
        ASSERT_TRUE(Switch(640, 480, 640, 480, 1, false, true));
        // at throws when there was no such call, which gtest reports as a failure, where [0] would
        // be undefined.
        const std::string fullscreen = recorder.CallsNamed("SetFullscreenState").at(0);
        EXPECT_EQ(fullscreen.find(" null") == std::string::npos, c.expectOutput) << fullscreen;
        Destroy();
    }
}

TEST_F(DeviceFixture, DestroyingTheDeviceReleasesEveryObject)
{
    // Makes the newer device interfaces available, so their references are part of the check
    // below.
    recorder.hardware.hasDevice2 = true;
    ASSERT_TRUE(Create());
    // A render size below the window's adds the intermediate surfaces to the objects that must be
    // released.
    ASSERT_TRUE(Switch(800, 600, 640, 360, 4));
    // Guards the check for zero at the end: it would mean little if almost nothing had been
    // created.
    EXPECT_GT(recorder.LiveObjectCount(), 10);
    Destroy();
    // Leaks are gathered as text, so a failure names the kind and debug name of each object and
    // not just a number.
    std::string live;
    for (const char* kind : {"Device", "Context", "Factory", "Adapter", "Output", "SwapChain", "SwapChainBuffer",
                             "Texture2D", "RenderTargetView", "ShaderResourceView", "DepthStencilView", "Buffer",
                             "Query", "Device1", "Device2", "DXGIDevice"})
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
            if (object->references > 0)
                live += std::string(kind) + " " + object->debugName + "; ";
    EXPECT_EQ(live, "");
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_EQ(GetSwapChain(), nullptr);
}

// The swap chain --------------------------------------------------------------------------------

namespace
{
// The query is installed as a plain function pointer and cannot carry state, so the tests pass its
// answer through this variable.
int sQualityAntiAliasing = 0;
int QualityAntiAliasing()
{
    return sQualityAntiAliasing;
}

std::string Field(const std::string& line, const std::string& name)
{
    // Finds the name as a whole word and returns the word after it: in "stereo 0 samples 1 usage
    // 0x30" the name samples gives "1". The 2 added below skips the spaces around the name.
    const std::size_t at = line.find(" " + name + " ");
    if (at == std::string::npos)
        return "?";
    const std::size_t start = at + name.size() + 2;
    // For the last field no space follows, find returns npos, and substr cuts the huge length at
    // the end of the line.
    return line.substr(start, line.find(' ', start) - start);
}
} // namespace

TEST_F(DeviceFixture, SampleCountIsTheLargestSupportedNotAboveTheRequest)
{
    const struct
    {
        // Bit n set means that n samples are supported.
        std::uint32_t mask;
        int antiAliasing;
        int quality;
        const char* samples;
    } cases[] = {
        {(1u << 2) | (1u << 4), 8, 0, "4"},
        {(1u << 2) | (1u << 4) | (1u << 8), 3, 0, "2"},
        {(1u << 2) | (1u << 4), 1, 0, "1"},
        {(1u << 2) | (1u << 4), 0, 0, "1"},
        {(1u << 2) | (1u << 4), -1, 4, "4"},
        {0, 8, 0, "1"},
    };
    SetD3D11QualityAntiAliasingQuery(&QualityAntiAliasing);
    // A request of 8 with 2 and 4 supported gives 4, and 3 gives 2, as it is rounded down.
    // Requests of 0 and 1 both mean a single sample. -1 takes the number from the quality query,
    // here 4. With nothing supported the result is 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.antiAliasing);
        recorder.hardware.sampleCountMask = c.mask;
        sQualityAntiAliasing = c.quality;
        ASSERT_TRUE(Create());
        recorder.calls.clear();
        ASSERT_TRUE(Switch(640, 480, 640, 480, c.antiAliasing));
        EXPECT_EQ(Field(OnlyCall("CreateSwapChainForHwnd"), "samples"), c.samples);
        Destroy();
    }
    // The device code would otherwise keep calling this test's function.
    SetD3D11QualityAntiAliasingQuery(nullptr);
}

TEST_F(DeviceFixture, PlainSwapChainRendersIntoItsOwnBuffer)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(Switch(640, 480, 640, 480, 1));
    const std::string swapChain = OnlyCall("CreateSwapChainForHwnd");
    // The full line is compared, so a change to any creation parameter shows up here, even one no
    // other test looks at.
    EXPECT_EQ(swapChain, "CreateSwapChainForHwnd #" + std::to_string(recorder.Find(GetD3D11Device())->id) +
                             " window 640x480 format 28 stereo 0 samples 1 usage 0x30 buffers 1 scaling 0 effect 0 "
                             "alpha 0 flags 2 full 60/1 windowed 1 output null");
    EXPECT_EQ(OnlyCall("MakeWindowAssociation"), "MakeWindowAssociation window 3");
    EXPECT_FALSE(IsBackBufferIntermediate());
    // With equal sizes and one sample, what is drawn to is also what is presented, and no copy is
    // needed.
    EXPECT_EQ(GetPresentSurface(0), GetBackBufferSurface(0));
    ASSERT_NE(recorder.FindByName("SwapChain-BackBuffer-Texture-640x480"), nullptr);
    // The same buffer gets two render target views that differ in format, 28 for the first and 29
    // for the second.
    const RecordedD3DObject* primary = recorder.FindByName("SwapChain-BackBuffer-RTV-640x480");
    const RecordedD3DObject* secondary = recorder.FindByName("SwapChain-BackBuffer-RTVSec-640x480");
    ASSERT_NE(primary, nullptr);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(Field(primary->description, "format"), "28");
    EXPECT_EQ(Field(secondary->description, "format"), "29");
    EXPECT_EQ(Field(primary->description, "dim"), "4");
    ASSERT_NE(recorder.FindByName("SwapChain-BackBuffer-SRV-640x480"), nullptr);
    // Eye 0's colour and depth views become the render targets.
    const std::vector<std::string> bound = recorder.CallsNamed("OMSetRenderTargets");
    ASSERT_FALSE(bound.empty());
    const RecordedD3DObject* depthView = recorder.ObjectsOfKind("DepthStencilView").at(0);
    // The last binding counts, since earlier ones may belong to steps of the switch itself.
    EXPECT_EQ(bound.back(), "OMSetRenderTargets 1 [#" + std::to_string(primary->id) + "] #" +
                                std::to_string(depthView->id));
}

TEST_F(DeviceFixture, RenderSizeBelowTheWindowGoesThroughAnIntermediateSurface)
{
    recorder.hardware.sampleCountMask = (1u << 2) | (1u << 4);
    ASSERT_TRUE(Create());
    ASSERT_TRUE(Switch(1920, 1080, 1280, 720, 4));
    // The four samples belong to the intermediate surface. The swap chain only receives the
    // finished image and stays at one.
    EXPECT_EQ(Field(OnlyCall("CreateSwapChainForHwnd"), "samples"), "1");
    EXPECT_TRUE(IsBackBufferScaled());
    EXPECT_TRUE(IsBackBufferIntermediate());
    EXPECT_NE(GetPresentSurface(0), GetBackBufferSurface(0));
    EXPECT_EQ(GetBackBufferSurface(0)->width, 1280);
    EXPECT_EQ(GetBackBufferSurface(0)->samples, 4);
    // The surface has a texture ID of its own, through which the presenting test later asks for
    // its native resource.
    EXPECT_NE(GetBackBufferSurface(0)->textureID, 0u);
    // The 4-sample render surface and its single-sample resolve target, apart from the swap chain.
    std::vector<std::string> textures;
    for (const RecordedD3DObject* texture : recorder.ObjectsOfKind("Texture2D"))
        if (texture->debugName == "RenderTexture-2D-1280x720")
            textures.push_back(Field(texture->description, "samples") + " bind " + Field(texture->description, "bind"));
    // Compared in the order in which the recorder lists them. All three share one debug name, so
    // sample count and bind flags tell them apart.
    EXPECT_EQ(textures, (std::vector<std::string>{"4 bind 0x28", "1 bind 0x28", "4 bind 0x40"}));
    EXPECT_EQ(GetResolveTarget(0)->samples, 1);
    EXPECT_EQ(GetResolveTarget(0)->width, 1280);
    ASSERT_NE(recorder.FindByName("SwapChain-BackBuffer-RTV-1920x1080"), nullptr);
}

TEST_F(DeviceFixture, StereoNeedsTheNewerFactoryAndGetsArraySliceViews)
{
    recorder.hardware.sampleCountMask = 1u << 4;
    ASSERT_TRUE(Create());
    ASSERT_TRUE(Switch(800, 600, 800, 600, 4, true));
    // DXGI offers stereo only with the flip model, which needs at least two buffers and takes no
    // multisampling. The four samples therefore move to an intermediate surface even though the
    // sizes match.
    const std::string swapChain = OnlyCall("CreateSwapChainForHwnd");
    EXPECT_EQ(Field(swapChain, "stereo"), "1");
    EXPECT_EQ(Field(swapChain, "buffers"), "2");
    EXPECT_EQ(Field(swapChain, "effect"), "3");
    EXPECT_EQ(Field(swapChain, "samples"), "1");
    EXPECT_EQ(GetEyeCount(), 2);
    EXPECT_TRUE(IsBackBufferIntermediate());
    EXPECT_EQ(GetBackBufferSurface(1)->samples, 4);
    std::vector<std::string> slices;
    // Both eyes share one texture with two slices. "5:1+1" is the view of eye 1, which starts at
    // slice 1 and covers one slice.
    for (const RecordedD3DObject* view : recorder.ObjectsOfKind("RenderTargetView"))
        if (view->debugName == "SwapChain-BackBuffer-RTV-800x600")
            slices.push_back(Field(view->description, "dim") + ":" + Field(view->description, "slices"));
    EXPECT_EQ(slices, (std::vector<std::string>{"5:0+1", "5:1+1"}));
    Destroy();

    // Changed while no device exists, so that the next Create sees hardware without the newer
    // factory.
    recorder.hardware.hasFactory2 = false;
    ASSERT_TRUE(Create());
    // The refused stereo switch must leave the device usable: the plain switch right after it
    // succeeds on the same device.
    EXPECT_FALSE(Switch(800, 600, 800, 600, 4, true));
    EXPECT_TRUE(Switch(800, 600, 800, 600, 4, false));
}

TEST_F(DeviceFixture, SwitchesRetargetTheSwapChainUnlessTheSampleCountChanges)
{
    recorder.hardware.sampleCountMask = (1u << 2) | (1u << 4);
    ASSERT_TRUE(Create());
    ASSERT_TRUE(Switch(640, 480, 640, 480, 1));
    ASSERT_TRUE(Switch(800, 600, 800, 600, 1));
    EXPECT_EQ(recorder.CallsNamed("CreateSwapChainForHwnd").size(), 1u);
    // Going from 640x480 to 800x600 at one sample keeps the swap chain and only changes its
    // target.
    EXPECT_EQ(recorder.CallsNamed("ResizeTarget"), (std::vector<std::string>{"ResizeTarget 800x600 60/1 28"}));
    ASSERT_TRUE(Switch(800, 600, 800, 600, 2));
    // A swap chain's sample count is fixed when it is created, so going from 1 to 2 needs a new
    // one, and the old one must have lost its last reference.
    EXPECT_EQ(recorder.CallsNamed("CreateSwapChainForHwnd").size(), 2u);
    EXPECT_EQ(recorder.Find(recorder.ObjectsOfKind("SwapChain")[0]->object)->references, 0);

    recorder.calls.clear();
    // DXGI refuses to resize while the old buffers are still referenced, so the old views have to
    // go before ResizeBuffers, and views with the new size in their names are made after it.
    ResizeD3D11SwapChain(*device, nullptr, 1024, 768);
    EXPECT_EQ(recorder.CallsNamed("ResizeBuffers"), (std::vector<std::string>{"ResizeBuffers 1 1024x768 28 2"}));
    ASSERT_NE(recorder.FindByName("SwapChain-BackBuffer-RTV-1024x768"), nullptr);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(DeviceFixture, PresentingFromTheIntermediateSurfaceResolvesOrDrawsItIntoTheSwapChain)
{
    recorder.hardware.sampleCountMask = (1u << 2) | (1u << 4);
    ASSERT_TRUE(Create());
    GfxPresentParams params;
    const auto idOf = [&](const std::string& name) {
        const RecordedD3DObject* object = recorder.FindByName(name);
        return object != nullptr ? "#" + std::to_string(object->id) : "missing " + name;
    };
    // Picks several kinds of call in one pass and keeps their order, which separate CallsNamed
    // lists would lose. The added space makes names match whole, so OMSetRenderTargets does not
    // also pick up OMSetRenderTargetsAndUnorderedAccessViews.
    const auto callsOf = [&](std::initializer_list<const char*> names) {
        std::vector<std::string> found;
        for (const std::string& call : recorder.calls)
            for (const char* name : names)
                if (call.rfind(std::string(name) + " ", 0) == 0)
                    found.push_back(call);
        return found;
    };
    ASSERT_TRUE(Switch(1920, 1080, 1280, 720, 1));
    Matrix4x4f projection;
    // An unusual projection, so that one left behind by the full-window quad would be noticed when
    // the matrices are compared.
    projection.SetOrtho(0.0f, 8.0f, 0.0f, 6.0f, 0.5f, 50.0f);
    device->SetProjectionMatrix(projection);
    recorder.calls.clear();
    device->PresentFrameFromTexture(nullptr);
    // Without parameters the intermediate surface is neither resolved nor drawn; the swap chain is
    // just presented.
    EXPECT_EQ(callsOf({"OMSetRenderTargets", "DrawIndexed", "ResolveSubresource"}), std::vector<std::string>{});
    EXPECT_EQ(recorder.CallsNamed("Present").size(), 1u);

    // One sample: the render surface is drawn over the whole window, then targeted again.
    recorder.calls.clear();
    device->PresentFrameFromTexture(&params);
    const std::string window = idOf("SwapChain-BackBuffer-RTV-1920x1080");
    const auto idOfObject = [&](const void* object) {
        const RecordedD3DObject* found = recorder.Find(object);
        return found != nullptr ? "#" + std::to_string(found->id) : std::string("missing");
    };
    const std::string render = idOfObject(GetBackBufferSurface(0)->FindView(0));
    // The window's view is bound without depth, because the quad covers everything. The render
    // surface and its depth view come back before Present, so the next frame draws into them with
    // no further call.
    EXPECT_EQ(callsOf({"OMSetRenderTargets", "RSSetViewports", "DrawIndexed", "Present"}), (std::vector<std::string>{
        "OMSetRenderTargets 1 [" + window + "] null", "RSSetViewports 1 (0 0 1920 1080 0 1)", "DrawIndexed 6 0 0",
        "OMSetRenderTargets 1 [" + render + "] " + idOfObject(GetBackBufferDepthSurfaceD3D11(0)->depthStencilView), "Present 1 0"}));
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources").at(0),
              "PSSetShaderResources 0 1 [" + idOfObject(GetBackBufferSurface(0)->shaderView) + "]");
    EXPECT_EQ(std::vector<float>(device->GetProjectionMatrix(), device->GetProjectionMatrix() + 16),
              std::vector<float>(projection.GetPtr(), projection.GetPtr() + 16))
        << "the matrices come back";

    // Plugins reach the intermediate surface's resource through its texture ID.
    EXPECT_EQ(device->GetNativeTexturePointer(GetBackBufferSurface(0)->textureID), GetBackBufferSurface(0)->texture);
    EXPECT_EQ(device->GetNativeTexturePointer(0xBAD), nullptr);

    // Four samples: resolved into the single-sample surface first, which is then drawn.
    ASSERT_TRUE(Switch(1920, 1080, 1280, 720, 4));
    recorder.calls.clear();
    device->PresentFrameFromTexture(&params);
    // The last number of DrawIndexed is the base vertex. The earlier quad used vertices 0 to 3 of
    // the same buffer, so this one starts at 4.
    EXPECT_EQ(callsOf({"ResolveSubresource", "DrawIndexed"}), (std::vector<std::string>{
        "ResolveSubresource " + idOfObject(GetResolveTarget(0)->texture) + " 0 " +
            idOfObject(GetBackBufferSurface(0)->texture) + " 0 28", "DrawIndexed 6 0 4"}));
    EXPECT_EQ(recorder.CallsNamed("PSSetShaderResources").at(0),
              "PSSetShaderResources 0 1 [" + idOfObject(GetResolveTarget(0)->shaderView) + "]");
    Destroy();

    // A multi-sampled stereo pair at the window's size resolves straight into each eye's slice.
    ASSERT_TRUE(Create());
    ASSERT_TRUE(Switch(800, 600, 800, 600, 4, true));
    recorder.calls.clear();
    device->PresentFrameFromTexture(&params);
    const std::string swapChainBuffer = idOfObject(GetPresentSurface(0)->texture);
    // No quad is drawn, because nothing has to be scaled. With one mip level the subresource
    // number equals the slice, so eye 1 resolves into subresource 1 of the texture that holds eye
    // 0 in 0. One Present shows both eyes.
    EXPECT_EQ(callsOf({"ResolveSubresource", "DrawIndexed", "Present"}), (std::vector<std::string>{
        "ResolveSubresource " + swapChainBuffer + " 0 " + idOfObject(GetBackBufferSurface(0)->texture) + " 0 28",
        "ResolveSubresource " + idOfObject(GetPresentSurface(1)->texture) + " 1 " +
            idOfObject(GetBackBufferSurface(1)->texture) + " 0 28",
        "Present 1 0"}));
}
