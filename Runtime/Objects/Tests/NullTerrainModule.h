/*
 * Supplies do-nothing bodies for the terrain interface, so that a test module overrides only the
 * few calls it cares about; pointer queries return null, and output parameters are left exactly as
 * the caller passed them.
 */
#pragma once

#include "Runtime/Objects/ModuleInterfaces.h"

// A terrain module that knows no terrain: every query answers nothing. Test modules derive from it
// and answer only the queries their tests ask.
class NullTerrainModule : public TerrainModuleInterface
{
public:
    PhysicsHeightField* GetHeightField(TerrainData*) override { return nullptr; }
    Object* FollowTerrainReference(Object*) override { return nullptr; }
    // Writes nothing, so a caller sees whatever the vector held before the call.
    void GetHeightmapSize(TerrainData*, Vector3f&) override {}
    // The false result is the only sign that the height was not written.
    bool SampleHeight(Object*, const Vector3f&, const Vector3f&, float&) override { return false; }
    void CullAndRenderTerrains(Camera*) override {}
    void ApplySetting(int) override {}
    void AddActiveTerrain(Object*) override {}
    void RemoveActiveTerrain(Object*) override {}
    Object* GetCurrentTerrain() override { return nullptr; }
    void* GetActiveTerrains() override { return nullptr; }
    void RefreshTreeInstances() override {}
    void VisitTreeInstances() override {}
    void CollectRenderData(dynamic_array<TerrainRenderData>&, dynamic_array<TerrainRenderData>&) override {}
    TerrainData* GetTerrainData(std::int32_t) override { return nullptr; }
    // Unlike the null results, 0 cannot be told apart from a real index.
    int GetDefaultPhysicsMaterialIndex(TerrainData*) override { return 0; }
    void GetHeightmapScale(TerrainData*, Vector3f&) override {}
    void AddHeightmapCollider(TerrainData*, HeightmapCollider&, Morvo::GameObject*) override {}
    // Adds nothing and clears nothing, so entries already in the caller's array stay.
    void GetTreeInstances(TerrainData*, dynamic_array<TerrainTreePlacement>&) override {}
    void GetTreePrototypePrefabs(TerrainData*, dynamic_array<std::int32_t>&) override {}
    void ReleasePhysicsHeightFields() override {}
};
