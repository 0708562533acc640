/*
 * Wraps Linux system calls for use inside a crash handler, working with stack buffers and
 * descriptors instead of allocating library streams. The process and memory queries read small
 * /proc files through ReadSmallFile and take numbers out with ParseUnsigned. The file helpers
 * retry interrupted reads and writes and report failure by their result. SystemSafeSpawn and
 * SystemSafeWaitChild form a pair: the id from the first goes to the second, which also reaps the
 * child.
 */
#include "Platform/Linux/SystemCrashServices.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The user half of the x86-64 address space (47 bits).
constexpr std::uint64_t kUserAddressSpaceBytes = 1ull << 47;

// Reads a small /proc file into buffer (zero-terminated); answers the length or -1.
long ReadSmallFile(const char* path, char* buffer, std::size_t capacity)
{
    const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    std::size_t length = 0;
    // One byte is held back for the terminating zero, so capacity must be at least 1. A longer
    // file is cut without an error.
    while (length + 1 < capacity)
    {
        const ssize_t count = ::read(descriptor, buffer + length, capacity - 1 - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        length += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    buffer[length] = '\0';
    return static_cast<long>(length);
}

// Skips blanks and stops at the first character that is not a digit; text without a leading number
// gives 0.
std::uint64_t ParseUnsigned(const char* text)
{
    std::uint64_t value = 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + static_cast<std::uint64_t>(*text++ - '0');
    return value;
}
} // namespace

bool SystemSafeReadMemory(std::uintptr_t address, void* buffer, std::size_t size)
{
    if (size == 0)
        return true;
    // The call may copy only the part before an unreadable page and answer a smaller count. That
    // counts as failure, though buffer may already be partly filled.
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // Reading our own memory through the kernel reports an unmapped page as an error, not a fault.
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool SystemIsDebuggerAttached()
{
    char status[4096];
    if (ReadSmallFile("/proc/self/status", status, sizeof(status)) <= 0)
        return false;
    const char* tracer = std::strstr(status, "TracerPid:");
    // The offset 10 is the length of "TracerPid:". A line holding 1234 after the tab means process
    // 1234 is tracing; 0 means none is.
    return tracer != nullptr && ParseUnsigned(tracer + 10) != 0;
}

bool SystemGetMemoryStatus(SystemMemoryStatus& status)
{
    std::memset(&status, 0, sizeof(status));
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return false;
    // The kernel gives its counts in multiples of mem_unit; a zero there is taken as plain bytes.
    const std::uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    status.totalPhysical = info.totalram * unit;
    status.availablePhysical = (info.freeram + info.bufferram) * unit;
    status.totalSwap = info.totalswap * unit;
    status.availableSwap = info.freeswap * unit;
    // Guards the division. With 16 GiB in total and 4 GiB available the result is 12 * 100 / 16 =
    // 75.
    if (status.totalPhysical != 0)
        status.memoryLoadPercent =
            static_cast<unsigned>((status.totalPhysical - status.availablePhysical) * 100 / status.totalPhysical);
    status.totalAddressSpace = kUserAddressSpaceBytes;
    char statm[256];
    std::uint64_t used = 0;
    // The first number in statm is the process's total virtual size in pages, so 1000 pages of
    // 4096 bytes count as 4096000 used. If the file cannot be read, used stays 0.
    if (ReadSmallFile("/proc/self/statm", statm, sizeof(statm)) > 0)
        used = ParseUnsigned(statm) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    status.availableAddressSpace = used < kUserAddressSpaceBytes ? kUserAddressSpaceBytes - used : 0;
    return true;
}

std::int64_t SystemSecondsSinceEpoch()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

bool SystemSafeWriteAll(int descriptor, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write that makes no progress counts as failure; retrying it could loop forever.
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SystemSafeCopyFile(const char* from, const char* to)
{
    const int source = ::open(from, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    const int target = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (target < 0)
    {
        ::close(source);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;)
    {
        const ssize_t count = ::read(source, buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            ok = false;
        if (count <= 0)
            break;
        if (!SystemSafeWriteAll(target, buffer, static_cast<std::size_t>(count)))
        {
            ok = false;
            break;
        }
    }
    ::close(source);
    // The close comes first in the expression so it runs even after a failed copy, and its own
    // error counts, since some file systems report a write failure only then. A partly written
    // target is left in place.
    return ::close(target) == 0 && ok;
}

bool SystemSafeCreateFolder(const char* path)
{
    if (::mkdir(path, 0755) == 0)
        return true;
    struct stat info;
    // An existing path counts only if it is a folder; stat follows links, so a link to a folder is
    // accepted.
    return errno == EEXIST && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool SystemSafeRemoveFile(const char* path)
{
    return ::unlink(path) == 0;
}

bool SystemSafeRemoveFolder(const char* path)
{
    return ::rmdir(path) == 0;
}

bool SystemSafeRemoveFolderAndFiles(const char* path)
{
    // O_NOFOLLOW refuses a path that is itself a symbolic link, so the files of the folder it
    // points to are not deleted.
    const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (folder < 0)
        return false;
    // getdents64 rather than readdir: readdir allocates its stream.
    alignas(8) char entries[4096];
    for (;;)
    {
        const long count = ::syscall(SYS_getdents64, folder, entries, sizeof(entries));
        if (count <= 0)
            break;
        for (long offset = 0; offset < count;)
        {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + offset);
            // Records vary in length, so d_reclen is the only way to the next one.
            offset += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(folder, entry->d_name, 0);
        }
    }
    ::close(folder);
    // Unlink results are not checked one by one: anything left behind, such as a subfolder, makes
    // rmdir fail and the answer false.
    return ::rmdir(path) == 0;
}

pid_t SystemSafeSpawn(const char* program, char* const* arguments)
{
    // _Fork runs no fork handlers, which keeps it usable inside a signal handler.
    const pid_t child = ::_Fork();
    // The parent leaves here with the child's id, or -1 if no child was made. The child goes on to
    // execve, which returns only on failure; _exit then ends it with 127 without running the
    // parent's exit handlers.
    if (child != 0)
        return child;
    ::execve(program, arguments, environ);
    ::_exit(127);
}

// Expects the id of a started child. A child that exits with 3 gives 3; one ended by a signal
// gives -1, the same as a failed wait.
int SystemSafeWaitChild(pid_t child)
{
    int status = 0;
    for (;;)
    {
        if (::waitpid(child, &status, 0) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (errno != EINTR)
            return -1;
    }
}
