// The shader warm-up: one draw per pass and keyword variant, grab passes skipped, shared passes and
// programs drawn once.
#include "Runtime/Camera/Classes/ShaderWarmup.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <cstdio>

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
std::uint64_t Mask(const char* keyword)
{
    ShaderKeywordMask mask;
    mask.Enable(GetOrCreateShaderKeyword(keyword));
    return mask.bits;
}

class ShaderWarmupTest : public ShaderAssetsTest
{
protected:
    void SetUp() override
    {
        ShaderAssetsTest::SetUp();
        caps.caps.hasGrabPass = true;
    }
};
} // namespace

TEST_F(ShaderWarmupTest, EveryPassAndVariantIsDrawnOnce)
{
    // The shaders the shader system makes itself (with the first shader), drawn alone first.
    NewMappedShader(R"(Shader "T/First" { SubShader { Pass { } } })");
    testing::internal::CaptureStdout();
    const int builtinCombinations = WarmupAllShaders();
    int builtinShaderCount = -1, printedCombinations = -1;
    ASSERT_EQ(std::sscanf(testing::internal::GetCapturedStdout().c_str(), "Shader warmup: %d shaders %d combinations",
                          &builtinShaderCount, &printedCombinations),
              2);
    EXPECT_EQ(printedCombinations, builtinCombinations);

    // Three vertex variants beat one fragment variant; the grab pass draws nothing; the pass
    // without programs draws once.
    Shader* a = NewMappedShader(R"(Shader "T/WarmA" { SubShader {
        Pass { Name "P"
            Program "vp" { SubProgram { Keywords { "K_A" } "!!ARBvp1.0 a" } SubProgram { Keywords { "K_B" } "!!ARBvp1.0 b" }
                           SubProgram { Keywords { "K_C" } "!!ARBvp1.0 c" } }
            Program "fp" { SubProgram { "!!ARBfp1.0 f" } } }
        GrabPass { }
        Pass { } } })");
    // The pass it uses from the first shader is the same pass: drawn once for both. Its own pass
    // has only fragment variants.
    Shader* b = NewMappedShader(R"(Shader "T/WarmB" { SubShader {
        UsePass "T/WarmA/P"
        Pass { Program "fp" { SubProgram { Keywords { "K_D" } "!!ARBfp1.0 d" } SubProgram { Keywords { "K_E" } "!!ARBfp1.0 e" } } } } })");
    ASSERT_NE(a->GetShaderDefinition(), nullptr);
    ASSERT_NE(b->GetShaderDefinition(), nullptr);

    GetGlobalShaderKeywords().bits = Mask("K_KEEP");
    // The device answers with a projection of its own; the warm-up must give it back.
    Matrix4x4f projection;
    projection.SetIdentity();
    projection.Get(0, 0) = 3.0f;
    device.SetAnswer(kRecordingGetProjectionMatrixOrdinal, static_cast<const float*>(projection.GetPtr()));
    device.ClearCalls();
    const int drawsBefore = device.GetRecordingDynamicVBO().drawCount;
    testing::internal::CaptureStdout();
    const int combinations = WarmupAllShaders();
    const std::string console = testing::internal::GetCapturedStdout();

    EXPECT_EQ(combinations, builtinCombinations + 6);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount - drawsBefore, builtinCombinations + 6);
    const std::string expected = "Shader warmup: " + std::to_string(builtinShaderCount + 2) + " shaders " +
                                 std::to_string(builtinCombinations + 6) + " combinations ";
    EXPECT_EQ(console.rfind(expected, 0), 0u) << console;
    EXPECT_EQ(GetGlobalShaderKeywords().bits, Mask("K_KEEP"));

    // Each variant was chosen under its own keywords.
    PassProgramSet* vertex = a->GetShaderDefinition()->GetSubShader(0).GetPass(0)->GetState().programs[kShaderVertex];
    ASSERT_NE(vertex, nullptr);
    for (const char* keyword : {"K_A", "K_B", "K_C"})
    {
        ShaderSubProgram* chosen = nullptr;
        EXPECT_TRUE(vertex->GetSelectionCache().Find(Mask(keyword), chosen)) << keyword;
    }
    PassProgramSet* fragment = b->GetShaderDefinition()->GetSubShader(0).GetPass(1)->GetState().programs[kShaderFragment];
    ASSERT_NE(fragment, nullptr);
    for (const char* keyword : {"K_D", "K_E"})
    {
        ShaderSubProgram* chosen = nullptr;
        EXPECT_TRUE(fragment->GetSelectionCache().Find(Mask(keyword), chosen)) << keyword;
    }

    // The orthographic projection first, the device's own projection last.
    std::vector<std::string> projections;
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name) == "SetProjectionMatrix")
            projections.push_back(call.arguments);
    ASSERT_GE(projections.size(), 2u);
    EXPECT_NE(projections.front(), projections.back());
    EXPECT_EQ(projections.back(), GfxRecording::FormatArguments(projection));
}

TEST_F(ShaderWarmupTest, WithoutADeviceNothingIsDrawn)
{
    NewShader(R"(Shader "T/Plain" { SubShader { Pass { } } })");
    SetGfxDevice(nullptr);
    EXPECT_EQ(WarmupAllShaders(), 0);
}
