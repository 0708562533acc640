#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/Vector2.h"

// Input: records of one count byte n followed by n points of two little-endian floats; each
// record is one path. The paths go through the path filter and the decomposition; the answer
// names the first broken promise (empty when none).
std::string DecomposeFuzzInput(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> EncodeFuzzPaths(const std::vector<std::vector<Vector2f>>& paths);
