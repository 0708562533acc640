#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored particle systems (every module with its curves and gradients) as downloaded bundles bring
// them: one input read into a fresh system on a game object by the streamed reader (native and
// byte-swapped) and by the safe reader against the system's own type tree (native and
// byte-swapped), woken, then played through frames of the update, simulated ahead and asked to
// emit. Whatever the input, a system never holds more particles than its stored maximum. Needs the
// runtime of StartParticleFuzzRuntime; answers the first broken invariant, empty when none.
std::string RunParticleSystemFuzzInput(const std::uint8_t* data, std::size_t size);

// The object runtime with the scene, mesh, lighting and particle classes, started once, with a
// fixed frame time.
void StartParticleFuzzRuntime();

// Stored systems written by the engine's own writer: one with defaults, and one with every module
// enabled over curves, two-curve ranges and gradients, natively and byte-swapped.
FuzzSeedList ParticleSystemFuzzerSeeds();
