/*
 * Checks that the free game clock queries answer from the time manager in its slot once the class
 * is initialised, and give zero after its cleanup. The manager lives on the stack, so the slot is
 * emptied before the test returns.
 */
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Player/GameClock.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST(GameClockTest, DelayedCallsReadTheTimeManagerOfSlotSevenWhileItsClassIsInitialised)
{
    FakeFrameClock clock;
    clock.now = 50.0;
    TimeManager time(kMemDefault, kCreateObjectDefault);
    time.SetFrameClock(&clock);
    time.ResetTime();
    SetManagerInContext(kTimeManagerSlot, &time);
    InitializeTimeManagerClass();
    for (int i = 0; i < 3; ++i)
    {
        clock.now += 0.25;
        time.Update();
    }
    EXPECT_EQ(GetActiveGameTime(), time.GetActiveTime().currentTime);
    EXPECT_GT(GetActiveGameTime(), 0.0);
    EXPECT_EQ(GetGameFrameCount(), time.GetFrameCount());

    // The manager still sits in its slot here, so the zeros come from the cleanup alone.
    CleanupTimeManagerClass();
    EXPECT_EQ(GetActiveGameTime(), 0.0);
    EXPECT_EQ(GetGameFrameCount(), 0);
    SetManagerInContext(kTimeManagerSlot, nullptr);
}
} // namespace
