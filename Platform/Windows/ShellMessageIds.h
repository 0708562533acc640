#pragma once

// The numbers and parameter layouts of the messages that shell windows receive: the window
// system's events become these (sizes, focus, keys, the mouse, text and composition), so the
// window procedure and the input layers handle one stream in one order.
#include <cstdint>

enum ShellMessageId : std::uint32_t
{
    kShellCreate = 0x0001,
    kShellDestroy = 0x0002,
    kShellSize = 0x0005,
    kShellActivate = 0x0006,
    kShellPaint = 0x000F,
    kShellClose = 0x0010,
    kShellQuit = 0x0012,
    kShellEraseBackground = 0x0014,
    kShellGetMinMaxInfo = 0x0024,
    kShellWindowPosChanging = 0x0046,
    kShellSetCursor = 0x0020,
    kShellInput = 0x00FF,
    kShellKeyDown = 0x0100,
    kShellKeyUp = 0x0101,
    kShellChar = 0x0102,
    kShellDeadChar = 0x0103,
    kShellSysKeyDown = 0x0104,
    kShellSysKeyUp = 0x0105,
    kShellImeStartComposition = 0x010D,
    kShellImeEndComposition = 0x010E,
    kShellImeComposition = 0x010F,
    kShellSysCommand = 0x0112,
    kShellMouseMove = 0x0200,
    kShellLeftButtonDown = 0x0201,
    kShellLeftButtonUp = 0x0202,
    kShellLeftButtonDoubleClick = 0x0203,
    kShellRightButtonDown = 0x0204,
    kShellRightButtonUp = 0x0205,
    kShellRightButtonDoubleClick = 0x0206,
    kShellMiddleButtonDown = 0x0207,
    kShellMiddleButtonUp = 0x0208,
    kShellMiddleButtonDoubleClick = 0x0209,
    kShellMouseWheel = 0x020A,
    kShellXButtonDown = 0x020B,
    kShellXButtonUp = 0x020C,
    kShellXButtonDoubleClick = 0x020D,
    kShellMouseHorizontalWheel = 0x020E,
    kShellCaptureChanged = 0x0215,
    kShellExitSizeMove = 0x0232,
    kShellImeNotify = 0x0282,
    kShellImeRequest = 0x0288,
    kShellMouseLeave = 0x02A3,
    // The shell's own: the pointer came into the window's client area.
    kShellMouseEnter = 0x0401,
};

// kShellSize's wParam.
constexpr std::uintptr_t kShellSizeRestored = 0;
constexpr std::uintptr_t kShellSizeMinimized = 1;
constexpr std::uintptr_t kShellSizeMaximized = 2;
// kShellActivate's low word (the high word is non-zero while the window is minimised).
constexpr std::uintptr_t kShellInactive = 0;
constexpr std::uintptr_t kShellActive = 1;
constexpr std::uintptr_t kShellClickActive = 2;
// kShellSysCommand's commands (wParam & 0xFFF0) and the key code of Enter.
constexpr std::uintptr_t kShellCommandKeyMenu = 0xF100;
constexpr std::uintptr_t kShellCommandScreenSave = 0xF140;
constexpr std::uintptr_t kShellCommandMonitorPower = 0xF170;
constexpr std::uintptr_t kShellKeyReturn = 0x0D;
// kShellSysKeyDown's lParam bit for a key held down (a repeat).
constexpr std::intptr_t kShellKeyRepeatBit = std::intptr_t(1) << 30;

// Two 16-bit halves in one parameter (sizes, activation flags).
constexpr std::intptr_t MakeShellParam(int low, int high)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(high & 0xFFFF) << 16) |
                                      static_cast<std::uint32_t>(low & 0xFFFF));
}
constexpr int ShellParamLow(std::intptr_t value)
{
    return static_cast<int>(value & 0xFFFF);
}
constexpr int ShellParamHigh(std::intptr_t value)
{
    return static_cast<int>((value >> 16) & 0xFFFF);
}


// Key messages' lParam: the repeat count in bits 0..15, the extended-key flag (keypad Enter, right
// Control, right Alt and the grey keys) in bit 24, Alt held in bit 29, the key already down (a
// repeat) in bit 30, a release in bit 31.
constexpr std::intptr_t kShellKeyExtendedBit = std::intptr_t(1) << 24;
constexpr std::intptr_t kShellKeyAltHeldBit = std::intptr_t(1) << 29;
constexpr std::intptr_t kShellKeyReleaseBit = std::intptr_t(1) << 31;

// Mouse messages' wParam: the buttons held (the low word; the wheel's amount in the high word).
constexpr std::uintptr_t kShellMouseLeftHeld = 0x0001;
constexpr std::uintptr_t kShellMouseRightHeld = 0x0002;
constexpr std::uintptr_t kShellMouseMiddleHeld = 0x0010;
constexpr std::uintptr_t kShellMouseX1Held = 0x0020;
constexpr std::uintptr_t kShellMouseX2Held = 0x0040;
// One notch of a wheel in the wheel messages' units.
constexpr int kShellWheelNotch = 120;

// kShellInput (raw mouse input) carries its kind in wParam: motion with the x and y counts in the
// low and high 32 bits of lParam, or a wheel step in lParam.
constexpr std::uintptr_t kShellRawMotion = 0;
constexpr std::uintptr_t kShellRawWheel = 1;
constexpr std::intptr_t MakeShellRawMotion(int x, int y)
{
    return static_cast<std::intptr_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) |
                                      static_cast<std::uint32_t>(x));
}
constexpr int ShellRawMotionX(std::intptr_t value)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu));
}
constexpr int ShellRawMotionY(std::intptr_t value)
{
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
}

// Signed halves of a mouse message's lParam (client coordinates) and of a wheel's wParam.
constexpr int ShellSignedLow(std::intptr_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}
constexpr int ShellSignedHigh(std::intptr_t value)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>((value >> 16) & 0xFFFF));
}

// kShellImeNotify's candidate-window notices and the conversion-mode notice.
constexpr std::uintptr_t kShellImeChangeCandidate = 3;
constexpr std::uintptr_t kShellImeCloseCandidate = 4;
constexpr std::uintptr_t kShellImeOpenCandidate = 5;
// kShellImeComposition's lParam: a composition string is present / a result string is present.
constexpr std::intptr_t kShellImeCompositionString = 0x0008;
constexpr std::intptr_t kShellImeResultString = 0x0800;
