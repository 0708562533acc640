#pragma once

#include <cstddef>

struct HardwareStatisticsValues;

// Connects the foundation services that need the player's settings and the platform layer
// (application paths, the hardware-statistics report) to them. Run once at start-up, on the main
// thread.
void InstallPlayerServiceHooks();
void UninstallPlayerServiceHooks();

// The engine's own per-user booleans, shared by every game on the machine, kept in the preference
// store of company "Morvo" and product "MorvoStandalone" as the text "yes" or "no". Any other stored
// value reads as the default.
bool GetStandaloneBoolPreference(const char* name, bool defaultValue);
void SetStandaloneBoolPreference(const char* name, bool value);

// The report's graphics and screen values come from the graphics layer, which registers a source
// once its device exists; until then they stay empty.
typedef void (*HardwareStatisticsGraphicsSource)(HardwareStatisticsValues& values);
void SetHardwareStatisticsGraphicsSource(HardwareStatisticsGraphicsSource source);

// The web layer registers how the report is posted; without a poster no report is attempted (and
// the once-per-user preference stays unset).
typedef void* (*HardwareStatisticsPostFunction)(const char* url, const void* body, std::size_t length,
                                                const char* const* headers, int headerPairCount);
typedef void (*HardwareStatisticsReleaseFunction)(void* request);
void SetHardwareStatisticsPoster(HardwareStatisticsPostFunction post, HardwareStatisticsReleaseFunction release);

// What the player fills in itself: system, processor, memory, settings and build version.
void GatherPlayerHardwareStatistics(HardwareStatisticsValues& values);
