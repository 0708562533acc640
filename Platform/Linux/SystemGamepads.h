#pragma once

#include <cstdint>

// Game pads through SDL2's game-controller layer (evdev underneath): up to four pads, read as one
// state record each. A pad takes the lowest free slot (in the order the system lists the pads) and
// keeps it while it stays connected.

constexpr int kSystemGamepadSlots = 4;

struct SystemGamepadState
{
    std::uint32_t packetNumber; // changes whenever the pad's state changes
    std::uint16_t buttons;      // kSystemGamepad* bits below
    std::uint8_t leftTrigger;   // 0..255
    std::uint8_t rightTrigger;
    std::int16_t thumbLeftX, thumbLeftY, thumbRightX, thumbRightY; // up and right are positive
};

enum SystemGamepadButton : std::uint16_t
{
    kSystemGamepadDpadUp = 0x0001,
    kSystemGamepadDpadDown = 0x0002,
    kSystemGamepadDpadLeft = 0x0004,
    kSystemGamepadDpadRight = 0x0008,
    kSystemGamepadStart = 0x0010,
    kSystemGamepadBack = 0x0020,
    kSystemGamepadLeftThumb = 0x0040,
    kSystemGamepadRightThumb = 0x0080,
    kSystemGamepadLeftShoulder = 0x0100,
    kSystemGamepadRightShoulder = 0x0200,
    kSystemGamepadA = 0x1000,
    kSystemGamepadB = 0x2000,
    kSystemGamepadX = 0x4000,
    kSystemGamepadY = 0x8000,
};

// Starts the game-controller subsystem; false when it cannot start.
bool SystemOpenGamepads();
// Closes every pad and stops the subsystem.
void SystemCloseGamepads();
// The state of the pad in slot (0..3); false when no pad is connected there or the subsystem is
// not open. Main thread only.
bool SystemReadGamepad(int slot, SystemGamepadState& state);
