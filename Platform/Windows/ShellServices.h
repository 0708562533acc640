#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>

// Clipboard text, digests and message templates with numbered inserts. The clock is
// SecondsSinceStartup of Runtime/Foundation/Time/Timer.h.

// The system clipboard as UTF-8 text (the GUI's copy buffer).
void SetClipboardText(const char* utf8);
EngineString GetClipboardText();

enum HashAlgorithm : std::uint32_t
{
    kHashMD5 = 0x8003,
    kHashSHA1 = 0x8004,
};
// digest receives 16 bytes for MD5 and 20 for SHA-1; any other algorithm answers false.
bool ComputeHash(HashAlgorithm algorithm, std::uint8_t* digest, const void* data, std::size_t size);
bool ComputeMD5(const void* data, std::size_t size, std::uint8_t digest[16]);

// Formats a template whose inserts are %1 to %99, each with an optional printf format between
// exclamation marks ("%1!s!", "%3!u!"; plain %N is a string). The arguments are taken in insert
// number order, their types from the formats; an insert may appear several times. Also understood:
// %0 (end of text), %n (line break "\r\n"), %r, %t, %% and %<space>, %., %!. A template that cannot
// be formatted gives the empty text.
void FormatSystemMessage(EngineString& out, const char* messageTemplate, ...);
