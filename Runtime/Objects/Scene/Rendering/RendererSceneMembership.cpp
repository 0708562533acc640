/*
 * Moves renderers in and out of the culling scene and keeps their scene entries current. Entering
 * is deferred: a renderer that becomes drawable links its update node into a global pending list,
 * and UpdateAllRenderers later drains that list and lets UpdateSceneMembership ask the scene for a
 * handle. Leaving happens at once through RemoveFromScene. World bounds are computed lazily behind
 * two dirty flags, and setting a flag also queues the entry of a renderer that is in the scene.
 * InitializeRendererClass must run first, because without the pending list a request to enter is
 * dropped.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Rendering/RendererAnimationBindings.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

#include <algorithm>
#include <cstring>

namespace
{
// Borrowed: the code here installs and returns the pointer but does not delete it. Null means no
// scene is installed.
CullingSceneInterface* gCullingScene = nullptr;
RenderingServices* gRenderingServices = nullptr;
// Renderers whose scene membership is re-evaluated at the next renderer update; made by the
// class initialisation.
IntrusiveList* gRenderersPendingUpdate = nullptr;

// FNV-1a over 32-bit words.
std::uint32_t HashWords(std::uint32_t hash, const void* words, std::size_t count)
{
    // The count is in 32-bit words but the mixing runs byte by byte, so a count of 2 makes eight
    // rounds. The result therefore depends on the machine's byte order.
    const unsigned char* bytes = static_cast<const unsigned char*>(words);
    for (std::size_t i = 0; i < count * 4; ++i)
    {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

// The downcast is unchecked, so nothing but a renderer's update node may be linked into the
// pending list.
Renderer* OwnerOf(IntrusiveListNode* node)
{
    return static_cast<RendererUpdateNode*>(node)->owner;
}
} // namespace

CullingSceneInterface* GetCullingSceneInterface()
{
    return gCullingScene;
}

void SetCullingSceneInterface(CullingSceneInterface* scene)
{
    gCullingScene = scene;
}

RenderingServices* GetRenderingServices()
{
    return gRenderingServices;
}

void SetRenderingServices(RenderingServices* services)
{
    gRenderingServices = services;
}

const AABB& RenderableBase::GetWorldBounds()
{
    if (m_TransformInfoDirty != 0 || m_BoundsDirty != 0)
    {
        UpdateTransformInfo();
        // Cleared after the update, because UpdateTransformInfo reads both flags to choose what to
        // recompute.
        m_TransformInfoDirty = 0;
        m_BoundsDirty = 0;
    }
    return m_WorldAABB;
}

void RenderableBase::SetLightmapIndex(int index)
{
    // The index is kept in one byte. -1 selects no lightmap, 0 to 255 are stored as given, and
    // anything else, such as 256 or -2, logs an error and ends up with no lightmap.
    if (index == -1)
        m_LightmapIndex = kNoLightmap;
    else if (index >= 0 && index <= 255)
        m_LightmapIndex = static_cast<std::uint8_t>(index);
    else
    {
        m_LightmapIndex = kNoLightmap;
        ErrorString("Lightmap index must be less than 256");
    }
}

// The hash is a snapshot, so it must be taken again after the block changes.
void RenderableBase::UpdatePropertiesHash()
{
    m_PropertiesHash = ComputePropertyBlockHash(m_CustomProperties);
}

void RenderableBase::ApplyCustomProperties(CustomPropertyTarget& material, const std::vector<int>& usedPropertyNames) const
{
    if (m_CustomProperties == nullptr || usedPropertyNames.empty())
        return;
    const dynamic_array<std::uint32_t>& values = m_CustomProperties->GetValues();
    for (const PropertyBlockEntry& entry : m_CustomProperties->GetEntries())
    {
        // Texture entries and properties the material does not use are passed over.
        if (entry.textureDimension != 0 ||
            std::find(usedPropertyNames.begin(), usedPropertyNames.end(), entry.name) == usedPropertyNames.end())
            continue;
        // Offsets count 32-bit values: a 4x4 entry at offset 8 needs at least 24 values in the
        // array. An entry that would run past the end is skipped.
        const std::size_t words = std::size_t(entry.rows) * entry.columns;
        if (std::size_t(entry.offset) + words > values.size())
            continue;
        FastPropertyName name;
        name.index = entry.name;
        const float* at = reinterpret_cast<const float*>(values.data() + entry.offset);
        // The shape picks the setter. Shapes other than 1x1, 1x4 and 4x4, for example 1x3, set
        // nothing.
        if (entry.rows == 1 && entry.columns == 1)
            material.SetFloat(name, at[0]);
        else if (entry.rows == 1 && entry.columns == 4)
            material.SetColor(name, ColorRGBA(at[0], at[1], at[2], at[3]));
        else if (entry.rows == 4 && entry.columns == 4)
        {
            Matrix4x4f matrix;
            std::memcpy(matrix.GetPtr(), at, sizeof(float) * 16);
            material.SetMatrix(name, matrix);
        }
    }
}

Renderer* AsRenderer(Object* object)
{
    return dynamic_cast<Renderer*>(object);
}

std::uint32_t ComputePropertyBlockHash(const MaterialPropertyBlock* block)
{
    if (block == nullptr || block->IsEmpty())
        return 0;
    std::uint32_t hash = 2166136261u;
    for (const PropertyBlockEntry& entry : block->GetEntries())
    {
        // The entry record is hashed along with its values, so the same numbers under another name
        // or at another offset give another hash.
        hash = HashWords(hash, &entry, sizeof(entry) / 4);
        const std::size_t words = std::size_t(entry.rows) * entry.columns * entry.count;
        if (entry.offset + words <= block->GetValues().size())
            hash = HashWords(hash, block->GetValues().data() + entry.offset, words);
    }
    // 0 stays reserved for "no block".
    return hash == 0 ? 1u : hash;
}

// SetVisible and UpdateSceneMembership both decide by this test, so the immediate and the deferred
// path agree.
bool Renderer::WantsToBeDrawn() const
{
    return m_Enabled && m_Visible && IsActive();
}

void Renderer::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    // Passing the current visibility back in re-evaluates membership without changing it.
    SetVisible(m_Visible);
}

void Renderer::SetVisible(bool visible)
{
    m_Visible = visible;
    const bool wanted = WantsToBeDrawn();
    // A renderer hidden while it still waits in the list matches neither branch. It stays queued,
    // and UpdateSceneMembership repeats the test and keeps it out.
    if (wanted && !IsInScene())
        SetInUpdateList(true);
    else if (!wanted && IsInScene())
    {
        RemoveFromScene();
        m_UpdateNode.Unlink();
        // A renderer that was visible has already raised this event inside RemoveFromScene, so its
        // listeners hear it twice.
        InvokeEvent(kObjectEventBecameInvisible);
    }
}

void Renderer::SetInUpdateList(bool link)
{
    if (!link)
    {
        m_UpdateNode.Unlink();
        return;
    }
    if (m_UpdateNode.IsInList() || gRenderersPendingUpdate == nullptr)
        return;
    // Pushing to the front means the newest renderer is evaluated first: queue A, then B, and B
    // asks for its handle before A.
    gRenderersPendingUpdate->PushFront(m_UpdateNode);
}

void Renderer::OnBecameVisible()
{
    m_IsVisibleInScene = 1;
    InvokeEvent(kObjectEventBecameVisible);
    MessageData data;
    SendMessageToGameObject(kOnBecameVisible, data);
}

void Renderer::OnBecameInvisible()
{
    // Cleared before the message goes out, so a script that hides the renderer in response does
    // not cause a second report.
    m_IsVisibleInScene = 0;
    // Read now, because the object may be gone once the message returns.
    const std::int32_t instanceID = GetInstanceID();
    MessageData data;
    SendMessageToGameObject(kOnBecameInvisible, data);
    // A script may have destroyed this renderer on the message.
    if (FindObjectByInstanceID(instanceID) != this)
        return;
    InvokeEvent(kObjectEventBecameInvisible);
}

void Renderer::ReportBecameInvisibleIfVisible()
{
    if (m_IsVisibleInScene != 0)
        OnBecameInvisible();
}

// Leaves the scene at once: the entry goes, the handle becomes -1 and a visible renderer reports
// that it became invisible.
void Renderer::RemoveFromScene()
{
    if (!IsInScene())
        return;
    // The handle is copied and cleared first, so code reached from RemoveNode or from the report
    // sees the renderer as outside, and a nested call returns at the check above.
    const int handle = m_SceneHandle;
    m_SceneHandle = -1;
    if (CullingSceneInterface* scene = GetCullingSceneInterface())
        scene->RemoveNode(handle);
    ReportBecameInvisibleIfVisible();
}

void Renderer::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    RemoveFromScene();
    // Needed for a renderer that is queued but not yet in the scene, where RemoveFromScene returns
    // early.
    m_UpdateNode.Unlink();
}

// Outside the scene the change can be ignored, since RefreshSceneEntry reads the interest from the
// game object on entry.
void Renderer::ReceiveMessageInterest(std::uint32_t mask)
{
    CullingSceneInterface* scene = GetCullingSceneInterface();
    if (scene != nullptr && IsInScene())
        scene->GetEntry(m_SceneHandle).wantsWillRenderObject = (mask & Morvo::kInterestWillRenderObject) != 0 ? 1 : 0;
}

// Requires an installed scene and a valid handle; UpdateSceneMembership checks both before
// calling.
void Renderer::RefreshSceneEntry()
{
    CullingSceneInterface* scene = GetCullingSceneInterface();
    scene->GetEntryBounds(m_SceneHandle) = GetWorldBounds();
    SceneEntry& entry = scene->GetEntry(m_SceneHandle);
    entry.inDirtyList = false;
    Morvo::GameObject* gameObject = GetGameObject();
    const std::uint32_t interest = gameObject != nullptr ? gameObject->GetMessageInterest() : 0;
    entry.wantsWillRenderObject = (interest & Morvo::kInterestWillRenderObject) != 0 ? 1 : 0;
    entry.layer = GetLayer();
    // Zeroed first so that a renderer whose group was taken away does not keep the old group's
    // data.
    entry.lodGroupIndex = 0;
    entry.lodMask = 0;
    if (m_LODGroup != nullptr)
        m_LODGroup->GetLODData(*this, entry.lodGroupIndex, entry.lodMask);
}

void Renderer::UpdateSceneMembership()
{
    CullingSceneInterface* scene = GetCullingSceneInterface();
    if (WantsToBeDrawn())
    {
        if (scene == nullptr)
            return;
        // A locked scene refuses the entry; the renderer stays out until it is evaluated again.
        if (!IsInScene())
            m_SceneHandle = scene->AddRenderer(*this);
        // Tested again because AddRenderer may have returned -1. A renderer that was already
        // inside comes here too and just has its entry refreshed.
        if (IsInScene())
            RefreshSceneEntry();
        return;
    }
    RemoveFromScene();
}

int Renderer::GetLayer() const
{
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<int>(gameObject->GetLayer()) : 0;
}

void Renderer::QueueSceneEntryRefresh()
{
    CullingSceneInterface* scene = GetCullingSceneInterface();
    if (scene != nullptr && IsInScene())
        scene->QueueBoundsUpdate(m_SceneHandle);
}

void Renderer::SetBoundsDirty()
{
    m_BoundsDirty = 1;
    QueueSceneEntryRefresh();
}

// Sets both flags, so the next GetWorldBounds reads the matrix again and rebuilds the local box as
// well.
void Renderer::SetTransformAndBoundsDirty()
{
    m_TransformInfoDirty = 1;
    m_BoundsDirty = 1;
    QueueSceneEntryRefresh();
}

void UpdateAllRenderers()
{
    if (gRenderersPendingUpdate == nullptr)
        return;
    // Move the waiting renderers aside first: a renderer that links again while the update runs
    // waits for the next one, and one destroyed meanwhile unlinks itself from the local list.
    IntrusiveList updating;
    while (IntrusiveListNode* node = gRenderersPendingUpdate->First())
        updating.PushBack(*node);
    while (IntrusiveListNode* node = updating.First())
    {
        // Unlinked before the update: SetInUpdateList ignores a node that is still in a list, so a
        // renderer asking for another turn during its update would otherwise be lost.
        node->Unlink();
        OwnerOf(node)->UpdateSceneMembership();
    }
}

int CountRenderersPendingUpdate()
{
    int count = 0;
    if (gRenderersPendingUpdate == nullptr)
        return 0;
    for (IntrusiveListNode* node = gRenderersPendingUpdate->First(); node != nullptr;
         node = gRenderersPendingUpdate->After(*node))
        ++count;
    return count;
}

namespace
{
void RendererTransformChanged(Object* receiver, int, MessageData&)
{
    if (Renderer* renderer = AsRenderer(receiver))
        renderer->SetTransformAndBoundsDirty();
}

void RendererLayersChanged(Object* receiver, int, MessageData&)
{
    Renderer* renderer = AsRenderer(receiver);
    CullingSceneInterface* scene = GetCullingSceneInterface();
    // The layer does not affect the bounds, so it is written straight into the entry without
    // queuing a refresh.
    if (renderer != nullptr && scene != nullptr && renderer->IsInScene())
        scene->GetEntry(renderer->GetSceneHandle()).layer = renderer->GetLayer();
}
} // namespace

void ForgetSharedIdentityTransform();

void InitializeRendererClass()
{
    gRenderersPendingUpdate = MORVO_NEW(IntrusiveList, kMemRenderer)();
    // Start-ups that number no messages (object-core tools and tests) have nothing to register with.
    if (HasMessageHandler())
    {
        RegisterMessageCallback(ClassID::Renderer, kOnTransformChanged, &RendererTransformChanged,
                                kMessageParameterInt);
        RegisterMessageCallback(ClassID::Renderer, kOnLayersChanged, &RendererLayersChanged, kMessageParameterNone);
    }
    RegisterRendererAnimationBindings();
}

void CleanupRendererClass()
{
    ForgetSharedIdentityTransform();
    UnregisterRendererAnimationBindings();
    MORVO_DELETE(gRenderersPendingUpdate, kMemRenderer);
    // With the pointer null again, SetInUpdateList and UpdateAllRenderers do nothing instead of
    // using the deleted list.
    gRenderersPendingUpdate = nullptr;
}
