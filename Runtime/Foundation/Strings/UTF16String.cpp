/*
 * Implements an owning or borrowing 16-bit string and two families of UTF conversion. The
 * replacing family decodes one sequence at a time, turns malformed input into U+FFFD and carries
 * on; the class converts through it. The strict family first checks that a sequence is complete,
 * then that it is legal, and only then decodes it, stopping at the first problem. Managed strings
 * are made through a function pointer held in an atomic global, which has to be installed before
 * ToManagedString can return anything but null.
 */
#include "Runtime/Foundation/Strings/UTF16String.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <atomic>
#include <cstring>

namespace
{
std::atomic<ManagedStringFromUTF16Function> g_ManagedStringFromUTF16{nullptr};

const std::uint32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence at text[0..available); returns its length in bytes (at least 1).
std::size_t DecodeUTF8(const unsigned char* text, std::size_t available, std::uint32_t& codePoint)
{
    // Read without a check, so callers must pass at least one available byte; their loops ensure
    // this by stopping at the end of the text.
    const unsigned char lead = text[0];
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    // The lead's high bits give the length and its low bits start the value. For E2 82 AC the
    // value goes 2, then 82, then 20AC in hex. The minimum is the smallest value that needs this
    // length and serves to catch overlong forms below.
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        codePoint = lead & 0x1F;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        codePoint = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        codePoint = lead & 0x07;
        minimum = 0x10000;
    }
    else
    {
        codePoint = kReplacementCharacter;
        return 1;
    }
    // Checked before any following byte is read, so decoding stays inside the text. Only the lead
    // is consumed; the bytes after it are then decoded on their own.
    if (length > available)
    {
        codePoint = kReplacementCharacter;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((text[i] & 0xC0) != 0x80)
        {
            codePoint = kReplacementCharacter;
            // Consumes the bytes before the bad one, which is then read again as a lead. E2 82 41
            // gives one U+FFFD followed by 'A', so the valid character is not swallowed.
            return i;
        }
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    // The sequence is well formed but its value is not allowed: C0 AF gives 2F, below the minimum
    // of 80. Leads F5 to F7 pass the mask test above and are caught here by the upper limit. The
    // full length is consumed, so one U+FFFD stands for the whole sequence.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = kReplacementCharacter;
    return length;
}

// Writes the shortest UTF-8 form; E9 becomes C3 A9. It does not check its input, so callers must
// have replaced surrogates and values above 10FFFF already.
void AppendCodePoint(std::uint32_t codePoint, EngineString& out)
{
    char bytes[4];
    std::size_t count = 0;
    if (codePoint < 0x80)
    {
        bytes[count++] = static_cast<char>(codePoint);
    }
    else if (codePoint < 0x800)
    {
        bytes[count++] = static_cast<char>(0xC0 | (codePoint >> 6));
        bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else if (codePoint < 0x10000)
    {
        bytes[count++] = static_cast<char>(0xE0 | (codePoint >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    else
    {
        bytes[count++] = static_cast<char>(0xF0 | (codePoint >> 18));
        bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    out.append(bytes, count);
}

// Takes a count of units, not bytes. The label must match the one Release passes when it frees the
// buffer.
UTF16Unit* AllocateUnits(std::size_t count)
{
    return static_cast<UTF16Unit*>(
        AllocateWithLabel(count * sizeof(UTF16Unit), 4, kMemUTF16String, 0, __FILE__, __LINE__));
}
} // namespace

// Decodes and re-encodes the whole text, then compares the result with the input. Valid sequences
// come back byte for byte, so a difference means something was replaced, and a U+FFFD already in
// the text does not count. The text must not point into out, which is cleared before the text is
// read.
bool ReplaceInvalidUTF8(std::string_view text, EngineString& out)
{
    out.clear();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t position = 0;
    while (position < text.size())
    {
        std::uint32_t codePoint = 0;
        position += DecodeUTF8(bytes + position, text.size() - position, codePoint);
        AppendCodePoint(codePoint, out);
    }
    return std::string_view(out.c_str(), out.size()) != text;
}

// There is no capacity argument, so the caller must provide the room. No terminator is written.
int ConvertUTF8ToUTF16Replacing(std::string_view utf8, UTF16Unit* units)
{
    const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t position = 0;
    int written = 0;
    while (position < utf8.size())
    {
        std::uint32_t codePoint = 0;
        position += DecodeUTF8(text + position, utf8.size() - position, codePoint);
        if (codePoint >= 0x10000)
        {
            // Splits the 20 bits left after the subtraction over two units: 1F600 becomes F600,
            // whose top bits 3D give D83D and whose low ten bits 200 give DE00.
            codePoint -= 0x10000;
            units[written++] = static_cast<UTF16Unit>(0xD800 | (codePoint >> 10));
            units[written++] = static_cast<UTF16Unit>(0xDC00 | (codePoint & 0x3FF));
        }
        else
        {
            units[written++] = static_cast<UTF16Unit>(codePoint);
        }
    }
    return written;
}

// Adds to what out already holds. With a count of 0 the units are not touched, so a null pointer
// is fine then.
void AppendUTF16AsUTF8(const UTF16Unit* units, int count, EngineString& out)
{
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t codePoint = units[i];
        // The bounds test comes before the reads of the next unit, so a high surrogate at the very
        // end is not paired with memory past the buffer.
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            // Skips the low half, which would otherwise be seen again as an unpaired surrogate.
            ++i;
        }
        else if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        {
            codePoint = kReplacementCharacter;
        }
        AppendCodePoint(codePoint, out);
    }
}

UTF16String::UTF16String(std::string_view utf8)
{
    if (utf8.empty())
        return;
    // A UTF-8 byte never yields more than one unit (a 4-byte sequence yields two).
    m_Text = AllocateUnits(utf8.size());
    // May be less than the allocated size: the three bytes of 20AC give one unit. Only m_Length
    // says how many units are valid.
    m_Length = ConvertUTF8ToUTF16Replacing(utf8, m_Text);
    m_Owned = true;
}

// Relies on the member initializers in the class: the assignment calls Release, which must find an
// unowned null buffer here.
UTF16String::UTF16String(const UTF16String& other)
{
    *this = other;
}

// The result owns its buffer even when the source only borrows, so a copy can outlive the managed
// string.
UTF16String& UTF16String::operator=(const UTF16String& other)
{
    // Without this test, self-assignment would free the very units it is about to copy.
    if (this == &other)
        return *this;
    Release();
    if (other.m_Length == 0)
        return *this;
    m_Text = AllocateUnits(static_cast<std::size_t>(other.m_Length));
    std::memcpy(m_Text, other.m_Text, static_cast<std::size_t>(other.m_Length) * sizeof(UTF16Unit));
    m_Length = other.m_Length;
    m_Owned = true;
    return *this;
}

// Resets all three fields, so calling it again does nothing and the object can be filled anew.
void UTF16String::Release()
{
    if (m_Owned)
        FreeWithLabel(m_Text, kMemUTF16String);
    m_Text = nullptr;
    m_Length = 0;
    m_Owned = false;
}

void UTF16String::BorrowManaged(const UTF16Unit* characters, int length)
{
    // Runs before the new pointer is stored, so characters must not point into this string's own
    // buffer. The caller keeps the characters alive for as long as they are borrowed.
    Release();
    m_Text = const_cast<UTF16Unit*>(characters);
    m_Length = length;
    m_Owned = false;
}

void* UTF16String::ToManagedString() const
{
    // Loaded once, so the pointer tested is the one called even if another thread changes the
    // bridge meanwhile. The acquire pairs with the release in the setter.
    ManagedStringFromUTF16Function function = g_ManagedStringFromUTF16.load(std::memory_order_acquire);
    if (function == nullptr)
        return nullptr;
    const std::size_t count = static_cast<std::size_t>(m_Length);
    // The stored text has no terminator, so a temporary copy with one extra unit is made to hold
    // it.
    UTF16Unit* zeroTerminated = static_cast<UTF16Unit*>(
        AllocateWithLabel((count + 1) * sizeof(UTF16Unit), 4, kMemTempAlloc, 0, __FILE__, __LINE__));
    // An empty string has a null m_Text, which must not be handed to memcpy.
    if (count != 0)
        std::memcpy(zeroTerminated, m_Text, count * sizeof(UTF16Unit));
    zeroTerminated[count] = 0;
    void* managed = function(zeroTerminated);
    // Freed right after the call, so the bridge function must copy the units and not keep the
    // pointer.
    FreeWithLabel(zeroTerminated, kMemTempAlloc);
    return managed;
}

EngineString UTF16String::ToUTF8() const
{
    EngineString result;
    AppendUTF16AsUTF8(m_Text, m_Length, result);
    return result;
}

// Replaces the earlier function; passing null removes the bridge, after which ToManagedString
// returns null.
void SetManagedStringFromUTF16Function(ManagedStringFromUTF16Function function)
{
    g_ManagedStringFromUTF16.store(function, std::memory_order_release);
}

namespace
{
// Trailing bytes announced by each lead byte, including the 5- and 6-byte forms that are then
// rejected as illegal.
int TrailingUTF8Bytes(unsigned char lead)
{
    // Stray trailing bytes, 80 to BF, count as sequences of one byte here and are rejected by
    // IsLegalUTF8Sequence.
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// The caller must have checked that length bytes are readable.
bool IsLegalUTF8Sequence(const unsigned char* bytes, int length)
{
    if (length > 4)
        return false;
    for (int i = 1; i < length; ++i)
    {
        if (bytes[i] < 0x80 || bytes[i] > 0xBF)
            return false;
    }
    const unsigned char lead = bytes[0];
    if (length > 1)
    {
        const unsigned char second = bytes[1];
        // These leads allow only part of the usual range for the second byte: below A0 after E0
        // and below 90 after F0 is overlong, above 9F after ED is a surrogate, and above 8F after
        // F4 exceeds 10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return false;
    }
    // Leads 80 to BF are stray trailing bytes, C0 and C1 could only start overlong forms, and
    // those above F4 exceed the Unicode range.
    return !(lead >= 0x80 && lead < 0xC2) && lead <= 0xF4;
}

// Requires a sequence that passed the legality check, since a length outside 1 to 4 would index
// past the mask table.
std::uint32_t DecodeLegalUTF8(const unsigned char* bytes, int length)
{
    static const unsigned char kLeadMasks[] = {0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t value = bytes[0] & kLeadMasks[length - 1];
    for (int i = 1; i < length; ++i)
        value = (value << 6) | (bytes[i] & 0x3F);
    return value;
}
} // namespace

UTFConversionResult ConvertUTF8toUTF16Units(const char* source, int sourceLength, UTF16Unit* destination,
                                            int destinationCapacity, int& count)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);
    count = 0;
    int position = 0;
    while (position < sourceLength)
    {
        const int length = TrailingUTF8Bytes(bytes[position]) + 1;
        // Must come before the legality check, which reads all length bytes. A sequence cut off at
        // the end is therefore reported as exhausted and not as illegal.
        if (length > sourceLength - position)
            return kUTFSourceExhausted;
        if (!IsLegalUTF8Sequence(bytes + position, length))
            return kUTFSourceIllegal;
        std::uint32_t value = DecodeLegalUTF8(bytes + position, length);
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            value = kReplacementCharacter;
        if (value <= 0xFFFF)
        {
            if (count >= destinationCapacity)
                return kUTFTargetExhausted;
            destination[count++] = static_cast<UTF16Unit>(value);
        }
        else
        {
            // Room for both halves is checked first, so a full destination never ends in half a
            // pair.
            if (count + 2 > destinationCapacity)
                return kUTFTargetExhausted;
            value -= 0x10000;
            destination[count++] = static_cast<UTF16Unit>(0xD800 | (value >> 10));
            destination[count++] = static_cast<UTF16Unit>(0xDC00 | (value & 0x3FF));
        }
        position += length;
    }
    return kUTFConversionOK;
}

// Each sequence is written whole or not at all; on a full destination, count covers the complete
// sequences before it. A lone D800 comes out as ED A0 80, which the strict reader above rejects.
UTFConversionResult ConvertUTF16toUTF8Bytes(const UTF16Unit* source, int sourceCount, char* destination,
                                            int destinationCapacity, int& count)
{
    count = 0;
    for (int i = 0; i < sourceCount; ++i)
    {
        std::uint32_t value = source[i];
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < sourceCount && source[i + 1] >= 0xDC00 &&
            source[i + 1] <= 0xDFFF)
        {
            value = 0x10000 + ((value - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
            ++i;
        }
        const int length = value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
        if (count + length > destinationCapacity)
            return kUTFTargetExhausted;
        char* out = destination + count;
        switch (length)
        {
        case 1:
            out[0] = static_cast<char>(value);
            break;
        case 2:
            out[0] = static_cast<char>(0xC0 | (value >> 6));
            out[1] = static_cast<char>(0x80 | (value & 0x3F));
            break;
        case 3:
            out[0] = static_cast<char>(0xE0 | (value >> 12));
            out[1] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (value & 0x3F));
            break;
        default:
            out[0] = static_cast<char>(0xF0 | (value >> 18));
            out[1] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out[2] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out[3] = static_cast<char>(0x80 | (value & 0x3F));
            break;
        }
        count += length;
    }
    return kUTFConversionOK;
}

// One unit per source byte is enough, so the destination cannot run out. A source cut off at the
// end still succeeds: for 61 E2 82 the result is true with a count of 1.
bool ConvertUTF8toUTF16(const char* source, int sourceLength, UTF16Unit* destination, int& count)
{
    if (ConvertUTF8toUTF16Units(source, sourceLength, destination, sourceLength, count) == kUTFSourceIllegal)
    {
        // Units before the illegal sequence were already written, so the count is reset to keep
        // callers from using them.
        count = 0;
        return false;
    }
    return true;
}

bool ConvertUTF8toUTF16String(const EngineString& source, dynamic_array<UTF16Unit>& units)
{
    units.resize_uninitialized(source.size());
    int count = 0;
    const bool ok = ConvertUTF8toUTF16(source.CStr(), static_cast<int>(source.size()), units.data(), count);
    // Trims the spare units: the five bytes of "Caf" and C3 A9 leave four. After a failure the
    // count is 0 and the array ends up empty.
    units.resize_uninitialized(static_cast<std::size_t>(count));
    return ok;
}

bool ConvertUTF16toUTF8String(const UTF16Unit* units, int count, EngineString& text)
{
    // More than the worst case, as a single unit takes at most 3 bytes and a pair takes 4 for two
    // units.
    text.resize(static_cast<std::size_t>(count) * 4);
    int written = 0;
    const bool ok = ConvertUTF16toUTF8Bytes(units, count, text.data(), static_cast<int>(text.size()), written) !=
                    kUTFSourceIllegal;
    text.resize(ok ? static_cast<std::size_t>(written) : 0);
    return ok;
}
