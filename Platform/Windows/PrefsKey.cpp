#include "Platform/Windows/PrefsKey.h"

#include "Platform/Linux/SystemCrashServices.h"
#include "Platform/Linux/SystemInformation.h"

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char kStoreFileName[] = "preferences";
const char kLockFileName[] = "lock";
const char kDamagedSuffix[] = ".damaged";
const char kStoreMagic[4] = {'M', 'P', 'R', 'F'};
const std::uint32_t kStoreVersion = 1;
const std::size_t kHeaderBytes = 12;
const std::size_t kEntryHeaderBytes = 12;
const std::size_t kMaxSanitisedName = 200;

void PutUInt32(dynamic_array<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t GetUInt32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool IsPlainNameByte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '_' || c == '.' || c >= 0x80;
}

// Creates every missing folder of path (mode 0700); the path's own folders must be real folders.
bool CreateFolders(const EngineString& path)
{
    for (EngineString::size_type slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const EngineString part = slash == EngineString::npos ? path : path.substr(0, slash);
        if (::mkdir(part.CStr(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == EngineString::npos)
            break;
    }
    struct stat info;
    return ::stat(path.CStr(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Blocks until the product folder's lock is ours. The lock file may be removed by a store deletion
// while we wait; the lock then belongs to a file nobody else will see, so we open it again.
int TakeFolderLock(const EngineString& folder)
{
    const EngineString path = folder + "/" + kLockFileName;
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int file = ::open(path.CStr(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (file == -1)
            return -1;
        int locked;
        while ((locked = ::flock(file, LOCK_EX)) != 0 && errno == EINTR)
        {
        }
        struct stat held;
        struct stat named;
        if (locked == 0 && ::fstat(file, &held) == 0 && ::stat(path.CStr(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return file;
        ::close(file);
        if (locked != 0)
            return -1;
    }
    return -1;
}

bool ReadWholeFile(const EngineString& path, dynamic_array<std::uint8_t>& bytes, bool& missing)
{
    missing = false;
    // Non-blocking, so that a FIFO or device put in the store's place cannot stall the open; anything
    // but a regular file is refused below before a byte is read.
    const int file = ::open(path.CStr(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file == -1)
    {
        missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    struct stat info;
    bool ok = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uint64_t>(info.st_size) <= kMaxPrefsStoreBytes;
    if (ok)
    {
        bytes.resize_uninitialized(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size())
        {
            const ssize_t got = ::read(file, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        ok = done == bytes.size();
    }
    ::close(file);
    return ok;
}

// Answers whether the whole file parses; every count and size is checked against the bytes that
// remain. The entries before a damage stay in values: one bad byte does not lose the values before it.
template <typename ValueMap>
bool ParseStore(const dynamic_array<std::uint8_t>& bytes, ValueMap& values)
{
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kStoreMagic, 4) != 0 ||
        GetUInt32(bytes.data() + 4) != kStoreVersion)
        return false;
    const std::uint32_t count = GetUInt32(bytes.data() + 8);
    std::size_t position = kHeaderBytes;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        if (bytes.size() - position < kEntryHeaderBytes)
            return false;
        const std::uint32_t nameSize = GetUInt32(bytes.data() + position);
        const std::uint32_t type = GetUInt32(bytes.data() + position + 4);
        const std::uint32_t dataSize = GetUInt32(bytes.data() + position + 8);
        position += kEntryHeaderBytes;
        if (bytes.size() - position < nameSize || bytes.size() - position - nameSize < dataSize)
            return false;
        PrefsValue value;
        value.type = type;
        value.data.assign(bytes.data() + position + nameSize, bytes.data() + position + nameSize + dataSize);
        values[EngineString(reinterpret_cast<const char*>(bytes.data() + position), nameSize)] = std::move(value);
        position += nameSize + dataSize;
    }
    return position == bytes.size();
}

// The damaged store stays beside the store under a second name (so the store itself is still
// replaced in one step), holding whatever its readable part lost.
bool KeepDamagedStore(const EngineString& store, const EngineString& kept)
{
    ::unlink(kept.CStr());
    if (::link(store.CStr(), kept.CStr()) == 0)
        return true;
    WarningString(FormatString("The damaged preferences file %s could not be kept as %s", store.CStr(), kept.CStr()));
    return false;
}
} // namespace

EngineString SanitisePrefsFolderName(std::string_view name)
{
    if (name.empty())
        return EngineString("%");
    EngineString result;
    // Where the text stood after each whole source byte, so a cut never splits an escape.
    EngineString::size_type cut = 0;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsPlainNameByte(c) && !(i == 0 && c == '.'))
        {
            result += static_cast<char>(c);
        }
        else
        {
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            result += escape;
        }
        if (result.size() <= kMaxSanitisedName - 17)
            cut = result.size();
    }
    if (result.size() <= kMaxSanitisedName)
        return result;
    char suffix[20];
    std::snprintf(suffix, sizeof(suffix), "~%016llx",
                  static_cast<unsigned long long>(MurmurHash64A(name.data(), name.size(), 0)));
    result.resize(cut);
    result += suffix;
    return result;
}

EngineString GetPrefsStoreFolder(std::string_view companyName, std::string_view productName)
{
    // The same folder the game's other per-user files use: without a usable HOME (a service, a
    // stripped launcher) it lies in the home the password database names.
    const EngineString root = SystemUserConfigFolder();
    if (root.empty())
        return root;
    return root + "/morvo/" + SanitisePrefsFolderName(companyName) + "/" + SanitisePrefsFolderName(productName);
}

PrefsKey::PrefsKey(std::string_view companyName, std::string_view productName, PrefsKeyAccess access)
    : m_Folder(GetPrefsStoreFolder(companyName, productName)), m_Writable(access == kPrefsKeyWrite)
{
    if (m_Folder.empty())
        return;
    if (m_Writable)
    {
        if (!CreateFolders(m_Folder) || (m_LockFile = TakeFolderLock(m_Folder)) == -1)
        {
            WarningString(FormatString("Preferences could not be opened for writing in %s", m_Folder.CStr()));
            return;
        }
    }
    m_Failed = !Load();
}

PrefsKey::~PrefsKey()
{
    if (m_LockFile != -1)
        ::close(m_LockFile);
}

bool PrefsKey::Load()
{
    dynamic_array<std::uint8_t> bytes(kMemFile);
    bool missing = false;
    const EngineString path = m_Folder + "/" + kStoreFileName;
    if (!ReadWholeFile(path, bytes, missing))
    {
        // A missing store is an absent key for readers and an empty one for writers. A store that
        // exists but cannot be read (or is over the size limit) is never replaced by a writer.
        if (missing)
            return m_Writable;
        WarningString(FormatString("Preferences file %s could not be read", path.CStr()));
        return false;
    }
    if (!ParseStore(bytes, m_Values))
    {
        // A writer holds the lock: the damaged file is kept before its write replaces it.
        const EngineString kept = path + kDamagedSuffix;
        const EngineString keptNote =
            m_Writable && KeepDamagedStore(path, kept) ? FormatString("; the file is kept as %s", kept.CStr()) : "";
        WarningString(FormatString("Preferences file %s is damaged; only the %zu values before the damage are read%s",
                                   path.CStr(), m_Values.size(), keptNote.CStr()));
    }
    return true;
}

bool PrefsKey::Save(const ValueMap& values)
{
    dynamic_array<std::uint8_t> bytes(kMemFile);
    bytes.assign(kStoreMagic, kStoreMagic + 4);
    PutUInt32(bytes, kStoreVersion);
    PutUInt32(bytes, static_cast<std::uint32_t>(values.size()));
    for (const auto& [name, value] : values)
    {
        PutUInt32(bytes, name.size());
        PutUInt32(bytes, value.type);
        PutUInt32(bytes, static_cast<std::uint32_t>(value.data.size()));
        const auto* nameBytes = reinterpret_cast<const std::uint8_t*>(name.CStr());
        for (std::size_t i = 0; i < name.size(); ++i)
            bytes.push_back(nameBytes[i]);
        for (std::uint8_t b : value.data)
            bytes.push_back(b);
        if (bytes.size() > kMaxPrefsStoreBytes)
        {
            WarningString("Preferences exceed the store's size limit; the value was not stored");
            return false;
        }
    }

    EngineString temporary = m_Folder + "/" + kStoreFileName + ".XXXXXX";
    const int file = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = file != -1;
    if (ok)
    {
        ok = SystemSafeWriteAll(file, bytes.data(), bytes.size()) && ::fsync(file) == 0;
        ok = ::close(file) == 0 && ok;
        const EngineString target = m_Folder + "/" + kStoreFileName;
        ok = ok && ::rename(temporary.CStr(), target.CStr()) == 0;
        if (!ok)
            ::unlink(temporary.CStr());
    }
    if (ok)
    {
        // The rename itself reaches the disk with the folder.
        const int folder = ::open(m_Folder.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder != -1)
        {
            ::fsync(folder);
            ::close(folder);
        }
    }
    else
    {
        WarningString(FormatString("Preferences could not be written in %s", m_Folder.CStr()));
    }
    return ok;
}

const PrefsValue* PrefsKey::QueryValue(std::string_view name) const
{
    if (m_Failed)
        return nullptr;
    const auto found = m_Values.find(name);
    return found != m_Values.end() ? &found->second : nullptr;
}

bool PrefsKey::SetValue(std::string_view name, std::uint32_t type, const void* data, std::size_t size)
{
    if (m_Failed || !m_Writable)
        return false;
    if (size > kMaxPrefsStoreBytes)
    {
        WarningString("Preferences exceed the store's size limit; the value was not stored");
        return false;
    }
    // Changes go to a copy first, so a failed write leaves the open key as the file is.
    ValueMap changed = m_Values;
    PrefsValue& value = changed[EngineString(name)];
    value.type = type;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    value.data.assign(bytes, bytes + size);
    if (!Save(changed))
        return false;
    m_Values.swap(changed);
    return true;
}

bool PrefsKey::DeleteValue(std::string_view name)
{
    if (m_Failed || !m_Writable)
        return false;
    const auto found = m_Values.find(name);
    if (found == m_Values.end())
        return false;
    ValueMap changed = m_Values;
    changed.erase(found->first);
    if (!Save(changed))
        return false;
    m_Values.swap(changed);
    return true;
}

PrefsStatus DeletePrefsStore(std::string_view companyName, std::string_view productName)
{
    const EngineString folder = GetPrefsStoreFolder(companyName, productName);
    if (folder.empty())
        return kPrefsStatusInvalidHandle;
    struct stat info;
    if (::lstat(folder.CStr(), &info) != 0)
        return errno == ENOENT ? kPrefsStatusNotFound : kPrefsStatusAccessDenied;
    // Writers finish before the folder goes; remove_all never follows links inside it.
    const int lock = S_ISDIR(info.st_mode) ? TakeFolderLock(folder) : -1;
    std::error_code error;
    std::filesystem::remove_all(folder.CStr(), error);
    if (lock != -1)
        ::close(lock);
    return error ? kPrefsStatusAccessDenied : kPrefsStatusSuccess;
}
