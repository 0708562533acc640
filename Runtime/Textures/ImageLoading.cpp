/*
 * Fills a texture from an encoded picture held in memory. The load tries the two decoders in turn,
 * substitutes a small built-in picture when both refuse, and ends with one Apply. When compression
 * is wanted, a decoder can hand back a temporary RGBA32 buffer, which is then compressed level by
 * level into the storage the texture already has. The temporary belongs to the load and is
 * released on every path.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/DecodedImageBuffer.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
// The red question sign on white, listed from the top image row (7) down to row 0.
const char* const kPlaceholderRows[8] = {"WWRRRRWW", "WRRWWRRW", "WRRWWRRW", "WWWWRRWW",
                                         "WWWRRWWW", "WWWWWWWW", "WWWRRWWW", "WWWRRWWW"};

void FillPlaceholder(std::uint8_t* rgb)
{
    for (int row = 0; row < 8; ++row)
    {
        // The strings run from the top row down while memory starts at the bottom row, so string 0
        // lands at byte 7 * 8 * 3 = 168 and string 7 at byte 0.
        std::uint8_t* out = rgb + (7 - row) * 8 * 3;
        for (int x = 0; x < 8; ++x)
        {
            bool red = kPlaceholderRows[row][x] == 'R';
            out[x * 3 + 0] = 255;
            out[x * 3 + 1] = red ? 0 : 255;
            out[x * 3 + 2] = red ? 0 : 255;
        }
    }
}

bool IsDXTTextureFormat(TextureFormat format)
{
    return format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
}

// The texture must already have its final size and format. With mip maps, rgba must have room for
// the whole chain, because the smaller levels are built in that same buffer.
void CompressIntoTexture(TextureImageSink& texture, std::uint8_t* rgba, bool dither)
{
    int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    bool alpha = texture.GetTextureFormat() == kTexFormatDXT5;
    TextureFormat format = texture.GetTextureFormat();
    std::uint8_t* destination = texture.GetRawImageData();
    DXTCompressImage(width, height, rgba, destination, alpha, dither);
    if (!texture.HasMipMap())
        return;
    CreateMipMap(rgba, width, height, 1, kTexFormatRGBA32);
    int mipCount = CalculateMipCount(width, height, 1);
    for (int level = 1; level < mipCount; ++level)
    {
        // The shorter side runs out first and is held at 1: a 16 x 4 picture has a 2 x 1 level 3.
        int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        DXTCompressImage(w, h, rgba + CalculateMipMapOffset(width, height, kTexFormatRGBA32, level),
                         destination + CalculateMipMapOffset(width, height, format, level), alpha, dither);
    }
}
} // namespace

bool DecodedImageSizeIsSane(std::uint32_t width, std::uint32_t height)
{
    // The product is taken in 64 bits; in 32 bits 65536 x 65536 would wrap to 0 and pass the
    // limit.
    return width > 0 && height > 0 && std::uint64_t(width) * height < std::uint64_t(kMaxDecodedImagePixels);
}

bool SinkHoldsImage(TextureImageSink& texture, int width, int height, TextureFormat format)
{
    return texture.GetDataWidth() == width && texture.GetDataHeight() == height &&
           texture.GetTextureFormat() == format && texture.GetRawImageData() != nullptr;
}

std::uint8_t* AllocateDecodedImageBuffer(std::uint32_t width, std::uint32_t height, bool mipChain)
{
    if (!DecodedImageSizeIsSane(width, height))
        return nullptr;
    std::uint64_t total = 0;
    if (mipChain)
    {
        for (std::uint32_t w = width, h = height;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u))
        {
            // A 4 x 2 picture with its chain needs 32 + 8 + 4 = 44 bytes.
            total += std::uint64_t(w) * h * 4;
            if (w == 1 && h == 1)
                break;
        }
    }
    else
        total = std::uint64_t(width) * height * 4;
    if (total >= (std::uint64_t(1) << 31))
        return nullptr;
    return static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTexture, static_cast<std::size_t>(total)));
}

void FreeDecodedImageBuffer(std::uint8_t* buffer)
{
    if (buffer != nullptr)
        MORVO_FREE(kMemTexture, buffer);
}

bool LoadMemoryImageIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, int compressMode,
                                bool dropReadable)
{
    if (!texture.SupportsDXTCompression())
        compressMode = kImageKeepPixels;
    bool compress = compressMode != kImageKeepPixels;
    std::uint8_t* temporary = nullptr;
    bool loaded = LoadJPEGIntoTexture(texture, data, size, compress, &temporary);
    if (!loaded)
    {
        // A failed JPEG attempt may have left a buffer behind; it must go before the PNG attempt
        // reuses the pointer.
        FreeDecodedImageBuffer(temporary);
        temporary = nullptr;
        loaded = LoadPNGIntoTexture(texture, data, size, compress, &temporary);
    }
    if (!loaded)
    {
        FreeDecodedImageBuffer(temporary);
        temporary = nullptr;
        if (texture.InitTexture(8, 8, kTexFormatRGB24, false, 1) && texture.GetRawImageDataSize() >= 192)
            FillPlaceholder(texture.GetRawImageData());
    }
    else if (IsDXTTextureFormat(texture.GetTextureFormat()) && temporary != nullptr)
        CompressIntoTexture(texture, temporary, compressMode == kImageCompressDXTDithered);
    FreeDecodedImageBuffer(temporary);
    if (dropReadable)
        texture.MakeNoLongerReadable();
    // CompressIntoTexture writes the DXT levels itself, so a rebuild is requested for other
    // formats only.
    texture.Apply(!IsDXTTextureFormat(texture.GetTextureFormat()));
    return true;
}

void AppendBytesToArray(dynamic_array<std::uint8_t>& array, const void* bytes, std::size_t count)
{
    std::size_t old = array.size();
    // Growing the array may move its storage, so the write address is taken afterwards and bytes
    // must not point into the array.
    array.resize_uninitialized(old + count);
    std::memcpy(array.data() + old, bytes, count);
}
