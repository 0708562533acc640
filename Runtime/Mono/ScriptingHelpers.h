#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

// Small operations on managed values shared by the bindings, field serialization and exception
// logging. All of them run on threads attached to the runtime.

// Whether the calling thread is known to the runtime. The runtime's current-thread query asserts on
// threads it does not know, so the thread's current domain answers instead.
bool IsCurrentThreadAttachedToManagedRuntime();
// Refused with "Thread is not attached to scripting runtime" on a thread the runtime does not know.
MonoObject* InvokeManagedMethod(MonoMethod* method, void* target, void** arguments, MonoObject** exception);
void CallDefaultConstructor(MonoObject* managed, MonoObject** exception);
void ConstructManagedObject(MonoObject* managed);
// owner points at a managed object, or (ownerIsObject false) at the raw data of a value type.
MonoObject* GetOrCreateFieldObject(MonoClassField* field, void* owner, bool ownerIsObject, bool store);

MonoArray* NewManagedArray2D(MonoClass* elementClass, std::uint32_t length0, std::uint32_t length1);
MonoArray* NewManagedArray3D(MonoClass* elementClass, std::uint32_t length0, std::uint32_t length1,
                             std::uint32_t length2);

MonoString* ManagedStringFromUTF16(const std::uint16_t* text);
MonoString* ManagedStringFromEngineStringChars(const EngineString& text);
bool IsASCII16(const std::uint16_t* units, int count);
// Stops at the first unit above 127 (answering false), leaving what was copied so far.
bool CopyASCII16(char* destination, const std::uint16_t* units, int count);

MonoReflectionType* ManagedTypeObject(MonoClass* klass);
MonoClass* ClassOfType(MonoType* type);
bool ClassHasAttribute(MonoClass* klass, MonoClass* attribute);
bool FieldHasAttribute(MonoClass* klass, MonoClassField* field, MonoClass* attribute);
bool IsGenericList(MonoClass* klass);
MonoClassField* GenericListItemsField(MonoClass* klass);
MonoClass* FieldClass(MonoClassField* field);
// A field of a class by name; null when the class or the field is missing.
MonoClassField* FindManagedField(MonoClass* klass, const char* name);
// Writes a field of a value-type element whose raw data (without object header) starts at data:
// references go through the collector's write barrier, plain values are copied.
void StoreManagedReference(char* data, MonoClassField* field, MonoObject* value);
void StoreManagedValue(char* data, MonoClassField* field, const void* value, std::size_t size);
inline bool IsPublicField(std::uint32_t fieldFlags) { return (fieldFlags & 0xF) == 6; }
bool IsBoxedTrue(MonoObject* boxed);
EngineString UnsupportedEnumTypeMessage(MonoClassField* field);

// The file and line of a managed stack trace: the first "(at file:line)" entry, unless it names an
// absolute path outside the working directory and a later entry names a relative one.
bool PickStackTraceLocation(const char* stackTrace, int& line, EngineString& file);

// Non-main threads that run managed code attach through this table of four entries.
namespace ManagedThreadRegistry
{
// The calling thread's ID, or 0 when all entries are taken.
std::uint64_t Attach(MonoDomain* domain);
bool Detach();
constexpr int kCapacity = 4;
} // namespace ManagedThreadRegistry

MonoClass* GetEngineClassOptional(const char* className, bool optional);
MonoObject* WrapperForInstanceIDLoading(std::int32_t instanceID, bool load);
