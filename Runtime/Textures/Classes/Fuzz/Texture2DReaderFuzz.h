#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored Texture2D data as downloaded bundles bring it: one input read into a fresh texture by the
// streamed reader (native and byte-swapped) and by the safe reader against the texture's own type
// tree, then woken as a load wakes it (uploaded to the current device) and read back through
// GetPixels32 at the first and last level. A read either refuses the texture (no data kept) or
// keeps data whose size is exactly what the stored shape says. Needs the object runtime with the
// texture classes and a device; answers the first broken invariant, empty when none.
std::string RunTexture2DReaderFuzzInput(const std::uint8_t* data, std::size_t size);

// The fuzzer's and the seed writer's runtime: the scene and texture classes, the persistent object
// manager and the texture hooks, started once; the device is the caller's.
void StartTexture2DFuzzRuntime();

// Stored textures written by the engine's own writer: plain, mip-mapped, block-compressed,
// 16-bit and several-image ones, natively and byte-swapped.
FuzzSeedList Texture2DReaderFuzzerSeeds();
