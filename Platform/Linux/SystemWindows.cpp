/*
 * Wraps SDL windows so that callers work with outer rectangles, while SDL positions and sizes the
 * client area. Creating a window and asking for desktop bounds start the video subsystem on
 * demand. The parent travels with the window as SDL window data, and a process-wide flag decides
 * the density of windows created later.
 */
#include "Platform/Linux/SystemWindows.h"

#include <SDL.h>

#include <atomic>

namespace
{
// Creation and lookup must use the same key, or the parent would not be found.
const char kParentKey[] = "morvo.parent";
// Atomic so that threads may read and switch it; relaxed order is enough because no other data is
// published through it.
std::atomic<bool> g_HighDensityWindows{false};
} // namespace

bool SystemStartVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return true;
    // The player turns close-request signals into its own messages; SDL must not take them over.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

SDL_Window* SystemCreateWindow(const char* title, const SystemRect& rect, SDL_Window* parent)
{
    if (!SystemStartVideo())
        return nullptr;
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (g_HighDensityWindows.load(std::memory_order_relaxed))
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    SDL_Window* window = SDL_CreateWindow(title, rect.x, rect.y, rect.width, rect.height, flags);
    if (window != nullptr && parent != nullptr)
        SDL_SetWindowData(window, kParentKey, parent);
    return window;
}

void SystemDestroyWindow(SDL_Window* window)
{
    if (window != nullptr)
        SDL_DestroyWindow(window);
}

SDL_Window* SystemGetWindowParent(SDL_Window* window)
{
    return window != nullptr ? static_cast<SDL_Window*>(SDL_GetWindowData(window, kParentKey)) : nullptr;
}

bool SystemGetWindowRect(SDL_Window* window, SystemRect& rect)
{
    if (window == nullptr)
        return false;
    SDL_GetWindowPosition(window, &rect.x, &rect.y);
    SDL_GetWindowSize(window, &rect.width, &rect.height);
    // The frame around the client area belongs to the window's outer rectangle.
    int top = 0, left = 0, bottom = 0, right = 0;
    // A client area at (100, 100) of 800x600 with a top border of 30 and others of 4 becomes (96,
    // 70) and 808x634. When the borders are unknown, the client rectangle is returned as it is.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0)
    {
        rect.x -= left;
        rect.y -= top;
        rect.width += left + right;
        rect.height += top + bottom;
    }
    return true;
}

bool SystemGetDesktopRect(SDL_Window* window, SystemRect& rect)
{
    if (!SystemStartVideo())
        return false;
    int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
    // SDL answers a negative index on failure, which falls back to the first display.
    if (display < 0)
        display = 0;
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(display, &bounds) != 0)
        return false;
    rect.x = bounds.x;
    rect.y = bounds.y;
    rect.width = bounds.w;
    rect.height = bounds.h;
    return true;
}

void SystemMoveWindow(SDL_Window* window, int x, int y)
{
    if (window == nullptr)
        return;
    int top = 0, left = 0, bottom = 0, right = 0;
    // SDL places the client area; the caller gives the outer rectangle's corner.
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
        top = left = 0;
    // Reverses the shift of SystemGetWindowRect: with borders of 4 and 30, moving to (96, 70) puts
    // the client area at (100, 100).
    SDL_SetWindowPosition(window, x + left, y + top);
}

void SystemBringWindowToFront(SDL_Window* window)
{
    if (window == nullptr)
        return;
    // Raising does not undo minimising, so the window is restored first.
    if (SystemIsWindowMinimized(window))
        SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
}

bool SystemIsWindowMinimized(SDL_Window* window)
{
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) != 0;
}

void SystemSetHighDensityWindows(bool enabled)
{
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, enabled ? "0" : "1");
    g_HighDensityWindows.store(enabled, std::memory_order_relaxed);
}

bool SystemUsesHighDensityWindows()
{
    return g_HighDensityWindows.load(std::memory_order_relaxed);
}

bool SystemWindowHasHighDensity(SDL_Window* window)
{
    // Tells what the window was created with, so a later switch of the global flag does not change
    // the answer.
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_ALLOW_HIGHDPI) != 0;
}
