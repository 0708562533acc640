#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/Testing/D3DRecorder.h"

// A recording stand-in for the Direct3D 11 runtime and its shader compiler library, for tests of
// the back end. While a recorder lives it provides the libraries by name ("d3d11.dll", "dxgi.dll",
// "D3DCompiler_47.dll"); every call is appended to `calls` as one line ("name arg arg ..."), and
// every object made is kept with its kind, creation arguments, bytes and debug name. Objects stay
// in memory until the recorder goes, so a test can inspect what the back end released.

// What the stand-in's hardware offers; tests change it before the device is created.
struct RecordedD3D11Hardware
{
    std::uint32_t maxFeatureLevel = 0xB000; // 11.0
    int adapterCount = 1;
    int outputCount = 1;
    // Bit n set: n samples are supported (with one quality level) for every format.
    std::uint32_t sampleCountMask = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
    bool hasDevice1 = true;
    bool hasDevice2 = false;
    bool hasFactory2 = true;
    std::uint32_t vendorId = 0x10DE;
    std::uint32_t deviceId = 0x1234;
    std::size_t dedicatedVideoMemory = std::size_t(512) << 20;
    bool windowedStereo = false;
    bool logicOps = false;
    std::uint32_t tiledResourcesTier = 0;
    // How often GetData answers S_FALSE before a query is done.
    int queryPollsBeforeDone = 0;
};

class D3D11Recorder : public D3DRecorder
{
public:
    RecordedD3D11Hardware hardware;

    D3D11Recorder();
    ~D3D11Recorder();

    static D3D11Recorder* Current();

    // Which stand-in libraries exist; changes take effect at the next load.
    void SetLibraryPresent(const char* libraryName, bool present);
    // The next `count` calls of that name fail with E_FAIL (-1: all of them).
    void FailCall(const std::string& callName, int count = -1);

    // The device and context made by the stand-in's D3D11CreateDevice (null before).
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    void* factory = nullptr; // the stand-in's factory, once one is made

    // A device that only creates shaders, for code that takes one without a whole device.
    ID3D11ShaderCreator* ShaderCreator();

    // Whether the call fails, as set by FailCall.
    bool ShouldFail(const std::string& callName) { return Failure(callName) != S_OK; }

private:
    ID3D11ShaderCreator* m_ShaderCreator = nullptr;
};

