/*
 * Starts the font runtime once, then checks each input; a broken invariant is printed and aborts
 * the process, which the fuzzer records as a crash.
 */
#include "Runtime/Text/Fuzz/FontDataFuzz.h"
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"

#include <cstdio>
#include <cstdlib>


extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartFontFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunTextLayoutFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "text layout invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
