#pragma once

#include <cstdint>

// The two key tables of the desktop input: the window system's keys (SDL scancodes) as the
// virtual-key codes that key messages carry, and virtual-key codes as the engine's key codes.

// Virtual-key codes the input layers name.
enum VirtualKey : int
{
    kVirtualKeyBackspace = 0x08,
    kVirtualKeyTab = 0x09,
    kVirtualKeyReturn = 0x0D,
    kVirtualKeyShift = 0x10,
    kVirtualKeyControl = 0x11,
    kVirtualKeyAlt = 0x12,
    kVirtualKeyCapsLock = 0x14,
    kVirtualKeyEscape = 0x1B,
    kVirtualKeyLeftWindows = 0x5B,
    kVirtualKeyRightWindows = 0x5C,
    kVirtualKeyF1 = 0x70,
    kVirtualKeyLeftShift = 0xA0,
    kVirtualKeyRightShift = 0xA1,
    kVirtualKeyLeftControl = 0xA2,
    kVirtualKeyRightControl = 0xA3,
    kVirtualKeyLeftAlt = 0xA4,
    kVirtualKeyRightAlt = 0xA5,
};

// The engine's key code for a virtual key; 0 when it has none (Shift, Alt and codes outside
// 0..255 included: those are resolved from the message).
int VirtualKeyToKeyCode(int virtualKey);

struct ScancodeKey
{
    int virtualKey = 0; // 0: a key the player does not know
    bool extended = false;
};
// The virtual key of a scancode, and whether the key message marks it extended.
ScancodeKey ScancodeToVirtualKey(int scancode);
