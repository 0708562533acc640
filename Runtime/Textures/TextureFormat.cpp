/*
 * Computes how many bytes images, mip chains and texels take, and sorts format numbers into
 * groups. Both the single-image and the mip chain functions go through CalculateImageSize64, which
 * picks a rule by format, so they agree on each level. The chain size is the offset one past the
 * last level, with the level count taken from CalculateMipCount. The code keeps no state beyond
 * two constant tables, and unknown formats mostly fall through to 0 or false.
 */
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>

namespace
{
// Indexed by format number. Only the first 15 entries are written out; the language fills the rest
// with 0. The zeros at 10-12 stand for DXT, which is sized by blocks.
const std::uint8_t kTextureFormatBytesPerPixel[kTexFormatTableSize] = {
    0, 1, 2, 3, 4, 4, 16, 2, 3, 2, 0, 0, 0, 2, 4, // 0-14
};

// Indexed by RenderTextureFormat, so the order must follow that enum; a new format needs an entry
// at its own position.
const std::uint8_t kRenderTextureFormatBytes[kRTFormatCount] = {4, 4, 8, 4, 2, 2, 2, 4, 4, 8, 8,
                                                                16, 8, 4, 4, 2, 1, 16, 8, 4, 4};

// Both ends are included. The predicates below rely on the numeric order of the enum, so
// renumbering a format changes their answers.
bool InRange(TextureFormat format, TextureFormat low, TextureFormat high)
{
    return format >= low && format <= high;
}

// Rounds up, so a partly covered block counts as a whole one: 5 pixels with a footprint of 4 give
// (5 + 3) / 4 = 2. A size of 0 gives 0 blocks.
std::int64_t BlockCount(std::int64_t n, std::int64_t footprint)
{
    return (n + footprint - 1) / footprint;
}

// Takes 64-bit dimensions so that the products are formed in 64 bits; widening only the result
// would come too late. DXT, ATC and ASTC count whole blocks, while PVRTC, ETC and EAC multiply
// clamped dimensions by bits per pixel.
std::int64_t CalculateImageSize64(std::int64_t width, std::int64_t height, TextureFormat format)
{
    switch (format)
    {
    case kTexFormatDXT1:
    case kTexFormatATC_RGB4:
        return BlockCount(width, 4) * BlockCount(height, 4) * 8;
    case kTexFormatDXT3:
    case kTexFormatDXT5:
    case kTexFormatATC_RGBA8:
    case kTexFormatASTC_RGB_4x4:
    case kTexFormatASTC_RGBA_4x4:
        return BlockCount(width, 4) * BlockCount(height, 4) * 16;
    case kTexFormatPVRTC_RGB2:
    case kTexFormatPVRTC_RGBA2:
        // Clamped to 16 x 8 pixels, so 1x1 takes 128 pixels x 2 bits = 32 bytes. Adding 7 before
        // the division rounds a partial byte up.
        return (std::max<std::int64_t>(width, 16) * std::max<std::int64_t>(height, 8) * 2 + 7) / 8;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4:
        return (std::max<std::int64_t>(width, 8) * std::max<std::int64_t>(height, 8) * 4 + 7) / 8;
    case kTexFormatETC_RGB4:
    case kTexFormatEAC_R:
    case kTexFormatEAC_R_SIGNED:
    case kTexFormatETC2_RGB:
    case kTexFormatETC2_RGBA1:
        // Bits per pixel over a size clamped to 4 x 4, not whole blocks: stored mip chains use this.
        return (std::max<std::int64_t>(width, 4) * std::max<std::int64_t>(height, 4) * 4 + 7) / 8;
    case kTexFormatEAC_RG:
    case kTexFormatEAC_RG_SIGNED:
    case kTexFormatETC2_RGBA8:
        // Twice the bits of the group above with the same clamp: 6x6 gives 36 bytes.
        return (std::max<std::int64_t>(width, 4) * std::max<std::int64_t>(height, 4) * 8 + 7) / 8;
    case kTexFormatASTC_RGB_5x5:
    case kTexFormatASTC_RGBA_5x5:
        return BlockCount(width, 5) * BlockCount(height, 5) * 16;
    case kTexFormatASTC_RGB_6x6:
    case kTexFormatASTC_RGBA_6x6:
        return BlockCount(width, 6) * BlockCount(height, 6) * 16;
    case kTexFormatASTC_RGB_8x8:
    case kTexFormatASTC_RGBA_8x8:
        return BlockCount(width, 8) * BlockCount(height, 8) * 16;
    case kTexFormatASTC_RGB_10x10:
    case kTexFormatASTC_RGBA_10x10:
        return BlockCount(width, 10) * BlockCount(height, 10) * 16;
    case kTexFormatASTC_RGB_12x12:
    case kTexFormatASTC_RGBA_12x12:
        return BlockCount(width, 12) * BlockCount(height, 12) * 16;
    case kTexFormatReserved38:
    case kTexFormatReserved39:
    case kTexFormatReserved40:
        // Reserved formats count as valid and compressed in the predicates below, yet have no
        // size.
        return 0;
    default:
        // The 64-bit width comes first, so the whole product is 64-bit. Formats without a pixel
        // size give 0 here.
        return width * GetBytesPerPixel(format) * height;
    }
}
} // namespace

std::int32_t GetBytesPerPixel(TextureFormat format)
{
    if (format < 0 || format >= kTexFormatTableSize)
        return 0;
    return format < 15 ? kTextureFormatBytesPerPixel[format] : 0;
}

std::int32_t GetRowBytes(std::int32_t width, TextureFormat format)
{
    return width * GetBytesPerPixel(format);
}

std::int64_t CalculateImageSize(std::int32_t width, std::int32_t height, TextureFormat format)
{
    return CalculateImageSize64(width, height, format);
}

std::int32_t CalculateMipCount(std::int32_t width, std::int32_t height, std::int32_t depth)
{
    std::uint32_t largest = static_cast<std::uint32_t>(std::max(width, std::max(height, depth)));
    // Must come before the bit count below: __builtin_clz is undefined for 0, and a negative size
    // cast to unsigned would look huge.
    if (std::max(width, std::max(height, depth)) <= 0)
        return 0;
    // Position of the highest set bit, which is how often the size can be halved before it reaches
    // 1: for 5 it is 2, giving 3 levels.
    std::int32_t highBit = 31 - __builtin_clz(largest);
    return highBit + 1;
}

std::int64_t CalculateMipMapOffset(std::int32_t width, std::int32_t height, TextureFormat format,
                                   std::int32_t mipLevel)
{
    // Needed because the clamp to 1 in the loop would otherwise give an empty image a size.
    if (width == 0 || height == 0 || mipLevel < 1)
        return 0;
    std::int64_t offset = 0;
    // Sums the levels before mipLevel. The cap at 32 keeps the shifts below the width of the
    // integer, where they are defined. Levels past the end of the chain still add a 1x1 image
    // each.
    for (std::int32_t i = 0; i < mipLevel && i < 32; ++i)
    {
        std::int32_t w = std::max(width >> i, 1);
        std::int32_t h = std::max(height >> i, 1);
        offset += CalculateImageSize64(w, h, format);
    }
    return offset;
}

std::int64_t CalculateImageMipMapSize(std::int32_t width, std::int32_t height, TextureFormat format)
{
    // The count of levels is also the index one past the last, so the offset of that index is the
    // total.
    return CalculateMipMapOffset(width, height, format, CalculateMipCount(width, height, 1));
}

bool IsCompressedTextureFormat(TextureFormat format)
{
    return InRange(format, 10, 12) || InRange(format, 30, 36) || InRange(format, 38, 59);
}

bool IsValidTextureFormat(TextureFormat format)
{
    return InRange(format, 1, 14) || InRange(format, 30, 36) || InRange(format, 38, 59);
}

bool HasAlphaTextureFormat(TextureFormat format)
{
    switch (format)
    {
    case 1: case 2: case 4: case 5: case 6: case 9: case 11: case 12: case 13: case 14:
    case 31: case 33: case 36: case 39: case 46: case 47:
        return true;
    default:
        return InRange(format, 54, 59);
    }
}

bool IsATCTextureFormat(TextureFormat format)
{
    return format == kTexFormatATC_RGB4 || format == kTexFormatATC_RGBA8;
}

bool IsReservedCompressedFormat(TextureFormat format)
{
    return InRange(format, 38, 40);
}

std::int32_t GetTextureSizeAlignment(TextureFormat format)
{
    // Covers DXT, ETC, ATC and EAC. PVRTC, ASTC and the reserved formats get 1, like plain pixel
    // formats.
    return (InRange(format, 10, 12) || InRange(format, 34, 36) || InRange(format, 41, 47)) ? 4 : 1;
}

std::int32_t GetMinimumMipSize(TextureFormat format)
{
    // A single number for both dimensions: the 2-bit PVRTC formats report 16, the width clamp of
    // their size rule, although the height there clamps to 8.
    if (InRange(format, 30, 31))
        return 16;
    if (InRange(format, 32, 33))
        return 8;
    return GetTextureSizeAlignment(format);
}

bool IsBlitterTextureFormat(TextureFormat format)
{
    // Leaves out AlphaLum16, which is uncompressed but not in the set.
    return InRange(format, 1, 8) || format == kTexFormatRGBA4444 || format == kTexFormatBGRA32;
}

bool IsDepthRenderTextureFormat(RenderTextureFormat format)
{
    return format == kRTFormatDepth || format == kRTFormatShadowmap;
}

std::int32_t GetRenderTextureFormatBytes(RenderTextureFormat format)
{
    // The range check keeps serialized or unknown numbers from reading outside the table.
    return (format >= 0 && format < kRTFormatCount) ? kRenderTextureFormatBytes[format] : 0;
}

std::int32_t GetDepthBufferFormatBytes(DepthBufferFormat format)
{
    return format == kDepthFormat16 ? 2 : (format == kDepthFormat24 ? 4 : 0);
}

bool DepthBufferFormatHasStencil(DepthBufferFormat format)
{
    // Compares by order, so it holds for any value above kDepthFormat16, while the byte count
    // above knows only the two named depth formats.
    return format > kDepthFormat16;
}
