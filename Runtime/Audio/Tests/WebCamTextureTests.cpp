/*
 * Runs camera textures against a fake capture backend: device listing and naming, start, new
 * frames, pause, stop, a lost camera and missing authorization. A test fills the fake's camera
 * list, configures a texture through the fixture, starts it with Play and advances frames by
 * calling the video texture frame loop by hand. Results are read from the texture, the captured
 * log and the fake's counters. Registered devices and the authorization state are static, so the
 * fixture resets them around the tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Linux/Tests/FakeVideoCapture.h"
#include "Platform/Windows/WebcamCapture.h"
#include "Runtime/Audio/Tests/VideoTextureSupport.h"
#include "Runtime/Audio/WebCamTexture.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Player/UserAuthorization.h"

namespace
{
// The one capability covers 16 to 64 by 12 to 48 pixels in steps of 16 and 12. Intervals count
// 10000000 to the second, so the limits of 100000 and 10000000 mean 100 down to 1 frames per
// second.
FakeCameraDescription Camera(const char* name)
{
    SystemVideoCaptureCapability capability;
    capability.minWidth = 16;
    capability.maxWidth = 64;
    capability.widthGranularity = 16;
    capability.minHeight = 12;
    capability.maxHeight = 48;
    capability.heightGranularity = 12;
    capability.minFrameInterval = 100000;
    capability.maxFrameInterval = 10000000;
    FakeCameraDescription camera;
    camera.name = name;
    camera.capabilities = {capability};
    return camera;
}

class WebCamTextureTest : public VideoTextureTest
{
protected:
    void SetUp() override
    {
        VideoTextureTest::SetUp();
        // Textures take the exact picture size, so the buffer has no guard column or row.
        caps.caps.npot = 1;
        ResetUserAuthorizationState();
    }
    void TearDown() override
    {
        VideoTextureTest::TearDown();
        // Devices registered by one test would otherwise appear in the listings of the next.
        WebCamTexture::ClearRegisteredDevices();
        ResetUserAuthorizationState();
    }
    WebCamTexture* MakeCamera(const char* deviceName, int width = 0, int height = 0)
    {
        auto* texture = Make<WebCamTexture>();
        texture->SetDeviceName(deviceName);
        texture->SetRequestedWidth(width);
        texture->SetRequestedHeight(height);
        return texture;
    }
    // A fixture member, so it exists before SetUp runs and is still there throughout TearDown.
    FakeVideoCapture fake;
};

std::vector<std::string> Names(bool refresh)
{
    std::vector<WebCamDeviceEntry> devices;
    WebCamTexture::GetDevices(devices, refresh);
    std::vector<std::string> names;
    for (const WebCamDeviceEntry& device : devices)
        names.push_back(device.name.c_str());
    return names;
}
} // namespace

TEST_F(WebCamTextureTest, WithoutCamerasTheNameSaysSoAndPlayStaysStopped)
{
    ASSERT_NE(GetWebcamCaptureManager(), nullptr) << "made when the class initialised";
    WebCamTexture* texture = MakeCamera("");
    EXPECT_STREQ(texture->GetDeviceName().c_str(), "no camera available.");
    // One capture spans both Play and GetPixel, since each of them must log its own message.
    LogCapture log;
    texture->Play();
    EXPECT_TRUE(log.Contains("No available webcams are found. Either there is no webcam connected, or they are all "
                             "in use by other applications (like Skype)."));
    EXPECT_FALSE(texture->IsPlaying());
    EXPECT_FALSE(texture->IsCaptureRunning());
    EXPECT_EQ(texture->GetPixel(0, 0).a, 0.0f);
    EXPECT_TRUE(log.Contains("Cannot get pixels when webcam is not running"));
}

TEST_F(WebCamTextureTest, RepeatedNamesGetNumberSuffixesAndTheListIsReadOnRequest)
{
    fake.cameras = {Camera("Cam"), Camera("Cam"), Camera("Cam")};
    // A suffix is added to the name already tried, not to the plain one: the third camera meets
    // Cam, then Cam 1, and ends as Cam 1 2.
    EXPECT_EQ(Names(false), (std::vector<std::string>{"Cam", "Cam 1", "Cam 1 2"}));
    // Taken after the first listing, so an unchanged counter later proves that the cached list was
    // used.
    const int listings = fake.listings;
    fake.cameras.push_back(Camera("Other"));
    EXPECT_EQ(Names(false).size(), 3u) << "cached";
    EXPECT_EQ(fake.listings, listings);
    EXPECT_EQ(Names(true).size(), 4u);

    // Other is also a system camera by now, so appending the registered devices adds Phone alone:
    // 4 + 1 = 5 entries.
    WebCamTexture::RegisterDevice("Other", true, nullptr);
    WebCamTexture::RegisterDevice("Phone", true, nullptr);
    std::vector<WebCamDeviceEntry> devices;
    WebCamTexture::GetDevices(devices, false);
    WebCamTexture::AppendRegisteredDevices(devices);
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_STREQ(devices[4].name.c_str(), "Phone");
    EXPECT_EQ(devices[4].flags, 1);
    EXPECT_TRUE(WebCamTexture::IsRegisteredDevice("Phone"));
    // A prefix of a registered name is no match; names are compared whole.
    EXPECT_FALSE(WebCamTexture::IsRegisteredDevice("Phon"));
    EXPECT_EQ(WebCamTexture::CreateForRegisteredDevice("Phone"), nullptr);
}

TEST_F(WebCamTextureTest, UnknownNameLogsAndALaterPlayTriesAgain)
{
    fake.cameras = {Camera("Cam")};
    WebCamTexture* texture = MakeCamera("Front");
    LogCapture log;
    texture->Play();
    EXPECT_TRUE(log.Contains("Cannot find webcam device Front."));
    EXPECT_FALSE(texture->IsPlaying());
    // The failed Play leaves the object usable: the new name takes effect at the next Play on the
    // same texture.
    texture->SetDeviceName("Cam");
    texture->Play();
    EXPECT_TRUE(texture->IsPlaying());
    EXPECT_TRUE(texture->IsCaptureRunning());
}

TEST_F(WebCamTextureTest, PlayingCameraFillsTheTextureAndPixelReadsFollowTheCapture)
{
    fake.cameras = {Camera("Cam")};
    WebCamTexture* texture = MakeCamera("Cam", 30, 20);
    texture->Play();
    ASSERT_TRUE(texture->IsCaptureRunning());
    // 30 x 20 is not on the camera's grid of 16 and 12. The capture runs at 32 x 24, the nearest
    // grid size and here also the next one up.
    EXPECT_EQ(texture->GetVideoWidth(), 32);
    EXPECT_EQ(texture->GetVideoHeight(), 24);

    // Queues one new frame of a flat colour; green 51 is read back as 51 / 255 = 0.2.
    fake.states[0].frames = {kSystemVideoFrameNew};
    fake.states[0].red = 255;
    fake.states[0].green = 51;
    fake.states[0].blue = 0;
    // Drops uploads made up to here, so the single one counted below belongs to the frame loop.
    device.subUploads.clear();
    VideoTexture::UpdateAllVideoTextures();
    EXPECT_TRUE(texture->DidUpdateThisFrame());
    EXPECT_EQ(device.subUploads.size(), 1u);
    const ColorRGBA pixel = texture->GetPixel(5, 5);
    EXPECT_FLOAT_EQ(pixel.r, 1.0f);
    EXPECT_FLOAT_EQ(pixel.g, 0.2f);
    EXPECT_FLOAT_EQ(pixel.b, 0.0f);
    EXPECT_FLOAT_EQ(pixel.a, 1.0f);

    // Exactly 32 * 24 * 4 = 3072 bytes, the smallest size accepted; one byte less is refused
    // below.
    std::vector<std::uint8_t> rgba(32 * 24 * 4);
    EXPECT_TRUE(texture->GetPixels32(kTexFormatRGBA32, rgba.data(), rgba.size()));
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[1], 51);
    {
        LogCapture log;
        EXPECT_FALSE(texture->GetPixels32(kTexFormatRGBA32, rgba.data(), rgba.size() - 1));
        EXPECT_TRUE(log.Contains("Buffer is too small to get image data"));
    }
    std::vector<ColorRGBA> block(4);
    EXPECT_TRUE(texture->GetPixels(0, 0, 2, 2, block.data()));
    // The last of the 2 x 2 pixels, which shows that the block was filled to its end.
    EXPECT_FLOAT_EQ(block[3].r, 1.0f);
    EXPECT_TRUE(texture->GetPixels(0, 0, 0, 10, nullptr)) << "an empty block reads nothing";

    // Pause keeps the camera: pixels still read, and Play does not set it up again.
    texture->Pause();
    EXPECT_FLOAT_EQ(texture->GetPixel(5, 5).r, 1.0f);
    texture->Play();
    EXPECT_EQ(fake.states[0].opens, 1);

    // Unlike Pause, Stop gives up both the camera and the pixel buffer, so a later read logs and
    // returns a zero colour.
    texture->Stop();
    LogCapture log;
    const ColorRGBA stopped = texture->GetPixel(5, 5);
    EXPECT_EQ(stopped.r, 0.0f);
    EXPECT_EQ(stopped.a, 0.0f);
    EXPECT_TRUE(log.Contains("Cannot get pixels when webcam is not running"));
    EXPECT_EQ(texture->GetImageBuffer(), nullptr);
    EXPECT_EQ(fake.states[0].stops, 1);
}

TEST_F(WebCamTextureTest, RequestedRateIsTruncatedAndALostCameraStopsTheTextureOnce)
{
    fake.cameras = {Camera("Cam")};
    WebCamTexture* texture = MakeCamera("Cam");
    texture->SetRequestedFPS(29.97f);
    texture->Play();
    // 29.97 is cut to 29 before the division, which gives an interval of 344827; rounding to 30
    // would give 333333.
    EXPECT_EQ(fake.states[0].setInterval, 10000000 / 29);

    // Opening is made to fail as well, so the lost camera cannot come back by being opened again.
    fake.cameras[0].openFails = true;
    fake.states[0].frames = {kSystemVideoFrameLost};
    LogCapture log;
    VideoTexture::UpdateAllVideoTextures();
    // A second walk shows that the error is not logged every frame: UpdateAllVideoTextures passes
    // over a texture that no longer plays.
    VideoTexture::UpdateAllVideoTextures();
    EXPECT_EQ(log.CountContaining("Error capturing camera feed. Maybe the camera has been disconnected?"), 1);
    EXPECT_FALSE(texture->IsPlaying());
    EXPECT_FALSE(texture->IsCaptureRunning());
}

TEST_F(WebCamTextureTest, UnauthorizedUseAndDestructionWhileCapturing)
{
    fake.cameras = {Camera("Cam")};
    WebCamTexture* texture = MakeCamera("Cam");
    // The argument 0 withdraws the authorization; the call without an argument further down
    // restores it.
    ResetUserAuthorizationState(0);
    {
        LogCapture log;
        texture->Play();
        EXPECT_TRUE(log.Contains("Cannot use web cam, since the user has not authorized this!"));
        EXPECT_FALSE(texture->IsPlaying());
        // Play is refused before the camera is touched, not after opening it.
        EXPECT_EQ(fake.states[0].opens, 0);
    }
    ResetUserAuthorizationState();
    texture->Play();
    ASSERT_TRUE(texture->IsCaptureRunning());
    DeleteObject(texture);
    EXPECT_EQ(fake.states[0].stops, 1) << "the camera stops before the buffer goes";
    // The capture manager outlives the texture and must not keep a picture size for the closed
    // camera.
    EXPECT_EQ(GetWebcamCaptureManager()->Width(0), 0);
}
