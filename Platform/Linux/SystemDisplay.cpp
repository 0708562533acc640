#include "Platform/Linux/SystemDisplay.h"

#include "Runtime/Foundation/Threads/Mutex.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

namespace
{
Mutex g_ClipboardLock;
StaticEngineString g_ProcessClipboard;
bool g_ClipboardThroughSDL = false;

const char* EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// SDL keeps its own clipboard text for video drivers without a system clipboard (the headless
// ones), so once video is up every driver answers; only a failed start needs our buffer.
bool EnsureVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}
} // namespace

bool SystemHasDisplay()
{
    const char* driver = EnvironmentText("SDL_VIDEODRIVER");
    if (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0)
        return false;
    return EnvironmentText("DISPLAY")[0] != '\0' || EnvironmentText("WAYLAND_DISPLAY")[0] != '\0';
}

bool SystemVideoFellBackToHeadless()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0))
        return false;
    // The variable may list several drivers; any mention of this one asked for it.
    return std::strstr(EnvironmentText("SDL_VIDEODRIVER"), driver) == nullptr;
}

EngineString SystemDisplayName()
{
    const char* wayland = EnvironmentText("WAYLAND_DISPLAY");
    if (wayland[0] != '\0')
        return EngineString(wayland);
    return EngineString(EnvironmentText("DISPLAY"));
}

bool SystemShowErrorBox(const char* title, const char* text)
{
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

void SystemSetClipboardText(const char* utf8)
{
    MutexLock lock(g_ClipboardLock);
    g_ClipboardThroughSDL = EnsureVideo();
    if (g_ClipboardThroughSDL)
        SDL_SetClipboardText(utf8);
    else
        g_ProcessClipboard = utf8;
}

EngineString SystemGetClipboardText()
{
    MutexLock lock(g_ClipboardLock);
    g_ClipboardThroughSDL = EnsureVideo();
    if (!g_ClipboardThroughSDL)
        return EngineString(g_ProcessClipboard);
    char* text = SDL_GetClipboardText();
    EngineString result(text != nullptr ? text : "");
    SDL_free(text);
    return result;
}

bool SystemClipboardUsesSDL()
{
    MutexLock lock(g_ClipboardLock);
    return g_ClipboardThroughSDL;
}
