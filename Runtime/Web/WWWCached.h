#pragma once

// The request behind a script's cached asset-bundle download (a URL with a version and a CRC). It
// first loads the bundle from the download cache; when the cache does not hold that version it
// downloads the bundle into the cache and then loads it from there. Scripts may only take its
// asset bundle: its raw data is refused. Main thread only: its is-done test advances the state.
// Requests for one URL, version and CRC made while an earlier one is still loading, or still holds
// its loaded bundle, follow that earlier request and answer its bundle.

#include "Runtime/Web/WWW.h"

#include <cstdint>
#include <string>

class AssetBundle;
class LoadCachedAssetBundleOperation;

class WWWCached final : public WWW
{
public:
    WWWCached(const char* url, int version, std::uint32_t crc);

    const std::uint8_t* GetData() override;
    const std::uint8_t* GetPartialData() const override;
    int GetSize() override;
    int GetPartialSize() const override;
    double GetETA() const override;
    void LockPartialData() override {}
    void UnlockPartialData() override {}
    void Cancel() override;
    float GetProgress() const override;
    float GetUploadProgress() const override { return 0.0f; }
    const char* GetUrl() const override { return m_Url.c_str(); }
    EngineString GetResponseHeaders() override { return EngineString(); }
    void BlockUntilDone() override;
    int GetType() const override { return 2; }
    void SetThreadPriority(int priority) override;
    // The state step: every call advances the request (WWW::IsDone answers through it).
    bool IsDownloadThreadDone() const override;

    // Whether the bundle may be asked for now; logs the request's error when it has one.
    bool HasDownloadedOrMayBlock() override;
    // Blocks until done; the bundle of a download that did not go into the cache, else the bundle
    // of the cache load, else null.
    AssetBundle* GetAssetBundle();

    // The cached-request source of AssetBundleForWebRequest (installed by InstallCachedWebRequests).
    static AssetBundle* BundleOfRequest(WWW& request);

private:
    ~WWWCached() override;
    // It unloads the bundle nobody took.
    bool DestroysOnMainThread() const override { return true; }

    bool Step();
    // Follows the request that loads the same bundle now, or holds it loaded; else leads.
    void FollowOrLead();
    // This request loads the bundle itself: from the cache, else by a download.
    void Lead();
    void StopLeading();
    // The request followed: done with its bundle, or on its own when the leader ended without one.
    bool StepBehindLeader();
    // Done without an error, with a bundle that a follower may answer too.
    bool HasBundleToShare();
    // Queues the load of the bundle from the download cache; false when none could be made.
    bool StartCacheLoad();
    void StartDownload(bool cache);
    void ReleaseDownload();
    // Lets go of the cache load. Its last holder unloads the bundle nobody took (no one else could),
    // waiting for the load when it may, else leaving the unload to the load's end.
    void ReleaseCacheLoad(bool mayWait);
    // Copies the text into the request's error and ends the request.
    void Finish(const EngineString& error);
    bool CacheLoadHasBundle() const;
    // The cache load is done, or was dropped by a loading thread that could not start.
    bool CacheLoadOver() const;
    // The cache load waits for the loading lock that this thread holds: waiting for it would never end.
    bool CacheLoadHeldUp() const;
    void WaitForCacheLoad();

    std::string m_Url;
    // The URL, version and CRC: requests of one key share a bundle.
    std::string m_Key;
    WWWCached* m_Leader = nullptr;
    WWW* m_Download = nullptr;
    LoadCachedAssetBundleOperation* m_CacheLoad = nullptr;
    bool m_Downloaded = false;
    bool m_Done = false;
};

// Lets AssetBundleForWebRequest take the bundles of cached requests.
void InstallCachedWebRequests();
