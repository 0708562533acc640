#include "Runtime/Humanoid/Fuzz/AvatarConstantFuzz.h"

#include <gtest/gtest.h>

// The fuzz body over its seeds and their damaged forms: truncations, and bytes flipped (spread over
// the seeds rather than every byte, to keep the sanitizer runs short).
TEST(AvatarConstantFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    const FuzzSeedList seeds = AvatarConstantFuzzerSeeds();
    ASSERT_EQ(seeds.size(), 4u);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        const std::vector<std::uint8_t>& seed = seeds[s];
        EXPECT_EQ(RunAvatarConstantFuzzInput(seed.data(), seed.size()), "") << "seed " << s;
        for (std::size_t cut = 0; cut < seed.size(); cut += 29)
            ASSERT_EQ(RunAvatarConstantFuzzInput(seed.data(), cut), "") << "seed " << s << " cut at " << cut;
        std::vector<std::uint8_t> damaged = seed;
        for (std::size_t i = 5; i < damaged.size(); i += 11)
        {
            damaged[i] ^= 0xFF;
            ASSERT_EQ(RunAvatarConstantFuzzInput(damaged.data(), damaged.size()), "") << "seed " << s << " byte " << i;
            damaged[i] ^= 0xFF;
        }
    }
}
