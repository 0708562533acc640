#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <random>

class TerrainDataFuzzBody : public TerrainTest
{
};

TEST_F(TerrainDataFuzzBody, SurvivesWrittenAndMutatedAssets)
{
    const FuzzSeedList seeds = TerrainDataFuzzerSeeds();
    std::mt19937 random(2024);
    LogCapture log; // damaged assets log their refusals
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunTerrainDataFuzzInput(seed.data(), seed.size()), "");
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
            EXPECT_EQ(RunTerrainDataFuzzInput(mutated.data(), mutated.size()), "");
        }
    }
}
