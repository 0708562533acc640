#pragma once

#include <cstddef>
#include <cstdint>

// Parses a WAV/AIFF file and decodes all of its frames; aborts when the parser
// reports data outside the input.
void RunWaveFileFuzzBody(const std::uint8_t* data, std::size_t size);
