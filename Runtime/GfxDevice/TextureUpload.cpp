/*
 * Prepares 2D texture pixels on the CPU before a back end uploads them. One step settles whether
 * the data must be decoded, the next checks the mip chain against its data and picks the first
 * level and the upload size, and then each level is decoded or converted and stepped over. The
 * functions pass state on through reference parameters (offset, sizes, usage mode), so order
 * matters: the per-level code expects the usage mode as the first step left it. Decoded pixels sit
 * in a buffer that the caller owns.
 */
#include "Runtime/GfxDevice/TextureUpload.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Rounds down, so a size of 5 goes to 2, 1 and then stays at 1; a size of 0 also comes back as 1.
int HalfOrOne(int size)
{
    return std::max(size / 2, 1);
}

// Both bounds are included, and the test relies on the numeric order of the enumerators: a format
// numbered between two bounds belongs to the range.
bool InRange(TextureFormat format, TextureFormat low, TextureFormat high)
{
    return format >= low && format <= high;
}

// Image sizes of at most 2^58 pixels (16 bytes each at most) cannot overflow 64 bits.
bool SizeIsComputable(int width, int height)
{
    // The sign tests must come first: cast to unsigned, -1 x -1 would multiply out to 1 and pass.
    // Casting each factor before the multiplication keeps the product out of int range trouble.
    return width >= 0 && height >= 0 &&
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= (std::uint64_t{1} << 58);
}

bool IsDXTFormat(TextureFormat format)
{
    return InRange(format, kTexFormatDXT1, kTexFormatDXT5);
}

// Bytes of the device's textures and render textures; 0 before any device exists.
std::int64_t DeviceTextureMemoryBytes()
{
    if (!IsGfxDeviceCreated())
        return 0;
    const GfxDeviceStats& stats = GetBackEndGfxDevice().GetFrameStats();
    return stats.textureBytes + stats.renderTextureBytes;
}

void ReportRefusedChain(TextureFormat format, int width, int height, int mipCount, std::size_t dataSize)
{
    char message[256];
    std::snprintf(message, sizeof(message),
                  "Texture2D %ix%i (format %i, %i mip levels) needs more bytes than its data holds (%zu)",
                  width, height, static_cast<int>(format), mipCount, dataSize);
    ErrorString(message);
}
} // namespace

TextureUploadBuffer::~TextureUploadBuffer()
{
    delete[] m_Data;
}

// Growing frees the old block, so a pointer from an earlier call is dead once a larger size is
// requested. A request that fits returns the same block with the old pixels still in it.
std::uint8_t* TextureUploadBuffer::Reserve(std::size_t bytes)
{
    if (bytes > m_Capacity)
    {
        delete[] m_Data;
        m_Data = new std::uint8_t[bytes];
        m_Capacity = bytes;
    }
    return m_Data;
}

void DecideTextureDecompression(TextureFormat format, int& usageMode, int colorSpace, bool& isDXT,
                                bool& decompress)
{
    isDXT = IsDXTFormat(format);

    // RGBM survives only on a device with fewer than 3 texture units or without RGBM lightmaps;
    // other input, double LDR included, becomes 0. The DXT test below reads the new value, so this
    // has to run first.
    if (usageMode == kTexUsageLightmapRGBM && (gGraphicsCaps.maxTexUnits < 3 || !gGraphicsCaps.usesRGBMLightmaps))
        usageMode = kTexUsageLightmapRGBM;
    else
        usageMode = kTexUsageDefault;

    // RGBM is decoded on uncompressed pixels, so a DXT lightmap in that mode is decompressed even
    // where S3TC is supported. The other compressed ranges are decompressed without asking the
    // device's capabilities.
    if (isDXT)
        decompress = !gGraphicsCaps.hasS3TCCompression || usageMode == kTexUsageLightmapRGBM;
    else
        decompress = InRange(format, kTexFormatPVRTC_RGB2, kTexFormatATC_RGBA8) ||
                     InRange(format, kTexFormatReserved38, kTexFormatReserved40) ||
                     InRange(format, kTexFormatETC2_RGB, kTexFormatASTC_RGBA_12x12);

    if (isDXT && colorSpace == kTextureColorSpaceConvert)
        decompress = true;
}

std::int64_t TextureMipChainBytes(TextureFormat format, int width, int height, int mipCount)
{
    if (!SizeIsComputable(width, height) || mipCount < 1)
        return -1;
    // A size of 0 counts as 1 here, so an empty texture may still claim one level. An 8 x 8
    // texture may claim 4 levels: 8, 4, 2, 1.
    if (mipCount > CalculateMipCount(std::max(width, 1), std::max(height, 1), 1))
        return -1;
    // At 4 bytes a pixel, 8 x 8 with 4 levels adds up to 256 + 64 + 16 + 4 = 340.
    std::int64_t total = 0;
    for (int level = 0; level < mipCount; ++level)
    {
        total += CalculateImageSize(width, height, format);
        width = HalfOrOne(width);
        height = HalfOrOne(height);
    }
    return total;
}

TextureFitResult ReduceTextureSizeToFit(int skipMipLevels, TextureFormat srcFormat, TextureFormat uploadFormat,
                                        int mipCount, bool keepBlockSize, std::size_t dataSize,
                                        std::size_t& dataOffset, int& width, int& height, int& baseLevel,
                                        int& maxLevel, int& uploadWidth, int& uploadHeight,
                                        std::int64_t& uploadBytes)
{
    // Sizes and mip counts come from asset files: the whole chain must lie inside the data before
    // any level is skipped or read.
    const std::int64_t chainBytes = TextureMipChainBytes(srcFormat, width, height, mipCount);
    // The min keeps the unsigned subtraction from wrapping when the offset already lies past the
    // end; the bytes left are then 0.
    if (chainBytes < 0 || static_cast<std::uint64_t>(chainBytes) > dataSize - std::min(dataOffset, dataSize))
    {
        ReportRefusedChain(srcFormat, width, height, mipCount, dataSize - std::min(dataOffset, dataSize));
        baseLevel = 0;
        maxLevel = -1;
        uploadWidth = uploadHeight = 0;
        uploadBytes = 0;
        return kTextureDataRefused;
    }

    // A valid chain has at most 32 levels, so the shifts below stay in range.
    int skip = std::clamp(skipMipLevels, 0, 31);
    if (keepBlockSize)
    {
        // Lowers the skip until both sides keep at least 4 pixels: 16 x 16 with skip 3 would give
        // 2, so skip becomes 2 and the level is 4 x 4. A texture already below 4 skips nothing.
        while (skip > 0 && ((width >> skip) < 4 || (height >> skip) < 4))
            --skip;
    }

    maxLevel = mipCount - 1;
    // The smallest level is kept however many are to be skipped. The offset then moves by sizes in
    // the source format, since that is how the data is stored.
    baseLevel = std::min(maxLevel, skip);
    for (int level = 0; level < baseLevel; ++level)
    {
        dataOffset += static_cast<std::size_t>(CalculateImageSize(width, height, srcFormat));
        width = HalfOrOne(width);
        height = HalfOrOne(height);
    }

    // Estimate in the upload format: each level has about a quarter of the bytes of the one
    // before, so a full chain adds a third. A 1024 x 1024 RGBA32 base of 4 MB becomes about 5.3
    // MB.
    uploadBytes = CalculateImageSize(width, height, uploadFormat);
    if (mipCount > 1)
        uploadBytes += uploadBytes / 3;

    std::int64_t needed = uploadBytes / 1024;
    const std::int64_t used = DeviceTextureMemoryBytes() / 1024;
    const std::int64_t total = static_cast<std::int64_t>(gGraphicsCaps.videoMemoryMB * 1024.0f);
    // All in KB: one texture may take 40% of the memory left. With 262144 total and 162144 used,
    // 40000 is allowed. When usage exceeds the total, the floor of 1 applies instead of a negative
    // limit.
    const std::int64_t allowed = static_cast<std::int64_t>(std::max(1.0, static_cast<double>(total - used) * 0.4));

    uploadWidth = width;
    uploadHeight = height;
    bool reduced = false;
    // Each pass that does not fit halves the upload size and quarters the estimate. The loop also
    // ends once both sides are 4 or less, so the result can still exceed the memory limit.
    do
    {
        const bool withinSize = uploadWidth <= gGraphicsCaps.maxTextureSize && uploadHeight <= gGraphicsCaps.maxTextureSize;
        // Alpha8 textures are never shrunk for memory.
        if (withinSize && (needed <= allowed || srcFormat == kTexFormatAlpha8))
            break;
        PrintConsole("Texture2D %ix%i won't fit, reducing size (needed mem=%lld used mem=%lld allowedmem=%lld)\n",
                     uploadWidth, uploadHeight, static_cast<long long>(needed), static_cast<long long>(used),
                     static_cast<long long>(allowed));
        // While levels remain, the source moves down together with the upload size, so both stay
        // equal. From the last level on, width, height and offset stand still and only the upload
        // size shrinks; the caller then has to scale the pixels.
        if (baseLevel < maxLevel)
        {
            dataOffset += static_cast<std::size_t>(CalculateImageSize(uploadWidth, uploadHeight, srcFormat));
            width = HalfOrOne(width);
            height = HalfOrOne(height);
            ++baseLevel;
        }
        uploadWidth = HalfOrOne(uploadWidth);
        uploadHeight = HalfOrOne(uploadHeight);
        needed /= 4;
        uploadBytes /= 4;
        reduced = true;
    } while (uploadWidth > 4 || uploadHeight > 4);

    return reduced ? kTextureReduced : kTextureFitsAsIs;
}

bool DecompressMipToRGBA32(int width, int height, const std::uint8_t* srcData, std::size_t srcBytes,
                           TextureFormat srcFormat, TextureUploadBuffer& buffer, int& rowBytes, int usageMode)
{
    rowBytes = 0;
    // The limit on width keeps width * 4, the row size below, within int.
    if (width <= 0 || height <= 0 || width > INT_MAX / 4 || !SizeIsComputable(width, height) || srcData == nullptr)
        return false;
    const std::int64_t levelBytes = CalculateImageSize(width, height, srcFormat);
    if (levelBytes < 0 || static_cast<std::uint64_t>(levelBytes) > srcBytes)
    {
        ReportRefusedChain(srcFormat, width, height, 1, srcBytes);
        return false;
    }

    // Small levels still get room for a 4 x 4 block: a 2 x 1 level reserves 64 bytes although its
    // rows are only 8 bytes long.
    const std::int64_t bufferBytes = CalculateImageSize(std::max(width, 4), std::max(height, 4), kTexFormatRGBA32);
    std::uint8_t* pixels = buffer.Reserve(static_cast<std::size_t>(bufferBytes));
    rowBytes = width * 4;
    // ETC1 data decodes unchanged through the ETC2 colour decoder, which extends it.
    const TextureFormat decoderFormat = srcFormat == kTexFormatETC_RGB4 ? kTexFormatETC2_RGB : srcFormat;
    // On this failure rowBytes stays set, unlike the earlier exits. The whole buffer is cleared
    // because it may still hold the pixels of a previous level.
    if (!DecompressNativeTextureFormat(decoderFormat, width, height, srcData, width, height, pixels))
    {
        std::memset(pixels, 0, static_cast<std::size_t>(bufferBytes));
        return false;
    }
    if (usageMode == kTexUsageLightmapRGBM)
        ConvertRGBMToDoubleLDR(width, height, pixels, rowBytes, kTexFormatRGBA32);
    return true;
}

bool ConvertImageForUpload(const ImageReference& srcImage, const ImageReference& dstImage, int blitMode,
                           TextureFormat uploadFormat, int usageMode, int colorSpace, int width, int height,
                           TextureUploadBuffer& buffer, int& rowBytes)
{
    // Leaves rowBytes and both images untouched, so the caller has to handle the source pixels
    // itself.
    if (usageMode == kTexUsageDefault && colorSpace != kTextureColorSpaceConvert)
        return false;
    rowBytes = dstImage.GetRowBytes();
    const bool decodeRGBM = usageMode == kTexUsageLightmapRGBM;
    // These two layouts take the RGBM decode directly in the destination, so no temporary image is
    // needed.
    if (uploadFormat == kTexFormatRGBA32 || uploadFormat == kTexFormatARGB32)
    {
        BlitImage(dstImage, srcImage, blitMode);
        if (decodeRGBM)
            ConvertRGBMToDoubleLDR(dstImage.GetWidth(), dstImage.GetHeight(), dstImage.GetImageData(),
                                   dstImage.GetRowBytes(), dstImage.GetFormat());
        return true;
    }
    if (width <= 0 || height <= 0 || width > INT_MAX / 4 || !SizeIsComputable(width, height))
        return false;
    // Reserve may free or reuse the block, so srcImage must not point into this buffer.
    std::uint8_t* pixels =
        buffer.Reserve(static_cast<std::size_t>(CalculateImageSize(width, height, kTexFormatRGBA32)));
    const ImageReference temporary(width, height, width * 4, kTexFormatRGBA32, pixels);
    BlitImage(temporary, srcImage, blitMode);
    if (decodeRGBM)
        ConvertRGBMToDoubleLDR(width, height, pixels, width * 4, kTexFormatRGBA32);
    // The second blit brings the decoded pixels into the upload format; dstImage must already
    // describe storage in that format.
    BlitImage(dstImage, temporary, blitMode);
    return true;
}

bool AdvanceMipLevel(TextureFormat format, std::size_t dataSize, std::size_t& dataOffset, int& srcWidth,
                     int& srcHeight, int& dstWidth, int& dstHeight)
{
    const std::int64_t levelBytes = SizeIsComputable(srcWidth, srcHeight) ? CalculateImageSize(srcWidth, srcHeight, format) : -1;
    const std::size_t remaining = dataSize - std::min(dataOffset, dataSize);
    const bool fits = levelBytes >= 0 && static_cast<std::uint64_t>(levelBytes) <= remaining;
    // A level that does not fit puts the offset at the end, so no bytes remain for later levels.
    // With 100 bytes of data and offset 64, a 64-byte level finds only 36 and the offset becomes
    // 100. The sizes are halved either way.
    dataOffset = fits ? dataOffset + static_cast<std::size_t>(levelBytes) : dataSize;
    srcWidth = HalfOrOne(srcWidth);
    srcHeight = HalfOrOne(srcHeight);
    dstWidth = HalfOrOne(dstWidth);
    dstHeight = HalfOrOne(dstHeight);
    return fits;
}
