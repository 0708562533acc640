#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

typedef std::uint16_t UTF16Unit;

// 16-bit text for the GUI and the scripting bridge. The buffer is not zero-terminated. An owned
// buffer was allocated under label UTF16String and is freed with the string; a borrowed one points
// into a managed string's characters and is never freed by the engine.
class UTF16String
{
public:
    UTF16String() = default;
    // Converts UTF-8 text; empty text gives a null buffer, length 0, not owned.
    explicit UTF16String(std::string_view utf8);
    UTF16String(const UTF16String& other);
    UTF16String& operator=(const UTF16String& other);
    ~UTF16String() { Release(); }

    // Points at a managed string's characters (after its header) with its stored length.
    void BorrowManaged(const UTF16Unit* characters, int length);
    // Asks the scripting bridge for a managed string holding these units; null without a bridge.
    void* ToManagedString() const;

    const UTF16Unit* Text() const { return m_Text; }
    int Length() const { return m_Length; }
    bool IsOwned() const { return m_Owned; }
    EngineString ToUTF8() const;

private:
    void Release();

    UTF16Unit* m_Text = nullptr;
    std::int32_t m_Length = 0;
    bool m_Owned = false;
};

// Converts UTF-8 to UTF-16 into units (room for utf8.size() units is enough); malformed bytes
// become U+FFFD. Returns the number of units written.
int ConvertUTF8ToUTF16Replacing(std::string_view utf8, UTF16Unit* units);
// Sets out to text with every malformed UTF-8 sequence (a stray byte, an overlong form, an encoded
// surrogate, a cut-off sequence) replaced by U+FFFD; answers whether anything was replaced.
bool ReplaceInvalidUTF8(std::string_view text, EngineString& out);
// Appends the UTF-8 form of count units to out; unpaired surrogates become U+FFFD.
void AppendUTF16AsUTF8(const UTF16Unit* units, int count, EngineString& out);

// The strict conversions of the engine's text services (audio names, input-method composition,
// GUI text): unlike the two above, an illegal UTF-8 sequence (an overlong form, a stray trailing
// byte, an encoded surrogate, a lead byte of a 5- or 6-byte form) fails the whole conversion
// instead of becoming U+FFFD, and UTF-16 surrogates that do not pair up are written as the
// 3-byte form of their own value, a high surrogate at the very end included.
enum UTFConversionResult
{
    kUTFConversionOK = 0,
    kUTFSourceExhausted = 1, // the source ends inside a sequence; what came before is kept
    kUTFTargetExhausted = 2,
    kUTFSourceIllegal = 3,
};
UTFConversionResult ConvertUTF8toUTF16Units(const char* source, int sourceLength, UTF16Unit* destination,
                                            int destinationCapacity, int& count);
UTFConversionResult ConvertUTF16toUTF8Bytes(const UTF16Unit* source, int sourceCount, char* destination,
                                            int destinationCapacity, int& count);

// destination holds at least sourceLength units. False (and count 0) only for an illegal sequence.
bool ConvertUTF8toUTF16(const char* source, int sourceLength, UTF16Unit* destination, int& count);
// Sizes units to the source's byte length, converts, and sizes it to the units written (0 on failure).
bool ConvertUTF8toUTF16String(const EngineString& source, dynamic_array<UTF16Unit>& units);
// Sizes text to 4 bytes per unit, converts, and sizes it to the bytes written (empty on failure).
bool ConvertUTF16toUTF8String(const UTF16Unit* units, int count, EngineString& text);

// The seam to the scripting bridge: makes a managed string from zero-terminated UTF-16 units.
typedef void* (*ManagedStringFromUTF16Function)(const UTF16Unit* zeroTerminated);
void SetManagedStringFromUTF16Function(ManagedStringFromUTF16Function function);
