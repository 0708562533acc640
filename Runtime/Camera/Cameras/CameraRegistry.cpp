/*
 * Keeps cameras in two lists ordered by depth, split by whether they have a target texture, and
 * draws each list in a pass that calls the installed hooks camera by camera. Outside a pass
 * AddCamera and RemoveCamera change the lists at once; during one they only queue, and
 * ProcessPending applies the queues when the pass ends, which keeps the index walks valid while
 * scripts switch cameras on and off. The lists hold PPtr references that are resolved at each use,
 * so a destroyed camera reads as null instead of a dangling pointer.
 */
#include "Runtime/Camera/Cameras/CameraRegistry.h"

#include "Runtime/Camera/Cameras/Camera.h"

#include <algorithm>
#include <iterator>

namespace
{
CameraRenderHooks gRenderHooks;

void Erase(std::vector<PPtr<Camera>>& list, const PPtr<Camera>& camera)
{
    list.erase(std::remove(list.begin(), list.end(), camera), list.end());
}

CameraRegistry& Instance()
{
    static CameraRegistry registry;
    return registry;
}
} // namespace

CameraRegistry& CameraRegistry::Get()
{
    return Instance();
}

// The render hook table lives outside the registry object and survives this; the entries of
// AddRenderHook, the pending queues and the rendering flag are reset with it.
void CameraRegistry::Cleanup()
{
    Instance() = CameraRegistry();
}

void CameraRegistry::SetRenderHooks(const CameraRenderHooks* hooks)
{
    gRenderHooks = hooks != nullptr ? *hooks : CameraRenderHooks();
}

Camera* CameraRegistry::GetCurrentCamera() const
{
    return m_CurrentCamera.Dereference();
}

void CameraRegistry::SetCurrentCamera(Camera* camera)
{
    m_CurrentCamera = camera;
}

void CameraRegistry::AddCamera(Camera& camera)
{
    const PPtr<Camera> reference(&camera);
    if (m_IsRendering)
    {
        // The latest request wins: an add drops a queued removal and RemoveCamera drops a queued
        // add, so no camera is in both queues. One queued twice still ends with a single entry,
        // because AddNow erases before it inserts.
        Erase(m_PendingRemoves, reference);
        m_PendingAdds.push_back(reference);
        return;
    }
    AddNow(camera);
}

void CameraRegistry::AddNow(Camera& camera)
{
    const PPtr<Camera> reference(&camera);
    Erase(m_PendingAdds, reference);
    Erase(m_PendingRemoves, reference);
    Erase(m_OnscreenCameras, reference);
    Erase(m_OffscreenCameras, reference);
    std::vector<PPtr<Camera>>& list = camera.ResolveTargetTexture() != nullptr ? m_OffscreenCameras : m_OnscreenCameras;
    const float depth = camera.GetDepth();
    // Stops at the first camera of greater depth: depth 1 added to depths 0, 1, 5 goes in at index
    // 2, after the other 1. Entries that no longer resolve are stepped over.
    auto position = list.begin();
    for (; position != list.end(); ++position)
    {
        Camera* other = position->Dereference();
        if (other != nullptr && other->GetDepth() > depth)
            break;
    }
    list.insert(position, reference);
}

void CameraRegistry::RemoveCamera(Camera& camera)
{
    const PPtr<Camera> reference(&camera);
    Erase(m_PendingAdds, reference);
    Erase(m_PendingRemoves, reference);
    if (m_IsRendering)
        m_PendingRemoves.push_back(reference);
    else
        RemoveNow(camera);
    if (m_CurrentCamera == reference)
        m_CurrentCamera = m_OnscreenCameras.empty() ? PPtr<Camera>() : m_OnscreenCameras.front();
}

void CameraRegistry::RemoveNow(Camera& camera)
{
    const PPtr<Camera> reference(&camera);
    Erase(m_OnscreenCameras, reference);
    Erase(m_OffscreenCameras, reference);
}

void CameraRegistry::ProcessPending()
{
    std::vector<PPtr<Camera>> removes;
    removes.swap(m_PendingRemoves);
    for (const PPtr<Camera>& reference : removes)
        if (Camera* camera = reference.Dereference())
            RemoveNow(*camera);
    // Cameras destroyed since they were queued no longer resolve; their entries go with them.
    for (const PPtr<Camera>& reference : removes)
    {
        Erase(m_OnscreenCameras, reference);
        Erase(m_OffscreenCameras, reference);
    }
    std::vector<PPtr<Camera>> adds;
    // AddNow erases from m_PendingAdds, which would invalidate a loop over the member itself, so
    // the queue is moved out first.
    adds.swap(m_PendingAdds);
    for (const PPtr<Camera>& reference : adds)
        if (Camera* camera = reference.Dereference())
            AddNow(*camera);
}

void CameraRegistry::RenderOne(Camera& camera)
{
    // Rendering with flags 2: the camera draws its whole frame.
    constexpr int kRenderFlags = 2;
    // Read before the cull, whose callbacks may destroy the camera; after that the address may
    // only be compared until the lookup has matched.
    const std::int32_t instanceID = camera.GetInstanceID();
    void* culled = gRenderHooks.cull != nullptr ? gRenderHooks.cull(camera) : nullptr;
    // A camera disabled during its own cull callbacks is not drawn this frame, nor one they
    // destroyed.
    if (FindObjectByInstanceID(instanceID) == &camera && camera.GetEnabled() && gRenderHooks.render != nullptr)
        gRenderHooks.render(camera, culled, kRenderFlags);
    // Runs whether or not the camera was drawn, so the token of a camera skipped after its cull is
    // still given back.
    if (gRenderHooks.release != nullptr)
        gRenderHooks.release(culled);
}

void CameraRegistry::RenderOffscreenCameras()
{
    m_IsRendering = true;
    // Camera::SetupRender overwrites the registry's viewport for the camera it sets up, so the
    // earlier value is put back after the pass.
    const CameraIntRect viewport = m_CurrentViewport;
    // The list does not change during the pass (changes are deferred), so a copy is not needed;
    // an index walk stays valid either way.
    for (std::size_t i = 0; i < m_OffscreenCameras.size(); ++i)
    {
        Camera* camera = m_OffscreenCameras[i].Dereference();
        m_CurrentCamera = camera;
        if (camera != nullptr && camera->GetEnabled())
            RenderOne(*camera);
    }
    m_CurrentViewport = viewport;
    m_IsRendering = false;
    ProcessPending();
}

void CameraRegistry::RenderOnscreenCameras()
{
    m_IsRendering = true;
    for (std::size_t i = 0; i < m_OnscreenCameras.size(); ++i)
    {
        // Rebuild and flush bracket each entry, even a null or disabled one, so removals deferred
        // during one camera's draw are flushed before the next camera culls.
        if (gRenderHooks.rebuildCullingSceneIfNeeded != nullptr)
            gRenderHooks.rebuildCullingSceneIfNeeded();
        Camera* camera = m_OnscreenCameras[i].Dereference();
        m_CurrentCamera = camera;
        if (camera != nullptr && camera->GetEnabled())
        {
            if (camera->GetStereoEnabled() && gRenderHooks.renderStereo != nullptr)
                gRenderHooks.renderStereo(*camera, 2);
            else
                RenderOne(*camera);
        }
        if (gRenderHooks.flushCullingScenePendingRemovals != nullptr)
            gRenderHooks.flushCullingScenePendingRemovals();
    }
    m_IsRendering = false;
    ProcessPending();
}

void CameraRegistry::SetWindowRect(const Rectf& rect)
{
    m_WindowRect = rect;
    for (const PPtr<Camera>& reference : m_OnscreenCameras)
        if (Camera* camera = reference.Dereference())
            camera->ApplyAspectRule();
}

void CameraRegistry::RemoveRenderHooks(void* hook)
{
    // erase returns the following entry, so the walk continues past a removal, and a hook added at
    // several queues loses all its entries.
    for (auto entry = m_RenderHooks.begin(); entry != m_RenderHooks.end();)
        entry = entry->second == hook ? m_RenderHooks.erase(entry) : std::next(entry);
}

std::vector<Camera*> CameraRegistry::GetAllCameras() const
{
    std::vector<Camera*> cameras;
    cameras.reserve(m_OnscreenCameras.size() + m_OffscreenCameras.size());
    for (const auto* list : {&m_OnscreenCameras, &m_OffscreenCameras})
        for (const PPtr<Camera>& reference : *list)
            if (Camera* camera = reference.Dereference())
                cameras.push_back(camera);
    return cameras;
}

int CameraRegistry::GetAllCamerasCount() const
{
    return static_cast<int>(GetAllCameras().size());
}
