/*
 * Turns keys into engine key codes in two separate lookups, each backed by a table that its
 * constructor fills on first use and nothing changes afterwards. A scancode first becomes a
 * virtual key plus an extended flag, and a virtual key then becomes a key code. Several physical
 * keys share one virtual key, so the flag has to travel with it or left and right Ctrl, or Return
 * and keypad Enter, can no longer be told apart. An input outside a table's range, or one that no
 * row fills, gives the zero result instead of an error.
 */
#include "Platform/Windows/Input/KeyTables.h"

#include <SDL_scancode.h>

#include <array>

namespace
{
struct VirtualKeyTable
{
    // Zero-filled first, so a code that no row below sets, such as 0x10 or 0x12, reads as "no key
    // code".
    std::array<int, 256> codes{};

    VirtualKeyTable()
    {
        // Different virtual keys may share a key code (0x11 and 0xA2 both give 306, 0xDC and 0xE2
        // both give 92), so the table cannot be inverted.
        const int pairs[][2] = {
            {0x08, 8},    {0x09, 9},    {0x0D, 13},   {0x11, 306},  {0x13, 19},   {0x14, 301},  {0x1B, 27},
            {0x20, 32},   {0x21, 280},  {0x22, 281},  {0x23, 279},  {0x24, 278},  {0x25, 276},  {0x26, 273},
            {0x27, 275},  {0x28, 274},  {0x2C, 317},  {0x2D, 277},  {0x2E, 127},  {0x5B, 310},  {0x5C, 309},
            {0x5D, 319},  {0x6A, 268},  {0x6B, 270},  {0x6D, 269},  {0x6E, 266},  {0x6F, 267},  {0x90, 300},
            {0x91, 302},  {0xA0, 304},  {0xA1, 303},  {0xA2, 306},  {0xA3, 305},  {0xA4, 308},  {0xA5, 307},
            {0xBA, 59},   {0xBB, 61},   {0xBC, 44},   {0xBD, 45},   {0xBE, 46},   {0xBF, 47},   {0xC0, 96},
            {0xDB, 91},   {0xDC, 92},   {0xDD, 93},   {0xDE, 39},   {0xDF, 96},   {0xE2, 92},
        };
        for (const auto& pair : pairs)
            codes[pair[0]] = pair[1];
        for (int digit = 0; digit < 10; ++digit)
        {
            // Digit 5 fills 0x35 with 53, the character '5', and 0x65 with 261 for the keypad.
            codes[0x30 + digit] = 48 + digit;
            codes[0x60 + digit] = 256 + digit;
        }
        for (int letter = 0; letter < 26; ++letter)
            codes[0x41 + letter] = 97 + letter;
        // Covers 0x70..0x7E, giving 282..296.
        for (int function = 0; function < 15; ++function)
            codes[0x70 + function] = 282 + function;
    }
};

struct ScancodeTable
{
    std::array<ScancodeKey, SDL_NUM_SCANCODES> keys{};

    // There is no range check: the scancode must be below SDL_NUM_SCANCODES. A second call for the
    // same scancode replaces the first.
    void Set(int scancode, int virtualKey, bool extended = false) { keys[scancode] = ScancodeKey{virtualKey, extended}; }

    ScancodeTable()
    {
        for (int letter = 0; letter < 26; ++letter)
            Set(SDL_SCANCODE_A + letter, 0x41 + letter);
        // SDL numbers the digit row 1..9, 0.
        for (int digit = 1; digit <= 9; ++digit)
            Set(SDL_SCANCODE_1 + digit - 1, 0x30 + digit);
        // Zero comes after 9 in SDL's order but before 1 in the virtual keys, so the loop cannot
        // cover it.
        Set(SDL_SCANCODE_0, 0x30);
        Set(SDL_SCANCODE_RETURN, 0x0D);
        Set(SDL_SCANCODE_ESCAPE, 0x1B);
        Set(SDL_SCANCODE_BACKSPACE, 0x08);
        Set(SDL_SCANCODE_TAB, 0x09);
        Set(SDL_SCANCODE_SPACE, 0x20);
        Set(SDL_SCANCODE_MINUS, 0xBD);
        Set(SDL_SCANCODE_EQUALS, 0xBB);
        Set(SDL_SCANCODE_LEFTBRACKET, 0xDB);
        Set(SDL_SCANCODE_RIGHTBRACKET, 0xDD);
        Set(SDL_SCANCODE_BACKSLASH, 0xDC);
        // Shares 0xDC with the backslash, so both keys end as key code 92.
        Set(SDL_SCANCODE_NONUSHASH, 0xDC);
        Set(SDL_SCANCODE_SEMICOLON, 0xBA);
        Set(SDL_SCANCODE_APOSTROPHE, 0xDE);
        Set(SDL_SCANCODE_GRAVE, 0xC0);
        Set(SDL_SCANCODE_COMMA, 0xBC);
        Set(SDL_SCANCODE_PERIOD, 0xBE);
        Set(SDL_SCANCODE_SLASH, 0xBF);
        Set(SDL_SCANCODE_NONUSBACKSLASH, 0xE2);
        Set(SDL_SCANCODE_CAPSLOCK, 0x14);
        for (int function = 0; function < 12; ++function)
            Set(SDL_SCANCODE_F1 + function, 0x70 + function);
        // SDL's F13 does not follow directly on F12, so the loop above has to stop at twelve.
        Set(SDL_SCANCODE_F13, 0x7C);
        Set(SDL_SCANCODE_F14, 0x7D);
        Set(SDL_SCANCODE_F15, 0x7E);
        Set(SDL_SCANCODE_PRINTSCREEN, 0x2C, true);
        Set(SDL_SCANCODE_SYSREQ, 0x2C, true);
        Set(SDL_SCANCODE_SCROLLLOCK, 0x91);
        Set(SDL_SCANCODE_PAUSE, 0x13);
        // The grey keys between the main block and the keypad are the extended ones.
        Set(SDL_SCANCODE_INSERT, 0x2D, true);
        Set(SDL_SCANCODE_HOME, 0x24, true);
        Set(SDL_SCANCODE_PAGEUP, 0x21, true);
        Set(SDL_SCANCODE_DELETE, 0x2E, true);
        Set(SDL_SCANCODE_END, 0x23, true);
        Set(SDL_SCANCODE_PAGEDOWN, 0x22, true);
        Set(SDL_SCANCODE_RIGHT, 0x27, true);
        Set(SDL_SCANCODE_LEFT, 0x25, true);
        Set(SDL_SCANCODE_DOWN, 0x28, true);
        Set(SDL_SCANCODE_UP, 0x26, true);
        Set(SDL_SCANCODE_NUMLOCKCLEAR, 0x90, true);
        Set(SDL_SCANCODE_KP_DIVIDE, 0x6F, true);
        Set(SDL_SCANCODE_KP_MULTIPLY, 0x6A);
        Set(SDL_SCANCODE_KP_MINUS, 0x6D);
        Set(SDL_SCANCODE_KP_PLUS, 0x6B);
        // Same virtual key as Return; only the extended flag separates them.
        Set(SDL_SCANCODE_KP_ENTER, 0x0D, true);
        for (int digit = 1; digit <= 9; ++digit)
            Set(SDL_SCANCODE_KP_1 + digit - 1, 0x60 + digit);
        Set(SDL_SCANCODE_KP_0, 0x60);
        Set(SDL_SCANCODE_KP_PERIOD, 0x6E);
        Set(SDL_SCANCODE_APPLICATION, 0x5D, true);
        Set(SDL_SCANCODE_MENU, 0x5D, true);
        // Both Shift keys send the one Shift code; the back end asks which are held.
        Set(SDL_SCANCODE_LSHIFT, 0x10);
        Set(SDL_SCANCODE_RSHIFT, 0x10);
        Set(SDL_SCANCODE_LCTRL, 0x11);
        Set(SDL_SCANCODE_RCTRL, 0x11, true);
        Set(SDL_SCANCODE_LALT, 0x12);
        Set(SDL_SCANCODE_RALT, 0x12, true);
        Set(SDL_SCANCODE_LGUI, 0x5B, true);
        Set(SDL_SCANCODE_RGUI, 0x5C, true);
    }
};

const VirtualKeyTable& Virtual()
{
    // Built on the first call; C++ guarantees that concurrent first calls construct it once.
    static const VirtualKeyTable table;
    return table;
}

const ScancodeTable& Scancodes()
{
    static const ScancodeTable table;
    return table;
}
} // namespace

int VirtualKeyToKeyCode(int virtualKey)
{
    // Tested while still signed: cast to size_t, -1 would become a huge index.
    if (virtualKey < 0 || virtualKey >= 256)
        return 0;
    return Virtual().codes[static_cast<std::size_t>(virtualKey)];
}

ScancodeKey ScancodeToVirtualKey(int scancode)
{
    // The default key, with virtual key 0 and not extended, is also what an unfilled scancode
    // returns.
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES)
        return ScancodeKey{};
    return Scancodes().keys[static_cast<std::size_t>(scancode)];
}
