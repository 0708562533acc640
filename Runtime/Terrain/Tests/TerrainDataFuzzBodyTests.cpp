/*
 * Runs the terrain-data fuzz body as an ordinary test, first on the written seed assets as they
 * are, then on 80 damaged copies of each non-empty one.
 */
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <random>

class TerrainDataFuzzBody : public TerrainTest
{
};

TEST_F(TerrainDataFuzzBody, SurvivesWrittenAndMutatedAssets)
{
    const FuzzSeedList seeds = TerrainDataFuzzerSeeds();
    // The fixed seed makes the damage repeat from run to run.
    std::mt19937 random(2024);
    LogCapture log; // damaged assets log their refusals
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunTerrainDataFuzzInput(seed.data(), seed.size()), "");
        for (int round = 0; round < 80 && !seed.empty(); ++round)
        {
            const std::vector<std::uint8_t> mutated = DamagedCopy(seed, random, 6);
            EXPECT_EQ(RunTerrainDataFuzzInput(mutated.data(), mutated.size()), "");
        }
    }
}
