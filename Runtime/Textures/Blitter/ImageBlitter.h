#pragma once

#include <cstdint>

// The pixel-format blitter: converts and scales between pixel layouts described by channel masks.
// Every conversion goes through 8-bit red, green, blue, alpha.

struct PixelLayout
{
    int bitsPerPixel = 0; // 0: empty layout, not convertible
    bool isFloat = false; // four 32-bit floats alpha, red, green, blue
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    bool IsEmpty() const { return bitsPerPixel == 0; }
};

struct BlitSurface
{
    int width = 0, height = 0, rowBytes = 0;
    PixelLayout layout;
    std::uint8_t* data = nullptr;
};

enum BlitScaleMode
{
    kBlitCopy = 0,     // top-left min(width) x min(height), no scaling
    kBlitNearest = 1,  // whole source onto whole destination
    kBlitBilinear = 2,
};

// Reads pixel x of a row as 8-bit red, green, blue, alpha; colour missing from a layout reads as
// 255 (an alpha-only layout is white), alpha missing reads as 255.
void ReadPixelRGBA8(const PixelLayout& layout, const std::uint8_t* row, int x, std::uint8_t out[4]);
// Writes the channels selected by writeColour / writeAlpha; others keep their bits.
void WritePixelRGBA8(const PixelLayout& layout, std::uint8_t* row, int x, const std::uint8_t in[4], bool writeColour,
                     bool writeAlpha);

// Both return false (and write nothing) for an empty layout or a surface without data.
bool Blit(const BlitSurface& destination, const BlitSurface& source, BlitScaleMode mode);
bool BlitAt(const BlitSurface& destination, int x, int y, const BlitSurface& source);
bool FillSurface(const BlitSurface& surface, const std::uint8_t rgba[4], bool writeColour, bool writeAlpha);
