#pragma once

// The download cache: versioned bundles kept on disk per user, one cache folder per application
// (company_product) under the cache root, one folder per bundle version inside it holding the
// bundle's files and an "__info" file. An in-memory index (filled by a scan thread) keeps sizes and
// last-used times; the least recently used bundles make room, and bundles and whole cache folders
// unused for longer than the expiration delay are deleted.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

constexpr int kMaxCacheExpirationDelay = 12960000;
constexpr const char* kCacheInfoFileName = "__info";
constexpr const char* kCacheLockFileName = "__lock";
constexpr const char* kCacheTempFolderName = "Temp";

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
EngineString GenerateHash(const void* bytes, std::size_t length);

// Whether a name from a downloaded directory or a bundle's "__info" may name a file in a bundle
// folder: not empty, no '/', '\\' or NUL, not "." or "..", not "__info" or "__lock", at most 255
// bytes. Anything else could write or map outside the folder.
bool IsSafeCacheFileName(std::string_view name);

// Bundle "__info": -1, the last-used time, the file count, the names. Times are 64-bit. Reading
// refuses a file whose names are missing or unsafe; out-parameters may be null.
bool ReadBundleInfo(const char* bundleFolder, std::int64_t* lastUsed, std::vector<EngineString>* names);
// Bytes written, 0 on failure (unsafe names are never written).
std::size_t WriteBundleInfo(const char* bundleFolder, const std::vector<EngineString>& names, std::int64_t lastUsed);
// Cache folder "__info": the expiration time, 1, the oldest bundle's last-used time.
bool ReadCacheFolderInfo(const char* cacheFolder, std::int64_t& expiration);

// A shared advisory lock on a file, held while the object lives. The cache's in-use test (an
// exclusive probe) then sees the file as in use, in this process and in others.
class SharedFileLock
{
public:
    explicit SharedFileLock(const char* path);
    ~SharedFileLock();
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;
    bool IsHeld() const { return m_Descriptor != -1; }

private:
    int m_Descriptor = -1;
};

struct CachedBundleEntry
{
    EngineString path;
    std::uint64_t size = 0;
    int version = 0;
    std::int64_t lastUsed = 0;
};

class DownloadCacheFolder
{
public:
    // root: the cache root (the folder of every application's cache).
    explicit DownloadCacheFolder(const EngineString& root);
    // Stops and joins the scan.
    ~DownloadCacheFolder();
    DownloadCacheFolder(const DownloadCacheFolder&) = delete;
    DownloadCacheFolder& operator=(const DownloadCacheFolder&) = delete;

    // With scan the index is filled on a thread of its own; IsReady turns true at its end.
    bool Init(const EngineString& name, bool scan);
    bool IsReady() const { return m_Ready.load(std::memory_order_acquire); }
    // Joins the scan (tests and shutdown).
    void WaitUntilReady();

    // root/name/sub; with create the folder and its parents are made, empty when that fails.
    EngineString CachePath(std::string_view sub, bool create) const;
    EngineString FolderPath() const { return CachePath("", false); }
    // SHA-1 of the URL's leaf before '?' (+ the application's absolute URL with that flag,
    // + "@version" when the version is not 0).
    EngineString BundleFolderName(std::string_view url, int version) const;
    // A new empty folder root/Temp/<32 hex digits>, empty when it cannot be made.
    EngineString MakeTempFolder() const;

    bool MakeRoom(std::uint64_t bytes);
    void AddEntry(const EngineString& path, std::uint64_t size);
    // Drops the entries of a bundle folder that was deleted or replaced, with the space they count.
    void RemoveEntry(const EngineString& path);
    void MarkUsed(const EngineString& path, std::int64_t time);
    void WriteInfoFile(bool refreshExpiration);
    void SetExpirationDelay(int seconds);
    // Deletes the folder when nothing in it is in use (the scan stopped first).
    bool Clean();

    const EngineString& GetName() const { return m_Name; }
    std::int64_t GetExpirationTime() const { return m_ExpirationTime; }
    int GetExpirationDelay() const { return m_ExpirationDelay; }
    std::uint64_t GetSpaceOccupied() const;
    std::uint64_t GetMaximumSpace() const { return m_MaximumSpace; }
    void SetMaximumSpace(std::uint64_t bytes) { m_MaximumSpace = bytes; }
    void SetUsesApplicationURL(bool uses) { m_UsesApplicationURL = uses; }
    // The index from least to most recently used (a copy, under the lock).
    std::vector<CachedBundleEntry> GetEntries() const;

private:
    static std::uint32_t ScanThreadMain(void* folder);
    void Scan();

    EngineString m_Root;
    bool m_UsesApplicationURL = true;
    EngineString m_Name;
    std::int64_t m_ExpirationTime = 2147483647;
    std::uint64_t m_SpaceOccupied = 0;
    std::uint64_t m_MaximumSpace = 0;
    int m_ExpirationDelay = kMaxCacheExpirationDelay;
    Thread m_ScanThread;
    mutable Mutex m_Lock;
    std::atomic<bool> m_Ready{true};
    // By last-used time; equal times keep the order they were added in.
    std::multimap<std::int64_t, CachedBundleEntry> m_Entries;
};

class LoadCachedAssetBundleOperation;

class DownloadCache
{
public:
    // Made and set up on first use. Disabled (and never rooted in the working folder) when there is
    // no per-user cache base or no application name.
    static DownloadCache* Get();
    // Shutdown and tests: the next Get sets the cache up again.
    static void Destroy();
    // Whether the cache has been made and not destroyed since (never makes it).
    static bool Exists();
    static std::int64_t CurrentTime();

    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    const EngineString& GetRoot() const { return m_Root; }
    DownloadCacheFolder* GetFolder() { return m_Folder; }

    // The bundle's folder in this application's cache (whether it exists or not); empty when the
    // cache is disabled.
    EngineString BundleFolder(std::string_view url, int version);
    bool IsVersionCached(std::string_view url, int version);
    // Queues the load of a cached bundle on the background loading thread; the caller keeps the
    // returned reference. Errors are kept on the operation.
    LoadCachedAssetBundleOperation* LoadCachedBundle(std::string_view url, int version, std::uint32_t crc);
    bool MarkAsUsed(std::string_view url, int version);
    // name: one folder name under the root, or "" for the root itself. False, with nothing deleted,
    // when anything inside is in use or the name is not a plain folder name.
    bool CleanNamedCache(std::string_view name);
    // Every application cache under the root (not "Temp"), scanned; expired ones are deleted.
    const std::vector<DownloadCacheFolder*>& GetAllCaches();

    ~DownloadCache();

private:
    DownloadCache() = default;
    void SetUp();
    void OpenCache(const EngineString& name, std::uint64_t maximumSpace, bool usesApplicationURL);
    void BuildAllCaches(bool scan);
    void DestroyAllCaches();
    void CleanTemporaryFolders();

    EngineString m_Root;
    DownloadCacheFolder* m_Folder = nullptr;
    bool m_Enabled = false;
    bool m_HasAllCaches = false;
    std::vector<DownloadCacheFolder*> m_AllCaches;
};

// The application's absolute URL (the player settings'), added to bundle names by folders that use
// it. Empty until the player installs it.
void SetDownloadCacheApplicationURLSource(EngineString (*source)());

// The cache root under a per-user cache base: base/morvo-web/Cache ("" for an empty base).
EngineString DownloadCacheRootFor(const EngineString& base);
// The application's cache folder name: company_product, cleaned; the older shifted cleaning when
// such a folder exists under the root. Empty without player settings.
EngineString ApplicationCacheName(const EngineString& root);
