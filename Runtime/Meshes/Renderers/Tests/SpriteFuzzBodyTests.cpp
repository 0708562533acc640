/*
 * Runs sprite fuzzer seeds through RunSpriteFuzzInput, first intact and then in up to a hundred
 * damaged copies each, and expects the same result from both.
 */
#include <gtest/gtest.h>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/Renderers/Fuzz/SpriteFuzz.h"
#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

TEST(SpriteFuzzBody, SurvivesWrittenAndDamagedSpritesAndRenderers)
{
    ScopedMeshRendererRuntime runtime(&TextureClasses::SupplyClassImplementations);
    const FuzzSeedList seeds = SpriteFuzzerSeeds();
    ASSERT_GE(seeds.size(), 4u);
    LogCapture log; // damaged data logs its refusals
    // The fixed seed gives the generator the same sequence on every run, so a failure can be
    // repeated.
    std::mt19937 random(213);
    for (const std::vector<std::uint8_t>& seed : seeds)
    {
        EXPECT_EQ(RunSpriteFuzzInput(seed.data(), seed.size()), "");
        // An empty seed is run intact only.
        for (int round = 0; round < 100 && !seed.empty(); ++round)
        {
            const std::vector<std::uint8_t> damaged = DamagedCopy(seed, random, 6);
            EXPECT_EQ(RunSpriteFuzzInput(damaged.data(), damaged.size()), "");
        }
    }
}
