#pragma once

// Loading a bundle that the download cache holds, on the background loading thread: its folder's
// last-used time is renewed, its files optionally checked against a CRC, mapped under their names
// (each held with a shared lock, so the cache sees them in use) and the bundle object found or
// made; the main thread then registers the bundle.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Player/AsyncOperation.h"

#include <atomic>
#include <cstdint>
#include <string_view>

class AssetBundle;

class LoadCachedAssetBundleOperation final : public AsyncOperation
{
public:
    LoadCachedAssetBundleOperation(std::string_view url, int version, std::uint32_t crc);
    ~LoadCachedAssetBundleOperation() override;

    bool IsDone() const override { return m_Done.load(std::memory_order_acquire); }
    float GetProgress() const override { return m_Progress.load(std::memory_order_acquire); }
    void Perform() override;
    void IntegrateMainThread() override;
    bool HasIntegrateMainThread() const override { return true; }

    // Read once done.
    std::int32_t GetBundleInstanceID() const { return m_BundleInstanceID; }
    const EngineString& GetError() const { return m_Error; }
    // A file of the bundle was mapped already by another bundle.
    bool IsDuplicate() const { return m_Duplicate; }
    // Main thread, before done: nobody will take the bundle; it is unloaded as soon as it is
    // registered, and the load ends without one.
    void UnloadWhenLoaded() { m_UnloadWhenLoaded = true; }

    // Main thread: the cached requests that answer with this load's bundle (requests for one bundle
    // made at once share one load), and whether one of them handed the bundle out.
    void AddHolder() { ++m_Holders; }
    // True when the caller was the last holder and nobody took the bundle: nobody else can unload it.
    bool RemoveHolder() { return --m_Holders == 0 && !m_BundleTaken; }
    void MarkBundleTaken() { m_BundleTaken = true; }

private:
    bool LoadOnThisThread();

    std::int32_t m_BundleInstanceID = 0;
    AssetBundle* m_Bundle = nullptr;
    EngineString m_URL;
    EngineString m_Error;
    int m_Version;
    std::uint32_t m_Crc;
    bool m_Duplicate = false;
    bool m_UnloadWhenLoaded = false;
    int m_Holders = 0;
    bool m_BundleTaken = false;
    std::atomic<bool> m_Done{false};
    std::atomic<float> m_Progress{0.0f};
};
