#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"

#include <vector>

#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
void FuzzLoaders(const std::uint8_t* data, std::size_t size)
{
    for (bool compress : {false, true})
    {
        MemoryTextureSink sink(4, 4, compress ? kTexFormatDXT5 : kTexFormatARGB32, compress);
        sink.SetAllocationLimit(std::int64_t(64) << 20);
        std::uint8_t* temporary = nullptr;
        LoadPNGIntoTexture(sink, data, size, compress, &temporary);
        FreeDecodedImageBuffer(temporary);
        temporary = nullptr;
        LoadJPEGIntoTexture(sink, data, size, compress, &temporary);
        FreeDecodedImageBuffer(temporary);
    }
    MemoryTextureSink sink(4, 4, kTexFormatDXT1, true);
    sink.SetAllocationLimit(std::int64_t(64) << 20);
    LoadMemoryImageIntoTexture(sink, data, size, kImageCompressDXT, false);
}

void FuzzBlockDecoders(const std::uint8_t* data, std::size_t size)
{
    const TextureFormat formats[] = {kTexFormatDXT1, kTexFormatDXT3, kTexFormatDXT5, kTexFormatETC2_RGB,
                                     kTexFormatETC2_RGBA1, kTexFormatETC2_RGBA8};
    for (TextureFormat format : formats)
    {
        // The widest square of whole blocks that the input covers, decoded into an odd-sized target.
        int blockBytes = (format == kTexFormatDXT1 || format == kTexFormatETC2_RGB || format == kTexFormatETC2_RGBA1) ? 8 : 16;
        int blocks = int(size / blockBytes);
        int side = 0;
        while ((side + 1) * (side + 1) <= blocks && side < 32)
            ++side;
        if (side == 0)
            continue;
        int width = side * 4, height = side * 4;
        std::vector<std::uint8_t> out(std::size_t(width - 1) * (height - 1) * 4 + 4);
        DecompressNativeTextureFormat(format, width, height, data, width - 1, height - 1, out.data());
    }
    for (std::size_t offset = 0; offset + 8 <= size && offset < 256; offset += 8)
    {
        std::int16_t values[16];
        DecodeEACR11Block(data + offset, (offset & 8) != 0, values);
    }
}
} // namespace

void RunTextureDecoderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    FuzzLoaders(data, size);
    FuzzBlockDecoders(data, size);
}
