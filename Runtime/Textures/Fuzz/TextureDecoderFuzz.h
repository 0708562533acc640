#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz input through the PNG and JPEG loaders (both target layouts) and the block decoders.
void RunTextureDecoderFuzzInput(const std::uint8_t* data, std::size_t size);
