/*
 * Switches the system's text input on or off as the input manager wishes, and keeps the manager's
 * composition string in step with the input method's messages. HandleImeMessage checks the wish on
 * every message and handles the message itself only while the input method is wanted. A
 * composition message carries no text; the text is fetched from the shared translator, which holds
 * only the latest edit.
 */
#include "Platform/Windows/Input/InputMethod.h"

#include "Platform/Linux/SystemInput.h"
#include "Platform/Windows/Input/GuiEvents.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/InputEventTranslation.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/ScreenManager.h"

namespace
{
// -1 until the first switch, so the first message always sets the window's state.
int g_InputMethodOn = -1;

// Called for message after message, so the system is told only when the wish differs from the
// remembered state.
void SwitchInputMethod(bool wanted)
{
    if (g_InputMethodOn == (wanted ? 1 : 0))
        return;
    g_InputMethodOn = wanted ? 1 : 0;
    if (wanted)
        GetSystemInputCalls().startTextInput();
    else
        GetSystemInputCalls().stopTextInput();
}

// The text as typed characters: for the GUI's events and the frame's input text.
void CommitAsTypedText(const char* text, std::size_t length)
{
    // Works by code point, so a two-byte "é" is queued and appended as one character.
    ForEachUtf8CodePoint(text, length, [](std::uint32_t character, std::size_t, std::size_t) {
        QueueInputEvent(kShellChar, character, 0);
        AppendCharToInputString(character);
    });
}

void PlaceCandidateList(const InputManager& input)
{
    // Without a screen manager the game counts as windowed, and the list is placed.
    const ScreenManager* screen = ScreenManager::Get();
    if (screen != nullptr && screen->IsFullscreen())
        return;
    const int x = static_cast<int>(input.GetCompositionCursorPos(0));
    const int y = static_cast<int>(input.GetCompositionCursorPos(1));
    GetSystemInputCalls().setTextInputRect(x, y + kCandidateListOffset, 1, 1);
}
} // namespace

bool IsInputMethodOn()
{
    return g_InputMethodOn == 1;
}

// Makes no system call itself; the next message then starts or stops text input even if the wish
// is unchanged.
void ResetInputMethod()
{
    g_InputMethodOn = -1;
}

// The result is written only when the answer is true; on false the caller's value stays untouched.
bool HandleImeMessage(SDL_Window*, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                      std::intptr_t& result)
{
    InputManager* input = InputManager::Get();
    if (input == nullptr)
        return false;
    const bool wanted = input->ShouldEnableIME();
    // Must come before the early return below, or switching off would never reach the system.
    SwitchInputMethod(wanted);
    // Without the input method its messages pass through unhandled.
    if (!wanted)
        return false;
    EngineString& composition = input->GetCompositionString();
    switch (message)
    {
    case kShellLeftButtonDown:
    case kShellRightButtonDown:
    case kShellMiddleButtonDown:
        // A click ends the composition: what was composed counts as typed before the click.
        if (!composition.empty())
        {
            // Committed before the clear, because the characters are read from the composition's
            // own storage.
            CommitAsTypedText(composition.CStr(), composition.size());
            composition.clear();
            GetSystemInputCalls().clearComposition();
            input->SetIMEIsSelected(false);
        }
        // The click itself still goes on to its normal handling.
        return false;
    case kShellImeComposition:
    {
        const InputEventTranslator& translator = GetInputEventTranslator();
        if ((lParam & kShellImeCompositionString) != 0)
        {
            const std::string& text = translator.GetCompositionText();
            // Replaces the whole string, since each edit brings the full composition rather than
            // an addition.
            composition = EngineString(text.c_str());
            input->SetIMEIsSelected(true);
            PlaceCandidateList(*input);
        }
        result = 0;
        return true;
    }
    case kShellImeStartComposition:
        result = 0;
        return true;
    // Nothing is committed here: finished text arrives separately as character messages.
    case kShellImeEndComposition:
        composition.clear();
        input->SetIMEIsSelected(false);
        return false;
    case kShellImeNotify:
        // In fullscreen the candidate list's notices are swallowed here; in a window they pass on
        // unhandled.
        if (wParam == kShellImeChangeCandidate || wParam == kShellImeCloseCandidate || wParam == kShellImeOpenCandidate)
        {
            const ScreenManager* screen = ScreenManager::Get();
            if (screen != nullptr && screen->IsFullscreen())
            {
                result = 0;
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}
