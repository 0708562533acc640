#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored clip records as downloaded bundles bring them. The first input byte picks the record: 0 a
// muscle clip (read into a fresh arena with a stored size from the next four bytes, then checked
// with IsMuscleClipConsistent), 1 a set of curve vectors (rotation, compressed rotation, position,
// float and reference curves; the compressed ones are expanded), 2 a whole animation clip (its
// muscle clip kept only when consistent, its queries run). The first byte counts modulo 3. The rest is read by the streamed
// reader (native and byte-swapped) and by the safe reader against the record's own type tree
// (native and byte-swapped). Whatever the input, nothing is allocated beyond what the input can
// hold, counts match what was kept, and a constant that passes the check can be walked. Answers the
// first broken invariant, empty when none.
std::string RunAnimationClipFuzzInput(const std::uint8_t* data, std::size_t size);

// Muscle clips, curve sets and clips written by the engine's own writer, natively and byte-swapped.
FuzzSeedList AnimationClipFuzzerSeeds();
