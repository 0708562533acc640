#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

// The copy of a mesh with a non-uniform scale baked in, and the scale it was made with.
struct ScaledMeshRecord
{
    Matrix4x4f scaleMatrix;
    // Hidden, owned by the record; held by ID because bulk deletion may free it first.
    std::int32_t meshInstanceID = 0;
};

// Draws the mesh its game object's mesh filter hands it (class 23, renderer kind 1), one
// sub-mesh per material. It listens to the mesh for changes and, under a non-uniform scale, draws
// a copy with the scale baked in. Main thread only.
class MeshRenderer : public Renderer
{
public:
    static constexpr std::uint8_t kRendererType = 1;

    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;
    void UpdateLocalAABB() override;
    void SetSubsetIndex(int materialIndex, int subsetIndex) override;

    // Draws one sub-mesh with the channels of the applied pass.
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // Without a pass binding: every channel the mesh has, each to its own slot.
    void Render(int subsetIndex) override;
    // The cached mesh's instance ID while the renderer is statically batched, else 0: renderers
    // with equal non-zero values draw sub-meshes of one combined mesh.
    int GetStaticBatchIndex() const override;
    // The cached mesh's mesh ID (0 without a mesh), which sorting groups draws by.
    std::uint32_t GetMeshIDForSorting() const;

    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return PPtr<Mesh>(m_MeshReference); }
    // Resolves the reference; a new mesh makes bounds and the scaled copy stale.
    void UpdateCachedMesh();
    Mesh* GetCachedMesh() const { return m_CachedMesh; }
    // The mesh that is drawn: the cached one, or its scaled copy under a non-uniform scale.
    Mesh* GetMeshForRendering();
    void FreeScaledMesh();
    // The scaled copy, or null.
    Mesh* GetScaledMesh() const;

    // Message handling.
    void OnTransformChanged(int changeMask);
    void OnMeshBoundsChanged();
    void OnMeshDeleted();
    void OnMeshModified();

    // Message handlers and the batched draw of kind 1.
    static void InitializeClass();
    static void CleanupClass();

    static constexpr int kClassID = ClassID::MeshRenderer;
    static const char* GetPPtrTypeString() { return "PPtr<MeshRenderer>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    MeshUserNode m_MeshNode;
    Mesh* m_CachedMesh = nullptr;
    std::int32_t m_MeshReference = 0;
    ScaledMeshRecord* m_ScaledMesh = nullptr;
    std::uint8_t m_ScaledMeshDirty = 1;
    std::uint8_t m_ScaledMeshRebuild = 0;
};

Object* ProduceMeshRenderer(MemoryLabel label, ObjectCreationMode mode);
