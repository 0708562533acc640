#pragma once

// What every binding body relies on: resolving its engine object from the managed wrapper,
// handle objects, managed bools, object arrays and the shared no-op bodies.
//
// Raising a managed exception (ResolveSelf, ResolveHandle and the Raise... helpers included) never
// returns and unwinds without running native destructors. A binding therefore raises only while no
// local with a destructor is alive: no EngineString copy of an argument, no vector, no lock. Read
// what the message needs into a stack buffer inside an inner scope, leave the scope, then raise
// (TagNumberForScripts is the model). The bindings sweep checks that rows raising with a long
// string argument leave the string label's byte count as it was.
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>
#include <vector>

class Object;

// A managed bool crosses as one byte on this ABI (the runtime passes and reads only the low byte).
typedef std::uint8_t ManagedBool;
inline bool FromManagedBool(ManagedBool value)
{
    return value != 0;
}
inline ManagedBool ToManagedBool(bool value)
{
    return value ? 1 : 0;
}

// The engine object of a wrapper when it is alive and of the class (or derived): the cached
// pointer, else the instance-ID lookup (loading an object of a file on demand). Null otherwise;
// never raises.
Object* ManagedToObjectOfClass(MonoObject* managed, int classID);

// Resolving self: the object, or the managed null-reference exception (never returns then).
Object& ResolveSelfObject(MonoObject* self, int classID);
template <typename T>
T& ResolveSelf(MonoObject* self)
{
    return static_cast<T&>(ResolveSelfObject(self, T::kClassID));
}
// An optional object argument: null, instance ID 0, destroyed or of another class all give null.
template <typename T>
T* ResolveOptional(MonoObject* managed)
{
    return static_cast<T*>(ManagedToObjectOfClass(managed, T::kClassID));
}

// Resolving a handle object: the native pointer of its first field, or NullReferenceException
// with the message ("GetRef" unless the class has its own).
void* ResolveHandle(MonoObject* handle, const char* message = "GetRef");
// The handle's first field, without checks (null for a null handle).
void* HandleNativePointer(MonoObject* handle);
void SetHandleNativePointer(MonoObject* handle, void* pointer);

// The managed class registered for a class ID (the engine Object class when none is nearer).
MonoClass* ManagedClassForClassID(int classID);
// A managed array of the element class holding the wrappers of the objects, in order.
MonoArray* CreateManagedArrayOfObjects(const std::vector<Object*>& objects, MonoClass* elementClass);
// The engine assembly's class of that name, or null.
MonoClass* EngineAssemblyClass(const char* className);

// The shared bodies of calls whose work does not exist in this player. They ignore their
// arguments and never resolve self.
namespace NoOpBindings
{
void DoesNothing();
int ReturnsZero();
ManagedBool ReturnsFalse();
ManagedBool ReturnsTrue();
int ReturnsOne();
int ReturnsMinusOne();
float ReturnsZeroFloat();
float ReturnsOneFloat();
} // namespace NoOpBindings
