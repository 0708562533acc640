#pragma once

#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

class Object;

// Reading the native side out of a managed engine object: two loads and a null test.
inline Object* ManagedObjectToNativePointer(MonoObject* managed)
{
    if (managed == nullptr)
        return nullptr;
    return *reinterpret_cast<Object**>(reinterpret_cast<char*>(managed) + g_ManagedLayout.cachedPtrOffset);
}

inline std::int32_t ManagedObjectToInstanceID(MonoObject* managed)
{
    if (managed == nullptr)
        return 0;
    return *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(managed) + g_ManagedLayout.instanceIDOffset);
}

void SetManagedObjectNativePointer(MonoObject* managed, Object* object);
void SetManagedObjectInstanceID(MonoObject* managed, std::int32_t instanceID);

// The per-class-ID runtime vtables (owned by the MonoManager); null entries have no managed class.
void SetClassIDVTableTable(MonoVTable* const* vtables, int count);
MonoObject* NewManagedObjectForClassID(int classID);

MonoObject* WrapperForObject(Object* object);
MonoObject* CreateManagedWrapper(MonoObject* managed, Object* object);
MonoObject* WrapperForInstanceID(std::int32_t instanceID);
Object* InstanceIDToBehaviour(std::int32_t instanceID);
Object* InstanceIDToGameObject(std::int32_t instanceID);
bool CompareBaseObjects(MonoObject* a, MonoObject* b);

MonoObject* NewManagedObject(MonoClass* klass);
// Where the first instance field of the most derived class that declares one sits in an object of
// the class; 0 (the object header) when no class in the chain declares one.
std::uint32_t FirstInstanceFieldOffset(MonoClass* klass);
MonoClass* ManagedObjectGetClass(MonoObject* managed);
bool ManagedClassIsSubclassOf(MonoClass* klass, MonoClass* parent);
MonoReflectionType* ManagedTypeObjectForClass(MonoClass* klass);
void RunDefaultConstructor(MonoObject* managed, MonoObject** exception);

std::uint32_t ManagedGCHandleNew(MonoObject* managed);
MonoObject* ManagedGCHandleTarget(std::uint32_t handle);
void ManagedGCHandleFree(std::uint32_t handle);

// A native record that is not an engine Object keeps one handle slot; its wrapper's first instance
// field holds the slot's address.
MonoObject* WrapperForHandleSlot(std::uint32_t* slot, MonoClass* klass);

// Lets Object keep its wrapper alive with pinned handles and cut the wrapper's native pointer.
void InstallManagedWrapperHooks();

// Internal call bodies.
bool CompareBaseObjectsInternal(MonoObject* a, MonoObject* b);
void EventInitPtrInternal(MonoObject* managedEvent, void* pointer);
// The engine's script base class builds nothing of its own.
void MonoBehaviourConstructorInternal(MonoObject* self);
