#pragma once

#include <cstdint>

// The caret blink time in milliseconds, and the text cursor's flashes per second it gives.
std::uint32_t SystemCaretBlinkTime();
float CursorFlashSpeedForBlinkTime(std::uint32_t blinkMilliseconds);
