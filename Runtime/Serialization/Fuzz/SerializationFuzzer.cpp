#include "Runtime/Serialization/Fuzz/SerializationFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunSerializationFuzzInput(data, size);
    return 0;
}
