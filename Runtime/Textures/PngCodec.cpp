/*
 * Decodes PNG bytes in memory into a texture or scratch buffer, and encodes an image to PNG bytes
 * or a file, through libpng. On reading, SetUpPngTransforms asks the library to turn the file's
 * colour type into four 8-bit channels, and ReadPngRows then checks the size and points the
 * library at the destination rows. A libpng error jumps back to the setjmp in the public function,
 * which releases what the per-thread state struct records. Rows are flipped in both directions
 * because images hold the bottom row first.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/DecodedImageBuffer.h"
#include "Runtime/Textures/ImageCodecs.h"

namespace
{
// A cursor over the caller's bytes, which it does not own; ReadPngFromMemory moves it forward.
struct PngMemoryReader
{
    const std::uint8_t* data;
    std::size_t remaining;
};

void ReadPngFromMemory(png_structp png, png_bytep out, png_size_t length)
{
    PngMemoryReader* reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    // A short read would leave the library's buffer half filled: treat running out as an error.
    if (length > reader->remaining)
        png_error(png, "Read past the end of the PNG data");
    std::memcpy(out, reader->data, length);
    reader->data += length;
    reader->remaining -= length;
}

void IgnorePngWarning(png_structp, png_const_charp) {}

// Everything the error path has to release; kept outside the setjmp frame's automatic variables.
struct PngReadState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    // Not freed by ReleasePngReadState: the public function either gives it to the caller or frees
    // it.
    std::uint8_t* temporary = nullptr;
    std::size_t dataSize = 0;
};

void ReleasePngReadState(PngReadState& state)
{
    png_destroy_read_struct(&state.png, state.info != nullptr ? &state.info : nullptr, nullptr);
    if (state.rows != nullptr)
        MORVO_FREE(kMemTexture, state.rows);
    state.rows = nullptr;
}

// Brings samples to 8 bits and pixels to four channels, RGBA when compress is set and ARGB
// otherwise. In a file without gamma, a 4-bit grey sample 0xA becomes 0xAA, then three equal
// channels, then FF AA AA AA in ARGB order.
void SetUpPngTransforms(png_structp png, png_infop info, bool compress)
{
    int colorType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);
    png_set_strip_16(png);
    png_set_packing(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    // The filler adds an opaque alpha to pixels that have none; alpha from the file or made from
    // tRNS is kept.
    if (compress)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    else
    {
        png_set_swap_alpha(png);
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
    }
    // Applied only when the file states a gamma. A file gamma of 0.5 gives 0.5 * 2.0 = 1 and
    // leaves samples alone; 0.45455 gives about 0.909, so samples are raised to the power 1.1.
    double fileGamma = 0.0;
    if (png_get_gAMA(png, info, &fileGamma))
        png_set_gamma(png, 2.0, fileGamma);
    png_set_interlace_handling(png);
    // Updates info to describe the transformed rows; without it, the row size checked in
    // ReadPngRows would be that of the file's own format.
    png_read_update_info(png, info);
}

bool ReadPngRows(PngReadState& state, TextureImageSink& texture, bool compress)
{
    png_uint_32 width = png_get_image_width(state.png, state.info);
    png_uint_32 height = png_get_image_height(state.png, state.info);
    // The destination rows assume 4 bytes a pixel, so any other row size has to stop here, before
    // the library writes into them.
    if (!DecodedImageSizeIsSane(width, height) || png_get_rowbytes(state.png, state.info) != width * 4)
        return false;
    // Deflate packs at most 1032 bytes into one, and the smallest samples hold 8 pixels a byte: a
    // header that claims more pixels than its data can carry is refused before any allocation.
    if (std::uint64_t(width) * height > std::uint64_t(state.dataSize) * 1032 * 8 + 64)
        return false;
    std::uint8_t* base = nullptr;
    std::size_t pitch = std::size_t(width) * 4;
    if (compress)
    {
        if (!texture.InitTexture(int(width), int(height), kTexFormatDXT5, texture.HasMipMap(), 1))
            return false;
        state.temporary = AllocateDecodedImageBuffer(width, height, texture.HasMipMap());
        base = state.temporary;
    }
    else
    {
        if (!SinkHoldsImage(texture, int(width), int(height), kTexFormatARGB32) &&
            !texture.InitTexture(int(width), int(height), kTexFormatARGB32, texture.HasMipMap(), 1))
            return false;
        ImageReference image = texture.GetImageReference();
        base = image.GetImageData();
        pitch = std::size_t(image.GetRowBytes());
    }
    if (base == nullptr)
        return false;
    // Stored in state at once so that an error while reading still frees it.
    state.rows = static_cast<png_bytep*>(MORVO_MALLOC(kMemTexture, sizeof(png_bytep) * height));
    for (png_uint_32 i = 0; i < height; ++i)
        state.rows[i] = base + (height - 1 - i) * pitch; // file row i is image row height - 1 - i
    // Interlaced files come back to the same rows in several passes, so the library needs pointers
    // to the whole image and not one row at a time.
    png_read_image(state.png, state.rows);
    png_read_end(state.png, nullptr);
    return true;
}
} // namespace

bool LoadPNGIntoTexture(TextureImageSink& texture, const void* data, std::size_t size, bool compress,
                        std::uint8_t** temporary)
{
    // The size test comes first because png_sig_cmp reads 8 bytes. The check consumes nothing: the
    // reader still starts at byte 0, where png_read_info expects the signature.
    if (data == nullptr || size < 8 || png_sig_cmp(static_cast<png_const_bytep>(data), 0, 8) != 0)
        return false;
    static thread_local PngReadState state;
    state = PngReadState();
    state.dataSize = size;
    PngMemoryReader reader = {static_cast<const std::uint8_t*>(data), size};
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnorePngWarning);
    if (state.png == nullptr)
        return false;
    state.info = png_create_info_struct(state.png);
    // Two failures share this cleanup: a missing info struct, and a later png_error, which makes
    // setjmp return a second time.
    if (state.info == nullptr || setjmp(png_jmpbuf(state.png)))
    {
        ReleasePngReadState(state);
        if (temporary != nullptr)
            *temporary = state.temporary;
        else
            FreeDecodedImageBuffer(state.temporary);
        return false;
    }
    png_set_read_fn(state.png, &reader, ReadPngFromMemory);
    png_read_info(state.png, state.info);
    SetUpPngTransforms(state.png, state.info, compress);
    bool ok = ReadPngRows(state, texture, compress);
    ReleasePngReadState(state);
    if (temporary != nullptr)
        *temporary = state.temporary;
    else
        FreeDecodedImageBuffer(state.temporary);
    return ok;
}

namespace
{
struct PngWriteState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    Image* converted = nullptr;
    png_bytep* rows = nullptr;
};

void AppendPngBytes(png_structp png, png_bytep bytes, png_size_t length)
{
    dynamic_array<std::uint8_t>* out = static_cast<dynamic_array<std::uint8_t>*>(png_get_io_ptr(png));
    AppendBytesToArray(*out, bytes, length);
}

// Needed although it does nothing: with a null flush function libpng would use its default, which
// treats the array pointer as a FILE.
void FlushPngNothing(png_structp) {}

void ReleasePngWriteState(PngWriteState& state)
{
    png_destroy_write_struct(&state.png, state.info != nullptr ? &state.info : nullptr);
    if (state.rows != nullptr)
        MORVO_FREE(kMemTexture, state.rows);
    state.rows = nullptr;
    delete state.converted;
    state.converted = nullptr;
}
} // namespace

bool ConvertImageToPNGBuffer(const ImageReference& image, dynamic_array<std::uint8_t>& bytes)
{
    if (image.GetImageData() == nullptr)
        return false;
    // The three formats named below are stored as RGB; the rest go to RGBA so that any alpha is
    // kept.
    TextureFormat source = image.GetFormat();
    TextureFormat stored =
        (source == kTexFormatRGB24 || source == kTexFormatRGB565 || source == kTexFormatBGR24) ? kTexFormatRGB24
                                                                                               : kTexFormatRGBA32;
    static thread_local PngWriteState state;
    state = PngWriteState();
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (state.png == nullptr)
        return false;
    state.info = png_create_info_struct(state.png);
    if (state.info == nullptr || setjmp(png_jmpbuf(state.png)))
    {
        ReleasePngWriteState(state);
        return false;
    }
    bytes.reserve(bytes.size() + 4096);
    png_set_write_fn(state.png, &bytes, AppendPngBytes, FlushPngNothing);
    png_set_compression_level(state.png, 1);
    state.converted = new Image(image.GetWidth(), image.GetHeight(), stored);
    if (state.converted->GetImageData() == nullptr)
        png_error(state.png, "Image too large");
    BlitImage(*state.converted, image, 0);
    int width = image.GetWidth(), height = image.GetHeight();
    png_set_IHDR(state.png, state.info, width, height, 8,
                 stored == kTexFormatRGB24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(state.png, state.info);
    state.rows = static_cast<png_bytep*>(MORVO_MALLOC(kMemTexture, sizeof(png_bytep) * height));
    for (int i = 0; i < height; ++i)
        state.rows[i] = state.converted->GetRowPtr(height - 1 - i);
    png_write_image(state.png, state.rows);
    png_write_end(state.png, nullptr);
    ReleasePngWriteState(state);
    return !bytes.empty();
}

bool SaveImageAsPNGFile(const ImageReference& image, const char* path)
{
    dynamic_array<std::uint8_t> bytes(kMemDynamicArray);
    if (!ConvertImageToPNGBuffer(image, bytes))
        return false;
    // Opened after encoding has succeeded, since opening for writing empties an existing file.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes and can itself fail; fclose stands first in the condition so
    // that the file is closed even after a short write.
    written = (std::fclose(file) == 0) && written;
    return written;
}
