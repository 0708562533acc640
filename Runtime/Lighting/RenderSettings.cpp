/*
 * Holds a scene's fog, ambient, halo, flare, skybox and spot cookie settings and brings them to
 * the renderer. Fog is pushed: a setter stores its field and ApplyFog writes gGlobalFogMode and
 * the device's built-in vectors. Lights pull: InitializeClass puts functions into the light
 * environment that look up the current settings at each call, so no pointer to a settings object
 * is kept there. Halo and flare setters also run the installed refresh for the lights.
 * AwakeAfterLoad applies the fog and global textures once loaded values are in place.
 */
#include "Runtime/Lighting/RenderSettings.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"

#include <algorithm>
#include <cmath>

namespace
{
// Indices of the fog values among the device's built-in vectors.
enum
{
    kBuiltinVectorFogStart = 73,
    kBuiltinVectorFogEnd = 74,
    kBuiltinVectorFogDensity = 75,
    kBuiltinVectorFogColor = 76,
};

// Fog that starts this far away reaches nothing a camera draws.
const float kNoFogStart = 10000.0f;
// Kept above the start so that a linear factor (end - distance) / (end - start) divides by 10000
// and not by zero. At distance 100 it is 1.99, which clamps to 1: no fog.
const float kNoFogEnd = 20000.0f;

LightHaloAndFlareRefresh gLightRefresh = nullptr;
// The default spot cookie, looked up again only while the reference does not resolve.
PPtr<Texture2D> gDefaultSpotCookie;

void SetFogVector(float (&vector)[4], float x, float y, float z, float w)
{
    vector[0] = x;
    vector[1] = y;
    vector[2] = z;
    vector[3] = w;
}

// The texture of the ID among loaded objects only.
Texture2D* LoadedTexture2D(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    // An ID can belong to an object of another class, which the static cast alone would not
    // notice.
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture2D) ? static_cast<Texture2D*>(object)
                                                                               : nullptr;
}

// The built-in soft spot texture, looked up by name while the cached reference does not resolve.
Texture2D* BuiltinSpotCookie()
{
    Object* fallback = InstanceIDToObjectOfClass(gDefaultSpotCookie.GetInstanceID(), ClassID::Texture2D);
    if (fallback == nullptr)
    {
        // A result of the wrong class counts as not found. Null is stored as well, and the next
        // call then searches again.
        fallback = ResourceManager::FindBuiltinResource(ClassID::Texture2D, "Soft.psd");
        if (fallback != nullptr && !fallback->IsDerivedFromClass(ClassID::Texture2D))
            fallback = nullptr;
        gDefaultSpotCookie = fallback;
    }
    return static_cast<Texture2D*>(fallback);
}

// What lights read of the scene's settings; without settings in the scene, the values lights use
// when nothing is installed.
ColorRGBA EnvironmentAmbient()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetAmbientLight() : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
}

Texture* EnvironmentSpotCookie(bool load)
{
    const RenderSettings* settings = GetRenderSettings();
    if (settings == nullptr)
        return nullptr;
    // Neither branch falls back to the built-in texture; that one has its own entry in the
    // environment. Without load, a cookie that is not in memory comes back as null.
    return load ? settings->GetStoredSpotCookie() : LoadedTexture2D(settings->GetSpotCookieReference().GetInstanceID());
}

Texture* EnvironmentBuiltinSpotTexture(bool load)
{
    // Without load this stays null until BuiltinSpotCookie has filled the cached reference.
    return load ? BuiltinSpotCookie() : LoadedTexture2D(gDefaultSpotCookie.GetInstanceID());
}

float EnvironmentHaloStrength()
{
    const RenderSettings* settings = GetRenderSettings();
    // The 1 applies only when there is no settings object; one that has been reset gives 0.5.
    return settings != nullptr ? settings->GetHaloStrength() : 1.0f;
}

float EnvironmentFlareStrength()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFlareStrength() : 1.0f;
}

float EnvironmentFlareFadeSpeed()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr ? settings->GetFlareFadeSpeed() : 3.0f;
}

float ClampToUnit(float value)
{
    // NaN goes to 0 too: stored values past this point are always in range.
    return value >= 1.0f ? 1.0f : (value > 0.0f ? value : 0.0f);
}
} // namespace

int CurrentFogMode()
{
    // ApplyFog stores kFogDisabled here while fog is off, so this can differ from the mode kept in
    // the settings.
    return gGlobalFogMode;
}

RenderSettings::RenderSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
}

RenderSettings* GetRenderSettings()
{
    // The slot may be empty or hold something of another class; both give null, and callers have
    // to expect it.
    Object* manager = GetManagerFromContext(kRenderSettingsSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::RenderSettings)
               ? static_cast<RenderSettings*>(manager)
               : nullptr;
}

void SetLightHaloAndFlareRefresh(LightHaloAndFlareRefresh refresh)
{
    gLightRefresh = refresh;
}

void RenderSettings::InitializeClass()
{
    RegisterRenamedField("RenderSettings", "m_Ambient", "m_AmbientLight");
    // The halo and flare managers' entries stay as they are.
    LightEnvironment environment = GetLightEnvironment();
    // All six entries are set together, which lets CleanupClass judge them by the first one.
    environment.ambientLight = &EnvironmentAmbient;
    environment.spotCookie = &EnvironmentSpotCookie;
    environment.builtinSpotTexture = &EnvironmentBuiltinSpotTexture;
    environment.haloStrength = &EnvironmentHaloStrength;
    environment.flareStrength = &EnvironmentFlareStrength;
    environment.flareFadeSpeed = &EnvironmentFlareFadeSpeed;
    SetLightEnvironment(&environment);
}

void RenderSettings::CleanupClass()
{
    LightEnvironment environment = GetLightEnvironment();
    // The ambient entry stands for all six. If another function has taken its place since, the
    // environment is left as it is.
    if (environment.ambientLight == &EnvironmentAmbient)
    {
        environment.ambientLight = nullptr;
        environment.spotCookie = nullptr;
        environment.builtinSpotTexture = nullptr;
        environment.haloStrength = nullptr;
        environment.flareStrength = nullptr;
        environment.flareFadeSpeed = nullptr;
        SetLightEnvironment(&environment);
    }
    gDefaultSpotCookie = PPtr<Texture2D>();
}

void RenderSettings::Reset()
{
    // The skybox, halo texture and cookie references keep their values, and the device sees none
    // of these defaults until ApplyFog runs.
    LevelGameManager::Reset();
    m_Fog = false;
    m_FogMode = kFogExp2;
    m_FogColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    m_FogDensity = 0.01f;
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_AmbientLight = ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f);
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
}

void RenderSettings::CheckConsistency()
{
    LevelGameManager::CheckConsistency();
    // The setters do not clamp: a density of 1.7 set by a script stays 1.7 until this check makes
    // it 1.
    m_FogDensity = ClampToUnit(m_FogDensity);
    m_HaloStrength = ClampToUnit(m_HaloStrength);
}

void RenderSettings::ApplyFog()
{
    const int mode = m_Fog ? m_FogMode : kFogDisabled;
    // Stored before the device check, so the mode is right even while no device exists. m_FogMode
    // is not changed, so switching fog on again brings the chosen mode back.
    gGlobalFogMode = mode;
    if (!IsGfxDeviceCreated())
        return;
    // These values stand for no fog in each mode: density 0 for the exponential ones, far
    // distances for the linear one.
    float density = 0.0f, start = kNoFogStart, end = kNoFogEnd;
    if (mode != kFogDisabled)
    {
        density = m_FogDensity;
        start = m_LinearFogStart;
        end = m_LinearFogEnd;
    }
    float(*vectors)[4] = GetGfxDevice().GetBuiltinValues().vectors;
    // Each number fills all four components, so a shader can read it from whichever one it likes.
    // The colour below is written even with fog off.
    SetFogVector(vectors[kBuiltinVectorFogStart], start, start, start, start);
    SetFogVector(vectors[kBuiltinVectorFogEnd], end, end, end, end);
    SetFogVector(vectors[kBuiltinVectorFogDensity], density, density, density, density);
    const ColorRGBA color = ColorToActiveSpace(m_FogColor);
    SetFogVector(vectors[kBuiltinVectorFogColor], color.r, color.g, color.b, color.a);
}

void RenderSettings::SetupAmbient()
{
    if (!IsGfxDeviceCreated())
        return;
    const ColorRGBA color = ColorToActiveSpace(m_AmbientLight);
    // The device gets half the colour, alpha included: a converted grey of 0.2 with alpha 1 is
    // sent as 0.1 with alpha 0.5.
    const float ambient[4] = {color.r * 0.5f, color.g * 0.5f, color.b * 0.5f, color.a * 0.5f};
    GetGfxDevice().SetAmbient(ambient);
}

float RenderSettings::CalculateFogAmount(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    // Squared exponential fog: density 0.01 at distance 100 gives 1, and 1 - exp(-1) is about
    // 0.63. At distance 300 it is already above 0.999.
    const float scaled = m_FogDensity * distance;
    return 1.0f - std::exp(-(scaled * scaled));
}

Texture2D* RenderSettings::GetStoredSpotCookie() const
{
    return static_cast<Texture2D*>(InstanceIDToObjectOfClass(m_SpotCookie.GetInstanceID(), ClassID::Texture2D));
}

Texture2D* RenderSettings::GetSpotCookie() const
{
    // May load the stored cookie, and falls back to the built-in one when it does not resolve.
    // FindSpotCookie keeps the same order but takes only textures already in memory.
    if (Texture2D* cookie = GetStoredSpotCookie())
        return cookie;
    return BuiltinSpotCookie();
}

Texture2D* RenderSettings::FindSpotCookie() const
{
    if (Texture2D* cookie = LoadedTexture2D(m_SpotCookie.GetInstanceID()))
        return cookie;
    return LoadedTexture2D(gDefaultSpotCookie.GetInstanceID());
}

PPtr<Material> RenderSettings::GetSkyboxMaterial() const
{
    // A reference that no longer resolves is returned as an empty one, so callers need not tell a
    // lost material from one that was never set.
    return InstanceIDToObjectOfClass(m_SkyboxMaterial.GetInstanceID(), ClassID::Material) != nullptr ? m_SkyboxMaterial
                                                                                                    : PPtr<Material>();
}

void RenderSettings::UpdateAllLightHalosAndFlares()
{
    // Until a refresh is installed, the halo and flare setters only store their value.
    if (gLightRefresh == nullptr)
        return;
    // The IDs are collected before the first refresh, so lights created or destroyed by it do not
    // disturb the loop.
    dynamic_array<std::int32_t> lights(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Light, &lights, false);
    // A refresh may destroy objects: every light is looked up again by its ID.
    for (std::int32_t id : lights)
        if (Object* light = InstanceIDToObjectOfClass(id, ClassID::Light))
            gLightRefresh(*light);
}

void RenderSettings::AwakeAfterLoad(int awakeMode)
{
    LevelGameManager::AwakeAfterLoad(awakeMode);
    ShaderPropertySheet* globals = GetGlobalProperties();
    // Without a global sheet both textures are skipped, but fog and the lights are still handled.
    if (globals != nullptr)
        globals->SetTexture(FastPropertyName("_LightTextureB0"), GetBuiltinAttenuationTexture());
    ApplyFog();
    if (globals != nullptr)
    {
        Object* halo = InstanceIDToObjectOfClass(m_HaloTexture.GetInstanceID(), ClassID::Texture2D);
        // With no halo texture set, or one that does not resolve, the built-in radial falloff
        // takes its place.
        Texture* falloff = halo != nullptr ? static_cast<Texture*>(static_cast<Texture2D*>(halo))
                                           : GetBuiltinRadialFalloffTexture();
        globals->SetTexture(FastPropertyName("_HaloFalloff"), falloff);
    }
    if (IsGfxDeviceCreated())
        GetGfxDevice().DisableLights(0);
    // With the lowest bit of awakeMode set, the lights are not refreshed here.
    if ((awakeMode & 1) == 0)
        UpdateAllLightHalosAndFlares();
}

void RenderSettings::SetUseFog(bool fog)
{
    // Only the switch changes; mode, density and distances stay stored for the next time fog is
    // turned on.
    m_Fog = fog;
    ApplyFog();
}

void RenderSettings::SetFogMode(int mode)
{
    m_FogMode = mode;
    ApplyFog();
}

void RenderSettings::SetFogColor(const ColorRGBA& color)
{
    m_FogColor = color;
    ApplyFog();
}

void RenderSettings::SetFogDensity(float density)
{
    m_FogDensity = density;
    ApplyFog();
}

void RenderSettings::SetLinearFogStart(float start)
{
    m_LinearFogStart = start;
    ApplyFog();
}

void RenderSettings::SetLinearFogEnd(float end)
{
    m_LinearFogEnd = end;
    ApplyFog();
}

void RenderSettings::SetAmbientLight(const ColorRGBA& color)
{
    m_AmbientLight = color;
    ApplyFog();
}

void RenderSettings::SetHaloStrength(float strength)
{
    // The new strength has to be stored first, because a refresh that asks the light environment
    // reads it from this object.
    m_HaloStrength = strength;
    UpdateAllLightHalosAndFlares();
}

void RenderSettings::SetFlareStrength(float strength)
{
    m_FlareStrength = strength;
    UpdateAllLightHalosAndFlares();
}

void RenderSettings::SetFlareFadeSpeed(float speed)
{
    m_FlareFadeSpeed = speed;
    UpdateAllLightHalosAndFlares();
}

template <typename TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    LevelGameManager::Transfer(transfer);
    transfer.Transfer(m_Fog, "m_Fog", 0x800);
    // Pads after the bool, before the colour that follows. As the calls set the order of the
    // stored fields, moving one changes the layout.
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor", 0x800);
    transfer.Transfer(m_FogMode, "m_FogMode", 0x800);
    transfer.Transfer(m_FogDensity, "m_FogDensity", 0x800);
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart", 0x800);
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd", 0x800);
    transfer.Transfer(m_AmbientLight, "m_AmbientLight", 0x800);
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial", 0x800);
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(RenderSettings)

Object* ProduceRenderSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(RenderSettings, label)(label, mode);
}
