#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>
#include <vector>

class Texture;
class Flare;
class Light;
class Transform;

enum LightType
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightArea = 3,
};

enum LightRenderMode
{
    kLightRenderModeAuto = 0,
    kLightRenderModeImportant = 1,
    kLightRenderModeNotImportant = 2,
};

// How a light meets baked lightmaps once it is flagged as actually lightmapped.
enum LightmappingMode
{
    kLightmappingRealtimeOnly = 0,
    kLightmappingAuto = 1,
    kLightmappingBakedOnly = 2,
};

enum LightShadows
{
    kShadowsNone = 0,
    kShadowsHard = 1,
    kShadowsSoft = 2,
};

// The light keywords in built-in keyword order; they are the first five shader keywords.
enum LightKeyword
{
    kLightKeywordSpot = 0,
    kLightKeywordDirectional = 1,
    kLightKeywordDirectionalCookie = 2,
    kLightKeywordPoint = 3,
    kLightKeywordPointCookie = 4,
    kLightKeywordCount = 5,
};

enum LightTextureMatrixKind
{
    kLightMatrixSpot = 0,
    kLightMatrixPoint = 1,
    kLightMatrixDirectionalCookie = 2,
    kLightMatrixNone = 3,
};

struct ShadowSettings
{
    std::int32_t m_Type = kShadowsNone;
    // -1: the quality level's shadow resolution.
    std::int32_t m_Resolution = -1;
    float m_Strength = 1.0f;
    float m_Bias = 0.05f;
    float m_Softness = 4.0f;
    float m_SoftnessFade = 1.0f;

    static const char* GetTypeString() { return "ShadowSettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The link of a light in the light manager's circular list; both pointers null while unlisted.
struct LightListNode
{
    LightListNode* next = nullptr;
    LightListNode* previous = nullptr;
    Light* owner = nullptr;
    bool IsInList() const { return next != nullptr; }
};

// 25 / range², the quadratic term of the one attenuation all lighting uses.
float CalculateQuadraticAttenuation(float range);
// The attenuation lookup's curve over the normalized squared distance x: 1 / (1 + 25 x), faded
// to 0 over x = 0.64..1 and 0 beyond.
float LightAttenuationForTexture(float x);

// A scene light (class 108): spot, directional, point or area, listed in the light manager while
// it is enabled on an active game object. Its derived values (final colour, spot terms, light
// texture, keyword, cached transform, vertex-light record) are kept current by its setters so
// that the per-camera and per-object light code only reads them.
class Light : public Behaviour
{
public:
    Light(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the light manager and drops halo and flare, also when destroyed while active.
    ~Light() override;

    int GetClassIDVirtual() const override { return ClassID::Light; }
    void Reset() override;
    // Drops cookies of the wrong kind and clamps range, spot angle, cookie size and the shadow
    // bias, softness and fade (NaN included).
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    // Registers the transform-changed handler.
    static void InitializeClass();
    void TransformChanged();

    // Setters of lighting values keep the derived values current; the culling mask, render mode and
    // shadow values are plain stores.
    int GetType() const { return m_Type; }
    void SetType(int type);
    const ColorRGBA& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA& color);
    float GetIntensity() const { return m_Intensity; }
    // Clamped to 0..8.
    void SetIntensity(float intensity);
    float GetRange() const { return m_Range; }
    // Stores max(range, 0).
    void SetRange(float range);
    float GetSpotAngle() const { return m_SpotAngle; }
    void SetSpotAngle(float degrees);
    float GetCookieSize() const { return m_CookieSize; }
    void SetCookieSize(float size);
    PPtr<Texture> GetCookiePPtr() const { return m_Cookie; }
    Texture* GetCookie() const;
    // The cookie when it still exists and its kind fits the type (a cube map for point lights, a
    // flat texture otherwise): the one the light is drawn with. A type change keeps a cookie that
    // no longer fits until the next consistency check, but never samples it.
    Texture* GetFittingCookie() const;
    // The same among the objects already loaded: never loads. Loading may report, and the
    // script's log handler run by the report may destroy anything, this light included.
    Texture* FindFittingCookie() const;
    void SetCookie(Texture* cookie);
    PPtr<Flare> GetFlare() const { return m_Flare; }
    void SetFlare(PPtr<Flare> flare);
    bool GetDrawHalo() const { return m_DrawHalo; }
    void SetDrawHalo(bool draw);
    bool GetActuallyLightmapped() const { return m_ActuallyLightmapped; }
    void SetActuallyLightmapped(bool lightmapped);
    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode);
    std::uint32_t GetCullingMask() const { return m_CullingMask; }
    void SetCullingMask(std::uint32_t mask);
    int GetLightmappingMode() const { return m_Lightmapping; }
    void SetLightmappingMode(int mode) { m_Lightmapping = mode; }
    const ShadowSettings& GetShadowSettings() const { return m_Shadows; }
    // The shadow values maps and receivers are drawn with: scripts store any value, and these are
    // kept within the limits of the consistency check, with the strength within 0..1.
    ShadowSettings GetDrawnShadowSettings() const;
    int GetShadows() const { return m_Shadows.m_Type; }
    void SetShadows(int type);
    void SetShadowStrength(float strength);
    void SetShadowBias(float bias);
    void SetShadowSoftness(float softness);
    void SetShadowSoftnessFade(float fade);
    void SetShadowResolution(int resolution);

    // Derived values. Textures they name load first; a load may report, and the report runs the
    // script's log handler, which may destroy the light: false when it did (nothing of it is read
    // after that).
    bool UpdateDerivedValues();
    // Derives the values again when the light texture they name is gone (a destroyed cookie).
    void RefreshLightTexture();
    // The same among loaded textures only, for the draw: a load may report, and the report's
    // handler may destroy the light. A texture not loaded then counts as none.
    void RefreshLightTextureFromLoaded();
    bool HasEffect() const;
    // 1 / (1 + d² × 25 / range²), for a squared distance d².
    float AttenuateDistanceSquared(float sqrDistance) const;
    int GetShadowResolution() const;
    const ColorRGBA& GetFinalColor() const { return m_FinalColor; }
    float GetCotanHalfSpotAngle() const { return m_CotanHalfSpotAngle; }
    float GetInvCosHalfSpotAngle() const { return m_InvCosHalfSpotAngle; }
    std::int32_t GetLightTextureInstanceID() const { return m_LightTexture; }
    int GetLightTextureMatrixKind() const { return m_LightMatrixKind; }
    int GetLightKeyword() const { return m_LightKeyword; }
    const Matrix4x4f& GetWorldToLocalMatrix() const { return m_WorldToLocal; }
    const Vector3f& GetWorldPosition() const { return m_WorldPosition; }
    // The transform's forward direction (world direction of +z); +z without a transform.
    Vector3f GetForward() const;
    bool HasCookie() const { return !m_Cookie.IsNull(); }
    int GetHaloHandle() const { return m_HaloHandle; }
    int GetFlareHandle() const { return m_FlareHandle; }
    bool IsVertexRecordCurrent() const { return m_VertexRecordCurrent; }

    // Writes the light-texture matrix for the kind into out; kind 3 writes nothing.
    void CalculateCookieMatrix(const Matrix4x4f& worldToLight, Matrix4x4f& out) const;
    // Clears the five light keywords in the global mask and sets this light's.
    void SetLightKeyword() const;
    // _LightColor0 = final colour × multiplier; binds the light texture as _LightTexture0.
    void BindForwardShaderState(float multiplier) const;
    // Reports a type outside 0-3 (the record then holds only the type, colour and range).
    void BuildVertexLightRecord(GfxVertexLight& out) const;
    // Hands the prepared record to the device as light `index`. False for a light of no known type,
    // which it leaves to the caller to report: a report runs the script's log handler, which may
    // destroy any light, so it must not come in the middle of a walk over lights.
    bool ApplyVertexLight(int index, float multiplier);

    LightListNode& GetListNode() { return m_ListNode; }

    static constexpr int kClassID = ClassID::Light;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Transform* GetTransform() const;
    void CacheTransform();
    // The light texture, its matrix kind and keyword, among loaded textures.
    void DeriveLightTexture();
    // Loads what DeriveLightTexture may name: false when a load's report destroyed the light.
    bool LoadDerivationTextures();
    void UpdateSpotValues();
    void UpdateHalo();
    // Deletes the halo from the manager that made it, if that manager still holds the slot.
    void DeleteHalo();
    void UpdateFlare();
    bool IsActiveForEffects() const;
    void LightingValueChanged();
    void ReportUnsupportedType() const;
    // BuildVertexLightRecord without the report: false for a type outside 0-3.
    bool FillVertexLightRecord(GfxVertexLight& out) const;

    std::int32_t m_Type = kLightPoint;
    ColorRGBA m_Color{1.0f, 1.0f, 1.0f, 1.0f};
    float m_Intensity = 1.0f;
    float m_Range = 10.0f;
    float m_SpotAngle = 30.0f;
    float m_CookieSize = 10.0f;
    ShadowSettings m_Shadows;
    PPtr<Texture> m_Cookie;
    bool m_DrawHalo = false;
    bool m_ActuallyLightmapped = false;
    PPtr<Flare> m_Flare;
    std::int32_t m_RenderMode = kLightRenderModeAuto;
    std::uint32_t m_CullingMask = 0xFFFFFFFFu;
    std::int32_t m_Lightmapping = kLightmappingAuto;

    Matrix4x4f m_WorldToLocal;
    Vector3f m_WorldPosition{0.0f, 0.0f, 0.0f};
    ColorRGBA m_FinalColor{1.0f, 1.0f, 1.0f, 1.0f};
    float m_CotanHalfSpotAngle = 0.0f;
    float m_InvCosHalfSpotAngle = 0.0f;
    std::int32_t m_LightTexture = 0;
    int m_LightMatrixKind = kLightMatrixNone;
    int m_LightKeyword = kLightKeywordPoint;
    int m_HaloHandle = 0;
    // The halo manager the handle came from: a level load replaces the scene's manager.
    std::int32_t m_HaloManagerID = 0;
    int m_FlareHandle = -1;
    GfxVertexLight m_VertexRecord{};
    bool m_VertexRecordCurrent = false;
    LightListNode m_ListNode;
};

Object* ProduceLight(MemoryLabel label, ObjectCreationMode mode);

// Sets the device ambient from the render settings (half the colour, alpha kept), applies every
// non-null light as a vertex light with consecutive indices from 0 and disables the rest.
void SetupVertexLightsForList(const std::vector<Light*>& lights);
