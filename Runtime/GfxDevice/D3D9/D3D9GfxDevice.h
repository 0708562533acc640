#pragma once

#include "Runtime/GfxDevice/NullGfxDevice.h"

class D3D9GfxDevice;

// The Direct3D 9 device. Built on the null device while it grows: the operations it overrides
// talk to Direct3D; the rest still accept the call and draw nothing.
class D3D9GfxDevice : public NullGfxDevice
{
public:
    D3D9GfxDevice();
    ~D3D9GfxDevice() override;

    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    void SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                          int cubeFace) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() override;
    void* GetNativeGfxDevice() override;

    bool IsDeviceLost() const { return m_DeviceLost; }
    void SetDeviceLost(bool lost) { m_DeviceLost = lost; }
    void SetFrameOpen(bool open) { m_FrameOpen = open; }
    int GetDynamicResourceResetCount() const { return m_DynamicResourceResets; }

private:
    bool m_DeviceLost = false;
    int m_DynamicResourceResets = 0;
    RenderSurfaceHandle m_ActiveColor = nullptr;
    RenderSurfaceHandle m_ActiveDepth = nullptr;
};

// The device creator of renderer kind 1: null when Direct3D 9 is not there (this system has it
// only when a test provides the recording stand-in).
GfxDevice* CreateD3D9GfxDevice(bool useReference);
// Where creation finds the window it presents to and its client size (the screen manager's).
typedef void (*D3D9WindowQuery)(void** window, int* width, int* height);
void SetD3D9WindowQuery(D3D9WindowQuery query);
// Registers the creator with the device choice (one call at start-up).
void InstallD3D9GfxDevice();
// The device of this process while it lives.
D3D9GfxDevice* GetRealD3D9GfxDevice();

// Recovery from a lost device.
void SetDeviceLost(bool lost);
bool ResetD3DDevice();
bool HandleD3DDeviceLost();
