#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Joysticks through SDL2's joystick layer (evdev underneath). Each connected device is named by
// its SDL instance number, which a device plugged in again does not get back. Main thread only.

struct SystemJoystickInfo
{
    std::string name;
    // The device's GUID, name and serial: what stays the same when it is plugged in again (its
    // event node's number does not).
    std::string identity;
    // The input event code behind each axis (in SDL's order), or -1 each when the device is not
    // read through an event node the layer can look at.
    std::vector<int> axisCodes;
    int hats = 0;
    int buttons = 0;
    // SDL knows a game-controller mapping for it.
    bool gamePad = false;
};

struct SystemJoystickLimits
{
    int axes;
    int hats;
    int buttons;
};

// Starts the joystick subsystem; false with SDL's reason when it cannot start.
bool SystemOpenJoysticks(std::string& error);
// Closes every device and stops the subsystem.
void SystemCloseJoysticks();
// Takes in what the devices and the system's device list changed since the last call.
void SystemRefreshJoysticks();
// The instance numbers of the devices connected now, in the system's order.
void SystemListJoysticks(std::vector<int>& instances);
// Opens a listed device; the counts are cut to the limits before anything is sized by them.
bool SystemOpenJoystick(int instance, const SystemJoystickLimits& limits, SystemJoystickInfo& info);
void SystemCloseJoystick(int instance);
// The state now: axes -32768..32767, hats as SDL's hat bits, buttons 0 or 1, sized as opened;
// false once the device is gone.
bool SystemReadJoystick(int instance, std::vector<std::int16_t>& axes, std::vector<std::uint8_t>& hats,
                        std::vector<std::uint8_t>& buttons);
