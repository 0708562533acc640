#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// Parses a WAV/AIFF file and decodes all of its frames; aborts when the parser
// reports data outside the input.
void RunWaveFileFuzzBody(const std::uint8_t* data, std::size_t size);

// Starting inputs: WAV files of every sample format (one extensible) and AIFF/AIFC files, written by
// the tests' own writers.
FuzzSeedList AudioKitWaveFileFuzzerSeeds();
