#pragma once

#include <cstddef>
#include <cstdint>

// Opens arbitrary bytes as a serialized file held in memory (as an ordinary file and as a built-in
// resource file) and walks what the header and metadata parse produced. Must never crash, read
// outside the bytes or over-allocate.
void RunSerializedFileFuzzInput(const std::uint8_t* data, std::size_t size);
