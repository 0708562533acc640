// The window system's input events as window messages, and the key tables, on synthetic events.
#include "Platform/Windows/Input/InputEventTranslation.h"
#include "Platform/Windows/Input/KeyTables.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/ShellMessageIds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
// Uses the shared translator, so held buttons and an open composition carry over from one call to
// the next within a test.
std::vector<InputWindowMessage> Translate(const SDL_Event& event)
{
    std::vector<InputWindowMessage> messages;
    GetInputEventTranslator().Translate(event, messages);
    return messages;
}

class InputTranslation : public ::testing::Test
{
protected:
    // Starts each test with no button held and no composition open.
    void SetUp() override { GetInputEventTranslator().Reset(); }
};

TEST(KeyTables, VirtualKeysGiveTheEngineCodesAndUnknownOnesNone)
{
    struct Row
    {
        int virtualKey;
        int keyCode;
    };
    // Runs of keys are checked at their ends: letters 0x41 to 0x5A give lower case 97 to 122,
    // keypad digits 0x60 to 0x69 give 256 to 265, and 0x70 to 0x7E give 282 to 296, with 0x7F just
    // past the run giving 0. Two virtual keys may share a code, as 0xC0 and 0xDF do. The values
    // -1, 256 and 1 << 20 show that the lookup checks its range before it reads.
    const Row rows[] = {
        {0x08, 8},   {0x0D, 13},  {0x11, 306}, {0x14, 301}, {0x2C, 317}, {0x2E, 127}, {0x30, 48},  {0x39, 57},
        {0x41, 97},  {0x5A, 122}, {0x60, 256}, {0x69, 265}, {0x6E, 266}, {0x70, 282}, {0x7E, 296}, {0x7F, 0},
        {0xA0, 304}, {0xA1, 303}, {0xA5, 307}, {0xBA, 59},  {0xC0, 96},  {0xDF, 96},  {0xE2, 92},
        // Shift and Alt are resolved from the message; past the table there is nothing.
        {0x10, 0},   {0x12, 0},   {0xFF, 0},   {256, 0},    {-1, 0},     {1 << 20, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(VirtualKeyToKeyCode(row.virtualKey), row.keyCode) << std::hex << row.virtualKey;
}

TEST_F(InputTranslation, KeysBecomeKeyMessagesWithTheirBits)
{
    struct Row
    {
        const char* name;
        SDL_Event event;
        std::uint32_t message;
        std::uintptr_t virtualKey;
        std::intptr_t bits;
    };
    // A release carries the repeat bit as well as the release bit, since the key was down before
    // it.
    const std::intptr_t release = kShellKeyReleaseBit | kShellKeyRepeatBit;
    // Left and right Ctrl share 0x11, and the extended bit marks the right one; right Shift gives
    // 0x10 without that bit. Holding Alt turns a key down into the system kind and sets the Alt
    // bit, and the Alt key's own press does the same. Keypad Enter has the virtual key 0x0D with
    // the extended bit.
    const Row rows[] = {
        {"a down", KeyEvent(true, SDL_SCANCODE_A), kShellKeyDown, 0x41, 0},
        {"a up", KeyEvent(false, SDL_SCANCODE_A), kShellKeyUp, 0x41, release},
        {"a repeat", KeyEvent(true, SDL_SCANCODE_A, 0, true), kShellKeyDown, 0x41, kShellKeyRepeatBit},
        {"keypad enter", KeyEvent(true, SDL_SCANCODE_KP_ENTER), kShellKeyDown, 0x0D, kShellKeyExtendedBit},
        {"right ctrl", KeyEvent(true, SDL_SCANCODE_RCTRL, KMOD_RCTRL), kShellKeyDown, 0x11, kShellKeyExtendedBit},
        {"left ctrl with alt", KeyEvent(true, SDL_SCANCODE_LCTRL, KMOD_LALT | KMOD_LCTRL), kShellSysKeyDown, 0x11,
         kShellKeyAltHeldBit},
        {"right alt", KeyEvent(true, SDL_SCANCODE_RALT, KMOD_RALT), kShellSysKeyDown, 0x12,
         kShellKeyExtendedBit | kShellKeyAltHeldBit},
        {"right shift", KeyEvent(true, SDL_SCANCODE_RSHIFT, KMOD_RSHIFT), kShellKeyDown, 0x10, 0},
        {"f5", KeyEvent(true, SDL_SCANCODE_F5), kShellKeyDown, 0x74, 0},
        {"left arrow", KeyEvent(true, SDL_SCANCODE_LEFT), kShellKeyDown, 0x25, kShellKeyExtendedBit},
        {"keypad 7", KeyEvent(true, SDL_SCANCODE_KP_7), kShellKeyDown, 0x67, 0},
    };
    for (const Row& row : rows)
    {
        const std::vector<InputWindowMessage> messages = Translate(row.event);
        // Stops the test here, because the lines below read the first element.
        ASSERT_FALSE(messages.empty()) << row.name;
        // Only the first message is compared: keypad Enter also sends a character after it.
        EXPECT_EQ(messages[0].message, row.message) << row.name;
        EXPECT_EQ(messages[0].wParam, row.virtualKey) << row.name;
        // The low 16 bits are masked off, so the rows need to list just the flag bits.
        EXPECT_EQ(messages[0].lParam & ~std::intptr_t(0xFFFF), row.bits) << row.name;
    }
}

TEST_F(InputTranslation, UnknownScancodesMakeNoMessage)
{
    // The values cover zero, a named scancode without a virtual key, the last one inside SDL's
    // range, the first one past it, a far larger one and a negative one. None may index outside a
    // table.
    for (const int scancode : {0, int(SDL_SCANCODE_AC_BOOKMARKS), int(SDL_NUM_SCANCODES) - 1, int(SDL_NUM_SCANCODES),
                               1 << 20, -5})
    {
        SDL_Event event = KeyEvent(true, SDL_SCANCODE_UNKNOWN);
        // The bytes are copied because casting an out-of-range number to the enum would not be
        // well defined. The event is built with a valid scancode first, so SDL's own lookup does
        // not see the bad one.
        std::memcpy(&event.key.keysym.scancode, &scancode, sizeof(scancode));
        EXPECT_TRUE(Translate(event).empty()) << scancode;
    }
}

TEST_F(InputTranslation, ControlKeysSendTheirCharacterOnEveryDownButNotWithAlt)
{
    struct Row
    {
        SDL_Scancode scancode;
        std::uintptr_t character;
    };
    for (const Row row : {Row{SDL_SCANCODE_BACKSPACE, 8}, Row{SDL_SCANCODE_TAB, 9}, Row{SDL_SCANCODE_RETURN, 13},
                          Row{SDL_SCANCODE_KP_ENTER, 13}, Row{SDL_SCANCODE_ESCAPE, 27}})
    {
        for (const bool repeat : {false, true})
        {
            const std::vector<InputWindowMessage> messages = Translate(KeyEvent(true, row.scancode, 0, repeat));
            // Two messages: the key down, then its character. An auto-repeated press sends the
            // character again.
            ASSERT_EQ(messages.size(), 2u) << row.scancode;
            EXPECT_EQ(messages[1].message, kShellChar);
            EXPECT_EQ(messages[1].wParam, row.character);
        }
        EXPECT_EQ(Translate(KeyEvent(false, row.scancode)).size(), 1u) << "no character on release";
        // With Alt held the press is still reported, but without a character.
        EXPECT_EQ(Translate(KeyEvent(true, row.scancode, KMOD_LALT)).size(), 1u) << "none with Alt";
    }
}

TEST_F(InputTranslation, TextBecomesOneCharacterMessagePerCodePointAndMalformedBytesAreDropped)
{
    struct Row
    {
        const char* name;
        // Some literals are split because a hex escape takes in every hex digit that follows:
        // "\x80b" would be read as one escape, while the h in "\x82h" cannot be.
        const char* text;
        std::vector<std::uintptr_t> characters;
    };
    // C3 A9 is (3 << 6) + 0x29 = 0xE9. The four-byte sequence stays one message of 0x1F600 and is
    // not split into a surrogate pair. C0 AF would decode to 0x2F, a slash, but in more bytes than
    // it needs, so it is refused. ED A0 80 would be the surrogate 0xD800 and F4 90 80 80 would be
    // 0x110000, one past the last code point. After a bad sequence decoding picks up again at the
    // next good byte, so the letter behind it survives.
    const Row rows[] = {
        {"ascii", "ab", {'a', 'b'}},
        {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", {0xE9, 0x20AC}},
        {"outside the plane, whole", "\xF0\x9F\x98\x80", {0x1F600}},
        {"stray continuation", "a\x80" "b", {'a', 'b'}},
        {"overlong slash", "\xC0\xAF" "c", {'c'}},
        {"overlong three bytes", "\xE0\x80\xAF" "d", {'d'}},
        {"surrogate", "\xED\xA0\x80" "e", {'e'}},
        {"past U+10FFFF", "\xF4\x90\x80\x80" "f", {'f'}},
        {"cut at the end", "g\xE2\x82", {'g'}},
        {"cut by the next lead", "\xE2\x82h", {'h'}},
        {"lead bytes alone", "\xF8\xFF\xFE", {}},
    };
    for (const Row& row : rows)
    {
        std::vector<std::uintptr_t> characters;
        for (const InputWindowMessage& message : Translate(TextEvent(row.text)))
        {
            EXPECT_EQ(message.message, kShellChar) << row.name;
            characters.push_back(message.wParam);
        }
        // The whole list is compared, so an extra replacement character for dropped bytes would
        // fail too.
        EXPECT_EQ(characters, row.characters) << row.name;
    }
    EXPECT_FALSE(IsWellFormedUtf8("\xC0\xAF", 2));
    EXPECT_TRUE(IsWellFormedUtf8("\xF0\x9F\x98\x80", 4));
}

TEST_F(InputTranslation, MouseEventsBecomeButtonMotionRawAndWheelMessages)
{
    // Raw motion comes first, then the move. The negative y checks that the sign survives being
    // packed into the message.
    std::vector<InputWindowMessage> messages = Translate(MotionEvent(10, 20, 3, -4));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kShellInput);
    EXPECT_EQ(messages[0].wParam, kShellRawMotion);
    EXPECT_EQ(ShellRawMotionX(messages[0].lParam), 3);
    EXPECT_EQ(ShellRawMotionY(messages[0].lParam), -4);
    EXPECT_EQ(messages[1].message, kShellMouseMove);
    EXPECT_EQ(ShellSignedLow(messages[1].lParam), 10);
    EXPECT_EQ(ShellSignedHigh(messages[1].lParam), 20);
    // A move without raw motion (a warp) is only the move.
    EXPECT_EQ(Translate(MotionEvent(-5, 7, 0, 0)).size(), 1u);

    struct Row
    {
        const char* name;
        SDL_Event event;
        std::uint32_t message;
        std::uintptr_t wParam;
    };
    // The rows below are one sequence, and the held buttons in wParam build up from none.
    GetInputEventTranslator().Reset();
    // wParam shows the buttons held after the event: a press includes its own button and a release
    // leaves it out. Reordering the rows would change the expected masks. A click count of 2 gives
    // the double click message, while 3 is an ordinary press again. An extra button also puts its
    // number in the high word, so X2 adds 2 << 16.
    const Row rows[] = {
        {"left down", ButtonEvent(true, SDL_BUTTON_LEFT, 1, 2), kShellLeftButtonDown, kShellMouseLeftHeld},
        {"middle down", ButtonEvent(true, SDL_BUTTON_MIDDLE, 1, 2), kShellMiddleButtonDown,
         kShellMouseLeftHeld | kShellMouseMiddleHeld},
        {"left up", ButtonEvent(false, SDL_BUTTON_LEFT, 1, 2), kShellLeftButtonUp, kShellMouseMiddleHeld},
        {"right double click", ButtonEvent(true, SDL_BUTTON_RIGHT, 1, 2, 2), kShellRightButtonDoubleClick,
         kShellMouseMiddleHeld | kShellMouseRightHeld},
        {"right third click", ButtonEvent(true, SDL_BUTTON_RIGHT, 1, 2, 3), kShellRightButtonDown,
         kShellMouseMiddleHeld | kShellMouseRightHeld},
        {"x2 down", ButtonEvent(true, SDL_BUTTON_X2, 1, 2), kShellXButtonDown,
         (std::uintptr_t(2) << 16) | kShellMouseMiddleHeld | kShellMouseRightHeld | kShellMouseX2Held},
    };
    for (const Row& row : rows)
    {
        messages = Translate(row.event);
        ASSERT_EQ(messages.size(), 1u) << row.name;
        EXPECT_EQ(messages[0].message, row.message) << row.name;
        EXPECT_EQ(messages[0].wParam, row.wParam) << row.name;
    }
    EXPECT_TRUE(Translate(ButtonEvent(true, 9, 0, 0)).empty()) << "buttons past the fifth";

    messages = Translate(WheelEvent(0, 1));
    // A vertical turn is reported twice, as raw input and as a wheel message with the amount in
    // the high half of wParam.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kShellInput);
    EXPECT_EQ(messages[0].wParam, kShellRawWheel);
    EXPECT_EQ(messages[0].lParam, kShellWheelNotch);
    EXPECT_EQ(messages[1].message, kShellMouseWheel);
    EXPECT_EQ(ShellSignedHigh(static_cast<std::intptr_t>(messages[1].wParam)), kShellWheelNotch);
    SDL_Event flipped = WheelEvent(-1, 0);
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    messages = Translate(flipped);
    // A sideways turn has no raw message. The flipped direction reverses the sign, so -1 arrives
    // as one positive notch.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kShellMouseHorizontalWheel);
    EXPECT_EQ(ShellSignedHigh(static_cast<std::intptr_t>(messages[0].wParam)), kShellWheelNotch);
    // A wheel spun past what the message's 16 bits hold saturates instead of wrapping.
    messages = Translate(WheelEvent(0, -100000));
    // The limit is a whole number of notches, 273, and not the bare 16-bit bound, so the amount
    // still divides evenly.
    EXPECT_EQ(ShellSignedHigh(static_cast<std::intptr_t>(messages[1].wParam)), -273 * kShellWheelNotch);
    // Turned round, the most negative amount an event can carry is the most positive one.
    flipped = WheelEvent(std::numeric_limits<int>::min(), std::numeric_limits<int>::min());
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    messages = Translate(flipped);
    // One raw message and one for each axis. Negating the smallest int overflows an int, so a
    // plain sign change could not give the positive amounts expected here.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_GT(messages[0].lParam, 0);
    EXPECT_EQ(ShellSignedHigh(static_cast<std::intptr_t>(messages[1].wParam)), 273 * kShellWheelNotch);
    EXPECT_EQ(ShellSignedHigh(static_cast<std::intptr_t>(messages[2].wParam)), 273 * kShellWheelNotch);
}

TEST_F(InputTranslation, ThePointerEnteringAsksForTheCursorAndLeavingSaysSo)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_ENTER;
    std::vector<InputWindowMessage> messages = Translate(event);
    // The cursor request follows the enter message, so the handlers already know the pointer is
    // inside when they are asked for a cursor.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kShellMouseEnter);
    EXPECT_EQ(messages[1].message, kShellSetCursor);
    event.window.event = SDL_WINDOWEVENT_LEAVE;
    messages = Translate(event);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kShellMouseLeave);
    event.window.event = SDL_WINDOWEVENT_MOVED;
    // Window events that do not concern the pointer give no input messages.
    EXPECT_TRUE(Translate(event).empty());
}

TEST_F(InputTranslation, CompositionOpensUpdatesAndEnds)
{
    std::vector<InputWindowMessage> messages = Translate(EditingEvent("ka"));
    // The first edit sends a start and then an update; a later edit of the same composition sends
    // just the update.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, kShellImeStartComposition);
    EXPECT_EQ(messages[1].message, kShellImeComposition);
    EXPECT_EQ(GetInputEventTranslator().GetCompositionText(), "ka");
    // 0xFF cannot occur in UTF-8, so it is dropped and the three bytes of the character before it
    // are kept.
    messages = Translate(EditingEvent("\xE3\x81\x8B\xFF"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(GetInputEventTranslator().GetCompositionText(), "\xE3\x81\x8B") << "malformed bytes dropped";
    messages = Translate(EditingEvent(""));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kShellImeEndComposition);
    // The translator remembers that the composition is closed, so an empty edit with nothing open
    // gives no message.
    EXPECT_TRUE(Translate(EditingEvent("")).empty()) << "no second end";
}
} // namespace
