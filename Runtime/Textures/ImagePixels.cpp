/*
 * Reads and writes single pixels, rectangles and bilinear samples in several texture formats,
 * converting to and from RGBA colours. Single-pixel calls bring outside coordinates back into the
 * image by the wrap mode, while rectangle calls reject anything that crosses an edge. DXT data is
 * read by decompressing the 4 x 4 blocks that cover the request, and it cannot be written.
 * Functions that take a bare data pointer assume rows packed without padding; SetImagePixel
 * follows the row stride of its image record. Unsupported formats are reported through ErrorString
 * before any pixel is touched.
 */
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Image.h"

namespace
{
const char kReadFormatMessage[] =
    "Unsupported texture format - needs to be ARGB32, RGBA32, BGRA32, RGB24, Alpha8 or DXT";
const char kWriteFormatMessage[] = "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8";

bool IsDXTFormat(TextureFormat format)
{
    return format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
}

// Clamping sends a coordinate to the nearest edge, and repeating takes it modulo the size. An
// empty dimension gives 0 in both modes, which also keeps the division and the remainder below
// from dividing by zero.
void WrapCoordinate(int& v, int size, int clamp)
{
    if (clamp)
    {
        v = (size < 1 || v < 0) ? 0 : std::min(v, size - 1);
        return;
    }
    if (size == 0)
    {
        v = 0;
        return;
    }
    // The remainder of a negative number is negative in C++, so whole sizes are added first. With
    // size 4, -5 becomes -5 + 2 * 4 = 3. The sum is formed in 64 bits because the multiple of size
    // can pass the int range.
    if (v < 0)
        v = static_cast<int>(v + std::int64_t(1 - v / size) * size);
    v %= size;
}

void WrapPixel(int& x, int& y, int width, int height, int clamp)
{
    // Coordinates already inside skip the divisions, whichever wrap mode is set.
    if (x >= 0 && x < width && y >= 0 && y < height)
        return;
    WrapCoordinate(x, width, clamp);
    WrapCoordinate(y, height, clamp);
}

std::uint8_t PixelFloatToByte(float f)
{
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    // Adding 0.5 rounds to the nearest byte where the cast alone would truncate: 0.5 gives 127.5 +
    // 0.5 = 128.
    return static_cast<std::uint8_t>(f * 255.0f + 0.5f);
}

ColorRGBA ToFloat(const ColorRGBA8& c)
{
    return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// The formats ReadUncompressedPixel reads; any other (block formats above all, whose data is far
// smaller than a byte a pixel) must be refused before a pixel address is formed.
bool HasPixelReading(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatAlpha8:
    case kTexFormatARGB4444:
    case kTexFormatRGB24:
    case kTexFormatRGBA32:
    case kTexFormatARGB32:
    case kTexFormatRGB565:
    case kTexFormatRGBA4444:
    case kTexFormatBGRA32: return true;
    default: return false;
    }
}

// Uncompressed single-pixel read; false for a format without a per-pixel reading.
bool ReadUncompressedPixel(const std::uint8_t* p, TextureFormat format, ColorRGBA8& c)
{
    // Only the 16-bit formats read a second byte.
    bool wide = GetBytesPerPixel(format) >= 2;
    // For a one-byte format p[1] belongs to the next pixel, and after the last pixel it would lie
    // outside the data. The 16-bit value is little-endian.
    unsigned lo = p[0], hi = wide ? p[1] : 0, v = lo | (hi << 8);
    switch (format)
    {
    case kTexFormatAlpha8: c = ColorRGBA8(255, 255, 255, p[0]); return true;
    case kTexFormatARGB4444:
        c = ColorRGBA8((hi & 15) * 17, lo & 0xF0, (lo & 15) * 17, hi & 0xF0);
        return true;
    case kTexFormatRGB24: c = ColorRGBA8(p[0], p[1], p[2], 255); return true;
    case kTexFormatRGBA32: c = ColorRGBA8(p[0], p[1], p[2], p[3]); return true;
    case kTexFormatARGB32: c = ColorRGBA8(p[1], p[2], p[3], p[0]); return true;
    case kTexFormatRGB565:
    {
        unsigned g6 = (v >> 5) & 63, b5 = v & 31;
        // The top bits of each channel are repeated in its empty low bits, so full intensity
        // reaches 255. A red of 16 becomes 128 | 4 = 132, and 31 becomes 248 | 7 = 255.
        c = ColorRGBA8(((v >> 11) << 3) | (v >> 13), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2), 255);
        return true;
    }
    case kTexFormatRGBA4444:
        c = ColorRGBA8(hi & 0xF0, (hi & 15) * 17, lo & 0xF0, (lo & 15) * 17);
        return true;
    case kTexFormatBGRA32: c = ColorRGBA8(p[2], p[1], p[0], p[3]); return true;
    default: return false;
    }
}

void WritePixel(std::uint8_t* p, TextureFormat format, const ColorRGBA& colour)
{
    switch (format)
    {
    case kTexFormatAlpha8: p[0] = PixelFloatToByte(colour.a); break;
    case kTexFormatRGB24:
        p[0] = PixelFloatToByte(colour.r), p[1] = PixelFloatToByte(colour.g), p[2] = PixelFloatToByte(colour.b);
        break;
    case kTexFormatRGBA32:
        p[0] = PixelFloatToByte(colour.r), p[1] = PixelFloatToByte(colour.g), p[2] = PixelFloatToByte(colour.b);
        p[3] = PixelFloatToByte(colour.a);
        break;
    case kTexFormatARGB32:
        p[0] = PixelFloatToByte(colour.a), p[1] = PixelFloatToByte(colour.r), p[2] = PixelFloatToByte(colour.g);
        p[3] = PixelFloatToByte(colour.b);
        break;
    case kTexFormatRGB565:
    {
        auto q = [](float f, int max) {
            f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
            return static_cast<unsigned>(f * max + 0.5f);
        };
        // Each channel is rounded to its own range before packing. Pure red gives 31 << 11 =
        // 0xF800, stored low byte first as 00 F8, the order ReadUncompressedPixel expects.
        unsigned v = (q(colour.r, 31) << 11) | (q(colour.g, 63) << 5) | q(colour.b, 31);
        p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
        break;
    }
    default: break;
    }
}

// Decompresses all blocks touched by the rectangle into a scratch RGBA area, then copies the
// wanted part out. The caller must have checked the bounds, as GetImagePixels does.
bool ReadDXTRectangle(const std::uint8_t* data, int width, TextureFormat format, int x, int y, int blockWidth,
                      int blockHeight, ColorRGBA* colours)
{
    // The area starts at a block edge and is rounded up to whole blocks. With x = 3 and a width of
    // 2 it is (3 + 2 + 3) & ~3 = 8 pixels wide, since the rectangle straddles two blocks.
    int areaWidth = ((x % 4) + blockWidth + 3) & ~3, areaHeight = ((y % 4) + blockHeight + 3) & ~3;
    std::size_t pixels = std::size_t(areaWidth) * areaHeight;
    std::uint8_t stackArea[500 * 4];
    // Small areas stay on the stack; larger ones come from the temporary heap and are released
    // after the copy.
    std::uint8_t* area = pixels < 500 ? stackArea
                                      : static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTempAlloc, pixels * 4));
    int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
    // A partly filled last block is still stored whole, so a width of 10 takes 3 blocks a row.
    int blocksPerRow = (width + 3) / 4;
    for (int row = 0; row < areaHeight / 4; ++row)
    {
        const std::uint8_t* blocks =
            data + (std::size_t(y / 4 + row) * blocksPerRow + x / 4) * blockBytes;
        // Blocks next to each other in a row are contiguous, but the next block row lies a full
        // texture width further on. Each strip of four pixel rows therefore needs its own call.
        DecompressNativeTextureFormat(format, areaWidth, 4, blocks, areaWidth, 4,
                                      area + std::size_t(row) * 4 * areaWidth * 4);
    }
    for (int j = 0; j < blockHeight; ++j)
        for (int i = 0; i < blockWidth; ++i)
        {
            // The remainders skip the pixels before the rectangle inside its first block. For x =
            // 5, y = 6 and a 2 x 2 rectangle the area is 4 wide, so copying starts at (2 * 4 + 1)
            // * 4 = 36 bytes.
            const std::uint8_t* p = area + ((std::size_t(y % 4 + j) * areaWidth) + (x % 4 + i)) * 4;
            *colours++ = ToFloat(ColorRGBA8(p[0], p[1], p[2], p[3]));
        }
    if (area != stackArea)
        MORVO_FREE(kMemTempAlloc, area);
    return true;
}
} // namespace

bool IsPixelWritableFormat(TextureFormat format)
{
    return format == kTexFormatAlpha8 || format == kTexFormatRGB24 || format == kTexFormatRGBA32 ||
           format == kTexFormatARGB32 || format == kTexFormatRGB565;
}

ColorRGBA8 GetImagePixel(const std::uint8_t* data, int width, int height, TextureFormat format, int clamp, int x,
                         int y)
{
    // Wrapping has to come first, because both the block address and the pixel address below are
    // formed from x and y.
    WrapPixel(x, y, width, height, clamp);
    if (IsDXTFormat(format))
    {
        int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
        // Each call decompresses a full block for one texel, so reading a DXT area through
        // GetImagePixels is cheaper.
        const std::uint8_t* block = data + (std::size_t(y / 4) * ((width + 3) / 4) + x / 4) * blockBytes;
        std::uint8_t texels[64];
        DecompressNativeTextureFormat(format, 4, 4, block, 4, 4, texels);
        const std::uint8_t* t = texels + ((y % 4) * 4 + (x % 4)) * 4;
        return ColorRGBA8(t[0], t[1], t[2], t[3]);
    }
    ColorRGBA8 c;
    if (!HasPixelReading(format))
    {
        ErrorString(kReadFormatMessage);
        return ColorRGBA8(255, 255, 255, 255);
    }
    ReadUncompressedPixel(data + (std::size_t(y) * width + x) * GetBytesPerPixel(format), format, c);
    return c;
}

bool GetImagePixels(const std::uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                    int blockWidth, int blockHeight, ColorRGBA* colours)
{
    if (blockWidth < 1 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // The buffer doubles as the error flag. Each failed test overwrites the text, so the last one
    // that fails is the one reported.
    char message[128] = "";
    if (x < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", x);
    if (y < 0)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d < 0)", y);
    // The sum is widened so that a large x plus blockWidth cannot overflow and slip under the
    // width.
    if (std::int64_t(x) + blockWidth > width)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", x, blockWidth,
                      width);
    if (std::int64_t(y) + blockHeight > height)
        std::snprintf(message, sizeof(message), "Texture rectangle is out of bounds (%d + %d > %d)", y, blockHeight,
                      height);
    if (message[0] != '\0')
    {
        ErrorString(message);
        return false;
    }
    if (IsDXTFormat(format))
        return ReadDXTRectangle(data, width, format, x, y, blockWidth, blockHeight, colours);
    bool readable = format == kTexFormatAlpha8 || format == kTexFormatRGB24 || format == kTexFormatRGBA32 ||
                    format == kTexFormatARGB32 || format == kTexFormatRGB565 || format == kTexFormatBGRA32;
    if (!readable)
    {
        ErrorString(kReadFormatMessage);
        return false;
    }
    int bpp = GetBytesPerPixel(format);
    for (int j = 0; j < blockHeight; ++j)
        for (int i = 0; i < blockWidth; ++i)
        {
            ColorRGBA8 c;
            ReadUncompressedPixel(data + (std::size_t(y + j) * width + (x + i)) * bpp, format, c);
            *colours++ = ToFloat(c);
        }
    return true;
}

ColorRGBA GetImagePixelBilinear(const std::uint8_t* data, int width, int height, TextureFormat format, int clamp,
                                float u, float v)
{
    bool direct = format == kTexFormatAlpha8 || format == kTexFormatRGB24 || format == kTexFormatRGBA32 ||
                  format == kTexFormatARGB32 || format == kTexFormatBGRA32;
    if (!direct && !IsDXTFormat(format))
    {
        ErrorString(kReadFormatMessage);
        return ColorRGBA(1, 1, 1, 1);
    }
    float xf = u * width, yf = v * height;
    // Rounding down rather than toward zero keeps the fraction in 0 to 1 for negative positions:
    // -0.25 gives texel -1 and fraction 0.75.
    float fx0 = std::floor(xf), fy0 = std::floor(yf);
    int ix = static_cast<int>(fx0), iy = static_cast<int>(fy0);
    float fx = xf - fx0, fy = yf - fy0;
    ColorRGBA c[4];
    // When the 2 x 2 footprint lies inside a DXT image, one rectangle read fetches it. At an edge
    // the neighbours may wrap to the other side, so each texel is read and wrapped separately.
    if (IsDXTFormat(format) && ix >= 0 && ix + 1 < width && iy >= 0 && iy + 1 < height)
        GetImagePixels(data, width, height, format, ix, iy, 2, 2, c);
    else
        for (int k = 0; k < 4; ++k)
            c[k] = ToFloat(GetImagePixel(data, width, height, format, clamp, ix + (k & 1), iy + (k >> 1)));
    // Bit 0 of the index is the step in x and bit 1 the step in y, so the two x blends are mixed
    // by fy. No half-texel shift is applied: u = 0.625 on a width of 4 is 2.5, an even mix of
    // texels 2 and 3.
    return (c[0] * (1 - fx) + c[1] * fx) * (1 - fy) + (c[2] * (1 - fx) + c[3] * fx) * fy;
}

void SetImagePixel(const ImageReference& image, int x, int y, int clamp, const ColorRGBA& colour)
{
    TextureFormat format = image.GetFormat();
    // The format is tested before the data, so an unsupported format is reported even for a record
    // without pixels.
    if (!IsPixelWritableFormat(format))
    {
        ErrorString(kWriteFormatMessage);
        return;
    }
    if (image.GetImageData() == nullptr)
        return;
    WrapPixel(x, y, image.GetWidth(), image.GetHeight(), clamp);
    WritePixel(image.GetRowPtr(y) + std::size_t(x) * GetBytesPerPixel(format), format, colour);
}

// Every check precedes the first write, so a false result leaves the pixels unchanged. Colours are
// taken row by row from row y upward in memory, and any beyond the rectangle's area are ignored.
bool SetImagePixels(std::uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, int colourCount, const ColorRGBA* colours)
{
    if (IsCompressedTextureFormat(format))
    {
        ErrorString(kWriteFormatMessage);
        return false;
    }
    if (blockWidth <= 0 || blockHeight < 1)
    {
        ErrorString("Width and height must be positive");
        return false;
    }
    // The area is computed in 64 bits because 65536 x 65536 would overflow an int and defeat the
    // comparison with colourCount.
    std::int64_t area = std::int64_t(blockWidth) * blockHeight;
    if (area > INT32_MAX || colourCount < area)
    {
        ErrorString("Array size must be at least width*height");
        return false;
    }
    if (x < 0 || y < 0 || std::int64_t(x) + blockWidth > width || std::int64_t(y) + blockHeight > height)
    {
        ErrorString("Texture rectangle is out of bounds");
        return false;
    }
    if (!IsPixelWritableFormat(format))
    {
        ErrorString(kWriteFormatMessage);
        return false;
    }
    int bpp = GetBytesPerPixel(format);
    for (int j = 0; j < blockHeight; ++j)
        for (int i = 0; i < blockWidth; ++i)
            WritePixel(data + (std::size_t(y + j) * width + (x + i)) * bpp, format, *colours++);
    return true;
}
