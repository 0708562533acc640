/*
 * Draws a camera's queue in forward lighting, in two phases that share one ForwardLoopState.
 * RenderForward walks the queue once: per entry it picks a sub-shader, selects the lights into a
 * packed byte buffer, notes shadow receivers and adds one sortable item per usable pass.
 * ForwardDraw then renders the shadow maps, goes back to the camera's target and walks the sorted
 * items, applying a pass only when the state differs from the item before and handing draws to the
 * batcher. Since drawing can destroy objects, a DrawWatch is asked after steps that may report,
 * and cached pointers are dropped when it saw a destruction.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/Camera/RenderLoops/ShadowCollector.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// A light mode no pass has: the state before the first item.
constexpr int kNoLightMode = 10;

// One record per queue entry at the same index, so an item's entryIndex serves both arrays. An
// entry whose sub-shader index stays -1 gets no pass items and is not drawn.
struct ForwardObjectRecord
{
    float inverseScale = 1.0f;
    float lodFade = 0.0f;
    // An offset, not a pointer: the byte buffer holding the blocks can move while later entries
    // add theirs.
    std::size_t lightBlockOffset = 0;
    int subShaderIndex = -1;
};

// One light of the additive passes that casts shadows, found again by its pointer. The bounds join
// all its receivers; a shadowMap still null after rendering means the light is drawn without
// shadows.
struct LocalShadowRecord
{
    const ActiveLight* light = nullptr;
    RenderTexture* shadowMap = nullptr;
    Matrix4x4f worldToShadow;
    MinMaxBounds receiverBounds;
    // The map was gathered into a screen-space texture.
    bool screenSpace = false;
};

// What must match between two items for the second to reuse the applied pass. A fresh record
// equals no item: its light mode is one no pass has, its block is null and -1 is neither of the
// shadow values 0 and 1. Assigning a fresh one therefore forces the next pass to be applied.
struct PassStateRecord : PassStateCore
{
    int lightMode = kNoLightMode;
    const ForwardLightsBlock* lightBlock = nullptr;
    int receivesMainShadow = -1;
};

// Compares contents, since each object has a block of its own and neighbours lit alike should
// still share a pass. A null block equals nothing, not even another null.
bool LightBlocksEqual(const ForwardLightsBlock* a, const ForwardLightsBlock* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    if (a == b)
        return true;
    if (a->mainLight != b->mainLight || a->addLightCount != b->addLightCount || a->vertexLightCount != b->vertexLightCount)
        return false;
    // Additive and vertex lights lie in one array, so one loop covers both. The order counts: the
    // same lights listed differently are unequal, which costs a state change but not a wrong
    // picture.
    const int count = a->addLightCount + a->vertexLightCount;
    const ActiveLight* const* la = a->GetLights();
    const ActiveLight* const* lb = b->GetLights();
    for (int i = 0; i < count; ++i)
        if (la[i] != lb[i])
            return false;
    // A byte comparison, so 0.0 and -0.0 differ; that too only applies a pass once more.
    if (std::memcmp(a->sh, b->sh, sizeof(a->sh)) != 0)
        return false;
    return std::fabs(a->lastAddLightFade - b->lastAddLightFade) < 1e-6f &&
           std::fabs(a->lastVertexLightFade - b->lastVertexLightFade) < 1e-6f;
}

bool PassStatesEqual(const PassStateRecord& a, const PassStateRecord& b)
{
    if (&a == &b)
        return true;
    // The light blocks come last because theirs is the longest comparison; the short ones settle
    // most differences before it.
    return PassStateCoresEqual(a, b) && a.lightMode == b.lightMode && a.receivesMainShadow == b.receivesMainShadow &&
           LightBlocksEqual(a.lightBlock, b.lightBlock);
}

// Filled by RenderForward and used up by ForwardDraw. The light blocks and shadow records point
// into the active light table, so that table has to stay in place for the whole run.
struct ForwardLoopState
{
    ForwardLoopState(RenderLoop& renderLoop, RenderQueue& renderQueue)
        : loop(renderLoop), queue(renderQueue), objects(kMemTempAlloc), items(kMemTempAlloc),
          shadowReceivers(kMemTempAlloc)
    {
    }

    RenderLoop& loop;
    RenderQueue& queue;
    dynamic_array<ForwardObjectRecord> objects;
    std::vector<std::uint8_t> lightBlocks;
    dynamic_array<PassSortItem> items;
    // Grows only by receivers whose main light is mainShadowLight, so the map is fitted to what
    // can show its shadows.
    MinMaxBounds mainReceiverBounds;
    std::vector<LocalShadowRecord> localShadows;
    dynamic_array<ShadowReceiver> shadowReceivers;
    DrawBatcher batcher;
    const ActiveLights* lights = nullptr;
    const ActiveLight* mainShadowLight = nullptr;
    bool leftovers = false;
    bool dualForward = false;
};

// The index is a pointer difference, so the light must be an element of this state's table: its
// third element gives 2. A light from another copy of the table would give a meaningless number.
int ActiveLightIndex(const ForwardLoopState& state, const ActiveLight* light)
{
    if (state.lights == nullptr || light == nullptr || state.lights->lights.empty())
        return -1;
    return static_cast<int>(light - state.lights->lights.data());
}

// Answers false without the hook or without shadow culling data, which leaves the object
// unshadowed and out of the receivers.
bool InShadowRegion(const RenderLoop& loop, const AABB& bounds)
{
    const auto test = GetRenderLoopHooks().isInShadowRegion;
    return test != nullptr && loop.GetShadowCulling() != nullptr && test(loop.GetShadowCulling(), bounds);
}

// Adds the object's bounds to the record of each shadow-casting additive light of its block,
// making the record at the light's first receiver. The records keep the order in which lights were
// first met.
void AddLocalShadowReceiver(const AABB& bounds, std::vector<LocalShadowRecord>& records, const ForwardLightsBlock& block,
                            const Matrix4x4f& worldToCamera, float shadowDistance)
{
    const ActiveLight* const* addLights = block.GetAddLights();
    for (int i = 0; i < block.addLightCount; ++i)
    {
        const ActiveLight* light = addLights[i];
        if (!light->castsShadows)
            continue;
        LocalShadowRecord* found = nullptr;
        for (LocalShadowRecord& record : records)
            if (record.light == light)
                found = &record;
        if (found != nullptr)
        {
            found->receiverBounds.Encapsulate(bounds);
            continue;
        }
        if (light->lightType != kLightDirectional)
        {
            // The third matrix row gives the view-space z, negated to make depth grow away from
            // the camera. A light at depth 60 with range 10 begins at 50, so a shadow distance of
            // 45 leaves it out; with range 20 it begins at 40 and gets a record.
            const Vector3f p = light->light->GetWorldPosition();
            const float depth = -(worldToCamera.Get(2, 0) * p.x + worldToCamera.Get(2, 1) * p.y +
                                  worldToCamera.Get(2, 2) * p.z + worldToCamera.Get(2, 3));
            if (shadowDistance < depth - light->light->GetRange())
                continue;
        }
        LocalShadowRecord record;
        record.light = light;
        record.receiverBounds = MinMaxBounds::FromAABB(bounds);
        records.push_back(record);
    }
}

// Renderers that ask for light probes get the scene's probes blended at their position (or their
// anchor's); the walk starts from the cell the renderer ended in last time.
void InterpolateLightProbes(RenderableBase& renderable, const VisibleEntry& visible, ForwardLightObject& object)
{
    Renderer* renderer = dynamic_cast<Renderer*>(&renderable);
    if (renderer == nullptr || !renderer->GetUseLightProbes())
        return;
    // With no probes or no cells there is nothing to blend, and the object goes on without probe
    // lighting.
    const LightProbes* probes = GetSceneLightProbes();
    if (probes == nullptr || probes->GetProbeCount() == 0 || probes->GetCellCount() == 0)
        return;
    InterpolateRendererProbe(*probes, *renderer, visible, object.lightProbeSH);
    object.usesLightProbes = true;
}

// Moves both sides, so each dimension grows by twice the amount: a flat floor of height 0 grown by
// 0.01 becomes 0.02 thick rather than giving the shadow map an empty extent.
void GrowBounds(MinMaxBounds& bounds, float amount)
{
    const Vector3f grow(amount, amount, amount);
    bounds.m_Min = bounds.m_Min - grow;
    bounds.m_Max = bounds.m_Max + grow;
}

// Without quality settings the filter is not soft and the projection counts as stable. The
// directional flag overrides the light's own type, which the base pass uses for its main light.
void SetShadowKeywordsFor(const ActiveLight& light, bool directionalFlag, bool screenSpace)
{
    const QualitySettings* quality = QualitySettings::Get();
    const bool soft = quality != nullptr && quality->GetCurrent().shadows == 2;
    const bool stable = quality == nullptr || quality->GetCurrent().shadowProjection == 1;
    const int type = directionalFlag ? static_cast<int>(kLightDirectional) : light.lightType;
    SetShadowKeywords(type, light.light->GetShadows(), screenSpace, soft, stable, GetShadowDeviceFlags());
}

// Renders one light's shadow map over its receivers; a directional light's map is then gathered
// into a screen-space texture when the device can sample one (screenSpace tells which it is).
RenderTexture* RenderLightShadows(ForwardLoopState& state, DrawWatch& watch, const ActiveLight& light,
                                  const MinMaxBounds& receivers, bool dualForward, bool clearCamera,
                                  Matrix4x4f& worldToShadow, bool& screenSpace)
{
    // Set before the early returns, so a caller that gets null does not keep an old answer.
    screenSpace = false;
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    if (hooks.renderShadowMap == nullptr || state.loop.GetCullingOutput() == nullptr || watch.CameraGone())
        return nullptr;
    // Each map starts from the camera's view matrix, whatever the light before it left on the
    // device.
    GetGfxDevice().SetViewMatrix(state.loop.GetWorldToCamera().GetPtr());
    const int lightIndex = ActiveLightIndex(state, &light);
    RenderTexture* map = hooks.renderShadowMap(state.loop.GetCamera(), *state.loop.GetCullingOutput(), lightIndex,
                                               receivers.m_Min, receivers.m_Max, !dualForward, worldToShadow);
    // Drawing the casters may report, and the report's handler may destroy the camera or the light:
    // then the map goes back unused.
    watch.Look();
    if (map != nullptr && (watch.CameraGone() || FindObjectByInstanceID(light.lightInstanceID) == nullptr))
    {
        if (hooks.releaseShadowMap != nullptr)
            hooks.releaseShadowMap(map);
        return nullptr;
    }
    // Other light types keep their light-space map, as does a directional light on a device that
    // cannot gather shadows in screen space.
    if (map != nullptr && light.lightType == kLightDirectional && gGraphicsCaps.collectsShadowsInScreenSpace)
    {
        // The collector's passes read the light-space map.
        SetShadowKeywordsFor(light, false, false);
        ShadowCollectorInput input;
        input.loop = &state.loop;
        input.queue = &state.queue;
        input.receivers = &state.shadowReceivers;
        input.batcher = &state.batcher;
        input.watch = &watch;
        input.activeLightIndex = lightIndex;
        input.screenSpaceShadows = hooks.screenSpaceShadows != nullptr && hooks.screenSpaceShadows();
        input.clearCamera = clearCamera;
        // The gathered texture takes the map's place as the result. If gathering fails the result
        // is null and the light goes unshadowed.
        map = CollectShadowsForward(input, map, light, worldToShadow);
        screenSpace = map != nullptr;
    }
    SetNoShadowKeywords();
    return map;
}

void ScissorToLight(const RenderLoop& loop, const ActiveLight& light)
{
    const float* rect = loop.GetRenderRect();
    SetScissorForLight(light.screenRect, Rectf(rect[0], rect[1], rect[2], rect[3]), false, GetGfxDevice());
}

// Keeps the scissor found at the start so that per-light rectangles can be undone. Remember has to
// run before the first Restore, or the scissor would be switched off with an empty rectangle.
struct RememberedScissor
{
    CameraIntRect rect;
    bool enabled = false;

    void Remember()
    {
        GfxDevice& device = GetGfxDevice();
        enabled = device.IsScissorEnabled();
        int values[4] = {0, 0, 0, 0};
        device.GetScissorRect(values);
        rect = {values[0], values[1], values[2], values[3]};
    }
    void Restore() const { RestoreScissor(enabled, rect, GetGfxDevice()); }
};

// After a look that found objects destroyed: the entry lives, and so do the lights it is drawn with.
bool ForwardEntryDrawable(const DrawWatch& watch, const RenderQueueEntry& entry, const ForwardLightsBlock& block)
{
    // Meant for use after a look: a gone camera or an entry without a material is not drawn. The
    // walk over the lights is made only when the watch reports dead ones.
    if (watch.CameraGone() || entry.material == nullptr)
        return false;
    if (!watch.LightsDied())
        return true;
    return !NamesDestroyedLight(&block.mainLight, 1) &&
           !NamesDestroyedLight(block.GetLights(), block.addLightCount + block.vertexLightCount);
}

// The order matters: shadow maps use other targets, so they come before the camera is set up again
// and cleared; collected draws must be flushed before the maps they may sample are released.
void ForwardDraw(ForwardLoopState& state, RenderTexture* collectedShadows, bool sRGBWrite, bool clearCamera)
{
    RenderLoop& loop = state.loop;
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    GfxDevice& device = GetGfxDevice();
    RenderHookWalk renderHooks(loop.GetCullingOutput());
    SetNoShadowKeywords();
    RememberedScissor scissor;
    scissor.Remember();
    DrawWatch watch(loop, state.queue, state.batcher);

    // Shadow maps first: they draw into their own targets.
    bool shadowsRendered = state.mainShadowLight != nullptr || !state.localShadows.empty();
    // A texture gathered earlier is of no use to a device that cannot sample it; with it set to
    // null, the main light renders its own map below.
    if (!gGraphicsCaps.collectsShadowsInScreenSpace)
        collectedShadows = nullptr;
    RenderTexture* mainShadowMap = nullptr;
    Matrix4x4f mainWorldToShadow;
    // Receivers sample a screen-space texture (the deferred loop's or one gathered here) or a
    // light-space map.
    bool mainScreenSpace = collectedShadows != nullptr;
    if (collectedShadows != nullptr)
        mainShadowMap = collectedShadows;
    else if (state.mainShadowLight != nullptr)
    {
        GrowBounds(state.mainReceiverBounds, 0.01f);
        mainShadowMap = RenderLightShadows(state, watch, *state.mainShadowLight, state.mainReceiverBounds, state.dualForward,
                                           clearCamera, mainWorldToShadow, mainScreenSpace);
    }
    // Without a map the main light counts as unshadowed from here on: base passes skip the shadow
    // constants and casters no longer split batches. shadowsRendered was taken earlier, so the
    // camera is still set up again after a failed attempt.
    if (mainShadowMap == nullptr)
        state.mainShadowLight = nullptr;
    for (LocalShadowRecord& record : state.localShadows)
    {
        GrowBounds(record.receiverBounds, 0.01f);
        record.shadowMap = RenderLightShadows(state, watch, *record.light, record.receiverBounds, false, clearCamera,
                                              record.worldToShadow, record.screenSpace);
    }
    // Shadow-caster culling tells scripts what became visible.
    watch.Look();
    // The shadow maps changed targets and device state, so the camera is set up again before
    // anything is drawn for it.
    if (shadowsRendered && !watch.CameraGone())
    {
        if (hooks.setupCamera != nullptr)
            hooks.setupCamera(loop.GetCamera(), 2);
        SetNoShadowKeywords();
    }

    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    PassStateRecord previous;
    device.SetSRGBWrite(sRGBWrite);
    // Clearing waits until the camera's target is back. When nothing is cleared, the device is
    // told that the earlier contents are expected to be kept.
    if (clearCamera)
    {
        if (hooks.clearCamera != nullptr && !watch.CameraGone())
            hooks.clearCamera(loop.GetCamera());
    }
    else
        device.MarkActiveSurfacesRestoreExpected();

    int lastQueue = loop.GetFirstQueue();
    const ChannelBinding* binding = nullptr;
    Matrix4x4f identity;
    identity.SetIdentity();
    for (const PassSortItem& item : state.items)
    {
        const RenderQueueEntry& entry = state.queue[item.entryIndex];
        const ForwardObjectRecord& object = state.objects[item.entryIndex];
        // Hooks between queues run when the queue number rises. From 2000, an entry at 2450
        // flushes the batch, runs the hooks up to 2450 and remembers it; the next entry at 2450
        // skips this. The flush comes first so that collected draws land before the hooks'.
        if (entry.queue > lastQueue)
        {
            state.batcher.Flush();
            if (!loop.HasReplacementShader())
                renderHooks.DrawUpTo(entry.queue);
            lastQueue = entry.queue;
        }
        const ForwardLightsBlock& block = ForwardBlockAt(state.lightBlocks, object.lightBlockOffset);
        if (watch.Look())
            // Another object may have taken a destroyed one's memory: equal pointers prove nothing.
            previous = PassStateRecord();
        if (watch.CameraGone())
            break;
        if (!ForwardEntryDrawable(watch, entry, block))
            continue;
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;

        // The low byte of the key is the pass index and the next one the light mode, as packed in
        // RenderForward.
        const int passIndex = static_cast<int>(item.passKey & 0xFFu);
        const int lightMode = static_cast<int>((item.passKey >> 8) & 0xFFu);
        const bool staticBatched = entry.staticBatchIndex != 0;

        PassStateRecord current;
        current.Fill(entry, object.inverseScale, object.lodFade, object.subShaderIndex, passIndex);
        current.lightMode = lightMode;
        current.lightBlock = &block;
        // Asks whether any shadows were rendered, not just the main light's, because the additive
        // passes also test this value before they look for a local map.
        current.receivesMainShadow =
            shadowsRendered && renderable.GetReceiveShadows() && InShadowRegion(loop, visible.worldAABB) ? 1 : 0;

        const bool multiPass = (item.passKey & kForwardMultiPassBit) != 0;
        // Objects drawn in several passes, leftovers and casters under a shadowed main light do
        // not join the batch collected before them, even when their state matches. Statically
        // batched objects are exempt.
        const bool mustSplit = (!staticBatched && (multiPass || state.leftovers)) ||
                               (!staticBatched && state.mainShadowLight != nullptr && renderable.GetCastShadows());
        bool applyPass = false;
        // Additive items always take this branch: they draw directly, so whatever is collected has
        // to go out before them.
        if (lightMode == kPassForwardAdd || !PassStatesEqual(current, previous))
        {
            state.batcher.Flush();
            previous = current;
            applyPass = true;
        }
        else if (mustSplit)
            state.batcher.Flush();
        if (watch.Look())
        {
            // The flush drew and reported.
            if (watch.CameraGone())
                break;
            if (!ForwardEntryDrawable(watch, entry, block))
            {
                previous = PassStateRecord();
                continue;
            }
            // The comparison above may have rested on pointers to objects that are now gone, so
            // the pass is applied again even if the states looked equal.
            previous = current;
            applyPass = true;
        }

        // Runs for each item that gets this far, also for those that reuse the applied pass, since
        // these values belong to the object and not to the pass.
        SetupObjectForDraw(device, visible, *entry.material, entry.shader, object.lodFade, object.inverseScale);

        if (lightMode != kPassForwardAdd)
        {
            if (applyPass)
            {
                switch (lightMode)
                {
                case kPassAlways:
                {
                    device.DisableLights(0);
                    // An empty block overwrites the light constants that an earlier base pass
                    // left, which would otherwise light this object. The fades are set to 1
                    // because the braces zeroed them.
                    ForwardLightsBlock none{};
                    none.lastAddLightFade = 1.0f;
                    none.lastVertexLightFade = 1.0f;
                    SetForwardBaseLightConstants(none);
                    SetupObjectLightmaps(renderable, false);
                    break;
                }
                case kPassVertex:
                case kPassVertexLM:
                case kPassVertexLMRGBM:
                    // The lights are set up with no object's transform in force; the draw sets the
                    // object's own matrix later.
                    device.SetWorldMatrix(identity.GetPtr());
                    SetupObjectLightmaps(renderable, true);
                    ApplyVertexLitLights(block.addLightCount + block.vertexLightCount, block.GetLights());
                    break;
                case kPassForwardBase:
                    device.SetWorldMatrix(identity.GetPtr());
                    SetForwardBaseLightConstants(block);
                    SetupObjectLightmaps(renderable, false);
                    // Only one main light has a shadow map. An object whose main light is a
                    // different one takes the base pass without shadows. The map is not null here,
                    // as mainShadowLight was cleared when there was none.
                    if (current.receivesMainShadow && block.mainLight != nullptr && block.mainLight == state.mainShadowLight)
                    {
                        if (hooks.setupShadowConstants != nullptr)
                            hooks.setupShadowConstants(loop.GetCamera(), ActiveLightIndex(state, block.mainLight),
                                                       mainShadowMap, mainWorldToShadow, false);
                        SetShadowKeywordsFor(*block.mainLight, true, mainScreenSpace);
                    }
                    break;
                default:
                    break;
                }
                // The keywords and constants above must be in place before this call applies the
                // pass.
                binding = entry.material->SetPassWithShader(passIndex, entry.shader, object.subShaderIndex);
                if (watch.Look())
                {
                    previous = PassStateRecord();
                    if (!ForwardEntryDrawable(watch, entry, block))
                        binding = nullptr;
                }
            }
            // When the pass was not applied again, this is still the binding of the item before. A
            // null binding skips the draw.
            if (binding != nullptr)
                BatchOrDraw(state.batcher, visible, entry.subsetIndex, *binding);
            // The pass is applied by now, so the keywords can go; left on, they would reach the
            // next object's pass.
            if (lightMode == kPassForwardBase)
                SetNoShadowKeywords();
            continue;
        }

        // Additive passes: one draw per add light, never batched.
        const ActiveLight* const* addLights = block.GetAddLights();
        for (int k = 0; k < block.addLightCount; ++k)
        {
            if (watch.Look() && !ForwardEntryDrawable(watch, entry, block))
                break;
            const ActiveLight& light = *addLights[k];
            // Only the last additive light fades, so that it does not pop as lights change. With
            // three lights and a last fade of 0.25, the first two are drawn at 1 and the third at
            // 0.25.
            const float fade = k == block.addLightCount - 1 ? block.lastAddLightFade : 1.0f;
            SetAdditiveLightConstants(*light.light, fade);
            const bool directional = light.lightType == kLightDirectional;
            // A directional light reaches the whole view, so only other lights are cut to their
            // screen rectangle, which is undone after the draw.
            if (!directional)
                ScissorToLight(loop, light);
            bool keywordsSet = false;
            // The light's record is found by its pointer. If it has none, or its map could not be
            // made, the light is still drawn, just without shadow keywords.
            if (current.receivesMainShadow && light.castsShadows)
            {
                for (const LocalShadowRecord& record : state.localShadows)
                {
                    if (record.light != &light || record.shadowMap == nullptr)
                        continue;
                    if (hooks.setupShadowConstants != nullptr)
                        hooks.setupShadowConstants(loop.GetCamera(), ActiveLightIndex(state, &light), record.shadowMap,
                                                   record.worldToShadow, false);
                    SetShadowKeywordsFor(light, directional, record.screenSpace);
                    keywordsSet = true;
                    break;
                }
            }
            binding = entry.material->SetPassWithShader(passIndex, entry.shader, object.subShaderIndex);
            // Applying the pass can report too, so the entry is checked once more before the
            // direct draw.
            if (watch.Look() && !ForwardEntryDrawable(watch, entry, block))
                binding = nullptr;
            if (binding != nullptr)
                DrawNow(visible, entry.subsetIndex, *binding);
            if (keywordsSet)
                SetNoShadowKeywords();
            if (!directional)
                scissor.Restore();
        }
    }

    // The last batch goes out while the shadow maps and the scissor it was collected under still
    // stand.
    state.batcher.Flush();
    watch.Look();
    SetNoShadowKeywords();
    scissor.Restore();
    // What comes after the loop (the depth textures of the deferred path) reads the queue as it is.
    if (watch.SawDestruction())
        loop.DropDeadEntries(state.queue);

    if (hooks.releaseShadowMap != nullptr)
    {
        // A screen-space texture passed in belongs to the caller and is not released here; maps
        // made in this run are.
        if (mainShadowMap != nullptr && mainShadowMap != collectedShadows)
            hooks.releaseShadowMap(mainShadowMap);
        for (LocalShadowRecord& record : state.localShadows)
            if (record.shadowMap != nullptr)
                hooks.releaseShadowMap(record.shadowMap);
    }

    // Runs the hooks not yet reached by an item, up to the end of the loop's queue range, also
    // when the queue was empty.
    if (!loop.HasReplacementShader() && !watch.CameraGone())
        renderHooks.Finish(loop.GetFirstQueue(), loop.GetEndQueue());
    device.SetSRGBWrite(false);
    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
}
} // namespace

// Builds the state and hands it to ForwardDraw. The opaque flag picks the sort order and allows
// shadow maps, so a transparent run renders none of its own.
void RenderForward(RenderLoop& loop, RenderQueue& queue, bool opaque, bool leftovers, RenderTexture* collectedShadows,
                   const ActiveLights* activeLights, bool linear, bool clearCamera)
{
    const QualitySettings* quality = QualitySettings::Get();
    const int qualityShadows = quality != nullptr ? quality->GetCurrent().shadows : 0;
    // Without quality settings, four pixel lights are allowed and the shadow setting of 0 switches
    // shadow maps off.
    const int pixelLightCount = quality != nullptr ? quality->GetCurrent().pixelLightCount : 4;
    const float shadowDistance = quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
    const std::uint32_t options = CurrentPassOptions();
    const bool shadows = opaque && ShadowsSupported() && qualityShadows != 0 && shadowDistance > 0.0f;
    const bool rgbm = RGBMLightmapPassesAllowed();

    ForwardLoopState state(loop, queue);
    state.leftovers = leftovers;
    state.objects.reserve(queue.size());
    // Only a first guess of 140 bytes per entry, so 10 entries reserve 1400; the buffer grows when
    // blocks need more.
    state.lightBlocks.reserve(queue.size() * 140);
    state.items.reserve(queue.size());
    // Declared at this level because state.lights may point to it, and the light blocks to its
    // elements, until ForwardDraw returns.
    ActiveLights liveCopy;
    state.lights = LiveActiveLights(loop, activeLights, liveCopy);

    ColorRGBA ambient(0.0f, 0.0f, 0.0f, 0.0f);
    if (const RenderSettings* settings = GetRenderSettings())
        ambient = settings->GetAmbientLight();
    if (linear)
        ambient = GammaToLinearColor(ambient);
    const CullingLightHooks& cullHooks = GetCullingLightHooks();
    const bool dualLightmaps = cullHooks.lightmapsMode != nullptr && cullHooks.lightmapsMode() == 1;
    state.dualForward = dualLightmaps && cullHooks.useDualLightmapsInForward != nullptr && cullHooks.useDualLightmapsInForward();

    const CullingOutput* output = loop.GetCullingOutput();
    std::vector<int> candidates;
    for (std::uint32_t i = 0; i < queue.size(); ++i)
    {
        const RenderQueueEntry& entry = queue[i];
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;
        // Indices 254 and 255 count as not lightmapped here; 0 to 253 do.
        const bool lightmapped = entry.lightmapIndex != 255 && entry.lightmapIndex != 254;
        // Pushed before any of the early continues, so the records stay in step with the queue
        // even for entries that are skipped.
        state.objects.push_back(ForwardObjectRecord());
        ForwardObjectRecord& object = state.objects.back();
        object.lightBlockOffset = state.lightBlocks.size();

        ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
        if (form == nullptr)
            continue;
        int subShader = entry.subShaderIndex;
        bool vertexLitFallback = false;
        // With no sub-shader chosen by the queue, the forward path is tried first and then the
        // vertex-lit one that fits the lightmap. The fallback flag also changes the light
        // selection, the probes and the usable passes below.
        if (subShader == -1)
        {
            subShader = form->GetPathSubShaderIndex(kPathForward);
            if (subShader == -1)
            {
                vertexLitFallback = true;
                subShader = form->GetPathSubShaderIndex(lightmapped ? kPathVertexLightmapped : kPathVertex);
            }
        }
        if (subShader < 0 || subShader >= form->GetSubShaderCount())
            continue;
        object.subShaderIndex = subShader;
        const SubShader& sub = form->GetSubShader(subShader);

        if (output != nullptr)
            GatherLiveObjectLights(loop, *output, visible, candidates);
        else
            candidates.clear();
        ForwardLightObject lightObject;
        lightObject.worldCenter = visible.worldAABB.m_Center;
        lightObject.lightingExtent = visible.worldAABB.m_Extent;
        lightObject.layer = renderable.GetLayer();
        lightObject.renderableKind = renderable.GetRendererType();
        if (!vertexLitFallback)
            InterpolateLightProbes(renderable, visible, lightObject);
        ForwardLightsOptions lightOptions;
        lightOptions.objectIsLightmapped = lightmapped;
        lightOptions.dualLightmaps = dualLightmaps;
        lightOptions.useVertexLitPass = vertexLitFallback;
        lightOptions.pixelLightCount = pixelLightCount;
        lightOptions.noAdditivePass = !vertexLitFallback && !sub.HasForwardAddPass();
        lightOptions.ambient = ambient;
        ActiveLights none;
        const ActiveLights& table = state.lights != nullptr ? *state.lights : none;
        object.lightBlockOffset = SelectForwardLights(state.lightBlocks, candidates.data(),
                                                      static_cast<int>(candidates.size()), table, lightObject, lightOptions);
        // Taken only after the selection, which may have moved the buffer, and valid only until
        // the next entry adds its block.
        const ForwardLightsBlock& block = ForwardBlockAt(state.lightBlocks, object.lightBlockOffset);
        const bool hasAddLights = block.addLightCount != 0;

        // Each object in the shadow region joins the receiver list, even one that does not receive
        // shadows. Only real receivers choose shadow lights and widen the bounds.
        if (shadows && InShadowRegion(loop, visible.worldAABB))
        {
            state.shadowReceivers.push_back(ShadowReceiver{i, subShader});
            if (renderable.GetReceiveShadows())
            {
                // The first receiver in queue order whose main light casts shadows decides. If A
                // has light 2 and B has light 5, light 2 gets the map and only A widens its
                // bounds.
                if (block.mainLight != nullptr && block.mainLight->castsShadows && state.mainShadowLight == nullptr)
                    state.mainShadowLight = block.mainLight;
                if (block.mainLight != nullptr && block.mainLight == state.mainShadowLight)
                    state.mainReceiverBounds.Encapsulate(visible.worldAABB);
                if (sub.GetForwardAddShadows())
                    AddLocalShadowReceiver(visible.worldAABB, state.localShadows, block, loop.GetWorldToCamera(),
                                           shadowDistance);
            }
        }

        object.inverseScale = visible.inverseScale;
        object.lodFade = visible.lodFade;

        // Usable passes: counted up to two for the multi-pass flag, then one item each.
        std::uint32_t usable[256];
        int usableCount = 0;
        // The cap fits both the array and the eight bits the key has for a pass index, which end
        // at 255.
        const int passCount = std::min(sub.GetValidPassCount(), 256);
        for (int p = 0; p < passCount; ++p)
        {
            const ShaderPass& pass = *sub.GetPass(p);
            if (!PassOptionsSatisfied(pass, options))
                continue;
            const int mode = PassLightModeOf(pass);
            bool use = false;
            // An additive pass without additive lights would loop zero times, so it gets no item
            // and does not make the object count as multi-pass.
            if (!vertexLitFallback)
                use = mode == kPassAlways || mode == kPassForwardBase || (mode == kPassForwardAdd && hasAddLights);
            else
                use = VertexLitModeUsable(mode, lightmapped, rgbm);
            // Packs the pass index below the light mode: pass 3 with mode 4 becomes 0x0403.
            if (use)
                usable[usableCount++] = static_cast<std::uint32_t>(p) | (static_cast<std::uint32_t>(mode) << 8);
        }
        for (int k = 0; k < usableCount; ++k)
        {
            PassSortItem item;
            item.entryIndex = i;
            item.passKey = usable[k];
            // For a base and an additive pass, the base item gets both flags and the additive one
            // only the multi-pass flag; a lone pass gets only the first-pass flag.
            if (k == 0)
                item.passKey |= kForwardFirstPassBit;
            if (usableCount >= 2)
                item.passKey |= kForwardMultiPassBit;
            state.items.push_back(item);
        }
    }

    // Sorting must come before drawing: it brings equal states together for batching and lets the
    // queue numbers rise for the hooks.
    SortPassItems(queue, state.items, opaque ? &CompareOpaqueQueueItems : &CompareTransparentQueueItems);
    ForwardDraw(state, collectedShadows, ComputeSRGBWrite(loop, linear), clearCamera);
}
