/*
 * Passes a libFuzzer input to the decoder checks and aborts on a reported fault, so that the
 * fuzzer records it as a crash.
 */
#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TextureDecoderFuzzReport report = RunTextureDecoderFuzzInput(data, size);
    if (!report.fault.empty())
    {
        std::fprintf(stderr, "texture decoder invariant broken: %s\n", report.fault.c_str());
        std::abort();
    }
    return 0;
}
