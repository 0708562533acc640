#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads arbitrary bytes as the test records with both streamed kinds and with the safe read
// (against the current tree and against an older layout). Must never crash or over-allocate, and
// whatever a read makes of the bytes must be a value in its own right: written out and read back,
// it gives the same bytes again. Answers the first broken invariant, empty when none.
std::string RunSerializationFuzzInput(const std::uint8_t* data, std::size_t size);
