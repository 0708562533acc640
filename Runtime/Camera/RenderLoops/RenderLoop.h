#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

class Camera;
class RenderableBase;
struct AABB;
class Material;
class Shader;
class Texture;
class RenderTexture;
struct ActiveLights;
struct CullingOutput;
struct VisibleEntry;
class RenderLoop;

// Queues up to this value are opaque; the transparent range opens one above it.
enum RenderQueueLimits
{
    kBackgroundRenderQueue = 1000,
    kGeometryRenderQueue = 2000,
    kAlphaTestRenderQueue = 2450,
    kLastOpaqueRenderQueue = 2500,
    kTransparentRenderQueue = 3000,
    kOverlayRenderQueue = 4000,
    kOpaqueQueueEnd = 2501,
    kTransparentQueueEnd = 5000,
};

// One visible renderable with one of its materials, as the loops draw it.
struct RenderQueueEntry
{
    Material* material = nullptr;
    std::int16_t queue = 0;
    std::uint16_t subsetIndex = 0;
    // -1: the loop picks the sub-shader by its path; otherwise a sub-shader of the replacement.
    std::int16_t subShaderIndex = -1;
    std::uint16_t materialIndex = 0;
    std::uint16_t lightmapIndex = 0;
    std::int32_t staticBatchIndex = 0;
    // Larger is nearer to the camera.
    float sortDistance = 0.0f;
    // Distance in front of the camera along its view axis.
    float viewDepth = 0.0f;
    // Points into the culling output being rendered: valid only during RenderLoop::Render.
    const VisibleEntry* visibleEntry = nullptr;
    Shader* shader = nullptr;
    // Low 16 bits the sorting-layer order, high 16 bits the sorting order (both signed).
    std::uint32_t sortingKey = 0;
    // What the raw pointers above were resolved from; script callouts in the middle of a render
    // (image filters) may destroy any of them, so the loop checks them again by these.
    std::int32_t materialInstanceID = 0;
    std::int32_t rendererInstanceID = 0;
    std::int32_t shaderInstanceID = 0;
};

typedef dynamic_array<RenderQueueEntry> RenderQueue;

// One drawable pass of a queue entry: the entry's index and the loop's pass key (pass index in
// the low byte; the loops put their first-pass and multi-pass flags in higher bits).
struct PassSortItem
{
    std::uint32_t entryIndex = 0;
    std::uint32_t passKey = 0;
};

// The bits the forward and vertex-lit loops set in a pass key.
enum PassKeyBits : std::uint32_t
{
    kForwardFirstPassBit = 1u << 24,
    kForwardMultiPassBit = 1u << 25,
    kVertexLitFirstPassBit = 1u << 16,
    kVertexLitMultiPassBit = 1u << 17,
};

// Pass-item orders; each answers whether a draws before b. The last key (entry index) makes
// every order total.
bool CompareOpaqueQueueItems(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b);
bool CompareTransparentQueueItems(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b);
bool CompareVertexLitOpaque(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b);
bool CompareVertexLitTransparent(const RenderQueue& queue, const PassSortItem& a, const PassSortItem& b);
// Stable sort of the items by one of the orders above.
void SortPassItems(const RenderQueue& queue, dynamic_array<PassSortItem>& items,
                   bool (*less)(const RenderQueue&, const PassSortItem&, const PassSortItem&));

// What the loops need from the code above them: camera drawing (clear, set-up, skybox), image
// filters, render hooks, shadow maps and the deferred path. Installed by their owners; a missing
// entry is skipped (the deferred path then draws its opaque queue with the forward loop, and the
// forward loop renders no shadow maps). Main thread only.
struct RenderLoopHooks
{
    // Clears the camera's target as the camera is set up to clear it (not colour-only).
    void (*clearCamera)(Camera& camera) = nullptr;
    // Sets the camera up for drawing again after something else drew (flags as camera set-up).
    void (*setupCamera)(Camera& camera, int flags) = nullptr;
    void (*renderSkybox)(Camera& camera) = nullptr;
    // Runs the camera's image filters: forOpaque the ones right after opaque geometry (the loop's
    // step), otherwise the final ones into target. May call scripts.
    void (*runImageFilters)(RenderLoop& loop, Camera& camera, Texture* target, bool forOpaque) = nullptr;
    // Prepares the filters' source texture before opaque geometry ends (needDepth, forOpaque).
    void (*setupImageFilterTarget)(RenderLoop& loop, Camera& camera, bool needDepth, bool forOpaque) = nullptr;
    // Draws one object registered with the camera registry at a render queue.
    void (*drawRenderHook)(void* hook, const CullingOutput& output) = nullptr;
    // Renders a light's shadow map over the receivers; null when none could be rendered. The map
    // goes back through releaseShadowMap.
    RenderTexture* (*renderShadowMap)(Camera& camera, const CullingOutput& output, int activeLightIndex,
                                      const Vector3f& receiverMin, const Vector3f& receiverMax,
                                      bool excludeLightmapped, Matrix4x4f& worldToShadow) = nullptr;
    void (*releaseShadowMap)(RenderTexture* map) = nullptr;
    // Sets the shadow constants of one light for the map (see the forward loop).
    void (*setupShadowConstants)(Camera& camera, int activeLightIndex, RenderTexture* map,
                                 const Matrix4x4f& worldToShadow, bool zeroFadeZW) = nullptr;
    // The deferred path's opaque part. Appends to leftovers the entries it did not draw; the
    // loop draws those with the forward loop. Null: deferred cameras draw forward. The initial
    // table holds the deferred loop of this library.
    void (*renderPrePass)(RenderLoop& loop, RenderQueue& queue, RenderQueue& leftovers,
                          RenderTexture*& collectedShadows) = nullptr;
    // The deferred path's depth textures from the transparent queue.
    void (*renderIntoDepthTextures)(RenderLoop& loop, RenderQueue& transparent) = nullptr;
    // Returns a temporary render texture to the pool.
    void (*releaseTempTexture)(RenderTexture* texture) = nullptr;
    // Binds the renderable's lightmaps (setMatrix: also the fixed-function texture matrix).
    void (*setupLightmaps)(RenderableBase& renderable, bool setMatrix) = nullptr;
    // The bounds lie in the shadow region of the cull's shadow-culling record.
    bool (*isInShadowRegion)(void* shadowCulling, const AABB& worldBounds) = nullptr;
    // The device can sample screen-space shadow textures, and the quality level uses them.
    bool (*screenSpaceShadows)() = nullptr;
};
// The table is copied; null restores the initial one, which holds the lighting library's shadow
// entries (shadow maps, their constants, the shadow region, screen-space shadows), its draw of
// registry render hooks (halos, projectors) and the deferred loop's two entries, and nothing else.
void SetRenderLoopHooks(const RenderLoopHooks* hooks);
const RenderLoopHooks& GetRenderLoopHooks();

// One per camera: turns a culling result into the opaque and transparent queues and draws them
// with the loop of the camera's rendering path. Main thread only.
class RenderLoop
{
public:
    static constexpr int kMaxKeptTextures = 8;

    explicit RenderLoop(Camera& camera);
    ~RenderLoop();
    RenderLoop(const RenderLoop&) = delete;
    RenderLoop& operator=(const RenderLoop&) = delete;

    // renderingPath: 0 vertex-lit, 1 forward, 2 deferred lighting (as culling stored it).
    void Render(int renderingPath, CullingOutput& output);

    // Keeps a temporary texture until ReleaseTempTextures (which skips one destroyed meanwhile);
    // false (and the texture released at once) when the list is full.
    bool KeepTempTexture(RenderTexture* texture);
    void ReleaseTempTextures();
    int GetKeptTextureCount() const { return m_KeptTextureCount; }
    void SetupImageFilterTarget(bool needDepth, bool forOpaque);
    void RunImageFilters(Texture* target, bool forOpaque);

    // What the loops read while Render runs.
    Camera& GetCamera() const { return m_Camera; }
    CullingOutput* GetCullingOutput() const { return m_CullingOutput; }
    void* GetShadowCulling() const { return m_ShadowCulling; }
    const Matrix4x4f& GetWorldToCamera() const { return m_WorldToCamera; }
    const float* GetRenderRect() const { return m_RenderRect; }
    const Vector3f& GetCameraPosition() const { return m_CameraPosition; }
    bool GetSortOrthographic() const { return m_SortOrthographic != 0; }
    bool HasReplacementShader() const { return m_HasReplacementShader != 0; }
    int GetFirstQueue() const { return m_FirstQueue; }
    int GetEndQueue() const { return m_EndQueue; }
    RenderQueue& GetOpaqueQueue() { return m_OpaqueQueue; }
    RenderQueue& GetTransparentQueue() { return m_TransparentQueue; }
    // Per active light: false once its light was destroyed during this render (checked after
    // every script callout). Lights of a table with no dead light are all alive.
    bool IsActiveLightAlive(int index) const;
    // After a script callout in the middle of a loop (shadow-caster culling tells scripts what
    // became visible): lights destroyed since are marked dead, and entries of the queue whose
    // renderer, material or shader is gone are dropped.
    // RecheckLights answers whether a light it had alive was found dead.
    bool RecheckLights();
    void DropDeadEntries(RenderQueue& queue);
    // The same check in the middle of a draw, where the entries' places must stay: an entry whose
    // renderer, material or shader is gone loses its material, and the loops skip it.
    void MarkDeadEntries(RenderQueue& queue);

    // What the deferred loop leaves for the depth textures of the transparent run, by instance ID
    // (script callouts come between): the depth source, the combined depth-normals texture (0:
    // none) and whether depth is in a texture of its own rather than the source's depth surface.
    struct DeferredDepth
    {
        std::int32_t depthSourceID = 0;
        std::int32_t depthNormalsID = 0;
        bool depthSeparate = false;
    };
    void SetDeferredDepth(const DeferredDepth& depth) { m_DeferredDepth = depth; }
    const DeferredDepth& GetDeferredDepth() const { return m_DeferredDepth; }

    // The first steps of Render, open for tests: copy the camera's view and build the queues.
    void Prepare(bool hasReplacement);
    void BuildQueues(CullingOutput& output);

private:
    void RecheckAfterCallout();

    Camera& m_Camera;
    CullingOutput* m_CullingOutput = nullptr;
    void* m_ShadowCulling = nullptr;
    Matrix4x4f m_WorldToCamera;
    float m_RenderRect[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Vector3f m_CameraPosition{0.0f, 0.0f, 0.0f};
    std::uint8_t m_SortOrthographic = 0;
    std::uint8_t m_HasReplacementShader = 0;
    int m_FirstQueue = 0;
    int m_EndQueue = kOpaqueQueueEnd;
    RenderQueue m_OpaqueQueue;
    RenderQueue m_TransparentQueue;
    // By instance ID: scripts that run in the middle of a render may destroy any render texture.
    std::int32_t m_KeptTextureIDs[kMaxKeptTextures] = {};
    int m_KeptTextureCount = 0;
    // Instance IDs of the active lights' lights, taken at the start of a render.
    dynamic_array<std::int32_t> m_LightInstanceIDs;
    dynamic_array<std::uint8_t> m_LightAlive;
    DeferredDepth m_DeferredDepth;
};

RenderLoop* CreateRenderLoop(Camera& camera);
// Null is ignored.
void DestroyRenderLoop(RenderLoop* loop);
// The camera's entry into its render loop: RenderLoop::Render of the loop.
void DoRenderLoop(RenderLoop& loop, int renderingPath, CullingOutput& output);

// Sort values of one visible entry for the loop's view: view depth (positive in front) and sort
// distance (larger is nearer), the renderable's sorting fudge taken off the latter.
void ComputeSortDistances(const VisibleEntry& entry, const RenderLoop& loop, float& viewDepth, float& sortDistance);

// The forward loop over one queue (opaque: sort as opaque and allow shadows; leftovers: the
// deferred loop's leftovers; collectedShadows: the deferred loop's screen-space shadows or null;
// clearCamera: clear the camera's target after the shadow maps).
void RenderForward(RenderLoop& loop, RenderQueue& queue, bool opaque, bool leftovers, RenderTexture* collectedShadows,
                   const ActiveLights* activeLights, bool linear, bool clearCamera);
// The vertex-lit loop over one queue.
void RenderVertexLit(RenderLoop& loop, RenderQueue& queue, bool opaque, const ActiveLights* activeLights, bool linear,
                     bool clearCamera);
