#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

// Services for code that runs inside a crash signal: system calls only, no allocation, no locks,
// fixed buffers. Everything here is async-signal-safe.

// Copies size bytes at address into buffer; false (and no fault) when any of them is unreadable.
bool SystemSafeReadMemory(std::uintptr_t address, void* buffer, std::size_t size);
// True when a tracer (a debugger) is attached to this process.
bool SystemIsDebuggerAttached();

// Byte counts of the machine's memory and of this process's address space.
struct SystemMemoryStatus
{
    unsigned memoryLoadPercent;
    std::uint64_t totalPhysical, availablePhysical;
    std::uint64_t totalSwap, availableSwap;
    std::uint64_t totalAddressSpace, availableAddressSpace;
};
bool SystemGetMemoryStatus(SystemMemoryStatus& status);

// Seconds since the epoch from the real-time clock.
std::int64_t SystemSecondsSinceEpoch();

// Writes all of size bytes; false when the descriptor refused some.
bool SystemSafeWriteAll(int descriptor, const void* data, std::size_t size);
// Copies a file's bytes into a new file (replaced when present); false when either side failed.
bool SystemSafeCopyFile(const char* from, const char* to);
// Creates one folder level with mode 0755; an existing folder counts as success.
bool SystemSafeCreateFolder(const char* path);
bool SystemSafeRemoveFile(const char* path);
// Removes an empty folder.
bool SystemSafeRemoveFolder(const char* path);
// Removes a folder and the plain files inside it (one level, as a crash folder has).
bool SystemSafeRemoveFolderAndFiles(const char* path);

// Starts program with the null-terminated argument vector and this process's environment, no
// shell; answers the child's id or -1.
pid_t SystemSafeSpawn(const char* program, char* const* arguments);
// Waits for the child to end; answers its exit status or -1.
int SystemSafeWaitChild(pid_t child);
