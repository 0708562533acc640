#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Terrain/TerrainPatchMesh.h"

#include <cstdint>

class Camera;
class Material;
class MaterialPropertyBlock;
class TerrainData;
class VBO;
struct ChannelBinding;

// One patch of one level in a terrain renderer's quadtree.
struct QuadTreeNode
{
    enum Mode : std::uint8_t
    {
        kHidden = 0, // covered by a drawn ancestor, or never reached
        kSplit = 1,
        kDrawn = 2,
    };
    enum Flags : std::uint8_t
    {
        kNear = 1,           // drawn with the splat materials
        kVerticesStale = 2,
        kIndicesStale = 4,
    };

    VBO* vbo = nullptr;
    SubMesh drawRecord;
    int edgeMask = -1;
    float error = 1.0f;
    std::uint8_t mode = kHidden;
    std::uint8_t previousMode = kHidden;
    std::uint8_t flags = 0;
    int px = 0;
    int py = 0;
    int level = 0;
    AABB worldBounds;
};

// What level-of-detail selection needs of a camera.
struct TerrainCameraView
{
    Vector3f position;
    float fieldOfView = 60.0f; // vertical, degrees
    float nearClip = 0.3f;
    float pixelHeight = 1.0f;  // of the camera's pixel rectangle
};
TerrainCameraView TerrainCameraViewOf(Camera& camera);

// Where patches take their materials from: the splat-pass materials of the asset for near patches
// and its base-map material for far ones. The terrain's splat materials fill it; until then every
// patch draws with the terrain's material template. `state` belongs to one renderer: null at first,
// whatever the hooks store there is given to releaseState when the renderer goes.
struct TerrainSplatMaterialHooks
{
    void (*getSplatPassMaterials)(void*& state, TerrainData& asset, PPtr<Material> materialTemplate,
                                  dynamic_array<PPtr<Material>>& out) = nullptr;
    PPtr<Material> (*getBaseMapMaterial)(void*& state, TerrainData& asset, PPtr<Material> materialTemplate) = nullptr;
    void (*releaseState)(void* state) = nullptr;
};
void SetTerrainSplatMaterialHooks(const TerrainSplatMaterialHooks& hooks);

struct TerrainRendererLink;

// Draws one terrain's height field for one camera: a quadtree of every patch of every level, from
// which the coarsest patches whose projected error stays under the pixel error are drawn, refined
// so that touching patches (also across neighbouring terrains) differ by at most one level. Patch
// buffers are made when a patch is first drawn, recycled through a free list, and rebuilt only when
// heights or edge masks change. Main thread only.
class TerrainRenderer final : public TerrainHeightSource
{
public:
    TerrainRenderer(PPtr<TerrainData> asset, const Vector3f& position, int lightmapIndex);
    ~TerrainRenderer() override;
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    // After heights changed at once, or the resolution or size changed: every buffer is released and
    // the quadtree is built again from the asset.
    void ResetRenderer();
    // Errors and bounds from the asset's height field (after delayed height changes).
    void ReloadErrors();
    void ReloadBounds();
    // Gives every patch buffer back to the device.
    void ReleaseAllBuffers();

    void SelectLevels(const TerrainCameraView& view, int maximumLevel, float pixelError, float baseMapDistance);
    void SetNeighbours(TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom, TerrainRenderer* left);
    // From the root, after the neighbours of every terrain of the camera are set.
    void EnforceNeighbourLevels();
    // Hands every drawn patch to the camera (without one, to the scene-wide list) as intermediate
    // renderers.
    void Draw(Camera* camera, int layer, bool castShadows, PPtr<Material> materialTemplate);

    // Bits: left, right, top, bottom (as TerrainSide) set where the neighbour patch is drawn at the
    // same level or finer.
    int ComputeEdgeMask(const QuadTreeNode& node) const;

    // Drawing of one patch by its node renderer: builds what is stale, then draws.
    void RenderNode(int nodeIndex, const ChannelBinding& channels, const MaterialPropertyBlock* properties);

    // TerrainHeightSource.
    const Heightmap* GetSourceHeightmap() const override;
    const TerrainHeightSource* GetSourceNeighbour(TerrainSide side) const override { return m_Neighbours[side]; }

    TerrainData* GetTerrainData() const;
    PPtr<TerrainData> GetTerrainAsset() const { return m_Asset; }
    int GetLevels() const { return m_Levels; }
    int GetNodeCount() const { return int(m_Nodes.size()); }
    // Null outside this renderer's quadtree.
    QuadTreeNode* GetNode(int px, int py, int level);
    const QuadTreeNode* GetNode(int px, int py, int level) const;
    int GetNodeIndex(int px, int py, int level) const;
    int GetFreeBufferCount() const { return int(m_FreeBuffers.size()); }
    float GetLevelOfDetailScale() const { return m_LevelOfDetailScale; }
    int GetLightmapIndex() const { return m_LightmapIndex; }
    void SetLightmapIndex(int index) { m_LightmapIndex = index; }
    const Vector3f& GetPosition() const { return m_Position; }

private:
    void BuildNodes();
    void FreeNodes();
    QuadTreeNode* Root();
    // Child c (0..3: +x in bit 0, +z in bit 1) one level finer; null at level 0.
    QuadTreeNode* Child(const QuadTreeNode& node, int c);
    void Select(QuadTreeNode& node);
    void HideDescendants(const QuadTreeNode& node);
    void EnforceNeighbourLevels(QuadTreeNode& node);
    void ForceSplit(QuadTreeNode& node);
    bool IsNear(const QuadTreeNode& node) const;
    // The node (px, py, level), stepping into neighbouring terrains' renderers.
    QuadTreeNode* FindNode(int px, int py, int level, TerrainRenderer*& owner) const;
    void DrawNode(QuadTreeNode& node);
    void ReleaseSubtree(QuadTreeNode& node);
    void ReleaseChildSubtrees(QuadTreeNode& node);
    void ReleaseBuffer(QuadTreeNode& node);
    void EmitRenderers(QuadTreeNode& node);
    void DeleteFreeBuffers();
    // Node renderers made before now draw nothing any more.
    void DetachNodeRenderers();

    dynamic_array<QuadTreeNode> m_Nodes;
    dynamic_array<VBO*> m_FreeBuffers;
    dynamic_array<PPtr<Material>> m_SplatMaterials;
    TerrainRenderer* m_Neighbours[kTerrainSideCount] = {};
    TerrainRendererLink* m_Link = nullptr;
    PPtr<TerrainData> m_Asset;
    PPtr<Material> m_BaseMapMaterial;
    // The material hooks' own state for this renderer and the function that releases it.
    void* m_SplatState = nullptr;
    void (*m_ReleaseSplatState)(void*) = nullptr;
    Camera* m_Camera = nullptr;
    Vector3f m_Position;
    Vector3f m_CameraPosition;
    float m_LevelOfDetailScale = 0.0f;
    float m_BaseMapDistanceSquared = 0.0f;
    int m_Levels = 0;
    int m_MaximumLevel = 0;
    int m_Layer = 0;
    int m_LightmapIndex = -1;
    bool m_CastShadows = true;
};

// Node renderers that are not destroyed yet, and the end of their pool (the module's clean-up; the
// pool waits for renderers still listed).
int CountLiveQuadTreeNodeRenderers();
void ReleaseQuadTreeNodeRendererPool();
