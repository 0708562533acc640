/*
 * Connects the scene's chosen nav mesh asset to the navigation manager and passes off-mesh
 * connection changes on to the runtime mesh. On waking it builds the asset's mesh and initialises
 * the manager with it, or with nothing when no asset is named. The other calls look the asset up
 * again each time instead of keeping a mesh pointer, so they follow a changed reference or a
 * rebuilt mesh.
 */
#include "Runtime/Navigation/Classes/NavMeshSettings.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Serialization/ObjectSerialize.h"

NavMeshSettings::NavMeshSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}

NavMeshSettings::~NavMeshSettings()
{
    // The manager may already be gone at shutdown, hence the test.
    if (NavMeshManager* manager = NavMeshManager::Get())
        manager->Cleanup();
}

NavMeshSettings* NavMeshSettings::Get()
{
    Object* manager = GetManagerFromContext(kNavMeshSettingsSlot);
    // The slot holds a plain Object, so its class is checked before the cast.
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::NavMeshSettings)
               ? static_cast<NavMeshSettings*>(manager)
               : nullptr;
}

void NavMeshSettings::AwakeAfterLoad(int awakeMode)
{
    LevelGameManager::AwakeAfterLoad(awakeMode);
    NavMeshManager* manager = NavMeshManager::Get();
    NavMesh* asset = GetNavMeshAsset();
    if (asset != nullptr)
    {
        // Create must come before GetNavMesh and GetHeightProvider are read, since the manager is
        // to receive what it builds.
        asset->Create();
        if (manager != nullptr)
            manager->Initialize(asset->GetNavMesh(), asset->GetHeightProvider());
        return;
    }
    if (manager != nullptr)
    {
        // A scene without a nav mesh must not keep the crowd of an earlier one, so the manager is
        // emptied before it starts with null.
        manager->Cleanup();
        manager->Initialize(nullptr, nullptr);
    }
}

// A reference read from a file may name an object of any class: only a nav mesh asset counts.
NavMesh* NavMeshSettings::GetNavMeshAsset() const
{
    // The cast relies on the class filter in the lookup, which yields null for anything else.
    return static_cast<NavMesh*>(InstanceIDToObjectOfClass(m_NavMesh.GetInstanceID(), ClassID::NavMesh));
}

nmTiledNavMesh* NavMeshSettings::GetNavMesh() const
{
    const NavMesh* asset = GetNavMeshAsset();
    return asset != nullptr ? asset->GetNavMesh() : nullptr;
}

nmNavPolyRef NavMeshSettings::ResolveBakedConnection(nmNavPolyRef storedRef) const
{
    const NavMesh* asset = GetNavMeshAsset();
    return asset != nullptr ? asset->ResolveBakedConnection(storedRef) : 0;
}

bool NavMeshSettings::SetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t userId)
{
    nmTiledNavMesh* navMesh = GetNavMesh();
    return navMesh != nullptr && nmStatusSucceeded(navMesh->SetOffMeshConnectionUserId(ref, userId));
}

nmNavStatus NavMeshSettings::SetOffMeshConnectionCostOverride(nmNavPolyRef ref, float cost)
{
    nmTiledNavMesh* navMesh = GetNavMesh();
    return navMesh != nullptr ? navMesh->SetOffMeshConnectionCostOverride(ref, cost) : 0;
}

nmNavStatus NavMeshSettings::SetOffMeshConnectionActivated(nmNavPolyRef ref, bool activated)
{
    nmTiledNavMesh* navMesh = GetNavMesh();
    return navMesh != nullptr ? navMesh->SetOffMeshConnectionActivated(ref, activated) : 0;
}

template <typename TransferFunction>
void NavMeshSettings::Transfer(TransferFunction& transfer)
{
    LevelGameManager::Transfer(transfer);
    transfer.Transfer(m_NavMesh, "m_NavMesh");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NavMeshSettings)

Object* ProduceNavMeshSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NavMeshSettings, label)(label, mode);
}

nmTiledNavMesh* GetSceneNavMesh()
{
    const NavMeshSettings* settings = NavMeshSettings::Get();
    return settings != nullptr ? settings->GetNavMesh() : nullptr;
}
