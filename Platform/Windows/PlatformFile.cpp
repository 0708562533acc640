/*
 * Reads and writes a file through a system handle while caching the file offset, so that a
 * positioned access which continues where the last one ended needs no seek. Open sets the handle
 * and the cached offset; Read and Write go through SeekTo, while ReadNext and WriteNext work at
 * the handle's current offset and carry the cache along. A failed seek, positioned transfer or
 * write marks the offset unknown, which makes the next positioned access seek again.
 */
#include "Platform/Windows/FileSystem.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <cstdio>

namespace
{
const int kOpenAttempts = 5;
const double kOpenRetryWaitSeconds = 0.2;
FileRetrySleepFunction g_RetrySleep = &Thread::SleepSeconds;

bool PermissionToMode(int permission, SystemOpenMode& mode)
{
    switch (permission)
    {
    case kReadPermission:
        mode = kSystemOpenReadExisting;
        return true;
    case kWritePermission:
        mode = kSystemOpenWriteTruncate;
        return true;
    case kReadWritePermission:
        mode = kSystemOpenReadWriteAlways;
        return true;
    case kAppendPermission:
        mode = kSystemOpenWriteAlways;
        return true;
    default:
        return false;
    }
}
} // namespace

void SetFileRetrySleepFunction(FileRetrySleepFunction sleep)
{
    g_RetrySleep = sleep != nullptr ? sleep : &Thread::SleepSeconds;
}

bool PlatformFile::OpenOnce(int permission)
{
    SystemOpenMode mode;
    if (!PermissionToMode(permission, mode))
        return false;
    m_Handle = SystemOpenFile(m_Path.CStr(), mode);
    if (m_Handle == kInvalidSystemFile)
        return false;
    // Appending is one seek to the end at opening time, not a mode of the handle, so a later Write
    // can still go to another position. If the seek fails, the handle is closed here, because a
    // retry would overwrite m_Handle and leak it.
    if (permission == kAppendPermission && SystemSeekFile(m_Handle, 0, SEEK_END) < 0)
    {
        SystemCloseFile(m_Handle);
        m_Handle = kInvalidSystemFile;
        return false;
    }
    return true;
}

bool PlatformFile::Open(const char* path, int permission, std::uint32_t flags)
{
    Close();
    // Must follow Close, which clears m_Path.
    m_Path = path;
    m_Position = 0;
    // Without kOpenRetryOnFailure a single failure ends the loop. With it there are at most five
    // attempts and a wait after each of the first four, so a file that stays unavailable costs
    // about 4 * 0.2 = 0.8 seconds before false is returned.
    for (int attempt = 1; !OpenOnce(permission); ++attempt)
    {
        if ((flags & kOpenRetryOnFailure) == 0 || attempt == kOpenAttempts)
            return false;
        g_RetrySleep(kOpenRetryWaitSeconds);
    }
    if (permission == kAppendPermission)
    {
        // Moving by zero from the current offset just reports it, which gives the cache the file's
        // length as its starting position.
        const std::int64_t end = SystemSeekFile(m_Handle, 0, SEEK_CUR);
        if (end < 0)
        {
            Close();
            return false;
        }
        m_Position = static_cast<std::uint64_t>(end);
    }
    return true;
}

bool PlatformFile::Close()
{
    bool closed = true;
    // Closing a file that is not open succeeds. The handle is forgotten even when the system
    // reports an error, so it is not closed a second time.
    if (m_Handle != kInvalidSystemFile && !SystemCloseFile(m_Handle))
    {
        // Late write errors arrive here: the data may not have reached the file.
        ErrorString(EngineString("Closing file ") + m_Path);
        closed = false;
    }
    m_Handle = kInvalidSystemFile;
    m_Path.Tidy();
    return closed;
}

bool PlatformFile::SeekTo(std::uint64_t position)
{
    if (position == m_Position)
        return true;
    // The range test comes first because a larger position would turn negative in the signed cast.
    if (position > static_cast<std::uint64_t>(INT64_MAX) ||
        SystemSeekFile(m_Handle, static_cast<std::int64_t>(position), SEEK_SET) != static_cast<std::int64_t>(position))
    {
        m_Position = kUnknownPosition;
        return false;
    }
    m_Position = position;
    return true;
}

std::uint64_t PlatformFile::Read(std::uint64_t position, void* buffer, std::uint64_t size)
{
    if (!IsOpen())
    {
        ErrorString("Reading failed because the file was not opened");
        return 0;
    }
    if (!SeekTo(position))
        return 0;
    const std::int64_t count = SystemReadFile(m_Handle, buffer, size);
    if (count < 0)
    {
        m_Position = kUnknownPosition;
        return 0;
    }
    // Advances by what arrived, not by what was asked for: reading 50 bytes at 100 and getting 20
    // leaves the cache at 120, where the next read needs no seek.
    m_Position += static_cast<std::uint64_t>(count);
    return static_cast<std::uint64_t>(count);
}

bool PlatformFile::Write(std::uint64_t position, const void* buffer, std::uint64_t size)
{
    if (!IsOpen())
    {
        ErrorString("Writing failed because the file was not opened");
        return false;
    }
    if (!SeekTo(position))
        return false;
    // A short write counts as failure too, although some bytes may already be in the file.
    if (SystemWriteFile(m_Handle, buffer, size) != static_cast<std::int64_t>(size))
    {
        m_Position = kUnknownPosition;
        return false;
    }
    m_Position += size;
    return true;
}

std::uint64_t PlatformFile::ReadNext(void* buffer, std::uint64_t size)
{
    if (!IsOpen())
    {
        ErrorString("Reading failed because the file was not opened");
        return 0;
    }
    const std::int64_t count = SystemReadFile(m_Handle, buffer, size);
    if (count < 0)
        return 0;
    // The cached position only says where a positioned access needs no seek; unknown stays unknown.
    if (m_Position != kUnknownPosition)
        m_Position += static_cast<std::uint64_t>(count);
    return static_cast<std::uint64_t>(count);
}

bool PlatformFile::WriteNext(const void* buffer, std::uint64_t size)
{
    if (!IsOpen())
    {
        ErrorString("Writing failed because the file was not opened");
        return false;
    }
    if (SystemWriteFile(m_Handle, buffer, size) != static_cast<std::int64_t>(size))
    {
        // Part of the data may have gone out and moved the offset: the next positioned access seeks.
        m_Position = kUnknownPosition;
        return false;
    }
    if (m_Position != kUnknownPosition)
        m_Position += size;
    return true;
}
