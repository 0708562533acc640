#pragma once
// One fuzz input through the loader and the validator and, when the data is
// accepted, through every accessor the queries use on it. Shared by the
// libFuzzer target and a unit test that runs generated and mutated inputs.

#include <cstddef>
#include <cstdint>

namespace Occlusion
{
// Answers true when the input was accepted as data the runtime binds.
bool RunOcclusionFuzzInput(const uint8_t* bytes, size_t size);
} // namespace Occlusion
