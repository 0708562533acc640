#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

// printf-style formatting into an EngineString through a 10240-byte buffer; longer results are cut
// to 10239 characters.
EngineString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
EngineString VFormatString(const char* format, va_list args);
// Decimal text of a 32-bit integer.
EngineString FormatInt(int value);

// The pieces between separator characters; empty pieces are dropped.
dynamic_array<EngineString> SplitString(const char* text, std::size_t length, char separator);
// The text between the first and the last character not in set; empty when every character is.
EngineString TrimString(std::string_view text, std::string_view set = " \t\r\n");

bool HasPrefix(std::string_view text, std::string_view prefix);
// Byte-wise comparison: the difference of the first unequal bytes, 0 when equal.
int CompareCStrings(const char* a, const char* b);
// The same after mapping 'A'..'Z' to lower case.
int CompareCaseInsensitive(const char* a, const char* b);
// True when text starts with prefix, comparing after turning 'A'..'Z' to lower case.
bool StartsWithCaseInsensitive(std::string_view text, std::string_view prefix);
// A copy with only the bytes 'A'..'Z' turned to lower case; other bytes (UTF-8 included) unchanged.
EngineString ToLower(std::string_view text);

// At least one digit and otherwise only digits, a leading '+' or '-', and at most one '.' or ','.
bool IsNumericString(std::string_view text);
// Decimal integer as strtol reads it (0 when nothing parses), clamped to the int range.
int ParseDecimalInt(const char* text);
// Optional sign, digits, optional '.' and fraction digits, no exponent; computed in extended
// precision. The number of characters read is stored through consumed when it is given.
float ParseFloat(const char* text, int* consumed = nullptr);

// Two lower-case hex digits per byte into out (2 * count characters, no terminating zero).
void BytesToHex(const std::uint8_t* bytes, std::size_t count, char* out);
EngineString BytesToHexString(const void* bytes, std::size_t count);
// count bytes from 2 * count hex digits (either case); false when a character is not a hex digit.
bool HexToBytes(const char* text, std::size_t count, std::uint8_t* out);

// Form encoding: a space becomes '+'; control bytes, bytes above 126 and the reserved characters
// become '%' and two lower-case hex digits.
EngineString UrlEscape(std::string_view text);
