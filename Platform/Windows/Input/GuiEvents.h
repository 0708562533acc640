#pragma once

// The GUI's view of the game window's messages: mouse and keyboard messages become Event records
// in the input event queue; everything else is an ignored event that is not queued.
#include "Runtime/Player/InputEventQueue.h"

#include <cstdint>

// A character message carries a Unicode code point; one past the Basic Multilingual Plane becomes
// two events, one per UTF-16 surrogate, as the GUI's text handling reads UTF-16 units.
Event MakeEventFromWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
void QueueInputEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// The pointer position of the previous mouse event (top-left origin), (0, 0) until the first.
void ResetLastGuiPointerPosition();
