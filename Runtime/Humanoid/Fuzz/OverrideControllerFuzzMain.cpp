#include "Runtime/Humanoid/Fuzz/OverrideControllerFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartOverrideControllerFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunOverrideControllerFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "Override controller reader invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
