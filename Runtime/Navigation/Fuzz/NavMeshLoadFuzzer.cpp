#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    NavMeshFuzzOneInput(data, size);
    return 0;
}
