#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/Testing/D3DRecorder.h"

// A recording stand-in for the Direct3D 9 runtime, for tests of the back end. While a recorder
// lives it provides "d3d9.dll"; every call is appended to `calls` as one line ("name arg arg
// ..."; objects appear as "#id"), and every object made is kept with its kind and creation
// arguments. Objects stay in memory until the recorder goes, so a test can inspect what the back
// end released. Like the platform, Reset refuses (D3DERR_INVALIDCALL) while any default-pool
// surface other than the device's own back buffer, or any default-pool vertex or index buffer,
// is still referenced. Buffers and surfaces hold their bytes (0xCD at creation) in their record;
// surface rows are width x pixel bytes, and GetRenderTargetData and whole-surface StretchRect of
// alike surfaces copy them. Draws that read past the bound stream 0 or index buffer are errors.

// What the stand-in's hardware offers; tests change it before the device is created.
struct RecordedD3D9Hardware
{
    int adapterCount = 1;
    // The description of every adapter.
    std::string adapterDescription = "Recorded adapter";
    D3DDISPLAYMODE desktopMode = {1280, 720, 60, D3DFMT_X8R8G8B8};
    // Modes listed by EnumAdapterModes for their own format.
    std::vector<D3DDISPLAYMODE> modes = {{640, 480, 60, D3DFMT_X8R8G8B8},
                                         {1280, 720, 60, D3DFMT_X8R8G8B8},
                                         {1280, 720, 60, D3DFMT_R5G6B5}};
    // Back-buffer formats CheckDeviceType accepts on any listed display format, windowed or not.
    std::vector<D3DFORMAT> backBufferFormats = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};
    std::vector<D3DFORMAT> depthFormats = {D3DFMT_D24S8, D3DFMT_D16};
    // Bit n set: n samples are supported for every format.
    std::uint32_t sampleCountMask = (1u << 2) | (1u << 4);
    std::uint32_t presentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_TWO | D3DPRESENT_INTERVAL_IMMEDIATE;
    std::uint32_t vendorId = 0x10DE;
    std::uint32_t deviceId = 0x0400;
    std::string driverName = "recorded.dll";
    std::uint64_t driverVersion = (std::uint64_t(0x0006000E) << 32) | 0x000A23BC;
    // Every CheckDeviceFormat of these formats fails, whatever the usage.
    std::vector<D3DFORMAT> missingFormats;
    // Depth formats usable as textures (CheckDeviceFormat of a depth-stencil texture).
    std::vector<D3DFORMAT> depthTextureFormats = {D3DFMT_D16};
    D3DCAPS9 caps = DefaultCaps();
    static D3DCAPS9 DefaultCaps();
    std::uint32_t devCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    std::uint32_t rasterCaps = D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS |
                               D3DPRASTERCAPS_ANISOTROPY | D3DPRASTERCAPS_MIPMAPLODBIAS;
    std::uint32_t vertexShaderVersion = 0xFFFE0300u;
    std::uint32_t pixelShaderVersion = 0xFFFF0300u;
    bool timerQueries = true;
    // How often GetData answers S_FALSE before an event query is done.
    int queryPollsBeforeDone = 0;
    bool referenceDevice = true;
};

class D3D9Recorder : public D3DRecorder
{
public:
    RecordedD3D9Hardware hardware;
    // What TestCooperativeLevel answers and what Present answers; LoseDevice sets both.
    HRESULT cooperativeLevel = D3D_OK;
    HRESULT presentResult = D3D_OK;

    D3D9Recorder();
    ~D3D9Recorder();

    static D3D9Recorder* Current();

    void SetLibraryPresent(bool present);
    // The next `count` calls of that name fail with `result` (-1: all of them), after `skip`
    // calls that succeed.
    void FailCall(const std::string& callName, int count = -1, HRESULT result = E_FAIL, int skip = 0);
    // The device is lost: Present and TestCooperativeLevel report it. Then `AllowReset` lets
    // TestCooperativeLevel answer "not reset" until a successful Reset.
    void LoseDevice();
    void AllowReset();

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    const RecordedD3DObject* backBuffer = nullptr;
    // The render states the device holds, as last set.
    std::map<std::uint32_t, std::uint32_t> renderStates;
    // The texture-stage states as last set, by stage x 256 + state.
    std::map<std::uint32_t, std::uint32_t> stageStates;
};
