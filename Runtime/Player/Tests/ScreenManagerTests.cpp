/*
 * Checks the screen manager through a recording subclass and, for its defaults, through the plain
 * base class. Resolution and fullscreen requests are stored first and reach SetResolutionImmediate
 * when UpdatePendingChanges runs, so the tests ask, update, and then compare the recorded
 * switches. Cursor overrides keep their state in public fields that a test can read or set
 * directly. The script setter test works on the global manager instead, and has to release it and
 * clear the factory before it ends.
 */
#include "Runtime/Player/ScreenManager.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
struct SwitchCall
{
    int width;
    int height;
    bool fullscreen;
    int refreshRate;
    friend bool operator==(const SwitchCall&, const SwitchCall&) = default;
};

// A screen that records every switch and every cursor change and applies them to its state.
class RecordingScreen : public ScreenManager
{
public:
    // The mode before any request; 1024x768 turns up again in the row where a fullscreen toggle
    // keeps the size.
    RecordingScreen()
    {
        m_Width = 1024;
        m_Height = 768;
    }
    // Applies the switch at once and reports success, so a later size query sees the new values.
    // The refresh rate goes into the record alone, because this method stores just width, height
    // and fullscreen as state.
    bool SetResolutionImmediate(int width, int height, bool fullscreen, int refreshRate) override
    {
        switches.push_back({width, height, fullscreen, refreshRate});
        m_Width = width;
        m_Height = height;
        m_Fullscreen = fullscreen;
        return true;
    }
    bool GetShowCursor() const override { return showCursor; }
    void SetShowCursor(bool show) override
    {
        showCursor = show;
        ++showCursorCalls;
    }
    bool GetLockCursor() const override { return lockCursor; }
    // A lock request made while locking is disallowed ends up as an unlock, which the cursor test
    // relies on.
    void SetLockCursor(bool lock) override { lockCursor = lock && GetAllowCursorLock(); }

    std::vector<SwitchCall> switches;
    bool showCursor = true;
    int showCursorCalls = 0;
    bool lockCursor = false;
};

ScreenManager* ProduceRecordingScreen()
{
    return new RecordingScreen;
}
} // namespace

TEST(ScreenManager, RequestsWaitForTheFrameEndAndCoalesceIntoOneSwitch)
{
    RecordingScreen screen;
    screen.RequestResolution(800, 600, false, 60);
    screen.RequestFullscreen(true); // later in the same frame
    // Nothing may change before the update, so the old width of 1024 must still be reported.
    EXPECT_TRUE(screen.switches.empty());
    EXPECT_EQ(screen.GetWidth(), 1024);

    EXPECT_TRUE(screen.UpdatePendingChanges());
    EXPECT_EQ(screen.switches, (std::vector<SwitchCall>{{800, 600, true, 60}}));
    // -1 marks a field without a request, so a finished update has to put all four back.
    EXPECT_EQ(screen.GetRequestedWidth(), -1);
    EXPECT_EQ(screen.GetRequestedHeight(), -1);
    EXPECT_EQ(screen.GetRequestedFullscreen(), -1);
    EXPECT_EQ(screen.GetRequestedRefreshRate(), -1);

    EXPECT_FALSE(screen.UpdatePendingChanges()); // nothing left for the next frame
    EXPECT_EQ(screen.switches.size(), 1u);
}

TEST(ScreenManager, LaterRequestsOfOneFrameWin)
{
    struct Row
    {
        const char* name;
        void (*ask)(ScreenManager&);
        bool applied;
        std::vector<SwitchCall> expected;
    };
    const Row rows[] = {
        {"nothing asked", [](ScreenManager&) {}, false, {}},
        {"fullscreen toggle keeps the size", [](ScreenManager& s) { s.RequestFullscreen(true); }, true,
         {{1024, 768, true, 0}}},
        // A pending toggle counts as applied even when the state already matches.
        {"toggle to the current state switches nothing", [](ScreenManager& s) { s.RequestFullscreen(false); }, true,
         {}},
        {"second resolution replaces the first",
         [](ScreenManager& s) {
             s.RequestResolution(640, 480, true, 0);
             s.RequestResolution(1280, 720, false, 75);
         },
         true,
         {{1280, 720, false, 75}}},
        {"fullscreen before resolution is overridden",
         [](ScreenManager& s) {
             s.RequestFullscreen(true);
             s.RequestResolution(1280, 720, false, 0);
         },
         true,
         {{1280, 720, false, 0}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RecordingScreen screen;
        row.ask(screen);
        // The return value and the switches are checked apart, since an update can apply a request
        // without switching anything.
        EXPECT_EQ(screen.UpdatePendingChanges(), row.applied);
        EXPECT_EQ(screen.switches, row.expected);
    }
}

TEST(ScreenManager, ScriptFullscreenSetterRequestsOnlyAChange)
{
    // The setter finds its screen through the global manager, so one must be created from the
    // factory first.
    SetScreenManagerFactory(&ProduceRecordingScreen);
    CreateScreenManager();
    ScreenManager* screen = ScreenManager::Get();
    ASSERT_NE(screen, nullptr);
    SetScreenFullscreenFromScript(false);
    // Asking for the state the screen already has leaves no request behind.
    EXPECT_EQ(screen->GetRequestedFullscreen(), -1);
    SetScreenFullscreenFromScript(true);
    EXPECT_EQ(screen->GetRequestedFullscreen(), 1);
    ReleaseScreenManager();
    EXPECT_EQ(ScreenManager::Get(), nullptr);
    SetScreenFullscreenFromScript(true); // no screen manager: nothing to ask
    SetScreenManagerFactory(nullptr);
}

TEST(ScreenManager, ClosestResolutionTakesTheFirstOfEqualDistances)
{
    const dynamic_array<Resolution> modes = {{800, 600, 60}, {1024, 768, 60}, {1280, 720, 60}};
    struct Row
    {
        const char* name;
        int width;
        int height;
        int expected;
    };
    // The distance is the width difference plus the height difference. For 1300x700 that gives
    // 600, 344 and 40, so the third mode wins.
    const Row rows[] = {
        {"tie between the first two", 912, 684, 0},   // 196 from each
        {"nearer the second by eight", 900, 700, 1}, // 200 against 192
        {"exact match", 1024, 768, 1},
        {"nearer the wide mode", 1300, 700, 2},
        {"far below everything", 0, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindClosestResolution(modes, row.width, row.height), row.expected);
    }
    // An empty list has no index to return, hence -1.
    EXPECT_EQ(FindClosestResolution(dynamic_array<Resolution>(), 640, 480), -1);
}

TEST(ScreenManager, CursorLockIsFreedWhenLockingStopsBeingAllowed)
{
    RecordingScreen screen;
    screen.SetLockCursor(true);
    ASSERT_TRUE(screen.GetLockCursor());
    // Withdrawing the permission must drop a lock already held, besides blocking new ones.
    screen.SetAllowCursorLock(false);
    EXPECT_FALSE(screen.GetLockCursor());
    screen.SetLockCursor(true);
    EXPECT_FALSE(screen.GetLockCursor());
    screen.SetAllowCursorLock(true);
    screen.SetLockCursor(true);
    EXPECT_TRUE(screen.GetLockCursor());

    // Written straight to the field, so the call counter stays at zero until SetCursorInsideWindow
    // runs.
    screen.showCursor = false;
    screen.SetCursorInsideWindow(true);
    EXPECT_TRUE(screen.GetCursorInsideWindow());
    EXPECT_EQ(screen.showCursorCalls, 1); // visibility re-applied with its own value
    EXPECT_FALSE(screen.showCursor);
}

TEST(ScreenManager, BaseAnswersAndStoredState)
{
    ScreenManager screen;
    EXPECT_EQ(screen.GetDPI(), 0.0f);
    EXPECT_EQ(screen.GetSleepTimeout(), -1);
    EXPECT_TRUE(screen.GetShowCursor());
    EXPECT_FALSE(screen.GetLockCursor());
    EXPECT_TRUE(screen.IsFocused());
    EXPECT_TRUE(screen.GetResolutions().empty());
    EXPECT_FALSE(screen.SetResolutionImmediate(640, 480, true, 0));

    // Fractions go to the nearest whole pixel: 799.5 becomes 800 and 600.4 becomes 600.
    screen.SetScreenSize(799.5f, 600.4f);
    EXPECT_EQ(screen.GetCurrentResolution(), (Resolution{800, 600, 0}));

    // Clearing one orientation must leave the flag of the other set.
    screen.SetAllowedAutorotation(kAutorotateToLandscapeLeft, true);
    screen.SetAllowedAutorotation(kAutorotateToPortrait, true);
    screen.SetAllowedAutorotation(kAutorotateToPortrait, false);
    EXPECT_TRUE(screen.IsAutorotationAllowed(kAutorotateToLandscapeLeft));
    EXPECT_FALSE(screen.IsAutorotationAllowed(kAutorotateToPortrait));

    EXPECT_EQ(screen.GetScreenOrientation(), 1);
    // The requested orientation is stored beside the current one, which keeps its value of 1.
    screen.SetRequestedOrientation(3);
    EXPECT_EQ(screen.GetRequestedOrientation(), 3);
    EXPECT_EQ(screen.GetScreenOrientation(), 1);
}
