#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"

#include <cstdint>

namespace Occlusion
{
struct OcclusionData;
struct OcclusionRuntime;
struct OcclusionIndexArray;
struct VisibilityResult;
} // namespace Occlusion

class Camera;
class CullingScene;
class RenderableBase;
class Shader;
struct CullingOutput;

// Node categories of a cull, in the order they are culled and reported.
enum CullingNodeCategory
{
    kStaticSceneNodes = 0,
    kDynamicSceneNodes = 1,
    kSceneIntermediateNodes = 2,
    kCameraIntermediateNodes = 3,
    kTerrainNodes = 4,
    kCullingNodeCategoryCount = 5,
};

struct CullingNodeList
{
    AABB* bounds = nullptr;
    SceneEntry* nodes = nullptr;
    int count = 0;
};

// Indices of visible nodes of one category; sized once from the category's count, never grown.
struct VisibleIndexList
{
    std::uint32_t* indices = nullptr;
    int size = 0;
    int capacity = 0;
};

// How per-layer cull distances apply.
enum LayerCullMode
{
    kLayerCullNone = 0,
    kLayerCullPlanar = 1,    // values are far-plane distance terms
    kLayerCullSpherical = 2, // values are distances from the eye; 0 culls nothing
};

// What a view culls with: planes, layers, its matrices and eye, the node lists and the
// occlusion side. A camera fills it for each cull; the shadow code copies it for a light.
struct CullingInput
{
    Vector3f position;
    float fieldOfView = 60.0f;
    float orthographicSize = 5.0f;
    int viewportHeight = 0;
    Plane planes[10];
    int planeCount = 0;
    std::uint32_t cullingMask = 0xFFFFFFFFu;
    float layerCullValues[32] = {};
    int layerCullMode = kLayerCullNone;
    bool orthographic = false;
    Vector3f lightDirection;
    Matrix4x4f worldToClip;
    Vector3f eyePosition;
    CullingNodeList nodeLists[kCullingNodeCategoryCount];
    // Per LOD group the mask of the levels this view may draw.
    const std::uint8_t* lodMasks = nullptr;
    int lodMaskCount = 0;
    bool useOcclusion = false;
    bool occlusionForStatic = false;
    bool occlusionForDynamic = false;
    bool forwardNoDualLightmaps = false;
    bool needsForwardObjectLights = false;
    bool cullLights = false;
    int renderingPath = 0;
    CullingOutput* output = nullptr;
    // The culling scene's occlusion data pair; the second is always null.
    const Occlusion::OcclusionData* occlusionData[2] = {nullptr, nullptr};
    // Handed to the occlusion runtime as its debug sink.
    void* passThrough0 = nullptr;
    Occlusion::OcclusionRuntime* occlusionRuntime = nullptr;
    // The scene's occlusion generation when the data and runtime above were taken: a later use
    // (shadow casters) trusts them only while it is unchanged.
    std::uint32_t occlusionGeneration = 0;
    // Extra occlusion query flags.
    std::uint32_t passThrough1 = 0;
};

// The occlusion runtime's records of one cull: the visible static objects (bound to the static
// category's index storage), the visible cells and the depth result that boxes are tested
// against. Made only when occlusion data exists.
class OcclusionVisibility
{
public:
    OcclusionVisibility(std::uint32_t* staticIndices, int staticCapacity, const Occlusion::OcclusionData* data);
    ~OcclusionVisibility();
    OcclusionVisibility(const OcclusionVisibility&) = delete;
    OcclusionVisibility& operator=(const OcclusionVisibility&) = delete;

    const Occlusion::VisibilityResult* GetResult() const { return m_Result; }
    Occlusion::OcclusionIndexArray* GetObjectList() const { return m_ObjectList; }
    const void* GetDepthHolder() const { return m_DepthHolderBlock; }

private:
    alignas(16) unsigned char m_ObjectBuffer[32];
    alignas(16) unsigned char m_CellBuffer[32];
    alignas(16) unsigned char m_ResultBuffer[48];
    void* m_DepthHolderBlock = nullptr;
    dynamic_array<std::int32_t> m_Cells;
    Occlusion::OcclusionIndexArray* m_ObjectList = nullptr;
    Occlusion::VisibilityResult* m_Result = nullptr;
};

// One visible renderable of a cull: a copy of its transform information, refreshed at the end of
// the cull.
struct VisibleEntry
{
    Matrix4x4f worldMatrix;
    AABB worldAABB;
    AABB localAABB;
    float inverseScale = 1.0f;
    std::int32_t transformType = 0;
    RenderableBase* renderable = nullptr;
    float lodFade = 0.0f;
};

// The light manager's records of a view's active lights (owned by the lights subsystem).
struct ActiveLights;

// What a cull asks of the lights, the shadows, the lightmaps and the materials. The lights
// subsystem installs them; without them a cull finds no lights, no shadow region, no lightmap
// mode and no light probes.
struct CullingLightHooks
{
    // Makes and fills the shadow-culling record of a cull from the camera, its world position and
    // the output's input and replacement data; null for none. Released with releaseShadowCulling.
    void* (*setupShadowCulling)(Camera& camera, const Vector3f& cameraPosition, CullingOutput& output) = nullptr;
    void (*releaseShadowCulling)(void* record) = nullptr;
    // The view's active lights (lights without effect never become active); released with
    // releaseActiveLights.
    ActiveLights* (*findActiveLights)(void* shadowCulling, const CullingInput& input) = nullptr;
    // Loads what finding the active lights reads (cookies), before the cull holds anything: a load
    // may report and run the script's log handler, which may destroy anything.
    void (*loadLightTextures)() = nullptr;
    void (*releaseActiveLights)(ActiveLights* lights) = nullptr;
    // Appends the indices of the active lights that affect one object.
    void (*cullObjectLights)(const ActiveLights& lights, const VisibleEntry& entry, int rendererType,
                             std::uint32_t layerMaskBit, bool lightmapped, bool dualLightmaps,
                             dynamic_array<std::uint32_t>& indices) = nullptr;
    // Appends the indices of the active lights that cast shadows (and have a light).
    void (*collectShadowCasterLights)(ActiveLights& lights, dynamic_array<std::uint32_t>& indices) = nullptr;
    bool (*qualityShadowsEnabled)() = nullptr;
    // Lightmap settings: the mode (1 dual, 2 directional), dual lightmaps in the forward path, and
    // the light probes' count.
    int (*lightmapsMode)() = nullptr;
    bool (*useDualLightmapsInForward)() = nullptr;
    int (*lightProbeCount)() = nullptr;
    // 1 when the material's shader has a deferred base pass, 0 when it lacks one, -1 when the
    // material does not resolve.
    int (*materialHasDeferredBasePass)(std::int32_t materialInstanceID) = nullptr;
};
// The table is copied; null restores the empty one.
void SetCullingLightHooks(const CullingLightHooks* hooks);
const CullingLightHooks& GetCullingLightHooks();

// The result of one cull: per category the visible indices and the occlusion records (written by
// the scene culler), then the visible renderables, the lights and the per-object light lists,
// the level-of-detail masks, the terrain nodes, the shadow-culling record and the replacement
// shader. Lives on the stack of whoever renders the camera; rendering ignores it unless isValid.
struct CullingOutput
{
    CullingOutput();
    ~CullingOutput();
    CullingOutput(const CullingOutput&) = delete;
    CullingOutput& operator=(const CullingOutput&) = delete;

    VisibleIndexList visibleIndices[kCullingNodeCategoryCount];
    OcclusionVisibility* occlusionVisibility = nullptr;
    dynamic_array<VisibleEntry> visibleEntries;
    ActiveLights* lights = nullptr;
    dynamic_array<std::uint32_t> objectLightIndices;
    // Per visible entry the start of its list in objectLightIndices, plus one final offset.
    dynamic_array<std::uint32_t> objectLightOffsets;
    dynamic_array<std::uint32_t> shadowCasterLights;
    CullingInput input;
    dynamic_array<std::uint8_t> lodMaskStorage;
    dynamic_array<float> lodFadeStorage;
    dynamic_array<SceneEntry> terrainNodes;
    dynamic_array<AABB> terrainBounds;
    void* shadowCulling = nullptr;
    Shader* replacementShader = nullptr;
    // The replacement's instance ID (0: not known): scripts that run between the cull and the
    // draw may destroy the shader, and the pointer alone cannot tell.
    std::int32_t replacementShaderID = 0;
    std::int32_t replacementTagId = 0;
    bool hasReplacementTag = false;
    bool isValid = false;

    // The cull asked for a replacement shader that is gone since: nothing is drawn with it.
    bool ReplacementShaderDestroyed() const;
};

// Fills input.nodeLists[0..2] and the occlusion fields from the scene (categories 3 and 4 are the
// caller's), sizes output's index lists from the categories' counts and, with occlusion data,
// makes its occlusion records. useOcclusion asks for the scene's data.
void PrepareSceneCulling(CullingScene& scene, bool useOcclusion, CullingOutput& output);
// Without a scene, categories 0..2 are empty.
void PrepareSceneCulling(CullingScene* scene, bool useOcclusion, CullingOutput& output);
// input.nodeLists[0..2] as the scene holds them now (empty without a scene). A cull's lists point
// into the scene's storage: after scripts added renderers (which may move that storage) or removed
// some, only lists taken again may be walked.
void TakeSceneNodeLists(CullingScene* scene, CullingInput& input);

// Box tests of every category against the view's planes, then the common filter.
void CullSceneFrustum(CullingInput& input, VisibleIndexList lists[kCullingNodeCategoryCount]);
// Static nodes from the occlusion query, every other node as a box against its depth result;
// falls back to CullSceneFrustum (and clears the occlusion flags) when the query cannot answer.
void CullSceneWithOcclusion(CullingInput& input, CullingOutput& output);
// Keeps, in order, the listed nodes that pass the layer mask, are alive, draw a LOD level this
// view shows and are not beyond their layer's cull distance.
void FilterVisibleNodes(VisibleIndexList& list, const SceneEntry* entries, const AABB* bounds, const CullingInput& input);
// The shadow casters of a directional light, for a copy of a camera's input whose lightDirection
// is set and whose output holds the camera's occlusion result: casters whose shadow can fall on
// what the camera sees. Without that result, or when the runtime refuses, the light's planes
// decide (CullSceneFrustum).
void CullShadowCastersWithOcclusion(CullingInput& input, VisibleIndexList lists[kCullingNodeCategoryCount]);
// The input's cull: occlusion when useOcclusion is set, else frustum.
void CullScene(CullingInput& input, CullingOutput& output);
