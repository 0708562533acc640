/*
 * Keeps the list of quality levels and brings the current one into effect. Loading upgrades old
 * layouts, then AwakeAfterLoad lets the user's preference override the stored index. Later changes
 * come through SetQualityLevel, which switches levels, or through the field setters, which edit
 * the current level in place. Texture and LOD values go out through the function pointers in
 * g_Targets, while anti-aliasing and vertical sync take effect by requesting the screen's
 * resolution again. The remaining fields are not pushed from here; readers fetch them from the
 * current level.
 */
#include "Runtime/Player/QualitySettings.h"

#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>

namespace
{
QualityApplyTargets g_Targets;

// Order matters: the position is the level's index, and old layouts also use these strings as the
// field names under which the levels are read.
const char* const kDefaultLevelNames[6] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
constexpr int kDefaultCurrentLevel = 3; // "Good"

// Needs low not above high, so code that clamps an index makes sure first that the level list is
// not empty.
int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// 1, 2 or 4: below 1 is 1, above 4 is 4, 3 is 2.
int ClampOneTwoFour(int value)
{
    value = Clamp(value, 1, 4);
    return value == 3 ? 2 : value;
}

// Rounds down to one of the four sample counts: 1 gives 0, 3 gives 2, 7 gives 4 and 16 gives 8.
int ClampAntiAliasing(int samples)
{
    if (samples < 2)
        return 0;
    if (samples < 4)
        return 2;
    if (samples < 8)
        return 4;
    return 8;
}

// Asks the screen for the size it is about to have (a pending request) or has now, so that the
// device is set up again with the new anti-aliasing or vertical sync.
void RequestResolutionAgain()
{
    ScreenManager* screen = ScreenManager::Get();
    if (screen == nullptr)
        return;
    // Each value is chosen on its own, -1 meaning that nothing is pending for it. With a pending
    // width of 1280 on a screen now 1920 wide, 1280 is requested, so a size change still under way
    // is not undone.
    const int width = screen->GetRequestedWidth() != -1 ? screen->GetRequestedWidth() : screen->GetWidth();
    const int height = screen->GetRequestedHeight() != -1 ? screen->GetRequestedHeight() : screen->GetHeight();
    const bool fullscreen =
        screen->GetRequestedFullscreen() != -1 ? screen->GetRequestedFullscreen() != 0 : screen->IsFullscreen();
    const int refreshRate = screen->GetRequestedRefreshRate() != -1 ? screen->GetRequestedRefreshRate()
                                                                      : screen->GetCurrentResolution().refreshRate;
    screen->RequestResolution(width, height, fullscreen, refreshRate);
}
} // namespace

// Replaces the whole table, so code that adds one entry has to start from GetQualityApplyTargets
// or it clears the others. Installing targets does not apply the current level to them.
void SetQualityApplyTargets(const QualityApplyTargets& targets)
{
    g_Targets = targets;
}

QualityApplyTargets GetQualityApplyTargets()
{
    return g_Targets;
}

QualitySettings::QualitySettingList BuildDefaultQualityLevels()
{
    struct Row
    {
        int pixelLights, shadows, shadowResolution, cascades;
        float shadowDistance;
        int blendWeights, textureQuality, anisotropic, antiAliasing;
        bool softParticles, softVegetation;
        int vSync;
        float lodBias;
        int raycastBudget;
    };
    // The values are positional: columns follow the order of Row's fields and rows the order of
    // kDefaultLevelNames, so both sides have to be changed together.
    static const Row kRows[6] = {
        {0, 0, 0, 1, 15.0f, 1, 1, 0, 0, false, false, 0, 0.3f, 4},
        {0, 0, 0, 1, 20.0f, 2, 0, 0, 0, false, false, 0, 0.4f, 16},
        {1, 1, 0, 1, 20.0f, 2, 0, 1, 0, false, false, 0, 0.7f, 64},
        {2, 2, 1, 2, 40.0f, 2, 0, 1, 0, false, true, 1, 1.0f, 256},
        {3, 2, 2, 2, 70.0f, 4, 0, 2, 2, true, true, 1, 1.5f, 1024},
        {4, 2, 2, 4, 150.0f, 4, 0, 2, 2, true, true, 1, 2.0f, 4096},
    };
    QualitySettings::QualitySettingList levels(6);
    for (int i = 0; i < 6; ++i)
    {
        QualitySetting& level = levels[i];
        const Row& row = kRows[i];
        level.name = kDefaultLevelNames[i];
        level.pixelLightCount = row.pixelLights;
        level.shadows = row.shadows;
        level.shadowResolution = row.shadowResolution;
        // The projection, like the maximum LOD level below, is the same for all six levels and so
        // has no column in the table.
        level.shadowProjection = 1;
        level.shadowCascades = row.cascades;
        level.shadowDistance = row.shadowDistance;
        level.blendWeights = row.blendWeights;
        level.textureQuality = row.textureQuality;
        level.anisotropicTextures = row.anisotropic;
        level.antiAliasing = row.antiAliasing;
        level.softParticles = row.softParticles;
        level.softVegetation = row.softVegetation;
        level.vSyncCount = row.vSync;
        level.lodBias = row.lodBias;
        level.maximumLODLevel = 0;
        level.particleRaycastBudget = row.raycastBudget;
    }
    return levels;
}

QualitySettings::QualitySettings(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

QualitySettings::~QualitySettings() = default;

QualitySettings* QualitySettings::Get()
{
    return static_cast<QualitySettings*>(GetManagerFromContext(kQualitySettingsSlot));
}

void QualitySettings::Reset()
{
    GlobalGameManager::Reset();
    m_QualitySettings = BuildDefaultQualityLevels();
    m_CurrentQuality = kDefaultCurrentLevel;
}

void QualitySettings::CheckConsistency()
{
    // An empty list gets the single level "Good", which then sits at index 0. The index clamp at
    // the end depends on this, as its upper bound would otherwise be -1.
    if (m_QualitySettings.empty())
        m_QualitySettings.push_back(BuildDefaultQualityLevels()[kDefaultCurrentLevel]);
    for (QualitySetting& level : m_QualitySettings)
    {
        level.pixelLightCount = std::max(level.pixelLightCount, 0);
        level.shadows = Clamp(level.shadows, 0, 2);
        level.shadowResolution = Clamp(level.shadowResolution, 0, 3);
        level.shadowProjection = Clamp(level.shadowProjection, 0, 1);
        level.shadowCascades = ClampOneTwoFour(level.shadowCascades);
        level.antiAliasing = ClampAntiAliasing(level.antiAliasing);
        level.shadowDistance = std::max(level.shadowDistance, 0.0f);
        level.blendWeights = ClampOneTwoFour(level.blendWeights);
        level.textureQuality = Clamp(level.textureQuality, 0, 10);
        level.anisotropicTextures = Clamp(level.anisotropicTextures, 0, 3);
        level.vSyncCount = Clamp(level.vSyncCount, 0, 2);
        level.lodBias = std::max(level.lodBias, 0.0f);
        level.maximumLODLevel = Clamp(level.maximumLODLevel, 0, 7);
    }
    m_CurrentQuality = Clamp(m_CurrentQuality, 0, GetQualityLevelCount() - 1);
}

// Runs after the current fields were read. The version tests overlap: data of version 4 goes
// through the first block only, version 2 through all of them.
void QualitySettings::TransferOldLayouts(SafeBinaryRead& transfer)
{
    if (transfer.StoredVersionIsAtMost(4))
    {
        std::int32_t standalone = 3;
        std::int32_t webPlayer = 3;
        std::int32_t mobile = 2;
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(webPlayer, "m_DefaultWebPlayerQuality");
        transfer.Transfer(mobile, "m_DefaultMobileQuality");
        transfer.Transfer(m_CurrentQuality, "m_EditorQuality");
        // The standalone default becomes the current level, replacing the m_EditorQuality value
        // just read into the same member.
        m_CurrentQuality = standalone;
        // Names are given by position, so only a list of exactly six can be matched to them.
        if (m_QualitySettings.size() == 6)
        {
            for (int i = 0; i < 6; ++i)
                m_QualitySettings[i].name = kDefaultLevelNames[i];
        }
    }
    if (transfer.StoredVersionIsAtMost(3))
    {
        // The six levels were fields of their own, each read over its default.
        QualitySettingList levels = BuildDefaultQualityLevels();
        for (int i = 0; i < 6; ++i)
            transfer.Transfer(levels[i], kDefaultLevelNames[i]);
        if (transfer.StoredVersionIsAtMost(2))
        {
            // Replaces the projection of 1 that BuildDefaultQualityLevels puts into each level.
            for (QualitySetting& level : levels)
                level.shadowProjection = 0;
        }
        m_QualitySettings = std::move(levels);
    }
}

const QualitySetting& QualitySettings::GetCurrent() const
{
    // Shared fallback whose member defaults equal the "Fastest" row. Otherwise the returned
    // reference points into the list and must not be kept across a change of the list's size.
    static const QualitySetting kDefaultLevel;
    return HasCurrent() ? m_QualitySettings[m_CurrentQuality] : kDefaultLevel;
}

float QualitySettings::GetCurrentShadowDistance() const
{
    return GetCurrent().shadowDistance;
}

std::vector<EngineString> QualitySettings::GetQualityNames() const
{
    std::vector<EngineString> names;
    names.reserve(m_QualitySettings.size());
    for (const QualitySetting& level : m_QualitySettings)
        names.push_back(level.name);
    return names;
}

void QualitySettings::ApplyTextureAndLODValues()
{
    const QualitySetting& level = GetCurrent();
    if (g_Targets.setAnisotropicFilteringMode != nullptr)
        g_Targets.setAnisotropicFilteringMode(level.anisotropicTextures);
    if (g_Targets.setMasterTextureLimit != nullptr)
        g_Targets.setMasterTextureLimit(level.textureQuality, true);
    // The larger maximum wins, so a level cannot go below the stripped one: with 2 stripped and 0
    // in the level, 2 is sent.
    if (g_Targets.setLODValues != nullptr)
        g_Targets.setLODValues(level.lodBias, std::max(m_StrippedMaximumLODLevel, level.maximumLODLevel));
}

// Must run after m_CurrentQuality has moved to the new level, since it compares the entry at
// previousIndex with the current one. A previousIndex outside the list, such as -1, still applies
// the texture and LOD values but skips the comparison.
void QualitySettings::ApplySettings(int previousIndex, bool applyExpensiveChanges)
{
    if (!HasCurrent())
        return;
    ApplyTextureAndLODValues();
    if (!applyExpensiveChanges || previousIndex < 0 || previousIndex >= GetQualityLevelCount())
        return;
    const QualitySetting& previous = m_QualitySettings[previousIndex];
    const QualitySetting& current = GetCurrent();
    if (previous.antiAliasing != current.antiAliasing || previous.vSyncCount != current.vSyncCount)
        RequestResolutionAgain();
}

void QualitySettings::SetQualityLevel(int index, bool applyExpensiveChanges)
{
    if (m_QualitySettings.empty())
        return;
    // With six levels, -3 selects 0 and 99 selects 5; this clamped index is what reaches the
    // preference.
    const int chosen = index < 0 ? 0 : std::min(index, GetQualityLevelCount() - 1);
    // Saved before the index changes, because ApplySettings needs the old level to compare with.
    const int previous = m_CurrentQuality;
    m_CurrentQuality = chosen;
    PlayerPrefsStore::SetInt(kGraphicsQualityPreference, chosen);
    ApplySettings(previous, applyExpensiveChanges);
}

void QualitySettings::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    if (m_QualitySettings.empty())
        return;
    // The loaded index is only the fallback for a user without a preference. The preference may
    // not fit this list, hence the clamp: 9 with six levels gives 5. It is not written back, and
    // no resolution is requested here.
    const int preferred = PlayerPrefsStore::GetInt(kGraphicsQualityPreference, m_CurrentQuality);
    m_CurrentQuality = Clamp(preferred, 0, GetQualityLevelCount() - 1);
    ApplyTextureAndLODValues();
}

// Clamps every level and the index first, so that the targets receive values in range.
void QualitySettings::ConsistAndApplyTextures()
{
    CheckConsistency();
    ApplyTextureAndLODValues();
}

// The request carries only size, fullscreen state and refresh rate, so the clamped anti-aliasing
// or vertical sync has to be in the list before it is made.
void QualitySettings::ConsistAndRequestResolution()
{
    CheckConsistency();
    RequestResolutionAgain();
}

// Edits the entry in the list, so the value stays with this level when another is chosen and this
// one is returned to later. The preference is not touched.
void QualitySettings::SetPixelLightCount(int count)
{
    if (!HasCurrent())
        return;
    Current().pixelLightCount = count;
}

// This setter and those for cascades and distance limit their value themselves, as they do not run
// CheckConsistency.
void QualitySettings::SetShadowProjection(int projection)
{
    if (!HasCurrent())
        return;
    Current().shadowProjection = Clamp(projection, 0, 1);
}

void QualitySettings::SetShadowCascades(int cascades)
{
    if (!HasCurrent())
        return;
    // A request for 3 cascades stores 2.
    Current().shadowCascades = ClampOneTwoFour(cascades);
}

void QualitySettings::SetShadowDistance(float distance)
{
    if (!HasCurrent())
        return;
    Current().shadowDistance = std::max(distance, 0.0f);
}

void QualitySettings::SetSoftVegetation(bool enabled)
{
    if (!HasCurrent())
        return;
    Current().softVegetation = enabled;
}

void QualitySettings::SetVSyncCount(int count)
{
    if (!HasCurrent())
        return;
    // Leaving early on an unchanged value avoids a needless resolution request.
    if (Current().vSyncCount == count)
        return;
    Current().vSyncCount = count;
    ConsistAndRequestResolution();
}

void QualitySettings::SetAntiAliasing(int samples)
{
    if (!HasCurrent())
        return;
    if (Current().antiAliasing == samples)
        return;
    // Stored as given and corrected by the consistency pass: 6 becomes 4 before the resolution is
    // requested.
    Current().antiAliasing = samples;
    ConsistAndRequestResolution();
}

void QualitySettings::SetAnisotropicFiltering(int mode)
{
    if (!HasCurrent())
        return;
    if (Current().anisotropicTextures == mode)
        return;
    Current().anisotropicTextures = mode;
    ConsistAndApplyTextures();
}

void QualitySettings::SetMasterTextureLimit(int limit)
{
    if (!HasCurrent())
        return;
    if (Current().textureQuality == limit)
        return;
    // A limit of 12 is clamped to 10 before it is sent on, with the reload flag set.
    Current().textureQuality = limit;
    ConsistAndApplyTextures();
}

void QualitySettings::SetLODBias(float bias)
{
    if (!HasCurrent())
        return;
    if (Current().lodBias == bias)
        return;
    Current().lodBias = bias;
    ConsistAndApplyTextures();
}

void QualitySettings::SetMaximumLODLevel(int level)
{
    if (!HasCurrent())
        return;
    if (Current().maximumLODLevel == level)
        return;
    // The maximum sent to the LOD target can be higher than this value, because the stripped level
    // is taken into account there.
    Current().maximumLODLevel = level;
    ConsistAndApplyTextures();
}

void QualitySettings::SetParticleRaycastBudget(int budget)
{
    if (!HasCurrent())
        return;
    if (Current().particleRaycastBudget == budget)
        return;
    // No apply target takes the budget; code that needs it reads the current level.
    Current().particleRaycastBudget = budget;
    ConsistAndApplyTextures();
}

void QualitySettings::SetBlendWeights(int weights)
{
    if (!HasCurrent())
        return;
    if (Current().blendWeights == weights)
        return;
    // The consistency pass turns 3 into 2 and anything above 4 into 4.
    Current().blendWeights = weights;
    ConsistAndApplyTextures();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(QualitySettings)
