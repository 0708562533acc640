#pragma once

#include <cstdint>

class Object;

// Seams to subsystems that sit above the object core. Each is a process-wide record of functions
// that its owner installs at start-up; a null record (or member) means the owner is absent and the
// object core behaves as if nothing could be loaded or wrapped.

// The persistent object manager: loads objects of serialized files on demand.
struct PersistentObjectManagerHooks
{
    // Loads the object of a mapped instance ID and wakes it with AwakeAfterLoad mode 1; null when
    // the ID is not mapped or the file cannot deliver it.
    Object* (*readObject)(std::int32_t instanceID);
    // The same for threads other than the main thread.
    Object* (*readObjectThreaded)(std::int32_t instanceID);
    // Whether a file mapping exists for the ID and its file is open.
    bool (*isInstanceIDAvailable)(std::int32_t instanceID);
    // Drops the ID's file mapping; mode 1 when the object is being destroyed, else 0.
    void (*makeObjectUnpersistent)(std::int32_t instanceID, int mode);
};

void SetPersistentObjectManagerHooks(const PersistentObjectManagerHooks* hooks);
const PersistentObjectManagerHooks* GetPersistentObjectManagerHooks();

// The scripting bridge: keeps managed wrappers alive and cuts their link to the native object.
struct ManagedWrapperHooks
{
    std::uint32_t (*newPinnedHandle)(void* managedObject);
    void (*freeHandle)(std::uint32_t handle);
    void (*clearWrapperPointer)(void* managedObject);
};

void SetManagedWrapperHooks(const ManagedWrapperHooks* hooks);
const ManagedWrapperHooks* GetManagedWrapperHooks();
