/*
 * Tests the build settings object: how its level list maps to data files and scene names, how its
 * version text becomes a comparable packed version, how class hashes are looked up, and how the
 * object survives being written and read back. Tests that fill the level list or change the
 * version by hand call AwakeAfterLoad before the queries that depend on it. The round-trip tests
 * write one source object and read it into a new target for each of four read kinds, naming the
 * kind in failure messages.
 */
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"

#include <string>
#include <vector>

namespace
{
using BuildSettingsTest = ProjectSettingsTest;

// Streamed and safe reading, each in native and in swapped byte order; a round trip has to give
// the same values through all four.
const ReadKind kAllReadKinds[] = {kReadStreamedNative, kReadStreamedSwapped, kReadSafeNative, kReadSafeSwapped};
} // namespace

class BuildSettingsLevels : public BuildSettingsTest
{
protected:
    // Fills the level list the way loaded data would and then runs AwakeAfterLoad, so the tests
    // see the settings as they are after a load. The object is returned ready for queries.
    BuildSettings* WithLevels(std::vector<const char*> paths)
    {
        BuildSettings* settings = Make<BuildSettings>(ClassID::BuildSettings);
        for (const char* path : paths)
            settings->levels.emplace_back(path);
        settings->AwakeAfterLoad(0);
        return settings;
    }
};

TEST_F(BuildSettingsLevels, LevelsNameTheirDataFiles)
{
    const BuildSettings* settings =
        WithLevels({"Assets/Scenes/Menu.scene", "Assets/Level1.scene", "Assets/Scenes/End/Credits.scene"});
    ASSERT_EQ(settings->GetLevelCount(), 3);
    // The first level lives in mainData, so the numbered files lag the index by one: index 1 is
    // level0 and index 2 is level1.
    const char* files[] = {"mainData", "level0", "level1"};
    // A level's name is the last path component without its extension, however deep the folder is.
    const char* names[] = {"Menu", "Level1", "Credits"};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_STREQ(settings->GetLevelFileName(i).c_str(), files[i]) << i;
        EXPECT_STREQ(settings->GetLevelName(i).c_str(), names[i]) << i;
    }
    // These are the nearest indices outside the valid range 0 to 2. They have to give empty names,
    // no loadable level and zero progress instead of reading past the list.
    for (int outside : {-1, 3})
    {
        EXPECT_TRUE(settings->GetLevelFileName(outside).empty()) << outside;
        EXPECT_TRUE(settings->GetLevelName(outside).empty()) << outside;
        EXPECT_FALSE(settings->CanStreamedLevelBeLoaded(outside)) << outside;
        EXPECT_EQ(settings->GetStreamProgressForLevel(outside), 0.0f) << outside;
    }
    EXPECT_TRUE(settings->CanStreamedLevelBeLoaded(2));
    EXPECT_EQ(settings->GetStreamProgressForLevel(0), 1.0f);
}

TEST_F(BuildSettingsLevels, ScenesAreFoundByLeafNameWithoutRegardToCase)
{
    // Two scenes share the leaf name Level1 apart from case, so the lookup has to settle on one of
    // them. The last entry has neither folder nor extension and must still be found by its whole
    // text.
    const BuildSettings* settings =
        WithLevels({"Assets/Scenes/Menu.scene", "Assets/Level1.scene", "Assets/level1.scene", "Credits"});
    const struct
    {
        // Both spellings of Level1 give index 1, the first match, and index 2 is not reachable by
        // name. A name with a folder, with the extension, cut short or empty matches nothing.
        const char* name;
        int index;
    } cases[] = {{"Menu", 0},           {"menu", 0}, {"LEVEL1", 1}, {"level1", 1}, {"Assets/Level1", -1},
                 {"Level1.scene", -1}, {"Credits", 3}, {"", -1},     {"Men", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(settings->GetLevelIndexByName(c.name), c.index) << c.name;
}

TEST_F(BuildSettingsLevels, AnEmptyListBecomesOneLevelInTheStartUpData)
{
    // AwakeAfterLoad puts one level with an empty name into an empty list, so index 0 is valid and
    // index 1 is the first one outside.
    BuildSettings* settings = WithLevels({});
    EXPECT_EQ(settings->GetLevelCount(), 1);
    EXPECT_STREQ(settings->GetLevelFileName(0).c_str(), "mainData");
    EXPECT_STREQ(settings->GetLevelName(0).c_str(), "");
    EXPECT_TRUE(settings->GetLevelFileName(1).empty());
    // This object has not been through AwakeAfterLoad, so its level list is still empty; a lookup
    // has to cope with that and return -1.
    BuildSettings* fresh = Make<BuildSettings>(ClassID::BuildSettings);
    EXPECT_EQ(fresh->GetLevelIndexByName("anything"), -1);
}

TEST_F(BuildSettingsTest, DefaultsAndPackedVersion)
{
    BuildSettings* settings = Make<BuildSettings>(ClassID::BuildSettings);
    EXPECT_EQ(settings->GetClassIDVirtual(), 141);
    EXPECT_TRUE(settings->enableDynamicBatching);
    EXPECT_TRUE(settings->isDebugBuild);
    EXPECT_TRUE(settings->usesOnMouseEvents);
    EXPECT_STREQ(settings->m_Version.c_str(), "1.6.0");
    EXPECT_EQ(settings->GetPackedVersion(), PackVersionString("1.6.0"));

    // The comparison below is strict: the threshold version itself does not count as later, while
    // the next final build, 2.6.1f4, does.
    const PackedVersion focusThreshold = PackVersionString("2.6.1f3");
    const struct
    {
        const char* version;
        bool later;
    } cases[] = {{"2.6.1f3", false}, {"2.6.1f4", true}, {"3.0.0", true}, {"2.6.0", false}, {"4.5.5f1", true}};
    for (const auto& c : cases)
    {
        // The same object takes each version in turn, and AwakeAfterLoad has to recompute the
        // packed form from the text. The fourth row goes down from 3.0.0 to 2.6.0, so a value kept
        // from the row before would be noticed.
        settings->m_Version = c.version;
        settings->AwakeAfterLoad(0);
        EXPECT_EQ(settings->GetPackedVersion(), PackVersionString(c.version)) << c.version;
        EXPECT_EQ(settings->GetPackedVersion() > focusThreshold, c.later) << c.version;
    }
}

TEST_F(BuildSettingsTest, ClassHashesAreFoundByBinarySearchWhateverTheStoredOrder)
{
    BuildSettings* source = Make<BuildSettings>(ClassID::BuildSettings);
    // The keys are deliberately out of order, since a binary search over them as stored would miss
    // entries. The cast is needed because 0xDEADBEEF does not fit a positive 32-bit signed value.
    source->runtimeClassHashes.entries = {{114, 0x11}, {1, 0x22}, {83, static_cast<std::int32_t>(0xDEADBEEF)},
                                          {4, 0x44}};
    for (ReadKind kind : kAllReadKinds)
    {
        BuildSettings* target = Make<BuildSettings>(ClassID::BuildSettings);
        ASSERT_TRUE(RoundTrip(*source, *target, kind)) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(1), 0x22) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(4), 0x44) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(83), static_cast<std::int32_t>(0xDEADBEEF)) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(114), 0x11) << ReadKindName(kind);
        // An absent key gives 0, both in a gap between stored keys (2 lies between 1 and 4) and
        // beyond the largest one (200 is above 114).
        EXPECT_EQ(target->GetRuntimeClassHash(2), 0) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(200), 0) << ReadKindName(kind);
    }
}

TEST_F(BuildSettingsTest, EveryReadKindRestoresTheSettings)
{
    BuildSettings* source = Make<BuildSettings>(ClassID::BuildSettings);
    // A stored string takes a four-byte length, its characters and padding to a multiple of four.
    // The 14 characters here need 18 bytes, padded to 20, and the 27 of the second path need 31,
    // padded to 32.
    source->levels = {EngineString("Assets/A.scene"), EngineString("Assets/Long/Path/To/B.scene")};
    source->reservedBytes[0] = 1;
    source->reservedBytes[10] = 7;
    // Both flags start out true, so false in the target shows that the value was read and not left
    // at its default.
    source->enableDynamicBatching = false;
    source->usesOnMouseEvents = false;
    source->m_Version = "4.5.5f1";
    source->reservedText = "kept";
    source->runtimeClassHashes.entries = {{1, 5}, {2, 6}};
    // 4 + 18 + 4 + 30 bytes of levels, 11 + 3 flags and alignment, 4 + 7 + 1, 4 + 4, 4 + 16.
    EXPECT_EQ(WriteObjectNative(*source).size(), 4u + 20u + 32u + 16u + 12u + 8u + 20u);

    const TypeTree tree = ObjectTypeTree(*source);
    EXPECT_EQ(tree.m_Version, 2);
    const TypeTree* hashes = FindTypeTreeChildByPath(tree, "runtimeClassHashes");
    ASSERT_NE(hashes, nullptr);
    EXPECT_STREQ(hashes->m_Type.c_str(), "map");
    const TypeTree* pair = FindTypeTreeChildByPath(tree, "runtimeClassHashes.Array.data");
    ASSERT_NE(pair, nullptr);
    EXPECT_STREQ(pair->m_Type.c_str(), "pair");
    // A pair holds a 32-bit key and a 32-bit hash, 4 + 4 = 8 bytes without padding.
    EXPECT_EQ(pair->m_ByteSize, 8);

    for (ReadKind kind : kAllReadKinds)
    {
        BuildSettings* target = Make<BuildSettings>(ClassID::BuildSettings);
        ASSERT_TRUE(RoundTrip(*source, *target, kind)) << ReadKindName(kind);
        target->AwakeAfterLoad(0);
        // The count is asserted first because the next lines query index 1.
        ASSERT_EQ(target->GetLevelCount(), 2) << ReadKindName(kind);
        EXPECT_STREQ(target->GetLevelName(1).c_str(), "B") << ReadKindName(kind);
        EXPECT_STREQ(target->GetLevelFileName(1).c_str(), "level0") << ReadKindName(kind);
        EXPECT_EQ(target->reservedBytes[0], 1) << ReadKindName(kind);
        EXPECT_EQ(target->reservedBytes[10], 7) << ReadKindName(kind);
        EXPECT_FALSE(target->enableDynamicBatching) << ReadKindName(kind);
        EXPECT_TRUE(target->isDebugBuild) << ReadKindName(kind);
        EXPECT_FALSE(target->usesOnMouseEvents) << ReadKindName(kind);
        EXPECT_STREQ(target->m_Version.c_str(), "4.5.5f1") << ReadKindName(kind);
        EXPECT_STREQ(target->reservedText.c_str(), "kept") << ReadKindName(kind);
        EXPECT_EQ(target->GetPackedVersion(), PackVersionString("4.5.5f1")) << ReadKindName(kind);
        EXPECT_EQ(target->GetRuntimeClassHash(2), 6) << ReadKindName(kind);
    }
}
