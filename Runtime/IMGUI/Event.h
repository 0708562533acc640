#pragma once

// The native record of one GUI input event: what the window's input code queues for the frame,
// what the immediate-mode GUI dispatches, and what the script class Event wraps. GUI code rewrites
// the mouse position and delta as clips apply and marks the record used when a control consumes it.
#include "Runtime/Foundation/Math/Vector2.h"

#include <cstdint>

struct Event
{
    // The event type codes the GUI acts on.
    enum Type : int
    {
        kMouseDown = 0,
        kMouseUp = 1,
        kMouseMove = 2,
        kMouseDrag = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kScrollWheel = 6,
        kRepaint = 7,
        kLayout = 8,
        kDragUpdated = 9,
        kDragPerform = 10,
        kIgnore = 11,
        kUsed = 12,
        kValidateCommand = 13,
        kExecuteCommand = 14,
        kDragExited = 15,
    };

    // Modifier bits; Shift is the one the GUI itself reads (Tab direction).
    enum : int
    {
        kShiftModifier = 1,
    };

    Event() = default;
    Event(const Event& other);
    Event& operator=(const Event& other);
    ~Event();

    // Consumed: later controls and scripts see type 12.
    void Use() { type = kUsed; }

    // The command name of a command event; a missing name reads as the empty string.
    const char* GetCommandName() const { return commandName != nullptr ? commandName : ""; }
    // Frees the old name and keeps a copy of the given one (null clears it).
    void SetCommandName(const char* name);
    bool HasCommandName() const { return commandName != nullptr; }

    std::int32_t type = kIgnore;
    Vector2f mousePosition;
    // Mouse movement since the previous event, or the wheel delta of a scroll-wheel event.
    Vector2f delta;
    std::int32_t button = 0;
    std::int32_t modifiers = 0;
    float pressure = 0.0f;
    std::int32_t clickCount = 0;
    // One UTF-16 code unit (9 is Tab, 32 is space).
    std::uint16_t character = 0;
    std::uint16_t keyCode = 0;

private:
    // Owned, zero-terminated, or null.
    char* commandName = nullptr;
};
