#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored avatar constants as downloaded bundles bring them. The first input byte picks the version
// the type tree claims (1 to 3), the next four the stored blob size; the rest is read into a fresh
// arena by the streamed reader (native and byte-swapped) and the safe reader (native and
// byte-swapped), as the avatar reads it. Whatever the input, the arena reserves no more than the
// data can become, and a constant that passes the validation check can be walked: poses converted,
// every human bone's axes and muscles, the index maps followed. Answers the first broken invariant,
// empty when none.
std::string RunAvatarConstantFuzzInput(const std::uint8_t* data, std::size_t size);

// A humanoid's and a generic rig's constants written by the engine's own writer, both byte orders.
FuzzSeedList AvatarConstantFuzzerSeeds();
