#include "Runtime/Camera/RenderLoops/ShadowCollector.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>

namespace
{
struct CollectorItem
{
    std::uint32_t key = 0;
    std::uint32_t materialKey = 0;
    std::uint32_t receiver = 0;
};

dynamic_array<CollectorItem> SortedCollectorItems(const ShadowCollectorInput& input, Camera& camera)
{
    const RenderQueue& queue = *input.queue;
    const Matrix4x4f& worldToClip = camera.GetWorldToClipMatrix();
    dynamic_array<CollectorItem> items(kMemTempAlloc);
    items.reserve(input.receivers->size());
    for (std::uint32_t r = 0; r < input.receivers->size(); ++r)
    {
        const ShadowReceiver& receiver = (*input.receivers)[r];
        const RenderQueueEntry& entry = queue[receiver.entryIndex];
        if (Material::GetShadowCollectorPass(entry.shader, receiver.subShaderIndex) == nullptr)
            continue;
        RenderableBase& renderable = *entry.visibleEntry->renderable;
        // Brings a moved renderer's matrix and bounds up to date before they are used.
        const AABB& bounds = renderable.GetWorldBounds();
        CollectorItem item;
        item.key = ShadowCasterSortWord(0, renderable.GetTransformType(), ShadowCasterDepth(worldToClip, bounds.m_Center));
        item.materialKey = entry.material->GetShadowCollectorKey();
        item.receiver = r;
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), [](const CollectorItem& a, const CollectorItem& b) {
        if (a.materialKey != b.materialKey)
            return a.materialKey < b.materialKey;
        return a.key < b.key;
    });
    return items;
}

// The camera's own target lends its depth when it has one that a single-sample colour texture can
// share; the receivers then need not be drawn into a depth buffer of their own first.
RenderTexture* TargetWithUsableDepth(Camera& camera)
{
    Texture* current = camera.GetCurrentTargetTexture();
    if (current == nullptr || !current->IsDerivedFromClass(ClassID::RenderTexture))
        return nullptr;
    RenderTexture* target = static_cast<RenderTexture*>(current);
    if (target->GetDepthFormat() == kDepthFormatNone || target->GetAntiAliasing() > 1)
        return nullptr;
    return RenderTexture::EnsureCreated(target);
}

void ReleaseMap(RenderTexture* map)
{
    if (auto release = GetRenderLoopHooks().releaseShadowMap)
        release(map);
}

// A pass, a draw or a flush may report, and the script's log handler may destroy anything: after
// each, the watch looks the queue up again. False when the camera or the light died (nothing of
// them may be read any more).
bool DrawCollectorItems(const ShadowCollectorInput& input, const dynamic_array<CollectorItem>& items, bool eachAtOnce,
                        const ActiveLight& light)
{
    const RenderQueue& queue = *input.queue;
    DrawBatcher& batcher = *input.batcher;
    DrawWatch& watch = *input.watch;
    const ActiveLight* const collectedLight = &light;
    const ChannelBinding* binding = nullptr;
    const CollectorItem* previous = nullptr;
    std::uint32_t previousHash = 0;
    bool ended = false;
    // Whether the entry can no longer be drawn. After any destruction the pass is set again: a
    // stranger may sit where a destroyed material was.
    const auto lost = [&](const RenderQueueEntry& entry) {
        if (!watch.Look())
            return false;
        previous = nullptr;
        ended = ended || watch.CameraGone() || NamesDestroyedLight(&collectedLight, 1);
        return ended || entry.material == nullptr;
    };
    for (const CollectorItem& item : items)
    {
        if (ended)
            break;
        const ShadowReceiver& receiver = (*input.receivers)[item.receiver];
        const RenderQueueEntry& entry = queue[receiver.entryIndex];
        if (lost(entry))
            continue;
        const VisibleEntry& visible = *entry.visibleEntry;
        RenderableBase& renderable = *visible.renderable;
        SetupObjectForDraw(GetGfxDevice(), visible, *entry.material, entry.shader, visible.lodFade, 1.0f);
        const std::uint32_t hash = renderable.GetPropertiesHash();
        const bool hashChanged = previous == nullptr || hash != previousHash;
        previousHash = hash;
        if (hashChanged || eachAtOnce)
        {
            // Objects with their own property values (and draws that must keep the target's
            // depth order) are drawn alone.
            batcher.Flush();
            if (lost(entry))
                continue;
            binding = entry.material->SetShadowCollectorPassWithShader(entry.shader, receiver.subShaderIndex);
            if (lost(entry))
                continue;
            if (binding != nullptr)
                DrawNow(visible, entry.subsetIndex, *binding);
            previous = &item;
            continue;
        }
        if ((item.key >> 14) != (previous->key >> 14) || item.materialKey != previous->materialKey)
        {
            batcher.Flush();
            if (lost(entry))
                continue;
            binding = entry.material->SetShadowCollectorPassWithShader(entry.shader, receiver.subShaderIndex);
            if (lost(entry))
                continue;
        }
        previous = &item;
        if (binding != nullptr)
            BatchOrDraw(batcher, visible, entry.subsetIndex, *binding);
    }
    batcher.Flush();
    if (watch.Look())
        ended = ended || watch.CameraGone() || NamesDestroyedLight(&collectedLight, 1);
    return !ended;
}
} // namespace

RenderTexture* CollectShadowsForward(const ShadowCollectorInput& input, RenderTexture* shadowMap, const ActiveLight& light,
                                     const Matrix4x4f& worldToShadow)
{
    RenderLoop& loop = *input.loop;
    Camera& camera = loop.GetCamera();
    const RenderLoopHooks& hooks = GetRenderLoopHooks();
    GfxDevice& device = GetGfxDevice();
    const dynamic_array<CollectorItem> items = SortedCollectorItems(input, camera);

    RenderTexture* target = TargetWithUsableDepth(camera);
    const bool useTargetDepth = target != nullptr;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    RenderTexture* collected =
        pool != nullptr ? pool->GetTemporary(-1, -1, useTargetDepth ? kDepthFormatNone : kDepthFormat24, kRTFormatARGB32,
                                             0, TempRenderTexturePool::kReadWriteDefault, 1)
                        : nullptr;
    // A Create that fails reports, and the report's handler may destroy the texture: one that is
    // gone is not handed back.
    const std::int32_t collectedID = collected != nullptr ? collected->GetInstanceID() : 0;
    if (collected == nullptr || RenderTexture::EnsureCreated(collected) == nullptr)
    {
        if (collected != nullptr && IsAlive(collectedID, collected))
            pool->ReleaseTemporary(collected);
        ReleaseMap(shadowMap);
        return nullptr;
    }
    if (useTargetDepth)
    {
        RenderSurfaceHandle color = collected->GetColorSurface();
        RenderTexture::SetActiveSurfaces(1, &color, target->GetDepthSurface(), collected, 0, -1, 0);
    }
    else
        RenderTexture::SetActive(collected);

    const float white[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    if (useTargetDepth && !input.clearCamera)
    {
        device.Clear(kGfxClearColor, white, 1.0f, 0);
        device.MarkActiveSurfacesRestoreExpected();
    }
    else
        device.Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, white, 1.0f, 0);

    if (hooks.setupCamera != nullptr)
        hooks.setupCamera(camera, 0);
    // The constants carry the map's cascades when this code rendered it.
    if (hooks.setupShadowConstants != nullptr)
        hooks.setupShadowConstants(camera, input.activeLightIndex, shadowMap, worldToShadow, false);
    light.light->BindForwardShaderState(1.0f);
    device.SetViewMatrix(loop.GetWorldToCamera().GetPtr());
    device.SetInverseScale(1.0f);
    input.batcher->Flush();

    const bool collectedAll = DrawCollectorItems(input, items, useTargetDepth, light);

    ReleaseMap(shadowMap);
    if (!collectedAll)
    {
        pool->ReleaseTemporary(collected);
        return nullptr;
    }
    if (light.light->GetShadows() == kShadowsSoft && input.screenSpaceShadows)
    {
        const ShadowSettings settings = light.light->GetDrawnShadowSettings();
        collected = BlurScreenShadows(collected, camera.GetFar(), settings.m_Softness, settings.m_SoftnessFade);
    }
    return collected;
}
