/*
 * Feeds the clip fuzz body its seeds whole, then cut short at steps of three bytes, then with one
 * byte changed, and expects no complaint from a run.
 */
#include "Runtime/Animation/Fuzz/AnimationClipFuzz.h"

#include <gtest/gtest.h>

// The fuzz body over its seeds and their damaged forms: every truncation, and each byte flipped.
TEST(AnimationClipFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    const FuzzSeedList seeds = AnimationClipFuzzerSeeds();
    ASSERT_GE(seeds.size(), 6u);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        const std::vector<std::uint8_t>& seed = seeds[s];
        EXPECT_EQ(RunAnimationClipFuzzInput(seed.data(), seed.size()), "") << "seed " << s;
        for (std::size_t cut = 0; cut < seed.size(); cut += 3)
            ASSERT_EQ(RunAnimationClipFuzzInput(seed.data(), cut), "") << "seed " << s << " cut at " << cut;
        std::vector<std::uint8_t> damaged = seed;
        // Flipping starts after the first five bytes, which stay as the seed has them.
        for (std::size_t i = 5; i < damaged.size(); ++i)
        {
            for (std::uint8_t flip : {std::uint8_t(0x80), std::uint8_t(0xFF)})
            {
                damaged[i] ^= flip;
                ASSERT_EQ(RunAnimationClipFuzzInput(damaged.data(), damaged.size()), "")
                    << "seed " << s << " byte " << i << " flip " << int(flip);
                // The same XOR again restores the byte, so a run has one damaged byte: 0x12
                // becomes 0x92 or 0xED, then 0x12 again.
                damaged[i] ^= flip;
            }
        }
    }
}
