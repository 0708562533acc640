#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Terrain/DetailDatabase.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

class Camera;
class Material;
class Mesh;
class TerrainData;

// One patch's mesh of one render mode, as a detail renderer caches it.
struct DetailPatchRenderData
{
    // Owned; null for a patch whose build gave nothing. Held by reference: a mesh deleted
    // elsewhere is never touched again.
    PPtr<Mesh> mesh;
    bool visible = false;
    bool empty = false;
    bool built = false;
    std::int32_t lastUsedFrame = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
};

// Map nodes of every detail renderer's caches come from one shared block pool, made on first use
// and freed with the other registered pools.
template <typename T>
struct DetailCacheAllocator
{
    using value_type = T;
    DetailCacheAllocator() = default;
    template <typename U>
    DetailCacheAllocator(const DetailCacheAllocator<U>&) {}
    T* allocate(std::size_t n);
    void deallocate(T* p, std::size_t n);
    template <typename U>
    bool operator==(const DetailCacheAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const DetailCacheAllocator<U>&) const { return false; }
};
// Never null: sizes past the pool's blocks, and a pool out of memory, fall back to the heap.
void* AllocateDetailCacheNode(std::size_t size);
void FreeDetailCacheNode(void* p, std::size_t size);

template <typename T>
T* DetailCacheAllocator<T>::allocate(std::size_t n)
{
    return static_cast<T*>(AllocateDetailCacheNode(n * sizeof(T)));
}

template <typename T>
void DetailCacheAllocator<T>::deallocate(T* p, std::size_t n)
{
    FreeDetailCacheNode(p, n * sizeof(T));
}

// Draws the details (grass, small meshes) of one terrain for one camera: builds and caches one mesh
// per patch near the camera and render mode, culls them by distance and frustum and hands the
// visible ones to the camera. Main thread only.
class DetailRenderer
{
public:
    using PatchCache = std::map<int, DetailPatchRenderData, std::less<int>,
                                DetailCacheAllocator<std::pair<const int, DetailPatchRenderData>>>;

    DetailRenderer(PPtr<TerrainData> terrainData, const Vector3f& position, int lightmapIndex);
    ~DetailRenderer();
    DetailRenderer(const DetailRenderer&) = delete;
    DetailRenderer& operator=(const DetailRenderer&) = delete;

    void Render(Camera* camera, float distance, int layer, float density, bool collectPatches);
    // Drops the patches the detail database marks dirty; they are built again when next drawn.
    void ReloadDirtyPatches();
    // Deletes the materials and every cached mesh; the records stay, to be built again.
    void Cleanup();
    // Deletes every cached mesh and record (meshes sit on old heights or an old density).
    void ResetCaches();
    // The record of the patch in the mode's cache, made and built on first use.
    DetailPatchRenderData& GetPatchRenderData(int x, int z, int lightmapIndex, int renderMode, float density);

    void SetLightmapIndex(int index) { m_LightmapIndex = index; }
    int GetLightmapIndex() const { return m_LightmapIndex; }
    const PatchCache& GetPatchCache(int renderMode) const { return m_Caches[renderMode]; }
    PPtr<Material> GetMaterial(int renderMode) const { return m_Materials[renderMode]; }
    float GetWavePhase() const { return m_WavePhase; }
    int GetFrameCounter() const { return m_FrameCounter; }

private:
    TerrainData* ResolveTerrainData() const;
    void CreateMaterials();
    void MarkVisibility(DetailDatabase& database, const Vector3f& cameraOffset, float distance, int x0, int z0, int x1,
                        int z1, bool collectPatches, float density, Camera* camera);
    void EmitPatches(Camera* camera, const Vector3f& cameraOffset, float distance, int layer);

    PPtr<Material> m_Materials[kDetailRenderModeCount];
    PPtr<TerrainData> m_TerrainData;
    Vector3f m_TerrainSize = Vector3f(0.0f, 0.0f, 0.0f);
    int m_LightmapIndex = -1;
    PatchCache m_Caches[kDetailRenderModeCount];
    // The patch count the cache keys (z * count + x) were made for.
    int m_CachedPatchCount = 0;
    Vector3f m_Position;
    std::int32_t m_FrameCounter = 0;
    float m_WavePhase = 0.0f;
};
