/*
 * Reads and writes the pixels a Texture2D keeps in CPU memory, fills them from the device, and
 * encodes, compresses or replaces them. The pixel accessors find their data in m_ImageData as
 * image index times m_CompleteImageSize, to which the block accessors add the offset of the mip
 * level. CheckPixelAccess and CheckImageIndex guard that arithmetic and log what is wrong, while
 * GetPixels32 and SetPixels32 refuse bad arguments silently. The pixel setters change the CPU copy
 * and request no upload themselves. Compress differs in that it replaces the whole pixel buffer,
 * so pointers into the old one must not be kept across it.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
const char kUnsupportedWriteFormat[] = "Unsupported texture format - needs to be ARGB32, RGBA32, RGB24 or Alpha8";
const ColorRGBA kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// While this is null, ReadPixels uses its source coordinates as given.
WindowViewportOriginQuery g_WindowOrigin = nullptr;

// Maps 0..255 onto 0..1 so that 255 gives exactly 1.0; a channel of 51 gives 0.2.
ColorRGBA ToFloatColour(const ColorRGBA8& c)
{
    return ColorRGBA(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// The format must hold exactly one %s. A long texture name cuts the message off at 511 characters
// instead of overrunning the buffer.
void ReportFormatted(const char* format, const char* text, int instanceID)
{
    char message[512];
    std::snprintf(message, sizeof(message), format, text);
    ErrorStringObject(message, instanceID);
}

void ReportFormatted(const char* format, int value, int instanceID)
{
    char message[256];
    std::snprintf(message, sizeof(message), format, value);
    ErrorStringObject(message, instanceID);
}
} // namespace

// Passing null turns the shift by the window origin in ReadPixels off again.
void SetWindowViewportOriginQuery(WindowViewportOriginQuery query)
{
    g_WindowOrigin = query;
}

// The missing buffer alone decides the failure; m_IsReadable only selects which of the two
// messages explains it. Callers must run this before they form a pointer from m_ImageData.
bool Texture2D::CheckPixelAccess()
{
    if (HasImageData())
        return true;
    if (m_IsReadable)
        ReportFormatted("Texture '%s' has no data", GetName(), GetInstanceID());
    else
        ReportFormatted("Texture '%s' is not readable, the texture memory can not be accessed from scripts. You can "
                        "make the texture readable in the Texture Import Settings.",
                        GetName(), GetInstanceID());
    return false;
}

// Accepts 0 to m_ImageCount - 1, so that a caller can multiply the index by the image size and
// stay within the buffer. With six images 5 passes and 6 is reported under the name given in
// operation.
bool Texture2D::CheckImageIndex(int image, const char* operation)
{
    if (image >= 0 && image < m_ImageCount)
        return true;
    char message[256];
    std::snprintf(message, sizeof(message), "%s called on an undefined image (valid values are 0 - %d", operation,
                  m_ImageCount - 1);
    ErrorStringObject(message, GetInstanceID());
    return false;
}

// Reads from the full-size level only and answers white on failure. The coordinates are not tested
// here: they go to GetImagePixel together with the wrap mode.
ColorRGBA Texture2D::GetPixel(int image, int x, int y)
{
    if (!CheckPixelAccess() || !CheckImageIndex(image, "GetPixel"))
        return kWhite;
    // The index is widened before the multiplication, so the byte offset is computed in 64 bits
    // even for a large texture with many images.
    const std::uint8_t* data = m_ImageData.data() + std::int64_t(image) * m_CompleteImageSize;
    return ToFloatColour(GetImagePixel(data, m_Width, m_Height, m_TextureFormat, m_TextureSettings.m_WrapMode, x, y));
}

ColorRGBA Texture2D::GetPixelBilinear(int image, float u, float v)
{
    if (!CheckPixelAccess() || !CheckImageIndex(image, "GetPixelBilinear"))
        return kWhite;
    const std::uint8_t* data = m_ImageData.data() + std::int64_t(image) * m_CompleteImageSize;
    return GetImagePixelBilinear(data, m_Width, m_Height, m_TextureFormat, m_TextureSettings.m_WrapMode, u, v);
}

// Works through an ImageReference to level 0 instead of a raw pointer, so it can only write
// formats for which GetImageReference succeeds.
void Texture2D::SetPixel(int image, int x, int y, const ColorRGBA& colour)
{
    if (!CheckPixelAccess() || !CheckImageIndex(image, "SetPixel"))
        return;
    ImageReference reference;
    if (!GetImageReference(&reference, image, 0))
    {
        // Texels of a block-compressed format share their block's bits and cannot be set one by
        // one, so that case gets the message that names usable formats.
        ErrorStringObject(IsCompressedTextureFormat(m_TextureFormat) ? kUnsupportedWriteFormat
                                                                     : "Unable to retrieve image reference",
                          GetInstanceID());
        return;
    }
    SetImagePixel(reference, x, y, m_TextureSettings.m_WrapMode, colour);
}

// Reads a rectangle from one mip level of one image into out. An empty rectangle succeeds before
// any other check, even on a texture without data.
bool Texture2D::GetPixels(int x, int y, int blockWidth, int blockHeight, ColorRGBA* out, int outCount, int mip,
                          int image)
{
    if (blockWidth == 0 || blockHeight == 0)
        return true;
    if (!CheckPixelAccess())
        return false;
    // The offset calculation below trusts the level number, so a level beyond those held in the
    // data would lead to a pointer past the image.
    if (mip < 0 || mip >= CountDataMipmaps())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return false;
    }
    if (!CheckImageIndex(image, "GetPixels"))
        return false;
    // The product is taken in 64 bits because 65536 x 65536 does not fit an int. A buffer that is
    // too small fails without a report.
    if (blockWidth > 0 && blockHeight > 0 && std::int64_t(blockWidth) * blockHeight > outCount)
        return false;
    const std::uint8_t* data = m_ImageData.data() + std::int64_t(image) * m_CompleteImageSize +
                               CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, mip);
    // Each level halves both sides but never below 1: a 64 x 4 texture at mip 3 is 8 x 1, as 4 >>
    // 3 alone would give 0.
    return GetImagePixels(data, std::max(m_Width >> mip, 1), std::max(m_Height >> mip, 1), m_TextureFormat, x, y,
                          blockWidth, blockHeight, out);
}

// Addresses the level just as GetPixels does. The number of colours is not compared with the
// rectangle here but handed to SetImagePixels along with it.
void Texture2D::SetPixels(int x, int y, int blockWidth, int blockHeight, const ColorRGBA* colours, int colourCount,
                          int mip, int image)
{
    if (blockWidth == 0 || blockHeight == 0)
        return;
    if (!CheckPixelAccess())
        return;
    if (mip < 0 || mip >= CountDataMipmaps())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return;
    }
    if (!CheckImageIndex(image, "SetPixels"))
        return;
    std::uint8_t* data = m_ImageData.data() + std::int64_t(image) * m_CompleteImageSize +
                         CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, mip);
    SetImagePixels(data, std::max(m_Width >> mip, 1), std::max(m_Height >> mip, 1), m_TextureFormat, x, y,
                   blockWidth, blockHeight, colourCount, colours);
}

// Works on the first image only, by one of two routes: formats that GetImageReference can address
// are converted by a blit, and compressed ones go through the decoder.
bool Texture2D::GetPixels32(int mip, ColorRGBA8* out, int outCount)
{
    if (!HasImageData() || mip < 0 || mip >= CountDataMipmaps())
        return false;
    const int width = std::max(m_Width >> mip, 1), height = std::max(m_Height >> mip, 1);
    if (std::int64_t(width) * height > outCount)
        return false;
    // Wraps the caller's buffer as an RGBA32 image with tightly packed rows of width * 4 bytes, so
    // the blit converts straight into it without a temporary copy.
    ImageReference output(width, height, width * 4, kTexFormatRGBA32, out);
    ImageReference level;
    if (GetImageReference(&level, 0, mip))
    {
        BlitImage(output, level, 0);
        return true;
    }
    if (!IsCompressedTextureFormat(m_TextureFormat))
        return false;
    // Levels below the format's minimum size are stored as whole minimum-size blocks; the decoder
    // writes only the level's own pixels into the output (its pitch is the level's width).
    const int m = GetMinimumMipSize(m_TextureFormat);
    // With a minimum size of 4, mip 3 of a 16 x 16 texture has 2 x 2 pixels, yet it is handed to
    // the decoder as a 4 x 4 block.
    const int w = std::max(m_Width >> mip, m), h = std::max(m_Height >> mip, m);
    const std::uint8_t* data = m_ImageData.data() + CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, mip);
    DecompressNativeTextureFormat(m_TextureFormat, w, h, data, width, height, out);
    return true;
}

// The count must equal the level's width times height exactly, so 256 colours fit a 16 x 16 level
// and 255 change nothing. Formats without an image reference are left unchanged too.
void Texture2D::SetPixels32(int mip, const ColorRGBA8* colours, int count)
{
    if (mip < 0 || mip >= CountDataMipmaps())
        return;
    ImageReference level;
    if (!GetImageReference(&level, 0, mip) || std::int64_t(level.GetWidth()) * level.GetHeight() != count)
        return;
    // The const_cast is there only because ImageReference wants a mutable pointer; the colours
    // serve as the source of the blit.
    ImageReference source(level.GetWidth(), level.GetHeight(), level.GetWidth() * 4, kTexFormatRGBA32,
                          const_cast<ColorRGBA8*>(colours));
    BlitImage(level, source, 0);
}

void Texture2D::ReadPixels(int image, int x, int y, int width, int height, int destX, int destY, bool flip,
                           bool recalculateMipMaps)
{
    // Only the starting corner has to lie inside the texture. A rectangle that reaches over the
    // right or top edge is cut down further below.
    if (destX < 0 || destY < 0 || destX >= GetDataWidth() || destY >= GetDataHeight())
    {
        ErrorStringObject("Trying to read pixels out of bounds", GetInstanceID());
        return;
    }
    if (width < 0 || height < 0)
    {
        ErrorStringObject("Negative read pixels rectangle width|height", GetInstanceID());
        return;
    }
    GfxDevice& device = GetGfxDevice();
    if (!device.IsFrameOpen() && device.GetActiveRenderTexture() == nullptr)
    {
        // The read goes on after this report, which runs a script's log handler: one that destroyed
        // the texture ends it (one without an instance ID is beyond any script's reach).
        const std::int32_t instanceID = GetInstanceID();
        ErrorStringObject("ReadPixels was called to read pixels from system frame buffer, while not inside drawing "
                          "frame.",
                          instanceID);
        // The ID was fetched before the report because asking a destroyed texture for it would
        // touch freed memory.
        if (instanceID != 0 && !IsAlive(instanceID, this))
            return;
    }
    if (image < 0 || image >= m_ImageCount)
    {
        char message[256];
        std::snprintf(message, sizeof(message), "ReadPixels called on undefined image %d (valid values are 0 - %d",
                      image, m_ImageCount - 1);
        ErrorStringObject(message, GetInstanceID());
        return;
    }
    const GfxDeviceRenderer renderer = device.GetRenderer();
    // Alpha8 is accepted as a target on the two OpenGL ES renderers only; elsewhere just ARGB32
    // and RGB24 pass the test below.
    const bool alphaAllowed = renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES30;
    if (m_TextureFormat != kTexFormatARGB32 && m_TextureFormat != kTexFormatRGB24 &&
        !(m_TextureFormat == kTexFormatAlpha8 && alphaAllowed))
    {
        ErrorStringObject("Unsupported image format - the texture needs to be ARGB32 or RGB24", GetInstanceID());
        return;
    }
    ImageReference reference;
    if (!GetImageReference(&reference, image, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", GetInstanceID());
        return;
    }
    // The origin shift concerns reads from the window. With an active render texture the
    // coordinates already belong to that texture and stay as they are.
    if (device.GetActiveRenderTexture() == nullptr && g_WindowOrigin != nullptr)
    {
        float originX = 0.0f, originY = 0.0f;
        g_WindowOrigin(&originX, &originY);
        x = int(float(x) + originX);
        y = int(float(y) + originY);
    }
    // Cuts off what lies left of the source: x = -10 with width 100 becomes x = 0 with width 90.
    if (x < 0)
    {
        width += x;
        x = 0;
    }
    if (y < 0)
    {
        height += y;
        y = 0;
    }
    // Limits the copy to the room right of and above the destination corner: destX = 200 in a
    // texture 256 wide leaves 56 columns.
    width = std::min(width, GetDataWidth() - destX);
    height = std::min(height, GetDataHeight() - destY);
    // A rectangle that was cut away completely has a zero or negative size by now; it ends here
    // without a report or a mip rebuild.
    if (width <= 0 || height <= 0)
        return;
    device.ReadPixelsIntoImage(reference, x, y, width, height, destX, destY);
    // Only the rectangle just read is flipped, so the rows around it keep their place.
    if (flip)
        FlipImageY(ClipImage(reference, destX, destY, width, height));
    // Comes after the flip because the smaller levels are to be derived from the final rows of
    // level 0.
    if (recalculateMipMaps && m_MipMap)
        RebuildMipMap();
}

// Shared by both encoders; it covers level 0 of the first image only. The quality is used for JPG
// and ignored for PNG.
bool Texture2D::Encode(dynamic_array<std::uint8_t>& out, bool png, int quality)
{
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject(kUnsupportedWriteFormat, GetInstanceID());
        return false;
    }
    ImageReference reference;
    if (!GetImageReference(&reference, 0, 0))
    {
        ErrorStringObject("Unable to retrieve image reference", GetInstanceID());
        return false;
    }
    const bool encoded = png ? ConvertImageToPNGBuffer(reference, out) : ConvertImageToJPGBuffer(reference, out, quality);
    if (!encoded)
    {
        ReportFormatted("Failed to encode to %s", png ? "PNG" : "JPG", GetInstanceID());
        return false;
    }
    return true;
}

bool Texture2D::EncodeToPNG(dynamic_array<std::uint8_t>& out)
{
    return Encode(out, true, 0);
}

bool Texture2D::EncodeToJPG(dynamic_array<std::uint8_t>& out, int quality)
{
    return Encode(out, false, quality);
}

// Decodes the levels into a temporary RGBA32 chain, reinitialises the texture in a DXT format and
// compresses each level from the chain into the new buffer.
void Texture2D::Compress(bool highQuality)
{
    if (!m_IsReadable)
    {
        ReportFormatted("Texture '%s' is not readable, Compress will not work. You can make the texture readable in "
                        "the Texture Import Settings.",
                        GetName(), GetInstanceID());
        return;
    }
    // Nothing to do is not an error here: without S3TC support, on a compressed texture or without
    // data the texture simply stays as it is.
    if (!gGraphicsCaps.hasS3TCCompression || IsCompressedTextureFormat(m_TextureFormat) || !HasImageData())
        return;
    // The level count and size are noted while the old pixels are still in place, since
    // InitTexture below sets the texture up anew.
    const int levels = CountDataMipmaps();
    const int width = m_Width, height = m_Height;
    const std::int64_t chainSize = CalculateImageChainSize(width, height, kTexFormatRGBA32, m_MipMap);
    dynamic_array<std::uint8_t> chain(kMemTempAlloc);
    // Up to this point the texture is unchanged, so a failed allocation leaves it usable in its
    // old format.
    if (!chain.resize(std::size_t(chainSize)))
        return;
    for (int level = 0; level < levels; ++level)
    {
        const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        ExtractLevel(ImageReference(w, h, w * 4, kTexFormatRGBA32,
                                    chain.data() + CalculateMipMapOffset(width, height, kTexFormatRGBA32, level)),
                     0, false);
    }
    // DXT5 stores alpha at 16 bytes per 4 x 4 block, DXT1 takes 8. A 256 x 256 level thus needs
    // 65536 or 32768 bytes.
    const TextureFormat target = HasAlphaTextureFormat(m_TextureFormat) ? kTexFormatDXT5 : kTexFormatDXT1;
    if (!InitTexture(width, height, target, m_MipMap ? kTextureCreateMipMaps : 0, 1, 0))
        return;
    for (int level = 0; level < levels; ++level)
    {
        const int w = std::max(width >> level, 1), h = std::max(height >> level, 1);
        // Source and target offsets must each use their own format: in an 8 x 8 texture level 1
        // starts at byte 256 of the RGBA32 chain but at byte 32 of the DXT1 data.
        DXTCompressImage(w, h, chain.data() + CalculateMipMapOffset(width, height, kTexFormatRGBA32, level),
                         m_ImageData.data() + CalculateMipMapOffset(width, height, target, level),
                         target == kTexFormatDXT5, highQuality);
    }
    ApplyKeepMip();
}

bool Texture2D::LoadImage(const void* data, std::size_t size)
{
    // The texture's format at the time of the call picks the option passed on: 2 for the three DXT
    // formats, 0 for the others.
    const bool dxt = m_TextureFormat == kTexFormatDXT1 || m_TextureFormat == kTexFormatDXT3 ||
                     m_TextureFormat == kTexFormatDXT5;
    return LoadMemoryImageIntoTexture(*this, data, size, dxt ? 2 : 0, false);
}
