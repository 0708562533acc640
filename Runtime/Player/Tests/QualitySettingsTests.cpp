/*
 * Tests the quality settings from their default levels through clamping, applying and storing to
 * the upgrade of older layouts. The fixture replaces the engine's outputs with recorders:
 * callbacks append to g_Applied, and a screen manager subclass lists resolution requests. A test
 * changes the settings and then compares those records with the stored level values. Since the
 * recorders are globals, SetUp resets them, and tests clear them again just before the step they
 * measure. The upgrade tests write small structs that carry old field names and versions and read
 * them into a new manager through the type-tree reader.
 */
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"

#include <string>
#include <vector>

namespace
{
// Holds the values passed to the apply callbacks in call order, so tests can check both the number
// of calls and the latest value.
struct ApplyRecord
{
    std::vector<int> anisotropic;
    std::vector<int> textureLimits;
    std::vector<std::pair<float, int>> lod;
};
ApplyRecord g_Applied;
// When false, RecordLOD refuses the call and records nothing, as if no level-of-detail registry
// existed.
bool g_HasLODRegistry = true;

void RecordAnisotropic(int mode)
{
    g_Applied.anisotropic.push_back(mode);
}
void RecordTextureLimit(int limit, bool reload)
{
    // Checked on every call, including those that come from ApplySettings(-1, false), so that
    // false is not the reload flag.
    EXPECT_TRUE(reload);
    g_Applied.textureLimits.push_back(limit);
}
bool RecordLOD(float bias, int maximumLevel)
{
    if (!g_HasLODRegistry)
        return false;
    g_Applied.lod.emplace_back(bias, maximumLevel);
    return true;
}

// Counts the resolution requests the quality code makes.
class RecordingScreenManager : public ScreenManager
{
public:
    void RequestResolution(int width, int height, bool fullscreen, int refreshRate) override
    {
        // The request is noted first and then passed to the base class, which keeps it pending.
        // The pending-request check in the quality level test relies on that real behaviour. The
        // flag becomes 1 or 0 so that a whole request compares as one list of integers.
        requests.push_back({width, height, fullscreen ? 1 : 0, refreshRate});
        ScreenManager::RequestResolution(width, height, fullscreen, refreshRate);
    }
    // Writes the current state directly, so setting up a screen mode adds nothing to the recorded
    // requests.
    void SetState(int width, int height, bool fullscreen)
    {
        m_Width = width;
        m_Height = height;
        m_Fullscreen = fullscreen;
    }
    // Each entry is width, height, fullscreen as 1 or 0, and refresh rate.
    std::vector<std::vector<int>> requests;
};
RecordingScreenManager* g_Screen = nullptr;
// The factory takes no arguments, so the new instance is also kept in g_Screen for the tests to
// inspect.
ScreenManager* MakeRecordingScreen()
{
    g_Screen = new RecordingScreenManager();
    return g_Screen;
}

class QualitySettingsTest : public ProjectSettingsTest
{
protected:
    void SetUp() override
    {
        ProjectSettingsTest::SetUp();
        // The records outlive a fixture, so each test starts by emptying them.
        g_Applied = ApplyRecord();
        g_HasLODRegistry = true;
        QualityApplyTargets targets;
        targets.setAnisotropicFilteringMode = RecordAnisotropic;
        targets.setMasterTextureLimit = RecordTextureLimit;
        targets.setLODValues = RecordLOD;
        SetQualityApplyTargets(targets);
        // The factory has to be in place before CreateScreenManager, or g_Screen would stay null.
        SetScreenManagerFactory(MakeRecordingScreen);
        CreateScreenManager();
        // The preference store needs the game's names.
        m_Player = Make<PlayerSettings>(ClassID::PlayerSettings);
        m_Player->companyName = "Quality Co";
        m_Player->productName = "Quality Game";
        SetManagerInContext(kPlayerSettingsSlot, m_Player);
        m_Quality = Make<QualitySettings>(ClassID::QualitySettings);
        // Leaves the six default levels with index 3, "Good", selected. Many expected values below
        // start from this state.
        m_Quality->Reset();
    }
    void TearDown() override
    {
        // The screen manager is released while the factory and objects still exist, and g_Screen
        // is cleared afterwards so that it does not point to a released instance.
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
        g_Screen = nullptr;
        SetQualityApplyTargets(QualityApplyTargets());
        ProjectSettingsTest::TearDown();
    }

    PlayerSettings* m_Player = nullptr;
    QualitySettings* m_Quality = nullptr;
};

const ReadKind kAllReadKinds[] = {kReadStreamedNative, kReadStreamedSwapped, kReadSafeNative, kReadSafeSwapped};
} // namespace

TEST_F(QualitySettingsTest, ResetBuildsTheSixDefaultLevels)
{
    const QualitySettings::QualitySettingList& levels = m_Quality->GetQualityLevels();
    ASSERT_EQ(levels.size(), 6u);
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 3);
    // The arrays below are columns of one table, and the same position in each belongs to the same
    // level. Position 3, for example, is "Good" with 2 pixel lights, 2 cascades and a distance of
    // 40.
    const char* names[6] = {"Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic"};
    const int pixelLights[6] = {0, 0, 1, 2, 3, 4};
    const int shadows[6] = {0, 0, 1, 2, 2, 2};
    const int shadowResolution[6] = {0, 0, 0, 1, 2, 2};
    const int cascades[6] = {1, 1, 1, 2, 2, 4};
    const float distance[6] = {15, 20, 20, 40, 70, 150};
    const int blendWeights[6] = {1, 2, 2, 2, 4, 4};
    const int textureQuality[6] = {1, 0, 0, 0, 0, 0};
    const int anisotropic[6] = {0, 0, 1, 1, 2, 2};
    const int antiAliasing[6] = {0, 0, 0, 0, 2, 2};
    const bool softParticles[6] = {false, false, false, false, true, true};
    const bool softVegetation[6] = {false, false, false, true, true, true};
    const int vSync[6] = {0, 0, 0, 1, 1, 1};
    const float lodBias[6] = {0.3f, 0.4f, 0.7f, 1.0f, 1.5f, 2.0f};
    // Each budget is four times the one before, from 4 up to 4096.
    const int budget[6] = {4, 16, 64, 256, 1024, 4096};
    for (int i = 0; i < 6; ++i)
    {
        const QualitySetting& l = levels[i];
        EXPECT_STREQ(l.name.c_str(), names[i]);
        EXPECT_EQ(l.pixelLightCount, pixelLights[i]) << names[i];
        EXPECT_EQ(l.shadows, shadows[i]) << names[i];
        EXPECT_EQ(l.shadowResolution, shadowResolution[i]) << names[i];
        EXPECT_EQ(l.shadowProjection, 1) << names[i];
        EXPECT_EQ(l.shadowCascades, cascades[i]) << names[i];
        EXPECT_EQ(l.shadowDistance, distance[i]) << names[i];
        EXPECT_EQ(l.blendWeights, blendWeights[i]) << names[i];
        EXPECT_EQ(l.textureQuality, textureQuality[i]) << names[i];
        EXPECT_EQ(l.anisotropicTextures, anisotropic[i]) << names[i];
        EXPECT_EQ(l.antiAliasing, antiAliasing[i]) << names[i];
        EXPECT_EQ(l.softParticles, softParticles[i]) << names[i];
        EXPECT_EQ(l.softVegetation, softVegetation[i]) << names[i];
        EXPECT_EQ(l.vSyncCount, vSync[i]) << names[i];
        EXPECT_EQ(l.lodBias, lodBias[i]) << names[i];
        EXPECT_EQ(l.maximumLODLevel, 0) << names[i];
        EXPECT_EQ(l.particleRaycastBudget, budget[i]) << names[i];
    }
    const std::vector<EngineString> listed = m_Quality->GetQualityNames();
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_STREQ(listed[5].c_str(), "Fantastic");
    // The distance comes from the selected level: index 3 has 40.
    EXPECT_EQ(m_Quality->GetCurrentShadowDistance(), 40.0f);

    // A fresh manager has no levels and stripped level 0; Reset keeps the stripped level.
    QualitySettings* fresh = Make<QualitySettings>(ClassID::QualitySettings);
    EXPECT_EQ(fresh->GetQualityLevelCount(), 0);
    fresh->SetStrippedMaximumLODLevel(2);
    fresh->Reset();
    EXPECT_EQ(fresh->GetStrippedMaximumLODLevel(), 2);
}

TEST_F(QualitySettingsTest, StoredLayoutCarriesVersionsAndTransferOptions)
{
    const TypeTree tree = ObjectTypeTree(*m_Quality);
    EXPECT_EQ(tree.m_Version, 5);
    const struct
    {
        const char* path;
        // The expected low 12 bits of the node's meta flag. The mask 0x0FFF drops the higher bits,
        // which this test leaves unchecked.
        std::uint32_t option;
    } cases[] = {{"m_CurrentQuality", 2048}, {"m_QualitySettings", 2048}, {"m_StrippedMaximumLODLevel", 0}};
    for (const auto& c : cases)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, c.path);
        ASSERT_NE(node, nullptr) << c.path;
        EXPECT_EQ(node->m_MetaFlag & 0x0FFFu, c.option) << c.path;
    }
    // A stored list has an "Array" node whose "data" child describes one element, so this path
    // reaches the layout of a single level.
    const TypeTree* level = FindTypeTreeChildByPath(tree, "m_QualitySettings.Array.data");
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->m_Type.c_str(), "QualitySetting");
    EXPECT_EQ(level->m_Version, 2);
    std::vector<std::string> names;
    for (const TypeTree& field : level->m_Children)
    {
        names.emplace_back(field.m_Name.c_str());
        // Level fields carry 2048, and softVegetation has one more bit set: 2048 + 1 = 2049.
        EXPECT_EQ(field.m_MetaFlag & 0x0FFFu, field.m_Name == "softVegetation" ? 2049u : 2048u) << field.m_Name.c_str();
    }
    // The comparison is ordered on purpose. A streamed read has no field names to go by, so moving
    // a field would change what existing data means.
    EXPECT_EQ(names, (std::vector<std::string>{"name", "pixelLightCount", "shadows", "shadowResolution",
                                               "shadowProjection", "shadowCascades", "shadowDistance",
                                               "blendWeights", "textureQuality", "anisotropicTextures",
                                               "antiAliasing", "softParticles", "softVegetation", "vSyncCount",
                                               "lodBias", "maximumLODLevel", "particleRaycastBudget"}));
}

TEST_F(QualitySettingsTest, EveryReadKindRestoresTheLevels)
{
    // The edits touch a string, a float and a bool, so a misread of one field width would show up
    // in the values after it.
    QualitySettings::QualitySettingList& levels = m_Quality->EditQualityLevels();
    levels[1].name = "Custom";
    levels[1].lodBias = 0.25f;
    levels[4].softVegetation = false;
    levels[5].particleRaycastBudget = 12345;
    // Five levels remain, which differs from the default six. Index 4, selected next, is then the
    // last valid one.
    levels.pop_back();
    m_Quality->SetCurrentIndexForTests(4);
    m_Quality->SetStrippedMaximumLODLevel(3);
    for (ReadKind kind : kAllReadKinds)
    {
        // A manager without Reset has no levels, so everything checked below has to come from the
        // bytes that were read.
        QualitySettings* target = Make<QualitySettings>(ClassID::QualitySettings);
        ASSERT_TRUE(RoundTrip(*m_Quality, *target, kind)) << ReadKindName(kind);
        ASSERT_EQ(target->GetQualityLevelCount(), 5) << ReadKindName(kind);
        EXPECT_EQ(target->GetCurrentIndex(), 4) << ReadKindName(kind);
        EXPECT_EQ(target->GetStrippedMaximumLODLevel(), 3) << ReadKindName(kind);
        const QualitySettings::QualitySettingList& read = target->GetQualityLevels();
        EXPECT_STREQ(read[1].name.c_str(), "Custom") << ReadKindName(kind);
        EXPECT_EQ(read[1].lodBias, 0.25f) << ReadKindName(kind);
        EXPECT_FALSE(read[4].softVegetation) << ReadKindName(kind);
        // Level 3 and this distance were not edited, so they show that default values also survive
        // the trip.
        EXPECT_EQ(read[3].vSyncCount, 1) << ReadKindName(kind);
        EXPECT_EQ(read[4].shadowDistance, 70.0f) << ReadKindName(kind);
    }
}

TEST_F(QualitySettingsTest, CheckConsistencyClampsEveryField)
{
    // Each case breaks one field and names the value expected after the check. Ranges clamp to the
    // nearest end, such as texture quality 12 to 10. Fields that allow only certain counts drop to
    // the next lower one: 3 cascades become 2, and anti-aliasing 7 becomes 4. Lambdas without
    // captures convert to the plain function pointers stored here.
    const struct
    {
        const char* label;
        void (*change)(QualitySetting&);
        bool (*check)(const QualitySetting&);
    } cases[] = {
        {"negative pixel lights", [](QualitySetting& l) { l.pixelLightCount = -4; }, [](const QualitySetting& l) { return l.pixelLightCount == 0; }},
        {"shadows 3", [](QualitySetting& l) { l.shadows = 3; }, [](const QualitySetting& l) { return l.shadows == 2; }},
        {"shadow resolution -1", [](QualitySetting& l) { l.shadowResolution = -1; }, [](const QualitySetting& l) { return l.shadowResolution == 0; }},
        {"shadow resolution 9", [](QualitySetting& l) { l.shadowResolution = 9; }, [](const QualitySetting& l) { return l.shadowResolution == 3; }},
        {"projection 5", [](QualitySetting& l) { l.shadowProjection = 5; }, [](const QualitySetting& l) { return l.shadowProjection == 1; }},
        {"cascades 3", [](QualitySetting& l) { l.shadowCascades = 3; }, [](const QualitySetting& l) { return l.shadowCascades == 2; }},
        {"cascades 0", [](QualitySetting& l) { l.shadowCascades = 0; }, [](const QualitySetting& l) { return l.shadowCascades == 1; }},
        {"cascades 9", [](QualitySetting& l) { l.shadowCascades = 9; }, [](const QualitySetting& l) { return l.shadowCascades == 4; }},
        {"anti-aliasing 1", [](QualitySetting& l) { l.antiAliasing = 1; }, [](const QualitySetting& l) { return l.antiAliasing == 0; }},
        {"anti-aliasing 3", [](QualitySetting& l) { l.antiAliasing = 3; }, [](const QualitySetting& l) { return l.antiAliasing == 2; }},
        {"anti-aliasing 7", [](QualitySetting& l) { l.antiAliasing = 7; }, [](const QualitySetting& l) { return l.antiAliasing == 4; }},
        {"anti-aliasing 16", [](QualitySetting& l) { l.antiAliasing = 16; }, [](const QualitySetting& l) { return l.antiAliasing == 8; }},
        {"negative distance", [](QualitySetting& l) { l.shadowDistance = -3.0f; }, [](const QualitySetting& l) { return l.shadowDistance == 0.0f; }},
        {"blend weights 3", [](QualitySetting& l) { l.blendWeights = 3; }, [](const QualitySetting& l) { return l.blendWeights == 2; }},
        {"blend weights 0", [](QualitySetting& l) { l.blendWeights = 0; }, [](const QualitySetting& l) { return l.blendWeights == 1; }},
        {"blend weights 8", [](QualitySetting& l) { l.blendWeights = 8; }, [](const QualitySetting& l) { return l.blendWeights == 4; }},
        {"texture quality 12", [](QualitySetting& l) { l.textureQuality = 12; }, [](const QualitySetting& l) { return l.textureQuality == 10; }},
        {"anisotropic 5", [](QualitySetting& l) { l.anisotropicTextures = 5; }, [](const QualitySetting& l) { return l.anisotropicTextures == 3; }},
        {"vsync 3", [](QualitySetting& l) { l.vSyncCount = 3; }, [](const QualitySetting& l) { return l.vSyncCount == 2; }},
        {"lod bias -1", [](QualitySetting& l) { l.lodBias = -1.0f; }, [](const QualitySetting& l) { return l.lodBias == 0.0f; }},
        {"maximum LOD 9", [](QualitySetting& l) { l.maximumLODLevel = 9; }, [](const QualitySetting& l) { return l.maximumLODLevel == 7; }},
        {"maximum LOD -2", [](QualitySetting& l) { l.maximumLODLevel = -2; }, [](const QualitySetting& l) { return l.maximumLODLevel == 0; }},
    };
    for (const auto& c : cases)
    {
        // Restores the defaults so that the field broken by the previous case can't affect this
        // one.
        m_Quality->Reset();
        c.change(m_Quality->EditQualityLevels()[2]);
        m_Quality->CheckConsistency();
        EXPECT_TRUE(c.check(m_Quality->GetQualityLevels()[2])) << c.label;
    }

    // With six levels the valid indices are 0 to 5, so 9 becomes 5 and -1 becomes 0.
    m_Quality->SetCurrentIndexForTests(9);
    m_Quality->CheckConsistency();
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 5);
    m_Quality->SetCurrentIndexForTests(-1);
    m_Quality->CheckConsistency();
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 0);

    // An empty list gains the default "Good" level.
    m_Quality->EditQualityLevels().clear();
    // Index 4 is out of range once the list holds a single level, so it has to fall to 0 together
    // with the repair of the list.
    m_Quality->SetCurrentIndexForTests(4);
    m_Quality->CheckConsistency();
    ASSERT_EQ(m_Quality->GetQualityLevelCount(), 1);
    EXPECT_EQ(m_Quality->GetCurrentIndex(), 0);
    const QualitySetting& good = m_Quality->GetQualityLevels()[0];
    EXPECT_STREQ(good.name.c_str(), "Good");
    EXPECT_EQ(good.pixelLightCount, 2);
    EXPECT_EQ(good.vSyncCount, 1);
}

TEST_F(QualitySettingsTest, SettersClampAndApplyWhatTheyReach)
{
    m_Quality->SetQualityLevel(3, false);
    // A reference into the level list. It stays valid because the setters change the selected
    // level in place and nothing here resizes the list.
    const QualitySetting& current = m_Quality->GetCurrent();

    m_Quality->SetShadowCascades(3);
    EXPECT_EQ(current.shadowCascades, 2);
    m_Quality->SetShadowCascades(0);
    EXPECT_EQ(current.shadowCascades, 1);
    m_Quality->SetShadowCascades(9);
    EXPECT_EQ(current.shadowCascades, 4);
    m_Quality->SetShadowProjection(-2);
    EXPECT_EQ(current.shadowProjection, 0);
    m_Quality->SetShadowDistance(-1.0f);
    EXPECT_EQ(current.shadowDistance, 0.0f);
    m_Quality->SetPixelLightCount(-3); // stored unchanged
    EXPECT_EQ(current.pixelLightCount, -3);

    // Only requests made from here on are counted.
    g_Screen->requests.clear();
    const struct
    {
        int requested;
        int stored;
    } antiAliasing[] = {{3, 2}, {16, 8}, {1, 0}};
    // The start value is 0, and the cases store 2, 8 and 0 in turn. Each differs from the one
    // before, so each makes one request and the total is 3.
    for (const auto& c : antiAliasing)
    {
        m_Quality->SetAntiAliasing(c.requested);
        EXPECT_EQ(current.antiAliasing, c.stored) << c.requested;
    }
    EXPECT_EQ(g_Screen->requests.size(), 3u);
    m_Quality->SetAntiAliasing(0); // same value: nothing happens
    EXPECT_EQ(g_Screen->requests.size(), 3u);
    // "Good" starts with a vertical sync count of 1, so 2 is a real change and adds the fourth
    // request.
    m_Quality->SetVSyncCount(2);
    EXPECT_EQ(g_Screen->requests.size(), 4u);

    g_Applied = ApplyRecord();
    m_Quality->SetBlendWeights(3);
    EXPECT_EQ(current.blendWeights, 2);
    m_Quality->SetMasterTextureLimit(12);
    EXPECT_EQ(current.textureQuality, 10);
    m_Quality->SetMaximumLODLevel(9);
    EXPECT_EQ(current.maximumLODLevel, 7);
    // Three setters were called since the record was cleared and three texture limits arrived,
    // although the blend weights ended at the 2 that "Good" already had.
    ASSERT_EQ(g_Applied.textureLimits.size(), 3u);
    EXPECT_EQ(g_Applied.textureLimits.back(), 10);
    EXPECT_EQ(g_Applied.lod.back().second, 7);
    m_Quality->SetLODBias(-5.0f);
    EXPECT_EQ(current.lodBias, 0.0f);
    EXPECT_EQ(g_Applied.lod.back().first, 0.0f);
    m_Quality->SetMaximumLODLevel(7); // unchanged after clamping: nothing applied
    // The level-of-detail bias added the fourth entry, and the repeated maximum level added none.
    EXPECT_EQ(g_Applied.textureLimits.size(), 4u);
}

TEST_F(QualitySettingsTest, SetQualityLevelClampsStoresThePreferenceAndReRequestsTheResolution)
{
    g_Screen->SetState(800, 600, true);
    // A request is expected only if the flag is set and the two levels differ in anti-aliasing or
    // vertical sync. Good to Beautiful changes anti-aliasing from 0 to 2, and Simple to Good
    // changes vertical sync from 0 to 1. Beautiful and Fantastic agree in both, so nothing is
    // requested. Out-of-range targets clamp first: 10 becomes 5, and -1 at level 0 stays 0.
    const struct
    {
        const char* label;
        int from, to;
        bool flag;
        int selected;
        bool request;
    } cases[] = {
        {"Good to Beautiful with the flag", 3, 4, true, 4, true},
        {"Good to Beautiful without the flag", 3, 4, false, 4, false},
        {"Beautiful to Fantastic", 4, 5, true, 5, false},
        {"Simple to Good (vertical sync)", 2, 3, true, 3, true},
        {"ten with six levels", 0, 10, true, 5, true},
        {"below zero", 5, -3, true, 0, true},
        {"decrease at level 0", 0, -1, true, 0, false},
    };
    for (const auto& c : cases)
    {
        // Moves to the starting level without the flag, and the list is cleared afterwards, so
        // only the second call is measured.
        m_Quality->SetQualityLevel(c.from, false);
        g_Screen->requests.clear();
        m_Quality->SetQualityLevel(c.to, c.flag);
        EXPECT_EQ(m_Quality->GetCurrentIndex(), c.selected) << c.label;
        // The fallback of -1 is not a valid index, so a preference that was never written can't
        // pass for a stored level.
        EXPECT_EQ(PlayerPrefsStore::GetInt(kGraphicsQualityPreference, -1), c.selected) << c.label;
        EXPECT_EQ(g_Screen->requests.size(), c.request ? 1u : 0u) << c.label;
        if (c.request && !g_Screen->requests.empty())
        {
            // The request repeats the current mode of 800 by 600 in fullscreen, with a refresh
            // rate of 0.
            EXPECT_EQ(g_Screen->requests[0], (std::vector<int>{800, 600, 1, 0})) << c.label;
        }
        // Settles the request this case left pending. Otherwise the next case would build on it
        // instead of the current mode.
        g_Screen->UpdatePendingChanges();
    }

    // A pending request's values are kept over the current ones.
    m_Quality->SetQualityLevel(3, false);
    g_Screen->RequestResolution(1024, 768, false, 60);
    // Empties only the test's list. The 1024 by 768 request itself is still pending, and the level
    // change has to repeat its size, windowed mode and rate of 60.
    g_Screen->requests.clear();
    m_Quality->SetQualityLevel(4, true);
    ASSERT_EQ(g_Screen->requests.size(), 1u);
    EXPECT_EQ(g_Screen->requests[0], (std::vector<int>{1024, 768, 0, 60}));
}

TEST_F(QualitySettingsTest, AwakeTakesThePreferredLevelWithinTheList)
{
    // With six levels a preference of 9 selects 5 and -2 selects 0. Without a preference, the
    // index 2 set before waking stays.
    const struct
    {
        const char* label;
        bool stored;
        int preference;
        int selected;
    } cases[] = {{"nine with six levels", true, 9, 5}, {"minus two", true, -2, 0}, {"one", true, 1, 1},
                 {"no preference keeps the stored index", false, 0, 2}};
    for (const auto& c : cases)
    {
        // Removes the value written by the previous case, which the last case needs in order to
        // find no preference at all.
        PlayerPrefsStore::DeleteKey(kGraphicsQualityPreference);
        if (c.stored)
        {
            ASSERT_TRUE(PlayerPrefsStore::SetInt(kGraphicsQualityPreference, c.preference));
        }
        m_Quality->SetCurrentIndexForTests(2);
        g_Applied = ApplyRecord();
        m_Quality->AwakeAfterLoad(0);
        EXPECT_EQ(m_Quality->GetCurrentIndex(), c.selected) << c.label;
        ASSERT_EQ(g_Applied.anisotropic.size(), 1u) << c.label;
        // The applied values have to be those of the level chosen from the preference, so the
        // choice must happen before the settings are applied.
        EXPECT_EQ(g_Applied.anisotropic[0], m_Quality->GetCurrent().anisotropicTextures) << c.label;
        EXPECT_EQ(g_Applied.textureLimits[0], m_Quality->GetCurrent().textureQuality) << c.label;
        // The list is not cleared in this test, so waking must not have requested a resolution in
        // any case so far.
        EXPECT_EQ(g_Screen->requests.size(), 0u) << c.label;
    }
}

TEST_F(QualitySettingsTest, StrippedLevelIsTheLowestAppliedMaximumLOD)
{
    m_Quality->SetStrippedMaximumLODLevel(2);
    // The applied maximum is the larger of the level's own value and the stripped level. Level 3
    // has 1 against 2 and applies 2; level 4 has 5 against 2 and applies 5.
    m_Quality->EditQualityLevels()[3].maximumLODLevel = 1;
    m_Quality->EditQualityLevels()[4].maximumLODLevel = 5;
    g_Applied = ApplyRecord();
    // With -1 the selected level 3 is applied, as its bias of 1.0 shows.
    m_Quality->ApplySettings(-1, false);
    ASSERT_EQ(g_Applied.lod.size(), 1u);
    EXPECT_EQ(g_Applied.lod[0].first, 1.0f);
    EXPECT_EQ(g_Applied.lod[0].second, 2);
    m_Quality->SetQualityLevel(4, false);
    EXPECT_EQ(g_Applied.lod.back().second, 5);
    // Without a level-of-detail registry the texture values still apply.
    g_HasLODRegistry = false;
    g_Applied = ApplyRecord();
    m_Quality->ApplySettings(-1, false);
    EXPECT_EQ(g_Applied.textureLimits.size(), 1u);
    EXPECT_TRUE(g_Applied.lod.empty());
}

namespace
{
// Older layouts, each named like the class so the type-tree reader takes them.
struct QualityLevelV2Lights
{
    std::int32_t pixelLightCount = 5;
    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Version 2 is the current version of a level, so only the outer layout counts as old.
        transfer.DeclareVersion(2);
        transfer.Transfer(pixelLightCount, "pixelLightCount");
    }
};

// Whether the version-1 level layout has its vertical-sync bool (one layout per written list).
bool g_LevelV1HasSyncToVBL = true;

// The global switch is read both when the bytes are written and when the tree is built. It has to
// keep one value across both, or the tree would no longer describe the data.
struct QualityLevelV1
{
    EngineString name = EngineString("Old");
    bool syncToVBL = true;
    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(name, "name");
        if (g_LevelV1HasSyncToVBL)
            transfer.Transfer(syncToVBL, "syncToVBL");
        // Pads after the one-byte bool so that the next element of the list starts on an aligned
        // offset.
        transfer.Align();
    }
};

// Version 3 and earlier: one field per default level.
struct QualitySettingsByLevelName
{
    // A member rather than a constant, so one struct can be declared as version 3 or version 2.
    int version = 3;
    QualityLevelV2Lights good;
    static const char* GetTypeString() { return "QualitySettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(version);
        transfer.Transfer(good, "Good");
    }
};

// Version 4: a list, with per-platform default indices.
struct QualitySettingsV4
{
    // The three indices 0, 1 and 4 all differ, so the selected level shows which of them the
    // upgrade used.
    std::int32_t current = 0;
    std::vector<QualitySetting> levels;
    std::int32_t standalone = 1;
    std::int32_t editor = 4;
    bool withStandalone = true;
    static const char* GetTypeString() { return "QualitySettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(4);
        transfer.Transfer(current, "m_CurrentQuality");
        transfer.Transfer(levels, "m_QualitySettings");
        if (withStandalone)
            transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(editor, "m_EditorQuality");
    }
};

// The outer version is the current 5 and only the levels are old, which tests the upgrade of a
// level on its own.
struct QualitySettingsWithV1Levels
{
    std::vector<QualityLevelV1> levels;
    static const char* GetTypeString() { return "QualitySettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(5);
        transfer.Transfer(levels, "m_QualitySettings");
    }
};
} // namespace

TEST_F(QualitySettingsTest, VersionThreeStoresLevelsByName)
{
    for (bool swapped : {false, true})
    {
        QualitySettings* target = Make<QualitySettings>(ClassID::QualitySettings);
        QualitySettingsByLevelName old;
        ASSERT_TRUE(ReadOldLayout(*target, old, swapped));
        ASSERT_EQ(target->GetQualityLevelCount(), 6) << swapped;
        EXPECT_EQ(target->GetCurrentIndex(), 3) << swapped; // standalone default
        const QualitySettings::QualitySettingList defaults = BuildDefaultQualityLevels();
        for (int i = 0; i < 6; ++i)
        {
            const QualitySetting& l = target->GetQualityLevels()[i];
            EXPECT_STREQ(l.name.c_str(), defaults[i].name.c_str());
            // Only "Good" was stored, so position 3 has 5 pixel lights and the other five keep
            // their defaults.
            EXPECT_EQ(l.pixelLightCount, i == 3 ? 5 : defaults[i].pixelLightCount) << i;
            EXPECT_EQ(l.vSyncCount, defaults[i].vSyncCount) << i;
            EXPECT_EQ(l.shadowProjection, 1) << i;
        }
    }
}

TEST_F(QualitySettingsTest, VersionTwoAlsoClearsShadowProjection)
{
    for (bool swapped : {false, true})
    {
        QualitySettings* target = Make<QualitySettings>(ClassID::QualitySettings);
        QualitySettingsByLevelName old;
        old.version = 2;
        ASSERT_TRUE(ReadOldLayout(*target, old, swapped));
        ASSERT_EQ(target->GetQualityLevelCount(), 6);
        // The default projection is 1, so 0 in every level shows that version 2 data gets the
        // extra step that version 3 data does not.
        for (const QualitySetting& l : target->GetQualityLevels())
            EXPECT_EQ(l.shadowProjection, 0) << l.name.c_str() << swapped;
        EXPECT_EQ(target->GetQualityLevels()[3].pixelLightCount, 5);
    }
}

TEST_F(QualitySettingsTest, VersionFourTakesTheStandaloneIndexAndDefaultNames)
{
    for (bool swapped : {false, true})
    {
        QualitySettingsV4 old;
        old.levels = BuildDefaultQualityLevels();
        // Every name is replaced, so finding "Fastest" and "Fantastic" later proves that the
        // upgrade put the default names back.
        for (QualitySetting& l : old.levels)
            l.name = "renamed";
        // The default here is 1. A 9 after the read shows that only the names are replaced, not
        // the whole level.
        old.levels[2].pixelLightCount = 9;
        QualitySettings* target = Make<QualitySettings>(ClassID::QualitySettings);
        ASSERT_TRUE(ReadOldLayout(*target, old, swapped));
        ASSERT_EQ(target->GetQualityLevelCount(), 6);
        EXPECT_EQ(target->GetCurrentIndex(), 1) << swapped;
        EXPECT_STREQ(target->GetQualityLevels()[0].name.c_str(), "Fastest");
        EXPECT_STREQ(target->GetQualityLevels()[5].name.c_str(), "Fantastic");
        EXPECT_EQ(target->GetQualityLevels()[2].pixelLightCount, 9);

        // Without the standalone index the default 3 applies; five levels keep their names.
        QualitySettingsV4 partial;
        partial.withStandalone = false;
        partial.levels = BuildDefaultQualityLevels();
        // Five levels no longer match the six default names, so the upgrade has to leave "Mine"
        // alone.
        partial.levels.pop_back();
        partial.levels[0].name = "Mine";
        QualitySettings* other = Make<QualitySettings>(ClassID::QualitySettings);
        ASSERT_TRUE(ReadOldLayout(*other, partial, swapped));
        // The data still holds a current index of 0 and an editor index of 4, and neither is
        // taken.
        EXPECT_EQ(other->GetCurrentIndex(), 3);
        EXPECT_STREQ(other->GetQualityLevels()[0].name.c_str(), "Mine");
    }
}

TEST_F(QualitySettingsTest, VersionOneLevelsTurnSyncToVBLIntoVSyncCount)
{
    for (bool swapped : {false, true})
    {
        // Set before the first write, since the struct's layout depends on it.
        g_LevelV1HasSyncToVBL = true;
        QualitySettingsWithV1Levels old;
        old.levels.resize(2);
        old.levels[0].syncToVBL = true;
        old.levels[1].syncToVBL = false;
        QualitySettings* target = Make<QualitySettings>(ClassID::QualitySettings);
        ASSERT_TRUE(ReadOldLayout(*target, old, swapped));
        ASSERT_EQ(target->GetQualityLevelCount(), 2);
        EXPECT_EQ(target->GetQualityLevels()[0].vSyncCount, 1) << swapped;
        EXPECT_EQ(target->GetQualityLevels()[1].vSyncCount, 0) << swapped;
        EXPECT_STREQ(target->GetQualityLevels()[0].name.c_str(), "Old");

        // A version-1 level without the bool has vertical sync off.
        g_LevelV1HasSyncToVBL = false;
        QualitySettingsWithV1Levels withoutSync;
        withoutSync.levels.resize(1);
        QualitySettings* other = Make<QualitySettings>(ClassID::QualitySettings);
        // Starts this manager with six levels, so the count of 1 below also proves that reading
        // replaces the list instead of adding to it.
        other->Reset();
        ASSERT_TRUE(ReadOldLayout(*other, withoutSync, swapped));
        g_LevelV1HasSyncToVBL = true;
        ASSERT_EQ(other->GetQualityLevelCount(), 1);
        EXPECT_EQ(other->GetQualityLevels()[0].vSyncCount, 0) << swapped;
    }
}
