/*
 * Runs the compressed-sound fuzz body over its own seed files and over damaged copies of them,
 * expecting a null fault string from each run.
 */
#include "Runtime/Audio/Kit/Fuzz/CompressedSoundFuzzBody.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <random>

TEST(CompressedSound, FuzzBodySurvivesEncodedAndMutatedFiles)
{
    const FuzzSeedList seeds = AudioKitCompressedSoundFuzzerSeeds();
    // A fixed seed gives the same random sequence on each run, so a failing round can be repeated.
    std::mt19937 random(4321);
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunCompressedSoundFuzzBody(seed.data(), seed.size()), nullptr);
        for (int round = 0; round < 60; ++round)
        {
            const std::vector<std::uint8_t> mutated = DamagedCopy(seed, random, 8);
            const char* fault = RunCompressedSoundFuzzBody(mutated.data(), mutated.size());
            EXPECT_EQ(fault, nullptr) << fault;
        }
    }
}
