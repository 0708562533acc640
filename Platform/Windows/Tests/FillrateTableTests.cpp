/*
 * Checks the built-in table of display adapters and their pixel fill rates: its size, its repeated
 * rows, its values and the lookup over it. ReadTable flattens the table into one list per vendor
 * in table order, and each test works on a fresh copy. The expected counts are exact, so adding or
 * removing a row means updating the numbers here as well.
 */
#include "Platform/Windows/SystemInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
struct VendorList
{
    std::uint32_t vendorId;
    std::vector<FillrateDeviceEntry> devices;
};

// The vendor array has an explicit length, but each device list runs until a row with device ID 0.
// That end row is not copied, and a real device can therefore never use ID 0.
std::vector<VendorList> ReadTable()
{
    int vendorCount = 0;
    const FillrateVendorEntry* table = GetFillrateTable(vendorCount);
    std::vector<VendorList> lists;
    for (int v = 0; v < vendorCount; ++v)
    {
        VendorList list{table[v].vendorId, {}};
        for (const FillrateDeviceEntry* e = table[v].devices; e->deviceId != 0; ++e)
            list.devices.push_back(*e);
        lists.push_back(list);
    }
    return lists;
}
} // namespace

TEST(FillrateTable, VendorsCountsAndTotalAreFixed)
{
    const std::vector<VendorList> lists = ReadTable();
    struct Expected
    {
        const char* name;
        std::uint32_t vendorId;
        std::size_t count;
    };
    // Matched by index, so the vendor order is fixed too. The counts add up to the total below:
    // 500 + 638 + 65 + 2 + 1 + 1 = 1207.
    const Expected expected[] = {
        {"AMD", 0x1002, 500}, {"NVIDIA", 0x10DE, 638}, {"Intel", 0x8086, 65},
        {"SiS", 0x1039, 2},   {"VIA", 0x1106, 1},      {"VMware", 0x15AD, 1},
    };
    // Has to stop the test on a mismatch, because the loop indexes the expected array by the
    // table's own length.
    ASSERT_EQ(lists.size(), sizeof(expected) / sizeof(expected[0]));
    std::size_t total = 0;
    for (std::size_t v = 0; v < lists.size(); ++v)
    {
        EXPECT_EQ(lists[v].vendorId, expected[v].vendorId) << expected[v].name;
        EXPECT_EQ(lists[v].devices.size(), expected[v].count) << expected[v].name;
        total += lists[v].devices.size();
    }
    EXPECT_EQ(total, 1207u);
}

TEST(FillrateTable, OnlyTheTwoKnownDevicesRepeatAndWithEqualRows)
{
    // The vendor is part of the key because device IDs repeat between vendors: 0x0405 is in both
    // the NVIDIA and the VMware list. The map also sorts its keys, so the repeats come out in
    // ascending order wherever their rows stand.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<FillrateDeviceEntry>> byKey;
    for (const VendorList& list : ReadTable())
    {
        for (const FillrateDeviceEntry& e : list.devices)
            byKey[{list.vendorId, e.deviceId}].push_back(e);
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeated;
    for (const auto& [key, entries] : byKey)
    {
        if (entries.size() == 1)
            continue;
        repeated.push_back(key);
        EXPECT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].fillrate, entries[1].fillrate);
        // Making one side a std::string compares the characters rather than two pointers.
        EXPECT_EQ(std::string(entries[0].modelName), entries[1].modelName);
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> known = {{0x1002, 0x9593}, {0x10DE, 0x0638}};
    EXPECT_EQ(repeated, known);
}

TEST(FillrateTable, RowsHoldNamesAndPlausibleRates)
{
    int withoutRate = 0;
    int atLargest = 0;
    for (const VendorList& list : ReadTable())
    {
        for (const FillrateDeviceEntry& e : list.devices)
        {
            EXPECT_LE(e.deviceId, 0xFFFFu);
            ASSERT_NE(e.modelName, nullptr);
            EXPECT_GT(std::string(e.modelName).size(), 0u) << std::hex << e.deviceId;
            EXPECT_TRUE(e.fillrate == -1 || (e.fillrate > 0 && e.fillrate <= 45000)) << e.modelName;
            // The condition adds 1 or 0. A rate of -1 marks a row without one, and only NVIDIA's
            // are counted.
            withoutRate += list.vendorId == 0x10DE && e.fillrate == -1;
            atLargest += e.fillrate == 45000;
        }
    }
    EXPECT_EQ(withoutRate, 67) << "NVIDIA rows without a rate";
    EXPECT_EQ(atLargest, 1) << "the GTX 690 alone holds the largest rate";
}

TEST(FillrateTable, LookupFindsEveryRowUnderItsOwnVendorOnly)
{
    const std::vector<VendorList> lists = ReadTable();
    for (const VendorList& list : lists)
    {
        // Devices listed twice pass whichever row is found, because both rows carry the same rate.
        for (const FillrateDeviceEntry& e : list.devices)
            ASSERT_EQ(LookupPixelFillrate(list.vendorId, e.deviceId), e.fillrate) << e.modelName;
    }
    // The big lists follow adapter families, not device IDs: the lookup must not rely on an order.
    for (std::size_t v = 0; v < 2; ++v)
    {
        // Fails if the AMD or NVIDIA list is ever sorted by device ID, since the lookups above
        // would then no longer prove that order is irrelevant.
        EXPECT_FALSE(std::is_sorted(lists[v].devices.begin(), lists[v].devices.end(),
                                    [](const FillrateDeviceEntry& a, const FillrateDeviceEntry& b) {
                                        return a.deviceId < b.deviceId;
                                    }));
    }
    struct Case
    {
        const char* name;
        std::uint32_t vendor, device;
        int fillrate;
    };
    // The answer -1 covers both a listed device without a rate and a pair that is not found.
    // Device 0 must not match the row that ends a list.
    const Case cases[] = {
        // The four rows the table is checked against by name.
        {"Mobility Radeon X600", 0x1002, 0x3150, 1600},
        {"Riva TNT", 0x10DE, 0x0020, 180},
        {"HD Graphics (desktop, first generation)", 0x8086, 0x0042, 1466},
        {"VMware software adapter", 0x15AD, 0x0405, 1000},
        {"NVIDIA list decides 0x0405", 0x10DE, 0x0405, 3800},
        {"VMware list decides 0x0405", 0x15AD, 0x0405, 1000},
        {"an Intel ID under AMD", 0x1002, 0x0412, -1},
        {"a listed device with no rate", 0x10DE, 0x00FD, -1},
        {"device 0 never matches", 0x8086, 0, -1},
        {"a seventh vendor", 0x5333, 0x8A22, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LookupPixelFillrate(c.vendor, c.device), c.fillrate) << c.name;
}
