#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What one input did: how many meshes it loaded and queried, how many paths the queries found,
// and the first broken invariant (a count past its buffer, a path that does not start and end on
// valid polygons, a reference to no polygon), empty when none.
struct NavMeshFuzzReport
{
    int queriedMeshes = 0;
    int foundPaths = 0;
    std::string fault;
};

// Loads untrusted bytes as a nav mesh set (and as a single tile), then runs a
// few queries over whatever loaded. Shared by the libFuzzer target and a gtest.
NavMeshFuzzReport NavMeshFuzzOneInput(const std::uint8_t* data, std::size_t size);

// Starting inputs: every test scene as a nav mesh set in both byte orders, and its first tile alone.
FuzzSeedList NavMeshLoadFuzzerSeeds();
