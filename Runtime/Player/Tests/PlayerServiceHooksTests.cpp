/*
 * Drives the installed player service hooks from outside: the stored yes/no preferences, the
 * hardware report and the base of the cache path. The fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder before it installs the hooks, and TearDown resets the process-wide state the
 * tests change. The report tests swap the network for RecordPost, which leaves what it was given
 * in the g variables for the test body to compare.
 */
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/ShellServices.h"
#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Services/HardwareStatistics.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Player/PlayerServiceHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <filesystem>
#include <string>

namespace
{
const char* const kSalt = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"; // 28 characters, made up for the tests

// SetUp sets this back to 0 but leaves the URL and body of an earlier post in place, so a test
// must check the count before it trusts the two strings.
int gPosts = 0;
std::string gPostedURL;
std::string gPostedBody;
// Its address serves as the non-null request handle that RecordPost returns.
int gToken;

// Copies the URL and the body, so the test can read them after the call has returned. The body is
// taken by length and needs no terminating zero.
void* RecordPost(const char* url, const void* body, std::size_t length, const char* const*, int)
{
    ++gPosts;
    gPostedURL = url;
    gPostedBody.assign(static_cast<const char*>(body), length);
    return &gToken;
}
void ReleasePost(void*) {}

// Fixed values make the report text predictable: 256.0f becomes vram=256 and the two sizes become
// 1920+x+1080.
void FakeGraphics(HardwareStatisticsValues& values)
{
    values.gfxName = "Test Renderer";
    values.gfxVendor = "Test Vendor";
    values.gfxVersion = "Test 1.0";
    values.gfxDriver = "1.0";
    values.vramMB = 256.0f;
    values.screenWidth = 1920;
    values.screenHeight = 1080;
}

// A private configuration folder for the preference store, and the hooks installed.
class PlayerServiceHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // mkdtemp needs the six X at the end and overwrites them in place, so the pattern must be
        // a writable string. A relative TMPDIR is passed over for /tmp.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/player-hooks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        const char* previous = std::getenv("XDG_CONFIG_HOME");
        // Keeps an unset variable apart from an empty one, so TearDown can restore either state.
        m_HadConfig = previous != nullptr;
        m_PreviousConfig = previous != nullptr ? previous : "";
        ::setenv("XDG_CONFIG_HOME", m_Folder.c_str(), 1);
        InstallPlayerServiceHooks();
        gPosts = 0;
    }
    void TearDown() override
    {
        // The batch mode test changes the command line for the whole process; a run without
        // switches replaces it for the next test.
        static const char* const kPlainRun[] = {"player"};
        SetupCommandLine(1, kPlainRun);
        SetHardwareStatisticsEndpoint(nullptr, nullptr);
        SetHardwareStatisticsPoster(nullptr, nullptr);
        SetHardwareStatisticsGraphicsSource(nullptr);
        UninstallPlayerServiceHooks();
        if (m_HadConfig)
            ::setenv("XDG_CONFIG_HOME", m_PreviousConfig.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }

    std::string m_Folder;
    std::string m_PreviousConfig;
    bool m_HadConfig = false;
};

// Each read passes a default, and after a write it is the opposite of the stored value, so falling
// back to the default would fail the check.
TEST_F(PlayerServiceHooksTest, StandalonePreferencesAreYesOrNo)
{
    EXPECT_FALSE(GetStandaloneBoolPreference("StandaloneStatsDone", false));
    EXPECT_TRUE(GetStandaloneBoolPreference("StandaloneStatsDone", true));
    SetStandaloneBoolPreference("StandaloneStatsDone", true);
    EXPECT_TRUE(GetStandaloneBoolPreference("StandaloneStatsDone", false));
    SetStandaloneBoolPreference("StandaloneStatsDone", false);
    EXPECT_FALSE(GetStandaloneBoolPreference("StandaloneStatsDone", true));
}

// First sends without a poster, then with one, then once more. The first call must leave the done
// mark unset, so that the second still posts.
TEST_F(PlayerServiceHooksTest, ReportIsPostedOnceWithThePlatformDigest)
{
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("http://127.0.0.1:9/", kSalt));
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    EXPECT_EQ(gPosts, 0) << "no poster, no attempt";
    EXPECT_FALSE(GetStandaloneBoolPreference("StandaloneStatsDone", false));

    SetHardwareStatisticsPoster(&RecordPost, &ReleasePost);
    SetHardwareStatisticsGraphicsSource(&FakeGraphics);
    SendHardwareStatistics(holder);
    ASSERT_EQ(gPosts, 1);
    EXPECT_EQ(gPostedURL, "http://127.0.0.1:9/HWStats.cgi");
    EXPECT_TRUE(GetStandaloneBoolPreference("StandaloneStatsDone", false));

    // These two differ from machine to machine, so the expected text is built from the same calls
    // instead of being written out.
    const EngineString os = GetOperatingSystemString();
    const EngineString cpu = GetProcessorName();
    std::string hashed = kSalt;
    // The digest covers the salt and five values joined without separators and before URL
    // escaping; the driver is in the body but not in the digest.
    hashed.append(os.c_str()).append(cpu.c_str()).append("Test Renderer").append("Test Vendor").append("Test 1.0");
    std::uint8_t digest[16];
    ASSERT_TRUE(ComputeMD5(hashed.data(), hashed.size(), digest));
    const std::string expectedStart = std::string("os=") + UrlEscape(os.c_str()).c_str() + "&cpu=" +
                                      UrlEscape(cpu.c_str()).c_str() +
                                      "&gfxname=Test+Renderer&gfxvendor=Test+Vendor&gfxversion=Test+1.0&gfxdriver=1.0";
    // Compares just the start, since later fields also depend on the machine.
    EXPECT_EQ(gPostedBody.substr(0, expectedStart.size()), expectedStart);
    const std::string hashField = std::string("&hash=") + BytesToHexString(digest, 16).c_str() + "&";
    EXPECT_NE(gPostedBody.find(hashField), std::string::npos) << gPostedBody;
    EXPECT_NE(gPostedBody.find("&vram=256&screen=1920+x+1080&platform=2&"), std::string::npos);
    EXPECT_NE(gPostedBody.find("&appId=.&morvo=4.5.5f1&build=0.0.0"), std::string::npos)
        << "no player or build settings loaded";

    SendHardwareStatistics(holder);
    EXPECT_EQ(gPosts, 1) << "once per machine and user";
    // Done here because TearDown takes the poster, and with it ReleasePost, away.
    ReleaseHardwareStatisticsRequest(holder);
}

// The endpoint and the poster are both set, so neither can be the reason that nothing is sent. The
// done mark stays unset, which leaves a later normal run free to report.
TEST_F(PlayerServiceHooksTest, BatchModeSendsNothing)
{
    static const char* const kBatchRun[] = {"player", "-batchmode"};
    SetupCommandLine(2, kBatchRun);
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("http://127.0.0.1:9", kSalt));
    SetHardwareStatisticsPoster(&RecordPost, &ReleasePost);
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    EXPECT_EQ(gPosts, 0);
    EXPECT_FALSE(GetStandaloneBoolPreference("StandaloneStatsDone", false));
}

// The base of the cache path is the user's own cache folder. A game started without a usable HOME
// (a service, a stripped launcher) still gets the one in the home the password database names,
// not an empty base (which left the game without a cache path, so scripts wrote into the working
// directory). Only the base is asked for: nothing is made in the machine's real home.
TEST_F(PlayerServiceHooksTest, TheCacheBaseIsTheUsersOwnFolderEvenWithoutAUsableHome)
{
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_TRUE(user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/');
    // getpwuid answers from storage that a later lookup may overwrite, so the folder is copied at
    // once.
    const std::string databaseHome = user->pw_dir;
    const ApplicationPathHooks* hooks = GetApplicationPathHooks();
    ASSERT_TRUE(hooks != nullptr && hooks->temporaryFolder != nullptr);
    struct Case
    {
        const char* name;
        const char* home;  // null: unset
        const char* cache; // XDG_CACHE_HOME; null: unset
        std::string expected;
    };
    // A trailing slash is dropped, and a relative cache variable counts as unset: "relative/cache"
    // with HOME "/home/someone" gives "/home/someone/.cache". A relative or empty HOME gives way
    // to the password database.
    const Case cases[] = {
        {"absolute cache variable", "/home/someone", "/var/cache/someone/", "/var/cache/someone"},
        {"relative cache variable", "/home/someone", "relative/cache", "/home/someone/.cache"},
        {"no HOME", nullptr, nullptr, databaseHome + "/.cache"},
        {"empty HOME", "", nullptr, databaseHome + "/.cache"},
        {"relative HOME", "relative/home", "relative/cache", databaseHome + "/.cache"},
    };
    const char* savedHome = std::getenv("HOME");
    // Copied before the loop, as setenv can invalidate the pointer from getenv. Afterwards that
    // pointer is just tested for null.
    const std::string home = savedHome != nullptr ? savedHome : "";
    const char* savedCache = std::getenv("XDG_CACHE_HOME");
    const std::string cache = savedCache != nullptr ? savedCache : "";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.home != nullptr ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        c.cache != nullptr ? ::setenv("XDG_CACHE_HOME", c.cache, 1) : ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(std::string(hooks->temporaryFolder().c_str()), c.expected);
    }
    savedHome != nullptr ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
    savedCache != nullptr ? ::setenv("XDG_CACHE_HOME", cache.c_str(), 1) : ::unsetenv("XDG_CACHE_HOME");
}

// The hooks are installed here, yet without a player settings object both paths come back empty
// instead of as the bare base folder.
TEST_F(PlayerServiceHooksTest, PathsNeedPlayerSettings)
{
    EXPECT_TRUE(GetPersistentDataPath().empty());
    EXPECT_TRUE(GetTemporaryCachePath().empty());
}
} // namespace
