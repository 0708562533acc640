/*
 * Formats text and numbers into a caller's fixed buffer. Everything passes through Char, which
 * alone checks the capacity and moves the terminator, so the other methods need no bounds checks
 * of their own. The number methods collect digits lowest first in a local array and then emit them
 * in reverse; each returns the object so calls can be chained.
 */
#include "Platform/Windows/CrashText.h"

CrashText::CrashText(char* buffer, std::size_t capacity) : m_Buffer(buffer), m_Capacity(capacity), m_Length(0)
{
    if (m_Capacity > 0)
        m_Buffer[0] = '\0';
}

void CrashText::Clear()
{
    m_Length = 0;
    if (m_Capacity > 0)
        m_Buffer[0] = '\0';
}

CrashText& CrashText::Char(char character)
{
    // One byte is kept back for the terminator: capacity 4 holds three characters, and capacity 0
    // or 1 holds none. Further characters are dropped silently.
    if (m_Length + 1 < m_Capacity)
    {
        m_Buffer[m_Length++] = character;
        m_Buffer[m_Length] = '\0';
    }
    return *this;
}

CrashText& CrashText::Text(const char* text, std::size_t length)
{
    for (std::size_t index = 0; index < length; ++index)
        Char(text[index]);
    return *this;
}

CrashText& CrashText::Text(const char* text)
{
    // Null adds nothing, so an absent string leaves the line as it was.
    if (text == nullptr)
        return *this;
    while (*text != '\0')
        Char(*text++);
    return *this;
}

// A zero or negative count adds nothing; the padding code relies on this when a number is already
// wider than its field.
CrashText& CrashText::Repeat(char character, int count)
{
    for (int index = 0; index < count; ++index)
        Char(character);
    return *this;
}

CrashText& CrashText::Unsigned(std::uint64_t value, int width, bool leftAlign)
{
    char digits[24];
    int count = 0;
    // Runs at least once so that zero prints "0". The largest 64-bit value has 20 digits and fits
    // the array.
    do
    {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    const int total = count;
    if (!leftAlign)
        Repeat(' ', width - total);
    while (count > 0)
        Char(digits[--count]);
    if (leftAlign)
        Repeat(' ', width - total);
    return *this;
}

CrashText& CrashText::Signed(std::int64_t value, int width, bool leftAlign)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose magnitude
    // does not fit the signed type.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[24];
    int count = 0;
    std::uint64_t rest = magnitude;
    do
    {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    // The sign counts towards the width: -42 in width 5 becomes two blanks and "-42".
    const int total = count + (negative ? 1 : 0);
    if (!leftAlign)
        Repeat(' ', width - total);
    if (negative)
        Char('-');
    while (count > 0)
        Char(digits[--count]);
    if (leftAlign)
        Repeat(' ', width - total);
    return *this;
}

CrashText& CrashText::Hex(std::uint64_t value, int digits)
{
    static const char kDigits[] = "0123456789abcdef";
    char text[16];
    int count = 0;
    do
    {
        text[count++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    // 0x1f with 4 digits gives "001f"; 0x12345 with 4 digits keeps all five.
    Repeat('0', digits - count);
    while (count > 0)
        Char(text[--count]);
    return *this;
}

CrashText& CrashText::ZeroPadded(std::uint64_t value, int digits)
{
    char text[24];
    int count = 0;
    do
    {
        text[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Repeat('0', digits - count);
    while (count > 0)
        Char(text[--count]);
    return *this;
}

void CopyCrashText(char* target, std::size_t capacity, const char* text)
{
    CrashText copy(target, capacity);
    copy.Text(text);
}

// "/usr/lib/libm.so" gives "libm.so", and a path ending in '/' gives an empty string. The result
// points into path and lives only as long as it does; path must not be null.
const char* CrashPathBaseName(const char* path)
{
    const char* name = path;
    for (const char* cursor = path; *cursor != '\0'; ++cursor)
    {
        if (*cursor == '/')
            name = cursor + 1;
    }
    return name;
}
