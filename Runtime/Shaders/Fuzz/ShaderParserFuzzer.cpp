#include "Runtime/Shaders/Fuzz/ShaderParserFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ShaderParserFuzzOne(data, size);
    return 0;
}
