/*
 * Runs up to kMaxDevices webcams, each in a slot of m_Devices that owns its stream and one frame
 * buffer. SetupDevice counts the devices and hands over to BuildDevice, which opens the stream,
 * picks the nearest supported size, allocates the buffer and starts capture. After that IsFrameNew
 * polls into the buffer and GetPixels copies it out, and both share the newFrame flag. IsFrameNew
 * also watches for silent or lost devices and restarts them by tearing the slot down and setting
 * it up again.
 */
#include "Platform/Windows/WebcamCapture.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

namespace
{
// Only the pointer is kept here: nothing in the getter or setter creates or deletes a manager.
WebcamCaptureManager* gWebcamCaptureManager = nullptr;

struct AxisChoice
{
    // The reachable value nearest to the request, with exact set only when it equals the request.
    int closest = 0;
    bool exact = false;
};

// The value of min, min + step, ... (not past max) closest to `wanted`; the lower one on ties.
// Computed rather than walked, so a device that reports a huge range with a step of 1 costs nothing.
AxisChoice ClosestOnAxis(int minimum, int maximum, int step, int wanted)
{
    AxisChoice choice;
    // A reversed range has no steps to choose from, so it answers its minimum and never counts as
    // exact.
    if (maximum < minimum)
    {
        choice.closest = minimum;
        return choice;
    }
    // The highest value the steps really reach, which may lie below the maximum: 160 to 650 in
    // steps of 160 ends at 640. The step must be positive, which the caller checks, and 64 bits
    // keep the subtraction from overflowing.
    const std::int64_t last = minimum + (std::int64_t(maximum) - minimum) / step * step;
    if (wanted <= minimum)
        choice.closest = minimum;
    else if (wanted >= last)
        choice.closest = int(last);
    else
    {
        // For 470 on 120 to 480 in steps of 120, below is 360 and above is 480. The distances are
        // 110 and 10, so 480 wins.
        const std::int64_t below = minimum + (std::int64_t(wanted) - minimum) / step * step;
        const std::int64_t above = below + step;
        choice.closest = int(wanted - below <= above - wanted ? below : above);
    }
    choice.exact = choice.closest == wanted;
    return choice;
}

void ClampInterval(const SystemVideoCaptureCapability& capability, std::int64_t& interval)
{
    // -1 stands for no requested rate and must survive, or the limits would turn it into a real
    // interval.
    if (interval == -1)
        return;
    if (interval < capability.minFrameInterval)
        interval = capability.minFrameInterval;
    else if (interval > capability.maxFrameInterval)
        interval = capability.maxFrameInterval;
}

void LogSetupError(const char* message)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError);
}
} // namespace

// Returns at once on an exact match of both axes. Otherwise it keeps the capability with the
// smallest sum of width and height differences, the earlier one on a tie. The interval is adjusted
// in place to the limits of a chosen capability.
bool FindClosestCaptureSize(const std::vector<SystemVideoCaptureCapability>& capabilities, int width, int height,
                            std::int64_t& frameInterval, WebcamSizeChoice& choice)
{
    bool found = false;
    std::int64_t bestDistance = std::int64_t(9999999) * 2;
    for (const SystemVideoCaptureCapability& capability : capabilities)
    {
        // No size was asked for, so the first capability's largest size is taken. This needs no
        // steps and therefore comes before the granularity check.
        if (width == 0 && height == 0)
        {
            choice = {capability.maxWidth, capability.maxHeight, capability.subtype};
            ClampInterval(capability, frameInterval);
            return true;
        }
        // A step of zero would be a division by zero in ClosestOnAxis.
        if (capability.widthGranularity <= 0 || capability.heightGranularity <= 0)
            continue;
        const AxisChoice x = ClosestOnAxis(capability.minWidth, capability.maxWidth, capability.widthGranularity, width);
        const AxisChoice y =
            ClosestOnAxis(capability.minHeight, capability.maxHeight, capability.heightGranularity, height);
        if (x.exact && y.exact)
        {
            choice = {width, height, capability.subtype};
            ClampInterval(capability, frameInterval);
            return true;
        }
        const std::int64_t distance = std::llabs(std::int64_t(height) - y.closest) + std::llabs(std::int64_t(width) - x.closest);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            choice = {x.closest, y.closest, capability.subtype};
            ClampInterval(capability, frameInterval);
            found = true;
        }
    }
    return found;
}

WebcamCaptureManager::WebcamCaptureManager() = default;

WebcamCaptureManager::~WebcamCaptureManager()
{
    for (WebcamDevice& device : m_Devices)
        TearDown(device);
}

int WebcamCaptureManager::ListDevices()
{
    std::vector<std::string> names;
    GetSystemVideoCapture().ListDevices(names);
    m_DeviceCount = 0;
    for (const std::string& name : names)
    {
        if (m_DeviceCount == kMaxDevices)
            break;
        // The terminator goes at index length, so a name row needs one character more than
        // kMaxNameLength.
        const std::size_t length = name.size() < std::size_t(kMaxNameLength) ? name.size() : std::size_t(kMaxNameLength);
        std::memcpy(m_Names[m_DeviceCount], name.data(), length);
        m_Names[m_DeviceCount][length] = '\0';
        ++m_DeviceCount;
    }
    return m_DeviceCount;
}

// The pointer leads into the manager's own storage, and the next ListDevices can overwrite the
// text behind it.
const char* WebcamCaptureManager::DeviceName(int number) const
{
    if (number < 0 || number >= kMaxDevices)
        return nullptr;
    return m_Names[number];
}

// Asks the system afresh and caps the answer at the number of slots, without touching the stored
// names or m_DeviceCount.
int WebcamCaptureManager::DeviceCount()
{
    std::vector<std::string> names;
    GetSystemVideoCapture().ListDevices(names);
    return int(names.size() < std::size_t(kMaxDevices) ? names.size() : std::size_t(kMaxDevices));
}

void WebcamCaptureManager::SetIdealFrameRate(int number, int framesPerSecond)
{
    if (number < 0 || number >= kMaxDevices || m_Devices[number].ready || framesPerSecond <= 0)
        return;
    // Intervals count ten million units to the second, so 30 frames per second become 333333.
    // BuildDevice reads the value, which is why a ready device ignores the call.
    m_Devices[number].frameInterval = 10000000 / framesPerSecond;
}

bool WebcamCaptureManager::SetupDevice(int number, int width, int height)
{
    if (number < 0 || number >= kMaxDevices || m_Devices[number].ready)
        return false;
    WebcamDevice& device = m_Devices[number];
    // The request is kept as it was asked, not as it was granted, so that a restart can search
    // again with the same numbers.
    device.requestedWidth = width;
    device.requestedHeight = height;
    device.tryRequestedSize = true;
    // Counting again here notices devices that came or went since the last listing, and IsFrameNew
    // later checks against this count.
    m_DeviceCount = DeviceCount();
    if (number > m_DeviceCount - 1)
    {
        LogSetupError(FormatString("Device %d not found - you have %d devices available", number, m_DeviceCount).c_str());
        return false;
    }
    return BuildDevice(device, number);
}

bool WebcamCaptureManager::BuildDevice(WebcamDevice& device, int number)
{
    device.deviceNumber = number;
    device.setupBegun = true;
    std::string reason;
    device.stream = GetSystemVideoCapture().Open(number, reason);
    const char* failure = nullptr;
    // The format the device already has is read first, because it is the fallback when no
    // requested size can be applied.
    int currentWidth = 0, currentHeight = 0;
    if (device.stream == nullptr)
        failure = "ERROR - Could not find specified video device";
    else if (!device.stream->GetCurrentFormat(currentWidth, currentHeight))
        failure = "Couldn't getFormat for pAmMediaType!";
    if (failure == nullptr && device.tryRequestedSize)
    {
        std::vector<SystemVideoCaptureCapability> capabilities;
        device.stream->GetCapabilities(capabilities);
        // The search clamps a copy, so the slot keeps the rate that was asked for and a restart
        // starts from it.
        std::int64_t interval = device.frameInterval;
        WebcamSizeChoice choice;
        // The size is recorded only once the device has accepted the format. If either step fails,
        // sizeSet stays false and the fallback below takes over.
        if (FindClosestCaptureSize(capabilities, device.requestedWidth, device.requestedHeight, interval, choice) &&
            device.stream->SetFormat(choice.width, choice.height, choice.subtype, interval))
            SetVideoSize(device, choice.width, choice.height);
    }
    if (failure == nullptr && !device.sizeSet)
    {
        if (device.frameInterval != -1)
            device.stream->SetFormat(currentWidth, currentHeight, 0, device.frameInterval);
        SetVideoSize(device, currentWidth, currentHeight);
    }
    if (failure == nullptr && !device.stream->Start())
        failure = "Could not start graph";
    if (failure != nullptr)
    {
        LogSetupError(failure);
        // Resets the whole slot that device refers to, including the kept request, so the slot can
        // be set up afresh afterwards.
        StopDevice(number);
        return false;
    }
    // Set last, so no other method reads frames or sizes from a half-built device.
    device.ready = true;
    return true;
}

void WebcamCaptureManager::SetVideoSize(WebcamDevice& device, int width, int height)
{
    // ReadFrame is given the buffer and videoSize together, so the size stays fixed until the slot
    // is reset.
    if (device.sizeSet)
    {
        LogSetupError("Error camera size should not be set more than once");
        return;
    }
    device.videoWidth = width;
    device.videoHeight = height;
    // Four bytes per pixel, so 640 by 480 needs 1228800 bytes.
    device.videoSize = std::size_t(width) * std::size_t(height) * 4;
    device.frame.assign(device.videoSize, 0);
    device.newFrame = false;
    device.sizeSet = true;
}

WebcamDevice* WebcamCaptureManager::ReadyDevice(int number)
{
    if (number < 0 || number >= kMaxDevices || !m_Devices[number].ready)
        return nullptr;
    return &m_Devices[number];
}

// Answers 1 while a frame is waiting to be taken, 0 when there is none or a restart succeeded, and
// -1 when a restart failed.
int WebcamCaptureManager::IsFrameNew(int number)
{
    WebcamDevice* device = number < m_DeviceCount ? ReadyDevice(number) : nullptr;
    if (device == nullptr)
        return 0;
    bool lost = false;
    // A frame not yet fetched by GetPixels is not overwritten. The timeout of 0 keeps the query
    // from waiting.
    if (!device->newFrame)
    {
        const SystemVideoFrameResult result = device->stream->ReadFrame(device->frame.data(), device->videoSize, 0);
        if (result == kSystemVideoFrameNew)
        {
            device->newFrame = true;
            device->freezeCounter = 1;
        }
        lost = result == kSystemVideoFrameLost;
    }
    const bool isNew = device->newFrame;
    // A device that reports itself gone is treated as stalled at once rather than after the
    // silent stretch.
    const bool stalled =
        lost || (device->framesRunning > kWarmUpQueries && device->freezeCounter > device->framesBeforeReconnect);
    // Both counters advance per query, not per unit of time. A new frame sets freezeCounter back
    // to 1, while framesRunning keeps growing until the slot is reset.
    ++device->freezeCounter;
    ++device->framesRunning;
    if (stalled && device->autoReconnect)
    {
        // The restart replaces the slot and its buffer, so even a frame that was waiting is gone
        // and 0 is the answer after success.
        if (!RestartDevice(number))
            return -1;
        return 0;
    }
    return isNew ? 1 : 0;
}

bool WebcamCaptureManager::GetPixels(int number, std::uint8_t* destination, int strideBytes)
{
    WebcamDevice* device = ReadyDevice(number);
    // A stride below the row length would make the rows overlap, while a longer one leaves the
    // extra bytes untouched.
    if (device == nullptr || destination == nullptr || strideBytes < device->videoWidth * 4)
        return false;
    if (!device->newFrame)
    {
        // With nothing held, this waits up to kFrameWaitMs for a frame, and leaves the destination
        // as it was if none arrives.
        if (device->stream->ReadFrame(device->frame.data(), device->videoSize, kFrameWaitMs) != kSystemVideoFrameNew)
            return false;
        device->freezeCounter = 1;
    }
    const std::uint8_t* source = device->frame.data();
    for (int y = 0; y < device->videoHeight; ++y)
    {
        std::uint8_t* row = destination + std::size_t(y) * std::size_t(strideBytes);
        for (int x = 0; x < device->videoWidth; ++x, source += 4)
        {
            // The first three source bytes are stored in reverse order one byte further on, so 10,
            // 20, 30 become 30, 20, 10 at offsets 1 to 3. Offset 0 keeps what the caller had
            // there.
            row[x * 4 + 1] = source[2];
            row[x * 4 + 2] = source[1];
            row[x * 4 + 3] = source[0];
        }
    }
    // The frame counts as taken, so the next call needs another one from the device.
    device->newFrame = false;
    return true;
}

int WebcamCaptureManager::Width(int number) const
{
    const WebcamDevice* device = GetDevice(number);
    return device != nullptr && device->ready ? device->videoWidth : 0;
}

int WebcamCaptureManager::Height(int number) const
{
    const WebcamDevice* device = GetDevice(number);
    return device != nullptr && device->ready ? device->videoHeight : 0;
}

// Stops the stream before releasing it and frees the buffer. The other fields stay as they are, so
// StopDevice has to reset them.
void WebcamCaptureManager::TearDown(WebcamDevice& device)
{
    if (device.stream != nullptr)
        device.stream->Stop();
    device.stream.reset();
    device.frame.clear();
    // Clearing alone would keep the memory allocated.
    device.frame.shrink_to_fit();
}

void WebcamCaptureManager::StopDevice(int number)
{
    if (number < 0 || number >= kMaxDevices)
        return;
    TearDown(m_Devices[number]);
    m_Devices[number] = WebcamDevice();
}

bool WebcamCaptureManager::RestartDevice(int number)
{
    WebcamDevice* device = ReadyDevice(number);
    if (device == nullptr)
        return false;
    // StopDevice wipes the slot, so everything that must survive the restart is copied out first.
    const int width = device->requestedWidth;
    const int height = device->requestedHeight;
    const bool autoReconnect = device->autoReconnect;
    const std::int64_t frameInterval = device->frameInterval;
    const int framesBeforeReconnect = device->framesBeforeReconnect;
    StopDevice(number);
    // The interval goes back before setup, because BuildDevice passes it to the device.
    m_Devices[number].frameInterval = frameInterval;
    const bool ok = SetupDevice(number, width, height);
    // These two go back after setup, because a failed one resets the slot again and would lose
    // them.
    m_Devices[number].autoReconnect = autoReconnect;
    m_Devices[number].framesBeforeReconnect = framesBeforeReconnect;
    return ok;
}

// Unlike ReadyDevice, this also returns slots that are not set up, so callers have to check ready
// themselves.
const WebcamDevice* WebcamCaptureManager::GetDevice(int number) const
{
    if (number < 0 || number >= kMaxDevices)
        return nullptr;
    return &m_Devices[number];
}

WebcamCaptureManager* GetWebcamCaptureManager()
{
    return gWebcamCaptureManager;
}

// The manager stays owned by the caller, who should pass null before destroying it.
void SetWebcamCaptureManager(WebcamCaptureManager* manager)
{
    gWebcamCaptureManager = manager;
}
