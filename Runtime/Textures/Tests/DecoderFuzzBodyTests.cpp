#include <gtest/gtest.h>

#include "Runtime/Textures/Fuzz/TextureDecoderFuzz.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
// Deterministic mutations of valid files: bit flips, truncations, inserted and overwritten runs.
std::vector<std::uint8_t> Mutate(const std::vector<std::uint8_t>& input, std::uint32_t seed)
{
    std::vector<std::uint8_t> out = input;
    std::vector<std::uint8_t> random = NoisePixels(16, seed);
    std::size_t at = out.empty() ? 0 : (random[0] | (random[1] << 8)) % out.size();
    switch (seed % 4)
    {
    case 0:
        for (int i = 0; i < 4 && !out.empty(); ++i)
            out[(at + i * 37) % out.size()] ^= std::uint8_t(1u << (random[2 + i] % 8));
        break;
    case 1: out.resize(at); break;
    case 2: out.insert(out.begin() + at, random.begin(), random.end()); break;
    default:
        for (int i = 0; i < 8 && at + i < out.size(); ++i)
            out[at + i] = random[i];
        break;
    }
    return out;
}

TEST(DecoderFuzzBody, GeneratedAndMutatedInputs)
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
    interlacedPalette.pixels = NoisePixels(5 * 9, 3);
    PngFixtureOptions grey16;
    grey16.bitDepth = 16;
    grey16.colorType = 0;
    grey16.transparentGrey = 7;
    grey16.gamma = 0.5;
    grey16.pixels = NoisePixels(4 * 4 * 2, 4);
    const std::vector<std::vector<std::uint8_t>> seeds = {
        MakePngFixture(rgb),
        MakePngFixture(interlacedPalette),
        MakePngFixture(grey16),
        MakeJpegFixture(16, 16, 3, NoisePixels(16 * 16 * 3, 5), 80),
        MakeJpegFixture(9, 7, 1, NoisePixels(9 * 7, 6), 50),
        NoisePixels(1024, 7),
        {},
    };
    int runs = 0;
    for (const auto& seed : seeds)
    {
        RunTextureDecoderFuzzInput(seed.data(), seed.size());
        for (std::uint32_t m = 0; m < 40; ++m, ++runs)
        {
            std::vector<std::uint8_t> mutated = Mutate(seed, m * 7919u + std::uint32_t(seed.size()));
            RunTextureDecoderFuzzInput(mutated.data(), mutated.size());
        }
    }
    EXPECT_EQ(280, runs);
}
} // namespace
