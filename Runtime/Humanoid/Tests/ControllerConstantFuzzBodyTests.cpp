#include "Runtime/Humanoid/Fuzz/ControllerConstantFuzz.h"

#include <gtest/gtest.h>

// The fuzz body over its seeds and their damaged forms: truncations, and bytes flipped (spread over
// the seeds rather than every byte, to keep the sanitizer runs short).
TEST(ControllerConstantFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    const FuzzSeedList seeds = ControllerConstantFuzzerSeeds();
    ASSERT_EQ(seeds.size(), 2u);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        for (std::uint8_t version : {1, 2})
        {
            std::vector<std::uint8_t> seed = seeds[s];
            seed[0] = version;
            EXPECT_EQ(RunControllerConstantFuzzInput(seed.data(), seed.size()), "") << "seed " << s;
            for (std::size_t cut = 0; cut < seed.size(); cut += 23)
                ASSERT_EQ(RunControllerConstantFuzzInput(seed.data(), cut), "") << "seed " << s << " cut at " << cut;
            for (std::size_t i = 5; i < seed.size(); i += 9)
            {
                for (std::uint8_t flip : {0xFF, 0x80})
                {
                    seed[i] ^= flip;
                    ASSERT_EQ(RunControllerConstantFuzzInput(seed.data(), seed.size()), "")
                        << "seed " << s << " byte " << i;
                    seed[i] ^= flip;
                }
            }
        }
    }
}
