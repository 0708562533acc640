/*
 * Passes each libFuzzer input to RunWaveFileFuzzBody, which aborts on a fault.
 */
#include "Runtime/Audio/Kit/Fuzz/WaveFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunWaveFileFuzzBody(data, size);
    return 0;
}
