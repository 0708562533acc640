/*
 * Connects libFuzzer to the bundle check: the runtime starts before the first input, and a broken
 * invariant aborts so that libFuzzer reports the input.
 */
#include "Runtime/Web/Fuzz/AssetBundleFuzz.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartAssetBundleFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunAssetBundleFuzzInput(data, size);
    if (!fault.empty())
    {
        std::fprintf(stderr, "Asset bundle invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
