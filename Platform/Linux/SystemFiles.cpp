/*
 * Wraps the kernel's file calls: opening with advisory locks, whole-buffer reads and writes, path
 * queries, moves, folder listing and recursive deletion. A descriptor from SystemOpenFile goes
 * through the read, write and seek functions and ends in SystemCloseFile, which also releases a
 * writer's lock. Failures are told by the return value with the reason in errno, so cleanup on the
 * open path takes care not to overwrite it. The process-wide state is a seek counter and a
 * replaceable close function, both atomic.
 */
#include "Platform/Linux/SystemFiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{
std::atomic<std::uint64_t> g_SeekCount{0};
const char kAttributeName[] = "user.morvo.attributes";

bool LockExclusiveNow(int descriptor)
{
    // LOCK_NB makes a held lock fail at once instead of waiting; just an interrupted call is
    // repeated.
    while (::flock(descriptor, LOCK_EX | LOCK_NB) == -1)
    {
        if (errno != EINTR)
            return false;
    }
    return true;
}

SystemPathKind KindFromMode(mode_t mode)
{
    if (S_ISREG(mode))
        return kSystemPathFile;
    if (S_ISDIR(mode))
        return kSystemPathDirectory;
    return kSystemPathOther;
}

// Declared ahead because the two functions call each other, one level of folders per round.
bool DeleteTreeAt(int parent, const char* name);

// Removes every entry of the open folder; the descriptor is consumed.
bool DeleteFolderContents(int folder)
{
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* directory = ::fdopendir(folder);
    if (directory == nullptr)
    {
        ::close(folder);
        return false;
    }
    bool ok = true;
    // readdir answers null both at the end and on an error, and only errno tells them apart. It
    // must be zero before each call, and the deletion inside the loop may change it, so it is
    // cleared there again.
    errno = 0;
    while (dirent* entry = ::readdir(directory))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Entries are addressed relative to the open folder, so deep trees do not run into the
        // path length limit.
        if (!DeleteTreeAt(::dirfd(directory), entry->d_name))
            ok = false;
        errno = 0;
    }
    if (errno != 0)
        ok = false;
    ::closedir(directory);
    return ok;
}

bool DeleteTreeAt(int parent, const char* name)
{
    struct stat info;
    // A symbolic link is examined itself, so it takes the plain unlink at the end even when it
    // points to a folder.
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(info.st_mode))
    {
        // O_NOFOLLOW makes the open fail if a link has taken the folder's place since the check
        // above.
        const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder == -1)
            return false;
        const bool contentsRemoved = DeleteFolderContents(folder);
        // The folder's removal is tried even after a failure inside, but the answer is true only
        // when both succeeded.
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && contentsRemoved;
    }
    // The other permission bits are kept: 0444 becomes 0644. A failed change is ignored, as the
    // unlink below decides the result.
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        ::fchmodat(parent, name, (info.st_mode & 07777) | S_IWUSR, 0);
    return ::unlinkat(parent, name, 0) == 0;
}
} // namespace

SystemFileHandle SystemOpenFile(const char* path, SystemOpenMode mode)
{
    int flags = O_CLOEXEC;
    // Each writing mode keeps this set; reading clears it and so takes no lock.
    bool exclusive = true;
    switch (mode)
    {
    case kSystemOpenReadExisting:
        flags |= O_RDONLY;
        exclusive = false;
        break;
    case kSystemOpenWriteTruncate:
        flags |= O_WRONLY | O_CREAT;
        break;
    case kSystemOpenReadWriteAlways:
        flags |= O_RDWR | O_CREAT;
        break;
    case kSystemOpenWriteAlways:
        flags |= O_WRONLY | O_CREAT;
        break;
    default:
        errno = EINVAL;
        return kInvalidSystemFile;
    }
    int descriptor;
    do
        descriptor = ::open(path, flags, 0666);
    while (descriptor == -1 && errno == EINTR);
    if (descriptor == -1)
        return kInvalidSystemFile;
    if (exclusive)
    {
        // Truncating only after the lock is held keeps a file that another writer holds intact.
        if (!LockExclusiveNow(descriptor) || (mode == kSystemOpenWriteTruncate && ::ftruncate(descriptor, 0) != 0))
        {
            // close may change errno, and the caller needs the reason of the failed lock or
            // truncation.
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return kInvalidSystemFile;
        }
    }
    else
    {
        struct stat info;
        // Linux lets a folder be opened for reading, so it is refused here with the error that
        // opening it for writing gives.
        if (::fstat(descriptor, &info) == 0 && S_ISDIR(info.st_mode))
        {
            ::close(descriptor);
            errno = EISDIR;
            return kInvalidSystemFile;
        }
    }
    return descriptor;
}

namespace
{
std::atomic<SystemCloseFunction> g_CloseFunction{nullptr};
}

void SetSystemCloseFunction(SystemCloseFunction function)
{
    g_CloseFunction.store(function);
}

bool SystemCloseFile(SystemFileHandle file)
{
    // The pointer is loaded once, so the test and the call see the same function even if another
    // thread replaces it.
    if (SystemCloseFunction function = g_CloseFunction.load())
        return function(file);
    // The descriptor is gone after close even when it reports EINTR; never retry.
    return ::close(file) == 0;
}

std::int64_t SystemSeekFile(SystemFileHandle file, std::int64_t offset, int whence)
{
    // Relaxed order is enough for a plain counter that guards no other data. Seeks that fail are
    // counted too.
    g_SeekCount.fetch_add(1, std::memory_order_relaxed);
    return ::lseek(file, offset, whence);
}

std::int64_t SystemReadFile(SystemFileHandle file, void* buffer, std::size_t size)
{
    std::size_t total = 0;
    char* out = static_cast<char*>(buffer);
    // A single read may return less than asked, so reading goes on until the buffer is full or the
    // file ends. For 100 bytes, reads of 60 and 40 give 100; 60 and then 0 give 60.
    while (total < size)
    {
        const ssize_t count = ::read(file, out + total, size - total);
        if (count == -1)
        {
            if (errno == EINTR)
                continue;
            // Bytes already read are reported in place of the error, which stays in errno.
            return total > 0 ? static_cast<std::int64_t>(total) : -1;
        }
        if (count == 0)
            break;
        total += static_cast<std::size_t>(count);
    }
    return static_cast<std::int64_t>(total);
}

std::int64_t SystemWriteFile(SystemFileHandle file, const void* buffer, std::size_t size)
{
    std::size_t total = 0;
    const char* in = static_cast<const char*>(buffer);
    while (total < size)
    {
        const ssize_t count = ::write(file, in + total, size - total);
        if (count == -1)
        {
            if (errno == EINTR)
                continue;
            // A count below size tells the caller that a later write failed; errno holds the
            // reason.
            return total > 0 ? static_cast<std::int64_t>(total) : -1;
        }
        total += static_cast<std::size_t>(count);
    }
    return static_cast<std::int64_t>(total);
}

std::int64_t SystemFileLength(SystemFileHandle file)
{
    struct stat info;
    if (::fstat(file, &info) != 0)
        return -1;
    return info.st_size;
}

std::uint64_t GetSystemFileSeekCount()
{
    return g_SeekCount.load(std::memory_order_relaxed);
}

int SystemLastError()
{
    return errno;
}

SystemPathKind SystemGetPathKind(const char* path)
{
    struct stat info;
    // Any failure of stat counts as missing, so a link without a target or a path behind an
    // unsearchable folder gives the same answer.
    if (::stat(path, &info) != 0)
        return kSystemPathMissing;
    return KindFromMode(info.st_mode);
}

SystemPathKind SystemGetPathKindNoFollow(const char* path)
{
    struct stat info;
    if (::lstat(path, &info) != 0)
        return kSystemPathMissing;
    return KindFromMode(info.st_mode);
}

bool SystemIsSymbolicLink(const char* path)
{
    struct stat info;
    return ::lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

bool SystemCreateDirectory(const char* path)
{
    return ::mkdir(path, 0777) == 0;
}

bool SystemRemoveFile(const char* path)
{
    return ::unlink(path) == 0;
}

bool SystemMoveNoReplace(const char* from, const char* to)
{
    // The kernel checks for an existing target and renames in one step, so no file created in
    // between can be overwritten.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0)
        return false;
    // Write-through: the rename reaches the disk before we answer.
    const char* slash = std::strrchr(to, '/');
    char folder[PATH_MAX];
    // The folder to flush is the part before the last slash: "/a/b" gives "/a", "/b" gives "/" and
    // "b" gives ".".
    if (slash == nullptr)
        std::snprintf(folder, sizeof(folder), ".");
    else
        std::snprintf(folder, sizeof(folder), "%.*s", slash == to ? 1 : static_cast<int>(slash - to), to);
    const int descriptor = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The move has already happened, so a folder that cannot be opened does not turn the answer
    // into false.
    if (descriptor != -1)
    {
        ::fsync(descriptor);
        ::close(descriptor);
    }
    return true;
}

bool SystemDeleteTree(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return false;
    return DeleteTreeAt(AT_FDCWD, path);
}

bool SystemListDirectory(const char* path, const std::function<void(const SystemDirectoryEntry&)>& visit)
{
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder == -1)
        return false;
    DIR* directory = ::fdopendir(folder);
    if (directory == nullptr)
    {
        ::close(folder);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent* entry = ::readdir(directory))
    {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems do not report the type with the entry and need a separate query. It
        // does not follow links, so a link to a folder is not a directory either way.
        if (entry->d_type == DT_UNKNOWN)
        {
            struct stat info;
            isDirectory = ::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        // The name points into readdir's own buffer and is valid during this call only; a visitor
        // that keeps it must copy it.
        visit(SystemDirectoryEntry{entry->d_name, isDirectory});
        errno = 0;
    }
    if (errno != 0)
        ok = false;
    ::closedir(directory);
    return ok;
}

bool SystemIsFileHeld(const char* path)
{
    // A missing file or one without read and write permission counts as held as well.
    const int descriptor = ::open(path, O_RDWR | O_CLOEXEC);
    if (descriptor == -1)
        return true;
    // flock locks belong to the open file, not the process, so a writer in this same process is
    // noticed too. A lock gained by the test ends with the close.
    const bool held = !LockExclusiveNow(descriptor);
    ::close(descriptor);
    return held;
}

bool SystemGetFileAttributes(const char* path, std::uint32_t& attributes)
{
    attributes = 0;
    struct stat info;
    if (::stat(path, &info) != 0)
        return false;
    std::uint32_t stored = 0;
    // A value of any size other than four bytes is ignored and the attributes stay 0.
    if (::getxattr(path, kAttributeName, &stored, sizeof(stored)) == static_cast<ssize_t>(sizeof(stored)))
        attributes = stored;
    return true;
}

bool SystemSetFileAttributes(const char* path, std::uint32_t attributes)
{
    struct stat info;
    if (::stat(path, &info) != 0)
        return false;
    if (::setxattr(path, kAttributeName, &attributes, sizeof(attributes), 0) == 0)
        return true;
    return errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool SystemGetExecutablePath(char* buffer, std::size_t capacity)
{
    if (capacity == 0)
        return false;
    buffer[0] = '\0';
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (resolved == nullptr)
        return false;
    // The comparison is strict to leave room for the terminator: a path of 10 characters needs a
    // capacity of 11.
    const bool fits = std::strlen(resolved) < capacity;
    if (fits)
        std::strcpy(buffer, resolved);
    std::free(resolved);
    return fits;
}
