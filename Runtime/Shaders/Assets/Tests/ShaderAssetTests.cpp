// The Shader asset, the built-in shaders, the shader-system maintenance and the script mapper,
// with their stored forms.
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include <algorithm>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
// Holds the messages of the latest report only, since CopyErrors clears it before copying. SetUp
// resets the two counters but not this list, so read it only after a parse that is expected to
// report errors.
std::vector<std::string> gSinkMessages;
// Counts calls of the two material hooks. The lambdas that SetUp installs capture nothing, so they
// can reach these counters only because they live at namespace scope.
int gPassCacheClears = 0;
int gHashUpdates = 0;

// Installed as the parse error sink for the length of each test. It replaces the list and does not
// append, so a test can compare the whole vector with the messages of one failed parse.
void CopyErrors(const ShaderErrors& errors)
{
    gSinkMessages.clear();
    for (const ShaderErrorRecord& record : errors.GetErrors())
        gSinkMessages.push_back(record.message);
}

// Reads the bytes into a fresh object of the class through each reader (streamed, by the type
// tree, byte-swapped) and hands each copy to the check.
template <typename T, typename Check>
void ReadThroughEveryReader(int classID, const dynamic_array<std::uint8_t>& bytes, const TypeTree& tree, Check check)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kind);
        // Each reader gets its own new object, so a field that one reader leaves unfilled shows
        // its default value and not what the reader before it stored.
        T* copy = static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        if (kind == 0)
            ReadObjectFromMemory(*copy, bytes, 0);
        else if (kind == 1)
            EXPECT_FALSE(SafeReadObject(*copy, bytes, tree).failed);
        else
        {
            // The swap works in place, so it is done on a copy and the caller's bytes keep their
            // order.
            ByteArray swapped = bytes;
            ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
            EXPECT_FALSE(ReadObjectByteSwapped(*copy, swapped).failed);
        }
        // An ASSERT inside the check returns from the check alone, so the copy is still deleted
        // afterwards.
        check(*copy);
        DeleteObject(copy);
    }
}

// The sub-shader with the higher LOD stands first. Under a limit of 200 the first one (300) is too
// high and index 1 (100) is chosen; under a limit of 400 index 0 fits.
const char kTwoLODs[] = R"(Shader "T/LOD" { SubShader { LOD 300 Pass { Name "High" } } SubShader { LOD 100 Pass { Name "Low" } } })";

// Fixture that adds an error sink and counting material hooks to the shared asset fixture. Both
// are process-wide settings, so they are installed after the base SetUp and taken out again before
// the base TearDown.
class ShaderAssetTest : public ShaderAssetsTest
{
protected:
    void SetUp() override
    {
        ShaderAssetsTest::SetUp();
        SetShaderParseErrorSink(&CopyErrors);
        gPassCacheClears = gHashUpdates = 0;
        GetShaderMaterialHooks().clearAllMaterialPassCaches = [] { ++gPassCacheClears; };
        GetShaderMaterialHooks().updateAllMaterialHashes = [] { ++gHashUpdates; };
    }
    void TearDown() override
    {
        SetShaderParseErrorSink(nullptr);
        // Assigning a default-constructed set resets all hooks at once, including one that a test
        // might have set itself. It comes before the base TearDown so that work done there no
        // longer reaches the counters.
        GetShaderMaterialHooks() = ShaderMaterialHooks();
        ShaderAssetsTest::TearDown();
    }

    // A shader whose text waits for its first EnsureParsed, as after loading.
    Shader* NewUnparsedShader(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->AssignScript(EngineString(text.c_str()));
        // Dropping the form after the text is assigned leaves a shader that has its text but
        // reports NeedsParse, so the parse happens inside a later EnsureParsed, either its own or
        // one nested in another shader's.
        shader->DropParsedForm();
        return shader;
    }

    // Sets the text and hands back what was printed meanwhile and whether the text was accepted;
    // the returned pointer is the one passed in. Googletest allows one stdout capture at a time,
    // so do not call this while another capture is open.
    Shader* SetTextCapturing(Shader* shader, const std::string& text, std::string& console, bool& accepted)
    {
        testing::internal::CaptureStdout();
        accepted = shader->SetTextChecked(EngineString(text.c_str()), false);
        console = testing::internal::GetCapturedStdout();
        return shader;
    }
};
} // namespace

TEST_F(ShaderAssetTest, UnusableTextsTakeTheErrorShadersForm)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* parsedName;
        // An empty list does not mean that no errors are expected: it means that at least one must
        // be reported, whatever its wording. A filled list must match exactly.
        std::vector<std::string> errors;
    };
    // The first row is well formed but has nothing to draw with. The second breaks inside a pass,
    // after its name was read, so the warning still says 'T/Bad'. The last two never get as far as
    // a name, so the warning shows empty quotes. In the third text the second escape ends before
    // the g, which is not a hex digit.
    const Case cases[] = {
        {"no sub-shader", R"(Shader "T/Empty" { })", "T/Empty", {"No subshaders can run on this graphics card"}},
        {"syntax error", "Shader \"T/Bad\" { SubShader { Pass { ZTest Sideways } } }", "T/Bad", {}},
        {"not a shader", "\x01\x02garbage", "", {}},
        {"empty", "", "", {}},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        std::string console;
        // Starts as the opposite of the expected result, so the check below can pass only if the
        // call really wrote it.
        bool accepted = true;
        SetTextCapturing(shader, row.text, console, accepted);
        EXPECT_FALSE(accepted);
        EXPECT_FALSE(shader->IsSupported());
        // Without this check two null pointers would compare equal on the next line and the test
        // would pass with no error form at all.
        ASSERT_NE(GetErrorShaderForm(), nullptr);
        EXPECT_EQ(shader->GetShaderDefinition(), GetErrorShaderForm());
        EXPECT_STREQ(shader->GetName(), row.parsedName);
        // The whole output is compared, not searched: with a sink installed, the parse errors have
        // to go there and the warning must be the only thing printed.
        EXPECT_EQ(console, std::string("WARNING: Shader Unsupported: '") + row.parsedName +
                               "' - Setting to default shader.\n");
        if (!row.errors.empty())
            EXPECT_EQ(gSinkMessages, row.errors);
        else
            EXPECT_FALSE(gSinkMessages.empty());
    }
    // A good text afterwards replaces the shared form without deleting it.
    Shader* shader = NewShader(R"(Shader "T/Good" { SubShader { Pass { } } })");
    EXPECT_TRUE(shader->IsSupported());
    EXPECT_NE(GetErrorShaderForm()->GetSubShaderCount(), 0);
}

TEST_F(ShaderAssetTest, OnlyShadowPassesLeftGetTheErrorShadersPassInFront)
{
    // Without fixed function the "Lit" pass, which has no programs, cannot run, while "Caster"
    // brings both a vertex and a fragment program and stays. The sub-shader then has only a shadow
    // pass left, which is the case that gets a pass inserted.
    caps.caps.hasFixedFunction = false;
    ASSERT_NE(GetDefaultShader(), nullptr);
    std::string console;
    bool accepted = false;
    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
    SetTextCapturing(shader,
                     R"(Shader "T/Shadows" { SubShader {
                         Pass { Name "Lit" }
                         Pass { Name "Caster" Tags { "LightMode" = "ShadowCaster" }
                                Program "vp" { SubProgram { "!!ARBvp1.0 v" } } Program "fp" { SubProgram { "!!ARBfp1.0 f" } } } } })",
                     console, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_NE(console.find("WARNING: Shader Unsupported: 'T/Shadows' - Inserting default pass.\n"), std::string::npos);
    SubShader& subShader = shader->GetShaderDefinition()->GetSubShader(0);
    ASSERT_EQ(subShader.GetTotalPassCount(), 2);
    EXPECT_EQ(subShader.GetValidPassCount(), 2);
    ShaderDefinition* errorForm = GetErrorShaderForm();
    // Compares pointers: the inserted pass is the very object held by the error form's active
    // sub-shader, not a copy of it. So this sub-shader refers to a pass that also belongs to
    // another form.
    EXPECT_EQ(subShader.GetPass(0), errorForm->GetSubShader(errorForm->GetActiveSubShaderIndex()).GetPass(0));
    // The insertion moves the caster from the front to index 1, and the shader's shadow caster
    // pointer still has to name it.
    EXPECT_EQ(shader->GetShadowCasterPass(), subShader.GetPass(1));
}

TEST_F(ShaderAssetTest, ChainsBackToAShaderBeingParsedEndAsNotFound)
{
    struct Case
    {
        const char* name;
        bool baked;
        std::vector<std::pair<std::string, std::string>> shaders; // name, fallback or use-pass target
        bool usePass;
    };
    const Case cases[] = {
        {"A and B fall back to each other", false, {{"T/A", "T/B"}, {"T/B", "T/A"}}, false},
        {"A, B, C in a circle", false, {{"T/A", "T/B"}, {"T/B", "T/C"}, {"T/C", "T/A"}}, false},
        {"baked circle", true, {{"T/A", "T/B"}, {"T/B", "T/C"}, {"T/C", "T/A"}}, false},
        {"use-passes in a circle", false, {{"T/A", "T/B"}, {"T/B", "T/A"}}, true},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // One mapper serves all rows, and each row registers T/A and T/B again. Entries whose
        // shader was deleted at the end of an earlier row no longer load and are skipped by name
        // lookups, so the names lead to the current shaders.
        ScriptMapper* mapper = ScriptMapper::Get() != nullptr ? ScriptMapper::Get() : NewScriptMapper();
        std::vector<Shader*> shaders;
        for (const auto& [name, target] : row.shaders)
        {
            // In the use-pass form the first sub-shader owns a pass "P" that others can borrow,
            // and the second consists only of a borrowed pass. The second can therefore be lost
            // without making the shader unsupported.
            const std::string text =
                row.usePass ? "Shader \"" + name + "\" { SubShader { Pass { Name \"P\" } } SubShader { UsePass \"" +
                                  target + "/P\" } }"
                            : "Shader \"" + name + "\" { SubShader { Pass { Name \"Own\" } } Fallback \"" + target + "\" }";
            Shader* shader = NewUnparsedShader(text);
            mapper->AddShader(PPtr<Shader>(shader), EngineString(name.c_str()));
            shaders.push_back(shader);
        }
        for (std::size_t i = 0; i < shaders.size(); ++i)
        {
            shaders[i]->SetBaked(row.baked);
            // Links each shader to the next and the last to the first: with three shaders, 0 to 1,
            // 1 to 2 and 2 to 0. The baked row depends on this list, because a baked lookup does
            // not ask the mapper.
            shaders[i]->GetDependencies().push_back(PPtr<Shader>(shaders[(i + 1) % shaders.size()]));
        }
        testing::internal::CaptureStdout();
        // Only the first shader is parsed directly. The others are parsed from inside this call as
        // their names are looked up, which is why none of them may need a parse afterwards.
        shaders[0]->EnsureParsed();
        const std::string console = testing::internal::GetCapturedStdout();
        for (Shader* shader : shaders)
        {
            EXPECT_TRUE(shader->IsSupported());
            EXPECT_FALSE(shader->NeedsParse());
            ASSERT_NE(shader->GetShaderDefinition(), nullptr);
        }
        EXPECT_EQ(GetLastParsedShaderName(), "");
        if (!row.usePass)
        {
            // The innermost shader found its way back to the first one, which was being parsed.
            const std::string& last = row.shaders.back().first;
            // In the circle of three, T/A starts T/B, which starts T/C, and T/C asks for T/A,
            // which is still being parsed. The lookup fails there, so the message names T/C as the
            // shader and T/A as the missing fallback.
            EXPECT_NE(console.find("Shader '" + last + "': fallback shader 'T/A' not found\n"), std::string::npos)
                << console;
            // Every other shader got the sub-shaders of the chain after it.
            EXPECT_EQ(shaders[0]->GetShaderDefinition()->GetSubShaderCount(), int(shaders.size()));
        }
        else
        {
            // T/B is parsed inside T/A and cannot borrow from it yet, so T/B loses its second
            // sub-shader and keeps 1. T/A can then borrow "P" from the finished T/B and keeps both
            // of its own.
            EXPECT_EQ(shaders[0]->GetShaderDefinition()->GetSubShaderCount(), 2);
            EXPECT_EQ(shaders[1]->GetShaderDefinition()->GetSubShaderCount(), 1);
        }
        for (Shader* shader : shaders)
            DeleteObject(shader);
    }
}

TEST_F(ShaderAssetTest, FallbackChainsOfThousandsParseWithoutRunningOffTheStack)
{
    // Each shader falls back to the next through its stored dependency list, and none is parsed
    // yet: the first parse would parse the whole chain inside itself.
    const int kChain = 20000;
    std::vector<Shader*> shaders;
    // Built from the end, so the shader to fall back to already exists when its reference is
    // stored. The first one made, T/19999, names a shader that does not exist and gets an empty
    // list.
    for (int i = kChain - 1; i >= 0; --i)
    {
        const std::string text = "Shader \"T/" + std::to_string(i) + "\" { SubShader { Pass { } } Fallback \"T/" +
                                 std::to_string(i + 1) + "\" }";
        Shader* shader = NewUnparsedShader(text);
        // Makes the lookup use the stored list alone, so the chain needs no script mapper.
        shader->SetBaked(true);
        if (!shaders.empty())
            shader->GetDependencies().push_back(PPtr<Shader>(shaders.back()));
        shaders.push_back(shader);
    }
    // Puts the shaders in name order, so that shaders[i] is "T/i" and the sub-shader count below
    // can serve as an index.
    std::reverse(shaders.begin(), shaders.end());
    testing::internal::CaptureStdout();
    shaders[0]->EnsureParsed();
    testing::internal::GetCapturedStdout();
    // The first shaders took the sub-shaders of the ones after them up to where the nesting got too
    // deep; the shader there waits for a parse of its own, which continues the chain.
    ASSERT_NE(shaders[0]->GetShaderDefinition(), nullptr);
    // Every shader in the chain brings one sub-shader, so the count also tells how many were
    // parsed. If it were 20, shaders 0 to 19 would be parsed and shader 20 would be the first one
    // waiting. The bounds accept any depth from 9 to 99, far below the length of the chain.
    const int taken = shaders[0]->GetShaderDefinition()->GetSubShaderCount();
    EXPECT_GT(taken, 8);
    EXPECT_LT(taken, 100);
    Shader* waiting = shaders[std::size_t(taken)];
    EXPECT_TRUE(waiting->NeedsParse());
    EXPECT_FALSE(shaders[std::size_t(taken) - 1]->NeedsParse());
    testing::internal::CaptureStdout();
    waiting->EnsureParsed();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(waiting->IsSupported());
    ASSERT_NE(waiting->GetShaderDefinition(), nullptr);
    // The second parse gets exactly as deep as the first. If the nesting depth were not back at
    // its start after the first parse, this one would stop earlier and take fewer sub-shaders.
    EXPECT_EQ(waiting->GetShaderDefinition()->GetSubShaderCount(), taken);
}

TEST_F(ShaderAssetTest, CleanupLeavesNoShaderHoldingTheDeletedErrorForm)
{
    Shader* failed = NewShader(R"(Shader "T/Empty" { })");
    Shader* good = NewShader(R"(Shader "T/Good" { SubShader { Pass { } } })");
    // Two shaders now point at the same form, the failed one and the error shader. Cleanup has to
    // clear both pointers, whereas the good shader owns its form and keeps it.
    ASSERT_EQ(failed->GetShaderDefinition(), GetErrorShaderForm());
    Shader* errorShader = GetDefaultShader();
    ASSERT_NE(errorShader, nullptr);
    CleanupShaderSystem();
    EXPECT_EQ(failed->GetShaderDefinition(), nullptr);
    EXPECT_EQ(errorShader->GetShaderDefinition(), nullptr);
    EXPECT_NE(good->GetShaderDefinition(), nullptr);
    // Deleting them now frees nothing twice (the sanitizer build checks).
    DeleteObject(failed);
    DeleteObject(errorShader);
    DeleteObject(good);
    // Undoes the cleanup above, so that the fixture's TearDown runs with the shader system started
    // again.
    StartShaderSystem();
}

// A script may destroy the error shader; the next one loads from the engine's text. The failed
// shaders keep the shared form, and each later error shader owns its own form and frees it when it
// goes (the sanitizer build reports a form lost on the way).
TEST_F(ShaderAssetTest, ErrorShadersLoadedAgainLeaveTheSharedFormInPlace)
{
    Shader* failed = NewShader(R"(Shader "T/Empty" { })");
    ShaderDefinition* shared = GetErrorShaderForm();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(failed->GetShaderDefinition(), shared);
    for (int load = 0; load < 3; ++load)
    {
        SCOPED_TRACE(load);
        Shader* errorShader = GetDefaultShader();
        ASSERT_NE(errorShader, nullptr);
        // The ID is read before the deletion because the object cannot be asked afterwards. A
        // different ID below shows that a new shader was loaded and that no stale pointer was
        // handed out.
        const std::int32_t id = errorShader->GetInstanceID();
        DeleteObject(errorShader);
        // GetDefaultShader keeps returning the same shader while it lives, so the one loaded here
        // is what the next round gets and deletes. Every round thus runs one full load and one
        // deletion.
        Shader* again = GetDefaultShader();
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again->GetInstanceID(), id);
        EXPECT_TRUE(again->IsSupported());
        EXPECT_EQ(GetErrorShaderForm(), shared);
        EXPECT_EQ(failed->GetShaderDefinition(), shared);
    }
    DeleteObject(failed);
}

TEST_F(ShaderAssetTest, BuiltinShadersLoadOnFirstCallFromTheEnginesTexts)
{
    Shader* errorShader = GetDefaultShader();
    ASSERT_NE(errorShader, nullptr);
    EXPECT_EQ(GetDefaultShader(), errorShader);
    EXPECT_EQ(errorShader->GetParsedName(), "Hidden/InternalErrorShader");
    EXPECT_EQ(errorShader->GetShaderDefinition(), GetErrorShaderForm());
    EXPECT_EQ(errorShader->GetHideFlags(), 13);
    EXPECT_EQ(GetErrorShaderDefinition(), GetErrorShaderForm());

    Shader* clear = GetClearShader();
    ASSERT_NE(clear, nullptr);
    EXPECT_TRUE(clear->IsSupported());
    ShaderDefinition* clearForm = GetClearShaderDefinition();
    ASSERT_EQ(clearForm, clear->GetShaderDefinition());
    SubShader& passes = clearForm->GetSubShader(0);
    ASSERT_EQ(passes.GetTotalPassCount(), 8);
    for (int flags = 0; flags < 8; ++flags)
    {
        SCOPED_TRACE(flags);
        // The pass index is a set of bits: 1 for colour, 2 for depth, 4 for stencil. Index 5, for
        // instance, must have a colour mask of 15, depth writing off and a stencil pass value of
        // 2. The order of the passes in the built-in text is therefore part of its meaning.
        const ShaderPassState& state = passes.GetPass(flags)->GetState();
        EXPECT_EQ(state.colorMask.val, (flags & 1) ? 15.0f : 0.0f);
        EXPECT_EQ(state.depthWrite.val, (flags & 2) ? 1.0f : 0.0f);
        EXPECT_EQ(state.stencil[kStencilGroupGeneral].pass.val, (flags & 4) ? 2.0f : 0.0f);
    }
}

TEST_F(ShaderAssetTest, ErrorProgramsSwitchTheirShadersAtTheFramesEnd)
{
    // With nothing recorded the call must not clear the material caches.
    ApplyErrorFallbacks();
    EXPECT_EQ(gPassCacheClears, 0);
    Shader* first = NewShader(R"(Shader "T/One" { SubShader { Pass { } } })");
    Shader* second = NewShader(R"(Shader "T/Two" { SubShader { Pass { } } })");
    Shader* gone = NewShader(R"(Shader "T/Gone" { SubShader { Pass { } } })");
    RecordShaderUsingErrorPrograms(first);
    // Recording the same shader twice must be harmless, and so must deleting a recorded one before
    // the frame ends: the list may not lead ApplyErrorFallbacks to a dead object.
    RecordShaderUsingErrorPrograms(first);
    RecordShaderUsingErrorPrograms(gone);
    DeleteObject(gone);
    ApplyErrorFallbacks();
    EXPECT_FALSE(first->IsSupported());
    EXPECT_EQ(first->GetShaderDefinition(), GetErrorShaderForm());
    EXPECT_EQ(first->GetShadowCasterPass(), nullptr);
    EXPECT_TRUE(second->IsSupported());
    // The caches are cleared once per call that switched something, not once per recorded shader.
    EXPECT_EQ(gPassCacheClears, 1);
    // The first call used up the list, so a second one finds nothing to do and the count stays at
    // 1.
    ApplyErrorFallbacks();
    EXPECT_EQ(gPassCacheClears, 1);
}

TEST_F(ShaderAssetTest, ReloadingReparsesEveryShaderButTheErrorShader)
{
    Shader* errorShader = GetDefaultShader();
    ShaderDefinition* errorForm = GetErrorShaderForm();
    Shader* good = NewShader(R"(Shader "T/Good" { SubShader { Pass { Tags { "LightMode" = "ShadowCaster" } } } })");
    Shader* failed = NewShader(R"(Shader "T/Empty" { })");
    ShaderPass* casterBefore = good->GetShadowCasterPass();
    ASSERT_NE(casterBefore, nullptr);

    dynamic_array<Shader*> dropped(kMemTempAlloc);
    DropAllParsedShaders(dropped);
    EXPECT_EQ(dropped.size(), 3u);
    EXPECT_EQ(good->GetShaderDefinition(), nullptr);
    EXPECT_TRUE(good->NeedsParse());
    // The shadow caster pass belongs to the parsed form, so the pointer to it has to go together
    // with the form.
    EXPECT_EQ(good->GetShadowCasterPass(), nullptr);
    EXPECT_EQ(failed->GetShaderDefinition(), nullptr);
    // The error shader keeps its form through a reload. Failed shaders are pointed back at this
    // same form when they are parsed again, as the check after ReparseShaders shows.
    EXPECT_EQ(errorShader->GetShaderDefinition(), errorForm);
    EXPECT_EQ(gPassCacheClears, 1);

    testing::internal::CaptureStdout();
    ReparseShaders(dropped);
    testing::internal::GetCapturedStdout();
    // The two halves call different hooks: dropping clears the pass caches, parsing again updates
    // the material hashes. ReloadAllShaders does both, so each counter rises by one more below.
    EXPECT_EQ(gHashUpdates, 1);
    EXPECT_TRUE(good->IsSupported());
    EXPECT_NE(good->GetShadowCasterPass(), nullptr);
    EXPECT_EQ(failed->GetShaderDefinition(), errorForm);
    EXPECT_EQ(GetErrorShaderForm(), errorForm);

    testing::internal::CaptureStdout();
    ReloadAllShaders();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(gPassCacheClears, 2);
    EXPECT_EQ(gHashUpdates, 2);
    EXPECT_TRUE(good->IsSupported());

    // The device's release of its shader programs (a device reset, a resolution switch) is the
    // same reload; its other kinds are not.
    testing::internal::CaptureStdout();
    ReleaseGraphicsResources(kReleaseShaderPrograms);
    ReleaseGraphicsResources(kReleaseRenderTextures | kReleaseTextures);
    testing::internal::GetCapturedStdout();
    // Only the release of shader programs adds to the counts. If the second call reloaded as well,
    // both would stand at 4.
    EXPECT_EQ(gPassCacheClears, 3);
    EXPECT_EQ(gHashUpdates, 3);
    EXPECT_NE(good->GetShadowCasterPass(), nullptr);
}

TEST_F(ShaderAssetTest, MaximumLODsReselectTheActiveSubShader)
{
    Shader* shader = NewShader(kTwoLODs);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    EXPECT_EQ(shader->GetMaximumLOD(), -1);
    SetGlobalMaximumLOD(200);
    EXPECT_EQ(GetGlobalMaximumLOD(), 200);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 1);
    // The shader's own limit wins over the global one even when it is higher: 400 lets the LOD 300
    // sub-shader back in although the global limit is still 200.
    shader->SetMaximumLOD(400);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    // A value of -1 means no limit of its own, so the global one applies again. That one is
    // process-wide and is raised to the largest int here, which also keeps the 200 from reaching
    // later tests.
    shader->SetMaximumLOD(-1);
    SetGlobalMaximumLOD(2147483647);
    EXPECT_EQ(shader->GetActiveSubShaderIndex(), 0);
    const int lod = GetShaderTagID("LOD-unused");
    EXPECT_EQ(shader->FindSubShaderWithTag(lod, lod), -1);
}

TEST_F(ShaderAssetTest, ScriptMapperFindsByNameLegacyNameAndVisibleLaterShader)
{
    ScriptMapper* mapper = NewScriptMapper();
    Shader* specular = NewShader(R"(Shader "Specular" { SubShader { Pass { } } })");
    mapper->AddShader(PPtr<Shader>(specular), EngineString("Specular"));
    // The old name starts with a space, and that space counts: " Glossy" leads to "Specular",
    // while "Glossy" is not known at all.
    EXPECT_EQ(mapper->FindShader(" Glossy"), specular);
    EXPECT_EQ(mapper->FindShader("Glossy"), nullptr);
    EXPECT_EQ(mapper->FindShader(""), nullptr);

    // Same name, in the map's order (by instance ID): a later hidden-and-unsaved shader does not
    // replace the earlier one, a later visible one does, and entries that do not load are skipped.
    Shader* one = NewShader(R"(Shader "T/Twice" { SubShader { Pass { } } })");
    Shader* two = NewShader(R"(Shader "T/Twice" { SubShader { Pass { } } })");
    // Sorts the two by instance ID and does not rely on the order of creation, because the rule
    // under test depends on the IDs.
    Shader* earlier = one->GetInstanceID() < two->GetInstanceID() ? one : two;
    Shader* later = earlier == one ? two : one;
    later->SetHideFlags(13);
    mapper->AddShader(PPtr<Shader>(later), EngineString("T/Twice"));
    mapper->AddShader(PPtr<Shader>(earlier), EngineString("T/Twice"));
    mapper->AddShader(PPtr<Shader>(123456), EngineString("T/Twice"));
    EXPECT_EQ(mapper->FindShader("T/Twice"), earlier);
    // No shader is added between these lookups, so the answer has to follow a change of hide
    // flags, and then a deletion, without the mapper being told.
    later->SetHideFlags(1);
    EXPECT_EQ(mapper->FindShader("T/Twice"), later);
    DeleteObject(later);
    EXPECT_EQ(mapper->FindShader("T/Twice"), earlier);
    EXPECT_STREQ(FindLegacyShaderName("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass"), "Nature/Terrain/Diffuse");
    EXPECT_EQ(FindLegacyShaderName("Glossy"), nullptr);
}

TEST_F(ShaderAssetTest, DependencyLookupBakedAndThroughTheMapper)
{
    ScriptMapper* mapper = NewScriptMapper();
    Shader* specular = NewShader(R"(Shader "Specular" { SubShader { Pass { } } })");
    mapper->AddShader(PPtr<Shader>(specular), EngineString("Specular"));
    ShaderDependencyList list(kMemShader);
    EXPECT_EQ(Shader::FindDependency("Specular", list, false), specular);
    EXPECT_EQ(Shader::FindDependency(" Glossy", list, false), specular);
    // Both lookups found the same shader, one by its current name and one by its old name, and it
    // was added to the list once. The list collects found shaders without duplicates.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].GetInstanceID(), specular->GetInstanceID());
    EXPECT_EQ(Shader::FindDependency("Missing", list, false), nullptr);

    // Baked: only the list counts, legacy names included; the mapper is not asked.
    ShaderDependencyList baked(kMemShader);
    // The mapper does know "Specular", so a null result shows that a baked lookup stops at the
    // list.
    EXPECT_EQ(Shader::FindDependency("Specular", baked, true), nullptr);
    baked.push_back(PPtr<Shader>(specular));
    EXPECT_EQ(Shader::FindDependency(" Glossy", baked, true), specular);
    EXPECT_EQ(baked.size(), 1u);

    Shader* user = NewShader(R"(Shader "T/User" { SubShader { Pass { } } Dependency "Shine" = "Specular" })");
    // The lookup key is the name on the left of the declaration, "Shine", not the name of the
    // shader it leads to.
    EXPECT_EQ(user->GetDependency("Shine"), specular);
    EXPECT_EQ(user->GetDependency("Other"), nullptr);
}

TEST_F(ShaderAssetTest, StoredShaderAlwaysSaysBakedAndReadsBack)
{
    Shader* shader = NewShader(R"(Shader "T/Stored" { SubShader { Pass { } } })");
    shader->SetName("stored");
    shader->GetDependencies().push_back(PPtr<Shader>(42));
    // Set to false on purpose: the flag is still expected as 1 in the bytes and as true in every
    // copy read back.
    shader->SetBaked(false);
    TypeTree tree;
    GenerateTypeTree(*shader, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "Shader");
    const TypeTree* dependencies = FindTypeTreeChildByPath(tree, "m_Dependencies.Array.data");
    ASSERT_NE(dependencies, nullptr);
    EXPECT_STREQ(dependencies->m_Type.c_str(), "PPtr<Shader>");
    const TypeTree* baked = FindTypeTreeChildByPath(tree, "m_ShaderIsBaked");
    ASSERT_NE(baked, nullptr);
    EXPECT_STREQ(baked->m_Type.c_str(), "bool");

    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *shader, 0);
    // ... the count, one reference (file ID, path ID), then the flag written as 1 and padding.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_EQ(bytes[bytes.size() - 4], 1);

    ReadThroughEveryReader<Shader>(ClassID::Shader, bytes, tree, [](Shader& copy) {
        EXPECT_TRUE(copy.IsBaked());
        ASSERT_EQ(copy.GetDependencies().size(), 1u);
        EXPECT_EQ(copy.GetDependencies()[0].GetInstanceID(), 42);
        // Reading fills only the stored fields; the parsed name and the supported state are
        // available after this call has parsed the text.
        copy.AwakeAfterLoad(0);
        EXPECT_EQ(copy.GetParsedName(), "T/Stored");
        EXPECT_TRUE(copy.IsSupported());
    });

    RemapPPtrTransfer remap(0, true);
    struct Shift : GenerateIDFunctor
    {
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override { return id + 1000; }
    } shift;
    remap.SetGenerateIDFunctor(&shift);
    // Changes the shader in place, so it comes after the bytes were written and read back. The
    // stored reference goes from 42 to 42 + 1000 = 1042.
    shader->VirtualRedirectTransfer(remap);
    EXPECT_EQ(shader->GetDependencies()[0].GetInstanceID(), 1042);
}

TEST_F(ShaderAssetTest, DamagedStoredShadersNeverCrashAndFallBackToTheErrorForm)
{
    Shader* shader = NewShader(R"(Shader "T/Stored" { Properties { _C ("C", Color) = (1,1,1,1) } SubShader { Pass { Color [_C] } } })");
    shader->GetDependencies().push_back(PPtr<Shader>(4));
    TypeTree tree;
    GenerateTypeTree(*shader, tree, 0);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *shader, 0);
    std::vector<ByteArray> damaged;
    // Starts at 0, so completely empty input is covered too, then tries every third length short
    // of the full one.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 3)
    {
        ByteArray truncated;
        truncated.assign(bytes.begin(), bytes.begin() + cut);
        damaged.push_back(truncated);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        ByteArray flipped = bytes;
        flipped[at] ^= 0xA5;
        damaged.push_back(flipped);
    }
    ByteArray lyingCount = bytes;
    // The first four bytes, read as a little-endian integer, become 0x7FFFFFFF or 2147483647, a
    // count far beyond the size of the buffer.
    lyingCount[0] = 0xFF;
    lyingCount[1] = 0xFF;
    lyingCount[2] = 0xFF;
    lyingCount[3] = 0x7F;
    damaged.push_back(lyingCount);
    testing::internal::CaptureStdout();
    for (const ByteArray& data : damaged)
    {
        Shader* copy = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        // The result is ignored because both outcomes are allowed: a flipped byte inside the text
        // can still be read without failure. What counts is the state after the two awake calls.
        SafeReadObject(*copy, data, tree);
        copy->ThreadAwake();
        copy->AwakeAfterLoad(0);
        // Whatever was read, the shader has a form to draw with.
        EXPECT_NE(copy->GetShaderDefinition(), nullptr);
        // Ties the flag to the form in both directions: a shader counts as supported exactly when
        // it does not hold the shared error form.
        EXPECT_EQ(copy->IsSupported(), copy->GetShaderDefinition() != GetErrorShaderForm());
        DeleteObject(copy);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(ShaderAssetTest, ScriptMapperAndCGProgramRoundTrip)
{
    ScriptMapper* mapper = NewScriptMapper();
    Shader* a = NewShader(R"(Shader "T/A" { SubShader { Pass { } } })");
    Shader* b = NewShader(R"(Shader "T/B" { SubShader { Pass { } } })");
    mapper->AddShader(PPtr<Shader>(b), EngineString("T/B"));
    mapper->AddShader(PPtr<Shader>(a), EngineString("T/A"));
    TypeTree tree;
    GenerateTypeTree(*mapper, tree, 0);
    const TypeTree* map = FindTypeTreeChildByPath(tree, "m_Shaders.m_ObjectToName");
    ASSERT_NE(map, nullptr);
    const TypeTree* first = FindTypeTreeChildByPath(tree, "m_Shaders.m_ObjectToName.Array.data.first");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->m_Type.c_str(), "PPtr<Shader>");
    // Needs no null check of its own, because the longer path through the same node was already
    // found above.
    EXPECT_STREQ(FindTypeTreeChildByPath(tree, "m_Shaders")->m_Type.c_str(), "NameToObjectMap");

    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *mapper, 0);
    ReadThroughEveryReader<ScriptMapper>(ClassID::ScriptMapper, bytes, tree, [&](ScriptMapper& copy) {
        // The name map is rebuilt from what was read.
        EXPECT_EQ(copy.FindShader("T/A"), a);
        EXPECT_EQ(copy.FindShader("T/B"), b);
        EXPECT_EQ(copy.GetShaders().m_ObjectToName.size(), 2u);
    });

    // Reference remapping rewrites the keys of the stored list and the name map follows.
    RemapPPtrTransfer remap(0, true);
    struct Shift : GenerateIDFunctor
    {
        // Zero stands for no object and must stay zero; other IDs move down by two.
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override { return id == 0 ? 0 : id - 2; }
    } shift;
    remap.SetGenerateIDFunctor(&shift);
    const std::int32_t aID = a->GetInstanceID();
    mapper->VirtualRedirectTransfer(remap);
    // The name has to move along with its key: "T/A" is now stored under the old ID minus 2. The
    // count is asserted first because the next line reads the entry with at.
    ASSERT_EQ(mapper->GetShaders().m_ObjectToName.count(PPtr<Shader>(aID - 2)), 1u);
    EXPECT_STREQ(mapper->GetShaders().m_ObjectToName.at(PPtr<Shader>(aID - 2)).c_str(), "T/A");

    CGProgram* program =
        static_cast<CGProgram*>(ProduceObject(ClassID::CGProgram, 0, kMemBaseObject, kCreateObjectDefault));
    program->SetName("prog");
    program->SetText("text of the program");
    TypeTree programTree;
    GenerateTypeTree(*program, programTree, 0);
    EXPECT_STREQ(programTree.m_Type.c_str(), "CGProgram");
    EXPECT_NE(FindTypeTreeChildByPath(programTree, "m_Script"), nullptr);
    dynamic_array<std::uint8_t> programBytes;
    WriteObjectToMemory(programBytes, *program, 0);
    CGProgram* programCopy =
        static_cast<CGProgram*>(ProduceObject(ClassID::CGProgram, 0, kMemBaseObject, kCreateObjectDefault));
    ReadObjectFromMemory(*programCopy, programBytes, 0);
    EXPECT_STREQ(programCopy->GetScript().c_str(), "text of the program");
    EXPECT_STREQ(programCopy->GetName(), "prog");
}
