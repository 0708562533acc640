#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored terrain assets as the terrain's renderers meet them: one input read into a fresh
// TerrainData by the streamed reader (native and byte-swapped), its stored detail textures and
// prefabs, and every other tree prototype, pointed at a small texture and a one-triangle prefab,
// as a load resolves them inside the bundle. The asset is woken, put under a terrain on a game
// object with every drawing flag, and a camera above it runs the terrain's camera pass once (the
// height field's levels, the detail patches near it, the tree cells and billboards), then every
// renderer handed to the camera draws on the recording device. Assets whose work grows past small
// sizes (heights over 129 samples a side, details over 128 cells a side, more than 256 trees,
// alpha and base maps over 64) are only read: those sizes are valid, just slow. Whatever the input,
// the terrain's trees name its prototypes. Needs the runtime of StartTerrainFuzzRuntime and the
// recording device as the current device; answers the first broken invariant, empty when none.
std::string RunTerrainRenderFuzzInput(const std::uint8_t* data, std::size_t size);

// The terrain asset seeds, which the renderers draw.
FuzzSeedList TerrainRenderFuzzerSeeds();
