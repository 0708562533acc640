/*
 * Passes each libFuzzer input on to the shared dispatch body.
 */
#include "Runtime/Network/Fuzz/NetworkDispatchFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunNetworkDispatchFuzzBody(data, size);
    return 0;
}
