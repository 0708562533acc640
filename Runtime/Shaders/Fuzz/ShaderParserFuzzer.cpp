/*
 * Passes each libFuzzer input to ShaderConversionFuzzOne and returns 0.
 */
#include "Runtime/Shaders/Assets/Fuzz/ShaderConversionFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ShaderConversionFuzzOne(data, size);
    return 0;
}
