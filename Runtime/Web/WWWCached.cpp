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

#include <map>
#include <string>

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

// The requests that load a bundle now, or hold the bundle they loaded, by key; main thread only.
std::map<std::string, WWWCached*>& Leaders()
{
    static std::map<std::string, WWWCached*> leaders;
    return leaders;
}
} // namespace

WWWCached::WWWCached(const char* url, int version, std::uint32_t crc)
    : WWW(true, version, crc), m_Url(url != nullptr ? url : ""),
      m_Key(m_Url + '\n' + std::to_string(version) + '\n' + std::to_string(crc))
{
    FollowOrLead();
}

void WWWCached::FollowOrLead()
{
    // A second load of the same bundle would find its files mapped by the first and fail.
    const auto leader = Leaders().find(m_Key);
    if (leader != Leaders().end() && leader->second != this &&
        (!leader->second->m_Done || leader->second->HasBundleToShare()))
    {
        m_Leader = leader->second;
        m_Leader->AddRef();
        return;
    }
    Lead();
}

void WWWCached::Lead()
{
    Leaders()[m_Key] = this;
    if (!DownloadCache::Get()->IsEnabled() || !StartCacheLoad())
        StartDownload(false);
}

bool WWWCached::StartCacheLoad()
{
    m_CacheLoad = DownloadCache::Get()->LoadCachedBundle(m_Url, m_CacheVersion, m_Crc);
    if (m_CacheLoad == nullptr)
        return false;
    m_CacheLoad->AddHolder();
    return true;
}

void WWWCached::StopLeading()
{
    const auto leader = Leaders().find(m_Key);
    if (leader != Leaders().end() && leader->second == this)
        Leaders().erase(leader);
}

WWWCached::~WWWCached()
{
    StopLeading();
    if (m_Leader != nullptr)
        m_Leader->Release();
    ReleaseCacheLoad(false);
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
    if (m_Leader != nullptr)
        return m_Leader->GetETA();
    if (m_Downloaded || CacheLoadHasBundle())
        return 0.0;
    return m_Download != nullptr ? m_Download->GetETA() : 0.0;
}

float WWWCached::GetProgress() const
{
    if (m_Leader != nullptr)
        return m_Leader->GetProgress();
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

void WWWCached::ReleaseCacheLoad(bool mayWait)
{
    if (m_CacheLoad == nullptr)
        return;
    if (m_CacheLoad->RemoveHolder())
    {
        // A bundle loaded for nobody would keep its files mapped until the player quits.
        if (!m_CacheLoad->IsDone() && (!mayWait || CacheLoadHeldUp()))
        {
            m_CacheLoad->UnloadWhenLoaded();
        }
        else
        {
            if (mayWait)
                WaitForCacheLoad();
            if (AssetBundle* bundle = InstanceIDToAssetBundle(m_CacheLoad->GetBundleInstanceID()))
                UnloadAssetBundle(*bundle, true);
        }
    }
    m_CacheLoad->Release();
    m_CacheLoad = nullptr;
}

bool WWWCached::HasBundleToShare()
{
    if (!m_Done || !GetError().empty())
        return false;
    if (m_CacheLoad != nullptr)
        return m_CacheLoad->IsDone() && InstanceIDToAssetBundle(m_CacheLoad->GetBundleInstanceID()) != nullptr;
    return m_Download != nullptr && !m_Download->IsCaching() && m_Download->GetError().empty();
}

bool WWWCached::StepBehindLeader()
{
    WWWCached* leader = m_Leader;
    // The leader's step may run scripts (the unload of a refused bundle) that cancel or dispose either
    // request: both are held until it returns.
    AddRef();
    leader->AddRef();
    const bool leaderDone = leader->IsDone();
    if (leaderDone && m_Leader == leader)
    {
        m_Leader = nullptr;
        leader->Release();
        if (leader->HasBundleToShare())
        {
            m_CacheLoad = leader->m_CacheLoad;
            m_Download = leader->m_Download;
            if (m_CacheLoad != nullptr)
            {
                m_CacheLoad->AddRef();
                m_CacheLoad->AddHolder();
            }
            if (m_Download != nullptr)
                m_Download->AddRef();
            m_Downloaded = leader->m_Downloaded;
            m_Done = true;
        }
        else if (const EngineString error = leader->GetError(); !error.empty())
        {
            // Failed or refused: the same load would end the same way.
            Finish(error);
        }
        else
        {
            // Cancelled, or its bundle was unloaded: this request loads it, or follows one that does.
            FollowOrLead();
        }
    }
    const bool done = m_Done;
    leader->Release();
    Release();
    return done;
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
    if (m_Leader != nullptr)
        return StepBehindLeader();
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
        if (StartCacheLoad())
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
                m_CacheLoad->MarkBundleTaken();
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
        ReleaseCacheLoad(false);
        return false;
    }
    ReleaseCacheLoad(false);
    // Not in the cache (or its files were damaged): download it into the cache, once; a second
    // attempt keeps the bundle in memory.
    StartDownload(!m_Downloaded);
    return false;
}

void WWWCached::BlockUntilDone()
{
    while (!IsDone())
    {
        if (m_Leader != nullptr)
        {
            WWWCached* leader = m_Leader;
            leader->AddRef();
            leader->BlockUntilDone();
            const bool over = leader->m_Done;
            leader->Release();
            // The leader could not wait (it said why).
            if (!over)
                return;
            continue;
        }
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
    if (m_Leader != nullptr)
        return m_Leader->HasDownloadedOrMayBlock();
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
        m_CacheLoad->MarkBundleTaken();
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
    StopLeading();
    if (m_Leader != nullptr)
        m_Leader->Release();
    m_Leader = nullptr;
    // A finished download may be a leader's too, whose bundle a cancel must not fail.
    if (m_Download != nullptr && !m_Done)
        m_Download->Cancel();
    ReleaseCacheLoad(true);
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
