/*
 * Turns SDL keyboard, text, mouse and window events into numbered messages with wParam and lParam,
 * appended to the caller's list in the order they are to be handled. Translate chooses by event
 * type and hands keys and buttons to their own methods. Held buttons, the last pointer position
 * and the composition are kept between events: wheel messages are filled from the stored buttons
 * and pointer, and composition start and end come from comparing an edit with the stored flag.
 * Events must therefore be passed in the order they arrived.
 */
#include "Platform/Windows/Input/InputEventTranslation.h"

#include "Platform/Windows/Input/KeyTables.h"
#include "Platform/Windows/ShellMessageIds.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Zero means the button has no flag; TranslateButton drops such an event.
std::uintptr_t ButtonFlag(Uint8 button)
{
    switch (button)
    {
    case SDL_BUTTON_LEFT:
        return kShellMouseLeftHeld;
    case SDL_BUTTON_RIGHT:
        return kShellMouseRightHeld;
    case SDL_BUTTON_MIDDLE:
        return kShellMouseMiddleHeld;
    case SDL_BUTTON_X1:
        return kShellMouseX1Held;
    case SDL_BUTTON_X2:
        return kShellMouseX2Held;
    default:
        return 0;
    }
}

// SDL's mask has bit n-1 set for button n, so a state of 5 (bits 0 and 2) gives the left and right
// flags. The loop relies on the five button numbers being consecutive.
std::uintptr_t HeldFromState(Uint32 state)
{
    std::uintptr_t held = 0;
    for (Uint8 button = SDL_BUTTON_LEFT; button <= SDL_BUTTON_X2; ++button)
    {
        if ((state & SDL_BUTTON(button)) != 0)
            held |= ButtonFlag(button);
    }
    return held;
}

// The character that Windows sends with these keys; SDL sends no text for them.
std::uint32_t ControlCharacter(int virtualKey)
{
    switch (virtualKey)
    {
    case kVirtualKeyBackspace:
        return 8;
    case kVirtualKeyTab:
        return 9;
    case kVirtualKeyReturn:
        return 13;
    case kVirtualKeyEscape:
        return 27;
    default:
        return 0;
    }
}

// A flipped wheel turned round; the most negative amount has no opposite and becomes the most
// positive one.
int Oriented(int amount, bool flipped)
{
    if (!flipped)
        return amount;
    return amount == std::numeric_limits<int>::min() ? std::numeric_limits<int>::max() : -amount;
}

// Packs the signed wheel distance into bits 16 to 31 and the held buttons into the low 16. The
// clamp comes before the multiplication so that the product fits 16 signed bits: with a notch of
// 120, amounts are held to -273..273 and the distance to 32760 either way.
std::uintptr_t WheelParameter(int amount, std::uintptr_t held)
{
    const int units = std::clamp(amount, -32768 / kShellWheelNotch, 32767 / kShellWheelNotch) * kShellWheelNotch;
    // Going through the unsigned 16-bit type stops sign extension: -120 becomes 0xFF88 and the
    // bits above 31 stay zero.
    return (static_cast<std::uintptr_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(units))) << 16) |
           (held & 0xFFFF);
}
} // namespace

InputEventTranslator& GetInputEventTranslator()
{
    // Created on the first call and shared by all callers, so HandleImeMessage reads the
    // composition that Translate stored here.
    static InputEventTranslator translator;
    return translator;
}

// Also forgets a running composition without sending its end message; the next non-empty edit then
// sends a start message again.
void InputEventTranslator::Reset()
{
    *this = InputEventTranslator();
}

void InputEventTranslator::TranslateKey(const SDL_Event& event, std::vector<InputWindowMessage>& messages)
{
    // Read as the number it is: an event from outside may hold a value the enumeration lacks.
    int scancode = 0;
    static_assert(sizeof(scancode) == sizeof(event.key.keysym.scancode));
    std::memcpy(&scancode, &event.key.keysym.scancode, sizeof(scancode));
    const ScancodeKey key = ScancodeToVirtualKey(scancode);
    if (key.virtualKey == 0)
        return;
    const bool down = event.type == SDL_KEYDOWN;
    const bool altHeld = (event.key.keysym.mod & KMOD_ALT) != 0;
    // The low bits of a key message's lParam hold the repeat count, which is one for each event.
    std::intptr_t lParam = 1;
    if (key.extended)
        lParam |= kShellKeyExtendedBit;
    if (altHeld)
        lParam |= kShellKeyAltHeldBit;
    // A release also carries the repeat bit, because the key was down before it.
    if (!down)
        lParam |= kShellKeyRepeatBit | kShellKeyReleaseBit;
    else if (event.key.repeat != 0)
        lParam |= kShellKeyRepeatBit;
    // Keys with Alt held, and Alt itself, are the system's keys.
    const bool system = altHeld || key.virtualKey == kVirtualKeyAlt;
    const std::uint32_t message = down ? (system ? kShellSysKeyDown : kShellKeyDown) : (system ? kShellSysKeyUp : kShellKeyUp);
    messages.push_back({message, static_cast<std::uintptr_t>(key.virtualKey), lParam});
    // The character follows its key-down message and is sent again for repeats, so holding
    // Backspace keeps deleting. With Alt held no character is sent.
    if (down && !altHeld)
    {
        if (const std::uint32_t character = ControlCharacter(key.virtualKey))
            messages.push_back({kShellChar, character, lParam & ~kShellKeyExtendedBit});
    }
}

void InputEventTranslator::TranslateButton(const SDL_Event& event, std::vector<InputWindowMessage>& messages)
{
    const std::uintptr_t flag = ButtonFlag(event.button.button);
    if (flag == 0)
        return;
    const bool down = event.type == SDL_MOUSEBUTTONDOWN;
    // Updated before the message is built, so wParam shows the state after the change: releasing
    // left while right is held leaves only the right flag.
    m_ButtonsHeld = down ? (m_ButtonsHeld | flag) : (m_ButtonsHeld & ~flag);
    m_LastPointer = MakeShellParam(event.button.x, event.button.y);
    // Only the second click counts as double; a third in quick succession is an ordinary press
    // again.
    const bool doubleClick = down && event.button.clicks == 2;
    std::uint32_t message = 0;
    std::uintptr_t wParam = m_ButtonsHeld;
    switch (event.button.button)
    {
    case SDL_BUTTON_LEFT:
        message = down ? (doubleClick ? kShellLeftButtonDoubleClick : kShellLeftButtonDown) : kShellLeftButtonUp;
        break;
    case SDL_BUTTON_RIGHT:
        message = down ? (doubleClick ? kShellRightButtonDoubleClick : kShellRightButtonDown) : kShellRightButtonUp;
        break;
    case SDL_BUTTON_MIDDLE:
        message = down ? (doubleClick ? kShellMiddleButtonDoubleClick : kShellMiddleButtonDown) : kShellMiddleButtonUp;
        break;
    // Only the two extra buttons get here, as ButtonFlag has turned away unknown ones. They share
    // their messages, and the upper half of wParam tells them apart as 1 or 2.
    default:
        message = down ? (doubleClick ? kShellXButtonDoubleClick : kShellXButtonDown) : kShellXButtonUp;
        wParam |= static_cast<std::uintptr_t>(event.button.button == SDL_BUTTON_X1 ? 1 : 2) << 16;
        break;
    }
    messages.push_back({message, wParam, m_LastPointer});
}

void InputEventTranslator::Translate(const SDL_Event& event, std::vector<InputWindowMessage>& messages)
{
    switch (event.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        TranslateKey(event, messages);
        break;
    case SDL_TEXTINPUT:
    {
        // The length is bounded by the array, so text without a terminator is not read past its
        // end.
        const std::size_t length = strnlen(event.text.text, sizeof(event.text.text));
        ForEachUtf8CodePoint(event.text.text, length, [&](std::uint32_t character, std::size_t, std::size_t) {
            messages.push_back({kShellChar, character, 0});
        });
        break;
    }
    case SDL_TEXTEDITING:
    {
        const std::size_t length = strnlen(event.edit.text, sizeof(event.edit.text));
        // Cleaned before the test for empty, so an edit with nothing well formed in it ends the
        // composition just as an empty one does.
        m_CompositionText = KeepWellFormedUtf8(event.edit.text, length);
        if (m_CompositionText.empty())
        {
            if (m_Composing)
                messages.push_back({kShellImeEndComposition, 0, 0});
            m_Composing = false;
            break;
        }
        // The start message is sent once, ahead of the first composition message; later edits send
        // only the latter.
        if (!m_Composing)
            messages.push_back({kShellImeStartComposition, 0, 0});
        m_Composing = true;
        messages.push_back({kShellImeComposition, 0, kShellImeCompositionString});
        break;
    }
    case SDL_MOUSEMOTION:
        // The event's own state replaces the tracked flags, which corrects them if a press or
        // release was missed.
        m_ButtonsHeld = HeldFromState(event.motion.state);
        m_LastPointer = MakeShellParam(event.motion.x, event.motion.y);
        // Raw motion is sent only for real movement, while the pointer message below always
        // follows.
        if (event.motion.xrel != 0 || event.motion.yrel != 0)
            messages.push_back({kShellInput, kShellRawMotion, MakeShellRawMotion(event.motion.xrel, event.motion.yrel)});
        messages.push_back({kShellMouseMove, m_ButtonsHeld, m_LastPointer});
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        TranslateButton(event, messages);
        break;
    case SDL_MOUSEWHEEL:
    {
        const bool flipped = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED;
        const int y = Oriented(event.wheel.y, flipped);
        const int x = Oriented(event.wheel.x, flipped);
        if (y != 0)
        {
            // The raw distance is not clamped, unlike the packed one in the next message, and is
            // widened before multiplying.
            messages.push_back({kShellInput, kShellRawWheel, static_cast<std::intptr_t>(y) * kShellWheelNotch});
            messages.push_back({kShellMouseWheel, WheelParameter(y, m_ButtonsHeld), m_LastPointer});
        }
        if (x != 0)
            messages.push_back({kShellMouseHorizontalWheel, WheelParameter(x, m_ButtonsHeld), m_LastPointer});
        break;
    }
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_ENTER)
        {
            messages.push_back({kShellMouseEnter, 0, 0});
            messages.push_back({kShellSetCursor, 0, 0});
        }
        else if (event.window.event == SDL_WINDOWEVENT_LEAVE)
            messages.push_back({kShellMouseLeave, 0, 0});
        break;
    default:
        break;
    }
}

bool IsWellFormedUtf8(const char* text, std::size_t length)
{
    // The visitor does nothing, as only the answer matters; empty text counts as well formed.
    return ForEachUtf8CodePoint(text, length, [](std::uint32_t, std::size_t, std::size_t) {});
}

// Copies the bytes of each accepted sequence unchanged: an "a", a stray 0x80 and a "b" give "ab".
std::string KeepWellFormedUtf8(const char* text, std::size_t length)
{
    std::string kept;
    ForEachUtf8CodePoint(text, length,
                         [&](std::uint32_t, std::size_t offset, std::size_t size) { kept.append(text + offset, size); });
    return kept;
}
