#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// Preset text as scripts hand it over: read against a material's inputs of every engine type,
// and the values it sets written back as a preset and read again.
void RunProcPresetFuzzBody(const std::uint8_t* data, std::size_t size);
FuzzSeedList ProceduralPresetFuzzerSeeds();
