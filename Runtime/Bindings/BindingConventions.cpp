/*
 * Turns managed wrappers and handle objects into the native pointers behind them, and native
 * objects into managed arrays. ManagedToObjectOfClass answers null on failure and
 * ResolveSelfObject turns that null into an exception; HandleNativePointer and ResolveHandle split
 * the same way. Class lookups ask the MonoManager each time and give null while there is none.
 */
#include "Runtime/Bindings/BindingConventions.h"

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"

Object* ManagedToObjectOfClass(MonoObject* managed, int classID)
{
    if (managed == nullptr)
        return nullptr;
    const std::int32_t instanceID = ManagedObjectToInstanceID(managed);
    if (instanceID == 0)
        return nullptr;
    Object* object = ManagedObjectToNativePointer(managed);
    // Only a wrapper without a cached pointer pays for the ID lookup; the class check below covers
    // both routes.
    if (object == nullptr)
        object = InstanceIDToObject(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(classID))
        return nullptr;
    return object;
}

Object& ResolveSelfObject(MonoObject* self, int classID)
{
    Object* object = ManagedToObjectOfClass(self, classID);
    if (object == nullptr)
        RaiseManagedNullReference();
    return *object;
}

namespace
{
std::uint32_t FirstFieldOffset()
{
    // A handle object's native pointer is its first field, right after the object header.
    return g_ManagedLayout.objectHeaderSize;
}
} // namespace

void* HandleNativePointer(MonoObject* handle)
{
    if (handle == nullptr)
        return nullptr;
    return *reinterpret_cast<void**>(reinterpret_cast<char*>(handle) + FirstFieldOffset());
}

void SetHandleNativePointer(MonoObject* handle, void* pointer)
{
    *reinterpret_cast<void**>(reinterpret_cast<char*>(handle) + FirstFieldOffset()) = pointer;
}

void* ResolveHandle(MonoObject* handle, const char* message)
{
    void* pointer = HandleNativePointer(handle);
    // The message goes through "%s", so a percent sign in it is not read as a format.
    if (pointer == nullptr)
        RaiseManagedNullReferenceWithMessage("%s", message);
    return pointer;
}

MonoClass* ManagedClassForClassID(int classID)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->ClassForClassID(classID) : nullptr;
}

MonoClass* EngineAssemblyClass(const char* className)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->GetEngineClass(className, true) : nullptr;
}

MonoArray* CreateManagedArrayOfObjects(const std::vector<Object*>& objects, MonoClass* elementClass)
{
    // A null class falls back to the engine Object class, as an array cannot be made without an
    // element class.
    if (elementClass == nullptr)
        elementClass = ManagedClassForClassID(ClassID::Object);
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), elementClass, objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        ManagedArraySetReference(array, static_cast<std::uint32_t>(i), WrapperForObject(objects[i]));
    return array;
}

namespace NoOpBindings
{
// These bodies are registered without the main-thread guard, so they must stay free of shared
// state.
void DoesNothing() {}
int ReturnsZero()
{
    return 0;
}
ManagedBool ReturnsFalse()
{
    return 0;
}
ManagedBool ReturnsTrue()
{
    return 1;
}
int ReturnsOne()
{
    return 1;
}
int ReturnsMinusOne()
{
    return -1;
}
float ReturnsZeroFloat()
{
    return 0.0f;
}
float ReturnsOneFloat()
{
    return 1.0f;
}
} // namespace NoOpBindings
