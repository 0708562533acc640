// The input back end between the game window's messages and the input manager: keys in one
// transfer per frame, Shift, AltGr, Enter, text fields, focus loss, pause, start-up lines, the mouse
// position, raw motion, the wheel, capture and typed text.
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Player/KeyNames.h"
#include "Runtime/Player/ScreenManager.h"

#include <gtest/gtest.h>

namespace
{
// Starts the back end with a working window and gives it focus, so each test begins ready to
// transfer. Tests feed it SDL events or raw messages and then call Transfer to see what reaches
// the input manager.
class InputBackendTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // The start-up lines are printed here, before a test body runs, so they are kept in
        // startOutput for the one test that checks them.
        testing::internal::CaptureStdout();
        InitInput(window);
        startOutput = testing::internal::GetCapturedStdout();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a back
        // end that did not start.
        ASSERT_TRUE(IsInputInitialized());
        InputGainedFocus();
    }

    // The next frame: what the back end collected goes over, then the frame's own edges clear.
    void Transfer(bool paused = false)
    {
        // The old edges are cleared first, so those that UpdateInput sets are still there for the
        // test to read. In the other order GetKeyDown and GetKeyUp would be wiped before any
        // check.
        input->ResetFrameState();
        UpdateInput(paused);
    }

    void Key(bool down, SDL_Scancode scancode, Uint16 modifiers = 0)
    {
        // Only Shift needs this: both keys send the same virtual key, and the back end asks which
        // are held. The set changes before the dispatch, so that the back end sees the state after
        // the press or release.
        if (scancode == SDL_SCANCODE_LSHIFT || scancode == SDL_SCANCODE_RSHIFT)
        {
            if (down)
                Recorded().heldKeys.insert(scancode);
            else
                Recorded().heldKeys.erase(scancode);
        }
        DispatchEvent(KeyEvent(down, scancode, modifiers));
    }

    std::string startOutput;
};

TEST_F(InputBackendTest, StartUpPrintsItsTwoLines)
{
    EXPECT_EQ(startOutput, "<RI> Initializing input.\r\n<RI> Input initialized.\r\n");
    // A second start keeps the back end and prints nothing.
    testing::internal::CaptureStdout();
    InitInput(window);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(InputBackendTest, AKeyPressedAndReleasedBetweenFramesIsDownAndUpInOneTransfer)
{
    Key(true, SDL_SCANCODE_A);
    // Both edges have to survive although the key is already up at the transfer; sampling the held
    // state once a frame would miss the tap.
    Key(false, SDL_SCANCODE_A);
    EXPECT_FALSE(input->GetKeyDown('a')) << "nothing before the transfer";
    Transfer();
    EXPECT_TRUE(input->GetKeyDown('a'));
    EXPECT_TRUE(input->GetKeyUp('a'));
    Transfer();
    EXPECT_FALSE(input->GetKeyDown('a'));
    EXPECT_FALSE(input->GetKeyUp('a'));
    EXPECT_FALSE(input->GetKey('a')) << "not held afterwards";
}

TEST_F(InputBackendTest, EitherShiftReportsBothShiftKeys)
{
    Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    Transfer();
    EXPECT_TRUE(input->GetKey(304));
    EXPECT_FALSE(input->GetKey(303));
    // Right Shift's message reports the left one still held.
    Key(true, SDL_SCANCODE_RSHIFT, KMOD_SHIFT);
    Transfer();
    EXPECT_TRUE(input->GetKey(304));
    // A down edge for 303 while 304 is merely still held shows that the second press is not taken
    // for a repeat of the first.
    EXPECT_TRUE(input->GetKeyDown(303));
    // Left released while right held: left goes up, right stays.
    Key(false, SDL_SCANCODE_LSHIFT, KMOD_RSHIFT);
    Transfer();
    EXPECT_TRUE(input->GetKeyUp(304));
    EXPECT_TRUE(input->GetKey(303));
}

TEST_F(InputBackendTest, AltGrControlAndEnterKeysGiveTheirCodesInOrder)
{
    struct Row
    {
        const char* name;
        SDL_Scancode scancode;
        Uint16 modifiers;
        std::vector<int> codes;
    };
    // Codes are listed in the order they are queued. 313 comes ahead of the key's own code for
    // right Alt, and for left Ctrl while Alt is held. Keypad Enter and Return share a virtual key,
    // and the extended flag makes the difference between 271 and 13.
    const Row rows[] = {
        {"right alt", SDL_SCANCODE_RALT, KMOD_RALT, {313, 307}},
        {"left alt", SDL_SCANCODE_LALT, KMOD_LALT, {308}},
        {"left ctrl with alt held", SDL_SCANCODE_LCTRL, KMOD_LCTRL | KMOD_RALT, {313, 306}},
        {"left ctrl", SDL_SCANCODE_LCTRL, KMOD_LCTRL, {306}},
        {"right ctrl", SDL_SCANCODE_RCTRL, KMOD_RCTRL, {305}},
        {"keypad enter", SDL_SCANCODE_KP_ENTER, 0, {271}},
        {"enter", SDL_SCANCODE_RETURN, 0, {13}},
        {"unknown", SDL_SCANCODE_AC_BOOKMARKS, 0, {}},
    };
    for (const Row& row : rows)
    {
        Key(true, row.scancode, row.modifiers);
        std::vector<int> codes;
        // Read before the transfer, which empties the queue. That is also why each row sees only
        // its own codes.
        for (const InputBackend::KeyEvent& event : GetInputBackend()->GetKeyEvents())
            codes.push_back(event.keyCode);
        EXPECT_EQ(codes, row.codes) << row.name;
        Transfer();
        for (const int code : row.codes)
            EXPECT_TRUE(input->GetKeyDown(code)) << row.name << " " << code;
        // Released and transferred so that the next row starts with no key held and an empty
        // queue.
        Key(false, row.scancode, 0);
        Transfer();
    }
    // Key messages with codes past the table reach nothing.
    Dispatch(kShellKeyDown, 0x1FF, 0);
    // Narrowed to int this would be -1, so the lower end of the range is exercised as well as the
    // upper.
    Dispatch(kShellKeyDown, ~std::uintptr_t(0), 0);
    EXPECT_TRUE(GetInputBackend()->GetKeyEvents().empty());
}

TEST_F(InputBackendTest, AFocusedTextFieldEatsQueuedKeysButNotMouseButtons)
{
    // Both settings are needed for keys to be eaten; the second half of the test turns off just
    // the second one.
    input->SetTextFieldInput(true);
    input->SetEatKeyPressOnTextFieldFocus(true);
    Key(true, SDL_SCANCODE_B);
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_LEFT, 5, 5));
    Transfer();
    EXPECT_FALSE(input->GetKey('b'));
    // 323 is the left mouse button, which shares the key code space but is not held back by the
    // text field.
    EXPECT_TRUE(input->GetKey(323));
    // Without eating, the same field lets keys through.
    input->SetEatKeyPressOnTextFieldFocus(false);
    Key(true, SDL_SCANCODE_C);
    Transfer();
    EXPECT_TRUE(input->GetKeyDown('c'));
}

TEST_F(InputBackendTest, LosingFocusReleasesEveryHeldKeyAndButtonSeenInTheNextFrame)
{
    Key(true, SDL_SCANCODE_W);
    Key(true, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT);
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_RIGHT, 5, 5));
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_X1, 5, 5));
    // These presses reach the input manager as held. The E below stays in the queue, so the test
    // covers both places where a press can be when focus goes.
    Transfer();
    ASSERT_TRUE(input->GetKey('w'));
    ASSERT_TRUE(input->GetKey(304));
    ASSERT_TRUE(input->GetKey(324));
    ASSERT_TRUE(input->GetKey(326));
    // A key that went down after the last frame is dropped with the rest.
    Key(true, SDL_SCANCODE_E);
    // Comes before the focus loss, so the up edges which that sets are not cleared again before
    // the next frame's scripts.
    input->ResetFrameState();
    InputLostFocus();
    for (const int code : {int('w'), 304, 324, 326})
    {
        EXPECT_FALSE(input->GetKey(code)) << code;
        EXPECT_TRUE(input->GetKeyUp(code)) << code << ": the edge is there for the next frame's scripts";
    }
    // E never reached the input manager, so it is simply forgotten: it gets no down edge.
    EXPECT_FALSE(input->GetKeyDown('e'));
    EXPECT_TRUE(GetInputBackend()->GetKeyEvents().empty());
    // Two buttons were down, and losing focus gives up the capture without waiting for their
    // releases.
    EXPECT_EQ(GetMouseCaptureCount(), 0);
    // Inactive: nothing is transferred, events wait.
    Key(true, SDL_SCANCODE_R);
    UpdateInput(false);
    EXPECT_FALSE(input->GetKey('r'));
    // Gaining focus does not empty the queue, so the R pressed while inactive is delivered by the
    // next update.
    InputGainedFocus();
    UpdateInput(false);
    EXPECT_TRUE(input->GetKeyDown('r'));
}

TEST_F(InputBackendTest, EventsArrivingWhilePausedAreDiscarded)
{
    Key(true, SDL_SCANCODE_P);
    DispatchEvent(MotionEvent(10, 10, 8, 8));
    // The paused update empties the queue without passing it on, which the unpaused one below
    // confirms.
    Transfer(true);
    EXPECT_FALSE(input->GetKey('p'));
    EXPECT_EQ(input->GetMouseDelta(0), 0.0f);
    Transfer(false);
    EXPECT_FALSE(input->GetKey('p')) << "dropped, not kept for later";
}

TEST_F(InputBackendTest, RawMotionIsHalvedAndFlippedAndAWheelNotchCountsOne)
{
    DispatchEvent(MotionEvent(100, 100, 6, 1));
    DispatchEvent(MotionEvent(104, 103, 4, 3));
    DispatchEvent(WheelEvent(0, 1));
    Transfer();
    // Motion adds up across messages before it is halved: (6 + 4) / 2 = 5. Vertically (1 + 3) / 2
    // = 2, and the flip makes it -2.
    EXPECT_EQ(input->GetMouseDelta(0), 5.0f);
    EXPECT_EQ(input->GetMouseDelta(1), -2.0f);
    EXPECT_EQ(input->GetMouseDelta(2), 1.0f);
    // A step of several notches in one message still counts one.
    Dispatch(kShellInput, kShellRawWheel, -5 * kShellWheelNotch);
    Transfer();
    // Five notches down in one message count as -1: only the direction is used.
    EXPECT_EQ(input->GetMouseDelta(2), -1.0f);
    // The earlier motion was used up by its own transfer and is not reported twice.
    EXPECT_EQ(input->GetMouseDelta(0), 0.0f);
}

TEST_F(InputBackendTest, ThePositionHasItsOriginAtTheBottomLeftPixelAndAHiddenWindowGivesNone)
{
    DispatchEvent(MotionEvent(0, 0, 0, 0));
    // Read without a transfer: a mouse message updates the position at once.
    EXPECT_EQ(input->GetMousePositionX(), 0.0f);
    EXPECT_EQ(input->GetMousePositionY(), 479.0f);
    DispatchEvent(MotionEvent(639, 479, 0, 0));
    EXPECT_EQ(input->GetMousePositionX(), 639.0f);
    EXPECT_EQ(input->GetMousePositionY(), 0.0f);
    // The frame's poll reads the pointer on the desktop against the window's corner.
    Recorded().originX = 100;
    Recorded().originY = 50;
    Recorded().cursorX = 110;
    Recorded().cursorY = 70;
    Transfer();
    EXPECT_EQ(input->GetMousePositionX(), 10.0f);
    EXPECT_EQ(input->GetMousePositionY(), 459.0f);
    Recorded().visible = false;
    // Both ways of updating the position are tried while hidden: the message here and the frame's
    // poll below.
    DispatchEvent(MotionEvent(300, 300, 0, 0));
    Recorded().cursorX = 400;
    Transfer();
    EXPECT_EQ(input->GetMousePositionX(), 10.0f) << "a hidden window keeps the last position";
}

TEST_F(InputBackendTest, HoldingTwoButtonsAndReleasingOneKeepsTheCapture)
{
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_LEFT, 1, 1));
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_MIDDLE, 1, 1));
    DispatchEvent(ButtonEvent(false, SDL_BUTTON_LEFT, 1, 1));
    // The count follows the buttons held, so the middle one alone still keeps the capture.
    EXPECT_EQ(GetMouseCaptureCount(), 1);
    // The system is asked once, on the first press; the second press only raises the count.
    EXPECT_EQ(Recorded().captures, std::vector<bool>{true});
    DispatchEvent(ButtonEvent(false, SDL_BUTTON_MIDDLE, 1, 1));
    EXPECT_EQ(GetMouseCaptureCount(), 0);
    EXPECT_EQ(Recorded().captures, (std::vector<bool>{true, false}));
    // A release without a press (the press went to another window) takes nothing.
    DispatchEvent(ButtonEvent(false, SDL_BUTTON_RIGHT, 1, 1));
    EXPECT_EQ(GetMouseCaptureCount(), 0);
    EXPECT_EQ(Recorded().captures.size(), 2u);
}

TEST_F(InputBackendTest, TypedTextKeepsPrintablesAndBackspaceLineFeedAndReturnOnly)
{
    // Tab, Escape, 0 and 0x1F are dropped as control characters, 0xD800 because it is a lone
    // surrogate, and 0x110000 because it lies past the last code point, 0x10FFFF.
    for (const std::uintptr_t character : {std::uintptr_t('a'), std::uintptr_t(8), std::uintptr_t(9), std::uintptr_t(10),
                                           std::uintptr_t(13), std::uintptr_t(27), std::uintptr_t(0), std::uintptr_t(0x1F),
                                           std::uintptr_t(0x20), std::uintptr_t(0xE9), std::uintptr_t(0xD800),
                                           std::uintptr_t(0x110000), std::uintptr_t(0x1F600)})
        Dispatch(kShellChar, character, 0);
    // The string is UTF-8 in typing order: 0xE9 takes two bytes, C3 A9, and 0x1F600 takes four.
    EXPECT_EQ(std::string(input->GetInputString().CStr()), "a\b\n\r \xC3\xA9\xF0\x9F\x98\x80");
}

TEST_F(InputBackendTest, TextOfInvalidUtf8NeverReachesTheInputString)
{
    // An overlong form, an encoded surrogate and a byte that UTF-8 never uses, with one valid
    // letter between them: bad bytes are skipped and decoding goes on after them. The letter must
    // not be a hex digit, or it would become part of the escape before it.
    DispatchEvent(TextEvent("\xC0\xAF\xED\xA0\x80x\xFF"));
    EXPECT_EQ(std::string(input->GetInputString().CStr()), "x");
}

TEST_F(InputBackendTest, ResettingTheAxesDropsWhatTheBackEndCollected)
{
    Key(true, SDL_SCANCODE_Q);
    DispatchEvent(MotionEvent(10, 10, 8, 8));
    // ResetInputAxes reaches the back end through this hook; the test sets it to show that the
    // queued key and motion are dropped too.
    SetInputBackendFlush(&FlushInputBackend);
    ResetInputAxes(*input);
    // The hook is global, so it is cleared again before other tests run.
    SetInputBackendFlush(nullptr);
    Transfer();
    EXPECT_FALSE(input->GetKey('q'));
    EXPECT_EQ(input->GetMouseDelta(0), 0.0f);
}

// Derived from InputTest directly, because InputBackendTest's SetUp requires a successful start.
class FailedInputStart : public InputTest
{
};

TEST_F(FailedInputStart, PrintsTheFailureAndButtonsAndTextStillArrive)
{
    testing::internal::CaptureStdout();
    InitInput(nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(output.rfind("<RI> Initializing input.\r\n", 0), 0u) << output;
    // Only the beginning of this line is matched, as the text after the colon is not fixed by the
    // test.
    EXPECT_NE(output.find("<RI> Failed to register devices:"), std::string::npos) << output;
    const std::string last = "<RI> Input initialization failed.\r\n";
    // Without this, an output shorter than the last line would make the subtraction below wrap
    // around.
    ASSERT_GE(output.size(), last.size());
    EXPECT_EQ(output.substr(output.size() - last.size()), last);
    EXPECT_FALSE(IsInputInitialized());
    window = reinterpret_cast<SDL_Window*>(0x2000);
    DispatchEvent(KeyEvent(true, SDL_SCANCODE_K));
    DispatchEvent(ButtonEvent(true, SDL_BUTTON_LEFT, 3, 4));
    DispatchEvent(TextEvent("k"));
    UpdateInput(false);
    // Keys depend on the registration that failed and are lost, while the button and the text
    // arrive without it.
    EXPECT_FALSE(input->GetKey('k'));
    EXPECT_TRUE(input->GetKeyDown(323));
    EXPECT_EQ(std::string(input->GetInputString().CStr()), "k");
}
} // namespace
