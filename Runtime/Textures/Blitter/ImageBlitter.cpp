/*
 * Copies, scales, places and fills pixel rectangles between surfaces of different layouts. The
 * public calls check their surfaces and clip the area, then hand over to loops that read source
 * pixels as four 8-bit channels and write them in the destination's layout. Those loops check no
 * bounds themselves and rely on the checks made before them. Channel masks are applied only by
 * ExtractChannel and InsertChannel, so a change in rounding belongs there.
 */
#include "Runtime/Textures/Blitter/ImageBlitter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Assembling byte by byte works at any address and on any host byte order: the bytes 0x34, 0x12
// give 0x1234. At most 4 bytes fit the result.
std::uint32_t LoadLittleEndian(const std::uint8_t* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

void StoreLittleEndian(std::uint8_t* p, int bytes, std::uint32_t v)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint8_t ExtractChannel(std::uint32_t pixel, std::uint32_t mask)
{
    // Must come before the bit count, as __builtin_ctz is undefined for 0.
    if (mask == 0)
        return 255;
    int shift = __builtin_ctz(mask);
    std::uint32_t max = mask >> shift;
    std::uint32_t value = (pixel & mask) >> shift;
    // Adding half of max rounds to nearest. For mask 0xF800 the shift is 11 and max is 31, so a
    // field of 16 becomes (4080 + 15) / 31 = 132. Masks up to 24 bits wide keep the product within
    // 32 bits.
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

std::uint32_t InsertChannel(std::uint32_t pixel, std::uint32_t mask, std::uint8_t value8)
{
    if (mask == 0)
        return pixel;
    int shift = __builtin_ctz(mask);
    std::uint32_t max = mask >> shift;
    // The reverse of ExtractChannel, also rounded: 132 with a max of 31 gives (4092 + 127) / 255 =
    // 16, the field it came from.
    std::uint32_t value = (std::uint32_t(value8) * max + 127) / 255;
    return (pixel & ~mask) | ((value << shift) & mask);
}

std::uint8_t BlitFloatToByte(float f)
{
    // Clamped before the cast, because converting a float outside the target's range is undefined.
    // 0.5 becomes 128.
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    return static_cast<std::uint8_t>(f * 255.0f + 0.5f);
}

bool Usable(const BlitSurface& s)
{
    // Positive sizes also matter to the scaling loops, which divide by the destination's width and
    // height.
    return s.data != nullptr && !s.layout.IsEmpty() && s.width > 0 && s.height > 0;
}

std::uint8_t* RowOf(const BlitSurface& s, int y)
{
    // Widened before multiplying, so a large surface does not overflow int on 64-bit targets.
    return s.data + static_cast<std::ptrdiff_t>(y) * s.rowBytes;
}

void ReadRowRGBA8(const BlitSurface& s, int y, std::uint8_t* out)
{
    const std::uint8_t* row = RowOf(s, y);
    for (int x = 0; x < s.width; ++x)
        ReadPixelRGBA8(s.layout, row, x, out + x * 4);
}

void BlitBilinear(const BlitSurface& destination, const BlitSurface& source)
{
    std::vector<std::uint8_t> row0(source.width * 4), row1(source.width * 4);
    float scaleX = float(source.width) / destination.width, scaleY = float(source.height) / destination.height;
    // Remember which source rows are decoded in row0 and row1, so that enlarging, where many
    // output rows share a pair, does not read them again.
    int loaded0 = -1, loaded1 = -1;
    for (int y = 0; y < destination.height; ++y)
    {
        // Maps pixel centres, not corners. Going from 2 rows to 4, sy is 0 (clamped from -0.25),
        // 0.25, 0.75 and 1.25; in the last case y0 and y1 are both row 1, so the edge row is
        // blended with itself.
        float sy = std::max((y + 0.5f) * scaleY - 0.5f, 0.0f);
        int y0 = std::min(static_cast<int>(sy), source.height - 1), y1 = std::min(y0 + 1, source.height - 1);
        float fy = sy - y0;
        if (loaded0 != y0)
        {
            ReadRowRGBA8(source, y0, row0.data());
            loaded0 = y0;
        }
        if (loaded1 != y1)
        {
            ReadRowRGBA8(source, y1, row1.data());
            loaded1 = y1;
        }
        std::uint8_t* out = RowOf(destination, y);
        for (int x = 0; x < destination.width; ++x)
        {
            float sx = std::max((x + 0.5f) * scaleX - 0.5f, 0.0f);
            int x0 = std::min(static_cast<int>(sx), source.width - 1), x1 = std::min(x0 + 1, source.width - 1);
            float fx = sx - x0;
            std::uint8_t texel[4];
            for (int c = 0; c < 4; ++c)
            {
                float top = row0[x0 * 4 + c] * (1 - fx) + row0[x1 * 4 + c] * fx;
                float bottom = row1[x0 * 4 + c] * (1 - fx) + row1[x1 * 4 + c] * fx;
                // The weights add up to 1, so the blend stays within 0 to 255 and needs only
                // rounding, no clamp.
                texel[c] = static_cast<std::uint8_t>(top * (1 - fy) + bottom * fy + 0.5f);
            }
            WritePixelRGBA8(destination.layout, out, x, texel, true, true);
        }
    }
}

void BlitNearest(const BlitSurface& destination, const BlitSurface& source)
{
    for (int y = 0; y < destination.height; ++y)
    {
        // Rounds down, and since y is below the destination height the result stays below the
        // source height. From 5 rows to 3 it picks 0, 1 and 3. The product is 64-bit so that large
        // sizes cannot overflow.
        int sy = static_cast<int>(static_cast<std::int64_t>(y) * source.height / destination.height);
        const std::uint8_t* in = RowOf(source, sy);
        std::uint8_t* out = RowOf(destination, y);
        for (int x = 0; x < destination.width; ++x)
        {
            int sx = static_cast<int>(static_cast<std::int64_t>(x) * source.width / destination.width);
            std::uint8_t texel[4];
            ReadPixelRGBA8(source.layout, in, sx, texel);
            WritePixelRGBA8(destination.layout, out, x, texel, true, true);
        }
    }
}

void BlitRegion(const BlitSurface& destination, int dx, int dy, const BlitSurface& source, int sx, int sy, int width,
                int height)
{
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* in = RowOf(source, sy + y);
        std::uint8_t* out = RowOf(destination, dy + y);
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t texel[4];
            ReadPixelRGBA8(source.layout, in, sx + x, texel);
            WritePixelRGBA8(destination.layout, out, dx + x, texel, true, true);
        }
    }
}
} // namespace

void ReadPixelRGBA8(const PixelLayout& layout, const std::uint8_t* row, int x, std::uint8_t out[4])
{
    if (layout.isFloat)
    {
        float f[4];
        // Memory holds alpha first while the output has it last, hence the shifted indices. memcpy
        // avoids any alignment demand on the row.
        std::memcpy(f, row + static_cast<std::ptrdiff_t>(x) * 16, 16);
        out[0] = BlitFloatToByte(f[1]);
        out[1] = BlitFloatToByte(f[2]);
        out[2] = BlitFloatToByte(f[3]);
        out[3] = BlitFloatToByte(f[0]);
        return;
    }
    int bytes = layout.bitsPerPixel / 8;
    std::uint32_t pixel = LoadLittleEndian(row + static_cast<std::ptrdiff_t>(x) * bytes, bytes);
    out[0] = ExtractChannel(pixel, layout.redMask);
    out[1] = ExtractChannel(pixel, layout.greenMask);
    out[2] = ExtractChannel(pixel, layout.blueMask);
    out[3] = ExtractChannel(pixel, layout.alphaMask);
}

void WritePixelRGBA8(const PixelLayout& layout, std::uint8_t* row, int x, const std::uint8_t in[4], bool writeColour,
                     bool writeAlpha)
{
    if (layout.isFloat)
    {
        float* f = reinterpret_cast<float*>(row + static_cast<std::ptrdiff_t>(x) * 16);
        float v[4];
        // The old values are loaded first so that channels not selected are written back
        // unchanged.
        std::memcpy(v, f, 16);
        if (writeAlpha)
            v[0] = in[3] / 255.0f;
        if (writeColour)
            for (int c = 0; c < 3; ++c)
                v[c + 1] = in[c] / 255.0f;
        std::memcpy(f, v, 16);
        return;
    }
    int bytes = layout.bitsPerPixel / 8;
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * bytes;
    // With both groups written the old pixel is not needed and bits outside all masks become 0.
    // Otherwise it is loaded, so unselected channels and unused bits survive.
    std::uint32_t pixel = (writeColour && writeAlpha) ? 0 : LoadLittleEndian(p, bytes);
    if (writeColour)
    {
        pixel = InsertChannel(pixel, layout.redMask, in[0]);
        pixel = InsertChannel(pixel, layout.greenMask, in[1]);
        pixel = InsertChannel(pixel, layout.blueMask, in[2]);
    }
    if (writeAlpha)
        pixel = InsertChannel(pixel, layout.alphaMask, in[3]);
    StoreLittleEndian(p, bytes, pixel);
}

bool Blit(const BlitSurface& destination, const BlitSurface& source, BlitScaleMode mode)
{
    if (!Usable(destination) || !Usable(source))
        return false;
    bool sameSize = destination.width == source.width && destination.height == source.height;
    // Equal sizes take the plain copy in any mode, as scaling would change nothing. For differing
    // sizes, a mode that is neither copy nor nearest ends up as bilinear.
    if (mode == kBlitCopy || sameSize)
        BlitRegion(destination, 0, 0, source, 0, 0, std::min(destination.width, source.width),
                   std::min(destination.height, source.height));
    else if (mode == kBlitNearest)
        BlitNearest(destination, source);
    else
        BlitBilinear(destination, source);
    return true;
}

bool BlitAt(const BlitSurface& destination, int x, int y, const BlitSurface& source)
{
    if (!Usable(destination) || !Usable(source))
        return false;
    // Clips to the destination in 64 bits, so x + width cannot overflow. With x = -3, a source 10
    // wide and a destination 8 wide, left is 0 and right is 7: 7 pixels are copied, starting at
    // source column 3.
    std::int64_t left = std::max<std::int64_t>(x, 0), top = std::max<std::int64_t>(y, 0);
    std::int64_t right = std::min<std::int64_t>(std::int64_t(x) + source.width, destination.width);
    std::int64_t bottom = std::min<std::int64_t>(std::int64_t(y) + source.height, destination.height);
    // Lying wholly outside the destination is not an error: there is just nothing to draw.
    if (right <= left || bottom <= top)
        return true;
    BlitRegion(destination, int(left), int(top), source, int(left - x), int(top - y), int(right - left),
               int(bottom - top));
    return true;
}

bool FillSurface(const BlitSurface& surface, const std::uint8_t rgba[4], bool writeColour, bool writeAlpha)
{
    if (!Usable(surface))
        return false;
    for (int y = 0; y < surface.height; ++y)
    {
        std::uint8_t* row = RowOf(surface, y);
        for (int x = 0; x < surface.width; ++x)
            WritePixelRGBA8(surface.layout, row, x, rgba, writeColour, writeAlpha);
    }
    return true;
}
