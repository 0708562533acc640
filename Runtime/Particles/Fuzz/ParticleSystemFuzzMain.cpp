/*
 * Connects libFuzzer to the particle system check: the runtime starts once, then each input is
 * played and its fault text reported.
 */
#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartParticleFuzzRuntime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunQuietly([&] { return RunParticleSystemFuzzInput(data, size); });
    return ReportFuzzFault("Particle system", fault);
}
