/*
 * Tests the folder names and paths of ApplicationPaths against a real, throwaway home directory.
 * The fixture points HOME and the XDG variables into that directory and installs hooks whose
 * company and product names come from globals, so a test changes the globals or the environment,
 * asks for a path and compares the text and the folders on disk. Since environment, hooks and
 * globals are shared by the whole process, the fixture sets them anew for each test and puts the
 * environment back afterwards.
 */
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
std::string gCompany;
std::string gProduct;
bool gHasSettings = true;

// The names are filled in even when the answer is false, so a caller that ignored the answer would
// build a path from them and fail the test.
bool TestNames(EngineString& company, EngineString& product)
{
    company = gCompany.c_str();
    product = gProduct.c_str();
    return gHasSettings;
}

EngineString TestDataFolder()
{
    return EngineString("/games/Demo_Data");
}

// The two null members select the default base folders, which are read from the environment the
// fixture sets up.
const ApplicationPathHooks kTestHooks = {&TestDataFolder, &TestNames, nullptr, nullptr};

// A temporary home with the XDG folders pointing into it; the environment comes back afterwards.
class ApplicationPathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is unset or not absolute is passed over for /tmp. mkdtemp replaces the six
        // X characters in place, so the string holds the real name afterwards.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/paths-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set after the directory exists: if mkdtemp fails, m_Home stays empty and TearDown has no
        // folder to remove.
        m_Home = pattern;
        // The old values must be saved before the first setenv, or TearDown would restore the
        // test's own.
        Save("HOME");
        Save("XDG_DATA_HOME");
        Save("XDG_CACHE_HOME");
        ::setenv("HOME", m_Home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_Home + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_Home + "/cache").c_str(), 1);
        gCompany = "Acme Games";
        gProduct = "Best!";
        gHasSettings = true;
        SetApplicationPathHooks(&kTestHooks);
    }
    void TearDown() override
    {
        SetApplicationPathHooks(nullptr);
        for (const auto& [name, value] : m_Saved)
        {
            if (value.first)
                ::setenv(name.c_str(), value.second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        // The error_code overload does not throw, so a failed clean-up does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_Home, ignored);
    }
    void Save(const char* name)
    {
        // The text is copied, as a later setenv may invalidate what getenv returned. The bool
        // tells an unset variable from one set to an empty text, which TearDown must restore
        // differently.
        const char* value = std::getenv(name);
        m_Saved.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }

    std::string m_Home;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_Saved;
};

TEST(ApplicationPathNames, SanitizingRules)
{
    struct Case
    {
        const char* name;
        const char* input;
        const char* strict;
        const char* shifted;
    };
    // Shifted, "Acme Games" has its bad byte at index 4, so the 'G' at index 5 becomes '_'. The
    // backward order matters: going forward, that new '_' would count as bad itself and spread to
    // the end of the name.
    const Case cases[] = {
        {"blank between words", "Acme Games", "Acme_Games", "Acme _ames"},
        {"bad last byte", "Best!", "Best_", "Best!"},
        {"two bad bytes in a row", "a--b", "a__b", "a-__"},
        {"first byte bad", " x", "_x", " _"},
        {"letters and digits stay", "Game2", "Game2", "Game2"},
        {"two-byte letter, per byte", "Caf\xC3\xA9", "Caf__", "Caf\xC3_"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineString strict(c.input);
        SanitizeNameStrict(strict);
        EXPECT_EQ(std::string(strict.c_str()), c.strict);
        EngineString shifted(c.input);
        SanitizeNameShifted(shifted);
        EXPECT_EQ(std::string(shifted.c_str()), c.shifted);
    }
}

TEST_F(ApplicationPathsTest, DataAndStreamingAssetsFolders)
{
    EXPECT_EQ(std::string(GetDataFolderPath().c_str()), "/games/Demo_Data");
    EXPECT_EQ(std::string(GetStreamingAssetsPath().c_str()), "/games/Demo_Data/StreamingAssets");
}

TEST_F(ApplicationPathsTest, StrictFolderIsCreatedUnderTheUserDataFolder)
{
    const std::string expected = m_Home + "/data/Acme_Games/Best_";
    EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), expected);
    EXPECT_TRUE(std::filesystem::is_directory(expected));
    // The mask keeps the nine permission bits, so this expects mode 0700: nothing for group or
    // others.
    EXPECT_EQ(std::filesystem::status(expected).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
}

TEST_F(ApplicationPathsTest, ExistingShiftedFolderIsPreferred)
{
    // The shifted form of the fixture's names: the blank turns 'G' into '_', and the '!' in last
    // place changes nothing.
    const std::string shifted = m_Home + "/data/Acme _ames/Best!";
    std::filesystem::create_directories(shifted);
    EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), shifted);
    EXPECT_FALSE(std::filesystem::exists(m_Home + "/data/Acme_Games"));
}

TEST_F(ApplicationPathsTest, CacheFolderIsPerUser)
{
    EXPECT_EQ(std::string(GetTemporaryCachePath().c_str()), m_Home + "/cache/Acme_Games/Best_");
}

TEST_F(ApplicationPathsTest, WithoutXdgVariablesTheHomeFoldersAreUsed)
{
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
    // HOME is still set, so both answers come from it: one variable is missing, the other holds a
    // relative path, which does not count.
    EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), m_Home + "/.local/share/Acme_Games/Best_");
    EXPECT_EQ(std::string(GetTemporaryCachePath().c_str()), m_Home + "/.cache/Acme_Games/Best_");
}

TEST_F(ApplicationPathsTest, EmptyWhenTheFolderCannotBeMade)
{
    // A file where the base folder should be.
    std::FILE* blocker = std::fopen((m_Home + "/data").c_str(), "w");
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    EXPECT_TRUE(GetPersistentDataPath().empty());
    // The parent is a file, so no folder can be made below it.
    EXPECT_FALSE(CreateDirectoryRecursive(m_Home + "/data/x"));
}

TEST_F(ApplicationPathsTest, EmptyWithoutPlayerSettingsOrNames)
{
    gHasSettings = false;
    EXPECT_TRUE(GetPersistentDataPath().empty());
    gHasSettings = true;
    // With both names empty the joined path would be the base folder, which all games share.
    gCompany.clear();
    gProduct.clear();
    EXPECT_TRUE(GetPersistentDataPath().empty()) << "the base folder itself is never handed out";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    // The names are no longer both empty, so this case turns on the missing base folder.
    gProduct = "Game";
    EXPECT_TRUE(GetPersistentDataPath().empty()) << "no home, no base";
}

TEST_F(ApplicationPathsTest, ShiftedNameWithASlashIsNotLookedFor)
{
    // The slash is a bad last byte, so the shifted name stays "a/" and would lead to data/a/b, a
    // folder two levels down that exists here. The strict name "a_" must win.
    gCompany = "a/";
    gProduct = "b";
    std::filesystem::create_directories(m_Home + "/data/a/b");
    EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), m_Home + "/data/a_/b");
}

TEST_F(ApplicationPathsTest, DotNamesAreRefusedLikeSeparators)
{
    struct Case
    {
        const char* company;
        const char* product;
        const char* expected; // under the data folder
    };
    // The shifted rule leaves "." as it is, so the first three rows would reach data/Best!,
    // data/Acme _ames and data itself. For ".." it gives "._", which is not on disk. The strict
    // rule replaces each dot, giving "_" and "__".
    const Case cases[] = {
        {".", "Best!", "_/Best_"},
        {"Acme Games", ".", "Acme_Games/_"},
        {".", ".", "_/_"},
        {"..", "Best!", "__/Best_"},
        {"Acme Games", "..", "Acme_Games/__"},
    };
    // Folders a dot name would otherwise find: the base, the company folder, another game's.
    std::filesystem::create_directories(m_Home + "/data/Acme _ames");
    std::filesystem::create_directories(m_Home + "/data/Best!");
    for (const Case& c : cases)
    {
        gCompany = c.company;
        gProduct = c.product;
        EXPECT_EQ(std::string(GetPersistentDataPath().c_str()), m_Home + "/data/" + c.expected)
            << c.company << " / " << c.product;
    }
}
} // namespace
