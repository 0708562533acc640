#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Linux/SystemVideoCapture.h"

// The process's one camera manager: lists the capture devices, sets a device up at a size and rate
// close to what was asked, and hands over its newest frame on request. Frames are polled from the
// system layer on the calling (main) thread, so no lock guards them.

// The size a device is set to for a request of w x h: 0 x 0 takes the first capability's largest
// size, an exact size of some capability wins, else the smallest sum of distances. `frameInterval`
// is held inside the chosen capability's range unless it is -1 (no rate asked for).
struct WebcamSizeChoice
{
    int width = 0;
    int height = 0;
    std::uint32_t subtype = 0;
};
bool FindClosestCaptureSize(const std::vector<SystemVideoCaptureCapability>& capabilities, int width, int height,
                            std::int64_t& frameInterval, WebcamSizeChoice& choice);

struct WebcamDevice
{
    int deviceNumber = -1;
    bool ready = false;
    bool setupBegun = false;
    bool tryRequestedSize = false;
    bool sizeSet = false;
    bool autoReconnect = true;
    int framesBeforeReconnect = 60;
    int framesRunning = 0;
    int requestedWidth = 0;
    int requestedHeight = 0;
    std::int64_t frameInterval = -1;
    int videoWidth = 0;
    int videoHeight = 0;
    std::size_t videoSize = 0;
    // The newest frame taken from the device (blue, green, red, unused) and whether it waits.
    std::vector<std::uint8_t> frame;
    bool newFrame = false;
    int freezeCounter = 0;
    std::unique_ptr<SystemVideoCaptureDevice> stream;
};

class WebcamCaptureManager
{
public:
    static constexpr int kMaxDevices = 20;
    static constexpr int kMaxNameLength = 253;
    static constexpr int kFrameWaitMs = 1000;
    // Queries a device answers before a silent stretch counts as a stall.
    static constexpr int kWarmUpQueries = 400;

    WebcamCaptureManager();
    ~WebcamCaptureManager();
    WebcamCaptureManager(const WebcamCaptureManager&) = delete;
    WebcamCaptureManager& operator=(const WebcamCaptureManager&) = delete;

    int ListDevices();
    const char* DeviceName(int number) const;
    int DeviceCount();
    void SetIdealFrameRate(int number, int framesPerSecond);
    bool SetupDevice(int number, int width, int height);
    // 1 a new frame, 0 none, -1 the device stalled and could not be restarted.
    int IsFrameNew(int number);
    // Writes red, green and blue into bytes 1..3 of each 4-byte destination pixel; alpha is left.
    bool GetPixels(int number, std::uint8_t* destination, int strideBytes);
    int Width(int number) const;
    int Height(int number) const;
    void StopDevice(int number);
    bool RestartDevice(int number);

    const WebcamDevice* GetDevice(int number) const;

private:
    bool BuildDevice(WebcamDevice& device, int number);
    void SetVideoSize(WebcamDevice& device, int width, int height);
    void TearDown(WebcamDevice& device);
    WebcamDevice* ReadyDevice(int number);

    int m_DeviceCount = 0;
    WebcamDevice m_Devices[kMaxDevices];
    char m_Names[kMaxDevices][kMaxNameLength + 2] = {};
};

// The manager the webcam texture class made at engine start; null before and after.
WebcamCaptureManager* GetWebcamCaptureManager();
void SetWebcamCaptureManager(WebcamCaptureManager* manager);
