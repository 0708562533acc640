// The GL contexts on Mesa: the master headless, a window context on an SDL window, and the
// offscreen framebuffer read back after it is presented.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Platform/Linux/SystemWindows.h"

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

template <typename F>
F GL(const char* name)
{
    return reinterpret_cast<F>(SystemGLGetProcAddress(name));
}

std::vector<std::uint8_t> ReadRGBA(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    GL<Finish>("glFinish")();
    GL<ReadPixels>("glReadPixels")(x, y, width, height, kGLRGBA, kGLUnsignedByte, pixels.data());
    return pixels;
}
} // namespace

TEST(GLContextHeadless, TheMasterClearsAndReadsBackIntoAFramebuffer)
{
    ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    const GLContext master = GetGLBackEndRecords().master;
    ASSERT_NE(master.context, nullptr);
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
    if (GetGLBackEndRecords().master.context == nullptr)
        ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    int samples = 0;
    const GLContext* context = CreateGLContextForWindow(window, 64, 32, 0, samples);
    ASSERT_NE(context, nullptr) << GetPlayerErrorText().c_str();
    LoadGLEntryPoints();

    {
        WinScreenSetup setup;
        ASSERT_TRUE(setup.CreateOffscreenFramebuffer(32, 16));
        EXPECT_TRUE(setup.IsOffscreenActive());
        EXPECT_EQ(GetGLBackEndRecords().defaultFramebuffer, setup.GetOffscreenFramebuffer());
        EXPECT_EQ(GLEntry<CheckFramebufferStatus>(kGL_glCheckFramebufferStatusEXT)(kGLFramebuffer),
                  kGLFramebufferComplete);

        // Without player settings the colour space is not linear: plain RGBA8 storage.
        typedef void (*GetTexLevelParameteriv)(unsigned, int, unsigned, int*);
        typedef void (*GetIntegerv)(unsigned, int*);
        int attached = 0, format = 0;
        typedef void (*GetAttachment)(unsigned, unsigned, unsigned, int*);
        GL<GetAttachment>("glGetFramebufferAttachmentParameteriv")(kGLFramebuffer, 0x8CE0, 0x8CD1, &attached);
        int previous = 0;
        GL<GetIntegerv>("glGetIntegerv")(0x8069, &previous);
        GL<BindObject>("glBindTexture")(0x0DE1, static_cast<unsigned>(attached));
        GL<GetTexLevelParameteriv>("glGetTexLevelParameteriv")(0x0DE1, 0, 0x1003, &format);
        GL<BindObject>("glBindTexture")(0x0DE1, static_cast<unsigned>(previous));
        EXPECT_EQ(format, 0x8058);

        typedef void (*Viewport)(int, int, int, int);
        GL<Viewport>("glViewport")(0, 0, 32, 16);
        GL<ClearColor>("glClearColor")(0.0f, 0.0f, 1.0f, 1.0f);
        GL<Clear>("glClear")(kGLColorBufferBit);

        // The window is 64 x 32 and renders at 32 x 16: present fills the whole window.
        setup.SetRenderSize(32, 16);
        setup.SetWindowSize(64, 32);
        setup.PresentOffscreenFramebuffer();
        GLEntry<BindObject>(kGL_glBindFramebufferEXT)(kGLFramebuffer, 0);
        const std::vector<std::uint8_t> pixels = ReadRGBA(0, 0, 64, 32);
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
    SystemGLMakeCurrent(nullptr, nullptr);
    SystemGLForgetWindow(window);
    SystemDestroyWindow(window);
}
