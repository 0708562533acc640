// The settings managers read from a start-up data file by the persistent object manager, in both
// byte orders, with the current type trees and with an older layout.
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/Tests/ProjectSettingsTestSupport.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <fstream>

namespace
{
// Adds the persistent object manager to the base fixture's runtime. The data folder lies inside
// m_ConfigFolder, so the base TearDown removes the written files along with it.
class ProjectSettingsFileTest : public ProjectSettingsTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first: it creates m_ConfigFolder, from which the data folder
        // path is built, and registers the classes whose objects the files hold.
        ProjectSettingsTest::SetUp();
        InitializeMessageHandler();
        CreatePersistentObjectManager();
        m_DataFolder = m_ConfigFolder / "Data";
        std::filesystem::create_directories(m_DataFolder);
        GetPersistentObjectManager().SetDataFolder(m_DataFolder.string());
    }
    void TearDown() override
    {
        // Loaded managers are deleted and the manager context is cleared while the persistent
        // manager still exists. The base TearDown repeats both steps later for the plain fixture's
        // sake.
        DestroyAllObjects();
        ClearManagerContext();
        DestroyPersistentObjectManager();
        CleanupMessageHandler();
        ProjectSettingsTest::TearDown();
    }

    // One object per entry: its data in the file's byte order and its type tree.
    void AddObject(TestSerializedFile& file, int classID, ByteArray data, const TypeTree& tree)
    {
        // The data arrives in native order. Swapping needs the tree because only the tree tells
        // where each field starts and how wide it is. The array is a by-value copy, so the
        // caller's bytes stay native.
        if (file.bigEndian)
        {
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
        }
        TestFileObject entry;
        // Local IDs start at 1 and follow the order of adding: three managers in one file get 1, 2
        // and 3.
        entry.localID = static_cast<std::int32_t>(file.objects.size() + 1);
        entry.classID = static_cast<std::int16_t>(classID);
        entry.typeID = classID;
        entry.data = std::move(data);
        file.objects.push_back(std::move(entry));
        TestFileType type;
        // The key equals the entry's typeID, which ties the object to its tree. Each call adds a
        // type as well as an object, so these tests add a class once per file.
        type.key = classID;
        type.tree = tree;
        file.types.push_back(std::move(type));
    }
    void AddManager(TestSerializedFile& file, Object& manager)
    {
        AddObject(file, manager.GetClassID(), WriteObjectNative(manager), ObjectTypeTree(manager));
    }
    void Write(const std::string& name, const TestSerializedFile& file)
    {
        const ByteArray bytes = WriteSerializedFile(file);
        // The stream closes when the function returns, so the file is complete on disk before a
        // test reads it back. Binary mode keeps the bytes free of newline translation.
        std::ofstream out(m_DataFolder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path m_DataFolder;
};

// Version 3 of the quality settings: the levels were fields named after the default levels.
struct GoodLevelOnly
{
    // Differs from the 2 that the default "Good" level has, so a 5 after loading can only come
    // from the file.
    std::int32_t pixelLightCount = 5;
    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(pixelLightCount, "pixelLightCount");
    }
};
// Only two of the old fields are written. The remaining levels have to come from the defaults
// during the upgrade.
struct QualitySettingsVersion3
{
    GoodLevelOnly good;
    // Differs from 3, the index that Reset selects, so the test can tell a stored index from a
    // default one.
    std::int32_t standalone = 4;
    static const char* GetTypeString() { return "QualitySettings"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(3);
        transfer.Transfer(standalone, "m_DefaultStandaloneQuality");
        transfer.Transfer(good, "Good");
    }
};
} // namespace

TEST_F(ProjectSettingsFileTest, ManagersLoadFromTheStartUpDataInBothByteOrders)
{
    for (bool bigEndian : {false, true})
    {
        PlayerSettings* player = Make<PlayerSettings>(ClassID::PlayerSettings);
        player->companyName = "File Co";
        player->productName = "File Game";
        // The check after loading expects 6, not the 1 set here.
        player->targetResolution = 1;
        // The 5:4 flag is the one the later query depends on, since 1280 / 1024 = 1.25 = 5 / 4.
        player->m_SupportedAspectRatios.flags[AspectRatios::k5by4] = false;
        QualitySettings* quality = Make<QualitySettings>(ClassID::QualitySettings);
        quality->Reset();
        // Level 2 is called "Simple" by default, so "Middle" proves that the names were read from
        // the file.
        quality->EditQualityLevels()[2].name = "Middle";
        BuildSettings* build = Make<BuildSettings>(ClassID::BuildSettings);
        build->levels = {EngineString("Scenes/Intro.scene"), EngineString("Scenes/Main.scene")};
        build->runtimeClassHashes.entries = {{129, 77}};

        TestSerializedFile file;
        file.bigEndian = bigEndian;
        AddManager(file, *player);
        AddManager(file, *quality);
        AddManager(file, *build);
        const std::string name = bigEndian ? "mainDataBig" : "mainData";
        Write(name, file);
        // The sources are deleted before the load, so the managers checked below are the ones
        // built from the file.
        DeleteObject(player);
        DeleteObject(quality);
        DeleteObject(build);

        const GlobalManagerList list = ReadGlobalManagerList(name.c_str());
        ASSERT_EQ(list.size(), 3u) << bigEndian;
        auto* loadedPlayer = static_cast<PlayerSettings*>(FindManagerInList(list, ClassID::PlayerSettings));
        auto* loadedQuality = static_cast<QualitySettings*>(FindManagerInList(list, ClassID::QualitySettings));
        auto* loadedBuild = static_cast<BuildSettings*>(FindManagerInList(list, ClassID::BuildSettings));
        ASSERT_NE(loadedPlayer, nullptr) << bigEndian;
        ASSERT_NE(loadedQuality, nullptr) << bigEndian;
        ASSERT_NE(loadedBuild, nullptr) << bigEndian;
        EXPECT_STREQ(loadedPlayer->productName.c_str(), "File Game") << bigEndian;
        EXPECT_EQ(loadedPlayer->targetResolution, 6) << bigEndian;
        EXPECT_FALSE(loadedPlayer->IsSupportedAspectRatio(1280, 1024)) << bigEndian;
        ASSERT_EQ(loadedQuality->GetQualityLevelCount(), 6) << bigEndian;
        EXPECT_STREQ(loadedQuality->GetQualityLevels()[2].name.c_str(), "Middle") << bigEndian;
        EXPECT_EQ(loadedBuild->GetLevelCount(), 2) << bigEndian;
        EXPECT_EQ(loadedBuild->GetRuntimeClassHash(129), 77) << bigEndian;
        // Called by hand before the level lookups. Level 1 is expected in "level0", so the number
        // in the file name is one behind the index, and "intro" has to match "Scenes/Intro.scene"
        // despite the folder, extension and capital letter.
        loadedBuild->AwakeAfterLoad(0);
        EXPECT_STREQ(loadedBuild->GetLevelFileName(1).c_str(), "level0") << bigEndian;
        EXPECT_EQ(loadedBuild->GetLevelIndexByName("intro"), 0) << bigEndian;
    }
}

TEST_F(ProjectSettingsFileTest, AnOlderQualityLayoutInTheStartUpDataIsUpgraded)
{
    for (bool bigEndian : {false, true})
    {
        QualitySettingsVersion3 old;
        TestSerializedFile file;
        file.bigEndian = bigEndian;
        // Both the bytes and the tree come from the old struct, so the stored type describes
        // version 3 and the reader has to convert it to the current layout.
        AddObject(file, ClassID::QualitySettings, WriteValue(old), BuildTypeTree(old));
        const std::string name = bigEndian ? "oldBig" : "old";
        Write(name, file);

        const GlobalManagerList list = ReadGlobalManagerList(name.c_str());
        auto* quality = static_cast<QualitySettings*>(FindManagerInList(list, ClassID::QualitySettings));
        ASSERT_NE(quality, nullptr) << bigEndian;
        ASSERT_EQ(quality->GetQualityLevelCount(), 6) << bigEndian;
        EXPECT_EQ(quality->GetCurrentIndex(), 4) << bigEndian;
        // Index 3 is "Good" and takes the stored 5. Index 4 was not in the file and keeps its
        // default of 3.
        EXPECT_EQ(quality->GetQualityLevels()[3].pixelLightCount, 5) << bigEndian;
        EXPECT_EQ(quality->GetQualityLevels()[4].pixelLightCount, 3) << bigEndian;
        EXPECT_STREQ(quality->GetQualityLevels()[5].name.c_str(), "Fantastic") << bigEndian;
    }
}
