/*
 * Loads a cached bundle in two halves. Perform does the disk work on the loading thread: it finds
 * the folder, checks and maps its files and leaves the bundle in m_Bundle, or a text in m_Error.
 * IntegrateMainThread then turns that pointer into an instance ID and sets m_Done, on failure too.
 * The ID, the error and the duplicate flag are therefore meant to be read only after IsDone
 * returns true.
 */
#include "Runtime/Web/CachedBundleLoad.h"

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/DownloadCache.h"

#include <atomic>
#include <memory>
#include <vector>

namespace
{
// Files are checksummed in pieces, so the buffer stays this small for large bundles. With full
// reads, 150000 bytes take steps of 65536, 65536 and 18928.
constexpr std::size_t kCrcReadSize = 65536;

EngineString FileInFolder(const EngineString& folder, const EngineString& name)
{
    return JoinPath(std::string_view(folder.CStr(), folder.size()), std::string_view(name.CStr(), name.size()));
}

// CRC-32 over the files in their listed order; a file that cannot be opened adds nothing.
std::uint32_t CrcOfFiles(const EngineString& folder, const std::vector<EngineString>& names)
{
    std::vector<std::uint8_t> buffer(kCrcReadSize);
    // One running value spans all the files, so their order matters but the boundaries between
    // them do not: "ab" then "c" gives the same sum as "a" then "bc".
    std::uint32_t crc = kCrc32Start;
    for (const EngineString& name : names)
    {
        const EngineString path = FileInFolder(folder, name);
        PlatformFile file;
        if (!file.Open(path.CStr(), kReadPermission, 0))
            continue;
        const std::uint64_t size = PlatformFileSize(path.CStr());
        for (std::uint64_t at = 0; at < size;)
        {
            const std::uint64_t read = file.Read(at, buffer.data(), std::min<std::uint64_t>(kCrcReadSize, size - at));
            // Without this exit a file that got shorter after its size was taken would loop
            // forever, since the position would stop advancing.
            if (read == 0)
                break;
            crc = Crc32Update(crc, buffer.data(), static_cast<std::size_t>(read));
            at += read;
        }
        file.Close();
    }
    return Crc32Finish(crc);
}

// Local ID 1, or 2 behind a leading preload-data object.
std::int32_t BundleLocalIDInFile(PersistentObjectManager& manager, const std::string& path)
{
    return manager.GetSerializedClassID(path, 1) == ClassID::PreloadData ? 2 : 1;
}
} // namespace

// Returns with the load only queued. A crc of 0 skips the checksum.
LoadCachedAssetBundleOperation* DownloadCache::LoadCachedBundle(std::string_view url, int version, std::uint32_t crc)
{
    auto* operation = new LoadCachedAssetBundleOperation(url, version, crc);
    PreloadScheduler::Get().QueueAsyncOperation(operation);
    return operation;
}

LoadCachedAssetBundleOperation::LoadCachedAssetBundleOperation(std::string_view url, int version, std::uint32_t crc)
    : m_URL(url.data(), url.size()), m_Version(version), m_Crc(crc)
{
}

LoadCachedAssetBundleOperation::~LoadCachedAssetBundleOperation()
{
    // Performed but never integrated (the scheduler was stopped): the bundle made here was never registered.
    if (m_Bundle != nullptr && m_Bundle->GetInstanceID() == 0)
        MORVO_DELETE(m_Bundle, kMemBaseObject);
}

void LoadCachedAssetBundleOperation::Perform()
{
    // The result is not needed here: a failure is already in m_Error, and progress reaches 1
    // either way.
    LoadOnThisThread();
    m_Progress.store(1.0f, std::memory_order_release);
}

// A false return comes with m_Error set and m_Bundle still null, which IntegrateMainThread takes
// as nothing to register.
bool LoadCachedAssetBundleOperation::LoadOnThisThread()
{
    DownloadCache* cache = DownloadCache::Get();
    const EngineString folder = cache->IsEnabled()
                                    ? cache->BundleFolder(std::string_view(m_URL.CStr(), m_URL.size()), m_Version)
                                    : EngineString();
    if (folder.empty())
    {
        m_Error = "Cannot find cache folder for ";
        m_Error += m_URL;
        return false;
    }
    std::vector<EngineString> names;
    // The mapping below takes names[0] as the main file, so an empty list has to end here.
    if (!ReadBundleInfo(folder.CStr(), nullptr, &names) || names.empty())
    {
        m_Error = "Could not read __info file.";
        return false;
    }
    // Opening a pipe, socket or device named like a bundle file would wait for a writer or read
    // without end, and this thread serves every other load.
    for (const EngineString& name : names)
    {
        const EngineString path = FileInFolder(folder, name);
        // A missing file passes this test; it is refused later, when its shared lock cannot be
        // opened.
        if (IsExistingFile(path.CStr()) && !IsRegularFile(path.CStr()))
        {
            m_Error = FormatString("Cannot load cached AssetBundle. The cached file %s is not a regular file.",
                                   name.CStr());
            return false;
        }
    }
    // The same time goes into the index on disk and into the folder's entry, so a later scan sorts
    // this bundle where the running cache has it.
    const std::int64_t now = DownloadCache::CurrentTime();
    WriteBundleInfo(folder.CStr(), names, now);
    cache->GetFolder()->MarkUsed(folder, now);

    if (m_Crc != 0)
    {
        const std::uint32_t calculated = CrcOfFiles(folder, names);
        if (calculated != m_Crc)
        {
            // With the folder gone, the next lookup finds no index and reports the version as not
            // cached. This happens before mapping, while this load holds no locks.
            DeleteFileOrFolder(folder.CStr());
            m_Error = FormatString("CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load "
                                   "cached AssetBundle",
                                   m_Crc, calculated);
            return false;
        }
    }

    // Gathers the locks while files are mapped. Until it moves into the bundle it belongs to this
    // function, so a failed return releases the locks taken so far.
    auto record = std::make_unique<AssetBundleCacheRecord>();
    record->version = m_Version;
    PersistentObjectManager& manager = GetPersistentObjectManager();
    const BundleMapResult mapped = MapBundleFiles(names, [&](std::size_t i) {
        const EngineString path = FileInFolder(folder, names[i]);
        if (!IsAllowedBundleFileName(std::string_view(names[i].CStr(), names[i].size())))
            return false;
        // Held before mapping: a writer replacing the folder cannot delete what gets mapped.
        auto lock = std::make_unique<SharedFileLock>(path.CStr());
        if (!lock->IsHeld())
            return false;
        if (!manager.LoadExternalStream(std::string(names[i].CStr(), names[i].size()), std::string(path.CStr(), path.size())))
            return false;
        record->locks.push_back(std::move(lock));
        return true;
    });
    if (mapped == BundleMapResult::AlreadyLoaded)
    {
        m_Error = "Cannot load cached AssetBundle. A file of the same name is already loaded from another AssetBundle.";
        // Lets callers tell this case apart without comparing the error text.
        m_Duplicate = true;
        return false;
    }
    if (mapped == BundleMapResult::Failed)
    {
        m_Error = "Cannot load cached AssetBundle.";
        return false;
    }

    const std::string first(names[0].CStr(), names[0].size());
    const std::int32_t localID = BundleLocalIDInFile(manager, first);
    // The class is checked in the file's own data first, so no object is asked for when the first
    // file holds no bundle object.
    if (IsAssetBundleClassID(manager.GetSerializedClassID(first, localID)))
    {
        Object* object = InstanceIDToObjectThreadSafe(manager.InstanceIDFromPathAndLocalID(first, localID));
        if (object != nullptr && object->IsDerivedFromClass(ClassID::AssetBundle))
            m_Bundle = static_cast<AssetBundle*>(object);
    }
    // Files without a bundle object still need one to own their record. The one made here has
    // instance ID 0, the mark by which integration and the destructor recognise it.
    if (m_Bundle == nullptr)
    {
        m_Bundle = MORVO_NEW(AssetBundle, kMemBaseObject)(kMemBaseObject, kCreateObjectFromNonMainThread);
        m_Bundle->Reset();
        m_Bundle->ThreadAwake();
    }
    record->fileNames = names;
    // From here the bundle owns the locks, so the files stay held for as long as it keeps the
    // record.
    m_Bundle->m_CacheRecord = std::move(record);
    return true;
}

void LoadCachedAssetBundleOperation::IntegrateMainThread()
{
    GetPersistentObjectManager().IntegrateAllThreadedObjects();
    if (m_Bundle != nullptr)
    {
        // A bundle found in the file has its ID already and skips this step.
        if (m_Bundle->GetInstanceID() == 0)
        {
            Object::AllocateAndRegisterInstanceID(m_Bundle);
            m_Bundle->AwakeAfterLoad(2);
        }
        m_BundleInstanceID = m_Bundle->GetInstanceID();
        // The unload below may destroy the bundle, and the destructor would otherwise read its ID
        // through a dangling pointer.
        m_Bundle = nullptr;
        if (m_UnloadWhenLoaded)
        {
            // Left loaded, its files would stay mapped and refuse the next bundle that holds them.
            AssetBundle* unwanted = InstanceIDToAssetBundle(m_BundleInstanceID);
            m_BundleInstanceID = 0;
            if (unwanted != nullptr)
                UnloadAssetBundle(*unwanted, true);
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Comes last: the release store pairs with the acquire in IsDone, so whoever sees true also
    // sees the results written before it.
    m_Done.store(true, std::memory_order_release);
}
