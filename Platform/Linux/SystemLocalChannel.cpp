/*
 * Finds or makes a private folder for the user, holds lock files and moves bytes over Unix stream
 * sockets. A server takes its lock before it listens, because listening removes whatever file is
 * at the path. The sockets are non-blocking, so transfers wait in poll against a deadline on the
 * monotonic clock. Descriptors are handed out as plain numbers that the caller owns and closes.
 */
#include "Platform/Linux/SystemLocalChannel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
const char* EnvironmentPath(const char* name)
{
    const char* value = std::getenv(name);
    // A relative path would mean a different folder in each working directory, so it counts as
    // unset, as an empty value does.
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Ours, a real folder (not a link to one), and writable by nobody else.
bool IsPrivateFolder(const char* path)
{
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it leads
    // to a folder.
    if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Only the write bits matter: mode 0755 passes, 0775 does not.
    return info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates path with mode 0700 when missing; answers whether it is then a private folder.
bool MakePrivateFolder(const char* path)
{
    // An entry that exists already, perhaps made by another process a moment ago, is judged by the
    // check below.
    if (::mkdir(path, 0700) != 0 && errno != EEXIST)
        return false;
    return IsPrivateFolder(path);
}

double MonotonicSeconds()
{
    // This clock does not jump when the system time is set, so a timeout keeps its length.
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Waits for events until the deadline; false on timeout or error.
bool WaitFor(int descriptor, short events, double deadline)
{
    for (;;)
    {
        const double remaining = deadline - MonotonicSeconds();
        if (remaining <= 0.0)
            return false;
        pollfd entry{descriptor, events, 0};
        // The cast cuts fractions, hence the added millisecond: with 0.4 ms left poll gets 1, not
        // 0, which would return without waiting. After an interrupting signal the loop works out
        // the remaining time again.
        const int result = ::poll(&entry, 1, static_cast<int>(remaining * 1000.0) + 1);
        // An error or hang-up also ends the wait with true; the caller's next socket call then
        // reports it.
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

bool FillAddress(const char* path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The terminating zero needs room too: in Linux's 108 bytes a path of 107 characters fits and
    // one of 108 is refused.
    if (std::strlen(path) >= sizeof(address.sun_path))
        return false;
    std::strcpy(address.sun_path, path);
    return true;
}
} // namespace

EngineString SystemGetUserRuntimeFolder()
{
    if (const char* runtime = EnvironmentPath("XDG_RUNTIME_DIR"))
    {
        // A runtime folder that fails the check is passed over, and the search goes on with the
        // cache folder.
        if (IsPrivateFolder(runtime))
            return EngineString(runtime);
    }
    EngineString cache;
    if (const char* cacheHome = EnvironmentPath("XDG_CACHE_HOME"))
    {
        cache = cacheHome;
    }
    else if (const char* home = EnvironmentPath("HOME"))
    {
        cache = home;
        cache += "/.cache";
    }
    else
    {
        return EngineString();
    }
    // Only this one level is created, so its parent must exist. The cache folder itself may be
    // readable or writable by others; the privacy check is made on the subfolder.
    if (::mkdir(cache.CStr(), 0700) != 0 && errno != EEXIST)
        return EngineString();
    EngineString folder = cache + "/morvo-runtime";
    if (!MakePrivateFolder(folder.CStr()))
        return EngineString();
    return folder;
}

int SystemHoldLockFile(const char* path)
{
    // O_NOFOLLOW refuses a symbolic link at the path, and O_CLOEXEC keeps programs started from
    // here from inheriting the descriptor and holding the lock on.
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor == -1)
        return -1;
    while (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
    {
        if (errno != EINTR)
        {
            // close may change errno, so the value is kept for the caller, who can tell a held
            // lock (EWOULDBLOCK) from other errors.
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return -1;
        }
    }
    return descriptor;
}

int SystemLocalListen(const char* path)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener == -1)
        return -1;
    ::unlink(path);
    // bind creates the file with whatever mode the umask leaves. It is narrowed to 0600 before
    // listen, and until listen connections are refused.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path, 0600) != 0 || ::listen(listener, 8) != 0)
    {
        ::close(listener);
        return -1;
    }
    return listener;
}

int SystemLocalAccept(int listener)
{
    // On Linux an accepted socket does not inherit the listener's flags, so they are given again
    // here.
    return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

int SystemLocalConnect(const char* path, double timeoutSeconds)
{
    sockaddr_un address;
    if (!FillAddress(path, address))
        return -1;
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connection == -1)
        return -1;
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return connection;
    if ((errno == EINPROGRESS || errno == EAGAIN) &&
        WaitFor(connection, POLLOUT, MonotonicSeconds() + timeoutSeconds))
    {
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(connection, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
            return connection;
    }
    ::close(connection);
    return -1;
}

bool SystemSendAll(int connection, const void* data, std::size_t size, double timeoutSeconds)
{
    // One deadline is fixed for the whole transfer, but it is looked at only when the socket would
    // block; with a timeout of 0, data that can move at once still goes out.
    const double deadline = MonotonicSeconds() + timeoutSeconds;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which would end
        // the process by default. A partial send continues from where it stopped: if 6 of 10 bytes
        // go, the next call gets the other 4.
        const ssize_t sent = ::send(connection, bytes, size, MSG_NOSIGNAL);
        if (sent > 0)
        {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == -1 && errno == EINTR)
            continue;
        if (sent == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(connection, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool SystemReceiveAll(int connection, void* data, std::size_t size, double timeoutSeconds)
{
    const double deadline = MonotonicSeconds() + timeoutSeconds;
    char* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const ssize_t received = ::recv(connection, bytes, size, 0);
        if (received > 0)
        {
            bytes += received;
            size -= static_cast<std::size_t>(received);
            continue;
        }
        if (received == -1 && errno == EINTR)
            continue;
        if (received == -1 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(connection, POLLIN, deadline))
            continue;
        // A result of 0 means the peer has closed and lands here too. Bytes received so far stay
        // in data, so its content is complete only when the answer is true.
        return false;
    }
    return true;
}

void SystemCloseDescriptor(int descriptor)
{
    // A result of -1 from the functions above may be passed in unchecked.
    if (descriptor >= 0)
        ::close(descriptor);
}
