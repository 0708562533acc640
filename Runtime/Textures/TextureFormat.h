#pragma once

#include <cstdint>

// The one pixel-layout enumeration of the system. Stored as a signed 32-bit integer in serialized
// textures and passed to every back end; values 0, 15-29, 37 and above 59 are not formats.
typedef std::int32_t TextureFormat;

enum TextureFormatValue : TextureFormat
{
    kTexFormatAlpha8 = 1,
    kTexFormatARGB4444 = 2,
    kTexFormatRGB24 = 3,
    kTexFormatRGBA32 = 4,
    kTexFormatARGB32 = 5,
    kTexFormatARGBFloat = 6,
    kTexFormatRGB565 = 7,
    kTexFormatBGR24 = 8,
    kTexFormatAlphaLum16 = 9,
    kTexFormatDXT1 = 10,
    kTexFormatDXT3 = 11,
    kTexFormatDXT5 = 12,
    kTexFormatRGBA4444 = 13,
    kTexFormatBGRA32 = 14,
    kTexFormatPVRTC_RGB2 = 30,
    kTexFormatPVRTC_RGBA2 = 31,
    kTexFormatPVRTC_RGB4 = 32,
    kTexFormatPVRTC_RGBA4 = 33,
    kTexFormatETC_RGB4 = 34,
    kTexFormatATC_RGB4 = 35,
    kTexFormatATC_RGBA8 = 36,
    kTexFormatReserved38 = 38,
    kTexFormatReserved39 = 39,
    kTexFormatReserved40 = 40,
    kTexFormatEAC_R = 41,
    kTexFormatEAC_R_SIGNED = 42,
    kTexFormatEAC_RG = 43,
    kTexFormatEAC_RG_SIGNED = 44,
    kTexFormatETC2_RGB = 45,
    kTexFormatETC2_RGBA1 = 46,
    kTexFormatETC2_RGBA8 = 47,
    kTexFormatASTC_RGB_4x4 = 48,
    kTexFormatASTC_RGB_5x5 = 49,
    kTexFormatASTC_RGB_6x6 = 50,
    kTexFormatASTC_RGB_8x8 = 51,
    kTexFormatASTC_RGB_10x10 = 52,
    kTexFormatASTC_RGB_12x12 = 53,
    kTexFormatASTC_RGBA_4x4 = 54,
    kTexFormatASTC_RGBA_5x5 = 55,
    kTexFormatASTC_RGBA_6x6 = 56,
    kTexFormatASTC_RGBA_8x8 = 57,
    kTexFormatASTC_RGBA_10x10 = 58,
    kTexFormatASTC_RGBA_12x12 = 59,
    kTexFormatTableSize = 60,
};

// Colour format of a render texture (m_ColorFormat).
typedef std::int32_t RenderTextureFormat;
enum RenderTextureFormatValue : RenderTextureFormat
{
    kRTFormatARGB32 = 0,
    kRTFormatDepth = 1,
    kRTFormatARGBHalf = 2,
    kRTFormatShadowmap = 3,
    kRTFormatRGB565 = 4,
    kRTFormatARGB4444 = 5,
    kRTFormatARGB1555 = 6,
    kRTFormatDefault = 7,
    kRTFormatARGB2101010 = 8,
    kRTFormatDefaultHDR = 9,
    kRTFormatARGB64 = 10,
    kRTFormatARGBFloat = 11,
    kRTFormatRGFloat = 12,
    kRTFormatRGHalf = 13,
    kRTFormatRFloat = 14,
    kRTFormatRHalf = 15,
    kRTFormatR8 = 16,
    kRTFormatARGBInt = 17,
    kRTFormatRGInt = 18,
    kRTFormatRInt = 19,
    kRTFormatBGRA32 = 20,
    kRTFormatCount = 21,
};

// Depth buffer format (m_DepthFormat): 0 none, 1 16-bit depth, 2 24-bit depth with 8-bit stencil.
typedef std::int32_t DepthBufferFormat;
enum DepthBufferFormatValue : DepthBufferFormat
{
    kDepthFormatNone = 0,
    kDepthFormat16 = 1,
    kDepthFormat24 = 2,
};

// Power-of-two texture sizes: the next one is the smallest at or above value, between 1 and 2^30.
inline bool IsPowerOfTwo(int value)
{
    return value > 0 && (value & (value - 1)) == 0;
}
inline int NextPowerOfTwo(int value)
{
    int result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}

std::int32_t GetBytesPerPixel(TextureFormat format);
std::int32_t GetRowBytes(std::int32_t width, TextureFormat format);
// Image sizes in bytes are 64-bit: a 32-bit width and height of a 16-byte format overflow 32 bits.
std::int64_t CalculateImageSize(std::int32_t width, std::int32_t height, TextureFormat format);
std::int32_t CalculateMipCount(std::int32_t width, std::int32_t height, std::int32_t depth);
std::int64_t CalculateMipMapOffset(std::int32_t width, std::int32_t height, TextureFormat format,
                                   std::int32_t mipLevel);
std::int64_t CalculateImageMipMapSize(std::int32_t width, std::int32_t height, TextureFormat format);
// One image with its whole mip chain when mipMap is set, else level 0 alone.
inline std::int64_t CalculateImageChainSize(std::int32_t width, std::int32_t height, TextureFormat format, bool mipMap)
{
    return mipMap ? CalculateImageMipMapSize(width, height, format) : CalculateImageSize(width, height, format);
}

bool IsCompressedTextureFormat(TextureFormat format);
bool IsValidTextureFormat(TextureFormat format);
bool HasAlphaTextureFormat(TextureFormat format);
bool IsATCTextureFormat(TextureFormat format);
bool IsReservedCompressedFormat(TextureFormat format);
std::int32_t GetTextureSizeAlignment(TextureFormat format);
std::int32_t GetMinimumMipSize(TextureFormat format);

// Formats 1-8, 13, 14: the formats an image record can carry pixels for and the blitter converts.
bool IsBlitterTextureFormat(TextureFormat format);

bool IsDepthRenderTextureFormat(RenderTextureFormat format);
// Bytes per texel that render textures use for memory accounting; 0 outside 0-20.
std::int32_t GetRenderTextureFormatBytes(RenderTextureFormat format);
std::int32_t GetDepthBufferFormatBytes(DepthBufferFormat format);
bool DepthBufferFormatHasStencil(DepthBufferFormat format);
