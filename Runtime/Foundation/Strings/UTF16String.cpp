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
    const unsigned char lead = text[0];
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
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
            return i;
        }
        codePoint = (codePoint << 6) | (text[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        codePoint = kReplacementCharacter;
    return length;
}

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

UTF16Unit* AllocateUnits(std::size_t count)
{
    return static_cast<UTF16Unit*>(
        AllocateWithLabel(count * sizeof(UTF16Unit), 4, kMemUTF16String, 0, __FILE__, __LINE__));
}
} // namespace

int ConvertUTF8ToUTF16(std::string_view utf8, UTF16Unit* units)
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

void AppendUTF16AsUTF8(const UTF16Unit* units, int count, EngineString& out)
{
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t codePoint = units[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF)
        {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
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
    m_Length = ConvertUTF8ToUTF16(utf8, m_Text);
    m_Owned = true;
}

UTF16String::UTF16String(const UTF16String& other)
{
    *this = other;
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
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
    Release();
    m_Text = const_cast<UTF16Unit*>(characters);
    m_Length = length;
    m_Owned = false;
}

void* UTF16String::ToManagedString() const
{
    ManagedStringFromUTF16Function function = g_ManagedStringFromUTF16.load(std::memory_order_acquire);
    if (function == nullptr)
        return nullptr;
    const std::size_t count = static_cast<std::size_t>(m_Length);
    UTF16Unit* zeroTerminated = static_cast<UTF16Unit*>(
        AllocateWithLabel((count + 1) * sizeof(UTF16Unit), 4, kMemTempAlloc, 0, __FILE__, __LINE__));
    if (count != 0)
        std::memcpy(zeroTerminated, m_Text, count * sizeof(UTF16Unit));
    zeroTerminated[count] = 0;
    void* managed = function(zeroTerminated);
    FreeWithLabel(zeroTerminated, kMemTempAlloc);
    return managed;
}

EngineString UTF16String::ToUTF8() const
{
    EngineString result;
    AppendUTF16AsUTF8(m_Text, m_Length, result);
    return result;
}

void SetManagedStringFromUTF16Function(ManagedStringFromUTF16Function function)
{
    g_ManagedStringFromUTF16.store(function, std::memory_order_release);
}
