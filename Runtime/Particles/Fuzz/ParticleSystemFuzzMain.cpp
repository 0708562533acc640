#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"

#include "Runtime/Foundation/Log/LogCapture.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartParticleFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault;
    {
        LogCapture quiet; // damaged data logs its refusals; the console would slow the runs down
        fault = RunParticleSystemFuzzInput(data, size);
    }
    if (!fault.empty())
    {
        std::fprintf(stderr, "Particle system invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
