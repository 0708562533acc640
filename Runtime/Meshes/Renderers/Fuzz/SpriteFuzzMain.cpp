#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Renderers/Fuzz/SpriteFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetGfxDevice(new RecordingGfxDevice());
    StartSpriteFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault;
    {
        LogCapture quiet; // damaged data logs its refusals; the console would slow the runs down
        fault = RunSpriteFuzzInput(data, size);
    }
    if (!fault.empty())
    {
        std::fprintf(stderr, "Sprite invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
