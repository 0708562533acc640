#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// What the system says about the machine: release, kernel version, processor, memory, locale,
// host name and the values a device identifier is made from. Files are read below root (empty in
// the player; tests give a folder that mimics the system's).

struct SystemVersionInfo
{
    EngineString name; // the distribution's pretty name, else the kernel's name
    unsigned major = 0, minor = 0, build = 0;
    bool is64Bit = false;
};
// The kernel release "6.1.0-18-amd64" gives 6.1.0; false when uname fails.
bool SystemReadVersionInfo(SystemVersionInfo& info, const char* root);
// Splits a kernel release into its first three numbers (missing ones are 0).
void ParseKernelRelease(const char* release, unsigned& major, unsigned& minor, unsigned& build);

// The processor's "model name" from /proc/cpuinfo, "" when absent.
EngineString SystemReadProcessorName(const char* root);
// Total physical memory in bytes (0 when unknown).
std::uint64_t SystemPhysicalMemoryBytes();
// The user's message locale: LC_ALL, then LC_MESSAGES, then LANG ("" when none is set).
EngineString SystemMessageLocale();
// The host name, "" when unknown.
EngineString SystemHostName();

// The sources of the device identifier, in the order they are joined.
enum SystemIdentitySource
{
    kIdentityBoardSerial,   // the main board's serial number
    kIdentityProductSerial, // the firmware's product serial number
    kIdentityProcessorId,   // a processor serial (none on current processors)
    kIdentityDiskSerials,   // the serial numbers of the block devices
    kIdentitySystemId,      // the installation's machine id
};
// Every raw value of one source (untrimmed); empty when the system has none or hides them.
dynamic_array<EngineString> SystemReadIdentityValues(SystemIdentitySource source, const char* root);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), "" when neither is known.
EngineString SystemUserConfigFolder();
// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), the user's cache folder
// ($XDG_CACHE_HOME, else ~/.cache) and the temporary folder ($TMPDIR, else /tmp), all without a
// final '/'; "" when unknown. Without an absolute $HOME, ~ is the home the password database names.
EngineString SystemUserDataFolder();
EngineString SystemUserCacheFolder();
EngineString SystemTempFolder();
// A small text file read whole (at most about 1 MB); "" when it cannot be read.
EngineString SystemReadTextFile(const char* path);

// Fills size bytes from the kernel's random source; false on failure.
bool SystemRandomBytes(void* buffer, std::size_t size);
