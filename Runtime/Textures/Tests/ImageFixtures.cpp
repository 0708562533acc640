/*
 * Builds encoded image files in memory from raw pixel rows, so that tests need no files on disk.
 * The PNG path appends libpng's output to a vector through callbacks, while the JPEG path lets
 * libjpeg grow a malloc'd buffer and copies it out at the end. The remaining helpers patch a
 * finished JPEG's header, make repeatable noise to use as pixels, and put bytes on disk for code
 * that takes a path.
 */
#include "Runtime/Textures/Tests/ImageFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>
#include <png.h>

namespace
{
void AppendFixtureBytes(png_structp png, png_bytep bytes, png_size_t length)
{
    // The io pointer is the vector handed to png_set_write_fn. libpng calls this many times per
    // file, so each call must append.
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + length);
}
void FlushFixture(png_structp) {}
} // namespace

std::vector<std::uint8_t> MakePngFixture(const PngFixtureOptions& o)
{
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With null error handlers, libpng reports an error by jumping back here, and the caller gets
    // an empty vector.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, AppendFixtureBytes, FlushFixture);
    png_set_IHDR(png, info, o.width, o.height, o.bitDepth, o.colorType,
                 o.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libpng needs the header set before the palette, and the palette before transparency. A
    // trailing partial triple is dropped by the division: 7 bytes give 2 colours.
    if (!o.palette.empty())
    {
        std::vector<png_color> colours(o.palette.size() / 3);
        for (std::size_t i = 0; i < colours.size(); ++i)
            colours[i] = {o.palette[i * 3], o.palette[i * 3 + 1], o.palette[i * 3 + 2]};
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    }
    // Grey 0 is a valid transparent value, so a negative number means no chunk.
    if (o.transparentGrey >= 0)
    {
        png_color_16 grey = {};
        grey.gray = static_cast<png_uint_16>(o.transparentGrey);
        png_set_tRNS(png, info, nullptr, 0, &grey);
    }
    if (o.gamma > 0)
        png_set_gAMA(png, info, o.gamma);
    png_write_info(png, info);
    // Known only after the header is set: 4 RGB pixels of 8 bits give 12 bytes per row.
    std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(o.height);
    std::vector<std::uint8_t> pixels = o.pixels;
    // Short pixel data is padded with zeros and long data cut, so each row pointer below stays
    // inside the buffer.
    pixels.resize(rowBytes * o.height);
    for (int y = 0; y < o.height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    // Takes the whole image at once because Adam7 goes over the rows in several passes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> MakeJpegFixture(int width, int height, int components, const std::vector<std::uint8_t>& pixels,
                                          int quality, bool progressive)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard handler ends the process on a fatal error, so there is no failure result to
    // check.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. Quality and progression
    // then override them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        // Rows are read without padding, so the caller must supply width * height * components
        // bytes.
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.data()) + info.next_scanline * width * components;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated this with malloc, and destroying the compressor does not release it.
    std::free(buffer);
    return out;
}

bool SetJpegFrameSize(std::vector<std::uint8_t>& file, int width, int height)
{
    // Walk the marker segments to the start of frame (C0..C2): length, precision, height, width,
    // all big-endian.
    for (std::size_t i = 2; i + 9 < file.size() && file[i] == 0xFF;
         i += 2 + ((std::size_t(file[i + 2]) << 8) | file[i + 3]))
        if (file[i + 1] >= 0xC0 && file[i + 1] <= 0xC2)
        {
            // Each size is stored in 16 bits, so 300 becomes 0x01, 0x2C and higher bits are lost.
            file[i + 5] = std::uint8_t(height >> 8);
            file[i + 6] = std::uint8_t(height);
            file[i + 7] = std::uint8_t(width >> 8);
            file[i + 8] = std::uint8_t(width);
            return true;
        }
    return false;
}

std::vector<std::uint8_t> NoisePixels(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // A linear congruential step modulo 2^32, so a seed gives the same bytes each time. The
        // top byte is taken because the low bits repeat after very few steps.
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

std::string WriteTemporaryFile(const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    const char* base = std::getenv("TMPDIR");
    // The process id keeps test processes running side by side apart. Within one process, the same
    // name overwrites the earlier file.
    std::string path = std::string(base != nullptr ? base : "/tmp") + "/morvo-textures-" +
                       std::to_string(::getpid()) + "-" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file != nullptr)
    {
        // An empty vector may have a null data pointer, so the write is skipped, but an empty file
        // is still created.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    return path;
}
