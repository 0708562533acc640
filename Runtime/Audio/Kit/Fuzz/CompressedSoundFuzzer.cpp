/*
 * Hooks the compressed sound check into libFuzzer: the runtime is started once before the first
 * input, and a returned fault text is printed before aborting.
 */
#include "Runtime/Audio/Kit/Fuzz/CompressedSoundFuzzBody.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitializeRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (const char* fault = RunCompressedSoundFuzzBody(data, size))
    {
        std::fprintf(stderr, "Compressed sound invariant broken: %s\n", fault);
        std::abort();
    }
    return 0;
}
