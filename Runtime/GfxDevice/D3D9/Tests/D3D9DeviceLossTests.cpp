/*
 * Follows a device from loss to recovery: the recorder loses the device, a present notices it, and
 * HandleInvalidState then asks for the device's state and, once a reset is allowed, resets it and
 * rebuilds the surfaces. The fixture creates a device before each test and can count the surfaces
 * still referenced. That count matters because Direct3D 9 refuses a reset while default-pool
 * surfaces are held.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9Loss : D3D9DeviceFixture
{
    void SetUp() override
    {
        ASSERT_TRUE(Create());
        Events().clear();
    }
    // Back-buffer colour and depth surfaces currently held by the back end.
    int HeldSurfaces() const
    {
        int held = 0;
        for (const char* kind : {"DepthStencil", "RenderTarget"})
            for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
                held += object->references > 0 ? 1 : 0;
        // One reference to the back buffer belongs to the device itself, so only a second one
        // means that the back end holds it. After a recovery the result is 2: depth and back
        // buffer.
        return held + (recorder.backBuffer->references > 1 ? 1 : 0);
    }
};
} // namespace

TEST_F(D3D9Loss, ALostPresentStopsScenesAndPresentsUntilTheDeviceComesBack)
{
    recorder.LoseDevice();
    device->PresentFrame();
    EXPECT_FALSE(device->IsValidState());

    const std::size_t before = recorder.calls.size();
    testing::internal::CaptureStdout();
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        EXPECT_FALSE(device->HandleInvalidState());
        device->BeginFrame();
        device->EndFrame();
        device->PresentFrame();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("  HandleD3DDeviceLost: still lost\n"), std::string::npos);
    // Two rounds give two state queries and nothing else: begin, end and present send no calls
    // while the device is lost.
    EXPECT_EQ(CallsFrom(before), (std::vector<std::string>{"TestCooperativeLevel", "TestCooperativeLevel"}));
    EXPECT_FALSE(device->IsValidState());
}

TEST_F(D3D9Loss, ADeviceThatMayBeResetIsRebuiltInOneRecovery)
{
    const int oldBackBuffer = recorder.backBuffer->id;
    std::string log;
    EXPECT_TRUE(LoseAndRecover(&log));
    EXPECT_NE(log.find("FullResetD3DDevice\nResetD3DDevice\ndev->Reset\n"), std::string::npos);
    EXPECT_TRUE(device->IsValidState());
    EXPECT_EQ(Events(), (std::vector<std::string>{"event 2 kind 1 device", "event 3 kind 1 device"}));
    // The stand-in refuses a reset while a surface is held, so a reset that went through shows
    // every back-buffer surface was let go; the rebuilt ones are bound to the new back buffer.
    EXPECT_EQ(recorder.CallsNamed("Reset").size(), 1u);
    EXPECT_NE(recorder.backBuffer->id, oldBackBuffer);
    EXPECT_EQ(Last("SetRenderTarget"), "SetRenderTarget 0 #" + std::to_string(recorder.backBuffer->id));
    EXPECT_EQ(HeldSurfaces(), 2);

    device->PresentFrame();
    EXPECT_EQ(Last("Present"), "Present");
    EXPECT_TRUE(device->IsValidState());
}

TEST_F(D3D9Loss, AResetThatLosesTheDeviceAgainKeepsItLost)
{
    recorder.LoseDevice();
    device->PresentFrame();
    // A lost device may not be reset until this is called; the failure set up next then hits the
    // reset itself and is used up by it.
    recorder.AllowReset();
    recorder.FailCall("Reset", 1, D3DERR_DEVICELOST);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(device->HandleInvalidState());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("set device to lost\n"), std::string::npos);
    EXPECT_FALSE(device->IsValidState());
    EXPECT_EQ(HeldSurfaces(), 0);

    // The next attempt resets for real.
    EXPECT_TRUE(device->HandleInvalidState());
    EXPECT_EQ(HeldSurfaces(), 2);
}

TEST_F(D3D9Loss, ADeviceThatIsFineRecoversAtOnceWithoutAReset)
{
    // Only the back end's flag is set; the recorder's device still answers as working, so recovery
    // just clears the flag.
    static_cast<D3D9GfxDevice*>(device)->SetDeviceLost(true);
    EXPECT_TRUE(device->HandleInvalidState());
    EXPECT_TRUE(device->IsValidState());
    EXPECT_TRUE(recorder.CallsNamed("Reset").empty());
}

TEST_F(D3D9Loss, DriverErrorsAtPresentAlsoLoseTheDevice)
{
    recorder.presentResult = D3DERR_DRIVERINTERNALERROR;
    device->PresentFrame();
    EXPECT_FALSE(device->IsValidState());
}
