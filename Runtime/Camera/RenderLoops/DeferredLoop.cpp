/*
 * Draws a camera's opaque queue with deferred lighting in two geometry passes. RenderPrePass
 * drives it: a base pass fills a normals texture and marks stencil, depth is brought into readable
 * form, lighting fills a light buffer, and a final pass draws the objects again into the target
 * with that buffer. Entries whose shader has no pre-pass subshader go to a leftovers queue for the
 * forward loop. The steps share one record and one DrawWatch: draws and texture creation can run
 * script code that destroys objects, so a step looks at the watch before it goes on using
 * pointers. Results meant for later are kept on the loop as instance IDs.
 */
#include "Runtime/Camera/RenderLoops/DeferredLoop.h"

#include "Runtime/Camera/Blit/GraphicsBlit.h"
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cmath>

namespace
{
// Renderer type of renderables that never take light probes in the deferred passes.
constexpr int kRendererTypeWithoutProbes = 9;
// The scene ambient in the final pass: the float nearest 2 * sqrt(pi).
constexpr float kAmbientToSH = 3.544907808f;

// Both 254 and 255 count as not lightmapped, while index 0 does count, so a test against zero
// would be wrong here.
bool IsLightmapped(const RenderQueueEntry& entry)
{
    return entry.lightmapIndex != 255 && entry.lightmapIndex != 254;
}

// A missing hook counts as no dual lightmaps. In dual mode the base pass does not mark probe-lit
// objects as baked.
bool DualLightmaps()
{
    const CullingLightHooks& hooks = GetCullingLightHooks();
    return hooks.lightmapsMode != nullptr && hooks.lightmapsMode() == 1;
}

// An index already chosen for the entry wins; otherwise the shader's definition is asked for its
// pre-pass subshader. The result is -1 when there is no shader or definition, which SubShaderOf
// turns into null.
int PrePassSubShader(const RenderQueueEntry& entry)
{
    if (entry.subShaderIndex >= 0)
        return entry.subShaderIndex;
    ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
    return form != nullptr ? form->GetPathSubShaderIndex(kPathPrepass) : -1;
}

// Checks the index against the subshader count, so -1 or a stale index gives null instead of
// reading out of range. The base pass takes null as "draw this entry forward", the final pass as
// "skip it".
const SubShader* SubShaderOf(const RenderQueueEntry& entry, int index)
{
    ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
    if (form == nullptr || index < 0 || index >= form->GetSubShaderCount())
        return nullptr;
    return &form->GetSubShader(index);
}

// The distance recorded by shadow culling comes first, so fading and stencil marks agree with what
// was culled. The quality setting is the fallback, and 0 is used when neither exists.
float ShadowDistanceOf(const RenderLoop& loop)
{
    if (const ShadowCullData* record = static_cast<const ShadowCullData*>(loop.GetShadowCulling()))
        return record->shadowDistance;
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
}

bool LightProbesExist()
{
    const LightProbes* probes = GetSceneLightProbes();
    return probes != nullptr && probes->GetProbeCount() > 0;
}

// The type test comes first because it excludes such an object whatever its own setting says. A
// renderable that is not a Renderer has no probe setting and so takes none.
bool UsesLightProbes(const RenderableBase& renderable)
{
    if (renderable.GetRendererType() == kRendererTypeWithoutProbes)
        return false;
    const Renderer* renderer = dynamic_cast<const Renderer*>(&renderable);
    return renderer != nullptr && renderer->GetUseLightProbes();
}

// The class test must come before the static_cast, which would not notice a texture of another
// kind.
RenderTexture* AsRenderTexture(Texture* texture)
{
    return texture != nullptr && texture->IsDerivedFromClass(ClassID::RenderTexture) ? static_cast<RenderTexture*>(texture)
                                                                                      : nullptr;
}

// ID 0 stands for no texture and skips the lookup. An ID that belongs to some other kind of object
// gives null as well.
RenderTexture* FindRenderTexture(std::int32_t instanceID)
{
    return instanceID != 0 ? AsRenderTexture(dynamic_cast<Texture*>(FindObjectByInstanceID(instanceID))) : nullptr;
}

void ClearCurrent(std::uint32_t flags, const float color[4], float depth, int stencil)
{
    GetGfxDevice().Clear(flags, color, depth, stencil);
}

// What the base pass compares between consecutive objects to continue a static batch's run.
struct BaseRunState
{
    int transformType = -1;
    const Material* material = nullptr;
    const Shader* shader = nullptr;
    int subShader = -1;
    float inverseScale = 0.0f;
    float lodFade = 0.0f;
    std::uint32_t propertiesHash = 0;
};

// Scale and fade are compared with a tolerance, the rest exactly. The fade may differ by less than
// 1/16: 0.50 and 0.55 share a run, 0.50 and 0.60 do not.
bool BaseRunStatesEqual(const BaseRunState& a, const BaseRunState& b)
{
    return a.transformType == b.transformType && a.material == b.material && a.shader == b.shader &&
           a.subShader == b.subShader && std::fabs(a.inverseScale - b.inverseScale) < 1e-6f &&
           std::fabs(a.lodFade - b.lodFade) < 0.0625f && a.propertiesHash == b.propertiesHash;
}

// Counts the statically batched objects in a row that share one state: inside such a run the
// pass set-up is not repeated. Any other object flushes the batcher and starts a new run.
template <typename State>
struct StaticBatchRun
{
    // State of the object that started the run, not of the last one seen, so small differences
    // cannot add up. With fades 0.50, 0.55 and 0.60 the third object is compared with 0.50 and
    // starts a new run.
    State previous{};
    bool havePrevious = false;
    // Objects that continued the run after its first: 0 for the first, 1 for the second, 2 for the
    // third. The passes skip their set-up when this is above 1, so the third object is the
    // earliest that can skip it.
    int counter = 0;

    // Call this before setting any state for the object. When it starts a new run it flushes, and
    // the objects still waiting in the batcher have to be drawn with the state they were collected
    // under. The flush can report, so callers look at the watch straight afterwards.
    void Next(DrawBatcher& batcher, bool staticBatched, const State& current,
              bool (*equal)(const State&, const State&))
    {
        if (staticBatched && havePrevious && equal(current, previous))
        {
            ++counter;
            return;
        }
        batcher.Flush();
        previous = current;
        havePrevious = true;
        counter = 0;
    }
};

// State handed from pass to pass. The loop and queue are references and must outlive it. The watch
// is a pointer because it is built from this record's batcher, so it can be filled in only
// afterwards, and the passes use it without a null test.
struct PrePassLoop
{
    RenderLoop& loop;
    RenderQueue& queue;
    DrawBatcher batcher;
    // Size of the temporary textures, already limited to the target's size by RenderPrePass.
    int width = 0;
    int height = 0;
    // One for the whole run: base, depth, lighting and final passes.
    DrawWatch* watch = nullptr;
};

// After a step that may have reported: whether objects were destroyed meanwhile; then the pass
// and the static batch's run are set up again (another object may sit where a destroyed one was).
template <typename State>
bool LookAgain(DrawWatch& watch, StaticBatchRun<State>& run, int& lastPass)
{
    if (!watch.Look())
        return false;
    // A new run has no previous state and -1 matches no pass index, so both the next object and
    // the next pass go through full set-up again.
    run = StaticBatchRun<State>();
    lastPass = -1;
    return true;
}

// The entry may still be drawn: the run goes on and the watch did not find it destroyed.
bool EntryStillDrawn(const DrawWatch& watch, const RenderQueueEntry& entry)
{
    // The queue entry itself stays readable; a null material is what tells the loops to leave it
    // out.
    return !watch.Ended() && entry.material != nullptr;
}

// Draws normals into a new texture while using the target's own depth and stencil, so later passes
// can work against both. Returns null when the texture cannot be had or the run ended before
// drawing; the caller tells these apart with Ended. Entries without a pre-pass subshader are
// appended to leftovers in queue order, and receiverBounds grows around the objects met.
RenderTexture* PrePassRenderBase(PrePassLoop& record, RenderTexture& target, const LightLayerStencilMap& layerMap,
                                 RenderQueue& leftovers, MinMaxBounds& receiverBounds)
{
    RenderLoop& loop = record.loop;
    DrawWatch& watch = *record.watch;
    GfxDevice& device = GetGfxDevice();
    device.SetNormalizationBackface(0, false);
    StencilStateDesc stencilDesc;
    stencilDesc.stencilEnable = true;
    stencilDesc.readMask = 255;
    // Limits the writes to the base pass's own bits; other stencil bits keep their contents.
    stencilDesc.writeMask = kPrePassStencilBaseWriteMask;
    // The stencil test passes everywhere and the value is replaced only where the depth test
    // passes too. A pixel therefore carries the mark of the object that last won it, and a hidden
    // object leaves the mark of the nearer one alone.
    stencilDesc.stencilFuncFront = stencilDesc.stencilFuncBack = kFuncAlways;
    stencilDesc.stencilPassOpFront = stencilDesc.stencilPassOpBack = kStencilOpReplace;
    stencilDesc.stencilFailOpFront = stencilDesc.stencilFailOpBack = kStencilOpKeep;
    stencilDesc.stencilZFailOpFront = stencilDesc.stencilZFailOpBack = kStencilOpKeep;
    const DeviceStencilState* stencil = device.CreateStencilState(stencilDesc);

    // Made without depth of its own, because the target's depth surface is bound next to it below.
    RenderTexture* normals = TakeDeferredTemporary(record.width, record.height, kDepthFormatNone, kRTFormatARGB32, 0);
    if (normals == nullptr)
        return nullptr;
    // Handed to the loop before the first way out, so an early return does not have to give the
    // texture back.
    loop.KeepTempTexture(normals);
    // Taking the texture may have created it, and a failed step there can report, so the watch is
    // asked before anything is drawn.
    watch.Look();
    if (watch.Ended())
        return nullptr;
    // From here on the loss of the normals texture also ends the run, since everything that
    // follows depends on it.
    watch.EndWith(*normals);
    // A camera that clears nothing draws on top of what the target holds, so its depth and stencil
    // must survive here. The normals' colour is cleared either way, because a temporary texture
    // has no defined contents.
    const bool keepDepth = loop.GetCamera().GetClearFlags() == kCameraClearNothing;
    SetActiveColorWithDepth(normals, target.GetDepthBuffer(), keepDepth ? 4u : 12u);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ClearCurrent(keepDepth ? kGfxClearColor : (kGfxClearColor | kGfxClearDepth | kGfxClearStencil), black, 1.0f, 0);

    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    // Makes room for one entry in sixteen, so a queue of 1600 reserves 100 more. It is only a
    // starting size; the queue still grows past it.
    leftovers.reserve(leftovers.size() + record.queue.size() / 16);
    const bool probeLitPossible = LightProbesExist() && !DualLightmaps();
    const float shadowDistance = ShadowDistanceOf(loop);
    const Matrix4x4f& worldToCamera = loop.GetWorldToCamera();

    StaticBatchRun<BaseRunState> run;
    int lastPass = -1;
    std::uint32_t lastStencil = 0xFFFFFFFFu;
    const ChannelBinding* binding = nullptr;
    for (const RenderQueueEntry& entry : record.queue)
    {
        // Looks before touching the entry, because the previous iteration's draw may have
        // destroyed this entry's objects.
        LookAgain(watch, run, lastPass);
        if (watch.Ended())
            break;
        if (entry.material == nullptr)
            continue;
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;
        const int subShader = PrePassSubShader(entry);
        const SubShader* sub = SubShaderOf(entry, subShader);
        const float extent = ProjectedExtent(worldToCamera, visible.worldAABB.m_Extent);
        // An object counts as beyond the shadow distance only if its near side is beyond it too.
        // With distance 100 and view depth 110, an extent of 15 gives 95 and it is still within;
        // an extent of 5 gives 105 and it is beyond.
        const bool withinShadowDistance =
            !(entry.viewDepth > shadowDistance && entry.viewDepth - extent > shadowDistance);
        if (sub == nullptr)
        {
            // The forward loop draws this object later, but it may still receive the shadows
            // collected in the lighting step, so it has to be inside the receiver bounds.
            if (withinShadowDistance && renderable.GetReceiveShadows())
                receiverBounds.Encapsulate(visible.worldAABB);
            leftovers.push_back(entry);
            continue;
        }

        BaseRunState current;
        current.transformType = visible.transformType;
        current.material = entry.material;
        current.shader = entry.shader;
        current.subShader = subShader;
        current.inverseScale = visible.inverseScale;
        current.lodFade = visible.lodFade;
        current.propertiesHash = renderable.GetPropertiesHash();
        run.Next(record.batcher, entry.staticBatchIndex != 0, current, BaseRunStatesEqual);
        // The flush drew and may have reported.
        if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
            continue;

        // Set only after run.Next has had the chance to flush; earlier, these values would reach
        // the objects still waiting in the batcher.
        SetObjectScaleAndLODFade(device, visible.lodFade, visible.inverseScale);
        ApplyObjectCustomProperties(visible, *entry.material, entry.shader);

        const bool probeLit = probeLitPossible && UsesLightProbes(renderable);
        const int layer = renderable.GetLayer();
        // The range test guards the array. The bit is -1 when no light excludes the layer, or when
        // the four available bits were already given out.
        const int layerBit = layer >= 0 && layer < 32 ? layerMap.stencilBits[layer] : -1;
        const std::uint32_t stencilValue =
            PrePassStencilValue(IsLightmapped(entry) || probeLit, !withinShadowDistance, layerBit);
        const int passCount = sub->GetValidPassCount();
        for (int p = 0; p < passCount; ++p)
        {
            // A subshader also holds passes for other steps; these are skipped, and each base pass
            // found is drawn.
            if (PassLightModeOf(*sub->GetPass(p)) != kPassPrepassBase)
                continue;
            // The stencil value is not part of BaseRunState, so it can change inside a run, for
            // instance when one object of a static batch lies beyond the shadow distance. What was
            // collected under the old value must be drawn first, and resetting the counter forces
            // a new set-up.
            if (p != lastPass || stencilValue != lastStencil)
            {
                record.batcher.Flush();
                run.counter = 0;
            }
            // Set-up is skipped only when pass and stencil value are unchanged and the run is at
            // its third object or later. In that case the binding from the earlier object is used
            // again.
            if (!(p == lastPass && stencilValue == lastStencil && run.counter > 1))
            {
                device.SetStencilState(stencil, static_cast<int>(stencilValue));
                binding = entry.material->SetPassWithShader(p, entry.shader, subShader);
                lastPass = p;
                lastStencil = stencilValue;
            }
            // Setting the pass can report as well. Break leaves only this entry's pass loop; the
            // outer loop then decides whether the whole run is over.
            if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
                break;
            // An object with several base passes adds the same box again, which changes nothing.
            receiverBounds.Encapsulate(visible.worldAABB);
            if (binding != nullptr)
                BatchOrDraw(record.batcher, visible, entry.subsetIndex, *binding);
            // A draw of a renderable that batches nothing reports at once: the shader the pass
            // list belongs to may be gone.
            if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
                break;
        }
    }
    // Draws what the batcher still holds. The look afterwards brings the watch up to date, because
    // the caller tests Ended before using the returned texture.
    record.batcher.Flush();
    watch.Look();
    return normals;
}

// Depth drawn again into a depth texture of its own, for devices that cannot read the target's.
RenderTexture* PrePassRenderDepth(PrePassLoop& record)
{
    // Null means either that no texture could be had or that the run ended; the caller checks
    // Ended first and otherwise goes on without separate depth.
    RenderTexture* depth = TakeDeferredTemporary(record.width, record.height, kDepthFormat24, kRTFormatDepth, 0);
    if (depth == nullptr)
        return nullptr;
    record.loop.KeepTempTexture(depth);
    DrawWatch& watch = *record.watch;
    watch.Look();
    if (watch.Ended())
        return nullptr;
    watch.EndWith(*depth);
    RenderTexture::SetActive(depth);
    GfxDevice& device = GetGfxDevice();
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ClearCurrent(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, black, 1.0f, 0);
    device.SetViewMatrix(record.loop.GetWorldToCamera().GetPtr());
    for (const RenderQueueEntry& entry : record.queue)
    {
        watch.Look();
        if (watch.Ended())
            break;
        if (entry.material == nullptr)
            continue;
        ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
        const int subShader = form != nullptr ? form->GetPathSubShaderIndex(kPathPrepass) : -1;
        const SubShader* sub = SubShaderOf(entry, subShader);
        // Leftover entries are not drawn here. PrePassRenderCameraDepth adds them to this same
        // depth surface when they are needed.
        if (sub == nullptr)
            continue;
        const VisibleEntry& visible = *entry.visibleEntry;
        SetObjectScaleAndLODFade(device, visible.lodFade, visible.inverseScale);
        ApplyObjectCustomProperties(visible, *entry.material, entry.shader);
        // Uses the base passes again, this time for their depth. Each object is drawn at once
        // instead of batched, so there is no run to track and a plain look at the watch is enough.
        for (int p = 0; p < sub->GetValidPassCount(); ++p)
        {
            if (PassLightModeOf(*sub->GetPass(p)) != kPassPrepassBase)
                continue;
            const ChannelBinding* binding = entry.material->SetPassWithShader(p, entry.shader, subShader);
            if (watch.Look() && !EntryStillDrawn(watch, entry))
                break;
            if (binding != nullptr)
                DrawNow(visible, entry.subsetIndex, *binding);
            if (watch.Look() && !EntryStillDrawn(watch, entry))
                break;
        }
    }
    // The depth texture itself may be what was destroyed, so its pointer is not returned after the
    // run has ended.
    return watch.Ended() ? nullptr : depth;
}

// Renderers on which the target's depth is copied into a texture by PrePassResolveDepth.
bool DeviceResolvesDepth()
{
    switch (GetGfxDevice().GetRenderer())
    {
    case kGfxRendererOpenGL:
    case kGfxRendererD3D11:
    case kGfxRendererOpenGLES30:
        return true;
    default:
        return false;
    }
}

// Renderers on which depth is drawn a second time. They do not overlap with those of
// DeviceResolvesDepth, so at most one of the two ways runs; on other renderers the normals texture
// stays the depth source, with texture ID 0.
bool DeviceDrawsSeparateDepth()
{
    const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop;
}

// The three outputs are written together, and only on success. Each early return leaves the
// caller's earlier choice of depth source in place.
void PrePassResolveDepth(PrePassLoop& record, int depthFormat, RenderTexture*& depthSource, std::uint32_t& depthTextureId,
                         bool& depthSeparate)
{
    if (!DeviceResolvesDepth())
        return;
    // Uses the target's depth format, passed in by the caller, so the copy matches the surface it
    // comes from.
    RenderTexture* resolved = TakeDeferredTemporary(record.width, record.height, depthFormat, kRTFormatDepth,
                                            TempRenderTexturePool::kFlagDepthTextureSurface);
    if (resolved == nullptr)
        return;
    record.loop.KeepTempTexture(resolved);
    record.watch->Look();
    if (record.watch->Ended())
        return;
    // No source is passed, so the active surfaces matter: the target's depth has to be bound when
    // this is called.
    GetGfxDevice().ResolveDepthIntoTexture(resolved->GetColorSurface(), resolved->GetDepthSurface());
    depthSource = resolved;
    depthTextureId = resolved->GetTextureID();
    depthSeparate = true;
}

// Adds the depth of forward-drawn objects to the depth the pre-pass objects left. It works on a
// copy of the queue, so leftovers keeps all its entries for the forward loop.
void PrePassRenderCameraDepth(const RenderQueue& leftovers, Shader& shader, RenderTexture& colorTexture,
                              RenderSurfaceHandle depthSurface, bool cameraWantsDepth)
{
    if (leftovers.empty())
        return;
    RenderQueue drawn(kMemTempAlloc);
    // A camera that asks for a depth texture needs all leftovers in it, whether or not they take
    // shadows.
    if (cameraWantsDepth)
        drawn = leftovers;
    else
    {
        // Only the forward objects that take shadows need depth for the screen-space shadows.
        for (const RenderQueueEntry& entry : leftovers)
        {
            ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
            if (entry.visibleEntry->renderable->GetReceiveShadows() && form != nullptr &&
                form->GetPathSubShaderIndex(kPathForward) >= 0)
                drawn.push_back(entry);
        }
        if (drawn.empty())
            return;
    }
    RenderSurfaceHandle colorSurface = colorTexture.GetColorSurface();
    // No clear is issued after binding, so the pre-pass depth stays and both kinds of object end
    // up in one surface.
    RenderTexture::SetActiveSurfaces(1, &colorSurface, depthSurface, &colorTexture, 0, -1, 0);
    RenderQueueWithReplacement(drawn, shader, "RenderType");
}

// The final pass's per-object light values: the object's light probes (when it takes them) and
// the scene ambient.
void SetFinalPassLightConstants(const VisibleEntry& visible, float ambientR, float ambientG, float ambientB)
{
    // Starts from zeros, so an object without probes is left with the ambient alone.
    ForwardLightsBlock values{};
    values.lastAddLightFade = 1.0f;
    values.lastVertexLightFade = 1.0f;
    RenderableBase& renderable = *visible.renderable;
    Renderer* renderer = dynamic_cast<Renderer*>(&renderable);
    const LightProbes* probes = LightProbesExist() ? GetSceneLightProbes() : nullptr;
    if (probes != nullptr && renderer != nullptr && UsesLightProbes(renderable) && probes->GetCellCount() > 0)
        InterpolateRendererProbe(*probes, *renderer, visible, values.sh);
    // Added to the probe result, not put in its place. The first three coefficients receive red,
    // green and blue in that order.
    values.sh[0] += ambientR;
    values.sh[1] += ambientG;
    values.sh[2] += ambientB;
    SetForwardBaseLightConstants(values);
}

// Draws the same entries a second time, now into the target, with the light buffer available to
// their shaders. The structure follows the base pass: continue or start a run, set up the pass if
// needed, batch, and look at the watch after each step that may report.
void PrePassRenderFinal(PrePassLoop& record, RenderTexture& target, RenderTexture* lightBuffer, bool hdr, bool linear)
{
    RenderLoop& loop = record.loop;
    DrawWatch& watch = *record.watch;
    GfxDevice& device = GetGfxDevice();
    device.SetNormalizationBackface(0, false);
    RenderTexture::SetActive(&target);
    // Conversion on write applies only in linear colour space, without HDR, and to an sRGB target.
    // It is device state, so it is switched off again at the end of this method.
    device.SetSRGBWrite(!hdr && linear && target.GetSRGB());
    loop.GetCamera().Clear(true);

    static const FastPropertyName kLightBuffer("_LightBuffer");
    // Published as a global property, so the final passes find it without setting it on each
    // material.
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetTexture(kLightBuffer, lightBuffer);
    static const std::string kHDRKeyword = "HDR_LIGHT_PREPASS_ON";
    // The keyword is global and outlives this camera, so both cases set it explicitly; otherwise a
    // camera without HDR could inherit it from the one before.
    if (hdr)
        EnableGlobalShaderKeyword(kHDRKeyword);
    else
        DisableGlobalShaderKeyword(kHDRKeyword);

    ColorRGBA ambient(0.0f, 0.0f, 0.0f, 0.0f);
    if (const RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientLight();
    if (linear)
        ambient = GammaToLinearColor(ambient);
    // Scales a plain colour to a constant spherical harmonic coefficient. An ambient of 0.2
    // becomes about 0.709, and the constant basis value, about 0.282, turns it back into 0.2 when
    // the shader evaluates it.
    const float ambientR = ambient.r * kAmbientToSH;
    const float ambientG = ambient.g * kAmbientToSH;
    const float ambientB = ambient.b * kAmbientToSH;

    StaticBatchRun<PassStateCore> run;
    int lastPass = -1;
    const ChannelBinding* binding = nullptr;
    for (const RenderQueueEntry& entry : record.queue)
    {
        LookAgain(watch, run, lastPass);
        if (watch.Ended())
            break;
        if (entry.material == nullptr)
            continue;
        // Chosen the same way as in the base pass, so the entries skipped here are the ones that
        // went to leftovers.
        const int subShader = PrePassSubShader(entry);
        const SubShader* sub = SubShaderOf(entry, subShader);
        if (sub == nullptr)
            continue;
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;
        PassStateCore current;
        current.Fill(entry, visible.inverseScale, visible.lodFade, subShader, -1);
        run.Next(record.batcher, entry.staticBatchIndex != 0, current, PassStateCoresEqual);
        if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
            continue;
        SetObjectScaleAndLODFade(device, visible.lodFade, visible.inverseScale);
        ApplyObjectCustomProperties(visible, *entry.material, entry.shader);

        for (int p = 0; p < sub->GetValidPassCount(); ++p)
        {
            if (PassLightModeOf(*sub->GetPass(p)) != kPassPrepassFinal)
                continue;
            if (p != lastPass)
            {
                record.batcher.Flush();
                run.counter = 0;
            }
            if (!(p == lastPass && run.counter > 1))
            {
                // Lightmaps and light values go with the pass set-up, so an object that skips it
                // is drawn with the values of the earlier object in its run.
                SetupObjectLightmaps(renderable, false);
                SetFinalPassLightConstants(visible, ambientR, ambientG, ambientB);
                binding = entry.material->SetPassWithShader(p, entry.shader, subShader);
                lastPass = p;
            }
            if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
                break;
            if (binding != nullptr)
                BatchOrDraw(record.batcher, visible, entry.subsetIndex, *binding);
            if (LookAgain(watch, run, lastPass) && !EntryStillDrawn(watch, entry))
                break;
        }
    }
    // The last batch has to be drawn before sRGB write is switched off, or it would be written
    // with the wrong conversion.
    record.batcher.Flush();
    watch.Look();
    device.SetSRGBWrite(false);
}

// Builds the combined depth and normals texture with a full blit and publishes it globally.
// Returns null if the shader, material or texture is missing or was destroyed on the way; the
// caller treats that as no such texture unless the run has ended.
RenderTexture* CombineDepthNormals(PrePassLoop& record)
{
    // The material is kept between calls by ID rather than by pointer, so one that was destroyed
    // is noticed and made again.
    static std::int32_t s_MaterialID = 0;
    Material* material = dynamic_cast<Material*>(FindObjectByInstanceID(s_MaterialID));
    if (material == nullptr)
    {
        Shader* shader = FindDeferredInternalShader("Hidden/Internal-CombineDepthNormals");
        if (shader == nullptr)
            return nullptr;
        material = Material::CreateMaterial(*shader, 13);
        if (material == nullptr)
            return nullptr;
        s_MaterialID = material->GetInstanceID();
    }
    RenderTexture* combined = TakeDeferredTemporary(record.width, record.height, kDepthFormatNone, kRTFormatARGB32, 0);
    if (combined == nullptr)
        return nullptr;
    record.loop.KeepTempTexture(combined);
    DrawWatch& watch = *record.watch;
    const std::int32_t combinedID = combined->GetInstanceID();
    // Taking the texture may have run script code. The material is checked by ID together with its
    // pointer, because a new object may sit at the old address.
    if (watch.Look() && (watch.Ended() || !IsAlive(s_MaterialID, material)))
        return nullptr;
    RenderTexture::SetActive(combined);
    const float flat[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    ClearCurrent(kGfxClearColor, flat, 1.0f, 0);
    BlitMaterial(nullptr, combined, material, 0, true);
    // The watch was not told to end with this texture, so its survival is checked separately
    // before it is published.
    if (watch.Look() && (watch.Ended() || !IsAlive(combinedID, combined)))
        return nullptr;
    static const FastPropertyName kDepthNormals("_CameraDepthNormalsTexture");
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetTexture(kDepthNormals, combined);
    return combined;
}

// The light-layer map of the lights listed now.
LightLayerStencilMap CurrentLightLayerMap()
{
    // With no lights the list is empty, the count is 0, and the resulting map excludes no layer.
    std::vector<std::uint32_t> masks;
    for (Light* light : GetLightManager().GetAllLights())
        if (light != nullptr)
            masks.push_back(light->GetCullingMask());
    return BuildLightLayerStencilMap(masks.data(), static_cast<int>(masks.size()));
}
} // namespace

// Writes straight into the device's built-in values. The index is not checked, so it has to be one
// of the built-in vector indices.
void SetDeferredBuiltinVector(GfxDevice& device, int index, const Vector4f& value)
{
    float* v = device.GetBuiltinValues().vectors[index];
    v[0] = value.x;
    v[1] = value.y;
    v[2] = value.z;
    v[3] = value.w;
}

// Returns null when the service is not installed; callers then leave out the step that needed the
// shader.
Shader* FindDeferredInternalShader(const char* name)
{
    const auto find = GetCameraRenderServices().findSupportedShader;
    return find != nullptr ? find(name) : nullptr;
}

// Hands out a pooled texture that is already created, or null for a missing pool, an empty size or
// a failed creation. The caller passes it to KeepTempTexture and then looks at its watch, because
// creation can run script code.
RenderTexture* TakeDeferredTemporary(int width, int height, int depthFormat, int colorFormat, std::uint32_t flags)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr || width < 1 || height < 1)
        return nullptr;
    RenderTexture* texture =
        pool->GetTemporary(width, height, depthFormat, colorFormat, flags, TempRenderTexturePool::kReadWriteLinear, 1);
    if (texture == nullptr)
        return nullptr;
    texture->SetFilterMode(0);
    if (!texture->IsCreated())
    {
        // A Create that fails reports, and the report runs the script's log handler, which may
        // destroy the texture (and make another in its memory) or the pool.
        const std::int32_t instanceID = texture->GetInstanceID();
        if (!texture->Create())
        {
            // Gives the texture back only if it is still the same object and the pool is still the
            // same one; after the report either pointer may be stale.
            if (IsAlive(instanceID, texture) && GetTempRenderTexturePool() == pool)
                pool->ReleaseTemporary(texture);
            return nullptr;
        }
    }
    return texture;
}

// Pairs one texture's colour surface with a depth surface that may belong to another texture,
// which is how the normals share the target's depth.
void SetActiveColorWithDepth(RenderTexture* colorTexture, RenderSurfaceBase* depth, std::uint32_t flags)
{
    RenderSurfaceHandle color = colorTexture->GetColorSurface();
    RenderTexture::SetActiveSurfaces(1, &color, depth, colorTexture, 0, -1, flags);
}

LightLayerStencilMap::LightLayerStencilMap()
{
    // -1 means the layer has no stencil bit. Zero would not do, since bit 0 is a real one.
    std::fill(std::begin(stencilBits), std::end(stencilBits), -1);
}

// Finds the layers that at least one light leaves out and gives the first four of them a stencil
// bit each, from bit 3 downwards. Masks 0xFFFFFFFF and 0xFFFFFCFF leave 0x300 excluded, so layer 8
// gets bit 3, layer 9 gets bit 2, and count is 2.
LightLayerStencilMap BuildLightLayerStencilMap(const std::uint32_t* cullingMasks, int count)
{
    LightLayerStencilMap map;
    std::uint32_t all = 0xFFFFFFFFu;
    // A mask of zero lights no layer at all. Counting it would mark all 32 layers as excluded and
    // use up the four bits for nothing.
    for (int i = 0; i < count; ++i)
        if (cullingMasks[i] != 0)
            all &= cullingMasks[i];
    map.excludedLayers = ~all;
    for (int layer = 0; layer < 32; ++layer)
    {
        if ((map.excludedLayers & (1u << layer)) == 0)
            continue;
        if (map.count < 4)
            map.stencilBits[layer] = 3 - map.count;
        // Counts past four as well, so a count above 4 tells that some excluded layers have no
        // bit.
        ++map.count;
    }
    return map;
}

// Collects the stencil bits of the layers this light must not reach. With layer 8 on bit 3 and
// layer 9 on bit 2, a mask of 0xFFFFFEFF gives 8 and 0xFFFFFCFF gives 12. Excluded layers without
// a bit add nothing to the result.
std::uint32_t LightStencilMask(const LightLayerStencilMap& map, std::uint32_t cullingMask)
{
    if (cullingMask == 0xFFFFFFFFu)
        return 0;
    std::uint32_t bits = 0;
    for (int layer = 0; layer < 32; ++layer)
        if ((cullingMask & (1u << layer)) == 0 && map.stencilBits[layer] >= 0)
            bits |= 1u << map.stencilBits[layer];
    return bits;
}

// Builds the value the base pass writes for one object. An unbaked object within the shadow
// distance on a layer with bit 3 gets the drawn flag, the not-baked flag and 8.
std::uint32_t PrePassStencilValue(bool lightmappedOrProbeLit, bool beyondShadowDistance, int layerStencilBit)
{
    std::uint32_t value = kPrePassStencilDrawn;
    if (!lightmappedOrProbeLit)
        value |= kPrePassStencilNotBaked;
    if (beyondShadowDistance)
        value |= kPrePassStencilBeyondShadows;
    // Also filters out -1, for which the shift would be undefined.
    if (layerStencilBit >= 0 && layerStencilBit < 4)
        value |= 1u << layerStencilBit;
    return value;
}

// Strict ordering for the queue: sorting layer and order first, then render queue, then the values
// whose change breaks a run. Entries equal in all of them compare false both ways, and the stable
// sort keeps them in their original order.
bool ComparePrePassEntries(const RenderQueueEntry& a, const RenderQueueEntry& b)
{
    // The key packs two signed 16-bit numbers, the layer order in the low half and the sorting
    // order in the high half. The casts restore the sign: 0x0002FFFF is layer order -1 and sorting
    // order 2, and so sorts before layer order 0.
    const auto layerOrder = [](const RenderQueueEntry& e) { return static_cast<std::int16_t>(e.sortingKey & 0xFFFFu); };
    const auto sortingOrder = [](const RenderQueueEntry& e) { return static_cast<std::int16_t>(e.sortingKey >> 16); };
    if (layerOrder(a) != layerOrder(b))
        return layerOrder(a) < layerOrder(b);
    if (sortingOrder(a) != sortingOrder(b))
        return sortingOrder(a) < sortingOrder(b);
    if (a.queue != b.queue)
        return a.queue < b.queue;
    if (a.lightmapIndex != b.lightmapIndex)
        return a.lightmapIndex < b.lightmapIndex;
    // Higher batch indices come first, which keeps the entries of one static batch together and
    // puts index 0, not batched, after the positive ones.
    if (a.staticBatchIndex != b.staticBatchIndex)
        return a.staticBatchIndex > b.staticBatchIndex;
    // Ordered by instance ID and not by address, so the order does not depend on where materials
    // lie in memory.
    if (a.material != b.material && a.materialInstanceID != b.materialInstanceID)
        return a.materialInstanceID < b.materialInstanceID;
    return a.sortDistance > b.sortDistance;
}

// On return, leftovers holds what the forward loop still has to draw and collectedShadows the
// shadow texture from the lighting step, if there is one. If the pre-pass cannot be set up,
// leftovers is the whole queue; if the run was ended by a destroyed object, leftovers is empty and
// collectedShadows null. The queue is sorted in place.
void RenderPrePass(RenderLoop& loop, RenderQueue& queue, RenderQueue& leftovers, RenderTexture*& collectedShadows)
{
    collectedShadows = nullptr;
    leftovers.resize(0);
    // Reset first, so an early return does not leave the loop with texture IDs from an earlier
    // render.
    loop.SetDeferredDepth(RenderLoop::DeferredDepth());
    std::stable_sort(queue.begin(), queue.end(), &ComparePrePassEntries);

    Camera& camera = loop.GetCamera();
    GfxDevice& device = GetGfxDevice();
    const bool linear = IsActiveColorSpaceLinear();
    const bool hdr = camera.GetHDR();

    // A deferred camera draws into a texture (camera rendering gives it one); without one, or
    // with nothing to draw the normals into, everything is drawn forward.
    RenderTexture* target = AsRenderTexture(camera.GetCurrentTargetTexture());
    if (target != nullptr && !target->IsCreated())
    {
        // A Create that fails reports, and the script's log handler may destroy the target (and
        // make another in its memory).
        const std::int32_t targetID = target->GetInstanceID();
        // A target that failed to create but is still alive stays set here; the IsCreated test
        // below then rejects it.
        if (!target->Create() && !IsAlive(targetID, target))
            target = nullptr;
    }
    const float* rect = loop.GetRenderRect();
    int width = static_cast<int>(std::lround(rect[2]));
    int height = static_cast<int>(std::lround(rect[3]));
    if (target != nullptr)
    {
        // The normals share the target's depth surface, so they may not be larger than it.
        width = std::min(width, target->GetWidth());
        height = std::min(height, target->GetHeight());
    }
    // Pass stencil state has not been switched yet at this point, so the whole queue can go to the
    // forward loop without anything to undo.
    if (target == nullptr || !target->IsCreated() || width < 1 || height < 1 || GetTempRenderTexturePool() == nullptr)
    {
        leftovers = queue;
        return;
    }

    Vector3f fadeCenter;
    float fadeRadius = 0.0f;
    const bool sphere = ComputeShadowFadeSphere(camera, fadeCenter, fadeRadius);
    // The sphere is passed on only if one was computed; otherwise the centre and radius hold no
    // usable values.
    const ShadowFade fade = ComputeShadowFade(loop.GetCameraPosition(), camera.GetFar(), ShadowDistanceOf(loop), 1.0f,
                                              sphere ? &fadeCenter : nullptr, fadeRadius);
    SetDeferredBuiltinVector(device, kDeferredVectorLightmapFade, fade.lightShadowData);
    SetDeferredBuiltinVector(device, kDeferredVectorShadowFadeCenterAndType, fade.fadeCenterAndType);
    ColorRGBA ambient(0.0f, 0.0f, 0.0f, 0.0f);
    if (const RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientLight();
    if (linear)
        ambient = GammaToLinearColor(ambient);
    const float ambientValues[4] = {ambient.r, ambient.g, ambient.b, ambient.a};
    device.SetAmbient(ambientValues);

    // Built once and used for both the stencil marks and the lighting inputs. Building it again in
    // between could give a layer another bit if a script changed the lights.
    const LightLayerStencilMap layerMap = CurrentLightLayerMap();
    MinMaxBounds receiverBounds;
    // Off while the base and lighting steps work with the stencil marks. Each way out from here
    // has to turn it on again: endRun, the branch without normals, or the step before the final
    // pass.
    SetPassStencilEnabled(false);

    PrePassLoop record{loop, queue, DrawBatcher(), width, height};
    // Draws report, and the script's log handler run by a report may destroy anything the run
    // holds; the watch sees it after each step that may report.
    DrawWatch watch(loop, queue, record.batcher);
    watch.EndWith(*target);
    // Possible only now, because the watch was constructed from the record's batcher. The passes
    // below need it set.
    record.watch = &watch;
    // Gives the render up after a loss it cannot go on without: pass stencil is restored and the
    // outputs are emptied, so the forward loop gets nothing that may refer to destroyed objects.
    const auto endRun = [&] {
        SetPassStencilEnabled(true);
        leftovers.resize(0);
        collectedShadows = nullptr;
    };
    RenderTexture* normals = PrePassRenderBase(record, *target, layerMap, leftovers, receiverBounds);
    if (watch.Ended())
        return endRun();
    // No normals although the run goes on means the texture could not be had. Nothing was drawn
    // yet, so the whole queue is drawn forward, less the entries a report destroyed.
    if (normals == nullptr)
    {
        SetPassStencilEnabled(true);
        leftovers = queue;
        loop.DropDeadEntries(leftovers);
        return;
    }
    // Entries a report destroyed on the way are not drawn by what follows, the forward loop
    // included.
    if (watch.SawDestruction())
        loop.DropDeadEntries(leftovers);
    // The normals texture is the depth source unless a separate or resolved depth texture replaces
    // it below.
    RenderTexture* depthSource = normals;
    std::uint32_t depthTextureId = 0;
    bool depthSeparate = false;
    RenderTexture* separateDepth = nullptr;
    if (DeviceDrawsSeparateDepth())
    {
        separateDepth = PrePassRenderDepth(record);
        if (watch.Ended())
            return endRun();
        if (separateDepth != nullptr)
        {
            depthSource = separateDepth;
            depthTextureId = separateDepth->GetTextureID();
            depthSeparate = true;
        }
    }

    // Null without culling output, so each use below has to test it.
    const ActiveLights* lights = loop.GetCullingOutput() != nullptr ? loop.GetCullingOutput()->lights : nullptr;
    const bool wantsDepth = (camera.GetDepthTextureMode() & 1u) != 0;
    if (gGraphicsCaps.hasSampleableDepth)
    {
        // The order of the tests matters: the list must be known not to be empty before its first
        // light is read. Only a living directional main light with shadows needs the leftovers'
        // depth here.
        const bool mainDirectionalShadows = lights != nullptr && lights->hasMainLight && !lights->lights.empty() &&
                                            loop.IsActiveLightAlive(0) &&
                                            lights->lights[0].lightType == kLightDirectional &&
                                            lights->lights[0].castsShadows;
        // Finding the shader may load it, and a load may report: the report's handler may release
        // or destroy the textures, so their surfaces are taken after it.
        Shader* depthShader = (mainDirectionalShadows || wantsDepth) && !leftovers.empty()
                                  ? FindDeferredInternalShader("Hidden/Camera-DepthTexture")
                                  : nullptr;
        const std::int32_t depthShaderID = depthShader != nullptr ? depthShader->GetInstanceID() : 0;
        // Loading the shader may have run script code, so the queue is cleaned and the shader
        // checked by ID before either is used.
        if (depthShader != nullptr && watch.Look())
        {
            if (watch.Ended())
                return endRun();
            loop.DropDeadEntries(leftovers);
            if (!IsAlive(depthShaderID, depthShader))
                depthShader = nullptr;
        }
        if (depthShader != nullptr)
        {
            // Leftovers must go into the same depth surface as the pre-pass objects: the separate
            // texture if one was drawn, the target's own otherwise.
            RenderSurfaceHandle depthSurface =
                separateDepth != nullptr ? separateDepth->GetDepthSurface() : target->GetDepthSurface();
            PrePassRenderCameraDepth(leftovers, *depthShader, *depthSource, depthSurface, wantsDepth);
            watch.Look();
            if (watch.Ended())
                return endRun();
            if (watch.SawDestruction())
                loop.DropDeadEntries(leftovers);
        }
    }
    // Comes after the leftovers' depth was drawn, so the copy contains forward objects too.
    // Resolving earlier would leave them out of what the lighting reads.
    PrePassResolveDepth(record, target->GetDepthFormat(), depthSource, depthTextureId, depthSeparate);
    if (watch.Ended())
        return endRun();
    // Remembered as an ID, since the lighting and final passes may still destroy the texture
    // before the loop's depth record is filled.
    const std::int32_t depthSourceID = depthSource->GetInstanceID();

    PrePassLightingInputs inputs;
    inputs.target = target;
    inputs.depthTextureId = depthTextureId;
    inputs.normals = normals;
    inputs.fadeVector = fade.lightShadowData;
    inputs.layerMap = &layerMap;
    inputs.receiverBounds = &receiverBounds;
    inputs.width = width;
    inputs.height = height;
    inputs.hdr = hdr;
    inputs.linear = linear;
    RenderTexture* lightBuffer = nullptr;
    collectedShadows = PrePassRenderLighting(loop, lights, inputs, watch, lightBuffer);
    // Taken before the look and the final pass, so that the pointer can be checked later against
    // the object it first named.
    const std::int32_t lightBufferID = lightBuffer != nullptr ? lightBuffer->GetInstanceID() : 0;
    loop.KeepTempTexture(lightBuffer);
    watch.Look();
    if (watch.Ended())
        // A script destroyed the camera (or what the run draws into) during the lighting: the
        // render ends here.
        return endRun();
    // Renderers and materials a script destroyed meanwhile are not drawn by either loop.
    loop.DropDeadEntries(queue);
    loop.DropDeadEntries(leftovers);

    SetPassStencilEnabled(true);
    // Clears stencil alone; the depth has to stay for the final pass to draw against.
    if (camera.GetClearStencilAfterLightingPass())
    {
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        ClearCurrent(kGfxClearStencil, black, 1.0f, 0);
    }

    PrePassRenderFinal(record, *target, lightBuffer, hdr, linear);
    if (watch.Ended())
        return endRun();
    if (watch.SawDestruction())
        loop.DropDeadEntries(leftovers);
    // The final pass may have run script code, so the pointer is confirmed by ID before its
    // surfaces are touched.
    if (lightBuffer != nullptr && IsAlive(lightBufferID, lightBuffer))
    {
        // The light buffer's contents are not needed after the final pass.
        device.SetSurfaceFlags(lightBuffer->GetColorSurface(), 0, static_cast<UInt32>(-4));
        device.SetSurfaceFlags(lightBuffer->GetDepthSurface(), 0, static_cast<UInt32>(-4));
    }

    RenderTexture* depthNormals = nullptr;
    if ((camera.GetDepthTextureMode() & 2u) != 0)
    {
        depthNormals = CombineDepthNormals(record);
        if (watch.Ended())
            return endRun();
        // Combining made another texture active, so the target is bound again for whatever draws
        // next.
        RenderTexture::SetActive(target);
    }

    // Filled in only once all steps have succeeded; the early returns above leave the reset value
    // in place.
    RenderLoop::DeferredDepth depth;
    depth.depthSourceID = depthSourceID;
    depth.depthNormalsID = depthNormals != nullptr ? depthNormals->GetInstanceID() : 0;
    depth.depthSeparate = depthSeparate;
    loop.SetDeferredDepth(depth);

    // Leaves the device with the camera's view matrix and plain normal handling for the drawing
    // that follows the pre-pass.
    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    device.SetNormalizationBackface(0, false);
}

// Belongs after RenderPrePass, which stores the IDs read here. The textures are looked up again by
// ID because time has passed since they were recorded, so no old pointer is used.
void RenderIntoDepthTexturesOfLoop(RenderLoop& loop, RenderQueue& transparent)
{
    const RenderLoop::DeferredDepth& depth = loop.GetDeferredDepth();
    RenderIntoDepthTextures(FindRenderTexture(depth.depthSourceID), loop.GetCamera(),
                            FindRenderTexture(depth.depthNormalsID), transparent, depth.depthSeparate);
}
