/*
 * Adapts the shadow, light, quality, lightmap and probe code to the function table that camera
 * culling calls. The shadow record built for a view travels as an opaque pointer into the
 * active-light search, and the light table made there is what the per-object and shadow-caster
 * hooks index into. Both records are allocated here, so each must come back through its matching
 * release hook, which frees it under the same memory label. The settings hooks read the current
 * settings objects and answer off or zero when there is none.
 */
#include "Runtime/Lighting/LightCullingHooks.h"

#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

#include <vector>

namespace
{
void* HookedSetupShadowCulling(Camera& camera, const Vector3f& cameraPosition, CullingOutput& output)
{
    ShadowCullData* data = MORVO_NEW(ShadowCullData, kMemCulling)();
    BuildShadowCullData(camera, cameraPosition, &output, *data);
    return data;
}

void HookedReleaseShadowCulling(void* record)
{
    // The culling side holds the record as an untyped pointer, so this cast must name the type
    // HookedSetupShadowCulling allocated; otherwise the wrong destructor would run.
    MORVO_DELETE(static_cast<ShadowCullData*>(record), kMemCulling);
}

ActiveLights* HookedFindActiveLights(void* shadowCulling, const CullingInput& input)
{
    ActiveLights* lights = MORVO_NEW(ActiveLights, kMemCulling)();
    // These parameters start with the quality level's shadow distance, which stays in force when
    // the view has no shadow record.
    LightCullingParameters parameters = LightCullingParametersFromInput(input);
    // The camera's own view of shadows, when its cull made one: its shadow distance is limited by
    // the far clip, and a stable fit fades shadows over its sphere.
    if (const ShadowCullData* data = static_cast<const ShadowCullData*>(shadowCulling))
    {
        parameters.shadowDistance = data->shadowDistance;
        parameters.useShadowFadeSphere = data->useShadowFadeSphere;
        parameters.shadowFadeCenter = data->shadowFadeCenter;
        parameters.shadowFadeRadius = data->shadowFadeRadius;
    }
    CullLights(parameters, *lights);
    return lights;
}

void HookedReleaseActiveLights(ActiveLights* lights)
{
    MORVO_DELETE(lights, kMemCulling);
}

void HookedCullObjectLights(const ActiveLights& lights, const VisibleEntry& entry, int rendererType,
                      std::uint32_t layerMaskBit, bool lightmapped, bool dualLightmaps,
                      dynamic_array<std::uint32_t>& indices)
{
    LightObjectInputs object;
    object.worldBounds = entry.worldAABB;
    object.localBounds = entry.localAABB;
    object.worldMatrix = entry.worldMatrix;
    object.inverseScale = entry.inverseScale;
    object.renderableKind = rendererType;
    object.layerMask = layerMaskBit;
    // A lightmapped object already holds the light of auto-mode lights in its lightmap;
    // GatherObjectLights skips them for it unless dual lightmaps are in use.
    object.excludeAutoBaked = lightmapped;
    object.dualLightmaps = dualLightmaps;
    // GatherObjectLights fills a vector of signed indices while the caller's array is unsigned, so
    // the result is copied over. It is appended: entries already in the caller's array stay.
    std::vector<int> found;
    GatherObjectLights(lights, object, found);
    for (int index : found)
        indices.push_back(static_cast<std::uint32_t>(index));
}

// A light casts shadows in this view when it has a shadow type and the view lets it.
void HookedCollectShadowCasterLights(ActiveLights& lights, dynamic_array<std::uint32_t>& indices)
{
    for (std::size_t i = 0; i < lights.lights.size(); ++i)
    {
        const ActiveLight& active = lights.lights[i];
        // The entry's flag holds the view's verdict and GetShadows the light's own setting.
        // Directional entries carry the flag in each view, so for them the setting is what
        // decides.
        if (active.light != nullptr && active.castsShadows && active.light->GetShadows() != kShadowsNone)
            indices.push_back(static_cast<std::uint32_t>(i));
    }
}

bool HookedQualityShadowsEnabled()
{
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr && quality->GetCurrent().shadows != 0;
}

int HookedLightmapsMode()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? settings->GetLightmapsMode() : 0;
}

bool HookedUseDualLightmapsInForward()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr && settings->GetUseDualLightmapsInForward();
}

int HookedLightProbeCount()
{
    const LightProbes* probes = GetSceneLightProbes();
    return probes != nullptr ? probes->GetProbeCount() : 0;
}
} // namespace

LightCullingParameters LightCullingParametersFromInput(const CullingInput& input)
{
    LightCullingParameters parameters;
    parameters.planeCount = input.planeCount;
    for (int i = 0; i < input.planeCount; ++i)
        parameters.planes[i] = input.planes[i];
    parameters.position = input.eyePosition;
    // The near and far planes are read only when the input has enough planes to include the far
    // one; with fewer, the direction and distances keep their defaults.
    if (input.planeCount > kPlaneFrustumFar)
    {
        parameters.viewDirection = input.planes[kPlaneFrustumNear].normal;
        // The near plane's normal points into the view and the eye lies behind it, so the signed
        // distance is negated: -0.3 gives a near distance of 0.3. The far plane faces back to the
        // eye, so its distance is already positive.
        parameters.nearDistance = -input.planes[kPlaneFrustumNear].GetDistanceToPoint(input.eyePosition);
        parameters.farDistance = input.planes[kPlaneFrustumFar].GetDistanceToPoint(input.eyePosition);
    }
    parameters.cullingMask = input.cullingMask;
    const QualitySettings* quality = QualitySettings::Get();
    parameters.shadowDistance = quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
    parameters.worldToClip = input.worldToClip;
    return parameters;
}

void InstallCullingLightHooks()
{
    CullingLightHooks hooks;
    hooks.setupShadowCulling = &HookedSetupShadowCulling;
    hooks.releaseShadowCulling = &HookedReleaseShadowCulling;
    hooks.findActiveLights = &HookedFindActiveLights;
    hooks.loadLightTextures = &LoadLightTextures;
    hooks.releaseActiveLights = &HookedReleaseActiveLights;
    hooks.cullObjectLights = &HookedCullObjectLights;
    hooks.collectShadowCasterLights = &HookedCollectShadowCasterLights;
    hooks.qualityShadowsEnabled = &HookedQualityShadowsEnabled;
    hooks.lightmapsMode = &HookedLightmapsMode;
    hooks.useDualLightmapsInForward = &HookedUseDualLightmapsInForward;
    hooks.lightProbeCount = &HookedLightProbeCount;
    SetCullingLightHooks(&hooks);
}

void RemoveCullingLightHooks()
{
    SetCullingLightHooks(nullptr);
}
