#pragma once

#include <cstdint>

// The loaders' temporary RGBA32 buffer: width x height x 4 bytes, or the whole RGBA32 mip chain.
// Null when width x height is out of range or the chain would not fit 32 bits.
std::uint8_t* AllocateDecodedImageBuffer(std::uint32_t width, std::uint32_t height, bool mipChain);
bool DecodedImageSizeIsSane(std::uint32_t width, std::uint32_t height);

#include "Runtime/Textures/ImageSink.h"

// Whether the texture already holds pixels of this size and format, so that a loader may write into
// them instead of re-initialising it. A texture that dropped its pixels after an upload holds none.
bool SinkHoldsImage(TextureImageSink& texture, int width, int height, TextureFormat format);

#include <cstddef>
#include "Runtime/Foundation/Containers/dynamic_array.h"

void AppendBytesToArray(dynamic_array<std::uint8_t>& array, const void* bytes, std::size_t count);
