#include "Runtime/Animation/Fuzz/AnimationClipFuzz.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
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
    const std::string fault = RunAnimationClipFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "Animation clip reader invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
