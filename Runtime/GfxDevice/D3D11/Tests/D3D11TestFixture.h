#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"

// A device on the recording stand-in. Fixtures call Make (after changing the stand-in's hardware
// if they need to); the start-up report is kept out of the output and the creation calls are
// cleared. At the end every object the device made must have been released, without misuse.
struct D3D11DeviceFixture : ::testing::Test
{
    D3D11Recorder recorder;
    D3D11GfxDevice* device = nullptr;

    void Make()
    {
        testing::internal::CaptureStdout();
        device = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
        testing::internal::GetCapturedStdout();
        recorder.calls.clear();
    }
    void Destroy()
    {
        if (device != nullptr)
            DeleteWithLabel(device, kMemGfxDevice);
        device = nullptr;
    }
    ~D3D11DeviceFixture() override
    {
        Destroy();
        EXPECT_EQ(recorder.LiveObjectCount(), 0);
        EXPECT_TRUE(recorder.errors.empty());
        gGraphicsCaps.ResetToStartValues();
    }
    // The creation arguments of the object of that debug name, "none" when there is none.
    std::string Created(const char* name) const
    {
        const RecordedD3DObject* object = recorder.FindByName(name);
        return object != nullptr ? object->description : "none";
    }
};
