#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Terrain/TerrainPatchMesh.h"

#include <cstdint>

class Camera;
class DetailRenderer;
class Material;
class TerrainData;
class TerrainRenderer;
class TreeRenderer;
struct TreeInstance;
struct Vector2f;
namespace Morvo
{
class GameObject;
}

// What a terrain draws, as the bits of its render flags.
enum TerrainRenderFlags : int
{
    kTerrainDrawHeightmap = 1,
    kTerrainDrawTrees = 2,
    kTerrainDrawDetails = 4,
    kTerrainDrawAll = 7,
};

// The native side of a terrain in a scene: the settings of the terrain's script component, its
// neighbours, its asset, and for every camera that drew it recently that camera's terrain renderer.
// Turns the asset's change notices into resets of those renderers. Main thread only.
class TerrainInstance
{
public:
    // A camera's renderers, kept while the camera draws the terrain.
    struct CameraRecord
    {
        std::int32_t camera = 0; // instance ID
        TerrainRenderer* terrain = nullptr;
        DetailRenderer* details = nullptr;
        TreeRenderer* trees = nullptr;
        int lastUsedFrame = 0;
    };
    // Frames a record lives on without its camera drawing the terrain.
    static constexpr int kRecordLifetimeFrames = 100;

    explicit TerrainInstance(Morvo::GameObject* gameObject);
    ~TerrainInstance();
    TerrainInstance(const TerrainInstance&) = delete;
    TerrainInstance& operator=(const TerrainInstance&) = delete;

    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    void SetTerrainData(PPtr<TerrainData> data) { m_TerrainData = data; }
    // The game object by instance ID: null once it is gone (a script may still hold the instance).
    Morvo::GameObject* GetGameObject() const;
    // The game object's layer (0 without one).
    int GetLayer() const;

    // The distance and pixel-error setters refuse NaN and infinite values with an error and keep the
    // setting: it feeds squared distances, level-of-detail scales and the trees' cross-fade.
    float GetHeightmapPixelError() const { return m_HeightmapPixelError; }
    void SetHeightmapPixelError(float value)
    {
        StoreFiniteSetting(m_HeightmapPixelError, value, "heightmap pixel error");
    }
    int GetHeightmapMaximumLOD() const { return m_HeightmapMaximumLOD; }
    void SetHeightmapMaximumLOD(int value) { m_HeightmapMaximumLOD = value; }
    float GetBasemapDistance() const { return m_BasemapDistance; }
    void SetBasemapDistance(float value) { StoreFiniteSetting(m_BasemapDistance, value, "basemap distance"); }
    int GetLightmapIndex() const { return m_LightmapIndex; }
    // Every per-camera renderer takes the index too.
    void SetLightmapIndex(int index);
    int GetLightmapSize() const { return m_LightmapSize; }
    // The player keeps the stored size.
    void SetLightmapSize(int) {}
    float GetTreeDistance() const { return m_TreeDistance; }
    void SetTreeDistance(float value) { StoreFiniteSetting(m_TreeDistance, value, "tree distance"); }
    float GetTreeBillboardDistance() const { return m_TreeBillboardDistance; }
    void SetTreeBillboardDistance(float value)
    {
        StoreFiniteSetting(m_TreeBillboardDistance, value, "tree billboard distance");
    }
    float GetTreeCrossFadeLength() const { return m_TreeCrossFadeLength; }
    void SetTreeCrossFadeLength(float value)
    {
        StoreFiniteSetting(m_TreeCrossFadeLength, value, "tree cross-fade length");
    }
    int GetTreeMaximumFullLODCount() const { return m_TreeMaximumFullLODCount; }
    void SetTreeMaximumFullLODCount(int value) { m_TreeMaximumFullLODCount = value; }
    float GetDetailObjectDistance() const { return m_DetailObjectDistance; }
    void SetDetailObjectDistance(float value)
    {
        StoreFiniteSetting(m_DetailObjectDistance, value, "detail object distance");
    }
    float GetDetailObjectDensity() const { return m_DetailObjectDensity; }
    // Clamped to 0..1; a change drops the detail renderers' cached patches.
    void SetDetailObjectDensity(float value);
    bool GetCastShadows() const { return m_CastShadows; }
    void SetCastShadows(bool value) { m_CastShadows = value; }
    bool GetDrawTreesAndFoliage() const { return m_DrawTreesAndFoliage; }
    void SetDrawTreesAndFoliage(bool value) { m_DrawTreesAndFoliage = value; }
    bool GetCollectDetailPatches() const { return m_CollectDetailPatches; }
    void SetCollectDetailPatches(bool value) { m_CollectDetailPatches = value; }
    PPtr<Material> GetMaterialTemplate() const { return m_MaterialTemplate; }
    void SetMaterialTemplate(PPtr<Material> material) { m_MaterialTemplate = material; }
    int GetRenderFlags() const { return m_RenderFlags; }
    void SetRenderFlags(int flags) { m_RenderFlags = flags; }
    int GetPendingChangeFlags() const { return m_PendingChangeFlags; }

    // World position of the game object's transform (zero without one).
    Vector3f GetPosition() const;
    const Vector3f& GetLastPosition() const { return m_LastPosition; }
    void SetLastPosition(const Vector3f& position) { m_LastPosition = position; }
    void SetNeighbors(TerrainInstance* left, TerrainInstance* top, TerrainInstance* right, TerrainInstance* bottom);
    TerrainInstance* GetNeighbor(TerrainSide side) const { return m_Neighbors[side]; }

    // Joins the asset's users and the module's terrains; leaves them again and drops every record.
    void OnEnable();
    void OnDisable();
    // "OnTerrainChanged" from the asset: 8 drops every record at once, the rest waits for the next draw.
    void OnTerrainChanged(int flags);
    // Destroys every per-camera record.
    void Flush();
    // Height of the ground under a world position, above the terrain's position; 0 without an asset.
    float SampleHeight(const Vector3f& worldPosition) const;
    // Recomputes patches left by delayed height edits; the renderers reload errors and bounds.
    void ApplyDelayedHeightmapModification();

    // Places a tree (refused for an unknown prototype); removes the trees of a prototype (-1: any)
    // within a radius of a position (both normalised to the terrain).
    void AddTreeInstance(const TreeInstance& instance);
    void RemoveTrees(const Vector2f& position, float radius, int prototypeIndex);

    // The camera pass: the current camera's record, made when missing (none when the camera does
    // not see the layer or the asset is gone); the renderer alone without making anything.
    CameraRecord* GetRecordForCurrentCamera();
    TerrainRenderer* GetRendererForCurrentCamera() const;
    DetailRenderer* GetDetailRendererForCurrentCamera() const;
    TreeRenderer* GetTreeRendererForCurrentCamera() const;
    void CollectStaleRecords();
    void ApplyPendingChanges();
    int GetRecordCount() const { return int(m_Records.size()); }
    const CameraRecord& GetRecord(int index) const { return m_Records[std::size_t(index)]; }

private:
    TerrainData* ResolveTerrainData() const;
    void StoreFiniteSetting(float& setting, float value, const char* name) const;
    TreeRenderer* MakeTreeRenderer() const;
    void DestroyRecord(CameraRecord& record);

    PPtr<TerrainData> m_TerrainData;
    Vector3f m_LastPosition = Vector3f(0.0f, 0.0f, 0.0f);
    std::int32_t m_GameObjectID;
    float m_HeightmapPixelError = 5.0f;
    int m_HeightmapMaximumLOD = 0;
    float m_BasemapDistance = 1000.0f;
    int m_LightmapIndex = -1;
    int m_LightmapSize = 1024;
    float m_TreeDistance = 5000.0f;
    float m_TreeBillboardDistance = 50.0f;
    float m_TreeCrossFadeLength = 5.0f;
    int m_TreeMaximumFullLODCount = 50;
    float m_DetailObjectDistance = 80.0f;
    float m_DetailObjectDensity = 1.0f;
    bool m_CastShadows = true;
    bool m_DrawTreesAndFoliage = true;
    bool m_CollectDetailPatches = true;
    PPtr<Material> m_MaterialTemplate;
    TerrainInstance* m_Neighbors[kTerrainSideCount] = {};
    int m_RenderFlags = kTerrainDrawAll;
    int m_PendingChangeFlags = 0;
    dynamic_array<CameraRecord> m_Records;
};
