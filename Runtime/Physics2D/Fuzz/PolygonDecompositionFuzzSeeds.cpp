/*
 * Builds five hand-made inputs for the polygon fuzzer, each a list of paths turned into bytes by
 * EncodeFuzzPaths, so they follow the layout DecomposeFuzzInput reads.
 */
#include "Runtime/Physics2D/Fuzz/PolygonDecompositionFuzz.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cmath>

// Outlines the decomposition meets in practice: a concave L, overlapping squares, a square with a
// hole, a self-crossing bow tie and a star.
FuzzSeedList PolygonDecompositionFuzzerSeeds()
{
    using Path = std::vector<Vector2f>;
    const Path l = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    const Path squareA = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
    const Path squareB = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    const Path hole = {{0.5f, 0.5f}, {1.5f, 0.5f}, {1.5f, 1.5f}, {0.5f, 1.5f}};
    // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1).
    const Path bowtie = {{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    Path star;
    for (int k = 0; k < 24; ++k)
    {
        // 24 points stand 15 degrees apart; even ones lie at radius 3 and odd ones at 1, which
        // makes twelve tips.
        const float angle = float(k) * 6.2831855f / 24.0f;
        const float radius = (k % 2) == 0 ? 3.0f : 1.0f;
        star.push_back(Vector2f(std::cos(angle) * radius, std::sin(angle) * radius));
    }
    FuzzSeedList seeds;
    for (const std::vector<Path>& paths : {std::vector<Path>{l}, std::vector<Path>{squareA, squareB},
                                           std::vector<Path>{squareA, hole}, std::vector<Path>{bowtie},
                                           std::vector<Path>{star}})
    {
        const std::vector<std::uint8_t> bytes = EncodeFuzzPaths(paths);
        seeds.emplace_back(bytes.begin(), bytes.end());
    }
    return seeds;
}
