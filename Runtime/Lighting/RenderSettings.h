#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Textures/Classes/Texture2D.h"

class Material;

// Fog modes as the device and the shaders see them; 0 while fog is off.
enum FogMode : int
{
    kFogDisabled = 0,
    kFogLinear = 1,
    kFogExp = 2,
    kFogExp2 = 3,
};

// The mode last applied by a scene's render settings (0 while fog is off): the material passes
// pick their fog variant by it.
int CurrentFogMode();

// The scene's fog, ambient light, halo and flare settings, its sky material, the halo falloff
// texture and the default spot cookie (class 104, manager slot 18). Fog reaches the device's
// built-in values on every awake and every fog setter; ambient light reaches the device when the
// render loops ask for it. Main thread only.
class RenderSettings : public LevelGameManager
{
public:
    RenderSettings(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::RenderSettings; }
    static constexpr int kClassID = ClassID::RenderSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;
    // Brings fog density and halo strength into [0, 1].
    void CheckConsistency() override;
    void Reset() override;

    // Writes the fog state into the device's built-in values and records the mode.
    void ApplyFog();
    // Hands the ambient colour to the device (in the active colour space, halved).
    void SetupAmbient();
    // The fog amount at a view distance, in [0, 1): the squared-exponential curve in every mode.
    float CalculateFogAmount(float distance) const;
    // The stored cookie, or the built-in "Soft.psd" texture when it does not resolve.
    Texture2D* GetSpotCookie() const;
    // The stored cookie when it resolves to a texture, else null.
    Texture2D* GetStoredSpotCookie() const;
    // What GetSpotCookie answers, among loaded textures only (loading may report): for draws.
    Texture2D* FindSpotCookie() const;
    // Re-applies halo and flare settings to every light.
    void UpdateAllLightHalosAndFlares();

    bool GetUseFog() const { return m_Fog; }
    int GetFogMode() const { return m_FogMode; }
    const ColorRGBA& GetFogColor() const { return m_FogColor; }
    float GetFogDensity() const { return m_FogDensity; }
    float GetLinearFogStart() const { return m_LinearFogStart; }
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    const ColorRGBA& GetAmbientLight() const { return m_AmbientLight; }
    float GetHaloStrength() const { return m_HaloStrength; }
    float GetFlareStrength() const { return m_FlareStrength; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    PPtr<Material> GetSkyboxMaterialReference() const { return m_SkyboxMaterial; }
    // The sky material when the reference resolves to a material, else null.
    PPtr<Material> GetSkyboxMaterial() const;
    PPtr<Texture2D> GetHaloTexture() const { return m_HaloTexture; }
    void SetHaloTexture(PPtr<Texture2D> texture) { m_HaloTexture = texture; }
    PPtr<Texture2D> GetSpotCookieReference() const { return m_SpotCookie; }
    void SetSpotCookie(PPtr<Texture2D> texture) { m_SpotCookie = texture; }

    // Setters store without clamping, then update what depends on the value.
    void SetUseFog(bool fog);
    void SetFogMode(int mode);
    void SetFogColor(const ColorRGBA& color);
    void SetFogDensity(float density);
    void SetLinearFogStart(float start);
    void SetLinearFogEnd(float end);
    // Ambient itself reaches the device at the next SetupAmbient.
    void SetAmbientLight(const ColorRGBA& color);
    void SetHaloStrength(float strength);
    void SetFlareStrength(float strength);
    void SetFlareFadeSpeed(float speed);
    void SetSkyboxMaterial(PPtr<Material> material) { m_SkyboxMaterial = material; }

    // Class callbacks: the former field name and the lights' view of these settings (ambient,
    // spot cookies, halo and flare values); the clean-up removes that view and forgets the cached
    // default cookie.
    static void InitializeClass();
    static void CleanupClass();

private:
    ColorRGBA m_AmbientLight{0.2f, 0.2f, 0.2f, 1.0f};
    float m_HaloStrength = 0.5f;
    float m_FlareStrength = 1.0f;
    float m_FlareFadeSpeed = 3.0f;
    bool m_Fog = false;
    int m_FogMode = kFogExp2;
    ColorRGBA m_FogColor{0.5f, 0.5f, 0.5f, 1.0f};
    float m_LinearFogStart = 0.0f;
    float m_LinearFogEnd = 300.0f;
    float m_FogDensity = 0.01f;
    PPtr<Texture2D> m_SpotCookie;
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Material> m_SkyboxMaterial;
};

Object* ProduceRenderSettings(MemoryLabel label, ObjectCreationMode mode);

// The manager in slot 18, or null.
RenderSettings* GetRenderSettings();

// What the light class does when the halo or flare settings change: refresh one light's halo,
// then its flare. Until the light class installs it, a settings change touches no light.
typedef void (*LightHaloAndFlareRefresh)(Object& light);
void SetLightHaloAndFlareRefresh(LightHaloAndFlareRefresh refresh);
