/*
 * Passes each libFuzzer input to DecomposeFuzzInput and aborts on a returned message, so that the
 * fuzzer records a crash.
 */
#include "Runtime/Physics2D/Fuzz/PolygonDecompositionFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = DecomposeFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "polygon decomposition promise broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
