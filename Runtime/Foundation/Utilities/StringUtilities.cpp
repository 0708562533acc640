/*
 * Provides the text helpers for formatting, splitting, comparing, number parsing, hex and URL
 * escaping. They keep no state between calls and work on bytes; case mapping touches ASCII letters
 * only, so it does not depend on the locale. The variadic formatter and the integer formatter both
 * end in the va_list version, and the hex and URL functions share one digit table.
 */
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char kLowerHexDigits[] = "0123456789abcdef";

inline unsigned char LowerAsciiTextByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

int ParseHexDigitValue(char c)
{
    // The result is 0 to 15, or -1 for any other character, which callers test as a negative
    // value.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool UrlEscapesByte(unsigned char c)
{
    if (c < 32 || c > 126)
        return true;
    // strchr would also match the terminating zero of the list, but a zero byte has already
    // returned true above.
    return std::strchr("@&;:<>=?\"'/\\!#%+", c) != nullptr;
}
} // namespace

EngineString VFormatString(const char* format, va_list args)
{
    char buffer[10240];
    // vsnprintf ends the buffer with a zero even when it cuts the text, so the string below can be
    // built from it without a length.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    return EngineString(buffer);
}

EngineString FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    EngineString result = VFormatString(format, args);
    va_end(args);
    return result;
}

EngineString FormatInt(int value)
{
    return FormatString("%i", value);
}

dynamic_array<EngineString> SplitString(const char* text, std::size_t length, char separator)
{
    dynamic_array<EngineString> pieces(kMemString);
    std::size_t start = 0;
    // The loop runs one step past the text so that the last piece is closed without a trailing
    // separator. The end test comes first, so text[length] is not read.
    for (std::size_t i = 0; i <= length; ++i)
    {
        if (i == length || text[i] == separator)
        {
            // Neighbouring separators leave i equal to start, and nothing is added: ",a,,bc,"
            // gives "a" and "bc".
            if (i > start)
                pieces.emplace_back(text + start, i - start);
            start = i + 1;
        }
    }
    return pieces;
}

EngineString TrimString(std::string_view text, std::string_view set)
{
    const std::size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return EngineString();
    // A character outside the set exists at this point, so last is found and is not before first.
    const std::size_t last = text.find_last_not_of(set);
    return EngineString(text.substr(first, last - first + 1));
}

bool HasPrefix(std::string_view text, std::string_view prefix)
{
    // The size test must come first, because memcmp reads prefix.size() bytes from both sides.
    return text.size() >= prefix.size() && std::memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int CompareCStrings(const char* a, const char* b)
{
    // Bytes are compared as unsigned, so 0xFF sorts after the ASCII characters and not before
    // them.
    const unsigned char* left = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
    // Testing only left for the end is enough: if right ends first, its zero differs from the byte
    // in left and the loop stops.
    while (*left != 0 && *left == *right)
    {
        ++left;
        ++right;
    }
    return static_cast<int>(*left) - static_cast<int>(*right);
}

int CompareCaseInsensitive(const char* a, const char* b)
{
    const unsigned char* left = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
    while (*left != 0 && LowerAsciiTextByte(*left) == LowerAsciiTextByte(*right))
    {
        ++left;
        ++right;
    }
    // Both sides are mapped again, so the sign follows the lower-case order: "Apple" against
    // "banana" gives 'a' - 'b' = -1.
    return static_cast<int>(LowerAsciiTextByte(*left)) - static_cast<int>(LowerAsciiTextByte(*right));
}

bool StartsWithCaseInsensitive(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
    {
        const unsigned char left = static_cast<unsigned char>(text[i]);
        const unsigned char right = static_cast<unsigned char>(prefix[i]);
        if (LowerAsciiTextByte(left) != LowerAsciiTextByte(right))
            return false;
    }
    return true;
}

EngineString ToLower(std::string_view text)
{
    EngineString result(text);
    for (char& c : result)
        c = static_cast<char>(LowerAsciiTextByte(static_cast<unsigned char>(c)));
    return result;
}

bool IsNumericString(std::string_view text)
{
    bool sawDigit = false;
    bool sawSeparator = false;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            sawDigit = true;
        else if ((c == '+' || c == '-') && i == 0)
            continue;
        else if ((c == '.' || c == ',') && !sawSeparator)
            sawSeparator = true;
        else
            return false;
    }
    return sawDigit;
}

int ParseDecimalInt(const char* text)
{
    errno = 0;
    // strtol skips leading white space and stops at the first character that does not fit, so "
    // -123abc" gives -123.
    const long value = std::strtol(text, nullptr, 10);
    // The value is clamped before the cast, as "99999999999" would not fit an int and has to give
    // 2147483647.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

float ParseFloat(const char* text, int* consumed)
{
    const char* cursor = text;
    bool negative = false;
    if (*cursor == '+' || *cursor == '-')
    {
        negative = *cursor == '-';
        ++cursor;
    }
    long double value = 0.0L;
    bool sawDigit = false;
    while (*cursor >= '0' && *cursor <= '9')
    {
        value = value * 10.0L + (*cursor - '0');
        sawDigit = true;
        ++cursor;
    }
    if (*cursor == '.')
    {
        const char* fraction = cursor + 1;
        // Fraction digits are gathered as a whole number and divided once, which avoids adding up
        // inexact tenths: ".25" becomes 25 / 100.
        long double scale = 1.0L;
        long double digits = 0.0L;
        while (*fraction >= '0' && *fraction <= '9')
        {
            digits = digits * 10.0L + (*fraction - '0');
            scale *= 10.0L;
            sawDigit = true;
            ++fraction;
        }
        // The dot counts as read only when a digit was seen on either side of it: "7." reads two
        // characters, a lone "." none.
        if (sawDigit)
            cursor = fraction;
        value += digits / scale;
    }
    // A sign or dot without digits is not a number, so the cursor goes back and consumed becomes
    // 0.
    if (!sawDigit)
        cursor = text;
    if (consumed != nullptr)
        *consumed = static_cast<int>(cursor - text);
    return static_cast<float>(negative ? -value : value);
}

void BytesToHex(const std::uint8_t* bytes, std::size_t count, char* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        // The high half of the byte comes first: 0xab is written as 'a', then 'b'.
        out[2 * i] = kLowerHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kLowerHexDigits[bytes[i] & 0xF];
    }
}

EngineString BytesToHexString(const void* bytes, std::size_t count)
{
    EngineString result;
    // The string must have its full size before BytesToHex writes straight into its characters.
    result.resize(count * 2);
    BytesToHex(static_cast<const std::uint8_t*>(bytes), count, result.data());
    return result;
}

bool HexToBytes(const char* text, std::size_t count, std::uint8_t* out)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const int high = ParseHexDigitValue(text[2 * i]);
        // A bad first digit makes low negative too, so one test covers both digits and the second
        // character is not read.
        const int low = high < 0 ? -1 : ParseHexDigitValue(text[2 * i + 1]);
        // Bytes decoded before the bad digit stay in out, so on false its contents are only partly
        // written.
        if (low < 0)
            return false;
        out[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return true;
}

EngineString UrlEscape(std::string_view text)
{
    EngineString result;
    // This is the least size needed; an escaped byte takes three characters, so the string may
    // still grow.
    result.reserve(text.size());
    for (char signedByte : text)
    {
        // The shift below needs an unsigned value: a negative char would give an index outside the
        // digit table.
        const unsigned char c = static_cast<unsigned char>(signedByte);
        // The space is handled first because UrlEscapesByte does not report it, and it would be
        // copied unchanged.
        if (c == ' ')
        {
            result += '+';
        }
        else if (UrlEscapesByte(c))
        {
            const char escaped[3] = {'%', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
            result.append(escaped, 3);
        }
        else
        {
            result += static_cast<char>(c);
        }
    }
    return result;
}
