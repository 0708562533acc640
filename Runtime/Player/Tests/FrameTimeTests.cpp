// The player loop's time step with the managers in their slots: vertical sync from the current
// quality level decides whether the frame limiter paces the frame.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class FrameTimeTest : public PlayerClassesTest
{
protected:
    void SetUp() override
    {
        PlayerClassesTest::SetUp();
        m_SavedMaxVSync = gGraphicsCaps.maxVSyncCount;
        time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
        clock.now = 10.0;
        time->SetFrameClock(&clock);
        time->ResetTime();
        SetManagerInContext(kTimeManagerSlot, time);
    }
    void TearDown() override
    {
        gGraphicsCaps.maxVSyncCount = m_SavedMaxVSync;
        SetTargetFrameRate(-1);
        PlayerClassesTest::TearDown();
    }

    QualitySettings* MakeQuality(int vSyncCount)
    {
        auto* quality = static_cast<QualitySettings*>(
            ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kQualitySettingsSlot, quality);
        quality->Reset(); // the default levels, as when the start-up data lacks the manager
        quality->SetVSyncCount(vSyncCount);
        EXPECT_EQ(quality->GetCurrent().vSyncCount, vSyncCount);
        return quality;
    }

    FakeFrameClock clock;
    TimeManager* time = nullptr;
    int m_SavedMaxVSync = 0;
};
} // namespace

TEST_F(FrameTimeTest, SyncTheDeviceCannotHonourFallsBackToTheLimiter)
{
    MakeQuality(2);
    gGraphicsCaps.maxVSyncCount = 1;
    clock.pollStep = 1e-5;
    UpdateFrameTime(); // starts the cadence
    const double start = time->GetLimiterLastFrameTime();
    clock.now += 0.005;
    UpdateFrameTime();
    // 60 Hz assumed for an unknown refresh rate, over two syncs: 30 frames per second.
    EXPECT_NEAR(time->GetLimiterLastFrameTime() - start, 1.0 / 30.0 - 0.0001, 1e-9);
    EXPECT_EQ(time->GetFrameCount(), 2);
}

TEST_F(FrameTimeTest, HonouredSyncSkipsTheLimiter)
{
    MakeQuality(1);
    gGraphicsCaps.maxVSyncCount = 2;
    SetTargetFrameRate(30);
    UpdateFrameTime();
    UpdateFrameTime();
    EXPECT_EQ(time->GetLimiterLastFrameTime(), 0.0);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(time->GetFrameCount(), 2);
}

TEST_F(FrameTimeTest, WithoutQualitySettingsTheTargetFrameRatePaces)
{
    SetTargetFrameRate(20);
    clock.pollStep = 1e-5;
    UpdateFrameTime();
    const double start = time->GetLimiterLastFrameTime();
    clock.now += 0.005;
    UpdateFrameTime();
    EXPECT_NEAR(time->GetLimiterLastFrameTime() - start, 1.0 / 20.0 - 0.0001, 1e-9);
}
