#pragma once

#include <cstddef>
#include <cstdint>

// Text assembled in a fixed buffer without allocation or locale, for code that runs inside a crash
// signal (printf-style formatters are not safe there). Text that does not fit is cut; the buffer
// stays zero-terminated.
class CrashText
{
public:
    CrashText(char* buffer, std::size_t capacity);
    CrashText(const CrashText&) = delete;
    CrashText& operator=(const CrashText&) = delete;

    CrashText& Text(const char* text);
    CrashText& Text(const char* text, std::size_t length);
    CrashText& Char(char character);
    CrashText& Repeat(char character, int count);
    // Decimal; width pads with blanks on the left (or on the right with leftAlign).
    CrashText& Signed(std::int64_t value, int width = 0, bool leftAlign = false);
    CrashText& Unsigned(std::uint64_t value, int width = 0, bool leftAlign = false);
    // Lower-case hexadecimal, zero-padded to at least digits.
    CrashText& Hex(std::uint64_t value, int digits);
    // Zero-padded decimal of at least digits.
    CrashText& ZeroPadded(std::uint64_t value, int digits);

    void Clear();
    const char* CStr() const { return m_Buffer; }
    std::size_t Length() const { return m_Length; }

private:
    char* m_Buffer;
    std::size_t m_Capacity;
    std::size_t m_Length;
};

template <std::size_t Capacity>
class CrashTextBuffer : public CrashText
{
public:
    CrashTextBuffer() : CrashText(m_Storage, Capacity) {}

private:
    char m_Storage[Capacity];
};

// Copies text into a fixed array, cut to fit and zero-terminated.
void CopyCrashText(char* target, std::size_t capacity, const char* text);
// The part of path after its last '/' (all of it without one), inside path.
const char* CrashPathBaseName(const char* path);
