/*
 * Turns ETC2 colour blocks and EAC blocks into plain texels. The whole-image entry points share
 * one template that walks the blocks row by row, has each decoded into a 64-byte RGBA scratch
 * buffer and copies out the part that fits the destination. DecodeETC2Block picks a colour block's
 * mode from its first word, and the modes write through PutTexel, which clamps the colour. EAC
 * blocks go through ReadEacBlock whether they become alpha bytes or 11-bit values. No state is
 * kept between blocks.
 */
#include "Runtime/Textures/BlockCompression.h"

#include <algorithm>
#include <cstring>

namespace
{
// The row is a sub-block's 3-bit table number and the column the low index bit; the high index bit
// gives the sign. Row 0 thus offers +2, +8, -2 and -8 for indices 0 to 3.
const int kEtcIntensityTable[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};
const int kEtcDistanceTable[8] = {3, 6, 11, 16, 23, 32, 41, 64};
const int kEacModifierTable[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11}, {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10}, {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},  {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},  {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};

std::uint32_t ReadBigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int Clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Widening repeats the top bits in the freed low bits, so 0 stays 0 and the largest code becomes
// 255: Extend5(31) is 248 | 7, and Extend5(16) is 128 | 4 = 132.
int Extend4(int v) { return (v << 4) | v; }
int Extend5(int v) { return (v << 3) | (v >> 2); }
int Extend6(int v) { return (v << 2) | (v >> 4); }
int Extend7(int v) { return (v << 1) | (v >> 6); }

int SignExtend3(int v)
{
    return (v & 4) ? v - 8 : v;
}

// Only the colour is clamped, so callers may pass sums outside 0..255, but alpha must already be a
// byte value.
void PutTexel(std::uint8_t out[64], int x, int y, int r, int g, int b, int a)
{
    std::uint8_t* t = out + (y * 4 + x) * 4;
    t[0] = static_cast<std::uint8_t>(Clamp255(r));
    t[1] = static_cast<std::uint8_t>(Clamp255(g));
    t[2] = static_cast<std::uint8_t>(Clamp255(b));
    t[3] = static_cast<std::uint8_t>(a);
}

// Texel (x, y) has its index bits at position 4x + y: most significant bit in the upper half of
// the low word, least significant bit in its lower half.
int TexelIndex(std::uint32_t low, int x, int y)
{
    int bit = x * 4 + y;
    return (((low >> (bit + 16)) & 1) << 1) | ((low >> bit) & 1);
}

void DecodeIndividualOrDifferential(std::uint32_t high, std::uint32_t low, bool differential, bool punchThrough,
                                    bool opaque, std::uint8_t out[64])
{
    int base[2][3];
    if (differential)
    {
        for (int c = 0; c < 3; ++c)
        {
            int v = (high >> (27 - 8 * c)) & 31;
            int d = SignExtend3((high >> (24 - 8 * c)) & 7);
            base[0][c] = Extend5(v);
            // Extend5 needs the sum to lie in 0..31. DecodeETC2Block ensures this by sending
            // blocks where a channel leaves that range to another mode.
            base[1][c] = Extend5(v + d);
        }
    }
    else
    {
        for (int c = 0; c < 3; ++c)
        {
            base[0][c] = Extend4((high >> (28 - 8 * c)) & 15);
            base[1][c] = Extend4((high >> (24 - 8 * c)) & 15);
        }
    }
    int table[2] = {static_cast<int>((high >> 5) & 7), static_cast<int>((high >> 2) & 7)};
    bool flip = high & 1;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            // Without flip the halves are left and right, 2 texels wide; with it they are top and
            // bottom, 2 texels high.
            int sub = flip ? (y >= 2) : (x >= 2);
            int index = TexelIndex(low, x, y);
            // In a non-opaque punch-through block index 2 means transparent, and the colour is
            // zeroed along with the alpha. Index 0 loses its modifier below and gives the bare
            // base colour, while 1 and 3 keep theirs.
            if (punchThrough && !opaque && index == 2)
            {
                PutTexel(out, x, y, 0, 0, 0, 0);
                continue;
            }
            int magnitude = kEtcIntensityTable[table[sub]][index & 1];
            int modifier = (index & 2) ? -magnitude : magnitude;
            if (punchThrough && !opaque && index == 0)
                modifier = 0;
            PutTexel(out, x, y, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier, 255);
        }
}

void WritePaintTexels(std::uint32_t low, const int paint[4][3], bool punchThrough, bool opaque, std::uint8_t out[64])
{
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            int index = TexelIndex(low, x, y);
            if (punchThrough && !opaque && index == 2)
                PutTexel(out, x, y, 0, 0, 0, 0);
            else
                PutTexel(out, x, y, paint[index][0], paint[index][1], paint[index][2], 255);
        }
}

void DecodeTMode(std::uint32_t high, std::uint32_t low, bool punchThrough, bool opaque, std::uint8_t out[64])
{
    // Red is pieced together around bit 26. That bit and bits 29 to 31 carry no colour here, which
    // leaves them free to push the red sum out of range and so select this mode.
    int c1[3] = {Extend4((((high >> 27) & 3) << 2) | ((high >> 24) & 3)), Extend4((high >> 20) & 15),
                 Extend4((high >> 16) & 15)};
    int c2[3] = {Extend4((high >> 12) & 15), Extend4((high >> 8) & 15), Extend4((high >> 4) & 15)};
    // Bit 1 is the differential bit, so the distance number skips it: bits 3 and 2 holding 2, with
    // bit 0 set, make index 5 and a distance of 32.
    int d = kEtcDistanceTable[(((high >> 2) & 3) << 1) | (high & 1)];
    int paint[4][3];
    for (int c = 0; c < 3; ++c)
    {
        paint[0][c] = c1[c];
        paint[1][c] = Clamp255(c2[c] + d);
        paint[2][c] = c2[c];
        paint[3][c] = Clamp255(c2[c] - d);
    }
    WritePaintTexels(low, paint, punchThrough, opaque, out);
}

void DecodeHMode(std::uint32_t high, std::uint32_t low, bool punchThrough, bool opaque, std::uint8_t out[64])
{
    int r1 = (high >> 27) & 15;
    int g1 = (((high >> 24) & 7) << 1) | ((high >> 20) & 1);
    int b1 = (((high >> 19) & 1) << 3) | ((high >> 15) & 7);
    int r2 = (high >> 11) & 15, g2 = (high >> 7) & 15, b2 = (high >> 3) & 15;
    // The lowest bit of the distance number is not stored but follows from which 12-bit colour is
    // larger. With bit 2 clear and bit 0 set, colours 0x123 and 0x122 give index 3 and distance
    // 16; swapped, they give index 2 and distance 11.
    int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
    int d = kEtcDistanceTable[(((high >> 2) & 1) << 2) | ((high & 1) << 1) | order];
    int c1[3] = {Extend4(r1), Extend4(g1), Extend4(b1)};
    int c2[3] = {Extend4(r2), Extend4(g2), Extend4(b2)};
    int paint[4][3];
    for (int c = 0; c < 3; ++c)
    {
        paint[0][c] = Clamp255(c1[c] + d);
        paint[1][c] = Clamp255(c1[c] - d);
        paint[2][c] = Clamp255(c2[c] + d);
        paint[3][c] = Clamp255(c2[c] - d);
    }
    WritePaintTexels(low, paint, punchThrough, opaque, out);
}

void DecodePlanarMode(std::uint32_t high, std::uint32_t low, std::uint8_t out[64])
{
    int ro = Extend6((high >> 25) & 63);
    int go = Extend7((((high >> 24) & 1) << 6) | ((high >> 17) & 63));
    int bo = Extend6((((high >> 16) & 1) << 5) | (((high >> 11) & 3) << 3) | ((high >> 7) & 7));
    int rh = Extend6((((high >> 2) & 31) << 1) | (high & 1));
    int gh = Extend7((low >> 25) & 127);
    int bh = Extend6((low >> 19) & 63);
    int rv = Extend6((low >> 13) & 63);
    int gv = Extend7((low >> 6) & 127);
    int bv = Extend6(low & 63);
    // The three colours belong to (0, 0), x = 4 and y = 4, and each texel lies on the plane
    // through them, with 2 added for rounding. Origin 0 and 255 at x = 4 give (765 + 2) >> 2 = 191
    // at (3, 0). Two falling slopes can go below zero, which PutTexel clamps.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            PutTexel(out, x, y, (x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) >> 2,
                     (x * (gh - go) + y * (gv - go) + 4 * go + 2) >> 2,
                     (x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) >> 2, 255);
}

// The three EAC readings share the block layout: base, multiplier, table, 16 3-bit indices with
// texel (x, y) at index 4x + y counted from the top of the 48-bit field.
struct EacBlock
{
    int base, multiplier;
    const int* modifiers;
    std::uint64_t bits;
    // The first index sits in bits 47 to 45 and the last in bits 2 to 0; texel (1, 2) is number 6
    // and needs a shift of 27.
    int Modifier(int x, int y) const { return modifiers[(bits >> (45 - 3 * (x * 4 + y))) & 7]; }
};

EacBlock ReadEacBlock(const std::uint8_t* block)
{
    EacBlock b;
    b.base = block[0];
    b.multiplier = block[1] >> 4;
    b.modifiers = kEacModifierTable[block[1] & 15];
    b.bits = 0;
    for (int i = 2; i < 8; ++i)
        b.bits = (b.bits << 8) | block[i];
    return b;
}

// The source size fixes how many blocks are read, the destination size which texels are written.
// The source must hold blocksX * blocksY * BlockBytes bytes, since clipped blocks are still
// decoded and stepped over. A wider destination also receives the padding of the last blocks:
// width 5 spans 2 blocks, so columns 5 to 7 are written when there is room.
template <int BlockBytes, void (*DecodeBlock)(const std::uint8_t*, std::uint8_t*)>
void DecompressEtcBlocks(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                         int destinationWidth, int destinationHeight)
{
    int blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
    for (int by = 0; by < blocksY; ++by)
        for (int bx = 0; bx < blocksX; ++bx, source += BlockBytes)
        {
            std::uint8_t texels[64];
            DecodeBlock(source, texels);
            for (int y = 0; y < 4; ++y)
            {
                int py = by * 4 + y;
                if (py >= destinationHeight)
                    break;
                for (int x = 0; x < 4; ++x)
                {
                    int px = bx * 4 + x;
                    if (px >= destinationWidth)
                        break;
                    std::memcpy(destination + (static_cast<std::size_t>(py) * destinationWidth + px) * 4,
                                texels + (y * 4 + x) * 4, 4);
                }
            }
        }
}

void DecodeEtc2RgbBlockTexels(const std::uint8_t* block, std::uint8_t* out) { DecodeETC2Block(block, out, false); }
void DecodeEtc2PunchBlockTexels(const std::uint8_t* block, std::uint8_t* out) { DecodeETC2Block(block, out, true); }
void DecodeEtc2Rgba8BlockTexels(const std::uint8_t* block, std::uint8_t* out)
{
    // The alpha block comes first in the 16 bytes but must be decoded last, because the colour
    // decode sets the alpha bytes to 255.
    DecodeETC2Block(block + 8, out, false);
    DecodeEACAlphaBlock(block, out + 3, 4);
}
} // namespace

void DecodeETC2Block(const std::uint8_t* block, std::uint8_t out[64], bool punchThrough)
{
    std::uint32_t high = ReadBigEndian32(block), low = ReadBigEndian32(block + 4);
    bool differentialBit = (high >> 1) & 1;
    // With punch-through alpha the differential bit is the opaque bit and the mode is always
    // differential.
    bool differential = punchThrough || differentialBit;
    bool opaque = punchThrough ? differentialBit : true;
    if (!differential)
    {
        DecodeIndividualOrDifferential(high, low, false, false, true, out);
        return;
    }
    // The sums double as mode codes, tested in the order red, green, blue: a red base of 30 with
    // delta 3 gives 33 and selects T mode whatever green and blue hold. Only if all three stay in
    // 0..31 is the block truly differential.
    int r = static_cast<int>((high >> 27) & 31) + SignExtend3((high >> 24) & 7);
    int g = static_cast<int>((high >> 19) & 31) + SignExtend3((high >> 16) & 7);
    int b = static_cast<int>((high >> 11) & 31) + SignExtend3((high >> 8) & 7);
    if (r < 0 || r > 31)
        DecodeTMode(high, low, punchThrough, opaque, out);
    else if (g < 0 || g > 31)
        DecodeHMode(high, low, punchThrough, opaque, out);
    else if (b < 0 || b > 31)
        DecodePlanarMode(high, low, out);
    else
        DecodeIndividualOrDifferential(high, low, true, punchThrough, opaque, out);
}

// Writes one byte per texel, strideBytes apart, and leaves the bytes between alone, so a stride of
// 4 fills one channel of an RGBA block. A multiplier of 0 gives all texels the base value.
void DecodeEACAlphaBlock(const std::uint8_t* block, std::uint8_t* out, int strideBytes)
{
    EacBlock b = ReadEacBlock(block);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            out[(y * 4 + x) * strideBytes] = static_cast<std::uint8_t>(Clamp255(b.base + b.multiplier * b.Modifier(x, y)));
}

void DecodeEACR11Block(const std::uint8_t* block, bool isSigned, std::int16_t out[16])
{
    EacBlock b = ReadEacBlock(block);
    int base = isSigned ? static_cast<std::int8_t>(block[0]) : block[0];
    // Folding -128 onto -127 keeps the signed range symmetric around zero.
    if (isSigned && base == -128)
        base = -127;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            int m = b.Modifier(x, y);
            int value = isSigned ? base * 8 : base * 8 + 4;
            // A zero multiplier does not flatten the block as it does for alpha: the modifier is
            // then added unscaled, in steps of 1 instead of 8. Otherwise an unsigned base of 100,
            // multiplier 2 and modifier -3 give 804 - 48 = 756.
            value += b.multiplier != 0 ? m * b.multiplier * 8 : m;
            value = isSigned ? std::clamp(value, -1023, 1023) : std::clamp(value, 0, 2047);
            out[y * 4 + x] = static_cast<std::int16_t>(value);
        }
}

void DecompressETC2Image(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                         int destinationWidth, int destinationHeight)
{
    DecompressEtcBlocks<8, DecodeEtc2RgbBlockTexels>(destination, source, width, height, destinationWidth,
                                                      destinationHeight);
}

void DecompressETC2PunchThroughImage(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                                     int destinationWidth, int destinationHeight)
{
    DecompressEtcBlocks<8, DecodeEtc2PunchBlockTexels>(destination, source, width, height, destinationWidth,
                                                        destinationHeight);
}

void DecompressETC2RGBA8Image(std::uint8_t* destination, const std::uint8_t* source, int width, int height,
                              int destinationWidth, int destinationHeight)
{
    DecompressEtcBlocks<16, DecodeEtc2Rgba8BlockTexels>(destination, source, width, height, destinationWidth,
                                                         destinationHeight);
}
