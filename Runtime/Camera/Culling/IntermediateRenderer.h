#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

#include <cstdint>

class Camera;
class Mesh;

// A renderable without a game object that draws for one frame (a script's draw call, terrain
// patches): its matrix and bounds are fixed when it is made, so culling never calls back into it.
// It lives in an IntermediateRendererList, which destroys it when emptied. Main thread only.
class IntermediateRenderer : public RenderableBase, public MeshListener
{
public:
    static constexpr std::uint8_t kRendererType = 9;

    IntermediateRenderer();
    ~IntermediateRenderer() override;

    // Stores the material, the shadow switches and the layer (0 outside 0..31), the matrix with
    // its classification, the local bounds and the world bounds they make; starts visible.
    void Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material, int layer,
                    bool castShadows, bool receiveShadows);
    // Ends the renderer and gives its memory back where it came from.
    virtual void Destroy();

    // RenderableBase.
    void UpdateTransformInfo() override {}
    int GetLayer() const override { return m_Layer; }
    int GetMaterialCount() const override { return 1; }
    PPtr<Material> GetMaterial(int) const override { return m_Material; }
    std::uint32_t GetLayerMask() const { return 1u << m_Layer; }

    // MeshListener: nothing by default.
    void OnMeshDeleted() override {}
    void OnMeshBoundsChanged() override {}

    // Replaces the overrides with a copy of the block (the caller's block may change later) and
    // refreshes their hash.
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    // The order among renderers of one queue and sorting layer (the default layer).
    void SetSortingOrder(std::int16_t order) { m_SortingKey = std::uint32_t(std::uint16_t(order)) << 16; }

protected:
    MeshListenerNode m_MeshListenerNode;
    PPtr<Material> m_Material;
    MaterialPropertyBlock m_CustomPropertyStorage;
    std::int32_t m_Layer = 0;
};

// Draws one sub-mesh of a mesh. Made in a block pool; a deleted mesh leaves it drawing nothing.
class MeshIntermediateRenderer : public IntermediateRenderer
{
public:
    // A sub-mesh index outside the mesh's sub-meshes becomes 0; without a mesh it is kept.
    void Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds, PPtr<Material> material, int layer,
                    bool castShadows, bool receiveShadows, int subMeshIndex);
    void Destroy() override;

    // Draws its own sub-mesh whatever the subset.
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // Every channel the mesh has, each to its own slot.
    void Render(int subsetIndex) override;
    void OnMeshDeleted() override { m_Mesh = nullptr; }

    Mesh* GetMesh() const { return m_Mesh; }
    int GetSubMeshIndex() const { return m_SubMeshIndex; }

private:
    Mesh* m_Mesh = nullptr;
    std::int32_t m_SubMeshIndex = 0;
};

// The mesh's bounds (a zero box without a mesh) as local bounds; see CreateMeshIntermediateRenderer.
MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, PPtr<Material> material,
                                                      int layer, bool castShadows, bool receiveShadows,
                                                      int subMeshIndex, Camera* camera);
// A pooled renderer in the camera's list, or without a camera in the culling scene's scene-wide
// list (drawn by every camera this frame). Null when neither list exists or the pool is out of
// memory.
MeshIntermediateRenderer* CreateMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                                         PPtr<Material> material, int layer, bool castShadows,
                                                         bool receiveShadows, int subMeshIndex, Camera* camera);

// The list a renderer made for the camera joins: the camera's own list, or without a camera the
// culling scene's scene-wide list; null when neither exists.
class IntermediateRendererList* GetIntermediateRendererListFor(Camera* camera);
// The list a camera draws its own intermediate renderers from. The cameras install it; without it
// calls that name a camera make nothing.
void SetCameraIntermediateListHook(class IntermediateRendererList* (*listOfCamera)(Camera& camera));
// Renderers from the pool that are not destroyed yet.
int CountLiveMeshIntermediateRenderers();
// The pool goes once no pooled renderer is left (at once, or when the last one is destroyed).
void ReleaseMeshIntermediateRendererPool();
