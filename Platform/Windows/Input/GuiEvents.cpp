/*
 * Translates one window message at a time into an Event. The type is settled first, then modifiers
 * and pointer data are added, and key details come last; any stage may turn the event into an
 * ignored one, which ends the work early. The only state kept between messages is the last pointer
 * position, from which mouse deltas are computed. Held keys, pointer position and screen height
 * are read live rather than from the message.
 */
#include "Platform/Windows/Input/GuiEvents.h"

#include "Platform/Linux/SystemInput.h"
#include "Platform/Windows/Input/KeyTables.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ScreenManager.h"

#include <SDL_scancode.h>

namespace
{
// Written by mouse messages other than the wheel ones, so a delta spans the distance since the
// last such message.
float g_LastGuiPointer[2] = {};

enum GuiModifier : int
{
    kModifierShift = 1,
    kModifierControl = 2,
    kModifierAlt = 4,
    kModifierCommand = 8,
    kModifierCapsLock = 32,
    kModifierFunctionKey = 64,
};

bool Held(int scancode)
{
    return GetSystemInputCalls().isKeyHeld(scancode);
}

// Caps Lock counts while its key is held, not by its toggle.
int CurrentModifiers()
{
    int modifiers = 0;
    if (Held(SDL_SCANCODE_LSHIFT) || Held(SDL_SCANCODE_RSHIFT))
        modifiers |= kModifierShift;
    if (Held(SDL_SCANCODE_LCTRL) || Held(SDL_SCANCODE_RCTRL))
        modifiers |= kModifierControl;
    if (Held(SDL_SCANCODE_LALT) || Held(SDL_SCANCODE_RALT))
        modifiers |= kModifierAlt;
    if (Held(SDL_SCANCODE_LGUI) || Held(SDL_SCANCODE_RGUI))
        modifiers |= kModifierCommand;
    if (Held(SDL_SCANCODE_CAPSLOCK))
        modifiers |= kModifierCapsLock;
    return modifiers;
}

// A range test, so it depends on the mouse message IDs lying between these two. Keyboard messages
// must fall outside it, or they would move the stored pointer.
bool IsMouseMessage(std::uint32_t message)
{
    return message >= kShellMouseMove && message <= kShellMouseHorizontalWheel;
}

void SetMouseType(Event& event, std::uint32_t message, std::uintptr_t wParam)
{
    switch (message)
    {
    case kShellMouseMove:
        event.type = Event::kMouseMove;
        // Held buttons turn a move into a drag. Left alone gives button 0, right gives 1 even with
        // left held, and middle sets bit 2.
        event.button = 0;
        if ((wParam & kShellMouseLeftHeld) != 0)
            event.type = Event::kMouseDrag;
        if ((wParam & kShellMouseRightHeld) != 0)
        {
            event.type = Event::kMouseDrag;
            event.button = 1;
        }
        if ((wParam & kShellMouseMiddleHeld) != 0)
        {
            event.button |= 2;
            event.type = Event::kMouseDrag;
        }
        event.clickCount = 0;
        break;
    case kShellLeftButtonDown:
    case kShellRightButtonDown:
    case kShellMiddleButtonDown:
    case kShellLeftButtonDoubleClick:
    case kShellRightButtonDoubleClick:
    case kShellMiddleButtonDoubleClick:
    {
        // Relies on the IDs running down, up, double-click for left, then right, then middle. A
        // right double-click lies 5 past left-down: 5 % 3 = 2 marks the double-click and 5 / 3 = 1
        // the button.
        const std::uint32_t offset = (message - kShellLeftButtonDown) % 3;
        const std::uint32_t which = (message - kShellLeftButtonDown) / 3;
        event.type = Event::kMouseDown;
        event.button = static_cast<int>(which);
        event.clickCount = offset == 2 ? 2 : 1;
        break;
    }
    case kShellLeftButtonUp:
    case kShellRightButtonUp:
    case kShellMiddleButtonUp:
        event.type = Event::kMouseUp;
        event.button = static_cast<int>((message - kShellLeftButtonDown) / 3);
        event.clickCount = 1;
        break;
    case kShellMouseWheel:
    case kShellMouseHorizontalWheel:
        event.type = Event::kScrollWheel;
        event.button = 0;
        event.clickCount = 0;
        break;
    default:
        event.type = Event::kIgnore;
        break;
    }
}

void SetPointerData(Event& event, std::uint32_t message, std::uintptr_t wParam)
{
    const InputManager* input = InputManager::Get();
    const ScreenManager* screen = ScreenManager::Get();
    const float height = screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
    event.mousePosition[0] = input != nullptr ? input->GetMousePositionX() : 0.0f;
    // Flips the input manager's bottom-left origin to the GUI's top-left one: on a screen 600
    // high, y 100 becomes 500.
    event.mousePosition[1] = height - (input != nullptr ? input->GetMousePositionY() : 0.0f);
    if (!IsMouseMessage(message))
        return;
    event.pressure = 1.0f;
    const int amount = ShellSignedHigh(static_cast<std::intptr_t>(wParam));
    if (message == kShellMouseWheel)
    {
        // One notch is three units. The vertical sign is reversed, so a positive notch gives -3,
        // while the horizontal wheel below keeps its sign and gives +3. Both return before the
        // stored pointer position is touched.
        event.delta[1] = -static_cast<float>(amount) / kShellWheelNotch * 3.0f;
        return;
    }
    if (message == kShellMouseHorizontalWheel)
    {
        event.delta[0] = static_cast<float>(amount) / kShellWheelNotch * 3.0f;
        return;
    }
    event.delta[0] = event.mousePosition[0] - g_LastGuiPointer[0];
    event.delta[1] = event.mousePosition[1] - g_LastGuiPointer[1];
    g_LastGuiPointer[0] = event.mousePosition[0];
    g_LastGuiPointer[1] = event.mousePosition[1];
    // Only moves and drags are dropped for lack of motion; a press or release at an unmoved
    // pointer must still get through.
    if ((event.type == Event::kMouseMove || event.type == Event::kMouseDrag) && event.delta[0] == 0.0f && event.delta[1] == 0.0f)
        event.type = Event::kIgnore;
}

// Works on virtual-key codes, not engine key codes. 0x25 passes through the lower range, 0x41
// fails both, and 0xBA passes the open upper range but is cut out again by the second test.
bool IsFunctionKey(int virtualKey)
{
    const bool inRange = virtualKey >= 0x70 || (virtualKey >= 0x21 && virtualKey <= 0x2F);
    return inRange && !(virtualKey >= 0xBA && virtualKey <= 0xDF);
}

// Character messages fill only the character, key messages only the key code. The function-key
// flag is added to modifiers already present, so those have to be set beforehand.
void SetKeyData(Event& event, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message == kShellChar)
    {
        const std::uint32_t unit = static_cast<std::uint32_t>(wParam);
        event.character = static_cast<std::uint16_t>(unit);
        // Control characters are refused except tab, line feed and carriage return. A unit above
        // 0xFFFF is refused too, since the 16-bit character field has cut it short.
        if (unit == 0x7F || unit > 0xFFFF || (unit < 0x20 && unit != 13 && unit != 10 && unit != 9))
            event.type = Event::kIgnore;
    }
    else
    {
        int virtualKey = static_cast<int>(wParam);
        const bool extended = (lParam & kShellKeyExtendedBit) != 0;
        // The message names Control and Alt without a side; the extended bit marks the right-hand
        // key.
        if (virtualKey == kVirtualKeyControl)
            virtualKey = extended ? kVirtualKeyRightControl : kVirtualKeyLeftControl;
        else if (virtualKey == kVirtualKeyAlt)
            virtualKey = extended ? kVirtualKeyRightAlt : kVirtualKeyLeftAlt;
        const int keyCode = VirtualKeyToKeyCode(virtualKey);
        event.keyCode = static_cast<std::uint16_t>(keyCode);
        // A key with no engine code yields an ignored event.
        if (keyCode == 0)
            event.type = Event::kIgnore;
        if (IsFunctionKey(virtualKey))
            event.modifiers |= kModifierFunctionKey;
    }
    // Backspace gets the flag by its engine code, as its virtual-key code lies outside the ranges
    // of IsFunctionKey.
    if (event.keyCode == 8)
        event.modifiers |= kModifierFunctionKey;
    // Return arrives as 13, but GUI text receives a line feed.
    if (event.character == 13)
        event.character = 10;
}
} // namespace

void ResetLastGuiPointerPosition()
{
    g_LastGuiPointer[0] = g_LastGuiPointer[1] = 0.0f;
}

Event MakeEventFromWindowMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    Event event;
    switch (message)
    {
    case kShellKeyDown:
    case kShellSysKeyDown:
        event.type = Event::kKeyDown;
        break;
    case kShellKeyUp:
    case kShellSysKeyUp:
        event.type = Event::kKeyUp;
        break;
    case kShellChar:
        // A character message flagged as a release is ignored, so one keystroke is not typed
        // twice.
        event.type = (lParam & kShellKeyReleaseBit) == 0 ? Event::kKeyDown : static_cast<int>(Event::kIgnore);
        break;
    default:
        SetMouseType(event, message, wParam);
        break;
    }
    // Leaving here keeps an unknown message from changing the stored pointer position.
    if (event.type == Event::kIgnore)
        return event;
    // Assigned, not merged, so this must run before SetKeyData adds its flag.
    event.modifiers = CurrentModifiers();
    SetPointerData(event, message, wParam);
    if (event.type == Event::kIgnore)
        return event;
    if (message == kShellChar || message == kShellKeyDown || message == kShellKeyUp || message == kShellSysKeyDown ||
        message == kShellSysKeyUp)
        SetKeyData(event, message, wParam, lParam);
    return event;
}

void QueueInputEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message == kShellChar && wParam > 0xFFFF && wParam <= 0x10FFFF)
    {
        // Splits the code point into surrogates: 0x1F600 leaves 0xF600, giving 0xD83D and 0xDE00.
        // Each half is below 0x10000, so the nested calls do not split again.
        const std::uint32_t value = static_cast<std::uint32_t>(wParam) - 0x10000;
        QueueInputEvent(message, 0xD800 + (value >> 10), lParam);
        QueueInputEvent(message, 0xDC00 + (value & 0x3FF), lParam);
        return;
    }
    // Ignored events are passed to Push like the rest; nothing is filtered here.
    InputEventQueue::Get().Push(MakeEventFromWindowMessage(message, wParam, lParam));
}
