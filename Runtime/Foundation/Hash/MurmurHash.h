#pragma once

#include <cstddef>
#include <cstdint>

// The published MurmurHash2A (32-bit) and MurmurHash64A (64-bit); their values are stored in data
// and compared with other tools, so both match the published definitions bit for bit. Blocks are
// read little-endian.
std::uint32_t MurmurHash2A(const void* data, std::size_t length, std::uint32_t seed);
std::uint64_t MurmurHash64A(const void* data, std::size_t length, std::uint64_t seed);
