#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The thin file layer under the shell's file system: descriptors, 64-bit offsets, UTF-8 paths as
// the kernel takes them. Failures answer -1 / false and leave errno for SystemLastError.

typedef int SystemFileHandle;
constexpr SystemFileHandle kInvalidSystemFile = -1;

enum SystemOpenMode
{
    kSystemOpenReadExisting,    // read, the file must exist
    kSystemOpenWriteTruncate,   // write, created or truncated
    kSystemOpenReadWriteAlways, // read and write, created when missing
    kSystemOpenWriteAlways,     // write, created when missing, not truncated
};

// Writers take an exclusive advisory lock so that a second writer (or the in-use test) sees the
// file as held; readers take none, so they never block anyone.
SystemFileHandle SystemOpenFile(const char* path, SystemOpenMode mode);
bool SystemCloseFile(SystemFileHandle file);
// Tests stand in for the close call (null restores it) to see what callers make of a close that
// fails, as one on a network or full file system reports its late write errors there.
typedef bool (*SystemCloseFunction)(SystemFileHandle file);
void SetSystemCloseFunction(SystemCloseFunction function);
// whence as lseek; answers the new offset or -1. Every call counts (see GetSystemFileSeekCount).
std::int64_t SystemSeekFile(SystemFileHandle file, std::int64_t offset, int whence);
// Reads up to size bytes (fewer only at the end of the file); -1 on failure.
std::int64_t SystemReadFile(SystemFileHandle file, void* buffer, std::size_t size);
// Writes until size bytes are written or an error; answers the bytes written, -1 when none could.
std::int64_t SystemWriteFile(SystemFileHandle file, const void* buffer, std::size_t size);
std::int64_t SystemFileLength(SystemFileHandle file);
// Seeks issued by this process so far, for tests of access patterns.
std::uint64_t GetSystemFileSeekCount();

int SystemLastError();

enum SystemPathKind
{
    kSystemPathMissing,
    kSystemPathFile,
    kSystemPathDirectory,
    kSystemPathOther,
};
// Follows symbolic links, like any open would.
SystemPathKind SystemGetPathKind(const char* path);
// Does not follow a final symbolic link: a link is kSystemPathOther.
SystemPathKind SystemGetPathKindNoFollow(const char* path);
bool SystemIsSymbolicLink(const char* path);

bool SystemCreateDirectory(const char* path);
bool SystemRemoveFile(const char* path);
// Moves without replacing an existing target and flushes the target's folder; same file system only.
bool SystemMoveNoReplace(const char* from, const char* to);
// Deletes a folder and everything below it without following symbolic links (a link is removed,
// never its target). Files without the owner's write bit get it before removal. Goes on after a
// failed entry and answers false when anything could not be removed.
bool SystemDeleteTree(const char* path);

struct SystemDirectoryEntry
{
    std::string_view name;
    bool isDirectory; // a real folder, not a link to one
};
// Calls visit for every entry except "." and ".."; false when the folder cannot be read.
bool SystemListDirectory(const char* path, const std::function<void(const SystemDirectoryEntry&)>& visit);

// True when the file cannot be opened for reading and writing with an exclusive lock right now.
bool SystemIsFileHeld(const char* path);

// The engine's attribute bits kept in an extended attribute; the kernel has no such attributes.
// Reading a file without them answers 0; a file system without extended attributes keeps none and
// the write still succeeds.
bool SystemGetFileAttributes(const char* path, std::uint32_t& attributes);
bool SystemSetFileAttributes(const char* path, std::uint32_t attributes);

// The running program's resolved path ("" when unknown).
bool SystemGetExecutablePath(char* buffer, std::size_t capacity);
