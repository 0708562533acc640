#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// A fuzz target's starting inputs: valid data made by the engine's own writers from the tests'
// fixtures, so that a fuzz run begins past the format checks instead of at an empty input.
using FuzzSeedList = std::vector<std::vector<std::uint8_t>>;

// A copy of a seed with 1 to maxEdits random edits (a byte replaced or set to 0xFF, the copy cut
// short, a byte inserted): the plain tests run each fuzz body over its seeds and such copies, so
// that damaged inputs reach the readers on every build, not only in the fuzz runs.
inline std::vector<std::uint8_t> DamagedCopy(const std::vector<std::uint8_t>& seed, std::mt19937& random,
                                             int maxEdits)
{
    std::vector<std::uint8_t> copy = seed;
    const int edits = 1 + int(random() % unsigned(maxEdits));
    for (int e = 0; e < edits && !copy.empty(); ++e)
    {
        const std::size_t at = random() % copy.size();
        switch (random() % 4)
        {
        case 0: copy[at] = std::uint8_t(random()); break;
        case 1: copy[at] = 0xFF; break;
        case 2: copy.resize(at); break;
        default: copy.insert(copy.begin() + std::ptrdiff_t(at), std::uint8_t(random())); break;
        }
    }
    return copy;
}
