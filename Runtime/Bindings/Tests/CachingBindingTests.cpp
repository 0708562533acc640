// MorvoEngine.Caching and MorvoEngine.MorvoLogWriter through scripts, over a download cache under a
// private per-user base for the application "Test Co"/"Cache Game".
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Web/DownloadCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
bool NamesOf(EngineString& company, EngineString& product)
{
    company = "Test Co";
    product = "Cache Game";
    return true;
}
const ApplicationPathHooks kNames = {nullptr, &NamesOf, nullptr, nullptr};

// The number of arguments also selects the script method, as the lookup goes by name and parameter
// count.
std::string Check(const char* method, std::vector<void*> arguments = {})
{
    return RunCheckWith("CachingChecks", method, arguments.data(), int(arguments.size()));
}

MonoString* Text(const std::string& text)
{
    return ManagedStringFromCString(text.c_str());
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A bundle folder with one file of size bytes, last used at time; answers the bytes it occupies
// (its "__info" counts).
std::int64_t MakeBundle(const std::string& folder, std::size_t size, std::int64_t time)
{
    std::filesystem::create_directories(folder);
    WriteText(folder + "/data", std::string(size, 'b'));
    // The info file is written after the data it lists; its size is added to the result because
    // the cache counts it as occupied space.
    const std::size_t info = WriteBundleInfo(folder.c_str(), {"data"}, time);
    EXPECT_GT(info, 0u);
    return std::int64_t(size + info);
}
} // namespace

// Gives each test an empty cache root of its own by pointing XDG_CACHE_HOME at a fresh folder and
// naming the application through hooks. Tests lay out bundles on disk first and only then call
// ScannedApplicationFolder, so that the start-up scan finds them.
class CachingBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The runtime comes first because starting it changes the working directory, from which
        // the base path below is taken.
        ASSERT_TRUE(StartBindingsTestRuntime());
        // A cache left by an earlier test would still refer to the old base; the next Get sets one
        // up again.
        DownloadCache::Destroy();
        m_Base = std::filesystem::current_path().string() + "/caching bindings base";
        std::filesystem::remove_all(m_Base);
        std::filesystem::create_directories(m_Base);
        const char* previous = std::getenv("XDG_CACHE_HOME");
        // Unset and empty are told apart so that TearDown can restore exactly what was there.
        m_HadPrevious = previous != nullptr;
        m_Previous = m_HadPrevious ? previous : "";
        setenv("XDG_CACHE_HOME", m_Base.c_str(), 1);
        SetApplicationPathHooks(&kNames);
        m_Root = m_Base + "/morvo-web/Cache";
    }
    void TearDown() override
    {
        // Held files are closed and the cache destroyed before the environment is restored and the
        // folders they use are deleted.
        Release();
        DownloadCache::Destroy();
        SetApplicationPathHooks(nullptr);
        if (m_HadPrevious)
            setenv("XDG_CACHE_HOME", m_Previous.c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        std::filesystem::remove_all(m_Base);
    }

    // Spaces in the company and product names become underscores, as does the join between them.
    std::string AppFolder() const { return m_Root + "/Test_Co_Cache_Game"; }

    // Sets the cache up and lets the application folder's start-up scan finish.
    static DownloadCacheFolder& ScannedApplicationFolder()
    {
        DownloadCacheFolder* folder = DownloadCache::Get()->GetFolder();
        folder->WaitUntilReady();
        return *folder;
    }

    void Release()
    {
        for (auto& file : m_Held)
            file->Close();
        // Emptying the list makes a second call harmless, as when a test releases its files and
        // TearDown does so again.
        m_Held.clear();
    }

    // Held open for writing (a writer's exclusive lock) until released.
    void Hold(const std::string& path)
    {
        auto file = std::make_unique<PlatformFile>();
        ASSERT_TRUE(file->Open(path.c_str(), kWritePermission, 0));
        m_Held.push_back(std::move(file));
    }

    std::string m_Base;
    std::string m_Root;
    std::string m_Previous;
    bool m_HadPrevious = false;
    std::vector<std::unique_ptr<PlatformFile>> m_Held;
};

TEST_F(CachingBindings, SpaceAndSettingsAnswerForTheApplicationFolder)
{
    const std::int64_t used = MakeBundle(AppFolder() + "/0123", 700, DownloadCache::CurrentTime());
    ScannedApplicationFolder();
    // No limit set: the free space is the largest long less what the bundle occupies.
    const std::string free = std::to_string(9223372036854775807ll - used);
    EXPECT_EQ(Check("Space"), std::to_string(used) + "|" + std::to_string(used) + "|" + free + "|" + free +
                                  "|9223372036854775807|True");
    // The capture starts here so that it sees the message about the expiration limit, which must
    // be logged exactly once.
    LogEntryCapture log;
    // With a limit of 5000 the free space is counted from that instead of the largest long: 720
    // used bytes would leave 4280.
    EXPECT_EQ(Check("LimitAndSettings"),
              "5000|" + std::to_string(5000 - used) + "|" + std::to_string(5000 - used) + "|12960000|60|True|False|True|False|-1");
    EXPECT_EQ(log.Containing("Cache expiration may not be higher then 12960000").size(), 1u);
}

TEST_F(CachingBindings, TheIndexListsLiveFoldersAndDeletesExpiredOnes)
{
    const std::int64_t now = DownloadCache::CurrentTime();
    const std::int64_t later = now + 100000;
    std::filesystem::create_directories(AppFolder());
    const std::int64_t otherUsed = MakeBundle(m_Root + "/Other_Game/aaaa", 300, now);
    // The first line of a cache folder's own "__info" is its expiry time, here in the future. This
    // file is not part of otherUsed, and the expected answer does not count it either.
    WriteText(m_Root + "/Other_Game/__info", std::to_string(later) + "\n1\n" + std::to_string(now) + "\n");
    MakeBundle(m_Root + "/Old_Game/bbbb", 10, now);
    // An expiry ten units in the past makes this folder due for deletion.
    WriteText(m_Root + "/Old_Game/__info", std::to_string(now - 10) + "\n1\n" + std::to_string(now) + "\n");
    // Temp must be left out of the index and yet survive on disk.
    std::filesystem::create_directories(m_Root + "/Temp/cccc");
    ScannedApplicationFolder();
    // Each folder has its own scan, and the index is only settled once all of them have finished.
    for (DownloadCacheFolder* folder : DownloadCache::Get()->GetAllCaches())
        folder->WaitUntilReady();

    const std::string answer = Check("Index");
    EXPECT_FALSE(std::filesystem::exists(m_Root + "/Old_Game"));
    EXPECT_TRUE(std::filesystem::exists(m_Root + "/Temp"));
    // The application's folder is the second cache, after Other_Game; at() throws if the list is
    // shorter than expected.
    const std::int64_t appExpires = DownloadCache::Get()->GetAllCaches().at(1)->GetExpirationTime();
    // Expiry times are compared after narrowing to 32 bits, as the script side answers them. The
    // application folder shows 0 bytes because it holds no bundle.
    EXPECT_EQ(answer, "2|Other_Game," + std::to_string(otherUsed) + "," + std::to_string(std::int32_t(later)) + "|Test_Co_Cache_Game,0," +
                          std::to_string(std::int32_t(appExpires)));
}

TEST_F(CachingBindings, VersionsAreAskedAndMarkedByUrl)
{
    const std::string url = "http://game.example/level.bundle";
    ScannedApplicationFolder();
    DownloadCache* cache = DownloadCache::Get();
    // A last use 1000 in the past lets the check below tell a fresh mark from the original time.
    const std::int64_t before = DownloadCache::CurrentTime() - 1000;
    MakeBundle(cache->BundleFolder(url, 3).CStr(), 5, before);
    // Only version 3 of this URL exists on disk.
    EXPECT_EQ(Check("Versions", {Text(url)}), "True|False|True|False");
    std::int64_t lastUsed = 0;
    // The time is read back from the bundle's info file, which proves that the mark reached the
    // disk and not just memory.
    ASSERT_TRUE(ReadBundleInfo(cache->BundleFolder(url, 3).CStr(), &lastUsed, nullptr));
    EXPECT_GT(lastUsed, before);
}

// A script names one folder under the cache root and nothing else: names that climb out, hold a
// separator or name the bookkeeping files are refused and delete nothing.
TEST_F(CachingBindings, NamedCleaningNeverLeavesTheCacheRoot)
{
    MakeBundle(AppFolder() + "/0123", 10, DownloadCache::CurrentTime());
    MakeBundle(m_Root + "/Other_Game/aaaa", 10, DownloadCache::CurrentTime());
    std::filesystem::create_directories(m_Base + "/outside");
    WriteText(m_Base + "/outside/keep", "x");
    ScannedApplicationFolder();

    for (const char* name : {"..", ".", "../outside", "../../caching bindings base", "Other_Game/aaaa", "/tmp",
                             "Other_Game\\aaaa", "__info"})
    {
        EXPECT_EQ(Check("CleanNamed", {Text(name)}), "False") << name;
    }
    EXPECT_TRUE(std::filesystem::exists(m_Base + "/outside/keep"));
    EXPECT_TRUE(std::filesystem::exists(m_Root + "/Other_Game/aaaa/data"));

    // A plain folder name does delete, so the refusals above are due to the names and not to
    // cleaning failing in general.
    EXPECT_EQ(Check("CleanNamed", {Text("Other_Game")}), "True");
    EXPECT_FALSE(std::filesystem::exists(m_Root + "/Other_Game"));
    EXPECT_TRUE(std::filesystem::exists(AppFolder() + "/0123/data"));
}

TEST_F(CachingBindings, CleaningTheApplicationFolderWaitsUntilNothingInItIsInUse)
{
    MakeBundle(AppFolder() + "/0123", 10, DownloadCache::CurrentTime());
    ScannedApplicationFolder();
    // One locked file is enough to make the whole clean answer False, and the bundle must still be
    // there afterwards.
    Hold(AppFolder() + "/0123/data");
    EXPECT_EQ(Check("Clean"), "False");
    EXPECT_TRUE(std::filesystem::exists(AppFolder() + "/0123/data"));

    Release();
    EXPECT_EQ(Check("Clean"), "True");
    // A successful clean removes the application folder itself, not only the bundles in it.
    EXPECT_FALSE(std::filesystem::exists(AppFolder()));
    // With nothing occupied, the free space is the full largest long again.
    EXPECT_EQ(Check("Space"), "0|0|9223372036854775807|9223372036854775807|9223372036854775807|True");
}

// Without an application name there is no cache: every call answers as an empty cache.
TEST_F(CachingBindings, WithoutAnApplicationNameNothingIsKeptOrDeleted)
{
    // SetUp has destroyed the cache and nothing has asked for it since, so its next set-up already
    // happens without a name.
    SetApplicationPathHooks(nullptr);
    std::filesystem::create_directories(m_Root + "/Other_Game");
    EXPECT_EQ(Check("Space"), "0|0|0|0|0|False");
    EXPECT_EQ(Check("Index"), "0");
    EXPECT_EQ(Check("Clean"), "False");
    EXPECT_EQ(Check("CleanNamed", {Text("Other_Game")}), "False");
    EXPECT_TRUE(std::filesystem::exists(m_Root + "/Other_Game"));
}

TEST(MorvoLogWriterBindings, TextGoesToTheLogAsItIsAndNullWritesNothing)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Capturing begins after the runtime has started, which keeps start-up output out of the
    // comparison.
    testing::internal::CaptureStdout();
    // The percent signs must come out unchanged, which shows that the text is not used as a
    // format, and the two-byte é must survive the trip through a managed string.
    Check("WriteLog", {Text("caf\xc3\xa9 50%s %d")});
    Check("WriteLog", {nullptr});
    // This marker directly follows the first text in the output, so anything written for the null
    // would show up between them.
    Check("WriteLog", {Text("|end")});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "caf\xc3\xa9 50%s %d|end");
}
