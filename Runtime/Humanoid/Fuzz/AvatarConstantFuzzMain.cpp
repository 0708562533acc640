/*
 * Connects the avatar constant check to libFuzzer: the runtime and the default type conversions
 * are set up once, before the first input, and each input's fault text then goes to
 * ReportFuzzFault.
 */
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Humanoid/Fuzz/AvatarConstantFuzz.h"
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
    const std::string fault = RunAvatarConstantFuzzInput(data, size);
    return ReportFuzzFault("Avatar constant reader", fault);
}
