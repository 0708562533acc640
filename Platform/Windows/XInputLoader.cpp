/*
 * Holds one loaded pad library and forwards state reads to its entry point. LoadXInput takes the
 * override table or the system one, opens it and remembers it only when the entry is found as
 * well. UnloadXInput closes the table that was opened, even if the override has changed since.
 * GetXInputState may be called whether or not a library is loaded.
 */
#include "Platform/Windows/XInputLoader.h"

#include "Platform/Linux/SystemGamepads.h"
#include "Runtime/Foundation/Log/LogConsole.h"

#include <cstring>

namespace
{
const XInputLibrary* g_LibraryOverride = nullptr;
const XInputLibrary* g_LoadedLibrary = nullptr;
XInputGetStateFunction g_GetState = nullptr;

std::uint32_t ReadSystemPad(std::uint32_t userIndex, XInputState* state)
{
    SystemGamepadState pad;
    // The tests run left to right, so a null state or an index past the slots stops before the
    // system read. On failure `state` keeps its old contents.
    if (state == nullptr || userIndex >= static_cast<std::uint32_t>(kSystemGamepadSlots) ||
        !SystemReadGamepad(static_cast<int>(userIndex), pad))
        return kXInputDeviceNotConnected;
    state->packetNumber = pad.packetNumber;
    state->gamepad.buttons = pad.buttons;
    state->gamepad.leftTrigger = pad.leftTrigger;
    state->gamepad.rightTrigger = pad.rightTrigger;
    state->gamepad.thumbLX = pad.thumbLeftX;
    state->gamepad.thumbLY = pad.thumbLeftY;
    state->gamepad.thumbRX = pad.thumbRightX;
    state->gamepad.thumbRY = pad.thumbRightY;
    return kXInputSuccess;
}

XInputGetStateFunction SystemEntry(const char* name)
{
    return std::strcmp(name, "XInputGetState") == 0 ? &ReadSystemPad : nullptr;
}

const XInputLibrary kSystemLibrary = {&SystemOpenGamepads, &SystemCloseGamepads, &SystemEntry};

const XInputLibrary& CurrentLibrary()
{
    return g_LibraryOverride != nullptr ? *g_LibraryOverride : kSystemLibrary;
}
} // namespace

void SetXInputLibraryForTests(const XInputLibrary* library)
{
    g_LibraryOverride = library;
}

bool LoadXInput()
{
    // Loading again closes the earlier library first, which keeps open and close calls paired.
    UnloadXInput();
    const XInputLibrary& library = CurrentLibrary();
    if (!library.open())
    {
        PrintConsole("XInput1_3.dll not found.\n");
        return false;
    }
    g_GetState = library.entry("XInputGetState");
    if (g_GetState == nullptr)
    {
        PrintConsole("XInput not found.\n");
        library.close();
        return false;
    }
    g_LoadedLibrary = &library;
    return true;
}

void UnloadXInput()
{
    g_GetState = nullptr;
    if (g_LoadedLibrary != nullptr)
        g_LoadedLibrary->close();
    g_LoadedLibrary = nullptr;
}

XInputGetStateFunction GetXInputGetStateEntry()
{
    return g_GetState;
}

std::uint32_t GetXInputState(std::uint32_t userIndex, XInputState& state)
{
    if (g_GetState == nullptr)
        return kXInputDeviceNotConnected;
    return g_GetState(userIndex, &state);
}
