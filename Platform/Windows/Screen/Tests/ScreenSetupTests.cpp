/*
 * Checks how WinScreenSetup lists display modes, chooses a mode and a refresh rate, switches
 * resolution, and styles and places its window. The desktop and the window are fakes: a test fills
 * the provider, the hooks or the preferences first, then drives a setup and compares its getters
 * with what the fakes recorded. That order counts, since a setup keeps the mode list it built
 * first and monitors are read when EnumerateDisplays runs. Back-end hooks are plain function
 * pointers, so what they record or answer lives in globals.
 */
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/Player/PlayerSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Sizes = std::vector<std::pair<int, int>>;

std::string ErrorLines()
{
    return std::string(GetPlayerErrorText().c_str());
}

// The search resumes one character after a hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Filled by the hook below, which has no object to store into. The fixture does not empty it, so a
// test clears it before switching.
std::vector<ScreenDeviceReset> gResets;
// Answering false makes an attempt count as failed, which drives the setup on to its next
// fallback; the copies keep the order of attempts.
bool RecordFailingReset(const ScreenDeviceReset& reset, int*)
{
    gResets.push_back(reset);
    return false;
}
} // namespace

TEST_F(ScreenSetupTest, ModesAreFilteredSortedAndEnumeratedOnce)
{
    PlayerSettings* settings = MakePlayerSettings();
    // Has to be set before the first GetModeSizes, because the list is not built again afterwards.
    settings->m_SupportedAspectRatios.flags[AspectRatios::k16by9] = false;
    provider.modes = {
        {1024, 768, 32, 60}, {768, 1024, 32, 60}, {640, 480, 32, 60},  {800, 600, 32, 60},
        {800, 600, 16, 1},   {320, 200, 32, 60},  {512, 383, 32, 60},  {1280, 720, 32, 60}, // 16:9 refused
        {1024, 768, 8, 60},  {0, 0, 32, 60},      {-640, -480, 32, 60}, {1152, 864, 32, 75},
    };
    // An ordinary size that fails only the provider's test, so its absence below comes from that
    // test and not from its shape.
    provider.failingSizes = {"1152x864"};
    WinScreenSetup setup;

    testing::internal::CaptureStdout();
    // Portrait sizes follow the landscape ones, so 768x1024 comes last although it is narrower
    // than 800x600. The first request for sizes also triggers the enumeration.
    EXPECT_EQ(setup.GetModeSizes(), (Sizes{{640, 480}, {800, 600}, {1024, 768}, {768, 1024}}));
    // The list already exists, so this call must do nothing; a second enumeration would print the
    // desktop line twice.
    setup.EnumerateDisplayModes();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(printed, "desktop: 1920x1080 60Hz; virtual: 1920x1080 at 0,0\n"), 1) << printed;

    // 800 x 600 was reported twice: refresh 1 means unknown.
    const DisplayMode& mode800 = setup.GetModes()[1];
    ASSERT_EQ(mode800.variants.size(), 2u);
    EXPECT_EQ(mode800.variants[1].refreshRate, 0);
    EXPECT_EQ(mode800.variants[1].bitsPerPixel, 16);
}

TEST_F(ScreenSetupTest, NoAcceptedModeLeavesTheDesktopModeAloneAndNoDeviceNoModes)
{
    // With this renderer kind the provider's usable 640x480 is not listed, and the setup does not
    // mark its modes as enumerated.
    gTestRendererKind = -1;
    provider.modes = {{640, 480, 32, 60}};
    {
        WinScreenSetup setup;
        EXPECT_TRUE(setup.GetModeSizes().empty());
        EXPECT_FALSE(setup.AreModesEnumerated());
    }
    gTestRendererKind = 0;
    // The provider now refuses 640x480 as well, so the desktop's size is the one entry left. Its
    // rate of 1 means unknown and is reported as 0, which leaves RefreshRateForMode nothing to
    // offer for the 60 asked.
    provider.failAll = true;
    provider.desktop = {1600, 900, 32, 1};
    {
        testing::internal::CaptureStdout();
        WinScreenSetup setup;
        EXPECT_EQ(setup.GetModeSizes(), (Sizes{{1600, 900}}));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(setup.GetDesktopRefreshRate(), 0);
        EXPECT_EQ(setup.RefreshRateForMode(0, 60), 0);
    }
    // A desktop the system cannot describe gives no mode rather than a 0 x 0 one.
    provider.desktopReadable = false;
    {
        testing::internal::CaptureStdout();
        WinScreenSetup setup;
        EXPECT_TRUE(setup.GetModeSizes().empty());
        testing::internal::GetCapturedStdout();
        // An empty list has no closest mode, hence -1, and index 0 is then already out of range,
        // hence a rate of 0.
        EXPECT_EQ(setup.FindClosestDisplayMode(800, 600, true), -1);
        EXPECT_EQ(setup.RefreshRateForMode(0, 60), 0);
    }
}

TEST_F(ScreenSetupTest, ClosestModeCosts)
{
    provider.modes = {{800, 600, 32, 60}, {1024, 768, 32, 60}, {1920, 1080, 32, 60}, {600, 800, 32, 60}};
    testing::internal::CaptureStdout();
    WinScreenSetup setup;
    setup.EnumerateDisplayModes();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(setup.GetModeSizes(), (Sizes{{800, 600}, {1024, 768}, {1920, 1080}, {600, 800}}));

    // The cost is the width difference plus the height difference: for 1000x700, 1024x768 costs 24
    // + 68 = 92. Expected values are indexes into the sorted list asserted above, so a change in
    // sorting breaks these cases too.
    struct Case
    {
        const char* name;
        int width, height;
        bool fullscreen;
        int expected;
    };
    // Windowed at 1920x1080, the equal mode costs 0 + 0x100000, so 1024x768 wins with 896 + 312 =
    // 1208. For 700x800, the mode 600x800 costs 100 * 16 = 1600 and loses to 800x600 with 100 +
    // 200 = 300: the portrait factor applies even to a portrait request.
    const Case cases[] = {
        {"1000x700 fullscreen: 1024x768 costs 92, 800x600 costs 300", 1000, 700, true, 1},
        {"exact desktop size in fullscreen", 1920, 1080, true, 2},
        // Windowed, the desktop-sized mode is not strictly smaller and costs 0x100000 more.
        {"desktop size windowed", 1920, 1080, false, 1},
        {"portrait costs 16 times: 1600 against 300", 700, 800, true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(setup.FindClosestDisplayMode(c.width, c.height, c.fullscreen), c.expected) << c.name;
}

TEST_F(ScreenSetupTest, RefreshRateOfferedAtEveryDepth)
{
    // A rate qualifies only if the mode has it at each of its colour depths, and the nearest
    // qualifying rate wins. 1024x768 has 60 Hz at 32 and 16 bits but 75 Hz only at 32; 800x600 has
    // a single depth, so 50, 70 and 100 all qualify.
    provider.desktop = {1920, 1080, 32, 72};
    provider.modes = {{1024, 768, 32, 60}, {1024, 768, 16, 60}, {1024, 768, 32, 75},
                      {800, 600, 32, 50},  {800, 600, 32, 70},  {800, 600, 32, 100}};
    testing::internal::CaptureStdout();
    WinScreenSetup setup;
    setup.EnumerateDisplayModes();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(setup.GetModeSizes(), (Sizes{{800, 600}, {1024, 768}}));

    EXPECT_EQ(setup.RefreshRateForMode(1, 75), 60) << "75 Hz lacks 16 bits";
    EXPECT_EQ(setup.RefreshRateForMode(0, 0), 70) << "0 asks for the desktop's 72";
    // 50 and 70 are both 10 away from 60.
    EXPECT_EQ(setup.RefreshRateForMode(0, 60), 50) << "a tie takes the lower rate";
    // The list has two modes, so 2 and -1 lie just outside it on either side and give 0 instead of
    // reading past the list.
    EXPECT_EQ(setup.RefreshRateForMode(2, 60), 0);
    EXPECT_EQ(setup.RefreshRateForMode(-1, 60), 0);
}

TEST_F(ScreenSetupTest, FailingExclusiveSwitchFallsBackInOrder)
{
    gTestRendererKind = 1;
    provider.modes = {{640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}};
    GetScreenBackEndHooks().resetDirect3D9 = &RecordFailingReset;
    // Must come before the switch, or attempts left from an earlier run would shift the indexes
    // compared below.
    gResets.clear();
    testing::internal::CaptureStdout();
    WinScreenSetup setup;
    setup.SetWindow(&window);
    int backBuffer[4] = {4, 4, 4, 0};
    float scale[2];
    const bool switched =
        setup.ChangeResolution(kScreenBackEndDirect3D9, 800, 600, true, true, true, 60, backBuffer, scale);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(switched);

    // One reset the setup is expected to ask for, in order. 1024x768 is missing from the table
    // because the fallback only goes down from the closest mode, 800x600.
    struct Attempt
    {
        int width, height;
        bool stereo, fullscreen;
    };
    // Lower modes from the closest, then the closest without stereo and its lower modes, then windowed.
    const Attempt expected[] = {{800, 600, true, true},  {640, 480, true, true},   {800, 600, false, true},
                                {640, 480, false, true}, {800, 600, false, false}};
    // Stops the test on a different count, since the loop indexes gResets by the length of the
    // table.
    ASSERT_EQ(gResets.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        EXPECT_EQ(gResets[i].renderWidth, expected[i].width) << i;
        EXPECT_EQ(gResets[i].renderHeight, expected[i].height) << i;
        EXPECT_EQ(gResets[i].stereo, expected[i].stereo) << i;
        // The caller's exclusive request is passed on unchanged through the fallbacks, down to the
        // last attempt.
        EXPECT_TRUE(gResets[i].exclusive) << i;
    }
    const std::string errors = ErrorLines();
    // Each failed attempt logs its own size: 800x600 fails with stereo, without stereo and
    // windowed, 640x480 with and without stereo. That makes 3 + 2 = 5 lines, and the closing
    // message comes once.
    EXPECT_EQ(CountOf(errors, "Switching to resolution 800x600 failed, trying lower one"), 3) << errors;
    EXPECT_EQ(CountOf(errors, "Switching to resolution 640x480 failed, trying lower one"), 2) << errors;
    EXPECT_EQ(CountOf(errors, "All resolution switches have failed"), 1);
    EXPECT_FALSE(setup.IsFullscreen());
    EXPECT_FALSE(setup.IsStereo());
}

TEST_F(ScreenSetupTest, OpenGLSwitchTakesTheTestSwitchAndReducesWindowedSizes)
{
    provider.modes = {{640, 480, 32, 60}, {1920, 1080, 32, 60}};
    provider.AddDisplay("MAIN", {0, 0, 1920, 1080});
    provider.virtualScreen = {0, 0, 1920, 1080};
    EnumerateDisplays();
    WinScreenSetup setup;
    setup.SetWindow(&window);
    setup.EnumerateDisplayModes();
    // Cleared after the enumeration, so the single entry counted below comes from the switch
    // itself.
    provider.tested.clear();
    int backBuffer[4] = {4, 4, 4, 0};
    float scale[2];
    // Width and height are cut separately to the 1920x1080 screen, so a 4:3 request ends up 16:9.
    ASSERT_TRUE(setup.ChangeResolution(kScreenBackEndOpenGL, 4000, 3000, false, false, false, 0, backBuffer, scale));
    EXPECT_EQ(setup.GetRenderWidth(), 1920);
    EXPECT_EQ(setup.GetRenderHeight(), 1080);
    ASSERT_EQ(provider.tested.size(), 1u);
    // A non-exclusive switch tests the first mode of the list, at 32 bits.
    EXPECT_EQ(provider.tested[0].width, 640);
    EXPECT_EQ(provider.tested[0].bitsPerPixel, 32);

    // Fullscreen below the monitor's size: the window covers the monitor, frames are scaled.
    ASSERT_TRUE(setup.ChangeResolution(kScreenBackEndOpenGL, 960, 540, true, false, false, 0, backBuffer, scale));
    EXPECT_EQ(setup.GetWindowWidth(), 1920);
    EXPECT_EQ(setup.GetRenderWidth(), 960);
    // The scale is render size over window size: 960 / 1920 and 540 / 1080.
    EXPECT_FLOAT_EQ(scale[0], 0.5f);
    EXPECT_FLOAT_EQ(scale[1], 0.5f);
    EXPECT_TRUE(setup.IsFullscreen());
    // Without a GL context no offscreen framebuffer can be made; the switch still stands.
    EXPECT_FALSE(setup.IsOffscreenActive());

    // Set only now, so the mode list is already built and just the test switch fails. That alone
    // makes the change fail, with one message for the size.
    provider.failAll = true;
    EXPECT_FALSE(setup.ChangeResolution(kScreenBackEndOpenGL, 800, 600, false, false, false, 0, backBuffer, scale));
    EXPECT_EQ(CountOf(ErrorLines(), "Switching to resolution 800x600 failed, trying lower one"), 1);
}

// A size below one pixel (a damaged preference, a script's request) renders at one pixel: a
// negative or empty screen would reach scripts, the device and the stored preferences.
TEST_F(ScreenSetupTest, SizesBelowOnePixelBecomeOnePixel)
{
    struct Case
    {
        const char* name;
        int width, height;
        bool fullscreen;
        int renderWidth, renderHeight;
    };
    // Each side is raised to 1 on its own, so -5x600 keeps its height. INT_MIN is included because
    // negating it overflows an int. The cases share one setup, so a switch starts from the state
    // the one before it left.
    const Case cases[] = {
        {"negative width", -5, 600, false, 1, 600},
        {"zero size", 0, 0, false, 1, 1},
        {"lowest ints", INT_MIN, INT_MIN, false, 1, 1},
        {"fullscreen, negative width", INT_MIN, 540, true, 1, 540},
        {"fullscreen, zero height", 960, 0, true, 960, 1},
    };
    provider.modes = {{640, 480, 32, 60}, {1920, 1080, 32, 60}};
    provider.AddDisplay("MAIN", {0, 0, 1920, 1080});
    provider.virtualScreen = {0, 0, 1920, 1080};
    EnumerateDisplays();
    WinScreenSetup setup;
    setup.SetWindow(&window);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        int backBuffer[4] = {4, 4, 4, 0};
        float scale[2];
        ASSERT_TRUE(setup.ChangeResolution(kScreenBackEndOpenGL, test.width, test.height, test.fullscreen, false, false,
                                           0, backBuffer, scale));
        EXPECT_EQ(setup.GetRenderWidth(), test.renderWidth);
        EXPECT_EQ(setup.GetRenderHeight(), test.renderHeight);
        // A size of zero or less that slipped through would make the scale zero or negative.
        EXPECT_GT(scale[0], 0.0f);
        EXPECT_GT(scale[1], 0.0f);
    }
}

TEST_F(ScreenSetupTest, UnchangedStateAndSizeApplyNothing)
{
    provider.AddDisplay("MAIN", {0, 0, 1920, 1080});
    EnumerateDisplays();
    WinScreenSetup setup;
    setup.SetWindow(&window); // render size 640 x 480
    // The fake window's client area is already 640x480, so neither the style, the placement nor
    // the foreground may be touched.
    setup.ApplyWindowMode(false, false, false, 640, 480, 7);
    EXPECT_TRUE(window.styles.empty());
    EXPECT_TRUE(window.placements.empty());
    EXPECT_EQ(window.foregrounds, 0);

    setup.ApplyWindowMode(false, false, false, 800, 600, 7);
    ASSERT_EQ(window.placements.size(), 1u);
    EXPECT_EQ(window.foregrounds, 1);
    // A size change the user made is not moved again.
    SetResizingFromWindow(true);
    setup.ApplyWindowMode(false, false, false, 1024, 768, 7);
    EXPECT_EQ(window.placements.size(), 1u);
    EXPECT_EQ(window.foregrounds, 2);
}

TEST_F(ScreenSetupTest, SelectedMonitorPlacesTheWindow)
{
    // Needed before the first SetInt or DeleteKey, so that these use the test's own preferences.
    UseTestPreferences();
    provider.AddDisplay("PRIMARY", {0, 0, 1920, 1080});
    provider.AddDisplay("RIGHT", {1920, 0, 1280, 1024});
    provider.virtualScreen = {0, 0, 3200, 1080};
    EnumerateDisplays();
    WinScreenSetup setup;
    setup.SetWindow(&window);

    struct Case
    {
        const char* name;
        int stored; // INT32_MIN: nothing stored
        SystemRect expected;
    };
    // The stored index is brought into the range of existing monitors: with two of them 5 becomes
    // 1 and -3 becomes 0.
    const Case cases[] = {
        {"nothing stored: the primary", INT32_MIN, {0, 0, 1920, 1080}},
        {"5 with two monitors: the last", 5, {1920, 0, 1280, 1024}},
        {"below 0: the primary", -3, {0, 0, 1920, 1080}},
    };
    for (const Case& c : cases)
    {
        if (c.stored == INT32_MIN)
            PlayerPrefsStore::DeleteKey("MorvoSelectMonitor");
        else
            ASSERT_TRUE(PlayerPrefsStore::SetInt("MorvoSelectMonitor", c.stored));
        const SystemRect rect = setup.GetSelectedMonitorRect();
        EXPECT_EQ(rect.x, c.expected.x) << c.name;
        EXPECT_EQ(rect.width, c.expected.width) << c.name;
        EXPECT_EQ(rect.height, c.expected.height) << c.name;
    }

    ASSERT_TRUE(PlayerPrefsStore::SetInt("MorvoSelectMonitor", 5));
    setup.PositionWindow(800, 600, false, false);
    ASSERT_EQ(window.placements.size(), 1u);
    // Outer 816 x 638 centred on the second monitor.
    EXPECT_EQ(window.placements[0].x, 1920 + (1280 - 816) / 2);
    EXPECT_EQ(window.placements[0].y, (1024 - 638) / 2);
    EXPECT_EQ(window.placements[0].width, 816);

    // Larger than its monitor: centred on the virtual screen.
    setup.PositionWindow(1270, 1000, false, false);
    EXPECT_EQ(window.placements[1].x, (3200 - 1286) / 2);
    EXPECT_EQ(window.placements[1].y, (1080 - 1038) / 2);

    // Fullscreen takes the monitor's size and restores a minimised window first.
    window.normalPlacement = false;
    // A popup style gets no frame from the fake window, so the outer size equals the monitor's
    // exactly.
    window.style = kWindowStylePopup;
    setup.PositionWindow(640, 480, true, false);
    EXPECT_EQ(window.restores, 1);
    EXPECT_EQ(window.placements[2].x, 1920);
    EXPECT_EQ(window.placements[2].width, 1280);
    EXPECT_EQ(window.placements[2].height, 1024);
}

TEST_F(ScreenSetupTest, StylesFollowResizableWindowAndPopupWindow)
{
    PlayerSettings* settings = MakePlayerSettings();
    WinScreenSetup setup;
    setup.SetWindow(&window);
    struct Case
    {
        const char* name;
        bool resizable;
        bool popup;
        bool fullscreen;
        std::uint32_t start;
        std::uint32_t expected;
    };
    // Only the window bits and the popup bit change; 0x06000000 survives. In the first case
    // 0x86000000 loses 0x80000000 and gains 0x00CA0000, giving 0x06CA0000. Fullscreen goes the
    // other way: 0x06CF0000 loses 0x00CF0000 and gains 0x80000000.
    const Case cases[] = {
        {"fixed window", false, false, false, 0x80000000u | 0x06000000u, 0x06CA0000u},
        {"resizable window", true, false, false, 0x00CA0000u, 0x00CF0000u},
        {"fullscreen drops the window bits", true, false, true, 0x06CF0000u, 0x86000000u},
        {"popup window is borderless", false, true, false, 0x00CA0000u, 0x80000000u},
    };
    for (const Case& c : cases)
    {
        settings->resizableWindow = c.resizable;
        const char* const popupArguments[] = {"player", "-popupwindow"};
        const char* const plainArguments[] = {"player"};
        // Parsed anew in each round, so the popup switch holds only for the case that asks for it.
        ParsePlayerCommandLine(c.popup ? 2 : 1, c.popup ? popupArguments : plainArguments);
        window.style = c.start;
        setup.SetWindowStyle(c.fullscreen);
        EXPECT_EQ(window.style, c.expected) << c.name;
        // The windowed style depends on resizableWindow alone; the popup case still expects the
        // fixed style here.
        EXPECT_EQ(WinScreenSetup::GetWindowedStyle(), c.resizable ? kResizableWindowStyle : kFixedWindowStyle);
    }
    // The last case passed -popupwindow, so a plain command line is parsed to end its effect.
    ParsePlayerCommandLine(1, std::array<const char*, 1>{"player"}.data());
}

TEST_F(ScreenSetupTest, WindowedSizeKeepsTheStyleAndTheRenderSize)
{
    provider.AddDisplay("MAIN", {0, 0, 1280, 1024});
    provider.virtualScreen = {0, 0, 1280, 1024};
    EnumerateDisplays();
    WinScreenSetup setup;
    setup.SetWindow(&window);
    EXPECT_TRUE(setup.SetWindowedSize(640, 480));
    EXPECT_TRUE(window.placements.empty());
    // The window is limited to the 1280 pixels of the monitor plus 16 for the frame, while the
    // render size stays as requested.
    EXPECT_TRUE(setup.SetWindowedSize(2000, 2000));
    ASSERT_EQ(window.placements.size(), 1u);
    EXPECT_EQ(window.placements[0].width, 1280 + 16);
    EXPECT_EQ(setup.GetRenderWidth(), 2000);
}

namespace
{
// A Direct3D 9 adapter: 800 x 600 in every format at 60 Hz, 1024 x 768 only in X8R8G8B8 at 75 Hz, and
// a mode below the minimum.
bool FakeAdapterMode(int adapter, int format, int index, SystemDisplayModeRecord& mode)
{
    // The index counts within one format, and false ends that format's list. Format 0 has three
    // entries, the others just the first.
    if (adapter != 0)
        return false;
    // The depth is left at 0, so the 32 and 16 bits the test expects must come from the format
    // asked for.
    const SystemDisplayModeRecord all[] = {{800, 600, 0, 60}, {1024, 768, 0, 75}, {400, 300, 0, 60}};
    const int count = format == 0 ? 3 : 1;
    if (index >= count)
        return false;
    mode = all[format == 0 ? index : 0];
    return true;
}
// An adapter without modes makes the setup fall back to the adapter's desktop mode.
bool NoAdapterModes(int, int, int, SystemDisplayModeRecord&)
{
    return false;
}
// Differs from the provider's 1920x1080 at 60 Hz, so the results show which source was used.
bool FakeAdapterDesktop(int, SystemDisplayModeRecord& mode)
{
    mode = {1280, 1024, 32, 85};
    return true;
}
} // namespace

TEST_F(ScreenSetupTest, Direct3D9ModesComeFromTheAdapterPerFormat)
{
    gTestRendererKind = 1;
    GetScreenBackEndHooks().adapterMode = &FakeAdapterMode;
    GetScreenBackEndHooks().adapterDesktopMode = &FakeAdapterDesktop;
    provider.modes = {{1600, 1200, 32, 60}}; // the system's list is not asked
    testing::internal::CaptureStdout();
    {
        WinScreenSetup setup;
        EXPECT_EQ(setup.GetModeSizes(), (Sizes{{800, 600}, {1024, 768}}));
        const DisplayMode& mode800 = setup.GetModes()[0];
        // One variant for each format queried. Two of them share 16 bits and two share 32, and
        // they are kept apart in query order.
        ASSERT_EQ(mode800.variants.size(), 4u);
        EXPECT_EQ(mode800.variants[0].bitsPerPixel, 32);
        EXPECT_EQ(mode800.variants[1].bitsPerPixel, 16);
        EXPECT_EQ(mode800.variants[2].bitsPerPixel, 16);
        EXPECT_EQ(mode800.variants[3].bitsPerPixel, 32);
        EXPECT_EQ(setup.GetDesktopRefreshRate(), 85);
        // 0 asks for the desktop's 85 Hz, but this mode has only 60.
        EXPECT_EQ(setup.RefreshRateForMode(0, 0), 60);
    }
    GetScreenBackEndHooks().adapterMode = &NoAdapterModes;
    {
        WinScreenSetup setup;
        EXPECT_EQ(setup.GetModeSizes(), (Sizes{{1280, 1024}}));
        EXPECT_EQ(setup.RefreshRateForMode(0, 0), 85);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    // The capture spans both blocks, and each setup prints its desktop line once.
    EXPECT_EQ(CountOf(printed, "desktop: 1280x1024 85Hz;"), 2) << printed;
}
