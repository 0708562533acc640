/*
 * Connects the terrain render check to libFuzzer: one call sets up the recording device and
 * runtime, and each input then runs against them. A reported fault is printed and aborts the
 * process, which the fuzzer records as a crash.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Runtime/Terrain/Fuzz/TerrainRenderFuzz.h"

#include "Runtime/Foundation/Log/LogCapture.h"

#include <cstdio>
#include <cstdlib>

namespace
{
RecordingGfxDevice* g_Device = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_Device = new RecordingGfxDevice();
    SetGfxDevice(g_Device);
    StartTerrainFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault;
    {
        LogCapture quiet; // damaged data logs its refusals; the console would slow the runs down
        fault = RunTerrainRenderFuzzInput(data, size);
    }
    // The device lives for the whole process, so its recorded calls are dropped after each input.
    g_Device->ClearCalls();
    if (!fault.empty())
    {
        std::fprintf(stderr, "Terrain render invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
