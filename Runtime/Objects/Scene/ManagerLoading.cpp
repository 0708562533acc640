/*
 * Fills the manager context, the table of slots that each stand for one manager class. Global
 * managers are listed from a serialized file, looked up by class ID and stored in their slots,
 * with a default object produced where the full load finds none. A check then rebuilds the slots
 * from the live objects and reports global slots without exactly one match. After a level load, a
 * separate path awakes the loaded managers and reassigns all slots, and level managers can be
 * destroyed as a group through a replaceable function.
 */
#include "Runtime/Objects/Scene/ManagerLoading.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <cstdio>

namespace
{
// The managers that must exist before the graphics device starts, in loading order.
constexpr int kPreloadSlots[] = {kPlayerSettingsSlot, kInputManagerSlot, kBuildSettingsSlot, kGraphicsSettingsSlot,
                                 kQualitySettingsSlot};

void DeleteLevelManager(Object* object)
{
    DeleteObject(object);
}

DestroyObjectImmediateFunction g_DestroyLevelManager = &DeleteLevelManager;

// The range test comes first, so that IDs read from a file, or the -1 of a slot without a class,
// never reach IsClassRegistered.
bool IsRegisteredClassID(int classID)
{
    return classID >= 0 && classID < kClassCount && IsClassRegistered(classID);
}

// A missing manager gets default values: produced, reset, awoken as if added, and named.
Object* ProduceManagerFromCode(int classID)
{
    Object* manager = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (manager == nullptr)
        return nullptr;
    manager->Reset();
    manager->AwakeAfterLoad(kAwakeAddedToInactiveGameObject);
    manager->SetName(ClassIDToName(classID).CStr());
    return manager;
}

// Holds the manager's lock for a scope, so each return path unlocks it. Copying is deleted because
// a copy would unlock a second time.
class PersistentManagerLock
{
public:
    explicit PersistentManagerLock(PersistentObjectManager& manager) : m_Manager(manager) { m_Manager.Lock(); }
    ~PersistentManagerLock() { m_Manager.Unlock(); }
    PersistentManagerLock(const PersistentManagerLock&) = delete;
    PersistentManagerLock& operator=(const PersistentManagerLock&) = delete;

private:
    PersistentObjectManager& m_Manager;
};

// Whether the object's class is, or derives from, classID.
bool ObjectDerivesFrom(const Object* object, int classID)
{
    return object != nullptr && IsRegisteredClassID(classID) && object->IsDerivedFromClass(classID);
}
} // namespace

GlobalManagerList ReadGlobalManagerList(const char* pathName)
{
    GlobalManagerList list(kMemBaseObject);
    if (pathName == nullptr)
        return list;
    PersistentObjectManager& manager = GetPersistentObjectManager();
    // Held until the function returns, covering the path lookup, the table walk and the ID
    // mapping.
    PersistentManagerLock lock(manager);
    const std::int32_t fileIndex = manager.PathNameToIndex(pathName, true);
    SerializedAssetFile* file = manager.GetStream(fileIndex);
    if (file == nullptr)
        return list;
    for (const SerializedObjectEntry& entry : file->GetObjectTable())
    {
        // Class IDs come from the file: only registered ones are tested for derivation.
        if (!IsRegisteredClassID(entry.classID) || !IsDerivedFrom(entry.classID, ClassID::GlobalGameManager))
            continue;
        list.push_back({entry.classID, manager.InstanceIDFromPathAndLocalID(pathName, entry.localID)});
    }
    // FindManagerInList does a binary search and needs this order. The sort is stable, so entries
    // of equal class keep their file order: classes 19, 5, 19 become 5, 19, 19 with the earlier 19
    // still first.
    std::stable_sort(list.begin(), list.end(),
                     [](const GlobalManagerEntry& a, const GlobalManagerEntry& b) { return a.classID < b.classID; });
    return list;
}

Object* FindManagerInList(const GlobalManagerList& list, int classID)
{
    const auto found = std::lower_bound(list.begin(), list.end(), classID,
                                        [](const GlobalManagerEntry& entry, int id) { return entry.classID < id; });
    // The lower bound is the first entry whose class ID is not less than the one sought, so it can
    // belong to a higher class. In a list of 5 and 19, a search for 7 lands on 19 and must answer
    // null.
    if (found == list.end() || found->classID != classID)
        return nullptr;
    return InstanceIDToObject(found->instanceID);
}

// Stops at the first failure and makes nothing from code, unlike PlayerLoadGlobalManagers. Slots
// handled before the failure keep their managers.
EngineString PreloadGlobalManagers(const char* pathName)
{
    const GlobalManagerList list = ReadGlobalManagerList(pathName);
    for (int position = 0; position < static_cast<int>(std::size(kPreloadSlots)); ++position)
    {
        const int slot = kPreloadSlots[position];
        const int classID = GetManagerClassIDFromContext(slot);
        Object* manager = FindManagerInList(list, classID);
        SetManagerInContext(slot, manager);
        // Catches a null manager as well as one of the wrong class; either way the slot is emptied
        // before the failure is returned.
        if (!ObjectDerivesFrom(manager, classID))
        {
            SetManagerInContext(slot, nullptr);
            char text[96];
            // The i value is the place in kPreloadSlots, not the slot number: a failure of
            // BuildSettings reports i=2.
            std::snprintf(text, sizeof(text), "Could..... not preload global game manager #%i   i=%i", slot, position);
            return EngineString(text);
        }
    }
    return EngineString();
}

EngineString PlayerLoadGlobalManagers(const char* pathName)
{
    const GlobalManagerList list = ReadGlobalManagerList(pathName);
    for (int slot = 0; slot < kGlobalManagerSlotCount; ++slot)
    {
        const int classID = GetManagerClassIDFromContext(slot);
        // A class ID of -1 marks a slot without a manager class, which is simply kept empty.
        if (classID == -1)
        {
            SetManagerInContext(slot, nullptr);
            continue;
        }
        Object* manager = FindManagerInList(list, classID);
        if (manager == nullptr)
        {
            // Production can fail too. The slot then receives null, and CheckManagers below
            // reports the class as missing.
            manager = ProduceManagerFromCode(classID);
            PrintConsole("Loading manager failed, creating from code %d\n", classID);
        }
        SetManagerInContext(slot, manager);
    }

    // This rebuilds the slots from the live objects, so a second live instance of a class is
    // noticed even though the loop above stored just one.
    const EngineString problems = CheckManagers();
    if (!problems.empty())
    {
        EngineString answer("PlayerLoadGlobalManagers: ");
        answer += problems;
        answer += "\n";
        return answer;
    }
    GetPersistentObjectManager().PrepareInstanceIDs();
    return EngineString();
}

EngineString CheckManagers()
{
    // Slots start out empty, so one that does not find exactly one match stays null.
    ClearManagerContext();
    dynamic_array<Object*> managers(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameManager, &managers, true);

    EngineString problems;
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        const int classID = GetManagerClassIDFromContext(slot);
        if (classID == -1)
            continue;
        Object* only = nullptr;
        int count = 0;
        for (Object* manager : managers)
        {
            // Tests derivation, so a subclass instance also fills the slot.
            // AssignManagersAfterLevelLoad is stricter and compares exact class IDs.
            if (!ObjectDerivesFrom(manager, classID))
                continue;
            only = manager;
            ++count;
        }
        if (count == 1)
        {
            SetManagerInContext(slot, only);
            continue;
        }
        // Slots from this number on hold no global managers; a missing or duplicate one there
        // leaves the slot empty without a report.
        if (slot >= kGlobalManagerSlotCount)
            continue;
        problems += count > 1 ? " Too many instances of " : " Missing ";
        problems += ClassIDToName(classID);
    }
    return problems;
}

void AssignManagersAfterLevelLoad(AwakeQueue& queue)
{
    // The managers are awoken before any slot points at them, and the bucket is then cleared so
    // that they do not remain queued.
    queue.AwakeBucketByInstanceID(0, kAwakeThreadedIntegration);
    queue.ClearBucket(0);

    // Sorted by instance ID, so "the first found" of several is the oldest.
    dynamic_array<Object*> managers(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameManager, &managers, true);

    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        SetManagerInContext(slot, nullptr);
        const int classID = GetManagerClassIDFromContext(slot);
        if (classID == -1)
            continue;
        Object* first = nullptr;
        int count = 0;
        for (Object* manager : managers)
        {
            // Requires the exact class, so an instance of a subclass does not count and a default
            // manager would be produced beside it.
            if (manager->GetClassID() != classID)
                continue;
            if (first == nullptr)
                first = manager;
            ++count;
        }
        // Duplicates are reported but not removed; the slot takes the first one found.
        if (count > 1)
        {
            EngineString message("Multiple managers are loaded of type: ");
            message += ClassIDToName(classID);
            ErrorString(message.CStr());
        }
        if (first == nullptr)
            first = ProduceManagerFromCode(classID);
        SetManagerInContext(slot, first);
    }
}

// Appends without clearing, so the caller's array keeps what it already held. Empty slots are
// skipped by the null test in ObjectDerivesFrom.
void CollectLevelManagerIDs(dynamic_array<std::int32_t>& instanceIDs)
{
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        Object* manager = GetManagerFromContext(slot);
        if (ObjectDerivesFrom(manager, ClassID::LevelGameManager))
            instanceIDs.push_back(manager->GetInstanceID());
    }
}

void DestroyLevelManagers()
{
    // Collects IDs rather than pointers before destroying anything. Each ID is looked up again in
    // the loop, so a manager that vanished along with an earlier one is skipped instead of being
    // reached through a stale pointer.
    dynamic_array<std::int32_t> instanceIDs(kMemBaseObject);
    CollectLevelManagerIDs(instanceIDs);
    for (std::int32_t instanceID : instanceIDs)
    {
        if (Object* manager = FindObjectByInstanceID(instanceID))
            g_DestroyLevelManager(manager);
    }
}

void SetLevelManagerDestroyFunction(DestroyObjectImmediateFunction function)
{
    // Null restores the default, which keeps the pointer callable; DestroyLevelManagers calls it
    // without a check.
    g_DestroyLevelManager = function != nullptr ? function : &DeleteLevelManager;
}
