/*
 * Runs the fuzz entry point on each seed as it stands and then on 80 damaged copies of every
 * non-empty one, expecting an empty string each time. The generator starts from a fixed number, so
 * its random stream is the same on each run.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <random>

class ParticleSystemFuzzBody : public ParticleSystemTest
{
};

TEST_F(ParticleSystemFuzzBody, SurvivesWrittenAndMutatedSystems)
{
    const FuzzSeedList seeds = ParticleSystemFuzzerSeeds();
    std::mt19937 random(77);
    LogCapture log; // damaged systems log their refusals
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunParticleSystemFuzzInput(seed.data(), seed.size()), "");
        for (int round = 0; round < 80 && !seed.empty(); ++round)
        {
            const std::vector<std::uint8_t> mutated = DamagedCopy(seed, random, 6);
            EXPECT_EQ(RunParticleSystemFuzzInput(mutated.data(), mutated.size()), "");
        }
    }
}
