#pragma once

#include <cstddef>
#include <cstdint>

// Loads untrusted bytes as a nav mesh set (and as a single tile), then runs a
// few queries over whatever loaded. Shared by the libFuzzer target and a gtest.
void NavMeshFuzzOneInput(const std::uint8_t* data, std::size_t size);
