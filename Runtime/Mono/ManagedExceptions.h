#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

// Raising managed exceptions from bindings. None returns: the runtime unwinds straight back into
// managed code without running native destructors, so callers hold no lock and no object with a
// destructor when they raise. Messages are formatted on the stack (at most 5,119 characters).
[[noreturn]] void RaiseNamedManagedException(const char* nameSpace, const char* className, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void RaiseManagedNullReference();
[[noreturn]] void RaiseManagedNullReferenceWithMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseIfNullArgument(const void* pointer);
[[noreturn]] void RaiseManagedArgumentException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseManagedIndexOutOfRange(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseManagedSecurityException(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void RaiseManagedMorvoException(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Strings: never null towards the bindings.
MonoString* ManagedStringFromCString(const char* text);
MonoString* ManagedStringFromEngineString(const EngineString& text);
MonoString* ManagedStringFromChars(const char* characters, int length);
EngineString EngineStringFromManaged(MonoString* text);
// Length in UTF-16 code units.
std::int32_t ManagedStringLength(MonoString* text);
const std::uint16_t* ManagedStringChars(MonoString* text);

// A binding's string argument as the runtime hands it over.
struct ManagedStringArgument
{
    MonoString* str;
    // The text ends at the first U+0000.
    EngineString ToEngineString() const;
    std::int32_t Length() const;
};

// Arrays. Bindings test indices against the length themselves.
std::uint32_t ManagedArrayLength(MonoArray* array);
inline void* ManagedArrayElementAddress(MonoArray* array, std::uint32_t index, std::uint32_t elementSize)
{
    return reinterpret_cast<char*>(array) + g_ManagedLayout.arrayDataOffset + std::size_t(index) * elementSize;
}
inline MonoObject** ManagedArrayReferenceAddress(MonoArray* array, std::uint32_t index)
{
    return static_cast<MonoObject**>(ManagedArrayElementAddress(array, index, sizeof(MonoObject*)));
}
inline MonoObject* ManagedArrayGetReference(MonoArray* array, std::uint32_t index)
{
    return *ManagedArrayReferenceAddress(array, index);
}
// Stores through the collector's write barrier.
MonoObject** ManagedArraySetReference(MonoArray* array, std::uint32_t index, MonoObject* value);

struct ManagedExceptionInfo
{
    EngineString message;
    EngineString stackTrace;
    EngineString rawStackTrace;
    std::int32_t errorNumber = 0;
    EngineString file;
    std::int32_t line = -1;
};

ManagedExceptionInfo ExtractManagedExceptionInfo(MonoObject* exception);
// Logs an exception that escaped a call into scripts, with the context object's instance ID.
void LogManagedException(MonoObject* exception, std::int32_t contextInstanceID, const char* prefix);

// The log mode of a logged managed exception.
constexpr int kManagedExceptionLogMode = 0x20104;
