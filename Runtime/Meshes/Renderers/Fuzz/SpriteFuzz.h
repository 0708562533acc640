#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Stored sprites and the sprite renderers that draw them, as downloaded bundles bring them. An
// input is a stored sprite and a stored sprite renderer: two bytes (little-endian) give the
// sprite's length, its bytes follow, the renderer's bytes are the rest. Both are read by the
// streamed reader (native and byte-swapped) and by the safe reader against their own type trees
// (native and byte-swapped); a stored texture reference names a small non-power-of-two texture
// (or, for odd IDs, an object of another class, as damaged data may) and a stored sprite
// reference the sprite read, as a load resolves them inside the bundle. The
// sprite is woken and asked for its bounds, margins, UVs and outline; the renderer joins a game
// object and draws the sprite alone and in a batch on the recording device. Whatever the input, a
// sprite keeps whole triangles whose indices name its vertices, and every draw hands the device
// only indices below the vertices it wrote. Needs the runtime of StartSpriteFuzzRuntime and the
// recording device as the current device; answers the first broken invariant, empty when none.
std::string RunSpriteFuzzInput(const std::uint8_t* data, std::size_t size);

// The object runtime with the scene, texture, mesh, sprite and renderer classes, started once.
void StartSpriteFuzzRuntime();

// Stored sprite and renderer pairs written by the engine's own writer: a quad sprite and a tight
// mesh traced from a texture's alpha, each with a tinted renderer, natively and byte-swapped, and
// with a tint that is not a number.
FuzzSeedList SpriteFuzzerSeeds();
