#include "Runtime/Text/Fuzz/FontDataFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFontFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunFontDataFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "font data invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
