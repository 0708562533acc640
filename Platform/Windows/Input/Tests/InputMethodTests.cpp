// The input method against a recorder of the text-input calls: switched by the composition mode,
// the composition kept for the GUI, a click committing it, and the candidate list's place.
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/InputMethod.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/ScreenManager.h"

#include <gtest/gtest.h>

namespace
{
// Both helpers copy the C string into a std::string, so EXPECT_EQ compares the characters and not
// two pointers.
class InputMethodTest : public InputTest
{
protected:
    std::string Composition() { return input->GetCompositionString().CStr(); }
    std::string Typed() { return input->GetInputString().CStr(); }
};

TEST_F(InputMethodTest, WithModeOffTextInputIsOffAndCompositionEventsPassUnhandled)
{
    // Mode 2 keeps the input method off even with a text field focused, which the next call sets
    // up.
    input->SetIMECompositionMode(2);
    input->SetTextFieldInput(true);
    std::intptr_t result = 7;
    DispatchEvent(EditingEvent("ka"));
    // The editing event turns into two messages, a start and an update, yet one "stop" is
    // recorded: the switch is remembered between messages.
    EXPECT_EQ(Recorded().textInput, std::vector<std::string>{"stop"});
    EXPECT_FALSE(HandleImeMessage(window, kShellImeComposition, 0, kShellImeCompositionString, result));
    EXPECT_FALSE(HandleImeMessage(window, kShellImeStartComposition, 0, 0, result));
    // An unhandled message must leave the caller's result alone, so it still holds the 7 it
    // started with.
    EXPECT_EQ(result, 7);
    EXPECT_EQ(Composition(), "");
    EXPECT_FALSE(IsInputMethodOn());
    // Plain typing still arrives.
    DispatchEvent(TextEvent("q"));
    EXPECT_EQ(Typed(), "q");
}

TEST_F(InputMethodTest, TheModeAndAFocusedTextFieldSwitchTheInputMethod)
{
    struct Row
    {
        int mode;
        bool textField;
        bool on;
    };
    // Mode 0 follows the text field, mode 1 is on without one and mode 2 is off despite one. The
    // order of the rows matters for the record checked at the end: off, on, on, off gives stop,
    // start, stop, and the third row adds nothing.
    for (const Row row : {Row{0, false, false}, Row{0, true, true}, Row{1, false, true}, Row{2, true, false}})
    {
        input->SetIMECompositionMode(row.mode);
        input->SetTextFieldInput(row.textField);
        // Any message would do here; the move just runs the handlers once after the mode and field
        // have changed.
        Dispatch(kShellMouseMove, 0, 0);
        EXPECT_EQ(IsInputMethodOn(), row.on) << row.mode << " " << row.textField;
    }
    // Only the changes reach the system.
    EXPECT_EQ(Recorded().textInput, (std::vector<std::string>{"stop", "start", "stop"}));
}

TEST_F(InputMethodTest, ACompositionIsKeptThenItsResultArrivesAsTypedText)
{
    input->SetIMECompositionMode(1);
    DispatchEvent(EditingEvent("k"));
    EXPECT_EQ(Composition(), "k");
    EXPECT_TRUE(input->GetIMEIsSelected());
    // These three bytes are one character, U+304B: 3 << 12, plus 1 << 6, plus 0x0B.
    DispatchEvent(EditingEvent("\xE3\x81\x8B"));
    EXPECT_EQ(Composition(), "\xE3\x81\x8B");
    // The result arrives as text before the empty edit that ends the composition. The character
    // must reach the queue once, from the text event, and not again from the composition that held
    // it.
    DispatchEvent(TextEvent("\xE3\x81\x8B"));
    DispatchEvent(EditingEvent(""));
    EXPECT_EQ(Composition(), "");
    EXPECT_FALSE(input->GetIMEIsSelected());
    EXPECT_EQ(Typed(), "\xE3\x81\x8B");
    ASSERT_EQ(InputEventQueue::Get().Count(), 1u);
    EXPECT_EQ(InputEventQueue::Get().At(0).character, 0x304B);
}

TEST_F(InputMethodTest, AClickDuringACompositionCommitsTheTextAsTypedBeforeTheClick)
{
    InitInput(window);
    InputGainedFocus();
    input->SetIMECompositionMode(1);
    DispatchEvent(EditingEvent("ab"));
    // Dispatch gives a button press to the input method before it queues the press, so 'a' and 'b'
    // take places 0 and 1 and the click takes place 2.
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_LEFT, 4, 4));
    EXPECT_EQ(Typed(), "ab");
    EXPECT_EQ(Composition(), "");
    EXPECT_EQ(Recorded().textInput.back(), "clear");
    const InputEventQueue& queue = InputEventQueue::Get();
    ASSERT_EQ(queue.Count(), 3u);
    EXPECT_EQ(queue.At(0).character, 'a');
    EXPECT_EQ(queue.At(1).character, 'b');
    EXPECT_EQ(queue.At(2).type, 0) << "the click comes after the text";
    // The press that committed the text is not swallowed; it still counts as a button going down.
    EXPECT_TRUE(input->GetKeyDown(323));
    // A click without a composition commits nothing.
    DispatchEvent(ButtonEvent(false, SDL_BUTTON_LEFT, 4, 4));
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_RIGHT, 4, 4));
    EXPECT_EQ(Typed(), "ab");
}

TEST_F(InputMethodTest, TheCandidateListOpensBelowTheCursorInAWindowAndNotInFullscreen)
{
    input->SetIMECompositionMode(1);
    input->SetCompositionCursorPos(120.7f, 44.2f);
    DispatchEvent(EditingEvent("x"));
    // The fractions are dropped and the list is placed 30 lower than the cursor: 44.2 becomes 74.
    EXPECT_EQ(Recorded().textInput.back(), "rect 120 74");
    std::intptr_t result = 5;
    EXPECT_FALSE(HandleImeMessage(window, kShellImeNotify, kShellImeOpenCandidate, 0, result));

    ScreenManager::Get()->SetFullscreenImmediate(true);
    ASSERT_TRUE(ScreenManager::Get()->IsFullscreen());
    // The record still holds the calls made in the window, so the test compares its length before
    // and after the edit.
    const std::size_t calls = Recorded().textInput.size();
    DispatchEvent(EditingEvent("xy"));
    EXPECT_EQ(Recorded().textInput.size(), calls) << "no candidate place over a fullscreen game";
    for (const std::uintptr_t notice : {kShellImeChangeCandidate, kShellImeCloseCandidate, kShellImeOpenCandidate})
    {
        // Reset for each notice, so that a 0 afterwards was written by that very call.
        result = 5;
        EXPECT_TRUE(HandleImeMessage(window, kShellImeNotify, notice, 0, result));
        EXPECT_EQ(result, 0);
    }
    // Fullscreen swallows the three candidate notices above, not every notice.
    EXPECT_FALSE(HandleImeMessage(window, kShellImeNotify, 6, 0, result));
}
} // namespace
