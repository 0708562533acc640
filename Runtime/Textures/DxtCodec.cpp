/*
 * Decodes DXT1, DXT3 and DXT5 blocks to RGBA32, encodes RGBA32 to DXT1 or DXT5 through stb_dxt,
 * and moves compressed levels between sizes without decoding them. One colour decoder serves the
 * three DXT formats, and DXT3 and DXT5 then overwrite the alpha it wrote. The whole-image DXT
 * functions need a destination made of whole blocks, while DecompressNativeTextureFormat clips at
 * the destination's edges and also passes ETC2 on to its own decoders. Levels stored shorter than
 * whole blocks go through a zero-padded copy, so block loops can run over them without reading
 * past their end.
 */
#include "Runtime/Textures/BlockCompression.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

namespace
{
struct DxtColor
{
    // Kept as int because the palette sums exceed a byte: 2 * 255 + 255 is 765 before the
    // division.
    int r, g, b, a;
};

DxtColor Expand565(unsigned value)
{
    // The top bits are repeated in the low ones so that the full range is reached: a 5-bit 31
    // becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132, where a plain shift would end at 248.
    int r5 = (value >> 11) & 31, g6 = (value >> 5) & 63, b5 = value & 31;
    return {(r5 << 3) | (r5 >> 2), (g6 << 2) | (g6 >> 4), (b5 << 3) | (b5 >> 2), 255};
}

// DXT3/5 always use the four-colour palette; DXT1 switches on the endpoint order.
void DecodeDxtColorBlock(const std::uint8_t* block, std::uint8_t* out, int pitchPixels, bool dxt1)
{
    // The endpoints are put together byte by byte, low byte first, so the result does not depend
    // on the host's byte order or on the block's alignment.
    unsigned c0 = block[0] | (block[1] << 8), c1 = block[2] | (block[3] << 8);
    DxtColor p[4];
    p[0] = Expand565(c0);
    p[1] = Expand565(c1);
    // The packed 16-bit values are compared, not the expanded colours. For DXT1 with c0 = 0xF800
    // (red) and c1 = 0x001F (blue), this branch yields (170, 0, 85) and (85, 0, 170). With the
    // endpoints swapped, or equal, the other branch gives their average and a transparent black.
    if (!dxt1 || c0 > c1)
    {
        p[2] = {(2 * p[0].r + p[1].r) / 3, (2 * p[0].g + p[1].g) / 3, (2 * p[0].b + p[1].b) / 3, 255};
        p[3] = {(p[0].r + 2 * p[1].r) / 3, (p[0].g + 2 * p[1].g) / 3, (p[0].b + 2 * p[1].b) / 3, 255};
    }
    else
    {
        p[2] = {(p[0].r + p[1].r) / 2, (p[0].g + p[1].g) / 2, (p[0].b + p[1].b) / 2, 255};
        p[3] = {0, 0, 0, 0};
    }
    for (int y = 0; y < 4; ++y)
    {
        // One byte holds one row, with the leftmost pixel in the lowest two bits: 0xE4 selects
        // entries 0, 1, 2, 3 from left to right.
        unsigned bits = block[4 + y];
        std::uint8_t* row = out + y * pitchPixels * 4;
        for (int x = 0; x < 4; ++x)
        {
            const DxtColor& c = p[(bits >> (2 * x)) & 3];
            row[x * 4 + 0] = static_cast<std::uint8_t>(c.r);
            row[x * 4 + 1] = static_cast<std::uint8_t>(c.g);
            row[x * 4 + 2] = static_cast<std::uint8_t>(c.b);
            row[x * 4 + 3] = static_cast<std::uint8_t>(c.a);
        }
    }
}

// Source blocks are read one after another, row by row, without gaps. Nothing is clipped: the
// destination must be at least blocksX * 4 pixels wide and hold blocksY * 4 rows. With a width of
// 16, block (2, 1) starts at byte (1 * 4 * 16 + 8) * 4 = 288.
template <void (*DecodeBlock)(const std::uint8_t*, std::uint8_t*, int), int BlockBytes>
void DecompressDxtBlocks(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination)
{
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx, source += BlockBytes)
            DecodeBlock(source, destination + (static_cast<std::size_t>(by) * 4 * destinationWidth + bx * 4) * 4,
                        destinationWidth);
}

// Gathers one edge block, filling missing columns and rows by the repetition rules.
void GatherDxtBlock(const std::uint8_t* source, int width, int height, int x, int y, std::uint8_t block[64])
{
    // The number of real columns and rows under this block, from 1 to 4 as long as x and y lie
    // inside the image. In a 6 x 5 image the block at (4, 4) has 2 columns and 1 row.
    int count = std::min(4, width - x);
    int rows = std::min(y + 3, height - 1) - y + 1;
    // Indexed by how many columns or rows are real, then by the position to fill. Two real ones
    // repeat as 0, 1, 0, 1; with three, the missing column copies column 1 but the missing row
    // copies row 0.
    static const int kColumnSource[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}};
    static const int kRowSource[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}};
    for (int r = 0; r < rows; ++r)
    {
        const std::uint8_t* src = source + (static_cast<std::size_t>(y + r) * width + x) * 4;
        std::memcpy(block + r * 16, src, count * 4);
        if (count < 4)
            for (int c = count; c < 4; ++c)
                std::memcpy(block + r * 16 + c * 4, block + r * 16 + kColumnSource[count][c] * 4, 4);
    }
    // Rows are filled after the columns, so each copied row already has its four pixels.
    for (int r = rows; r < 4; ++r)
        std::memcpy(block + r * 16, block + kRowSource[rows][r] * 16, 16);
}
} // namespace

void DecodeDXT1Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels)
{
    DecodeDxtColorBlock(block, out, pitchPixels, true);
}

void DecodeDXT3Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels)
{
    // The colours sit in the second half of the block. Their decoder writes alpha 255 everywhere,
    // so it has to run before the explicit alpha is stored.
    DecodeDxtColorBlock(block + 8, out, pitchPixels, false);
    for (int y = 0; y < 4; ++y)
    {
        // Each row has 16 bits of alpha, four per pixel with the leftmost lowest. Multiplying by
        // 17 spreads 0..15 over 0..255 exactly: 8 becomes 136 and 15 becomes 255.
        unsigned word = block[2 * y] | (block[2 * y + 1] << 8);
        for (int x = 0; x < 4; ++x)
            out[(y * pitchPixels + x) * 4 + 3] = static_cast<std::uint8_t>(((word >> (4 * x)) & 15) * 17);
    }
}

void DecodeDXT5Block(const std::uint8_t* block, std::uint8_t* out, int pitchPixels)
{
    DecodeDxtColorBlock(block + 8, out, pitchPixels, false);
    int a0 = block[0], a1 = block[1];
    int palette[8] = {a0, a1};
    // The order of the two alpha endpoints selects the palette. The added 3 (half of 7) rounds to
    // nearest: for 255 and 0 the first step is (6 * 255 + 3) / 7 = 219 and the last is 258 / 7 =
    // 36.
    if (a0 > a1)
    {
        for (int i = 1; i <= 6; ++i)
            palette[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    }
    else
    {
        for (int i = 1; i <= 4; ++i)
            palette[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
        // When a0 <= a1, equality included, only four steps are interpolated and the last two
        // entries are fixed, so fully transparent and fully opaque are available whatever the
        // endpoints are.
        palette[6] = 0;
        palette[7] = 255;
    }
    // The sixteen 3-bit indices fill 48 bits and some cross a byte boundary (pixel 2 uses bits 6
    // to 8), so they are gathered into one integer before being taken apart.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int k = 0; k < 16; ++k)
        out[((k / 4) * pitchPixels + (k % 4)) * 4 + 3] = static_cast<std::uint8_t>(palette[(bits >> (3 * k)) & 7]);
}

void DecompressDXT1Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination)
{
    DecompressDxtBlocks<DecodeDXT1Block, 8>(blocksX, blocksY, destinationWidth, source, destination);
}

void DecompressDXT3Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination)
{
    DecompressDxtBlocks<DecodeDXT3Block, 16>(blocksX, blocksY, destinationWidth, source, destination);
}

void DecompressDXT5Image(int blocksX, int blocksY, int destinationWidth, const std::uint8_t* source,
                         std::uint8_t* destination)
{
    DecompressDxtBlocks<DecodeDXT5Block, 16>(blocksX, blocksY, destinationWidth, source, destination);
}

// Reads tightly packed RGBA32 and writes blocks in row order, 16 bytes each with alpha and 8
// without. Partial edge blocks count as whole ones: a 6 x 5 image makes four blocks, 32 bytes
// without alpha or 64 with it. The destination must have room for all of them.
void DXTCompressImage(int width, int height, const std::uint8_t* source, std::uint8_t* destination, bool withAlpha,
                      bool dither)
{
    // Debian's encoder ignores its dither flag: high quality encodes exactly like normal quality.
    int mode = dither ? STB_DXT_DITHER : STB_DXT_NORMAL;
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4)
        {
            std::uint8_t block[64];
            GatherDxtBlock(source, width, height, x, y, block);
            stb_compress_dxt_block(destination, block, withAlpha ? 1 : 0, mode);
            destination += withAlpha ? 16 : 8;
        }
}

namespace
{
// The 4 x 4 block formats stored at their bit rate (ETC, EAC, ETC2) hold fewer bytes than whole
// blocks when a side is not a multiple of 4: a 5 x 5 ETC2 level stores 13 bytes of its four blocks'
// 32. Readers take the stored bytes and zeros for the rest, never the bytes that follow the level.
std::int64_t WholeBlockBytes(int width, int height, int blockBytes)
{
    // Negative sides count as zero blocks, and the product is taken in 64 bits so that large sizes
    // do not overflow.
    return std::int64_t((std::max(width, 0) + 3) / 4) * ((std::max(height, 0) + 3) / 4) * blockBytes;
}

// `source` itself, or a zero-padded copy in `padded` when its stored level is short of whole blocks.
const std::uint8_t* WholeBlockSource(const std::uint8_t* source, int width, int height, TextureFormat format,
                                     int blockBytes, std::vector<std::uint8_t>& padded)
{
    const std::int64_t stored = CalculateImageSize(width, height, format);
    const std::int64_t whole = WholeBlockBytes(width, height, blockBytes);
    // A negative stored size also returns the source as it is, which keeps it from turning into a
    // huge unsigned length in the copy below. When a copy is made, the result points into
    // `padded`, so that vector must stay alive and unchanged while the result is in use.
    if (stored >= whole || stored < 0)
        return source;
    padded.assign(std::size_t(whole), 0);
    std::memcpy(padded.data(), source, std::size_t(stored));
    return padded.data();
}
} // namespace

// The width and height describe the source level; the destination may be smaller or larger.
// Returns false for a format other than the six handled here, before anything is written to the
// destination.
bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, const void* source,
                                   int destinationWidth, int destinationHeight, void* destination)
{
    // Declared at function level because src may point into it until decoding ends.
    std::vector<std::uint8_t> padded;
    const int etcBlockBytes = format == kTexFormatETC2_RGBA8 ? 16 : 8;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(source);
    if (format == kTexFormatETC2_RGB || format == kTexFormatETC2_RGBA1 || format == kTexFormatETC2_RGBA8)
        src = WholeBlockSource(src, width, height, format, etcBlockBytes, padded);
    std::uint8_t* dst = static_cast<std::uint8_t*>(destination);
    switch (format)
    {
    case kTexFormatETC2_RGB:
        DecompressETC2Image(dst, src, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA1:
        DecompressETC2PunchThroughImage(dst, src, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatETC2_RGBA8:
        DecompressETC2RGBA8Image(dst, src, width, height, destinationWidth, destinationHeight);
        return true;
    case kTexFormatDXT1:
    case kTexFormatDXT3:
    case kTexFormatDXT5:
        break;
    default:
        return false;
    }
    void (*decode)(const std::uint8_t*, std::uint8_t*, int) =
        format == kTexFormatDXT1 ? DecodeDXT1Block : (format == kTexFormatDXT3 ? DecodeDXT3Block : DecodeDXT5Block);
    int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
    int blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    // Edge blocks that stick out of the destination decode into a local block first, so a
    // destination smaller than whole blocks is never written past its end.
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx, src += blockBytes)
        {
            int px = bx * 4, py = by * 4;
            // Blocks wholly outside the destination are skipped, but the loop header still
            // advances src, so the following blocks stay aligned with their data.
            if (px >= destinationWidth || py >= destinationHeight)
                continue;
            std::uint8_t* out = dst + (static_cast<std::size_t>(py) * destinationWidth + px) * 4;
            if (px + 4 <= destinationWidth && py + 4 <= destinationHeight)
            {
                decode(src, out, destinationWidth);
                continue;
            }
            // The local block has a pitch of 4 pixels, 16 bytes per row. For a 6 x 6 destination
            // the block at (4, 4) is decoded here and only its first two pixels of the first two
            // rows are copied.
            std::uint8_t block[64];
            decode(src, block, 4);
            int w = std::min(4, destinationWidth - px), h = std::min(4, destinationHeight - py);
            for (int r = 0; r < h; ++r)
                std::memcpy(out + static_cast<std::size_t>(r) * destinationWidth * 4, block + r * 16, w * 4);
        }
    return true;
}

// The unnamed int has no effect on the result; the call is forwarded without it.
bool DecompressNativeTextureFormat(TextureFormat format, int width, int height, int, const void* source,
                                   int destinationWidth, int destinationHeight, void* destination)
{
    return DecompressNativeTextureFormat(format, width, height, source, destinationWidth, destinationHeight,
                                         destination);
}

void CopyCompressedImageRows(TextureFormat format, const std::uint8_t* source, int sourceWidth, int sourceHeight,
                             std::uint8_t* destination, int destinationWidth, int destinationHeight, bool clearRest)
{
    // Lists the formats with 8-byte blocks; everything else is taken as 16. An 8-byte format left
    // out of this list would get row strides twice too long.
    bool small = format == kTexFormatDXT1 || format == kTexFormatETC_RGB4 || format == kTexFormatATC_RGB4 ||
                 format == kTexFormatEAC_R || format == kTexFormatEAC_R_SIGNED || format == kTexFormatETC2_RGB ||
                 format == kTexFormatETC2_RGBA1;
    std::size_t blockBytes = small ? 8 : 16;
    std::size_t sourceRow = blockBytes * ((sourceWidth + 3) / 4);
    std::size_t destinationRow = blockBytes * ((destinationWidth + 3) / 4);
    int sourceRows = (sourceHeight + 3) / 4, destinationRows = (destinationHeight + 3) / 4;
    // Only the overlap is copied, from the top-left block. For DXT5, a source 10 pixels wide has
    // rows of 48 bytes and a destination 16 wide has rows of 64: 48 are copied and, with
    // clearRest, the last 16 are zeroed.
    std::size_t copyBytes = std::min(sourceRow, destinationRow);
    int copyRows = std::min(sourceRows, destinationRows);
    // Rows of 4 x 4 blocks may reach past a level stored shorter than that (bit-rate formats, or
    // blocks of other footprints): such a level is read from, or written through, a padded copy.
    std::vector<std::uint8_t> paddedSource, paddedDestination;
    source = WholeBlockSource(source, sourceWidth, sourceHeight, format, int(blockBytes), paddedSource);
    std::uint8_t* const storedDestination = destination;
    const std::int64_t destinationStored = CalculateImageSize(destinationWidth, destinationHeight, format);
    // A padded destination starts out with the bytes already stored, so blocks the copy does not
    // reach keep their contents when clearRest is off. The const_cast only restores the write
    // access that this pointer had when it was passed in.
    destination = const_cast<std::uint8_t*>(WholeBlockSource(destination, destinationWidth, destinationHeight, format,
                                                             int(blockBytes), paddedDestination));
    for (int r = 0; r < copyRows; ++r)
    {
        std::memcpy(destination + r * destinationRow, source + r * sourceRow, copyBytes);
        if (clearRest)
            std::memset(destination + r * destinationRow + copyBytes, 0, destinationRow - copyBytes);
    }
    if (clearRest && destinationRows > copyRows)
        std::memset(destination + copyRows * destinationRow, 0, (destinationRows - copyRows) * destinationRow);
    // The pointers differ only when the padded copy was used. Just the stored length goes back,
    // since the level's own memory ends there.
    if (destination != storedDestination)
        std::memcpy(storedDestination, destination, std::size_t(destinationStored));
}

// Works block by block without decoding and returns the destination's row size in bytes, for
// example 64 for a width of 16. Destination blocks outside the source's area are left as they
// were.
int WidenDXT1ToDXT5(const std::uint8_t* source, int sourceWidth, int sourceHeight, std::uint8_t* destination,
                    int destinationWidth, int destinationHeight)
{
    int destinationRow = 16 * ((destinationWidth + 3) / 4);
    // An empty source writes nothing, yet the caller still gets the row size.
    if (sourceHeight < 1)
        return destinationRow;
    int blocksX = std::min((sourceWidth + 3) / 4, (destinationWidth + 3) / 4);
    int blocksY = std::min((sourceHeight + 3) / 4, (destinationHeight + 3) / 4);
    // The source stride counts all of its blocks, even when a narrower destination takes only some
    // of each row.
    int sourceRowBlocks = (sourceWidth + 3) / 4;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx)
        {
            std::uint8_t* out = destination + by * destinationRow + bx * 16;
            // Eight 0xFF bytes make an opaque alpha half: both endpoints are 255, which selects
            // the palette with fixed ends, and every index is 7, its 255 entry.
            std::memset(out, 0xFF, 8);
            std::memcpy(out + 8, source + (by * sourceRowBlocks + bx) * 8, 8);
        }
    return destinationRow;
}
