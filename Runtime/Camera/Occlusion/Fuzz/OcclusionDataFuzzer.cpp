/*
 * Runs the occlusion checks on one libFuzzer input, ray casts every eighth size.
 */
#include "Runtime/Camera/Occlusion/Fuzz/OcclusionFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Occlusion::RunOcclusionFuzzInput(data, size, size % 8 == 0);
    return 0;
}
