#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/UI/CanvasBatches.h"
#include "Runtime/UI/CanvasRenderData.h"

class Camera;
class Transform;

// Collects the UI renderers below it into render data, batches them and draws the batches after
// all cameras (render mode 0) or through the cameras' queues (render mode 1). A canvas below another
// canvas is one entry of its parent. Main thread only.
class Canvas : public Behaviour
{
public:
    Canvas(MemoryLabel label, ObjectCreationMode mode);
    ~Canvas() override;

    int GetClassIDVirtual() const override { return ClassID::Canvas; }
    static constexpr int kClassID = ClassID::Canvas;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    void PrepareForDestruction() override;

    float GetAlpha() const { return m_Alpha; }
    void SetAlpha(float alpha) { m_Alpha = alpha; }
    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode) { m_RenderMode = mode; }
    void SetNormals(bool normals) { m_Normals = normals; }
    void SetPositionUVs(bool positionUVs) { m_PositionUVs = positionUVs; }
    float GetScaleFactor() const { return m_ScaleFactor; }
    // At least 0.001; NaN counts as below it.
    void SetScaleFactor(float factor) { m_ScaleFactor = factor >= 0.001f ? factor : 0.001f; }
    float GetSortValue() const { return m_SortValue; }
    Canvas* GetParentCanvas() const { return m_Parent; }
    const dynamic_array<Canvas*>& GetChildCanvases() const { return m_Children; }
    CanvasRenderData& GetRenderData() { return m_RenderData; }
    const CanvasBatches& GetBatches() const { return m_Batches; }
    // Between enter and leave of the active state.
    bool IsActiveCanvas() const { return m_Active; }
    bool NeedsSort() const { return m_NeedsSort; }
    void SetNeedsSort() { m_NeedsSort = true; }
    void SetNeedsRebuild() { m_NeedsRebuild = true; }
    Transform* GetTransform() const;
    Canvas* GetRootCanvas();

    void UpdateParentCanvas();
    void SetupRectTransform();
    void RebuildEntries();
    void FillChildEntry(Canvas& child, CanvasEntry& entry);
    // Alpha times the parents' alpha; false (nothing to draw) at 0 or without batches.
    bool PrepareBatches();
    void RenderDirect();
    int QueueForCameras();
    void OnTransformChanged(int mask);
    // Stores the canvas transform's matrix in the render data.
    void StoreCanvasMatrix();

    static void InitializeClass();
    static void CleanupClass();
    // Root canvases, farthest along z first.
    static const dynamic_array<Canvas*>& GetRootCanvases();

private:
    // Marks the root list out of order when a root's depth changes.
    void SetSortValue(float value);
    void JoinParentOrRoots(Canvas* parent);
    void LeaveParentOrRoots();
    void ReleaseRenderData(bool destroyMesh);

    float m_Alpha = 1.0f;
    int m_RenderMode = 1;
    PPtr<Camera> m_Camera;
    bool m_Normals = false;
    bool m_PositionUVs = false;
    bool m_PixelPerfect = true;

    CanvasRenderData m_RenderData;
    CanvasBatches m_Batches;
    Canvas* m_Parent = nullptr;
    dynamic_array<Canvas*> m_Children;
    float m_SortValue = -1.0f;
    float m_ScaleFactor = 1.0f;
    bool m_EffectiveNormals = false;
    bool m_EffectivePositionUVs = false;
    bool m_NeedsRebuild = true;
    bool m_NeedsSort = true;
    bool m_InRootList = false;
    bool m_Active = false;
};

// The frame's three canvas steps.
void UpdateCanvasRectTransforms();
void QueueCanvasesForCameras();
void RenderOverlayCanvases();

Object* ProduceCanvas(MemoryLabel label, ObjectCreationMode mode);
