/*
 * Replaces the capture back end with scripted cameras and records what the code under test does to
 * them. A camera's description and its state share one index: the test fills in both, and an
 * opened device reads the first and updates the second. Devices refer to the entries directly, so
 * neither vector may be resized while a device is open.
 */
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Linux/SystemVideoCapture.h"

// Capture devices described by the test: names, capabilities, a current size, and a script of what
// each frame read answers. Installed for its lifetime; frames are filled with one BGRX pixel value.
struct FakeCameraDescription
{
    std::string name;
    std::vector<SystemVideoCaptureCapability> capabilities;
    int currentWidth = 64;
    int currentHeight = 48;
    bool openFails = false;
    bool startFails = false;
};

struct FakeCameraState
{
    int opens = 0;
    int starts = 0;
    int stops = 0;
    int setWidth = 0;
    int setHeight = 0;
    // -1 both before any SetFormat call and after one that left the rate alone; setWidth tells
    // them apart.
    std::int64_t setInterval = -1;
    // Counts just the reads that were willing to wait, so a test can tell them from polling with a
    // timeout of 0.
    int readsWithTimeout = 0;
    // Answer of the next reads; empty means "no frame".
    std::vector<SystemVideoFrameResult> frames;
    std::uint8_t blue = 10, green = 20, red = 30;
};

class FakeVideoCapture final : public SystemVideoCapture
{
public:
    FakeVideoCapture() { SetSystemVideoCapture(this); }
    // Brings the V4L2 back end back, whichever one was installed before.
    ~FakeVideoCapture() override { SetSystemVideoCapture(nullptr); }

    std::vector<FakeCameraDescription> cameras;
    // Eight default states, not one state holding 8. A test with more cameras must enlarge this
    // before opening them.
    std::vector<FakeCameraState> states{8};
    int listings = 0;

    void ListDevices(std::vector<std::string>& names) override
    {
        ++listings;
        names.clear();
        for (const FakeCameraDescription& camera : cameras)
            names.push_back(camera.name);
    }

    std::unique_ptr<SystemVideoCaptureDevice> Open(int index, std::string& error) override;

private:
    class Device;
};

class FakeVideoCapture::Device final : public SystemVideoCaptureDevice
{
public:
    Device(const FakeCameraDescription& camera, FakeCameraState& state) : m_Camera(camera), m_State(state)
    {
        m_Width = camera.currentWidth;
        m_Height = camera.currentHeight;
    }
    // Counts destroyed devices; calls to Stop leave no trace in the state.
    ~Device() override { ++m_State.stops; }
    void GetCapabilities(std::vector<SystemVideoCaptureCapability>& capabilities) override
    {
        capabilities = m_Camera.capabilities;
    }
    bool GetCurrentFormat(int& width, int& height) override
    {
        width = m_Width;
        height = m_Height;
        return true;
    }
    bool SetFormat(int width, int height, std::uint32_t, std::int64_t frameInterval) override
    {
        // Any size is accepted and becomes the current one, so GetCurrentFormat reports it
        // afterwards.
        m_Width = m_State.setWidth = width;
        m_Height = m_State.setHeight = height;
        m_State.setInterval = frameInterval;
        return true;
    }
    bool Start() override
    {
        ++m_State.starts;
        return !m_Camera.startFails;
    }
    SystemVideoFrameResult ReadFrame(std::uint8_t* pixels, std::size_t size, int timeoutMs) override
    {
        if (timeoutMs > 0)
            ++m_State.readsWithTimeout;
        if (m_State.frames.empty())
            return kSystemVideoFrameNone;
        const SystemVideoFrameResult result = m_State.frames.front();
        // Each read uses up one scripted answer; once the script is empty, reads report no frame.
        m_State.frames.erase(m_State.frames.begin());
        if (result == kSystemVideoFrameNew)
            for (std::size_t i = 0; i + 3 < size; i += 4)
            {
                pixels[i] = m_State.blue;
                pixels[i + 1] = m_State.green;
                pixels[i + 2] = m_State.red;
                pixels[i + 3] = 0;
            }
        return result;
    }
    void Stop() override {}

private:
    const FakeCameraDescription& m_Camera;
    FakeCameraState& m_State;
    int m_Width = 0;
    int m_Height = 0;
};

// Defined after Device because make_unique needs the complete class. A refused open is not counted
// in opens.
inline std::unique_ptr<SystemVideoCaptureDevice> FakeVideoCapture::Open(int index, std::string& error)
{
    if (index < 0 || index >= int(cameras.size()) || cameras[index].openFails)
    {
        error = "fake camera cannot open";
        return nullptr;
    }
    ++states[index].opens;
    return std::make_unique<Device>(cameras[index], states[index]);
}
