#pragma once

#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"

class IDirect3DQuery9;

class D3D9GfxDevice;

// The Direct3D 9 device. Built on the null device while it grows: the operations it overrides
// talk to Direct3D; the rest still accept the call and draw nothing.
class D3D9GfxDevice : public NullGfxDevice
{
public:
    D3D9GfxDevice();
    ~D3D9GfxDevice() override;

    void InvalidateState() override;
    void Clear(UInt32 clearFlags, const float* color, float depth, int stencil) override;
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
    D3D9ConstantCache& VertexConstants() { return m_VertexConstants; }
    D3D9ConstantCache& PixelConstants() { return m_PixelConstants; }

private:
    void LimitFrameLatency();
    void ReleaseFrameQueries();

    bool m_DeviceLost = false;
    D3D9ConstantCache m_VertexConstants;
    D3D9ConstantCache m_PixelConstants;
    std::vector<IDirect3DQuery9*> m_FrameQueries;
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

// The shader constant caches of the back-end device (null without one).
D3D9ConstantCache* GetD3D9VertexConstantCache();
D3D9ConstantCache* GetD3D9PixelConstantCache();

// Recovery from a lost device.
void SetDeviceLost(bool lost);
bool ResetD3DDevice();
bool HandleD3DDeviceLost();
