// Applying a material's passes: recorded display lists, their keys, and the state keys.
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"

#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/ShaderDefinition.h"

using MaterialTesting::MaterialTest;

namespace
{
// Checks when a material replays a recorded pass, when it applies the pass again, and which
// property values move its state key. The tests call SetPass and its shadow and foreign-shader
// variants on materials from the shared fixture, then read the test device's counters to tell the
// two paths apart. A recording raises device.recordings, a replay raises replays, and an
// application shows up in the device's call log. The counters run on through a test, so most
// expected numbers are running totals. Several tests also change process-wide state such as the
// fog mode, the global keywords or the current device.
class MaterialPassTest : public MaterialTest
{
protected:
    // One applied pass logs one SetDepthState, while a replayed list logs none. TakeCalls empties
    // the log, so the count starts from the last such call.
    int ApplyCount() { return device.CountCalls("SetDepthState"); }
};

// Binding a pass's programs may report (a program variant that does not compile), and the report
// runs the script's log handler, which may destroy the shader or the material while the pass applies
// and make another in its memory: the pass ends in what it started with and hands out no binding.
TEST_F(MaterialPassTest, AHandlerThatDestroysTheShaderOrMaterialWhileAPassBindsGetsNoBinding)
{
    // Crosses the destroyed object with recording on and off, because a pass that does not survive
    // must also end and release the recording it began.
    const struct
    {
        const char* name;
        bool destroyMaterial;
        bool record;
    } kRows[] = {
        {"the shader", false, false},
        {"the shader, recording", false, true},
        {"the material", true, false},
        {"the material, recording", true, true},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Material* material = NewMaterial();
        Shader* shader = material->GetShader();
        Material* other = nullptr;
        device.reportBinding = true;
        {
            ScopedReportAction handler([&] {
                // Switched off first, so that neither the new material nor the later pass on it
                // reports again.
                device.reportBinding = false;
                if (row.destroyMaterial)
                    DeleteObject(material);
                else
                    DeleteObject(shader);
                // Created right after the deletion, when the freed memory may be reused. A pointer
                // comparison alone could then mistake the new object for the old one, so survival
                // is checked by instance ID too.
                other = NewMaterial();
            });
            EXPECT_EQ(material->SetPass(0, 0, row.record), nullptr);
            // Proves that the null binding came from a run in which the handler really fired.
            ASSERT_TRUE(handler.Ran());
        }
        ASSERT_NE(other, nullptr);
        // A binding here shows that the abandoned pass left the device able to apply, and in the
        // recording rows to record, another one.
        EXPECT_NE(other->SetPass(0, 0, row.record), nullptr) << "the other material draws";
    }
}

TEST_F(MaterialPassTest, RecordsOnceAndReplaysUntilSomethingChanges)
{
    Material* material = NewMaterial();
    device.TakeCalls();
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 1);
    EXPECT_EQ(ApplyCount(), 1);
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 1) << "replayed";
    EXPECT_EQ(replays, 1);
    EXPECT_EQ(ApplyCount(), 1);

    // A property change clears every cached list before the pass is recorded again.
    material->SetPass(1, 0, true);
    // Pass 1 has an entry of its own, so its first use records even though pass 0 already has a
    // list.
    ASSERT_EQ(device.recordings, 2);
    material->SetFloat(FastPropertyName("_Shininess"), 0.9f);
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 3);
    // Only pass 0 was asked for after the change, yet pass 1 lost its list: one mark covers the
    // whole material, and clearing walks all entries.
    EXPECT_EQ(material->GetPassCaches()[0].passes[1].displayList, nullptr) << "other passes dropped too";

    // The fog mode and the keyword mask the list was recorded under are part of its key.
    gGlobalFogMode = 2;
    // The stored list was recorded with another fog mode, so it is released and replaced. An entry
    // holds one list, not one per fog mode.
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 4);
    EnableGlobalShaderKeyword("SHADOWS_SOFT");
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 5);
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 5);
    // The second replay is the call just above; the three recordings before it each followed a
    // change.
    EXPECT_EQ(replays, 2);
    EXPECT_EQ(material->GetPassCaches()[0].passes[0].fogMode, 2);

    // So is the device state generation: a device that dropped state objects since may have
    // freed the ones the list sets.
    AdvanceDeviceStateGeneration();
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 6);
    // The new list carries the advanced generation, so an unchanged call replays again.
    material->SetPass(0, 0, true);
    EXPECT_EQ(replays, 3);
}

TEST_F(MaterialPassTest, MaterialKeywordsApplyOnlyForThePass)
{
    Material* material = NewMaterial();
    material->EnableKeyword("VERTEXLIGHT_ON");
    material->SetPass(0, 0, true);
    // The entry stores the mask as it was during the pass, with the material's keywords already
    // merged into the global ones.
    EXPECT_TRUE(material->GetPassCaches()[0].passes[0].keywordMask.IsEnabled(16));
    EXPECT_EQ(GetGlobalShaderKeywords().bits, 0u) << "restored after the pass";
    // A keyword change needs no clearing: the mask differs, so the pass records again.
    material->DisableKeyword("VERTEXLIGHT_ON");
    material->SetPass(0, 0, true);
    EXPECT_EQ(device.recordings, 2);
    EXPECT_EQ(material->GetPassCaches()[0].passes[0].keywordMask.bits, 0u);
}

TEST_F(MaterialPassTest, PassesThatCannotBeRecordedApplyEveryTime)
{
    // Each row stops recording at a different point: the device declines to begin, the caller
    // skips the cache altogether, or the pass kind is ruled out.
    struct Case
    {
        const char* name;
        bool canRecord;
        bool allowRecording;
        int pass;
    } cases[] = {
        {"device refuses", false, true, 0},
        {"recording not allowed", true, false, 0},
        {"grab pass", true, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh material per row keeps a list from an earlier row from being replayed; the
        // device is shared, so its counters are reset by hand.
        Material* material = NewMaterial();
        device.canRecord = c.canRecord;
        device.recordings = 0;
        device.TakeCalls();
        material->SetPass(c.pass, 0, c.allowRecording);
        material->SetPass(c.pass, 0, c.allowRecording);
        EXPECT_EQ(device.recordings, 0);
        EXPECT_EQ(replays, 0);
        if (c.pass == 0)
        {
            // Two calls, two full applications.
            EXPECT_EQ(ApplyCount(), 2);
        }
    }
    // Indices past the shader draw nothing.
    Material* material = NewMaterial();
    EXPECT_EQ(material->SetPass(7, 0, true), nullptr);
    EXPECT_EQ(material->SetPass(0, 3, true), nullptr);
    // Out-of-range indices must be turned away before the cache is sized, because a negative index
    // converted to an unsigned size would ask for an enormous vector.
    EXPECT_EQ(material->SetPass(-1, -1, true), nullptr);
}

TEST_F(MaterialPassTest, PassesOfAnotherShaderAreNeverCached)
{
    Material* material = NewMaterial();
    material->SetPass(0, 0, true);
    Shader* other = NewShader(R"(Shader "T/Other" { SubShader { Pass { } } })");
    device.TakeCalls();
    EXPECT_NE(material->SetPassWithShader(0, other, 0), nullptr);
    EXPECT_EQ(ApplyCount(), 1);
    // Still the one recording from the own pass above, since a foreign pass is applied without
    // starting a recording.
    EXPECT_EQ(device.recordings, 1);
    EXPECT_NE(material->GetPassCaches()[0].passes[0].displayList, nullptr) << "own cache untouched";
    // The own shader goes through the cache.
    material->SetPassWithShader(0, material->GetShader(), 0);
    EXPECT_EQ(replays, 1);
}

TEST_F(MaterialPassTest, ShadowPassesCacheOnTheKeywordMaskAlone)
{
    const char text[] = R"(Shader "T/Shadowed" {
        SubShader {
            Pass { }
            Pass { Tags { "LightMode" = "ShadowCaster" } }
            Pass { Tags { "LightMode" = "ShadowCollector" } }
        }
    })";
    Material* material = NewMaterial(text);
    Shader* shader = material->GetShader();
    ShaderPass* caster = Material::GetShadowCasterPass(shader, 0);
    ShaderPass* collector = Material::GetShadowCollectorPass(shader, 0);
    ASSERT_NE(caster, nullptr);
    ASSERT_NE(collector, nullptr);
    // Passes count from zero in source order, so the tagged caster is pass 1, after the plain one.
    EXPECT_EQ(caster, shader->GetShaderDefinition()->GetSubShader(0).GetPass(1));
    // The subshader index is checked first; 5 is past the single subshader, so the shader's
    // general caster is not tried.
    EXPECT_EQ(Material::GetShadowCasterPass(shader, 5), nullptr);

    material->SetShadowCasterPass(0);
    gGlobalFogMode = 3;
    // Shadow entries store and compare a fog mode of 0 whatever the global one is, so changing it
    // to 3 still finds the list.
    material->SetShadowCasterPass(0);
    EXPECT_EQ(device.recordings, 1) << "fog plays no part";
    EXPECT_EQ(replays, 1);
    // Caster and collector have separate slots, so the caster's list does not serve here.
    material->SetShadowCollectorPass(0);
    EXPECT_EQ(device.recordings, 2);
    EXPECT_NE(material->GetPassCaches()[0].shadowCollector.displayList, nullptr);

    material->ClearPassCache();
    EXPECT_EQ(material->GetPassCaches()[0].shadowCaster.displayList, nullptr);
    EXPECT_EQ(material->GetPassCaches()[0].shadowCollector.displayList, nullptr);
}

TEST_F(MaterialPassTest, StateKeysFollowOnlyTheValuesTheyDependOn)
{
    Material* material = NewMaterial();
    const std::uint32_t key = material->GetStateKey();
    EXPECT_NE(key, 0u);
    material->SetFloat(FastPropertyName("_Shininess"), 0.1f);
    EXPECT_EQ(material->GetStateKey(), key) << "no pass state reads it";
    material->SetFloat(FastPropertyName("_Cull"), 1.0f);
    const std::uint32_t culled = material->GetStateKey();
    EXPECT_NE(culled, key);
    // The key can be rebuilt from the referenced properties and the sheet alone, and here _Cull is
    // the only one referenced.
    EXPECT_EQ(culled, ShaderPass::ComputeStateKey({FastPropertyName("_Cull").index}, material->FindPropertySheet()));
    material->SetFloat(FastPropertyName("_Cull"), 2.0f);
    // Returning to 2 gives the first key again: the key depends on current values, not on how
    // often they changed.
    EXPECT_EQ(material->GetStateKey(), key);
}

// One material draws with its own blend after another sharing its shader went through more
// source-blend values than its passes keep entries for.
TEST_F(MaterialPassTest, AMaterialKeepsItsStateWhileAnotherAnimatesAStateProperty)
{
    const char* text = R"(Shader "T/AnimatedBlend" {
        Properties { _Src ("Source", Float) = 1 }
        SubShader { Pass { Blend [_Src] Zero } }
    })";
    Material* still = NewMaterial(text);
    // Built on the same shader, so both materials compete for the same per-pass state entries.
    Material* animated = Material::CreateMaterial(*still->GetShader(), 0);
    const FastPropertyName src("_Src");
    still->SetFloat(src, 5.0f);
    auto drawnSource = [this](Material& material) {
        // Recording is off so that each call reaches the device and leaves a fresh blend to read;
        // lastBlend counts from one, hence the subtraction.
        material.SetPass(0, 0, false);
        return int(device.blendDescs.at(std::size_t(device.lastBlend - 1)).srcBlend);
    };
    ASSERT_EQ(5, drawnSource(*still));
    for (int frame = 0; frame < 3 * int(kMaxStateCacheEntries); ++frame)
    {
        // Gives each frame its own value and so its own state key: frame 0 uses 6.0 and frame 1
        // uses 6.01, both read back as 6 after truncation. Three times the entry limit is enough
        // to push out the other material's entry.
        const float value = 6.0f + float(frame) * 0.01f;
        animated->SetFloat(src, value);
        ASSERT_EQ(int(value), drawnSource(*animated)) << value;
    }
    // The pass notes that an entry was replaced, and the material prepares its state again before
    // applying. Without that step it could not count on finding its own blend.
    EXPECT_EQ(5, drawnSource(*still));
}

TEST_F(MaterialPassTest, ShaderReloadsDropEveryMaterialsCaches)
{
    Material* a = NewMaterial();
    Material* b = NewMaterial();
    a->SetPass(0, 0, true);
    b->SetPass(0, 0, true);
    ReloadAllShaders();
    EXPECT_EQ(a->GetPassCaches()[0].passes[0].displayList, nullptr);
    EXPECT_EQ(b->GetPassCaches()[0].passes[0].displayList, nullptr);
    EXPECT_NE(a->GetStateKey(), 0u) << "hashes recomputed after the reparse";
    // Dropping the lists must not leave the materials unusable; the next call applies the reparsed
    // pass.
    EXPECT_NE(a->SetPass(0, 0, true), nullptr);
    ReleaseAllMaterialPropertySheets();
    EXPECT_EQ(a->FindPropertySheet(), nullptr);
    // The mark makes the next own pass clear its cache, so nothing recorded from the released
    // sheet can be replayed.
    EXPECT_TRUE(a->GetPropertiesChanged());
}

TEST_F(MaterialPassTest, ADestroyedShadersRecordedPassesAreNeverReplayed)
{
    Material* material = NewMaterial();
    Shader* shader = material->GetShader();
    ASSERT_NE(material->SetPass(0, 0, true), nullptr);
    ASSERT_EQ(device.recordings, 1);
    DeleteObject(shader);
    // The material now draws with the error shader: its pass is applied and recorded afresh
    // instead of replaying a list and returning a binding of the freed shader.
    ASSERT_EQ(material->GetShader(), GetDefaultShader());
    // The cache remembers the instance ID of the shader it was filled under. The error shader has
    // another ID, so the lists are cleared before any lookup.
    const ChannelBinding* channels = material->SetPass(0, 0, true);
    EXPECT_EQ(replays, 0);
    EXPECT_EQ(device.recordings, 2);
    ASSERT_NE(channels, nullptr);
    // The second call replays and returns the binding stored with the list, which must match the
    // one from the recording call.
    EXPECT_EQ(channels->targetMask, material->SetPass(0, 0, true)->targetMask);
    EXPECT_EQ(replays, 1);
}

TEST_F(MaterialPassTest, DroppedShaderFormsTakeTheScriptsLastPassWithThem)
{
    Material* material = NewMaterial();
    // A reference to the process-wide state, so the reload's change is visible through it without
    // fetching it again.
    ScriptPassState& state = GetScriptPassState();
    state.shader = material->GetShader();
    state.channels = material->SetPass(0, 0, true);
    ASSERT_NE(state.channels, nullptr);
    ReloadAllShaders();
    EXPECT_EQ(state.channels, nullptr) << "its binding was freed with the old form";
    // Reset because the state outlives the test and still names this test's shader.
    state = ScriptPassState();
}

TEST_F(MaterialPassTest, WithoutADeviceNothingIsAppliedOrKeyed)
{
    Material* material = NewMaterial();
    SetGfxDevice(nullptr);
    EXPECT_EQ(material->SetPass(0, 0, true), nullptr);
    material->SetFloat(FastPropertyName("_Cull"), 0.0f);
    material->BuildPropertySheet();
    // Building the sheet without a device leaves the key at zero, because keys only select device
    // state objects.
    EXPECT_EQ(material->GetStateKey(), 0u);
    // Property values live in the material and stay readable and writable without a device.
    EXPECT_EQ(material->GetFloat(FastPropertyName("_Cull")), 0.0f);
    // The fixture's device goes back before the test ends, as the current device is process-wide.
    SetGfxDevice(&device);
}
} // namespace
