#include "Runtime/Animation/Motion.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Fuzz/OverrideControllerFuzz.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <cstring>

#include <gtest/gtest.h>

namespace
{
void SupplyAnimationAndHumanoid()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

class OverrideControllerFuzzBody : public ::testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyAnimationAndHumanoid, nullptr); }
    void TearDown() override { StopSceneRuntime(); }
};
} // namespace

// The fuzz body over its seeds and their damaged forms: every cut, every byte flipped, and every
// aligned word made to name each object of the body's world (a clip as the base, the override
// itself, the override of itself, an override as a clip) or one past it.
TEST_F(OverrideControllerFuzzBody, SeedsAndTheirDamagedFormsKeepTheInvariants)
{
    const FuzzSeedList seeds = MakeOverrideControllerFuzzSeeds();
    ASSERT_EQ(seeds.size(), 6u);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        std::vector<std::uint8_t> seed = seeds[s];
        ASSERT_EQ(RunOverrideControllerFuzzInput(seed.data(), seed.size()), "") << "seed " << s;
        for (std::size_t cut = 0; cut < seed.size(); ++cut)
            ASSERT_EQ(RunOverrideControllerFuzzInput(seed.data(), cut), "") << "seed " << s << " cut at " << cut;
        for (std::size_t i = 0; i < seed.size(); ++i)
            for (std::uint8_t flip : {0xFF, 0x80, 0x01})
            {
                seed[i] ^= flip;
                ASSERT_EQ(RunOverrideControllerFuzzInput(seed.data(), seed.size()), "") << "seed " << s << " byte " << i;
                seed[i] ^= flip;
            }
        for (std::size_t i = 0; i + 4 <= seed.size(); i += 4)
            for (std::int32_t which = 0; which <= 8; ++which)
            {
                std::vector<std::uint8_t> lying = seed;
                const std::int32_t id = 0x3F000000 + 2 * which;
                std::memcpy(lying.data() + i, &id, 4);
                ASSERT_EQ(RunOverrideControllerFuzzInput(lying.data(), lying.size()), "")
                    << "seed " << s << " word " << i << " names object " << which;
            }
    }
}
