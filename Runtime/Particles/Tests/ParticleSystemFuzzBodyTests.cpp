#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"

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
            std::vector<std::uint8_t> mutated = seed;
            const int edits = 1 + int(random() % 6);
            for (int e = 0; e < edits && !mutated.empty(); ++e)
            {
                const std::size_t at = random() % mutated.size();
                switch (random() % 4)
                {
                case 0: mutated[at] = std::uint8_t(random()); break;
                case 1: mutated[at] = 0xFF; break;
                case 2: mutated.resize(at); break;
                default: mutated.insert(mutated.begin() + std::ptrdiff_t(at), std::uint8_t(random())); break;
                }
            }
            EXPECT_EQ(RunParticleSystemFuzzInput(mutated.data(), mutated.size()), "");
        }
    }
}
