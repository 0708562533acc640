/*
 * Runs each libFuzzer input through the round-trip checks and aborts on a fault, because libFuzzer
 * records crashes, not messages.
 */
#include "Runtime/Serialization/Fuzz/SerializationFuzzBody.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunSerializationFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "serialization invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
