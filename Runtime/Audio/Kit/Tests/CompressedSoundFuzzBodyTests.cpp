#include "Runtime/Audio/Kit/Fuzz/CompressedSoundFuzzBody.h"

#include <gtest/gtest.h>

#include <random>

TEST(CompressedSound, FuzzBodySurvivesEncodedAndMutatedFiles)
{
    const FuzzSeedList seeds = AudioKitCompressedSoundFuzzerSeeds();
    std::mt19937 random(4321);
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunCompressedSoundFuzzBody(seed.data(), seed.size()), nullptr);
        for (int round = 0; round < 60; ++round)
        {
            std::vector<std::uint8_t> mutated = seed;
            const int edits = 1 + int(random() % 8);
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
            const char* fault = RunCompressedSoundFuzzBody(mutated.data(), mutated.size());
            EXPECT_EQ(fault, nullptr) << fault;
        }
    }
}
