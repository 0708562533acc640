#pragma once

#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

#include <cstdint>

class Renderer;
class Transform;
namespace Morvo
{
class GameObject;
}

// The level-of-detail group that lists a renderer, as the renderer sees it. The group itself
// belongs to the cameras subsystem.
class RendererLODGroup
{
public:
    virtual ~RendererLODGroup() = default;
    // Drops the renderer from the group's list.
    virtual void RemoveRenderer(Renderer& renderer) = 0;
    // The group's index and the mask of the levels that list the renderer.
    virtual void GetLODData(const Renderer& renderer, int& groupIndex, std::uint32_t& levelMask) const = 0;
};

// The renderer's link in the global list of renderers waiting for the next renderer update.
struct RendererUpdateNode : IntrusiveListNode
{
    Renderer* owner = nullptr;
};

// The base of every renderer component (class 25, abstract): a component with the renderable part
// that culling works on, the materials and their sub-meshes, lightmap and shadow switches, light
// probes, the sorting layer and order, per-renderer property overrides and the renderer's place in
// the culling scene. A renderer enters the scene only at the renderer update after it asked to be
// drawn; it leaves at once when it stops wanting to be drawn. Main thread only.
class Renderer : public Component, public RenderableBase
{
public:
    Renderer(std::uint8_t rendererType, MemoryLabel label, ObjectCreationMode mode);
    ~Renderer() override;

    int GetClassIDVirtual() const override { return ClassID::Renderer; }
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void ResetFromContext() override;
    void Deactivate(int deactivateMode) override;
    void ReceiveMessageInterest(std::uint32_t mask) override;

    // Added virtual operations.
    // Recomputes the local bounds from the mesh, sprite or particles; nothing here.
    virtual void UpdateLocalAABB() {}
    // An empty list is first filled with 0, 1, ... up to the material count; an index inside
    // the list stores the value, others are ignored.
    virtual void SetSubsetIndex(int materialIndex, int subsetIndex);
    // Enters, refreshes or leaves the culling scene after what the renderer wants.
    virtual void UpdateSceneMembership();

    // RenderableBase.
    void UpdateTransformInfo() override;
    void OnBecameVisible() override;
    void OnBecameInvisible() override;
    int GetLayer() const override;
    float GetSortingFudge() const override { return 0.0f; }
    int GetMaterialCount() const override { return static_cast<int>(m_Materials.size()); }
    PPtr<Material> GetMaterial(int index) const override;
    int GetSubsetIndex(int materialIndex) const override;

    // Enabling and visibility.
    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled);
    bool GetVisible() const { return m_Visible; }
    void SetVisible(bool visible);
    void SetInUpdateList(bool link);
    bool IsInUpdateList() const { return m_UpdateNode.IsInList(); }
    bool GetIsVisible() const { return m_IsVisibleInScene != 0; }
    bool IsInScene() const { return m_SceneHandle != -1; }
    int GetSceneHandle() const { return m_SceneHandle; }
    // Told by the culling scene when it moves the renderer's entry.
    void SetSceneHandle(int handle) { m_SceneHandle = handle; }

    // Materials and sub-meshes.
    void SetMaterialCount(int count);
    // The caller checks the index.
    void SetMaterial(PPtr<Material> material, int index);
    const dynamic_array<PPtr<Material>>& GetMaterials() const { return m_Materials; }
    // The renderer's own copy of the material at the index; stored there when it is a new one.
    PPtr<Material> GetInstantiatedMaterial(int index);
    const dynamic_array<std::uint32_t>& GetSubsetIndices() const { return m_SubsetIndices; }
    void FixSubsetIndices();
    void ClearSubsetIndices();

    // Custom material properties.
    MaterialPropertyBlock& GetOrCreatePropertyBlock();
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    void ClearPropertyBlock();
    void GetPropertyBlock(MaterialPropertyBlock& out) const;

    // Lightmap, probes, static batching.
    void SetLightmapTilingOffset(const Vector4f& tilingOffset) { m_LightmapTilingOffset = tilingOffset; }
    bool GetUseLightProbes() const { return m_UseLightProbes; }
    void SetUseLightProbes(bool use) { m_UseLightProbes = use; }
    void SetLightProbeAnchor(PPtr<Transform> anchor) { m_LightProbeAnchor = anchor; }
    PPtr<Transform> GetLightProbeAnchor() const { return m_LightProbeAnchor; }
    int GetLastLightProbeCell() const { return m_LastLightProbeCell; }
    void SetLastLightProbeCell(int cell) { m_LastLightProbeCell = cell; }
    Vector3f GetLightProbeInterpolationPosition(const Vector3f& defaultPosition) const;
    void SetStaticBatchRoot(PPtr<Transform> root) { m_StaticBatchRoot = root; }
    PPtr<Transform> GetStaticBatchRoot() const { return m_StaticBatchRoot; }
    bool IsPartOfStaticBatch() const { return !m_SubsetIndices.empty(); }
    // The static batch root's transform for a statically batched renderer (the shared identity
    // transform when that root is gone), else the game object's transform. Null without one.
    Transform* GetRenderingTransform() const;
    Matrix4x4f GetLocalToWorldMatrix() const;
    Matrix4x4f GetWorldToLocalMatrix() const;

    // Level of detail.
    void SetLODGroup(RendererLODGroup* group) { m_LODGroup = group; }
    RendererLODGroup* GetLODGroup() const { return m_LODGroup; }

    // Sorting.
    void SetSortingLayerID(std::uint32_t userID);
    std::uint32_t GetSortingLayerUserID() const;
    std::uint32_t GetSortingLayerUniqueID() const { return m_SortingLayerID; }
    void SetSortingLayerName(const EngineString& name);
    EngineString GetSortingLayerName() const;
    void SetSortingOrder(std::int16_t order);
    std::int16_t GetSortingOrder() const { return m_SortingOrder; }
    std::int16_t GetSortingLayerValue() const { return m_SortingLayer; }

    // Dirty flags; each queues the scene entry once.
    void SetBoundsDirty();
    void SetTransformAndBoundsDirty();
    void QueueSceneEntryRefresh();

    static constexpr int kClassID = ClassID::Renderer;
    static const char* GetPPtrTypeString() { return "PPtr<Renderer>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    // Takes the transform's whole world matrix and its scale type, with no scale split off.
    void TakeFullWorldMatrix(Transform& transform);

private:
    void RebuildSortingKey();
    void RemoveFromScene();
    void RefreshSceneEntry();
    void ReportBecameInvisibleIfVisible();
    bool WantsToBeDrawn() const;
    template <typename TransferFunction>
    void TransferSortingLayer(TransferFunction& transfer);

    int m_SceneHandle = -1;
    RendererUpdateNode m_UpdateNode;
    dynamic_array<PPtr<Material>> m_Materials;
    dynamic_array<std::uint32_t> m_SubsetIndices;
    PPtr<Transform> m_StaticBatchRoot;
    RendererLODGroup* m_LODGroup = nullptr;
    bool m_Enabled = true;
    bool m_Visible = true;
    bool m_UseLightProbes = false;
    PPtr<Transform> m_LightProbeAnchor;
    int m_LastLightProbeCell = -1;
    std::uint32_t m_SortingLayerID = 0;
    std::int16_t m_SortingOrder = 0;
    std::int16_t m_SortingLayer = 0;
};

// Class callbacks of class 25: the pending-update list, the message handlers and the animation
// binding handlers (initialisation), and their clean-up, which also forgets the shared identity
// transform.
void InitializeRendererClass();
void CleanupRendererClass();

// A hash of every entry and value of a block: equal blocks hash equally; none or an empty block
// gives 0.
std::uint32_t ComputePropertyBlockHash(const MaterialPropertyBlock* block);

// The object as a renderer, or null. Classes of the renderer family are reached through this
// rather than by class ID alone: a concrete renderer class may be supplied by an implementation
// that is not built on Renderer yet (stand-ins registered for its class ID).
Renderer* AsRenderer(Object* object);

// The renderer update of the frame: takes every renderer out of the pending list and calls its
// UpdateSceneMembership once. Renderers that link again while it runs wait for the next update.
void UpdateAllRenderers();
// Renderers waiting in the pending list.
int CountRenderersPendingUpdate();

// The world bounds of a game object from its active, visible renderer, else from its mesh filter's
// mesh or its sprite renderer's sprite moved by its transform; else a zero box and false.
bool GetObjectWorldBounds(Morvo::GameObject& gameObject, AABB& bounds);
AABB GetObjectWorldBoundsValue(Morvo::GameObject& gameObject);
// The bounds in the game object's own space: from an active, visible renderer, else the mesh
// filter's mesh bounds; else a zero box and false.
bool CalculateLocalAABB(Morvo::GameObject& gameObject, AABB& bounds);

// The registered class Pipeline (17): a component without fields of its own.
class Pipeline : public Component
{
public:
    Pipeline(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Pipeline; }
    static constexpr int kClassID = ClassID::Pipeline;
    MORVO_DECLARE_OBJECT_SERIALIZE();
};
Object* ProducePipeline(MemoryLabel label, ObjectCreationMode mode);
