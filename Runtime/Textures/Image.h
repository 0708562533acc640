#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Textures/Blitter/ImageBlitter.h"
#include "Runtime/Textures/TextureFormat.h"

// Pixels that the record does not own. Row 0 is the first row in memory (for textures, the bottom
// row of the picture). Only formats 1-8, 13 and 14 carry data; any other record has none, and every
// operation does nothing on a record without data.
class ImageReference
{
public:
    ImageReference() = default;
    ImageReference(int width, int height, int rowBytes, TextureFormat format, void* data);

    TextureFormat GetFormat() const { return m_Format; }
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    int GetRowBytes() const { return m_RowBytes; }
    std::uint8_t* GetImageData() const { return m_Image; }
    std::uint8_t* GetRowPtr(int y) const { return m_Image + static_cast<std::ptrdiff_t>(y) * m_RowBytes; }

protected:
    TextureFormat m_Format = 0;
    int m_Width = 0;
    int m_Height = 0;
    int m_RowBytes = 0;
    std::uint8_t* m_Image = nullptr;
};

// An image record that owns its pixel buffer (16 spare bytes after the pixels).
class Image : public ImageReference
{
public:
    Image() = default;
    Image(int width, int height, TextureFormat format);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    Image(Image&& other) noexcept : ImageReference(other) { other.m_Image = nullptr; }

    // Keeps the old buffer when its capacity fits (exactly, with exact); no pixel is converted.
    void SetSize(int width, int height, TextureFormat format, bool exact);
    // Replaces the buffer by fresh storage holding the given pixels' record (used by ReformatImage).
    void TakeBuffer(std::uint8_t* buffer, int width, int height, TextureFormat format);

    static std::uint8_t* AllocateBuffer(int width, int height, TextureFormat format);
    static void FreeBuffer(std::uint8_t* buffer);
};

// Layout of a format as the blitter sees it; an empty layout for formats it cannot convert.
PixelLayout TextureFormatToPixelFormat(TextureFormat format);

void BlitImage(const ImageReference& destination, const ImageReference& source, int mode);
void BlitImageAt(const ImageReference& destination, int x, int y, const ImageReference& source);
void FlipImageY(const ImageReference& image);
// clearMode bit 0 writes the colour channels, bit 1 the alpha channel.
void ClearImage(const ImageReference& image, const ColorRGBA8& colour, int clearMode);
ImageReference ClipImage(const ImageReference& image, int x, int y, int width, int height);
void ReformatImage(Image& image, int width, int height, TextureFormat format, int blitMode);
void ReformatImageIfChanged(Image& image, int width, int height, TextureFormat format, int blitMode);
void CreateMipMap(std::uint8_t* data, int width, int height, int depth, TextureFormat format);
void PadImage(const ImageReference& image, int usedWidth, int usedHeight);
void ConvertRGBMToDoubleLDR(int width, int height, std::uint8_t* pixels, int rowBytes, TextureFormat layout);

// Pixel access; clamp is the wrap mode (0 repeat, 1 clamp).
// The formats SetImagePixel writes; each of them GetImagePixel also reads.
bool IsPixelWritableFormat(TextureFormat format);
ColorRGBA8 GetImagePixel(const std::uint8_t* data, int width, int height, TextureFormat format, int clamp, int x,
                         int y);
bool GetImagePixels(const std::uint8_t* data, int width, int height, TextureFormat format, int x, int y,
                    int blockWidth, int blockHeight, ColorRGBA* colours);
ColorRGBA GetImagePixelBilinear(const std::uint8_t* data, int width, int height, TextureFormat format, int clamp,
                                float u, float v);
void SetImagePixel(const ImageReference& image, int x, int y, int clamp, const ColorRGBA& colour);
bool SetImagePixels(std::uint8_t* data, int width, int height, TextureFormat format, int x, int y, int blockWidth,
                    int blockHeight, int colourCount, const ColorRGBA* colours);
