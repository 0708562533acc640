#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

// The player's answers about the machine: operating system, processor, memory, language, names,
// a stable device identifier, user folders, video memory and the adapter fill-rate table. Most
// answers are computed once (on the main thread) and cached for the life of the process.

// "<name> <service pack> (<major>.<minor>.<build>)[ 64bit]" with the low 16 bits of the build; the
// service-pack text is empty here, so two blanks precede the parenthesis.
EngineString GetOperatingSystemString();
EngineString FormatOperatingSystemString(const char* name, const char* servicePack, unsigned major, unsigned minor,
                                         unsigned build, bool is64Bit);

// The system's version as one number, major x 10 + (minor mod 10): the kernel release 6.1 gives
// 61. 0 when the version cannot be read.
int GetWindowsVersionNumber();
int VersionNumberFromRelease(unsigned major, unsigned minor);

// The processor's brand text with its white space normalised, "Unknown" when the system has none.
EngineString GetProcessorName();
// Drops white space before the first other character and reduces every later run of white space
// to its last character.
EngineString NormalizeProcessorName(const char* text);

// Total physical memory in MB, rounded up.
int PhysicalMemoryInMB();
int MegabytesRoundedUp(std::uint64_t bytes);

// The script API's system-language number (40 unknown) from the user's message locale.
int GetSystemLanguage();
// The language part of a locale name ("de_DE.UTF-8") as the Windows primary language number the
// table below is keyed by; 0 when it is none of them.
int PrimaryLanguageOfLocale(const char* locale);
int SystemLanguageFromPrimaryLanguage(int primaryLanguage);

// The host name, "." when the system gives none.
EngineString GetComputerName();
// "%s (%d MB)" with the processor name and the physical memory.
EngineString GetDeviceModel();

// 40 lower-case hexadecimal digits: the SHA-1 of the machine's identity text (hardware serial
// numbers and the installation id, never handed out raw), or of the per-user device GUID when the
// machine gives no identity text.
EngineString GetDeviceUniqueIdentifier();
// The identity text read below root (empty in the player): board serial, firmware serial,
// processor id and disk serials, each source's values trimmed, sorted and joined; the installation
// id follows only when that text is not empty.
EngineString ComputeDeviceIdentityText(const char* root);
// Trims blanks and tabs at both ends, drops empty values, sorts byte-wise and joins without
// separators.
EngineString JoinIdentityValues(const dynamic_array<EngineString>& values);
// The per-user device GUID kept in folder/DeviceId ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"):
// made on first use; the zero GUID when it cannot be kept or the stored value is empty.
EngineString ReadOrCreateDeviceGuid(const char* folder);
EngineString DigestToLowerHex(const std::uint8_t* digest, std::size_t size);

// The user's data folder and the temporary folder, '/'-separated, cached on first success.
EngineString GetUserDataFolder();
EngineString GetTempFolder();

// Video memory in MB and where the figure came from ("DXGI", "registry" or "fallback"). No
// adapter-description service exists here, so the answer is the fallback; the graphics back end
// reads the device's own figure when it has one.
int GetVideoMemoryMB(int monitor, EngineString& sourceName);
// The adapter-description rule: dedicated video memory, topped up with half the shared memory below
// 512 MB, else dedicated system memory, else shared memory (bytes in, MB out; 0 when all are 0).
int VideoMemoryFromAdapterFigures(std::uint64_t dedicatedVideo, std::uint64_t dedicatedSystem,
                                  std::uint64_t sharedSystem);

// The display driver's version as two words, major << 16 | minor and build << 16 | revision, with
// the display device's folder (the key path) and its driver's name, each optional. The version is
// the one the driver's kernel module reports, else the GL driver's own version in the GL_VERSION
// text of the current context; false when neither gives one.
bool GetDisplayDriverVersion(EngineString* keyPath, EngineString* driverName, std::uint32_t version[2]);
// The same below root with the GL texts given (null or "" for none). Without a display device the
// driver's name is the first word of the renderer text ("llvmpipe", "NVIDIA").
bool ReadDisplayDriverVersion(const char* root, const char* glVersionText, const char* glRendererText,
                              EngineString* keyPath, EngineString* driverName, std::uint32_t version[2]);
// The first "major.minor[.build[.revision]]" of a version text, skipping a GL_VERSION text's own
// API version (and its "OpenGL ES " prefix) when isGLVersion is set; numbers above 65535 are cut
// to 65535. False when the text holds no such number.
bool ParseDriverVersionText(const char* text, bool isGLVersion, unsigned parts[4]);

// The adapter's pixel fill rate in megapixels per second from the fill-rate table, -1 when the
// table has no rate for it. Reads constant data only; any thread.
int LookupPixelFillrate(std::uint32_t vendorId, std::uint32_t deviceId);

struct FillrateDeviceEntry
{
    std::uint32_t deviceId; // 0 closes a list
    const char* modelName;
    std::int32_t fillrate; // megapixels per second, -1 without a rate
};
struct FillrateVendorEntry
{
    std::uint32_t vendorId;
    const FillrateDeviceEntry* devices;
};
// The six vendor rows in their fixed order.
const FillrateVendorEntry* GetFillrateTable(int& vendorCount);
