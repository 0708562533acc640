/*
 * Checks what is reported about the machine: system text, processor, memory, language, device
 * identity, video memory and pixel fillrate. Helpers that hold a rule get fixed input and must
 * give an exact answer, while functions that read the live machine mostly meet loose conditions,
 * such as not being empty. For device identity a temporary folder takes the place of the file
 * system root. The fillrate test looks up chosen rows and then walks the whole table to check its
 * structure.
 */
#include "Platform/Linux/SystemInformation.h"
#include "Platform/Windows/SystemInfo.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

TEST(SystemInfo, OperatingSystemTextHasTheFixedForm)
{
    EXPECT_EQ(std::string(FormatOperatingSystemString("Windows 8.1", "", 6, 3, 9600, true).c_str()),
              "Windows 8.1  (6.3.9600) 64bit");
    // 0x10005 is printed as 5, so only the low 16 bits of the build number are shown.
    EXPECT_EQ(std::string(FormatOperatingSystemString("Debian GNU/Linux 12 (bookworm)", "", 6, 1, 0x10005, false).c_str()),
              "Debian GNU/Linux 12 (bookworm)  (6.1.5)");
    const std::string live = GetOperatingSystemString().c_str();
    EXPECT_NE(live.find("  ("), std::string::npos) << live;
    // This holds only when the tests run on a 64-bit system.
    EXPECT_NE(live.find(") 64bit"), std::string::npos) << live;

    struct Release
    {
        const char* text;
        unsigned major, minor, build;
    };
    // Text after the numbers is ignored, a missing part counts as 0, and text without a leading
    // number gives three zeros.
    const Release releases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"6.18.44-fc-v1607", 6, 18, 44}, {"5.4", 5, 4, 0}, {"weird", 0, 0, 0}};
    for (const Release& r : releases)
    {
        // Starting from 9 proves that the parser writes all three outputs, even those the text has
        // no part for.
        unsigned major = 9, minor = 9, build = 9;
        ParseKernelRelease(r.text, major, minor, build);
        EXPECT_EQ(major, r.major) << r.text;
        EXPECT_EQ(minor, r.minor) << r.text;
        EXPECT_EQ(build, r.build) << r.text;
    }
}

TEST(SystemInfo, ProcessorNamesMemoryAndNames)
{
    // Leading blanks go, and a later run of blanks shrinks to its last character: a trailing space
    // stays, and a space followed by a tab leaves the tab.
    EXPECT_EQ(std::string(NormalizeProcessorName("  Intel(R)   Core(TM) i7  ").c_str()), "Intel(R) Core(TM) i7 ");
    EXPECT_EQ(std::string(NormalizeProcessorName("A \tB").c_str()), "A\tB");
    EXPECT_EQ(std::string(NormalizeProcessorName("   ").c_str()), "");
    EXPECT_FALSE(GetProcessorName().empty());

    EXPECT_EQ(MegabytesRoundedUp(1), 1);
    // 0x100000 bytes are exactly one megabyte; a single byte more already counts as two.
    EXPECT_EQ(MegabytesRoundedUp(0x100000), 1);
    EXPECT_EQ(MegabytesRoundedUp(0x100001), 2);
    EXPECT_EQ(MegabytesRoundedUp(0), 0);
    EXPECT_GT(PhysicalMemoryInMB(), 0);

    char expected[512];
    std::snprintf(expected, sizeof(expected), "%s (%d MB)", GetProcessorName().c_str(), PhysicalMemoryInMB());
    EXPECT_EQ(std::string(GetDeviceModel().c_str()), expected);
    EXPECT_FALSE(GetComputerName().empty());
    EXPECT_EQ(GetUserDataFolder().c_str()[0], '/');
    EXPECT_EQ(GetTempFolder().c_str()[0], '/');
}

TEST(SystemInfo, LanguageFromTheLocale)
{
    struct Case
    {
        const char* locale;
        int number;
    };
    // Region, encoding and modifier do not change the result, and capitals are accepted. 40 is the
    // answer for a locale without a listed language; 0 is a real language here, so it must not be
    // read as a failure.
    const Case cases[] = {
        {"de_DE.UTF-8", 15}, {"en_US", 10}, {"en", 10},     {"pt_BR.UTF-8", 28}, {"nb_NO", 26},
        {"sr_RS@latin", 31}, {"zh_TW", 6},  {"EU_es", 2},   {"af_ZA", 0},        {"rm_CH", 40},
        {"C", 40},           {"POSIX", 40}, {"", 40},       {"xx_YY", 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemLanguageFromPrimaryLanguage(PrimaryLanguageOfLocale(c.locale)), c.number) << c.locale;
    EXPECT_EQ(SystemLanguageFromPrimaryLanguage(0x17), 40);
    // 0x0409 & 0x3FF is 0x09, which gives the same 10 as the en locales above.
    EXPECT_EQ(SystemLanguageFromPrimaryLanguage(0x0409), 10) << "only the low 10 bits name the language";
}

TEST(SystemInfo, DeviceIdentityIsHashedAndStable)
{
    dynamic_array<EngineString> values;
    for (const char* value : {" b\t", "", "ab", "a", "\t "})
        values.push_back(EngineString(value));
    // Values are trimmed, blank ones drop out and the rest are sorted before joining: a, ab, b.
    EXPECT_EQ(std::string(JoinIdentityValues(values).c_str()), "aabb");

    PlatformTestFolder root;
    EXPECT_EQ(std::string(ComputeDeviceIdentityText(root.Path().c_str()).c_str()), "")
        << "no hardware serials: the installation id alone is not used";
    std::filesystem::create_directories(root / "sys/class/dmi/id");
    std::filesystem::create_directories(root / "sys/block/vdb/device");
    std::filesystem::create_directories(root / "sys/block/vda/device");
    std::filesystem::create_directories(root / "etc");
    root.WriteFile("etc/machine-id", "0123abcd\n");
    root.WriteFile("sys/class/dmi/id/board_serial", "  BOARD-1 \n");
    root.WriteFile("sys/block/vdb/device/serial", "DISK-B\n");
    root.WriteFile("sys/block/vda/device/serial", "DISK-A\n");
    // The serials are trimmed and sorted, so vda comes before vdb although it was written later.
    // The installation id follows them unsorted; sorted in, its digits would come first.
    EXPECT_EQ(std::string(ComputeDeviceIdentityText(root.Path().c_str()).c_str()), "BOARD-1DISK-ADISK-B0123abcd");

    PlatformTestFolder config;
    const std::string folder = config / "missing/Morvo Technologies";
    const std::string first = ReadOrCreateDeviceGuid(folder.c_str()).c_str();
    // 32 hex digits, four hyphens and two braces make 38 characters. The first hyphen is at index
    // 9, after the brace and eight digits. The missing parent folder must not prevent the id from
    // being stored.
    ASSERT_EQ(first.size(), 38u);
    EXPECT_EQ(first.front(), '{');
    EXPECT_EQ(first[9], '-');
    EXPECT_NE(first, "{00000000-0000-0000-0000-000000000000}");
    EXPECT_EQ(std::string(ReadOrCreateDeviceGuid(folder.c_str()).c_str()), first) << "the same on later runs";
    config.WriteFile("missing/Morvo Technologies/DeviceId", "");
    EXPECT_EQ(std::string(ReadOrCreateDeviceGuid(folder.c_str()).c_str()), "{00000000-0000-0000-0000-000000000000}");

    const std::string identifier = GetDeviceUniqueIdentifier().c_str();
    // A SHA-1 digest written as hex has this length.
    ASSERT_EQ(identifier.size(), 40u);
    EXPECT_EQ(identifier.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(std::string(GetDeviceUniqueIdentifier().c_str()), identifier);
}

TEST(SystemInfo, VideoMemoryRules)
{
    constexpr std::uint64_t kMB = 1 << 20;
    EXPECT_EQ(VideoMemoryFromAdapterFigures(256 * kMB, 0, 1024 * kMB), 768);
    EXPECT_EQ(VideoMemoryFromAdapterFigures(1024 * kMB, 0, 1024 * kMB), 1024);
    // The figures are in bytes and the result in megabytes. When the first is 0 the second
    // decides, and when both are 0 the third does.
    EXPECT_EQ(VideoMemoryFromAdapterFigures(0, 128 * kMB, 1024 * kMB), 128);
    EXPECT_EQ(VideoMemoryFromAdapterFigures(0, 0, 1024 * kMB), 1024);
    EXPECT_EQ(VideoMemoryFromAdapterFigures(0, 0, 0), 0);
    EngineString source;
    // With no figures at all the helper above gives 0, whereas this function answers 64 and says
    // through source where the number came from.
    EXPECT_EQ(GetVideoMemoryMB(0, source), 64);
    EXPECT_EQ(std::string(source.c_str()), "fallback");
}

TEST(SystemInfo, FillrateTableHoldsTheFixedRows)
{
    struct Row
    {
        std::uint32_t vendor;
        std::uint32_t device;
        const char* model;
        int fillrate;
    };
    // One listed row holds -1 itself, the same value a failed lookup gives. The fillrate alone
    // therefore cannot prove that a row exists, and the model name is searched for as well.
    const Row rows[] = {
        {0x1002, 0x4A4B, "Radeon X800 XT R420", 8000}, {0x1002, 0x6799, "Radeon HD 7990", 40000},
        {0x10DE, 0x0020, "Riva TNT", 180},             {0x10DE, 0x0040, "GeForce 6800 Ultra", 6400},
        {0x10DE, 0x00FD, "Quadro NVS 280 PCI-E", -1},  {0x10DE, 0x0405, "GeForce 9500M GS", 3800},
        {0x10DE, 0x1188, "GeForce GTX 690", 45000},    {0x8086, 0x1132, "I815", 150},
        {0x8086, 0x27A2, "945GM / GMA950", 1000},      {0x8086, 0x0412, "HD Graphics 4600", 5400},
        {0x1039, 0x6330, "Mirage", 268},               {0x1039, 0x6351, "Mirage 3", 600},
        {0x1106, 0x3371, "Chrome9", 502},              {0x15AD, 0x0405, "Software", 1000},
    };
    int vendorCount = 0;
    const FillrateVendorEntry* table = GetFillrateTable(vendorCount);
    for (const Row& row : rows)
    {
        EXPECT_EQ(LookupPixelFillrate(row.vendor, row.device), row.fillrate) << row.model;
        bool named = false;
        for (int v = 0; v < vendorCount; ++v)
        {
            // Vendor and device are compared together because device numbers repeat between
            // vendors: 0x0405 is listed under 0x10DE and 0x15AD. An entry with id 0 ends each
            // list, and without it this loop would run past the end.
            for (const FillrateDeviceEntry* e = table[v].devices; e->deviceId != 0; ++e)
                named |= table[v].vendorId == row.vendor && e->deviceId == row.device && std::string(e->modelName) == row.model;
        }
        EXPECT_TRUE(named) << row.model;
    }
    EXPECT_EQ(LookupPixelFillrate(0x10DE, 0xFFFF), -1) << "unlisted device";
    EXPECT_EQ(LookupPixelFillrate(0x1234, 0x0405), -1) << "seventh vendor";
    EXPECT_EQ(LookupPixelFillrate(0x10DE, 0), -1) << "0 closes the lists";

    const std::uint32_t vendors[] = {0x1002, 0x10DE, 0x8086, 0x1039, 0x1106, 0x15AD};
    // The loop below indexes vendors, which has six entries, with the table's count, so a
    // different count must end the test here.
    ASSERT_EQ(vendorCount, 6);
    int largest = 0;
    for (int v = 0; v < vendorCount; ++v)
    {
        EXPECT_EQ(table[v].vendorId, vendors[v]);
        std::set<std::uint32_t> seen;
        int count = 0;
        for (const FillrateDeviceEntry* e = table[v].devices; e->deviceId != 0; ++e, ++count)
        {
            largest = std::max(largest, static_cast<int>(e->fillrate));
            // insert gives false for an id already seen in this vendor's list. A lookup returns a
            // single value, so which of the rows it finds matters unless they agree.
            if (!seen.insert(e->deviceId).second)
            {
                EXPECT_EQ(LookupPixelFillrate(vendors[v], e->deviceId), e->fillrate) << "duplicates carry equal values";
            }
        }
        // The exact row count is fixed for the short lists, so adding a device to one of them
        // means changing this test too.
        if (vendors[v] == 0x1039)
        {
            EXPECT_EQ(count, 2);
        }
        if (vendors[v] == 0x1106 || vendors[v] == 0x15AD)
        {
            EXPECT_EQ(count, 1);
        }
    }
    // The maximum is the 0x1188 row checked above; rows with -1 cannot affect it, since largest
    // starts at 0.
    EXPECT_EQ(largest, 45000);
}
