#include "Runtime/Camera/Culling/CullingScene.h"

#include "Runtime/Camera/Culling/IntermediateRenderer.h"

#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <algorithm>
#include <cstring>

namespace
{
CullingScene* gCullingScene = nullptr;

// Scene nodes are made only by AddRenderer, so a node's renderable is always a renderer's.
Renderer* RendererOf(RenderableBase* renderable)
{
    return static_cast<Renderer*>(renderable);
}

void TellHandle(RenderableBase* renderable, SceneHandle handle)
{
    if (renderable != nullptr)
        RendererOf(renderable)->SetSceneHandle(handle);
}
} // namespace

IntermediateRendererList::IntermediateRendererList() : m_Entries(kMemDynamicArray), m_Bounds(kMemDynamicArray) {}

void IntermediateRendererList::Add(IntermediateRenderer* renderer, int layer)
{
    SceneEntry entry;
    entry.renderable = renderer;
    entry.layer = layer;
    m_Entries.push_back(entry);
    m_Bounds.push_back(renderer->GetWorldBounds());
}

void IntermediateRendererList::Clear(int start)
{
    if (start < 0 || start >= Count())
        return;
    // Take the tail first: a renderer's destruction must not find itself still listed.
    dynamic_array<SceneEntry> ending(kMemTempAlloc);
    ending.assign(m_Entries.begin() + start, m_Entries.end());
    m_Entries.resize(static_cast<std::size_t>(start));
    m_Bounds.resize(static_cast<std::size_t>(start));
    for (SceneEntry& entry : ending)
        static_cast<IntermediateRenderer*>(entry.renderable)->Destroy();
}

CullingScene* CullingScene::Get()
{
    return gCullingScene;
}

void CullingScene::Create()
{
    if (gCullingScene != nullptr)
        return;
    gCullingScene = MORVO_NEW(CullingScene, kMemCulling)();
    SetCullingSceneInterface(gCullingScene);
}

void CullingScene::Destroy()
{
    if (gCullingScene == nullptr)
        return;
    if (GetCullingSceneInterface() == gCullingScene)
        SetCullingSceneInterface(nullptr);
    MORVO_DELETE(gCullingScene, kMemCulling);
    gCullingScene = nullptr;
    // Cameras' own lists may still hold pooled renderers; the pool waits for them.
    ReleaseMeshIntermediateRendererPool();
}

void RebuildCullingSceneIfNeeded()
{
    if (CullingScene* scene = CullingScene::Get())
        scene->RebuildIfNeeded();
}

void FlushCullingScenePendingRemovals()
{
    if (CullingScene* scene = CullingScene::Get())
        scene->FlushPendingRemovals();
}

CullingScene::CullingScene() = default;

CullingScene::~CullingScene()
{
    ClearSceneIntermediates();
    ResetOcclusion();
    // Renderers still listed keep no handle into a scene that is gone.
    for (SceneEntry& entry : m_Entries)
        TellHandle(entry.renderable, -1);
}

int CullingScene::GetStaticCount() const
{
    if (m_OcclusionData == nullptr)
        return 0;
    return static_cast<int>(Occlusion::DataWord(m_OcclusionData, Occlusion::kHeaderObjectCount));
}

int CullingScene::AddRenderer(Renderer& renderer)
{
    if (m_LockCount != 0)
        return -1;
    const AABB bounds = renderer.GetWorldBounds();
    return AddNode(&renderer, renderer.GetLayer(), bounds);
}

SceneHandle CullingScene::AddNode(RenderableBase* renderable, int layer, const AABB& bounds)
{
    SceneEntry entry;
    entry.renderable = renderable;
    entry.layer = layer;
    const SceneHandle handle = static_cast<SceneHandle>(m_Entries.size());
    m_Entries.push_back(entry);
    m_Bounds.push_back(bounds);
    m_Visibility.push_back(0);
    return handle;
}

RenderableBase* CullingScene::RemoveNodeAndAnswer(SceneHandle handle)
{
    if (handle < 0 || handle >= GetNodeCount())
    {
        ErrorString("Invalid SceneHandle");
        return nullptr;
    }
    const std::size_t h = static_cast<std::size_t>(handle);
    RenderableBase* removed = m_Entries[h].renderable;
    if (m_LockCount != 0)
    {
        // A second removal of a waiting node must not queue it twice: the flush would then
        // remove whatever node had moved into its place.
        if (!m_Entries[h].removalPending)
        {
            m_PendingRemovals.push_back(handle);
            m_Entries[h].removalPending = true;
        }
        return removed;
    }
    if (handle < GetStaticCount())
    {
        // The static slot stays: the occlusion data addresses its objects by handle.
        m_Visibility[h] = 0;
        m_Entries[h].renderable = nullptr;
        m_Entries[h].inDirtyList = false;
        m_Entries[h].removalPending = false;
        return removed;
    }
    const std::size_t last = m_Entries.size() - 1;
    if (h != last)
    {
        m_Entries[h] = m_Entries[last];
        m_Bounds[h] = m_Bounds[last];
        // The moved node keeps its own byte: it was not seen any more or less by the removal of
        // another, so its visibility messages stay due in the frame they were due.
        m_Visibility[h] = m_Visibility[last];
        if (m_Entries[h].inDirtyList)
            m_DirtyHandles.push_back(handle);
        NoteNodeMovedTo(h);
        TellHandle(m_Entries[h].renderable, handle);
    }
    m_Entries.pop_back();
    m_Bounds.pop_back();
    m_Visibility.pop_back();
    return removed;
}

void CullingScene::QueueBoundsUpdate(int handle)
{
    if (handle < 0 || handle >= GetNodeCount())
        return;
    SceneEntry& entry = m_Entries[static_cast<std::size_t>(handle)];
    if (entry.inDirtyList)
        return;
    m_DirtyHandles.push_back(handle);
    entry.inDirtyList = true;
}

void CullingScene::FlushDirtyBounds()
{
    for (SceneHandle handle : m_DirtyHandles)
    {
        if (handle < 0 || handle >= GetNodeCount())
            continue;
        SceneEntry& entry = m_Entries[static_cast<std::size_t>(handle)];
        if (!entry.inDirtyList || entry.removalPending || entry.renderable == nullptr)
            continue;
        m_Bounds[static_cast<std::size_t>(handle)] = entry.renderable->GetWorldBounds();
        entry.inDirtyList = false;
    }
    m_DirtyHandles.resize(0);
}

void CullingScene::FlushPendingRemovals()
{
    if (m_PendingRemovals.empty())
        return;
    // Highest handle first: a swap-removal then never moves a node still waiting to go.
    dynamic_array<SceneHandle> pending;
    pending.swap(m_PendingRemovals);
    std::sort(pending.begin(), pending.end());
    for (std::size_t i = pending.size(); i-- > 0;)
        RemoveNodeAndAnswer(pending[i]);
}

void CullingScene::UpdateVisibility(const std::uint32_t* staticVisible, int staticCount,
                                    const std::uint32_t* dynamicVisible, int dynamicCount)
{
    const std::uint32_t nodeCount = static_cast<std::uint32_t>(GetNodeCount());
    const std::uint32_t firstDynamic = static_cast<std::uint32_t>(GetStaticCount());
    for (int i = 0; i < staticCount; ++i)
    {
        if (staticVisible[i] < nodeCount)
            m_Visibility[staticVisible[i]] |= kVisibleThisFrame;
    }
    for (int i = 0; i < dynamicCount; ++i)
    {
        const std::uint32_t handle = dynamicVisible[i] + firstDynamic;
        if (handle < nodeCount)
            m_Visibility[handle] |= kVisibleThisFrame;
    }
    // Locked, callbacks can neither add nor move nodes; a node whose removal they ask for is
    // skipped from then on, as its renderer may be gone.
    SetLocked(true);
    for (std::size_t h = 0; h < m_Entries.size(); ++h)
    {
        // A cull run from a callback of the end-of-frame pass finds that pass's marks.
        if ((m_Visibility[h] & ~kAgedThisPass) != kVisibleThisFrame)
            continue;
        SceneEntry& entry = m_Entries[h];
        if (entry.removalPending || entry.renderable == nullptr)
            continue;
        m_Visibility[h] |= kBecameVisibleSent;
        entry.renderable->OnBecameVisible();
    }
    SetLocked(false);
}

void CullingScene::EndFrameVisibility()
{
    // A callback cannot start a second pass over bytes this one is ageing.
    if (m_EndingFrame)
        return;
    m_EndingFrame = true;
    // Callbacks run unlocked and may add, remove and so move nodes: the length is read again at
    // every step, every byte is aged exactly once (marked until the pass ends), and a node moved
    // into a handle already passed is found by walking again from there.
    std::size_t h = 0;
    while (h < m_Entries.size())
    {
        const std::uint8_t byte = m_Visibility[h];
        if ((byte & kAgedThisPass) != 0)
        {
            ++h;
            continue;
        }
        m_Visibility[h] = ((byte & kVisibleThisFrame) != 0 ? kVisibleLastFrame : 0) | kAgedThisPass;
        SceneEntry& entry = m_Entries[h];
        if (byte != kVisibleLastFrame || entry.removalPending || entry.renderable == nullptr)
        {
            ++h;
            continue;
        }
        m_LowestMovedSlot = kNoMovedSlot;
        entry.renderable->OnBecameInvisible();
        h = std::min(h + 1, m_LowestMovedSlot);
    }
    for (std::uint8_t& byte : m_Visibility)
        byte &= static_cast<std::uint8_t>(~kAgedThisPass);
    m_EndingFrame = false;
}

void CullingScene::ResetOcclusion()
{
    ++m_OcclusionGeneration;
    m_OcclusionData = nullptr;
    if (m_OcclusionRuntimeBlock != nullptr)
        MORVO_FREE(kMemCulling, m_OcclusionRuntimeBlock);
    m_OcclusionRuntimeBlock = nullptr;
    m_OcclusionRuntime = nullptr;
    if (m_PortalStates != nullptr)
        MORVO_FREE(kMemCulling, m_PortalStates);
    m_PortalStates = nullptr;
    for (SceneEntry& entry : m_Entries)
        entry.staticObjectIndex = -1;
    if (m_LockCount != 0)
    {
        // The empty slots wait for the flush like any removal asked for during a callback.
        for (std::size_t h = 0; h < m_Entries.size(); ++h)
        {
            if (m_Entries[h].renderable == nullptr)
                RemoveNodeAndAnswer(static_cast<SceneHandle>(h));
        }
        return;
    }
    for (std::size_t h = 0; h < m_Entries.size();)
    {
        if (m_Entries[h].renderable == nullptr)
            RemoveNodeAndAnswer(static_cast<SceneHandle>(h));
        else
            ++h;
    }
}

void CullingScene::InvalidateOcclusion()
{
    ResetOcclusion();
    m_NeedsRebuild = true;
}

void CullingScene::RebuildIfNeeded()
{
    // Callbacks of a cull may not reorder the nodes being walked; the rebuild waits for the next
    // camera.
    if (!m_NeedsRebuild || m_LockCount != 0)
        return;
    m_NeedsRebuild = false;
    Rebuild();
}

void CullingScene::SwapNodes(SceneHandle a, SceneHandle b)
{
    const std::size_t i = static_cast<std::size_t>(a);
    const std::size_t j = static_cast<std::size_t>(b);
    std::swap(m_Entries[i], m_Entries[j]);
    std::swap(m_Bounds[i], m_Bounds[j]);
    std::swap(m_Visibility[i], m_Visibility[j]);
    NoteNodeMovedTo(std::min(i, j));
    TellHandle(m_Entries[i].renderable, a);
    TellHandle(m_Entries[j].renderable, b);
}

void CullingScene::AppendEmptyStaticNode(int staticIndex)
{
    const SceneHandle handle = AddNode(nullptr, 0, AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)));
    m_Entries[static_cast<std::size_t>(handle)].staticObjectIndex = staticIndex;
}

SceneHandle CullingScene::FindRendererNode(Renderer* renderer) const
{
    if (renderer == nullptr)
        return -1;
    const SceneHandle handle = renderer->GetSceneHandle();
    if (handle < 0 || handle >= GetNodeCount())
        return -1;
    if (m_Entries[static_cast<std::size_t>(handle)].renderable != static_cast<RenderableBase*>(renderer))
        return -1;
    return handle;
}

void CullingScene::Rebuild()
{
    if (m_LockCount != 0)
    {
        m_NeedsRebuild = true;
        return;
    }
    FlushDirtyBounds();
    ResetOcclusion();
    const Occlusion::OcclusionData* data =
        m_OcclusionSource != nullptr ? m_OcclusionSource->GetOcclusionData() : nullptr;
    if (data == nullptr)
        return;

    const std::uint32_t staticCount = Occlusion::DataWord(data, Occlusion::kHeaderObjectCount);
    const int rendererCount = m_OcclusionSource->GetStaticRendererCount();
    for (std::uint32_t i = 0; i < staticCount; ++i)
    {
        const std::int32_t userIndex = Occlusion::GetObjectUserIndex(data, i);
        SceneHandle handle = -1;
        if (userIndex >= 0 && userIndex < rendererCount)
            handle = FindRendererNode(m_OcclusionSource->FindStaticRenderer(userIndex));
        if (handle < 0)
        {
            AppendEmptyStaticNode(static_cast<int>(i));
            continue;
        }
        SceneEntry& entry = m_Entries[static_cast<std::size_t>(handle)];
        // A renderer named by two objects keeps the later one; the earlier gets an empty slot.
        const std::int32_t earlier = entry.staticObjectIndex;
        entry.staticObjectIndex = static_cast<std::int32_t>(i);
        if (earlier != -1)
            AppendEmptyStaticNode(earlier);
    }

    // Cycle every static node to the handle equal to its object index; dynamic nodes end up
    // behind them.
    for (std::size_t h = 0; h < m_Entries.size(); ++h)
    {
        for (;;)
        {
            const std::int32_t target = m_Entries[h].staticObjectIndex;
            if (target == -1 || target == static_cast<std::int32_t>(h))
                break;
            SwapNodes(static_cast<SceneHandle>(h), target);
        }
    }

    m_OcclusionData = data;
    m_OcclusionRuntimeBlock = MORVO_MALLOC_ALIGNED(kMemCulling, Occlusion::kOcclusionRuntimeBlockBytes, 16);
    m_OcclusionRuntime = Occlusion::CreateOcclusionRuntime(m_OcclusionRuntimeBlock, data);
    BuildPortalStates();
}

void CullingScene::BuildPortalStates()
{
    const std::uint32_t portalCount = Occlusion::GetPortalCount(m_OcclusionData);
    const int componentCount = m_OcclusionSource->GetPortalComponentCount();
    if (portalCount == 0 || componentCount == 0)
        return;
    const std::uint32_t bytes = Occlusion::GetPortalStateSize(m_OcclusionData);
    m_PortalStates = static_cast<std::uint32_t*>(MORVO_MALLOC_ALIGNED(kMemCulling, bytes, 16));
    std::memset(m_PortalStates, 0, bytes);
    Occlusion::PortalStateBits view;
    Occlusion::InitPortalStateBits(view, m_PortalStates, bytes, false);
    Occlusion::SetPortalStates(*m_OcclusionRuntime, view);
    const std::int64_t objectCount = m_OcclusionSource->GetStaticRendererCount();
    for (std::uint32_t gate = 0; gate < portalCount; ++gate)
    {
        // Portals share the user index space with the objects and follow them.
        const std::int64_t index = std::int64_t(Occlusion::GetPortalUserIndex(m_OcclusionData, gate)) - objectCount;
        bool open = false;
        if (index >= 0 && index < componentCount && m_OcclusionSource->BindPortal(static_cast<int>(index), gate, open))
            Occlusion::SetPortalState(view, gate, open);
    }
}

void CullingScene::SetPortalOpen(int portalIndex, bool open)
{
    if (m_OcclusionRuntime == nullptr)
        return;
    if (static_cast<std::uint32_t>(portalIndex) >= Occlusion::GetPortalCount(m_OcclusionData))
    {
        ErrorString("Invalid portal index");
        return;
    }
    // Data with portals but no portal components keeps no state words: every gate is closed.
    if (m_PortalStates == nullptr)
        return;
    Occlusion::PortalStateBits view;
    view.words = m_PortalStates;
    Occlusion::SetPortalState(view, static_cast<std::uint32_t>(portalIndex), open);
}

bool CullingScene::IsPortalOpen(int portalIndex) const
{
    if (m_PortalStates == nullptr || m_OcclusionData == nullptr ||
        static_cast<std::uint32_t>(portalIndex) >= Occlusion::GetPortalCount(m_OcclusionData))
        return false;
    const std::uint32_t bit = static_cast<std::uint32_t>(portalIndex);
    return (m_PortalStates[bit / 32] >> (bit % 32) & 1u) != 0;
}
