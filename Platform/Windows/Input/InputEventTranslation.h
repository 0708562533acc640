#pragma once

// The window system's keyboard, mouse and text events as the game window's messages: key messages
// with the virtual key, the extended, Alt-held, repeat and release bits; one character message per
// typed character (and for the control keys that send no text: Backspace, Tab, Enter, Escape);
// buttons, double clicks, motion, raw motion and the wheels; the pointer entering and leaving;
// the input method's composition.
#include <cstdint>
#include <string>
#include <vector>

union SDL_Event;

struct InputWindowMessage
{
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

class InputEventTranslator
{
public:
    // Appends the messages for the event's window (nothing for events that are not input, keys the
    // player does not know, buttons past the fifth, and malformed text).
    void Translate(const SDL_Event& event, std::vector<InputWindowMessage>& messages);
    // The composition (UTF-8) that the last composition message stands for.
    const std::string& GetCompositionText() const { return m_CompositionText; }
    void Reset();

private:
    void TranslateKey(const SDL_Event& event, std::vector<InputWindowMessage>& messages);
    void TranslateButton(const SDL_Event& event, std::vector<InputWindowMessage>& messages);

    std::uintptr_t m_ButtonsHeld = 0;
    std::intptr_t m_LastPointer = 0;
    std::string m_CompositionText;
    bool m_Composing = false;
};

// The game window's translator.
InputEventTranslator& GetInputEventTranslator();

// Calls visit for each code point of well-formed UTF-8; malformed sequences (stray continuation
// bytes, overlong forms, surrogates, values past U+10FFFF, cut sequences) are skipped. Answers
// whether all of the text was well formed.
template <typename Visit>
bool ForEachUtf8CodePoint(const char* text, std::size_t length, Visit visit);
bool IsWellFormedUtf8(const char* text, std::size_t length);
// The well-formed parts of the text.
std::string KeepWellFormedUtf8(const char* text, std::size_t length);

template <typename Visit>
bool ForEachUtf8CodePoint(const char* text, std::size_t length, Visit visit)
{
    bool wellFormed = true;
    std::size_t index = 0;
    while (index < length)
    {
        const unsigned char lead = static_cast<unsigned char>(text[index]);
        std::uint32_t value = 0;
        std::size_t count = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80)
        {
            visit(static_cast<std::uint32_t>(lead), index, std::size_t(1));
            ++index;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
            value = lead & 0x1Fu, count = 1, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            value = lead & 0x0Fu, count = 2, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            value = lead & 0x07u, count = 3, minimum = 0x10000;
        else
        {
            wellFormed = false;
            ++index;
            continue;
        }
        std::size_t taken = 0;
        while (taken < count && index + 1 + taken < length &&
               (static_cast<unsigned char>(text[index + 1 + taken]) & 0xC0) == 0x80)
        {
            value = (value << 6) | (static_cast<unsigned char>(text[index + 1 + taken]) & 0x3Fu);
            ++taken;
        }
        if (taken < count || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        {
            wellFormed = false;
            index += 1 + taken;
            continue;
        }
        visit(value, index, count + 1);
        index += count + 1;
    }
    return wellFormed;
}
