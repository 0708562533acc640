/*
 * Builds the starting corpus from fixture images, noise and encoded DXT blocks, plus one empty
 * input. The sizes are small and partly odd, so rows and blocks that do not divide evenly are
 * covered from the start.
 */
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

FuzzSeedList TextureDecoderFuzzerSeeds()
{
    PngFixtureOptions rgb;
    rgb.width = 13;
    rgb.height = 5;
    rgb.pixels = NoisePixels(13 * 5 * 3, 1);
    PngFixtureOptions interlacedPalette;
    interlacedPalette.width = 9;
    interlacedPalette.height = 9;
    interlacedPalette.bitDepth = 4;
    interlacedPalette.colorType = 3;
    interlacedPalette.interlaced = true;
    interlacedPalette.palette = NoisePixels(16 * 3, 2);
    // Nine pixels of 4 bits need 36 bits, so a row takes 5 bytes.
    interlacedPalette.pixels = NoisePixels(5 * 9, 3);
    PngFixtureOptions grey16;
    grey16.bitDepth = 16;
    grey16.colorType = 0;
    grey16.transparentGrey = 7;
    grey16.gamma = 0.5;
    grey16.pixels = NoisePixels(4 * 4 * 2, 4);
    // DXT blocks from the encoder, so the block decoders start from real colour endpoints.
    const std::vector<std::uint8_t> pixels = NoisePixels(16 * 16 * 4, 8);
    // DXT5 stores 16 bytes per 4x4 block, and 16x16 texels make 16 blocks: 256 bytes.
    std::vector<std::uint8_t> dxt5(16 * 16);
    DXTCompressImage(16, 16, pixels.data(), dxt5.data(), true, false);
    return {
        MakePngFixture(rgb),
        MakePngFixture(interlacedPalette),
        MakePngFixture(grey16),
        MakeJpegFixture(16, 16, 3, NoisePixels(16 * 16 * 3, 5), 80),
        MakeJpegFixture(9, 7, 1, NoisePixels(9 * 7, 6), 50),
        NoisePixels(1024, 7),
        dxt5,
        {},
    };
}
