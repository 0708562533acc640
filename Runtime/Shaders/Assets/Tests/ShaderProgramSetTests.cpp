// Program sets of converted passes: variants by keyword mask over renderers, channel bindings,
// constant buffers, texture limits and damaged block numbers.
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include <memory>

#include "Runtime/Shaders/Passes/PassProgramSet.h"

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
// Owns the converted definition for the length of a test. The program sets and variants read below
// are borrowed from it, so it must outlive them.
typedef std::unique_ptr<ShaderDefinition> DefinitionPtr;

// Wraps sub-program text in the smallest shader that holds it: one sub-shader, one unnamed pass,
// one "vp" block. The four closing braces match the four opened in the prefix, so the argument
// must be balanced by itself.
std::string VertexPass(const std::string& subPrograms)
{
    return R"(Shader "T/Programs" { SubShader { Pass { Program "vp" { )" + subPrograms + " } } } }";
}

// Reaches the one vertex set that VertexPass produces. Nothing is checked on the way, so callers
// assert that the definition is not null first.
PassProgramSet* VertexSet(ShaderDefinition& definition)
{
    return definition.GetSubShader(0).GetPass(0)->GetState().programs[kShaderVertex];
}

// Builds an expected mask from names through the keyword registry, so the tests do not depend on
// which bit a keyword is given.
std::uint64_t Mask(std::initializer_list<const char*> keywords)
{
    ShaderKeywordMask mask;
    for (const char* keyword : keywords)
        mask.Enable(GetOrCreateShaderKeyword(keyword));
    return mask.bits;
}
} // namespace

// Converts the same sub-programs for four device set-ups and compares the masks that are left, in
// order. K_A is written twice but appears once in each expected list that has it, because
// sub-programs of one mask share a variant.
TEST_F(ShaderAssetsTest, VariantsFollowFirstSeenMasksAndTheDevice)
{
    const std::string refused = R"(SubProgram { Keywords { "K_B" } "!!ARBvp1.0 REFUSE" })";
    // Each text stands for one rule: K_A has a failing program before a usable one, SHADOWS_NATIVE
    // depends on a device capability, K_D is plain, and K_E is written for another API.
    const std::string rest = R"(
        SubProgram { Keywords { "K_A" } "!!ARBvp1.0 FAIL a" }
        SubProgram { Keywords { "K_A" } "!!ARBvp1.0 a" }
        SubProgram { Keywords { "SHADOWS_NATIVE" } "!!ARBvp1.0 shadows" }
        SubProgram { Keywords { "K_D" } "!!ARBvp1.0 d" }
        SubProgram { Keywords { "K_E" } "vs_4_0 other api" })";
    struct Case
    {
        const char* name;
        GfxDeviceRenderer renderer;
        bool nativeShadows;
        // Whether the set starts with K_B, whose only program the device refuses: kept on the null
        // device, a lost variant (an unusable pass) elsewhere.
        bool refused;
        std::vector<std::uint64_t> keywords;
    };
    const std::uint64_t b = Mask({"K_B"}), a = Mask({"K_A"}), s = Mask({"SHADOWS_NATIVE"}), d = Mask({"K_D"}),
                        e = Mask({"K_E"});
    // In the OpenGL rows K_E disappears and the pass still converts: a text of another API is
    // skipped, unlike a mask whose own programs all fail, which costs the whole pass.
    const Case cases[] = {
        // The null device keeps programs it cannot use and every text.
        {"null device", kGfxRendererNull, false, true, {b, a, s, d, e}},
        {"OpenGL without native shadow maps", kGfxRendererOpenGL, false, false, {a, d}},
        {"OpenGL with native shadow maps", kGfxRendererOpenGL, true, false, {a, s, d}},
        {"Direct3D 11 takes only its own texts", kGfxRendererD3D11, true, false, {e}},
    };
    caps.caps.d3d11.d3d11FeatureLevel = 5;
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // The renderer and its capabilities are set before Convert, because sub-programs are
        // filtered while the shader is converted.
        device.SetRendererForTests(row.renderer);
        caps.caps.hasNativeShadowMaps = row.nativeShadows;
        DefinitionPtr definition(Convert(VertexPass((row.refused ? refused : "") + rest)));
        ASSERT_NE(definition, nullptr);
        PassProgramSet* set = VertexSet(*definition);
        ASSERT_NE(set, nullptr);
        std::vector<std::uint64_t> keywords;
        for (int i = 0; i < set->GetVariantCount(); ++i)
            keywords.push_back(set->GetVariantKeywords(i));
        // Comparing the whole vectors checks the order and the count of the variants as well as
        // their masks.
        EXPECT_EQ(keywords, row.keywords);
        // The usable program of K_A wins over the one that failed before it.
        for (int i = 0; i < set->GetVariantCount(); ++i)
        {
            // The Direct3D 11 row has no K_A variant, so the check runs only where one exists.
            if (set->GetVariantKeywords(i) == a)
            {
                EXPECT_TRUE(set->GetVariantAt(i)->IsSupported());
            }
        }
    }
}

// Two ways for a mask to lose its last program, a failed creation and a texture count above the
// device limit, both end in a null definition on OpenGL. The null device keeps the same text as an
// unsupported variant.
TEST_F(ShaderAssetsTest, AMaskWithOnlyUnusableProgramsMakesThePassUnsupportedOnARealDevice)
{
    device.SetRendererForTests(kGfxRendererOpenGL);
    const std::string text = VertexPass(R"(SubProgram { Keywords { "K_B" } "!!ARBvp1.0 FAIL" })");
    std::string console;
    EXPECT_EQ(Convert(text, &console), nullptr);
    // The pass name in the warning is empty because VertexPass writes no Name.
    EXPECT_EQ(console, "WARNING: Shader Unsupported: 'T/Programs' - Pass '' shader state not supported\n");
    // Too many textures for the device: the program is flagged, and dropped the same way.
    caps.caps.maxTexImageUnits = 1;
    // Textures at 0 and 1 make two, one more than the limit of 1 set above.
    const std::string textures = VertexPass(R"(SubProgram { SetTexture 0 [_A] 2D SetTexture 1 [_B] 2D "!!ARBvp1.0 t" })");
    EXPECT_EQ(Convert(textures), nullptr);
    // The limit of 1 still applies here, so the variant is kept but reports itself unsupported.
    device.SetRendererForTests(kGfxRendererNull);
    DefinitionPtr kept(Convert(textures));
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(VertexSet(*kept)->GetVariantCount(), 1);
    EXPECT_FALSE(VertexSet(*kept)->GetVariantAt(0)->IsSupported());
}

// One variant for each origin of the bindings. The sources they read are 1, 1 and 0, so the
// channels of the pass, checked last, are bits 0 and 1, which is 3.
TEST_F(ShaderAssetsTest, ChannelBindingsComeFromTheProgramThenTheTextThenTheVertexDefault)
{
    DefinitionPtr definition(Convert(VertexPass(R"(
        SubProgram { Keywords { "K_1" } "!!ARBvp1.0 CHANNELS" }
        SubProgram { Keywords { "K_2" } Bind "normal" Normal "!!ARBvp1.0 text" }
        SubProgram { Keywords { "K_3" } "!!ARBvp1.0 none" })")));
    ASSERT_NE(definition, nullptr);
    PassProgramSet* set = VertexSet(*definition);
    ASSERT_EQ(set->GetVariantCount(), 3);
    // Target 3 reads source 1, and the mask on the next line shows that no other target is bound.
    EXPECT_EQ(set->GetVariantAt(0)->channels.targetToSource[3], 1);
    EXPECT_EQ(set->GetVariantAt(0)->channels.targetMask, 1u << 3);
    EXPECT_EQ(set->GetVariantAt(1)->channels.sourceMask, 1u << 1);
    // With neither program nor text bindings, target 1 reads source 0.
    EXPECT_EQ(set->GetVariantAt(2)->channels.targetToSource[1], 0);
    EXPECT_EQ(set->GetVariantAt(2)->channels.targetMask, 1u << 1);
    // The pass's program channels are what its variants read.
    EXPECT_EQ(definition->GetSubShader(0).GetPass(0)->GetState().programChannels, (1u << 0) | (1u << 1));
}

// Sizes go up to the next multiple of 16: 100 becomes 112 and 20 becomes 32. A buffer without a
// BindCB line keeps bind point -1.
TEST_F(ShaderAssetsTest, ConstantBuffersAreRoundedBoundAndEnsuredOnce)
{
    // Drops calls recorded earlier, so the list gathered at the end holds this conversion's calls
    // alone.
    device.ClearCalls();
    DefinitionPtr definition(Convert(VertexPass(R"(SubProgram {
        ConstBuffer "$Globals" 100
        Vector 0 [_Color]
        Matrix 16 [_Proj] 4
        ConstBuffer "Other" 20
        Float 4 [_F]
        BindCB "$Globals" 3
        Vector 0 [_Outside]
        SetTexture 0 [_MainTex] 2D
        "!!ARBvp1.0 cb" })")));
    ASSERT_NE(definition, nullptr);
    GpuProgramParameters& params = VertexSet(*definition)->GetVariantAt(0)->GetParams(0);
    ASSERT_EQ(params.constantBuffers.size(), 2u);
    EXPECT_EQ(params.constantBuffers[0].size, 112);
    EXPECT_EQ(params.constantBuffers[0].bindPoint, 3);
    // The two values are _Color and _Proj. _F belongs to the second buffer, and _Outside, written
    // after BindCB, is not added to this one.
    EXPECT_EQ(params.constantBuffers[0].values.size(), 2u);
    EXPECT_EQ(params.constantBuffers[1].size, 32);
    EXPECT_EQ(params.constantBuffers[1].bindPoint, -1);
    EXPECT_EQ(params.textureParams.size(), 1u);
    std::vector<std::string> ensured;
    for (const RecordedGfxCall& call : device.Calls())
    {
        if (std::string(call.name) == "EnsureConstantBuffer")
            ensured.push_back(call.arguments);
    }
    // One call for each buffer, in order of declaration and with the rounded size.
    EXPECT_EQ(ensured, (std::vector<std::string>{"ptr, 112", "ptr, 32"}));
}

TEST_F(ShaderAssetsTest, DamagedProgramBlockNumbersDropTheSubProgramBeforeAnyDeviceCall)
{
    struct Case
    {
        const char* name;
        const char* subProgram;
    };
    // Some limits in numbers: a vector at 16 needs bytes 16 to 31 of a 16-byte buffer, a 4x4
    // matrix at 8 ends at 72 in a buffer of 32, and 2147483647 cannot be rounded up to 16 within
    // an int.
    const Case cases[] = {
        {"buffer below zero", R"(ConstBuffer "B" -16)"},
        {"buffer above 64 KiB", R"(ConstBuffer "B" 65537)"},
        {"rounding would overflow", R"(ConstBuffer "B" 2147483647)"},
        {"vector outside its buffer", R"(ConstBuffer "B" 16 Vector 16 [_V])"},
        {"matrix outside its buffer", R"(ConstBuffer "B" 32 Matrix 8 [_M] 4)"},
        {"negative vector index", R"(ConstBuffer "B" 16 Vector -4 [_V])"},
        {"negative index outside buffers", R"(Float -1 [_F])"},
        {"negative texture index", R"(SetTexture -1 [_T] 2D)"},
        {"negative bind point", R"(ConstBuffer "B" 32 BindCB "B" -1)"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        device.ClearCalls();
        // The second sub-program has no keywords, so a mask of 0 identifies it as the survivor.
        const std::string text = VertexPass(std::string(R"(SubProgram { Keywords { "K_BAD" } )") + row.subProgram +
                                            R"( "!!ARBvp1.0 x" } SubProgram { "!!ARBvp1.0 good" })");
        DefinitionPtr definition(Convert(text));
        ASSERT_NE(definition, nullptr);
        // Only the good sub-program reached the device.
        ASSERT_EQ(VertexSet(*definition)->GetVariantCount(), 1);
        EXPECT_EQ(VertexSet(*definition)->GetVariantKeywords(0), 0u);
        // One creation and no ensured buffer show that the numbers are checked before the device
        // is called.
        EXPECT_EQ(device.CountCalls("CreateGpuProgram"), 1);
        EXPECT_EQ(device.CountCalls("EnsureConstantBuffer"), 0);
        EXPECT_EQ(Messages(false),
                  std::vector<std::string>{"Sub-program dropped: constant buffer or parameter numbers out of range"});
    }
}
