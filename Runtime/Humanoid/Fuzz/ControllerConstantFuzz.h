#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored controller constants as downloaded bundles bring them. The first input byte picks the
// version the type tree claims for blend tree nodes (1 or 2), the next four the stored blob size;
// the rest is read into a fresh arena by the streamed reader (native and byte-swapped) and the
// safe reader (native and byte-swapped). Whatever the input, the arena reserves no more than the
// data can become, and a constant that passes the validation check can be walked: every layer's
// state machine and motion set, every state's transitions, conditions, blend trees and leaf lists,
// every blend node's thresholds, positions, pairs and neighbours, every parameter's default value; and an animator's memory and workspaces can be made from it,
// every state machine stepped once in them and the memory copied into one block.
// Answers the first broken invariant, empty when none.
std::string RunControllerConstantFuzzInput(const std::uint8_t* data, std::size_t size);

// The test controller written by the engine's own writer, both byte orders.
FuzzSeedList ControllerConstantFuzzerSeeds();
