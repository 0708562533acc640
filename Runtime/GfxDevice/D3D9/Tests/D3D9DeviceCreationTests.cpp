/*
 * Checks how the Direct3D 9 back end starts up, picks presentation settings and changes mode,
 * using a recorder that answers in place of the driver and logs calls as text. A test shapes the
 * recorder's hardware or makes a chosen call fail, then goes through Create and Switch or calls a
 * lower-level function directly. It then compares the logged calls, printed messages, plugin
 * events and live object counts. The command line and the creator table outlive a test, so the
 * tests that change them also put them back.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Windows/CommandLine.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

namespace
{
// The argument array is static so that the pointer handed to the parser stays valid after the
// return; the next call replaces its contents. For {"-adapter", "3"} the parser gets three
// arguments, and for an empty list just the program name, which is how a test drops its options.
void SetCommandLine(std::vector<const char*> options)
{
    static std::vector<const char*> arguments;
    arguments = options;
    arguments.insert(arguments.begin(), "player");
    ParsePlayerCommandLine(int(arguments.size()), arguments.data());
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST(D3D9Creation, WithoutTheRuntimeTheCreatorFailsCleanly)
{
    InstallD3D9GfxDevice();
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateGfxDeviceOfKind(kGfxRendererD3D9, false), nullptr);
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "d3d: no D3D9 installed\n"));
    EXPECT_EQ(GetD3DDevice(), nullptr);
    EXPECT_EQ(GetD3DObject(), nullptr);
    // The creator table is shared by the whole process, so the creator installed above is taken
    // out before other tests run.
    ResetGfxDeviceCreators();
}

TEST_F(D3D9DeviceFixture, EveryStartFailureIsPrintedAndLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        void (*arrange)(D3D9Recorder&);
        const char* message;
    };
    // Each row breaks one step of the start. FailCall without a result code gives E_FAIL, which
    // shows up as 0x80004005 in the desktop mode row and as [E_FAIL] in the last row.
    const Case cases[] = {
        {"entry missing", [](D3D9Recorder& r) { r.HideEntryPoint("Direct3DCreate9"); }, "d3d: Direct3DCreate9 not found\n"},
        {"no object", [](D3D9Recorder& r) { r.FailCall("Direct3DCreate9", 1); }, "d3d: no 9.0c available\n"},
        {"no desktop mode", [](D3D9Recorder& r) { r.FailCall("GetAdapterDisplayMode", 1); },
         "d3d: failed to get adapter mode (adapter 0 error 0x80004005)\n"},
        {"device type", [](D3D9Recorder& r) { r.FailCall("CheckDeviceType", 1); },
         "d3d: no support for this device type (accelerated/ref)\n"},
        {"no depth format", [](D3D9Recorder& r) { r.hardware.depthFormats.clear(); }, "d3d: no video modes available\n"},
        {"device refused", [](D3D9Recorder& r) { r.FailCall("CreateDevice", 1); },
         "d3d: failed to create device [E_FAIL]\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // It must exist before Create, since creation talks to it. A new one for each row keeps
        // changed hardware from reaching the next.
        D3D9Recorder local;
        c.arrange(local);
        Events().clear();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(Create());
        EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), c.message));
        // Counts objects made before the failing step too: when CreateDevice is refused, the
        // Direct3D object already exists and has to be released.
        EXPECT_EQ(local.LiveObjectCount(), 0);
        EXPECT_TRUE(local.errors.empty());
        EXPECT_EQ(GetD3DObject(), nullptr);
        EXPECT_EQ(GetD3DDevice(), nullptr);
        // Plugins hear of the attempt only once a device object was made, and never of a shutdown.
        const bool reachedDevice = std::string(c.name) == "device refused";
        EXPECT_EQ(Events(), reachedDevice ? std::vector<std::string>{"event 0 kind 1 null"} : std::vector<std::string>{});
    }
}

TEST_F(D3D9DeviceFixture, CreationMakesAWindowedDeviceRenderingIntoTheBackBuffer)
{
    ASSERT_TRUE(Create());
    EXPECT_EQ(device->GetRenderer(), kGfxRendererD3D9);
    // Flags 0x42 join hardware vertex processing (0x40) with FPU preserve (0x2). Format 21 is
    // A8R8G8B8 and 75 is D24S8. With autodepth 0 the runtime makes no depth surface, so the back
    // end has to create its own.
    EXPECT_EQ(Last("CreateDevice"), "CreateDevice adapter 0 type 1 window set flags 0x42 bb 800x600 fmt 21 count 1 ms 0 "
                                    "q 0 swap 1 windowed 1 autodepth 0 depthfmt 75 interval 0x80000000 refresh 0");
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 800x600 fmt 75 ms 0 q 0 discard 1");
    const RecordedD3DObject* depth = recorder.ObjectsOfKind("DepthStencil").at(0);
    EXPECT_EQ(Last("SetRenderTarget"), "SetRenderTarget 0 #" + std::to_string(recorder.backBuffer->id));
    EXPECT_EQ(Last("SetDepthStencilSurface"), "SetDepthStencilSurface #" + std::to_string(depth->id));
    // State 7 is the depth test switch. It is off by default on a device made without automatic
    // depth, so it has to be turned on for the separate depth surface.
    EXPECT_EQ(Last("SetRenderState"), "SetRenderState 7 1");
    EXPECT_TRUE(recorder.CallsNamed("CreateRenderTarget").empty());
    EXPECT_EQ(device->GetBackBufferDepthFormat(), 2);
    EXPECT_EQ(device->GetNativeGfxDevice(), recorder.device);

    Destroy();
    EXPECT_EQ(Events(), (std::vector<std::string>{"event 0 kind 1 device", "event 1 kind 1 device"}));
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(D3D9DeviceFixture, BehaviourFlagsAndAdapterFollowTheHardware)
{
    struct Case
    {
        const char* name;
        void (*arrange)(D3D9Recorder&);
        const char* expected;
    };
    // The value 0x2 is in each row; the rest says where vertices are processed. Hardware gives
    // 0x40, no transform and lighting gives software 0x20, and no vertex shaders gives mixed 0x80.
    // In the last row the second of two adapters, ordinal 1, is used with device type 2, the
    // reference type.
    const Case cases[] = {
        {"hardware", [](D3D9Recorder&) {}, "adapter 0 type 1 window set flags 0x42 "},
        {"no transform and lighting", [](D3D9Recorder& r) { r.hardware.devCaps = 0; },
         "adapter 0 type 1 window set flags 0x22 "},
        {"no vertex shaders", [](D3D9Recorder& r) { r.hardware.vertexShaderVersion = 0xFFFE0000u; },
         "adapter 0 type 1 window set flags 0x82 "},
        {"analysis adapter last", [](D3D9Recorder& r) {
             r.hardware.adapterCount = 2;
             r.hardware.adapterDescription = "NVIDIA PerfHUD";
         }, "adapter 1 type 2 window set flags 0x42 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        D3D9Recorder local;
        c.arrange(local);
        ASSERT_TRUE(Create());
        const std::vector<std::string> created = local.CallsNamed("CreateDevice");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].substr(0, std::strlen("CreateDevice ") + std::strlen(c.expected)),
                  std::string("CreateDevice ") + c.expected);
        Destroy();
        EXPECT_EQ(local.LiveObjectCount(), 0);
    }
}

TEST_F(D3D9DeviceFixture, AnAdapterOrdinalPastTheCountUsesTheFirst)
{
    SetCommandLine({"-adapter", "3"});
    const bool created = Create();
    // Cleared before the assertion, because a failed ASSERT_TRUE leaves the test at once and the
    // adapter option would stay set for later tests.
    SetCommandLine({});
    ASSERT_TRUE(created);
    EXPECT_TRUE(Contains(Last("CreateDevice"), "CreateDevice adapter 0 "));
    EXPECT_EQ(Last("GetAdapterDisplayMode"), "GetAdapterDisplayMode 0");
}

TEST_F(D3D9DeviceFixture, TimerQueriesAreProbedAtCreation)
{
    // The capability is a global, so the pass with false also shows that creation overwrites the
    // true left by the pass before.
    for (bool available : {true, false})
    {
        D3D9Recorder local;
        local.hardware.timerQueries = available;
        ASSERT_TRUE(Create());
        EXPECT_EQ(gGraphicsCaps.hasTimerQuery, available);
        Destroy();
    }
}

// Combinations -----------------------------------------------------------------------------------

namespace
{
// Builds one entry for the choice test, with D24S8 listed before D16. A sample count of 0 means no
// multisampling. The defaults offer three intervals, so a caller passes its own list when one
// should be missing.
D3D9DeviceCombo Combo(D3DFORMAT adapter, D3DFORMAT backBuffer, bool windowed, std::vector<int> samples = {0, 2, 4},
                      std::uint32_t intervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO |
                                                D3DPRESENT_INTERVAL_IMMEDIATE)
{
    D3D9DeviceCombo combo;
    combo.adapterFormat = adapter;
    combo.backBufferFormat = backBuffer;
    combo.windowed = windowed ? 1 : 0;
    combo.presentationIntervals = intervals;
    combo.depthStencilFormats = {D3DFMT_D24S8, D3DFMT_D16};
    combo.sampleCounts = std::move(samples);
    return combo;
}
} // namespace

TEST_F(D3D9DeviceFixture, ThePresentationChoiceScoresCombosAndPicksSamplesAndInterval)
{
    // On a windowed X8R8G8B8 desktop the A8R8G8B8 entry has to win although an R5G6B5 one comes
    // first. Only the last entry is fullscreen, and it lists just the one-frame interval, which
    // the two fullscreen rows depend on.
    const std::vector<D3D9DeviceCombo> combos = {
        Combo(D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, true, {0}, D3DPRESENT_INTERVAL_ONE),
        Combo(D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, true),
        Combo(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true),
        Combo(D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, true),
        Combo(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false, {0, 2, 4}, D3DPRESENT_INTERVAL_ONE),
    };
    struct Case
    {
        const char* name;
        bool windowed;
        int vSync;
        int antiAliasing;
        D3DFORMAT backBuffer;
        std::uint32_t interval;
        int samples;
    };
    // The sample count is the largest listed one not above the request: from 0, 2 and 4, asking 8
    // gives 4, asking 3 gives 2 and asking 1 gives 0. No sync wants the immediate interval; the
    // fullscreen entry lacks it, so the default is used. Windowed sync two gives one frame even
    // though the entry lists the two-frame interval.
    const Case cases[] = {
        {"eight samples asked, four listed", true, 0, 8, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_IMMEDIATE, 4},
        {"three asked", true, 1, 3, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_ONE, 2},
        {"one asked", true, 1, 1, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_ONE, 0},
        {"windowed sync two presents every frame", true, 2, 0, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_ONE, 0},
        {"fullscreen sync two not allowed", false, 2, 0, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_ONE, 0},
        {"fullscreen no sync not allowed", false, 0, 2, D3DFMT_A8R8G8B8, D3DPRESENT_INTERVAL_DEFAULT, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const D3D9PresentChoice choice =
            ChooseD3D9PresentParameters(combos, D3DFMT_X8R8G8B8, c.windowed, c.vSync, c.antiAliasing, 640, 480);
        EXPECT_EQ(choice.backBufferFormat, c.backBuffer);
        EXPECT_EQ(choice.depthFormat, D3DFMT_D24S8);
        EXPECT_EQ(choice.presentationInterval, c.interval);
        EXPECT_EQ(choice.sampleCount, c.samples);
    }

    // Windowed combos must sit on the desktop format; without any the desktop format is used.
    const D3D9PresentChoice none =
        ChooseD3D9PresentParameters(combos, D3DFMT_A2R10G10B10, true, 1, 4, 640, 480);
    // No entry has this desktop format, so the result is the desktop format with D16, the default
    // interval and no samples, although one-frame sync and 4 samples were asked for.
    EXPECT_EQ(none.backBufferFormat, D3DFMT_A2R10G10B10);
    EXPECT_EQ(none.depthFormat, D3DFMT_D16);
    EXPECT_EQ(none.presentationInterval, D3DPRESENT_INTERVAL_DEFAULT);
    EXPECT_EQ(none.sampleCount, 0);
}

TEST_F(D3D9DeviceFixture, CombosListUsableFormatsDepthsAndSamples)
{
    recorder.hardware.modes = {{320, 240, 60, D3DFMT_R5G6B5}, {1024, 768, 60, D3DFMT_X8R8G8B8}};
    // Bit n stands for n samples. The lists below hold 0, 4 and 16: 0 is there without a bit, and
    // 17 is left out because Direct3D 9 multisample types end at 16.
    recorder.hardware.sampleCountMask = (1u << 4) | (1u << 16) | (1u << 17);
    ASSERT_TRUE(InitializeD3D(D3DDEVTYPE_HAL));
    const D3D9Context& context = GetD3D9Context();
    EXPECT_EQ(GetD3DAdapterFormat(), D3DFMT_X8R8G8B8);
    std::vector<std::string> listed;
    for (const D3D9DeviceCombo& combo : context.combos)
    {
        // One text per entry: "22/21" is an X8R8G8B8 desktop with an A8R8G8B8 back buffer, and
        // depths 75 and 80 are D24S8 and D16. The lists are compared in order, so reordering the
        // entries fails the test too.
        std::string text = std::to_string(combo.adapterFormat) + "/" + std::to_string(combo.backBufferFormat) +
                           (combo.windowed ? " windowed" : " fullscreen") + " depth";
        for (D3DFORMAT f : combo.depthStencilFormats)
            text += " " + std::to_string(f);
        text += " samples";
        for (int n : combo.sampleCounts)
            text += " " + std::to_string(n);
        listed.push_back(text);
    }
    // The 320x240 R5G6B5 mode is too small: only X8R8G8B8 is a display format.
    const std::vector<std::string> expected = {
        "22/21 fullscreen depth 75 80 samples 0 4 16", "22/21 windowed depth 75 80 samples 0 4 16",
        "22/22 fullscreen depth 75 80 samples 0 4 16", "22/22 windowed depth 75 80 samples 0 4 16",
        "22/23 fullscreen depth 75 80 samples 0 4 16", "22/23 windowed depth 75 80 samples 0 4 16",
    };
    EXPECT_EQ(listed, expected);
    CleanupD3D();
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
}

// Mode changes -----------------------------------------------------------------------------------

TEST_F(D3D9DeviceFixture, ASmallerRenderSizeRendersOffscreenAndStretchesAtPresent)
{
    ASSERT_TRUE(Create());
    int out[4];
    ASSERT_TRUE(Switch(640, 480, 0, 0, false, 1, 0, out));
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 0);
    // The render size passed was 0x0, and it is raised to 1x1 because a surface cannot have a zero
    // side.
    EXPECT_EQ(Last("CreateRenderTarget"), "CreateRenderTarget 1x1 fmt 21 ms 0 q 0 lockable 0");
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 1x1 fmt 75 ms 0 q 0 discard 1");
    const RecordedD3DObject* color = recorder.ObjectsOfKind("RenderTarget").back();
    const std::size_t before = recorder.calls.size();
    device->PresentFrame();
    EXPECT_EQ(PresentCalls(before),
              (std::vector<std::string>{"StretchRect #" + std::to_string(color->id) + " #" +
                                            std::to_string(recorder.backBuffer->id) + " filter 2",
                                        "Present"}));
}

TEST_F(D3D9DeviceFixture, AMultisampledOffscreenSurfaceIsResolvedBeforeTheStretch)
{
    ASSERT_TRUE(Create());
    int out[4];
    ASSERT_TRUE(Switch(800, 600, 400, 300, false, 0, 4, out));
    // The back buffer itself is single-sampled; the render-size surface carries the samples.
    EXPECT_TRUE(Contains(Last("Reset"), "bb 800x600 fmt 21 count 1 ms 0 "));
    EXPECT_EQ(out[3], 0);
    const std::vector<std::string> targets = recorder.CallsNamed("CreateRenderTarget");
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], "CreateRenderTarget 400x300 fmt 21 ms 4 q 0 lockable 0");
    EXPECT_EQ(targets[1], "CreateRenderTarget 400x300 fmt 21 ms 0 q 0 lockable 0");
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 400x300 fmt 75 ms 4 q 0 discard 1");
    const std::vector<const RecordedD3DObject*> made = recorder.ObjectsOfKind("RenderTarget");
    const std::string color = "#" + std::to_string(made[0]->id), resolve = "#" + std::to_string(made[1]->id);
    const std::size_t before = recorder.calls.size();
    device->PresentFrame();
    // The resolve keeps the size of 400x300 and uses point filtering (1); the stretch to 800x600
    // follows with linear filtering (2).
    EXPECT_EQ(PresentCalls(before), (std::vector<std::string>{"StretchRect " + color + " " + resolve + " filter 1",
                                                           "StretchRect " + resolve + " #" +
                                                               std::to_string(recorder.backBuffer->id) + " filter 2",
                                                           "Present"}));
    Destroy();
    EXPECT_EQ(recorder.LiveObjectCount(), 0);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(D3D9DeviceFixture, AModeChangeInsideAFrameEndsTheSceneResetsAndBeginsAgain)
{
    ASSERT_TRUE(Create());
    device->BeginFrame();
    Events().clear();
    const std::size_t before = recorder.calls.size();
    int out[4];
    ASSERT_TRUE(Switch(1024, 768, 1024, 768, true, 1, 4, out));
    std::vector<std::string> calls;
    // Keeps the three calls whose order matters: a reset inside an open scene is not allowed, so
    // the scene has to be closed before it and reopened after.
    for (const std::string& call : CallsFrom(before))
        if (call == "EndScene" || call == "BeginScene" || call.rfind("Reset ", 0) == 0)
            calls.push_back(call);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "EndScene");
    EXPECT_EQ(calls[1], "Reset bb 1024x768 fmt 21 count 1 ms 4 q 0 swap 1 windowed 0 autodepth 0 depthfmt 75 "
                        "interval 0x1 refresh 60");
    EXPECT_EQ(calls[2], "BeginScene");
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(Events(), (std::vector<std::string>{"event 2 kind 1 device", "event 3 kind 1 device"}));
    EXPECT_TRUE(device->IsFrameOpen());
    // Leaving fullscreen keeps the desktop mode stored while windowed.
    const std::size_t reads = recorder.CallsNamed("GetAdapterDisplayMode").size();
    ASSERT_TRUE(Switch(800, 600, 800, 600, false, 0, 0, out));
    EXPECT_EQ(recorder.CallsNamed("GetAdapterDisplayMode").size(), reads);
    // This switch starts from a windowed mode, so the desktop may have changed since and its mode
    // is read once more.
    ASSERT_TRUE(Switch(800, 600, 800, 600, false, 0, 0, out));
    EXPECT_EQ(recorder.CallsNamed("GetAdapterDisplayMode").size(), reads + 1);
}

TEST_F(D3D9DeviceFixture, AFailedResetFailsTheSwitchAndALostOneLeavesTheDeviceLost)
{
    ASSERT_TRUE(Create());
    recorder.FailCall("Reset", 1, D3DERR_INVALIDCALL);
    EXPECT_FALSE(Switch(640, 480, 640, 480, false, 0, 0));

    recorder.FailCall("Reset", 1, D3DERR_DEVICELOST);
    // After a reset that loses the device there is no new back buffer to fetch, so GetRenderTarget
    // must not be called again.
    const std::size_t targets = recorder.CallsNamed("GetRenderTarget").size();
    EXPECT_TRUE(Switch(640, 480, 640, 480, false, 0, 0));
    EXPECT_FALSE(device->IsValidState());
    EXPECT_EQ(recorder.CallsNamed("GetRenderTarget").size(), targets);
}

// Helpers ----------------------------------------------------------------------------------------

TEST(D3D9Formats, ErrorTextsBitsStencilAndSampleTypes)
{
    EXPECT_STREQ(D3D9ErrorString(D3DERR_DEVICELOST), "device lost");
    EXPECT_STREQ(D3D9ErrorString(D3DERR_OUTOFVIDEOMEMORY), "out of VRAM");
    EXPECT_STREQ(D3D9ErrorString(E_OUTOFMEMORY), "out of memory");
    // Text for unknown codes lies in a shared buffer: the second such call changes what this
    // pointer shows, so a caller has to use the text before asking for another.
    const char* first = D3D9ErrorString(HRESULT(0x12345));
    EXPECT_STREQ(first, "unknown error, code 0x12345");
    D3D9ErrorString(HRESULT(0x88760000u));
    EXPECT_STREQ(first, "unknown error, code 0x88760000");

    struct Format
    {
        D3DFORMAT format;
        int bits;
        int stencil;
    };
    // Block formats count bits per pixel: DXT1 has 8 bytes for 16 pixels, giving 4, and DXT5 has
    // 16 bytes, giving 8. The unknown and null formats count as 0.
    const Format formats[] = {
        {D3DFMT_UNKNOWN, 0, 0},   {kD3D9FormatNULL, 0, 0},       {D3DFMT_DXT1, 4, 0},   {D3DFMT_DXT5, 8, 0},
        {D3DFMT_D15S1, 16, 1},    {kD3D9FormatDF16, 16, 0},      {D3DFMT_D24S8, 32, 8}, {kD3D9FormatINTZ, 32, 8},
        {D3DFMT_D24X4S4, 32, 4},  {D3DFMT_A16B16G16R16F, 64, 0}, {D3DFMT_A32B32G32R32F, 128, 0},
    };
    for (const Format& f : formats)
    {
        EXPECT_EQ(GetD3D9FormatBitsPerPixel(f.format), f.bits) << f.format;
        EXPECT_EQ(GetD3D9StencilBits(f.format), f.stencil) << f.format;
    }
    // One sample is the same as none, 8 maps to the type with that value, and 17 is past the
    // largest type, so it gives none.
    EXPECT_EQ(SampleCountToMultisampleType(1), D3DMULTISAMPLE_NONE);
    EXPECT_EQ(SampleCountToMultisampleType(8), D3DMULTISAMPLE_TYPE(8));
    EXPECT_EQ(SampleCountToMultisampleType(17), D3DMULTISAMPLE_NONE);
}
