#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Video capture devices behind one small interface: the real one reads V4L2 devices through
// libv4l2 (which converts the camera's own formats), tests put a fake in its place. Frames are
// handed over as 4-byte pixels in the order blue, green, red, unused. Main thread only.

// One size range a device offers for one pixel format; a fixed size has min == max and
// granularity 1. Frame intervals are in 100-nanosecond units.
struct SystemVideoCaptureCapability
{
    int minWidth = 0;
    int maxWidth = 0;
    int widthGranularity = 1;
    int minHeight = 0;
    int maxHeight = 0;
    int heightGranularity = 1;
    std::int64_t minFrameInterval = 0;
    std::int64_t maxFrameInterval = 0;
    std::uint32_t subtype = 0;
};

enum SystemVideoFrameResult
{
    kSystemVideoFrameLost = -1,
    kSystemVideoFrameNone = 0,
    kSystemVideoFrameNew = 1,
};

class SystemVideoCaptureDevice
{
public:
    virtual ~SystemVideoCaptureDevice() = default;
    virtual void GetCapabilities(std::vector<SystemVideoCaptureCapability>& capabilities) = 0;
    // The size the device delivers now; false when it cannot say.
    virtual bool GetCurrentFormat(int& width, int& height) = 0;
    // frameInterval -1 leaves the device's rate.
    virtual bool SetFormat(int width, int height, std::uint32_t subtype, std::int64_t frameInterval) = 0;
    virtual bool Start() = 0;
    // Waits up to timeoutMs for a frame of exactly width x height x 4 bytes and copies the newest
    // one into `pixels`. A device that went away answers kSystemVideoFrameLost.
    virtual SystemVideoFrameResult ReadFrame(std::uint8_t* pixels, std::size_t size, int timeoutMs) = 0;
    virtual void Stop() = 0;
};

class SystemVideoCapture
{
public:
    virtual ~SystemVideoCapture() = default;
    // The names of the capture devices present now, in the system's order.
    virtual void ListDevices(std::vector<std::string>& names) = 0;
    // Opens the device at that place of the list; null with a reason when it cannot.
    virtual std::unique_ptr<SystemVideoCaptureDevice> Open(int index, std::string& error) = 0;
};

// The V4L2 back end unless a test put another in place.
SystemVideoCapture& GetSystemVideoCapture();
// Null brings the V4L2 back end back. The caller keeps ownership.
void SetSystemVideoCapture(SystemVideoCapture* capture);
