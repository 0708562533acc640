#include "Runtime/Navigation/Fuzz/NavMeshFuzzBody.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

// The fuzz target's seeds load and their queries find paths that keep the invariants; deterministic
// mutations of them keep the invariants too (and the sanitizer build sees every read).
TEST(NavMeshFuzzBody, SeedsAndMutationsKeepTheQueryInvariants)
{
    const FuzzSeedList seeds = NavMeshLoadFuzzerSeeds();
    std::mt19937 rng(2024);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        const std::vector<std::uint8_t>& seed = seeds[s];
        const NavMeshFuzzReport report = NavMeshFuzzOneInput(seed.data(), seed.size());
        EXPECT_EQ(report.fault, "") << "seed " << s;
        // Every seed is a valid set or tile: it loads (a swapped set through the reader's
        // converter), is queried and yields paths.
        EXPECT_GE(report.queriedMeshes, 1) << "seed " << s;
        EXPECT_GE(report.foundPaths, 1) << "seed " << s;
        for (int m = 0; m < 100; ++m)
        {
            std::vector<std::uint8_t> mutated = seed;
            const int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits && !mutated.empty(); ++e)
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
            }
            const NavMeshFuzzReport mutatedReport = NavMeshFuzzOneInput(mutated.data(), mutated.size());
            EXPECT_EQ(mutatedReport.fault, "") << "seed " << s << " mutation " << m;
        }
    }
    const NavMeshFuzzReport empty = NavMeshFuzzOneInput(nullptr, 0);
    EXPECT_EQ(empty.queriedMeshes, 0);
}
