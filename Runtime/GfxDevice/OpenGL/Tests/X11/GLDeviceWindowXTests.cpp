// The device on an SDL2 window under a private X server: what it clears and presents is what the
// X server holds inside the window. Fails when Xvfb cannot start.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/Tests/X11/SdlXvfbEnvironment.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
::testing::Environment* const gXvfbEnvironment =
    ::testing::AddGlobalTestEnvironment(new SdlXvfbEnvironment(&InitializeRuntime));
} // namespace

TEST(GLDeviceOnAWindow, ClearsToTheChosenColourAndPresentsIt)
{
    ASSERT_TRUE(g_ServerStarted) << "Xvfb could not be started";
    ASSERT_TRUE(SystemStartVideo()) << SDL_GetError();
    SDL_Window* window = SystemCreateWindow("device", SystemRect{0, 0, 64, 48}, nullptr);
    ASSERT_NE(window, nullptr);
    // XGetImage below can read a window only while it is viewable, so the window is shown and
    // SDL's events are pumped before anything is drawn.
    SDL_ShowWindow(window);
    SDL_PumpEvents();

    GfxDevice* device = CreateGLGfxDevice();
    ASSERT_NE(device, nullptr) << GetPlayerErrorText().c_str();
    EXPECT_TRUE(SystemGLDisplayIsX11());
    int samples = 0;
    const GLContext* context = CreateGLContextForWindow(window, 64, 48, 0, samples);
    ASSERT_NE(context, nullptr) << GetPlayerErrorText().c_str();
    // Creating the window's context is expected to leave it current, so the device calls that
    // follow draw into this window.
    EXPECT_EQ(GetCurrentGraphicsContext(), *context);

    device->SetViewport(0, 0, 64, 48);
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    device->Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 0);
    device->PresentFrame();
    // The pixels are read over a second X connection, which is not ordered against the device's
    // own, so rendering has to be finished first.
    device->FinishRendering();

    SDL_SysWMinfo info;
    // SDL fills the structure only when the caller has stored its SDL version in it.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
    ::Display* display = XOpenDisplay(g_Server->Display().c_str());
    ASSERT_NE(display, nullptr);
    XImage* image = XGetImage(display, info.info.x11.window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // Channels round to the nearest of 255 steps: 0.25 gives 63.75, so 64 (0x40), 0.5 gives 128
    // (0x80) and 0.75 gives 191 (0xBF). The mask drops the byte above the colour.
    int matching = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0x4080BF) // (64, 128, 191)
                ++matching;
    XDestroyImage(image);
    XCloseDisplay(display);
    EXPECT_EQ(matching, 64 * 48);

    // The window's context goes back to the master before the window does.
    EXPECT_EQ(ReleaseCurrentContextToMaster(), GetMasterGraphicsContext());
    EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
    // The device's side lets go of the window while the pointer is still valid; the device itself
    // goes last.
    ForgetGLWindow(window);
    SystemDestroyWindow(window);
    DeleteWithLabel(device, kMemGfxDevice);
}
