#pragma once

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <map>
#include <vector>

class Camera;

// What the registry's render passes call per camera. Culling and drawing are installed by the
// rendering code; the culling scene's rebuild and deferred-removal flush by the culling scene.
// Unset entries are skipped, so passes without them only walk the lists and set the current camera.
struct CameraRenderHooks
{
    // Culls the camera for this frame; the returned token goes back to render and release.
    void* (*cull)(Camera& camera) = nullptr;
    void (*render)(Camera& camera, void* culled, int flags) = nullptr;
    void (*renderStereo)(Camera& camera, int flags) = nullptr;
    void (*release)(void* culled) = nullptr;
    void (*rebuildCullingSceneIfNeeded)() = nullptr;
    void (*flushCullingScenePendingRemovals)() = nullptr;
};


// The one list of cameras enabled on active game objects, in drawing order (ascending depth;
// cameras of equal depth in the order they became active), split into off-screen cameras (with a
// target texture) and on-screen ones. Changes asked for during a render pass wait until it ends.
// Main thread only.
class CameraRegistry
{
public:
    static CameraRegistry& Get();
    // Empties every list and restores the initial rectangles (subsystem clean-up, tests).
    static void Cleanup();

    void AddCamera(Camera& camera);
    void RemoveCamera(Camera& camera);
    void RenderOffscreenCameras();
    void RenderOnscreenCameras();
    // Window rectangle from the screen manager; on-screen cameras with an implicit aspect follow it.
    void SetWindowRect(const Rectf& rect);
    const Rectf& GetWindowRect() const { return m_WindowRect; }
    const CameraIntRect& GetCurrentViewport() const { return m_CurrentViewport; }
    void SetCurrentViewport(const CameraIntRect& viewport) { m_CurrentViewport = viewport; }

    Camera* GetCurrentCamera() const;
    void SetCurrentCamera(Camera* camera);
    bool IsRendering() const { return m_IsRendering; }
    const std::vector<PPtr<Camera>>& GetOnscreenCameras() const { return m_OnscreenCameras; }
    const std::vector<PPtr<Camera>>& GetOffscreenCameras() const { return m_OffscreenCameras; }
    // On-screen then off-screen, in order; a camera destroyed during a pass (its entry stays until
    // the pass ends) is left out, and so is it from the count.
    std::vector<Camera*> GetAllCameras() const;
    int GetAllCamerasCount() const;

    static void SetRenderHooks(const CameraRenderHooks* hooks);

    // Objects that draw at a render queue of every camera (halos, projectors), kept ordered by
    // queue; equal queues keep their arrival order. The registry only stores them.
    void AddRenderHook(void* hook, std::int32_t queue) { m_RenderHooks.emplace(queue, hook); }
    void RemoveRenderHooks(void* hook);
    const std::multimap<std::int32_t, void*>& GetRenderHooks() const { return m_RenderHooks; }

private:
    void AddNow(Camera& camera);
    void RemoveNow(Camera& camera);
    void ProcessPending();
    void RenderOne(Camera& camera);

    PPtr<Camera> m_CurrentCamera;
    std::vector<PPtr<Camera>> m_OnscreenCameras;
    std::vector<PPtr<Camera>> m_OffscreenCameras;
    std::vector<PPtr<Camera>> m_PendingAdds;
    std::vector<PPtr<Camera>> m_PendingRemoves;
    bool m_IsRendering = false;
    Rectf m_WindowRect{0.0f, 0.0f, 128.0f, 128.0f};
    CameraIntRect m_CurrentViewport{0, 0, 128, 128};
    std::multimap<std::int32_t, void*> m_RenderHooks;
};
