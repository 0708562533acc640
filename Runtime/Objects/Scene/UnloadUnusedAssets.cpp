/*
 * Deletes the loaded objects that nothing still in use refers to. AssetCollection snapshots the
 * instance-ID map into an array of records, marks the roots, then follows references with an
 * explicit stack until no marked record is left to traverse. Native references come from a
 * transfer walk and script references from the managed liveness callback; both end in
 * MarkInstanceID. The phases must run in the order find, mapping, mark, collect, because the stack
 * and the lookup tables hold record indices that are final only once the scan is done.
 */
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

namespace
{
constexpr std::uint32_t kClassMask = (1u << 29) - 1;
constexpr std::uint32_t kMarkedBit = 1u << 29;
constexpr std::uint32_t kPersistentRecordBit = 1u << 30;
// Bounds the direct table's memory: it holds one int per ID from 0 to the largest, so it never
// exceeds 64000 entries.
constexpr std::int32_t kDirectTableLimit = 64000;
constexpr std::uint32_t kWalkerOptions = 0x2002000;
constexpr int kDontUnloadHideFlag = 4;

// Marked when reached, never traversed.
bool IsLeafClass(int classID)
{
    // Compares exact class IDs, so a class derived from one of these is still traversed unless it
    // is listed itself. What a listed object refers to is not kept through it.
    switch (classID)
    {
    case ClassID::Texture:
    case ClassID::Texture2D:
    case ClassID::Mesh:
    case ClassID::TagManager:
    case ClassID::RenderTexture:
    case ClassID::Cubemap:
    case ClassID::ScriptMapper:
    case ClassID::MonoScript:
    case ClassID::Texture3D:
    case ClassID::AssetBundle:
    case ClassID::ResourceManager:
    case ClassID::NetworkManager:
    case ClassID::PreloadData:
    case ClassID::WebCamTexture:
    case ClassID::SparseTexture:
        return true;
    default:
        return false;
    }
}

// Packs class, persistence and mark into one word, so Mark can decide without touching the object
// again.
struct ObjectRecord
{
    Object* object;
    // Class ID in bits 0-28, marked bit 29, persistent bit 30.
    std::uint32_t word;

    int ClassID() const { return static_cast<int>(word & kClassMask); }
    bool IsMarked() const { return (word & kMarkedBit) != 0; }
    bool IsPersistent() const { return (word & kPersistentRecordBit) != 0; }
};

double TicksToMilliseconds(TimerTicks ticks)
{
    // Goes through seconds: 2,500,000 ns becomes 0.0025 s, then 2.5 ms.
    return static_cast<double>(TicksToNanoseconds(ticks)) * 1e-9 * 1000.0;
}

// Holds the state of one collection and doubles as the functor that the transfer walk calls for
// each reference it meets.
class AssetCollection final : public GenerateIDFunctor
{
public:
    // m_Liveness is null both without managedRoots and when no calculation is installed;
    // m_ManagedRoots tells the two cases apart in IsRoot and Traverse.
    AssetCollection(bool managedRoots)
        : m_Records(kMemTempAlloc), m_Direct(kMemTempAlloc), m_Stack(kMemTempAlloc), m_IDMap(32, kMemTempAlloc),
          m_ManagedRoots(managedRoots), m_Liveness(managedRoots ? GetManagedLiveness() : nullptr)
    {
    }

    void FindLiveObjects(std::size_t liveCount);
    void CreateObjectMapping();
    void MarkObjects();
    void CollectUnmarked(dynamic_array<std::int32_t>& all, dynamic_array<std::int32_t>& scripts) const;

    // Hands the ID back as given, so a walk marks the target without asking for a different
    // reference.
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        MarkInstanceID(instanceID);
        return instanceID;
    }

private:
    static void LivenessCallback(void** objects, int count, void* userData);
    bool IsRoot(const ObjectRecord& record) const;
    void Mark(int index);
    void MarkInstanceID(std::int32_t instanceID);
    int FindRecord(std::int32_t instanceID) const;
    void Traverse(int index);
    void TraverseScript(Object& script);
    void Drain();

    dynamic_array<ObjectRecord> m_Records;
    // Record index by positive instance ID, -1 where there is none. Left empty when the largest ID
    // is too big, which FindRecord takes as the sign to use m_IDMap.
    dynamic_array<int> m_Direct;
    // Indices of records that are marked but not yet traversed.
    dynamic_array<int> m_Stack;
    // Instance ID -> record index.
    IntDenseHashMap<int> m_IDMap;
    bool m_ManagedRoots;
    ManagedLiveness* m_Liveness;
    // Set by Begin in MarkObjects, before the first traversal can reach TraverseScript, which
    // passes it on.
    void* m_LivenessState = nullptr;
};

// Decides whether a record survives without being referenced. FindLiveObjects has already dropped
// scene transforms, so the component rule does not meet them.
bool AssetCollection::IsRoot(const ObjectRecord& record) const
{
    Object& object = *record.object;
    const int classID = record.ClassID();
    const bool dontUnload = (object.GetHideFlags() & kDontUnloadHideFlag) != 0;
    // A script that is not persistent and sits on no game object behaves like an asset: it must be
    // reached to survive. This returns at once, so the managed wrapper rule below does not apply
    // to it.
    if (!record.IsPersistent() && classID == ClassID::MonoBehaviour)
        return static_cast<Component&>(object).GetGameObjectInstanceID() != 0 || dontUnload;
    if (!record.IsPersistent() && IsDerivedFrom(classID, ClassID::Component))
        return true;
    if (IsDerivedFrom(classID, ClassID::AssetBundle) || dontUnload)
        return true;
    // Without the managed runtime's liveness calculation, whatever scripts hold a wrapper of may
    // still be used by them.
    return m_ManagedRoots && m_Liveness == nullptr && object.GetManagedWrapper() != nullptr;
}

// Takes the snapshot, removes scene game objects and transforms from it, and marks the roots in
// the same pass. A record is pushed on the stack at most once, so liveCount is enough room for
// both arrays.
void AssetCollection::FindLiveObjects(std::size_t liveCount)
{
    m_Records.reserve(liveCount);
    m_Stack.reserve(liveCount);
    GetInstanceIDMap()->ForEach([this](std::int32_t, Object* object) {
        std::uint32_t word = static_cast<std::uint32_t>(object->GetClassID()) & kClassMask;
        if (object->IsPersistent())
            word |= kPersistentRecordBit;
        m_Records.push_back({object, word});
    });
    std::size_t i = 0;
    while (i < m_Records.size())
    {
        ObjectRecord& record = m_Records[i];
        const int classID = record.ClassID();
        // Fills the hole with the last record and leaves i alone, so the moved record is examined
        // next. With records A, T, B and i = 1, B moves to index 1 and is tested there. Indices
        // already on the stack are below i and stay valid.
        if (!record.IsPersistent() && (classID == ClassID::GameObject || classID == ClassID::Transform))
        {
            record = m_Records.back();
            m_Records.pop_back();
            continue;
        }
        if (IsRoot(record))
            Mark(static_cast<int>(i));
        ++i;
    }
}

// Indexes just the records still unmarked; a lookup that misses a root does no harm, since the
// root is already marked. For unmarked IDs 10, 200 and -6, the largest is 200, so the direct table
// gets 201 entries and -6 goes into the hash map.
void AssetCollection::CreateObjectMapping()
{
    std::int32_t largest = 0;
    for (const ObjectRecord& record : m_Records)
    {
        if (!record.IsMarked())
            largest = std::max(largest, record.object->GetInstanceID());
    }
    const bool direct = largest < kDirectTableLimit;
    if (direct)
        m_Direct.resize(static_cast<std::size_t>(largest) + 1, -1);
    for (std::size_t i = 0; i < m_Records.size(); ++i)
    {
        if (m_Records[i].IsMarked())
            continue;
        const std::int32_t id = m_Records[i].object->GetInstanceID();
        if (id > 0 && direct)
            m_Direct[static_cast<std::size_t>(id)] = static_cast<int>(i);
        else
            m_IDMap.Insert(id, static_cast<int>(i));
    }
}

// When the direct table exists it covers every positive ID that was indexed, so an ID beyond its
// end is a miss and needs no hash lookup.
int AssetCollection::FindRecord(std::int32_t instanceID) const
{
    if (instanceID > 0 && !m_Direct.empty())
        return static_cast<std::size_t>(instanceID) < m_Direct.size() ? m_Direct[static_cast<std::size_t>(instanceID)] : -1;
    if (const IntDenseHashMap<int>::Bucket* bucket = m_IDMap.FindBucket(instanceID))
        return bucket->value;
    return -1;
}

// Sets the bit before pushing, so reference cycles end and no record is traversed twice.
void AssetCollection::Mark(int index)
{
    ObjectRecord& record = m_Records[static_cast<std::size_t>(index)];
    if (record.IsMarked())
        return;
    record.word |= kMarkedBit;
    if (!IsLeafClass(record.ClassID()))
        m_Stack.push_back(index);
}

// Looks in the snapshot alone, so a reference to an asset that is not loaded is ignored instead of
// loading it. ID 0 is the null reference.
void AssetCollection::MarkInstanceID(std::int32_t instanceID)
{
    if (instanceID == 0)
        return;
    const int index = FindRecord(instanceID);
    if (index >= 0)
        Mark(index);
}

// Follows a script through its game object, its script reference and its managed memory, in place
// of the transfer walk.
void AssetCollection::TraverseScript(Object& script)
{
    MarkInstanceID(static_cast<Component&>(script).GetGameObjectInstanceID());
    const ScriptLifecycleHooks* hooks = GetScriptLifecycleHooks();
    if (hooks == nullptr)
        return;
    if (hooks->scriptReference != nullptr)
        MarkInstanceID(hooks->scriptReference(&script));
    if (m_Liveness == nullptr)
        return;
    if (hooks->managedInstance != nullptr)
    {
        if (void* instance = hooks->managedInstance(&script))
            m_Liveness->FromRoot(instance, m_LivenessState);
    }
    if (hooks->coroutineEnumerators != nullptr)
    {
        // A suspended coroutine's enumerator can hold references that the script instance does
        // not, so each one is a starting point of its own.
        dynamic_array<void*> enumerators(kMemTempAlloc);
        hooks->coroutineEnumerators(&script, enumerators);
        for (void* enumerator : enumerators)
            m_Liveness->FromRoot(enumerator, m_LivenessState);
    }
}

// Marks what one record refers to directly. Game objects and transforms reaching the first two
// cases are persistent, since scene ones have no record.
void AssetCollection::Traverse(int index)
{
    Object& object = *m_Records[static_cast<std::size_t>(index)].object;
    switch (m_Records[static_cast<std::size_t>(index)].ClassID())
    {
    case ClassID::GameObject:
    {
        GameObject& gameObject = static_cast<GameObject&>(object);
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            MarkInstanceID(InstanceIDOf(gameObject.GetComponentAtIndex(i)));
        return;
    }
    case ClassID::Transform:
    {
        Transform& transform = static_cast<Transform&>(object);
        MarkInstanceID(transform.GetGameObjectInstanceID());
        for (int i = 0; i < transform.GetChildCount(); ++i)
            MarkInstanceID(InstanceIDOf(transform.GetChild(i)));
        // Following the parent as well as the children means that reaching one transform of a
        // persistent hierarchy keeps the whole of it.
        MarkInstanceID(InstanceIDOf(transform.GetParent()));
        return;
    }
    case ClassID::MonoBehaviour:
        // Without managed roots a script takes the transfer walk below, like other classes.
        if (m_ManagedRoots)
        {
            TraverseScript(object);
            return;
        }
        break;
    default:
        break;
    }
    // The walk reports references to GenerateInstanceID through the functor, which therefore has
    // to be set before the transfer starts.
    RemapPPtrTransfer walker(kWalkerOptions, false);
    walker.SetGenerateIDFunctor(this);
    object.VirtualRedirectTransfer(walker);
}

void AssetCollection::Drain()
{
    while (!m_Stack.empty())
    {
        // Popped before traversing, because Traverse pushes newly marked records onto this same
        // stack. The explicit stack keeps long reference chains off the call stack.
        const int index = m_Stack.back();
        m_Stack.pop_back();
        Traverse(index);
    }
}

// Receives batches of managed objects found alive. It marks and pushes but does not traverse;
// Drain does that later.
void AssetCollection::LivenessCallback(void** objects, int count, void* userData)
{
    AssetCollection& collection = *static_cast<AssetCollection*>(userData);
    for (int i = 0; i < count; ++i)
    {
        // A set low bit tags a native-pointer object: 0x1001 means the object at 0x1000, whose
        // native references are visited with the collection as functor. An untagged entry is
        // turned into an instance ID.
        const std::uintptr_t word = reinterpret_cast<std::uintptr_t>(objects[i]);
        if ((word & 1u) != 0)
            collection.m_Liveness->VisitNativeReferences(reinterpret_cast<void*>(word & ~std::uintptr_t(1)), collection);
        else
            collection.MarkInstanceID(collection.m_Liveness->ManagedObjectToInstanceID(objects[i]));
    }
}

// Begin has to come before Drain, because traversing scripts feeds their instances into the
// liveness state.
void AssetCollection::MarkObjects()
{
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        if (Object* manager = GetManagerFromContext(slot))
            MarkInstanceID(manager->GetInstanceID());
    }
    if (m_Liveness != nullptr)
    {
        m_LivenessState = m_Liveness->Begin(static_cast<std::uint32_t>(m_Records.size()), &LivenessCallback, this);
        m_Liveness->FromStatics(m_LivenessState);
    }
    Drain();
    if (m_Liveness != nullptr)
    {
        m_Liveness->End(m_LivenessState);
        // Objects reported while the calculation closes still keep what they reference.
        Drain();
    }
}

// Returns IDs instead of pointers, so later steps can cope with objects that have gone in the
// meantime. Scripts appear in both lists.
void AssetCollection::CollectUnmarked(dynamic_array<std::int32_t>& all, dynamic_array<std::int32_t>& scripts) const
{
    for (const ObjectRecord& record : m_Records)
    {
        if (record.IsMarked())
            continue;
        const std::int32_t id = record.object->GetInstanceID();
        all.push_back(id);
        if (record.ClassID() == ClassID::MonoBehaviour)
            scripts.push_back(id);
    }
}

void NotifyScriptsOfUnload(const dynamic_array<std::int32_t>& scripts)
{
    const ScriptLifecycleHooks* hooks = GetScriptLifecycleHooks();
    if (hooks == nullptr || hooks->notifyUnload == nullptr)
        return;
    for (std::int32_t id : scripts)
    {
        // Looked up again for each script, so one that is gone by its turn is skipped.
        if (Object* script = FindObjectByInstanceID(id))
            hooks->notifyUnload(script);
    }
}
} // namespace

void UnloadUnusedAssets(bool managedRoots)
{
    const TimerTicks start = GetHighResolutionTicks();
    // Taken before any work: it sizes the arrays, is compared after marking to detect loads, and
    // is the base of the printed count.
    const std::size_t liveCount = GetInstanceIDMap()->Size();
    AssetCollection collection(managedRoots);

    TimerTicks phase = GetHighResolutionTicks();
    collection.FindLiveObjects(liveCount);
    const TimerTicks findTicks = GetElapsedTicks(phase);

    phase = GetHighResolutionTicks();
    collection.CreateObjectMapping();
    const TimerTicks mappingTicks = GetElapsedTicks(phase);

    phase = GetHighResolutionTicks();
    collection.MarkObjects();
    const TimerTicks markTicks = GetElapsedTicks(phase);

    // An object loaded during marking would be absent from the snapshot. The mismatch is reported
    // and the collection carries on.
    if (GetInstanceIDMap()->Size() != liveCount)
        ErrorString("UnloadUnusedAssets incorrect caused some assets to load. This can easily cause deadlocks or crashes.");

    phase = GetHighResolutionTicks();
    dynamic_array<std::int32_t> unused(kMemTempAlloc);
    dynamic_array<std::int32_t> scripts(kMemTempAlloc);
    collection.CollectUnmarked(unused, scripts);
    // Must come before the deletion, while the scripts can still be found by ID.
    NotifyScriptsOfUnload(scripts);
    DeleteObjectsByInstanceID(unused.data(), static_cast<int>(unused.size()));
    const TimerTicks deleteTicks = GetElapsedTicks(phase);

    // Follows the deletion, so files whose last objects have just gone can be closed too.
    if (GetPersistentObjectManagerHooks() != nullptr)
        GetPersistentObjectManager().UnloadUnusedSerializedFiles();
    const TimerTicks totalTicks = GetElapsedTicks(start);

    const std::size_t liveNow = GetInstanceIDMap()->Size();
    // Converted to int before subtracting, so a count that grew prints as negative instead of
    // wrapping. 1000 before and 940 after gives 60.
    const int unloaded = static_cast<int>(liveCount) - static_cast<int>(liveNow);
    PrintConsole("\nUnloading %d unused Assets to reduce memory usage. Loaded Objects now: %d.\n", unloaded,
                 static_cast<int>(liveNow));
    // The total also includes closing serialized files and the work between phases, so it can
    // exceed the sum of the four parts.
    PrintConsole("Total: %f ms (FindLiveObjects: %f ms CreateObjectMapping: %f ms MarkObjects: %f ms  DeleteObjects: %f ms)\n\n",
                 TicksToMilliseconds(totalTicks), TicksToMilliseconds(findTicks), TicksToMilliseconds(mappingTicks),
                 TicksToMilliseconds(markTicks), TicksToMilliseconds(deleteTicks));
}

void RegisterObjectForAssetGarbageCollection(void* managedObject)
{
    // Takes effect through LivenessCallback's tagged branch; without an installed calculation the
    // call does nothing.
    if (ManagedLiveness* liveness = GetManagedLiveness())
        liveness->MarkClassForIntPtrScanning(managedObject);
}
