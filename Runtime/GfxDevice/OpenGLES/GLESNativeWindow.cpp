// Kept out of jumbo units: SDL's window-system header brings Xlib, whose macros rename engine names.
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"

#include <SDL.h>
#include <SDL_syswm.h>

bool GetNativeWindowForEGL(SDL_Window* window, void** nativeDisplay, std::uintptr_t* nativeWindow)
{
    if (window == nullptr)
        return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    *nativeDisplay = info.info.x11.display;
    *nativeWindow = static_cast<std::uintptr_t>(info.info.x11.window);
    return true;
}
