/*
 * Polls SDL game controllers and turns them into numbered state records. SystemOpenGamepads has to
 * succeed before SystemReadGamepad returns anything. A read updates SDL, brings the slot table in
 * line with the connected pads, converts the chosen pad's buttons and axes, and compares the
 * result with the slot's previous record to decide whether the packet number moves. The table and
 * the open flag are plain globals without a lock, and SystemCloseGamepads resets both.
 */
#include "Platform/Linux/SystemGamepads.h"

#include <SDL.h>

#include <cstring>

namespace
{
// A slot is free exactly when controller is null. The slot owns that handle, which has to be
// closed before the slot is reset. The instance id identifies one connection, whereas SDL's device
// index shifts as pads come and go.
struct OpenPad
{
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
    SystemGamepadState last{};
};

bool g_PadsOpen = false;
OpenPad g_Pads[kSystemGamepadSlots];

// Pads keep their slot while they stay connected: a pad that goes away frees its slot, and pads
// not yet in a slot take the lowest free ones in the system's order. Numbering by position among
// the system's controllers would move the second of two pads into the first slot when the first is
// unplugged.
void RefreshSlots()
{
    // Departed pads are cleared first, so the pass below can hand out their slots in the same
    // call.
    for (OpenPad& pad : g_Pads)
    {
        if (pad.controller != nullptr && SDL_GameControllerGetAttached(pad.controller) != SDL_TRUE)
        {
            SDL_GameControllerClose(pad.controller);
            pad = OpenPad();
        }
    }
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
    {
        if (!SDL_IsGameController(index))
            continue;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
        bool placed = false;
        OpenPad* free = nullptr;
        for (OpenPad& pad : g_Pads)
        {
            // The scan runs over all slots even after a free one turns up, because the pad may sit
            // further on: with slot 0 free and the pad in slot 1, free points at slot 0 but placed
            // keeps the pad where it is.
            placed = placed || (pad.controller != nullptr && pad.instance == instance);
            if (free == nullptr && pad.controller == nullptr)
                free = &pad;
        }
        if (placed)
            continue;
        if (free == nullptr)
            return;
        *free = OpenPad();
        free->controller = SDL_GameControllerOpen(index);
        // When opening fails the controller stays null, so the slot still counts as free and a
        // later refresh tries again.
        free->instance = free->controller != nullptr ? instance : -1;
    }
}

std::uint8_t TriggerValue(SDL_GameController* controller, SDL_GameControllerAxis axis)
{
    const int value = SDL_GameControllerGetAxis(controller, axis);
    // SDL triggers run from 0 to 32767, scaled here to a byte with the fraction dropped: 32767
    // gives 255, 16384 gives 127.
    return static_cast<std::uint8_t>(value <= 0 ? 0 : value * 255 / 32767);
}

std::int16_t ThumbValue(SDL_GameController* controller, SDL_GameControllerAxis axis, bool flip)
{
    const int value = SDL_GameControllerGetAxis(controller, axis);
    // SDL's vertical axes grow downwards; pads report up as positive.
    if (!flip)
        return static_cast<std::int16_t>(value);
    // Negating -32768 gives 32768, which does not fit 16 bits, so that end is clamped to 32767.
    return static_cast<std::int16_t>(value == -32768 ? 32767 : -value);
}

std::uint16_t ButtonBits(SDL_GameController* controller)
{
    static const struct
    {
        SDL_GameControllerButton button;
        std::uint16_t bit;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kSystemGamepadDpadUp},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kSystemGamepadDpadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kSystemGamepadDpadLeft},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kSystemGamepadDpadRight},
        {SDL_CONTROLLER_BUTTON_START, kSystemGamepadStart},
        {SDL_CONTROLLER_BUTTON_BACK, kSystemGamepadBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kSystemGamepadLeftThumb},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kSystemGamepadRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kSystemGamepadLeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kSystemGamepadRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kSystemGamepadA},
        {SDL_CONTROLLER_BUTTON_B, kSystemGamepadB},
        {SDL_CONTROLLER_BUTTON_X, kSystemGamepadX},
        {SDL_CONTROLLER_BUTTON_Y, kSystemGamepadY},
    };
    std::uint16_t bits = 0;
    // SDL's button numbers are not bit masks, so the table maps each one: A and Start held
    // together give 0x1000 | 0x0010 = 0x1010.
    for (const auto& entry : kButtons)
    {
        if (SDL_GameControllerGetButton(controller, entry.button))
            bits |= entry.bit;
    }
    return bits;
}
} // namespace

bool SystemOpenGamepads()
{
    // SDL counts subsystem starts, so a repeated open must not start it again: the close below
    // stops it only once.
    if (g_PadsOpen)
        return true;
    g_PadsOpen = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    return g_PadsOpen;
}

void SystemCloseGamepads()
{
    if (!g_PadsOpen)
        return;
    // The controllers are closed while the subsystem that owns them is still running.
    for (OpenPad& pad : g_Pads)
    {
        if (pad.controller != nullptr)
            SDL_GameControllerClose(pad.controller);
        pad = OpenPad();
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_PadsOpen = false;
}

bool SystemReadGamepad(int slot, SystemGamepadState& state)
{
    if (!g_PadsOpen || slot < 0 || slot >= kSystemGamepadSlots)
        return false;
    SDL_GameControllerUpdate();
    RefreshSlots();
    SDL_GameController* controller = g_Pads[slot].controller;
    if (controller == nullptr || !SDL_GameControllerGetAttached(controller))
        return false;
    SystemGamepadState now{};
    now.buttons = ButtonBits(controller);
    now.leftTrigger = TriggerValue(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    now.rightTrigger = TriggerValue(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    now.thumbLeftX = ThumbValue(controller, SDL_CONTROLLER_AXIS_LEFTX, false);
    now.thumbLeftY = ThumbValue(controller, SDL_CONTROLLER_AXIS_LEFTY, true);
    now.thumbRightX = ThumbValue(controller, SDL_CONTROLLER_AXIS_RIGHTX, false);
    now.thumbRightY = ThumbValue(controller, SDL_CONTROLLER_AXIS_RIGHTY, true);

    OpenPad& pad = g_Pads[slot];
    // The old number goes into both records, so the byte comparison sees only buttons and axes.
    now.packetNumber = pad.last.packetNumber;
    SystemGamepadState compare = now;
    compare.packetNumber = pad.last.packetNumber;
    // A fresh slot's last record has number 0, so its first read yields 1 even for a pad at rest;
    // further reads keep 1 until an input changes.
    if (std::memcmp(&compare, &pad.last, sizeof(compare)) != 0 || pad.last.packetNumber == 0)
        ++now.packetNumber;
    pad.last = now;
    state = now;
    return true;
}
