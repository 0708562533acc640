#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

// Stored terrain assets as downloaded bundles bring them: one input read into a fresh TerrainData
// by the streamed reader (native and byte-swapped) and by the safe reader against the asset's own
// type tree (native and byte-swapped), checked and woken as a load wakes it, then walked as the
// terrain's users walk it: heights, normals and patch bounds at every level, every detail patch
// built as a mesh in every render mode with its layers read back, the trees put back on the
// ground and thinned, the alpha maps extracted. Whatever the input, what is kept is consistent:
// the height samples fill the stated resolution, the patch tables cover every level, trees name
// prototypes. Needs the runtime of StartTerrainFuzzRuntime and a device; answers the first broken
// invariant, empty when none.
std::string RunTerrainDataFuzzInput(const std::uint8_t* data, std::size_t size);

// The alpha maps an asset makes for missing layers are textures of their own that a load would
// unload with the file: each run deletes those made since it began, so stored references never
// meet them.
std::set<std::int32_t> LiveTextureIDs();
void DeleteTexturesMadeSince(const std::set<std::int32_t>& before);

class Heightmap;
// Null when the stored heights fill the stated resolution and the patch tables cover every level,
// else what is wrong: what any user of a loaded height field may rely on.
const char* CheckStoredHeightmap(const Heightmap& heightmap);

// The object runtime with the scene, texture, mesh and terrain classes, started once; the device
// is the caller's.
void StartTerrainFuzzRuntime();

// Stored terrain assets written by the engine's own writer: a flat empty one, and a sloped
// 33 x 33 one with two alpha-map layers, detail patches of two prototypes and trees of two
// prototypes, natively and byte-swapped.
FuzzSeedList TerrainDataFuzzerSeeds();
