#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>

// Triangle strips to triangle lists. Triangle i of a strip s uses s[i], s[i+1], s[i+2] with
// alternating winding: (s[i], s[i+1], s[i+2]) for even i, (s[i+1], s[i], s[i+2]) for odd i. A
// triangle with two equal indices is degenerate and yields nothing, but still counts for the
// parity of the ones after it.

// The number of non-degenerate triangles; 0 for fewer than three indices.
int CountTrianglesInStrip(const std::uint16_t* strip, int count);
int CountTrianglesInStrip(const std::uint32_t* strip, int count);

// Writes three indices per non-degenerate triangle and returns the end of the output, which must
// hold 3 x CountTrianglesInStrip indices.
std::uint16_t* ConvertStripToTriangles(const std::uint16_t* strip, int count, std::uint16_t* out);
std::uint32_t* ConvertStripToTriangles(const std::uint16_t* strip, int count, std::uint32_t* out);
std::uint32_t* ConvertStripToTriangles(const std::uint32_t* strip, int count, std::uint32_t* out);

// Grows the array by the strip's triangles and converts into the new tail.
void AppendStripAsTriangles(const std::uint16_t* strip, int count, dynamic_array<std::uint16_t>& triangles);
void AppendStripAsTriangles(const std::uint16_t* strip, int count, dynamic_array<std::uint32_t>& triangles);
void AppendStripAsTriangles(const std::uint32_t* strip, int count, dynamic_array<std::uint32_t>& triangles);
