#include "Runtime/Web/WWWCached.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/CachedBundleLoad.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/WebStream.h"

namespace
{
// How long the blocking waits sleep between two turns of the loading thread's main-thread step.
constexpr double kBlockingPollSeconds = 0.05;

const char* const kDataRefused = "WWWCached data can only be accessed using the assetBundle property!";
const char* const kCannotWait =
    "The asset bundle of a cached download cannot be waited for while asset bundles are being loaded or unloaded: the "
    "loading thread is held until that ends.";

// A download whose bundle goes into the cache is over only when its stream has written all of it
// (the stream counts as done as soon as enough levels are readable, before the files are moved
// into the cache).
bool DownloadSettled(WWW& download)
{
    if (!download.IsDone() || !download.IsDownloadThreadDone())
        return false;
    WebStream* stream = download.GetWebStream();
    return stream == nullptr || stream->IsFinished() || stream->IsFailed() || !download.GetError().empty();
}
} // namespace

WWWCached::WWWCached(const char* url, int version, std::uint32_t crc)
    : WWW(true, version, crc), m_Url(url != nullptr ? url : "")
{
    DownloadCache* cache = DownloadCache::Get();
    if (cache->IsEnabled())
    {
        m_CacheLoad = cache->LoadCachedBundle(m_Url, m_CacheVersion, m_Crc);
        if (m_CacheLoad != nullptr)
            return;
    }
    StartDownload(false);
}

WWWCached::~WWWCached()
{
    ReleaseCacheLoad();
    ReleaseDownload();
}

const std::uint8_t* WWWCached::GetData()
{
    ErrorString(kDataRefused);
    return nullptr;
}

const std::uint8_t* WWWCached::GetPartialData() const
{
    ErrorString(kDataRefused);
    return nullptr;
}

int WWWCached::GetSize()
{
    ErrorString(kDataRefused);
    return 0;
}

int WWWCached::GetPartialSize() const
{
    ErrorString(kDataRefused);
    return 0;
}

bool WWWCached::CacheLoadHasBundle() const
{
    return m_CacheLoad != nullptr && m_CacheLoad->IsDone() && m_CacheLoad->GetBundleInstanceID() != 0;
}

double WWWCached::GetETA() const
{
    if (m_Downloaded || CacheLoadHasBundle())
        return 0.0;
    return m_Download != nullptr ? m_Download->GetETA() : 0.0;
}

float WWWCached::GetProgress() const
{
    if (m_Downloaded || CacheLoadHasBundle())
        return 1.0f;
    return m_Download != nullptr ? m_Download->GetProgress() : 0.0f;
}

void WWWCached::SetThreadPriority(int priority)
{
    WWW::SetThreadPriority(priority);
    if (m_Download != nullptr)
        m_Download->SetThreadPriority(priority);
}

bool WWWCached::IsDownloadThreadDone() const
{
    // The base's is-done test is const; the cached request answers it by advancing its state.
    return const_cast<WWWCached*>(this)->Step();
}

void WWWCached::StartDownload(bool cache)
{
    ReleaseDownload();
    // The console never shows a user name and password given in the URL.
    PrintConsole("starting www download: %s\n", RemoveUserInfo(m_Url).c_str());
    m_Download = WWW::Create(m_Url.c_str(), nullptr, -1, WWWHeaders(), 1, cache, m_CacheVersion, m_Crc);
    m_Download->SetThreadPriority(GetThreadPriority());
}

void WWWCached::ReleaseDownload()
{
    if (m_Download != nullptr)
        m_Download->Release();
    m_Download = nullptr;
}

void WWWCached::ReleaseCacheLoad()
{
    if (m_CacheLoad != nullptr)
        m_CacheLoad->Release();
    m_CacheLoad = nullptr;
}

void WWWCached::Finish(const EngineString& error)
{
    SetError(error.CStr());
    m_Done = true;
}

bool WWWCached::Step()
{
    if (m_Done)
        return true;
    if (m_Download != nullptr)
    {
        if (!DownloadSettled(*m_Download))
            return false;
        const EngineString error = m_Download->GetError();
        if (!m_Download->IsCaching())
        {
            // Kept in memory: the bundle is made from the download's own data.
            if (error.empty())
            {
                m_Done = true;
                return true;
            }
            Finish(error);
            ReleaseDownload();
            return false;
        }
        if (!error.empty())
        {
            Finish(error);
            ReleaseDownload();
            return false;
        }
        PrintConsole("loading from cache: %s\n", RemoveUserInfo(m_Url).c_str());
        m_Downloaded = true;
        m_CacheLoad = DownloadCache::Get()->LoadCachedBundle(m_Url, m_CacheVersion, m_Crc);
        if (m_CacheLoad != nullptr)
            ReleaseDownload();
        else
            StartDownload(false);
        return false;
    }
    if (m_CacheLoad == nullptr || !CacheLoadOver())
        return false;
    if (m_CacheLoad->GetBundleInstanceID() != 0)
    {
        if (AssetBundle* bundle = InstanceIDToAssetBundle(m_CacheLoad->GetBundleInstanceID()))
        {
            EngineString message;
            if (!CheckAssetBundleCompatibility(*bundle, m_Url.c_str(), message))
            {
                // Nobody can take a refused bundle: left loaded, its files would stay mapped and
                // refuse the next bundle that holds them. The request ends first: the unload waits
                // for the loading thread, and a coroutine resumed during that wait may dispose this
                // request, so nothing of it is touched after. Answering not done keeps a waiter
                // whose owner went meanwhile from being called back.
                m_BundleTaken = true;
                Finish(message);
                UnloadAssetBundle(*bundle, true);
                return false;
            }
        }
        m_Done = true;
        return true;
    }
    // A file of the bundle already loaded from another bundle: downloading again would not help.
    if (m_CacheLoad->IsDuplicate())
    {
        Finish(m_CacheLoad->GetError());
        ReleaseCacheLoad();
        return false;
    }
    ReleaseCacheLoad();
    // Not in the cache (or its files were damaged): download it into the cache, once; a second
    // attempt keeps the bundle in memory.
    StartDownload(!m_Downloaded);
    return false;
}

void WWWCached::BlockUntilDone()
{
    while (!IsDone())
    {
        if (m_Download != nullptr)
            m_Download->BlockUntilDone();
        if (m_CacheLoad != nullptr)
        {
            if (CacheLoadHeldUp())
            {
                ErrorString(kCannotWait);
                return;
            }
            PreloadScheduler::Get().UpdatePreloading();
        }
        if (!IsDone())
            Thread::SleepSeconds(kBlockingPollSeconds);
    }
}

bool WWWCached::HasDownloadedOrMayBlock()
{
    const EngineString error = GetError();
    if (!error.empty())
    {
        ErrorString((std::string("You are trying to load data from a www stream which had the following error when "
                                 "downloading.\n") +
                     error.CStr())
                        .c_str());
        return false;
    }
    return m_Download != nullptr ? m_Download->HasDownloadedOrMayBlock() : true;
}

AssetBundle* WWWCached::GetAssetBundle()
{
    BlockUntilDone();
    if (!m_Done)
        return nullptr;
    if (m_Download != nullptr && !m_Download->IsCaching())
        return AssetBundleForWebRequest(*m_Download);
    if (m_CacheLoad != nullptr)
    {
        m_BundleTaken = true;
        return InstanceIDToAssetBundle(m_CacheLoad->GetBundleInstanceID());
    }
    return nullptr;
}

bool WWWCached::CacheLoadOver() const
{
    if (m_CacheLoad->IsDone())
        return true;
    // A queued load stays pending or current until it is done (current through its integration).
    // Neither means it ended since the question above, or was dropped unperformed (the loading
    // thread could not be started, or the player is quitting) and will never be done.
    return !PreloadScheduler::Get().IsLoadingInProgress();
}

bool WWWCached::CacheLoadHeldUp() const
{
    return !CacheLoadOver() && PreloadScheduler::Get().IsLockedByThisThread();
}

void WWWCached::WaitForCacheLoad()
{
    while (!CacheLoadOver())
    {
        PreloadScheduler::Get().UpdatePreloading();
        if (!CacheLoadOver())
            Thread::SleepSeconds(kBlockingPollSeconds);
    }
}

void WWWCached::Cancel()
{
    if (m_Download != nullptr)
        m_Download->Cancel();
    if (m_CacheLoad != nullptr && !m_BundleTaken)
    {
        // A bundle loaded for nobody would keep its files mapped until the player quits.
        m_BundleTaken = true;
        if (CacheLoadHeldUp())
        {
            m_CacheLoad->UnloadWhenLoaded();
        }
        else
        {
            WaitForCacheLoad();
            if (AssetBundle* bundle = InstanceIDToAssetBundle(m_CacheLoad->GetBundleInstanceID()))
                UnloadAssetBundle(*bundle, true);
        }
    }
    m_Done = true;
}

AssetBundle* WWWCached::BundleOfRequest(WWW& request)
{
    auto& cached = static_cast<WWWCached&>(request);
    // Blocking runs coroutines (the loading thread's finished operations, the unload of a refused
    // bundle), and one of them may dispose the script's request: it is kept until the answer.
    cached.AddRef();
    AssetBundle* bundle = cached.HasDownloadedOrMayBlock() ? cached.GetAssetBundle() : nullptr;
    cached.Release();
    return bundle;
}

void InstallCachedWebRequests()
{
    SetCachedRequestBundleSource(&WWWCached::BundleOfRequest);
}
