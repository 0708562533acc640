/*
 * Keeps downloaded bundles in folders under one root and decides which of them stay.
 * DownloadCache::Get creates the single cache, whose setup opens the application's own folder,
 * removes expired caches beside it and clears left-over temporary folders. A DownloadCacheFolder
 * scans its bundles, normally on a thread, into m_Entries, sorted by last use so that room is made
 * from the oldest end; m_Lock guards these entries and the space total. The "__info" files carry
 * times and file names from one run to the next, and bundle lookups read them directly instead of
 * the entries.
 */
#include "Runtime/Web/DownloadCache.h"

#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/ShellServices.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// 255 is the longest file name the usual Linux file systems take.
constexpr std::size_t kMaxCacheFileNameLength = 255;

// Read and changed only under gCacheCreation.
DownloadCache* gCache = nullptr;
std::mutex gCacheCreation;
// While null, BundleFolderName adds no application URL, even for a folder that asks for one.
EngineString (*gApplicationURLSource)() = nullptr;

// The text's lines, empty ones skipped.
std::vector<std::string> SplitLines(const EngineString& text)
{
    // Skipping an empty line moves the later ones up: "-1\n\n5" gives "-1" and "5". A last line
    // without a line break counts too.
    std::vector<std::string> lines;
    std::string_view rest(text.CStr(), text.size());
    while (!rest.empty())
    {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty())
            lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// An index file's text. Only a plain file is read: a pipe would keep its reader waiting for a
// writer that never comes.
bool ReadIndexText(EngineString& text, const EngineString& path)
{
    return IsRegularFile(path.CStr()) && ReadTextFile(text, path.CStr());
}

// A whole decimal number of the line (sign allowed), 64-bit.
bool ParseNumber(const std::string& line, std::int64_t& value)
{
    if (line.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno, which it never clears itself. The end pointer
    // then refuses trailing text such as "12x"; value is left alone on failure.
    errno = 0;
    const long long parsed = std::strtoll(line.c_str(), &end, 10);
    if (errno != 0 || end == line.c_str() || *end != '\0')
        return false;
    value = parsed;
    return true;
}

// What a file, or a folder's own files, take. A link takes nothing: what it points at lies
// outside the folder, or is the folder again. Nor does a pipe or a device, which is not opened.
std::uint64_t OwnSize(const char* path)
{
    // Must come before the recursion: a link back to a parent folder could otherwise be followed
    // without end.
    if (IsSymbolicLink(path))
        return 0;
    if (!IsExistingDirectory(path))
        return IsRegularFile(path) ? PlatformFileSize(path) : 0;
    std::set<EngineString> entries;
    ListFolderEntries(path, entries);
    std::uint64_t size = 0;
    // Entries are full paths, so they can be passed straight back in. A file of 100 bytes beside a
    // subfolder holding 50 gives 150.
    for (const EngineString& entry : entries)
        size += OwnSize(entry.CStr());
    return size;
}

EngineString LeafName(const EngineString& path)
{
    std::string_view text(path.CStr(), path.size());
    // Without a '/' rfind gives npos, and adding 1 wraps to 0, so the whole text is kept.
    return EngineString(text.substr(text.rfind('/') + 1));
}

// The version after the last '@' of a bundle folder's name, 0 without one.
int VersionOfFolderName(const EngineString& path)
{
    const EngineString leaf = LeafName(path);
    const char* at = std::strrchr(leaf.CStr(), '@');
    return at != nullptr ? std::atoi(at + 1) : 0;
}

bool WriteCacheFolderInfo(const EngineString& folder, std::int64_t expiration, std::int64_t oldest)
{
    // Large enough for the extremes: two numbers of 20 characters, the "1", three line breaks and
    // the terminator make 45. ReadCacheFolderInfo expects this line order.
    char text[96];
    const int length = std::snprintf(text, sizeof text, "%lld\n%d\n%lld\n", static_cast<long long>(expiration), 1,
                                     static_cast<long long>(oldest));
    const EngineString path = JoinPath(folder, kCacheInfoFileName);
    const bool written = WriteWholeFile(text, static_cast<std::uint64_t>(length), path.CStr());
    if (written)
        SetFileFlags(path.CStr(), kFileFlagDontIndex, kFileFlagDontIndex);
    return written;
}
} // namespace

void SetDownloadCacheApplicationURLSource(EngineString (*source)())
{
    gApplicationURLSource = source;
}

EngineString GenerateHash(const void* bytes, std::size_t length)
{
    std::uint8_t digest[20];
    ComputeHash(kHashSHA1, digest, bytes, length);
    // The 20 digest bytes become 40 hex digits, which can serve as a folder name whatever the
    // input contained.
    return BytesToHexString(digest, sizeof digest);
}

bool IsSafeCacheFileName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxCacheFileNameLength || name == "." || name == "..")
        return false;
    // A bundle file with one of these names would overwrite the folder's own index or lock.
    if (name == kCacheInfoFileName || name == kCacheLockFileName)
        return false;
    // The explicit length keeps the NUL in the searched set. Without it a name containing a NUL
    // would pass, and the path built from it would end early.
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The index holds a negative marker, the last-used time, the number of files and their names, one
// per line. Pass null for what is not wanted. On a false return lastUsed is untouched, but names
// may already hold part of the list.
bool ReadBundleInfo(const char* bundleFolder, std::int64_t* lastUsed, std::vector<EngineString>* names)
{
    EngineString text;
    if (!ReadIndexText(text, JoinPath(bundleFolder, kCacheInfoFileName)))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    std::int64_t marker = 0;
    std::int64_t time = 0;
    // A cache folder's own index has the same file name but starts with its expiration time, so a
    // first line of zero or more is not a bundle's.
    if (lines.size() < 3 || !ParseNumber(lines[0], marker) || marker >= 0 || !ParseNumber(lines[1], time))
        return false;
    if (names != nullptr)
    {
        std::int64_t count = 0;
        // The order matters: count is known to be positive before the cast, and at least three
        // lines exist, so the subtraction cannot wrap. Five lines allow a count of up to 2; lines
        // beyond the count are ignored.
        if (!ParseNumber(lines[2], count) || count < 1 || static_cast<std::uint64_t>(count) > lines.size() - 3)
            return false;
        names->clear();
        for (std::int64_t index = 0; index < count; ++index)
        {
            const std::string& name = lines[3 + static_cast<std::size_t>(index)];
            if (!IsSafeCacheFileName(name))
                return false;
            names->emplace_back(name.c_str());
        }
    }
    if (lastUsed != nullptr)
        *lastUsed = time;
    return true;
}

// Returns the bytes written, 0 on failure. One file "a" last used at 5 gives "-1\n5\n1\na\n", so
// 9.
std::size_t WriteBundleInfo(const char* bundleFolder, const std::vector<EngineString>& names, std::int64_t lastUsed)
{
    std::string text = "-1\n" + std::to_string(lastUsed) + "\n" + std::to_string(names.size()) + "\n";
    for (const EngineString& name : names)
    {
        // Names are checked before the file is touched, so a refused list leaves the existing
        // index as it was.
        if (!IsSafeCacheFileName(std::string_view(name.CStr(), name.size())))
            return 0;
        text.append(name.CStr(), name.size());
        text += '\n';
    }
    const EngineString path = JoinPath(bundleFolder, kCacheInfoFileName);
    if (!WriteWholeFile(text.data(), text.size(), path.CStr()))
        return 0;
    SetFileFlags(path.CStr(), kFileFlagDontIndex, kFileFlagDontIndex);
    return text.size();
}

bool ReadCacheFolderInfo(const char* cacheFolder, std::int64_t& expiration)
{
    EngineString text;
    if (!ReadIndexText(text, JoinPath(cacheFolder, kCacheInfoFileName)))
        return false;
    const std::vector<std::string> lines = SplitLines(text);
    std::int64_t value = 0;
    if (lines.empty() || !ParseNumber(lines[0], value))
        return false;
    // An index with the expiration time alone is accepted. Once a version line follows, a third
    // line must be there too, though its value is not read.
    if (lines.size() >= 2)
    {
        std::int64_t version = 0;
        if (!ParseNumber(lines[1], version) || version < 1 || lines.size() < 3)
            return false;
    }
    expiration = value;
    return true;
}

DownloadCacheFolder::DownloadCacheFolder(const EngineString& root) : m_Root(root) {}

DownloadCacheFolder::~DownloadCacheFolder()
{
    // A true m_Ready also tells a running scan to stop before its next entry. The join has to end
    // before the members go, because the thread works on this object.
    m_Ready.store(true, std::memory_order_release);
    m_ScanThread.Join(true);
}

bool DownloadCacheFolder::Init(const EngineString& name, bool scan)
{
    m_Name = name;
    // Counts for a folder without a readable index. A recorded time replaces it even when it has
    // passed, which is how BuildAllCaches recognises expired caches.
    m_ExpirationTime = DownloadCache::CurrentTime() + m_ExpirationDelay;
    std::int64_t recorded = 0;
    if (ReadCacheFolderInfo(FolderPath().CStr(), recorded))
        m_ExpirationTime = recorded;
    if (!scan)
    {
        m_Ready.store(true, std::memory_order_release);
        return true;
    }
    // Has to be false before the thread starts, or the scan would take it as the stop signal and
    // leave at the first entry.
    m_Ready.store(false, std::memory_order_release);
    {
        MutexLock lock(m_Lock);
        m_SpaceOccupied = 0;
        m_Entries.clear();
    }
    m_ScanThread.SetName("DownloadCache scan");
    // Without a thread the scan runs here, and Init returns only after it.
    if (!m_ScanThread.Start(&DownloadCacheFolder::ScanThreadMain, this))
        Scan();
    return true;
}

void DownloadCacheFolder::WaitUntilReady()
{
    m_ScanThread.Join(false);
}

std::uint32_t DownloadCacheFolder::ScanThreadMain(void* folder)
{
    static_cast<DownloadCacheFolder*>(folder)->Scan();
    return 0;
}

void DownloadCacheFolder::Scan()
{
    std::set<EngineString> entries;
    ListFolderEntries(FolderPath().CStr(), entries);
    for (const EngineString& entry : entries)
    {
        if (m_Ready.load(std::memory_order_acquire) || m_ScanThread.IsQuitRequested())
            break;
        // Loose files, such as the folder's own index, are no bundles. The size is measured before
        // AddEntry takes the lock, so the disk walk does not block users of the entries.
        if (IsExistingDirectory(entry.CStr()))
            AddEntry(entry, OwnSize(entry.CStr()));
    }
    MutexLock lock(m_Lock);
    // Written after the loop, so the index records the oldest time among the entries found; the
    // expiration time stays as it is.
    WriteInfoFile(false);
    m_Ready.store(true, std::memory_order_release);
}

// An empty result means the folder could not be created. With create false nothing on disk is
// touched, and the path may not exist.
EngineString DownloadCacheFolder::CachePath(std::string_view sub, bool create) const
{
    EngineString path = m_Name.empty() ? m_Root : JoinPath(m_Root, std::string_view(m_Name.CStr(), m_Name.size()));
    if (!sub.empty())
        path = JoinPath(std::string_view(path.CStr(), path.size()), sub);
    if (create && !CreateDirectoryRecursive(std::string_view(path.CStr(), path.size())))
        return EngineString();
    return path;
}

EngineString DownloadCacheFolder::BundleFolderName(std::string_view url, int version) const
{
    // Only the last path part, without its query, names the bundle: "dir/pack.bin?x=1" with
    // version 3 hashes "pack.bin@3". The same file name and version under another directory gives
    // the same folder, unless the application URL is mixed in. Version 0 adds no suffix.
    std::string text(url.substr(url.rfind('/') + 1));
    text = text.substr(0, text.find('?'));
    if (m_UsesApplicationURL && gApplicationURLSource != nullptr)
    {
        const EngineString absolute = gApplicationURLSource();
        text.append(absolute.CStr(), absolute.size());
    }
    if (version != 0)
        text += "@" + std::to_string(version);
    return GenerateHash(text.data(), text.size());
}

EngineString DownloadCacheFolder::MakeTempFolder() const
{
    std::uint8_t random[16];
    // A short read counts as failure, since the rest of the name would be uninitialized bytes.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return EngineString();
    // Temporary folders lie directly under the root, beside the named caches, and 16 random bytes
    // keep simultaneous downloads apart.
    const EngineString temp = JoinPath(std::string_view(m_Root.CStr(), m_Root.size()), kCacheTempFolderName);
    const EngineString name = BytesToHexString(random, sizeof random);
    const EngineString path = JoinPath(std::string_view(temp.CStr(), temp.size()), std::string_view(name.CStr(), name.size()));
    // The root is tested first, so nothing gets created without one.
    if (m_Root.empty() || !CreateDirectoryRecursive(std::string_view(path.CStr(), path.size())))
        return EngineString();
    SetFileFlags(path.CStr(), kFileFlagTemporary | kFileFlagDontIndex, kFileFlagTemporary | kFileFlagDontIndex);
    return path;
}

bool DownloadCacheFolder::MakeRoom(std::uint64_t bytes)
{
    MutexLock lock(m_Lock);
    // The sizes are unsigned: an occupied total above the maximum has to give 0 here, not a huge
    // wrapped number.
    auto freeSpace = [&] { return m_MaximumSpace > m_SpaceOccupied ? m_MaximumSpace - m_SpaceOccupied : 0; };
    // Goes from the least recently used entry and stops once enough is free. With a maximum of
    // 100, 90 occupied and 30 wanted, deleting an oldest entry of 25 leaves 65 occupied and 35
    // free, which ends the loop.
    for (auto entry = m_Entries.begin(); entry != m_Entries.end() && freeSpace() < bytes;)
    {
        const char* path = entry->second.path.CStr();
        // Linux deletes files that are open, so the in-use test always comes first.
        const bool gone = !IsExistingDirectory(path) || (!IsFileOrFolderLocked(path) && DeleteFileOrFolder(path));
        // A bundle that is in use or cannot be deleted keeps its entry and its share of the space,
        // so the final answer may be false.
        if (!gone)
        {
            ++entry;
            continue;
        }
        m_SpaceOccupied -= std::min(m_SpaceOccupied, entry->second.size);
        entry = m_Entries.erase(entry);
    }
    return freeSpace() >= bytes;
}

void DownloadCacheFolder::AddEntry(const EngineString& path, std::uint64_t size)
{
    std::int64_t lastUsed = 0;
    // A folder with an unreadable index still takes up space. Time 0 keeps it out of the expiry
    // test below and puts it first in line when room is made.
    if (!ReadBundleInfo(path.CStr(), &lastUsed, nullptr))
        lastUsed = 0;
    // At time 1000 with a delay of 300, a bundle last used at 650 has expired, while one used at
    // 700 stays. An expired bundle gets no entry, even when a lock keeps its folder on disk.
    if (lastUsed > 0 && DownloadCache::CurrentTime() - m_ExpirationDelay > lastUsed)
    {
        if (!IsFileOrFolderLocked(path.CStr()))
            DeleteFileOrFolder(path.CStr());
        return;
    }
    MutexLock lock(m_Lock);
    m_SpaceOccupied += size;
    m_Entries.emplace(lastUsed, CachedBundleEntry{path, size, VersionOfFolderName(path), lastUsed});
}

void DownloadCacheFolder::RemoveEntry(const EngineString& path)
{
    MutexLock lock(m_Lock);
    // Entries are sorted by time, not path, so finding one takes a full walk.
    for (auto entry = m_Entries.begin(); entry != m_Entries.end();)
    {
        if (entry->second.path != path)
        {
            ++entry;
            continue;
        }
        m_SpaceOccupied -= std::min(m_SpaceOccupied, entry->second.size);
        entry = m_Entries.erase(entry);
    }
}

void DownloadCacheFolder::MarkUsed(const EngineString& path, std::int64_t time)
{
    MutexLock lock(m_Lock);
    for (auto entry = m_Entries.begin(); entry != m_Entries.end(); ++entry)
    {
        if (entry->second.path != path)
            continue;
        // The time is the key, so renewing it means erasing the entry and inserting it again. The
        // copy has to be taken first, and the loop must end afterwards because its iterator is no
        // longer valid. The space total does not change.
        CachedBundleEntry used = entry->second;
        used.lastUsed = time;
        m_Entries.erase(entry);
        m_Entries.emplace(time, used);
        return;
    }
}

void DownloadCacheFolder::WriteInfoFile(bool refreshExpiration)
{
    const EngineString folder = FolderPath();
    // A cache that has stored nothing yet gets no folder from this call, and its expiration time
    // is not renewed either.
    if (!IsExistingDirectory(folder.CStr()))
        return;
    if (refreshExpiration)
        m_ExpirationTime = DownloadCache::CurrentTime() + m_ExpirationDelay;
    MutexLock lock(m_Lock);
    const std::int64_t oldest = m_Entries.empty() ? 0 : m_Entries.begin()->first;
    WriteCacheFolderInfo(folder, m_ExpirationTime, oldest);
}

void DownloadCacheFolder::SetExpirationDelay(int seconds)
{
    if (seconds > kMaxCacheExpirationDelay)
    {
        ErrorString(("Cache expiration may not be higher then " + std::to_string(kMaxCacheExpirationDelay)).c_str());
        // A delay that is too long is reported and cut to the limit, then applied like any other.
        seconds = kMaxCacheExpirationDelay;
    }
    m_ExpirationDelay = seconds;
    WriteInfoFile(true);
}

bool DownloadCacheFolder::Clean()
{
    if (!IsReady())
    {
        // The scan has to be over before the folders are deleted, or it could add entries for
        // bundles that are disappearing.
        m_Ready.store(true, std::memory_order_release);
        m_ScanThread.Join(true);
    }
    DownloadCache* cache = DownloadCache::Get();
    MutexLock lock(m_Lock);
    // When the deletion is refused or fails, the entries and the space total stay, since bundles
    // may still be on disk.
    if (cache == nullptr || !cache->CleanNamedCache(std::string_view(m_Name.CStr(), m_Name.size())))
        return false;
    m_SpaceOccupied = 0;
    m_Entries.clear();
    return true;
}

std::uint64_t DownloadCacheFolder::GetSpaceOccupied() const
{
    MutexLock lock(m_Lock);
    return m_SpaceOccupied;
}

std::vector<CachedBundleEntry> DownloadCacheFolder::GetEntries() const
{
    MutexLock lock(m_Lock);
    // A copy, so callers can go through it without holding m_Lock; the least recently used bundle
    // comes first.
    std::vector<CachedBundleEntry> entries;
    for (const auto& [time, entry] : m_Entries)
        entries.push_back(entry);
    return entries;
}

EngineString DownloadCacheRootFor(const EngineString& base)
{
    if (base.empty())
        return EngineString();
    // The '-' keeps the root apart from every company/product folder made under the same base.
    return JoinPath(std::string_view(base.CStr(), base.size()), "morvo-web/Cache");
}

// "company/product" becomes "company_product". The shifted name wins only when its folder already
// exists under the root; otherwise the strict name is used, whether or not it has a folder yet.
EngineString ApplicationCacheName(const EngineString& root)
{
    // The joined names hold exactly one '/', between company and product; a shifted name whose
    // last byte was kept as a separator holds more and is not looked for.
    auto underscored = [](const EngineString& folder) -> EngineString {
        std::string text(folder.CStr(), folder.size());
        if (std::count(text.begin(), text.end(), '/') != 1)
            return EngineString();
        text[text.find('/')] = '_';
        return EngineString(text.c_str());
    };
    EngineString shifted;
    if (!root.empty() && GetCompanyProductFolder(true, shifted))
    {
        const EngineString name = underscored(shifted);
        if (!name.empty() && IsExistingDirectory(JoinPath(std::string_view(root.CStr(), root.size()),
                                                          std::string_view(name.CStr(), name.size()))
                                                     .CStr()))
            return name;
    }
    EngineString strict;
    if (!GetCompanyProductFolder(false, strict))
        return EngineString();
    return underscored(strict);
}

DownloadCache* DownloadCache::Get()
{
    // Cache writers on stream workers may ask first.
    std::lock_guard<std::mutex> lock(gCacheCreation);
    if (gCache == nullptr)
    {
        gCache = new DownloadCache();
        // Set up under the lock, so other threads get the cache only when it is complete. The
        // mutex is not recursive: nothing called from SetUp may call Get, Exists or Destroy.
        gCache->SetUp();
    }
    return gCache;
}

void DownloadCache::Destroy()
{
    std::lock_guard<std::mutex> lock(gCacheCreation);
    // Pointers obtained from Get end here. The destructor waits for running scans while the lock
    // is held, so the scan must not call Get; a later Get builds a new cache.
    delete gCache;
    gCache = nullptr;
}

bool DownloadCache::Exists()
{
    std::lock_guard<std::mutex> lock(gCacheCreation);
    return gCache != nullptr;
}

DownloadCache::~DownloadCache()
{
    DestroyAllCaches();
    delete m_Folder;
}

// Whole seconds, the unit of the times in the index files and of the expiration delays.
std::int64_t DownloadCache::CurrentTime()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

void DownloadCache::SetUp()
{
    DestroyAllCaches();
    m_Enabled = false;
    const EngineString root = DownloadCacheRootFor(GetDefaultTemporaryFolder());
    const EngineString name = ApplicationCacheName(root);
    // Without a base or an application name there is no cache: nothing is kept, listed or deleted.
    if (root.empty() || name.empty())
        return;
    // Stays empty when there is no cache, which is what GetAllCaches and CleanNamedCache test.
    m_Root = root;
    // Has to come before the sweep below: opening renews the expiration time in the application's
    // own folder, which could otherwise be deleted as expired after a long pause.
    OpenCache(name, 9223372036854775807ull, false);
    BuildAllCaches(false);
    // The list served only to remove expired caches and was built without scanning. GetAllCaches
    // builds it again with bundle entries.
    DestroyAllCaches();
    CleanTemporaryFolders();
    m_Enabled = true;
}

void DownloadCache::OpenCache(const EngineString& name, std::uint64_t maximumSpace, bool usesApplicationURL)
{
    delete m_Folder;
    m_Folder = new DownloadCacheFolder(m_Root);
    const EngineString path = JoinPath(std::string_view(m_Root.CStr(), m_Root.size()), std::string_view(name.CStr(), name.size()));
    m_Folder->SetMaximumSpace(maximumSpace);
    m_Folder->SetUsesApplicationURL(usesApplicationURL);
    // Init reads this file back, so the renewed time must be written first. A folder that does not
    // exist yet is not created for it.
    if (IsExistingDirectory(path.CStr()))
        WriteCacheFolderInfo(path, CurrentTime() + m_Folder->GetExpirationDelay(), 0);
    m_Folder->Init(name, true);
}

void DownloadCache::BuildAllCaches(bool scan)
{
    std::set<EngineString> entries;
    ListFolderEntries(m_Root.CStr(), entries);
    for (const EngineString& entry : entries)
    {
        const EngineString name = LeafName(entry);
        // The temporary folder is no named cache; CleanTemporaryFolders deals with it.
        if (name == kCacheTempFolderName || !IsExistingDirectory(entry.CStr()))
            continue;
        DownloadCacheFolder* folder = new DownloadCacheFolder(m_Root);
        folder->Init(name, scan);
        if (folder->GetExpirationTime() < CurrentTime())
        {
            // Deleted before its files are, because the destructor waits for a scan that may still
            // be walking them.
            delete folder;
            if (!IsFileOrFolderLocked(entry.CStr()))
                DeleteFileOrFolder(entry.CStr());
            continue;
        }
        m_AllCaches.push_back(folder);
    }
    m_HasAllCaches = true;
}

void DownloadCache::DestroyAllCaches()
{
    // Pointers taken from GetAllCaches are invalid after this.
    for (DownloadCacheFolder* folder : m_AllCaches)
        delete folder;
    m_AllCaches.clear();
    m_HasAllCaches = false;
}

const std::vector<DownloadCacheFolder*>& DownloadCache::GetAllCaches()
{
    // Built on first request and kept until the next DestroyAllCaches, so caches made in between
    // do not show up.
    if (!m_HasAllCaches && !m_Root.empty())
        BuildAllCaches(true);
    return m_AllCaches;
}

void DownloadCache::CleanTemporaryFolders()
{
    const EngineString temp = JoinPath(std::string_view(m_Root.CStr(), m_Root.size()), kCacheTempFolderName);
    std::set<EngineString> entries;
    ListFolderEntries(temp.CStr(), entries);
    for (const EngineString& entry : entries)
    {
        // A folder whose writer still holds its lock belongs to a download running right now,
        // in this process or another.
        const EngineString lock = JoinPath(std::string_view(entry.CStr(), entry.size()), kCacheLockFileName);
        // A lock file that nobody holds any more does not save the folder; it was left by a
        // download that ended early.
        if (IsExistingFile(lock.CStr()) && IsFileOrFolderLocked(entry.CStr()))
            continue;
        DeleteFileOrFolder(entry.CStr());
    }
}

// Only works out where the bundle would be; callers read its index to learn whether it is there.
EngineString DownloadCache::BundleFolder(std::string_view url, int version)
{
    if (m_Folder == nullptr)
        return EngineString();
    const EngineString name = m_Folder->BundleFolderName(url, version);
    return m_Folder->CachePath(std::string_view(name.CStr(), name.size()), false);
}

bool DownloadCache::IsVersionCached(std::string_view url, int version)
{
    const EngineString folder = BundleFolder(url, version);
    std::vector<EngineString> names;
    // Asking for the names makes the reader check the whole list. The listed files themselves are
    // not looked at.
    return !folder.empty() && ReadBundleInfo(folder.CStr(), nullptr, &names);
}

bool DownloadCache::MarkAsUsed(std::string_view url, int version)
{
    const EngineString folder = BundleFolder(url, version);
    std::vector<EngineString> names;
    if (folder.empty() || !ReadBundleInfo(folder.CStr(), nullptr, &names))
        return false;
    const std::int64_t now = CurrentTime();
    WriteBundleInfo(folder.CStr(), names, now);
    m_Folder->MarkUsed(folder, now);
    return true;
}

bool DownloadCache::CleanNamedCache(std::string_view name)
{
    // Scripts reach this: only one folder name under the root, never a path out of it.
    if (m_Root.empty() || (!name.empty() && !IsSafeCacheFileName(name)))
        return false;
    const EngineString folder =
        name.empty() ? m_Root : JoinPath(std::string_view(m_Root.CStr(), m_Root.size()), name);
    // An empty name stands for the whole root, with all its caches and temporary folders. A lock
    // refuses the request before anything is dropped.
    if (IsFileOrFolderLocked(folder.CStr()))
        return false;
    // Ends the scans of the listed caches before their folders are deleted.
    DestroyAllCaches();
    return DeleteFileOrFolder(folder.CStr());
}

SharedFileLock::SharedFileLock(const char* path)
{
    // Close-on-exec keeps the descriptor, and the lock with it, from passing to a program started
    // meanwhile.
    m_Descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (m_Descriptor == -1)
        return;
    // Never waits for another holder. Only a call interrupted by a signal is tried again; other
    // errors leave the lock not held.
    while (::flock(m_Descriptor, LOCK_SH | LOCK_NB) == -1)
    {
        // Held exclusively: a writer is replacing the file.
        if (errno != EINTR)
        {
            ::close(m_Descriptor);
            m_Descriptor = -1;
            return;
        }
    }
}

SharedFileLock::~SharedFileLock()
{
    // Closing the descriptor also releases the lock.
    if (m_Descriptor != -1)
        ::close(m_Descriptor);
}
