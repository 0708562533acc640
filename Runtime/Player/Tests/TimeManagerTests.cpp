/*
 * Drives the time manager and the frame limiter with a fake clock, so that a test chooses the
 * length of its frames. A test moves clock.now, calls Update or WaitForTargetFrameRate, and reads
 * the resulting times back. After a reset, game time first passes through a frozen frame and a
 * short step, so tests of ordinary frames go through those two before they measure. The target
 * frame rate and the screen manager are global, and the test that sets them puts them back.
 */
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <cmath>
#include <gtest/gtest.h>

namespace
{
class TimeManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        clock.now = 100.0;
        // ResetTime must follow the clock change: the constructor has already taken its start time
        // from the system clock, and elapsed times would otherwise mix two clocks.
        time.SetFrameClock(&clock);
        time.ResetTime();
    }

    // Runs the fixed-step loop the way the player loop does and counts its steps.
    int RunFixedSteps()
    {
        int steps = 0;
        // The cap stops a loop that would not end by itself. Normally the last call returns false,
        // which also makes the frame clock the active one again.
        while (time.StepFixedTime() && steps < 10000)
            ++steps;
        return steps;
    }

    // Through the frozen first frame and the short step, consuming the first fixed step.
    void WarmUp()
    {
        // The first update leaves the time at 0, and the first fixed step runs at fixed time 0.
        // The second update moves to 0.02, which lets one more step through, so both clocks then
        // stand at 0.02.
        time.Update();
        RunFixedSteps();
        time.Update();
        RunFixedSteps();
    }

    FakeFrameClock clock;
    TimeManager time{kMemDefault, kCreateObjectDefault};
};
} // namespace

TEST_F(TimeManagerTest, FirstFrameStandsStillSecondIsShortStepThirdFollowsRealTime)
{
    struct Row
    {
        const char* name;
        float timeScale;
        double secondFrameTime;
        double thirdFrameTime;
    };
    const Row rows[] = {
        {"scale one", 1.0f, 0.02, 0.07},
        {"scale half", 0.5f, 0.01, 0.035},
        {"scale two", 2.0f, 0.04, 0.14},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // ResetTime keeps the scale, so setting it beforehand lets it act from the short step on.
        time.SetTimeScale(row.timeScale);
        time.ResetTime();
        clock.now += 5.0; // the first frame ignores however long loading took
        time.Update();
        EXPECT_EQ(time.GetDynamicTime().currentTime, 0.0);
        EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.02f); // unchanged from the reset
        EXPECT_EQ(time.GetFrameCount(), 1);

        time.Update();
        // The short step is 0.02 s times the scale, whatever the clock did: 0.01 at half speed.
        EXPECT_NEAR(time.GetDynamicTime().currentTime, row.secondFrameTime, 1e-9);
        EXPECT_EQ(time.GetDynamicTime().smoothingWeight, 0.0f);

        // From here real time counts, multiplied by the scale: at scale two, 0.04 + 2 * 0.05 =
        // 0.14.
        clock.now += 0.05;
        time.Update();
        EXPECT_NEAR(time.GetDynamicTime().currentTime, row.thirdFrameTime, 1e-6);
        // The two special frames return before the unscaled clock is updated, so this delta also
        // covers the loading time: 5.0 + 0.05.
        EXPECT_NEAR(time.GetUnscaledDeltaTime(), 5.05, 1e-6);
        // The weight was reset by the short step, so this delta is taken whole.
        EXPECT_FLOAT_EQ(time.GetSmoothDeltaTime(), time.GetDeltaTime());
        EXPECT_EQ(time.GetRenderedFrameCount(), 3);
    }
}

TEST_F(TimeManagerTest, LevelLoadFreezesOneFrameAndCountsTimeSinceLoad)
{
    WarmUp();
    // Takes the frame clock from 0.02 to 0.12, so the load happens at a time other than zero.
    clock.now += 0.1;
    time.Update();
    const double before = time.GetDynamicTime().currentTime;
    time.DidLoadLevel();
    EXPECT_FLOAT_EQ(time.GetTimeSinceLevelLoad(), 0.0f);
    // The first frame after the load stands still and the short step then anchors the clock
    // afresh, so these 3 s do not show up in game time.
    clock.now += 3.0;
    time.Update();
    EXPECT_EQ(time.GetDynamicTime().currentTime, before);
    time.Update();
    EXPECT_NEAR(time.GetDynamicTime().currentTime, before + 0.02, 1e-9);
    EXPECT_NEAR(time.GetTimeSinceLevelLoad(), 0.02f, 1e-6);
}

TEST_F(TimeManagerTest, LongFrameIsClampedToTheMaximumStepAndItsFixedSteps)
{
    time.Update();
    EXPECT_EQ(RunFixedSteps(), 1); // the first fixed step runs without advancing fixed time
    EXPECT_EQ(time.GetFixedTime(), 0.0f);
    time.Update();
    EXPECT_EQ(RunFixedSteps(), 1);

    clock.now += 1.0; // a hitch of a whole second
    // The frame clock goes from 0.02 to about 0.3533 while the fixed clock stands at 0.02. Sixteen
    // steps bring the fixed clock to 0.34; a seventeenth would need 0.36.
    time.Update();
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 1.0f / 3.0f);
    EXPECT_NEAR(time.GetUnscaledDeltaTime(), 1.0, 1e-9);
    // 1/3 s of game time holds 16 fixed steps of 0.02 s (the rest carries over).
    EXPECT_EQ(RunFixedSteps(), 16);
    // The call that returned false must have made the frame clock the active one again.
    EXPECT_FALSE(time.IsInsideFixedStep());
    EXPECT_EQ(time.GetActiveTime().currentTime, time.GetDynamicTime().currentTime);

    // The clamp moved zeroTime, so the next frame measures real time from here.
    clock.now += 0.02;
    time.Update();
    EXPECT_NEAR(time.GetDeltaTime(), 0.02f, 1e-6);
}

TEST_F(TimeManagerTest, FixedStepReadsTheFixedClockWhileItRuns)
{
    WarmUp();
    clock.now += 0.05;
    time.Update();
    // A single step, without finishing the loop, shows the state inside it: the fixed clock at
    // 0.04 while the frame clock is at 0.07.
    ASSERT_TRUE(time.StepFixedTime());
    EXPECT_TRUE(time.IsInsideFixedStep());
    EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.02f);
    EXPECT_FLOAT_EQ(time.GetCurTime(), time.GetFixedTime());
    EXPECT_FLOAT_EQ(time.GetActiveTime().inverseDeltaTime, 50.0f);
}

TEST_F(TimeManagerTest, TimeScaleZeroStopsGameTimeAndFixedSteps)
{
    WarmUp();
    time.SetTimeScale(0.0f);
    const double frozen = time.GetDynamicTime().currentTime;
    // The three lengths take different branches of Update: ordinary, above the maximum step and
    // below the smallest one. Multiplied by a scale of zero, they all add nothing.
    for (double frame : {0.016, 0.5, 0.0})
    {
        clock.now += frame;
        time.Update();
        EXPECT_EQ(time.GetDynamicTime().currentTime, frozen);
        EXPECT_EQ(time.GetDeltaTime(), 0.0f);
        // A zero delta has no inverse, so 1 is reported in its place.
        EXPECT_EQ(time.GetActiveTime().inverseDeltaTime, 1.0f);
        EXPECT_EQ(RunFixedSteps(), 0);
    }
    // Unscaled time goes on while the game stands still.
    EXPECT_NEAR(time.GetUnscaledTime(), time.RealtimeSinceStartup(), 1e-6);
}

TEST_F(TimeManagerTest, TimeScaleOutsideItsRangeIsRefusedWithAnError)
{
    time.SetTimeScale(2.0f);
    // A refused value must leave the earlier scale of 2 in force. NaN is refused as well, because
    // it fails both range comparisons.
    for (float scale : {101.0f, -0.5f, std::nanf("")})
    {
        SCOPED_TRACE(scale);
        LogCapture log;
        time.SetTimeScale(scale);
        EXPECT_TRUE(log.Contains("Time.timeScale is out of range. Needs to be between 0 and 100."));
        EXPECT_EQ(time.GetTimeScale(), 2.0f);
    }
    // Both ends of the range belong to it and are accepted without a message.
    LogCapture log;
    time.SetTimeScale(100.0f);
    time.SetTimeScale(0.0f);
    EXPECT_TRUE(log.Texts().empty());
    EXPECT_EQ(time.GetTimeScale(), 0.0f);
}

TEST_F(TimeManagerTest, CaptureFramerateAdvancesFixedFrameTimesWhateverTheClock)
{
    time.SetTimeScale(2.0f);
    // Has to come after the ResetTime in SetUp, which turns capturing off.
    time.SetCaptureFramerate(25);
    double expected = 0.0;
    for (double frame : {0.0, 3.0, 0.001, 1.0})
    {
        clock.now += frame;
        time.Update(); // even the first frame after the reset advances
        // One captured frame is 1/25 s, doubled by the scale to 0.08 s; the clock movements above
        // play no part.
        expected += 2.0 * (1.0 / 25.0);
        EXPECT_NEAR(time.GetDynamicTime().currentTime, expected, 1e-12);
        EXPECT_FLOAT_EQ(time.GetDeltaTime(), 0.08f);
    }
}

TEST_F(TimeManagerTest, FixedAndMaximumStepsAreClamped)
{
    struct Row
    {
        const char* name;
        float fixedStep;
        float maximumStep;
        float expectedFixed;
        float expectedMaximum;
    };
    // The fixed step is held between 0.0001 and 10, and the maximum may not fall below it. A step
    // of 20 therefore gives 10 for both: the 1/3 asked for afterwards is raised to 10.
    const Row rows[] = {
        {"zero fixed step", 0.0f, 1.0f / 3.0f, 0.0001f, 1.0f / 3.0f},
        {"negative fixed step", -1.0f, 1.0f / 3.0f, 0.0001f, 1.0f / 3.0f},
        {"huge fixed step", 20.0f, 1.0f / 3.0f, 10.0f, 10.0f},
        {"fixed step raises maximum", 0.5f, 1.0f / 3.0f, 0.5f, 0.5f},
        {"maximum below fixed step", 0.02f, 0.01f, 0.02f, 0.02f},
        {"ordinary values", 0.01f, 0.1f, 0.01f, 0.1f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TimeManager manager(kMemDefault, kCreateObjectDefault);
        manager.SetFrameClock(&clock);
        manager.SetFixedDeltaTime(row.fixedStep);
        manager.SetMaximumDeltaTime(row.maximumStep);
        EXPECT_FLOAT_EQ(manager.GetFixedDeltaTime(), row.expectedFixed);
        EXPECT_FLOAT_EQ(manager.GetFixedTimeHolder().smoothDeltaTime, row.expectedFixed);
        EXPECT_FLOAT_EQ(manager.GetFixedTimeHolder().inverseDeltaTime, 1.0f / row.expectedFixed);
        EXPECT_FLOAT_EQ(manager.GetMaximumDeltaTime(), row.expectedMaximum);
    }
}

namespace
{
// Reports a chosen refresh rate, the one value FrameLimiterTargetFps takes from the screen.
class FixedRefreshScreen : public ScreenManager
{
public:
    explicit FixedRefreshScreen(int rate) : m_Rate(rate) {}
    Resolution GetCurrentResolution() const override { return {640, 480, m_Rate}; }

private:
    int m_Rate;
};

// The factory function takes no arguments, so the rate reaches the new screen through this
// variable and must be set before CreateScreenManager.
int gRefreshRate = 0;
ScreenManager* ProduceFixedRefreshScreen()
{
    return new FixedRefreshScreen(gRefreshRate);
}
} // namespace

TEST(FrameLimiterTargetFps, TargetFrameRateOrRefreshRateOverSyncCount)
{
    struct Row
    {
        const char* name;
        int targetFrameRate;
        int vSyncCount;
        int refreshRate; // -1: no screen manager
        float expected;
    };
    // With vertical sync the target is ignored: 144 Hz over three syncs gives 48. A missing screen
    // or a rate of 0 counts as 60 Hz, so two syncs give 30. Without sync, a target that is not
    // positive or exceeds 1000 becomes 1000.
    const Row rows[] = {
        {"no target", -1, 0, -1, 1000.0f},
        {"target thirty", 30, 0, -1, 30.0f},
        {"target above limit", 5000, 0, -1, 1000.0f},
        {"target zero", 0, 0, -1, 1000.0f},
        {"sync two without screen", 30, 2, -1, 30.0f},
        {"sync two unknown refresh", -1, 2, 0, 30.0f},
        {"sync one at 75 Hz", 30, 1, 75, 75.0f},
        {"sync three at 144 Hz", -1, 3, 144, 48.0f},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        SetTargetFrameRate(row.targetFrameRate);
        if (row.refreshRate >= 0)
        {
            gRefreshRate = row.refreshRate;
            SetScreenManagerFactory(&ProduceFixedRefreshScreen);
            CreateScreenManager();
        }
        EXPECT_FLOAT_EQ(FrameLimiterTargetFps(row.vSyncCount), row.expected);
        // Undone after each row, so that a following row with -1 runs without a screen.
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
    }
    // Back to the initial value, because the target rate outlives this test.
    SetTargetFrameRate(-1);
}

namespace
{
class FrameLimiterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        clock.now = 50.0;
        time.SetFrameClock(&clock);
        time.WaitForTargetFrameRate(30.0f); // the first frame only starts the cadence
    }

    // Must be computed exactly as the limiter computes its period, because tests compare deadlines
    // for equality. The value is about 0.03323 s, a little under 1/30 s.
    static constexpr double kPeriod = 1.0 / 30.0 - 0.0001;
    FakeFrameClock clock;
    TimeManager time{kMemDefault, kCreateObjectDefault};
};
} // namespace

TEST_F(FrameLimiterTest, FramesStartOnePeriodApartFromTheLastDeadline)
{
    ASSERT_EQ(time.GetLimiterLastFrameTime(), 50.0);
    clock.pollStep = 1e-5;
    // The sleep wakes early; the limiter spins out the rest on the clock.
    clock.sleepScale = 0.5;
    double deadline = 50.0;
    for (double work : {0.010, 0.025, 0.0})
    {
        clock.now += work;
        time.WaitForTargetFrameRate(30.0f);
        // Deadlines build on the previous deadline, so a wait that ends slightly late does not
        // shift the ones after it.
        deadline += kPeriod;
        EXPECT_EQ(time.GetLimiterLastFrameTime(), deadline);
        EXPECT_GE(clock.now, deadline);
        EXPECT_LT(clock.now, deadline + 1e-3);
    }
    ASSERT_EQ(clock.sleeps.size(), 3u);
    // The later sleeps also depend on how far polling ran past the deadline, so just the first has
    // a simple value: about 0.0232 s.
    EXPECT_NEAR(clock.sleeps[0], kPeriod - 0.010, 1e-6);
}

TEST_F(FrameLimiterTest, LateFrameRestartsTheCadenceFromItsOwnEnd)
{
    clock.now += 0.05; // overran the 1/30 s period
    time.WaitForTargetFrameRate(30.0f);
    EXPECT_EQ(time.GetLimiterLastFrameTime(), 50.05);
    EXPECT_TRUE(clock.sleeps.empty());

    clock.now += 0.01;
    time.WaitForTargetFrameRate(30.0f);
    // Counting resumes from the late frame's end at 50.05, not from the deadline it missed.
    EXPECT_EQ(time.GetLimiterLastFrameTime(), 50.05 + kPeriod);
}

TEST_F(FrameLimiterTest, StalledClockEndsTheWaitAndRestartsTheCadence)
{
    clock.now += 0.01;
    clock.sleepScale = 0.0; // neither sleeping nor polling moves the clock
    clock.pollStep = 0.0;
    // The limiter gives up at its first stall check, after 1000 polls. It reads the clock 1003
    // times on the way: two reads before the loop, 999 between polls and two afterwards.
    const int callsBefore = clock.nowCalls;
    time.WaitForTargetFrameRate(30.0f);
    EXPECT_EQ(time.GetLimiterLastFrameTime(), 50.01);
    EXPECT_LE(clock.nowCalls - callsBefore, 1005);
}

// What the limiter waited is kept apart from the frames' work, so frames can be measured without
// the pacing: a frame that overran adds nothing, an early one adds the rest of its period.
TEST_F(FrameLimiterTest, WaitedSecondsCountOnlyThePacing)
{
    clock.pollStep = 1e-6;
    const double before = time.GetFrameLimiterWaitedSeconds();
    clock.now += 0.05;
    time.WaitForTargetFrameRate(30.0f);
    EXPECT_NEAR(time.GetFrameLimiterWaitedSeconds() - before, 0.0, 1e-5);
    // This frame is early, so the limiter waits out the remaining 0.0232 s or so, and that alone
    // is added to the total.
    clock.now += 0.010;
    time.WaitForTargetFrameRate(30.0f);
    EXPECT_NEAR(time.GetFrameLimiterWaitedSeconds() - before, kPeriod - 0.010, 1e-4);
}

TEST_F(FrameLimiterTest, NoTargetOnlyRecordsTheFrame)
{
    clock.now += 0.001;
    // A rate of zero or less means no pacing: the time of the frame is noted and nothing sleeps.
    time.WaitForTargetFrameRate(0.0f);
    EXPECT_EQ(time.GetLimiterLastFrameTime(), 50.001);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST(FrameLimiterVSync, WindowedDirect3D9HonoursOneSyncAtMost)
{
    struct Row
    {
        const char* name;
        int deviceMax;
        bool windowed;
        int renderer;
        int vSyncCount;
        int expectedCap;
        bool expectedWait;
    };
    // In these rows the limiter waits when sync is off or when the count exceeds the cap. Two
    // syncs in windowed Direct3D 9 exceed a cap of 1, so the limiter has to do the pacing although
    // the device allows 4.
    const Row rows[] = {
        {"no vertical sync", 4, false, kGfxRendererOpenGL, 0, 4, true},
        {"sync honoured", 4, false, kGfxRendererOpenGL, 2, 4, false},
        {"sync beyond the device", 1, false, kGfxRendererOpenGL, 2, 1, true},
        {"windowed Direct3D 9", 4, true, kGfxRendererD3D9, 2, 1, true},
        {"windowed Direct3D 9, one sync", 4, true, kGfxRendererD3D9, 1, 1, false},
        {"fullscreen Direct3D 9", 4, false, kGfxRendererD3D9, 2, 4, false},
        {"windowed Direct3D 11", 4, true, kGfxRendererD3D11, 2, 4, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int cap = FrameLimiterVSyncCap(row.deviceMax, row.windowed, row.renderer);
        EXPECT_EQ(cap, row.expectedCap);
        EXPECT_EQ(FrameLimiterShouldWait(row.vSyncCount, cap), row.expectedWait);
    }
}

TEST_F(FrameLimiterTest, SecondFrameAtTheSameInstantDoesNotWait)
{
    // Both times round to the same float: no time has passed as far as the limiter can tell.
    clock.now += 1e-7;
    // Near 50 s neighbouring floats lie about 4e-6 apart, so the added 1e-7 is lost in the
    // conversion.
    time.WaitForTargetFrameRate(30.0f);
    EXPECT_EQ(time.GetLimiterLastFrameTime(), 50.0 + 1e-7);
    EXPECT_TRUE(clock.sleeps.empty());
}
