/*
 * Passes each libFuzzer input on; only a crash signals failure.
 */
#include "Runtime/Serialization/Fuzz/SerializedFileFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunSerializedFileFuzzInput(data, size);
    return 0;
}
