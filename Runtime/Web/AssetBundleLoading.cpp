/*
 * Turns an asset bundle held in a web stream, a block of memory or an uncompressed file into a
 * registered AssetBundle object, and takes such a bundle apart again. Each loader first gets the
 * list of contained files, from a decoded stream or from a directory parsed off disk, then has the
 * names checked and mapped into the persistent manager as a whole or not at all. Only after that
 * is the bundle object looked up in the first file, or an empty one made, and checked for
 * compatibility. The bundle keeps its stream, cache record or file list because unloading takes
 * the file names from there.
 */
#include "Runtime/Web/AssetBundleLoading.h"

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TransferBase.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

namespace
{
// Files shorter than this cannot hold a header.
constexpr std::size_t kBundleFileHeaderReadSize = 43;
// Read first: enough for the header of any bundle with version strings of a sensible length.
constexpr std::size_t kBundleFileHeaderPrefixSize = 1024;
// Headers before stream version 3 give no directory size, so the file loader reads up to this many
// bytes after the header (1 << 20 = 1048576) and lets the parser stop after the last entry.
constexpr std::uint64_t kMaxVersionOneDirectorySize = 1u << 20;

// While this is null no script hash is compared and script entries cannot refuse a bundle.
AssetBundleScriptHashLookup gScriptHashLookup = nullptr;
// Answers for web requests of type 2; while it is null those requests give no bundle.
CachedRequestBundleSource gCachedRequestBundleSource = nullptr;

// Bundle messages carry no file name.
void BundleError(const EngineString& text)
{
    ReportLogEntry(text, 0, "", 0, kLogModeError);
}

void BundleScriptWarning(const EngineString& text)
{
    ReportLogEntry(text, 0, "", 0, kLogModeScriptWarning);
}

// substr shortens its count to the text's length, so a text shorter than the prefix compares
// unequal instead of being read past its end.
bool StartsWith(const EngineString& text, std::string_view prefix)
{
    return std::string_view(text.CStr(), text.size()).substr(0, prefix.size()) == prefix;
}

bool IsBundleFirstName(const EngineString& name)
{
    return StartsWith(name, "BuildPlayer-") || StartsWith(name, "CustomAssetBundle") || StartsWith(name, "CAB");
}

std::string ToStd(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

// "level<digits>" and "sharedassets<digits>.assets": the build's own level files.
bool IsNumberedPlayerFile(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    // The strict length test leaves at least one digit: "level" fails, "level0" passes. It has to
    // come first, because the subtractions below would wrap for a name shorter than the suffix,
    // and all_of would accept an empty run of digits.
    if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix)
        return false;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller guarantees four readable bytes. Bytes 00 00 01 02 give 258.
std::uint32_t BigEndianNumber(const std::uint8_t* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

std::vector<EngineString> NamesOf(const std::vector<BundleFileEntry>& entries)
{
    std::vector<EngineString> names;
    for (const BundleFileEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// The result points into script or into storage, so both must outlive its use; storage is only
// filled when there is a namespace.
const char* ScriptFullName(const AssetBundleScriptInfo& script, EngineString& storage)
{
    if (script.nameSpace.empty())
        return script.className.CStr();
    storage = script.nameSpace;
    storage += ".";
    storage += script.className;
    return storage.CStr();
}

// The bytes the parsed header takes: what the header size must cover.
std::uint64_t ParsedHeaderSize(const WebStreamHeaderInfo& info)
{
    // The 9 is "MorvoRaw" with its terminator, followed by a 4-byte number, two terminated
    // strings, four 4-byte numbers and 8 bytes per level. Version strings of 5 and 6 characters
    // with one level give 9 + 4 + 6 + 7 + 16 + 8 = 50 bytes, and stream version 3 adds two more
    // numbers for 58.
    std::uint64_t size = 9 + 4 + info.playerVersion.size() + 1 + info.engineVersion.size() + 1 + 4 + 4 + 4 + 4 +
                         8ull * info.levels.size();
    if (info.streamVersion >= 2)
        size += 4;
    if (info.streamVersion >= 3)
        size += 4;
    return size;
}

// The names of the bundle's files, from the source that unloading uses.
bool BundleFileNames(AssetBundle& bundle, std::vector<EngineString>& names)
{
    if (bundle.m_SourceStream != nullptr)
    {
        // A stream only counts as the source when its files were decoded into memory; with any
        // other reader the cache record or the file list is asked instead.
        WebStreamDirectory* reader = bundle.m_SourceStream->GetReader();
        if (reader != nullptr && (reader->GetKind() == kWebStreamLzmaMemory || reader->GetKind() == kWebStreamRawMemory))
        {
            // The names are copied under the reader's file lock, so the caller can use them after
            // it is released.
            MutexLock lock(reader->GetFileLock());
            for (const WebStreamFile& file : reader->GetFiles())
                names.push_back(file.name);
            return true;
        }
    }
    if (bundle.m_CacheRecord != nullptr)
    {
        names = bundle.m_CacheRecord->fileNames;
        return true;
    }
    if (bundle.m_FileList != nullptr)
    {
        names = NamesOf(*bundle.m_FileList);
        return true;
    }
    // UnloadAssetBundle reports this case as a bundle whose files are already unloaded.
    return false;
}
} // namespace

// The manager knows mapped files by these names, so a bundle may not take one that belongs to the
// player's own data: the fixed names, numbered level files, built-in resources, or anything
// present in the level data folder.
bool IsAllowedBundleFileName(std::string_view name)
{
    if (!IsSafeCacheFileName(name))
        return false;
    if (name == "mainData" || name == "resources.assets" || IsNumberedPlayerFile(name, "level", "") ||
        IsNumberedPlayerFile(name, "sharedassets", ".assets") || IsBuiltinResourcePathName(std::string(name)))
        return false;
    const std::string& dataFolder = GetLevelDataFolder();
    if (dataFolder.empty())
        return true;
    // The error_code overload keeps a file system error from throwing out of the loader.
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::path(dataFolder) / std::string(name), error);
}

// The directory is a big-endian count, then for each entry a zero-terminated name, an offset and a
// size. Stored offsets count from the end of the header, and baseOffset turns them into positions
// in the bundle file. On false, out may hold the entries read so far and must not be used.
bool ReadBundleDirectory(std::vector<BundleFileEntry>& out, const std::uint8_t* begin, const std::uint8_t* end,
                         std::uint32_t baseOffset, std::uint64_t fileSize)
{
    out.clear();
    const std::uint8_t* cursor = begin;
    if (end - cursor < 4)
        return false;
    // The count is widened to 64 bits before it is multiplied below, so even 0xFFFFFFFF cannot
    // wrap and pass the test.
    const std::uint32_t count = BigEndianNumber(cursor);
    cursor += 4;
    // Each entry takes at least a terminator and two numbers: a lying count reserves nothing.
    if (std::uint64_t(count) * 9 > static_cast<std::uint64_t>(end - cursor))
        return false;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const void* zero = std::memchr(cursor, 0, static_cast<std::size_t>(end - cursor));
        if (zero == nullptr)
            return false;
        const std::uint8_t* nameEnd = static_cast<const std::uint8_t*>(zero);
        // nameEnd is the terminator itself, so nine bytes must remain from it: the zero and two
        // 4-byte numbers. An entry named "CAB" takes 3 + 9 = 12 bytes in all.
        if (end - nameEnd < 9)
            return false;
        BundleFileEntry entry;
        entry.name.Assign(reinterpret_cast<const char*>(cursor), static_cast<std::size_t>(nameEnd - cursor));
        // The sum is kept in 64 bits so it cannot wrap before the range test. With a base of 60, a
        // stored offset of 100 and a size of 50, the entry starts at 160 and the file must have at
        // least 210 bytes. Only an offset that fits 32 bits is narrowed into the entry.
        const std::uint64_t offset = std::uint64_t(BigEndianNumber(nameEnd + 1)) + baseOffset;
        entry.size = BigEndianNumber(nameEnd + 5);
        if (offset + entry.size > fileSize || offset > 0xFFFFFFFFull)
            return false;
        entry.offset = static_cast<std::uint32_t>(offset);
        out.push_back(std::move(entry));
        cursor = nameEnd + 9;
    }
    // Bytes after the last entry are ignored; the file loader relies on this for old headers,
    // where it reads more than the directory.
    return true;
}

// A "BuildPlayer-" name may stand first or second, while the other two prefixes count only in
// first place. The first name is also the file in which the bundle object is later looked for.
bool IsAssetBundleStreamFileList(const std::vector<EngineString>& names)
{
    if (names.empty())
        return false;
    if (StartsWith(names[0], "BuildPlayer-") || (names.size() >= 2 && StartsWith(names[1], "BuildPlayer-")))
        return true;
    return StartsWith(names[0], "CustomAssetBundle") || StartsWith(names[0], "CAB");
}

// Stricter than the stream test: the file loader accepts a bundle only by its first name, so
// "BuildPlayer-" in second place is not enough.
bool IsAssetBundleFileList(const std::vector<EngineString>& names)
{
    return !names.empty() && IsBundleFirstName(names[0]);
}

// Undoes a mapping: each stream is closed before its name leaves the remapper. The callers use it
// when a bundle is refused after some or all of its files were mapped.
void UnmapBundleFiles(const std::vector<EngineString>& names)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    for (const EngineString& name : names)
    {
        const std::string path = ToStd(name);
        manager.UnloadStream(path);
        manager.RemoveFileFromRemapper(path);
    }
}

// mapOne gets an index into names and answers false when that file cannot be mapped. The manager
// stays locked from the first test to the last mapping, so no other thread holding to that lock
// can map one of the names in between. All names are tested before any is mapped, which is why
// AlreadyLoaded has nothing to undo.
BundleMapResult MapBundleFiles(const std::vector<EngineString>& names, const std::function<bool(std::size_t)>& mapOne)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.Lock();
    for (const EngineString& name : names)
    {
        if (manager.IsStreamLoaded(ToStd(name)))
        {
            manager.Unlock();
            return BundleMapResult::AlreadyLoaded;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        // If index 2 fails, names 0 and 1 are unmapped again; mapOne is expected to leave nothing
        // behind for the index it refused.
        if (!mapOne(i))
        {
            // Nothing of a refused bundle stays mapped.
            UnmapBundleFiles(std::vector<EngineString>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i)));
            manager.Unlock();
            return BundleMapResult::Failed;
        }
    }
    manager.Unlock();
    return BundleMapResult::Mapped;
}

// Passing null switches the script comparison off again.
void SetAssetBundleScriptHashLookup(AssetBundleScriptHashLookup lookup)
{
    gScriptHashLookup = lookup;
}

void SetCachedRequestBundleSource(CachedRequestBundleSource source)
{
    gCachedRequestBundleSource = source;
}

// Checks scripts, then classes, then the runtime number, and stops after the first group that
// fails. Within a group every mismatch is logged before the refusal, so one attempt shows them
// all. The message is empty exactly when the result is true.
bool CheckAssetBundleCompatibility(AssetBundle& bundle, const char* bundleName, EngineString& message)
{
    message = EngineString();
    bool scriptsMatch = true;
    for (const AssetBundleScriptInfo& script : bundle.m_ScriptCompatibility)
    {
        std::uint32_t hash = 0;
        // A script the lookup does not know is no mismatch; only a known script with a different
        // hash refuses the bundle.
        if (gScriptHashLookup == nullptr || !gScriptHashLookup(script, hash) || hash == script.hash)
            continue;
        EngineString fullName;
        BundleScriptWarning(FormatString("AssetBundle loading failed because the %s script serialization hash does "
                                         "not match. Supported: %08x, loading: %08x\n",
                                         ScriptFullName(script, fullName), hash, script.hash));
        scriptsMatch = false;
    }
    if (!scriptsMatch)
    {
        message = FormatString("The asset bundle '%s' could not be loaded because it references scripts that are not "
                               "compatible with the currently loaded ones. Rebuild the AssetBundle to fix this error.",
                               bundleName);
        return false;
    }
    bool classesMatch = true;
    const BuildSettings* settings = BuildSettings::Get();
    for (const auto& entry : bundle.m_ClassCompatibility)
    {
        // A hash of 0 means there is nothing to compare with. Without build settings every class
        // gets 0 and so passes.
        const std::uint32_t hash =
            settings != nullptr ? static_cast<std::uint32_t>(settings->GetRuntimeClassHash(entry.first)) : 0u;
        if (hash == 0 || hash == entry.second)
            continue;
        BundleScriptWarning(FormatString("AssetBundle loading failed because the %s class serialization hash does not "
                                         "match. Supported: %08x, loading: %08x\n",
                                         ClassIDToName(entry.first).CStr(), hash, entry.second));
        classesMatch = false;
    }
    if (!classesMatch)
    {
        message = FormatString("The asset bundle '%s' could not be loaded because it contains run-time classes of "
                               "incompatible version. Rebuild the AssetBundle to fix this error.",
                               bundleName);
        return false;
    }
    // The field is unsigned, so only 0 fails. That is the value CreateAssetBundleForFiles gives a
    // bundle object it had to make itself.
    if (bundle.m_RuntimeCompatibility < 1u)
    {
        message = FormatString("The asset bundle '%s' could not be loaded because it is not compatible with this newer "
                               "version of the Morvo runtime. Rebuild the AssetBundle to fix this error.",
                               bundleName);
        return false;
    }
    return true;
}

// The files must be mapped before this is called. The bundle takes ownership of fileList and adds
// its own reference to stream, so the caller still releases the one it holds. Null comes back only
// after a failed check, when the bundle has been passed to UnloadAssetBundle; the caller then
// unmaps the files.
AssetBundle* CreateAssetBundleForFiles(const char* bundleName, const EngineString& firstFile,
                                       std::vector<BundleFileEntry>* fileList, WebStream* stream, bool check)
{
    AssetBundle* bundle = FindAssetBundleInFile(ToStd(firstFile));
    if (bundle == nullptr)
    {
        // The first file holds no bundle object, so an empty one stands in for it, giving the
        // mapped files an owner that can be unloaded. It is registered before Reset and
        // AwakeAfterLoad run on it.
        bundle = MORVO_NEW(AssetBundle, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndRegisterInstanceID(bundle);
        bundle->Reset();
        bundle->AwakeAfterLoad(4);
        bundle->m_RuntimeCompatibility = 0;
    }
    if (fileList != nullptr)
        bundle->m_FileList.reset(fileList);
    if (stream != nullptr)
    {
        if (bundle->m_SourceStream != nullptr)
            bundle->m_SourceStream->Release();
        bundle->m_SourceStream = stream;
        stream->AddRef();
        // Lets a later CreateAssetBundleFromWebStream on the same stream find this bundle instead
        // of mapping its files again.
        stream->SetBundleInstanceID(bundle->GetInstanceID());
    }
    if (!check)
        return bundle;
    EngineString message;
    if (!CheckAssetBundleCompatibility(*bundle, bundleName, message))
    {
        BundleError(message);
        // The source was attached above, so unloading can find the files. The bundle must not be
        // touched after this call.
        UnloadAssetBundle(*bundle, true);
        return nullptr;
    }
    return bundle;
}

namespace
{
// What the memory, stream and file loaders share: the names checked, none mapped yet, each mapped.
// Logs and answers false on refusal; the file loader's "already loaded" text ends with a full stop.
bool MapNamedBundleFiles(const char* bundleName, const std::vector<EngineString>& names, bool fullStop,
                         const std::function<bool(std::size_t)>& mapOne)
{
    // One refused name refuses the whole bundle, before the manager is asked to map anything.
    if (!std::all_of(names.begin(), names.end(), [](const EngineString& name) {
            return IsAllowedBundleFileName(std::string_view(name.CStr(), name.size()));
        }))
    {
        BundleError(FormatString("The asset bundle '%s' can't be loaded because a file name in it is not allowed.",
                                 bundleName));
        return false;
    }
    const BundleMapResult mapped = MapBundleFiles(names, mapOne);
    if (mapped == BundleMapResult::AlreadyLoaded)
        BundleError(FormatString("The asset bundle '%s' can't be loaded because another asset bundle with the same "
                                 "files are already loaded%s",
                                 bundleName, fullStop ? "." : ""));
    else if (mapped == BundleMapResult::Failed)
        BundleError(FormatString("The asset bundle '%s' can't be loaded because it was not built with the right "
                                 "version or build target.",
                                 bundleName));
    return mapped == BundleMapResult::Mapped;
}
} // namespace

// The callers here wait for the stream to finish first, since its files are read as they stand.
// They also keep their own reference to it. A second call for the same stream returns the bundle
// already made. A null stream or one without a reader gives null without a message.
AssetBundle* CreateAssetBundleFromWebStream(WebStream* stream, const char* bundleName, bool check)
{
    if (stream == nullptr)
        return nullptr;
    WebStreamDirectory* reader = stream->GetReader();
    if (reader == nullptr)
        return nullptr;
    if (stream->IsFailed())
    {
        BundleError(FormatString("The asset bundle '%s' can't be loaded: %s", bundleName, stream->GetError().CStr()));
        return nullptr;
    }
    // A copy of what the reader knows about one file, so the mapping below runs without holding
    // the reader's file lock.
    struct MemoryFile
    {
        EngineString name;
        dynamic_array<std::uint8_t*> blocks{kMemFile};
        std::uint32_t start = 0;
        std::uint32_t end = 0;
    };
    std::vector<MemoryFile> files;
    const bool inMemory = reader->GetKind() == kWebStreamLzmaMemory || reader->GetKind() == kWebStreamRawMemory;
    {
        MutexLock lock(reader->GetFileLock());
        for (const WebStreamFile& file : reader->GetFiles())
        {
            MemoryFile entry;
            entry.name = file.name;
            entry.start = file.start;
            entry.end = file.end;
            if (file.blocks != nullptr)
            {
                // Rounds up to whole blocks, counted from the first block even when start is not
                // 0. With blocks of 100 bytes and an end of 250 this gives (250 + 99) / 100 = 3.
                const std::size_t blockCount =
                    (std::size_t(file.end) + kWebStreamOutputBlockSize - 1) / kWebStreamOutputBlockSize;
                // Copies the pointers to the blocks, not their bytes.
                entry.blocks.assign(file.blocks, file.blocks + blockCount);
            }
            files.push_back(std::move(entry));
        }
    }
    if (!files.empty())
    {
        // The stored ID may belong to a bundle unloaded since, so the object is looked up and its
        // class tested. Without this shortcut a second call would be refused, because its own
        // files are already mapped.
        if (Object* made = FindObjectByInstanceID(stream->GetBundleInstanceID()))
        {
            if (made->IsDerivedFromClass(ClassID::AssetBundle))
                return static_cast<AssetBundle*>(made);
        }
    }
    std::vector<EngineString> names;
    for (const MemoryFile& file : files)
        names.push_back(file.name);
    if (!IsAssetBundleStreamFileList(names))
    {
        BundleError("The morvo3d file is not a valid asset bundle.");
        return nullptr;
    }
    if (!inMemory)
    {
        BundleError(FormatString("The asset bundle '%s' was written into the download cache; load it from the cache.",
                                 bundleName));
        return nullptr;
    }
    PersistentObjectManager& manager = GetPersistentObjectManager();
    if (!MapNamedBundleFiles(bundleName, names, false, [&](std::size_t i) {
            return manager.LoadStreamFromMemory(ToStd(files[i].name), files[i].blocks, files[i].start, files[i].end);
        }))
        return nullptr;
    AssetBundle* bundle = CreateAssetBundleForFiles(bundleName, names[0], nullptr, stream, check);
    // The unload inside CreateAssetBundleForFiles can return early, so all names are unmapped here
    // whatever it got to.
    if (bundle == nullptr)
        UnmapBundleFiles(names);
    return bundle;
}

namespace
{
// The header of a block of memory: logs and answers false when it is not a whole container.
bool CheckMemoryBundleHeader(const std::uint8_t* data, std::size_t length)
{
    WebStreamHeaderInfo info;
    const WebStreamHeaderResult result = WebStreamHeader(info, data, data + length);
    if (result == kWebStreamHeaderNeedsMoreData)
        BundleError("Asset bundle is incomplete");
    else if (result == kWebStreamHeaderNotAContainer)
        BundleError("Error parsing asset bundle");
    return result == kWebStreamHeaderComplete;
}

// A stream holding all of the data, decoded on its own thread at the loading thread's priority.
WebStream* StartMemoryStream(const std::uint8_t* data, std::size_t length)
{
    // The returned stream carries one reference that the caller has to release.
    WebStream* stream = MORVO_NEW(WebStream, kMemFile)(nullptr, 0, 0);
    stream->AddRef();
    stream->SetThreadPriority(PreloadScheduler::Get().GetBackgroundLoadingPriority());
    stream->Feed(data, length, true);
    return stream;
}
} // namespace

AssetBundle* CreateAssetBundleFromMemoryImmediate(const std::uint8_t* data, std::size_t length, bool check)
{
    if (data == nullptr || length == 0)
        return nullptr;
    // The header is tested first, so data that is no whole container never starts a decoding
    // stream.
    if (!CheckMemoryBundleHeader(data, length))
        return nullptr;
    WebStream* stream = StartMemoryStream(data, length);
    stream->WaitUntilDone();
    AssetBundle* bundle = CreateAssetBundleFromWebStream(stream, kUnknownBundleName, check);
    // Gives up only this function's reference; a bundle that was made holds its own and keeps the
    // stream.
    stream->Release();
    return bundle;
}

// Reads in steps: the start of the header, the whole header if it is longer, then the directory.
// Every size taken from the file is tested against the file's length or a fixed limit before it is
// used to allocate or read. Each contained file is then mapped as a range of the same bundle file.
AssetBundle* CreateAssetBundleFromFile(const std::string& path)
{
    PlatformFile file;
    if (!file.Open(path.c_str(), kReadPermission, 0))
        return nullptr;
    const std::uint64_t fileSize = PlatformFileSize(path.c_str());
    // Clamps the first read to 43 to 1024 bytes: a 500-byte file reads 500, a 5000-byte file reads
    // 1024. A 20-byte file still asks for 43, so the read falls short and is reported below.
    std::vector<std::uint8_t> header(static_cast<std::size_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(fileSize, kBundleFileHeaderReadSize), kBundleFileHeaderPrefixSize)));
    if (file.Read(0, header.data(), header.size()) < kBundleFileHeaderReadSize)
    {
        BundleError("Error while reading asset bundle header!");
        return nullptr;
    }
    // The string comparison and the message below need a terminator within the bytes that were
    // surely read.
    if (std::memchr(header.data(), 0, kBundleFileHeaderReadSize) == nullptr)
        return nullptr;
    const char* signature = reinterpret_cast<const char*>(header.data());
    if (std::strcmp(signature, "MorvoRaw") != 0)
    {
        BundleError(FormatString("This asset bundle was not created with UncompressedAssetBundle flag, expected id "
                                 "'MorvoRaw', got '%s'",
                                 signature));
        return nullptr;
    }
    // The header fields are read where they lie (the version strings may have any length): from
    // the first bytes, then from the whole header once its size is known.
    WebStreamHeaderInfo info;
    WebStreamHeaderResult result = WebStreamHeader(info, header.data(), header.data() + header.size());
    // The parser may ask for more data and already know the header size. The buffer grows only
    // when that size fits both the file and the header limit.
    if (result == kWebStreamHeaderNeedsMoreData && info.headerSize > header.size() && info.headerSize <= fileSize &&
        info.headerSize <= kWebStreamMaxHeaderSize)
    {
        header.resize(info.headerSize);
        if (file.Read(0, header.data(), header.size()) != header.size())
            return nullptr;
        // The first pass may have left fields filled in, so the second starts from an empty
        // record.
        info = WebStreamHeaderInfo();
        result = WebStreamHeader(info, header.data(), header.data() + header.size());
    }
    // The parsed fields must fit the stated header size, and that size must fit the buffer; the
    // directory size is read from the buffer below on the strength of both.
    if (result != kWebStreamHeaderComplete || info.compressed || info.headerSize > fileSize ||
        ParsedHeaderSize(info) > info.headerSize || info.headerSize > header.size())
        return nullptr;
    // From version 3 on, the directory size is the last number of the parsed header: with 58
    // parsed bytes it lies at 54 to 57. For older versions it is estimated, so a 3000000-byte file
    // with a 60-byte header reads min(2999940, 1048576) = 1048576 bytes.
    std::uint64_t directorySize = 0;
    if (info.streamVersion >= 3)
        directorySize = BigEndianNumber(header.data() + ParsedHeaderSize(info) - 4);
    else
        directorySize = std::min<std::uint64_t>(fileSize - info.headerSize, kMaxVersionOneDirectorySize);
    if (directorySize > kMaxBundleDirectorySize || info.headerSize + directorySize > fileSize)
        return nullptr;
    std::vector<std::uint8_t> directory(static_cast<std::size_t>(directorySize));
    if (file.Read(info.headerSize, directory.data(), directory.size()) != directory.size())
        return nullptr;
    // The manager is given the path rather than this handle, so the handle is not needed while
    // files are mapped.
    file.Close();

    // owned frees the list on every early return, while the plain pointer lets the mapping
    // callback read the offsets.
    auto* entries = new std::vector<BundleFileEntry>();
    std::unique_ptr<std::vector<BundleFileEntry>> owned(entries);
    if (!ReadBundleDirectory(*entries, directory.data(), directory.data() + directory.size(), info.headerSize, fileSize))
    {
        BundleError("Failed to parsed asset bundle header");
        return nullptr;
    }
    const std::vector<EngineString> names = NamesOf(*entries);
    if (!IsAssetBundleFileList(names))
    {
        BundleError("The morvo3d file is not a valid asset bundle.");
        return nullptr;
    }
    PersistentObjectManager& manager = GetPersistentObjectManager();
    if (!MapNamedBundleFiles(path.c_str(), names, true, [&](std::size_t i) {
            return manager.LoadStreamWithOffset(ToStd(names[i]), path,
                                                static_cast<std::uint32_t>(TransferOptions::ReadFromSerializedFile),
                                                (*entries)[i].offset);
        }))
        return nullptr;
    // release hands the list to the bundle, so entries must not be freed here from now on.
    AssetBundle* bundle = CreateAssetBundleForFiles(path.c_str(), names[0], owned.release(), nullptr, true);
    if (bundle == nullptr)
        UnmapBundleFiles(names);
    return bundle;
}

AssetBundle* AssetBundleForWebRequest(WWW& request)
{
    // A cached request has its own readiness test (it may block while it loads from the cache).
    if (request.GetType() == 2)
        return gCachedRequestBundleSource != nullptr ? gCachedRequestBundleSource(request) : nullptr;
    // Null here means not ready as well as failed: the request is neither downloaded nor allowed
    // to block.
    if (!request.HasDownloadedOrMayBlock())
        return nullptr;
    // The download has to end before the stream can finish decoding, so the two waits keep this
    // order. A request without a stream ends in null.
    request.BlockUntilDone();
    if (WebStream* stream = request.GetWebStream())
        stream->WaitUntilDone();
    return CreateAssetBundleFromWebStream(request.GetWebStream(), request.GetUrl(), true);
}

// Data that is missing or has no complete header finishes the request at once, without a stream
// and without queuing it.
AssetBundleCreateRequest::AssetBundleCreateRequest(const std::uint8_t* data, std::size_t length)
{
    if (data == nullptr || length == 0 || !CheckMemoryBundleHeader(data, length))
    {
        Finish();
        return;
    }
    m_Stream = StartMemoryStream(data, length);
    // Queued last, because Perform and IntegrateMainThread read m_Stream.
    PreloadScheduler::Get().QueueAsyncOperation(this);
}

AssetBundleCreateRequest::~AssetBundleCreateRequest()
{
    // Drops the reference from StartMemoryStream; a bundle made from the stream has its own.
    if (m_Stream != nullptr)
        m_Stream->Release();
}

float AssetBundleCreateRequest::GetProgress() const
{
    if (m_Stream == nullptr)
        return 1.0f;
    m_Stream->UpdateLevels();
    return m_Stream->GetProgress();
}

// Only waits for the decoding, so that IntegrateMainThread finds a finished stream and does not
// have to block.
void AssetBundleCreateRequest::Perform()
{
    if (m_Stream != nullptr)
        m_Stream->WaitUntilDone();
}

void AssetBundleCreateRequest::IntegrateMainThread()
{
    AssetBundle* bundle = CreateAssetBundleFromWebStream(m_Stream, kUnknownBundleName, m_Check.load());
    // The ID is stored before Finish sets m_Done, both with release order, so a thread that sees
    // m_Done through an acquiring load also sees the ID. 0 means no bundle was made.
    m_BundleInstanceID.store(bundle != nullptr ? bundle->GetInstanceID() : 0, std::memory_order_release);
    Finish();
}

void AssetBundleCreateRequest::Finish()
{
    m_Done.store(true, std::memory_order_release);
}

// Closes the bundle's files and deletes the bundle object; with unloadAllLoadedObjects the objects
// read from those files are destroyed first. Otherwise they stay in memory without a file behind
// them. Preloading is locked for the whole of it, so each return after LockPreloading has to
// unlock.
void UnloadAssetBundle(AssetBundle& bundle, bool unloadAllLoadedObjects)
{
    if (!unloadAllLoadedObjects && IsGfxDeviceCreated() && GetGfxDevice().GetRenderer() == kGfxRendererOpenGL)
    {
        BundleError("AssetBundle.Unload(false) shouldn't be called because used assets might have to be reloaded at "
                    "any point in time. If no assets are used, call AssetBundle.Unload(true).");
        return;
    }
    // Taken while the bundle surely exists. The test below then compares only the ID and the
    // address, so it never reads a bundle that is already gone.
    const std::int32_t bundleID = bundle.GetInstanceID();
    // Scripts this unload calls out to may unload the bundle themselves; then nothing is left to do.
    const auto unloadedMeanwhile = [&] { return FindObjectByInstanceID(bundleID) != &bundle; };
    PreloadScheduler& scheduler = PreloadScheduler::Get();
    // Waiting for the loading thread integrates finished loads and resumes the coroutines that wait
    // for them.
    scheduler.LockPreloading();
    if (unloadedMeanwhile())
    {
        scheduler.UnlockPreloading();
        return;
    }
    // A copy, because the names are needed once more after the bundle and its own lists are
    // deleted.
    std::vector<EngineString> names;
    if (!BundleFileNames(bundle, names))
    {
        BundleError("Resource file has already been unloaded.");
        scheduler.UnlockPreloading();
        return;
    }
    PersistentObjectManager& manager = GetPersistentObjectManager();
    for (const EngineString& name : names)
    {
        const std::string path = ToStd(name);
        if (unloadAllLoadedObjects)
        {
            // The IDs are collected before anything is destroyed, and each is looked up again in
            // its turn, since destroying one object can remove others in the set. The bundle
            // itself is skipped and deleted last.
            std::set<std::int32_t> loaded;
            manager.GetLoadedInstanceIDsOfFile(path, loaded);
            for (std::int32_t id : loaded)
            {
                // Destroying a game object takes its components with it.
                Object* object = FindObjectByInstanceID(id);
                if (object == nullptr || id == bundleID)
                    continue;
                // A script object is disabled and destroyed here: its script may unload the bundle.
                DestroyObjectImmediate(object);
                if (unloadedMeanwhile())
                {
                    scheduler.UnlockPreloading();
                    return;
                }
            }
        }
        manager.UnloadStream(path);
    }
    // The bundle object itself (directly: destroying a bundle by script is refused).
    DeleteObject(&bundle);
    for (const EngineString& name : names)
        manager.RemoveFileFromRemapper(ToStd(name));
    scheduler.UnlockPreloading();
}

// Gives an operation that is already complete when nothing has to be read: the name is unknown,
// the asset is in memory, or its preload range is empty or lies outside the table. An empty name
// means the main asset.
AsyncOperation* CreateAssetBundleLoadOperation(AssetBundle& bundle, const EngineString& name)
{
    const AssetInfo* info = &bundle.m_MainAsset;
    if (!name.empty())
    {
        const AssetBundle::Range range = bundle.FindEntries(name);
        if (range.first == range.second)
            return CreateCompletedOperation();
        // Among entries that share the name, the first in stored order is taken.
        info = &range.first->second;
    }
    std::vector<std::int32_t> instanceIDs;
    // The order of the tests matters: GetPreloadRange fills instanceIDs, and only then is the list
    // tested for being empty.
    if (FindObjectByInstanceID(info->asset.GetInstanceID()) != nullptr || !bundle.GetPreloadRange(*info, instanceIDs) ||
        instanceIDs.empty())
        return CreateCompletedOperation();
    return CreateAssetLoadOperation(instanceIDs, kLoadAssetBundleAsset);
}

// The blocking counterpart of CreateAssetBundleLoadOperation, with the same meaning for an empty
// name.
void LoadAssetBundleAssetNow(AssetBundle& bundle, const EngineString& name)
{
    bundle.PreloadMainAsset(name);
}
