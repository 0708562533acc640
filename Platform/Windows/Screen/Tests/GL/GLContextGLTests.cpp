// The GL contexts on Mesa: the master headless, a window context on an SDL window, and the
// offscreen framebuffer read back after it is presented.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Platform/Linux/SystemWindows.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
constexpr unsigned kGLColorBufferBit = 0x4000;
constexpr unsigned kGLFramebuffer = 0x8D40;
constexpr unsigned kGLFramebufferComplete = 0x8CD5;
constexpr unsigned kGLRGBA = 0x1908;
constexpr unsigned kGLUnsignedByte = 0x1401;

typedef void (*ClearColor)(float, float, float, float);
typedef void (*Clear)(unsigned);
typedef void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*);
typedef void (*Finish)();
typedef unsigned (*CheckFramebufferStatus)(unsigned);
typedef void (*BindObject)(unsigned, unsigned);

// The name is looked up again on each call and the address is cast to F. Nothing checks the
// signature, so the type argument has to match the GL function exactly.
template <typename F>
F GL(const char* name)
{
    return reinterpret_cast<F>(SystemGLGetProcAddress(name));
}

// Reads from whichever framebuffer is bound, so a caller binds the one it wants first. glFinish
// lets the drawing complete before the read. The buffer holds four bytes per pixel, 64 for a 4 x 4
// area, and as a row is then a multiple of four bytes, GL's default pack alignment adds no
// padding.
std::vector<std::uint8_t> ReadRGBA(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    GL<Finish>("glFinish")();
    GL<ReadPixels>("glReadPixels")(x, y, width, height, kGLRGBA, kGLUnsignedByte, pixels.data());
    return pixels;
}
// The internal format of the texture at colour attachment 0 of the bound framebuffer.
int AttachedColorFormat()
{
    // The framebuffer query gives the attached texture's name, but the format query works on the
    // bound texture. The texture is therefore bound for a moment and the earlier binding put back,
    // so the caller's GL state is as it was.
    typedef void (*GetTexLevelParameteriv)(unsigned, int, unsigned, int*);
    typedef void (*GetIntegerv)(unsigned, int*);
    typedef void (*GetAttachment)(unsigned, unsigned, unsigned, int*);
    int attached = 0, format = 0, previous = 0;
    GL<GetAttachment>("glGetFramebufferAttachmentParameteriv")(kGLFramebuffer, 0x8CE0, 0x8CD1, &attached);
    GL<GetIntegerv>("glGetIntegerv")(0x8069, &previous);
    GL<BindObject>("glBindTexture")(0x0DE1, static_cast<unsigned>(attached));
    GL<GetTexLevelParameteriv>("glGetTexLevelParameteriv")(0x0DE1, 0, 0x1003, &format);
    GL<BindObject>("glBindTexture")(0x0DE1, static_cast<unsigned>(previous));
    return format;
}

// Starts the runtime once, before the first test of the program. The object is registered during
// static initialisation and googletest takes ownership of it, so nothing here may delete it.
class ScreenGLEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};
::testing::Environment* const gScreenGLEnvironment = ::testing::AddGlobalTestEnvironment(new ScreenGLEnvironment);
} // namespace

TEST(GLContextHeadless, TheMasterClearsAndReadsBackIntoAFramebuffer)
{
    ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    const GLContext master = GetGLBackEndRecords().master;
    ASSERT_NE(master.context, nullptr);
    // The entry points are loaded after this call because GL functions need a current context. The
    // null window makes the master current without a surface.
    ASSERT_TRUE(SystemGLMakeCurrent(nullptr, master.context)) << SystemGLLastErrorName();
    LoadGLEntryPoints();
    ASSERT_NE(GetGLEntryPoint(kGL_glGenFramebuffersEXT), nullptr);
    ASSERT_NE(GetGLEntryPoint(kGL_glBlendColor), nullptr);
    EXPECT_EQ(GetGLEntryPoint(kGL_wglSwapIntervalEXT), reinterpret_cast<void*>(&SystemGLSetSwapInterval));

    // Without a surface the master draws into framebuffer objects only.
    typedef void (*GenObjects)(int, unsigned*);
    typedef void (*Storage)(unsigned, unsigned, int, int);
    typedef void (*Attach)(unsigned, unsigned, unsigned, unsigned);
    unsigned framebuffer = 0, colour = 0;
    GLEntry<GenObjects>(kGL_glGenFramebuffersEXT)(1, &framebuffer);
    GLEntry<BindObject>(kGL_glBindFramebufferEXT)(kGLFramebuffer, framebuffer);
    GLEntry<GenObjects>(kGL_glGenRenderbuffersEXT)(1, &colour);
    GLEntry<BindObject>(kGL_glBindRenderbufferEXT)(0x8D41, colour);
    GLEntry<Storage>(kGL_glRenderbufferStorageEXT)(0x8D41, 0x8058, 4, 4);
    GLEntry<Attach>(kGL_glFramebufferRenderbufferEXT)(kGLFramebuffer, 0x8CE0, 0x8D41, colour);
    ASSERT_EQ(GLEntry<CheckFramebufferStatus>(kGL_glCheckFramebufferStatusEXT)(kGLFramebuffer),
              kGLFramebufferComplete);
    GL<ClearColor>("glClearColor")(0.0f, 1.0f, 0.0f, 1.0f);
    GL<Clear>("glClear")(kGLColorBufferBit);
    const std::vector<std::uint8_t> pixels = ReadRGBA(0, 0, 4, 4);
    // Four bytes per pixel, so i runs 0, 4 and so on up to 60 over the 64 bytes. The clear to
    // opaque green has to read back as red 0, green 255 and alpha 255.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
    {
        ASSERT_EQ(pixels[i + 0], 0) << i;
        ASSERT_EQ(pixels[i + 1], 255) << i;
        ASSERT_EQ(pixels[i + 3], 255) << i;
    }
    SystemGLMakeCurrent(nullptr, nullptr);
}

TEST(GLContextHeadless, OffscreenFramebufferIsStretchedOntoTheWindowAtPresent)
{
    ASSERT_TRUE(SystemStartVideo());
    SDL_Window* window = SystemCreateWindow("offscreen", SystemRect{0, 0, 64, 32}, nullptr);
    ASSERT_NE(window, nullptr);
    // The records outlive a single test, so a master left by an earlier one is used again; run
    // alone, this test makes its own.
    if (GetGLBackEndRecords().master.context == nullptr)
        ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    int samples = 0;
    const GLContext* context = CreateGLContextForWindow(window, 64, 32, 0, samples);
    ASSERT_NE(context, nullptr) << GetPlayerErrorText().c_str();
    LoadGLEntryPoints();

    {
        // The inner scope ends the setup's life while the window's context is still current, since
        // its GL calls go to whichever context that is.
        WinScreenSetup setup;
        ASSERT_TRUE(setup.CreateOffscreenFramebuffer(32, 16));
        EXPECT_TRUE(setup.IsOffscreenActive());
        // While the offscreen framebuffer is active its name is the recorded default framebuffer;
        // deactivating it further down returns that record to 0.
        EXPECT_EQ(GetGLBackEndRecords().defaultFramebuffer, setup.GetOffscreenFramebuffer());
        EXPECT_EQ(GLEntry<CheckFramebufferStatus>(kGL_glCheckFramebufferStatusEXT)(kGLFramebuffer),
                  kGLFramebufferComplete);

        // Without player settings the colour space is not linear: plain RGBA8 storage.
        EXPECT_EQ(AttachedColorFormat(), 0x8058);

        typedef void (*Viewport)(int, int, int, int);
        GL<Viewport>("glViewport")(0, 0, 32, 16);
        GL<ClearColor>("glClearColor")(0.0f, 0.0f, 1.0f, 1.0f);
        GL<Clear>("glClear")(kGLColorBufferBit);

        // The window is 64 x 32 and renders at 32 x 16: present fills the whole window.
        setup.SetRenderSize(32, 16);
        setup.SetWindowSize(64, 32);
        setup.PresentOffscreenFramebuffer();
        // Framebuffer 0 is the window's own. It is bound here so that the read takes the presented
        // image and not the 32 x 16 source.
        GLEntry<BindObject>(kGL_glBindFramebufferEXT)(kGLFramebuffer, 0);
        const std::vector<std::uint8_t> pixels = ReadRGBA(0, 0, 64, 32);
        // A pixel counts when its colour is exactly blue. The stretch must give 64 * 32 = 2048 of
        // them; an unscaled copy could fill no more than 32 * 16 = 512.
        int blue = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            blue += pixels[i] == 0 && pixels[i + 1] == 0 && pixels[i + 2] == 255 ? 1 : 0;
        EXPECT_EQ(blue, 64 * 32);

        setup.DeactivateOffscreenFramebuffer();
        EXPECT_FALSE(setup.IsOffscreenActive());
        EXPECT_EQ(GetGLBackEndRecords().defaultFramebuffer, 0u);
        setup.DestroyOffscreenFramebuffer();
        EXPECT_EQ(setup.GetOffscreenFramebuffer(), 0u);
    }
    // The context is released before its window goes, and the window is forgotten before it is
    // destroyed, so that a later window at the same address is not taken for this one.
    SystemGLMakeCurrent(nullptr, nullptr);
    ForgetGLWindow(window);
    SystemDestroyWindow(window);
}

class OffscreenColorSpaceTest : public PlayerClassesTest
{
};

TEST_F(OffscreenColorSpaceTest, LinearColourSpaceStoresSRGB)
{
    ASSERT_TRUE(SystemStartVideo());
    SDL_Window* window = SystemCreateWindow("linear", SystemRect{0, 0, 16, 16}, nullptr);
    ASSERT_NE(window, nullptr);
    if (GetGLBackEndRecords().master.context == nullptr)
        ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    int samples = 0;
    ASSERT_NE(CreateGLContextForWindow(window, 16, 16, 0, samples), nullptr) << GetPlayerErrorText().c_str();
    LoadGLEntryPoints();

    auto* settings =
        static_cast<PlayerSettings*>(ProduceObject(ClassID::PlayerSettings, 0, kMemBaseObject, kCreateObjectDefault));
    // The colour space is looked up through the player settings manager, so the new object has to
    // be in its slot before CurrentColorSpace can answer 1.
    SetManagerInContext(kPlayerSettingsSlot, settings);
    settings->m_ActiveColorSpace = 1;
    const bool savedSRGB = gGraphicsCaps.hasSRGBReadWrite;
    gGraphicsCaps.hasSRGBReadWrite = true;
    ASSERT_EQ(CurrentColorSpace(), 1);
    {
        WinScreenSetup setup;
        ASSERT_TRUE(setup.CreateOffscreenFramebuffer(8, 8));
        EXPECT_EQ(AttachedColorFormat(), 0x8C43);
        // A device without sRGB reading and writing renders in gamma space whatever the project says.
        gGraphicsCaps.hasSRGBReadWrite = false;
        // Creating again on the same setup picks the storage anew: the caps flag changed in
        // between, so the format goes from 0x8C43 to the plain 0x8058 though the project's colour
        // space is still 1.
        ASSERT_TRUE(setup.CreateOffscreenFramebuffer(8, 8));
        EXPECT_EQ(AttachedColorFormat(), 0x8058);
        setup.DestroyOffscreenFramebuffer();
    }
    gGraphicsCaps.hasSRGBReadWrite = savedSRGB;
    SystemGLMakeCurrent(nullptr, nullptr);
    ForgetGLWindow(window);
    SystemDestroyWindow(window);
}
