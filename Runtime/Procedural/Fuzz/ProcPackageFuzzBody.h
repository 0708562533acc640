#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// The first byte chooses the path: even bytes read the rest as a package (read, write back, link
// and generate its small outputs), odd bytes as linked data handed straight to the engine.
void RunProcPackageFuzzBody(const std::uint8_t* data, std::size_t size);
FuzzSeedList ProceduralPackageFuzzerSeeds();
