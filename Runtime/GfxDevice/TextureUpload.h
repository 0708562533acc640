#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Textures/TextureFormat.h"

class ImageReference;

// Helpers that every back end's 2D texture upload shares: whether the pixels are decompressed on
// the CPU, how far a texture is shrunk to fit the device, and the per-level decode, conversion and
// step through the mip chain. They own no state. The data they walk is given as a size and an
// offset into it, and every size is computed in 64 bits, so no step moves past the data.
//
// A back end's upload: DecideTextureDecompression; upload format RGBA32 when decompressing, else
// the source format; ReduceTextureSizeToFit (nothing is uploaded when it refuses the data); then
// for each level from baseLevel to maxLevel: DecompressMipToRGBA32 when decompressing, else
// ConvertImageForUpload; upload the level; AdvanceMipLevel.

// Serialized usage modes of a texture (m_LightmapFormat).
enum TextureUsageMode : int
{
    kTexUsageDefault = 0,
    kTexUsageLightmapDoubleLDR = 1,
    kTexUsageLightmapRGBM = 2,
};

// Colour space value that asks for a DXT texture to be decompressed and every image converted.
constexpr int kTextureColorSpaceConvert = 2;

// A pixel buffer that the helpers fill and the caller keeps for all levels of one upload. It
// only grows, so the first (largest) level sizes it for the rest of the chain.
class TextureUploadBuffer
{
public:
    TextureUploadBuffer() = default;
    ~TextureUploadBuffer();
    TextureUploadBuffer(const TextureUploadBuffer&) = delete;
    TextureUploadBuffer& operator=(const TextureUploadBuffer&) = delete;

    // At least bytes of storage; the contents are not kept when it grows.
    std::uint8_t* Reserve(std::size_t bytes);
    std::uint8_t* Data() const { return m_Data; }
    std::size_t Capacity() const { return m_Capacity; }

private:
    std::uint8_t* m_Data = nullptr;
    std::size_t m_Capacity = 0;
};

// usageMode comes back as 0 or 2; 2 means the RGBM lightmap is decoded on the CPU.
void DecideTextureDecompression(TextureFormat format, int& usageMode, int colorSpace, bool& isDXT,
                                bool& decompress);

// Bytes of mipCount levels from width x height down (halving, never below 1); -1 when the
// description is impossible: a negative size, or a mip count outside 1 .. the levels the size has.
std::int64_t TextureMipChainBytes(TextureFormat format, int width, int height, int mipCount);

enum TextureFitResult : int
{
    kTextureFitsAsIs = 0,
    kTextureReduced = 1,
    // The mip chain claims more bytes than the data holds (or is impossible): nothing was
    // skipped, maxLevel is -1 and the upload sizes are 0, so no level is uploaded.
    kTextureDataRefused = 2,
};

// Skips whole mip levels (quality setting, device size limit, video memory left) or, without
// spare levels, halves the upload size. dataOffset moves to the first level uploaded. Prints one
// "won't fit" console line per reduction step.
TextureFitResult ReduceTextureSizeToFit(int skipMipLevels, TextureFormat srcFormat, TextureFormat uploadFormat,
                                        int mipCount, bool keepBlockSize, std::size_t dataSize,
                                        std::size_t& dataOffset, int& width, int& height, int& baseLevel,
                                        int& maxLevel, int& uploadWidth, int& uploadHeight,
                                        std::int64_t& uploadBytes);

// Decodes one level of srcBytes bytes into RGBA32 in buffer (sized for at least 4 x 4 pixels),
// rows of width x 4 bytes; decodes RGBM when usageMode is 2. False, with rowBytes 0, for an empty
// level or too little data; false with the pixels cleared when the format has no software decoder.
bool DecompressMipToRGBA32(int width, int height, const std::uint8_t* srcData, std::size_t srcBytes,
                           TextureFormat srcFormat, TextureUploadBuffer& buffer, int& rowBytes, int usageMode);

// Converts srcImage into dstImage (in uploadFormat) when the usage mode or the colour space asks
// for it, decoding RGBM for usage mode 2; through a temporary RGBA32 image of width x height in
// buffer unless the upload format is RGBA32 or ARGB32. False when nothing had to be converted.
bool ConvertImageForUpload(const ImageReference& srcImage, const ImageReference& dstImage, int blitMode,
                           TextureFormat uploadFormat, int usageMode, int colorSpace, int width, int height,
                           TextureUploadBuffer& buffer, int& rowBytes);

// Moves dataOffset past the level srcWidth x srcHeight in format and halves every size (never
// below 1). False, with dataOffset at dataSize, when the level does not fit in the data.
bool AdvanceMipLevel(TextureFormat format, std::size_t dataSize, std::size_t& dataOffset, int& srcWidth,
                     int& srcHeight, int& dstWidth, int& dstHeight);
