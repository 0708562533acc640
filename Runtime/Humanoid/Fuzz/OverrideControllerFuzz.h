#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored override controllers as downloaded bundles bring them, read over one live override
// controller by the streamed reader (native and byte-swapped) and the safe reader (native and
// byte-swapped). Its references may name anything of a small world of objects with fixed instance
// IDs: clips, a controller, an override of that controller and an override of the one read (a
// loop), or nothing that exists. Whatever the input: the substituted, original and override clip
// lists have one entry per base clip, the substituted list holds only live clips or the base's own,
// clip lookups by name answer live clips or none, and the bindings, when the base has a constant,
// hold as many clips as the base's own; substituting a clip and building again keeps all that.
// Needs the object runtime with the animation and humanoid classes. Answers the first broken
// invariant, empty when none.
std::string RunOverrideControllerFuzzInput(const std::uint8_t* data, std::size_t size);

// Override controllers of that world written by the engine's own writer, both byte orders (the
// object runtime running).
FuzzSeedList MakeOverrideControllerFuzzSeeds();

// The same from a process that has not started the runtime (the fuzz target's seed writer).
FuzzSeedList OverrideControllerFuzzerSeeds();

// Starts the runtime with the object classes the fuzz body needs.
void StartOverrideControllerFuzzRuntime();
