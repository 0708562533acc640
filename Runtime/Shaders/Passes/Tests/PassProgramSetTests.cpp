/*
 * Checks which shader variant a PassProgramSet returns for a keyword mask, how a pass treats the
 * sets it is given, and how the cache behind the choice grows and shrinks. Tests build sets from
 * MakeVariant and compare the returned pointers with GetVariantAt. Sets are reference counted:
 * SetProgram adds the pass's own reference, so a test can release its set as soon as it is handed
 * over. The error shader source and its recorder are process-wide hooks, which the test that
 * installs them clears before its local shader goes away.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Shaders/Passes/Tests/PassTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
using namespace PassTesting;

const std::uint64_t A = 1u << 20;
const std::uint64_t B = 1u << 21;

TEST(PassProgramSet, VariantChoiceTable)
{
    ScopedPassDevice scope;
    struct Row
    {
        std::vector<std::uint64_t> variants;
        std::uint64_t mask;
        int chosen;
    };
    // {0, A} with A | B takes A although B is unmatched; {B, 0} with A passes over B and takes the
    // variant without keywords; {A, B} with A | B is a tie, which the earlier variant wins; a lone
    // A | B is returned even for mask 0.
    const Row rows[] = {
        {{0, A}, A, 1},          {{0, A}, 0, 0},      {{0, A}, A | B, 1}, {{A | B, A}, A, 1},
        {{A, B}, A | B, 0},      {{A, A}, A, 0},      {{B, 0}, A, 1},     {{A | B}, 0, 0},
    };
    for (const Row& row : rows)
    {
        PassProgramSet* set = new PassProgramSet(kShaderFragment);
        for (std::uint64_t keywords : row.variants)
            set->AddVariant(MakeVariant(kShaderFragment), keywords);
        EXPECT_EQ(set->GetVariantAt(row.chosen), set->GetVariant(row.mask)) << row.mask;
        EXPECT_EQ(set->GetVariantAt(row.chosen), set->GetVariant(row.mask)); // from the cache
        // Still one entry after two lookups: the second call added nothing.
        EXPECT_EQ(1u, set->GetSelectionCache().Size());
        set->Release();
    }
}

TEST(PassProgramSet, KeywordsNoVariantUsesShareOneCacheEntry)
{
    ScopedPassDevice scope;
    PassProgramSet* set = new PassProgramSet(kShaderFragment);
    set->AddVariant(MakeVariant(kShaderFragment), 0);
    set->AddVariant(MakeVariant(kShaderFragment), A);
    // A script toggling keywords of its own every frame: each mask is new, the choice is not.
    for (std::uint64_t other = 1; other < 4096; ++other)
    {
        // Values 1 to 4095 shifted by 40 fill bits 40 to 51, clear of A at bit 20, so no variant
        // of the set has these keywords.
        const std::uint64_t mask = other << 40;
        ASSERT_EQ(set->GetVariantAt(0), set->GetVariant(mask));
        ASSERT_EQ(set->GetVariantAt(1), set->GetVariant(mask | A));
    }
    // 8190 different masks leave two entries, so the cache key has to be the mask reduced to the
    // bits the variants use: 0 and A. Keyed by the full mask, the cache would grow with each
    // toggle.
    EXPECT_EQ(2u, set->GetSelectionCache().Size());
    set->Release();
}

TEST(PassProgramSet, UsabilityLostVariantsAndTheNullDevice)
{
    ScopedPassDevice scope;
    PassProgramSet* empty = new PassProgramSet(kShaderVertex);
    EXPECT_FALSE(empty->IsUsable());
    EXPECT_EQ(nullptr, empty->GetVariant(0));
    EXPECT_EQ(0u, empty->GetSelectionCache().Size());
    empty->Release();

    // A program id without variants is usable, and caches the empty answer.
    PassProgramSet* byId = new PassProgramSet(kShaderVertex, 7);
    EXPECT_TRUE(byId->IsUsable());
    EXPECT_EQ(nullptr, byId->GetVariant(A));
    EXPECT_EQ(1u, byId->GetSelectionCache().Size());
    byId->Release();

    scope.device.SetRendererForTests(kGfxRendererOpenGL);
    PassProgramSet* lost = new PassProgramSet(kShaderVertex);
    lost->AddVariant(MakeVariant(kShaderVertex, false), 0);
    lost->AddVariant(MakeVariant(kShaderVertex, true), A);
    // One failed program makes the whole set unusable even though the variant for A works. The
    // failed variant has left the set by now and its sub-program was destroyed on the device,
    // hence the count of 1.
    EXPECT_FALSE(lost->IsUsable());
    EXPECT_EQ(1, lost->GetVariantCount());
    EXPECT_EQ(1, scope.device.CountCalls("DestroySubProgram"));
    PassHandle pass;
    EXPECT_EQ(0u, pass->SetProgram(kShaderVertex, lost));
    EXPECT_TRUE(pass->GetState().invalid);
    lost->Release();

    // The null renderer accepts a program that failed: the variant stays in the set and can be
    // selected.
    scope.device.SetRendererForTests(kGfxRendererNull);
    PassProgramSet* onNull = new PassProgramSet(kShaderVertex);
    onNull->AddVariant(MakeVariant(kShaderVertex, false), A);
    EXPECT_TRUE(onNull->IsUsable());
    EXPECT_EQ(onNull->GetVariantAt(0), onNull->GetVariant(A));
    onNull->Release();
}

TEST(PassProgramSet, ShadowKeywordsAndChannelsReachThePass)
{
    ScopedPassDevice scope;
    ShaderKeywordMask shadows;
    shadows.Enable(GetOrCreateShaderKeyword("SHADOWS_SCREEN"));
    PassProgramSet* set = new PassProgramSet(kShaderVertex);
    set->AddVariant(MakeVariant(kShaderVertex, true, 0x1), 0);
    set->AddVariant(MakeVariant(kShaderVertex, true, 0x6), shadows.bits);
    PassHandle pass;
    // The returned channels are the union over the variants, 0x1 | 0x6 = 0x7, whichever keywords
    // are on.
    EXPECT_EQ(0x7u, pass->SetProgram(kShaderVertex, set));
    EXPECT_TRUE(pass->UsesShadowKeywords());
    // One reference is the test's and one the pass's. After the test's Release the pass holds the
    // last one, and ReleaseGpuResources gives it up and clears the slot.
    EXPECT_EQ(2, set->GetRefCount());
    set->Release();
    pass->ReleaseGpuResources();
    EXPECT_EQ(nullptr, pass->GetState().programs[kShaderVertex]);
}

// The error shader: one pass with a vertex and a fragment set.
ShaderDefinition* gErrorShader = nullptr;
ShaderDefinition* ErrorShaderSource()
{
    return gErrorShader;
}
std::vector<Shader*> gRecorded;
void RecordErrorShader(Shader* shader)
{
    gRecorded.push_back(shader);
}

TEST(PassProgramSet, LinkedFragmentWithoutVertexFallsBackToTheErrorPrograms)
{
    ScopedPassDevice scope;
    ShaderDefinition errorShader;
    SubShader* sub = new SubShader();
    ShaderPass* errorPass = new ShaderPass();
    ShaderSubProgram* errorVariants[3] = {};
    for (int stage : {kShaderVertex, kShaderFragment})
    {
        PassProgramSet* set = new PassProgramSet(stage);
        errorVariants[stage] = MakeVariant(stage);
        set->AddVariant(errorVariants[stage], 0);
        errorPass->SetProgram(stage, set);
        set->Release();
    }
    sub->AddPass(errorPass);
    errorShader.AddSubShader(sub);
    gErrorShader = &errorShader;
    SetErrorShaderSource(&ErrorShaderSource);
    SetErrorProgramsRecorder(&RecordErrorShader);

    PassHandle pass;
    PassProgramSet* linked = new PassProgramSet(kShaderFragment);
    // A linked program filed under the fragment stage, with no vertex set beside it, makes
    // SelectVariants replace both stages with the error shader's variants and report the owner.
    linked->AddVariant(MakeVariant(GpuProgram::kStageLinkedGLSL), 0);
    pass->SetProgram(kShaderFragment, linked);
    linked->Release();
    Shader* owner = reinterpret_cast<Shader*>(&errorShader);
    ShaderSubProgram* chosen[6];
    pass->SelectVariants(owner, chosen);
    EXPECT_EQ(errorVariants[kShaderVertex], chosen[kShaderVertex]);
    EXPECT_EQ(errorVariants[kShaderFragment], chosen[kShaderFragment]);
    EXPECT_EQ(nullptr, chosen[0]);
    ASSERT_EQ(1u, gRecorded.size());
    EXPECT_EQ(owner, gRecorded[0]);

    // A plain fragment program without a vertex program is left as it is.
    PassHandle plain;
    PassProgramSet* fragment = new PassProgramSet(kShaderFragment);
    fragment->AddVariant(MakeVariant(kShaderFragment), 0);
    plain->SetProgram(kShaderFragment, fragment);
    fragment->Release();
    plain->SelectVariants(owner, chosen);
    EXPECT_EQ(nullptr, chosen[kShaderVertex]);
    // The set is still alive after the test's Release because the pass holds a reference.
    EXPECT_EQ(fragment->GetVariantAt(0), chosen[kShaderFragment]);
    EXPECT_EQ(1u, gRecorded.size());

    // errorShader is a local, so the hooks must not outlive this test.
    SetErrorShaderSource(nullptr);
    SetErrorProgramsRecorder(nullptr);
    gErrorShader = nullptr;
    gRecorded.clear();
}

TEST(PassProgramSet, ParameterHashCoversMaskValuesAndTheVariantOfTheGlobalKeywords)
{
    ScopedPassDevice scope;
    const FastPropertyName hashed("_HashedValue");
    PassHandle pass;
    PassProgramSet* set = new PassProgramSet(kShaderVertex);
    ShaderSubProgram* plain = MakeVariant(kShaderVertex);
    ShaderSubProgram* keyed = MakeVariant(kShaderVertex);
    plain->params[0]->AddVectorParam("_HashedValue", 0, 0, 1, -1, nullptr);
    keyed->params[0]->AddVectorParam("_HashedValue", 0, 0, 1, -1, nullptr);
    // The extra parameter gives the two variants different parameter lists, so picking the other
    // one changes the hash even for the same sheet.
    keyed->params[0]->AddVectorParam("_OtherValue", 1, 0, 4, -1, nullptr);
    set->AddVariant(plain, 0);
    set->AddVariant(keyed, A);
    pass->SetProgram(kShaderVertex, set);
    set->Release();

    ShaderPropertySheet sheet;
    sheet.SetFloat(hashed, 1.0f);
    const std::uint32_t base = pass->HashParameterValues(0, &sheet);
    EXPECT_EQ(base, pass->HashParameterValues(0, &sheet));
    EXPECT_NE(base, pass->HashParameterValues(std::uint64_t(1) << 40, &sheet)); // the mask's high word
    sheet.SetFloat(hashed, 2.0f);
    const std::uint32_t changed = pass->HashParameterValues(0, &sheet);
    EXPECT_NE(base, changed);

    // The hashed variant follows the global keywords, not the mask handed in.
    ShaderKeywordMask& global = GetGlobalShaderKeywords();
    const ShaderKeywordMask saved = global;
    global.bits = A;
    // Mask and sheet are the same as for changed, so a different hash can only come from the
    // variant picked by the global keywords.
    const std::uint32_t withKeyed = pass->HashParameterValues(0, &sheet);
    global = saved;
    EXPECT_NE(changed, withKeyed);
    EXPECT_EQ(changed, pass->HashParameterValues(0, &sheet));
}

TEST(PassProgramSet, PassesOutlivingTheDeviceFreeTheirVariants)
{
    // Created outside the inner scope so that it outlives the device, which is unset when that
    // scope ends.
    ShaderPass* pass = new ShaderPass();
    {
        ScopedPassDevice scope;
        PassProgramSet* set = new PassProgramSet(kShaderVertex);
        set->AddVariant(MakeVariant(kShaderVertex), 0);
        pass->SetProgram(kShaderVertex, set);
        set->Release();
    }
    pass->Release(); // no device now: the variant and its program are deleted directly
}

TEST(VariantSelectionCache, GrowsAtHalfLoadAndShrinksBelowAFifth)
{
    VariantSelectionCache cache;
    EXPECT_EQ(32u, cache.BucketCount());
    ShaderSubProgram* marker = reinterpret_cast<ShaderSubProgram*>(&cache);
    for (std::uint64_t i = 0; i < 16; ++i)
        cache.Insert(i * 0x9E3779B97F4A7C15ULL, marker);
    EXPECT_EQ(32u, cache.BucketCount());
    // 16 entries in 32 buckets are exactly half and fit; the 17th passes half and doubles the
    // table.
    cache.Insert(12345, marker);
    EXPECT_EQ(64u, cache.BucketCount());
    for (std::uint64_t i = 0; i < 16; ++i)
    {
        ShaderSubProgram* found = nullptr;
        EXPECT_TRUE(cache.Find(i * 0x9E3779B97F4A7C15ULL, found));
        EXPECT_EQ(marker, found);
    }
    // 17 entries in 64 buckets: 13 (20.3%) stays, 12 (18.75%) halves.
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_TRUE(cache.Erase(i * 0x9E3779B97F4A7C15ULL));
    EXPECT_EQ(13u, cache.Size());
    EXPECT_EQ(64u, cache.BucketCount());
    EXPECT_TRUE(cache.Erase(4 * 0x9E3779B97F4A7C15ULL));
    EXPECT_EQ(32u, cache.BucketCount());
    EXPECT_FALSE(cache.Erase(4 * 0x9E3779B97F4A7C15ULL));
    ShaderSubProgram* found = nullptr;
    // The entry whose insertion caused the growth has now survived the halving as well.
    EXPECT_TRUE(cache.Find(12345, found));
    // Never below 32 buckets; erased buckets are reused without losing entries.
    for (std::uint64_t i = 5; i < 16; ++i)
        cache.Erase(i * 0x9E3779B97F4A7C15ULL);
    EXPECT_EQ(32u, cache.BucketCount());
    // The loop above erased 11 of the 12 entries, leaving only 12345, which must still be found
    // after 1000 insertions into 32 buckets.
    for (int round = 0; round < 1000; ++round)
    {
        cache.Insert(std::uint64_t(round) << 32, marker);
        cache.Erase(std::uint64_t(round) << 32);
    }
    EXPECT_TRUE(cache.Find(12345, found));
    EXPECT_EQ(1u, cache.Size());
}
} // namespace
