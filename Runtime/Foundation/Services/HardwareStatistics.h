#pragma once

#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The one-time report of the machine the player runs on, posted as a URL-encoded form to a
// statistics endpoint. Nothing is sent unless both the endpoint and the form's salt have been
// configured; there is no built-in endpoint or salt.

// What the report is made of, as its sources give it: texts unchanged (empty when unknown,
// "Unknown" for the processor name), numbers 0 when unknown.
struct HardwareStatisticsValues
{
    EngineString os;
    EngineString cpu;
    EngineString gfxName;
    EngineString gfxVendor;
    EngineString gfxVersion;
    EngineString gfxDriver;
    int cpuCount = 0;
    int ramMB = 0;
    float vramMB = 0.0f;
    int screenWidth = 0;
    int screenHeight = 0;
    bool nativeDepthTextures = false;
    bool nativeShadowMaps = false;
    CpuFeatures cpuFeatures;
    EngineString companyName;
    EngineString productName;
    bool hasBuildSettings = false;
    EngineString buildVersion;
};

typedef void (*MD5Function)(const void* data, std::size_t size, std::uint8_t digest[16]);

// The flags value: 0x40 always, then one bit per processor feature and graphics capability.
std::uint32_t HardwareStatisticsFlags(const CpuFeatures& features, bool nativeDepthTextures, bool nativeShadowMaps);
// The form body: os, cpu, gfxname, gfxvendor, gfxversion, gfxdriver, cpucount, ram, vram, screen,
// platform, flags, hash, appId, morvo, build. hash is the MD5 of the salt followed by the unescaped
// os, cpu, gfxname, gfxvendor and gfxversion texts.
EngineString BuildHardwareStatisticsForm(const HardwareStatisticsValues& values, std::string_view salt,
                                         MD5Function md5);

// What the report reaches through the platform layer, the graphics device and the web layer.
// Installed by the player; without hooks (or without any member) nothing is sent.
struct HardwareStatisticsHooks
{
    // Neither -batchmode nor -automated on the command line.
    bool (*isInteractiveRun)();
    // The engine's own per-user booleans (shared by every game on the machine).
    bool (*getStandaloneBoolPreference)(const char* name, bool defaultValue);
    void (*setStandaloneBoolPreference)(const char* name, bool value);
    void (*gatherValues)(HardwareStatisticsValues& values);
    MD5Function computeMD5;
    // Starts a POST of body to url with the headers (name, value pairs); the answer is the request
    // with one reference, or null.
    void* (*createPostRequest)(const char* url, const void* body, std::size_t length, const char* const* headers,
                               int headerPairCount);
    void (*releaseRequest)(void* request);
};
void SetHardwareStatisticsHooks(const HardwareStatisticsHooks* hooks);

// Configures where reports go: an http:// or https:// address of the endpoint's host (the form is
// posted to its path "/HWStats.cgi") and the endpoint's 28-character salt. Anything else is refused
// with a warning and leaves the report off. Null or empty texts turn it off.
bool SetHardwareStatisticsEndpoint(const char* baseURL, const char* salt);
bool IsHardwareStatisticsConfigured();

// The pending post of this run; released when the player quits.
struct HardwareStatisticsHolder
{
    void* request = nullptr;
};

inline constexpr const char* kHardwareStatisticsDoneKey = "StandaloneStatsDone";

// Once per machine and user: when configured and interactive and the preference is not yet set,
// sets the preference first (a failing post is not retried) and posts the form.
void SendHardwareStatistics(HardwareStatisticsHolder& holder);
void ReleaseHardwareStatisticsRequest(HardwareStatisticsHolder& holder);
