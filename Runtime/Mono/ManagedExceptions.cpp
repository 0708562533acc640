/*
 * Carries errors, strings and arrays across the border between native bindings and the managed
 * runtime. The raising functions format a message on the stack, create the exception by class name
 * and hand it to the runtime, which does not return. The string and array functions read managed
 * objects directly at the offsets in g_ManagedLayout, and conversions to managed strings fall back
 * to the empty string. For an exception that escaped a script, a managed helper extracts message
 * and stack trace, and the result is logged with the file and line picked from that trace.
 */
#include "Runtime/Mono/ManagedExceptions.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptStackGuard.h"
#include "Runtime/Mono/ScriptingHelpers.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Messages are cut to 5,119 characters.
constexpr int kRaiseMessageBufferSize = 5120;
// The longest string, in UTF-16 units, that is first tried as plain ASCII in a stack buffer.
constexpr int kFastPathMaximumLength = 256;

[[noreturn]] void RaiseInImage(MonoImage* image, const char* nameSpace, const char* className, const char* message)
{
    MonoException* exception = MONO(mono_exception_from_name_msg)(image, nameSpace, className, message);
    MONO(mono_raise_exception)(exception);
    // The runtime unwinds into managed code and never comes back here.
    std::abort();
}

[[noreturn]] void RaiseFormatted(MonoImage* image, const char* nameSpace, const char* className, const char* format,
                                 va_list arguments)
{
    char message[kRaiseMessageBufferSize];
    std::vsnprintf(message, sizeof(message), format, arguments);
    RaiseInImage(image, nameSpace, className, message);
}

// The stock runtime replaces malformed sequences instead of refusing them; bindings expect the
// empty string for text that is not UTF-8.
bool IsWellFormedUTF8(const char* text)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    while (*bytes != 0)
    {
        const unsigned char lead = *bytes;
        int trailing = 0;
        std::uint32_t codePoint = 0;
        // 0xC0 and 0xC1 could only start an overlong form, and 0xF5 upwards would pass U+10FFFF,
        // so these leads are refused along with stray continuation bytes 0x80 to 0xBF.
        if (lead < 0x80)
            trailing = 0, codePoint = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            trailing = 1, codePoint = lead & 0x1F;
        else if (lead >= 0xE0 && lead <= 0xEF)
            trailing = 2, codePoint = lead & 0x0F;
        else if (lead >= 0xF0 && lead <= 0xF4)
            trailing = 3, codePoint = lead & 0x07;
        else
            return false;
        for (int index = 1; index <= trailing; ++index)
        {
            // The terminating NUL fails this test too, so a sequence cut off by the end of the
            // text is refused before anything behind the NUL is read.
            if ((bytes[index] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            codePoint = (codePoint << 6) | (bytes[index] & 0x3F);
        }
        // Indexed by the number of trailing bytes, this gives the smallest code point that needs
        // that many. E0 80 80 decodes to 0, which is below 0x800, so it is refused as overlong;
        // encoded surrogates are refused as well.
        static const std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[trailing] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        bytes += trailing + 1;
    }
    return true;
}

MonoString* EmptyManagedString()
{
    return MONO(mono_string_new_len)(MONO(mono_domain_get)(), "", 0);
}
} // namespace

// Needs a variadic function whose last named parameter is called format. It declares a local, so
// it can stand once in a scope, and control does not continue past it.
#define MORVO_RAISE_FORMATTED(image, nameSpace, className)          \
    va_list arguments;                                              \
    va_start(arguments, format);                                    \
    RaiseFormatted((image), (nameSpace), (className), format, arguments)

void RaiseNamedManagedException(const char* nameSpace, const char* className, const char* format, ...)
{
    MORVO_RAISE_FORMATTED(MONO(mono_get_corlib)(), nameSpace, className);
}

void RaiseManagedNullReference()
{
    RaiseInImage(MONO(mono_get_corlib)(), "System", "NullReferenceException", "");
}

void RaiseManagedNullReferenceWithMessage(const char* format, ...)
{
    MORVO_RAISE_FORMATTED(MONO(mono_get_corlib)(), "System", "NullReferenceException");
}

// Returns normally for a non-null pointer, unlike the other raising functions here.
void RaiseIfNullArgument(const void* pointer)
{
    if (pointer == nullptr)
        RaiseInImage(MONO(mono_get_corlib)(), "System", "NullReferenceException", "(null)");
}

void RaiseManagedArgumentException(const char* format, ...)
{
    MORVO_RAISE_FORMATTED(MONO(mono_get_corlib)(), "System", "ArgumentException");
}

void RaiseManagedIndexOutOfRange(const char* format, ...)
{
    MORVO_RAISE_FORMATTED(MONO(mono_get_corlib)(), "System", "IndexOutOfRangeException");
}

void RaiseManagedSecurityException(const char* format, ...)
{
    MORVO_RAISE_FORMATTED(MONO(mono_get_corlib)(), "System.Security", "SecurityException");
}

void RaiseManagedMorvoException(const char* format, ...)
{
    MonoManager* manager = FetchMonoManager();
    // The class is looked up in the image of assembly 0, whereas the other raising functions use
    // the core library.
    MonoImage* engineImage = manager != nullptr ? manager->GetAssemblyImage(0) : nullptr;
    MORVO_RAISE_FORMATTED(engineImage, "MorvoEngine", "MorvoException");
}

#undef MORVO_RAISE_FORMATTED

MonoString* ManagedStringFromCString(const char* text)
{
    // Null text, malformed text and a null result from the runtime all end in the empty managed
    // string.
    MonoString* result = text != nullptr && IsWellFormedUTF8(text) ? MONO(mono_string_new_wrapper)(text) : nullptr;
    return result != nullptr ? result : EmptyManagedString();
}

MonoString* ManagedStringFromEngineString(const EngineString& text)
{
    return ManagedStringFromCString(text.c_str());
}

MonoString* ManagedStringFromChars(const char* characters, int length)
{
    // The length is tested before the cast, as -1 would otherwise turn into 4,294,967,295. The
    // bytes are not checked for valid UTF-8 here, unlike in ManagedStringFromCString.
    MonoString* result = characters != nullptr && length >= 0
                             ? MONO(mono_string_new_len)(MONO(mono_domain_get)(), characters,
                                                         static_cast<std::uint32_t>(length))
                             : nullptr;
    return result != nullptr ? result : EmptyManagedString();
}

// Reads the field straight from the object without a null test, as ManagedStringChars does, so
// callers pass a real string.
std::int32_t ManagedStringLength(MonoString* text)
{
    return *reinterpret_cast<const std::int32_t*>(reinterpret_cast<const char*>(text) +
                                                  g_ManagedLayout.stringLengthOffset);
}

// The pointer leads into the managed object itself and is no copy, so it must not be used after
// the string has gone.
const std::uint16_t* ManagedStringChars(MonoString* text)
{
    return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const char*>(text) +
                                                  g_ManagedLayout.stringCharsOffset);
}

EngineString EngineStringFromManaged(MonoString* text)
{
    if (text == nullptr)
        return EngineString();
    const std::int32_t length = ManagedStringLength(text);
    if (length <= kFastPathMaximumLength)
    {
        char ascii[kFastPathMaximumLength];
        // The view carries its length, so 256 characters fill the buffer without needing a
        // terminator. If the copy is refused, the full conversion below starts over from the
        // managed string.
        if (CopyASCII16(ascii, ManagedStringChars(text), length))
            return EngineString(std::string_view(ascii, static_cast<std::size_t>(length)));
    }
    // A lone surrogate (text cut inside a pair) becomes U+FFFD: refused, it used to empty the whole
    // text, so names collided, keys of "" were written and paths pointed at their folder. The text
    // ends at the first NUL, as it did.
    const std::uint16_t* units = ManagedStringChars(text);
    int count = 0;
    while (count < length && units[count] != 0)
        ++count;
    EngineString result;
    AppendUTF16AsUTF8(units, count, result);
    return result;
}

EngineString ManagedStringArgument::ToEngineString() const
{
    // Rebuilding from c_str() cuts the text at the first NUL, which a conversion by length can
    // carry along.
    EngineString text = EngineStringFromManaged(str);
    return EngineString(text.c_str());
}

std::int32_t ManagedStringArgument::Length() const
{
    return ManagedStringLength(str);
}

// With elements at byte 32 and 8-byte words, the count is read at byte 24. A null array counts as
// empty.
std::uint32_t ManagedArrayLength(MonoArray* array)
{
    if (array == nullptr)
        return 0;
    // The runtime keeps the element count in the machine word right before the elements.
    return static_cast<std::uint32_t>(*reinterpret_cast<const std::uintptr_t*>(
        reinterpret_cast<const char*>(array) + g_ManagedLayout.arrayDataOffset - sizeof(std::uintptr_t)));
}

// The index is not checked here. The store goes through the barrier because a plain write could
// hide the reference from a generational collector.
MonoObject** ManagedArraySetReference(MonoArray* array, std::uint32_t index, MonoObject* value)
{
    MonoObject** address = ManagedArrayReferenceAddress(array, index);
    MONO(mono_gc_wbarrier_set_arrayref)(array, address, value);
    return address;
}

namespace
{
EngineString Utf8OfManaged(MonoString* text)
{
    return EngineString(EngineStringFromManaged(text).c_str());
}
} // namespace

// Without a manager or the helper method the result keeps its defaults: empty texts and line -1.
ManagedExceptionInfo ExtractManagedExceptionInfo(MonoObject* exception)
{
    ManagedExceptionInfo info;
    MonoManager* manager = FetchMonoManager();
    const ManagedMethod* extract =
        manager != nullptr ? manager->GetCommonClasses().Method(kCommon_StackTraceUtility_ExtractStringFromExceptionInternal)
                           : nullptr;
    if (extract == nullptr)
        return info;
    // Out strings live on this stack frame, which the collector scans.
    MonoString* message = nullptr;
    MonoString* stackTrace = nullptr;
    // The runtime's invoke takes a reference argument as the object pointer itself and an out
    // argument as the address of the variable to fill.
    void* arguments[3] = {exception, &message, &stackTrace};
    MonoObject* secondException = nullptr;
    MONO(mono_runtime_invoke)(extract->method, nullptr, arguments, &secondException);
    // The helper threw in turn. That is logged on its own and empty info returned, so
    // LogManagedException still writes an entry, with just the prefix as its message.
    if (secondException != nullptr)
    {
        std::string text = "Couldn't extract exception string from exception (another exception of class '";
        text += MONO(mono_class_get_name)(MONO(mono_object_get_class)(secondException));
        text += "' was thrown while processing the stack trace)";
        ReportLogEntry(text.c_str(), 0, "", 0, kLogModeError);
        return info;
    }
    info.message = Utf8OfManaged(message);
    info.rawStackTrace = Utf8OfManaged(stackTrace);
    if (!info.rawStackTrace.empty())
    {
        PostprocessStackTrace(info.rawStackTrace.c_str(), info.stackTrace);
        int line = -1;
        EngineString file;
        // File and line are taken over together and only on success, so a trace without a usable
        // location leaves line at -1.
        if (PickStackTraceLocation(info.rawStackTrace.c_str(), line, file))
        {
            info.file = file;
            info.line = line;
        }
    }
    return info;
}

// The filter runs first, so an exception it rejects costs no call into managed code. A null or
// empty prefix leaves the message as extracted.
void LogManagedException(MonoObject* exception, std::int32_t contextInstanceID, const char* prefix)
{
    if (!ShouldLogScriptException(exception))
        return;
    ManagedExceptionInfo info = ExtractManagedExceptionInfo(exception);
    EngineString message;
    if (prefix != nullptr && prefix[0] != '\0')
        message += prefix;
    message += info.message;
    ReportLogEntryCore(message.c_str(), info.stackTrace.c_str(), info.rawStackTrace.c_str(), info.errorNumber,
                       info.file.c_str(), info.line, kManagedExceptionLogMode, contextInstanceID);
}
