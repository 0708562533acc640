#pragma once

// The input method for the game window: switched on and off by the input manager's composition
// mode, the composition string and cursor kept for the GUI, the committed text turned into typed
// characters, and the candidate list placed at the text cursor (none over a fullscreen game).
#include <cstdint>

struct SDL_Window;

// True when the message is fully handled (the procedure then returns result).
bool HandleImeMessage(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                      std::intptr_t& result);
// Whether the input method is on for the window now (as last switched).
bool IsInputMethodOn();
// Forgets the switch state (a new window, tests).
void ResetInputMethod();
// How far below the composition cursor the candidate list opens.
constexpr int kCandidateListOffset = 30;
