#pragma once

// Recorders in place of the system's input calls, and a fixture with the input manager and a
// 640 x 480 screen whose pointer is over the window.
#include "Platform/Linux/SystemInput.h"
#include "Platform/Windows/Input/InputEventTranslation.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <SDL.h>

#include <set>
#include <string>
#include <vector>

struct SystemInputRecord
{
    std::set<int> heldKeys;
    int cursorX = 0, cursorY = 0;
    bool cursorKnown = true;
    int originX = 0, originY = 0;
    bool visible = true;
    std::vector<bool> captures;
    int cursorSize = 32;
    struct MadeCursor
    {
        SDL_Cursor* cursor;
        int width, height, hotspotX, hotspotY;
        std::vector<std::uint8_t> pixels;
    };
    std::vector<MadeCursor> made;
    std::vector<SDL_Cursor*> destroyed;
    std::vector<SDL_Cursor*> applied;
    std::vector<std::string> textInput; // "start", "stop", "rect x y", "clear"
};

// The recorder that the calls report to while installed.
SystemInputRecord& Recorded();
// Puts the recorders in (a fresh record), or the SDL calls back.
void InstallSystemInputRecorder();
void RemoveSystemInputRecorder();
// The arrow the recorder answers.
SDL_Cursor* RecordedArrow();

class InputTest : public PlayerClassesTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The game window's procedure tail as the main window runs it while the player runs.
    void Dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
    // Translates the event and dispatches its messages.
    void DispatchEvent(const SDL_Event& event);

    InputManager* input = nullptr;
    SDL_Window* window = reinterpret_cast<SDL_Window*>(0x1000);
};

// Synthetic SDL events.
SDL_Event KeyEvent(bool down, SDL_Scancode scancode, Uint16 modifiers = 0, bool repeat = false);
SDL_Event TextEvent(const char* text);
SDL_Event EditingEvent(const char* text);
SDL_Event MotionEvent(int x, int y, int xrel, int yrel, Uint32 state = 0);
SDL_Event ButtonEvent(bool down, Uint8 button, int x, int y, Uint8 clicks = 1);
SDL_Event WheelEvent(int x, int y);
