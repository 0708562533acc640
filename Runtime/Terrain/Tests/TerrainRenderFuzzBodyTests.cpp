/*
 * Runs the terrain render fuzz body over its seed inputs and over damaged copies of them; an empty
 * result string means that the input passed.
 */
#include "Runtime/Terrain/Fuzz/TerrainRenderFuzz.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

class TerrainRenderFuzzBody : public TerrainTest
{
};

TEST_F(TerrainRenderFuzzBody, DrawsWrittenAndDamagedAssets)
{
    const FuzzSeedList seeds = TerrainRenderFuzzerSeeds();
    LogCapture log; // damaged assets log their refusals
    // A fixed seed repeats the same damage on every run.
    std::mt19937 random(4097);
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunTerrainRenderFuzzInput(seed.data(), seed.size()), "");
        // An empty seed has no bytes to damage.
        for (int round = 0; round < 60 && !seed.empty(); ++round)
        {
            const std::vector<std::uint8_t> damaged = DamagedCopy(seed, random, 6);
            EXPECT_EQ(RunTerrainRenderFuzzInput(damaged.data(), damaged.size()), "");
        }
    }
}
