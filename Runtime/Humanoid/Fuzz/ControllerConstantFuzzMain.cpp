/*
 * Hooks the controller constant fuzz body into libFuzzer: runtime and type conversions are set up
 * once before any input, then each input's fault string goes to ReportFuzzFault.
 */
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Humanoid/Fuzz/ControllerConstantFuzz.h"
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
    const std::string fault = RunControllerConstantFuzzInput(data, size);
    return ReportFuzzFault("Controller constant reader", fault);
}
