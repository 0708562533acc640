#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Humanoid/Fuzz/ControllerConstantFuzz.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunControllerConstantFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "Controller constant reader invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
