/*
 * Checks the download cache on disk: how bundle folders are named, how __info files are read and
 * written, how the scan builds an index ordered by last use, how room is made and how old folders
 * are cleaned up. The later tests feed web streams and cache writers, which collect files in a
 * locked folder under Temp and move them to their bundle folder when finished. Each fixture test
 * runs under its own cache base, which must be in place before DownloadCache::Get creates the
 * shared cache, and the teardown destroys that cache again. Files held open stand in for bundles
 * in use.
 */
#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Web/CacheWriter.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/WebStream.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::string Str(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// SHA-1 by the system's own tool, as the independent answer.
std::string Sha1sum(const std::string& text)
{
    // The text is put between single quotes and so must not contain one. printf adds no newline,
    // which would change the digest.
    std::string command = "printf '%s' '" + text + "' | sha1sum";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    // The tool prints 40 hexadecimal digits and then a file name column, which is cut off here. If
    // the tool could not be started, the result is empty and the comparison fails.
    return output.substr(0, 40);
}

// The two names are joined into the folder name "Test_Co_Cache_Game", with underscores for the
// spaces and between them.
bool NamesOf(EngineString& company, EngineString& product)
{
    company = "Test Co";
    product = "Cache Game";
    return true;
}
const ApplicationPathHooks kNames = {nullptr, &NamesOf, nullptr, nullptr};

EngineString TestApplicationURL()
{
    return "http://game.example/player.html";
}

// A cache under a private XDG_CACHE_HOME, for the application "Test_Co_Cache_Game".
class DownloadCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* previous = std::getenv("XDG_CACHE_HOME");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        m_PreviousBase = previous != nullptr ? previous : "";
        setenv("XDG_CACHE_HOME", m_Base.Path().c_str(), 1);
        // Without these names the cache would come up disabled, as the last test of the file
        // shows.
        SetApplicationPathHooks(&kNames);
        m_Root = m_Base.Path() + "/morvo-web/Cache";
    }
    void TearDown() override
    {
        // The locks go before the cache does, so nothing is still held while it is taken down.
        for (auto& file : m_Held)
            file->Close();
        // Drops the shared cache, so that the next test's first Get builds a new one from that
        // test's own base folder.
        DownloadCache::Destroy();
        SetApplicationPathHooks(nullptr);
        SetDownloadCacheApplicationURLSource(nullptr);
        setenv("XDG_CACHE_HOME", m_PreviousBase.c_str(), 1);
    }

    std::string AppFolder() const { return m_Root + "/Test_Co_Cache_Game"; }
    // A bundle folder with one file of the given size and an __info with the time.
    std::string MakeBundle(const std::string& cacheFolder, const std::string& name, std::size_t size, std::int64_t time)
    {
        const std::string folder = cacheFolder + "/" + name;
        EXPECT_TRUE(CreateDirectoryRecursive(folder));
        const std::string bytes(size, 'b');
        EXPECT_TRUE(WriteWholeFile(bytes.data(), bytes.size(), (folder + "/data").c_str()));
        // WriteBundleInfo returns the number of bytes written, and 0 when it refuses or fails.
        // Those bytes count towards the bundle's size later.
        EXPECT_GT(WriteBundleInfo(folder.c_str(), {"data"}, time), 0u);
        return folder;
    }
    // Holds a file open for writing (the writers' exclusive lock) until the test ends.
    void Hold(const std::string& path)
    {
        m_Held.push_back(std::make_unique<PlatformFile>());
        // The open creates a file that does not exist yet, which is how tests put an extra
        // "in-use" file into a bundle. A failed ASSERT here leaves Hold but not the calling test.
        ASSERT_TRUE(m_Held.back()->Open(path.c_str(), kWritePermission, 0));
    }
    // Keeps the order of the index, least recently used first, which is the order the tests
    // compare.
    static std::vector<std::string> Paths(const std::vector<CachedBundleEntry>& entries)
    {
        std::vector<std::string> paths;
        for (const CachedBundleEntry& entry : entries)
            paths.push_back(Str(entry.path));
        return paths;
    }

    WebTestFolder m_Base;
    std::string m_PreviousBase;
    std::string m_Root;
    std::vector<std::unique_ptr<PlatformFile>> m_Held;
};

TEST_F(DownloadCacheTest, BundleFolderNamesAreTheSha1OfLeafApplicationUrlAndVersion)
{
    // Used without Init: working out a folder name needs neither a scan nor an index.
    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    folder.SetUsesApplicationURL(false);
    struct Case
    {
        const char* url;
        int version;
        const char* hashed;
    } cases[] = {
        {"http://host/path/bundle.pack", 0, "bundle.pack"},
        {"http://host/path/bundle.pack?token=1", 0, "bundle.pack"},
        {"http://other/x/bundle.pack?a=b", 7, "bundle.pack@7"},
        {"bundle", -3, "bundle@-3"},
    };
    for (const Case& test : cases)
        EXPECT_EQ(Str(folder.BundleFolderName(test.url, test.version)), Sha1sum(test.hashed)) << test.url;
    // With the application URL in use, it goes between the leaf and the version, so the same
    // bundle gets a different folder for each application URL.
    SetDownloadCacheApplicationURLSource(&TestApplicationURL);
    folder.SetUsesApplicationURL(true);
    EXPECT_EQ(Str(folder.BundleFolderName("http://h/b.pack?q", 2)),
              Sha1sum("b.packhttp://game.example/player.html@2"));
    EXPECT_EQ(Str(GenerateHash("", 0)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(DownloadCacheTest, InfoFilesRoundTripAndRefuseWhatTheyMustNot)
{
    ASSERT_TRUE(CreateDirectoryRecursive(m_Root + "/info"));
    const std::string folder = m_Root + "/info";
    // 64-bit times: a time past 2038 reads back as written.
    const std::int64_t late = 4102444800;
    ASSERT_GT(WriteBundleInfo(folder.c_str(), {"a.assets", "b.resource"}, late), 0u);
    std::int64_t time = 0;
    std::vector<EngineString> names;
    ASSERT_TRUE(ReadBundleInfo(folder.c_str(), &time, &names));
    EXPECT_EQ(time, late);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(Str(names[1]), "b.resource");

    // A bundle's __info holds one item a line: a negative number, the last-used time, the count of
    // files and then that many names. The first text reads as time 5 with the one file "file".
    struct Case
    {
        const char* text;
        bool readable;
    } bundles[] = {
        {"-1\n5\n1\nfile\n", true},
        {"-1\n5\n2\nfile\n", false},      // N = 2 with one name line
        {"1\n5\n1\nfile\n", false},       // the first number must be negative
        {"-1\n5\n", false},               // fewer than three lines
        {"-1\n5\n1\n../escape\n", false}, // names are checked before any use
        {"-1\n5\n1\n__lock\n", false},
        {"-1\n5\nx\nfile\n", false},
    };
    for (const Case& test : bundles)
    {
        ASSERT_TRUE(WriteWholeFile(test.text, std::strlen(test.text), (folder + "/__info").c_str()));
        // The time may be left out by passing null, as the names may be in other calls.
        EXPECT_EQ(ReadBundleInfo(folder.c_str(), nullptr, &names), test.readable) << test.text;
    }
    // Writing applies the same name rule as reading: one name with a separator refuses the whole
    // list, although "ok" alone would pass.
    EXPECT_EQ(WriteBundleInfo(folder.c_str(), {"ok", "a/b"}, 1), 0u);

    // A cache folder's __info begins with the time at which the folder expires. That line may
    // stand alone or have two more after it, as in 5, 1, 0, but a file of two lines is refused.
    const Case caches[] = {
        {"4102444800\n", true}, {"5\n1\n0\n", true}, {"5\n1\n", false}, {"5\n0\n7\n", false}, {"x\n", false},
    };
    for (const Case& test : caches)
    {
        ASSERT_TRUE(WriteWholeFile(test.text, std::strlen(test.text), (folder + "/__info").c_str()));
        std::int64_t expiration = 0;
        EXPECT_EQ(ReadCacheFolderInfo(folder.c_str(), expiration), test.readable) << test.text;
    }
    std::int64_t expiration = 0;
    // Eleven bytes: the ten digits and the newline.
    ASSERT_TRUE(WriteWholeFile("4102444800\n", 11, (folder + "/__info").c_str()));
    ASSERT_TRUE(ReadCacheFolderInfo(folder.c_str(), expiration));
    EXPECT_EQ(expiration, late);
}

TEST_F(DownloadCacheTest, SafeNames)
{
    for (const char* name : {"a", "bundle.assets", "CAB-1234", "x@3"})
        EXPECT_TRUE(IsSafeCacheFileName(name)) << name;
    // One character more than the 255 that common file systems allow in a name.
    const std::string tooLong(256, 'n');
    // The views carry their lengths, so the name with a null in its middle arrives as three
    // characters and does not end at "a". "__info" and "__lock" are refused because the cache uses
    // these names for its own files.
    for (std::string_view name : {std::string_view(""), std::string_view("."), std::string_view(".."),
                                  std::string_view("a/b"), std::string_view("a\\b"), std::string_view("a\0b", 3),
                                  std::string_view("__info"), std::string_view("__lock"), std::string_view(tooLong)})
        EXPECT_FALSE(IsSafeCacheFileName(name)) << name;
}

TEST_F(DownloadCacheTest, ScanFillsTheIndexAndMakeRoomEvictsTheOldestNotInUse)
{
    const std::int64_t now = DownloadCache::CurrentTime();
    // Equal times: the one added first (the scan adds in name order) goes first.
    const std::string first = MakeBundle(AppFolder(), "a-first", 100, now - 50);
    const std::string second = MakeBundle(AppFolder(), "b-second", 200, now - 50);
    const std::string held = MakeBundle(AppFolder(), "c-held@3", 300, now - 100);
    const std::string newest = MakeBundle(AppFolder(), "d-newest", 400, now);
    // The held bundle is also the one used longest ago, so eviction comes to it first and has to
    // step over it.
    Hold(held + "/in-use");

    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    // Room for 700 bytes under this limit means coming down to 800. The bundles hold 1,000 bytes
    // and their __info files; giving up the 100 of the first still leaves more than 900, and the
    // 200 of the second bring it below 800, so the newest stays.
    folder.SetMaximumSpace(1500);
    folder.Init("Test_Co_Cache_Game", true);
    // The scan runs beside the caller, and the index is complete once it has finished.
    folder.WaitUntilReady();
    ASSERT_TRUE(folder.IsReady());
    const std::vector<CachedBundleEntry> entries = folder.GetEntries();
    EXPECT_EQ(Paths(entries), (std::vector<std::string>{held, first, second, newest}));
    // The version is taken from the folder name, from what follows the "@" in "c-held@3".
    EXPECT_EQ(entries[0].version, 3);
    // Each folder's size counts its files, __info included.
    EXPECT_GT(folder.GetSpaceOccupied(), 1000u);

    // The held folder is skipped; the two equal ones go in the order they were added, and then
    // there is room (about 1,064 bytes were occupied).
    EXPECT_TRUE(folder.MakeRoom(700));
    EXPECT_TRUE(IsExistingDirectory(held.c_str()));
    EXPECT_FALSE(IsExistingDirectory(first.c_str()));
    EXPECT_FALSE(IsExistingDirectory(second.c_str()));
    EXPECT_TRUE(IsExistingDirectory(newest.c_str()));
    EXPECT_EQ(Paths(folder.GetEntries()), (std::vector<std::string>{held, newest}));

    // Marking used moves an entry to the end.
    folder.MarkUsed(EngineString(held.c_str()), now + 10);
    EXPECT_EQ(Paths(folder.GetEntries()), (std::vector<std::string>{newest, held}));
    // More than can ever be freed: the held folder stays.
    EXPECT_FALSE(folder.MakeRoom(100000));
    EXPECT_TRUE(IsExistingDirectory(held.c_str()));
}

// A link in a bundle folder, or in place of one, is the link itself: the scan does not measure
// what it points at, and a file held out there does not keep the bundle from being evicted.
TEST_F(DownloadCacheTest, LinksInBundleFoldersAreNeitherMeasuredNorHeld)
{
    const std::string outside = m_Base.Path() + "/outside";
    ASSERT_TRUE(CreateDirectoryRecursive(outside));
    // A hundred times the limit set below, so following a link even once would push the measured
    // size far over it.
    const std::string big(100000, 'o');
    ASSERT_TRUE(WriteWholeFile(big.data(), big.size(), (outside + "/big").c_str()));
    // If links were followed, this lock would make the bundles that point here look as if they
    // were in use.
    Hold(outside + "/held");
    // The last two targets lead back to a folder above the bundle and to the bundle itself, where
    // a walk that follows links would go round in circles.
    const struct
    {
        const char* bundle;
        std::string target;
    } links[] = {
        {"to-folder", outside},
        {"to-held-file", outside + "/held"},
        {"to-cache", AppFolder()},
        {"to-itself", "."},
    };
    std::vector<std::string> bundles;
    for (const auto& link : links)
    {
        bundles.push_back(MakeBundle(AppFolder(), link.bundle, 10, DownloadCache::CurrentTime()));
        ASSERT_EQ(symlink(link.target.c_str(), (bundles.back() + "/escape").c_str()), 0) << link.bundle;
    }
    // Here the bundle folder itself is the link. It still gets an entry in the index, which makes
    // five with the four above.
    bundles.push_back(AppFolder() + "/linked-bundle");
    ASSERT_EQ(symlink(outside.c_str(), bundles.back().c_str()), 0);

    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    folder.SetMaximumSpace(1000);
    folder.Init("Test_Co_Cache_Game", true);
    folder.WaitUntilReady();
    EXPECT_EQ(folder.GetEntries().size(), bundles.size());
    // Four bundles of ten bytes, their __info files and a link.
    EXPECT_LT(folder.GetSpaceOccupied(), 1000u);

    // Asks for as much as the limit allows, so everything in the cache has to go.
    EXPECT_TRUE(folder.MakeRoom(1000));
    for (const std::string& bundle : bundles)
        EXPECT_FALSE(IsExistingDirectory(bundle.c_str())) << bundle;
    // Deleting a bundle removes the link and not its target: the files outside survive, and so
    // does the cache folder that one of the links names.
    EXPECT_EQ(PlatformFileSize((outside + "/big").c_str()), big.size());
    EXPECT_TRUE(IsExistingFile((outside + "/held").c_str()));
    EXPECT_TRUE(IsExistingDirectory(AppFolder().c_str()));
}

// A pipe in a cache folder, as a bundle's file or as an index file, is no file to read: opening
// it would wait for a writer that never comes, and the scan (and the quit that joins it) with it.
TEST_F(DownloadCacheTest, PipesInTheCacheAreNeitherMeasuredNorRead)
{
    const std::string bundle = MakeBundle(AppFolder(), "bundle", 10, DownloadCache::CurrentTime());
    const std::string piped = AppFolder() + "/piped";
    ASSERT_TRUE(CreateDirectoryRecursive(piped));
    const std::vector<std::string> pipes = {bundle + "/pipe", piped + "/__info"};
    for (const std::string& pipe : pipes)
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;

    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    folder.Init("Test_Co_Cache_Game", true);
    // Polls with a limit and does not call WaitUntilReady, which would hang together with a scan
    // stuck on a pipe.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!folder.IsReady() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(folder.IsReady());
    // Lets every reader that waits on a pipe go, so that a failure ends instead of hanging.
    while (!folder.IsReady())
    {
        for (const std::string& pipe : pipes)
        {
            // Without blocking, this open fails when nobody is reading and otherwise wakes the
            // waiting reader. It is repeated, because the scan may go on to the next pipe.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer != -1)
                ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    folder.WaitUntilReady();
    // The folder whose __info cannot be read is listed all the same, and ahead of the bundle that
    // has a current time.
    EXPECT_EQ(Paths(folder.GetEntries()), (std::vector<std::string>{piped, bundle}));
    // The bundle and its __info file.
    EXPECT_LT(folder.GetSpaceOccupied(), 100u);
}

TEST_F(DownloadCacheTest, ScanDeletesBundlesUnusedLongerThanTheDelay)
{
    const std::int64_t now = DownloadCache::CurrentTime();
    // Lies 100 seconds beyond even the longest delay that can be set, so the result does not
    // depend on which delay the folder starts with.
    const std::string old = MakeBundle(AppFolder(), "old", 10, now - kMaxCacheExpirationDelay - 100);
    const std::string fresh = MakeBundle(AppFolder(), "fresh", 10, now - 100);
    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    folder.Init("Test_Co_Cache_Game", true);
    folder.WaitUntilReady();
    EXPECT_FALSE(IsExistingDirectory(old.c_str()));
    EXPECT_EQ(Paths(folder.GetEntries()), (std::vector<std::string>{fresh}));
}

TEST_F(DownloadCacheTest, ExpirationDelayIsClampedWithItsMessage)
{
    ASSERT_TRUE(CreateDirectoryRecursive(AppFolder()));
    DownloadCacheFolder folder(EngineString(m_Root.c_str()));
    folder.Init("Test_Co_Cache_Game", false);
    // Has to exist before the call below, so that it catches the message logged there.
    LogCapture log;
    folder.SetExpirationDelay(20000000);
    EXPECT_TRUE(log.Contains("Cache expiration may not be higher then 12960000"));
    // The value is cut to the maximum and not refused: 12,960,000 seconds are 150 days.
    EXPECT_EQ(folder.GetExpirationDelay(), 12960000);
    std::int64_t expiration = 0;
    ASSERT_TRUE(ReadCacheFolderInfo(AppFolder().c_str(), expiration));
    // The file keeps a point in time and not the delay, so the delay is added to the clock. Five
    // seconds allow for time passing between the write and this check.
    EXPECT_GE(expiration, DownloadCache::CurrentTime() + 12960000 - 5);
}

TEST_F(DownloadCacheTest, SetUpCleansTemporaryAndExpiredFoldersAndNeverListsTemp)
{
    const std::string lockedTemp = m_Root + "/Temp/0123456789abcdef0123456789abcdef";
    const std::string idleTemp = m_Root + "/Temp/fedcba9876543210fedcba9876543210";
    for (const std::string& temp : {lockedTemp, idleTemp})
    {
        ASSERT_TRUE(CreateDirectoryRecursive(temp));
        // Both folders have a __lock file; what tells them apart is that one is held open. An idle
        // lock file marks a folder left behind.
        ASSERT_TRUE(WriteWholeFile("", 0, (temp + "/__lock").c_str()));
    }
    Hold(lockedTemp + "/__lock");
    const std::string expired = m_Root + "/Old_Game";
    ASSERT_TRUE(CreateDirectoryRecursive(expired));
    // Expired at second 1000 of the epoch. The text is nine bytes long.
    ASSERT_TRUE(WriteWholeFile("1000\n1\n0\n", 9, (expired + "/__info").c_str()));
    const std::string other = m_Root + "/Other_Game";
    MakeBundle(other, "bundle", 10, DownloadCache::CurrentTime());

    // The first Get does the cleaning, so all the folders have to be prepared before it.
    DownloadCache* cache = DownloadCache::Get();
    ASSERT_TRUE(cache->IsEnabled());
    EXPECT_EQ(Str(cache->GetRoot()), m_Root);
    EXPECT_TRUE(IsExistingDirectory(lockedTemp.c_str()));
    EXPECT_FALSE(IsExistingDirectory(idleTemp.c_str()));
    EXPECT_FALSE(IsExistingDirectory(expired.c_str()));
    std::vector<std::string> names;
    for (DownloadCacheFolder* folder : cache->GetAllCaches())
        names.push_back(Str(folder->GetName()));
    // Neither Temp nor the expired folder is listed, and the application's own cache, which
    // GetFolder returns, is missing from this list as well.
    EXPECT_EQ(names, std::vector<std::string>{"Other_Game"});
}

TEST_F(DownloadCacheTest, CleanNamedCacheTakesOneFolderNameAndNothingInUse)
{
    MakeBundle(AppFolder(), "bundle", 10, DownloadCache::CurrentTime());
    // This is where "../../outside" would lead from the cache root, which lies two folders below
    // the base. It must survive the refused calls.
    const std::string outside = m_Base.Path() + "/outside";
    ASSERT_TRUE(CreateDirectoryRecursive(outside));
    DownloadCache* cache = DownloadCache::Get();
    ASSERT_TRUE(cache->IsEnabled());
    cache->GetFolder()->WaitUntilReady();
    for (const char* name : {"../../outside", "a/b", "..", "/tmp"})
        EXPECT_FALSE(cache->CleanNamedCache(name)) << name;
    EXPECT_TRUE(IsExistingDirectory(outside.c_str()));

    // One file in use anywhere in the cache is enough to make the cleaning fail and to keep the
    // folder.
    Hold(AppFolder() + "/bundle/data");
    EXPECT_FALSE(cache->CleanNamedCache(""));
    EXPECT_TRUE(IsExistingDirectory(AppFolder().c_str()));
    m_Held.back()->Close();
    // Taken off the list too, so that the teardown does not close the same file again.
    m_Held.pop_back();
    EXPECT_TRUE(cache->CleanNamedCache(""));
    // The root goes along with the cache folder.
    EXPECT_FALSE(IsExistingDirectory(m_Root.c_str()));
}

TEST_F(DownloadCacheTest, VersionCachedAndMarkedUsed)
{
    DownloadCache* cache = DownloadCache::Get();
    ASSERT_TRUE(cache->IsEnabled());
    // The cache works out the name itself, so the bundle made below lies exactly where the lookup
    // expects it.
    const EngineString name = cache->GetFolder()->BundleFolderName("http://h/x.pack", 4);
    EXPECT_FALSE(cache->IsVersionCached("http://h/x.pack", 4));
    const std::string folder = MakeBundle(AppFolder(), Str(name), 10, DownloadCache::CurrentTime() - 10);
    cache->GetFolder()->WaitUntilReady();
    EXPECT_EQ(Str(cache->GetFolder()->CachePath(Str(name), false)), folder);
    // A different host and query with the same leaf and version mean the same bundle, while
    // another version is another bundle.
    EXPECT_TRUE(cache->IsVersionCached("http://other/x.pack?v=2", 4));
    EXPECT_FALSE(cache->IsVersionCached("http://h/x.pack", 5));
    // The folder was made after the cache had started its scan, so its entry is added by hand and
    // does not depend on whether the scan saw it.
    cache->GetFolder()->AddEntry(EngineString(folder.c_str()), 10);
    ASSERT_TRUE(cache->MarkAsUsed("http://h/x.pack", 4));
    std::int64_t time = 0;
    ASSERT_TRUE(ReadBundleInfo(folder.c_str(), &time, nullptr));
    // The bundle was made with a time ten seconds back, so a limit of five seconds passes only if
    // the time was renewed.
    EXPECT_GE(time, DownloadCache::CurrentTime() - 5);
    EXPECT_EQ(cache->GetFolder()->GetEntries().back().lastUsed, time);
    const std::string temp = Str(cache->GetFolder()->MakeTempFolder());
    // The root, then the six characters of "/Temp/" and a name of 32 characters.
    EXPECT_EQ(temp.size(), m_Root.size() + 6 + 32);
    EXPECT_TRUE(IsExistingDirectory(temp.c_str()));
}

// Returns a marker for a file that cannot be read, so that a missing file and an empty one give
// different results.
std::string ReadAll(const std::string& path)
{
    EngineString text;
    return ReadTextFile(text, path.c_str()) ? Str(text) : std::string("<missing>");
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::set<EngineString> entries;
    ListFolderEntries(folder.c_str(), entries);
    std::vector<std::string> names;
    // The entries are full paths, so the folder and one separator are cut off; the folder must be
    // given without a slash at its end. The set keeps the names sorted, and the expected lists are
    // written in that order.
    for (const EngineString& entry : entries)
        names.push_back(Str(entry).substr(folder.size() + 1));
    return names;
}

// Adds what web streams need to the cache fixture, so that a stream with a version writes its
// files into the cache.
class CacheWriterTest : public DownloadCacheTest
{
protected:
    void SetUp() override
    {
        DownloadCacheTest::SetUp();
        // The pool and the list have to exist before the first stream is made, and the teardown
        // removes them in the opposite order.
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
        InstallDownloadCacheWriters();
        ASSERT_TRUE(DownloadCache::Get()->IsEnabled());
        DownloadCache::Get()->GetFolder()->WaitUntilReady();
    }
    void TearDown() override
    {
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
        // Later tests would otherwise get readers that write into a cache which no longer exists.
        SetWebStreamCacheReaderFactory(nullptr);
        DownloadCacheTest::TearDown();
    }
    std::string BundleFolder(const char* url, int version)
    {
        DownloadCacheFolder& folder = *DownloadCache::Get()->GetFolder();
        return Str(folder.CachePath(Str(folder.BundleFolderName(url, version)), false));
    }
    // A raw data area: the directory, then each file at its offset (gaps filled with '#').
    static WebBytes RawArea(const std::vector<std::pair<std::string, std::pair<std::uint32_t, std::string>>>& files,
                            std::size_t size)
    {
        WebBytes area;
        // The directory is the number of files and then, for each, its name with a closing null,
        // its offset from the start of the area and its size.
        AppendWebNumber(area, static_cast<std::uint32_t>(files.size()));
        for (const auto& [name, placed] : files)
        {
            area.insert(area.end(), name.begin(), name.end());
            area.push_back(0);
            AppendWebNumber(area, placed.first);
            AppendWebNumber(area, static_cast<std::uint32_t>(placed.second.size()));
        }
        // The size must reach the end of the last file, since the copies below do not grow the
        // area, and the offsets must lie behind the directory so as not to overwrite it. A file of
        // 9 bytes at offset 20 needs 29.
        area.resize(size, '#');
        for (const auto& [name, placed] : files)
            std::copy(placed.second.begin(), placed.second.end(), area.begin() + placed.first);
        return area;
    }
};

TEST_F(CacheWriterTest, VersionedContainerLandsInItsBundleFolderWithInfo)
{
    for (bool compressed : {true, false})
    {
        WebFixtureDescription description = DescribeLevels(compressed, {30000, 200000});
        const WebFixture fixture = WriteWebContainer(description);
        const char* url = compressed ? "http://h/lzma.pack?x=1" : "http://h/raw.pack";
        WebStream* stream = MORVO_NEW(WebStream, kMemFile)(url, 5, 0);
        stream->AddRef();
        // Feeds pieces of 50,000 bytes, the last one shorter, so that the files arrive split over
        // several calls. The end is then announced by a call of its own that carries no data.
        for (std::size_t at = 0; at < fixture.container.size(); at += 50000)
            stream->Feed(fixture.container.data() + at, std::min<std::size_t>(50000, fixture.container.size() - at), false);
        stream->Feed(nullptr, 0, true);
        stream->WaitUntilDone();
        EXPECT_FALSE(stream->IsFailed()) << Str(stream->GetError());
        // The kind of reader tells that the data went to the disk cache and was not kept in
        // memory.
        EXPECT_EQ(stream->GetReader()->GetKind(), compressed ? kWebStreamLzmaCache : kWebStreamRawCache);
        stream->Release();

        const std::string bundle = BundleFolder(url, 5);
        std::vector<EngineString> names;
        ASSERT_TRUE(ReadBundleInfo(bundle.c_str(), nullptr, &names)) << bundle;
        ASSERT_EQ(names.size(), description.files.size());
        for (const WebFixtureFile& file : description.files)
            EXPECT_EQ(ReadAll(bundle + "/" + file.name), std::string(file.bytes.begin(), file.bytes.end())) << file.name;
        EXPECT_EQ(FolderNames(bundle).size(), description.files.size() + 1) << "only the files and __info";
        // The temporary folder is gone, so no second copy of the files takes up space after the
        // download.
        EXPECT_TRUE(FolderNames(m_Root + "/Temp").empty());
        EXPECT_TRUE(DownloadCache::Get()->IsVersionCached(url, 5));
        // A bundle just written is the most recently used one and stands at the end of the index.
        EXPECT_EQ(Str(DownloadCache::Get()->GetFolder()->GetEntries().back().path), bundle);
    }
}

TEST_F(CacheWriterTest, FilesAreWrittenPieceByPieceAndTheDirectoryNever)
{
    const std::string body(250, 'a');
    const WebBytes area = RawArea({{"first", {100, body}}}, 350);
    DownloadCacheWriter writer(false, "http://h/pieces", 1, area.size());
    ASSERT_TRUE(writer.IsReady());
    const std::string temp = Str(writer.GetTempFolder());
    // The lock file is there from the start. It marks the folder as in use, so the cleaning of
    // Temp leaves it alone.
    EXPECT_EQ(FolderNames(temp), std::vector<std::string>{"__lock"});
    // The file starts in the second piece and spans three.
    const std::size_t cuts[] = {0, 60, 120, 240, 350};
    // The file covers bytes 100 to 350. After 60 bytes it has not begun, after 120 it has 20
    // bytes, after 240 it has 140 and at 350 all 250, each readable on disk before the next piece
    // comes.
    const std::size_t expectedSizes[] = {0, 20, 140, 250};
    for (int piece = 0; piece < 4; ++piece)
    {
        writer.Feed(area.data() + cuts[piece], cuts[piece + 1] - cuts[piece]);
        const std::string written = ReadAll(temp + "/first");
        if (piece == 0)
            EXPECT_EQ(written, "<missing>");
        else
            EXPECT_EQ(written, body.substr(0, expectedSizes[piece]));
    }
    // Finish turns the temporary folder into the bundle folder, with __info added and the lock
    // file gone.
    writer.Finish();
    EXPECT_FALSE(writer.HasError()) << Str(writer.GetError());
    const std::string bundle = BundleFolder("http://h/pieces", 1);
    EXPECT_EQ(FolderNames(bundle), (std::vector<std::string>{"__info", "first"}));
    EXPECT_EQ(ReadAll(bundle + "/first"), body);
    EXPECT_FALSE(IsExistingDirectory(temp.c_str()));
}

TEST_F(CacheWriterTest, OlderCopyIsReplacedUnlessInUse)
{
    const WebBytes area = RawArea({{"file", {20, "new bytes"}}}, 29);
    const std::string bundle = BundleFolder("http://h/again", 2);
    MakeBundle(AppFolder(), bundle.substr(AppFolder().size() + 1), 10, DownloadCache::CurrentTime() - 100);
    DownloadCacheFolder& index = *DownloadCache::Get()->GetFolder();
    // The size given here is far above the real one, so the check further down can tell this entry
    // from the one the writer adds.
    index.AddEntry(bundle.c_str(), 1000);
    {
        DownloadCacheWriter writer(false, "http://h/again", 2, area.size());
        writer.Feed(area.data(), area.size());
        writer.Finish();
        EXPECT_FALSE(writer.HasError());
    }
    EXPECT_EQ(ReadAll(bundle + "/file"), "new bytes");
    // The folder is replaced as a whole and not merged, so a file that only the older copy had is
    // gone.
    EXPECT_EQ(ReadAll(bundle + "/data"), "<missing>");
    // The index holds the new copy alone: the older one's entry would count its space twice and
    // make room by deleting the new copy as if it were the older one.
    const std::vector<CachedBundleEntry> entries = index.GetEntries();
    ASSERT_EQ(Paths(entries), std::vector<std::string>{bundle});
    EXPECT_LT(entries[0].size, 1000u);
    EXPECT_EQ(index.GetSpaceOccupied(), entries[0].size);

    // From here on the stored copy is in use, and a new download can no longer take its place.
    Hold(bundle + "/in-use");
    std::string temp;
    {
        DownloadCacheWriter writer(false, "http://h/again", 2, area.size());
        temp = Str(writer.GetTempFolder());
        writer.Feed(area.data(), area.size());
        writer.Finish();
        EXPECT_EQ(Str(writer.GetError()), "Couldn't remove existing cached file.");
        // The failed writer keeps its temporary folder while it lives, and its destructor removes
        // it, as the check after the block shows.
        EXPECT_TRUE(IsExistingDirectory(temp.c_str()));
    }
    EXPECT_FALSE(IsExistingDirectory(temp.c_str()));
    EXPECT_EQ(ReadAll(bundle + "/file"), "new bytes");
}

TEST_F(CacheWriterTest, AbortedOrRefusedDownloadsLeaveNothing)
{
    // What is fed, which error Finish leaves, and what the temporary folder holds afterwards. In
    // the first case 60 of 120 bytes arrive, so the file from offset 20 has 40 of its 100 bytes,
    // and being cut short is not reported as an error. In the others the name is refused before a
    // file is created.
    struct Case
    {
        WebBytes area;
        std::size_t fed;
        const char* error;
        std::vector<std::string> temporary;
    } cases[] = {
        {RawArea({{"file", {20, std::string(100, 'x')}}}, 120), 60, "", {"__lock", "file"}},
        {RawArea({{"../escape", {40, "x"}}}, 41), 41,
         "Invalid Morvo Web File (a file name in its directory is not allowed in the cache).", {"__lock"}},
        {RawArea({{"__info", {40, "x"}}}, 41), 41,
         "Invalid Morvo Web File (a file name in its directory is not allowed in the cache).", {"__lock"}},
    };
    for (const Case& test : cases)
    {
        {
            DownloadCacheWriter writer(false, "http://h/stopped", 1, test.area.size());
            writer.Feed(test.area.data(), test.fed);
            // A stopped stream finishes its reader with the data incomplete.
            writer.Finish();
            EXPECT_EQ(Str(writer.GetError()), test.error);
            EXPECT_EQ(FolderNames(Str(writer.GetTempFolder())), test.temporary);
        }
        // The writer's destructor has run by now. A file written as "../escape" from the temporary
        // folder would have landed right here in Temp, so the empty listing covers that too.
        EXPECT_TRUE(FolderNames(m_Root + "/Temp").empty());
        EXPECT_FALSE(IsExistingDirectory(BundleFolder("http://h/stopped", 1).c_str()));
    }
    EXPECT_FALSE(IsExistingFile((m_Root + "/escape").c_str()));
}

TEST_F(CacheWriterTest, NoRoomContinuesInMemory)
{
    // Has to be set before the stream starts, because 30,000 bytes can then never fit, whatever is
    // evicted.
    DownloadCache::Get()->GetFolder()->SetMaximumSpace(1000);
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {30000}));
    WebStream* stream = MORVO_NEW(WebStream, kMemFile)("http://h/big", 1, 0);
    stream->AddRef();
    stream->Feed(fixture.container.data(), fixture.container.size(), true);
    stream->WaitUntilDone();
    EXPECT_FALSE(stream->IsFailed()) << Str(stream->GetError());
    // A full cache does not fail the download: the stream falls back to a reader that keeps the
    // data in memory, and nothing is left on disk.
    EXPECT_EQ(stream->GetReader()->GetKind(), kWebStreamRawMemory);
    stream->Release();
    EXPECT_FALSE(IsExistingDirectory(BundleFolder("http://h/big", 1).c_str()));
    EXPECT_TRUE(FolderNames(m_Root + "/Temp").empty());
}

TEST_F(CacheWriterTest, RequestWithTheCacheFlagDownloadsIntoTheCache)
{
    // A proxy set in the environment would come between the request and the local test server.
    unsetenv("MORVO_PROXYSERVER");
    WebTestFolder served;
    WebTestServer server(served.Path(), false);
    ASSERT_TRUE(server.IsRunning());
    const WebFixtureDescription description = DescribeLevels(true, {40000, 5000});
    const WebFixture fixture = WriteWebContainer(description);
    served.Write("bundle.pack", fixture.container.data(), fixture.container.size());
    const std::string url = server.Url("/static/bundle.pack");
    // The flag asks for the cache and the 7 is the bundle's version, which becomes part of the
    // folder name checked below.
    WWW* request = WWW::Create(url.c_str(), nullptr, -1, {}, 1, true, 7, 0);
    request->BlockUntilDone();
    EXPECT_EQ(Str(request->GetError()), "");
    EXPECT_TRUE(request->IsDone());
    EXPECT_TRUE(request->IsCaching());
    request->Release();
    const std::string bundle = BundleFolder(url.c_str(), 7);
    for (const WebFixtureFile& file : description.files)
        EXPECT_EQ(ReadAll(bundle + "/" + file.name), std::string(file.bytes.begin(), file.bytes.end())) << file.name;
    EXPECT_TRUE(DownloadCache::Get()->IsVersionCached("http://elsewhere/bundle.pack", 7));
}

// Runs without the fixture, so neither the private base nor the name hook is in place.
TEST(DownloadCacheNames, DisabledWithoutABaseOrApplicationName)
{
    EXPECT_EQ(Str(DownloadCacheRootFor(EngineString())), "");
    EXPECT_EQ(Str(DownloadCacheRootFor("/home/u/.cache")), "/home/u/.cache/morvo-web/Cache");
    SetApplicationPathHooks(nullptr);
    EXPECT_EQ(Str(ApplicationCacheName("/nowhere")), "");
    // Get still returns an object when the cache cannot work, and the calls on it answer false, so
    // callers need no check for null.
    DownloadCache* cache = DownloadCache::Get();
    EXPECT_FALSE(cache->IsEnabled());
    EXPECT_FALSE(cache->IsVersionCached("http://h/x", 1));
    EXPECT_FALSE(cache->CleanNamedCache(""));
    // Takes the disabled cache away, so that a later test does not get it from Get.
    DownloadCache::Destroy();
}
} // namespace
