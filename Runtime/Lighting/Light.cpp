/*
 * Turns a light's stored settings into the values that drawing reads, and keeps its halo and flare
 * registered through the hooks of the light environment. A change to a lighting value ends in
 * UpdateDerivedValues, which loads the textures first, then picks texture, matrix kind and keyword
 * together, then computes colour and spot values and refreshes halo and flare. Drawing takes the
 * results as a cookie matrix, a shader keyword, global shader values or a cached vertex light
 * record. A load or an error report can run script code that destroys the light, so instance IDs
 * are noted beforehand and the light is checked before more of it is read.
 */
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightCullingHooks.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/LightEnvironment.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialization/BitField.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Textures/Classes/BuiltinTextures.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kBuiltinVectorLightColor = 34; // _LightColor0
constexpr int kCubemapClassID = 89;

// Stored reference types: the texture base and the flare asset name themselves in the type tree,
// which the classes' own reference types do not.
struct StoredCookieReference
{
    static const char* GetPPtrTypeString() { return "PPtr<Texture>"; }
};
struct StoredFlareReference
{
    static const char* GetPPtrTypeString() { return "PPtr<Flare>"; }
};

// Runs the transfer on a temporary reference of the stored type that carries the same instance ID.
// The copy back at the end is what brings an ID that was read into the real reference.
template <typename Stored, typename T, typename TransferFunction>
void TransferReferenceAs(TransferFunction& transfer, PPtr<T>& reference, const char* name)
{
    PPtr<Stored> stored(reference.GetInstanceID());
    transfer.Transfer(stored, name);
    reference.SetInstanceID(stored.GetInstanceID());
}

// Limits written so that NaN takes the fallback instead of passing both comparisons.
float ClampOr(float value, float low, float high, float fallback)
{
    if (std::isnan(value))
        return fallback;
    return std::min(std::max(value, low), high);
}

// The limits the consistency check keeps the stored shadow values in.
void ClampShadowSettings(ShadowSettings& shadows)
{
    // A bias of 12 becomes 10, while NaN becomes 0.05 and not one of the limits.
    shadows.m_Bias = ClampOr(shadows.m_Bias, 0.0f, 10.0f, 0.05f);
    shadows.m_Softness = ClampOr(shadows.m_Softness, 1.0f, 8.0f, 4.0f);
    shadows.m_SoftnessFade = ClampOr(shadows.m_SoftnessFade, 0.1f, 5.0f, 1.0f);
}

// The cast is unchecked: it relies on InitializeClass registering this callback for the Light
// class only.
void OnLightTransformChanged(Object* receiver, int, MessageData&)
{
    static_cast<Light*>(receiver)->TransformChanged();
}

// May load the object, and a load may report and so destroy a light. Callers that go on reading
// their light have to check that it lives; LoadedTexture is the variant that looks among loaded
// objects.
Texture* TextureOfInstanceID(std::int32_t instanceID)
{
    return static_cast<Texture*>(InstanceIDToObjectOfClass(instanceID, ClassID::Texture));
}

// The texture of the ID among loaded objects only.
Texture* LoadedTexture(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = FindObjectByInstanceID(instanceID);
    // The ID may name any kind of object, so the class is checked before the cast.
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture) ? static_cast<Texture*>(object) : nullptr;
}

// A cube map for point lights, a flat texture for the others.
Texture* CookieFittingType(Texture* cookie, int lightType)
{
    if (cookie == nullptr)
        return nullptr;
    const bool isCubemap = cookie->GetClassIDVirtual() == kCubemapClassID;
    // Both sides must agree: a cube map on a point light and a flat texture on a spot light pass,
    // a cube map on a spot light gives null.
    return isCubemap == (lightType == kLightPoint) ? cookie : nullptr;
}

// Zero stands for no texture in m_LightTexture, which the readers of that field test for.
std::int32_t InstanceIDOrZero(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Compared with the ID noted when a halo was added, to tell whether a handle still belongs to the
// current manager. Zero when the hook is not set.
std::int32_t CurrentHaloManagerID()
{
    const LightEnvironment& environment = GetLightEnvironment();
    return environment.haloManagerID != nullptr ? environment.haloManagerID() : 0;
}

// The unit matrix with a scale on the diagonal.
Matrix4x4f ScaleMatrix(float x, float y, float z)
{
    Matrix4x4f m;
    m.SetScale(Vector3f(x, y, z));
    return m;
}

// After a step that may report (a load, a consistency check): the report runs the script's log
// handler, which may destroy the light. True while it lives (one without an instance ID is beyond
// any script's reach).
bool StillAlive(std::int32_t instanceID, const Light& light)
{
    return instanceID == 0 || IsAlive(instanceID, &light);
}

bool ConsistentAndAlive(Light& light)
{
    // Read before the check, because afterwards the light may no longer exist to be asked.
    const std::int32_t instanceID = light.GetInstanceID();
    light.CheckConsistency();
    return StillAlive(instanceID, light);
}
} // namespace

// Makes the falloff 1 / (1 + 25) at the full range whatever the range is. For range 10 the factor
// is 0.25, and 10 * 10 * 0.25 = 25.
float CalculateQuadraticAttenuation(float range)
{
    return 25.0f / (range * range);
}


// With x as squared distance over squared range this is the curve of AttenuateDistanceSquared, but
// faded linearly to zero between 0.64 (80% of the range) and 1. For x = 0.82 the curve gives 1 /
// 21.5 = 0.0465 and the fade halves it to about 0.023.
float LightAttenuationForTexture(float x)
{
    float attenuation = 1.0f / (1.0f + 25.0f * x);
    if (x > 1.0f)
        return 0.0f;
    if (x >= 0.64f)
        attenuation *= 1.0f - (x - 0.64f) / 0.36f;
    return attenuation;
}

// Values pass through as they are; the limits are applied later by the light's CheckConsistency.
template <typename TransferFunction>
void ShadowSettings::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_Type, "m_Type", 0x800);
    transfer.Transfer(m_Resolution, "m_Resolution");
    transfer.Transfer(m_Strength, "m_Strength");
    transfer.Transfer(m_Bias, "m_Bias");
    transfer.Transfer(m_Softness, "m_Softness");
    transfer.Transfer(m_SoftnessFade, "m_SoftnessFade");
}

Light::Light(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    // With the identity, GetForward gives +z until a transform has been cached.
    m_WorldToLocal.SetIdentity();
    m_ListNode.owner = this;
    UpdateSpotValues();
}

// Repeats the cleanup of LeaveActiveState for a light destroyed while still active. After a
// regular leave the handles are already 0 and -1, so neither halo nor flare is removed twice.
Light::~Light()
{
    GetLightManager().RemoveLight(*this);
    DeleteHalo();
    const LightEnvironment& environment = GetLightEnvironment();
    if (m_FlareHandle != -1 && environment.removeFlare != nullptr)
        environment.removeFlare(m_FlareHandle);
}

void Light::InitializeClass()
{
    RegisterMessageCallback(ClassID::Light, kOnTransformChanged, &OnLightTransformChanged, kMessageParameterInt);
    // From now on camera culls find the lights.
    InstallCullingLightHooks();
}

// Cookie and flare references keep their values. Of the derived values only the spot ones are
// recomputed here; texture and final colour wait for the next UpdateDerivedValues.
void Light::Reset()
{
    Behaviour::Reset();
    m_Type = kLightPoint;
    m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    m_Shadows = ShadowSettings();
    m_DrawHalo = false;
    m_RenderMode = kLightRenderModeAuto;
    m_CullingMask = 0xFFFFFFFFu;
    m_Lightmapping = kLightmappingAuto;
    UpdateSpotValues();
}

Texture* Light::GetCookie() const
{
    return TextureOfInstanceID(m_Cookie.GetInstanceID());
}

Texture* Light::GetFittingCookie() const
{
    return CookieFittingType(GetCookie(), m_Type);
}

// Unlike GetFittingCookie this does not load, so it can be used in the middle of a derivation
// without risking the light.
Texture* Light::FindFittingCookie() const
{
    return CookieFittingType(LoadedTexture(m_Cookie.GetInstanceID()), m_Type);
}

// Drops a cookie that does not suit the light type and brings the numbers into their limits. The
// light may be gone on return, so a caller that continues goes through ConsistentAndAlive.
void Light::CheckConsistency()
{
    Behaviour::CheckConsistency();
    if (!m_Cookie.IsNull())
    {
        // A reference that names something other than a texture (damaged data) goes like a cookie
        // of the wrong kind; one that cannot be resolved now is kept. Resolving it may load, and a
        // load that reports may destroy the light: then nothing more of it is read.
        const std::int32_t instanceID = GetInstanceID();
        // Called for its loading alone. The object is looked up again below, once the light is
        // known to have survived.
        InstanceIDToObject(m_Cookie.GetInstanceID());
        if (!StillAlive(instanceID, *this))
            return;
        Object* object = FindObjectByInstanceID(m_Cookie.GetInstanceID());
        if (object != nullptr)
        {
            const bool isTexture = object->IsDerivedFromClass(ClassID::Texture);
            const bool isCubemap = object->GetClassIDVirtual() == kCubemapClassID;
            if (!isTexture || (m_Type == kLightPoint ? !isCubemap : isCubemap))
                m_Cookie = 0;
        }
    }
    // Only noted here, so that the limits below are applied before the report is made.
    bool notSquare = false;
    if (m_Type == kLightSpot)
    {
        Texture* cookie = LoadedTexture(m_Cookie.GetInstanceID());
        // A loaded 256 by 128 cookie is dropped from a spot light; one that is not loaded cannot
        // be measured and stays.
        notSquare = cookie != nullptr && cookie->GetDataWidth() != cookie->GetDataHeight();
        if (notSquare)
            m_Cookie = 0;
    }
    // NaN is tested first because std::max(NaN, 0.0f) returns NaN. There is no upper limit.
    m_Range = std::isnan(m_Range) ? 0.0f : std::max(m_Range, 0.0f);
    // Keeps the half angle between 0.5 and 89.5 degrees, where neither the sine nor the cosine
    // that UpdateSpotValues divides by is zero.
    m_SpotAngle = ClampOr(m_SpotAngle, 1.0f, 179.0f, 30.0f);
    m_CookieSize = std::isnan(m_CookieSize) ? 10.0f : std::max(m_CookieSize, 0.0f);
    ClampShadowSettings(m_Shadows);
    // Last: the report runs the script's log handler, which may destroy the light.
    if (notSquare)
        ReportLogEntry("Spotlight cookies must be square (width and height must be equal)", 0, __FILE__, __LINE__,
                       kLogModeError, GetInstanceID());
}

void Light::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    if ((awakeMode & 1) == 0 && IsActiveForEffects())
    {
        // Comes before halo and flare because both are placed at the cached world position.
        CacheTransform();
        UpdateHalo();
        UpdateFlare();
    }
    m_VertexRecordCurrent = false;
    // Runs for inactive lights too, so their derived values are ready. It refreshes the flare
    // again, now with the new final colour. It stays last since its loads may destroy the light.
    UpdateDerivedValues();
}

void Light::EnterActiveState()
{
    // Must come first: the transform may have moved while the light was inactive, and halo and
    // flare read the cached position.
    CacheTransform();
    GetLightManager().AddLight(*this);
    UpdateHalo();
    UpdateFlare();
}

void Light::LeaveActiveState()
{
    GetLightManager().RemoveLight(*this);
    DeleteHalo();
    const LightEnvironment& environment = GetLightEnvironment();
    if (m_FlareHandle != -1 && environment.removeFlare != nullptr)
        environment.removeFlare(m_FlareHandle);
    // Forgotten even when there is no hook to remove it, so the next activation asks for a new
    // handle.
    m_FlareHandle = -1;
}

void Light::TransformChanged()
{
    // Done for inactive lights as well, because EnterActiveState caches the new transform without
    // marking the record as out of date.
    m_VertexRecordCurrent = false;
    if (IsInActiveState())
    {
        CacheTransform();
        // Last: a load of the derivation may destroy the light.
        UpdateDerivedValues();
    }
}

Transform* Light::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

// Takes position and rotation only, so the scale of the game object does not reach the light
// matrix. Without a transform the earlier values stay.
void Light::CacheTransform()
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    transform->GetPositionAndRotation(position, rotation);
    m_WorldToLocal.SetInverseTR(position, rotation);
    m_WorldPosition = position;
}

Vector3f Light::GetForward() const
{
    // The third row of the inverse rotation is the rotated +z axis.
    return Vector3f(m_WorldToLocal.Get(2, 0), m_WorldToLocal.Get(2, 1), m_WorldToLocal.Get(2, 2));
}

// Asks the component and its game object directly. A true result also guarantees the game object
// that UpdateHalo and UpdateFlare use without a null check.
bool Light::IsActiveForEffects() const
{
    GameObject* gameObject = GetGameObject();
    return GetEnabled() && gameObject != nullptr && gameObject->IsActive();
}

void Light::UpdateSpotValues()
{
    // Half the cone angle in radians. For 30 degrees this is 0.2618, giving a cotangent of about
    // 3.73 and an inverse cosine of about 1.035.
    const float half = m_SpotAngle * 0.5f / 360.0f * 2.0f * kPI;
    m_CotanHalfSpotAngle = std::cos(half) / std::sin(half);
    m_InvCosHalfSpotAngle = 1.0f / std::cos(half);
}

// Derives everything again when the chosen texture can no longer be found or loaded. The light may
// be destroyed by this call.
void Light::RefreshLightTexture()
{
    if (m_LightTexture == 0)
        return;
    const std::int32_t instanceID = GetInstanceID();
    // Loading it again may report, and the report's handler may destroy the light.
    if (TextureOfInstanceID(m_LightTexture) == nullptr && StillAlive(instanceID, *this))
        UpdateDerivedValues();
}

// The variant without a load: it picks texture, matrix kind and keyword again and leaves colour,
// halo and flare alone.
void Light::RefreshLightTextureFromLoaded()
{
    if (m_LightTexture != 0 && FindObjectByInstanceID(m_LightTexture) == nullptr)
        DeriveLightTexture();
}

// False means the light was destroyed during a load, and the caller must not touch it any more.
bool Light::UpdateDerivedValues()
{
    if (!LoadDerivationTextures())
        return false;
    DeriveLightTexture();
    // The colour is converted first and then scaled, so the intensity itself does not go through
    // the colour space conversion. This has to precede UpdateFlare, which passes the final colour
    // on.
    m_FinalColor = ColorToActiveSpace(m_Color) * m_Intensity;
    UpdateSpotValues();
    UpdateHalo();
    UpdateFlare();
    return true;
}

// Only brings the textures into memory and drops the results; DeriveLightTexture then finds them
// among the loaded objects. False when the light did not survive.
bool Light::LoadDerivationTextures()
{
    // Nothing of the light is read after a load until it is known to live: the load's report runs
    // the script's log handler, which may destroy it.
    const std::int32_t instanceID = GetInstanceID();
    const int type = m_Type;
    TextureOfInstanceID(m_Cookie.GetInstanceID());
    if (!StillAlive(instanceID, *this))
        return false;
    // Only a spot light without a usable cookie needs the fallback textures below.
    if (type != kLightSpot || FindFittingCookie() != nullptr)
        return true;
    const LightEnvironment& environment = GetLightEnvironment();
    Texture* sceneCookie = environment.spotCookie != nullptr ? environment.spotCookie(true) : nullptr;
    // The built-in texture is requested only when the scene has no spot cookie, the same order of
    // preference as in DeriveLightTexture.
    if (sceneCookie == nullptr && environment.builtinSpotTexture != nullptr)
        environment.builtinSpotTexture(true);
    return StillAlive(instanceID, *this);
}

// Sets texture, matrix kind and keyword as one group, since the shader variant, the matrix and the
// bound texture have to match.
void Light::DeriveLightTexture()
{
    Texture* cookie = FindFittingCookie();
    const LightEnvironment& environment = GetLightEnvironment();
    switch (m_Type)
    {
    case kLightSpot:
    {
        Texture* texture = cookie;
        if (texture == nullptr && environment.spotCookie != nullptr)
            texture = environment.spotCookie(false);
        if (texture == nullptr && environment.builtinSpotTexture != nullptr)
            texture = environment.builtinSpotTexture(false);
        m_LightTexture = InstanceIDOrZero(texture);
        m_LightMatrixKind = kLightMatrixSpot;
        m_LightKeyword = kLightKeywordSpot;
        break;
    }
    case kLightDirectional:
        // Without a cookie the texture is 0 and the matrix kind is none, so BindForwardShaderState
        // binds no texture and CalculateCookieMatrix writes nothing.
        m_LightTexture = InstanceIDOrZero(cookie);
        m_LightMatrixKind = cookie != nullptr ? kLightMatrixDirectionalCookie : kLightMatrixNone;
        m_LightKeyword = cookie != nullptr ? kLightKeywordDirectionalCookie : kLightKeywordDirectional;
        break;
    case kLightPoint:
        // A point light without a cookie uses the attenuation texture in its place, and the
        // keyword below tells the two cases apart.
        m_LightTexture = InstanceIDOrZero(cookie != nullptr ? static_cast<Texture*>(cookie) : GetBuiltinAttenuationTexture());
        m_LightMatrixKind = kLightMatrixPoint;
        m_LightKeyword = cookie != nullptr ? kLightKeywordPointCookie : kLightKeywordPoint;
        break;
    default:
        // Area lights (and unknown kinds) keep what they had.
        break;
    }
}

// Deletes the halo only in the manager that issued the handle; otherwise the number is just
// forgotten. Handle 3 of an earlier scene could be a different halo in the current one. Zero means
// no halo, as the manager starts counting at 1.
void Light::DeleteHalo()
{
    const LightEnvironment& environment = GetLightEnvironment();
    if (m_HaloHandle != 0 && environment.deleteHalo != nullptr && m_HaloManagerID == CurrentHaloManagerID())
        environment.deleteHalo(m_HaloHandle);
    m_HaloHandle = 0;
}

// Adds, updates or removes the halo according to the current state, so callers can simply call it
// after a change.
void Light::UpdateHalo()
{
    const LightEnvironment& environment = GetLightEnvironment();
    if (m_DrawHalo && IsActiveForEffects() && environment.addHalo != nullptr)
    {
        // A handle of a manager gone with its scene may name another halo in the current one.
        if (m_HaloManagerID != CurrentHaloManagerID())
            m_HaloHandle = 0;
        if (m_HaloHandle == 0)
        {
            m_HaloHandle = environment.addHalo();
            m_HaloManagerID = CurrentHaloManagerID();
        }
        // Scales both brightness and size. With range 10, intensity 2, alpha 0.5 and strength 0.5
        // the colour factor is 2 * 0.5 * 0.5 = 0.5 and the size is 5.
        const float strength = GetLightHaloStrength();
        if (environment.updateHalo != nullptr)
            environment.updateHalo(m_HaloHandle, m_WorldPosition, m_Color * (m_Intensity * strength * m_Color.a),
                                   m_Range * strength, GetGameObject()->GetLayerMask());
    }
    else
        DeleteHalo();
}

// Like UpdateHalo, brings the registration in line with the current state. Here -1 means no flare,
// so a handle of 0 is valid.
void Light::UpdateFlare()
{
    const LightEnvironment& environment = GetLightEnvironment();
    if (!m_Flare.IsNull() && IsActiveForEffects() && environment.addFlare != nullptr)
    {
        if (m_FlareHandle == -1)
            m_FlareHandle = environment.addFlare();
        // A directional light has no useful position, so its forward direction is passed in that
        // argument and this flag says which one it is.
        const bool directional = m_Type == kLightDirectional;
        // Layers 1 and 2 never hide a light's flare.
        const std::uint32_t ignoredLayers = 6;
        if (environment.updateFlare != nullptr)
            environment.updateFlare(m_FlareHandle, m_Flare.GetInstanceID(), directional ? GetForward() : m_WorldPosition,
                                    directional, GetLightFlareStrength(), m_FinalColor, GetLightFlareFadeSpeed(),
                                    GetGameObject()->GetLayerMask(), ignoredLayers);
    }
    else if (m_FlareHandle != -1)
    {
        if (environment.removeFlare != nullptr)
            environment.removeFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}

// May destroy the light through a load, so setters call it as their last step.
void Light::LightingValueChanged()
{
    m_VertexRecordCurrent = false;
    UpdateDerivedValues();
}

void Light::SetType(int type)
{
    // The cookie is not checked here. One of the wrong kind stays stored but unused, and works
    // again if the type is changed back before a consistency check drops it.
    m_Type = type;
    LightingValueChanged();
}

void Light::SetColor(const ColorRGBA& color)
{
    m_Color = color;
    LightingValueChanged();
}

void Light::SetIntensity(float intensity)
{
    // Limited to 0 to 8, with NaN taken as 0.
    m_Intensity = ClampOr(intensity, 0.0f, 8.0f, 0.0f);
    LightingValueChanged();
}

void Light::SetRange(float range)
{
    m_Range = std::isnan(range) ? 0.0f : std::max(range, 0.0f);
    LightingValueChanged();
}

void Light::SetSpotAngle(float degrees)
{
    // Stored raw and then limited by the consistency check: 200 ends up as 179 before anything is
    // derived from it.
    m_SpotAngle = degrees;
    if (ConsistentAndAlive(*this))
        LightingValueChanged();
}

void Light::SetCookieSize(float size)
{
    m_CookieSize = size;
    if (ConsistentAndAlive(*this))
        LightingValueChanged();
}

void Light::SetCookie(Texture* cookie)
{
    if (m_Cookie.GetInstanceID() == InstanceIDOrZero(cookie))
        return;
    // The check that follows may clear the reference again, for example a flat texture given to a
    // point light.
    m_Cookie = cookie;
    if (ConsistentAndAlive(*this))
        LightingValueChanged();
}

void Light::SetFlare(PPtr<Flare> flare)
{
    if (m_Flare == flare)
        return;
    m_Flare = flare;
    // An inactive light only stores the reference; EnterActiveState registers the flare later.
    // Setting a null flare on an active light removes its registration.
    if (IsActiveForEffects())
        UpdateFlare();
}

void Light::SetDrawHalo(bool draw)
{
    m_DrawHalo = draw;
    UpdateHalo();
}

void Light::SetActuallyLightmapped(bool lightmapped)
{
    if (m_ActuallyLightmapped == lightmapped)
        return;
    m_ActuallyLightmapped = lightmapped;
    m_VertexRecordCurrent = false;
}

void Light::SetRenderMode(int mode)
{
    m_RenderMode = mode;
    m_VertexRecordCurrent = false;
}

// The culling mask and the shadow values are plain stores: nothing derived depends on them, and
// the shadow values are clamped at the next consistency check.
void Light::SetCullingMask(std::uint32_t mask)
{
    m_CullingMask = mask;
}

void Light::SetShadows(int type)
{
    m_Shadows.m_Type = type;
}

void Light::SetShadowStrength(float strength)
{
    m_Shadows.m_Strength = strength;
}

void Light::SetShadowBias(float bias)
{
    m_Shadows.m_Bias = bias;
}

void Light::SetShadowSoftness(float softness)
{
    m_Shadows.m_Softness = softness;
}

void Light::SetShadowSoftnessFade(float fade)
{
    m_Shadows.m_SoftnessFade = fade;
}

void Light::SetShadowResolution(int resolution)
{
    m_Shadows.m_Resolution = resolution;
}

// Limits a copy, so values stored raw by the shadow setters draw within range while the stored
// ones stay as given. Strength is limited only here: 1.5 draws as 1, and so does NaN.
ShadowSettings Light::GetDrawnShadowSettings() const
{
    ShadowSettings drawn = m_Shadows;
    ClampShadowSettings(drawn);
    drawn.m_Strength = ClampOr(drawn.m_Strength, 0.0f, 1.0f, 1.0f);
    return drawn;
}

// Does not reach zero at the range. With range 10, distance 5 gives 1 / 7.25 = 0.138 and distance
// 10 still gives 1 / 26 = 0.038.
float Light::AttenuateDistanceSquared(float sqrDistance) const
{
    return 1.0f / (1.0f + sqrDistance * CalculateQuadraticAttenuation(m_Range));
}

bool Light::HasEffect() const
{
    // Written so that NaN ranges and angles are not usable.
    if (m_Type == kLightSpot)
        return m_Range >= 0.001f && m_SpotAngle >= 0.001f;
    if (m_Type == kLightPoint)
        return m_Range >= 0.00000001f;
    // Directional, area and unknown types are not tested for a range.
    return true;
}

int Light::GetShadowResolution() const
{
    // -1 defers to the current quality level; without quality settings or levels the result is 0.
    if (m_Shadows.m_Resolution != -1)
        return m_Shadows.m_Resolution;
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr && quality->GetQualityLevelCount() > 0 ? quality->GetCurrent().shadowResolution : 0;
}

// The factors apply from right to left: first into light space, then the scale, then the
// projection or shift.
void Light::CalculateCookieMatrix(const Matrix4x4f& worldToLight, Matrix4x4f& out) const
{
    Matrix4x4f temp;
    switch (m_LightMatrixKind)
    {
    case kLightMatrixSpot:
    {
        Matrix4x4f projection;
        projection.SetIdentity();
        // Makes w equal to 2 * tan(half angle) * z, so dividing by w puts the edge of the cone at
        // 0.5 from the axis at any depth. At 90 degrees the cotangent is 1, and a point with x = z
        // gives z / (2 * z) = 0.5.
        projection.Get(3, 2) = 2.0f / m_CotanHalfSpotAngle;
        projection.Get(3, 3) = 0.0f;
        MatrixProduct4x4(projection, ScaleMatrix(1.0f / m_Range, 1.0f / m_Range, 1.0f / m_Range), temp);
        MatrixProduct4x4(temp, worldToLight, out);
        break;
    }
    case kLightMatrixPoint:
        // After the scale a point at the full range lies at distance 1 from the light.
        MatrixProduct4x4(ScaleMatrix(1.0f / m_Range, 1.0f / m_Range, 1.0f / m_Range), worldToLight, out);
        break;
    case kLightMatrixDirectionalCookie:
    {
        Matrix4x4f translation;
        // Moves the centre of the cookie to the middle of the texture. With cookie size 10, light
        // space x from -5 to 5 becomes 0 to 1; depth is flattened to 0.
        translation.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        MatrixProduct4x4(translation, ScaleMatrix(1.0f / m_CookieSize, 1.0f / m_CookieSize, 0.0f), temp);
        MatrixProduct4x4(temp, worldToLight, out);
        break;
    }
    default:
        // For the kind none, out keeps what the caller put there.
        break;
    }
}

void Light::SetLightKeyword() const
{
    ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    // The light keywords occupy the first kLightKeywordCount indices. All are cleared first so
    // that the keyword of the previously drawn light does not stay on beside this one.
    for (int keyword = 0; keyword < kLightKeywordCount; ++keyword)
        keywords.Disable(keyword);
    keywords.Enable(m_LightKeyword);
}

void Light::BindForwardShaderState(float multiplier) const
{
    GfxDevice& device = GetGfxDevice();
    const ColorRGBA color = m_FinalColor * multiplier;
    float* vector = device.GetBuiltinValues().vectors[kBuiltinVectorLightColor];
    vector[0] = color.r;
    vector[1] = color.g;
    vector[2] = color.b;
    vector[3] = color.a;
    // The global light texture then keeps whatever was set before.
    if (m_LightTexture == 0)
        return;
    ShaderPropertySheet* globals = GetGlobalProperties();
    // This may load and so destroy the light; nothing of the light is read after it.
    Texture* texture = TextureOfInstanceID(m_LightTexture);
    if (globals != nullptr && texture != nullptr)
    {
        static FastPropertyName lightTexture;
        if (!lightTexture.IsValid())
            lightTexture.Init("_LightTexture0");
        globals->SetTexture(lightTexture, texture);
    }
}

void Light::ReportUnsupportedType() const
{
    ReportLogEntry("Unsupported light type", 0, __FILE__, __LINE__, kLogModeError, GetInstanceID());
}

void Light::BuildVertexLightRecord(GfxVertexLight& out) const
{
    if (!FillVertexLightRecord(out))
        ReportUnsupportedType();
}

// Returns false for an unknown type instead of reporting, so the caller can put off the report,
// which may destroy the light. Type, colour and range are already written by then.
bool Light::FillVertexLightRecord(GfxVertexLight& out) const
{
    out.type = m_Type;
    out.color[0] = m_FinalColor.r;
    out.color[1] = m_FinalColor.g;
    out.color[2] = m_FinalColor.b;
    out.color[3] = m_FinalColor.a;
    out.range = m_Range;
    const Vector3f forward = GetForward();
    const auto set4 = [](float* v, float x, float y, float z, float w) {
        v[0] = x;
        v[1] = y;
        v[2] = z;
        v[3] = w;
    };
    switch (m_Type)
    {
    case kLightSpot:
        set4(out.position, m_WorldPosition.x, m_WorldPosition.y, m_WorldPosition.z, 1.0f);
        set4(out.spotDirection, forward.x, forward.y, forward.z, 0.0f);
        out.spotAngle = m_SpotAngle;
        out.quadAtten = CalculateQuadraticAttenuation(m_Range);
        break;
    case kLightDirectional:
        // The position field holds the forward direction here, with w = 0 where spot and point
        // lights have w = 1.
        set4(out.position, forward.x, forward.y, forward.z, 0.0f);
        set4(out.spotDirection, 1.0f, 0.0f, 0.0f, 0.0f);
        out.spotAngle = -1.0f;
        out.quadAtten = 0.0f;
        break;
    case kLightPoint:
        set4(out.position, m_WorldPosition.x, m_WorldPosition.y, m_WorldPosition.z, 1.0f);
        set4(out.spotDirection, 1.0f, 0.0f, 0.0f, 0.0f);
        out.spotAngle = -1.0f;
        out.quadAtten = CalculateQuadraticAttenuation(m_Range);
        break;
    case kLightArea:
        // A known type, but position, direction, angle and attenuation stay as the caller
        // initialised them.
        break;
    default:
        return false;
    }
    return true;
}

// The record is cached until a light value or the transform changes. An unknown type is still sent
// to the device, and the false result leaves the report to the caller.
bool Light::ApplyVertexLight(int index, float multiplier)
{
    bool known = true;
    if (!m_VertexRecordCurrent)
    {
        // Starts from a fresh record so that fields an area light does not fill hold no values of
        // an earlier type.
        m_VertexRecord = GfxVertexLight{};
        known = FillVertexLightRecord(m_VertexRecord);
        // A record of no known type is made again, and found unknown again, each time.
        m_VertexRecordCurrent = known;
    }
    // The multiplier goes into a copy, so calls with different multipliers can share the cached
    // record.
    GfxVertexLight record = m_VertexRecord;
    record.color[0] = m_FinalColor.r * multiplier;
    record.color[1] = m_FinalColor.g * multiplier;
    record.color[2] = m_FinalColor.b * multiplier;
    record.color[3] = 0.0f;
    GetGfxDevice().SetLight(index, record);
    return known;
}

template <typename TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(3);
    transfer.Transfer(m_Type, "m_Type", 0x800);
    transfer.Transfer(m_Color, "m_Color", 0x800);
    transfer.Transfer(m_Intensity, "m_Intensity");
    transfer.Transfer(m_Range, "m_Range", 0x800);
    transfer.Transfer(m_SpotAngle, "m_SpotAngle", 0x800);
    bool readCookieSize = true;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Lights stored before the cookie size existed sized a cookie by their cone.
        if (transfer.StoredVersionIsAtMost(2))
        {
            // Needs the spot angle read just above, so the order matters: a stored angle of 30
            // gives a cookie size of 60.
            m_CookieSize = 2.0f * m_SpotAngle;
            readCookieSize = false;
        }
    }
    if (readCookieSize)
        transfer.Transfer(m_CookieSize, "m_CookieSize");
    transfer.Transfer(m_Shadows, "m_Shadows");
    TransferReferenceAs<StoredCookieReference>(transfer, m_Cookie, "m_Cookie");
    transfer.Transfer(m_DrawHalo, "m_DrawHalo", 0x800);
    transfer.Transfer(m_ActuallyLightmapped, "m_ActuallyLightmapped", 0x800000);
    transfer.Align();
    TransferReferenceAs<StoredFlareReference>(transfer, m_Flare, "m_Flare");
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    // The mask travels as a BitField and is copied back afterwards, which is how a value that was
    // read reaches the light.
    BitField mask(m_CullingMask);
    transfer.Transfer(mask, "m_CullingMask");
    m_CullingMask = mask.m_Bits;
    transfer.Transfer(m_Lightmapping, "m_Lightmapping");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Light)

Object* ProduceLight(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Light, label)(label, mode);
}

void SetupVertexLightsForList(const std::vector<Light*>& lights)
{
    GfxDevice& device = GetGfxDevice();
    const ColorRGBA ambient = ColorToActiveSpace(GetLightAmbient());
    // Red, green and blue are halved for the device and alpha is not: an ambient of 0.4 is passed
    // as 0.2.
    const float deviceAmbient[4] = {ambient.r * 0.5f, ambient.g * 0.5f, ambient.b * 0.5f, ambient.a};
    device.SetAmbient(deviceAmbient);
    int applied = 0;
    // Holds instance IDs and not pointers, since one report may destroy a light that a later one
    // is about.
    std::vector<std::int32_t> unknown;
    for (Light* light : lights)
    {
        if (light == nullptr)
            continue;
        if (!light->ApplyVertexLight(applied, 1.0f))
            unknown.push_back(light->GetInstanceID());
        // Null entries take no slot: a list of A, null, B puts A in slot 0 and B in slot 1, and
        // DisableLights then gets 2.
        ++applied;
    }
    device.DisableLights(applied);
    // Last: each report runs the script's log handler, which may destroy any light of the list.
    for (std::int32_t instanceID : unknown)
        if (FindObjectByInstanceID(instanceID) != nullptr)
            ReportLogEntry("Unsupported light type", 0, __FILE__, __LINE__, kLogModeError, instanceID);
}
