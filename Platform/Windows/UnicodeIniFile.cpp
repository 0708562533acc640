/*
 * Writes INI lines as UTF-16 little-endian through a raw file descriptor. Open picks the file and
 * forgets the last section, Write puts out a section line when the section changes and then the
 * key and value, and each piece of text passes through WriteUtf16 and the UTF-8 decoder on its way
 * to the descriptor. Close flushes first and also runs from Open and the destructor.
 */
#include "Platform/Windows/UnicodeIniFile.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Windows/CrashText.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace
{
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

// Decodes one UTF-8 sequence; advances text past it.
std::uint32_t DecodeUtf8(const unsigned char*& text)
{
    const unsigned char lead = *text++;
    if (lead < 0x80)
        return lead;
    int extra = 0;
    std::uint32_t value = 0;
    // The smallest value that needs this many bytes. Anything lower is an overlong form and is
    // rejected: C0 AF would decode to 2F, which is below 80.
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    else
        return kReplacementCharacter;
    for (int index = 0; index < extra; ++index)
    {
        // The unexpected byte is not consumed, so it is decoded on its own next, and a terminator
        // in the middle of a sequence is never stepped over.
        if ((*text & 0xC0) != 0x80)
            return kReplacementCharacter;
        value = (value << 6) | (*text++ & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return kReplacementCharacter;
    return value;
}

// Writes the low byte first, and writes nothing when both bytes do not fit.
bool PutUnit(std::uint32_t unit, unsigned char* target, std::size_t capacity, std::size_t& length)
{
    if (length + 2 > capacity)
        return false;
    target[length++] = static_cast<unsigned char>(unit & 0xFF);
    target[length++] = static_cast<unsigned char>(unit >> 8);
    return true;
}
} // namespace

std::size_t ConvertUtf8ToUtf16LE(const char* utf8, unsigned char* target, std::size_t capacity)
{
    std::size_t length = 0;
    const unsigned char* text = reinterpret_cast<const unsigned char*>(utf8);
    while (*text != 0)
    {
        const std::uint32_t code = DecodeUtf8(text);
        if (code < 0x10000)
        {
            if (!PutUnit(code, target, capacity, length))
                break;
            continue;
        }
        // Room for both halves is checked first, so a surrogate pair is never cut in two.
        if (length + 4 > capacity)
            break;
        // For example U+1F600 leaves F600, whose upper ten bits 3D give D83D and whose lower ten
        // bits 200 give DE00.
        const std::uint32_t rest = code - 0x10000;
        PutUnit(0xD800 + (rest >> 10), target, capacity, length);
        PutUnit(0xDC00 + (rest & 0x3FF), target, capacity, length);
    }
    return length;
}

UnicodeIniFile::~UnicodeIniFile()
{
    Close();
}

bool UnicodeIniFile::Open(const char* path, bool unicode)
{
    Close();
    if (path == nullptr || path[0] == '\0')
        return false;
    m_Section[0] = '\0';
    if (unicode)
    {
        // O_EXCL makes this succeed only for a file that did not exist, so the byte-order mark can
        // land only at the start of a new file. An existing file falls through to the append
        // below.
        m_Descriptor = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_Descriptor >= 0)
        {
            static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
            SystemSafeWriteAll(m_Descriptor, kByteOrderMark, sizeof(kByteOrderMark));
            return true;
        }
    }
    m_Descriptor = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    return m_Descriptor >= 0;
}

bool UnicodeIniFile::WriteUtf16(const char* utf8)
{
    unsigned char encoded[4096];
    const std::size_t length = ConvertUtf8ToUtf16LE(utf8, encoded, sizeof(encoded));
    return SystemSafeWriteAll(m_Descriptor, encoded, length);
}

bool UnicodeIniFile::Write(const char* section, const char* key, const char* value)
{
    if (m_Descriptor < 0 || section == nullptr || key == nullptr || value == nullptr)
        return false;
    if (std::strcmp(section, m_Section) != 0)
    {
        CrashTextBuffer<192> header;
        header.Text("[").Text(section).Text("]\r\n");
        // The section is remembered only after its line was written, so a failed line is tried
        // again by the next Write.
        if (!WriteUtf16(header.CStr()))
            return false;
        CopyCrashText(m_Section, sizeof(m_Section), section);
    }
    bool ok = WriteUtf16(key);
    // The write stands before "&& ok" so that it runs even after an earlier failure, and the line
    // still gets its ending where possible.
    ok = WriteUtf16("=") && ok;
    ok = WriteUtf16(value) && ok;
    return WriteUtf16("\r\n") && ok;
}

void UnicodeIniFile::Flush()
{
    if (m_Descriptor >= 0)
        ::fdatasync(m_Descriptor);
}

void UnicodeIniFile::Close()
{
    if (m_Descriptor < 0)
        return;
    Flush();
    ::close(m_Descriptor);
    // Marks the file as closed, so a second Close does nothing and Write refuses.
    m_Descriptor = -1;
}
