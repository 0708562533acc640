#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D9.h"

// A recorded Direct3D 9 device presenting to a made-up 800x600 window; the device events sent to
// plugins are kept as "event N".
struct D3D9DeviceFixture : ::testing::Test
{
    D3D9Recorder recorder;
    GfxDevice* device = nullptr;
    static std::vector<std::string>& Events()
    {
        static std::vector<std::string> events;
        return events;
    }

    D3D9DeviceFixture()
    {
        gGraphicsCaps.videoMemoryMB = 1024.0f;
        gGraphicsCaps.hasMultiSample = true;
        Events().clear();
        SetD3D9DeviceEventSink([](void* native, int kind, int event) {
            Events().push_back("event " + std::to_string(event) + " kind " + std::to_string(kind) +
                               (native != nullptr ? " device" : " null"));
        });
        SetD3D9WindowQuery([](void** window, int* width, int* height) {
            static int windowObject;
            *window = &windowObject;
            *width = 800;
            *height = 600;
        });
    }
    ~D3D9DeviceFixture() override
    {
        Destroy();
        SetD3D9DeviceEventSink(nullptr);
        SetD3D9WindowQuery(nullptr);
        gGraphicsCaps.ResetToStartValues();
    }
    bool Create()
    {
        device = CreateD3D9GfxDevice(false);
        return device != nullptr;
    }
    void Destroy()
    {
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        device = nullptr;
    }
    D3D9GfxDevice& Device() { return *static_cast<D3D9GfxDevice*>(device); }
    // The device is lost at a present, then may be reset; one recovery follows, its log captured
    // (and given in `log` when asked for). True when the device came back.
    bool LoseAndRecover(std::string* log = nullptr)
    {
        recorder.LoseDevice();
        device->PresentFrame();
        recorder.AllowReset();
        testing::internal::CaptureStdout();
        const bool recovered = device->HandleInvalidState();
        const std::string captured = testing::internal::GetCapturedStdout();
        if (log != nullptr)
            *log = captured;
        return recovered;
    }
    // A mode change through the screen manager's entry; answers the four out values.
    bool Switch(int width, int height, int renderWidth, int renderHeight, bool fullscreen, int vSync, int antiAliasing,
                int out[4] = nullptr)
    {
        int values[4];
        static int windowObject;
        const bool ok = InitializeOrResetD3DDevice(device, &windowObject, width, height, renderWidth, renderHeight, 60,
                                                   fullscreen, vSync, antiAliasing, &values[0], &values[1],
                                                   &values[2], &values[3]);
        if (out != nullptr)
            for (int i = 0; i < 4; ++i)
                out[i] = values[i];
        return ok;
    }
    std::string Last(const std::string& name) const
    {
        std::vector<std::string> found = recorder.CallsNamed(name);
        return found.empty() ? "none" : found.back();
    }
    // The stretches and presents among the calls from `first` on.
    std::vector<std::string> PresentCalls(std::size_t first) const
    {
        std::vector<std::string> found;
        for (const std::string& call : CallsFrom(first))
            if (call.rfind("StretchRect", 0) == 0 || call.rfind("Present", 0) == 0)
                found.push_back(call);
        return found;
    }
    std::vector<std::string> CallsFrom(std::size_t first) const
    {
        return std::vector<std::string>(recorder.calls.begin() + long(first), recorder.calls.end());
    }
};
