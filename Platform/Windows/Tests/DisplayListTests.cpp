/*
 * These tests check how devices and monitors from a display provider become one sorted display
 * list. A fixture test describes a desktop in the fake provider, calls EnumerateDisplays, and then
 * reads the result through the global getters. The list outlives a single test, so each test
 * enumerates before it reads. The last test leaves the fixture out and runs against SDL.
 */
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/Tests/FakeDisplayProvider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The provider is a member, so each test starts with an empty desktop. TearDown unregisters it
// while it still exists, since the fixture's members are destroyed only afterwards.
class DisplayListTest : public ::testing::Test
{
protected:
    void SetUp() override { SetDisplayProvider(&provider); }
    void TearDown() override { SetDisplayProvider(nullptr); }
    FakeDisplayProvider provider;
};
} // namespace

TEST_F(DisplayListTest, SecondaryLeftOfThePrimarySortsFirstAndThePrimaryIsEntryOne)
{
    provider.AddDisplay("PRIMARY", {0, 0, 1920, 1080});
    // Enumerated second but placed at x = -1280, so sorting by left edge moves it to entry 0,
    // ahead of the primary at x = 0.
    provider.AddDisplay("LEFT", {-1280, 100, 1280, 1024});
    EnumerateDisplays();

    ASSERT_EQ(GetDisplayCount(), 2);
    EXPECT_EQ(GetPrimaryDisplayIndex(), 1);
    const DisplayInfo* left = GetDisplayInfo(0);
    const DisplayInfo* primary = GetDisplayInfo(1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(primary, nullptr);
    EXPECT_STREQ(left->deviceName, "LEFT");
    // The index keeps the enumeration position, not the place in the sorted list: LEFT is entry 0
    // here but has index 1.
    EXPECT_EQ(left->index, 1);
    EXPECT_EQ(left->index2, 1);
    EXPECT_FALSE(left->isFirst);
    EXPECT_FALSE(left->isPrimary);
    EXPECT_EQ(left->left, -1280);
    EXPECT_EQ(left->renderingLeft, -1280);
    EXPECT_EQ(left->top, 100);
    EXPECT_EQ(left->width, 1280);
    EXPECT_EQ(left->renderingHeight, 1024);
    EXPECT_TRUE(left->hasMonitor);
    EXPECT_STREQ(primary->deviceName, "PRIMARY");
    EXPECT_TRUE(primary->isFirst);
    EXPECT_TRUE(primary->isPrimary);
    EXPECT_EQ(primary->width, 1920);
    // The two minima are taken separately: the left one comes from LEFT and the top one from
    // PRIMARY.
    EXPECT_EQ(GetDisplayList().smallestLeft, -1280);
    EXPECT_EQ(GetDisplayList().smallestTop, 0);
    EXPECT_EQ(GetDisplayInfo(2), nullptr);
    EXPECT_EQ(GetDisplayInfo(-1), nullptr);
}

TEST_F(DisplayListTest, MoreThanEightDisplaysKeepTheFirstEightInEnumerationOrder)
{
    for (int i = 0; i < 11; ++i)
    {
        const std::string name = "D" + std::to_string(i);
        // Later displays further left, so the sort cannot hide which ones were kept.
        provider.AddDisplay(name.c_str(), {-i * 100, 0, 100, 100});
    }
    EnumerateDisplays();

    ASSERT_EQ(GetDisplayCount(), kMaxDisplays);
    for (int i = 0; i < kMaxDisplays; ++i)
    {
        const DisplayInfo* entry = GetDisplayInfo(i);
        ASSERT_NE(entry, nullptr);
        // D0 to D7 are kept and D8 to D10 dropped, then the sort reverses them: entry 0 is D7 and
        // entry 7 is D0. Had the sort come before the cut, D10 would be first.
        EXPECT_STREQ(entry->deviceName, ("D" + std::to_string(kMaxDisplays - 1 - i)).c_str()) << i;
    }
    // D0 is the display at the origin, so the primary ends up last in the list while its index
    // stays 0.
    EXPECT_EQ(GetPrimaryDisplayIndex(), kMaxDisplays - 1);
    EXPECT_EQ(GetDisplayInfo(GetPrimaryDisplayIndex())->index, 0);
}

TEST_F(DisplayListTest, DevicesOutsideTheDesktopAndWithoutMonitorsOrPrimary)
{
    provider.AddDisplay("MAIN", {0, 0, 1024, 768});
    // A device is left out if either of its two flags is false, so this one and the next do not
    // count towards the two expected entries.
    provider.devices.push_back({"DETACHED", false, true});
    provider.devices.push_back({"NO SETTINGS", true, false});
    provider.devices.push_back({"NO MONITOR", true, true});
    provider.monitors.push_back({"UNKNOWN", {-500, -300, 10, 10}});
    EnumerateDisplays();

    ASSERT_EQ(GetDisplayCount(), 2);
    // A device without a monitor still gets an entry, with zero size, and must not be taken for
    // the primary.
    const DisplayInfo* bare = GetDisplayInfo(1);
    EXPECT_STREQ(bare->deviceName, "NO MONITOR");
    EXPECT_EQ(bare->width, 0);
    EXPECT_EQ(bare->height, 0);
    EXPECT_FALSE(bare->hasMonitor);
    EXPECT_FALSE(bare->isPrimary);
    EXPECT_EQ(GetPrimaryDisplayIndex(), 0);
    // A monitor of no listed device still widens the virtual desktop.
    EXPECT_EQ(GetDisplayList().smallestLeft, -500);
    EXPECT_EQ(GetDisplayList().smallestTop, -300);
}

TEST_F(DisplayListTest, WithoutAnEntryAtTheOriginEntryZeroIsThePrimary)
{
    // Neither display starts at 0, 0. The fallback is applied to the sorted list, so B at x = -800
    // becomes primary although A was enumerated first.
    provider.AddDisplay("A", {200, 0, 800, 600});
    provider.AddDisplay("B", {-800, 0, 800, 600});
    EnumerateDisplays();
    ASSERT_EQ(GetDisplayCount(), 2);
    EXPECT_EQ(GetPrimaryDisplayIndex(), 0);
    EXPECT_STREQ(GetDisplayInfo(0)->deviceName, "B");
    EXPECT_TRUE(GetDisplayInfo(0)->isPrimary);
    EXPECT_FALSE(GetDisplayInfo(1)->isPrimary);
}

TEST_F(DisplayListTest, LongNamesAreCutOnACharacterBoundaryAndNegativeSizesBecomeZero)
{
    // 36 ASCII bytes then a three-byte character: 39 bytes, the character does not fit.
    const std::string longName = std::string(36, 'x') + "\xE2\x82\xAC" + "tail";
    provider.devices.push_back({longName.c_str(), true, true});
    provider.monitors.push_back({longName.c_str(), {0, 0, -5, -7}});
    // A monitor whose name only shares the kept part belongs to another device.
    provider.devices.push_back({"", true, true});
    // If this monitor were taken for the first device, the width check below would see 99 instead
    // of 0.
    provider.monitors.push_back({(longName.substr(0, 36) + "x").c_str(), {0, 0, 99, 99}});
    provider.monitors.push_back({"", {0, 0, 77, 77}});
    EnumerateDisplays();
    ASSERT_EQ(GetDisplayCount(), 2);
    // A cut by bytes alone would keep part of the three-byte character and give 37 or 38 bytes.
    EXPECT_EQ(std::strlen(GetDisplayInfo(0)->deviceName), 36u);
    EXPECT_EQ(GetDisplayInfo(0)->width, 0);
    EXPECT_EQ(GetDisplayInfo(0)->height, 0);
    EXPECT_TRUE(GetDisplayInfo(0)->hasMonitor) << "the full name matches its cut entry";
    // A device without a name never takes a monitor.
    EXPECT_FALSE(GetDisplayInfo(1)->hasMonitor);
}

TEST_F(DisplayListTest, NoDisplaysAtAllGivesAnEmptyList)
{
    provider.AddDisplay("A", {0, 0, 640, 480});
    EnumerateDisplays();
    // The first enumeration left one entry, so the second has to clear it and not just add
    // nothing.
    provider.devices.clear();
    provider.monitors.clear();
    EnumerateDisplays();
    EXPECT_EQ(GetDisplayCount(), 0);
    EXPECT_EQ(GetDisplayInfo(0), nullptr);
}

TEST(SDLDisplayProvider, TheDummyDriverListsOneDisplayThatMatchesItsMonitor)
{
    // With null the list is expected to agree with GetSDLDisplayProvider. The count of one relies
    // on SDL's dummy video driver being in effect already, as nothing in this test selects it.
    SetDisplayProvider(nullptr);
    EnumerateDisplays();
    ASSERT_EQ(GetDisplayCount(), 1);
    const DisplayInfo* display = GetDisplayInfo(0);
    EXPECT_TRUE(display->hasMonitor);
    EXPECT_TRUE(display->isPrimary);
    EXPECT_GT(display->width, 0);
    EXPECT_GT(display->height, 0);
    SystemDisplayModeRecord desktop;
    ASSERT_TRUE(GetSDLDisplayProvider().GetDesktopMode(desktop));
    EXPECT_EQ(desktop.width, display->width);
    // The desktop's own mode has to pass the test switch, while a 3 by 3 mode has to be refused.
    EXPECT_TRUE(GetSDLDisplayProvider().TestMode(desktop));
    SystemDisplayModeRecord tiny{3, 3, 32, 0};
    EXPECT_FALSE(GetSDLDisplayProvider().TestMode(tiny));
}
