/*
 * Runs the capture size search on hand-made capabilities, and WebcamCaptureManager mostly on a
 * FakeVideoCapture whose camera list and per-camera states script failures and frames and count
 * opens, stops and reads. A test fills the fake's cameras first, then lists, sets up and queries
 * through the manager. The fake is declared before the manager, so the manager's destructor, which
 * stops open streams, runs while the fake still exists. One test uses the real back end instead.
 */
#include "Platform/Windows/WebcamCapture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Linux/Tests/FakeVideoCapture.h"
#include "Runtime/Foundation/Log/LogCapture.h"

namespace
{
// The default interval limits are wide enough to leave an ordinary rate alone: 10000000 units make
// one second, so up to one second per frame passes unclamped.
SystemVideoCaptureCapability Range(int minW, int maxW, int stepW, int minH, int maxH, int stepH,
                                   std::int64_t minInterval = 0, std::int64_t maxInterval = 10000000)
{
    SystemVideoCaptureCapability capability;
    capability.minWidth = minW;
    capability.maxWidth = maxW;
    capability.widthGranularity = stepW;
    capability.minHeight = minH;
    capability.maxHeight = maxH;
    capability.heightGranularity = stepH;
    capability.minFrameInterval = minInterval;
    capability.maxFrameInterval = maxInterval;
    capability.subtype = 7;
    return capability;
}

// Offers widths 160, 320, 480 and 640 and heights 120, 240, 360 and 480. The intervals 400000 to
// 2000000 stand for 25 down to 5 frames per second, so a request for 30 has to be clamped.
FakeCameraDescription Camera(const char* name)
{
    FakeCameraDescription camera;
    camera.name = name;
    camera.capabilities = {Range(160, 640, 160, 120, 480, 120, 400000, 2000000)};
    return camera;
}
} // namespace

TEST(WebcamCaptureSizes, ClosestSizeAndIntervalFollowTheCapabilities)
{
    const std::vector<SystemVideoCaptureCapability> capabilities = {Range(160, 640, 160, 120, 480, 120, 400000, 2000000),
                                                                    Range(1280, 1280, 1, 720, 720, 1)};
    struct Case
    {
        const char* name;
        int width, height;
        std::int64_t interval;
        int wantWidth, wantHeight;
        std::int64_t wantInterval;
    };
    // An interval of -1 means that no rate was asked for and must come back unchanged. In the
    // first case 650 lies past the last width and gives 640, while 470 is 110 above 360 but only
    // 10 below 480. In the tie case 240 is 80 away from both 160 and 320, and 180 is 60 away from
    // both 120 and 240.
    const Case cases[] = {
        {"nearest on both axes", 650, 470, -1, 640, 480, -1},
        {"zero asks for the first capability's largest", 0, 0, -1, 640, 480, -1},
        {"exact size of the second capability", 1280, 720, -1, 1280, 720, -1},
        {"ties go to the lower step", 240, 180, -1, 160, 120, -1},
        {"30 fps raised to the minimum interval", 320, 240, 10000000 / 30, 320, 240, 400000},
        {"slow rate held at the maximum interval", 320, 240, 50000000, 320, 240, 2000000},
    };
    for (const Case& c : cases)
    {
        // The search clamps the interval in place, so each case works on its own copy.
        std::int64_t interval = c.interval;
        WebcamSizeChoice choice;
        ASSERT_TRUE(FindClosestCaptureSize(capabilities, c.width, c.height, interval, choice)) << c.name;
        EXPECT_EQ(choice.width, c.wantWidth) << c.name;
        EXPECT_EQ(choice.height, c.wantHeight) << c.name;
        EXPECT_EQ(interval, c.wantInterval) << c.name;
    }
    // The division truncates to 333333, which is below 400000, so the 30 fps case really does
    // reach the lower clamp.
    EXPECT_EQ(10000000 / 30, 333333);

    // A lying device: no step, or a step past the whole range, must neither loop nor divide by zero.
    std::int64_t interval = -1;
    WebcamSizeChoice choice;
    // The width step of 0 makes the search skip this capability, and with no other left there is
    // nothing to choose.
    EXPECT_FALSE(FindClosestCaptureSize({Range(1, 100000000, 0, 1, 100, 1)}, 64, 48, interval, choice));
    ASSERT_TRUE(FindClosestCaptureSize({Range(1, 2000000000, 1, 1, 2000000000, 1)}, 64, 48, interval, choice));
    EXPECT_EQ(choice.width, 64);
    EXPECT_FALSE(FindClosestCaptureSize({}, 64, 48, interval, choice));
}

TEST(WebcamCapture, NoCameraListsNothingAndSetupReportsIt)
{
    FakeVideoCapture fake;
    WebcamCaptureManager manager;
    EXPECT_EQ(manager.ListDevices(), 0);
    LogCapture log;
    // Setup counts the devices again and finds none, so even number 0 is past the end and is
    // logged.
    EXPECT_FALSE(manager.SetupDevice(0, 0, 0));
    EXPECT_TRUE(log.Contains("Device 0 not found - you have 0 devices available"));
    EXPECT_EQ(manager.Width(0), 0);
    EXPECT_EQ(manager.IsFrameNew(0), 0);
    // Number 20 is the first one past the slot array, so it is refused by the range check before
    // any device is counted.
    EXPECT_FALSE(manager.SetupDevice(20, 0, 0));
    EXPECT_EQ(manager.DeviceName(20), nullptr);
}

TEST(WebcamCapture, RealBackEndFailsCleanlyWithoutDevices)
{
    // Finding no devices can only be expected on a machine without video nodes, so one existing
    // node is enough to skip the test.
    bool anyNode = false;
    for (int node = 0; node < 64; ++node)
        anyNode = anyNode || std::filesystem::exists("/dev/video" + std::to_string(node));
    if (anyNode)
        GTEST_SKIP() << "this machine has video device nodes";
    SetSystemVideoCapture(nullptr);
    WebcamCaptureManager manager;
    EXPECT_EQ(manager.ListDevices(), 0);
    std::string error;
    // Open is called directly because the manager turns the number down before it ever opens a
    // stream when the count is 0.
    EXPECT_EQ(GetSystemVideoCapture().Open(0, error), nullptr);
    EXPECT_FALSE(error.empty());
    LogCapture log;
    EXPECT_FALSE(manager.SetupDevice(0, 320, 240));
    EXPECT_TRUE(log.Contains("not found - you have 0 devices available"));
}

TEST(WebcamCapture, ListingCutsLongNamesAndKeepsTwentyDevices)
{
    FakeVideoCapture fake;
    for (int i = 0; i < 25; ++i)
        fake.cameras.push_back(Camera("Cam"));
    // The name is far beyond the limit, so the copy must stop at 253 characters and still be
    // terminated.
    fake.cameras[1].name = std::string(400, 'x');
    WebcamCaptureManager manager;
    EXPECT_EQ(manager.ListDevices(), 20);
    EXPECT_STREQ(manager.DeviceName(0), "Cam");
    EXPECT_EQ(std::string(manager.DeviceName(1)).size(), 253u);
}

TEST(WebcamCapture, SetupSizesTheDeviceOnceAndRefusesASecondSetup)
{
    FakeVideoCapture fake;
    fake.cameras = {Camera("Cam")};
    WebcamCaptureManager manager;
    manager.ListDevices();
    // The rate has to be set before setup, since a ready device ignores it. 30 fps becomes 333333,
    // which the camera's minimum raises to 400000.
    manager.SetIdealFrameRate(0, 30);
    ASSERT_TRUE(manager.SetupDevice(0, 650, 470));
    EXPECT_EQ(manager.Width(0), 640);
    EXPECT_EQ(manager.Height(0), 480);
    EXPECT_EQ(fake.states[0].setInterval, 400000);
    LogCapture log;
    // A ready slot is refused before anything is logged or opened, hence the empty log and the
    // single open.
    EXPECT_FALSE(manager.SetupDevice(0, 320, 240));
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_EQ(fake.states[0].opens, 1);
}

TEST(WebcamCapture, SetupFailuresLogAndLeaveTheSlotFresh)
{
    FakeVideoCapture fake;
    fake.cameras = {Camera("Cam"), Camera("Busy")};
    // The two cameras fail at different stages: the first yields no stream at all, the second
    // fails only after its size has been set.
    fake.cameras[0].openFails = true;
    fake.cameras[1].startFails = true;
    WebcamCaptureManager manager;
    manager.ListDevices();
    LogCapture log;
    EXPECT_FALSE(manager.SetupDevice(0, 0, 0));
    EXPECT_TRUE(log.Contains("ERROR - Could not find specified video device"));
    EXPECT_FALSE(manager.SetupDevice(1, 0, 0));
    EXPECT_TRUE(log.Contains("Could not start graph"));
    // A failed setup puts a default slot back, which shows in the device number of -1. The stream
    // is stopped once even though its start failed.
    EXPECT_EQ(manager.GetDevice(1)->deviceNumber, -1);
    EXPECT_EQ(fake.states[1].stops, 1);
}

TEST(WebcamCapture, FramesAreHandedOverOnceInRedGreenBlueOrder)
{
    FakeVideoCapture fake;
    fake.cameras = {Camera("Cam")};
    WebcamCaptureManager manager;
    manager.ListDevices();
    ASSERT_TRUE(manager.SetupDevice(0, 160, 120));
    EXPECT_EQ(manager.IsFrameNew(0), 0);

    // Two frames are queued so that the test can tell a held frame from a second read.
    fake.states[0].frames = {kSystemVideoFrameNew, kSystemVideoFrameNew};
    EXPECT_EQ(manager.IsFrameNew(0), 1);
    // A frame not yet taken is kept; the next one waits in the device.
    EXPECT_EQ(manager.IsFrameNew(0), 1);
    EXPECT_EQ(fake.states[0].frames.size(), 1u);

    // The buffer is one pixel wider and one row taller than the 160 by 120 picture, and is filled
    // with 0xEE so that a write outside the picture shows up.
    const int stride = 161 * 4;
    std::vector<std::uint8_t> buffer(std::size_t(stride) * 121, 0xEE);
    ASSERT_TRUE(manager.GetPixels(0, buffer.data(), stride));
    // This is the last pixel of the picture, row 119 and column 159, so a wrong stride or a short
    // loop would leave 0xEE here.
    const std::uint8_t* last = buffer.data() + 119 * stride + 159 * 4;
    EXPECT_EQ(last[0], 0xEE) << "alpha is left alone";
    EXPECT_EQ(last[1], 30);
    EXPECT_EQ(last[2], 20);
    EXPECT_EQ(last[3], 10);
    EXPECT_EQ(buffer[160 * 4 + 1], 0xEE) << "the guard column is not written";

    // The waiting frame is read with a wait; without any, the read times out and fails.
    EXPECT_TRUE(manager.GetPixels(0, buffer.data(), stride));
    EXPECT_FALSE(manager.GetPixels(0, buffer.data(), stride));
    // Only the second and third GetPixels calls waited on the device: the first one used the frame
    // that IsFrameNew had already fetched.
    EXPECT_EQ(fake.states[0].readsWithTimeout, 2);
    EXPECT_FALSE(manager.GetPixels(0, buffer.data(), 4)) << "a stride shorter than a row";
}

TEST(WebcamCapture, SilentDeviceIsRestartedAfterItsWarmUp)
{
    FakeVideoCapture fake;
    fake.cameras = {Camera("Cam")};
    WebcamCaptureManager manager;
    manager.ListDevices();
    ASSERT_TRUE(manager.SetupDevice(0, 320, 240));
    fake.states[0].frames = {kSystemVideoFrameNew};
    EXPECT_EQ(manager.IsFrameNew(0), 1);
    std::vector<std::uint8_t> buffer(320 * 240 * 4);
    ASSERT_TRUE(manager.GetPixels(0, buffer.data(), 320 * 4));
    int queries = 1;
    // Each query without a frame raises the counters until the manager reopens the device. The
    // limit of 1000 ends the loop if that never happens.
    while (fake.states[0].opens == 1 && queries < 1000)
    {
        manager.IsFrameNew(0);
        ++queries;
    }
    EXPECT_EQ(fake.states[0].opens, 2);
    EXPECT_GT(queries, 400);
    EXPECT_EQ(manager.Width(0), 320) << "restarted with the kept size";

    // A device that reports itself gone and cannot be opened again answers -1.
    fake.cameras[0].openFails = true;
    // A lost device skips the warm-up, so one query is enough although the restart has just reset
    // the counters. The failed reopening leaves a default slot, hence the width of 0 below.
    fake.states[0].frames = {kSystemVideoFrameLost};
    LogCapture log;
    EXPECT_EQ(manager.IsFrameNew(0), -1);
    EXPECT_EQ(manager.Width(0), 0);
}
