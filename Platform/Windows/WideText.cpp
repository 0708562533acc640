/*
 * Converts text between UTF-8 and UTF-16 through UTF16String and AppendUTF16AsUTF8. The path forms
 * add only a separator swap on top.
 */
#include "Platform/Windows/WideText.h"

#include "Runtime/Foundation/Utilities/PathUtilities.h"

#include <cstring>

int Utf8ToWideBuffer(const char* utf8, UTF16Unit* buffer, int capacity)
{
    // With no room even for a terminator, buffer is left untouched.
    if (capacity <= 0)
        return 0;
    const UTF16String converted(utf8);
    // The terminator needs a unit too: three converted units fit a capacity of 4, while a capacity
    // of 3 gives 0.
    if (converted.Length() + 1 > capacity)
    {
        buffer[0] = 0;
        return 0;
    }
    if (converted.Length() > 0)
        std::memcpy(buffer, converted.Text(), static_cast<std::size_t>(converted.Length()) * sizeof(UTF16Unit));
    buffer[converted.Length()] = 0;
    return converted.Length() + 1;
}

UTF16String ConvertUTF8ToWide(const char* utf8, std::size_t length)
{
    return UTF16String(std::string_view(utf8, length));
}

EngineString ConvertWideToUTF8(const UTF16Unit* units)
{
    int count = 0;
    while (units[count] != 0)
        ++count;
    EngineString text;
    AppendUTF16AsUTF8(units, count, text);
    return text;
}

UTF16String Utf8PathToWidePath(const char* path)
{
    return ToWideNativePath(path);
}

EngineString WidePathToUtf8Path(const UTF16Unit* path)
{
    EngineString text = ConvertWideToUTF8(path);
    for (char& c : text)
    {
        if (c == '\\')
            c = '/';
    }
    return text;
}
