/*
 * Drives ShaderPass against a recording device and checks the calls it makes, their order and the
 * state entries behind them. The apply tests set values in the pass's state, make an entry with
 * PrepareStates or a per-draw key, then call Apply and compare the recorded calls or the last
 * blend handle. Other tests cover the support checks with their printed warnings, the channels
 * GetChannels wires to texture units, and ClearRenderTarget, which clears through the device or
 * draws a pass of the clear shader.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Passes/ShaderPassClear.h"
#include "Runtime/Shaders/Passes/Tests/PassTestSupport.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace
{
using namespace PassTesting;

// Cuts each recorded call at its first '(' so that the order can be compared without the
// arguments.
std::vector<std::string> Names(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    for (const std::string& line : lines)
        names.push_back(line.substr(0, line.find('(')));
    return names;
}

TEST(ShaderPassApply, CallOrderFogModesAndStencilSwitch)
{
    ScopedPassDevice scope;
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    state.fogMode = -1;
    pass->SetFixedFunctionLighting(true);
    // Makes the entry for key 0 ahead of time; clearing the calls afterwards leaves only what
    // Apply itself sends.
    pass->PrepareStates(0, nullptr);
    scope.device.ClearCalls();

    gGlobalFogMode = 2;
    // No vertex program is set, so Apply returns the pass's own channels;
    // VertexVariantChannelsAreReturned covers the other case.
    const ChannelBinding* channels = pass->Apply(0, nullptr, nullptr);
    EXPECT_EQ(&state.channels, channels);
    const std::vector<std::string> expected = {
        "EnableFog",     "SetShadersMainThread", "SetFFLighting", "SetMaterial",     "SetColor",
        "SetBlendState", "SetDepthState",        "SetRasterState", "SetStencilState", "IsShaderActive",
        "SetTextureCombiners",
    };
    const std::vector<std::string> lines = scope.Lines();
    EXPECT_EQ(expected, Names(lines));
    // Mode 2 comes from the global mode because the pass has -1; the colour, start 0, end 1 and
    // density 1 are the defaults of a new pass.
    EXPECT_EQ("EnableFog(fog 2 [0 0 0 0][0 1 1])", lines[0]);
    EXPECT_EQ("SetFFLighting(true, false, 0)", lines[2]);

    // Without lighting or a vertex program no material; fog -1 with the global mode off disables;
    // the stencil switch off leaves the stencil alone; an active fragment program skips combiners.
    pass->SetFixedFunctionLighting(false);
    gGlobalFogMode = 0;
    SetPassStencilEnabled(false);
    scope.device.SetAnswer(kRecordingIsShaderActiveOrdinal, true);
    pass->Apply(0, nullptr, nullptr);
    const std::vector<std::string> second = {
        "DisableFog",    "SetShadersMainThread", "SetFFLighting",  "SetColor",
        "SetBlendState", "SetDepthState",        "SetRasterState", "IsShaderActive",
    };
    // Eight calls instead of eleven: material, stencil and combiners are gone, and the rest keep
    // their order.
    EXPECT_EQ(second, Names(scope.Lines()));

    // Fog mode 0 disables whatever the global mode says.
    state.fogMode = 0;
    gGlobalFogMode = 3;
    pass->Apply(0, nullptr, nullptr);
    EXPECT_EQ("DisableFog", Names(scope.Lines())[0]);
}

TEST(ShaderPassApply, RecordingADisplayListHandsOverUnresolvedValues)
{
    ScopedPassDevice scope;
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    FastPropertyName tint("_ApplyTint");
    state.fogMode = 1;
    // This value refers to a property and the alpha reference below is a constant. While a display
    // list is recorded, both go out through the Record calls.
    state.constantColor = ShaderVectorValue::FromProperty(tint.index);
    state.alphaTestReference = ShaderFloatValue(0.5f);
    pass->SetFixedFunctionLighting(true);
    pass->PrepareStates(0, nullptr);
    scope.device.ClearCalls();
    scope.device.SetRecordingDisplayListForTests(true);
    pass->Apply(0, nullptr, nullptr);
    const std::vector<std::string> names = Names(scope.Lines());
    // std::find compares whole names, so RecordEnableFog does not count as EnableFog in the second
    // loop.
    for (const char* name : {"RecordEnableFog", "RecordSetMaterial", "RecordSetColor", "RecordSetBlendState"})
        EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
    for (const char* name : {"EnableFog", "SetMaterial", "SetColor", "SetBlendState"})
        EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), name)) << name;
}

TEST(ShaderPassApply, PerDrawKeyPreparesAndPicksTheEntryOfTheSheet)
{
    ScopedPassDevice scope;
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    FastPropertyName src("_ApplySrc");
    state.srcBlend = ShaderFloatValue::FromProperty(src.index);
    std::vector<int> shaderList;
    // With no sheet to find _ApplySrc in, the pass sets needsPerDrawKey. The animated-property
    // test below passes a sheet that holds its property and gets false.
    pass->CollectPropertyReferences(nullptr, shaderList);
    ASSERT_TRUE(state.needsPerDrawKey);
    ShaderPropertySheet two, four;
    two.SetFloat(src, 2);
    four.SetFloat(src, 4);
    // The key argument 0 does not choose the entry here: Apply works out the key from the sheet
    // and makes the missing entry. Blend handles count from 1, so value 2 gets handle 1 and value
    // 4 gets handle 2. Going back to value 2 finds its entry again, and no third state is made.
    pass->Apply(0, &two, nullptr);
    EXPECT_EQ(1, scope.device.lastBlend);
    pass->Apply(0, &four, nullptr);
    EXPECT_EQ(2, scope.device.lastBlend);
    pass->Apply(0, &two, nullptr);
    EXPECT_EQ(1, scope.device.lastBlend);
    EXPECT_EQ(2u, scope.device.blendDescs.size());

    // Without a per-draw key the caller's key picks the entry; an unknown key takes the first.
    state.needsPerDrawKey = false;
    // The same key that Apply worked out for this sheet above, so it leads to the second entry.
    const std::uint32_t keyFour = ShaderPass::ComputeStateKey(state.referencedProperties, &four);
    pass->Apply(keyFour, &four, nullptr);
    EXPECT_EQ(2, scope.device.lastBlend);
    // Flipping the lowest bit gives a key no entry has. The sheet still holds 4, yet the first
    // entry is drawn, because without a per-draw key Apply does not make an entry.
    pass->Apply(keyFour ^ 1, &four, nullptr);
    EXPECT_EQ(1, scope.device.lastBlend);
}

// A script animating a blend property with continuous values, drawn each frame after the
// material prepares its key, next to a material that keeps one value: every draw gets the state
// of its own values while the pass keeps a bounded number of entries.
TEST(ShaderPassApply, AnimatedStatePropertyKeepsTheCacheBoundedAndDrawsEachValue)
{
    ScopedPassDevice scope;
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    FastPropertyName src("_AnimatedSrc");
    state.srcBlend = ShaderFloatValue::FromProperty(src.index);
    ShaderPropertySheet animated, still;
    still.SetFloat(src, 5.0f);
    std::vector<int> shaderList;
    pass->CollectPropertyReferences(&still, shaderList);
    ASSERT_FALSE(state.needsPerDrawKey);
    // The first entry is made from the global sheet, with source blend 1. It is never replaced and
    // serves keys without an entry, so the checks at the end recognise the fallback by the value
    // 1.
    GetGlobalProperties()->SetFloat(src, 1.0f);
    pass->PrepareStates(ShaderPass::ComputeStateKey(state.referencedProperties, GetGlobalProperties()),
                        GetGlobalProperties());
    const std::uint32_t stillKey = ShaderPass::ComputeStateKey(state.referencedProperties, &still);
    pass->PrepareStates(stillKey, &still);

    // Handles are the index + 1, hence the - 1. Reading the description back shows which values
    // the drawn state was really made from.
    auto drawnSource = [&]() { return int(scope.device.blendDescs[scope.device.lastBlend - 1].srcBlend); };
    // Runs from -1.5 at frame 0 to about 11.49 at frame 999, passing both ends of the blend factor
    // range 0 to 10, with a new value each frame.
    auto valueOfFrame = [](int frame) { return -1.5f + float(frame) * 0.013f; };
    auto keyOf = [&](const ShaderPropertySheet& sheet) {
        return ShaderPass::ComputeStateKey(state.referencedProperties, &sheet);
    };
    const int frames = 1000;
    for (int frame = 0; frame < frames; ++frame)
    {
        const float value = valueOfFrame(frame);
        animated.SetFloat(src, value);
        pass->PrepareStates(keyOf(animated), &animated);
        pass->Apply(keyOf(animated), &animated, nullptr);
        // The fraction is cut before the clamp: 1.1 draws 1, -1.5 becomes -1 and then 0, and 11.4
        // becomes 11 and then 10.
        ASSERT_EQ(std::min(10, std::max(0, int(value))), drawnSource()) << value;
        // Drawing refreshes the entry's last use, so this entry is never the oldest and survives
        // all frames although it was prepared only once.
        pass->Apply(stillKey, &still, nullptr);
        ASSERT_EQ(5, drawnSource()) << value;
    }
    // The animated values alone would need 1000 entries; a size of exactly the bound shows that
    // old ones were replaced.
    EXPECT_EQ(kMaxStateCacheEntries, state.stateCache.size());
    EXPECT_EQ(1, int(state.stateCache[0].values.at(0)));

    // A key whose entry was replaced is one never prepared until it is prepared again.
    EXPECT_TRUE(state.stateEntryReplaced);
    // Frame 800, a value of about 8.9. The 199 frames after it needed far more than 64 entries, so
    // its own is gone: Apply alone draws the first entry's 1, and once the key is prepared again
    // it draws 8.
    animated.SetFloat(src, valueOfFrame(frames - 200));
    pass->Apply(keyOf(animated), &animated, nullptr);
    EXPECT_EQ(1, drawnSource());
    pass->PrepareStates(keyOf(animated), &animated);
    pass->Apply(keyOf(animated), &animated, nullptr);
    EXPECT_EQ(int(valueOfFrame(frames - 200)), drawnSource());
}

// The device drops state objects at a frame's start once it holds too many; an entry made before
// asks for its four states again instead of setting freed ones.
TEST(ShaderPassApply, EntriesAskForTheirStatesAgainOnceTheDeviceDroppedStates)
{
    ScopedPassDevice scope;
    PassHandle pass;
    pass->GetState().srcBlend = ShaderFloatValue(5.0f);
    pass->PrepareStates(0, nullptr);
    pass->Apply(0, nullptr, nullptr);
    // The handle equals the number of blend states made so far, so the pass draws the newest one,
    // and another creation would show as a larger count.
    const int made = scope.device.lastBlend;
    ASSERT_EQ(std::size_t(made), scope.device.blendDescs.size());
    pass->Apply(0, nullptr, nullptr);
    EXPECT_EQ(scope.device.blendDescs.size(), std::size_t(made)) << "nothing dropped, nothing asked";

    // Stands in for the device dropping its state objects: the entry's stateGeneration is now out
    // of date, and the next Apply has to notice it without another PrepareStates.
    AdvanceDeviceStateGeneration();
    pass->Apply(0, nullptr, nullptr);
    // Exactly one more blend state is made, from the description the entry kept, so the source
    // factor is still 5 under a new handle.
    ASSERT_EQ(scope.device.blendDescs.size(), std::size_t(made) + 1);
    EXPECT_EQ(scope.device.lastBlend, made + 1);
    EXPECT_EQ(int(scope.device.blendDescs.back().srcBlend), 5);
}

TEST(ShaderPassApply, VertexVariantChannelsAreReturned)
{
    ScopedPassDevice scope;
    PassHandle pass;
    PassProgramSet* set = new PassProgramSet(kShaderVertex);
    // 0x5 binds sources 0 and 2, and SetProgram returns the same bits.
    set->AddVariant(MakeVariant(kShaderVertex, true, 0x5), 0);
    EXPECT_EQ(0x5u, pass->SetProgram(kShaderVertex, set));
    set->Release();
    pass->PrepareStates(0, nullptr);
    const ChannelBinding* channels = pass->Apply(0, nullptr, nullptr);
    ASSERT_NE(nullptr, channels);
    EXPECT_EQ(0x5u, channels->sourceMask);
    // The returned pointer is the variant's own binding, not a copy and not the pass's channels.
    // The pass keeps the set alive, so reading it after Release is valid.
    EXPECT_EQ(&set->GetVariantAt(0)->channels, channels);
}

struct SupportCase
{
    const char* name;
    float src, dst, srcAlpha, dstAlpha, op, opAlpha;
    // Pointer to the capability the row depends on, so one loop can turn a different flag off for
    // each row.
    bool GraphicsCaps::*cap;
};

TEST(ShaderPassSupport, BlendRulesNeedTheirCapabilities)
{
    ScopedPassDevice scope;
    // Apart from the separate-alpha row, the alpha factors and operations repeat the colour ones,
    // so a row brings only one blend rule into play.
    const SupportCase cases[] = {
        {"source colour", 3, 0, 3, 0, 0, 0, &GraphicsCaps::hasBlendSquare},
        {"one minus source colour", 6, 0, 6, 0, 0, 0, &GraphicsCaps::hasBlendSquare},
        {"destination colour", 1, 2, 1, 2, 0, 0, &GraphicsCaps::hasBlendSquare},
        {"one minus destination colour", 1, 4, 1, 4, 0, 0, &GraphicsCaps::hasBlendSquare},
        {"separate alpha factors", 1, 0, 5, 0, 0, 0, &GraphicsCaps::hasSeparateAlphaBlend},
        {"subtract", 1, 1, 1, 1, 1, 1, &GraphicsCaps::hasBlendSub},
        {"reverse subtract", 1, 1, 1, 1, 2, 2, &GraphicsCaps::hasBlendSub},
        {"min", 1, 1, 1, 1, 3, 3, &GraphicsCaps::hasBlendMinMax},
        {"max", 1, 1, 1, 1, 4, 4, &GraphicsCaps::hasBlendMinMax},
        {"logic op", 1, 1, 1, 1, 12, 12, &GraphicsCaps::hasBlendLogicOps},
    };
    for (const SupportCase& row : cases)
    {
        for (bool capable : {false, true})
        {
            ScopedGraphicsCaps caps;
            // The pass has no programs; without fixed function IsSupported would refuse it for
            // that reason before blending mattered.
            caps.caps.hasFixedFunction = true;
            caps.caps.hasBlendSquare = caps.caps.hasSeparateAlphaBlend = caps.caps.hasBlendSub = true;
            caps.caps.hasBlendMinMax = caps.caps.hasBlendLogicOps = true;
            // Has to come after the other capabilities are turned on, because it overrides one of
            // them. With the rest on, a refusal can only come from this row's flag.
            caps.caps.*row.cap = capable;
            PassHandle pass;
            ShaderPassState& state = pass->GetState();
            state.srcBlend = ShaderFloatValue(row.src);
            state.dstBlend = ShaderFloatValue(row.dst);
            state.srcBlendAlpha = ShaderFloatValue(row.srcAlpha);
            state.dstBlendAlpha = ShaderFloatValue(row.dstAlpha);
            state.blendOp = ShaderFloatValue(row.op);
            state.blendOpAlpha = ShaderFloatValue(row.opAlpha);
            pass->PrepareStates(0, nullptr);
            EXPECT_EQ(capable, pass->IsStateSupported()) << row.name;
            // The warning is printed to standard output. Capturing in both cases also shows that a
            // supported pass prints nothing.
            testing::internal::CaptureStdout();
            // Any non-null handle counts as successfully made combiners, so the address of scope
            // will do and only the blend state decides the result.
            scope.device.SetAnswer(kRecordingCreateTextureCombinersOrdinal,
                                   reinterpret_cast<TextureCombinersHandle>(&scope));
            pass->SetName("P");
            SetParsingShaderName("S");
            EXPECT_EQ(capable, pass->IsSupported(nullptr)) << row.name;
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(capable ? "" : "WARNING: Shader Unsupported: 'S' - Pass 'P' shader state not supported\n", out);
            // The fake handle is taken back before the pass is released at the end of the loop
            // body, so it is never treated as a real combiner object.
            state.combiners = nullptr;
        }
    }
}

TEST(ShaderPassSupport, ProgramsWithoutFixedFunctionInvalidStateAndCombiners)
{
    ScopedPassDevice scope;
    ScopedGraphicsCaps caps;
    SetParsingShaderName("Custom/Shader");
    scope.device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&scope));

    // Without fixed function a pass needs both a vertex and a fragment program: the vertex program
    // alone is refused, and adding the fragment program makes the same pass supported.
    caps.caps.hasFixedFunction = false;
    {
        PassHandle pass;
        pass->SetName("Base");
        PassProgramSet* vertex = new PassProgramSet(kShaderVertex);
        vertex->AddVariant(MakeVariant(kShaderVertex), 0);
        pass->SetProgram(kShaderVertex, vertex);
        vertex->Release();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pass->IsSupported(nullptr));
        EXPECT_EQ("WARNING: Shader Unsupported: 'Custom/Shader' - Pass 'Base' has no shader programs "
                  "(Fixed-Function not supported)\n",
                  testing::internal::GetCapturedStdout());

        PassProgramSet* fragment = new PassProgramSet(kShaderFragment);
        fragment->AddVariant(MakeVariant(kShaderFragment), 0);
        pass->SetProgram(kShaderFragment, fragment);
        fragment->Release();
        EXPECT_TRUE(pass->IsSupported(nullptr));
        // One creation in total, so the refused check before it made no combiners.
        EXPECT_EQ(1, scope.device.CountCalls("CreateTextureCombiners"));
        EXPECT_TRUE(pass->IsSupported(nullptr)); // combiners made once
        EXPECT_EQ(1, scope.device.CountCalls("CreateTextureCombiners"));
        pass->GetState().combiners = nullptr;
    }
    caps.caps.hasFixedFunction = true;
    {
        // An unusable program set makes the pass invalid.
        scope.device.SetRendererForTests(kGfxRendererOpenGL);
        PassHandle pass;
        pass->SetName("Broken");
        PassProgramSet* lost = new PassProgramSet(kShaderVertex);
        lost->AddVariant(MakeVariant(kShaderVertex, false), 0);
        EXPECT_FALSE(lost->IsUsable());
        // The set is refused with no channels and marks the pass invalid, and IsSupported then
        // reports it with the same warning as an unsupported blend state.
        EXPECT_EQ(0u, pass->SetProgram(kShaderVertex, lost));
        lost->Release();
        EXPECT_TRUE(pass->GetState().invalid);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pass->IsSupported(nullptr));
        EXPECT_EQ("WARNING: Shader Unsupported: 'Custom/Shader' - Pass 'Broken' shader state not supported\n",
                  testing::internal::GetCapturedStdout());
    }
    {
        PassHandle pass;
        pass->SetName("Combined");
        pass->GetState().textureStages.resize(2);
        // A null answer means the device could not make the combiners. The cast gives the answer
        // the handle type the call returns.
        scope.device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, TextureCombinersHandle(nullptr));
        scope.device.ClearCalls();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pass->IsSupported(nullptr));
        EXPECT_EQ("WARNING: Shader Unsupported: 'Custom/Shader' - Invalid texture combiner\n",
                  testing::internal::GetCapturedStdout());
        const std::vector<std::string> lines = scope.Lines();
        // The check makes a single device call, with the two texture stages as its first argument.
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("CreateTextureCombiners(2, ptr, null, false, false)", lines[0]);
    }
    {
        PassHandle grab;
        ShaderPass* raw = new ShaderPass(ShaderPass::kGrabPass);
        // The render-texture capabilities are on in both checks, so hasGrabPass alone turns the
        // answer from false to true.
        caps.caps.hasRenderToTexture = true;
        caps.caps.npotRenderTextures = 1;
        caps.caps.hasGrabPass = false;
        EXPECT_FALSE(raw->IsSupported(nullptr));
        caps.caps.hasGrabPass = true;
        EXPECT_TRUE(raw->IsSupported(nullptr));
        // A grab pass has no vertex channels to hand back, so callers of Apply must expect null.
        EXPECT_EQ(nullptr, raw->Apply(0, nullptr, nullptr));
        raw->Release();
        // Type 1 is refused even with the capabilities that made the grab pass supported.
        ShaderPass* other = new ShaderPass(1);
        EXPECT_FALSE(other->IsSupported(nullptr));
        other->Release();
    }
}

TEST(ShaderPassChannels, ExplicitBindingsAndFixedFunctionWiring)
{
    ScopedPassDevice scope;
    FastPropertyName plain("_ChanPlain"), sphere("_ChanSphere"), object("_ChanObject"), eye("_ChanEye");
    ShaderPropertySheet sheet;
    // Setting even a null texture gives the name an environment, which FindTexEnv returns below so
    // that its coordinate generation can be set.
    sheet.SetTexture(plain, nullptr);
    sheet.SetTexture(sphere, nullptr);
    sheet.SetTexture(object, nullptr);
    sheet.SetTexture(eye, nullptr);
    sheet.FindTexEnv(sphere)->SetTexGen(1);
    sheet.FindTexEnv(object)->SetTexGen(2);
    sheet.FindTexEnv(eye)->SetTexGen(3);
    // Never set on the sheet, so this name has no environment at all, unlike the four names with
    // null textures.
    FastPropertyName missing("_ChanMissing");

    {
        PassHandle pass;
        ShaderPassState& state = pass->GetState();
        // The order gives the stage numbers: plain 0, sphere 1, object 2, eye 3, missing 4. Stage
        // n reads its coordinate from target 5 + n.
        for (FastPropertyName name : {plain, sphere, object, eye, missing})
        {
            ShaderLabTextureStages stage;
            stage.texture = name;
            state.textureStages.push_back(stage);
        }
        // Colour material makes the pass read the vertex colour, so source 2 is wired to target 2.
        state.colorMaterialMode = 1;
        // Channels the programs asked for are added to the result: bit 5 must still be there
        // although nothing below binds source 5.
        state.programChannels = 1u << 5;
        const std::uint32_t channels = pass->GetChannels(&sheet);
        // vertex, normal (sphere map), colour, texcoord 0 (plain, eye-linear, missing)
        EXPECT_EQ((1u << 5) | 0xF, channels);
        const ChannelBinding& b = state.channels;
        EXPECT_EQ(0, b.targetToSource[1]);
        EXPECT_EQ(2, b.targetToSource[2]);
        EXPECT_EQ(1, b.targetToSource[3]);
        EXPECT_EQ(3, b.targetToSource[5]);
        // Sphere map and object-linear generation leave their own coordinate targets unbound; the
        // sphere map needs the normal instead, which is why target 3 has source 1.
        EXPECT_EQ(-1, b.targetToSource[6]);
        EXPECT_EQ(-1, b.targetToSource[7]);
        EXPECT_EQ(3, b.targetToSource[8]);
        EXPECT_EQ(3, b.targetToSource[9]);
    }
    {
        // Explicit bindings without a vertex program: the generic coordinate goes to every stage
        // whose environment exists without coordinate generation.
        PassHandle pass;
        ShaderPassState& state = pass->GetState();
        for (FastPropertyName name : {plain, sphere, missing})
        {
            ShaderLabTextureStages stage;
            stage.texture = name;
            state.textureStages.push_back(stage);
        }
        // Target 4 is the generic coordinate. GetChannels replaces it with one binding per fitting
        // stage, so it ends up unbound itself while target 5 receives source 4.
        state.channels.Bind(4, 4); // the second coordinate set to the generic coordinate
        state.channels.Bind(2, 2);
        const std::uint32_t channels = pass->GetChannels(&sheet);
        const ChannelBinding& b = state.channels;
        EXPECT_EQ(-1, b.targetToSource[4]);
        EXPECT_EQ(4, b.targetToSource[5]);
        EXPECT_EQ(-1, b.targetToSource[6]);
        // A stage without an environment gets nothing here, whereas the automatic wiring above
        // gave it source 3.
        EXPECT_EQ(-1, b.targetToSource[7]);
        EXPECT_EQ(0, b.targetToSource[1]);
        // Bits 0, 2 and 4: the vertex, which is bound without being asked for, the colour and the
        // source of the generic coordinate.
        EXPECT_EQ(0x15u, channels);
    }
    {
        PassHandle pass;
        ShaderPassState& state = pass->GetState();
        PassProgramSet* vertex = new PassProgramSet(kShaderVertex);
        vertex->AddVariant(MakeVariant(kShaderVertex), 0);
        pass->SetProgram(kShaderVertex, vertex);
        vertex->Release();
        ShaderLabTextureStages stage;
        stage.texture = plain;
        state.textureStages.push_back(stage);
        // With a vertex program the generic coordinate is dropped instead of being spread over the
        // stages, so target 5 stays unbound although stage 0 has a plain texture. The vertex
        // itself is still bound.
        state.channels.Bind(3, 4);
        pass->GetChannels(&sheet);
        EXPECT_EQ(-1, state.channels.targetToSource[4]);
        EXPECT_EQ(-1, state.channels.targetToSource[5]);
        EXPECT_EQ(0, state.channels.targetToSource[1]);
    }
    {
        // A fragment program on the fixed-function vertex stage: every texture of every fragment
        // variant is wired at the unit it samples, by its environment's coordinate generation.
        PassHandle pass;
        ShaderPassState& state = pass->GetState();
        PassProgramSet* fragment = new PassProgramSet(kShaderFragment);
        ShaderSubProgram* first = MakeVariant(kShaderFragment);
        // The textures sit on units 2, 3, 6 and 4, with gaps and out of order, so wiring by list
        // position instead of by unit would fail the checks.
        first->GetParams(0).AddTextureParam(2, 2, "_ChanPlain", 2, nullptr);
        first->GetParams(0).AddTextureParam(3, 3, "_ChanObject", 2, nullptr);
        ShaderSubProgram* second = MakeVariant(kShaderFragment);
        second->GetParams(0).AddTextureParam(6, 6, "_ChanSphere", 2, nullptr);
        second->GetParams(0).AddTextureParam(4, 4, "_ChanMissing", 2, nullptr);
        fragment->AddVariant(first, 0);
        fragment->AddVariant(second, 1);
        pass->SetProgram(kShaderFragment, fragment);
        fragment->Release();
        // No keyword mask is passed, so the bindings have to serve both variants, whichever is
        // chosen later.
        const std::uint32_t channels = pass->GetChannels(&sheet);
        const ChannelBinding& b = state.channels;
        EXPECT_EQ(3, b.targetToSource[5 + 2]);  // plain
        EXPECT_EQ(-1, b.targetToSource[5 + 3]); // object linear: nothing
        EXPECT_EQ(1, b.targetToSource[3]);      // sphere map: the normal
        EXPECT_EQ(-1, b.targetToSource[5 + 6]);
        EXPECT_EQ(3, b.targetToSource[5 + 4]); // no environment
        EXPECT_EQ(0xBu, channels);             // vertex, normal, texcoord 0
    }
}

// The clear shader: eight passes whose stencil reference says which one was applied.
ShaderDefinition* gClearShader = nullptr;
ShaderDefinition* ClearShaderSource()
{
    return gClearShader;
}
// The ortho loader is a hook of its own and does not appear among the device's calls, so its
// arguments are collected here.
std::vector<std::pair<float, float>> gOrthoCalls;
void RecordOrtho(float zNear, float zFar)
{
    gOrthoCalls.emplace_back(zNear, zFar);
}

TEST(ClearRenderTarget, FullTargetClearsAndPartialViewportDrawsTheClearPass)
{
    ScopedPassDevice scope;
    ScopedGraphicsCaps caps;
    // The device clear is treated as ignoring the viewport, so it may be used only when the
    // viewport covers the whole target.
    caps.caps.clearHonoursViewport = false;
    RenderSurfaceBase surface{};
    surface.width = 64;
    surface.height = 32;
    // Makes the 64 x 32 surface the active colour target, the size the viewport is compared with.
    scope.device.SetAnswer(kRecordingGetActiveRenderColorSurfaceOrdinal, RenderSurfaceHandle(&surface));
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};

    auto setViewport = [&scope](int x, int y, int w, int h) {
        scope.device.viewport[0] = x;
        scope.device.viewport[1] = y;
        scope.device.viewport[2] = w;
        scope.device.viewport[3] = h;
    };
    setViewport(0, 0, 64, 32);
    ClearRenderTarget(kGfxClearColor | kGfxClearDepth, color, 1.0f, 0);
    std::vector<std::string> lines = scope.Lines();
    EXPECT_EQ("Clear(3, [0.25 0.5 0.75 1], 1, 0)", lines.back());

    // A partial viewport without a clear shader does nothing.
    setViewport(8, 0, 32, 32);
    // 32 x 32 at x = 8 leaves part of the 64 x 32 target uncovered. Lines has already taken the
    // earlier Clear, so both counts start from zero.
    ClearRenderTarget(kGfxClearColor, color, 1.0f, 0);
    EXPECT_EQ(0, scope.device.CountCalls("Clear"));
    EXPECT_EQ(0, scope.device.CountCalls("ImmediateBegin"));

    // Honouring the viewport clears directly.
    caps.caps.clearHonoursViewport = true;
    // The viewport is still partial; the capability alone permits the direct clear.
    ClearRenderTarget(kGfxClearStencil, color, 0.5f, 3);
    EXPECT_EQ(1, scope.device.CountCalls("Clear"));
    caps.caps.clearHonoursViewport = false;
    scope.device.ClearCalls();

    ShaderDefinition clearShader;
    SubShader* sub = new SubShader();
    for (int i = 0; i < 8; ++i)
    {
        ShaderPass* pass = new ShaderPass();
        // Each pass carries its own index as stencil reference, so the second argument of
        // SetStencilState shows which pass was applied.
        pass->GetState().stencilReference = ShaderFloatValue(float(i));
        pass->PrepareStates(0, nullptr);
        sub->AddPass(pass);
    }
    clearShader.AddSubShader(sub);
    gClearShader = &clearShader;
    SetClearShaderSource(&ClearShaderSource);
    SetOrthoLoader(&RecordOrtho);
    // Wireframe is reported as on, so the clear has to switch it off for its quad and back on
    // afterwards.
    scope.device.SetAnswer(kRecordingGetWireframeOrdinal, true);
    // The matrices the clear reads before it changes them. The answers point into this local, so
    // it must live until the last clear.
    Matrix4x4f identity;
    identity.SetIdentity();
    for (int ordinal : {kRecordingGetWorldMatrixOrdinal, kRecordingGetViewMatrixOrdinal,
                        kRecordingGetProjectionMatrixOrdinal})
        scope.device.SetAnswer(ordinal, static_cast<const float*>(identity.GetPtr()));
    scope.device.ClearCalls();

    // Colour 1, stencil 4 and the extra bit 8 make 13; only the low three bits choose the pass, 13
    // & 7 = 5.
    ClearRenderTarget(kGfxClearColor | kGfxClearStencil | 8, color, 1.0f, 0);
    lines = scope.Lines();
    EXPECT_EQ(0, scope.device.CountCalls("Clear"));
    // Searching backwards from position 0 can match only at the start of a line, so this is a
    // prefix test. It returns the first match or -1, which is why the checks for presence compare
    // with 0.
    auto at = [&lines](const std::string& prefix) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0)
                return int(i);
        return -1;
    };
    EXPECT_LE(0, at("SetStencilState(null, 5)")) << "pass flags & 7 = 5";
    const int wireOff = at("SetWireframe(false)");
    const int begin = at("ImmediateBegin(2)");
    const int wireBack = at("SetWireframe(true)");
    // The clear pass is applied first, then wireframe goes off, the quad is drawn and wireframe
    // comes back.
    EXPECT_LT(at("SetStencilState"), wireOff);
    EXPECT_LT(wireOff, begin);
    EXPECT_LT(begin, wireBack);
    EXPECT_EQ("ImmediateSetColor(0.25, 0.5, 0.75, 1)", lines[begin + 1]);
    // The corners lie on the unit square the ortho loader sets up, and z = -100 matches the far
    // distance of 100 it is given.
    EXPECT_EQ("ImmediateAddVertex(0, 0, -100)", lines[begin + 2]);
    EXPECT_EQ("ImmediateAddVertex(1, 0, -100)", lines[begin + 5]);
    // The matrices are put back after drawing; the projection only after wireframe has been
    // restored.
    EXPECT_LT(wireBack, at("SetProjectionMatrix"));
    EXPECT_LE(0, at("SetWorldMatrix"));
    EXPECT_LE(0, at("SetViewMatrix"));
    ASSERT_EQ(1u, gOrthoCalls.size());
    EXPECT_EQ(std::make_pair(-1.0f, 100.0f), gOrthoCalls[0]);

    // A clear shader without exactly eight passes does nothing.
    sub->AddPass(new ShaderPass());
    scope.device.ClearCalls();
    ClearRenderTarget(kGfxClearColor, color, 1.0f, 0);
    EXPECT_EQ(0, scope.device.CountCalls("ImmediateBegin"));
    // clearShader is a local, so the hooks and the pointer to it are cleared before the test ends.
    SetClearShaderSource(nullptr);
    SetOrthoLoader(nullptr);
    gClearShader = nullptr;
}
} // namespace
