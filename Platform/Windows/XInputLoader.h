#pragma once

#include <cstdint>

// The optional game-pad library that gives each pad's separate trigger values. It is loaded when
// joystick enumeration starts and is forgotten at the input back end's shut-down; everything that
// reads pads through it does nothing when it is missing.

struct XInputGamepad
{
    std::uint16_t buttons;
    std::uint8_t leftTrigger;
    std::uint8_t rightTrigger;
    std::int16_t thumbLX, thumbLY, thumbRX, thumbRY;
};
struct XInputState
{
    std::uint32_t packetNumber;
    XInputGamepad gamepad;
};

// Results of the state entry, as the system reports them.
constexpr std::uint32_t kXInputSuccess = 0;
constexpr std::uint32_t kXInputDeviceNotConnected = 1167;

typedef std::uint32_t (*XInputGetStateFunction)(std::uint32_t userIndex, XInputState* state);

// Where the library comes from: open answers false when it is missing; entry answers the named
// entry point, null when the library lacks it. The player's library reads pads through SDL2's
// game-controller layer.
struct XInputLibrary
{
    bool (*open)();
    void (*close)();
    XInputGetStateFunction (*entry)(const char* name);
};
// Tests put a library of their own in place (null puts the system's back).
void SetXInputLibraryForTests(const XInputLibrary* library);

// Opens the library and finds "XInputGetState". A missing library prints "XInput1_3.dll not
// found.\n" and a missing entry "XInput not found.\n" (the library is then closed again); both
// answer false.
bool LoadXInput();
// Forgets the entry point and closes the library.
void UnloadXInput();
// The loaded entry point, null when none is loaded.
XInputGetStateFunction GetXInputGetStateEntry();
// The entry's answer for the user index, or kXInputDeviceNotConnected when none is loaded.
std::uint32_t GetXInputState(std::uint32_t userIndex, XInputState& state);
