/*
 * Connects the sprite checks to libFuzzer: the recording device is installed before the runtime
 * starts, once, and each input's fault text is then handed to ReportFuzzFault.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Renderers/Fuzz/SpriteFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetGfxDevice(new RecordingGfxDevice());
    StartSpriteFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunQuietly([&] { return RunSpriteFuzzInput(data, size); });
    return ReportFuzzFault("Sprite", fault);
}
