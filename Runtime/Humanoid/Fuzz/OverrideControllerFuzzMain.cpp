/*
 * Connects the override controller fuzz body to libFuzzer: the runtime starts once, then each
 * input is run and its fault reported.
 */
#include "Runtime/Humanoid/Fuzz/OverrideControllerFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartOverrideControllerFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunOverrideControllerFuzzInput(data, size);
    return ReportFuzzFault("Override controller reader", fault);
}
