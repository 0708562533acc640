// A camera's cull: what it sees of the culling scene, its own and the scene-wide intermediate
// renderers and the terrains, turned into visible entries with their lights.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace
{
// ComputeObjectLights compares this with GetRendererType so that renderers of this type skip the
// light probe test; their IsLightmapped answer stands as it is.
constexpr int kIntermediateRendererType = 9;

// A visible entry's node in the culling scene (static and dynamic categories only): a callback
// that destroys the renderer leaves the node waiting for removal.
struct EntrySource
{
    // A handle of -1 marks an entry from a list other than the two scene lists. NodeGone answers
    // false for it, so such an entry is not dropped after the callbacks.
    SceneHandle handle = -1;
};

// Compares addresses only and does not read through the pointer, so it may be called with a this
// that a script has just destroyed. The caller must have read the instance ID before the script
// ran.
bool IsAlive(const Camera* camera, std::int32_t instanceID)
{
    return FindObjectByInstanceID(instanceID) == camera;
}

// Tells whether the node behind a handle lost its renderer. Without a scene, or for a negative
// handle, there is nothing to lose and the answer is false; a handle past the current node count
// is a node already taken out.
bool NodeGone(CullingScene* scene, SceneHandle handle)
{
    if (handle < 0 || scene == nullptr)
        return false;
    if (handle >= scene->GetNodeCount())
        return true;
    const SceneEntry& entry = scene->GetEntry(handle);
    return entry.removalPending || entry.renderable == nullptr;
}

// Copies the renderable's present bounds and transform into the entry, which must hold a live
// renderable. CullScene calls it before the light cull, which takes the entry, and again after the
// script callbacks.
void RefreshEntry(VisibleEntry& entry)
{
    RenderableBase& renderable = *entry.renderable;
    entry.worldAABB = renderable.GetWorldBounds();
    entry.worldMatrix = renderable.GetWorldMatrix();
    entry.localAABB = renderable.GetLocalAABB();
    entry.inverseScale = renderable.GetInverseUniformScale();
    entry.transformType = renderable.GetTransformType();
}

// Whether a renderer draws in the deferred path only with the help of forward lights: one of
// its materials' shaders lacks the deferred base pass. Materials that do not resolve are skipped.
bool NeedsForwardObjectLights(const CullingInput& input, int renderingPath)
{
    // Outside deferred lighting the answer is true without looking at a single material, and a
    // missing hook counts as true as well, so that light lists are built rather than left out.
    if (renderingPath != kRenderPathDeferredLighting)
        return true;
    const CullingLightHooks& hooks = GetCullingLightHooks();
    if (hooks.materialHasDeferredBasePass == nullptr)
        return true;
    // This runs before the cull, so it walks the candidates and not the visible entries: one
    // forward-only material on a renderer out of view is enough to have object lights computed for
    // the whole camera.
    for (const CullingNodeList& list : input.nodeLists)
    {
        for (int i = 0; i < list.count; ++i)
        {
            const SceneEntry& node = list.nodes[i];
            if (node.renderable == nullptr || node.removalPending)
                continue;
            const int materials = node.renderable->GetMaterialCount();
            for (int m = 0; m < materials; ++m)
                if (hooks.materialHasDeferredBasePass(node.renderable->GetMaterial(m).GetInstanceID()) == 0)
                    return true;
        }
    }
    return false;
}
} // namespace

// Leaves out kCullEvenWhenInactive, so a camera that is inactive or disabled once its OnPreCull
// has run gets no valid output here.
void Camera::CullForFrame(CullingOutput& output)
{
    CameraCullingParameters parameters;
    parameters.camera = this;
    parameters.flags = kCullLights | (m_OcclusionCulling ? kCullWithOcclusion : 0u);
    Cull(parameters, output);
}

// Passes the replacement shader given for this one render on to Cull, where it takes precedence
// over the shader set on the camera. A null shader makes Cull fall back to the camera's own.
void Camera::CullForImmediateRender(Shader* replacementShader, std::int32_t replacementShaderID,
                                    const char* replacementTag, CullingOutput& output)
{
    CameraCullingParameters parameters;
    parameters.camera = this;
    // A script may ask a disabled camera to draw, hence kCullEvenWhenInactive.
    parameters.flags = kCullEvenWhenInactive | kCullLights | (m_OcclusionCulling ? kCullWithOcclusion : 0u);
    parameters.replacementShader = replacementShader;
    parameters.replacementShaderID = replacementShaderID;
    const std::string tag = replacementTag != nullptr ? replacementTag : "";
    // A null and an empty tag both end up as no tag. The flag carries that, as an ID is looked up
    // for the empty string too.
    parameters.hasReplacementTag = !tag.empty();
    parameters.replacementTagId = GetShaderTagID(tag);
    Cull(parameters, output);
}

// Runs the scripts first, then brings terrains and scene bounds up to date, fills the input and
// culls. Each early return leaves output.isValid unset, which is how a caller learns that there is
// nothing to draw. Members may be touched after a callback only once IsAlive has confirmed the
// camera.
void Camera::Cull(const CameraCullingParameters& parameters, CullingOutput& output)
{
    // A render started from the camera's own OnPreCull would otherwise cull again and send
    // OnPreCull again, without end.
    if (m_IsCulling || m_InPreCull)
    {
        ErrorStringObject("Recursive culling with the same camera is not possible.", GetInstanceID());
        return;
    }
    if (!IsValidToRender())
        return;

    // Read now because a destroyed camera can no longer be asked for its ID.
    const std::int32_t instanceID = GetInstanceID();
    m_InPreCull = true;
    MessageData none;
    SendMessageToGameObject(kOnPreCull, none);
    if (!IsAlive(this, instanceID))
        return;
    // Cleared before the checks below, so that none of their returns leaves the camera refusing
    // later culls.
    m_InPreCull = false;
    // Tested after OnPreCull, so a script that disables its camera there still cancels the cull.
    if (!(IsActive() && GetEnabled()) && (parameters.flags & kCullEvenWhenInactive) == 0)
        return;
    const CullingLightHooks& lightHooks = GetCullingLightHooks();
    if ((parameters.flags & kCullLights) != 0 && lightHooks.loadLightTextures != nullptr)
    {
        // The light walk does not load; a load's report may destroy this camera.
        lightHooks.loadLightTextures();
        if (!IsAlive(this, instanceID))
            return;
    }
    // OnPreCull may have left a view the render will refuse (a zero field of view, the near plane
    // past the far one, a projection of NaN): nothing is culled for it, nor told it will be drawn.
    if (!IsValidToRender() || !HasFiniteProjection())
        return;

    // Stays set while OnWillRenderObject runs inside CullScene, so a callback that culls this same
    // camera is turned away at the top.
    m_IsCulling = true;
    if (m_CullingMask != 0)
        if (TerrainModuleInterface* terrain = TerrainModuleInterface::Get())
        {
            // Terrains get ready for the current camera: during the cull that is this one, even
            // when another camera drew last.
            CameraRegistry& registry = CameraRegistry::Get();
            // Held as a PPtr and not as a raw pointer, so the camera is looked up again when it is
            // put back.
            const PPtr<Camera> previous(registry.GetCurrentCamera());
            registry.SetCurrentCamera(this);
            terrain->PrepareCameraCulling(m_CullingMask);
            registry.SetCurrentCamera(previous.Dereference());
        }
    // Bounds must be current before the node lists are taken below; flushing after OnPreCull also
    // covers what that script moved.
    if (CullingScene* scene = CullingScene::Get())
        scene->FlushDirtyBounds();

    // Must follow the terrain preparation and the flush, because it collects the results of both
    // into the input.
    PrepareCullingParameters(parameters, CalculateRenderingPath(), output);

    // The shader handed in wins over the camera's own replacement shader. If neither resolves, the
    // replacement fields of the output are left untouched.
    if (parameters.replacementShader != nullptr)
    {
        output.replacementShader = parameters.replacementShader;
        output.replacementShaderID = parameters.replacementShaderID;
        output.replacementTagId = parameters.replacementTagId;
        output.hasReplacementTag = parameters.hasReplacementTag;
    }
    else if (Shader* shader = ResolveCameraShader(m_ReplacementShader.GetInstanceID()))
    {
        output.replacementShader = shader;
        output.replacementShaderID = m_ReplacementShader.GetInstanceID();
        output.replacementTagId = GetShaderTagID(m_ReplacementTag.c_str());
        output.hasReplacementTag = !m_ReplacementTag.empty();
    }

    const CullingLightHooks& hooks = GetCullingLightHooks();
    // Shadow culling is set up from the finished input and before CullScene, which hands the
    // result to the search for active lights.
    if (output.input.cullLights && hooks.setupShadowCulling != nullptr)
    {
        Transform* transform = GetTransform();
        const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
        output.shadowCulling = hooks.setupShadowCulling(*this, position, output);
    }

    CullScene(output);
    // A script callback may have destroyed the camera; the output then stays invalid.
    if (!IsAlive(this, instanceID))
        return;
    // Set last, so a valid output has been through the whole cull, callbacks included.
    output.isValid = true;
    m_IsCulling = false;
}

// Fills the input in dependency order: node lists first, then the camera data, then the values
// worked out from them. NeedsForwardObjectLights walks the lists, and ComputeLODMasks is given the
// input with its camera data already in place.
void Camera::PrepareCullingParameters(const CameraCullingParameters& parameters, int renderingPath,
                                      CullingOutput& output)
{
    CullingInput& input = output.input;
    input.nodeLists[kCameraIntermediateNodes] = {m_IntermediateRenderers->GetBounds(),
                                                 m_IntermediateRenderers->GetEntries(),
                                                 m_IntermediateRenderers->Count()};
    output.terrainNodes.resize(0);
    output.terrainBounds.resize(0);
    if (TerrainModuleInterface* terrain = TerrainModuleInterface::Get())
    {
        // Terrains hand over what they prepared for the culling camera, as in the terrain pass.
        CameraRegistry& registry = CameraRegistry::Get();
        // Collection depends on the current camera just as preparation did, so the switch is made
        // a second time and undone at once.
        const PPtr<Camera> previous(registry.GetCurrentCamera());
        registry.SetCurrentCamera(this);
        terrain->CollectCullingNodes(output.terrainNodes, output.terrainBounds);
        registry.SetCurrentCamera(previous.Dereference());
    }
    // Nodes and bounds are read by the same index, so the shorter array sets the count: 5 nodes
    // with 4 bounds give 4 terrain candidates.
    const std::size_t terrainCount = std::min(output.terrainNodes.size(), output.terrainBounds.size());
    // The list points into the output's own arrays. They must not be resized while the input is in
    // use.
    input.nodeLists[kTerrainNodes] = {output.terrainBounds.data(), output.terrainNodes.data(),
                                      static_cast<int>(terrainCount)};
    PrepareSceneCulling(CullingScene::Get(), (parameters.flags & kCullWithOcclusion) != 0, output);

    Plane planes[6];
    // Passing false lets a view set explicitly, such as a cube face's, keep the near and far
    // planes that come out of its matrix.
    CalculateFrustumPlanes(GetWorldToClipMatrix(), m_FarClip, planes, false);
    FillCullingCameraData(input, planes, 6);

    input.passThrough0 = parameters.passThrough0;
    input.passThrough1 = parameters.passThrough1;
    input.cullLights = (parameters.flags & kCullLights) != 0;
    const CullingLightHooks& hooks = GetCullingLightHooks();
    // Dual lightmaps count in forward only if the lightmap mode is 1 and the second hook agrees. A
    // missing hook means no, which makes forwardNoDualLightmaps true on the forward path.
    const bool dualInForward = hooks.lightmapsMode != nullptr && hooks.lightmapsMode() == 1 &&
                               hooks.useDualLightmapsInForward != nullptr && hooks.useDualLightmapsInForward();
    input.forwardNoDualLightmaps = renderingPath == kRenderPathForward && !dualInForward;
    input.needsForwardObjectLights = NeedsForwardObjectLights(input, renderingPath);
    input.renderingPath = renderingPath;

    LODRegistry* registry = LODRegistry::Get();
    const int groups = registry != nullptr ? registry->GetRecordCount() : 0;
    // One mask and one fade value for each LOD record. Without a registry both arrays shrink to
    // nothing, the computation is skipped and the mask count is 0.
    output.lodMaskStorage.resize(static_cast<std::size_t>(groups));
    output.lodFadeStorage.resize(static_cast<std::size_t>(groups));
    if (registry != nullptr && groups > 0)
        registry->ComputeLODMasks(input, output.lodMaskStorage.data(), output.lodFadeStorage.data());
    // Taken after the resize, since resizing may move the storage that the input points into.
    input.lodMasks = output.lodMaskStorage.data();
    input.lodMaskCount = groups;
}

// Fills six planes whose normals point into the view, so a point is inside where dot(normal,
// point) + distance is not negative. Near and far are rebuilt from the clip distances when the
// view follows the transform or the caller ignores an explicit view.
void Camera::CalculateFrustumPlanes(const Matrix4x4f& worldToClip, float farClip, Plane planes[6],
                                    bool ignoreExplicitView)
{
    ExtractPlanes(worldToClip, planes);
    // The far plane of an infinite projection comes from a row that is zero but for its constant:
    // every point passes it. It faces back along the view all the same, as the layer distances
    // measure along its normal.
    for (int i = 0; i < 6; ++i)
        if (!IsFinite(planes[i].normal))
            planes[i] = Plane(i == kPlaneFrustumFar ? -CullingForward() : Vector3f(0.0f, 0.0f, 0.0f),
                              std::isnan(planes[i].distance) ? 0.0f : planes[i].distance);
    // A view set by hand need not agree with the transform, from which the lines below take the
    // position; its extracted planes are kept.
    if (!m_ImplicitWorldToCamera && !ignoreExplicitView)
        return;
    const Vector3f forward = CullingForward();
    const float along = Vector3f::Dot(forward, CullingPosition());
    // For a camera at z = -10 looking along +Z with near 1 and far 100, along is -10. The near
    // plane gets distance 10 - 1 = 9 and passes z >= -9; the far plane gets -10 + 100 = 90 and
    // passes z <= 90.
    planes[kPlaneFrustumNear] = Plane(forward, -along - m_NearClip);
    planes[kPlaneFrustumFar] = Plane(-forward, along + farClip);
}

// The camera looks down its negative Z axis, hence the minus sign. An axis too short to normalize
// gives a zero vector.
Vector3f Camera::CullingForward()
{
    return Vector3f::NormalizeWithFallback(-GetCameraToWorldMatrix().GetAxisZ(), Vector3f(0.0f, 0.0f, 0.0f));
}

Vector3f Camera::CullingPosition() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// Copies the camera's state into the input, with at most 10 planes. The planes must belong to this
// camera, because the planar layer distances are derived from the far one.
void Camera::FillCullingCameraData(CullingInput& input, const Plane* planes, int planeCount)
{
    const Vector3f position = CullingPosition();
    input.position = position;
    input.eyePosition = position;
    input.fieldOfView = m_FieldOfView;
    input.orthographicSize = m_OrthographicSize;
    // The cast drops the fraction: a height of 719.8 becomes 719.
    input.viewportHeight = static_cast<int>(GetPixelRect().height);
    input.planeCount = std::min(std::max(planeCount, 0), 10);
    for (int i = 0; i < input.planeCount; ++i)
        input.planes[i] = planes[i];
    input.orthographic = m_Orthographic;
    input.cullingMask = m_CullingMask;
    input.worldToClip = GetWorldToClipMatrix();
    input.lightDirection = Vector3f(0.0f, 0.0f, 0.0f);
    if (m_LayerCullSpherical)
    {
        // Spherical distances go in as they were set, zeros included; only the planar branch below
        // replaces a zero with the far clip distance.
        for (int i = 0; i < 32; ++i)
            input.layerCullValues[i] = m_LayerCullDistances[i];
        input.layerCullMode = kLayerCullSpherical;
        return;
    }
    // Each value is the distance term of a far plane parallel to the camera's at that layer's
    // distance (the far clip distance for 0).
    float base = input.planeCount > kPlaneFrustumFar ? planes[kPlaneFrustumFar].distance - m_FarClip : 0.0f;
    // An infinite far clip leaves nothing to subtract: the camera's own plane gives the term.
    if (!std::isfinite(base))
        base = Vector3f::Dot(CullingForward(), position);
    // With the camera at z = -10 looking along +Z and far 100, the far plane's distance is 90 and
    // base is 90 - 100 = -10. A layer distance of 30 gives 20, and -z + 20 >= 0 ends that layer at
    // z = 20, 30 units ahead of the camera.
    for (int i = 0; i < 32; ++i)
        input.layerCullValues[i] = base + (m_LayerCullDistances[i] != 0.0f ? m_LayerCullDistances[i] : m_FarClip);
    input.layerCullMode = kLayerCullPlanar;
}

// Turns the visible indices into entries, finds their lights, runs OnWillRenderObject and then
// drops what the callbacks destroyed. If the camera itself was destroyed it returns early, and
// Cull notices the same and leaves the output invalid.
void Camera::CullScene(CullingOutput& output)
{
    CullingInput& input = output.input;
    ::CullScene(input, output);

    CullingScene* scene = CullingScene::Get();
    const int staticCount = input.nodeLists[kStaticSceneNodes].count;
    // Runs parallel to visibleEntries, one source for each entry, until the entries are compacted
    // at the end.
    dynamic_array<EntrySource> sources(kMemTempAlloc);
    // Keeps handles and not renderer pointers, because one callback may destroy a renderer whose
    // turn is still to come.
    dynamic_array<SceneHandle> willRender(kMemTempAlloc);
    output.visibleEntries.resize(0);
    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
    {
        const VisibleIndexList& list = output.visibleIndices[k];
        const CullingNodeList& nodes = input.nodeLists[k];
        for (int i = 0; i < list.size; ++i)
        {
            const std::uint32_t j = list.indices[i];
            // A skipped index adds neither an entry nor a source, so the two arrays stay in step.
            if (j >= static_cast<std::uint32_t>(nodes.count) || nodes.nodes[j].renderable == nullptr)
                continue;
            const SceneEntry& node = nodes.nodes[j];
            EntrySource source;
            // Scene handles number the static nodes first and the dynamic ones after them: with
            // 100 static nodes, dynamic index 5 is handle 105.
            if (k == kStaticSceneNodes)
                source.handle = static_cast<SceneHandle>(j);
            else if (k == kDynamicSceneNodes)
                source.handle = static_cast<SceneHandle>(j) + staticCount;
            if (node.wantsWillRenderObject && source.handle >= 0)
                willRender.push_back(source.handle);
            VisibleEntry entry;
            entry.renderable = node.renderable;
            entry.lodFade = 0.0f;
            output.visibleEntries.push_back(entry);
            sources.push_back(source);
        }
    }

    const CullingLightHooks& hooks = GetCullingLightHooks();
    if (input.cullLights)
    {
        if (hooks.findActiveLights != nullptr)
            output.lights = hooks.findActiveLights(output.shadowCulling, input);
        // The light cull is handed these entries, so their bounds and matrices must be filled in
        // before it.
        for (VisibleEntry& entry : output.visibleEntries)
            RefreshEntry(entry);
        if (input.needsForwardObjectLights)
            ComputeObjectLights(output);
        if (output.lights != nullptr && hooks.qualityShadowsEnabled != nullptr && hooks.qualityShadowsEnabled() &&
            hooks.collectShadowCasterLights != nullptr)
            hooks.collectShadowCasterLights(*output.lights, output.shadowCasterLights);
    }

    if (scene != nullptr)
    {
        const VisibleIndexList& statics = output.visibleIndices[kStaticSceneNodes];
        const VisibleIndexList& dynamics = output.visibleIndices[kDynamicSceneNodes];
        // Visibility is brought up to date before the callbacks, so it is already this cull's when
        // their scripts run.
        scene->UpdateVisibility(statics.indices, statics.size, dynamics.indices, dynamics.size);

        // Callbacks may destroy renderers (their nodes then wait for removal) or this camera.
        const std::int32_t instanceID = GetInstanceID();
        // While the scene is locked, a destroyed renderer's node waits for removal. That keeps the
        // handles in willRender and sources pointing at the same nodes throughout the loop.
        scene->SetLocked(true);
        for (SceneHandle handle : willRender)
        {
            // Checked on each turn, as an earlier callback in this loop may have destroyed this
            // renderer.
            if (NodeGone(scene, handle))
                continue;
            if (Renderer* renderer = dynamic_cast<Renderer*>(scene->GetEntry(handle).renderable))
            {
                MessageData none;
                renderer->SendMessageToGameObject(kOnWillRenderObject, none);
            }
        }
        // Unlocked before the alive check, or a camera destroyed by a callback would leave the
        // scene locked.
        scene->SetLocked(false);
        if (!IsAlive(this, instanceID))
            return;
    }

    // Entries of renderers destroyed by the callbacks leave, with their light lists.
    const bool hasLightLists = output.objectLightOffsets.size() == output.visibleEntries.size() + 1;
    // Compacts in place. kept does not run ahead of i, and both offsets of an entry are read
    // before one is written. With offsets 0, 2, 5, 6 and the middle entry gone, the last entry's
    // light moves from index 5 to 2 and the offsets become 0, 2, 3.
    std::size_t kept = 0;
    std::uint32_t keptLights = 0;
    for (std::size_t i = 0; i < output.visibleEntries.size(); ++i)
    {
        if (NodeGone(scene, sources[i].handle))
            continue;
        if (hasLightLists)
        {
            const std::uint32_t begin = output.objectLightOffsets[i];
            const std::uint32_t end = output.objectLightOffsets[i + 1];
            output.objectLightOffsets[kept] = keptLights;
            for (std::uint32_t l = begin; l < end; ++l)
                output.objectLightIndices[keptLights++] = output.objectLightIndices[l];
        }
        output.visibleEntries[kept++] = output.visibleEntries[i];
    }
    output.visibleEntries.resize(kept);
    if (hasLightLists)
    {
        // The closing offset ends the last kept entry's range; with no entry kept it is the single
        // offset 0.
        output.objectLightOffsets[kept] = keptLights;
        output.objectLightOffsets.resize(kept + 1);
        output.objectLightIndices.resize(keptLights);
    }
    // A second refresh, because the callbacks may have moved renderers since the first.
    for (VisibleEntry& entry : output.visibleEntries)
        RefreshEntry(entry);
}

// Stores all light lists in one flat index array: entry i owns the indices from
// objectLightOffsets[i] up to but not including objectLightOffsets[i + 1]. CullScene relies on
// this layout, and on there being one offset more than entries, when it drops entries.
void Camera::ComputeObjectLights(CullingOutput& output)
{
    const CullingLightHooks& hooks = GetCullingLightHooks();
    const std::size_t count = output.visibleEntries.size();
    output.objectLightIndices.resize(0);
    // Room for three lights per entry is only a starting size that saves reallocations; longer
    // lists still fit.
    output.objectLightIndices.reserve(count * 3);
    output.objectLightOffsets.resize(count + 1);
    const int mode = hooks.lightmapsMode != nullptr ? hooks.lightmapsMode() : 0;
    const bool dual = mode == 1;
    const bool probes = hooks.lightProbeCount != nullptr && hooks.lightProbeCount() >= 1;
    const int path = output.input.renderingPath;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Written before the skip below, so an entry without lights gets an empty range instead of
        // a stale offset.
        output.objectLightOffsets[i] = static_cast<std::uint32_t>(output.objectLightIndices.size());
        if (output.lights == nullptr || hooks.cullObjectLights == nullptr)
            continue;
        const VisibleEntry& entry = output.visibleEntries[i];
        RenderableBase& renderable = *entry.renderable;
        const int type = renderable.GetRendererType();
        bool lightmapped = renderable.IsLightmapped();
        // A renderer that uses light probes is culled as if lightmapped, provided probes exist,
        // the path is not vertex lit and the lightmap mode is not 1.
        if (!lightmapped && path != kRenderPathVertexLit && type != kIntermediateRendererType && probes && !dual)
        {
            const Renderer* renderer = dynamic_cast<const Renderer*>(&renderable);
            lightmapped = renderer != nullptr && renderer->GetUseLightProbes();
        }
        const int layer = renderable.GetLayer();
        // Layer 8 gives 256. A layer outside 0 to 31 gives no bit at all, as shifting by it would
        // be undefined.
        const std::uint32_t layerBit = layer >= 0 && layer < 32 ? 1u << layer : 0u;
        hooks.cullObjectLights(*output.lights, entry, type, layerBit, lightmapped, dual, output.objectLightIndices);
    }
    output.objectLightOffsets[count] = static_cast<std::uint32_t>(output.objectLightIndices.size());
}

namespace
{
// One camera's cull of the frame, kept by the registry's pass from cull to release.
struct FrameCull
{
    CullingOutput output;
    // An ID and not a pointer, because the camera may be destroyed between its cull and the
    // release.
    std::int32_t cameraID = 0;
};
} // namespace

// The caller owns the result and must hand it to ReleaseCameraFrameCull. It is returned even when
// the cull was refused, so output.isValid has to be checked before drawing.
void* CullCameraForFrame(Camera& camera)
{
    FrameCull* cull = MORVO_NEW(FrameCull, kMemCulling)();
    cull->cameraID = camera.GetInstanceID();
    camera.CullForFrame(cull->output);
    return cull;
}

const CullingOutput* GetFrameCullOutput(const void* culled)
{
    return culled != nullptr ? &static_cast<const FrameCull*>(culled)->output : nullptr;
}

// Ends what CullCameraForFrame began and accepts null. The camera is looked up by ID, so one
// destroyed in the meantime is passed over and only the memory is freed.
void ReleaseCameraFrameCull(void* culled)
{
    if (culled == nullptr)
        return;
    FrameCull* cull = static_cast<FrameCull*>(culled);
    // A camera whose render stopped early (or never began) has had its turn all the same: its
    // script draws are done with.
    if (Camera* camera = dynamic_cast<Camera*>(FindObjectByInstanceID(cull->cameraID)))
        camera->GetIntermediateRenderers().Clear(0);
    MORVO_DELETE(cull, kMemCulling);
}
