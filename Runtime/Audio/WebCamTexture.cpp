/*
 * Shows a camera's picture in a texture by driving one process-wide capture manager. Play opens
 * the device through Start, UpdateVideoTexture then copies each new frame into the pixel buffer
 * and uploads it, and Stop closes the device and frees the buffer. Cameras are addressed by their
 * position in the list that GetDevices builds, so names are turned into numbers there. The class
 * callbacks must bracket all camera use, and code that needs the manager checks it for null first.
 * A separate registry holds devices made by factories, and the pixel readers work only while
 * capture runs.
 */
#include "Runtime/Audio/WebCamTexture.h"

#include <cstring>
#include <new>

#include "Platform/Windows/WebcamCapture.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Player/UserAuthorization.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Number of cameras at the last listing, shared by all textures. Zero also means "not listed yet",
// so GetDevices asks the system again each time until a camera turns up.
int gCachedDeviceCount = 0;

struct RegisteredDevice
{
    EngineString name;
    bool frontFacing;
    WebCamTexture::Factory factory;
};
std::vector<RegisteredDevice> gRegisteredDevices;

// Sizes are compared first, so memcmp reads no further than both strings reach, and two empty
// names match without a memcmp call.
bool SameName(const EngineString& a, const EngineString& b)
{
    return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.c_str(), b.c_str(), a.size()) == 0);
}

bool ListHolds(const std::vector<WebCamDeviceEntry>& devices, const EngineString& name)
{
    for (const WebCamDeviceEntry& entry : devices)
        if (SameName(entry.name, name))
            return true;
    return false;
}
} // namespace

WebCamTexture::WebCamTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode) {}

WebCamTexture::~WebCamTexture()
{
    // The camera must stop delivering before the buffer it writes into goes away.
    if (m_Capturing && GetWebcamCaptureManager() != nullptr)
        GetWebcamCaptureManager()->StopDevice(m_DeviceNumber);
    m_Capturing = false;
}

void WebCamTexture::InitializeClass()
{
    // Raw labelled memory plus placement new, which is why CleanupClass calls the destructor by
    // hand and frees with the same label. A failed allocation leaves a null manager.
    void* memory = MORVO_MALLOC(kMemWebCam, sizeof(WebcamCaptureManager));
    SetWebcamCaptureManager(memory != nullptr ? new (memory) WebcamCaptureManager() : nullptr);
    gCachedDeviceCount = 0;
}

void WebCamTexture::CleanupClass()
{
    WebcamCaptureManager* manager = GetWebcamCaptureManager();
    if (manager != nullptr)
    {
        manager->~WebcamCaptureManager();
        MORVO_FREE(kMemWebCam, manager);
    }
    // Clearing the pointer lets a texture destroyed or stopped after this skip its StopDevice
    // call.
    SetWebcamCaptureManager(nullptr);
}

void WebCamTexture::GetDevices(std::vector<WebCamDeviceEntry>& devices, bool refresh)
{
    devices.clear();
    // Without a manager (its allocation failed at start) there is no camera to offer.
    WebcamCaptureManager* manager = GetWebcamCaptureManager();
    if (manager == nullptr)
        return;
    if (refresh || gCachedDeviceCount == 0)
        gCachedDeviceCount = manager->ListDevices();
    // Exactly one entry is added per device number, in order, so an index in this list is also the
    // device number the manager expects. Dropping or sorting entries here would make
    // FindDeviceIndex open the wrong camera.
    for (int number = 0; number < gCachedDeviceCount; ++number)
    {
        WebCamDeviceEntry entry;
        entry.name = manager->DeviceName(number);
        entry.flags = 1;
        // The suffixes add up because each try extends the name already changed. Three cameras
        // called "Cam" become "Cam", "Cam 1" and "Cam 1 2": the third finds "Cam" taken, then "Cam
        // 1", then a free name.
        for (int attempt = 1; ListHolds(devices, entry.name); ++attempt)
            entry.name += FormatString(" %d", attempt);
        devices.push_back(entry);
    }
}

int WebCamTexture::FindDeviceIndex(const EngineString& name)
{
    std::vector<WebCamDeviceEntry> devices;
    GetDevices(devices, false);
    // An empty name asks for the default camera, which is number 0. A failed search logs an error
    // and gives -1.
    if (name.empty())
    {
        if (!devices.empty())
            return 0;
        ErrorString("No available webcams are found. Either there is no webcam connected, or they are all in use by "
                    "other applications (like Skype).");
        return -1;
    }
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (SameName(devices[i].name, name))
            return int(i);
    ErrorString(EngineString("Cannot find webcam device ") + name + ".");
    return -1;
}

void WebCamTexture::Start()
{
    if ((GetUserAuthorizationState().grantedModes & kUserAuthorizationWebCam) == 0)
    {
        ErrorString("Cannot use web cam, since the user has not authorized this!");
        return;
    }
    // Set before the lookup, so a later Stop takes its release branch even if no camera was
    // opened.
    m_HasDeviceNumber = true;
    m_DeviceNumber = FindDeviceIndex(m_DeviceName);
    WebcamCaptureManager* manager = GetWebcamCaptureManager();
    if (m_DeviceNumber == -1 || manager == nullptr)
        return;
    m_Capturing = false;
    // A rate of zero or less leaves the manager's own rate in place. The fraction is cut off:
    // 29.97 is passed as 29.
    if (m_RequestedFPS > 0.0f)
        manager->SetIdealFrameRate(m_DeviceNumber, int(m_RequestedFPS));
    if (manager->SetupDevice(m_DeviceNumber, m_RequestedWidth, m_RequestedHeight))
    {
        m_Capturing = true;
        // The buffer takes the size the manager reports after setup, which need not be the
        // requested one.
        InitVideoMemory(manager->Width(m_DeviceNumber), manager->Height(m_DeviceNumber));
    }
    else
    {
        m_Capturing = false;
        m_DeviceNumber = -1;
    }
}

void WebCamTexture::Play()
{
    // Play on a running camera skips Start, so the device is not set up twice. A failed Start
    // leaves m_IsPlaying as it was.
    if (!m_Capturing)
        Start();
    if (!m_Capturing)
        return;
    m_IsPlaying = true;
}

void WebCamTexture::Stop()
{
    if (m_HasDeviceNumber)
    {
        if (GetWebcamCaptureManager() != nullptr)
            GetWebcamCaptureManager()->StopDevice(m_DeviceNumber);
        m_Capturing = false;
        ReleaseVideoMemory();
    }
    m_IsPlaying = false;
}

void WebCamTexture::UpdateVideoTexture()
{
    WebcamCaptureManager* manager = GetWebcamCaptureManager();
    if (!m_Capturing || manager == nullptr)
        return;
    const int state = manager->IsFrameNew(m_DeviceNumber);
    if (state == 0)
        return;
    // Stop clears m_Capturing, so a lost camera is reported once and not on every frame.
    if (state == -1)
    {
        ErrorString("Error capturing camera feed. Maybe the camera has been disconnected?");
        Stop();
        return;
    }
    // The last argument is the row length in bytes, at four bytes a pixel. The upload happens only
    // if the copy succeeded.
    if (m_ImageBuffer != nullptr &&
        manager->GetPixels(m_DeviceNumber, reinterpret_cast<std::uint8_t*>(m_ImageBuffer), m_BufferWidth * 4))
        UploadTextureData();
}

EngineString WebCamTexture::GetDeviceName() const
{
    if (!m_DeviceName.empty())
        return m_DeviceName;
    std::vector<WebCamDeviceEntry> devices;
    GetDevices(devices, false);
    if (!devices.empty())
        return devices[0].name;
    return EngineString("no camera available.");
}

void WebCamTexture::RegisterDevice(const EngineString& name, bool frontFacing, Factory factory)
{
    // Duplicate names are accepted here; the lookups below use the first match.
    gRegisteredDevices.push_back({name, frontFacing, factory});
}

void WebCamTexture::ClearRegisteredDevices()
{
    gRegisteredDevices.clear();
}

bool WebCamTexture::IsRegisteredDevice(const EngineString& name)
{
    for (const RegisteredDevice& device : gRegisteredDevices)
        if (SameName(device.name, name))
            return true;
    return false;
}

WebCamTexture* WebCamTexture::CreateForRegisteredDevice(const EngineString& name)
{
    for (const RegisteredDevice& device : gRegisteredDevices)
        if (SameName(device.name, name))
            return device.factory != nullptr ? device.factory() : nullptr;
    return nullptr;
}

void WebCamTexture::AppendRegisteredDevices(std::vector<WebCamDeviceEntry>& devices)
{
    // The list grows while it is checked, so a name held by a camera or an earlier registered
    // device is not added again.
    for (const RegisteredDevice& device : gRegisteredDevices)
        if (!ListHolds(devices, device.name))
            devices.push_back({device.name, device.frontFacing ? 1 : 0});
}

bool WebCamTexture::CanReadPixels() const
{
    if (m_Capturing && m_ImageBuffer != nullptr)
        return true;
    ErrorString("Cannot get pixels when webcam is not running");
    return false;
}

ColorRGBA WebCamTexture::GetPixel(int x, int y) const
{
    if (!CanReadPixels())
        return ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    const ColorRGBA8 pixel = GetImagePixel(reinterpret_cast<const std::uint8_t*>(m_ImageBuffer), m_BufferWidth,
                                           m_BufferHeight, kTexFormatARGB32, GetWrapMode(), x, y);
    return ColorRGBA(pixel.r / 255.0f, pixel.g / 255.0f, pixel.b / 255.0f, pixel.a / 255.0f);
}

bool WebCamTexture::GetPixels(int x, int y, int blockWidth, int blockHeight, ColorRGBA* destination) const
{
    // An empty block succeeds even when the camera is not running, and logs nothing.
    if (blockWidth == 0 || blockHeight == 0)
        return true;
    if (!CanReadPixels())
        return false;
    return GetImagePixels(reinterpret_cast<const std::uint8_t*>(m_ImageBuffer), m_BufferWidth, m_BufferHeight,
                          kTexFormatARGB32, x, y, blockWidth, blockHeight, destination);
}

bool WebCamTexture::GetPixels32(int destinationFormat, void* destination, std::size_t destinationSize) const
{
    if (!CanReadPixels())
        return false;
    const int width = m_VideoWidth;
    const int height = m_VideoHeight;
    // The size check uses 64-bit arithmetic. With rows of 2560 bytes and a height of 480, the
    // destination must hold at least 1228800 bytes.
    const std::int64_t rowBytes = GetRowBytes(width, TextureFormat(destinationFormat));
    if (destination == nullptr || rowBytes <= 0 || std::int64_t(destinationSize) < rowBytes * height)
    {
        ErrorString("Buffer is too small to get image data");
        return false;
    }
    // The source row length comes from the buffer width, not the video width, so any extra pixels
    // at the end of a buffer row are stepped over.
    ImageReference source(width, height, m_BufferWidth * 4, kTexFormatARGB32, m_ImageBuffer);
    ImageReference target(width, height, int(rowBytes), TextureFormat(destinationFormat), destination);
    BlitImage(target, source, 0);
    return true;
}
