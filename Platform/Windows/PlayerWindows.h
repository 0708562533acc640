#pragma once

#include "Platform/Linux/SystemWindows.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// The process instance, the player's window classes and their windows, centring a window and the
// process's pixel-density choice.

// The process instance handle, set by the entry point (null before).
void SetInstanceHandle(void* instance);
void* GetInstanceHandle();

// Called for every message of a window of the class: (window, message, first and second
// parameter) -> result.
typedef std::intptr_t (*PlayerWindowProcedure)(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam,
                                               std::intptr_t lParam);

constexpr int kPlayerIconGroup = 103;
enum PlayerWindowCursor
{
    kPlayerCursorArrow,
};

struct PlayerWindowClass
{
    EngineString name;
    PlayerWindowProcedure procedure = nullptr;
    std::uint32_t style = 0;
    void* instance = nullptr;
    int iconGroup = kPlayerIconGroup;
    PlayerWindowCursor cursor = kPlayerCursorArrow;
    std::uint16_t atom = 0;
};

// Registers the class for the process instance with the executable's icon group 103, the arrow
// cursor and no background, and starts video so its windows can be made. Answers the class atom;
// on failure (a name already registered, no name or procedure, no video) prints "Failed to
// register window class %s: %s\n" with the system's error text and answers 0.
std::uint16_t RegisterPlayerWindowClass(const char* className, PlayerWindowProcedure procedure, std::uint32_t style);
// Removes the class registered under the process instance; false when there is none or a window of
// the class still exists.
bool UnregisterPlayerWindowClass(const char* className);
// A copy of the class record; false when no such class is registered.
bool FindPlayerWindowClass(const char* className, PlayerWindowClass& windowClass);

// A hidden window of a registered class (null and a log line for an unknown class). Destroy it with
// DestroyPlayerWindow so its class knows it is gone.
SDL_Window* CreatePlayerWindow(const char* className, const char* title, const SystemRect& rect, SDL_Window* parent);
void DestroyPlayerWindow(SDL_Window* window);
// The procedure of the window's class, null for windows made elsewhere.
PlayerWindowProcedure GetPlayerWindowProcedure(SDL_Window* window);

// Centres the window over its parent, or over the desktop when it has none, keeping its size.
void CenterWindow(SDL_Window* window);

// Windows made from now on draw at the display's full pixel density.
void SetProcessDpiAwareIfPossible();
