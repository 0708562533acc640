/*
 * Connects the terrain check to libFuzzer. The device is set before the runtime starts.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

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
    const std::string fault = RunQuietly([&] { return RunTerrainDataFuzzInput(data, size); });
    // The device outlives every input, so its recorded calls are dropped here and do not pile up
    // over a long session.
    g_Device->ClearCalls();
    return ReportFuzzFault("Terrain data", fault);
}
