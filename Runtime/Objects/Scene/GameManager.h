#pragma once

#include "Runtime/Objects/BaseObject.h"

#include <cstdint>

// The base of every manager (class 9, abstract). Managers are singletons reached through the
// manager context; the destructor clears every slot that still holds the dying manager.
class GameManager : public Object
{
public:
    GameManager(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    ~GameManager() override;

    int GetClassIDVirtual() const override { return ClassID::GameManager; }

    // Called on the managers of slots 13 and 14 when the application quits, before they are
    // destroyed.
    virtual void QuitHook() {}
    // Called on the managers of slots 13 and 14 once per frame by the player loop.
    virtual void FrameHook() {}
};

// The base of the project-wide managers stored in "mainData" (class 6, abstract). It has no
// serialized fields; a manager's name is its registered class name.
class GlobalGameManager : public GameManager
{
public:
    GlobalGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode) {}

    const char* GetName() const override { return GetClassName(); }
    int GetClassIDVirtual() const override { return ClassID::GlobalGameManager; }

    MORVO_DECLARE_OBJECT_SERIALIZE();
};

// The base of the per-scene managers stored in each scene file (class 3, abstract).
class LevelGameManager : public GameManager
{
public:
    LevelGameManager(MemoryLabel label, ObjectCreationMode mode) : GameManager(label, mode) {}

    const char* GetName() const override { return GetClassName(); }
    int GetClassIDVirtual() const override { return ClassID::LevelGameManager; }

    MORVO_DECLARE_OBJECT_SERIALIZE();
};

// Derived managers transfer their base first; the bases add nothing.
template <typename TransferFunction>
void GlobalGameManager::Transfer(TransferFunction&)
{
}

template <typename TransferFunction>
void LevelGameManager::Transfer(TransferFunction&)
{
}

// The fixed slot of every manager in the manager context. Slots 0 to 16 hold global managers,
// 17 to 21 the managers of the loaded scene.
enum ManagerSlot : int
{
    kPlayerSettingsSlot = 0,
    kInputManagerSlot = 1,
    kTagManagerSlot = 2,
    kAudioManagerSlot = 3,
    kScriptMapperSlot = 4,
    kMonoManagerSlot = 5,
    kGraphicsSettingsSlot = 6,
    kTimeManagerSlot = 7,
    kDelayedCallManagerSlot = 8,
    kPhysicsManagerSlot = 9,
    kBuildSettingsSlot = 10,
    kQualitySettingsSlot = 11,
    kResourceManagerSlot = 12,
    kNetworkManagerSlot = 13,
    kMasterServerInterfaceSlot = 14,
    kNavMeshLayersSlot = 15,
    kPhysics2DSettingsSlot = 16,
    kSceneSettingsSlot = 17,
    kRenderSettingsSlot = 18,
    kHaloManagerSlot = 19,
    kLightmapSettingsSlot = 20,
    kNavMeshSettingsSlot = 21,

    kGlobalManagerSlotCount = 17,
    kManagerSlotCount = 22,
};

// One pointer and one class ID per slot. A slot whose class is not registered has class ID -1
// and stays null.
struct ManagerContext
{
    Object* m_Managers[kManagerSlotCount] = {};
    std::int32_t m_ManagerClassIDs[kManagerSlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The registered class name of a slot's manager ("PlayerSettings" for slot 0); null outside 0..21.
const char* ManagerSlotClassName(int slot);

const ManagerContext& GetManagerContext();
// Slots are 0 to 21; other numbers answer null and are ignored by the setter. Callers cast the
// pointer to the slot's class.
Object* GetManagerFromContext(int slot);
void SetManagerInContext(int slot, Object* manager);
// The slot's class ID, -1 when its class is not registered (or the slot is out of range).
int GetManagerClassIDFromContext(int slot);
// Looks the 22 class IDs up by name; run once the class registry is complete.
void InitializeManagerContextClassIDs();
// Empties every slot (shut-down); the class IDs stay.
void ClearManagerContext();

// The world always runs in the player: there is no edit mode.
inline bool IsWorldPlaying()
{
    return true;
}

// The class registrations of the three manager bases (abstract: a size and no factory).
void SupplyGameManagerImplementations();
