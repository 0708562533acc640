#pragma once
// One fuzz input through the loader and the validator and, when the data is
// accepted, through every accessor and every query on it. Shared by the
// libFuzzer target and a unit test that runs generated and mutated inputs.

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
// Answers true when the input was accepted as data the runtime binds. The
// queries run on accepted data; the ray-cast mode (16384 rays a query) only
// when asked.
bool RunOcclusionFuzzInput(const uint8_t* bytes, size_t size, bool rayCasts);
} // namespace Occlusion
