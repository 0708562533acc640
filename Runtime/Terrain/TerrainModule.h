#pragma once

#include "Runtime/Objects/ModuleInterfaces.h"

// The terrain module as the rest of the engine reaches it: the terrain collider builds its shape
// over a terrain asset's heightmap and trees through it, the nav mesh samples terrain heights, and
// 3D physics has every heightmap give its kit height field back before the kit goes. The terrain
// asset's class start-up installs it and its clean-up removes it. Drawing and the terrain list
// answer nothing until the terrain renderer exists.
class TerrainModule : public TerrainModuleInterface
{
public:
    PhysicsHeightField* GetHeightField(TerrainData* terrainData) override;
    Object* FollowTerrainReference(Object*) override { return nullptr; }
    void GetHeightmapSize(TerrainData* terrainData, Vector3f& size) override;
    bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPoint,
                      float& height) override;
    void CullAndRenderTerrains(Camera*) override {}
    void ApplySetting(int) override {}
    void AddActiveTerrain(Object*) override {}
    void RemoveActiveTerrain(Object*) override {}
    Object* GetCurrentTerrain() override { return nullptr; }
    void* GetActiveTerrains() override { return nullptr; }
    void RefreshTreeInstances() override {}
    void VisitTreeInstances() override {}
    void CollectRenderData(dynamic_array<TerrainRenderData>&, dynamic_array<TerrainRenderData>&) override {}
    TerrainData* GetTerrainData(std::int32_t instanceID) override;
    int GetDefaultPhysicsMaterialIndex(TerrainData* terrainData) override;
    void GetHeightmapScale(TerrainData* terrainData, Vector3f& scale) override;
    void AddHeightmapCollider(TerrainData* terrainData, HeightmapCollider& collider, Morvo::GameObject* user) override;
    void GetTreeInstances(TerrainData* terrainData, dynamic_array<TerrainTreePlacement>& instances) override;
    void GetTreePrototypePrefabs(TerrainData* terrainData, dynamic_array<std::int32_t>& prefabs) override;
    void ReleasePhysicsHeightFields() override;

    // The terrain asset's class start-up and clean-up.
    static void Install();
    static void Uninstall();
};
