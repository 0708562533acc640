/*
 * Tests which graphics device gets created and in what order the kinds are tried. Fake creators
 * succeed only for the kinds a test lists, and a fake client logs each request with its flags
 * before passing it on to them. The sinks collect console and error text in the same log, which
 * the fixture installs before each test and detaches afterwards. A table drives switches,
 * processor counts and failures through the real selection code. Further tests cover the null
 * device, the back end's thread, projection conversion and the release order of resources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// What each fake creator was asked, and which kinds succeed.
struct ChoiceLog
{
    std::vector<std::string> console;
    std::vector<std::string> errors;
    std::vector<std::pair<int, UInt32>> clientRequests; // kind, flags
    // Kinds whose fake creator succeeds; the others return null.
    std::vector<int> working;
    bool d3d9Reference = false;
};
// The creators and sinks are plain functions without a context argument, so they reach the running
// test's log through this pointer. It is valid only between SetUp and TearDown.
ChoiceLog* gLog = nullptr;

void ConsoleLine(const char* text)
{
    gLog->console.push_back(text);
}

void PlayerError(const char* text)
{
    gLog->errors.push_back(text);
}

bool Works(int kind)
{
    for (int k : gLog->working)
        if (k == kind)
            return true;
    return false;
}

// A creator is told only the reference flag, so its kind is fixed as a template argument, giving
// one function per kind.
template <int Kind>
GfxDevice* FakeCreator(bool reference)
{
    if (Kind == kGfxRendererD3D9)
        gLog->d3d9Reference = reference;
    if (!Works(Kind))
        return nullptr;
    // Built by placement new in labelled memory, so it must not be released with a plain delete.
    return new (AllocateWithLabel(sizeof(RecordingGfxDevice), alignof(RecordingGfxDevice), kMemGfxDevice, 0, "", 0))
        RecordingGfxDevice();
}

// Stands in for the recording client: records the request, makes the real device, and says
// which threading mode a client would have built.
GfxDevice* FakeClient(GfxDeviceRenderer kind, UInt32 flags, UInt32)
{
    // Logged before the attempt, so failed kinds appear in the request list too.
    gLog->clientRequests.push_back({kind, flags});
    GfxDevice* device = CreateGfxDeviceOfKind(kind, (flags & kGfxCreationReferenceDevice) != 0);
    // The mode is set only for a device that exists. Direct is tested before threaded, so flags 5,
    // which hold both, give mode 0; flags 1 give 1 and flags 0 give 2.
    if (device != nullptr)
        SetGfxThreadingMode((flags & kGfxCreationDirect) ? 0 : (flags & kGfxCreationThreaded) ? 1 : 2);
    return device;
}

class DeviceChoice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gLog = &m_Log;
        ResetGfxDeviceChoice();
        // Has to come before the fakes are installed, since it puts the shipped creators back.
        ResetGfxDeviceCreators();
        SetGfxDeviceCreator(kGfxRendererOpenGL, &FakeCreator<kGfxRendererOpenGL>);
        SetGfxDeviceCreator(kGfxRendererD3D9, &FakeCreator<kGfxRendererD3D9>);
        SetGfxDeviceCreator(kGfxRendererD3D11, &FakeCreator<kGfxRendererD3D11>);
        SetGfxDeviceCreator(kGfxRendererOpenGLES20, &FakeCreator<kGfxRendererOpenGLES20>);
        SetGfxDeviceCreator(kGfxRendererOpenGLES30, &FakeCreator<kGfxRendererOpenGLES30>);
        SetGfxDeviceClientCreator(&FakeClient);
        SetGfxSetupSinks(&ConsoleLine, &PlayerError);
    }

    void TearDown() override
    {
        DestroyGfxDevice();
        ResetGfxDeviceChoice();
        ResetGfxDeviceCreators();
        SetGfxDeviceClientCreator(nullptr);
        SetGfxSetupSinks(nullptr, nullptr);
        gGraphicsCaps.ResetToStartValues();
        // Cleared last, when no sink or fake creator that would use the log is installed any more.
        gLog = nullptr;
    }

    ChoiceLog m_Log;
};

// The table fills this by position, so a new or moved field means changing every row.
struct ChoiceCase
{
    // Becomes part of the test name, so it must be unique and may hold only letters, digits and
    // underscores.
    const char* name;
    GfxDeviceSwitches switches;
    bool batchMode;
    int processors;
    bool useDX11;
    std::vector<int> working;
    // Expected outcome.
    bool created;
    // Kind and flags in the order tried. In the flags 1 is threaded, 2 the reference device and 4
    // direct.
    std::vector<std::pair<int, UInt32>> requests;
    int threadingMode;
    std::vector<std::string> console;
    std::vector<std::string> errors;
};

const char kD3D9Failed[] = "D3D9 initialization failed\n";
const char kD3D11Failed[] = "D3D11 initialization failed\n";
const char kTryingGL[] = "D3D9/D3D11 initialization failed, trying OpenGL\n";
const char kRefError[] = "Failed to initialize Direct3D 9 REF device.\r\nMake sure you have DX9 SDK installed.";
const char kAllFailedError[] =
    "Failed to initialize Direct3D 9.\r\nMake sure you have DirectX 9.0c installed, have drivers for your\r\n"
    "graphics card and have not disabled 3D acceleration\r\nin display settings.";

// Takes pointers to members, so a table row names just the switches it turns on; the rest keep
// their defaults.
GfxDeviceSwitches Switches(std::initializer_list<bool GfxDeviceSwitches::*> on)
{
    GfxDeviceSwitches s;
    for (auto member : on)
        s.*member = true;
    return s;
}

std::vector<ChoiceCase> ChoiceCases()
{
    using S = GfxDeviceSwitches;
    // Kinds are 0 OpenGL, 1 D3D9, 2 D3D11, 8 GLES 2.0 and 11 GLES 3.0. A forced kind that fails is
    // followed by the whole normal order: forcing D3D11 with only OpenGL working requests 2, 1, 2,
    // 0. OpenGL is direct (flags 5) when forced but keeps threading (flags 1) when reached as a
    // fallback.
    return {
        {"OneProcessorGivesClientWithoutThread", {}, false, 1, false, {1}, true, {{1, 0}}, 2, {}, {}},
        {"TwoProcessorsGiveThreadedClient", {}, false, 2, false, {1}, true, {{1, 1}}, 1, {}, {}},
        {"ForceGfxDirectHasNoClient", Switches({&S::forceGfxDirect}), false, 2, false, {1}, true, {{1, 5}}, 0, {}, {}},
        {"ForceGfxMTOnOneProcessorIsThreaded", Switches({&S::forceGfxMT}), false, 1, false, {1}, true, {{1, 1}}, 1, {}, {}},
        {"ForceGfxSTBeatsMT", Switches({&S::forceGfxST, &S::forceGfxMT}), false, 4, false, {1}, true, {{1, 0}}, 2, {}, {}},
        {"DirectBeatsST", Switches({&S::forceGfxDirect, &S::forceGfxST}), false, 4, false, {1}, true, {{1, 5}}, 0, {}, {}},
        {"ForcedOpenGLIsDirect", Switches({&S::forceOpenGL}), false, 2, false, {0}, true, {{0, 5}}, 0,
         {"Forcing GfxDevice: 0\n"}, {}},
        {"ForcedD3D11KeepsThreading", Switches({&S::forceD3D11}), false, 2, false, {2}, true, {{2, 1}}, 1,
         {"Forcing GfxDevice: 2\n"}, {}},
        {"GLES20WinsOverD3D9", Switches({&S::forceGLES20, &S::forceD3D9}), false, 2, false, {8, 1}, true, {{8, 5}}, 0,
         {"Forcing GfxDevice: 8\n"}, {}},
        {"GLES30WinsOverEverything", Switches({&S::forceGLES30, &S::forceGLES20, &S::forceOpenGL}), false, 2, false,
         {11}, true, {{11, 1}}, 1, {"Forcing GfxDevice: 11\n"}, {}},
        {"FailedForcedDeviceFallsBack", Switches({&S::forceD3D11}), false, 2, false, {0}, true,
         {{2, 1}, {1, 1}, {2, 1}, {0, 1}}, 1,
         {"Forcing GfxDevice: 2\n", kD3D9Failed, kD3D11Failed, kTryingGL}, {}},
        {"DirectXFailsOpenGLMayBeThreaded", {}, false, 2, false, {0}, true, {{1, 1}, {2, 1}, {0, 1}}, 1,
         {kD3D9Failed, kD3D11Failed, kTryingGL}, {}},
        {"UseDX11TriesD3D11First", {}, false, 2, true, {2}, true, {{2, 1}}, 1, {}, {}},
        {"UseDX11OffStillTriesD3D11BeforeOpenGL", {}, false, 2, false, {2}, true, {{1, 1}, {2, 1}}, 1, {kD3D9Failed}, {}},
        {"ReferenceDeviceMissingEndsAtOnce", Switches({&S::forceD3D9Ref}), false, 2, false, {0, 2}, false, {{1, 3}}, 0, {},
         {kRefError}},
        {"EverythingFails", {}, false, 2, false, {}, false, {{1, 1}, {2, 1}, {0, 1}}, 0,
         {kD3D9Failed, kD3D11Failed, kTryingGL}, {kAllFailedError}},
    };
}

// The fixture derives from plain Test, so the parameter interface is added here instead of using
// TestWithParam.
class DeviceChoiceTable : public DeviceChoice, public ::testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(DeviceChoiceTable, FollowsSwitchesAndFallbacks)
{
    const ChoiceCase& c = GetParam();
    m_Log.working = c.working;
    // The switches must be parsed before creation, which acts on the choice they leave behind.
    ParseGfxDeviceSwitches(c.switches);
    GfxDeviceCreationContext context;
    context.logicalProcessorCount = c.processors;
    context.batchMode = c.batchMode;
    context.useDX11 = c.useDX11;
    EXPECT_EQ(c.created, CreateGfxDevice(context));
    EXPECT_EQ(c.created, IsGfxDeviceCreated());
    EXPECT_EQ(c.requests, m_Log.clientRequests);
    // Without a device the mode means nothing, so the 0 in failing rows is only a filler.
    if (c.created)
        EXPECT_EQ(c.threadingMode, GetGfxThreadingMode());
    EXPECT_EQ(c.console, m_Log.console);
    EXPECT_EQ(c.errors, m_Log.errors);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceChoiceTable, ::testing::ValuesIn(ChoiceCases()),
                         [](const ::testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(DeviceChoice, BatchModeGivesDirectNullDevice)
{
    // The player main forces kind 4 in batch mode.
    SetGfxDeviceChoice(kGfxRequestAutomatic, kGfxRendererNull, false);
    GfxDeviceCreationContext context;
    context.logicalProcessorCount = 8;
    context.batchMode = true;
    ::testing::internal::CaptureStdout();
    // The null device prints its description to standard output and not through the console sink,
    // hence the capture around this call.
    ASSERT_TRUE(CreateGfxDevice(context));
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(kGfxRendererNull, GetGfxDevice().GetRenderer());
    EXPECT_EQ(0, GetGfxThreadingMode());
    ASSERT_EQ(1u, m_Log.clientRequests.size());
    // Kind 4 with only the direct flag: eight processors do not add the threaded one.
    EXPECT_EQ((std::pair<int, UInt32>{4, 4}), m_Log.clientRequests[0]);
    EXPECT_EQ((std::vector<std::string>{"Forcing GfxDevice: 4\n"}), m_Log.console);
    EXPECT_EQ("NullGfxDevice:\n    Version:  NULL 1.0 [1.0]\n    Renderer: Null Device\n    Vendor:   Morvo "
              "Technologies\n",
              printed);
}

TEST_F(DeviceChoice, ReferenceFlagReachesOnlyD3D9)
{
    GfxDeviceSwitches s;
    s.forceD3D9Ref = true;
    ParseGfxDeviceSwitches(s);
    m_Log.working = {1};
    GfxDeviceCreationContext context;
    ASSERT_TRUE(CreateGfxDevice(context));
    EXPECT_TRUE(m_Log.d3d9Reference);
    // SetUp installs no creator for kind 3 or the desktop GLES 2.0 kind, and asking for them gives
    // null.
    EXPECT_EQ(nullptr, CreateGfxDeviceOfKind(static_cast<GfxDeviceRenderer>(3), false));
    EXPECT_EQ(nullptr, CreateGfxDeviceOfKind(kGfxRendererOpenGLES20Desktop, false));
}

TEST_F(DeviceChoice, ShippedCreatorsFailDirect3DCleanly)
{
    // Drops the fakes from SetUp, so the shipped creators answer from here on.
    ResetGfxDeviceCreators();
    EXPECT_EQ(nullptr, CreateGfxDeviceOfKind(kGfxRendererD3D9, false));
    EXPECT_EQ(nullptr, CreateGfxDeviceOfKind(kGfxRendererD3D11, false));
}

TEST_F(DeviceChoice, BackEndAccessorsAndRealThread)
{
    RecordingGfxDevice client;
    SetGfxDevice(&client);
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // With no separate back end set, the client device serves as its own back end.
    EXPECT_EQ(&client, &GetBackEndGfxDevice());
    RecordingGfxDevice* real = new (AllocateWithLabel(sizeof(RecordingGfxDevice), 16, kMemGfxThread, 0, "", 0))
        RecordingGfxDevice();
    SetBackEndGfxDevice(real);
    EXPECT_EQ(real, &GetBackEndGfxDevice());
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // Starts as true, so the expected false can come only from the other thread's answer.
    bool otherThreadIsReal = true;
    std::thread([&] { otherThreadIsReal = IsRealGfxDeviceThread(); }).join();
    EXPECT_FALSE(otherThreadIsReal);
    DestroyBackEndGfxDevice();
    EXPECT_EQ(&client, &GetBackEndGfxDevice());
    // The client is a local object, so it has to be unset before TearDown calls DestroyGfxDevice.
    SetGfxDevice(nullptr);
}

TEST(DeviceProjection, ConvertsDepthAndFlipsYOnlyWithoutGLConventions)
{
    float m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = static_cast<float>(i + 1);
    float gl[16];
    std::copy(m, m + 16, gl);
    CalculateDeviceProjectionMatrix(gl, true, true);
    EXPECT_TRUE(std::equal(m, m + 16, gl));

    float d3d[16];
    std::copy(m, m + 16, d3d);
    CalculateDeviceProjectionMatrix(d3d, false, true);
    // Each pass checks one column. In column 0 the inputs 1, 2, 3, 4 give y = -2 and depth 0.5 * 3
    // + 0.5 * 4 = 3.5, which maps a depth range of -1 to 1 onto 0 to 1. These values are exact in
    // floats, so plain equality works.
    for (int c = 0; c < 4; ++c)
    {
        EXPECT_EQ(-m[c * 4 + 1], d3d[c * 4 + 1]);
        EXPECT_EQ(0.5f * m[c * 4 + 2] + 0.5f * m[c * 4 + 3], d3d[c * 4 + 2]);
        EXPECT_EQ(m[c * 4 + 0], d3d[c * 4 + 0]);
    }
}

TEST(GraphicsResources, ReleasedInTextureProgramRenderTextureOrder)
{
    // Static so that the hooks, lambdas without captures, can reach it; cleared because it
    // outlives a single run of the test.
    static std::string order;
    order.clear();
    // Registered in the reverse of the expected order, so the result cannot come from the order of
    // registration.
    SetGfxResourceReleaseHook(kReleaseRenderTextures, [] { order += "R"; });
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, [] { order += "S"; });
    SetGfxResourceReleaseHook(kReleaseTextures, [] { order += "T"; });
    ReleaseGraphicsResources(7);
    EXPECT_EQ("TSR", order);
    // Bit 1 selects render textures alone, so a single R is appended to the earlier TSR.
    ReleaseGraphicsResources(1);
    EXPECT_EQ("TSRR", order);
    // The hooks are global and would otherwise keep writing to this string in later tests.
    SetGfxResourceReleaseHook(kReleaseRenderTextures, nullptr);
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, nullptr);
    SetGfxResourceReleaseHook(kReleaseTextures, nullptr);
}
} // namespace
