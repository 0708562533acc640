/*
 * Runs one libFuzzer input through NavMeshFuzzOneInput and turns a recorded fault into an abort,
 * which libFuzzer reports as a crash.
 */
#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const NavMeshFuzzReport report = NavMeshFuzzOneInput(data, size);
    if (!report.fault.empty())
    {
        std::fprintf(stderr, "nav mesh query invariant broken: %s\n", report.fault.c_str());
        std::abort();
    }
    return 0;
}
