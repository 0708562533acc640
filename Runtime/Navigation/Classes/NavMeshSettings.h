#pragma once

#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Objects/Scene/GameManager.h"

// The scene's navigation manager (class 196, manager slot 21): names the scene's baked nav mesh,
// hands it to the navigation manager when the scene wakes, and is the way to the scene's nav mesh
// for components changing baked off-mesh connections.
class NavMeshSettings : public LevelGameManager
{
public:
    NavMeshSettings(MemoryLabel label, ObjectCreationMode mode);
    // The navigation manager lets go of the scene's crowd first.
    ~NavMeshSettings() override;

    void AwakeAfterLoad(int awakeMode) override;
    int GetClassIDVirtual() const override { return ClassID::NavMeshSettings; }
    static constexpr int kClassID = ClassID::NavMeshSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager in slot 21, or null.
    static NavMeshSettings* Get();

    // The named asset; null when the reference is null or names an object of another class.
    NavMesh* GetNavMeshAsset() const;
    void SetNavMeshAsset(NavMesh* asset) { m_NavMesh = asset; }
    // The runtime nav mesh of the named asset; null without asset or when the asset has none.
    nmTiledNavMesh* GetNavMesh() const;

    // The live reference of the baked connection a link stored from the asset's set (0 when the
    // set names none or there is no nav mesh): it stays right after carving rebuilt the tile.
    nmNavPolyRef ResolveBakedConnection(nmNavPolyRef storedRef) const;
    // Without a nav mesh: false, 0 and 0.
    bool SetOffMeshConnectionUserId(nmNavPolyRef ref, std::uint32_t userId);
    nmNavStatus SetOffMeshConnectionCostOverride(nmNavPolyRef ref, float cost);
    nmNavStatus SetOffMeshConnectionActivated(nmNavPolyRef ref, bool activated);

private:
    PPtr<NavMesh> m_NavMesh;
};

Object* ProduceNavMeshSettings(MemoryLabel label, ObjectCreationMode mode);

// The scene's nav mesh through the settings in slot 21; null without.
nmTiledNavMesh* GetSceneNavMesh();
