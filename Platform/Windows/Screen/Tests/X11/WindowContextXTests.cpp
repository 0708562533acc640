// A window context under a real X server: the test starts its own Xvfb on a free display and fails
// when it cannot. The window's context shares objects with the master, clears to a colour and
// swaps; the X server must then hold that colour inside the window.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Linux/SystemScreenWindow.h"
#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"
#include "Platform/Windows/Screen/Tests/X11/SdlXvfbEnvironment.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
// GL's own values, written out so the test needs no GL header.
constexpr unsigned kGLTexture2D = 0x0DE1;
constexpr unsigned kGLColorBufferBit = 0x4000;

// Looks an entry point up by name at each use. F must match the function's real signature, because
// the cast checks nothing, and the result is called without a null test.
template <typename F>
F GL(const char* name)
{
    return reinterpret_cast<F>(SystemGLGetProcAddress(name));
}

// One server for the whole run; SDL talks to it through its X11 driver.
::testing::Environment* const gXvfbEnvironment = ::testing::AddGlobalTestEnvironment(new SdlXvfbEnvironment);
} // namespace

// The texture is made in the master context and looked up from the window's context, which proves
// sharing. The colour is read back over a second X connection, so that check relies on neither SDL
// nor GL.
TEST(WindowContextUnderX, SharesWithTheMasterAndShowsItsClearColour)
{
    ASSERT_TRUE(g_ServerStarted) << "Xvfb could not be started";
    ASSERT_TRUE(SystemStartVideo()) << SDL_GetError();
    // The x11 member of SDL_SysWMinfo, read further down, is only valid under this driver.
    ASSERT_STREQ(SDL_GetCurrentVideoDriver(), "x11");

    SDL_Window* window = SystemCreateWindow("context", SystemRect{0, 0, 64, 48}, nullptr);
    ASSERT_NE(window, nullptr);
    SDL_ShowWindow(window);
    SDL_PumpEvents();

    ASSERT_TRUE(CreateMasterGLContext()) << GetPlayerErrorText().c_str();
    EXPECT_TRUE(SystemGLDisplayIsX11());
    // Texture names belong to the current context, so the master must be current before
    // glGenTextures runs.
    ASSERT_TRUE(SystemGLMakeCurrent(nullptr, GetGLBackEndRecords().master.context)) << SystemGLLastErrorName();
    LoadGLEntryPoints();
    typedef void (*GenObjects)(int, unsigned*);
    typedef void (*BindObject)(unsigned, unsigned);
    typedef unsigned char (*IsObject)(unsigned);
    unsigned texture = 0;
    GL<GenObjects>("glGenTextures")(1, &texture);
    // glGenTextures only reserves a name. The texture object exists from its first bind, and
    // without that glIsTexture would answer 0 even in the master.
    GL<BindObject>("glBindTexture")(kGLTexture2D, texture);
    ASSERT_NE(texture, 0u);

    int samples = 0;
    const GLContext* context = CreateGLContextForWindow(window, 64, 48, 0, samples);
    ASSERT_NE(context, nullptr) << GetPlayerErrorText().c_str();
    // Creation must leave the new context current; otherwise the glIsTexture call below would ask
    // the master about its own texture.
    EXPECT_EQ(SystemGLGetCurrentContext(), context->context);
    EXPECT_EQ(GL<IsObject>("glIsTexture")(texture), 1) << "the master's texture is seen by the window's context";

    typedef void (*ClearColor)(float, float, float, float);
    typedef void (*Clear)(unsigned);
    typedef void (*Viewport)(int, int, int, int);
    typedef void (*Finish)();
    GL<Viewport>("glViewport")(0, 0, 64, 48);
    // Full red and blue without green, which reads back as 0xFF00FF.
    GL<ClearColor>("glClearColor")(1.0f, 0.0f, 1.0f, 1.0f);
    GL<Clear>("glClear")(kGLColorBufferBit);
    ASSERT_TRUE(SystemGLSwapBuffers(window)) << SystemGLLastErrorName();
    // Waits until the GL commands are done, since the X connection opened below has no ordering
    // with GL's work.
    GL<Finish>("glFinish")();

    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks this version and fails when it is not filled in first.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    ::Display* display = XOpenDisplay(g_Server->Display().c_str());
    ASSERT_NE(display, nullptr);
    XImage* image = XGetImage(display, info.info.x11.window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int matching = 0;
    // The mask drops the bits above the 24 colour bits, whose content is not fixed. All 64 * 48 =
    // 3072 pixels must match, so a partly cleared window fails too.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0xFF00FF)
                ++matching;
    XDestroyImage(image);
    XCloseDisplay(display);
    EXPECT_EQ(matching, 64 * 48);

    // The context is released first and the window forgotten next, so no GL state refers to the
    // window when it is destroyed.
    SystemGLMakeCurrent(nullptr, nullptr);
    ForgetGLWindow(window);
    SystemDestroyWindow(window);
}

TEST(SDLScreenWindowUnderX, StylesBecomeBordersAndSizingAndPlacementShowsTheWindow)
{
    ASSERT_TRUE(g_ServerStarted) << "Xvfb could not be started";
    ASSERT_TRUE(SystemStartVideo()) << SDL_GetError();
    SDL_Window* window = SystemCreateWindow("style", SystemRect{0, 0, 320, 240}, nullptr);
    ASSERT_NE(window, nullptr);
    SDLScreenWindow screenWindow(window);
    // No style has been set yet, so this is the starting value, the same number as the "fixed
    // window" row.
    EXPECT_EQ(screenWindow.GetStyle(), 0x00CA0000u);

    struct Case
    {
        const char* name;
        std::uint32_t style;
        bool borderless;
        bool resizable;
    };
    const Case cases[] = {
        {"fixed window", 0x00CA0000u, false, false},
        {"resizable window", 0x00CF0000u, false, true},
        {"popup", 0x80000000u, true, false},
        {"popup keeps no frame even with a caption bit", 0x80C00000u, true, false},
    };
    // The rows run in order on one window, so each also checks that the previous style is undone:
    // "popup" must clear the resizable flag that "resizable window" set.
    for (const Case& c : cases)
    {
        screenWindow.SetStyle(c.style);
        const Uint32 flags = SDL_GetWindowFlags(window);
        EXPECT_EQ((flags & SDL_WINDOW_BORDERLESS) != 0, c.borderless) << c.name;
        EXPECT_EQ((flags & SDL_WINDOW_RESIZABLE) != 0, c.resizable) << c.name;
        // The full style must read back, although SDL's two flags could not tell the last two rows
        // apart.
        EXPECT_EQ(screenWindow.GetStyle(), c.style) << c.name;
    }

    int width = 0, height = 0;
    screenWindow.AdjustToOuterSize(0x80000000u, width, height);
    EXPECT_EQ(width, 0) << "a popup has no frame";
    // The last row left the window a popup, so outer and client size are equal and 400 x 300 must
    // come back unchanged.
    screenWindow.SetOuterRect(10, 20, 400, 300);
    ASSERT_TRUE(screenWindow.GetClientSize(width, height));
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);
    // This test never calls SDL_ShowWindow; placing the window is expected to show it.
    EXPECT_TRUE((SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0);
    EXPECT_TRUE(screenWindow.IsNormalPlacement());
    SystemDestroyWindow(window);
}
