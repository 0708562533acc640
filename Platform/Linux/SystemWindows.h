#pragma once

#include <cstdint>

struct SDL_Window;

// Top-level windows through SDL2: creation, placement, the display under a window, the parent
// that the player's own windows record, bringing a window to the front, and whether new windows
// get the display's full pixel density. Tests run with SDL's headless video drivers.

struct SystemRect
{
    int x = 0, y = 0, width = 0, height = 0;
};

// Starts SDL's video subsystem once; false when no video driver can start.
bool SystemStartVideo();

// Creates a hidden window of the given size at (x, y) with parent recorded (null for none). Windows
// made after SystemSetHighDensityWindows(true) ask for full-density drawables. Null on failure.
SDL_Window* SystemCreateWindow(const char* title, const SystemRect& rect, SDL_Window* parent);
void SystemDestroyWindow(SDL_Window* window);
SDL_Window* SystemGetWindowParent(SDL_Window* window);

// The window's outer rectangle in desktop coordinates.
bool SystemGetWindowRect(SDL_Window* window, SystemRect& rect);
// The bounds of the display that holds the window (the first display when it is on none).
bool SystemGetDesktopRect(SDL_Window* window, SystemRect& rect);
void SystemMoveWindow(SDL_Window* window, int x, int y);

// Restores a minimised window and raises it above the others, with the input focus.
void SystemBringWindowToFront(SDL_Window* window);
bool SystemIsWindowMinimized(SDL_Window* window);

// Asks for full-density windows from now on (the desktop's scaling no longer stretches them).
void SystemSetHighDensityWindows(bool enabled);
bool SystemUsesHighDensityWindows();
bool SystemWindowHasHighDensity(SDL_Window* window);
