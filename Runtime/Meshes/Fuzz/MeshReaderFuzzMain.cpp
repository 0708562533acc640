/*
 * Runs each fuzz input through the mesh reader check on one recording device created at start-up.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Fuzz/MeshReaderFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

namespace
{
RecordingGfxDevice* g_Device = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartMeshFuzzRuntime();
    g_Device = new RecordingGfxDevice();
    SetGfxDevice(g_Device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunMeshReaderFuzzInput(data, size);
    // The device outlives the input, so its recorded calls would pile up from run to run.
    g_Device->ClearCalls();
    return ReportFuzzFault("Mesh reader", fault);
}
