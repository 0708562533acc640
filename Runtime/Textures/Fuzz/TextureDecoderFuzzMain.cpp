#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunTextureDecoderFuzzInput(data, size);
    return 0;
}
