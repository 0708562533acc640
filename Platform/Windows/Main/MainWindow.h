#pragma once

// The player's one top-level window: its class, its creation, its procedure and the translation
// of the window system's events into the procedure's messages. The window is an SDL2 window made
// through the player window classes and, at the same time, a shell window, so its messages, the
// quit message and close requests from outside travel through the one shell queue.
#include "Platform/Windows/Main/ShellMessages.h"

#include <cstdint>

struct SDL_Window;
union SDL_Event;

extern const char kMainWindowClassName[];
// Own drawing surface, double clicks, redraw on horizontal and vertical size changes.
constexpr std::uint32_t kMainWindowClassStyle = 0x002B;
constexpr int kMainWindowMinimumSize = 128;

// The class for both sides (the player window class and the shell class); false when either
// refuses (the reason is logged).
bool RegisterMainWindowClass();
void UnregisterMainWindowClass();

// Creates the hidden main window (320 x 240, the windowed style), hands it to the screen manager,
// titles it with the product name and makes it the close-request window. Failures are fatal:
// "Failed to create window", or "Failed to initialize OpenGL" when the screen manager refuses it.
ShellWindow* CreateMainWindow();
// Destroys the main window when it still exists (after the loop; the procedure's destroy handling
// runs as for a close).
void DestroyMainWindow();
// The SDL window behind a shell window of the class (null for others).
SDL_Window* GetMainSDLWindow(const ShellWindow* window);

std::intptr_t MainWindowProc(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// A new client size of the main window: the screen manager's resize handling, flagged as coming
// from the window.
void OnMainWindowResized(ShellWindow* window, int width, int height);

// One window-system event into the messages of the window it belongs to (posted, in order).
void TranslateWindowSystemEvent(const SDL_Event& event);
// The shell queue's event source: translates every waiting window-system event, answers waiting
// requests of another copy of the game, and names what the queue's wait watches.
void InstallMainWindowEventSource();

// The focus changes for the input back end, and the minimising; empty cells are skipped.
struct MainWindowHooks
{
    void (*inputLostFocus)() = nullptr;
    void (*inputGainedFocus)() = nullptr;
    // Minimises the window (an empty cell asks SDL); tests watch it here, as headless video
    // drivers cannot minimise.
    void (*minimizeWindow)(SDL_Window* window) = nullptr;
};
MainWindowHooks& GetMainWindowHooks();
