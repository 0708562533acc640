#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What one input did in the decoders: how many images decoded, and the first broken invariant
// (a decoded size off the format's size rule, a write outside the destination), empty when none.
struct TextureDecoderFuzzReport
{
    int loadedFiles = 0;    // PNG or JPEG loads that succeeded
    int decodedBlocks = 0;  // block-compressed images decoded
    std::string fault;
};

// One fuzz input through the PNG and JPEG loaders (both target layouts) and the block decoders.
TextureDecoderFuzzReport RunTextureDecoderFuzzInput(const std::uint8_t* data, std::size_t size);

// Starting inputs: PNG files of several colour types and bit depths, JPEG files (colour and grey)
// and noise that covers every block format, made by the tests' fixture writers.
FuzzSeedList TextureDecoderFuzzerSeeds();
