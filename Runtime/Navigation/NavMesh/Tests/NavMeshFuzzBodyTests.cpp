#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The fuzz target's body over generated scenes and deterministic mutations of
// them; the sanitizer build is where this earns its keep.
TEST(NavMeshFuzzBody, GeneratedAndMutatedInputs)
{
    const TestScene scenes[] = {MakeSingleQuadScene(), MakeTwoByTwoScene(), MakeBridgeScene(), MakeOffMeshScene(),
                                MakeSplitCellScene()};
    std::mt19937 rng(2024);
    int runs = 0;
    for (const TestScene& scene : scenes)
    {
        const std::vector<unsigned char> set = BuildSceneSet(scene);
        NavMeshFuzzOneInput(set.data(), set.size());
        const std::vector<unsigned char> tile = BuildTileData(scene.tiles[0]);
        NavMeshFuzzOneInput(tile.data(), tile.size());
        runs += 2;
        for (int m = 0; m < 150; ++m)
        {
            std::vector<unsigned char> mutated = (m % 3 == 0) ? tile : set;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits; ++e)
            {
                const std::size_t at = rng() % mutated.size();
                switch (rng() % 4)
                {
                case 0: mutated[at] ^= std::uint8_t(1u << (rng() % 8)); break;
                case 1: mutated[at] = std::uint8_t(rng()); break;
                case 2: mutated.resize(at); break;
                default:
                    // Counts and indices sit in 4-byte words: write a small or extreme one.
                    if (mutated.size() >= 4)
                    {
                        const std::size_t word = (at / 4) * 4;
                        const std::uint32_t values[] = {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x8000u, std::uint32_t(rng() % 64)};
                        const std::uint32_t v = values[rng() % 6];
                        if (word + 4 <= mutated.size())
                            std::memcpy(&mutated[word], &v, 4);
                    }
                    break;
                }
                if (mutated.empty())
                    break;
            }
            NavMeshFuzzOneInput(mutated.data(), mutated.size());
            ++runs;
        }
    }
    NavMeshFuzzOneInput(nullptr, 0);
    EXPECT_GT(runs, 700);
}
