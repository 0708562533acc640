/*
 * Checks block decoders, encoders and block-row copies against fixed expected values. Decoder
 * cases build one 4 x 4 block, from raw bytes for DXT and EAC or bit by bit through
 * EtcBlockBuilder for ETC, decode it and compare single texels. Guard bytes and paired buffers
 * reveal calls that touch memory outside their level. Encoder cases compress small images, decode
 * them again and compare by signal-to-noise ratio or exact colour, so their results depend on the
 * decoders too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Textures/BlockCompression.h"

namespace
{
typedef std::array<int, 4> Rgba;

// Here width is the row length in texels. Widening to int makes a failed comparison print numbers
// instead of characters.
Rgba TexelAt(const std::vector<std::uint8_t>& pixels, int width, int x, int y)
{
    const std::uint8_t* p = &pixels[(y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Builds an 8-byte ETC block from fields given at their 64-bit positions (bit 63 = first byte's top).
struct EtcBlockBuilder
{
    std::uint64_t bits = 0;
    // The field runs from highestBit down, and excess high bits of value are masked off: Put(63,
    // 4, 0xF) fills bits 60 to 63. Bits are only ORed in, so a second Put cannot clear what an
    // earlier one set.
    EtcBlockBuilder& Put(int highestBit, int length, std::uint64_t value)
    {
        int low = highestBit - length + 1;
        bits |= (value & ((1ull << length) - 1)) << low;
        return *this;
    }
    // Texel (x, y) index: msb at bit 16 + 4x + y, lsb at bit 4x + y.
    EtcBlockBuilder& Index(int x, int y, int index)
    {
        // Both index bits are cleared first, so a later call for the same texel replaces the
        // earlier one. Index(3, 3, 3) sets bits 31 and 15, while Index(0, 2, 1) sets only bit 2.
        bits &= ~((1ull << (16 + 4 * x + y)) | (1ull << (4 * x + y)));
        bits |= (std::uint64_t(index >> 1) << (16 + 4 * x + y)) | (std::uint64_t(index & 1) << (4 * x + y));
        return *this;
    }
    std::array<std::uint8_t, 8> Bytes() const
    {
        std::array<std::uint8_t, 8> out;
        for (int i = 0; i < 8; ++i)
            out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        return out;
    }
};

std::vector<std::uint8_t> DecodeEtcBlock(const std::array<std::uint8_t, 8>& block, bool punchThrough)
{
    std::vector<std::uint8_t> out(64);
    DecodeETC2Block(block.data(), out.data(), punchThrough);
    return out;
}

TEST(DxtDecode, Dxt1PaletteModesAndTransparentIndex)
{
    // Indices per row: x0 -> 0, x1 -> 1, x2 -> 2, x3 -> 3.
    const std::uint8_t fourColour[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4}; // c0 red > c1 blue
    // Endpoints are little-endian 5:6:5 values, 0xF800 and 0x001F, and 0xE4 holds indices 0 to 3
    // from its low bits up. Index 2 is (2 * c0 + c1) / 3, so red is 510 / 3 = 170 and blue 255 / 3
    // = 85.
    std::vector<std::uint8_t> out(64);
    DecodeDXT1Block(fourColour, out.data(), 4);
    EXPECT_EQ((Rgba{255, 0, 0, 255}), TexelAt(out, 4, 0, 0));
    EXPECT_EQ((Rgba{0, 0, 255, 255}), TexelAt(out, 4, 1, 2));
    EXPECT_EQ((Rgba{170, 0, 85, 255}), TexelAt(out, 4, 2, 3));
    EXPECT_EQ((Rgba{85, 0, 170, 255}), TexelAt(out, 4, 3, 1));

    // Swapping the endpoints selects the three-colour palette: index 2 becomes the midpoint, 255 /
    // 2 cut to 127, and index 3 becomes transparent black.
    const std::uint8_t threeColour[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4}; // c0 blue < c1 red
    DecodeDXT1Block(threeColour, out.data(), 4);
    EXPECT_EQ((Rgba{127, 0, 127, 255}), TexelAt(out, 4, 2, 0));
    EXPECT_EQ((Rgba{0, 0, 0, 0}), TexelAt(out, 4, 3, 0));

    const std::uint8_t equal[8] = {0xEF, 0x7B, 0xEF, 0x7B, 0xFF, 0xFF, 0xFF, 0xFF}; // c0 = c1, every index 3
    DecodeDXT1Block(equal, out.data(), 4);
    EXPECT_EQ((Rgba{0, 0, 0, 0}), TexelAt(out, 4, 1, 1));
}

TEST(DxtDecode, Dxt5UsesFourColourPaletteAndAlphaBlock)
{
    // Alpha a0 = 0, a1 = 255: texel k has alpha index k mod 8.
    std::uint8_t block[16] = {0, 255};
    std::uint64_t alphaBits = 0;
    for (int k = 0; k < 16; ++k)
        alphaBits |= std::uint64_t(k & 7) << (3 * k);
    for (int i = 0; i < 6; ++i)
        block[2 + i] = static_cast<std::uint8_t>(alphaBits >> (8 * i));
    const std::uint8_t colour[8] = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0xE4, 0xE4, 0xE4}; // the DXT1 three-colour block
    std::memcpy(block + 8, colour, 8);
    std::vector<std::uint8_t> out(64);
    DecodeDXT5Block(block, out.data(), 4);
    // With a0 <= a1, indices 2 to 5 step in fifths and indices 6 and 7 are fixed at 0 and 255.
    // Index 2 is (4 * 0 + 255) / 5 = 51.
    const int expectedAlpha[8] = {0, 255, 51, 102, 153, 204, 0, 255};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(expectedAlpha[k & 7], out[k * 4 + 3]) << k;
    // Index 3 is (c0 + 2 c1) / 3 here, not transparent black; index 2 is (2 c0 + c1) / 3.
    EXPECT_EQ(170, out[(0 * 4 + 3) * 4 + 0]);
    EXPECT_EQ(85, out[(0 * 4 + 3) * 4 + 2]);
    EXPECT_EQ(85, out[(0 * 4 + 2) * 4 + 0]);
    EXPECT_EQ(170, out[(0 * 4 + 2) * 4 + 2]);

    // a0 > a1: the seven-step ramp.
    block[0] = 255;
    block[1] = 0;
    DecodeDXT5Block(block, out.data(), 4);
    // Index 2 is 6 * 255 / 7 = 218.57 and is expected as 219, so this ramp rounds to nearest
    // instead of truncating.
    const int ramp[8] = {255, 0, 219, 182, 146, 109, 73, 36};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(ramp[k], out[k * 4 + 3]) << k;
}

TEST(DxtDecode, Dxt3ExplicitAlphaAndEndpointExpansion)
{
    // Each byte carries two 4-bit alphas, low nibble first, so texel k gets k. Multiplying by 17
    // spreads 0 to 15 over 0 to 255.
    std::uint8_t block[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const std::uint8_t colour[8] = {0xEF, 0x7B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}; // index 0 everywhere
    std::memcpy(block + 8, colour, 8);
    std::vector<std::uint8_t> out(64);
    DecodeDXT3Block(block, out.data(), 4);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(k * 17, out[k * 4 + 3]) << k;
    // 0x7BEF holds 15, 31, 15. Repeating the top bits in the low ones gives 15 * 8 + 3 = 123 and
    // 31 * 4 + 1 = 125.
    EXPECT_EQ((Rgba{123, 125, 123, 0}), TexelAt(out, 4, 0, 0));
}

TEST(DxtDecode, NativeDispatcherFormatsAndClipping)
{
    std::uint8_t blocks[16] = {};
    std::vector<std::uint8_t> out(64, 0xAB);
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatETC_RGB4, 4, 4, blocks, 4, 4, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatATC_RGB4, 4, 4, blocks, 4, 4, out.data()));
    EXPECT_FALSE(DecompressNativeTextureFormat(kTexFormatEAC_R, 4, 4, blocks, 4, 4, out.data()));
    EXPECT_EQ(std::vector<std::uint8_t>(64, 0xAB), out);

    for (TextureFormat format : {kTexFormatETC2_RGB, kTexFormatDXT1, kTexFormatDXT5})
    {
        // A 3 x 3 output takes 36 bytes, followed by 16 guard bytes. The block must be clipped,
        // since its fourth row would land on the guard.
        std::vector<std::uint8_t> small(9 * 4 + 16, 0xAB);
        EXPECT_TRUE(DecompressNativeTextureFormat(format, 4, 4, blocks, 3, 3, small.data())) << format;
        for (std::size_t i = 36; i < small.size(); ++i)
            EXPECT_EQ(0xAB, small[i]) << format << " byte " << i;
    }
}

// A level of `stored` noise bytes followed by `tail` bytes of `fill`: what lies after a level in memory.
std::vector<std::uint8_t> LevelThen(std::int64_t stored, std::size_t tail, std::uint8_t fill)
{
    std::vector<std::uint8_t> bytes(std::size_t(stored) + tail, fill);
    for (std::int64_t i = 0; i < stored; ++i)
        bytes[std::size_t(i)] = std::uint8_t(i * 37 + 11);
    return bytes;
}

TEST(BlockLevels, LevelsStoredShortOfWholeBlocksAreReadAndWrittenOnlyWithinThemselves)
{
    // Bit-rate formats at sides that are not multiples of 4, and footprints other than 4 x 4, store
    // fewer bytes than the whole 4 x 4 blocks a decoder or a row copy walks.
    struct Case
    {
        TextureFormat format;
        int sourceSize, destinationSize;
    };
    const Case cases[] = {{kTexFormatETC2_RGB, 5, 8},     {kTexFormatETC2_RGBA8, 6, 8},   {kTexFormatETC_RGB4, 5, 8},
                          {kTexFormatPVRTC_RGB4, 8, 8},   {kTexFormatASTC_RGB_5x5, 32, 32}};
    for (const Case& c : cases)
    {
        const std::int64_t stored = CalculateImageSize(c.sourceSize, c.sourceSize, c.format);
        // The two sources agree within the stored bytes and differ only in the 64 after them, so a
        // result that depends on which one was used must have read beyond the level.
        const std::vector<std::uint8_t> followedByOnes = LevelThen(stored, 64, 0xFF);
        const std::vector<std::uint8_t> followedByZeros = LevelThen(stored, 64, 0x00);

        std::vector<std::uint8_t> decoded[2] = {std::vector<std::uint8_t>(std::size_t(c.sourceSize * c.sourceSize * 4)),
                                                std::vector<std::uint8_t>(std::size_t(c.sourceSize * c.sourceSize * 4))};
        const bool decodes = DecompressNativeTextureFormat(c.format, c.sourceSize, c.sourceSize, followedByOnes.data(),
                                                           c.sourceSize, c.sourceSize, decoded[0].data());
        DecompressNativeTextureFormat(c.format, c.sourceSize, c.sourceSize, followedByZeros.data(), c.sourceSize,
                                      c.sourceSize, decoded[1].data());
        // A format the dispatcher refuses has no decoded pixels to compare; for it only the row
        // copy below is checked.
        if (decodes)
        {
            EXPECT_EQ(decoded[0], decoded[1]) << c.format << ": the bytes after the level are not read";
        }

        const std::int64_t destinationStored = CalculateImageSize(c.destinationSize, c.destinationSize, c.format);
        std::vector<std::uint8_t> copied[2] = {LevelThen(destinationStored, 64, 0xEE),
                                               LevelThen(destinationStored, 64, 0xEE)};
        CopyCompressedImageRows(c.format, followedByOnes.data(), c.sourceSize, c.sourceSize, copied[0].data(),
                                c.destinationSize, c.destinationSize, true);
        CopyCompressedImageRows(c.format, followedByZeros.data(), c.sourceSize, c.sourceSize, copied[1].data(),
                                c.destinationSize, c.destinationSize, true);
        EXPECT_EQ(copied[0], copied[1]) << c.format << ": the copy reads only the source level";
        EXPECT_EQ(std::vector<std::uint8_t>(copied[0].begin() + destinationStored, copied[0].end()),
                  std::vector<std::uint8_t>(64, 0xEE))
            << c.format << ": nothing is written after the destination level";
    }
}

TEST(EtcDecode, IndividualMode)
{
    // The clear flip bit makes the halves the left and right column pairs, each with its own
    // nibble per channel. Table 0 adds 2 or 8 or subtracts them; table 7 does so with 47 and 183.
    // Texel (0, 0) is (255, 136, 0) + 2, clamped to (255, 138, 2), and texel (3, 3) is (0, 136,
    // 255) - 183, clamped to (0, 0, 72).
    EtcBlockBuilder b;
    b.Put(63, 4, 0xF).Put(59, 4, 0x0).Put(55, 4, 0x8).Put(51, 4, 0x8).Put(47, 4, 0x0).Put(43, 4, 0xF);
    b.Put(39, 3, 0).Put(36, 3, 7).Put(33, 1, 0).Put(32, 1, 0);
    b.Index(3, 3, 3).Index(0, 2, 1);
    std::vector<std::uint8_t> out = DecodeEtcBlock(b.Bytes(), false);
    EXPECT_EQ((Rgba{255, 138, 2, 255}), TexelAt(out, 4, 0, 0));
    EXPECT_EQ((Rgba{255, 144, 8, 255}), TexelAt(out, 4, 0, 2));
    EXPECT_EQ((Rgba{47, 183, 255, 255}), TexelAt(out, 4, 2, 0));
    EXPECT_EQ((Rgba{0, 0, 72, 255}), TexelAt(out, 4, 3, 3));
}

// The first colour is 16, 10, 5 in five bits. The signed 3-bit deltas 7, 3, 0 mean -1, +3, 0 and
// give 15, 13, 5 for the second. They expand to (132, 82, 41) and (123, 107, 41), for the top and
// bottom halves. Changing diffBit leaves the other bits alone, so callers can read the same fields
// in another mode.
EtcBlockBuilder DifferentialBlock(bool diffBit)
{
    EtcBlockBuilder b;
    b.Put(63, 5, 16).Put(58, 3, 7).Put(55, 5, 10).Put(50, 3, 3).Put(47, 5, 5).Put(42, 3, 0);
    b.Put(39, 3, 1).Put(36, 3, 2).Put(33, 1, diffBit ? 1 : 0).Put(32, 1, 1);
    b.Index(0, 3, 2).Index(1, 0, 3).Index(2, 3, 1);
    return b;
}

TEST(EtcDecode, DifferentialModeWithFlip)
{
    std::vector<std::uint8_t> out = DecodeEtcBlock(DifferentialBlock(true).Bytes(), false);
    EXPECT_EQ((Rgba{137, 87, 46, 255}), TexelAt(out, 4, 0, 0));
    EXPECT_EQ((Rgba{115, 65, 24, 255}), TexelAt(out, 4, 1, 0));  // top half, -17
    EXPECT_EQ((Rgba{114, 98, 32, 255}), TexelAt(out, 4, 0, 3));  // bottom half, -9
    EXPECT_EQ((Rgba{152, 136, 70, 255}), TexelAt(out, 4, 2, 3)); // bottom half, +29
}

TEST(EtcDecode, PunchThroughDifferential)
{
    std::vector<std::uint8_t> opaque = DecodeEtcBlock(DifferentialBlock(true).Bytes(), true);
    EXPECT_EQ((Rgba{137, 87, 46, 255}), TexelAt(opaque, 4, 0, 0));
    EXPECT_EQ((Rgba{114, 98, 32, 255}), TexelAt(opaque, 4, 0, 3));
    // Under punch-through a clear bit 33 does not select individual mode: base and delta are read
    // as before, and index 3 keeps its -17.
    std::vector<std::uint8_t> cut = DecodeEtcBlock(DifferentialBlock(false).Bytes(), true);
    EXPECT_EQ((Rgba{132, 82, 41, 255}), TexelAt(cut, 4, 0, 0)); // index 0: modifier 0
    EXPECT_EQ((Rgba{0, 0, 0, 0}), TexelAt(cut, 4, 0, 3));       // index 2: transparent
    EXPECT_EQ((Rgba{115, 65, 24, 255}), TexelAt(cut, 4, 1, 0));
    // Without punch-through a clear differential bit is the individual mode.
    std::vector<std::uint8_t> individual = DecodeEtcBlock(DifferentialBlock(false).Bytes(), false);
    EXPECT_EQ((Rgba{141, 90, 39, 255}), TexelAt(individual, 4, 0, 0)); // nibbles 8, 5, 2 and +5
}

TEST(EtcDecode, TMode)
{
    EtcBlockBuilder b;
    b.Put(63, 3, 7).Put(60, 2, 3).Put(58, 1, 0).Put(57, 2, 1); // R 31 + dR 1 overflows
    // The first colour's red is split around bit 58: 3 and 1 combine to 13, or 221 in 8 bits. The
    // second colour is 8 in each channel, or 136. Distance bits 10 and 1 form index 5, a distance
    // of 32, so indices 1, 2 and 3 give 136 + 32, 136 and 136 - 32, while index 0 gives the first
    // colour.
    b.Put(55, 4, 4).Put(51, 4, 2).Put(47, 4, 8).Put(43, 4, 8).Put(39, 4, 8);
    b.Put(35, 2, 2).Put(33, 1, 1).Put(32, 1, 1);
    b.Index(1, 0, 1).Index(2, 0, 2).Index(3, 0, 3);
    for (bool punch : {false, true})
    {
        std::vector<std::uint8_t> out = DecodeEtcBlock(b.Bytes(), punch);
        EXPECT_EQ((Rgba{221, 68, 34, 255}), TexelAt(out, 4, 0, 0));
        EXPECT_EQ((Rgba{168, 168, 168, 255}), TexelAt(out, 4, 1, 0));
        EXPECT_EQ((Rgba{136, 136, 136, 255}), TexelAt(out, 4, 2, 0));
        EXPECT_EQ((Rgba{104, 104, 104, 255}), TexelAt(out, 4, 3, 0));
    }
    // Put can only set bits, so bit 33 is cleared directly. The red overflow still selects T mode;
    // under punch-through index 2 turns transparent while index 1 keeps its colour.
    b.bits &= ~(1ull << 33);
    std::vector<std::uint8_t> cut = DecodeEtcBlock(b.Bytes(), true);
    EXPECT_EQ((Rgba{0, 0, 0, 0}), TexelAt(cut, 4, 2, 0));
    EXPECT_EQ((Rgba{168, 168, 168, 255}), TexelAt(cut, 4, 1, 0));
}

TEST(EtcDecode, HMode)
{
    EtcBlockBuilder b;
    const int r1 = 2, g1 = 6, b1 = 14, r2 = 10, g2 = 3, b2 = 4;
    // The filler bits steer the mode choice: red reads as 2 + 3 and stays in range, while green
    // reads as 29 + 3 = 32 and overflows. The colour fields are split around those fillers.
    b.Put(63, 1, 0).Put(62, 4, r1).Put(58, 3, g1 >> 1).Put(55, 3, 7).Put(52, 1, g1 & 1);
    b.Put(51, 1, b1 >> 3).Put(50, 1, 0).Put(49, 3, b1 & 7);
    b.Put(46, 4, r2).Put(42, 4, g2).Put(38, 4, b2).Put(34, 1, 1).Put(33, 1, 1).Put(32, 1, 1);
    // The distance index takes its upper bits from bits 34 and 32 and its lowest from the order of
    // the two colours. Indices 0 and 1 give the first colour plus and minus the distance, indices
    // 2 and 3 the second.
    b.Index(1, 0, 1).Index(2, 0, 2).Index(3, 0, 3);
    std::vector<std::uint8_t> out = DecodeEtcBlock(b.Bytes(), false);
    // C1 (34, 102, 238) < C2 (170, 51, 68): distance index 6 -> 41.
    EXPECT_EQ((Rgba{75, 143, 255, 255}), TexelAt(out, 4, 0, 0));
    EXPECT_EQ((Rgba{0, 61, 197, 255}), TexelAt(out, 4, 1, 0));
    EXPECT_EQ((Rgba{211, 92, 109, 255}), TexelAt(out, 4, 2, 0));
    EXPECT_EQ((Rgba{129, 10, 27, 255}), TexelAt(out, 4, 3, 0));
}

TEST(EtcDecode, PlanarMode)
{
    EtcBlockBuilder b;
    const int ro = 32, go = 0, bo = 30, rh = 63, gh = 0, bh = 30, rv = 32, gv = 127, bv = 30;
    // Only blue may overflow here: its filler makes it 31 + 3 = 34, while red reads as 8 + 0 and
    // green as 0 + 0. An overflow in red or green would select T or H mode instead.
    b.Put(63, 1, 0).Put(62, 6, ro).Put(56, 1, go >> 6).Put(55, 1, 0).Put(54, 6, go & 63);
    b.Put(48, 1, bo >> 5).Put(47, 3, 7).Put(44, 2, (bo >> 3) & 3).Put(42, 1, 0).Put(41, 3, bo & 7);
    b.Put(38, 5, rh >> 1).Put(33, 1, 1).Put(32, 1, rh & 1);
    b.Put(31, 7, gh).Put(24, 6, bh).Put(18, 6, rv).Put(12, 7, gv).Put(5, 6, bv);
    for (bool punch : {false, true})
    {
        // Red runs from 32, expanded to 130, towards 63, expanded to 255: at x = 1 it is (125 + 4
        // * 130 + 2) >> 2 = 161. Planar blocks have no texel indices, so punch-through has no
        // transparent index to apply.
        std::vector<std::uint8_t> out = DecodeEtcBlock(b.Bytes(), punch);
        EXPECT_EQ((Rgba{130, 0, 121, 255}), TexelAt(out, 4, 0, 0));
        EXPECT_EQ((Rgba{161, 0, 121, 255}), TexelAt(out, 4, 1, 0));
        EXPECT_EQ((Rgba{224, 0, 121, 255}), TexelAt(out, 4, 3, 0));
        EXPECT_EQ((Rgba{130, 191, 121, 255}), TexelAt(out, 4, 0, 3)); // (3 * 255 + 2) >> 2
    }
}

TEST(EtcDecode, EacAlphaAndR11)
{
    std::uint8_t block[8] = {100, (2 << 4) | 13, 0, 0, 0, 0, 0, 0};
    // Texel (0, 0) index 3, texel (1, 0) (fifth in column order) index 7.
    std::uint64_t indices = (3ull << 45) | (7ull << (45 - 12));
    // Indices are stored high byte first in column order, whereas the output is in row order:
    // texel (1, 0) is alpha[1] but the fifth index. Index 3 gives 100 - 10 * 2 = 80 and index 7
    // gives 100 + 9 * 2 = 118.
    for (int i = 0; i < 6; ++i)
        block[2 + i] = static_cast<std::uint8_t>(indices >> (40 - 8 * i));
    std::uint8_t alpha[16];
    DecodeEACAlphaBlock(block, alpha, 1);
    EXPECT_EQ(80, alpha[0]);
    EXPECT_EQ(118, alpha[1]);
    EXPECT_EQ(98, alpha[4]); // index 0 -> -1 x 2
    block[1] = 13;           // multiplier 0 keeps the base
    DecodeEACAlphaBlock(block, alpha, 1);
    EXPECT_EQ(100, alpha[0]);
    block[0] = 250;
    // Index 7 of table 0 is 14, so 250 + 14 * 15 = 460 has to clamp to 255.
    block[1] = (15 << 4) | 0;
    DecodeEACAlphaBlock(block, alpha, 1);
    EXPECT_EQ(255, alpha[1]);

    std::int16_t r11[16];
    // The unsigned base is 100 * 8 + 4 = 804. A zero multiplier applies the table value unscaled
    // here, where the 8-bit alpha decoder drops it: 804 - 3 = 801.
    std::uint8_t unsignedBlock[8] = {100, 0, 0, 0, 0, 0, 0, 0};
    DecodeEACR11Block(unsignedBlock, false, r11);
    EXPECT_EQ(801, r11[0]);
    std::uint8_t signedBlock[8] = {0x80, (1 << 4) | 0, 0x60, 0, 0, 0, 0, 0}; // texel 0 index 3
    // The signed base has no + 4. 0x80 is -128 but is taken as -127, so the base is -1016, and
    // both modifiers, -15 * 8 and -3 * 8, push it below the -1023 limit.
    DecodeEACR11Block(signedBlock, true, r11);
    EXPECT_EQ(-1023, r11[0]);
    EXPECT_EQ(-1023, r11[4]); // -1016 - 24 clamps
    signedBlock[0] = 16;
    DecodeEACR11Block(signedBlock, true, r11);
    EXPECT_EQ(128 - 15 * 8, r11[0]);
    EXPECT_EQ(128 - 24, r11[4]);
}

TEST(EtcDecode, Rgba8ImageTakesAlphaFromLeadingEacBlock)
{
    std::uint8_t blocks[16] = {200, 0, 0, 0, 0, 0, 0, 0};
    EtcBlockBuilder colour = DifferentialBlock(true);
    std::array<std::uint8_t, 8> colourBytes = colour.Bytes();
    std::memcpy(blocks + 8, colourBytes.data(), 8);
    std::vector<std::uint8_t> out(64);
    ASSERT_TRUE(DecompressNativeTextureFormat(kTexFormatETC2_RGBA8, 4, 4, blocks, 4, 4, out.data()));
    EXPECT_EQ((Rgba{137, 87, 46, 200}), TexelAt(out, 4, 0, 0)); // multiplier 0 keeps the base
}

// Starts at the channel's offset and steps 4 bytes. Input a must not be empty and b must be at
// least as long. A constant error of 1 gives about 48.1 dB; identical data returns 99 to avoid
// dividing by zero.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int channel)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = channel; i < a.size(); i += 4, ++count)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    double mse = sum / count;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Both sides must be at least 2, since the divisors are width - 1 and height - 1. Alpha falls from
// 255 in the first row to 0 in the last, opposite to green.
std::vector<std::uint8_t> Gradient(int width, int height)
{
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            std::uint8_t* p = &pixels[(y * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            p[2] = static_cast<std::uint8_t>((x + y) * 255 / (width + height - 2));
            p[3] = static_cast<std::uint8_t>(255 - y * 255 / (height - 1));
        }
    return pixels;
}

// Measured with the encoder's normal mode on this 64 x 64 gradient: colour channels 36.5 dB and
// above, DXT5 alpha well above 45 dB.
TEST(DxtEncode, GradientsRoundTrip)
{
    const int size = 64;
    std::vector<std::uint8_t> source = Gradient(size, size);
    for (bool alpha : {false, true})
    {
        std::vector<std::uint8_t> blocks((size / 4) * (size / 4) * (alpha ? 16 : 8));
        DXTCompressImage(size, size, source.data(), blocks.data(), alpha, false);
        std::vector<std::uint8_t> decoded(source.size());
        ASSERT_TRUE(DecompressNativeTextureFormat(alpha ? kTexFormatDXT5 : kTexFormatDXT1, size, size, blocks.data(),
                                                  size, size, decoded.data()));
        for (int c = 0; c < 3; ++c)
            EXPECT_GT(Psnr(source, decoded, c), 35.0) << "alpha " << alpha << " channel " << c;
        if (alpha)
            EXPECT_GT(Psnr(source, decoded, 3), 45.0);
        else
            EXPECT_EQ(255, decoded[3]);
    }
}

// The block encoder has no working dither: asking for it (load mode 2, high-quality Compress)
// yields the same blocks. Pinned so that a change of encoder shows up here.
TEST(DxtEncode, DitherRequestEncodesLikeNormalQuality)
{
    const int size = 32;
    std::vector<std::uint8_t> source = Gradient(size, size);
    for (bool alpha : {false, true})
    {
        std::vector<std::uint8_t> plain((size / 4) * (size / 4) * (alpha ? 16 : 8));
        std::vector<std::uint8_t> dithered(plain.size());
        DXTCompressImage(size, size, source.data(), plain.data(), alpha, false);
        DXTCompressImage(size, size, source.data(), dithered.data(), alpha, true);
        EXPECT_EQ(plain, dithered) << "alpha " << alpha;
    }
}

TEST(DxtEncode, EdgeBlocksRepeatTheirPixels)
{
    // 1 x 1: one block, sixteen equal texels.
    const std::uint8_t red[4] = {255, 0, 0, 255};
    std::uint8_t block[16];
    DXTCompressImage(1, 1, red, block, true, false);
    std::vector<std::uint8_t> out(64);
    DecodeDXT5Block(block, out.data(), 4);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ((Rgba{255, 0, 0, 255}), TexelAt(out, 4, k % 4, k / 4)) << k;

    // 5 x 5: column 4 and row 4 are single-pixel edges; their blocks hold only those colours.
    std::vector<std::uint8_t> source(5 * 5 * 4);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
        {
            bool edge = x == 4 || y == 4;
            std::uint8_t* p = &source[(y * 5 + x) * 4];
            p[0] = edge ? 0 : 255;
            p[1] = 0;
            p[2] = edge ? 255 : 0;
            p[3] = 255;
        }
    std::vector<std::uint8_t> blocks(4 * 8);
    DXTCompressImage(5, 5, source.data(), blocks.data(), false, false);
    std::vector<std::uint8_t> decoded(8 * 8 * 4);
    // Decoding whole blocks into an 8 x 8 image exposes the padding texels, which must repeat the
    // edge colour. Full red and full blue are exact in 5:6:5, so exact comparison is possible.
    DecompressDXT1Image(2, 2, 8, blocks.data(), decoded.data());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ((x >= 4 || y >= 4) ? (Rgba{0, 0, 255, 255}) : (Rgba{255, 0, 0, 255}),
                      TexelAt(decoded, 8, x, y))
                << x << "," << y;
}

TEST(BlockCopies, WidenDxt1AndCopyRows)
{
    const std::uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1};
    std::uint8_t dxt5[32];
    std::memset(dxt5, 0x55, sizeof(dxt5));
    // Since c0 > c1, the DXT1 block uses four opaque colours, as a DXT5 colour block does, and the
    // decodes can match exactly. The result 32 is the size of the 8 x 4 destination, two blocks of
    // 16 bytes, though the source covers one.
    EXPECT_EQ(32, WidenDXT1ToDXT5(dxt1, 4, 4, dxt5, 8, 4));
    std::vector<std::uint8_t> a(64), b(64);
    DecodeDXT1Block(dxt1, a.data(), 4);
    DecodeDXT5Block(dxt5, b.data(), 4);
    EXPECT_EQ(a, b);
    EXPECT_EQ(0x55, dxt5[16]); // the second destination block is untouched

    std::vector<std::uint8_t> source(2 * 2 * 8);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i + 1);
    std::vector<std::uint8_t> destination(3 * 3 * 8, 0xEE);
    // Source rows of 16 bytes land in rows of 24, so source byte 16 moves to destination byte 24.
    // Passing true zeroes what the source does not cover, and source bytes starting at 1 tell
    // copied from cleared.
    CopyCompressedImageRows(kTexFormatDXT1, source.data(), 8, 8, destination.data(), 12, 12, true);
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 24; ++i)
        {
            int expected = (row < 2 && i < 16) ? source[row * 16 + i] : 0;
            EXPECT_EQ(expected, destination[row * 24 + i]) << row << " " << i;
        }
    std::vector<std::uint8_t> kept(3 * 3 * 16, 0xEE);
    // With false, blocks outside the source keep their contents: one DXT5 block is 16 bytes, so
    // byte 15 is copied and byte 16 keeps the fill.
    CopyCompressedImageRows(kTexFormatDXT5, source.data(), 4, 4, kept.data(), 12, 12, false);
    EXPECT_EQ(0xEE, kept[16]);
    EXPECT_EQ(source[15], kept[15]);
}
} // namespace
