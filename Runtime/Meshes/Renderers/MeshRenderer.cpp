/*
 * Draws a game object's mesh and keeps a scaled copy of it when the transform scales it unevenly.
 * SetSharedMesh stores an instance ID, UpdateCachedMesh resolves it and links the renderer into
 * the mesh's user list, and the messages sent through that list come back to the OnMesh methods.
 * Those methods and OnTransformChanged only set flags or drop the pointer; the copying waits until
 * GetMeshForRendering is called for a draw. Two flags steer it: m_ScaledMeshDirty asks for a new
 * look at the scale, m_ScaledMeshRebuild for a new copy even when the scale is the same.
 */
#include "Runtime/Meshes/Renderers/MeshRenderer.h"

#include <cmath>

#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Meshes/Renderers/MeshRendererBatching.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
// Hidden from scripts and never saved.
constexpr int kScaledMeshHideFlags = 13;
// Scale matrices closer than this everywhere make no new copy.
constexpr float kScaleTolerance = 0.00001f;

MeshRenderer* AsMeshRenderer(Object* receiver)
{
    return dynamic_cast<MeshRenderer*>(receiver);
}

void TransformChanged(Object* receiver, int, MessageData& data)
{
    if (MeshRenderer* renderer = AsMeshRenderer(receiver))
        renderer->OnTransformChanged(data.GetInt());
}

void MeshBoundsChanged(Object* receiver, int, MessageData&)
{
    if (MeshRenderer* renderer = AsMeshRenderer(receiver))
        renderer->OnMeshBoundsChanged();
}

void MeshDeleted(Object* receiver, int, MessageData&)
{
    if (MeshRenderer* renderer = AsMeshRenderer(receiver))
        renderer->OnMeshDeleted();
}

void MeshModified(Object* receiver, int, MessageData&)
{
    if (MeshRenderer* renderer = AsMeshRenderer(receiver))
        renderer->OnMeshModified();
}

// Compares entry by entry. The negated test makes a NaN count as different, so a matrix holding
// one never passes as a match.
bool MatricesClose(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(a.m_Data[i] - b.m_Data[i]) < kScaleTolerance))
            return false;
    return true;
}

Mesh* MeshOfID(std::int32_t instanceID)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(instanceID, ClassID::Mesh));
}
} // namespace

MeshRenderer::MeshRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_MeshNode(this)
{
}

// The renderer owns its scaled copy, and its node must leave the mesh's user list before the
// memory goes, or the mesh would message a dead owner.
MeshRenderer::~MeshRenderer()
{
    FreeScaledMesh();
    m_MeshNode.Unlink();
}

Object* ProduceMeshRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MeshRenderer, label)(label, mode);
}

// The message callbacks need a message handler, but the batched draw functions are set either way.
// CleanupClass takes the latter back.
void MeshRenderer::InitializeClass()
{
    if (HasMessageHandler())
    {
        RegisterMessageCallback(ClassID::MeshRenderer, kOnTransformChanged, &TransformChanged, kMessageParameterInt);
        RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMeshBounds, &MeshBoundsChanged, 0);
        RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMeshDelete, &MeshDeleted, ClassID::Mesh);
        RegisterMessageCallback(ClassID::MeshRenderer, kOnDidModifyMesh, &MeshModified, 0);
    }
    SetBatchedDraw(kRendererType, &CanBatchMeshRenderer, &DrawMeshRendererBatch);
}

void MeshRenderer::CleanupClass()
{
    SetBatchedDraw(kRendererType, nullptr, nullptr);
}

template <typename TransferFunction>
void MeshRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MeshRenderer)

void MeshRenderer::AwakeAfterLoad(int awakeMode)
{
    Renderer::AwakeAfterLoad(awakeMode);
    UpdateCachedMesh();
}

void MeshRenderer::Deactivate(int deactivateMode)
{
    Renderer::Deactivate(deactivateMode);
    FreeScaledMesh();
}

// The copy is dropped whenever a subset changes, since a renderer that joins a static batch draws
// sub-meshes of a combined mesh.
void MeshRenderer::SetSubsetIndex(int materialIndex, int subsetIndex)
{
    Renderer::SetSubsetIndex(materialIndex, subsetIndex);
    FreeScaledMesh();
}

void MeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_MeshReference = mesh.GetInstanceID();
    UpdateCachedMesh();
}

// Safe to call repeatedly: when the ID still resolves to the cached mesh, flags, bounds and list
// stay as they are. The ID is looked up anew each time, so a mesh that appears later under the
// same ID is found by the next call.
void MeshRenderer::UpdateCachedMesh()
{
    // A stored link may name an object of any class: only a mesh is cached.
    Mesh* mesh = MeshOfID(m_MeshReference);
    if (mesh == m_CachedMesh)
        return;
    // Another mesh no longer matches the combined mesh of a static batch.
    if (m_CachedMesh != nullptr)
        ClearSubsetIndices();
    // Both flags are needed: the new mesh may meet the same scale matrix as the old one, and the
    // matrix test alone would then keep a copy of the old vertices.
    m_ScaledMeshDirty = 1;
    m_ScaledMeshRebuild = 1;
    m_CachedMesh = mesh;
    m_TransformInfoDirty = 1;
    SetBoundsDirty();
    // A node can be in one list at a time, so it leaves the old mesh's list before joining the new
    // one.
    m_MeshNode.Unlink();
    if (mesh != nullptr)
        mesh->GetUserList().PushFront(m_MeshNode);
}

Mesh* MeshRenderer::GetScaledMesh() const
{
    return m_ScaledMesh != nullptr ? MeshOfID(m_ScaledMesh->meshInstanceID) : nullptr;
}

// The record holds an ID rather than a pointer, so a copy already deleted elsewhere resolves to
// null and only the record is freed.
void MeshRenderer::FreeScaledMesh()
{
    if (m_ScaledMesh == nullptr)
        return;
    if (Mesh* mesh = GetScaledMesh())
        DeleteObject(mesh);
    MORVO_DELETE(m_ScaledMesh, kMemRenderer);
    m_ScaledMesh = nullptr;
    m_ScaledMeshDirty = 0;
}

// Answers the mesh to draw, null only when none is cached. The caller must not keep the result,
// because a later change may free the copy.
Mesh* MeshRenderer::GetMeshForRendering()
{
    Mesh* cached = m_CachedMesh;
    if (cached == nullptr)
        return nullptr;
    // In a static batch the dirty flag is left set, so the scale is looked at once the renderer
    // has left the batch.
    if (m_ScaledMeshDirty == 0 || IsPartOfStaticBatch())
    {
        Mesh* scaled = GetScaledMesh();
        return scaled != nullptr ? scaled : cached;
    }
    m_ScaledMeshDirty = 0;
    Transform* transform = GetRenderingTransform();
    Matrix4x4f withoutScale, scaleMatrix;
    float uniformScale = 1.0f;
    const int transformType =
        transform != nullptr ? transform->GetLocalToWorldMatrixAndScale(withoutScale, scaleMatrix, uniformScale) : 0;
    // Without the non-uniform bit the draw can use the shared mesh as it is, and without vertices
    // in memory there is nothing to transform. A missing transform counts as type 0 and ends here
    // too.
    if ((transformType & kNonUniformScaleTransform) == 0 || cached->GetVertexData().GetDataPtr() == nullptr)
    {
        FreeScaledMesh();
        m_ScaledMeshRebuild = 0;
        return cached;
    }
    Mesh* scaled = GetScaledMesh();
    // A copy is reused only if it still exists, the source is unchanged and the scale matches: an
    // entry going from 2.0 to 2.000001 keeps it, one going to 2.001 refills it.
    if (scaled != nullptr && m_ScaledMeshRebuild == 0 && MatricesClose(m_ScaledMesh->scaleMatrix, scaleMatrix))
        return scaled;
    if (scaled == nullptr)
    {
        // No record yet, or its copy was deleted behind the renderer's back.
        scaled = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        if (scaled == nullptr)
            return cached;
        scaled->Reset();
        scaled->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        scaled->SetHideFlags(kScaledMeshHideFlags);
        if (m_ScaledMesh == nullptr)
            m_ScaledMesh = MORVO_NEW(ScaledMeshRecord, kMemRenderer)();
        // An existing record is kept and given the new copy's ID.
        m_ScaledMesh->meshInstanceID = scaled->GetInstanceID();
    }
    m_ScaledMeshRebuild = 0;
    // The matrix is remembered for the next comparison. The copy is always made from the cached
    // mesh, so scales don't pile up on each other.
    m_ScaledMesh->scaleMatrix = scaleMatrix;
    scaled->CopyTransformed(*cached, scaleMatrix);
    return scaled;
}

void MeshRenderer::UpdateLocalAABB()
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
    {
        m_LocalAABB = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
        return;
    }
    if (!IsPartOfStaticBatch())
    {
        m_LocalAABB = mesh->GetBounds();
        return;
    }
    // A statically batched renderer covers the sub-meshes of the combined mesh it draws. Stored
    // subset indices may name sub-meshes the mesh lacks: those are left out.
    const std::uint32_t subMeshCount = mesh->GetSubMeshCount();
    const int materialCount = GetMaterialCount();
    if (materialCount == 1)
    {
        // The cast turns a negative index such as -1 into 4294967295, so one comparison rejects
        // both ends of the range.
        const std::uint32_t subset = static_cast<std::uint32_t>(GetSubsetIndex(0));
        m_LocalAABB = subset < subMeshCount ? mesh->GetSubMesh(subset).localAABB
                                            : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
        return;
    }
    MinMaxBounds bounds;
    for (int i = 0; i < materialCount; ++i)
    {
        const std::uint32_t subset = static_cast<std::uint32_t>(GetSubsetIndex(i));
        if (subset < subMeshCount)
            bounds.Encapsulate(mesh->GetSubMesh(subset).localAABB);
    }
    // With no materials, or none naming an existing sub-mesh, nothing was added and the box is
    // zero.
    m_LocalAABB = bounds.IsValid() ? AABB::FromMinMaxBounds(bounds)
                                   : AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
}

void MeshRenderer::Render(int subsetIndex, const ChannelBinding& channels)
{
    Mesh* mesh = GetMeshForRendering();
    if (mesh == nullptr)
        return;
    // The properties must reach the device before the draw that uses them.
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialPropertyBlock(m_CustomProperties);
    DrawMeshRaw(channels, *mesh, subsetIndex);
}

// Binds each channel the mesh has to itself and passes on to the other overload. That one asks for
// the mesh again, but the dirty flag is already cleared by then, so no second copy is made.
void MeshRenderer::Render(int subsetIndex)
{
    Mesh* mesh = GetMeshForRendering();
    if (mesh == nullptr)
        return;
    ChannelBinding channels;
    const std::uint32_t available = mesh->GetAvailableChannels();
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((available >> channel) & 1u)
            channels.Bind(channel, channel);
    Render(subsetIndex, channels);
}

int MeshRenderer::GetStaticBatchIndex() const
{
    return IsPartOfStaticBatch() && m_CachedMesh != nullptr ? m_CachedMesh->GetInstanceID() : 0;
}

std::uint32_t MeshRenderer::GetMeshIDForSorting() const
{
    return m_CachedMesh != nullptr ? m_CachedMesh->GetMeshID() : 0;
}

// A mask of 12 contains 8 and marks the scale; a mask of 4 only moves the bounds. The rebuild flag
// stays untouched, so a scale that ends up the same keeps its copy.
void MeshRenderer::OnTransformChanged(int changeMask)
{
    // Bit 8: the scale changed.
    if ((changeMask & 8) != 0)
        m_ScaledMeshDirty = 1;
    SetTransformAndBoundsDirty();
}

void MeshRenderer::OnMeshBoundsChanged()
{
    m_TransformInfoDirty = 1;
    SetBoundsDirty();
}

// The pointer is cleared at once because the mesh is going away; until another is found, draws
// return early and the bounds are a zero box.
void MeshRenderer::OnMeshDeleted()
{
    // The reference stays: the next UpdateCachedMesh looks again.
    m_CachedMesh = nullptr;
    m_MeshNode.Unlink();
}

// The vertices may have changed under an unchanged scale, so unlike a transform change this also
// forces a new copy.
void MeshRenderer::OnMeshModified()
{
    m_ScaledMeshDirty = 1;
    m_ScaledMeshRebuild = 1;
    m_TransformInfoDirty = 1;
    SetBoundsDirty();
}
