/*
 * Starts the font runtime once, then feeds each input to the font check and reports the answer.
 */
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFontFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunFontDataFuzzInput(data, size);
    return ReportFuzzFault("font data", fault);
}
