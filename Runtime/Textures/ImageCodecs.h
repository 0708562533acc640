#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Textures/ImageSink.h"

struct jpeg_decompress_struct;

// Compress modes of a load: keep the decoded pixels, compress to DXT, compress with dithering.
enum ImageCompressMode
{
    kImageKeepPixels = 0,
    kImageCompressDXT = 1,
    kImageCompressDXTDithered = 2,
};

// Width x height of a decoded picture must stay below this (and the chain below 2^31 bytes).
const std::int64_t kMaxDecodedImagePixels = std::int64_t(1) << 27;

// Tries JPEG, then PNG; falls back to the 8 x 8 question-sign placeholder. Always true.
bool LoadMemoryImageIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, int compressMode,
                                bool dropReadable);
// With compress, *temporary receives an RGBA32 buffer (with its mip chain when the texture has mip
// maps) that the caller frees with FreeDecodedImageBuffer.
bool LoadJPEGIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, bool compress,
                         std::uint8_t** temporary);
bool LoadPNGIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, bool compress,
                        std::uint8_t** temporary);
void FreeDecodedImageBuffer(std::uint8_t* buffer);

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& bytes);
// False only when the library raises an error while encoding (reported through the log).
bool ConvertImageToJPGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& bytes, int quality);
bool SaveImageAsPNGFile(const ImageReference& image, const char* path);
void SetupJPEGMemorySource(jpeg_decompress_struct* decompressor, const void* data, std::size_t size);

// The JPEG writer's output chunk: every full chunk is appended whole.
const std::size_t kJPEGOutputChunkBytes = 65535;
