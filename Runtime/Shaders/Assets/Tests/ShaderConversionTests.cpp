// Parse records to runtime shaders: default sheet, pass state references, grab passes, program
// sets over renderers, and the support checks that drop passes and sub-shaders.
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include <memory>

#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/ShaderTags.h"

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
// Convert hands back a raw pointer that the caller owns. Holding it here deletes the definition
// when the test body ends, before TearDown stops the object runtime.
typedef std::unique_ptr<ShaderDefinition> DefinitionPtr;

// The reference points into the definition, so it lasts only as long as that does. Assert that the
// definition is not null before calling this.
ShaderPassState& StateOf(ShaderDefinition& definition, int subShader, int pass)
{
    return definition.GetSubShader(subShader).GetPass(pass)->GetState();
}

// Gives the index that pass state stores for a name, so the tests compare ids instead of strings.
int PropertyId(const char* name)
{
    return FastPropertyName(name).index;
}
} // namespace

TEST_F(ShaderAssetsTest, DefaultSheetHoldsColoursVectorsFloatsRangeDefaultsAndTextures)
{
    DefinitionPtr definition(Convert(R"(Shader "T/Props" {
        Properties {
            _Color ("C", Color) = (1, 0.5, 0, 1)
            _Dir ("D", Vector) = (0, 1, 0, 2)
            _Scale ("S", Float) = 2.5
            _Shininess ("R", Range (0.01, 1)) = 0.25
            _MainTex ("T", 2D) = "white" { TexGen SphereMap }
        }
        SubShader { Pass { } }
    })"));
    ASSERT_NE(definition, nullptr);
    const ShaderPropertySheet* sheet = definition->GetDefaultProperties();
    ASSERT_NE(sheet, nullptr);
    const FastPropertyName color("_Color");
    // Colours and vectors are both read back through GetVector; the colour flag is what tells
    // _Color from _Dir.
    EXPECT_TRUE(sheet->IsColorProperty(color));
    EXPECT_EQ(sheet->GetVector(color), Vector4f(1, 0.5f, 0, 1));
    EXPECT_FALSE(sheet->IsColorProperty(FastPropertyName("_Dir")));
    EXPECT_EQ(sheet->GetVector(FastPropertyName("_Dir")), Vector4f(0, 1, 0, 2));
    EXPECT_EQ(sheet->GetFloat(FastPropertyName("_Scale")), 2.5f);
    // A range keeps only its default: the limits become no property.
    EXPECT_EQ(sheet->GetFloat(FastPropertyName("_Shininess")), 0.25f);
    EXPECT_EQ(sheet->GetFloats().size(), 2u);
    const TexEnv* env = sheet->FindTexEnv(FastPropertyName("_MainTex"));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetTexGen(), 1);
}

TEST_F(ShaderAssetsTest, EachPropertyReferenceIsCountedOnceWithTheSizeOfItsUse)
{
    // Names repeat on purpose: _Z drives both ZTest and Cull, _R fills two components of Diffuse,
    // and _MainTex feeds two stages. Counting per use instead of per name would give a larger set
    // of bytes than the sum expected below.
    DefinitionPtr definition(Convert(R"(Shader "T/Refs" {
        SubShader {
            Pass {
                ZTest [_Z] Cull [_Z] Blend [_Src] [_Dst]
                Color [_Tint]
                Material { Diffuse ([_R], 0, [_R], 1) }
                SetTexture [_MainTex] { Matrix [_M] ConstantColor [_Const] Combine texture }
                SetTexture [_MainTex] { Combine texture }
            }
        }
    })"));
    ASSERT_NE(definition, nullptr);
    const ShaderPassState& state = StateOf(*definition, 0, 0);
    const std::set<int> expected = {PropertyId("_Z"),    PropertyId("_Src"),     PropertyId("_Dst"),
                                    PropertyId("_Tint"), PropertyId("_R"),       PropertyId("_MainTex"),
                                    PropertyId("_M"),    PropertyId("_Const")};
    EXPECT_EQ(state.propertyNames.names, expected);
    // _Z, _Src, _Dst, _R as floats; _Tint and _Const whole vectors; the matrix; the texture once.
    EXPECT_EQ(state.propertyNames.valueBytes, 4 * 4 + 2 * 16 + 64 + 80);
    EXPECT_EQ(state.depthFunc.name.index, PropertyId("_Z"));
    EXPECT_EQ(state.constantColor.name.index, PropertyId("_Tint"));
    // Each component of a colour is either a literal or a name. For ([_R], 0, [_R], 1), y keeps
    // the literal 0 in val while z carries the id of _R.
    EXPECT_EQ(state.diffuse.y.val, 0.0f);
    EXPECT_EQ(state.diffuse.z.name.index, PropertyId("_R"));
    ASSERT_EQ(state.textureStages.size(), 2u);
    EXPECT_EQ(state.textureStages[0].matrix.index, PropertyId("_M"));
    EXPECT_TRUE(state.textureStages[0].hasConstantColor);
    // A stage without settings keeps the defaults: no matrix, the texture's colour and alpha.
    EXPECT_FALSE(state.textureStages[1].matrix.IsValid());
    EXPECT_EQ(state.textureStages[1].colorCombiner, std::uint32_t(kCombinerDefaultColor));
    // The sub-shader lists every id once as well.
    EXPECT_EQ(definition->GetReferencedProperties().size(), expected.size());
}

TEST_F(ShaderAssetsTest, ChannelBindingsAndGrabPassesAreConverted)
{
    // The capabilities are set before Convert because the passes are built and checked against
    // them during that call.
    caps.caps.hasGrabPass = true;
    caps.caps.hasRenderToTexture = true;
    caps.caps.npotRenderTextures = 1;
    DefinitionPtr definition(Convert(R"(Shader "T/Grab" {
        SubShader {
            GrabPass { "_Behind" Name "grab me" Tags { "LightMode" = "Always" } }
            GrabPass { }
            Pass { BindChannels { Bind "vertex", vertex Bind "texcoord", texcoord0 } }
            Pass { BindChannels { Bind "texcoord1", texcoord0 } }
        }
    })"));
    ASSERT_NE(definition, nullptr);
    SubShader& subShader = definition->GetSubShader(0);
    // Grab passes count like ordinary ones and keep their place in the text: two grabs at 0 and 1,
    // then two normal passes at 2 and 3.
    ASSERT_EQ(subShader.GetTotalPassCount(), 4);
    ShaderPass& grab = *subShader.GetPass(0);
    EXPECT_EQ(grab.GetKind(), int(ShaderPass::kGrabPass));
    // Pass names are stored in upper case, so anything that looks a pass up by name has to use
    // that form.
    EXPECT_EQ(grab.GetName(), "GRAB ME");
    EXPECT_EQ(grab.GetGrabTextureName(), PropertyId("_Behind"));
    int lightMode = -1;
    // The tag was written as "LightMode", so finding it by "LIGHTMODE" shows that tag names ignore
    // case. Only its presence is checked, not the value put in lightMode.
    EXPECT_TRUE(grab.FindTag(GetShaderTagID("LIGHTMODE"), lightMode));
    // A grab pass without a texture name reports -1 in place of a property id.
    EXPECT_EQ(subShader.GetPass(1)->GetGrabTextureName(), -1);
    const ChannelBinding& direct = subShader.GetPass(2)->GetState().channels;
    // The array is indexed by target and holds sources, so the vertex binding reads back as source
    // 0 in slot 1.
    EXPECT_EQ(direct.targetToSource[1], 0);
    EXPECT_TRUE(direct.directWiring);
    // Feeding texcoord1 into texcoord0 crosses two channels, which is enough to clear the flag
    // that the like-to-like bindings of the previous pass keep set.
    EXPECT_FALSE(subShader.GetPass(3)->GetState().channels.directWiring);
}

TEST_F(ShaderAssetsTest, FallbackNamingTheShaderItselfIsAWarningAndNoFallback)
{
    DefinitionPtr definition(Convert(R"(Shader "T/Self" { SubShader { Pass { } } Fallback "T/Self" })"));
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->GetFallbackName(), "");
    // The self reference is recorded as a warning, not an error, so a definition is still built.
    // Its line is 0, unlike the use-pass messages in the next test, which carry -1.
    EXPECT_EQ(Messages(true), std::vector<std::string>{"can't fallback to the same shader name 'T/Self'"});
    EXPECT_EQ(errors.GetErrors().begin()->line, 0);
}

TEST_F(ShaderAssetsTest, UsePassesShareOrDropTheirSubShader)
{
    // A use-pass finds its shader through the script mapper, so the base has to be registered
    // there under its parsed name before the user is converted.
    Shader* base = NewMappedShader(R"(Shader "T/Base" { SubShader { Pass { Name "Forward" } Pass { Name "Other" } } })");
    ShaderPass* forward = base->GetShaderDefinition()->GetSubShader(0).GetPass(0);
    ASSERT_EQ(forward->GetName(), "FORWARD");
    // The base definition holds references of its own, so the checks below compare against this
    // starting count and not a fixed number.
    const int countBefore = forward->GetRefCount();

    DefinitionPtr user(Convert(R"(Shader "T/User" { SubShader { UsePass "T/Base/FORWARD" Pass { } } })"));
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->GetSubShader(0).GetTotalPassCount(), 2);
    // Pointer equality shows that the pass is shared and not copied: a change to its state would
    // be seen by both shaders.
    EXPECT_EQ(user->GetSubShader(0).GetPass(0), forward);
    EXPECT_EQ(forward->GetRefCount(), countBefore + 1);
    // Deleting the definition has to give its reference back, or the pass would outlive the base
    // shader.
    user.reset();
    EXPECT_EQ(forward->GetRefCount(), countBefore);

    struct Case
    {
        const char* name;
        const char* usePass;
        std::vector<std::string> errors;
    };
    // The path is split at its last slash: "T/Base/FORWARD" gives shader "T/Base" and pass
    // "FORWARD". "/FORWARD" leaves no shader name and is reported like a path without a slash. An
    // empty error list means the sub-shader is dropped silently.
    const Case cases[] = {
        {"no slash", "NoSlash", {"UsePass: unable to separate shader/passname part in 'NoSlash'"}},
        {"slash first", "/FORWARD", {"UsePass: unable to separate shader/passname part in '/FORWARD'"}},
        {"missing shader", "T/Missing/FORWARD", {}},
        {"pass names are upper case", "T/Base/Forward", {}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // The second sub-shader keeps the definition from becoming null. Once the first is dropped
        // it moves to index 0, where its name is checked.
        const std::string text = std::string(R"(Shader "T/Drop" { SubShader { UsePass ")") + row.usePass +
                                 R"(" Pass { } } SubShader { Pass { Name "kept" } } })";
        DefinitionPtr dropped(Convert(text));
        ASSERT_NE(dropped, nullptr);
        // The sub-shader holding the use-pass is gone without a message of its own.
        ASSERT_EQ(dropped->GetSubShaderCount(), 1);
        EXPECT_EQ(dropped->GetSubShader(0).GetPass(0)->GetName(), "KEPT");
        // The whole list is compared, so each conversion has to start with an empty error record;
        // messages left from an earlier row would fail this one.
        EXPECT_EQ(Messages(false), row.errors);
        for (const ShaderErrorRecord& record : errors.GetErrors())
            EXPECT_EQ(record.line, -1);
    }
}

TEST_F(ShaderAssetsTest, NoRunnableSubShaderWarnsUnlessFallbackIsOff)
{
    // A use-pass of an unknown shader drops the only sub-shader whatever the device can do, which
    // leaves nothing to run.
    EXPECT_EQ(Convert(R"(Shader "T/None" { SubShader { UsePass "T/Missing/P" } })"), nullptr);
    EXPECT_EQ(Messages(true), std::vector<std::string>{"No subshaders can run on this graphics card"});
    // The result is null again, but Fallback Off silences the warning. The empty record also shows
    // that the warning of the previous conversion was cleared.
    EXPECT_EQ(Convert(R"(Shader "T/None" { SubShader { UsePass "T/Missing/P" } Fallback Off })"), nullptr);
    EXPECT_TRUE(errors.IsEmpty());
    // Parse errors give nothing to build.
    EXPECT_EQ(Convert(R"(Shader "T/Broken" { SubShader { Pass { ZTest Sideways } } })"), nullptr);
    EXPECT_TRUE(errors.HasErrors());
}

TEST_F(ShaderAssetsTest, UnsupportedPassesAndSubShadersFollowTheDeviceRules)
{
    // A pass with programs and one without; shadow passes by tag.
    const char* programs = R"(Program "vp" { SubProgram { "!!ARBvp1.0 v" } } Program "fp" { SubProgram { "!!ARBfp1.0 f" } })";
    // Every row gets the same shader name, so the expected console lines can share one prefix.
    auto text = [&](const std::string& passes) { return R"(Shader "T/Unsupported" { SubShader { )" + passes + " } }"; };
    const std::string ffPass = R"(Pass { Name "A" })";
    const std::string programPass = std::string(R"(Pass { Name "B" )") + programs + " }";
    const std::string caster = std::string(R"(Pass { Name "Caster" Tags { "LightMode" = "ShadowCaster" } )") + programs + " }";
    // Blend SrcColor Zero needs the blend-square capability that the loop switches off, which
    // makes this pass and the two others using it unsupported.
    const std::string rgbm = R"(Pass { Name "RGBM" Tags { "LightMode" = "VertexLMRGBM" } Blend SrcColor Zero })";
    // The tag value is in upper case here and mixed case in the caster above; both have to be
    // recognised as shadow casters.
    const std::string unsupportedCaster = R"(Pass { Name "C" Tags { "LightMode" = "SHADOWCASTER" } Blend SrcColor Zero })";
    struct Case
    {
        const char* name;
        bool fixedFunction;
        std::string text;
        int passes;        // -1: the sub-shader is dropped
        // Lower than passes when an unsupported shadow caster is kept: the row with 'A' and 'C'
        // holds two passes, of which one is valid.
        int visiblePasses;
        bool onlyShadows;
        std::string console;
    };
    // Without fixed function, 'A' is removed first and what remains decides the outcome. A shadow
    // caster alone keeps the sub-shader, an ordinary pass such as 'B' drops it even though it has
    // programs, and no pass at all drops it with a message of its own.
    const Case cases[] = {
        {"fixed function pass removed, shadow caster left", false, text(ffPass + caster), 1, 1, true,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' has no shader programs (Fixed-Function not "
         "supported)\nWARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' removed.\n"},
        {"other passes left", false, text(ffPass + programPass), -1, 0, false,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' has no shader programs (Fixed-Function not "
         "supported)\nWARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' removed.\n"
         "WARNING: Shader Unsupported: 'T/Unsupported' - Has unsupported passes\n"},
        {"all passes removed", false, text(ffPass), -1, 0, false,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' has no shader programs (Fixed-Function not "
         "supported)\nWARNING: Shader Unsupported: 'T/Unsupported' - Pass 'A' removed.\n"
         "WARNING: Shader Unsupported: 'T/Unsupported' - All passes removed\n"},
        {"lightmap RGBM pass removed silently", true, text(rgbm + ffPass), 1, 1, false,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'RGBM' shader state not supported\n"},
        {"unsupported shadow caster kept, not visible", true, text(ffPass + unsupportedCaster), 2, 1, false,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'C' shader state not supported\n"},
        {"other unsupported pass drops the sub-shader", true,
         text(R"(Pass { Name "Square" Blend SrcColor Zero })"), -1, 0, false,
         "WARNING: Shader Unsupported: 'T/Unsupported' - Pass 'SQUARE' shader state not supported\n"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        caps.caps.hasFixedFunction = row.fixedFunction;
        caps.caps.hasBlendSquare = false;
        std::string console;
        DefinitionPtr definition(Convert(row.text, &console));
        // The full text is compared, so the number and order of the messages matter as well as
        // their wording.
        EXPECT_EQ(console, row.console);
        // These shaders have one sub-shader and no fallback, so dropping it leaves no definition
        // to inspect.
        if (row.passes < 0)
        {
            EXPECT_EQ(definition, nullptr);
            continue;
        }
        ASSERT_NE(definition, nullptr);
        SubShader& subShader = definition->GetSubShader(0);
        EXPECT_EQ(subShader.GetTotalPassCount(), row.passes);
        EXPECT_EQ(subShader.GetValidPassCount(), row.visiblePasses);
        EXPECT_EQ(subShader.GetOnlyShadowPassesLeft(), row.onlyShadows);
    }
}

TEST_F(ShaderAssetsTest, FallbackSubShadersAreSharedAndMissingOnesOnlyPrinted)
{
    // With fixed function off, the empty Pass { } in the shaders below cannot run, while the
    // fallback can because it has programs.
    caps.caps.hasFixedFunction = false;
    Shader* fallback = NewMappedShader(
        R"(Shader "T/Runs" { SubShader { Pass { Program "vp" { SubProgram { "!!ARBvp1.0 v" } } Program "fp" { SubProgram { "!!ARBfp1.0 f" } } } } })");
    ASSERT_TRUE(fallback->IsSupported());
    std::string console;
    DefinitionPtr definition(Convert(R"(Shader "T/Uses" { SubShader { Pass { } } Fallback "T/Runs" Dependency "Add" = "T/Nowhere" })", &console));
    ASSERT_NE(definition, nullptr);
    // The shader's own sub-shader is gone and the one counted comes from the fallback, as the
    // shared pass pointer confirms.
    ASSERT_EQ(definition->GetSubShaderCount(), 1);
    EXPECT_EQ(definition->GetSubShader(0).GetPass(0), fallback->GetShaderDefinition()->GetSubShader(0).GetPass(0));
    EXPECT_TRUE(Messages(true).empty());
    // A missing dependency goes to the console only and does not stop the build. The search is for
    // a part of the text because the console also holds the messages about the removed pass.
    EXPECT_NE(console.find("Shader 'T/Uses': dependency 'Add' shader 'T/Nowhere' not found\n"), std::string::npos);

    DefinitionPtr lone(Convert(R"(Shader "T/Lone" { SubShader { Pass { } } Fallback "T/Gone" })", &console));
    // With neither a sub-shader of its own nor a fallback that can be found, nothing is built.
    EXPECT_EQ(lone, nullptr);
    EXPECT_NE(console.find("Shader 'T/Lone': fallback shader 'T/Gone' not found\n"), std::string::npos);
}
