/*
 * Connects libFuzzer to the clip record checks: the engine and its type conversions are set up
 * once, then each input's fault text goes to the shared reporter.
 */
#include "Runtime/Animation/Fuzz/AnimationClipFuzz.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunAnimationClipFuzzInput(data, size);
    return ReportFuzzFault("Animation clip reader", fault);
}
