#pragma once

#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Terrain/TreeDatabase.h"

#include <cstdint>
#include <vector>

class Camera;
class Light;
class Material;
class Mesh;
class TerrainData;
class TreeImposter;

// A node of a tree renderer's cell tree: a leaf lists tree instances, an inner cell splits its trees
// by a vertical plane. A leaf drawn far away as one billboard batch owns that batch's mesh.
struct TreeCell
{
    std::vector<std::int32_t> instances;
    AABB bounds;
    // Held by reference: a hidden mesh can still be destroyed from outside.
    PPtr<Mesh> billboardMesh;
    std::int32_t sortedKey = -1;
    std::int32_t viewKey = 0;
    // 0 no batch, 1 batch drawn this frame, -1 (during a render) drawn last frame, not yet this one.
    std::int32_t batchState = 0;
    Vector3f splitNormal = Vector3f(0.0f, 0.0f, 0.0f);
    float splitDistance = 0.0f;
    // Distinct prototype indices of the leaf's trees, ascending.
    std::vector<std::int32_t> prototypes;
    TreeCell* left = nullptr; // trees on the positive side of the plane
    TreeCell* right = nullptr;

    TreeCell() = default;
    ~TreeCell();
    TreeCell(const TreeCell&) = delete;
    TreeCell& operator=(const TreeCell&) = delete;
    bool IsLeaf() const { return left == nullptr; }
    // The batch mesh while it exists.
    Mesh* GetBatchMesh() const;
    void DestroyBatch();
};

// The intermediate renderer of one sub-mesh of one near tree. It lives in its tree renderer's arena,
// so ending it runs the destructor only.
class TreeMeshRenderer final : public MeshIntermediateRenderer
{
public:
    void Destroy() override { this->~TreeMeshRenderer(); }
    void SetLayer(int layer) { m_Layer = layer >= 0 && layer <= 31 ? layer : 0; }
};

// Draws a terrain's trees for one camera: a cell tree over the instances for culling and for
// batching far trees into billboard meshes, one mesh renderer per near tree and material (culled
// and drawn by the camera's render loop), the billboard material and the imposter that renders the
// billboard images. Reads the asset's tree database only while the asset is alive, and checks every
// index it keeps against the database. Main thread only.
class TreeRenderer
{
public:
    static constexpr int kMaxTreesPerLeaf = 500;
    static constexpr std::size_t kArenaBlockSize = 8192;
    struct RendererRange
    {
        std::int32_t first = -1;
        std::int32_t count = 0;
    };

    TreeRenderer(TreeDatabase& database, const Vector3f& position, int lightmapIndex);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    // After AddTree: takes in the database's last instance.
    void InsertInstance();
    // The cells and mesh renderers again from the whole database, at the terrain's current size.
    void Rebuild();
    // The scene entries and world bounds of every mesh renderer of the trees the last render drew
    // as meshes.
    void AppendSceneEntries(dynamic_array<SceneEntry>& entries, dynamic_array<AABB>& bounds) const;
    // Draws the trees for the camera (billboards as intermediate renderers; near trees through
    // their mesh renderers' parameters).
    void Render(Camera& camera, const std::vector<Light*>& lights, float billboardDistance, float treeDistance,
                float crossFadeLength, int layer);

    int GetLightmapIndex() const { return m_LightmapIndex; }
    void SetLightmapIndex(int index) { m_LightmapIndex = index; }

    // Null when the asset is gone or the renderer was made without drawable prototypes.
    TreeDatabase* GetDatabase() const;
    const TreeCell* GetRootCell() const { return m_RootCell; }
    Material* GetBillboardMaterial() const;
    const TreeImposter* GetImposter() const { return m_Imposter; }
    int GetSceneEntryCount() const { return int(m_SceneEntries.size()); }
    const SceneEntry& GetSceneEntry(int index) const { return m_SceneEntries[std::size_t(index)]; }
    RendererRange GetInstanceRenderers(int instance) const;
    const dynamic_array<std::int32_t>& GetMeshTrees() const { return m_MeshTrees; }
    const std::vector<TreeCell*>& GetVisibleCells() const { return m_VisibleCells; }
    const MaterialPropertyBlock& GetBillboardProperties() const { return m_BillboardProperties; }
    int GetArenaBlockCount() const { return int(m_Arena.size()); }
    // The mesh of the trees drawn as billboards of their own, once made.
    Mesh* GetSingleBillboardMesh() const;
    // One light as the tree shaders see it.
    struct TreeLight
    {
        Vector3f direction; // the light's forward axis in the world
        ColorRGBA color;
        float intensity = 1.0f;
    };
    // The global tree light parameters from the first four lights; colour slots past them are zero,
    // their direction slots keep what they had.
    static void SetTreeLights(const std::vector<TreeLight>& lights, bool linear);
    // A tree light's colour parameter: colour times intensity, r, g and b taken to linear values in
    // the linear colour space.
    static Vector4f TreeLightColor(const ColorRGBA& color, float intensity, bool linear);
    // The world box of a tree (the prototype's mesh bounds scaled about the pivot); false for a tree
    // that is not drawn.
    bool GetTreeWorldBox(int instance, AABB& box) const;
    // The render record of a tree that can be drawn, with its world box when asked; null when its
    // prototype has no record or its scale carries it past the float range.
    const TreeDatabase::Prototype* DrawableRecord(const TreeDatabase& database, const TreeInstance& tree,
                                                  AABB* box) const;

    // Mesh renderers that a rebuild or the renderer's end let go of stay alive, untouched, until a
    // terrain pass of a later frame: a camera that culled them may still draw them in this one
    // (scripts run between its cull and its draw). `all` releases them whatever their frame.
    static void ReleaseRetiredRenderers(bool all);
    static int CountRetiredRenderers();

private:
    friend class TreeRenderPass;

    Vector3f WorldPosition(const Vector3f& normalised) const;
    TreeCell* BuildCellTree();
    void Subdivide(TreeCell& cell, TreeDatabase& database);
    void FillLeaf(TreeCell& cell, TreeDatabase& database);
    bool AddToCell(TreeCell& cell, int instance);
    void CreateInstanceRenderers(int instance);
    void DestroyInstanceRenderers();
    void* AllocateRenderer();
    void DeleteCells();
    void ReleaseBatches();

    PPtr<TerrainData> m_Asset;
    TreeDatabase* m_Database = nullptr;
    PPtr<Material> m_BillboardMaterial;
    MaterialPropertyBlock m_BillboardProperties;
    Vector3f m_TerrainSize = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f m_TerrainPosition = Vector3f(0.0f, 0.0f, 0.0f);
    TreeCell* m_RootCell = nullptr;
    float m_TreeDistanceSq = 0.0f;
    float m_CrossFadeLength = 0.0f;
    float m_MeshDistanceSq = 0.0f;
    int m_LightmapIndex = -1;
    PPtr<Mesh> m_SingleBillboardMesh;
    dynamic_array<std::int32_t> m_MeshTrees;
    std::vector<TreeCell*> m_VisibleCells;
    TreeImposter* m_Imposter = nullptr;
    bool m_ImposterMadeWithRenderTextures = false;
    std::vector<void*> m_Arena;
    std::size_t m_ArenaUsed = 0;
    dynamic_array<SceneEntry> m_SceneEntries;
    dynamic_array<AABB> m_RendererBounds;
    dynamic_array<RendererRange> m_InstanceRenderers;
};
