#pragma once

// Drawing a camera: the flags of a render, and what the render reaches of the systems above the
// cameras (render loops and image filters, sky, shaders, flares, the GUI layer) through tables
// those systems install. Empty cells do nothing, so a camera without them still sets the device up,
// sends its messages and clears.
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <vector>

class Camera;
class ImageFilters;
class Material;
class RenderLoop;
class RenderTexture;
class Shader;
struct CullingOutput;

// A buffer as scripts name it: a render texture's instance ID with one of its surfaces, or 0 and
// null for the screen.
struct CameraTargetBuffer
{
    std::int32_t textureID = 0;
    RenderSurfaceHandle surface = nullptr;
};

enum CameraRenderFlags : std::uint32_t
{
    // Flares, image filters and the GUI layer run even when the camera component is disabled.
    kCameraRenderStandalone = 1,
    // SetupRender binds the camera's target and sets the viewport.
    kCameraRenderSetTarget = 2,
    // SetupRender prepares the image filters' targets (Render adds it itself).
    kCameraRenderPrepareImageFilters = 4,
    // Immediate rendering keeps the device state as the render leaves it.
    kCameraRenderDontRestore = 8,
    // SetupRender makes the image filters' last output the current target.
    kCameraRenderTargetLastFilterOutput = 16,
    // No OnPreRender / OnPostRender and no GUI layer (replacement-shader renders).
    kCameraRenderNoScriptCallbacks = 32,
    // The camera's own script draws stay for another render (first eye of a stereo pair).
    kCameraRenderKeepIntermediates = 64,
};

// The camera's render loop, and the full-screen copy the image filters use. The loop is made for the camera on its first
// render and destroyed with the camera (with the destroy cell that was current when it was made).
struct CameraRenderLoopHooks
{
    RenderLoop* (*create)(Camera& camera) = nullptr;
    void (*destroy)(RenderLoop* loop) = nullptr;
    void (*render)(RenderLoop& loop, int renderingPath, CullingOutput& output) = nullptr;
    // Runs the filters after opaque geometry (forOpaque) or the final ones into target (null: the
    // screen).
    void (*runImageFilters)(RenderLoop& loop, RenderTexture* target, bool forOpaque) = nullptr;
    void (*releaseTempTextures)(RenderLoop& loop) = nullptr;
    // Copies source into destination (null: the screen).
    void (*blit)(RenderTexture* source, RenderTexture* destination) = nullptr;
};
// Null empties the table. The table is copied.
void SetCameraRenderLoopHooks(const CameraRenderLoopHooks* hooks);
const CameraRenderLoopHooks& GetCameraRenderLoopHooks();

struct CameraRenderServices
{
    // The camera's sky material (its own Skybox component's, else the scene's), and drawing it.
    PPtr<Material> (*skyboxMaterial)(Camera& camera) = nullptr;
    void (*drawSkybox)(PPtr<Material> material, Camera& camera) = nullptr;
    // A built-in shader by name when it exists and the device supports it, else null.
    Shader* (*findSupportedShader)(const char* name) = nullptr;
    // Draws the output's visible entries with the shader's sub-shaders chosen by the tag.
    void (*renderWithReplacement)(const CullingOutput& output, Shader& shader, const char* tag) = nullptr;
    // Lens flares of a camera that has an enabled flare layer; its enabled GUI layer.
    void (*renderFlares)(Camera& camera) = nullptr;
    void (*renderGUILayer)(Camera& camera) = nullptr;
    void (*releasePendingShaders)() = nullptr;
    // The quality level's soft-particles switch.
    bool (*softParticles)() = nullptr;
};
void SetCameraRenderServices(const CameraRenderServices* services);
const CameraRenderServices& GetCameraRenderServices();

// Clears the rect of the current target (scissored to it): mask 1 colour, 2 depth, 4 stencil,
// depth to 1 and stencil to 0.
void ClearWithViewport(std::uint32_t mask, const Rectf& rect, const ColorRGBA& color);
// The script clear of the sky: nothing without a camera or sky material; else the camera's view,
// optionally depth and stencil cleared, and the sky drawn.
void ClearWithSkybox(bool clearDepth, Camera* camera);

// The registry's draw of a camera culled for the frame (the cull token of CullCameraForFrame).
void RenderCameraForFrame(Camera& camera, void* culled, int flags);

// The camera's destructor: a loop destroyed while a render is under way waits until the outermost
// render returns (a script may destroy the camera from inside its own loop).
void DestroyCameraRenderLoop(RenderLoop* loop, void (*destroy)(RenderLoop*));
// The same for the camera's image filters, which a filter's script may destroy with the camera.
void DestroyCameraImageFilters(ImageFilters* filters);

// What rendering outside the frame's pass puts back when it is done: the device viewport, the
// active render texture and the registry's current camera (both by instance ID: scripts may
// destroy them meanwhile), and the device's view, world and projection matrices.
struct SavedRenderState
{
    int viewport[4] = {0, 0, 0, 0};
    std::int32_t activeRenderTextureID = 0;
    std::int32_t currentCameraID = 0;
    Matrix4x4f view;
    Matrix4x4f world;
    Matrix4x4f projection;
};
void SaveRenderState(SavedRenderState& state);
// The current camera again (set up for drawing with flags 0 when it still exists), then the active
// render texture (the screen when it is gone), the viewport and the matrices.
void RestoreRenderState(const SavedRenderState& state);

// The registry's stereo draw of an on-screen camera.
void RenderCameraStereo(Camera& camera, int flags);

// The instance IDs of the renderers a cull saw (0 for those that are no objects), taken while they
// all live: a script that runs between the cull and the draw may destroy some of them.
std::vector<std::int32_t> VisibleRendererIDs(const CullingOutput& output);
// Entries of renderers destroyed since keep their place (the per-object light lists are indexed
// by it) but lose their renderable, which the loops skip.
void ForgetDestroyedRenderers(CullingOutput& output, const std::vector<std::int32_t>& ids);
