// The GUI's events from the game window's messages: types, buttons, deltas, modifiers, key codes
// and characters.
#include "Platform/Windows/Input/GuiEvents.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Player/InputEventQueue.h"

#include <gtest/gtest.h>

namespace
{
class GuiEventTest : public InputTest
{
protected:
    // Empties the shared queue, so each call returns just the events queued since the previous
    // one, oldest first. An event left untaken would be counted in the next batch.
    std::vector<Event> TakeEvents()
    {
        std::vector<Event> events;
        Event event;
        while (InputEventQueue::Get().PopFront(event))
            events.push_back(event);
        return events;
    }
};

TEST_F(GuiEventTest, AMoveWithoutMovementGivesNoEventAndAWheelAlwaysOne)
{
    DispatchEvent(MotionEvent(10, 20, 1, 1));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[0].mousePosition[0], 10.0f);
    // The test window is 480 pixels high. Row 20 from the top is stored as 479 - 20 = 459 from the
    // bottom, and 480 - 459 gives 21.
    EXPECT_EQ(events[0].mousePosition[1], 21.0f) << "top-left origin from the bottom-left position";
    // The delta is the change of position from 0 to 10, not the relative motion of 1 that the
    // event carries.
    EXPECT_EQ(events[0].delta[0], 10.0f);
    EXPECT_EQ(events[0].pressure, 1.0f);
    // The same position again, so the delta is zero and nothing is queued.
    DispatchEvent(MotionEvent(10, 20, 0, 0));
    EXPECT_TRUE(TakeEvents().empty());
    DispatchEvent(WheelEvent(0, 1));
    DispatchEvent(WheelEvent(0, 1));
    events = TakeEvents();
    // Two identical notches stay two events; they are neither merged nor dropped as repeats.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 6);
    // One notch is three units, and the vertical sign flips: +1 becomes -3. The horizontal notch
    // below keeps its sign, -1 becoming -3.
    EXPECT_EQ(events[0].delta[1], -3.0f);
    EXPECT_EQ(events[0].delta[0], 0.0f);
    DispatchEvent(WheelEvent(-1, 0));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].delta[0], -3.0f);
}

TEST_F(GuiEventTest, KeysAndCharactersBecomeKeyEvents)
{
    InitInput(window);
    // Without focus the back end holds its events back, and UpdateInput below would not deliver
    // Shift.
    InputGainedFocus();
    // Both Shift keys send the same virtual key, so the back end needs the held state to choose
    // 304 over 303. It has to be in place before the message is dispatched.
    Recorded().heldKeys.insert(SDL_SCANCODE_LSHIFT);
    DispatchEvent(KeyEvent(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
    EXPECT_TRUE(TakeEvents().empty()) << "Shift alone queues nothing";
    UpdateInput(false);
    EXPECT_TRUE(input->GetKey(304)) << "while the input manager sees it";
    // Modifiers are read from the held keys, so a Shift left in the set would alter every event
    // below.
    Recorded().heldKeys.clear();

    DispatchEvent(KeyEvent(true, SDL_SCANCODE_A));
    // The key and its text are separate events: the first has key code 97 and no character, the
    // second character 97 and no key code.
    DispatchEvent(TextEvent("a"));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 4);
    EXPECT_EQ(events[0].keyCode, 97);
    EXPECT_EQ(events[0].character, 0);
    EXPECT_EQ(events[0].pressure, 0.0f);
    EXPECT_EQ(events[1].type, 4);
    EXPECT_EQ(events[1].keyCode, 0);
    EXPECT_EQ(events[1].character, 97);
    DispatchEvent(KeyEvent(false, SDL_SCANCODE_A));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 5);

    struct Row
    {
        const char* name;
        SDL_Scancode scancode;
        std::uint16_t keyCode;
        int modifiers;
        int characterType; // -1: no character event queued
        std::uint16_t character;
    };
    // Enter and Tab queue a character event from the key press alone, Enter's being 10 although
    // its key code is 13. Semicolon gets none because no text event is sent for it here. Keypad
    // Enter counts as plain 13 for the GUI, while the input manager receives 271.
    const Row rows[] = {
        {"enter", SDL_SCANCODE_RETURN, 13, 0, 4, 10},
        {"keypad enter", SDL_SCANCODE_KP_ENTER, 13, 0, 4, 10},
        {"tab", SDL_SCANCODE_TAB, 9, 0, 4, 9},
        {"escape", SDL_SCANCODE_ESCAPE, 27, 0, -1, 0},
        {"backspace", SDL_SCANCODE_BACKSPACE, 8, 64, -1, 0},
        {"f1", SDL_SCANCODE_F1, 282, 64, -1, 0},
        {"up", SDL_SCANCODE_UP, 273, 64, -1, 0},
        {"delete", SDL_SCANCODE_DELETE, 127, 64, -1, 0},
        {"semicolon", SDL_SCANCODE_SEMICOLON, 59, 0, -1, 0},
        {"right ctrl", SDL_SCANCODE_RCTRL, 305, 64, -1, 0},
        {"right alt", SDL_SCANCODE_RALT, 307, 64, -1, 0},
    };
    for (const Row& row : rows)
    {
        DispatchEvent(KeyEvent(true, row.scancode));
        events = TakeEvents();
        // The fatal check on the count protects the events[1] reads below.
        ASSERT_EQ(events.size(), row.characterType < 0 ? 1u : 2u) << row.name;
        EXPECT_EQ(events[0].type, 4) << row.name;
        EXPECT_EQ(events[0].keyCode, row.keyCode) << row.name;
        EXPECT_EQ(events[0].modifiers, row.modifiers) << row.name;
        if (row.characterType >= 0)
        {
            EXPECT_EQ(events[1].type, row.characterType) << row.name;
            EXPECT_EQ(events[1].character, row.character) << row.name;
        }
    }
    // Escape's and Backspace's characters turn the event into one that is not queued.
    EXPECT_EQ(MakeEventFromWindowMessage(kShellChar, 27, 0).type, Event::kIgnore);
    EXPECT_EQ(MakeEventFromWindowMessage(kShellChar, 8, 0).type, Event::kIgnore);
    EXPECT_EQ(MakeEventFromWindowMessage(kShellChar, 0x7F, 0).type, Event::kIgnore);
    // An ordinary character is ignored as well when its message carries the key release bit.
    EXPECT_EQ(MakeEventFromWindowMessage(kShellChar, 'x', kShellKeyReleaseBit).type, Event::kIgnore);
    EXPECT_EQ(MakeEventFromWindowMessage(kShellKeyDown, 0x1FF, 0).type, Event::kIgnore) << "unknown key";
}

TEST_F(GuiEventTest, ModifiersFollowTheKeysHeldAndCapsLockOnlyWhileHeld)
{
    // A mix of left and right keys, since either side has to set its modifier. The key event
    // itself carries no modifier flags, so the result can only come from this set.
    Recorded().heldKeys = {SDL_SCANCODE_RSHIFT, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RALT, SDL_SCANCODE_LGUI,
                           SDL_SCANCODE_CAPSLOCK};
    DispatchEvent(KeyEvent(true, SDL_SCANCODE_G));
    std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    // Five held keys give five bits, 47 in total.
    EXPECT_EQ(events[0].modifiers, 1 | 2 | 4 | 8 | 32);
    Recorded().heldKeys.clear();
    DispatchEvent(KeyEvent(true, SDL_SCANCODE_G, KMOD_CAPS));
    events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].modifiers, 0) << "a Caps Lock toggled on but not held";
}

TEST_F(GuiEventTest, DraggingWithTwoButtonsGivesTheCombinedButton)
{
    struct Row
    {
        const char* name;
        Uint32 state;
        int type;
        int button;
    };
    // Button 0 means both "none" and "left", so only the type tells a plain move (2) from a drag
    // (3). Left with middle gives the same 2 as middle alone, while right with middle has a value
    // of its own, 3.
    const Row rows[] = {
        {"no button", 0, 2, 0},
        {"left", SDL_BUTTON_LMASK, 3, 0},
        {"right", SDL_BUTTON_RMASK, 3, 1},
        {"middle", SDL_BUTTON_MMASK, 3, 2},
        {"left and middle", SDL_BUTTON_LMASK | SDL_BUTTON_MMASK, 3, 2},
        {"right and middle", SDL_BUTTON_RMASK | SDL_BUTTON_MMASK, 3, 3},
    };
    int x = 0;
    for (const Row& row : rows)
    {
        // The pointer has to advance on every row, since a move to the same position queues
        // nothing. The step of 5 is also the delta expected below.
        DispatchEvent(MotionEvent(x += 5, 40, 5, 0, row.state));
        const std::vector<Event> events = TakeEvents();
        ASSERT_EQ(events.size(), 1u) << row.name;
        EXPECT_EQ(events[0].type, row.type) << row.name;
        EXPECT_EQ(events[0].button, row.button) << row.name;
        EXPECT_EQ(events[0].delta[0], 5.0f) << row.name;
    }
}

TEST_F(GuiEventTest, ButtonsGiveDownUpAndDoubleClicks)
{
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_RIGHT, 7, 8));
    DispatchEvent(ButtonEvent(false, SDL_BUTTON_RIGHT, 7, 8));
    // The last argument is SDL's click count, which arrives as clickCount; the press stays type 0
    // and does not get a type of its own.
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_RIGHT, 7, 8, 2));
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_X1, 7, 8));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 3u) << "the side buttons queue nothing";
    EXPECT_EQ(events[0].type, 0);
    EXPECT_EQ(events[0].button, 1);
    EXPECT_EQ(events[0].clickCount, 1);
    EXPECT_EQ(events[1].type, 1);
    EXPECT_EQ(events[2].type, 0);
    EXPECT_EQ(events[2].clickCount, 2);
}

TEST_F(GuiEventTest, TextOutsideThePlaneArrivesAsTwoSurrogatesAndMalformedTextAsNothing)
{
    // This is U+1F600. Less 0x10000 it is 0xF600: the upper ten bits, 0x3D, give 0xD83D and the
    // lower ten, 0x200, give 0xDE00.
    DispatchEvent(TextEvent("\xF0\x9F\x98\x80"));
    // An encoded surrogate and then an overlong form of 'A'. UTF-8 forbids both, so the count
    // below stays at two.
    DispatchEvent(TextEvent("\xED\xA0\x80\xC1\x81"));
    const std::vector<Event> events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].character, 0xD83D);
    EXPECT_EQ(events[1].character, 0xDE00);
}
} // namespace
