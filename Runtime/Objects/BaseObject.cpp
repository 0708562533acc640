/*
 * Keeps the process-wide registry of live objects: a map from instance ID to object pointer, with
 * a lock, a countdown for runtime IDs and a count of removals. An object gets its ID and cached
 * class ID before entering the map; lookups search the map first and may fall back to reading a
 * file object through hooks. Deletion goes the other way: listeners, removal from the map,
 * destructor, release of the memory. Functions named NoLock take no lock themselves, so their
 * caller holds it or has the map alone. CreateObjectRegistry must run first, since nothing here
 * tests the map pointer for null.
 */
#include "Runtime/Objects/BaseObject.h"

#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <algorithm>
#include <atomic>

namespace
{
// The wanted minimum that gives the map its first 131,072 buckets.
constexpr std::size_t kInitialInstanceIDBuckets = 0x20000;
// Counted down before use, so the first runtime ID of a new registry is -10 - 2 = -12.
constexpr std::int32_t kFirstRuntimeCounter = -10;
constexpr std::int32_t kReservedRuntimeCounter = -10000;

// Recursive, because listeners and destructors run while DeleteObjectLocked holds it and may call
// a locking function again.
Mutex g_RegistryLock;
InstanceIDMap* g_InstanceIDMap = nullptr;
// The last runtime ID handed out, not the next one. It is a plain integer, so a thread changes it
// only under the lock or while it has the map alone.
std::int32_t g_RuntimeInstanceIDCounter = kFirstRuntimeCounter;
bool g_DisableImmediateDestruction = false;
// Written by the thread that unregisters (under the registry lock or alone with the map), read
// without the lock by the main thread.
std::atomic<std::uint64_t> g_UnregisteredObjectCount{0};

void InsertIntoMap(Object* object)
{
    g_InstanceIDMap->Insert(object->GetInstanceID(), object);
}

// Steps of 2 give -12, -14, -16 and so on, so runtime IDs stay even and below zero. The class bits
// are written before the insertion, because a search by class reads them from the objects in the
// map.
void AllocateRuntimeID(Object* object)
{
    g_RuntimeInstanceIDCounter -= 2;
    object->SetInstanceID(g_RuntimeInstanceIDCounter);
    object->CacheClassID();
    InsertIntoMap(object);
}

// Frees under the label stored in the object, so the memory must have been allocated under the
// label its constructor received. The map is left alone: a registered object goes through
// UnregisterObject first.
void DestroyAndRelease(Object* object)
{
    // The label lives in the object; read it before the destructor runs.
    const MemoryLabel label = object->GetMemoryLabel();
    // Destructors may call out to scripts (an asset tells its users it goes): the scripts' wrapper
    // stops reaching the object first, so a script cannot destroy it a second time from there.
    if (void* wrapper = object->GetManagedWrapper())
        if (const ManagedWrapperHooks* hooks = GetManagedWrapperHooks(); hooks && hooks->clearWrapperPointer)
            hooks->clearWrapperPointer(wrapper);
    object->~Object();
    MORVO_FREE(label, object);
}
} // namespace

// The instance ID and the class bits start at 0 and are filled in at registration. The class
// cannot be cached here, since a virtual call inside this constructor would reach Object's own
// GetClassIDVirtual and not the derived one.
Object::Object(MemoryLabel label, ObjectCreationMode mode)
    : m_InstanceID(0), m_Flags(static_cast<std::uint32_t>(label) & kLabelMask), m_EventList(nullptr),
      m_WrapperHandle(0), m_ManagedWrapper(nullptr)
{
    (void)mode;
    // Heap allocators answer a block for the object's address; the temporary allocators do not.
    MemoryAllocator* allocator = GetMemorySystem().AllocatorForLabel(label);
    if (allocator != nullptr && allocator->HeaderOf(this) != nullptr)
        m_Flags |= kHeapBlockBit;
}

// Gives back the wrapper's handle, which DestroyAndRelease leaves in place when it clears the
// wrapper's pointer.
Object::~Object()
{
    SetManagedWrapper(nullptr);
}

void Object::VirtualRedirectTransfer(SafeBinaryRead&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryRead<true>&) {}
void Object::VirtualRedirectTransfer(ProxyTransfer&) {}
void Object::VirtualRedirectTransfer(RemapPPtrTransfer&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryRead<false>&) {}
void Object::VirtualRedirectTransfer(StreamedBinaryWrite<false>&) {}

// Only the low four bits are kept, and the neighbouring fields stay as they are: flags 0x13 become
// 3, stored as 3 << 15 = 0x18000.
void Object::SetHideFlags(int flags)
{
    m_Flags = (m_Flags & ~kHideFlagsMask) | ((static_cast<std::uint32_t>(flags) & 0xFu) << kHideFlagsShift);
}

void Object::SetPersistent(bool persistent)
{
    m_Flags = persistent ? (m_Flags | kPersistentBit) : (m_Flags & ~kPersistentBit);
}

const char* Object::GetClassName() const
{
    return ClassIDToName(GetClassID()).CStr();
}

// Reads the class ID cached in the flag word, so the answer means something only once the object
// has been registered.
bool Object::IsDerivedFromClass(int baseClassID) const
{
    return ClassDerivesFrom(GetClassID(), baseClassID);
}

void Object::SetManagedWrapper(void* managedObject)
{
    const ManagedWrapperHooks* hooks = GetManagedWrapperHooks();
    if (managedObject != nullptr)
    {
        m_WrapperHandle = hooks && hooks->newPinnedHandle ? hooks->newPinnedHandle(managedObject) : 0;
        m_ManagedWrapper = managedObject;
        return;
    }
    // A second call with null ends here, so the destructor can drop the wrapper without asking
    // whether it was dropped before.
    if (m_ManagedWrapper == nullptr)
        return;
    if (hooks && hooks->clearWrapperPointer)
        hooks->clearWrapperPointer(m_ManagedWrapper);
    // The handle goes last, so that it still holds the managed object while the hook above works
    // on it. A handle of 0 means none was made.
    if (hooks && hooks->freeHandle && m_WrapperHandle != 0)
        hooks->freeHandle(m_WrapperHandle);
    m_WrapperHandle = 0;
    m_ManagedWrapper = nullptr;
}

void Object::AddEvent(ObjectEventCallback callback, void* userData)
{
    m_EventList = PushEventEntry(m_EventList, callback, userData);
}

void Object::RemoveEvent(ObjectEventCallback callback, void* userData)
{
    m_EventList = RemoveEventEntry(m_EventList, callback, userData);
}

bool Object::HasEvent(ObjectEventCallback callback, void* userData) const
{
    return FindEventEntry(m_EventList, callback, userData);
}

void Object::InvokeEvent(int eventKind)
{
    InvokeEventEntries(m_EventList, this, eventKind);
}

// UnregisterObject calls this while the object is still in the map. Clearing the head at the end
// keeps the freed entries from being walked again and makes a second call do nothing.
void Object::InvokeDestroyedAndFreeEvents()
{
    if (m_EventList == nullptr)
        return;
    InvokeEventEntries(m_EventList, this, kObjectEventDestroyed);
    FreeEventList(m_EventList);
    m_EventList = nullptr;
}

Object* Object::AllocateAndRegisterInstanceID(Object* object)
{
    MutexLock lock(g_RegistryLock);
    AllocateRuntimeID(object);
    return object;
}

Object* Object::AllocateAndRegisterInstanceIDNoLock(Object* object)
{
    AllocateRuntimeID(object);
    return object;
}

void Object::RegisterInstanceIDLocked(Object* object)
{
    MutexLock lock(g_RegistryLock);
    RegisterInstanceIDNoLock(object);
}

// Keeps the ID the object already carries and does not touch the runtime counter.
void Object::RegisterInstanceIDNoLock(Object* object)
{
    object->CacheClassID();
    InsertIntoMap(object);
}

// No lock is taken, so the caller keeps other threads from changing the map during the walk.
int Object::FindAllDerivedObjects(int classID, dynamic_array<std::int32_t>* result, bool sorted)
{
    int count = 0;
    const std::size_t start = result ? result->size() : 0;
    g_InstanceIDMap->ForEach([&](std::int32_t id, Object* object) {
        if (!object->IsDerivedFromClass(classID))
            return;
        ++count;
        if (result)
            result->push_back(id);
    });
    // Only the part appended here is sorted: an array holding 5 that gains -12 and -14 ends as 5,
    // -14, -12.
    if (result && sorted && count > 0)
        std::sort(result->begin() + start, result->end());
    return count;
}

int Object::FindAllDerivedObjectPointers(int classID, dynamic_array<Object*>* result, bool sorted)
{
    int count = 0;
    const std::size_t start = result ? result->size() : 0;
    g_InstanceIDMap->ForEach([&](std::int32_t, Object* object) {
        if (!object->IsDerivedFromClass(classID))
            return;
        ++count;
        if (result)
            result->push_back(object);
    });
    if (result && sorted && count > 0)
    {
        // Compares IDs rather than addresses, so the order matches that of FindAllDerivedObjects.
        std::sort(result->begin() + start, result->end(),
                  [](const Object* a, const Object* b) { return a->GetInstanceID() < b->GetInstanceID(); });
    }
    return count;
}

// The label is given twice: once for the allocation and once to the constructor, which stores it
// so that DestroyAndRelease can free the block under the same label.
Object* ProduceEditorExtension(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(EditorExtension, label)(label, mode);
}

// Lets a caller keep the lock across several NoLock calls. Each call needs its own
// UnlockInstanceIDMap on the same thread.
void LockInstanceIDMap()
{
    g_RegistryLock.Lock();
}

void UnlockInstanceIDMap()
{
    g_RegistryLock.Unlock();
}

// Only moves the counter down: from -500 it jumps to -10000 and the next ID is -10002, while a
// counter at -12000 stays, so that IDs already given out do not come round again.
void ReserveRuntimeInstanceIDs()
{
    MutexLock lock(g_RegistryLock);
    if (g_RuntimeInstanceIDCounter > kReservedRuntimeCounter)
        g_RuntimeInstanceIDCounter = kReservedRuntimeCounter;
}

void ReserveInstanceIDMapRoom(std::size_t objectCount)
{
    // The main thread reads the map without the lock, so only it may move the buckets outside
    // an insertion it makes itself.
    if (!CurrentThreadIsMainThread())
        return;
    // Other threads search and insert under the lock, so the main thread needs it too while the
    // buckets move.
    MutexLock lock(g_RegistryLock);
    g_InstanceIDMap->Reserve(objectCount);
}

std::int32_t GetRuntimeInstanceIDCounter()
{
    return g_RuntimeInstanceIDCounter;
}

// The ID is the key for the erase, so it is set to 0 only afterwards. The object stays allocated;
// destroying it is left to the caller.
void UnregisterObject(Object* object)
{
    // Listeners run while the ID still finds the object.
    object->InvokeDestroyedAndFreeEvents();
    g_InstanceIDMap->Erase(object->GetInstanceID());
    object->SetInstanceID(0);
    // Unregistering is serialised, so a plain store of the next count suffices.
    g_UnregisteredObjectCount.store(g_UnregisteredObjectCount.load(std::memory_order_relaxed) + 1,
                                    std::memory_order_relaxed);
}

std::uint64_t GetUnregisteredObjectCount()
{
    return g_UnregisteredObjectCount.load(std::memory_order_relaxed);
}

Object* FindObjectByInstanceID(std::int32_t instanceID)
{
    return g_InstanceIDMap->Find(instanceID);
}

// The lock covers only the search. After the return another thread may delete the object, so the
// caller needs its own reason to know that it lives.
Object* FindObjectByInstanceIDLocked(std::int32_t instanceID)
{
    MutexLock lock(g_RegistryLock);
    return g_InstanceIDMap->Find(instanceID);
}

namespace
{
// Kept out of line: the lookups of live objects, by far the most frequent, should not carry it.
[[gnu::noinline]] Object* ReadObjectByInstanceID(std::int32_t instanceID)
{
    // A runtime object that is gone stays gone; only file objects can come back.
    if (instanceID <= 0)
        return nullptr;
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    if (hooks == nullptr || hooks->readObject == nullptr)
        return nullptr;
    return hooks->readObject(instanceID);
}

// Every reference dereference comes here: the map search is inlined into each entry point, so
// a lookup is one call with no further call on a hit.
inline Object* FindOrReadObject(std::int32_t instanceID)
{
    if (Object* object = g_InstanceIDMap->Find(instanceID))
        return object;
    return ReadObjectByInstanceID(instanceID);
}
} // namespace

// A positive ID that is not in the map may load its object through the read hook, so this call can
// cost far more than a search.
Object* InstanceIDToObject(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    return FindOrReadObject(instanceID);
}

// Leaves out the early test for 0. A 0 that the map does not hold still ends as null, because
// ReadObjectByInstanceID refuses IDs that are not positive.
Object* InstanceIDToObjectVariant(std::int32_t instanceID)
{
    return FindOrReadObject(instanceID);
}

Object* InstanceIDToObjectThreadSafe(std::int32_t instanceID)
{
    if (CurrentThreadIsMainThread())
        return InstanceIDToObject(instanceID);
    // The lock is released again before the threaded read below, so this function does not hold up
    // other lookups while a file is read.
    if (Object* object = FindObjectByInstanceIDLocked(instanceID))
        return object;
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    if (instanceID == 0 || hooks == nullptr || hooks->readObjectThreaded == nullptr)
        return nullptr;
    return hooks->readObjectThreaded(instanceID);
}

bool IsObjectAvailable(std::int32_t instanceID)
{
    if (instanceID != 0 && FindObjectByInstanceID(instanceID) != nullptr)
        return true;
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    return hooks && hooks->isInstanceIDAvailable && hooks->isInstanceIDAvailable(instanceID);
}

// With only -12 live, the array 0, -12, 10002 becomes 0, 0, 10002: what remains are the IDs still
// without an object.
void ClearLoadedInstanceIDs(std::int32_t* instanceIDs, int count)
{
    for (int i = 0; i < count; ++i)
    {
        if (instanceIDs[i] != 0 && FindObjectByInstanceID(instanceIDs[i]) != nullptr)
            instanceIDs[i] = 0;
    }
}

Object* InstanceIDToObjectChecked(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::Object))
        return nullptr;
    return object;
}

void DeleteObject(Object* object)
{
    if (object == nullptr)
        return;
    if (object->IsPersistent())
    {
        // This comes before the deletion because the hook is given the instance ID, which
        // UnregisterObject sets to 0.
        const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
        if (hooks && hooks->makeObjectUnpersistent)
            hooks->makeObjectUnpersistent(object->GetInstanceID(), 1);
    }
    DeleteObjectLocked(object);
}

void DeleteObjectByInstanceID(std::int32_t instanceID)
{
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    if (hooks && hooks->makeObjectUnpersistent)
        hooks->makeObjectUnpersistent(instanceID, 0);
    // Search and deletion share one lock, so no other locking thread can remove the object in
    // between. An ID without a live object is not loaded just to be destroyed.
    MutexLock lock(g_RegistryLock);
    if (Object* object = FindObjectByInstanceID(instanceID))
        DeleteObjectNoLock(object);
}

void DeleteObjectNoLock(Object* object)
{
    if (object == nullptr)
        return;
    UnregisterObject(object);
    DestroyAndRelease(object);
}

// The lock is held through listeners, destructor and release, so locked lookups on other threads
// wait for the whole deletion.
void DeleteObjectLocked(Object* object)
{
    MutexLock lock(g_RegistryLock);
    DeleteObjectNoLock(object);
}

// Does not erase the object from the map; used on a registered object, it would leave its ID
// pointing at freed memory.
void DestroyAndFreeObject(Object* object)
{
    if (object != nullptr)
        DestroyAndRelease(object);
}

// Returns the value just set, not the previous one; a caller that wants to restore the old state
// reads it first.
bool SetDisableImmediateDestruction(bool disable)
{
    g_DisableImmediateDestruction = disable;
    return disable;
}

bool GetDisableImmediateDestruction()
{
    return g_DisableImmediateDestruction;
}

void CreateObjectRegistry()
{
    g_RuntimeInstanceIDCounter = kFirstRuntimeCounter;
    CreateClassRegistryTables();
    g_InstanceIDMap = MORVO_NEW(InstanceIDMap, kMemBaseObject)(kInitialInstanceIDBuckets, kMemSTL);
}

// Undoes CreateObjectRegistry in reverse order, the map before the class tables.
void DestroyObjectRegistry()
{
    MORVO_DELETE(g_InstanceIDMap, kMemBaseObject);
    g_InstanceIDMap = nullptr;
    DestroyClassRegistryTables();
}

InstanceIDMap* GetInstanceIDMap()
{
    return g_InstanceIDMap;
}
