// The GL contexts on Mesa: the master headless, a window context on an SDL window, and the
// offscreen framebuffer read back after it is presented.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"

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
    typedef void (*BindObject)(unsigned, unsigned);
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
