/*
 * Ties native engine objects to the managed objects scripts hold, through two raw fields of the
 * managed object: a native pointer and an instance ID. Their offsets come from the runtime and sit
 * in g_ManagedLayout, so the engine object layout has to be read before a wrapper is linked. From
 * native to managed, an existing wrapper is reused; otherwise one is allocated from the class ID's
 * vtable and linked under the instance ID lock. Comparisons go the other way, trying the native
 * pointer first and the instance ID when it is null. Native records that are not engine objects
 * are bound through a GC handle slot instead.
 */
#include "Runtime/Mono/ManagedObjectBinding.h"

#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectReferences.h"

ManagedLayout g_ManagedLayout = {};

namespace
{
// Borrowed, not copied: the array behind this pointer has to stay valid while wrappers can still
// be created.
MonoVTable* const* g_ClassIDVTables = nullptr;
int g_ClassIDVTableCount = 0;

std::uint32_t HookNewPinnedHandle(void* managed)
{
    return ManagedGCHandleNew(static_cast<MonoObject*>(managed));
}

void HookFreeHandle(std::uint32_t handle)
{
    ManagedGCHandleFree(handle);
}

void HookClearWrapperPointer(void* managed)
{
    SetManagedObjectNativePointer(static_cast<MonoObject*>(managed), nullptr);
}

const ManagedWrapperHooks kWrapperHooks = {&HookNewPinnedHandle, &HookFreeHandle, &HookClearWrapperPointer};

// A MonoBehaviour found by ID does not count here, so its managed object is alive only while its
// native pointer is set.
bool IsLiveObject(const Object* object)
{
    return object != nullptr && object->IsDerivedFromClass(ClassID::Object) && object->GetClassID() != ClassID::MonoBehaviour;
}

// Comparisons with null run on script threads as well. There the registry is asked under its lock
// (the main thread creates and deletes objects meanwhile) and an object of a file that is not
// loaded counts as alive when its file can deliver it: loading it would run its awakening on the
// script thread.
bool IsAliveOffMainThread(std::int32_t instanceID)
{
    // The found object is examined before the lock is released, because the main thread may delete
    // it straight afterwards; only the bool leaves the locked section.
    LockInstanceIDMap();
    const bool registered = IsLiveObject(FindObjectByInstanceID(instanceID));
    UnlockInstanceIDMap();
    if (registered)
        return true;
    const PersistentObjectManagerHooks* hooks = GetPersistentObjectManagerHooks();
    // Zero and negative IDs are never asked of the files, and without the hook an unregistered
    // object counts as dead.
    return instanceID > 0 && hooks != nullptr && hooks->isInstanceIDAvailable != nullptr &&
           hooks->isInstanceIDAvailable(instanceID);
}

// A set native pointer settles the answer without any lookup. Only a null one leads to the
// instance ID, by a route that depends on the calling thread.
bool IsAlive(MonoObject* managed)
{
    if (managed == nullptr)
        return false;
    if (ManagedObjectToNativePointer(managed) != nullptr)
        return true;
    const std::int32_t instanceID = ManagedObjectToInstanceID(managed);
    if (!CurrentThreadIsMainThread())
        return IsAliveOffMainThread(instanceID);
    return IsLiveObject(InstanceIDToObjectChecked(instanceID));
}
} // namespace

std::uint32_t FirstInstanceFieldOffset(MonoClass* klass)
{
    constexpr std::uint32_t kFieldAttributeStatic = 0x10;
    for (; klass != nullptr; klass = MONO(mono_class_get_parent)(klass))
    {
        // The runtime keeps its place in this iterator, so it starts from null again for each
        // class up the parent chain.
        void* iterator = nullptr;
        while (MonoClassField* field = MONO(mono_class_get_fields)(klass, &iterator))
        {
            if ((MONO(mono_field_get_flags)(field) & kFieldAttributeStatic) == 0)
                return MONO(mono_field_get_offset)(field);
        }
    }
    return 0;
}

bool ReadManagedRuntimeLayout()
{
    MonoDomain* domain = MONO(mono_domain_get)();
    // A one-byte array serves as a probe: the address of element 0 minus the address of the object
    // is the size of everything before the data.
    MonoArray* probe = MONO(mono_array_new)(domain, MONO(mono_get_byte_class)(), 1);
    if (probe == nullptr)
        return false;
    char* data = MONO(mono_array_addr_with_size)(probe, 1, 0);
    g_ManagedLayout.arrayDataOffset = static_cast<std::uint32_t>(data - reinterpret_cast<char*>(probe));
    MonoClass* stringClass = MONO(mono_get_string_class)();
    MonoClassField* length = MONO(mono_class_get_field_from_name)(stringClass, "_stringLength");
    MonoClassField* chars = MONO(mono_class_get_field_from_name)(stringClass, "_firstChar");
    if (length == nullptr || chars == nullptr)
        return false;
    g_ManagedLayout.stringLengthOffset = MONO(mono_field_get_offset)(length);
    g_ManagedLayout.stringCharsOffset = MONO(mono_field_get_offset)(chars);
    // The string length is the first field of its class.
    g_ManagedLayout.objectHeaderSize = g_ManagedLayout.stringLengthOffset;
    return true;
}

bool ReadManagedEngineObjectLayout(MonoClass* engineObjectClass)
{
    if (engineObjectClass == nullptr)
        return false;
    MonoClassField* instanceID = MONO(mono_class_get_field_from_name)(engineObjectClass, "m_InstanceID");
    MonoClassField* cachedPtr = MONO(mono_class_get_field_from_name)(engineObjectClass, "m_CachedPtr");
    // Both fields are checked before either offset is stored, so a failure leaves the layout as it
    // was.
    if (instanceID == nullptr || cachedPtr == nullptr)
        return false;
    g_ManagedLayout.instanceIDOffset = MONO(mono_field_get_offset)(instanceID);
    g_ManagedLayout.cachedPtrOffset = MONO(mono_field_get_offset)(cachedPtr);
    return true;
}

// Unlike the matching reader, this does not test for null; the caller passes a real object. A null
// `object` cuts the link to the native side.
void SetManagedObjectNativePointer(MonoObject* managed, Object* object)
{
    *reinterpret_cast<Object**>(reinterpret_cast<char*>(managed) + g_ManagedLayout.cachedPtrOffset) = object;
}

void SetManagedObjectInstanceID(MonoObject* managed, std::int32_t instanceID)
{
    *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(managed) + g_ManagedLayout.instanceIDOffset) = instanceID;
}

void SetClassIDVTableTable(MonoVTable* const* vtables, int count)
{
    g_ClassIDVTables = vtables;
    // A null table forces the count to 0, so the range test in NewManagedObjectForClassID turns
    // down every ID before indexing.
    g_ClassIDVTableCount = vtables != nullptr ? count : 0;
}

MonoObject* NewManagedObjectForClassID(int classID)
{
    if (classID < 0 || classID >= g_ClassIDVTableCount || g_ClassIDVTables[classID] == nullptr)
        return nullptr;
    // This only allocates; no managed constructor runs.
    return MONO(mono_object_new_alloc_specific)(g_ClassIDVTables[classID]);
}

MonoObject* WrapperForObject(Object* object)
{
    if (object == nullptr)
        return nullptr;
    if (void* wrapper = object->GetManagedWrapper())
        return static_cast<MonoObject*>(wrapper);
    const int classID = object->GetClassID();
    // A MonoBehaviour without a wrapper gets null rather than an object made from its class ID.
    if (classID == ClassID::MonoBehaviour)
        return nullptr;
    MonoObject* managed = NewManagedObjectForClassID(classID);
    if (managed == nullptr)
        return nullptr;
    return CreateManagedWrapper(managed, object);
}

MonoObject* CreateManagedWrapper(MonoObject* managed, Object* object)
{
    LockInstanceIDMap();
    // Asked again under the lock, since two threads can both find no wrapper and each allocate
    // one. The first to get here links its object; the second gets that same object back and its
    // own is left to the collector. Callers must therefore use the result, not the object they
    // passed in.
    MonoObject* result = static_cast<MonoObject*>(object->GetManagedWrapper());
    if (result == nullptr)
    {
        SetManagedObjectNativePointer(managed, object);
        SetManagedObjectInstanceID(managed, object->GetInstanceID());
        object->SetManagedWrapper(managed);
        result = managed;
    }
    UnlockInstanceIDMap();
    return result;
}

MonoObject* WrapperForInstanceID(std::int32_t instanceID)
{
    return WrapperForObject(InstanceIDToObject(instanceID));
}

Object* InstanceIDToBehaviour(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::Behaviour) ? object : nullptr;
}

Object* InstanceIDToGameObject(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::GameObject) ? object : nullptr;
}

// Dead and null are equal: a destroyed object compared with null gives false and false, hence
// true, while a live object against null gives false. Two live objects are equal when their
// instance IDs match, even if the managed objects differ.
bool CompareBaseObjects(MonoObject* a, MonoObject* b)
{
    const bool aliveA = IsAlive(a);
    const bool aliveB = IsAlive(b);
    if (!aliveA || !aliveB)
        return aliveA == aliveB;
    return ManagedObjectToInstanceID(a) == ManagedObjectToInstanceID(b);
}

bool CompareBaseObjectsInternal(MonoObject* a, MonoObject* b)
{
    return CompareBaseObjects(a, b);
}

void MonoBehaviourConstructorInternal(MonoObject*) {}

void EventInitPtrInternal(MonoObject* managedEvent, void* pointer)
{
    if (managedEvent == nullptr)
        return;
    const std::uint32_t offset = FirstInstanceFieldOffset(MONO(mono_object_get_class)(managedEvent));
    *reinterpret_cast<void**>(reinterpret_cast<char*>(managedEvent) + offset) = pointer;
}

MonoObject* NewManagedObject(MonoClass* klass)
{
    return MONO(mono_object_new)(MONO(mono_domain_get)(), klass);
}

MonoClass* ManagedObjectGetClass(MonoObject* managed)
{
    return MONO(mono_object_get_class)(managed);
}

bool ManagedClassIsSubclassOf(MonoClass* klass, MonoClass* parent)
{
    // The final 1 makes implemented interfaces count as parents too.
    return MONO(mono_class_is_subclass_of)(klass, parent, 1) != 0;
}

MonoReflectionType* ManagedTypeObjectForClass(MonoClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    MonoType* type = MONO(mono_class_get_type)(klass);
    return type != nullptr ? MONO(mono_type_get_object)(MONO(mono_domain_get)(), type) : nullptr;
}

void RunDefaultConstructor(MonoObject* managed, MonoObject** exception)
{
    CallDefaultConstructor(managed, exception);
}

std::uint32_t ManagedGCHandleNew(MonoObject* managed)
{
    // The 1 asks for a pinned handle: the object stays alive and at the same address until the
    // handle is freed.
    return MONO(mono_gchandle_new)(managed, 1);
}

MonoObject* ManagedGCHandleTarget(std::uint32_t handle)
{
    return MONO(mono_gchandle_get_target)(handle);
}

void ManagedGCHandleFree(std::uint32_t handle)
{
    MONO(mono_gchandle_free)(handle);
}

// Slot value 0 means no wrapper yet. The wrapper stores the slot's address, so the record holding
// the slot must not move while the wrapper is in use.
MonoObject* WrapperForHandleSlot(std::uint32_t* slot, MonoClass* klass)
{
    if (slot == nullptr)
        return nullptr;
    if (*slot != 0)
    {
        if (MonoObject* target = ManagedGCHandleTarget(*slot))
            return target;
        // A handle without a target is released and the slot zeroed first, so a failed allocation
        // below leaves the slot empty rather than holding a freed handle.
        ManagedGCHandleFree(*slot);
        *slot = 0;
    }
    MonoObject* managed = NewManagedObject(klass);
    if (managed == nullptr)
        return nullptr;
    *slot = ManagedGCHandleNew(managed);
    *reinterpret_cast<std::uint32_t**>(reinterpret_cast<char*>(managed) + FirstInstanceFieldOffset(klass)) = slot;
    return managed;
}

void InstallManagedWrapperHooks()
{
    // The table is passed by address and has static storage, so it stays valid after this call
    // returns.
    SetManagedWrapperHooks(&kWrapperHooks);
}
