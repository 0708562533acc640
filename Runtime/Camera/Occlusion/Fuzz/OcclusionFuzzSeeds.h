#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

// Starting inputs of the occlusion data fuzz target, from the tests' data builder: room grids of
// several shapes, one with gates, exits, refined cells and distance records, and that one with its
// words in the other byte order.
FuzzSeedList OcclusionDataFuzzerSeeds();
