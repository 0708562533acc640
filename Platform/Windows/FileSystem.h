#pragma once

#include "Platform/Linux/SystemFiles.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>
#include <set>

// The player's file layer. Paths are UTF-8 with '/'; positions and sizes are 64-bit.

enum FilePermission
{
    kReadPermission = 0,      // read; others may read, write and delete meanwhile
    kWritePermission = 1,     // write, created or truncated; held exclusively
    kReadWritePermission = 2, // read and write, created when missing; held exclusively
    kAppendPermission = 3,    // write at the end, created when missing; held exclusively
};

enum FileOpenFlags : std::uint32_t
{
    kOpenRetryOnFailure = 2,
};

// An open file with a cached position, so that consecutive positioned transfers need no seek.
// Owners call Close before the object goes away; the destructor does not close.
class PlatformFile
{
public:
    static constexpr std::uint64_t kUnknownPosition = ~0ull;

    PlatformFile() = default;
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;

    // Fails silently; with kOpenRetryOnFailure a failed open is tried up to five times in all,
    // 0.2 seconds apart.
    bool Open(const char* path, int permission, std::uint32_t flags);
    // Always leaves the file closed; a failing close is logged and answers false (what was written
    // may be lost).
    bool Close();
    // Bytes read at position: fewer than size only at the end of the file; 0 on failure.
    std::uint64_t Read(std::uint64_t position, void* buffer, std::uint64_t size);
    // True only when every byte was written at position.
    bool Write(std::uint64_t position, const void* buffer, std::uint64_t size);
    // The same at the file's current offset, without a seek.
    std::uint64_t ReadNext(void* buffer, std::uint64_t size);
    bool WriteNext(const void* buffer, std::uint64_t size);

    bool IsOpen() const { return m_Handle != kInvalidSystemFile; }
    std::uint64_t GetCachedPosition() const { return m_Position; }
    const EngineString& GetPath() const { return m_Path; }

private:
    bool OpenOnce(int permission);
    bool SeekTo(std::uint64_t position);

    std::uint64_t m_Position = 0;
    EngineString m_Path;
    SystemFileHandle m_Handle = kInvalidSystemFile;
};

// The wait between open attempts; tests replace it to count waits without waiting.
typedef void (*FileRetrySleepFunction)(double seconds);
void SetFileRetrySleepFunction(FileRetrySleepFunction sleep);

// Whole files (paths passed to the system unchanged).
std::uint64_t PlatformFileSize(const char* path);
bool ReadFileRange(const char* path, void* buffer, std::uint64_t position, std::uint64_t size);
bool ReadTextFile(EngineString& text, const char* path);
bool WriteWholeFile(const void* data, std::uint64_t size, const char* path);

// Tests and folders (these resolve the path against the working directory first).
bool IsExistingFile(const char* path);
bool IsExistingDirectory(const char* path);
// True for a plain file (a link followed): no folder, pipe, socket or device, whose opening may
// wait or whose reading never ends.
bool IsRegularFile(const char* path);
// True when the path itself is a symbolic link, whatever it points at.
bool IsSymbolicLink(const char* path);
bool CreateFolder(const char* path);

enum FileFlags : std::uint32_t
{
    kFileFlagTemporary = 1,
    kFileFlagDontIndex = 2,
    kFileFlagHidden = 4,
};
// Changes the flags named by mask to those in values; folders never become temporary.
bool SetFileFlags(const char* path, std::uint32_t mask, std::uint32_t values);
std::uint32_t GetFileFlags(const char* path);

// Fails when the target exists; no copy across file systems.
bool MoveFileOrFolder(const char* from, const char* to);
// A folder is deleted with everything below it (symbolic links are removed, never followed).
bool DeleteFileOrFolder(const char* path);
// Adds the folder's visible entries as full paths; the set is not cleared first.
bool ListFolderEntries(const char* folder, std::set<EngineString>& entries);
// True when a file, or any file below a folder, is held by a writer right now. A link is never
// held: deletion removes the link itself, not what it points at.
bool IsFileOrFolderLocked(const char* path);

EngineString GetExecutablePath();
EngineString GetExecutableFolder();

void SetWorkingDirectory(const char* path);
EngineString GetWorkingDirectory();
EngineString ResolvePathAgainstWorkingDirectory(const char* path);
bool IsAbsolutePath(const char* path);
void ConvertSeparatorsToSlashes(EngineString& path);
