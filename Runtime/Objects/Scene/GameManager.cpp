/*
 * Keeps one process-wide table that maps fixed slot numbers to manager objects and their class
 * IDs, and gives the manager base classes their serialization entry points.
 * InitializeManagerContextClassIDs fills the IDs by class name, SetManagerInContext stores the
 * pointers, and a dying manager takes itself out of the table in its destructor. The table does
 * not own the managers: setting or clearing a slot destroys nothing. Slot numbers are
 * range-checked by the accessors, so a bad number yields null or -1 instead of a read outside the
 * arrays.
 */
#include "Runtime/Objects/Scene/GameManager.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
ManagerContext g_ManagerContext;

// The order must match the ManagerSlot values, since the slot number is the index: entry 8 is
// DelayedCallManager, the same as kDelayedCallManagerSlot. A new slot needs its name at the same
// position.
constexpr const char* kManagerSlotClassNames[kManagerSlotCount] = {
    "PlayerSettings",   "InputManager",      "TagManager",        "AudioManager",
    "ScriptMapper",     "MonoManager",       "GraphicsSettings",  "TimeManager",
    "DelayedCallManager", "PhysicsManager",  "BuildSettings",     "QualitySettings",
    "ResourceManager",  "NetworkManager",    "MasterServerInterface", "NavMeshLayers",
    "Physics2DSettings", "SceneSettings",    "RenderSettings",    "HaloManager",
    "LightmapSettings", "NavMeshSettings",
};

bool IsManagerSlot(int slot)
{
    return slot >= 0 && slot < kManagerSlotCount;
}

// The root of a manager base: "Base" typed with the base's own name, holding nothing but Object
// (which adds no fields).
void SafeBinaryReadManagerRoot(SafeBinaryRead& transfer, const char* typeName)
{
    ConversionFunction converter = nullptr;
    // EndField closes only a field that was really opened, so it is skipped when BeginField
    // answers 0.
    if (transfer.BeginField("Base", typeName, &converter) != 0)
        transfer.EndField();
}

void ProxyTransferManagerRoot(Object& object, ProxyTransfer& transfer, const char* typeName)
{
    transfer.BeginField("Base", typeName, &object, 0);
    transfer.EndField();
}
} // namespace

GameManager::~GameManager()
{
    // The whole table is searched because a manager does not know its slot; without this,
    // GetManagerFromContext would go on handing out a destroyed object.
    for (Object*& manager : g_ManagerContext.m_Managers)
    {
        if (manager == this)
            manager = nullptr;
    }
}

void GlobalGameManager::VirtualRedirectTransfer(SafeBinaryRead& transfer)
{
    // The base's Transfer is empty and would not announce a root, so this reader and the proxy
    // transfer open and close the root field themselves. The other transfers have nothing to do
    // and go through Transfer.
    SafeBinaryReadManagerRoot(transfer, "GlobalGameManager");
}
void GlobalGameManager::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { Transfer(transfer); }
void GlobalGameManager::VirtualRedirectTransfer(ProxyTransfer& transfer)
{
    ProxyTransferManagerRoot(*this, transfer, "GlobalGameManager");
}
void GlobalGameManager::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { Transfer(transfer); }
void GlobalGameManager::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { Transfer(transfer); }
void GlobalGameManager::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { Transfer(transfer); }

void LevelGameManager::VirtualRedirectTransfer(SafeBinaryRead& transfer)
{
    SafeBinaryReadManagerRoot(transfer, "LevelGameManager");
}
void LevelGameManager::VirtualRedirectTransfer(StreamedBinaryRead<true>& transfer) { Transfer(transfer); }
void LevelGameManager::VirtualRedirectTransfer(ProxyTransfer& transfer)
{
    ProxyTransferManagerRoot(*this, transfer, "LevelGameManager");
}
void LevelGameManager::VirtualRedirectTransfer(RemapPPtrTransfer& transfer) { Transfer(transfer); }
void LevelGameManager::VirtualRedirectTransfer(StreamedBinaryRead<false>& transfer) { Transfer(transfer); }
void LevelGameManager::VirtualRedirectTransfer(StreamedBinaryWrite<false>& transfer) { Transfer(transfer); }

const char* ManagerSlotClassName(int slot)
{
    return IsManagerSlot(slot) ? kManagerSlotClassNames[slot] : nullptr;
}

const ManagerContext& GetManagerContext()
{
    return g_ManagerContext;
}

Object* GetManagerFromContext(int slot)
{
    return IsManagerSlot(slot) ? g_ManagerContext.m_Managers[slot] : nullptr;
}

void SetManagerInContext(int slot, Object* manager)
{
    // A previous manager in the slot is overwritten, not destroyed; null empties the slot.
    if (IsManagerSlot(slot))
        g_ManagerContext.m_Managers[slot] = manager;
}

int GetManagerClassIDFromContext(int slot)
{
    return IsManagerSlot(slot) ? g_ManagerContext.m_ManagerClassIDs[slot] : -1;
}

void InitializeManagerContextClassIDs()
{
    // The IDs are reset first, so a repeated run does not keep an ID whose class no longer
    // qualifies.
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
        g_ManagerContext.m_ManagerClassIDs[slot] = -1;
    for (int slot = 0; slot < kManagerSlotCount; ++slot)
    {
        // A class known only by its table row (no subsystem supplies it in this build) counts as
        // unregistered: nothing could load or make its manager.
        const int classID = NameToClassIDFromCString(kManagerSlotClassNames[slot]);
        const ClassInfo* info = FindClassInfo(classID);
        // Both the class row and a factory are required; a class with a row alone leaves its slot
        // at -1.
        if (info != nullptr && info->factory != nullptr)
            g_ManagerContext.m_ManagerClassIDs[slot] = classID;
    }
}

void ClearManagerContext()
{
    for (Object*& manager : g_ManagerContext.m_Managers)
        manager = nullptr;
}

void SupplyGameManagerImplementations()
{
    // The size is the only value supplied, so FindClassInfo shows no factory for these bases and
    // they cannot be produced by class ID.
    SetClassImplementation(ClassID::GameManager, {static_cast<int>(sizeof(GameManager)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::GlobalGameManager,
                           {static_cast<int>(sizeof(GlobalGameManager)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::LevelGameManager,
                           {static_cast<int>(sizeof(LevelGameManager)), nullptr, nullptr, nullptr, nullptr});
}
