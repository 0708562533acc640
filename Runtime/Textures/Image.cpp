/*
 * Holds the pixel buffers behind images and the operations on them: blitting, flipping, clearing,
 * clipping, reformatting, mip generation, edge padding and RGBM decoding. An ImageReference only
 * views memory, while an Image owns a buffer from AllocateBuffer and releases it with FreeBuffer.
 * Blits and clears first turn the view into a BlitSurface, whose channel masks come from the
 * texture format. A null data pointer marks an image without usable pixels, and several operations
 * return early on it.
 */
#include "Runtime/Textures/Image.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
// Buffers above this size are refused (no record of that size can be addressed with 32-bit rows).
const std::int64_t kMaxImageBufferBytes = std::int64_t(1) << 31;

std::int64_t ImageCapacity(int width, int height, TextureFormat format)
{
    // Counts one pixel more than the image has, so 4x4 at 4 bytes per pixel gives 68. SetSize uses
    // it only to compare two sizes; it is not the allocated byte count.
    return GetBytesPerPixel(format) + std::int64_t(GetBytesPerPixel(format)) * width * height;
}

BlitSurface SurfaceOf(const ImageReference& image)
{
    BlitSurface s;
    s.width = image.GetWidth();
    s.height = image.GetHeight();
    s.rowBytes = image.GetRowBytes();
    s.layout = TextureFormatToPixelFormat(image.GetFormat());
    s.data = image.GetImageData();
    return s;
}

PixelLayout MaskLayout(int bits, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a)
{
    PixelLayout l;
    l.bitsPerPixel = bits;
    l.redMask = r;
    l.greenMask = g;
    l.blueMask = b;
    l.alphaMask = a;
    return l;
}
} // namespace

ImageReference::ImageReference(int width, int height, int rowBytes, TextureFormat format, void* data)
    : m_Format(format), m_Width(width), m_Height(height), m_RowBytes(rowBytes)
{
    // The size and format are stored in either case, but the pointer is taken only for a usable
    // combination, so callers need to test just the data pointer.
    if (data != nullptr && width > 0 && height > 0 && IsBlitterTextureFormat(format))
        m_Image = static_cast<std::uint8_t*>(data);
}

std::uint8_t* Image::AllocateBuffer(int width, int height, TextureFormat format)
{
    if (width <= 0 || height <= 0 || !IsBlitterTextureFormat(format))
        return nullptr;
    // Computed in 64 bits and including 16 spare bytes, which count towards the limit: 32768x16384
    // at 4 bytes per pixel is exactly 2^31 before them and is refused.
    std::int64_t bytes = std::int64_t(GetBytesPerPixel(format)) * width * height + 16;
    if (bytes > kMaxImageBufferBytes)
        return nullptr;
    return static_cast<std::uint8_t*>(MORVO_MALLOC_ALIGNED(kMemNewDelete, static_cast<std::size_t>(bytes), 4));
}

void Image::FreeBuffer(std::uint8_t* buffer)
{
    if (buffer != nullptr)
        MORVO_FREE(kMemNewDelete, buffer);
}

Image::Image(int width, int height, TextureFormat format)
{
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = GetBytesPerPixel(format) * width;
    // The dimensions stay recorded even if the allocation is refused, so a null buffer is the only
    // sign of failure.
    m_Image = AllocateBuffer(width, height, format);
}

Image::~Image()
{
    FreeBuffer(m_Image);
}

void Image::SetSize(int width, int height, TextureFormat format, bool exact)
{
    // The old capacity must be taken before the fields are overwritten. It reflects the current
    // dimensions, not the real allocation, so an image that shrinks in place and then grows back
    // is reallocated.
    std::int64_t oldCapacity = ImageCapacity(m_Width, m_Height, m_Format);
    std::int64_t newCapacity = ImageCapacity(width, height, format);
    bool keep = m_Image != nullptr && IsBlitterTextureFormat(format) && width > 0 && height > 0 &&
                (exact ? oldCapacity == newCapacity : oldCapacity >= newCapacity);
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = GetBytesPerPixel(format) * width;
    // A kept buffer still holds the old bytes, which are not converted to the new size or format.
    if (keep)
        return;
    FreeBuffer(m_Image);
    m_Image = AllocateBuffer(width, height, format);
}

// Takes ownership: the buffer must come from AllocateBuffer, because FreeBuffer will release it,
// and must not be the one already held, which is freed first. Rows are assumed to be tightly
// packed.
void Image::TakeBuffer(std::uint8_t* buffer, int width, int height, TextureFormat format)
{
    FreeBuffer(m_Image);
    m_Image = buffer;
    m_Format = format;
    m_Width = width;
    m_Height = height;
    m_RowBytes = GetBytesPerPixel(format) * width;
}

PixelLayout TextureFormatToPixelFormat(TextureFormat format)
{
    // The masks apply to a pixel loaded as a little-endian integer, so the lowest mask byte is the
    // first byte in memory. For kTexFormatARGB32 that is alpha, 0x000000FF. Formats without a case
    // get a default PixelLayout.
    switch (format)
    {
    case kTexFormatAlpha8: return MaskLayout(8, 0, 0, 0, 0xFF);
    case kTexFormatARGB4444: return MaskLayout(16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    case kTexFormatRGB24: return MaskLayout(24, 0x0000FF, 0x00FF00, 0xFF0000, 0);
    case kTexFormatRGBA32: return MaskLayout(32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000);
    case kTexFormatARGB32: return MaskLayout(32, 0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF);
    case kTexFormatRGB565: return MaskLayout(16, 0xF800, 0x07E0, 0x001F, 0);
    case kTexFormatBGR24: return MaskLayout(24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    case kTexFormatRGBA4444: return MaskLayout(16, 0xF000, 0x0F00, 0x00F0, 0x000F);
    case kTexFormatBGRA32: return MaskLayout(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);
    case kTexFormatARGBFloat:
    {
        PixelLayout l;
        l.bitsPerPixel = 128;
        l.isFloat = true;
        return l;
    }
    default: return PixelLayout();
    }
}

void BlitImage(const ImageReference& destination, const ImageReference& source, int mode)
{
    // Modes outside 0..2 are pulled to the nearest end, so the cast receives only those three
    // values.
    Blit(SurfaceOf(destination), SurfaceOf(source), static_cast<BlitScaleMode>(std::clamp(mode, 0, 2)));
}

void BlitImageAt(const ImageReference& destination, int x, int y, const ImageReference& source)
{
    BlitAt(SurfaceOf(destination), x, y, SurfaceOf(source));
}

void FlipImageY(const ImageReference& image)
{
    if (image.GetImageData() == nullptr)
        return;
    std::size_t bytes = static_cast<std::size_t>(GetBytesPerPixel(image.GetFormat())) * image.GetWidth();
    std::vector<std::uint8_t> temp(bytes);
    // Rows are swapped from the outside in: with height 5, rows 0 and 4, then 1 and 3, while row 2
    // stays. Only the pixel bytes move, not any padding at the row ends.
    for (int top = 0, bottom = image.GetHeight() - 1; top < bottom; ++top, --bottom)
    {
        std::memcpy(temp.data(), image.GetRowPtr(top), bytes);
        std::memcpy(image.GetRowPtr(top), image.GetRowPtr(bottom), bytes);
        std::memcpy(image.GetRowPtr(bottom), temp.data(), bytes);
    }
}

void ClearImage(const ImageReference& image, const ColorRGBA8& colour, int clearMode)
{
    const std::uint8_t rgba[4] = {colour.r, colour.g, colour.b, colour.a};
    // Bits 0 and 1 of clearMode become two independent switches, so 3 turns on both and 0 neither.
    FillSurface(SurfaceOf(image), rgba, (clearMode & 1) != 0, (clearMode & 2) != 0);
}

// Returns a view into the same pixels with the same row stride, so it must not outlive the source
// buffer.
ImageReference ClipImage(const ImageReference& image, int x, int y, int width, int height)
{
    if (image.GetImageData() == nullptr)
        return ImageReference(0, 0, 0, image.GetFormat(), nullptr);
    int cx = x < 0 ? 0 : std::min(x, image.GetWidth());
    int cy = y < 0 ? 0 : std::min(y, image.GetHeight());
    // The end is clipped in 64 bits, so a huge width cannot overflow the sum. In an image 10 wide,
    // x = 7 and width 5 leave 3 columns; a start at or past the edge leaves 0, and the constructor
    // then drops the pointer.
    int cw = static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t(cx) + width, image.GetWidth()) - cx, 0));
    int ch = static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(std::int64_t(cy) + height, image.GetHeight()) - cy, 0));
    std::uint8_t* data = image.GetImageData() + std::ptrdiff_t(cx) * GetBytesPerPixel(image.GetFormat()) +
                         std::ptrdiff_t(cy) * image.GetRowBytes();
    return ImageReference(cw, ch, image.GetRowBytes(), image.GetFormat(), data);
}

void ReformatImage(Image& image, int width, int height, TextureFormat format, int blitMode)
{
    std::uint8_t* buffer = Image::AllocateBuffer(width, height, format);
    ImageReference fresh(width, height, GetBytesPerPixel(format) * width, format, buffer);
    // The blit has to come before TakeBuffer, which frees the pixels being read.
    BlitImage(fresh, image, blitMode);
    image.TakeBuffer(buffer, width, height, format);
}

void ReformatImageIfChanged(Image& image, int width, int height, TextureFormat format, int blitMode)
{
    if (image.GetWidth() != width || image.GetHeight() != height || image.GetFormat() != format)
        ReformatImage(image, width, height, format, blitMode);
}

// Writes each level straight after the one before, so data must have room for the whole chain and
// hold only level 0 on entry. Each level is made from its predecessor, not from the base image.
// The depth is halved as well for volumes, by pairing slices.
void CreateMipMap(std::uint8_t* data, int width, int height, int depth, TextureFormat format)
{
    if (data == nullptr || !IsBlitterTextureFormat(format) || width <= 0 || height <= 0)
        return;
    depth = std::max(depth, 1);
    int bpp = GetBytesPerPixel(format);
    int levels = CalculateMipCount(width, height, depth);
    std::uint8_t* level = data;
    int w = width, h = height, d = depth;
    for (int i = 1; i < levels; ++i)
    {
        std::size_t sliceBytes = std::size_t(w) * h * bpp;
        int nw = std::max(w / 2, 1), nh = std::max(h / 2, 1), nd = std::max(d / 2, 1);
        std::size_t nextSliceBytes = std::size_t(nw) * nh * bpp;
        // Skips all d slices of the current level. For a 4x4 image with 4 bytes per pixel, level 1
        // starts at byte 64 and level 2 at byte 80.
        std::uint8_t* next = level + sliceBytes * d;
        if (depth < 2)
        {
            BlitImage(ImageReference(nw, nh, nw * bpp, format, next), ImageReference(w, h, w * bpp, format, level), 2);
        }
        else
        {
            Image temp(nw, nh, format);
            for (int k = 0; k < nd; ++k)
            {
                std::uint8_t* slice = next + nextSliceBytes * k;
                ImageReference destination(nw, nh, nw * bpp, format, slice);
                BlitImage(destination, ImageReference(w, h, w * bpp, format, level + sliceBytes * (2 * k)), 2);
                // Fails only once the depth has reached 1 while width or height still shrinks; the
                // single slice is then just scaled. An odd depth drops its last slice: 5 slices
                // become 2, from 0 and 1 and from 2 and 3.
                if (2 * k + 1 < d)
                {
                    BlitImage(temp, ImageReference(w, h, w * bpp, format, level + sliceBytes * (2 * k + 1)), 2);
                    for (std::size_t b = 0; b < nextSliceBytes; ++b)
                        slice[b] = static_cast<std::uint8_t>((slice[b] + temp.GetImageData()[b]) >> 1);
                }
            }
        }
        level = next;
        w = nw;
        h = nh;
        d = nd;
    }
}

void PadImage(const ImageReference& image, int usedWidth, int usedHeight)
{
    if (image.GetImageData() == nullptr || usedWidth <= 0 || usedHeight <= 0)
        return;
    usedWidth = std::min(usedWidth, image.GetWidth());
    usedHeight = std::min(usedHeight, image.GetHeight());
    int bpp = GetBytesPerPixel(image.GetFormat());
    // Columns must be padded before rows. The rows below copy the last used row in full, so the
    // corner receives the right pixel only if that row is already extended.
    for (int y = 0; y < usedHeight; ++y)
    {
        std::uint8_t* row = image.GetRowPtr(y);
        for (int x = usedWidth; x < image.GetWidth(); ++x)
            std::memcpy(row + x * bpp, row + (usedWidth - 1) * bpp, bpp);
    }
    for (int y = usedHeight; y < image.GetHeight(); ++y)
        std::memcpy(image.GetRowPtr(y), image.GetRowPtr(usedHeight - 1), std::size_t(bpp) * image.GetWidth());
}

namespace
{
// c * 8a / 510 is 4ca / 255; (y + 1 + (y >> 8)) >> 8 is the floor of y / 255 wherever that is below
// 256 and at least 255 above, so with the clamp it gives the same byte for every c and a in 0..255
// in 32-bit integer steps the compiler can vectorise.
inline std::uint8_t DecodeRGBMChannel(std::uint32_t colour, std::uint32_t alphaTimes4)
{
    // With colour 100 and alpha 128, y is 51200 and the next line gives (51200 + 1 + 200) >> 8 =
    // 200, the floor of 51200 / 255.
    const std::uint32_t y = colour * alphaTimes4;
    const std::uint32_t value = (y + 1 + (y >> 8)) >> 8;
    return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// Eight 16-bit channels of two pixels: with t = c * a clamped to 16257 (from there on the result
// is 255 anyway), 4t and the rounding sum stay below 2^16, so the formula above runs in 16-bit lanes.
template <int A>
__m128i DecodeRGBMPair(__m128i channels)
{
    constexpr int kAlphaLanes = _MM_SHUFFLE(A, A, A, A);
    // Copies each pixel's alpha into all four of its lanes; the two shuffles handle the lower and
    // the upper pixel.
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(channels, kAlphaLanes), kAlphaLanes);
    __m128i t = _mm_mullo_epi16(channels, alpha);
    // This is an unsigned minimum built from saturating subtractions, since SSE2 has none for
    // 16-bit lanes. For t = 20000 the inner result is 3743 and the outer 16257; for t below the
    // limit the inner one is 0 and t stays.
    t = _mm_subs_epu16(t, _mm_subs_epu16(t, _mm_set1_epi16(16257)));
    const __m128i y = _mm_slli_epi16(t, 2);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(y, _mm_set1_epi16(1)), _mm_srli_epi16(y, 8)), 8);
}

// Byte offsets of red, green, blue and alpha fixed at compile time.
template <int R, int G, int B, int A>
void DecodeRGBMRows(int width, int height, std::uint8_t* pixels, int rowBytes)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFFu << (8 * A)));
    for (int y = 0; y < height; ++y)
    {
        std::uint8_t* p = pixels + std::ptrdiff_t(y) * rowBytes;
        int x = 0;
        // Handles four pixels at a time with unaligned access and leaves the rest to the scalar
        // loop, so width 7 takes one vector step and three single ones. Nothing past the row's
        // last pixel is touched.
        for (; x + 4 <= width; x += 4, p += 16)
        {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i low = DecodeRGBMPair<A>(_mm_unpacklo_epi8(four, zero));
            const __m128i high = DecodeRGBMPair<A>(_mm_unpackhi_epi8(four, zero));
            // The alpha lanes were multiplied by themselves and hold no useful value; the OR
            // forces them to 255.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_packus_epi16(low, high), opaque));
        }
        for (; x < width; ++x, p += 4)
        {
            // Alpha is read before the pixel is changed, since all three channels need the
            // original value and it is then replaced by 255.
            const std::uint32_t alphaTimes4 = std::uint32_t{p[A]} * 4;
            p[R] = DecodeRGBMChannel(p[R], alphaTimes4);
            p[G] = DecodeRGBMChannel(p[G], alphaTimes4);
            p[B] = DecodeRGBMChannel(p[B], alphaTimes4);
            p[A] = 255;
        }
    }
}
} // namespace

// Works in place on three 4-byte layouts, with byte offsets that agree with the masks in
// TextureFormatToPixelFormat. Pixels in other layouts are left as they are, without an error.
void ConvertRGBMToDoubleLDR(int width, int height, std::uint8_t* pixels, int rowBytes, TextureFormat layout)
{
    switch (layout)
    {
    case kTexFormatRGBA32: DecodeRGBMRows<0, 1, 2, 3>(width, height, pixels, rowBytes); break;
    case kTexFormatARGB32: DecodeRGBMRows<1, 2, 3, 0>(width, height, pixels, rowBytes); break;
    case kTexFormatBGRA32: DecodeRGBMRows<2, 1, 0, 3>(width, height, pixels, rowBytes); break;
    default: break;
    }
}
