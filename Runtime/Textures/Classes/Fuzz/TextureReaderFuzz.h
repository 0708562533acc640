#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored textures as downloaded bundles bring them: one input read into a fresh Texture2D, Cubemap
// and Texture3D by the streamed reader (native and byte-swapped) and by the safe reader against the
// texture's own type tree, then woken as a load wakes it (uploaded to the current device), read
// back at the first and last level and its mip chains rebuilt (a cubemap's edges smoothed too). A
// read either refuses the texture (no data kept) or keeps data whose size is exactly what the
// stored shape says; rebuilding the chains leaves level 0 of every image as it was. Needs the object runtime with the texture
// classes and a device; answers the first broken invariant, empty when none.
std::string RunTextureReaderFuzzInput(const std::uint8_t* data, std::size_t size);

// The fuzzer's and the seed writer's runtime: the scene and texture classes, the persistent object
// manager and the texture hooks, started once; the device is the caller's.
void StartTextureFuzzRuntime();

// Stored textures written by the engine's own writer: plain, mip-mapped, block-compressed,
// 16-bit and several-image 2D textures (six images of a non-square and of a non-power-of-two
// size among them), a cubemap and a volume, natively and byte-swapped; then an empty input.
FuzzSeedList TextureReaderFuzzerSeeds();
