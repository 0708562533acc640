#pragma once

// Loading asset bundles from a block of memory (at once or on the loading thread), an uncompressed
// bundle file, a finished web request or the download cache; loading single assets of a loaded
// bundle on the loading thread; unloading bundles. Every source maps the bundle's files into the
// persistent object manager under their names, finds (or makes) the bundle object in the first
// file and checks what the bundle was built against.
//
// Bundle data comes from outside: every size and name of a bundle file or container is checked
// before anything is mapped, and a failed load leaves nothing of the bundle mapped.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Player/AsyncOperation.h"
#include "Runtime/Web/AssetBundle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class AsyncOperation;
class WebStream;
class WWW;

constexpr const char* kUnknownBundleName = "<unknown>";
// Directories larger than this are refused (they would list millions of files).
constexpr std::uint32_t kMaxBundleDirectorySize = 1u << 24;

// Whether a name from a bundle's directory may be mapped: a plain file name (as the download cache
// checks them) that does not shadow the game's own files (its data folder's files, levels, shared
// assets and resources files).
bool IsAllowedBundleFileName(std::string_view name);

// A bundle file's directory: a count, then per file a zero-ended name, offset and size (big-endian).
// Offsets get baseOffset added; every file must lie within fileSize. False on any fault.
bool ReadBundleDirectory(std::vector<BundleFileEntry>& out, const std::uint8_t* begin, const std::uint8_t* end,
                         std::uint32_t baseOffset, std::uint64_t fileSize);

// Whether the names make a bundle: a stream's list by its first or second name, a file's by its first.
bool IsAssetBundleStreamFileList(const std::vector<EngineString>& names);
bool IsAssetBundleFileList(const std::vector<EngineString>& names);

enum class BundleMapResult
{
    Mapped,
    AlreadyLoaded,
    Failed,
};
// With the persistent object manager locked: AlreadyLoaded when any name is mapped, else maps
// each name in order with mapOne(index). When one fails, the ones mapped before it are unmapped.
BundleMapResult MapBundleFiles(const std::vector<EngineString>& names, const std::function<bool(std::size_t)>& mapOne);
void UnmapBundleFiles(const std::vector<EngineString>& names);

// Where the compatibility check finds the loaded script classes: the hash of the script of
// (className, nameSpace, assemblyName) into hash, false when no such script is loaded. The script
// bindings install it; without it scripts are not checked.
using AssetBundleScriptHashLookup = bool (*)(const AssetBundleScriptInfo& script, std::uint32_t& hash);
void SetAssetBundleScriptHashLookup(AssetBundleScriptHashLookup lookup);

bool CheckAssetBundleCompatibility(AssetBundle& bundle, const char* bundleName, EngineString& message);
AssetBundle* CreateAssetBundleForFiles(const char* bundleName, const EngineString& firstFile,
                                       std::vector<BundleFileEntry>* fileList, WebStream* stream, bool check);
AssetBundle* CreateAssetBundleFromWebStream(WebStream* stream, const char* bundleName, bool check);
AssetBundle* CreateAssetBundleFromMemoryImmediate(const std::uint8_t* data, std::size_t length, bool check);
AssetBundle* CreateAssetBundleFromFile(const std::string& path);

// The bundle of a finished request. A cached request (type 2) asks the cached-request source.
AssetBundle* AssetBundleForWebRequest(WWW& request);
using CachedRequestBundleSource = AssetBundle* (*)(WWW& request);
void SetCachedRequestBundleSource(CachedRequestBundleSource source);

// The script class of the same name: the bundle of a block of memory, made on the loading thread's
// turn and the main thread's integration.
class AssetBundleCreateRequest final : public AsyncOperation
{
public:
    // Queues itself unless the data's header is refused (then done at once, progress 1).
    AssetBundleCreateRequest(const std::uint8_t* data, std::size_t length);
    ~AssetBundleCreateRequest() override;

    bool IsDone() const override { return m_Done.load(std::memory_order_acquire); }
    float GetProgress() const override;
    void Perform() override;
    void IntegrateMainThread() override;
    bool HasIntegrateMainThread() const override { return true; }

    // 0 until made, and when it could not be made.
    std::int32_t GetBundleInstanceID() const { return m_BundleInstanceID.load(std::memory_order_acquire); }
    // Takes effect when called before the main thread's integration.
    void DisableCompatibilityChecks() { m_Check.store(false, std::memory_order_release); }

private:
    void Finish();

    WebStream* m_Stream = nullptr;
    std::atomic<std::int32_t> m_BundleInstanceID{0};
    std::atomic<bool> m_Check{true};
    std::atomic<bool> m_Done{false};
};

// Unloads the bundle's files, and with unloadAllLoadedObjects the objects read from them; the
// bundle object is destroyed either way.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects);
// Reads the preload range of the entry of exactly this name (the main asset for "") on the
// loading thread. The caller holds the returned reference.
AsyncOperation* CreateAssetBundleLoadOperation(AssetBundle& bundle, const EngineString& name);
// The same range read at once.
void LoadAssetBundleAssetNow(AssetBundle& bundle, const EngineString& name);
