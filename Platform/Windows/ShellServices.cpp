/*
 * Hands clipboard text and digests to the system layer and expands message templates with numbered
 * inserts. Formatting walks the template twice, because va_arg can only step through the arguments
 * in order and must know each type. The first walk records a format for each insert number, then
 * the values are fetched from 1 up to the highest number, and the second walk copies plain text
 * and fills in inserts and escapes. Both walks share one insert parser, so they agree on where an
 * insert ends.
 */
#include "Platform/Windows/ShellServices.h"

#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Linux/SystemHash.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Two digits at most are read for a number. Arrays indexed by it have one more element, so 1 to 99
// index directly and element 0 stays unused.
const int kMaxInserts = 99;

enum InsertKind
{
    // Must stay the first value: the format table is zero-initialised, and zero has to mean that
    // no insert used the number.
    kInsertUnused,
    kInsertInt,
    kInsertLong,
    kInsertLongLong,
    kInsertDouble,
    kInsertString,
    kInsertPointer,
};

struct InsertFormat
{
    char printfFormat[32]; // "%" + flags, width, precision, standard length, conversion
    InsertKind kind;
};

// InsertFormat::kind tells which member is valid; the three integer kinds share the widest type
// and are narrowed again when printed.
union InsertValue
{
    long long integer;
    double real;
    const void* pointer;
};

// Reads one "!...!" format starting after the first '!'; answers false for what printf cannot
// take safely (a '*' width, wide strings, unknown conversions).
bool ParseInsertFormat(const char*& cursor, InsertFormat& format)
{
    const char* end = std::strchr(cursor, '!');
    // The limit of 20 characters keeps the rebuilt format, with its '%' and terminating zero,
    // inside printfFormat's 32 bytes.
    if (end == nullptr || end == cursor || end - cursor > 20)
        return false;
    std::string_view conversionText(cursor, static_cast<std::size_t>(end - cursor));
    cursor = end + 1;
    const char conversion = conversionText.back();
    conversionText.remove_suffix(1);
    // Splits what precedes the conversion into flags, width and precision, then the length.
    // "08I64x" gives head "08", length "I64" and conversion 'x', and is rebuilt as "%08llx".
    std::size_t lengthStart = conversionText.find_first_not_of("-+ #0123456789.");
    std::string_view head = conversionText.substr(0, lengthStart == std::string_view::npos ? conversionText.size() : lengthStart);
    std::string_view length = lengthStart == std::string_view::npos ? std::string_view() : conversionText.substr(lengthStart);
    const char* standardLength = "";
    InsertKind integerKind = kInsertInt;
    if (length == "l")
    {
        standardLength = "l";
        integerKind = kInsertLong;
    }
    else if (length == "ll" || length == "I64")
    {
        standardLength = "ll";
        integerKind = kInsertLongLong;
    }
    else if (length == "h" || length == "hh" || length == "I32" || length.empty())
    {
        // Short lengths keep kInsertInt, because such arguments are promoted to int when passed
        // through "...".
        standardLength = length == "I32" ? "" : (length.empty() ? "" : (length == "h" ? "h" : "hh"));
    }
    else
    {
        return false;
    }
    switch (conversion)
    {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        format.kind = conversion == 'c' ? kInsertInt : integerKind;
        break;
    case 'e': case 'E': case 'f': case 'g': case 'G': case 'a': case 'A':
        format.kind = kInsertDouble;
        // A double is passed the same way with or without an 'l', so the length is dropped.
        standardLength = "";
        break;
    case 's':
        format.kind = kInsertString;
        standardLength = "";
        break;
    case 'p':
        format.kind = kInsertPointer;
        standardLength = "";
        break;
    default:
        return false;
    }
    std::snprintf(format.printfFormat, sizeof(format.printfFormat), "%%%.*s%s%c", static_cast<int>(head.size()),
                  head.data(), standardLength, conversion);
    return true;
}

// Reads the insert number (1-99) and its format after a '%'.
bool ParseInsert(const char*& cursor, int& index, InsertFormat& format)
{
    index = 0;
    int digits = 0;
    // Stops after two digits, so "%123" is insert 12 followed by a literal "3".
    while (*cursor >= '0' && *cursor <= '9' && digits < 2)
    {
        index = index * 10 + (*cursor++ - '0');
        ++digits;
    }
    if (*cursor == '!')
    {
        ++cursor;
        return ParseInsertFormat(cursor, format);
    }
    // The doubled '%' leaves "%s" in the buffer, the format of a plain %N.
    std::snprintf(format.printfFormat, sizeof(format.printfFormat), "%%s");
    format.kind = kInsertString;
    return true;
}

void AppendInsert(EngineString& out, const InsertFormat& format, const InsertValue& value)
{
    char buffer[512];
    int written = 0;
    switch (format.kind)
    {
    case kInsertInt:
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, static_cast<int>(value.integer));
        break;
    case kInsertLong:
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, static_cast<long>(value.integer));
        break;
    case kInsertLongLong:
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, value.integer);
        break;
    case kInsertDouble:
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, value.real);
        break;
    case kInsertString:
    {
        const char* text = value.pointer != nullptr ? static_cast<const char*>(value.pointer) : "(null)";
        // Measures first, so text of any length is kept whole: what does not fit the stack buffer
        // is printed straight into a string of the measured size.
        const int needed = std::snprintf(nullptr, 0, format.printfFormat, text);
        if (needed >= static_cast<int>(sizeof(buffer)))
        {
            EngineString long_text;
            long_text.resize(static_cast<std::size_t>(needed));
            // The measured length leaves out the terminating zero, but snprintf's size includes
            // it, hence the + 1.
            std::snprintf(long_text.data(), static_cast<std::size_t>(needed) + 1, format.printfFormat, text);
            out += long_text;
            return;
        }
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, text);
        break;
    }
    case kInsertPointer:
        written = std::snprintf(buffer, sizeof(buffer), format.printfFormat, value.pointer);
        break;
    case kInsertUnused:
        break;
    }
    // snprintf returns the length it wanted, not what it stored. A number with width 600 reports
    // 600, but only 511 characters are in the buffer, so the count is capped. A negative result
    // appends nothing.
    if (written > 0)
        out.append(buffer, static_cast<std::size_t>(written) < sizeof(buffer) ? written : sizeof(buffer) - 1);
}

// First pass: every insert's format (an insert used twice keeps its first format).
bool CollectInsertFormats(const char* text, InsertFormat* formats, int& highest)
{
    highest = 0;
    for (const char* cursor = text; *cursor != '\0';)
    {
        if (*cursor++ != '%')
            continue;
        if (*cursor < '1' || *cursor > '9')
        {
            // Skips the character after '%', so the second '%' of "%%1" does not start an insert.
            if (*cursor != '\0')
                ++cursor;
            continue;
        }
        int index = 0;
        InsertFormat format{};
        if (!ParseInsert(cursor, index, format))
            return false;
        if (formats[index].kind == kInsertUnused)
            formats[index] = format;
        if (index > highest)
            highest = index;
    }
    return true;
}

bool AppendEscape(EngineString& out, char escape)
{
    switch (escape)
    {
    case 'n': out += "\r\n"; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case '%': case ' ': case '.': case '!': out += escape; return true;
    // The caller gives up the whole text on an unknown escape.
    default: return false;
    }
}
} // namespace

void SetClipboardText(const char* utf8)
{
    // Null is turned into empty text.
    SystemSetClipboardText(utf8 != nullptr ? utf8 : "");
}

EngineString GetClipboardText()
{
    return SystemGetClipboardText();
}

bool ComputeHash(HashAlgorithm algorithm, std::uint8_t* digest, const void* data, std::size_t size)
{
    switch (algorithm)
    {
    case kHashMD5:
        SystemMD5(data, size, digest);
        return true;
    case kHashSHA1:
        SystemSHA1(data, size, digest);
        return true;
    default:
        // The digest is left untouched here.
        return false;
    }
}

bool ComputeMD5(const void* data, std::size_t size, std::uint8_t digest[16])
{
    return ComputeHash(kHashMD5, digest, data, size);
}

void FormatSystemMessage(EngineString& out, const char* messageTemplate, ...)
{
    out.clear();
    InsertFormat formats[kMaxInserts + 1] = {};
    int highest = 0;
    // The output is already cleared, so a null template or a malformed insert gives empty text
    // before any argument is read.
    if (messageTemplate == nullptr || !CollectInsertFormats(messageTemplate, formats, highest))
        return;

    InsertValue values[kMaxInserts + 1] = {};
    va_list arguments;
    va_start(arguments, messageTemplate);
    // For "%2 %1!d!" this reads an int and then a pointer, although %2 is printed first.
    for (int i = 1; i <= highest; ++i)
    {
        switch (formats[i].kind)
        {
        case kInsertInt: values[i].integer = va_arg(arguments, int); break;
        case kInsertLong: values[i].integer = va_arg(arguments, long); break;
        case kInsertLongLong: values[i].integer = va_arg(arguments, long long); break;
        case kInsertDouble: values[i].real = va_arg(arguments, double); break;
        // An unused number still takes its argument slot, as a pointer-sized value.
        case kInsertString: case kInsertPointer: case kInsertUnused:
            values[i].pointer = va_arg(arguments, const void*);
            break;
        }
    }
    va_end(arguments);

    for (const char* cursor = messageTemplate; *cursor != '\0';)
    {
        const char* percent = std::strchr(cursor, '%');
        if (percent == nullptr)
        {
            out += cursor;
            break;
        }
        out.append(cursor, static_cast<std::size_t>(percent - cursor));
        cursor = percent + 1;
        // Only a '0' directly after '%' ends the text, so "%10" is still insert ten. What was
        // written so far is kept.
        if (*cursor == '0')
            return;
        if (*cursor >= '1' && *cursor <= '9')
        {
            int index = 0;
            InsertFormat format{};
            // The first walk accepted this same text, so the result needs no check. The format is
            // this occurrence's own while the value is shared: "%1!d! %1!x!" prints 255 as "255
            // ff".
            ParseInsert(cursor, index, format);
            AppendInsert(out, format, values[index]);
            continue;
        }
        // A '%' at the very end counts as malformed, like an unknown escape, and the partial text
        // is discarded.
        if (*cursor == '\0' || !AppendEscape(out, *cursor))
        {
            out.clear();
            return;
        }
        ++cursor;
    }
}
