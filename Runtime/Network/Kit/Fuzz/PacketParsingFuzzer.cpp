/*
 * Passes every libFuzzer input to the shared body and reports success.
 */
#include "Runtime/Network/Kit/Fuzz/PacketParsingFuzzBody.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunPacketParsingFuzzBody(data, size);
    return 0;
}
