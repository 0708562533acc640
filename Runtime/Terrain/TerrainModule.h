#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ModuleInterfaces.h"

#include <cstdint>

class TerrainInstance;

// The terrain module as the rest of the engine reaches it: the terrain collider builds its shape
// over a terrain asset's heightmap and trees through it, the nav mesh samples terrain heights, and
// 3D physics has every heightmap give its kit height field back before the kit goes, and a camera
// culling draws every enabled terrain it sees. The terrain asset's class start-up installs it and
// its clean-up removes it.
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

    // The camera pass: runs while a camera culls, after its pre-cull message, with a culling mask
    // that is not 0.
    void PrepareCameraCulling(std::uint32_t cullingMask) override { CullAndDrawTerrains(cullingMask); }
    // The culling set-up: the mesh renderers of the near trees of every terrain that draws trees.
    void CollectCullingNodes(dynamic_array<SceneEntry>& nodes, dynamic_array<AABB>& bounds) override
    {
        CollectTreeCullingData(nodes, bounds);
    }
    void CollectTreeCullingData(dynamic_array<SceneEntry>& nodes, dynamic_array<AABB>& bounds);
    // Every enabled terrain on a layer of the mask gets ready for the current camera, the
    // neighbouring terrains' renderers meet at one level of detail apart at most, then every
    // terrain hands its patches to the camera.
    void CullAndDrawTerrains(std::uint32_t cullingMask);

    // Enabled terrains, in order of enabling; the active terrain is the one enabled last, none once
    // it is disabled.
    void AddTerrain(TerrainInstance& terrain);
    void RemoveTerrain(TerrainInstance& terrain);
    TerrainInstance* GetActiveTerrain() const { return m_ActiveTerrain; }
    const dynamic_array<TerrainInstance*>& GetTerrains() const { return m_Terrains; }
    void SetLightmapIndexOnAll(int index);
    void ReleaseAllTerrainBuffers();

    // The terrain asset's class start-up and clean-up.
    static void Install();
    static void Uninstall();
    // The installed module (null outside the terrain classes' lifetime).
    static TerrainModule* GetInstalled();

private:
    dynamic_array<TerrainInstance*> m_FrameList;
    dynamic_array<TerrainInstance*> m_Terrains;
    TerrainInstance* m_ActiveTerrain = nullptr;
};
