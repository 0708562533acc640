#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstdint>
#include <type_traits>
#include <vector>

class SafeBinaryRead;

// One quality level: rendering trade-offs read by lights, shadows, textures, cameras, skinning,
// particles and the frame limiter. The member defaults are the level every level starts from.
struct QualitySetting
{
    EngineString name = EngineString("Fastest");
    std::int32_t pixelLightCount = 0;
    std::int32_t shadows = 0;          // 0 none, 1 hard, 2 hard and soft
    std::int32_t shadowResolution = 0; // 0..3
    std::int32_t shadowProjection = 1; // 0 or 1
    std::int32_t shadowCascades = 1;   // 1, 2 or 4
    float shadowDistance = 15.0f;
    std::int32_t blendWeights = 1;        // bone weights per vertex: 1, 2 or 4
    std::int32_t textureQuality = 1;      // master texture limit
    std::int32_t anisotropicTextures = 0; // 0 off, 1 per texture, 2 forced on
    std::int32_t antiAliasing = 0;        // multisample count: 0, 2, 4 or 8
    bool softParticles = false;
    bool softVegetation = false;
    std::int32_t vSyncCount = 0; // 0, 1 or 2
    float lodBias = 0.3f;
    std::int32_t maximumLODLevel = 0; // 0..7
    std::int32_t particleRaycastBudget = 4;

    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The list of quality levels and the index of the current one (manager slot 11). The current level
// comes from the user's "MorvoGraphicsQuality" preference and the script API, and is applied to the
// texture system, the level-of-detail registry and, for anti-aliasing and vertical sync, the screen
// resolution.
class QualitySettings : public GlobalGameManager
{
public:
    typedef std::vector<QualitySetting> QualitySettingList;

    QualitySettings(MemoryLabel label, ObjectCreationMode mode);
    ~QualitySettings() override;

    int GetClassIDVirtual() const override { return ClassID::QualitySettings; }
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    void Reset() override;

    // The manager in slot 11; null before the global managers exist.
    static QualitySettings* Get();

    float GetCurrentShadowDistance() const;
    std::vector<EngineString> GetQualityNames() const;
    int GetCurrentIndex() const { return m_CurrentQuality; }
    int GetQualityLevelCount() const { return static_cast<int>(m_QualitySettings.size()); }
    // The current level; the default level when the index is outside the list (a list read from
    // data before CheckConsistency ran).
    const QualitySetting& GetCurrent() const;
    const QualitySettingList& GetQualityLevels() const { return m_QualitySettings; }
    int GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }
    void SetStrippedMaximumLODLevel(int level) { m_StrippedMaximumLODLevel = level; }

    // Clamps the index into the list, stores it in the preference and applies the level.
    void SetQualityLevel(int index, bool applyExpensiveChanges);
    // Applies the current level's texture and LOD values; with the flag, re-requests the resolution
    // when the previous level differs in anti-aliasing or vertical sync.
    void ApplySettings(int previousIndex, bool applyExpensiveChanges);

    // Setters of the current level's fields (script API).
    void SetPixelLightCount(int count);
    void SetShadowProjection(int projection);
    void SetShadowCascades(int cascades);
    void SetShadowDistance(float distance);
    void SetSoftVegetation(bool enabled);
    void SetVSyncCount(int count);
    void SetAntiAliasing(int samples);
    void SetAnisotropicFiltering(int mode);
    void SetMasterTextureLimit(int limit);
    void SetLODBias(float bias);
    void SetMaximumLODLevel(int level);
    void SetParticleRaycastBudget(int budget);
    void SetBlendWeights(int weights);

    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Test access to the stored state.
    QualitySettingList& EditQualityLevels() { return m_QualitySettings; }
    void SetCurrentIndexForTests(int index) { m_CurrentQuality = index; }

private:
    void TransferOldLayouts(SafeBinaryRead& transfer);
    void ApplyTextureAndLODValues();
    bool HasCurrent() const { return m_CurrentQuality >= 0 && m_CurrentQuality < GetQualityLevelCount(); }
    QualitySetting& Current() { return m_QualitySettings[m_CurrentQuality]; }
    // After a setter changed the current level: clamp, then apply what the change reaches.
    void ConsistAndApplyTextures();
    void ConsistAndRequestResolution();

    std::int32_t m_CurrentQuality = 0;
    QualitySettingList m_QualitySettings;
    std::int32_t m_StrippedMaximumLODLevel = 0;
};

// The six default levels "Fastest" .. "Fantastic".
QualitySettings::QualitySettingList BuildDefaultQualityLevels();

// The systems a quality level is applied to. The textures and the level-of-detail registry install
// theirs; setLODValues answers false when no registry exists. Unset entries are skipped.
struct QualityApplyTargets
{
    void (*setAnisotropicFilteringMode)(int mode) = nullptr;
    void (*setMasterTextureLimit)(int limit, bool reload) = nullptr;
    bool (*setLODValues)(float bias, int maximumLevel) = nullptr;
};
void SetQualityApplyTargets(const QualityApplyTargets& targets);
QualityApplyTargets GetQualityApplyTargets();

// The user's preferred level index.
constexpr const char kGraphicsQualityPreference[] = "MorvoGraphicsQuality";

template <typename TransferFunction>
void QualitySetting::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    transfer.Transfer(name, "name", 2048);
    transfer.Transfer(pixelLightCount, "pixelLightCount", 2048);
    transfer.Transfer(shadows, "shadows", 2048);
    transfer.Transfer(shadowResolution, "shadowResolution", 2048);
    transfer.Transfer(shadowProjection, "shadowProjection", 2048);
    transfer.Transfer(shadowCascades, "shadowCascades", 2048);
    transfer.Transfer(shadowDistance, "shadowDistance", 2048);
    transfer.Transfer(blendWeights, "blendWeights", 2048);
    transfer.Transfer(textureQuality, "textureQuality", 2048);
    transfer.Transfer(anisotropicTextures, "anisotropicTextures", 2048);
    transfer.Transfer(antiAliasing, "antiAliasing", 2048);
    transfer.Transfer(softParticles, "softParticles", 2048);
    transfer.Transfer(softVegetation, "softVegetation", 2049);
    transfer.Align();
    transfer.Transfer(vSyncCount, "vSyncCount", 2048);
    transfer.Transfer(lodBias, "lodBias", 2048);
    transfer.Transfer(maximumLODLevel, "maximumLODLevel", 2048);
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget", 2048);
    transfer.Align();
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Levels of version 1 kept vertical sync as a bool; absent means off.
        if (transfer.StoredVersionIsAtMost(1))
        {
            bool syncToVBL = false;
            transfer.Transfer(syncToVBL, "syncToVBL");
            vSyncCount = syncToVBL ? 1 : 0;
        }
    }
}

template <typename TransferFunction>
void QualitySettings::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    // Nothing here refers to objects.
    if constexpr (TransferFunction::kIsRemap)
        return;
    transfer.DeclareVersion(5);
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality", 2048);
    transfer.Transfer(m_QualitySettings, "m_QualitySettings", 2048);
    // Older layouts are upgraded by the type-tree reader only.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        TransferOldLayouts(transfer);
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
}
