/*
 * Checks how shader keyword names are given bit numbers and how the global keyword mask uses those
 * numbers. A known name, built in or registered earlier, answers its existing number; a new one
 * takes the next number after the built-ins, up to a fixed limit. The name table and the mask are
 * both process-wide, so the fixture clears them around each test, and the expected numbers depend
 * on the order of the calls inside it.
 */
#include "Runtime/Shaders/ShaderKeywords.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class ShaderKeywords : public testing::Test
{
protected:
    void SetUp() override
    {
        DestroyShaderKeywords();
        GetGlobalShaderKeywords().Reset();
    }
    void TearDown() override
    {
        DestroyShaderKeywords();
        GetGlobalShaderKeywords().Reset();
    }
};

TEST_F(ShaderKeywords, FirstLookupAnswersTheBuiltinIndex)
{
    EXPECT_EQ(GetOrCreateShaderKeyword("VERTEXLIGHT_ON"), 16);
    EXPECT_EQ(GetOrCreateShaderKeyword("SPOT"), 0);
    EXPECT_EQ(GetOrCreateShaderKeyword("SHADOWS_NATIVE"), 11);
    EXPECT_EQ(GetOrCreateShaderKeyword("HDR_LIGHT_PREPASS_ON"), 18);
}

TEST_F(ShaderKeywords, NewNamesFollowTheBuiltinsAndMatchExactly)
{
    EXPECT_EQ(GetOrCreateShaderKeyword("MY_FIRST"), 19);
    EXPECT_EQ(GetOrCreateShaderKeyword("my_first"), 20);
    EXPECT_EQ(GetOrCreateShaderKeyword("MY_FIRST"), 19);
    EXPECT_EQ(GetShaderKeywordName(20), "my_first");
}

TEST_F(ShaderKeywords, SixtyFourIsTheLimitAndSelectsNoBit)
{
    // Registers 45 names with the numbers 19 to 63, which fills the table.
    for (int i = kBuiltinShaderKeywordCount; i < kMaxShaderKeywords; ++i)
        EXPECT_EQ(GetOrCreateShaderKeyword("KEYWORD_" + std::to_string(i)), i);
    EXPECT_EQ(GetOrCreateShaderKeyword("ONE_TOO_MANY"), 64);
    EXPECT_EQ(GetOrCreateShaderKeyword("ONE_TOO_MANY"), 64); // still not registered
    EXPECT_EQ(GetOrCreateShaderKeyword("KEYWORD_63"), 63);

    EnableGlobalShaderKeyword("KEYWORD_63");
    std::uint64_t withLast = GetGlobalShaderKeywords().bits;
    EXPECT_EQ(withLast, std::uint64_t(1) << 63);
    // Number 64 has no bit in a 64-bit mask, so enabling or disabling it must leave bit 63 and the
    // rest unchanged.
    EnableGlobalShaderKeyword("ONE_TOO_MANY");
    EXPECT_EQ(GetGlobalShaderKeywords().bits, withLast);
    DisableGlobalShaderKeyword("ONE_TOO_MANY");
    EXPECT_EQ(GetGlobalShaderKeywords().bits, withLast);
}

TEST_F(ShaderKeywords, GlobalMaskEnablesAndDisables)
{
    EnableGlobalShaderKeyword("POINT");
    EnableGlobalShaderKeyword("SHADOWS_CUBE");
    // POINT is bit 3 and SHADOWS_CUBE is bit 8, so the mask is 8 + 256 = 264.
    EXPECT_EQ(GetGlobalShaderKeywords().bits, (1u << 3) | (1u << 8));
    DisableGlobalShaderKeyword("POINT");
    EXPECT_EQ(GetGlobalShaderKeywords().bits, 1u << 8);
    EXPECT_TRUE(GetGlobalShaderKeywords().IsEnabled(8));
    EXPECT_FALSE(GetGlobalShaderKeywords().IsEnabled(64));
}

TEST_F(ShaderKeywords, DestroyRestartsAfterTheBuiltins)
{
    EXPECT_EQ(GetOrCreateShaderKeyword("GAME_A"), 19);
    DestroyShaderKeywords();
    // GAME_A lost its number with the table, so whichever name comes first now gets 19.
    EXPECT_EQ(GetOrCreateShaderKeyword("GAME_B"), 19);
    EXPECT_EQ(GetOrCreateShaderKeyword("GAME_A"), 20);
}
} // namespace
