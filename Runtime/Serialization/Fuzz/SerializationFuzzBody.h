#pragma once

#include <cstddef>
#include <cstdint>

// Reads arbitrary bytes as the test records with both streamed kinds and with the safe read
// (against the current tree and against an older layout). Must never crash or over-allocate.
void RunSerializationFuzzInput(const std::uint8_t* data, std::size_t size);
