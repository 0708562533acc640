#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/CacheWriter.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/Tests/AssetBundleTestSupport.h"
#include "Runtime/Web/WWWCached.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{
const char* const kDataRefused = "WWWCached data can only be accessed using the assetBundle property!";
const char* const kDuplicate =
    "Cannot load cached AssetBundle. A file of the same name is already loaded from another AssetBundle.";

std::string Str(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// An operation for the loading thread. A held one keeps the thread (and its operation lock) until
// released, so a main-thread wait for that lock runs the coroutine callbacks of finished operations.
class LoadingThreadOperation : public AsyncOperation
{
public:
    explicit LoadingThreadOperation(bool held) : m_Held(held) {}
    void Perform() override
    {
        m_Started.store(true);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_Held && !m_Let.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        SetFinished();
    }
    bool Started() const { return m_Started.load(); }
    void Let() { m_Let.store(true); }

private:
    bool m_Held;
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Let{false};
};

// Whether every request is done; each is asked, also after one is found not done.
bool AllDone(const std::vector<WWWCached*>& requests)
{
    bool all = true;
    for (WWWCached* request : requests)
        all = request->IsDone() && all;
    return all;
}

class WWWCachedTest : public AssetBundleTest
{
protected:
    void SetUp() override
    {
        AssetBundleTest::SetUp();
        InstallDownloadCacheWriters();
        InstallCachedWebRequests();
        BundleLayout layout;
        layout.fileName = "CAB-cached";
        layout.assets = {{"note", ClassID::TextAsset}};
        m_Bundle = WriteBundleFile(layout).bytes;
    }
    void TearDown() override
    {
        SetCachedRequestBundleSource(nullptr);
        AssetBundleTest::TearDown();
    }
    // A request run to its end the way a coroutine waits for it: one is-done test per frame, after
    // the frame's web-stream update.
    WWWCached* RunRequest(const std::string& url, int version)
    {
        auto* request = new WWWCached(url.c_str(), version, 0);
        EXPECT_TRUE(StepUntil([&] {
            WebStream::UpdateAll();
            return request->IsDone();
        })) << url;
        return request;
    }
    // The bundle's container served as a local file.
    std::string ServedBundleUrl(const std::string& name)
    {
        return "file://" + WriteFile(name, WrapBundle({{"CAB-cached", m_Bundle}}, true));
    }

    ByteArray m_Bundle;
};

TEST_F(WWWCachedTest, CachedVersionLoadsWithoutDownloadingAndRefusesItsData)
{
    // Nothing listens there: a download would fail the request.
    const std::string url = "http://127.0.0.1:9/bundles/cached.pack";
    CacheBundle(url, 3, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    testing::internal::CaptureStdout();
    WWWCached* request = RunRequest(url, 3);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("starting www download"), std::string::npos) << console;
    EXPECT_EQ(Str(request->GetError()), "");
    EXPECT_EQ(request->GetProgress(), 1.0f);
    EXPECT_EQ(request->GetType(), 2);

    {
        LogCapture log;
        EXPECT_EQ(request->GetData(), nullptr);
        EXPECT_EQ(request->GetSize(), 0);
        EXPECT_EQ(request->GetPartialSize(), 0);
        EXPECT_EQ(log.CountContaining(kDataRefused), 3);
    }
    AssetBundle* bundle = AssetBundleForWebRequest(*request);
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->m_CacheRecord, nullptr);
    EXPECT_EQ(bundle->m_CacheRecord->version, 3);
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
    // Taken: cancelling (disposing the script object) leaves the bundle to its taker.
    request->Cancel();
    request->Release();
    EXPECT_TRUE(IsMapped("CAB-cached"));
    UnloadAssetBundle(*bundle, true);
    EXPECT_FALSE(IsMapped("CAB-cached"));
}

TEST_F(WWWCachedTest, MissingVersionIsDownloadedIntoTheCacheThenLoadedFromIt)
{
    const std::string url = ServedBundleUrl("served.pack");
    ASSERT_FALSE(DownloadCache::Get()->IsVersionCached(url, 5));
    testing::internal::CaptureStdout();
    WWWCached* request = RunRequest(url, 5);
    const std::string console = testing::internal::GetCapturedStdout();
    const std::size_t started = console.find("starting www download: " + url + "\n");
    const std::size_t loading = console.find("loading from cache: " + url + "\n");
    EXPECT_NE(started, std::string::npos) << console;
    EXPECT_NE(loading, std::string::npos) << console;
    EXPECT_LT(started, loading);
    EXPECT_EQ(console.find("starting www download", started + 1), std::string::npos) << "one download";
    EXPECT_EQ(Str(request->GetError()), "");
    EXPECT_EQ(request->GetProgress(), 1.0f);
    EXPECT_TRUE(DownloadCache::Get()->IsVersionCached(url, 5));

    AssetBundle* bundle = AssetBundleForWebRequest(*request);
    request->Release();
    ASSERT_NE(bundle, nullptr);
    ASSERT_NE(bundle->m_CacheRecord, nullptr) << "the bundle comes from the cache, not the download's memory";
    EXPECT_EQ(bundle->m_CacheRecord->version, 5);
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
    UnloadAssetBundle(*bundle, true);
}

TEST_F(WWWCachedTest, FailuresEndTheRequestWithTheirError)
{
    // A bundle of the same file name, loaded from memory, holds "CAB-cached" already.
    const WebBytes container = WrapBundle({{"CAB-cached", m_Bundle}}, false);
    AssetBundle* holder = CreateAssetBundleFromMemoryImmediate(container.data(), container.size(), false);
    ASSERT_NE(holder, nullptr);
    const std::string cachedUrl = "http://127.0.0.1:9/bundles/duplicate.pack";
    CacheBundle(cachedUrl, 1, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());

    struct Case
    {
        const char* what;
        std::string url;
        std::string error; // empty: any non-empty text
    } cases[] = {
        {"missing file", "file://" + m_Folder.Path() + "/missing.pack", ""},
        {"duplicate files", cachedUrl, kDuplicate},
    };
    for (const Case& test : cases)
    {
        testing::internal::CaptureStdout();
        WWWCached* request = RunRequest(test.url, 1);
        const std::string console = testing::internal::GetCapturedStdout();
        const std::string error = Str(request->GetError());
        if (test.error.empty())
        {
            EXPECT_NE(error, "") << test.what;
        }
        else
        {
            EXPECT_EQ(error, test.error) << test.what;
            EXPECT_EQ(console.find("starting www download"), std::string::npos) << test.what << ": no download";
        }
        LogCapture log;
        EXPECT_EQ(AssetBundleForWebRequest(*request), nullptr) << test.what;
        EXPECT_TRUE(log.Contains("You are trying to load data from a www stream which had the following error when "
                                 "downloading.\n" +
                                 error))
            << test.what;
        request->Release();
    }
    EXPECT_TRUE(IsMapped("CAB-cached")) << "the holder keeps its files";
    UnloadAssetBundle(*holder, true);
}

TEST_F(WWWCachedTest, CancellingUnloadsABundleNobodyTook)
{
    const std::string url = "http://127.0.0.1:9/bundles/untaken.pack";
    CacheBundle(url, 2, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    auto* request = new WWWCached(url.c_str(), 2, 0);
    // Cancelled while the cache load is still queued: the cancel waits for it.
    request->Cancel();
    EXPECT_TRUE(request->IsDone());
    EXPECT_FALSE(IsMapped("CAB-cached"));
    request->Release();
    // The cache still holds the bundle for the next request.
    WWWCached* again = RunRequest(url, 2);
    AssetBundle* bundle = AssetBundleForWebRequest(*again);
    again->Release();
    ASSERT_NE(bundle, nullptr);
    UnloadAssetBundle(*bundle, true);
}

TEST_F(WWWCachedTest, LoadsDroppedByALoadingThreadThatCannotStartEndInAPlainDownload)
{
    // No system gives a thread this stack: every queued load is dropped unperformed.
    PreloadScheduler::Get().SetThreadStackSize(std::size_t(1) << 50);
    const std::string url = ServedBundleUrl("unloadable.pack");
    WWWCached* request = nullptr;
    {
        LogCapture log;
        request = RunRequest(url, 4);
        EXPECT_TRUE(log.Contains("The loading thread could not be started"));
    }
    EXPECT_EQ(Str(request->GetError()), "");
    // The bundle went into the cache but could not be loaded from there: the second download keeps
    // it in memory.
    AssetBundle* bundle = AssetBundleForWebRequest(*request);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->m_CacheRecord, nullptr);
    EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr);
    request->Release();
    UnloadAssetBundle(*bundle, true);
    PreloadScheduler::Get().SetThreadStackSize(512 * 1024);
}
// A CRC names the bundle's bytes: a damaged cached copy is downloaded again into the cache, and a
// served copy that does not match either fails the request and leaves no copy in the cache.
TEST_F(WWWCachedTest, ACrcReplacesADamagedCachedCopyAndRefusesAWrongServedOne)
{
    const std::uint32_t crc = Crc32OfBytes(m_Bundle.data(), m_Bundle.size());
    ByteArray damaged = m_Bundle;
    damaged[damaged.size() / 2] ^= 0x40;
    struct Case
    {
        const char* what;
        std::uint32_t crc;
        bool cachedDamaged;
        bool loads;
    } cases[] = {
        {"damaged cached copy", crc, true, true},
        {"served copy does not match", crc ^ 1, false, false},
    };
    int version = 20;
    for (const Case& test : cases)
    {
        const std::string url = ServedBundleUrl("crc" + std::to_string(version) + ".pack");
        if (test.cachedDamaged)
            CacheBundle(url, version, {{"CAB-cached", damaged}}, DownloadCache::CurrentTime());
        auto* request = new WWWCached(url.c_str(), version, test.crc);
        EXPECT_TRUE(StepUntil([&] {
            WebStream::UpdateAll();
            return request->IsDone();
        })) << test.what;
        const std::string error = Str(request->GetError());
        AssetBundle* bundle = nullptr;
        if (test.loads)
        {
            EXPECT_EQ(error, "") << test.what;
            bundle = AssetBundleForWebRequest(*request);
        }
        else
        {
            EXPECT_NE(error.find("CRC Mismatch"), std::string::npos) << test.what << ": " << error;
        }
        request->Release();
        EXPECT_EQ(DownloadCache::Get()->IsVersionCached(url, version), test.loads) << test.what;
        if (test.loads)
        {
            ASSERT_NE(bundle, nullptr) << test.what;
            ASSERT_NE(bundle->m_CacheRecord, nullptr) << test.what;
            EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr) << test.what;
            UnloadAssetBundle(*bundle, true);
        }
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
        ++version;
    }
}

// The cached bundle is refused while the loading thread is busy, so the refusal's unload waits, and
// that wait resumes a coroutine (the callback of a finished operation) that disposes the request,
// cancels and disposes it, or starts a cached load of the same URL and version. The bundle still goes
// and nothing reads the disposed request.
TEST_F(WWWCachedTest, ACoroutineResumedWhileARefusedBundleUnloadsMayDisposeTheRequest)
{
    BundleLayout layout;
    layout.fileName = "CAB-cached";
    layout.assets = {{"note", ClassID::TextAsset}};
    layout.runtimeCompatibility = 0;
    const std::string url = "http://127.0.0.1:9/bundles/refused.pack";
    CacheBundle(url, 6, {{"CAB-cached", WriteBundleFile(layout).bytes}}, DownloadCache::CurrentTime());
    const std::string refusal = "The asset bundle '" + url +
                                "' could not be loaded because it is not compatible with this newer version of the "
                                "Morvo runtime. Rebuild the AssetBundle to fix this error.";
    struct Resumed
    {
        std::function<void()> action;
        LoadingThreadOperation* held = nullptr;
        bool ran = false;
    };
    WWWCached* request = nullptr;
    WWWCached* again = nullptr;
    struct Case
    {
        const char* what;
        bool keepsRequest;
        // The script asks for the bundle (blocking) rather than whether the request is done.
        bool asksBundle;
        std::function<void()> resumed;
    } cases[] = {
        {"disposed", false, false, [&] { request->Release(); }},
        {"disposed while its bundle is asked", false, true, [&] { request->Release(); }},
        {"cancelled and disposed", false, false,
         [&] {
             request->Cancel();
             request->Release();
         }},
        {"loaded again", true, false, [&] { again = new WWWCached(url.c_str(), 6, 0); }},
    };
    Object* owner = ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault);
    for (const Case& test : cases)
    {
        LogCapture log;
        request = new WWWCached(url.c_str(), 6, 0);
        again = nullptr;
        PreloadScheduler::Get().WaitForAll();
        ASSERT_TRUE(IsMapped("CAB-cached")) << test.what << ": loaded from the cache, not yet checked";

        Resumed resumed{test.resumed, new LoadingThreadOperation(true)};
        auto* finished = new LoadingThreadOperation(false);
        finished->SetCoroutineCallback(
            [](Object*, void* data) {
                auto* state = static_cast<Resumed*>(data);
                state->ran = true;
                state->action();
                state->held->Let();
            },
            owner->GetInstanceID(), &resumed, nullptr);
        PreloadScheduler::Get().QueueAsyncOperation(finished);
        finished->Release();
        PreloadScheduler::Get().QueueAsyncOperation(resumed.held);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!resumed.held->Started() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(resumed.held->Started()) << test.what;

        // The step that refuses the bundle; nothing of a disposed request is read after it.
        bool done = false;
        if (test.asksBundle)
            EXPECT_EQ(AssetBundleForWebRequest(*request), nullptr) << test.what;
        else
            done = request->IsDone();
        EXPECT_TRUE(resumed.ran) << test.what;
        if (test.keepsRequest)
        {
            EXPECT_TRUE(done || request->IsDone()) << test.what;
            EXPECT_EQ(Str(request->GetError()), refusal) << test.what;
            request->Release();
        }
        if (again != nullptr)
        {
            // Refused again, or refused as a duplicate when the loading thread read it before the
            // first unload had let go of the files.
            EXPECT_TRUE(StepUntil([&] { return again->IsDone(); })) << test.what;
            const std::string error = Str(again->GetError());
            EXPECT_TRUE(error == refusal || error == kDuplicate) << test.what << ": " << error;
            again->Release();
        }
        resumed.held->Release();
        PreloadScheduler::Get().WaitForAll();
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
        EXPECT_EQ(log.CountContaining("Resource file has already been unloaded."), 0) << test.what;
    }
    DeleteObject(owner);
}
// A script run while the loading operations are locked (an unload destroying its objects) cannot
// wait for a cache load: the loading thread is held by that lock. Disposing the request then leaves
// the bundle to be unloaded once it loads, and asking for its bundle answers null with an error; the
// request goes on once the lock is let go.
TEST_F(WWWCachedTest, ACacheLoadIsNotWaitedForWhileTheLoadingOperationsAreLocked)
{
    const std::string url = "http://127.0.0.1:9/bundles/locked.pack";
    CacheBundle(url, 7, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    PreloadScheduler& scheduler = PreloadScheduler::Get();
    for (const bool dispose : {true, false})
    {
        scheduler.LockPreloading();
        auto* request = new WWWCached(url.c_str(), 7, 0);
        {
            LogCapture log;
            if (dispose)
            {
                request->Cancel();
                request->Release();
                request = nullptr;
            }
            else
            {
                EXPECT_EQ(AssetBundleForWebRequest(*request), nullptr);
                EXPECT_EQ(log.CountContaining("the loading thread is held"), 1);
            }
        }
        scheduler.UnlockPreloading();
        if (dispose)
        {
            scheduler.WaitForAll();
            EXPECT_FALSE(IsMapped("CAB-cached")) << "the bundle loaded for nobody is unloaded";
            continue;
        }
        EXPECT_TRUE(StepUntil([&] { return request->IsDone(); }));
        EXPECT_EQ(Str(request->GetError()), "");
        AssetBundle* bundle = AssetBundleForWebRequest(*request);
        request->Release();
        ASSERT_NE(bundle, nullptr);
        UnloadAssetBundle(*bundle, true);
    }
}
} // namespace

// Two requests for one URL and version made at once (two scripts asking for the same bundle in one
// frame) both get the one bundle, whether the cache held it or it was downloaded into the cache,
// and it stays loaded while either request may still hand it out.
TEST_F(WWWCachedTest, RequestsForOneBundleAtOnceShareIt)
{
    struct Case
    {
        const char* what;
        bool cachedBefore;
        bool firstTakes;
    } cases[] = {
        {"cached copy, both take it", true, true},
        {"downloaded copy, both take it", false, true},
        {"cached copy, only the second takes it", true, false},
    };
    int version = 30;
    for (const Case& test : cases)
    {
        const std::string url = ServedBundleUrl("shared" + std::to_string(version) + ".pack");
        if (test.cachedBefore)
            CacheBundle(url, version, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
        LogCapture log;
        auto* first = new WWWCached(url.c_str(), version, 0);
        auto* second = new WWWCached(url.c_str(), version, 0);
        EXPECT_TRUE(StepUntil([&] {
            WebStream::UpdateAll();
            const bool firstDone = first->IsDone();
            return second->IsDone() && firstDone;
        })) << test.what;
        EXPECT_EQ(Str(first->GetError()), "") << test.what;
        EXPECT_EQ(Str(second->GetError()), "") << test.what;
        AssetBundle* taken = test.firstTakes ? AssetBundleForWebRequest(*first) : nullptr;
        // The first lets go (its script disposed it); the second still hands the bundle out.
        first->Cancel();
        first->Release();
        AssetBundle* bundle = AssetBundleForWebRequest(*second);
        second->Cancel();
        second->Release();
        ASSERT_NE(bundle, nullptr) << test.what;
        if (test.firstTakes)
        {
            EXPECT_EQ(taken, bundle) << test.what;
        }
        EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr) << test.what;
        EXPECT_EQ(log.CountContaining("already loaded"), 0) << test.what;
        UnloadAssetBundle(*bundle, true);
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
        ++version;
    }
}

// A request that its script's collector drops without disposing it lets go of the bundle nobody took,
// as a disposal would; one dropped or disposed by another thread (the collector's finaliser, a
// script's own thread) waits for the main thread's turn, since unloading touches the engine's objects.
TEST_F(WWWCachedTest, ARequestDroppedWithoutDisposeUnloadsTheBundleNobodyTook)
{
    const std::string url = "http://127.0.0.1:9/bundles/dropped.pack";
    CacheBundle(url, 8, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    enum class Drop { OnThisThread, BeforeItsLoadRan, ByAnotherThread };
    struct Case
    {
        const char* what;
        Drop drop;
        bool cancel;
    } cases[] = {
        {"released when loaded", Drop::OnThisThread, false},
        {"released before its load ran", Drop::BeforeItsLoadRan, false},
        {"released by another thread", Drop::ByAnotherThread, false},
        {"disposed by another thread", Drop::ByAnotherThread, true},
    };
    for (const Case& test : cases)
    {
        WWWCached* request = test.drop == Drop::BeforeItsLoadRan ? new WWWCached(url.c_str(), 8, 0)
                                                                  : RunRequest(url, 8);
        if (test.drop == Drop::ByAnotherThread)
        {
            ASSERT_TRUE(IsMapped("CAB-cached")) << test.what;
            std::thread other([&] { WWW::DisposeOnMainThread(request, test.cancel); });
            other.join();
            EXPECT_TRUE(IsMapped("CAB-cached")) << test.what << ": nothing unloaded off the main thread";
            WWW::DisposeQueuedRequests();
        }
        else
        {
            request->Release();
        }
        PreloadScheduler::Get().WaitForAll();
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
    }
}

// The collector finalises the requests scripts still hold while the scripting runtime stops, after
// the last frame and the loading thread have gone: the quit releases what it left to the main
// thread, and disposals by a script's thread too, without waiting for the loading thread (a cancel
// would set up a new one, never to be stopped).
TEST_F(WWWCachedTest, RequestsLeftToTheMainThreadAreReleasedAtQuit)
{
    const std::string url = "http://127.0.0.1:9/bundles/quit.pack";
    CacheBundle(url, 8, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    // Their cache loads wait for a loading thread that never runs them.
    WWWCached* dropped = new WWWCached(url.c_str(), 8, 0);
    WWWCached* disposed = new WWWCached(url.c_str(), 9, 0);
    std::thread([&] {
        WWW::DisposeOnMainThread(dropped, false);
        WWW::DisposeOnMainThread(disposed, true);
    }).join();
    ASSERT_EQ(WWW::GetQueuedDisposalCount(), 2u);
    DestroyPreloadScheduler();
    WWW::ReleaseQueuedRequestsAtQuit();
    EXPECT_EQ(WWW::GetQueuedDisposalCount(), 0u);
    EXPECT_FALSE(PreloadScheduler::Exists());
    EXPECT_FALSE(IsMapped("CAB-cached"));
}

// Of two requests for one bundle at once, the one let go before the load ends (disposed, or dropped
// by the collector) leaves the other its bundle: a leader that goes makes the follower load it itself.
TEST_F(WWWCachedTest, ARequestOfASharedLoadLetGoEarlyLeavesTheOtherItsBundle)
{
    struct Case
    {
        const char* what;
        bool cachedBefore;
        bool firstGoes; // else the second goes
        bool cancelled; // disposed, else dropped without Dispose
    } cases[] = {
        {"first disposed while its cache load waits", true, true, true},
        {"first disposed while it downloads", false, true, true},
        {"first dropped while it downloads", false, true, false},
        {"second disposed while it waits", true, false, true},
    };
    int version = 40;
    for (const Case& test : cases)
    {
        const std::string url = ServedBundleUrl("early" + std::to_string(version) + ".pack");
        if (test.cachedBefore)
            CacheBundle(url, version, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
        auto* first = new WWWCached(url.c_str(), version, 0);
        auto* second = new WWWCached(url.c_str(), version, 0);
        WWWCached*& goes = test.firstGoes ? first : second;
        WWWCached* stays = test.firstGoes ? second : first;
        if (test.cancelled)
            goes->Cancel();
        goes->Release();
        goes = nullptr;
        EXPECT_TRUE(StepUntil([&] {
            WebStream::UpdateAll();
            return stays->IsDone();
        })) << test.what;
        EXPECT_EQ(Str(stays->GetError()), "") << test.what;
        AssetBundle* bundle = AssetBundleForWebRequest(*stays);
        stays->Release();
        ASSERT_NE(bundle, nullptr) << test.what;
        EXPECT_NE(bundle->LoadNamed("note", ClassIDQuery(ClassID::TextAsset)), nullptr) << test.what;
        UnloadAssetBundle(*bundle, true);
        PreloadScheduler::Get().WaitForAll();
        EXPECT_FALSE(IsMapped("CAB-cached")) << test.what;
        ++version;
    }
}

// A thousand requests for one bundle in one frame: one load, one bundle for all.
TEST_F(WWWCachedTest, AThousandRequestsForOneBundleShareOneLoad)
{
    const std::string url = "http://127.0.0.1:9/bundles/thousand.pack";
    CacheBundle(url, 9, {{"CAB-cached", m_Bundle}}, DownloadCache::CurrentTime());
    std::vector<WWWCached*> requests;
    for (int i = 0; i < 1000; ++i)
        requests.push_back(new WWWCached(url.c_str(), 9, 0));
    EXPECT_TRUE(StepUntil([&] { return AllDone(requests); }));
    AssetBundle* bundle = AssetBundleForWebRequest(*requests.back());
    ASSERT_NE(bundle, nullptr);
    for (WWWCached* request : requests)
    {
        EXPECT_EQ(AssetBundleForWebRequest(*request), bundle);
        request->Cancel();
        request->Release();
    }
    EXPECT_TRUE(IsMapped("CAB-cached")) << "taken: left to its takers";
    UnloadAssetBundle(*bundle, true);
}

// Requests for one bundle at once whose load fails all end with its error after one attempt: the
// followers do not each download the bundle again.
TEST_F(WWWCachedTest, RequestsForOneBundleAtOnceShareItsFailure)
{
    const std::string url = "file://" + m_Folder.Path() + "/absent.pack";
    testing::internal::CaptureStdout();
    std::vector<WWWCached*> requests;
    for (int i = 0; i < 3; ++i)
        requests.push_back(new WWWCached(url.c_str(), 1, 0));
    EXPECT_TRUE(StepUntil([&] { return AllDone(requests); }));
    const std::string console = testing::internal::GetCapturedStdout();
    std::size_t downloads = 0;
    for (std::size_t at = console.find("starting www download"); at != std::string::npos;
         at = console.find("starting www download", at + 1))
        ++downloads;
    EXPECT_EQ(downloads, 1u) << console;
    const std::string error = Str(requests[0]->GetError());
    EXPECT_NE(error, "");
    for (WWWCached* request : requests)
    {
        EXPECT_EQ(Str(request->GetError()), error);
        request->Release();
    }
}
