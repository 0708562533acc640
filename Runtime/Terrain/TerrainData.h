#pragma once

#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/Heightmap.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include <cstdint>
#include <set>

namespace Morvo
{
class GameObject;
}

// The int parameter of "OnTerrainChanged".
enum TerrainChangedFlags : int
{
    kTerrainChangedHeightmap = 1,
    kTerrainChangedTreeInstances = 2,
    kTerrainChangedDelayedHeightmapUpdate = 4,
    kTerrainChangedFlushEverythingImmediately = 8,
    kTerrainChangedRemoveDirtyDetailsImmediately = 16,
    kTerrainChangedWillBeDestroyed = 256,
};

// The terrain asset (class 156): heights, painted layers, details and trees, and the game objects
// told about its changes.
class TerrainData : public NamedObject
{
public:
    TerrainData(MemoryLabel label, ObjectCreationMode mode);
    ~TerrainData() override;

    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::TerrainData; }
    static constexpr int kClassID = ClassID::TerrainData;
    static const char* GetPPtrTypeString() { return "PPtr<TerrainData>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Users: game objects by instance ID (0 for null), ascending, each once.
    void AddUser(Morvo::GameObject* user);
    void RemoveUser(Morvo::GameObject* user);
    bool HasUser(Morvo::GameObject* user) const;
    const std::set<std::int32_t>& GetUsers() const { return m_Users; }
    // Sends "OnTerrainChanged" with `flags` to every user that can be found or loaded.
    void NotifyUsers(int flags);

    SplatDatabase& GetSplatDatabase() { return m_SplatDatabase; }
    TreeDatabase& GetTreeDatabase() { return m_TreeDatabase; }
    DetailDatabase& GetDetailDatabase() { return m_DetailDatabase; }
    Heightmap& GetHeightmap() { return m_Heightmap; }

private:
    // Declaration order is construction order; destruction runs it backwards.
    SplatDatabase m_SplatDatabase;
    TreeDatabase m_TreeDatabase;
    DetailDatabase m_DetailDatabase;
    Heightmap m_Heightmap;
    std::set<std::int32_t> m_Users;
};

// Releases the physics height field of every loaded terrain asset (3D physics asks for it before its
// kit goes).
void ReleaseTerrainPhysicsHeightFields();


Object* ProduceTerrainData(MemoryLabel label, ObjectCreationMode mode);
