#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

// UTF-16 forms of engine text for the callers that need 16-bit text (input-method composition,
// GUI text). Malformed input is replaced with U+FFFD, never rejected. File paths stay UTF-8 on
// this system; the path forms exist for data that carries '\' separators.

// The longest native path in UTF-16 units, without the terminator.
constexpr int kMaxNativePathUnits = 1039;

// Converts with the terminator into buffer; 0 and an empty buffer when it does not fit.
int Utf8ToWideBuffer(const char* utf8, UTF16Unit* buffer, int capacity);
// Empty input or a failed conversion gives the empty string.
UTF16String ConvertUTF8ToWide(const char* utf8, std::size_t length);
// units is zero-terminated.
EngineString ConvertWideToUTF8(const UTF16Unit* units);
// ConvertUTF8ToWide, then every '/' becomes '\'.
UTF16String Utf8PathToWidePath(const char* path);
// ConvertWideToUTF8, then every '\' becomes '/'.
EngineString WidePathToUtf8Path(const UTF16Unit* path);
