/*
 * Builds the one-time machine report and hands it to the web layer as a form post.
 * SetHardwareStatisticsEndpoint checks and stores the address and the salt; SendHardwareStatistics
 * then gathers the values through the installed hooks, turns them into the form text and leaves
 * the started request in the caller's holder until ReleaseHardwareStatisticsRequest gives it back.
 * Endpoint, salt and hooks are file-wide state, so both setters have to run before the send; with
 * either missing, the send returns without touching the preference.
 */
#include "Runtime/Foundation/Services/HardwareStatistics.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/EngineVersion.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <atomic>
#include <cstring>

namespace
{
constexpr std::size_t kSaltLength = 28;
constexpr int kStandalonePlatform = 2;

// Just the pointer is kept, so the record must stay alive until another one, or null, is
// installed.
std::atomic<const HardwareStatisticsHooks*> gStatisticsHooks{nullptr};
// Written during start-up on the main thread only.
EngineString gEndpointURL;
// Filled and emptied together with gEndpointURL: either both hold accepted values or both are
// empty.
EngineString gSalt;

bool IsPlainURLText(std::string_view text)
{
    for (char c : text)
    {
        // The cast gives bytes from 128 up their real value where char is signed. Control
        // characters, the blank, DEL and non-ASCII bytes are refused.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte >= 127)
            return false;
    }
    return true;
}

bool IsAcceptedBaseURL(std::string_view url)
{
    // The scheme must be in lower case, and the size tests refuse a bare scheme. A '?' or '#' is
    // refused because the report's path is appended at the end, where it would land in the query
    // or fragment.
    const bool http = url.substr(0, 7) == "http://" && url.size() > 7;
    const bool https = url.substr(0, 8) == "https://" && url.size() > 8;
    return (http || https) && IsPlainURLText(url) && url.find_first_of("?#") == std::string_view::npos;
}

bool HooksComplete(const HardwareStatisticsHooks* hooks)
{
    return hooks != nullptr && hooks->isInteractiveRun != nullptr && hooks->getStandaloneBoolPreference != nullptr &&
           hooks->setStandaloneBoolPreference != nullptr && hooks->gatherValues != nullptr &&
           hooks->computeMD5 != nullptr && hooks->createPostRequest != nullptr && hooks->releaseRequest != nullptr;
}

// Truncated toward zero; a figure a driver got wrong (negative, not a number, too large) cannot
// overflow the conversion.
int TruncateMegabytes(float megabytes)
{
    // The negated comparison also catches NaN, for which every ordering test is false; a plain "<=
    // 0" would let it through to the cast.
    if (!(megabytes > 0.0f))
        return 0;
    // 2147483520 is 2^31 - 128, the largest float below 2^31. The next float up no longer fits an
    // int.
    if (megabytes >= 2147483520.0f)
        return 2147483520;
    return static_cast<int>(megabytes);
}

// The '&' goes before each field but the first, so the form never starts or ends with one. Pass
// escaped as false just for text that cannot hold reserved characters, such as digits.
void AppendField(EngineString& form, const char* key, std::string_view value, bool escaped)
{
    if (!form.empty())
        form += '&';
    form += key;
    form += '=';
    if (escaped)
        form += UrlEscape(value);
    else
        form += value;
}
} // namespace

std::uint32_t HardwareStatisticsFlags(const CpuFeatures& features, bool nativeDepthTextures, bool nativeShadowMaps)
{
    std::uint32_t flags = 0x40;
    // One row per optional bit. features.sse has no row, so SSE alone leaves the value at 0x40.
    const struct
    {
        bool set;
        std::uint32_t bit;
    } bits[] = {
        {features.sse2, 0x80},       {features.sse41, 0x100},   {features.sse42, 0x200},
        {features.avx, 0x400},       {features.sse3, 0x1000},   {features.ssse3, 0x2000},
        {features.avx2, 0x4000},     {features.avx512f, 0x8000}, {features.f16c, 0x10000},
        {features.fma, 0x20000},     {nativeDepthTextures, 0x1000000}, {nativeShadowMaps, 0x2000000},
    };
    for (const auto& entry : bits)
    {
        if (entry.set)
            flags |= entry.bit;
    }
    return flags;
}

EngineString BuildHardwareStatisticsForm(const HardwareStatisticsValues& values, std::string_view salt,
                                         MD5Function md5)
{
    // The texts are joined raw, with no separator, before any escaping. The order is part of the
    // hash, and gfxDriver is sent but not hashed.
    EngineString hashed(salt);
    hashed += values.os;
    hashed += values.cpu;
    hashed += values.gfxName;
    hashed += values.gfxVendor;
    hashed += values.gfxVersion;
    std::uint8_t digest[16] = {};
    md5(hashed.data(), hashed.size(), digest);

    const std::uint32_t flags =
        HardwareStatisticsFlags(values.cpuFeatures, values.nativeDepthTextures, values.nativeShadowMaps);
    EngineString form;
    AppendField(form, "os", values.os, true);
    AppendField(form, "cpu", values.cpu, true);
    AppendField(form, "gfxname", values.gfxName, true);
    AppendField(form, "gfxvendor", values.gfxVendor, true);
    AppendField(form, "gfxversion", values.gfxVersion, true);
    AppendField(form, "gfxdriver", values.gfxDriver, true);
    AppendField(form, "cpucount", FormatString("%d", values.cpuCount), false);
    AppendField(form, "ram", FormatString("%d", values.ramMB), false);
    AppendField(form, "vram", FormatString("%d", TruncateMegabytes(values.vramMB)), false);
    // The blanks are why this field is escaped: 1920 and 1080 give "1920 x 1080", sent as
    // "1920+x+1080".
    AppendField(form, "screen", FormatString("%i x %i", values.screenWidth, values.screenHeight), true);
    AppendField(form, "platform", FormatString("%d", kStandalonePlatform), false);
    AppendField(form, "flags", FormatString("%u", flags), false);
    AppendField(form, "hash", BytesToHexString(digest, sizeof(digest)), false);
    AppendField(form, "appId", FormatString("%s.%s", values.companyName.c_str(), values.productName.c_str()), true);
    AppendField(form, "morvo", morvo::kEngineVersion, false);
    // The game's own version text is escaped like the other texts, so it cannot add fields; an
    // ordinary version ("1.0.2") is unchanged by it.
    AppendField(form, "build", values.hasBuildSettings ? std::string_view(values.buildVersion) : "0.0.0", true);
    return form;
}

void SetHardwareStatisticsHooks(const HardwareStatisticsHooks* hooks)
{
    gStatisticsHooks.store(hooks);
}

bool SetHardwareStatisticsEndpoint(const char* baseURL, const char* salt)
{
    // Cleared before any check, so a refused or empty setting also drops an endpoint accepted
    // earlier.
    gEndpointURL.clear();
    gSalt.clear();
    if (baseURL == nullptr || salt == nullptr || baseURL[0] == '\0' || salt[0] == '\0')
        return false;
    std::string_view url(baseURL);
    if (!IsAcceptedBaseURL(url))
    {
        WarningString("The hardware statistics endpoint must be an http or https address; the report stays off.");
        return false;
    }
    if (std::strlen(salt) != kSaltLength)
    {
        WarningString("The hardware statistics salt must have 28 characters; the report stays off.");
        return false;
    }
    // Trailing slashes go first because the appended path brings its own: "host/" becomes
    // "host/HWStats.cgi", not "host//HWStats.cgi".
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    gEndpointURL = url;
    gEndpointURL += "/HWStats.cgi";
    gSalt = salt;
    return true;
}

bool IsHardwareStatisticsConfigured()
{
    return !gEndpointURL.empty() && gSalt.size() == kSaltLength;
}

void SendHardwareStatistics(HardwareStatisticsHolder& holder)
{
    const HardwareStatisticsHooks* hooks = gStatisticsHooks.load();
    if (!IsHardwareStatisticsConfigured() || !HooksComplete(hooks))
        return;
    // The interactive test comes first, so a batch run neither reads nor sets the preference and a
    // later interactive run can still report.
    if (!hooks->isInteractiveRun() || hooks->getStandaloneBoolPreference(kHardwareStatisticsDoneKey, false))
        return;
    // Set before sending, so a report is attempted once even when the post fails.
    hooks->setStandaloneBoolPreference(kHardwareStatisticsDoneKey, true);

    HardwareStatisticsValues values;
    hooks->gatherValues(values);
    const EngineString form = BuildHardwareStatisticsForm(values, gSalt, hooks->computeMD5);
    const char* const headers[] = {"Content-Type", "application/x-www-form-urlencoded"};
    // A request still in the holder is released first; overwriting the pointer would lose its
    // reference.
    ReleaseHardwareStatisticsRequest(holder);
    // The count is in pairs: two strings make one. The form and the header array are locals, so
    // the hook must not rely on them after this function returns.
    holder.request = hooks->createPostRequest(gEndpointURL.c_str(), form.data(), form.size(), headers, 1);
}

void ReleaseHardwareStatisticsRequest(HardwareStatisticsHolder& holder)
{
    if (holder.request == nullptr)
        return;
    // Release before the hooks are removed: without releaseRequest the pointer is merely cleared.
    // Clearing it also makes a second call do nothing.
    const HardwareStatisticsHooks* hooks = gStatisticsHooks.load();
    if (hooks != nullptr && hooks->releaseRequest != nullptr)
        hooks->releaseRequest(holder.request);
    holder.request = nullptr;
}
