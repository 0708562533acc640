/*
 * Checks how bundles are loaded back from the download cache on disk. A test first puts a bundle's
 * files and its __info into a cache folder, then asks DownloadCache for a load, steps the
 * preloading until the operation is done, and reads the error and the bundle's instance ID before
 * releasing the operation. A loaded bundle carries a cache record that keeps its files mapped and
 * its folder locked until UnloadAssetBundle, so the tests check both states on each side of the
 * unload. The last part puts the same load behind a web request through a replaceable source
 * function.
 */
#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/CachedBundleLoad.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/Tests/AssetBundleTestSupport.h"
#include "Runtime/Web/WWW.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Str(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// Keeps the bytes of one small bundle, file name "CAB-cached" with a text asset "note", which the
// tests store in the cache under different URLs, versions and file names.
class CachedBundleLoadTest : public AssetBundleTest
{
protected:
    void SetUp() override
    {
        AssetBundleTest::SetUp();
        BundleLayout layout;
        layout.fileName = "CAB-cached";
        layout.assets = {{"note", ClassID::TextAsset}};
        m_Bundle = WriteBundleFile(layout).bytes;
    }
    // Loads and integrates; the caller releases.
    LoadCachedAssetBundleOperation* Load(const std::string& url, int version, std::uint32_t crc)
    {
        LoadCachedAssetBundleOperation* operation = DownloadCache::Get()->LoadCachedBundle(url, version, crc);
        // The request returns before the load has finished, so the loading has to be stepped here
        // until the operation reports that it is done.
        EXPECT_TRUE(StepUntil([&] { return operation->IsDone(); }));
        // Holds for refused loads too: the failure cases also come through here, so progress 1
        // means finished and not succeeded.
        EXPECT_EQ(operation->GetProgress(), 1.0f);
        return operation;
    }
    // Looks up the last-used time the index in memory holds for a folder, or -1 when the index
    // does not list it. The time in the folder's __info is a separate copy.
    std::int64_t EntryTime(const std::string& folder)
    {
        for (const CachedBundleEntry& entry : DownloadCache::Get()->GetFolder()->GetEntries())
            if (Str(entry.path) == folder)
                return entry.lastUsed;
        return -1;
    }

    ByteArray m_Bundle;
};

TEST_F(CachedBundleLoadTest, LoadsOnTheLoadingThreadRenewsAndHoldsItsFiles)
{
    const std::int64_t old = DownloadCache::CurrentTime() - 1000;
    const std::string folder = CacheBundle("http://h/b.pack", 3, {{"CAB-cached", m_Bundle}}, old);
    // The time lies 100 seconds ahead, so this bundle stays the more recently used one even after
    // the load renews the first. Eviction therefore meets the loaded bundle first and has to pass
    // over it.
    const std::string other = CacheBundle("http://h/other.pack", 1, {{"CAB-other", m_Bundle}},
                                          DownloadCache::CurrentTime() + 100);
    // The query is no part of the cache key: "b.pack?session=9" at version 3 finds the folder that
    // was stored for "b.pack".
    LoadCachedAssetBundleOperation* operation = Load("http://h/b.pack?session=9", 3, 0);
    EXPECT_EQ(Str(operation->GetError()), "");
    EXPECT_FALSE(operation->IsDuplicate());
    // The operation hands out an ID and not the object. It is read before the release, and the
    // bundle lives on without the operation.
    AssetBundle* bundle = InstanceIDToAssetBundle(operation->GetBundleInstanceID());
    operation->Release();
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->GetInstanceID(), InstanceID("CAB-cached", 1));
    ASSERT_NE(bundle->m_CacheRecord, nullptr);
    EXPECT_EQ(bundle->m_CacheRecord->version, 3);
    ASSERT_EQ(bundle->m_CacheRecord->fileNames.size(), 1u);
    EXPECT_EQ(Str(bundle->m_CacheRecord->fileNames[0]), "CAB-cached");
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);

    std::int64_t lastUsed = 0;
    // The renewal has to reach both places: the __info file, read here, and the index entry, which
    // must hold the same time.
    ASSERT_TRUE(ReadBundleInfo(folder.c_str(), &lastUsed, nullptr));
    EXPECT_GT(lastUsed, old);
    EXPECT_EQ(EntryTime(folder), lastUsed);

    // Mapped files are in use: making room passes over them and evicts the next bundle.
    EXPECT_TRUE(IsFileOrFolderLocked(folder.c_str()));
    DownloadCacheFolder* cache = DownloadCache::Get()->GetFolder();
    // With the limit set to exactly what is occupied, nothing is free, so even one byte of room
    // forces an eviction.
    cache->SetMaximumSpace(cache->GetSpaceOccupied());
    EXPECT_TRUE(cache->MakeRoom(1));
    EXPECT_TRUE(IsExistingDirectory(folder.c_str()));
    EXPECT_FALSE(IsExistingDirectory(other.c_str()));

    // A second load of the same bundle is refused as a duplicate; the first stays loaded.
    LoadCachedAssetBundleOperation* second = Load("http://h/b.pack", 3, 0);
    EXPECT_EQ(Str(second->GetError()),
              "Cannot load cached AssetBundle. A file of the same name is already loaded from another AssetBundle.");
    EXPECT_TRUE(second->IsDuplicate());
    EXPECT_EQ(second->GetBundleInstanceID(), 0);
    second->Release();
    EXPECT_TRUE(IsMapped("CAB-cached"));

    // The bundle had to stay loaded up to here, because the eviction and duplicate checks above
    // depend on its mapped files.
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(IsMapped("CAB-cached"));
    EXPECT_FALSE(IsFileOrFolderLocked(folder.c_str())) << "unloading releases the cache record's locks";
}

TEST_F(CachedBundleLoadTest, FailuresLeaveNothingMapped)
{
    // Taken over the bytes of the whole bundle file. The wrong-CRC case flips the lowest bit of
    // it, which is sure to give a different value.
    const std::uint32_t crc = Crc32OfBytes(m_Bundle.data(), m_Bundle.size());
    const ByteArray noBundle = [] {
        BundleLayout layout;
        layout.fileName = "CAB-empty";
        layout.withBundleObject = false;
        layout.assets = {{"note", ClassID::TextAsset}};
        return WriteBundleFile(layout).bytes;
    }();
    // With the preload data written first, the bundle object is the second object of its file, so
    // its local ID is 2 where the ordinary layout gives 1.
    const ByteArray preloadFirst = [] {
        BundleLayout layout;
        layout.preloadDataFirst = true;
        layout.assets = {{"note", ClassID::TextAsset}};
        return WriteBundleFile(layout).bytes;
    }();
    // One stored bundle and the outcome of its load. A crc of 0 asks for no check. Of the
    // failures, the CRC mismatch alone deletes the cache folder; a missing file or a refused name
    // leaves it in place.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, ByteArray>> files;
        std::uint32_t crc;
        const char* error;
        bool folderKept;
        // Above 0, the local ID the bundle object must have in the first file; -1 for a bundle
        // made at run time, which has a negative instance ID; 0 where no bundle is expected.
        std::int32_t bundleLocalID;
    } cases[] = {
        {"right CRC", {{"CAB-cached", m_Bundle}}, crc, "", true, 1},
        {"wrong CRC", {{"CAB-cached", m_Bundle}}, crc ^ 1,
         "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load cached AssetBundle", false, 0},
        {"second file missing", {{"CAB-cached", m_Bundle}, {"missing", m_Bundle}}, 0, "Cannot load cached AssetBundle.", true, 0},
        {"shadows a level", {{"CAB-cached", m_Bundle}, {"level0", m_Bundle}}, 0, "Cannot load cached AssetBundle.", true, 0},
        {"preload data first", {{"CAB-first", preloadFirst}}, 0, "", true, 2},
        {"no bundle object", {{"CAB-empty", noBundle}}, 0, "", true, -1},
    };
    int version = 1;
    for (const Case& test : cases)
    {
        // The counter serves as version and as part of the URL, such as case1.pack at version 1,
        // so no case finds a folder left by an earlier one.
        const std::string url = "http://h/case" + std::to_string(version) + ".pack";
        const std::string folder = CacheBundle(url, version, test.files, DownloadCache::CurrentTime());
        // Removed after the bundle was stored, so that __info still lists a file that is no longer
        // there.
        if (std::string(test.what) == "second file missing")
            std::filesystem::remove(folder + "/missing");
        LoadCachedAssetBundleOperation* operation = Load(url, version, test.crc);
        // An error with %x is a format, filled with the CRC asked for and then the one calculated:
        // crc ^ 1 and crc in the mismatch case. The others are compared as they stand.
        const std::string expected = std::string(test.error).find("%x") != std::string::npos
                                         ? Str(FormatString(test.error, test.crc, crc))
                                         : test.error;
        EXPECT_EQ(Str(operation->GetError()), expected) << test.what;
        EXPECT_EQ(IsExistingDirectory(folder.c_str()), test.folderKept) << test.what;
        AssetBundle* bundle = InstanceIDToAssetBundle(operation->GetBundleInstanceID());
        operation->Release();
        EXPECT_EQ(bundle != nullptr, expected.empty()) << test.what;
        if (bundle != nullptr)
        {
            if (test.bundleLocalID > 0)
            {
                EXPECT_EQ(bundle->GetInstanceID(), InstanceID(test.files[0].first, test.bundleLocalID)) << test.what;
            }
            else
            {
                EXPECT_LT(bundle->GetInstanceID(), 0) << "an empty bundle gets a run-time ID";
            }
            EXPECT_EQ(bundle->m_CacheRecord->version, version);
            // Several cases use the name "CAB-cached", and a file still mapped from one case would
            // make the next load fail as a duplicate.
            UnloadAssetBundle(*bundle, true);
        }
        // Goes through every listed file, so that a first file mapped before the second one failed
        // is caught as well.
        for (const auto& file : test.files)
            EXPECT_FALSE(IsMapped(file.first)) << test.what;
        if (test.folderKept)
        {
            EXPECT_FALSE(IsFileOrFolderLocked(folder.c_str())) << test.what;
        }
        ++version;
    }

    LoadCachedAssetBundleOperation* absent = Load("http://h/absent.pack", 1, 0);
    EXPECT_EQ(Str(absent->GetError()), "Could not read __info file.");
    absent->Release();
    // Comes last because the loads above need the cache enabled. Without it the load fails for
    // want of a folder, before any __info is looked for.
    DownloadCache::Get()->SetEnabled(false);
    LoadCachedAssetBundleOperation* disabled = Load("http://h/b.pack", 1, 0);
    EXPECT_EQ(Str(disabled->GetError()), "Cannot find cache folder for http://h/b.pack");
    disabled->Release();
}

// A pipe in place of a listed file would hold the loading thread in its open until a writer came,
// and every later load behind it: such a bundle is refused before any of its files is opened.
TEST_F(CachedBundleLoadTest, ABundleListingAPipeIsRefusedWithoutOpeningIt)
{
    const std::uint32_t crc = Crc32OfBytes(m_Bundle.data(), m_Bundle.size());
    struct Case
    {
        // The piped file is tried in both positions, and once with a CRC given, since a CRC check
        // has to read file contents and must not come before the refusal.
        const char* what;
        const char* piped;
        std::uint32_t crc;
    } cases[] = {
        {"second file", "CAB-piped", 0},
        {"second file, with a CRC to check", "CAB-piped", crc},
        {"first file", "CAB-cached", 0},
    };
    int version = 1;
    for (const Case& test : cases)
    {
        const std::string url = "http://h/piped" + std::to_string(version) + ".pack";
        const std::string folder = CacheBundle(url, version, {{"CAB-cached", m_Bundle}, {"CAB-piped", m_Bundle}},
                                               DownloadCache::CurrentTime());
        const std::string pipe = folder + "/" + test.piped;
        // mkfifo fails on an existing path, so the regular file goes first. The name stays listed
        // in __info.
        std::filesystem::remove(pipe);
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << pipe;

        LoadCachedAssetBundleOperation* operation = DownloadCache::Get()->LoadCachedBundle(url, version, test.crc);
        // Steps by hand with a limit of three seconds, so that a loading thread stuck in an open
        // is reported for its case and can then be freed below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!operation->IsDone() && std::chrono::steady_clock::now() < deadline)
            StepPreloading();
        EXPECT_TRUE(operation->IsDone()) << test.what;
        // Lets a reader that waits on the pipe go, so that a failure ends instead of hanging.
        while (!operation->IsDone())
        {
            // Opening a pipe for writing without blocking fails while nobody reads it and succeeds
            // once a reader waits, which wakes that reader. Closing it then gives the reader its
            // end of file.
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer != -1)
                ::close(writer);
            StepPreloading();
        }
        const std::string refusal = "Cannot load cached AssetBundle. The cached file " + std::string(test.piped) +
                                    " is not a regular file.";
        EXPECT_EQ(Str(operation->GetError()), refusal) << test.what;
        EXPECT_EQ(operation->GetBundleInstanceID(), 0) << test.what;
        operation->Release();
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
        EXPECT_FALSE(IsMapped("CAB-piped")) << test.what;
        EXPECT_FALSE(IsFileOrFolderLocked(folder.c_str())) << test.what;
        ++version;
    }
}
} // namespace

namespace
{
// A cached request (type 2) as the cached-request source sees it: its URL and version, done at once.
class FakeCachedRequest final : public WWW
{
public:
    // The version goes to the base class, and GetVersion reads it back from m_CacheVersion there.
    FakeCachedRequest(const char* url, int version) : WWW(true, version, 0), m_Url(url) {}
    // The request has no data of its own, so a bundle obtained for it can come from nowhere but
    // the cache.
    const std::uint8_t* GetData() override { return nullptr; }
    const std::uint8_t* GetPartialData() const override { return nullptr; }
    int GetSize() override { return 0; }
    int GetPartialSize() const override { return 0; }
    double GetETA() const override { return 0.0; }
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override {}
    float GetProgress() const override { return 1.0f; }
    float GetUploadProgress() const override { return 1.0f; }
    const char* GetUrl() const override { return m_Url.c_str(); }
    EngineString GetResponseHeaders() override { return EngineString(); }
    void BlockUntilDone() override {}
    int GetType() const override { return 2; }
    bool IsDownloadThreadDone() const override { return true; }
    int GetVersion() const { return m_CacheVersion; }

private:
    std::string m_Url;
};

// The cached-request source: the request's bundle through the download cache's load.
AssetBundle* BundleOfCachedRequest(WWW& request)
{
    // The cast requires that the request is a FakeCachedRequest, which holds for the one test that
    // installs this source.
    LoadCachedAssetBundleOperation* operation = DownloadCache::Get()->LoadCachedBundle(
        request.GetUrl(), static_cast<FakeCachedRequest&>(request).GetVersion(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!operation->IsDone() && std::chrono::steady_clock::now() < deadline)
        StepPreloading();
    AssetBundle* bundle = InstanceIDToAssetBundle(operation->GetBundleInstanceID());
    operation->Release();
    return bundle;
}
} // namespace

TEST_F(CachedBundleLoadTest, CachedRequestsTakeTheirBundleFromTheCachedRequestSource)
{
    CacheBundle("http://h/request.pack", 2, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    auto* request = new FakeCachedRequest("http://h/request.pack", 2);
    // The same request is asked twice, first without a source and then with one, so the source
    // alone makes the difference.
    EXPECT_EQ(AssetBundleForWebRequest(*request), nullptr) << "no source: no bundle";
    EXPECT_FALSE(IsMapped("CAB-cached"));

    SetCachedRequestBundleSource(&BundleOfCachedRequest);
    AssetBundle* bundle = AssetBundleForWebRequest(*request);
    // Taken out before the assertions below, since a failing ASSERT leaves the test at once and
    // would keep the source installed for later tests.
    SetCachedRequestBundleSource(nullptr);
    request->Release();
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->m_CacheRecord, nullptr);
    EXPECT_EQ(bundle->m_CacheRecord->version, 2);
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(IsMapped("CAB-cached"));
}
