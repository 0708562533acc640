#pragma once

#include <cstdint>
#include <vector>

// A fuzz target's starting inputs: valid data made by the engine's own writers from the tests'
// fixtures, so that a fuzz run begins past the format checks instead of at an empty input.
using FuzzSeedList = std::vector<std::vector<std::uint8_t>>;
