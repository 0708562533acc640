#pragma once

#include <cstdint>

struct SDL_Window;
struct SDL_Cursor;

// The keyboard, pointer, cursor and text-input services of the desktop session through SDL2, as
// one table of calls: the player's input layers go through it, and tests put recorders in its
// place to see which calls were made. Main thread only.
struct SystemInputCalls
{
    // Whether the key at this scancode (SDL_Scancode) is held now.
    bool (*isKeyHeld)(int scancode);
    // The pointer in desktop coordinates; false when the window system cannot tell.
    bool (*getCursorPosition)(int& x, int& y);
    // The client area's top-left corner in desktop coordinates.
    bool (*getClientOrigin)(SDL_Window* window, int& x, int& y);
    bool (*isWindowVisible)(SDL_Window* window);
    // Pointer events go to the window even outside it while captured.
    void (*captureMouse)(bool capture);
    // The size the window system draws cursors at.
    void (*getCursorSize)(int& width, int& height);
    // A colour cursor from rows of R, G, B, A bytes, the first row at the top; null on failure.
    SDL_Cursor* (*createColorCursor)(const std::uint8_t* pixels, int width, int height, int hotspotX, int hotspotY);
    void (*destroyCursor)(SDL_Cursor* cursor);
    // The shared arrow, never destroyed.
    SDL_Cursor* (*arrowCursor)();
    // The window's cursor; null shows none (a transparent cursor, so the shown-or-hidden state that
    // the screen manager keeps is left alone).
    void (*setCursor)(SDL_Cursor* cursor);
    // Typed text keeps arriving either way; stopping switches the input method off.
    void (*startTextInput)();
    void (*stopTextInput)();
    // Where the input method shows its candidates, in client coordinates.
    void (*setTextInputRect)(int x, int y, int width, int height);
    // Drops the input method's composition.
    void (*clearComposition)();
};

// The table in use (the SDL calls unless a test put others in).
SystemInputCalls& GetSystemInputCalls();
// Back to the SDL calls.
void ResetSystemInputCalls();

// The cursor size when the window system names none.
constexpr int kSystemDefaultCursorSize = 32;
