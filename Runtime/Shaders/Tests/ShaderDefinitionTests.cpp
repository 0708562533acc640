/*
 * Tests how tags on passes and sub-shaders steer a shader: which sub-shader is active, which
 * lighting path each one serves, and which render queue applies. Helpers build small shaders in
 * memory from tag lists. UpdateLightModeSupport derives light modes, shadow passes and the queue
 * override from the tags, and the shader's choice of a sub-shader under the detail limit builds on
 * that. Tag ids, the log callback and the global detail limit are process-wide, so tests look ids
 * up by text and put the limit and callback back.
 */
#include "Runtime/Shaders/ShaderDefinition.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Global because the log callback is a plain function without a context argument to carry the
// list.
std::vector<std::string> g_LoggedMessages;

void CaptureLog(const char* message, const char*, LogSeverity severity)
{
    if (severity == kLogSeverityError)
        g_LoggedMessages.push_back(message);
}

// Starts from an empty list and removes the callback at scope end. It does not restore an earlier
// callback, and the list is shared, so two captures must not overlap.
class LogCapture
{
public:
    LogCapture()
    {
        g_LoggedMessages.clear();
        SetLogCallback(CaptureLog, true);
    }
    ~LogCapture() { SetLogCallback(nullptr, false); }
    const std::vector<std::string>& Errors() const { return g_LoggedMessages; }
};

typedef std::vector<std::pair<const char*, const char*>> TagList;

// Both name and value are stored as ids. A name listed twice, in whatever case, keeps the last
// value.
void SetTags(ShaderTagMap& tags, const TagList& list)
{
    for (const std::pair<const char*, const char*>& tag : list)
        tags[GetShaderTagID(tag.first)] = GetShaderTagID(tag.second);
}

// The caller holds the only reference: it either calls Release or hands the pass to AddPass, after
// which the sub-shader releases it.
ShaderPass* MakePass(const TagList& tags, const char* name = "")
{
    ShaderPass* pass = new ShaderPass();
    SetTags(pass->GetTags(), tags);
    pass->SetName(name);
    return pass;
}

// A sub-shader whose passes carry the given LIGHTMODE values ("" = no tag).
SubShader* MakeSubShader(std::initializer_list<const char*> lightModes, int lod = 0, const TagList& tags = {})
{
    SubShader* subShader = new SubShader();
    for (const char* mode : lightModes)
    {
        // An empty mode must leave the tag out altogether, because a tag with an unknown value is
        // reported as an error.
        if (*mode == '\0')
            subShader->AddPass(MakePass({}));
        else
            subShader->AddPass(MakePass({{"LightMode", mode}}));
    }
    // Nothing is derived from the tags yet; a test that reads support bits or shadow indices calls
    // UpdateLightModeSupport or lets the shader choose first.
    subShader->SetLOD(lod);
    SetTags(subShader->GetTags(), tags);
    return subShader;
}

struct QueueCase
{
    const char* label;
    const char* text;
    bool accepted;
    int queue;
};

class RenderQueueNames : public testing::TestWithParam<QueueCase>
{
};

TEST_P(RenderQueueNames, Parse)
{
    const QueueCase& row = GetParam();
    // No row expects -7, so finding it again proves that a refused text leaves the output
    // untouched.
    int queue = -7;
    EXPECT_EQ(ParseRenderQueue(row.text, queue), row.accepted);
    EXPECT_EQ(queue, row.accepted ? row.queue : -7);
}

// A text is a queue name in any case plus an optional offset: Transparent-100 is 3000 - 100 =
// 2900. Number parsing stops at the first other character, so "+1x" counts as 1, but a sign
// without digits or a letter straight after the name refuses the whole text. A huge offset stops
// at INT_MAX and does not wrap round.
const QueueCase kQueueCases[] = {
    {"Background", "Background", true, 1000},
    {"GeometryPlusOne", "GEOMETRY+1", true, 2001},
    {"TrailingGarbageAfterNumber", "Geometry+1x", true, 2001},
    {"AlphaTest", "alphatest", true, 2450},
    {"TransparentMinus", "Transparent-100", true, 2900},
    {"OverlayLower", "overlay", true, 4000},
    {"SpaceBeforeNumber", "Geometry 5", true, 2005},
    {"NumberOnlySign", "Geometry+", false, 0},
    {"LetterAfterName", "GEOMETRYX", false, 0},
    {"UnknownName", "Opaque", false, 0},
    {"Number", "2000", false, 0},
    {"Empty", "", false, 0},
    {"SaturatesHugeOffset", "Overlay+99999999999999999999", true, INT_MAX},
};

INSTANTIATE_TEST_SUITE_P(Texts, RenderQueueNames, testing::ValuesIn(kQueueCases),
                         [](const testing::TestParamInfo<QueueCase>& info) { return info.param.label; });

TEST(ShaderTags, InternedWithoutRegardToCase)
{
    // Other tests have filled the registry, so it must be emptied before ids can be compared with
    // 0 and 1.
    ClearShaderTags();
    EXPECT_EQ(GetShaderTagID("True"), 0);
    EXPECT_EQ(GetShaderTagID("RenderType"), 1);
    EXPECT_EQ(GetShaderTagID("TRUE"), 0);
    EXPECT_EQ(GetShaderTagID("true"), 0);
    EXPECT_EQ(GetShaderTagText(0), "True");
    // Ids outside the registry, above or below, yield a placeholder text and no failure.
    EXPECT_EQ(GetShaderTagText(7), "<unknown tag>");
    EXPECT_EQ(GetShaderTagText(-1), "<unknown tag>");
    ClearShaderTags();
    EXPECT_EQ(GetShaderTagID("RenderType"), 0);
    // The fixed tag words are looked up again after the registry was emptied.
    EXPECT_EQ(GetShaderTagText(GetFixedShaderTagIDs().queue), "QUEUE");
    // The spelling is exact only because the registry was just emptied: the fixed words were the
    // first to register "true", and not the "True" used above.
    EXPECT_EQ(GetShaderTagText(GetFixedShaderTagIDs().trueValue), "true");
}

struct LightModeCase
{
    const char* label;
    const char* value; // null: no LIGHTMODE tag
    bool fixedFunctionLighting;
    PassLightMode mode;
    bool reportsError;
};

class PassLightModes : public testing::TestWithParam<LightModeCase>
{
};

// Covers the tag, the fallback from fixed-function lighting and the error report together. The
// mode sits in the upper 16 bits of the word, so vertex, which is 1, gives 0x10000, and the lower
// bits stay free for options.
TEST_P(PassLightModes, Parse)
{
    const LightModeCase& row = GetParam();
    LogCapture log;
    ShaderPass* pass = row.value ? MakePass({{"LIGHTMODE", row.value}}) : MakePass({});
    pass->SetFixedFunctionLighting(row.fixedFunctionLighting);
    EXPECT_EQ(pass->ParseLightMode(), row.mode);
    EXPECT_EQ(pass->GetLightModeWord(), int(row.mode) << 16);
    if (row.reportsError)
        EXPECT_EQ(log.Errors(), std::vector<std::string>{std::string("Invalid lightMode: ") + row.value});
    else
        EXPECT_TRUE(log.Errors().empty());
    pass->Release();
}

// Without a tag, fixed-function lighting decides between vertex and always. Any tag overrides it,
// even a misspelt one: "Vertexx" with lighting on is reported and ends as always, not as vertex.
const LightModeCase kLightModeCases[] = {
    {"NoTag", nullptr, false, kPassAlways, false},
    {"NoTagWithLighting", nullptr, true, kPassVertex, false},
    {"ForwardBaseMixedCase", "ForwardBase", false, kPassForwardBase, false},
    {"VertexLMRGBM", "vertexlmrgbm", false, kPassVertexLMRGBM, false},
    {"ShadowCollector", "ShadowCollector", false, kPassShadowCollector, false},
    {"PrepassFinal", "PREPASSFINAL", false, kPassPrepassFinal, false},
    {"TagBeatsLighting", "Always", true, kPassAlways, false},
    {"Forward", "Forward", false, kPassAlways, true},
    {"ForwardWithLighting", "Vertexx", true, kPassAlways, true},
};

INSTANTIATE_TEST_SUITE_P(Values, PassLightModes, testing::ValuesIn(kLightModeCases),
                         [](const testing::TestParamInfo<LightModeCase>& info) { return info.param.label; });

TEST(ShaderPassOptions, SoftVegetationAnywhereInRequireOptions)
{
    // The option is the second word of the list, so comparing the whole value with the option name
    // would miss it.
    ShaderPass* pass = MakePass({{"LightMode", "Vertex"}, {"RequireOptions", "foo,softVegetation"}});
    EXPECT_EQ(pass->ParseLightMode(), kPassVertex);
    EXPECT_EQ(pass->GetLightModeWord(), (1 << 16) | kPassOptionSoftVegetation);
    pass->Release();
}

TEST(SubShaderLighting, AlwaysPassesServeVertexAndForward)
{
    SubShader* always = MakeSubShader({"", "Always"});
    always->UpdateLightModeSupport();
    // A pass without a light mode counts the same as one marked Always.
    EXPECT_EQ(always->GetLightingSupport(), (1u << kPathVertex) | (1u << kPathForward));
    delete always;

    SubShader* casterOnly = MakeSubShader({"ShadowCaster"});
    casterOnly->UpdateLightModeSupport();
    // A shadow caster draws no lit geometry, so by itself it gives no lighting path, though its
    // pass index is recorded.
    EXPECT_EQ(casterOnly->GetLightingSupport(), 0u);
    EXPECT_EQ(casterOnly->GetShadowCasterPassIndex(), 0);
    EXPECT_EQ(casterOnly->GetShadowCollectorPassIndex(), -1);
    delete casterOnly;
}

TEST(SubShaderLighting, SupportBitsAndShadowPasses)
{
    SubShader* subShader =
        MakeSubShader({"Vertex", "VertexLM", "ForwardBase", "PrepassBase", "ShadowCollector", "ForwardAdd"});
    // Pass 5 is the ForwardAdd one. The presence of the tag is enough; its value is not looked at.
    subShader->GetPass(5)->GetTags()[GetShaderTagID("SHADOWSUPPORT")] = GetShaderTagID("anything");
    subShader->UpdateLightModeSupport();
    // 0xF joins the bits of the vertex, lightmapped vertex, forward and prepass paths, one for
    // each of the first four passes.
    EXPECT_EQ(subShader->GetLightingSupport(), 0xFu);
    EXPECT_TRUE(subShader->HasForwardAddPass());
    EXPECT_TRUE(subShader->GetForwardAddShadows());
    EXPECT_EQ(subShader->GetShadowCollectorPassIndex(), 4);
    EXPECT_EQ(subShader->GetShadowCasterPassIndex(), -1);
    // Holds although there is no caster pass: this flag does not depend on finding one.
    EXPECT_TRUE(subShader->GetCastsShadows());
    // Only the visible passes are searched.
    subShader->SetValidPassCount(4);
    EXPECT_EQ(subShader->FindPassByLightMode(kPassShadowCollector), -1);
    delete subShader;
}

TEST(SubShaderLighting, ForwardAddShadowsFromShadowKeywords)
{
    SubShader* subShader = MakeSubShader({"ForwardBase", "ForwardAdd"});
    subShader->UpdateLightModeSupport();
    EXPECT_FALSE(subShader->GetForwardAddShadows());
    subShader->GetPass(1)->SetUsesShadowKeywords(true);
    // The result is cached, so it has to be derived again after the keyword flag changes.
    subShader->UpdateLightModeSupport();
    EXPECT_TRUE(subShader->GetForwardAddShadows());
    delete subShader;
}

TEST(SubShaderLighting, ForceNoShadowCastingAndQueueOverride)
{
    LogCapture log;
    SubShader* subShader = MakeSubShader({"ShadowCaster"}, 0, {{"ForceNoShadowCasting", "TRUE"}, {"Queue", "AlphaTest+1"}});
    subShader->UpdateLightModeSupport();
    EXPECT_FALSE(subShader->GetCastsShadows());
    // The tag's offset is applied to the named queue: 2450 + 1.
    EXPECT_EQ(subShader->GetQueueOverride(), 2451);
    delete subShader;

    SubShader* bad = MakeSubShader({""}, 0, {{"Queue", "Opaque"}});
    bad->UpdateLightModeSupport();
    // -1 means no override, so a bad queue name behaves like a missing one apart from the logged
    // error.
    EXPECT_EQ(bad->GetQueueOverride(), -1);
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Undefined Queue: 'Opaque'"});
    delete bad;
}

TEST(ShaderDefinitionChoice, ActiveSubShaderByLOD)
{
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({""}, 400));
    shader.AddSubShader(MakeSubShader({""}, 300));
    shader.AddSubShader(MakeSubShader({""}, 150));
    shader.ChooseActiveSubShader();
    // With no limit set, the first sub-shader wins.
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 0);
    // Changing the limit chooses again by itself. 400 and 300 are above 200, so the third, at 150,
    // is taken.
    shader.SetMaximumLOD(200);
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 2);
    EXPECT_EQ(shader.GetPathSubShaderIndex(kPathForward), 2);
    shader.SetMaximumLOD(100);
    // Nothing fits under 100. The active index falls back to 0 so that it stays valid, while the
    // paths are all marked unserved.
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 0);
    for (int path = 0; path < kLightingPathCount; ++path)
        EXPECT_EQ(shader.GetPathSubShaderIndex(path), -1);
}

TEST(ShaderDefinitionChoice, GlobalLimitAppliesWithoutOwnLimit)
{
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({""}, 400));
    shader.AddSubShader(MakeSubShader({""}, 100));
    // Set before choosing, since the limit is read at that moment: 400 is too high for 250, so
    // index 1 is chosen.
    SetGlobalMaximumShaderLOD(250);
    shader.ChooseActiveSubShader();
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 1);
    shader.SetMaximumLOD(500); // its own limit wins over the global one
    EXPECT_EQ(shader.GetActiveSubShaderIndex(), 0);
    // The limit outlives this test; INT_MAX lets any detail level through for the tests that
    // follow.
    SetGlobalMaximumShaderLOD(INT_MAX);
}

// Three shaders show the rule from each side. In the first, sub-shader 1 could serve prepass, but
// sub-shader 0 already serves forward, a lower path, so prepass gets -1. Lightmapped vertex is the
// one path shown to be exempt. In the last shader the order is reversed, and since prepass ranks
// above forward both paths are served.
TEST(ShaderDefinitionChoice, PathServedOnlyWhenNoEarlierSubShaderServesALowerPath)
{
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({"ForwardBase"}));
    shader.AddSubShader(MakeSubShader({"PrepassBase"}));
    shader.ChooseActiveSubShader();
    EXPECT_EQ(shader.GetPathSubShaderIndex(kPathForward), 0);
    EXPECT_EQ(shader.GetPathSubShaderIndex(kPathPrepass), -1);
    EXPECT_EQ(shader.GetPathSubShaderIndex(kPathVertex), -1);

    ShaderDefinition lightmapped;
    lightmapped.AddSubShader(MakeSubShader({"Vertex"}));
    lightmapped.AddSubShader(MakeSubShader({"VertexLM"}));
    lightmapped.AddSubShader(MakeSubShader({"PrepassBase", "PrepassFinal"}));
    lightmapped.ChooseActiveSubShader();
    EXPECT_EQ(lightmapped.GetPathSubShaderIndex(kPathVertex), 0);
    EXPECT_EQ(lightmapped.GetPathSubShaderIndex(kPathVertexLightmapped), 1); // exempt
    EXPECT_EQ(lightmapped.GetPathSubShaderIndex(kPathPrepass), -1);

    ShaderDefinition prepassFirst;
    prepassFirst.AddSubShader(MakeSubShader({"PrepassBase"}));
    prepassFirst.AddSubShader(MakeSubShader({"ForwardBase"}));
    prepassFirst.ChooseActiveSubShader();
    EXPECT_EQ(prepassFirst.GetPathSubShaderIndex(kPathForward), 1);
    EXPECT_EQ(prepassFirst.GetPathSubShaderIndex(kPathPrepass), 0);
}

TEST(ShaderDefinitionChoice, QueueAndIgnoreProjectorFromActiveSubShader)
{
    LogCapture log;
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({""}, 300, {{"Queue", "Transparent-100"}, {"IgnoreProjector", "True"}}));
    shader.AddSubShader(MakeSubShader({""}, 100, {{"Queue", "Bogus"}}));
    shader.ChooseActiveSubShader();
    EXPECT_EQ(shader.GetRenderQueue(), 2900);
    EXPECT_TRUE(shader.GetIgnoreProjector());
    // For the active sub-shader this equals the shader's queue, 3000 - 100.
    EXPECT_EQ(shader.GetSubShaderQueue(0), 2900);
    EXPECT_EQ(shader.GetSubShaderQueue(1), 2900); // its override failed: the shader's queue
    // The queue of an inactive sub-shader is parsed too, so its error appears even though
    // sub-shader 0 was chosen.
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Undefined Queue: 'Bogus'"});

    // 300 is now too high, so the sub-shader with the bad queue becomes active. Without a usable
    // queue or projector tag the shader falls back to 2000, the geometry queue, and to false.
    shader.SetMaximumLOD(200);
    EXPECT_EQ(shader.GetRenderQueue(), 2000);
    EXPECT_FALSE(shader.GetIgnoreProjector());
}

TEST(ShaderDefinitionTags, GetTagActiveOnlyOrFirstHit)
{
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({""}, 500, {{"RenderType", "Opaque"}}));
    shader.AddSubShader(MakeSubShader({""}, 100, {{"RenderType", "Transparent"}, {"Extra", "Yes"}}));
    // Makes the second sub-shader active, so the two search modes give different answers below.
    shader.SetMaximumLOD(200);
    int renderType = GetShaderTagID("RenderType");
    // With false, sub-shaders are searched in order whether active or not, so the first one
    // answers. With true, only the active one is asked.
    EXPECT_EQ(shader.GetTag(renderType, false), GetShaderTagID("Opaque"));
    EXPECT_EQ(shader.GetTag(renderType, true), GetShaderTagID("Transparent"));
    EXPECT_EQ(shader.GetTag(GetShaderTagID("Extra"), false), GetShaderTagID("Yes"));
    EXPECT_EQ(shader.GetTag(GetShaderTagID("Missing"), false), -1);
}

TEST(ShaderDefinitionPasses, SharedPassesAndNameLookup)
{
    SubShader* source = MakeSubShader({"ShadowCaster"}, 300, {{"RenderType", "Opaque"}});
    source->AddPass(MakePass({}, "BASE"));
    source->UpdateLightModeSupport();
    ShaderPass* base = source->GetPass(1);

    SubShader* copy = source->CopySharingPasses();
    // One reference for the source and one for the copy; the pass itself is not duplicated.
    EXPECT_EQ(base->GetRefCount(), 2);
    EXPECT_EQ(copy->GetLOD(), 300);
    EXPECT_EQ(copy->GetShadowCasterPassIndex(), 0);
    // Lighting support and queue override start unset in the copy, while detail level and shadow
    // pass index are carried over. The copy has to be updated before its support bits are used.
    EXPECT_EQ(copy->GetLightingSupport(), 0u);
    EXPECT_EQ(copy->GetQueueOverride(), -1);

    std::vector<ShaderPass*> found;
    source->CollectPassesByName("BASE", found);
    // Pass names, unlike tags, are compared with case, so this second search adds nothing.
    source->CollectPassesByName("base", found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], base);
    // Each collected pass comes with a reference that the caller must release.
    EXPECT_EQ(base->GetRefCount(), 3);
    found[0]->Release();
    delete source;
    // Deleting the source gave up only its own reference, so the copy still holds a live pass.
    EXPECT_EQ(base->GetRefCount(), 1);
    delete copy;
}

TEST(ShaderDefinitionPasses, FirstShadowPassOverAllSubShaders)
{
    ShaderDefinition shader;
    shader.AddSubShader(MakeSubShader({"ForwardBase"}, 100));
    shader.AddSubShader(MakeSubShader({"ForwardBase", "ShadowCollector", "ShadowCaster"}, 900));
    shader.AddSubShader(MakeSubShader({"shadowcaster"}, 100));
    shader.GetSubShader(1).SetValidPassCount(2); // its caster is not visible
    // Puts sub-shader 1, at 900, over the limit. Its collector is still found below, because this
    // search ignores the detail limit and respects only the visible pass count.
    shader.SetMaximumLOD(200);
    EXPECT_EQ(shader.FindFirstPassByLightMode(kPassShadowCaster), shader.GetSubShader(2).GetPass(0));
    EXPECT_EQ(shader.FindFirstPassByLightMode(kPassShadowCollector), shader.GetSubShader(1).GetPass(1));
    EXPECT_EQ(shader.FindFirstPassByLightMode(kPassPrepassBase), nullptr);
}

TEST(ShaderDefinitionDependencies, ExactNames)
{
    ShaderDefinition shader;
    shader.AddDependency("BaseMapShader", "Corpus/Base");
    // A second entry with the same name does not replace the first; the lookup returns the earlier
    // one.
    shader.AddDependency("BaseMapShader", "Corpus/Second");
    ASSERT_NE(shader.FindDependency("BaseMapShader"), nullptr);
    EXPECT_EQ(*shader.FindDependency("BaseMapShader"), "Corpus/Base");
    EXPECT_EQ(shader.FindDependency("basemapshader"), nullptr);
}
} // namespace
