// Procedural packages arrive inside bundles: the package reader, the linker on what it accepts and
// the engine on linked data, fed from libFuzzer.
#include "Runtime/Procedural/Fuzz/ProcPackageFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunProcPackageFuzzBody(data, size);
    return 0;
}
