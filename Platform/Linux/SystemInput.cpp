/*
 * Fills a table of function pointers with SDL2 implementations and hands out one mutable instance
 * of it. Callers go through the reference, so replacing an entry redirects later calls made
 * through that entry. A reset assigns fresh entries into the same object, which keeps references
 * taken earlier valid. The arrow and blank cursors are created on first use and kept in function
 * statics, so callers share them.
 */
#include "Platform/Linux/SystemInput.h"

#include <SDL.h>

#include <cstdlib>
#include <vector>

namespace
{
bool RealIsKeyHeld(int scancode)
{
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // The state array has count entries indexed by scancode, so a negative or too large scancode
    // answers false instead of reading outside it.
    return state != nullptr && scancode >= 0 && scancode < count && state[scancode] != 0;
}

bool RealGetCursorPosition(int& x, int& y)
{
    // Without the video subsystem there is no pointer to ask about; x and y are then left as they
    // were.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return false;
    SDL_GetGlobalMouseState(&x, &y);
    return true;
}

bool RealGetClientOrigin(SDL_Window* window, int& x, int& y)
{
    if (window == nullptr)
        return false;
    SDL_GetWindowPosition(window, &x, &y);
    return true;
}

bool RealIsWindowVisible(SDL_Window* window)
{
    // A minimized window can still carry the shown flag, so both flags are tested.
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0 &&
           (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) == 0;
}

void RealCaptureMouse(bool capture)
{
    SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

// The size Xcursor draws at: its environment setting, else the usual 32.
void RealGetCursorSize(int& width, int& height)
{
    int size = kSystemDefaultCursorSize;
    if (const char* value = std::getenv("XCURSOR_SIZE"))
    {
        // atoi gives 0 for text that is no number, so such a value, a negative one or one above
        // 256 keeps the default; "48" gives 48 by 48.
        const int asked = std::atoi(value);
        if (asked > 0 && asked <= 256)
            size = asked;
    }
    width = height = size;
}

SDL_Cursor* RealCreateColorCursor(const std::uint8_t* pixels, int width, int height, int hotspotX, int hotspotY)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // The source rows are packed while the surface's pitch may be wider, so the copy goes row by
    // row: at width 10, row 2 starts at source byte 80.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr)
        return nullptr;
    // ABGR8888 as a 32-bit word is R, G, B, A in memory on a little-endian machine.
    for (int y = 0; y < height; ++y)
        SDL_memcpy(static_cast<std::uint8_t*>(surface->pixels) + static_cast<std::ptrdiff_t>(y) * surface->pitch,
                   pixels + static_cast<std::ptrdiff_t>(y) * width * 4, static_cast<std::size_t>(width) * 4);
    // SDL takes its own copy of the image, so the surface is freed at once whether or not the
    // cursor could be made.
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotspotX, hotspotY);
    SDL_FreeSurface(surface);
    return cursor;
}

void RealDestroyCursor(SDL_Cursor* cursor)
{
    if (cursor != nullptr)
        SDL_FreeCursor(cursor);
}

SDL_Cursor* RealArrowCursor()
{
    static SDL_Cursor* arrow = nullptr;
    // Nothing is stored while video is down, so a later call tries again.
    if (arrow == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0)
        arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    return arrow;
}

SDL_Cursor* BlankCursor()
{
    static SDL_Cursor* blank = nullptr;
    if (blank == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0)
    {
        const std::uint8_t transparent[4] = {0, 0, 0, 0};
        blank = RealCreateColorCursor(transparent, 1, 1, 0, 0);
    }
    return blank;
}

void RealSetCursor(SDL_Cursor* cursor)
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    // SDL_SetCursor with null merely redraws the current cursor, so null has to become the
    // transparent one here.
    if (cursor == nullptr)
        cursor = BlankCursor();
    if (cursor != nullptr)
        SDL_SetCursor(cursor);
}

void RealStartTextInput()
{
    SDL_StartTextInput();
}

// SDL stops delivering typed text together with the input method; the text comes back on at once.
void RealStopTextInput()
{
    SDL_StopTextInput();
    SDL_EventState(SDL_TEXTINPUT, SDL_ENABLE);
}

void RealSetTextInputRect(int x, int y, int width, int height)
{
    SDL_Rect rect{x, y, width, height};
    SDL_SetTextInputRect(&rect);
}

void RealClearComposition()
{
    SDL_ClearComposition();
}

SystemInputCalls RealCalls()
{
    // Value-initialized, so a field added to the table without a line below is null rather than
    // garbage.
    SystemInputCalls calls{};
    calls.isKeyHeld = &RealIsKeyHeld;
    calls.getCursorPosition = &RealGetCursorPosition;
    calls.getClientOrigin = &RealGetClientOrigin;
    calls.isWindowVisible = &RealIsWindowVisible;
    calls.captureMouse = &RealCaptureMouse;
    calls.getCursorSize = &RealGetCursorSize;
    calls.createColorCursor = &RealCreateColorCursor;
    calls.destroyCursor = &RealDestroyCursor;
    calls.arrowCursor = &RealArrowCursor;
    calls.setCursor = &RealSetCursor;
    calls.startTextInput = &RealStartTextInput;
    calls.stopTextInput = &RealStopTextInput;
    calls.setTextInputRect = &RealSetTextInputRect;
    calls.clearComposition = &RealClearComposition;
    return calls;
}

// Taking the addresses needs nothing from SDL, so the table can be built before SDL is
// initialized.
SystemInputCalls g_Calls = RealCalls();
} // namespace

SystemInputCalls& GetSystemInputCalls()
{
    return g_Calls;
}

void ResetSystemInputCalls()
{
    g_Calls = RealCalls();
}
