// Preset text comes from scripts: the line scanner and the setter path, fed from libFuzzer.
#include "Runtime/Procedural/Fuzz/ProcPresetFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunProcPresetFuzzBody(data, size);
    return 0;
}
