#pragma once

#include <cstdint>
#include "Runtime/Textures/TextureFormat.h"

// Block codecs. Uncompressed pixels are RGBA32 (bytes red, green, blue, alpha); compressed images
// are 4 x 4 blocks in row-major block order, ceil(width / 4) blocks per block row.

// Compresses with the DXT block encoder: 16-byte DXT5 blocks when withAlpha, else 8-byte DXT1 blocks.
// Right and top edge blocks are filled out by repeating the block's own pixels and rows.
void DXTCompressImage(int width, int height, const std::uint8_t* source, std::uint8_t* destination, bool withAlpha,
                      bool dither);

// Decodes a whole image; true when the format has a decoder (DXT1/3/5, ETC2_RGB/RGBA1/RGBA8). Only the
// pixels inside destinationWidth x destinationHeight are written (row pitch destinationWidth pixels).
bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, const void* source,
                                   int destinationWidth, int destinationHeight, void* destination);
bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, int ignored, const void* source,
                                   int destinationWidth, int destinationHeight, void* destination);

// Whole blocks: the destination holds 4 x blocksX pixels per row (pitch destinationWidth >= that)
// and 4 x blocksY rows.
void DecompressDXT1Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination);
void DecompressDXT3Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination);
void DecompressDXT5Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination);

// One block into a 4 x 4 RGBA32 area with a pitch of pitchPixels.
void DecodeDXT1Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels);
void DecodeDXT3Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels);
void DecodeDXT5Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels);

// ETC2 decoders: ceil(width / 4) x ceil(height / 4) blocks, writing only pixels inside
// destinationWidth x destinationHeight (pitch destinationWidth x 4 bytes).
void DecompressETC2Image(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                         int destinationWidth, int destinationHeight);
void DecompressETC2PunchThroughImage(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                                     int destinationWidth, int destinationHeight);
void DecompressETC2RGBA8Image(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                              int destinationWidth, int destinationHeight);

// Single blocks into 16 RGBA32 texels in row-major order (texel 4y + x).
void DecodeETC2Block(const std::uint8_t* block, std::uint8_t out[64], bool punchThrough);
void DecodeEACAlphaBlock(const std::uint8_t* block, std::uint8_t* out, int strideBytes);
// EAC R11: 16 values in row-major order, 0-2047 unsigned or -1023..1023 signed.
void DecodeEACR11Block(const std::uint8_t* block, bool isSigned, std::int16_t out[16]);

void CopyCompressedImageRows(TextureFormat format, const std::uint8_t* source, int sourceWidth, int sourceHeight,
                             std::uint8_t* destination, int destinationWidth, int destinationHeight, bool clearRest);
int WidenDXT1ToDXT5(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* destination,
                    int destinationWidth, int destinationHeight);
