// Device creation on a real window: EGL set-up and tear-down, capability fill, device choice, and
// what a failing EGL step leaves behind.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Creates devices and EGL contexts of both versions on the test window and checks what exists
// after success, after failure and after tear-down. The first tests go through whole devices,
// judged by console text, pixels and the EGL record of each version. The later ones call the EGL
// set-up directly, with a hook on eglChooseConfig that records the requested attributes and can be
// told to fail. Entry points must be loaded before a device or a context is made, and the hook
// goes in after that loading.
struct Version
{
    const char* name;
    bool gles3;
    GfxDeviceRenderer kind;
    const char* creating;
};
const Version kVersions[] = {
    {"ES2", false, kGfxRendererOpenGLES20, "Creating OpenGLES2.0 graphics device\n"},
    {"ES3", true, kGfxRendererOpenGLES30, "Creating OpenGL ES 3.0 graphics device\n"},
};

// A window source that has no window to give, for the test of that error.
SDL_Window* NoWindow()
{
    return nullptr;
}
} // namespace

TEST(GLESDeviceCreation, EachVersionDrawsIntoItsWindowAndTearsDownItsContext)
{
    for (const Version& version : kVersions)
    {
        SCOPED_TRACE(version.name);
        std::string console;
        GLESGfxDevice* device = CreateTestDevice(version.gles3, &console);
        ASSERT_NE(device, nullptr);
        EXPECT_NE(console.find(version.creating), std::string::npos);
        EXPECT_EQ(device->GetRenderer(), version.kind);
        EXPECT_TRUE(device->UsesOpenGLConventions());
        EXPECT_FALSE(device->IsThreaded());
        // A reference and not a copy, so the same record can be checked again after the device is
        // gone.
        const EGLContextRecord& record = GetEGLContextRecord(version.gles3);
        ASSERT_NE(record.surface, nullptr);
        EXPECT_NE(std::string(gGraphicsCaps.rendererString.c_str()), "");

        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        device->BeginFrame();
        device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        device->Clear(kGfxClearColor | kGfxClearDepth, red, 1.0f, 0);
        // Read before PresentFrame, because EGL may leave the colour buffer undefined after a
        // swap.
        EXPECT_EQ(ReadPixel(*device, 10, 10), (std::vector<unsigned char>{255, 0, 0, 255}));
        device->EndFrame();
        device->PresentFrame();

        DestroyTestDevice(device);
        // Tear-down must clear all three handles, or a later set-up would find handles of a
        // context that no longer exists.
        EXPECT_EQ(record.display, nullptr);
        EXPECT_EQ(record.context, nullptr);
        EXPECT_EQ(record.surface, nullptr);
    }
}

// Goes through the general device choice, which finds the two kinds by the creators installed
// here.
TEST(GLESDeviceCreation, DeviceChoiceReachesBothKindsAndASecondDeviceAfterTheFirstWorks)
{
    ASSERT_NE(GetTestWindow(), nullptr);
    InstallGLESGfxDevices();
    for (const Version& version : kVersions)
    {
        SCOPED_TRACE(version.name);
        testing::internal::CaptureStdout();
        // The general choice is called directly, so the entry points have to be loaded first;
        // without them no device is made.
        ASSERT_TRUE(LoadGLESLibraries(version.gles3));
        // The second round shows that destroying the first device leaves nothing behind that
        // blocks another on the same window.
        for (int round = 0; round < 2; ++round)
        {
            GfxDevice* device = CreateGfxDeviceOfKind(version.kind, false);
            ASSERT_NE(device, nullptr);
            const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
            device->Clear(kGfxClearColor, green, 1.0f, 0);
            EXPECT_EQ(ReadPixel(*device, 1, 1), (std::vector<unsigned char>{0, 255, 0, 255})) << round;
            DestroyTestDevice(device);
        }
        testing::internal::GetCapturedStdout();
    }
    // The creators are global, so they are removed again for the tests that follow.
    ResetGfxDeviceCreators();
}

TEST(GLESDeviceCreation, WithoutLoadedLibrariesNoDeviceIsMade)
{
    // Empties the shared table; later tests load it again before they need it.
    ClearGLESEntryPoints();
    for (const Version& version : kVersions)
    {
        testing::internal::CaptureStdout();
        GfxDevice* device = version.gles3 ? CreateGLES30Device() : CreateGLES20Device();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(device, nullptr) << version.name;
    }
}

TEST(GLESDeviceCreation, WithoutAWindowTheErrorIsLoggedAndTheDeviceStillMade)
{
    ASSERT_NE(GetTestWindow(), nullptr);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(LoadGLESLibraries(true));
    SetGLESWindowSource(&NoWindow);
    GfxDevice* device = nullptr;
    {
        // The inner block limits the capture to the creation, which is where the error is logged.
        LogCapture log;
        device = CreateGLES30Device();
        EXPECT_TRUE(log.Contains("gles20: Can't initialize because HWND not set up"));
    }
    testing::internal::GetCapturedStdout();
    EXPECT_NE(device, nullptr);
    // Set-up stops before a display is opened, so the device exists without an EGL context behind
    // it.
    EXPECT_EQ(GetEGLContextRecord(true).display, nullptr);
    DestroyTestDevice(device);
    GetTestWindow();
}

namespace
{
// Names and values in turn, as in the EGL list but without its terminator.
std::vector<EGLint> gConfigAttributes;
void* gDriverChooseConfig = nullptr;
bool gChooseConfigFails = false;
// Records the request before it fails or forwards, so the list can be read in both cases.
EGLBoolean RecordingChooseConfig(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size, EGLint* count)
{
    gConfigAttributes.clear();
    // An EGL attribute list is made of pairs closed by a single EGL_NONE, so the end is tested at
    // name positions only.
    for (const EGLint* a = attributes; *a != EGL_NONE; a += 2)
        gConfigAttributes.insert(gConfigAttributes.end(), {a[0], a[1]});
    if (gChooseConfigFails)
        return EGL_FALSE;
    return reinterpret_cast<decltype(&::eglChooseConfig)>(gDriverChooseConfig)(display, attributes, configs, size, count);
}

// The value of an attribute in the last list, or -99 when it is absent.
EGLint Attribute(EGLint name)
{
    for (std::size_t i = 0; i + 1 < gConfigAttributes.size(); i += 2)
        if (gConfigAttributes[i] == name)
            return gConfigAttributes[i + 1];
    return -99;
}

// Sets up EGL without a device. Each test gets the native display and window, a hooked
// configuration choice and a quit flag of its own.
class EGLSetUpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(GetTestWindow(), nullptr);
        ASSERT_TRUE(GetNativeWindowForEGL(GetTestWindow(), &m_Display, &m_Window));
        testing::internal::CaptureStdout();
        LoadGLESLibraries(true);
        testing::internal::GetCapturedStdout();
        gDriverChooseConfig = gGLESEntryPoints[kGLES_eglChooseConfig];
        // Installed after loading, because loading fills the table and would overwrite the hook.
        gGLESEntryPoints[kGLES_eglChooseConfig] = reinterpret_cast<void*>(&RecordingChooseConfig);
        gChooseConfigFails = false;
        SetGLESPlayerQuitFlag(&m_Quit);
    }
    void TearDown() override
    {
        gGLESEntryPoints[kGLES_eglChooseConfig] = gDriverChooseConfig;
        // The flag is a member of this fixture, so the pointer to it must not remain registered
        // once the fixture is gone.
        SetGLESPlayerQuitFlag(nullptr);
        // Both versions are torn down, since a test may have set up either one or both.
        DestroyEGLContext(false);
        DestroyEGLContext(true);
    }
    void* m_Display = nullptr;
    std::uintptr_t m_Window = 0;
    bool m_Quit = false;
};
} // namespace

TEST_F(EGLSetUpTest, ConfigurationListsOfBothVersions)
{
    // An expected -99 means the attribute must be missing from the list. ES 2.0 drops the request
    // for 4 samples, while ES 3.0 passes the number on even when it is 0.
    const struct
    {
        const char* name;
        bool gles3;
        int samples;
        EGLint renderable, expectedSamples, alpha, stencil;
    } cases[] = {
        {"ES2 asks no samples, alpha or stencil", false, 4, EGL_OPENGL_ES2_BIT, -99, -99, -99},
        {"ES3 antialiasing 4", true, 4, 0x40, 4, 1, 1},
        {"ES3 antialiasing 0 still asks", true, 0, 0x40, 0, 1, 1},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(SetUpEGLContext(c.gles3, m_Display, m_Window, c.samples)) << c.name;
        EXPECT_EQ(Attribute(EGL_RENDERABLE_TYPE), c.renderable) << c.name;
        EXPECT_EQ(Attribute(EGL_SURFACE_TYPE), EGL_WINDOW_BIT) << c.name;
        EXPECT_EQ(Attribute(EGL_DEPTH_SIZE), 16) << c.name;
        EXPECT_EQ(Attribute(EGL_SAMPLES), c.expectedSamples) << c.name;
        EXPECT_EQ(Attribute(EGL_ALPHA_SIZE), c.alpha) << c.name;
        EXPECT_EQ(Attribute(EGL_STENCIL_SIZE), c.stencil) << c.name;
        // Neither version asks for a colour size, so the choice of colour depth is left to EGL.
        EXPECT_EQ(Attribute(EGL_RED_SIZE), -99) << c.name;
        EXPECT_FALSE(m_Quit) << c.name;
        // Each case starts with no context, so its list comes from a complete set-up.
        DestroyEGLContext(c.gles3);
    }
}

TEST_F(EGLSetUpTest, FailingConfigChoiceKeepsTheDisplayPrintsAndStopsThePlayerLoop)
{
    for (const bool gles3 : {false, true})
    {
        // Set again in each round, because the end of the previous round turned it off.
        gChooseConfigFails = true;
        m_Quit = false;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SetUpEGLContext(gles3, m_Display, m_Window, 0));
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(console, gles3 ? "GLES30: eglChooseConfig failed\n" : "GLES20: eglChooseConfig failed\n");
        // The display is opened before a configuration is chosen and is kept on failure; the
        // surface comes later and so is still missing.
        EXPECT_NE(GetEGLContextRecord(gles3).display, nullptr);
        EXPECT_EQ(GetEGLContextRecord(gles3).surface, nullptr);
        // Set through the pointer registered in SetUp; this is how a failed set-up tells the
        // player loop to end.
        EXPECT_TRUE(m_Quit);

        // The next set-up tears the half-made one down first and succeeds.
        gChooseConfigFails = false;
        EXPECT_TRUE(SetUpEGLContext(gles3, m_Display, m_Window, 0));
    }
}

// Both halves of the hand-over run here on the one test thread: release leaves it without a
// context, and making current brings one back.
TEST_F(EGLSetUpTest, TheES3ContextMovesBetweenThreadsThroughTheDeviceHandOver)
{
    ASSERT_TRUE(SetUpEGLContext(true, m_Display, m_Window, 0));
    const EGLContextRecord& record = GetEGLContextRecord(true);
    ReleaseEGLContext();
    EXPECT_EQ(GLES_CALL(eglGetCurrentContext)(), EGL_NO_CONTEXT);
    MakeEGLContextCurrent();
    // It must be the recorded context itself, since a new one would not hold the objects already
    // made.
    EXPECT_EQ(GLES_CALL(eglGetCurrentContext)(), record.context);
}
