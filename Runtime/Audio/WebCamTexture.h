#pragma once

#include <vector>

#include "Runtime/Audio/VideoTexture.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Strings/EngineString.h"

class WebcamCaptureManager;

// One camera as scripts see it in the device list.
struct WebCamDeviceEntry
{
    EngineString name;
    int flags = 0; // bit 0: front facing
};

// A texture that shows a camera's picture (class 158). Made only at run time; nothing of it is
// stored beyond its name. Play opens the camera through the process's capture manager, the frame
// loop copies each new frame into the pixel buffer, Stop closes the camera and frees the buffer.
class WebCamTexture : public VideoTexture
{
public:
    WebCamTexture(MemoryLabel label, ObjectCreationMode mode);
    ~WebCamTexture() override;

    int GetClassIDVirtual() const override { return ClassID::WebCamTexture; }
    static constexpr int kClassID = ClassID::WebCamTexture;

    // Class callbacks: the capture manager lives from engine start to shut-down.
    static void InitializeClass();
    static void CleanupClass();

    void UpdateVideoTexture() override;
    void Play() override;
    void Stop() override;
    virtual bool IsCaptureRunning() const { return m_Capturing; }

    // Fills `devices` with the cameras (listed again from the system when asked or when none were
    // found before); names repeated in the list get " 1", " 2" ... appended.
    static void GetDevices(std::vector<WebCamDeviceEntry>& devices, bool refresh);
    static int FindDeviceIndex(const EngineString& name);
    // Registered capture devices of other kinds; the registry starts empty.
    typedef WebCamTexture* (*Factory)();
    static void RegisterDevice(const EngineString& name, bool frontFacing, Factory factory);
    static void ClearRegisteredDevices();
    static bool IsRegisteredDevice(const EngineString& name);
    static WebCamTexture* CreateForRegisteredDevice(const EngineString& name);
    static void AppendRegisteredDevices(std::vector<WebCamDeviceEntry>& devices);

    EngineString GetDeviceName() const;
    void SetDeviceName(const EngineString& name) { m_DeviceName = name; }
    int GetRequestedWidth() const { return m_RequestedWidth; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    float GetRequestedFPS() const { return m_RequestedFPS; }
    void SetRequestedWidth(int width) { m_RequestedWidth = width; }
    void SetRequestedHeight(int height) { m_RequestedHeight = height; }
    void SetRequestedFPS(float fps) { m_RequestedFPS = fps; }
    int GetDeviceNumber() const { return m_DeviceNumber; }

    bool CanReadPixels() const;
    ColorRGBA GetPixel(int x, int y) const;
    bool GetPixels(int x, int y, int blockWidth, int blockHeight, ColorRGBA* destination) const;
    bool GetPixels32(int destinationFormat, void* destination, std::size_t destinationSize) const;

private:
    void Start();

    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    float m_RequestedFPS = 0.0f;
    EngineString m_DeviceName;
    bool m_Capturing = false;
    int m_DeviceNumber = -1;
    bool m_HasDeviceNumber = false;
};
