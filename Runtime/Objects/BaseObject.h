#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryLabel.h"
#include "Runtime/Objects/ClassIDs.h"

#include <cstddef>
#include <cstdint>

struct EventEntry;
class Object;

// The transfer kinds visit every class's serialized fields; they are defined with serialization.
class SafeBinaryRead;
class ProxyTransfer;
class RemapPPtrTransfer;
template <bool kSwapEndianness>
class StreamedBinaryRead;
template <bool kSwapEndianness>
class StreamedBinaryWrite;

// A listener hung on an object: (user data, sender, event kind).
typedef void (*ObjectEventCallback)(void* userData, Object* sender, int eventKind);

enum ObjectEventKind : int
{
    kObjectEventBecameVisible = 0,
    kObjectEventBecameInvisible = 1,
    kObjectEventDestroyed = 2,
    kObjectEventAnimatorDataReleased = 3,
};

// The base of every engine object: identity (instance ID), class ID and memory label, hide flags,
// the persistent bit, event listeners and the link to the managed wrapper.
//
// Flag word: bits 0-12 memory label, 13 the object's memory is a heap block, 14 zero, 15-18 hide
// flags, 19 persistent, 20-31 class ID (written when the object gets its instance ID).
class Object
{
public:
    static constexpr std::uint32_t kLabelMask = 0x1FFFu;
    static constexpr std::uint32_t kHeapBlockBit = 1u << 13;
    static constexpr int kHideFlagsShift = 15;
    static constexpr std::uint32_t kHideFlagsMask = 0xFu << kHideFlagsShift;
    static constexpr std::uint32_t kPersistentBit = 1u << 19;
    static constexpr int kClassIDShift = 20;

    // The creation mode is accepted for derived classes; Object does not use it.
    Object(MemoryLabel label, ObjectCreationMode mode);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Virtual operations in slot order. The last six are the transfer kinds.
    virtual ~Object();
    virtual bool ReleaseExternalResources() { return false; }
    virtual void AwakeAfterLoad(int awakeMode) { (void)awakeMode; }
    virtual void ThreadAwake() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    virtual void ResetFromContext() {}
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char* name) { (void)name; }
    virtual bool QueryClassTrait() const { return false; }
    virtual void SetHideFlags(int flags);
    virtual int GetRuntimeMemorySize() const { return 0; }
    virtual int GetClassIDVirtual() const { return ClassID::Object; }
    virtual bool HasPerInstanceTypeTree() const { return false; }
    virtual void ReservedHook(void* argument) { (void)argument; }
    virtual void VirtualRedirectTransfer(SafeBinaryRead& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer);
    virtual void VirtualRedirectTransfer(ProxyTransfer& transfer);
    virtual void VirtualRedirectTransfer(RemapPPtrTransfer& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer);
    virtual void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer);

    std::int32_t GetInstanceID() const { return m_InstanceID; }
    // Only the registry and the persistent object manager set IDs.
    void SetInstanceID(std::int32_t instanceID) { m_InstanceID = instanceID; }
    int GetClassID() const { return static_cast<int>(m_Flags >> kClassIDShift); }
    void CacheClassID() { m_Flags = (m_Flags & ~(0xFFFu << kClassIDShift)) | (static_cast<std::uint32_t>(GetClassIDVirtual()) << kClassIDShift); }
    std::uint32_t GetFlagWord() const { return m_Flags; }
    MemoryLabel GetMemoryLabel() const { return static_cast<MemoryLabel>(m_Flags & kLabelMask); }
    int GetHideFlags() const { return static_cast<int>((m_Flags & kHideFlagsMask) >> kHideFlagsShift); }
    bool IsPersistent() const { return (m_Flags & kPersistentBit) != 0; }
    void SetPersistent(bool persistent);
    // The registered name of the cached class ID.
    const char* GetClassName() const;
    bool IsDerivedFromClass(int baseClassID) const;

    // Managed wrapper: a non-null object gets a pinned handle; null drops the wrapper.
    void SetManagedWrapper(void* managedObject);
    void* GetManagedWrapper() const { return m_ManagedWrapper; }
    std::uint32_t GetWrapperHandle() const { return m_WrapperHandle; }

    // Event listeners (newest first).
    void AddEvent(ObjectEventCallback callback, void* userData);
    void RemoveEvent(ObjectEventCallback callback, void* userData);
    bool HasEvent(ObjectEventCallback callback, void* userData) const;
    void InvokeEvent(int eventKind);
    bool HasEvents() const { return m_EventList != nullptr; }
    // Invokes kind 2 on every listener, then returns the whole list to the pool.
    void InvokeDestroyedAndFreeEvents();

    // Fresh runtime IDs (counting down by 2) registered in the instance-ID map.
    static Object* AllocateAndRegisterInstanceID(Object* object);
    static Object* AllocateAndRegisterInstanceIDNoLock(Object* object);
    // For objects whose ID is set already (file objects).
    static void RegisterInstanceIDLocked(Object* object);
    static void RegisterInstanceIDNoLock(Object* object);

    // Appends the IDs (or pointers) of every live object that is or derives from classID, in
    // bucket order, or sorted by instance ID. A null array only counts.
    static int FindAllDerivedObjects(int classID, dynamic_array<std::int32_t>* result, bool sorted);
    static int FindAllDerivedObjectPointers(int classID, dynamic_array<Object*>* result, bool sorted);

private:
    std::int32_t m_InstanceID;
    std::uint32_t m_Flags;
    EventEntry* m_EventList;
    std::uint32_t m_WrapperHandle;
    void* m_ManagedWrapper;
};

// Declares a class's six transfer operations and its transfer template; the serialization
// library defines the operations for each class.
#define MORVO_DECLARE_OBJECT_SERIALIZE()                                            \
    void VirtualRedirectTransfer(SafeBinaryRead& transfer) override;               \
    void VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) override;     \
    void VirtualRedirectTransfer(ProxyTransfer& transfer) override;                \
    void VirtualRedirectTransfer(RemapPPtrTransfer& transfer) override;            \
    void VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) override;    \
    void VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) override;   \
    template <typename TransferFunction>                                          \
    void Transfer(TransferFunction& transfer)

// EditorExtension (class 18): adds nothing to Object; GameObject, Component and NamedObject
// derive from it.
class EditorExtension : public Object
{
public:
    EditorExtension(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    ~EditorExtension() override = default;
    int GetClassIDVirtual() const override { return ClassID::EditorExtension; }
};

// The factory of class 18: a plain EditorExtension under the label.
Object* ProduceEditorExtension(MemoryLabel label, ObjectCreationMode mode);

// The registry lock: one recursive mutex guarding the instance-ID map against other threads.
void LockInstanceIDMap();
void UnlockInstanceIDMap();

// Runtime instance IDs start below -10000 from here on (after the global managers are loaded).
void ReserveRuntimeInstanceIDs();
// Room in the instance-ID map for that many more objects (a file about to be loaded), so that
// registering them rebuilds nothing. Main thread only: elsewhere it does nothing.
void ReserveInstanceIDMapRoom(std::size_t objectCount);
// The value the next runtime object's ID is counted down from.
std::int32_t GetRuntimeInstanceIDCounter();

// Fires kind 2 on the object's listeners, removes it from the map and sets its ID to 0. The caller
// holds the registry lock or knows no other thread reaches the map.
void UnregisterObject(Object* object);

// How many objects have left the map so far (UnregisterObject). An object known registered stays
// registered while this stands: code that holds objects across calls that may destroy them looks
// them up again only once it moved.
std::uint64_t GetUnregisteredObjectCount();

// Lookups without loading: no lock (main thread) and under the registry lock.
Object* FindObjectByInstanceID(std::int32_t instanceID);
Object* FindObjectByInstanceIDLocked(std::int32_t instanceID);
// Whether the object held before a call that may destroy anything (a script, a callback) still
// lives: its ID still names it. Main thread, as FindObjectByInstanceID.
inline bool IsAlive(std::int32_t instanceID, const Object* object)
{
    return FindObjectByInstanceID(instanceID) == object;
}
// Main thread: InstanceIDToObject; other threads: the locked lookup, then the threaded read.
Object* InstanceIDToObjectThreadSafe(std::int32_t instanceID);
// Live, or loadable from an open file.
bool IsObjectAvailable(std::int32_t instanceID);
// Zeroes every ID of the array that names a live object.
void ClearLoadedInstanceIDs(std::int32_t* instanceIDs, int count);
// InstanceIDToObject, then null unless the class derives from Object.
Object* InstanceIDToObjectChecked(std::int32_t instanceID);

// Immediate deletion. DeleteObject drops a persistent object's file mapping first.
void DeleteObject(Object* object);
void DeleteObjectByInstanceID(std::int32_t instanceID);
void DeleteObjectNoLock(Object* object);
void DeleteObjectLocked(Object* object);
// Destructor and release only, for objects not (or no longer) registered.
void DestroyAndFreeObject(Object* object);

// While set, destroying components and game objects immediately is refused.
bool SetDisableImmediateDestruction(bool disable);
bool GetDisableImmediateDestruction();

// The class-registry tables and the instance-ID map (runtime registry, order 0). A new registry
// starts the runtime ID count afresh; the process makes it once.
void CreateObjectRegistry();
void DestroyObjectRegistry();

template <typename Value>
class IntDenseHashMap;
// Instance ID -> live object.
typedef IntDenseHashMap<Object*> InstanceIDMap;
// The process-wide map, null outside CreateObjectRegistry .. DestroyObjectRegistry.
InstanceIDMap* GetInstanceIDMap();
