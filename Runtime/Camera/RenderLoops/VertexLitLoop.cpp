/*
 * Draws a render queue with vertex lighting in two phases that share one index space. The first
 * phase walks the queue, stores a record and a light list for each entry, and emits a sortable
 * item for each usable pass. After sorting, the second phase looks up entry and record through the
 * item's index, and sets up lights, lightmaps and the pass only when they differ from the previous
 * item's. Flushes, hooks and pass setup can destroy objects, so the draw watch is consulted after
 * them and remembered state is discarded when it reports a loss.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

#include <cmath>
#include <vector>

namespace
{
// Records run parallel to the queue: objects[i] describes queue[i], including entries that end up
// drawing nothing.
struct VertexLitObjectRecord
{
    float inverseScale = 1.0f;
    float lodFade = 0.0f;
    // Position within the shared light buffer. An offset survives the buffer's reallocation while
    // later entries append to it; a pointer would not.
    std::size_t lightListOffset = 0;
    // Stays -1 for an entry without a usable subshader. Such an entry emits no items, so the
    // drawing phase does not reach its record.
    int subShaderIndex = -1;
};

struct VertexLitPassState : PassStateCore
{
    // Points into the light buffer, which has stopped growing by the time states are built. Null
    // in a fresh state, which therefore matches no real one.
    const VertexLitLightsBlock* lights = nullptr;
};

// Null equals nothing, not even another null, so a reset state forces full setup. Order counts
// too: the same two lights swapped compare as different.
bool VertexLightListsEqual(const VertexLitLightsBlock* a, const VertexLitLightsBlock* b)
{
    if (a == nullptr || b == nullptr)
        return false;
    if (a->count != b->count)
        return false;
    for (std::int64_t i = 0; i < a->count; ++i)
        if (a->GetLights()[i] != b->GetLights()[i])
            return false;
    return true;
}

// After a look that found objects destroyed: the entry lives, and so do the lights it is drawn with.
bool VertexLitEntryDrawable(const DrawWatch& watch, const RenderQueueEntry& entry, const VertexLitLightsBlock& lights)
{
    if (watch.CameraGone() || entry.material == nullptr)
        return false;
    // The list is searched for destroyed lights only when the watch knows that some light died.
    return !watch.LightsDied() || !NamesDestroyedLight(lights.GetLights(), static_cast<int>(lights.count));
}

bool VertexLitStatesEqual(const VertexLitPassState& a, const VertexLitPassState& b)
{
    // Needed for more than speed: a fresh state compared with itself would otherwise fail on its
    // null lights.
    if (&a == &b)
        return true;
    return PassStateCoresEqual(a, b) && VertexLightListsEqual(a.lights, b.lights);
}

// Unlike the forward loop, an object counts as lightmapped only when the scene has that lightmap.
bool HasUsableLightmap(int lightmapIndex)
{
    // With two lightmaps, indices -1 and 2 are both refused, and so is index 0 or 1 if its texture
    // has instance ID 0.
    const LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr || lightmapIndex < 0)
        return false;
    const dynamic_array<LightmapData>& lightmaps = settings->GetLightmaps();
    return static_cast<std::size_t>(lightmapIndex) < lightmaps.size() &&
           lightmaps[static_cast<std::size_t>(lightmapIndex)].m_Lightmap.GetInstanceID() != 0;
}
} // namespace

// Entries must have a visibleEntry, which is dereferenced unchecked, and the queue must keep its
// order until drawing ends because items refer to it by index.
void RenderVertexLit(RenderLoop& loop, RenderQueue& queue, bool opaque, const ActiveLights* activeLights, bool linear,
                     bool clearCamera)
{
    dynamic_array<VertexLitObjectRecord> objects(kMemTempAlloc);
    std::vector<std::uint8_t> lightLists;
    dynamic_array<PassSortItem> items(kMemTempAlloc);
    objects.reserve(queue.size());
    lightLists.reserve(queue.size() * 16);
    items.reserve(queue.size());
    const std::uint32_t options = CurrentPassOptions();
    const bool rgbm = RGBMLightmapPassesAllowed();
    ActiveLights liveCopy;
    const ActiveLights* lights = LiveActiveLights(loop, activeLights, liveCopy);
    // An empty table stands in when there are no active lights, so light selection needs no null
    // case.
    ActiveLights none;
    const ActiveLights& table = lights != nullptr ? *lights : none;
    const CullingOutput* output = loop.GetCullingOutput();

    std::vector<int> candidates;
    for (std::uint32_t i = 0; i < queue.size(); ++i)
    {
        const RenderQueueEntry& entry = queue[i];
        const VisibleEntry& visible = *entry.visibleEntry;
        // Pushed before any of the skips below, which keeps record and queue indices aligned.
        objects.push_back(VertexLitObjectRecord());
        VertexLitObjectRecord& object = objects.back();
        object.lightListOffset = lightLists.size();
        const bool lightmapped = HasUsableLightmap(entry.lightmapIndex);
        ShaderDefinition* form = entry.shader != nullptr ? entry.shader->GetShaderDefinition() : nullptr;
        if (form == nullptr)
            continue;
        int subShader = entry.subShaderIndex;
        // -1 leaves the choice to this loop. The lookup's result then passes the same range check
        // as an index supplied by the queue.
        if (subShader == -1)
            subShader = form->GetPathSubShaderIndex(lightmapped ? kPathVertexLightmapped : kPathVertex);
        if (subShader < 0 || subShader >= form->GetSubShaderCount())
            continue;
        object.subShaderIndex = subShader;

        // Without culling output the candidates are empty, yet selection still runs and supplies
        // the offset read when drawing.
        if (output != nullptr)
            GatherLiveObjectLights(loop, *output, visible, candidates);
        else
            candidates.clear();
        object.lightListOffset = SelectVertexLitLights(lightLists, candidates.data(), static_cast<int>(candidates.size()),
                                                       table, visible.worldAABB.m_Center);
        object.inverseScale = visible.inverseScale;
        object.lodFade = visible.lodFade;

        const SubShader& sub = form->GetSubShader(subShader);
        std::uint32_t usable[256];
        int usableCount = 0;
        // The drawing phase recovers the pass index from the low eight bits of passKey, so 255 is
        // the highest index that fits. The cap also bounds the usable array.
        const int passCount = std::min(sub.GetValidPassCount(), 256);
        for (int p = 0; p < passCount; ++p)
        {
            const ShaderPass& pass = *sub.GetPass(p);
            if (!PassOptionsSatisfied(pass, options))
                continue;
            const int mode = PassLightModeOf(pass);
            if (VertexLitModeUsable(mode, lightmapped, rgbm))
                usable[usableCount++] = static_cast<std::uint32_t>(p);
        }
        // Usable passes 1 and 3 give two items: 1 with the first-pass and multi-pass bits, then 3
        // with the multi-pass bit alone. A lone usable pass carries just the first-pass bit.
        for (int k = 0; k < usableCount; ++k)
        {
            PassSortItem item;
            item.entryIndex = i;
            item.passKey = usable[k];
            if (k == 0)
                item.passKey |= kVertexLitFirstPassBit;
            if (usableCount >= 2)
                item.passKey |= kVertexLitMultiPassBit;
            items.push_back(item);
        }
    }

    SortPassItems(queue, items, opaque ? &CompareVertexLitOpaque : &CompareVertexLitTransparent);

    // Drawing.
    GfxDevice& device = GetGfxDevice();
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    RenderHookWalk renderHooks(output);
    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    VertexLitPassState previous;
    device.SetSRGBWrite(ComputeSRGBWrite(loop, linear));
    if (clearCamera && hooks.clearCamera != nullptr)
        hooks.clearCamera(loop.GetCamera());
    int lastQueue = loop.GetFirstQueue();
    // Kept across items: one that matches the previous state skips setup and draws with the
    // binding of the last applied pass.
    const ChannelBinding* binding = nullptr;
    DrawBatcher batcher;
    DrawWatch watch(loop, queue, batcher);
    Matrix4x4f identity;
    identity.SetIdentity();
    for (const PassSortItem& item : items)
    {
        const RenderQueueEntry& entry = queue[item.entryIndex];
        const VertexLitObjectRecord& object = objects[item.entryIndex];
        // With a first queue of 2000 and items in 2000, 2000 and 2450, the hooks run once here,
        // before the third item. Pending batches are flushed first so that they land beneath what
        // the hooks draw.
        if (entry.queue > lastQueue)
        {
            batcher.Flush();
            if (!loop.HasReplacementShader())
                renderHooks.DrawUpTo(entry.queue);
            lastQueue = entry.queue;
        }
        const VertexLitLightsBlock& lightList = VertexLitBlockAt(lightLists, object.lightListOffset);
        if (watch.Look())
            // Another object may have taken a destroyed one's memory: equal pointers prove nothing.
            previous = VertexLitPassState();
        if (watch.CameraGone())
            break;
        if (!VertexLitEntryDrawable(watch, entry, lightList))
            continue;
        // Safe to follow only after the drawable check above, since the entry's object may have
        // been destroyed.
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;
        const bool staticBatched = entry.staticBatchIndex != 0;
        VertexLitPassState current;
        current.Fill(entry, object.inverseScale, object.lodFade, object.subShaderIndex,
                     static_cast<int>(item.passKey & 0xFFu));
        current.lights = &lightList;

        const bool singlePass = (item.passKey & kVertexLitMultiPassBit) == 0;
        bool applyPass = true;
        // Two single-pass objects with equal state share one setup, and the second merely joins
        // the batch. A multi-pass object that is not statically batched is set up again even on a
        // match.
        if ((staticBatched || singlePass) && VertexLitStatesEqual(current, previous))
            applyPass = false;
        else
        {
            // The waiting geometry was collected under the old state and must be drawn before the
            // new one is applied.
            batcher.Flush();
            previous = current;
        }
        if (watch.Look())
        {
            // The flush drew and reported.
            if (watch.CameraGone())
                break;
            // Cleared before the check so that, if this item is dropped, the next one cannot match
            // a state that was never applied.
            previous = VertexLitPassState();
            if (!VertexLitEntryDrawable(watch, entry, lightList))
                continue;
            previous = current;
            // A match found before the destruction no longer counts, so setup is forced.
            applyPass = true;
        }
        device.SetWorldMatrix(identity.GetPtr());
        SetupObjectForDraw(device, visible, *entry.material, entry.shader, object.lodFade, object.inverseScale);
        if (applyPass)
        {
            SetupObjectLightmaps(renderable, true);
            ApplyVertexLitLights(static_cast<int>(lightList.count), lightList.GetLights());
            binding = entry.material->SetPassWithShader(current.passIndex, entry.shader, object.subShaderIndex);
            // Applying the pass can destroy objects too. Clearing previous makes the next item set
            // up afresh, so it cannot inherit the binding nulled here.
            if (watch.Look())
            {
                previous = VertexLitPassState();
                if (!VertexLitEntryDrawable(watch, entry, lightList))
                    binding = nullptr;
            }
        }
        if (binding != nullptr)
            BatchOrDraw(batcher, visible, entry.subsetIndex, *binding);
    }
    // Draws the last batch, also after a break. The look must follow it, because this flush may
    // destroy objects and the queue cleanup depends on what was seen.
    batcher.Flush();
    watch.Look();
    // What comes after the loop reads the queue as it is.
    if (watch.SawDestruction())
        loop.DropDeadEntries(queue);
    device.SetSRGBWrite(false);
    // Hooks may have left another view matrix, so the camera's is put back before the remaining
    // hooks run.
    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    if (!loop.HasReplacementShader() && !watch.CameraGone())
        renderHooks.Finish(loop.GetFirstQueue(), loop.GetEndQueue());
}
