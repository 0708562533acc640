// MorvoEngine.Screen through scripts, over a screen manager that reports fixed display modes and
// keeps the cursor flags it is given.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Player/ScreenManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Overrides only the display modes, the current resolution, the cursor flags and the full-screen
// state. The screen size and the recorded resolution requests stay with the base class, so the
// tests exercise its real bookkeeping.
class FixedModesScreen : public ScreenManager
{
public:
    dynamic_array<Resolution> GetResolutions() const override
    {
        dynamic_array<Resolution> modes;
        modes.push_back(Resolution{640, 480, 60});
        modes.push_back(Resolution{1920, 1080, 144});
        return modes;
    }
    Resolution GetCurrentResolution() const override { return Resolution{1024, 768, 60}; }
    bool GetShowCursor() const override { return m_Show; }
    void SetShowCursor(bool show) override { m_Show = show; }
    bool GetLockCursor() const override { return m_Lock; }
    void SetLockCursor(bool lock) override { m_Lock = lock; }
    // No call on this class changes the flag. A test that needs a full-screen state writes m_Full
    // directly, which is why the fields are public.
    bool IsFullscreen() const override { return m_Full; }

    bool m_Show = true;
    bool m_Lock = false;
    bool m_Full = false;
};

// Matches the factory signature the screen manager module expects. The instance is allocated with
// the engine's allocator and is given up through ReleaseScreenManager, so tests must not delete
// it.
ScreenManager* MakeFixedModesScreen()
{
    return MORVO_NEW(FixedModesScreen, kMemDefault)();
}

// With no arguments the vector is empty and the count passed is 0, so the array pointer is not
// meant to be read. Value arguments are passed as addresses and must live until the call returns.
std::string Check(const char* method, std::vector<void*> arguments = {})
{
    return RunCheckWith("ScreenChecks", method, arguments.data(), int(arguments.size()));
}
} // namespace

class ScreenBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        // The factory has to be set before CreateScreenManager, which builds the manager through
        // it. The later downcast to FixedModesScreen relies on this order.
        SetScreenManagerFactory(&MakeFixedModesScreen);
        CreateScreenManager();
        // Fractional sizes show how scripts get whole pixels: 1023.6 reads back as 1024 and 767.4
        // as 767, so the values are rounded to nearest. Truncation would give 1023.
        ScreenManager::Get()->SetScreenSize(1023.6f, 767.4f);
    }
    void TearDown() override
    {
        // The manager goes before its factory is cleared, and nothing remains for later tests. The
        // test without a screen asserts that no manager exists.
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
    }
};

TEST_F(ScreenBindings, GettersAnswerTheScreenManagersState)
{
    EXPECT_EQ(Check("State"), "1024x768@60|640x480@60;1920x1080@144;|1024|767|0|False|True|False|1|-1");
}

// Resolution requests are recorded for the end of the frame; the sleep timeout stays -1 and the
// orientation read back is the current one, not the requested one.
TEST_F(ScreenBindings, RequestsAreRecordedAndCursorFlagsReachTheManager)
{
    EXPECT_EQ(Check("Requests"), "False|True|-1|1");
    ScreenManager& screen = *ScreenManager::Get();
    // No frame is stepped between the script's call and these reads, so the requested values are
    // still pending on the manager.
    EXPECT_EQ(screen.GetRequestedWidth(), 800);
    EXPECT_EQ(screen.GetRequestedHeight(), 600);
    EXPECT_EQ(screen.GetRequestedFullscreen(), 1);
    EXPECT_EQ(screen.GetRequestedRefreshRate(), 75);
    EXPECT_EQ(screen.GetRequestedOrientation(), 4);
}

TEST_F(ScreenBindings, FullScreenEqualToTheCurrentStateLeavesAPendingRequestAlone)
{
    ScreenManager& screen = *ScreenManager::Get();
    screen.RequestResolution(800, 600, true, 60);
    // The manager starts windowed, so asking for windowed again changes nothing and the pending
    // full-screen request keeps its 1.
    bool windowed = false;
    EXPECT_EQ(Check("SetFullScreen", {&windowed}), "ok");
    EXPECT_EQ(screen.GetRequestedFullscreen(), 1);
    EXPECT_EQ(screen.GetRequestedWidth(), 800);

    // Now the current state differs from the value asked for, so the same call does reach the
    // request: full screen turns from 1 to 0 while the pending width of 800 is kept.
    static_cast<FixedModesScreen&>(screen).m_Full = true;
    EXPECT_EQ(Check("SetFullScreen", {&windowed}), "ok");
    EXPECT_EQ(screen.GetRequestedFullscreen(), 0);
    EXPECT_EQ(screen.GetRequestedWidth(), 800);
}

TEST_F(ScreenBindings, EachAutorotationFlagIsItsOwnBit)
{
    // The second group is the first with each flag inverted, so a flag that shared a bit with
    // another could not give both groups.
    EXPECT_EQ(Check("Autorotation"), "False,False,True,False|True,True,False,True");
}

// A plain test rather than one on the fixture, because the fixture's SetUp would create a manager.
// Sizes and modes then read as zero or empty, while the last value is still -1.
TEST(ScreenBindingsWithoutAScreen, AnswerAnEmptyScreen)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_EQ(ScreenManager::Get(), nullptr);
    EXPECT_EQ(Check("State"), "0x0@0||0|0|0|False|False|False|0|-1");
}
