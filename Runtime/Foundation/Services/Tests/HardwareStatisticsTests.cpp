/*
 * Tests the hardware report from the single flag bits up to the finished post, with no network and
 * no real MD5. The form tests call the builder directly with sample values and a recording digest,
 * then compare the text and the bytes that were hashed. The send tests install fake hooks that
 * keep preferences and the last request in gSystem, so each step of the send can be checked. Hooks
 * and endpoint are process-wide, which is why the fixture resets them around each test.
 */
#include "Runtime/Foundation/Services/HardwareStatistics.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
const char* const kSalt = "0123456789abcdefghijklmnopqr"; // 28 characters, made up for the tests

// kSampleForm is the written-out result of these values, so the two must change together. The
// fractional vramMB, the blanks and the '/', '@' and '!' are there to exercise truncation and
// escaping.
HardwareStatisticsValues SampleValues()
{
    HardwareStatisticsValues v;
    v.os = "Linux 6.1.0-13-amd64 64bit";
    v.cpu = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
    v.gfxName = "llvmpipe (LLVM 15.0.6, 256 bits)";
    v.gfxVendor = "Mesa/X.org";
    v.gfxVersion = "OpenGL 4.5 [22.3.6]";
    v.gfxDriver = "22.3.6";
    v.cpuCount = 12;
    v.ramMB = 15923;
    v.vramMB = 511.75f;
    v.screenWidth = 1920;
    v.screenHeight = 1080;
    v.nativeDepthTextures = true;
    v.nativeShadowMaps = false;
    // sse adds no flag bit, and avx512f is left off, so the expected flags lack 0x8000.
    v.cpuFeatures.sse = v.cpuFeatures.sse2 = v.cpuFeatures.sse3 = v.cpuFeatures.ssse3 = true;
    v.cpuFeatures.sse41 = v.cpuFeatures.sse42 = v.cpuFeatures.avx = v.cpuFeatures.avx2 = true;
    v.cpuFeatures.fma = v.cpuFeatures.f16c = true;
    v.companyName = "Acme Games";
    v.productName = "Best!";
    v.hasBuildSettings = true;
    v.buildVersion = "1.0.2";
    return v;
}

// A stand-in digest: remembers what it was given and answers the bytes 0 to 15.
std::string gDigestInput;
// Each call replaces the recorded input, so a test must look at gDigestInput before it builds
// another form.
void RecordingMD5(const void* data, std::size_t size, std::uint8_t digest[16])
{
    gDigestInput.assign(static_cast<const char*>(data), size);
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<std::uint8_t>(i);
}

// The flags are 0x40 + 0x780 (SSE2, SSE4.1, SSE4.2, AVX) + 0x7000 (SSE3, SSSE3, AVX2) + 0x30000
// (F16C, FMA) + 0x1000000 (depth textures) = 0x10377C0, or 17004480. The hash is the fake digest's
// bytes 0 to 15 in hex. The morvo text is a literal, so it must follow any change of
// kEngineVersion, here and in the test of unknown values.
const char* const kSampleForm =
    "os=Linux+6.1.0-13-amd64+64bit"
    "&cpu=Intel(R)+Core(TM)+i7-8700+CPU+%40+3.20GHz"
    "&gfxname=llvmpipe+(LLVM+15.0.6,+256+bits)"
    "&gfxvendor=Mesa%2fX.org"
    "&gfxversion=OpenGL+4.5+[22.3.6]"
    "&gfxdriver=22.3.6"
    "&cpucount=12"
    "&ram=15923"
    "&vram=511"
    "&screen=1920+x+1080"
    "&platform=2"
    "&flags=17004480"
    "&hash=000102030405060708090a0b0c0d0e0f"
    "&appId=Acme+Games.Best%21"
    "&morvo=4.5.5f1"
    "&build=1.0.2";

TEST(HardwareStatisticsForm, FieldsInOrderWithEscapingAndHash)
{
    const EngineString form = BuildHardwareStatisticsForm(SampleValues(), kSalt, &RecordingMD5);
    EXPECT_EQ(std::string(form.c_str()), kSampleForm);
    // The driver version is missing on purpose: it is sent but is no part of the hash.
    const char* const hashedParts[] = {kSalt, "Linux 6.1.0-13-amd64 64bit", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz",
                                       "llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa/X.org", "OpenGL 4.5 [22.3.6]"};
    std::string hashed;
    for (const char* part : hashedParts)
        hashed.append(part);
    EXPECT_EQ(gDigestInput, hashed);
}

TEST(HardwareStatisticsForm, UnknownValuesAndMissingBuildSettings)
{
    // Everything but the processor name keeps its default. Empty texts still produce their fields,
    // the two empty names leave just the dot in appId, and flags is the constant 0x40, decimal 64.
    HardwareStatisticsValues v;
    v.cpu = "Unknown";
    const EngineString form = BuildHardwareStatisticsForm(v, kSalt, &RecordingMD5);
    EXPECT_EQ(std::string(form.c_str()),
              "os=&cpu=Unknown&gfxname=&gfxvendor=&gfxversion=&gfxdriver=&cpucount=0&ram=0&vram=0&screen=0+x+0"
              "&platform=2&flags=64&hash=000102030405060708090a0b0c0d0e0f&appId=.&morvo=4.5.5f1&build=0.0.0");
    // Empty texts add nothing to the hashed input, so the salt and the processor name remain.
    std::string hashed(kSalt);
    hashed.append("Unknown");
    EXPECT_EQ(gDigestInput, hashed);
}

TEST(HardwareStatisticsForm, VideoMemoryIsTruncated)
{
    struct Case
    {
        const char* name;
        float vram;
        const char* expected;
    };
    // The '&' on both sides pins the whole number: without the last one, "vram=1023" would also
    // match 10230. The last row expects the largest float that fits an int.
    const Case cases[] = {
        {"fraction", 1023.9f, "&vram=1023&"},
        {"negative", -5.0f, "&vram=0&"},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), "&vram=0&"},
        {"too large", 1e30f, "&vram=2147483520&"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        HardwareStatisticsValues v = SampleValues();
        v.vramMB = c.vram;
        const std::string form = BuildHardwareStatisticsForm(v, kSalt, &RecordingMD5).c_str();
        EXPECT_NE(form.find(c.expected), std::string::npos) << form;
    }
}

TEST(HardwareStatisticsForm, BuildVersionCannotAddFields)
{
    HardwareStatisticsValues v = SampleValues();
    v.buildVersion = "1.0&flags=0";
    const std::string form = BuildHardwareStatisticsForm(v, kSalt, &RecordingMD5).c_str();
    // The last '&' must be the one that starts the build field. Were the version not escaped,
    // rfind would stop at the injected "&flags=0" instead.
    EXPECT_EQ(form.substr(form.rfind('&')), "&build=1.0%26flags%3d0");
}

TEST(HardwareStatisticsForm, FlagBits)
{
    struct Case
    {
        const char* name;
        bool CpuFeatures::*feature;
        std::uint32_t bit;
    };
    // Pointers to members let one loop switch on a single feature per row. The last row has bit 0
    // because plain SSE must leave the value at 0x40.
    const Case cases[] = {
        {"SSE2", &CpuFeatures::sse2, 0x80},       {"SSE4.1", &CpuFeatures::sse41, 0x100},
        {"SSE4.2", &CpuFeatures::sse42, 0x200},   {"AVX", &CpuFeatures::avx, 0x400},
        {"SSE3", &CpuFeatures::sse3, 0x1000},     {"SSSE3", &CpuFeatures::ssse3, 0x2000},
        {"AVX2", &CpuFeatures::avx2, 0x4000},     {"AVX-512F", &CpuFeatures::avx512f, 0x8000},
        {"F16C", &CpuFeatures::f16c, 0x10000},    {"FMA", &CpuFeatures::fma, 0x20000},
        {"SSE alone sets nothing", &CpuFeatures::sse, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh object per row; the check counts on its other features being off, as one left on
        // would add its own bit.
        CpuFeatures features;
        features.*c.feature = true;
        EXPECT_EQ(HardwareStatisticsFlags(features, false, false), 0x40u | c.bit);
    }
    EXPECT_EQ(HardwareStatisticsFlags(CpuFeatures(), true, false), 0x1000040u);
    EXPECT_EQ(HardwareStatisticsFlags(CpuFeatures(), false, true), 0x2000040u);
}

// The platform, the graphics values and the web layer, all faked.
struct FakeSystem
{
    bool interactive = true;
    // A missing key means the preference was never written, which the tests tell apart from a
    // stored false.
    std::map<std::string, bool> preferences;
    int requestsCreated = 0;
    int requestsReleased = 0;
    std::string url;
    std::string body;
    std::vector<std::string> headers;
};
FakeSystem gSystem;
// Just its address is used, as a recognisable non-null request; it is never allocated or freed.
int gRequestToken;

// The hooks are plain function pointers, so the lambdas cannot capture and have to keep their
// state in gSystem. The order of the entries must match the members of HardwareStatisticsHooks.
const HardwareStatisticsHooks kFakeHooks = {
    [] { return gSystem.interactive; },
    [](const char* name, bool defaultValue) {
        auto it = gSystem.preferences.find(name);
        return it == gSystem.preferences.end() ? defaultValue : it->second;
    },
    [](const char* name, bool value) { gSystem.preferences[name] = value; },
    [](HardwareStatisticsValues& values) { values = SampleValues(); },
    &RecordingMD5,
    [](const char* url, const void* body, std::size_t length, const char* const* headers, int pairs) -> void* {
        ++gSystem.requestsCreated;
        gSystem.url = url;
        gSystem.body.assign(static_cast<const char*>(body), length);
        // The count is in name and value pairs, so one pair means two strings to copy.
        gSystem.headers.assign(headers, headers + 2 * pairs);
        return &gRequestToken;
    },
    [](void* request) {
        EXPECT_EQ(request, &gRequestToken);
        ++gSystem.requestsReleased;
    },
};

class HardwareStatisticsSend : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fresh state, so a preference set by one test cannot silence the report in the next.
        gSystem = FakeSystem();
        SetHardwareStatisticsHooks(&kFakeHooks);
    }
    void TearDown() override
    {
        SetHardwareStatisticsHooks(nullptr);
        // Null texts clear the stored endpoint and salt, which would otherwise stay configured for
        // later tests.
        SetHardwareStatisticsEndpoint(nullptr, nullptr);
    }
};

TEST_F(HardwareStatisticsSend, NothingWithoutEndpointAndSalt)
{
    HardwareStatisticsHolder holder;
    EXPECT_FALSE(IsHardwareStatisticsConfigured());
    SendHardwareStatistics(holder);
    // A valid setting is followed by one without a salt. The second must switch the report off
    // again, not leave the first in force.
    EXPECT_TRUE(SetHardwareStatisticsEndpoint("https://stats.example", kSalt));
    SetHardwareStatisticsEndpoint("https://stats.example", nullptr);
    SendHardwareStatistics(holder);
    EXPECT_EQ(holder.request, nullptr);
    EXPECT_EQ(gSystem.requestsCreated, 0);
    EXPECT_TRUE(gSystem.preferences.empty()) << "an unconfigured report leaves the preference alone";
}

TEST_F(HardwareStatisticsSend, EndpointSettingsAreChecked)
{
    struct Case
    {
        const char* name;
        const char* url;
        const char* salt;
        bool accepted;
    };
    // The accepted rows come first, so the refused row after them also shows that an earlier
    // setting is dropped. "Scheme only" is exactly 8 characters where more than 8 are needed, and
    // the long salt is kSalt with one character added, 29 in all.
    const Case cases[] = {
        {"https host", "https://stats.example", kSalt, true},
        {"http host with a trailing slash", "http://127.0.0.1:8080/", kSalt, true},
        {"other scheme", "ftp://stats.example", kSalt, false},
        {"blank inside", "https://stats.example/a b", kSalt, false},
        {"query", "https://stats.example/?x=1", kSalt, false},
        {"scheme only", "https://", kSalt, false},
        {"short salt", "https://stats.example", "short", false},
        {"long salt", "https://stats.example", "0123456789abcdefghijklmnopqrs", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetHardwareStatisticsEndpoint(c.url, c.salt), c.accepted);
        EXPECT_EQ(IsHardwareStatisticsConfigured(), c.accepted);
    }
}

TEST_F(HardwareStatisticsSend, PostsOncePerMachineAndUser)
{
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("http://127.0.0.1:8080/", kSalt));
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    EXPECT_EQ(holder.request, &gRequestToken);
    EXPECT_EQ(gSystem.requestsCreated, 1);
    // The trailing slash of the configured address is gone, so the path follows a single '/'.
    EXPECT_EQ(gSystem.url, "http://127.0.0.1:8080/HWStats.cgi");
    EXPECT_EQ(gSystem.body, kSampleForm);
    EXPECT_EQ(gSystem.headers, (std::vector<std::string>{"Content-Type", "application/x-www-form-urlencoded"}));
    EXPECT_TRUE(gSystem.preferences["StandaloneStatsDone"]);

    // A second start on the same machine and user.
    HardwareStatisticsHolder second;
    // The stored preference is what stops this one: endpoint and hooks are unchanged and the
    // holder is new.
    SendHardwareStatistics(second);
    EXPECT_EQ(second.request, nullptr);
    EXPECT_EQ(gSystem.requestsCreated, 1);

    ReleaseHardwareStatisticsRequest(holder);
    // The first call cleared the holder, so the second finds null and the release count stays at
    // 1.
    ReleaseHardwareStatisticsRequest(holder);
    EXPECT_EQ(holder.request, nullptr);
    EXPECT_EQ(gSystem.requestsReleased, 1);
}

TEST_F(HardwareStatisticsSend, BatchModeSendsNothingAndLeavesThePreference)
{
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("https://stats.example", kSalt));
    gSystem.interactive = false;
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    EXPECT_EQ(gSystem.requestsCreated, 0);
    // Uses count rather than the [] operator, which would insert the key and could not tell a
    // missing preference from false.
    EXPECT_EQ(gSystem.preferences.count("StandaloneStatsDone"), 0u);
}

TEST_F(HardwareStatisticsSend, PreferenceIsSetEvenWhenThePostCannotStart)
{
    ASSERT_TRUE(SetHardwareStatisticsEndpoint("https://stats.example", kSalt));
    // A copy with one member replaced. The installed pointer refers to this local, and TearDown
    // removes it without reading through it.
    HardwareStatisticsHooks failing = kFakeHooks;
    failing.createPostRequest = [](const char*, const void*, std::size_t, const char* const*, int) -> void* {
        ++gSystem.requestsCreated;
        return nullptr;
    };
    SetHardwareStatisticsHooks(&failing);
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    EXPECT_EQ(holder.request, nullptr);
    EXPECT_TRUE(gSystem.preferences["StandaloneStatsDone"]);
    // The holder is empty, so nothing but the preference keeps this call from trying again.
    SendHardwareStatistics(holder);
    EXPECT_EQ(gSystem.requestsCreated, 1) << "not retried";
}
} // namespace
