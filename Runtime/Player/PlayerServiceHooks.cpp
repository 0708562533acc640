/*
 * Connects the application-path service and the hardware-statistics report to the player's
 * settings and the platform layer through two file-level tables of function pointers.
 * InstallPlayerServiceHooks fills the statistics table and hands the addresses of both tables to
 * the services, which then call back into the functions here. The graphics source and the poster
 * are registered separately and kept in file-level state, so they may arrive before or after the
 * installation. The same state is shared without locking. The file also reads and writes the
 * per-user booleans that the statistics code reaches through its table.
 */
#include "Runtime/Player/PlayerServiceHooks.h"

#include "Platform/Linux/SystemInformation.h"
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PluginPath.h"
#include "Platform/Windows/PrefsKey.h"
#include "Platform/Windows/ShellServices.h"
#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Services/HardwareStatistics.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerSettings.h"

#include <cstring>

namespace
{
constexpr const char* kStandaloneCompany = "Morvo";
constexpr const char* kStandaloneProduct = "MorvoStandalone";

HardwareStatisticsGraphicsSource gGraphicsSource = nullptr;
HardwareStatisticsHooks gStatisticsHooks = {};

// Answers false and leaves both strings untouched while no settings manager exists; true means
// both were assigned, though either may be empty.
bool PlayerSettingsNames(EngineString& company, EngineString& product)
{
    PlayerSettings* settings = PlayerSettings::Get();
    if (settings == nullptr)
        return false;
    company = settings->companyName;
    product = settings->productName;
    return true;
}

const ApplicationPathHooks kPathHooks = {
    &GetDataFolder,
    &PlayerSettingsNames,
    &GetUserDataFolder,
    // The user's own cache folder, not the shared temporary folder (where other users could plant
    // or read a game's cache); found like the data folder when HOME is not usable.
    &SystemUserCacheFolder,
};

void PlatformMD5(const void* data, std::size_t size, std::uint8_t digest[16])
{
    ComputeMD5(data, size, digest);
}

// The player's values go in first, so the graphics source sees them filled in. The source is
// looked up on each call, so one registered after the installation still takes part.
void GatherAll(HardwareStatisticsValues& values)
{
    GatherPlayerHardwareStatistics(values);
    if (gGraphicsSource != nullptr)
        gGraphicsSource(values);
}
} // namespace

bool GetStandaloneBoolPreference(const char* name, bool defaultValue)
{
    PrefsKey key(kStandaloneCompany, kStandaloneProduct, kPrefsKeyRead);
    // A key that failed to open is not queried; it gives the default, just like a missing value or
    // one of another type.
    const PrefsValue* value = key.Failed() ? nullptr : key.QueryValue(name);
    if (value == nullptr || value->type != kPrefsValueString)
        return defaultValue;
    const char* text = reinterpret_cast<const char*>(value->data.data());
    const std::size_t size = value->data.size();
    // The sizes count the terminating zero: "yes" is stored as 4 bytes and "no" as 3. A 3-byte
    // "yes" without its zero matches neither test and reads as the default, as does "YES".
    if (size == 4 && std::memcmp(text, "yes", 4) == 0)
        return true;
    if (size == 3 && std::memcmp(text, "no", 3) == 0)
        return false;
    return defaultValue;
}

void SetStandaloneBoolPreference(const char* name, bool value)
{
    PrefsKey key(kStandaloneCompany, kStandaloneProduct, kPrefsKeyWrite);
    const char* text = value ? "yes" : "no";
    // The text with its terminating zero byte, as string values are stored.
    key.SetValue(name, kPrefsValueString, text, std::strlen(text) + 1);
}

void GatherPlayerHardwareStatistics(HardwareStatisticsValues& values)
{
    values.os = GetOperatingSystemString();
    values.cpu = GetProcessorName();
    values.cpuCount = CountLogicalProcessors();
    values.ramMB = PhysicalMemoryInMB();
    values.cpuFeatures = GetCpuFeatures();
    // Without player settings the two names keep whatever the caller's structure held.
    if (PlayerSettings* settings = PlayerSettings::Get())
    {
        values.companyName = settings->companyName;
        values.productName = settings->productName;
    }
    BuildSettings* build = BuildSettings::Get();
    // Lets the reader tell absent build settings from an empty version string.
    values.hasBuildSettings = build != nullptr;
    if (build != nullptr)
        values.buildVersion = build->m_Version;
}

void SetHardwareStatisticsGraphicsSource(HardwareStatisticsGraphicsSource source)
{
    gGraphicsSource = source;
}

void SetHardwareStatisticsPoster(HardwareStatisticsPostFunction post, HardwareStatisticsReleaseFunction release)
{
    // Changes only the poster's two cells of the shared table. The installation leaves these cells
    // alone, so the order of the two calls does not matter.
    gStatisticsHooks.createPostRequest = post;
    gStatisticsHooks.releaseRequest = release;
}

void InstallPlayerServiceHooks()
{
    SetApplicationPathHooks(&kPathHooks);
    gStatisticsHooks.isInteractiveRun = &IsInteractiveRun;
    gStatisticsHooks.getStandaloneBoolPreference = &GetStandaloneBoolPreference;
    gStatisticsHooks.setStandaloneBoolPreference = &SetStandaloneBoolPreference;
    gStatisticsHooks.gatherValues = &GatherAll;
    gStatisticsHooks.computeMD5 = &PlatformMD5;
    SetHardwareStatisticsHooks(&gStatisticsHooks);
}

void UninstallPlayerServiceHooks()
{
    // Only the services' pointers are reset. The poster and the graphics source stay in the
    // file-level state, and a later installation uses them again.
    SetApplicationPathHooks(nullptr);
    SetHardwareStatisticsHooks(nullptr);
}
