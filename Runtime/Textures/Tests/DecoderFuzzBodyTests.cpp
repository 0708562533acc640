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

// Every seed and its mutations keep the decoders' invariants (sizes follow the format's size rule,
// nothing is written outside the destination); the valid files among the seeds really load, so
// the invariants are checked on decoded images and not only on refusals.
TEST(DecoderFuzzBody, SeedsAndMutationsKeepTheDecoderInvariants)
{
    const FuzzSeedList seeds = TextureDecoderFuzzerSeeds();
    ASSERT_GE(seeds.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) // the PNG and JPEG files
    {
        const TextureDecoderFuzzReport report = RunTextureDecoderFuzzInput(seeds[i].data(), seeds[i].size());
        EXPECT_EQ(report.fault, "") << "seed " << i;
        // Uncompressed and compressed targets both load the file.
        EXPECT_EQ(report.loadedFiles, 2) << "seed " << i;
    }
    int decodedBlocks = 0;
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        const TextureDecoderFuzzReport report = RunTextureDecoderFuzzInput(seeds[s].data(), seeds[s].size());
        EXPECT_EQ(report.fault, "") << "seed " << s;
        decodedBlocks += report.decodedBlocks;
        for (std::uint32_t m = 0; m < 40; ++m)
        {
            std::vector<std::uint8_t> mutated = Mutate(seeds[s], m * 7919u + std::uint32_t(seeds[s].size()));
            const TextureDecoderFuzzReport mutatedReport = RunTextureDecoderFuzzInput(mutated.data(), mutated.size());
            EXPECT_EQ(mutatedReport.fault, "") << "seed " << s << " mutation " << m;
        }
    }
    // The noise and the encoder's blocks cover every block format.
    EXPECT_GE(decodedBlocks, 12);
}
} // namespace
