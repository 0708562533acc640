/*
 * Runs one arbitrary input through the image loaders and then the block decoders, and checks rules
 * that must hold whatever the bytes are. Loaded textures must have the data size their format
 * calls for, block decoders must stay inside the destination, and EAC values must stay in range.
 * Both stages write to one report, which counts successes and carries the fault text; a fault in
 * the first stage does not stop the second.
 */
#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"

#include <cstring>
#include <vector>

#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
const std::uint8_t kCanary = 0xA5;
const std::size_t kCanaryBytes = 64;

void Fail(TextureDecoderFuzzReport& report, const std::string& what)
{
    // Keeps the first fault only, since later ones may merely follow from it.
    if (report.fault.empty())
        report.fault = what;
}

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// A loaded texture holds exactly what its size, format and mip flag call for, and never more
// pixels than the loaders allow.
void CheckLoadedSink(const MemoryTextureSink& sink, const char* loader, TextureDecoderFuzzReport& report)
{
    const int width = sink.GetDataWidth(), height = sink.GetDataHeight();
    // The product is formed in 64 bits so that large dimensions cannot wrap below the limit.
    // Returning here means the chain size is computed only for sizes in range.
    if (width <= 0 || height <= 0 || std::int64_t(width) * height > kMaxDecodedImagePixels)
        return Fail(report, std::string(loader) + ": loaded size out of range");
    const std::int64_t expected = CalculateImageChainSize(width, height, sink.GetTextureFormat(), sink.HasMipMap());
    if (sink.GetRawImageDataSize() != expected)
        Fail(report, std::string(loader) + ": texture data size is not the format's size for its dimensions");
}

void FuzzLoaders(const std::uint8_t* data, std::size_t size, TextureDecoderFuzzReport& report)
{
    // A PNG's header names its size; an uncompressed load must come out at exactly that size.
    const bool pngHeader = size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0;
    for (bool compress : {false, true})
    {
        MemoryTextureSink sink(4, 4, compress ? kTexFormatDXT5 : kTexFormatARGB32, compress);
        sink.SetAllocationLimit(std::int64_t(64) << 20);
        std::uint8_t* temporary = nullptr;
        if (LoadPNGIntoTexture(sink, data, size, compress, &temporary))
        {
            ++report.loadedFiles;
            CheckLoadedSink(sink, "PNG", report);
            if (!compress && pngHeader &&
                (std::uint32_t(sink.GetDataWidth()) != BigEndian32(data + 16) ||
                 std::uint32_t(sink.GetDataHeight()) != BigEndian32(data + 20)))
                Fail(report, "PNG: loaded size differs from the file header's");
        }
        FreeDecodedImageBuffer(temporary);
        // The buffer is freed whether or not the load succeeded, and the pointer is cleared so
        // that the JPEG load cannot leave the old address to be freed a second time.
        temporary = nullptr;
        if (LoadJPEGIntoTexture(sink, data, size, compress, &temporary))
        {
            ++report.loadedFiles;
            CheckLoadedSink(sink, "JPEG", report);
        }
        FreeDecodedImageBuffer(temporary);
    }
    MemoryTextureSink sink(4, 4, kTexFormatDXT1, true);
    sink.SetAllocationLimit(std::int64_t(64) << 20);
    // The result is ignored on purpose of the check that follows: the sink must be consistent
    // after a failed load as well as after a good one.
    LoadMemoryImageIntoTexture(sink, data, size, kImageCompressDXT, false);
    CheckLoadedSink(sink, "image loader", report);
}

void FuzzBlockDecoders(const std::uint8_t* data, std::size_t size, TextureDecoderFuzzReport& report)
{
    const TextureFormat formats[] = {kTexFormatDXT1, kTexFormatDXT3, kTexFormatDXT5, kTexFormatETC2_RGB,
                                     kTexFormatETC2_RGBA1, kTexFormatETC2_RGBA8};
    for (TextureFormat format : formats)
    {
        // The widest square of whole blocks that the input covers, decoded into an odd-sized target.
        const std::size_t blockBytes =
            (format == kTexFormatDXT1 || format == kTexFormatETC2_RGB || format == kTexFormatETC2_RGBA1) ? 8 : 16;
        const std::size_t blocks = size / blockBytes;
        // The side is the integer square root of the block count, capped at 32. An input of 1024
        // bytes holds 128 blocks of 8 bytes, which gives side 11 and uses 121 of them.
        int side = 0;
        while (std::size_t(side + 1) * std::size_t(side + 1) <= blocks && side < 32)
            ++side;
        if (side == 0)
            continue;
        const int width = side * 4, height = side * 4;
        if (CalculateImageSize(width, height, format) != std::int32_t(std::size_t(side) * side * blockBytes))
        {
            Fail(report, "block image size differs from one block per 4x4 texels");
            continue;
        }
        // The source holds exactly the image, so reading past it shows under the address checker;
        // the destination is exact too, followed by bytes that must stay untouched.
        const std::vector<std::uint8_t> source(data, data + std::size_t(side) * side * blockBytes);
        // One texel less each way forces the decoder to clip its last row and column of blocks.
        // Side 1 leaves a 3x3 target of 36 bytes, with the canary bytes straight after.
        const std::size_t outBytes = std::size_t(width - 1) * (height - 1) * 4;
        std::vector<std::uint8_t> out(outBytes + kCanaryBytes, kCanary);
        if (!DecompressNativeTextureFormat(format, width, height, source.data(), width - 1, height - 1, out.data()))
        {
            Fail(report, "a block format reported as without a decoder");
            continue;
        }
        ++report.decodedBlocks;
        for (std::size_t i = outBytes; i < out.size(); ++i)
            if (out[i] != kCanary)
            {
                Fail(report, "block decoder wrote past the destination rectangle");
                break;
            }
    }
    for (std::size_t offset = 0; offset + 8 <= size && offset < 256; offset += 8)
    {
        std::int16_t values[16];
        // Offsets advance by 8, so this bit alternates: the block at 0 is decoded as unsigned, the
        // one at 8 as signed. At most the first 32 blocks are tried.
        const bool isSigned = (offset & 8) != 0;
        DecodeEACR11Block(data + offset, isSigned, values);
        for (std::int16_t value : values)
            if (isSigned ? (value < -1023 || value > 1023) : (value < 0 || value > 2047))
            {
                Fail(report, "EAC R11 value out of its range");
                break;
            }
    }
}
} // namespace

TextureDecoderFuzzReport RunTextureDecoderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    TextureDecoderFuzzReport report;
    FuzzLoaders(data, size, report);
    FuzzBlockDecoders(data, size, report);
    return report;
}
