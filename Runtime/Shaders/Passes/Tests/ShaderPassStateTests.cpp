/*
 * Checks how a pass turns its state values, given as literals or as property references, into
 * blend, depth, raster and stencil descriptors, and how it caches the device objects made from
 * them. The first tests resolve descriptors directly and compare their fields. The later ones
 * follow the path to a draw: CollectPropertyReferences lists the properties the state depends on,
 * ComputeStateKey hashes their current values, and PrepareStates finds or creates the matching set
 * of objects and returns its index. The test device records the creation calls, so a needless
 * creation shows up as a wrong count.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Shaders/Passes/Tests/PassTestSupport.h"

namespace
{
using namespace PassTesting;

// One input for one state field. The value accessor returns a reference into the state it is
// given, so the test can assign through it. The resolved accessor converts the descriptor field to
// double, so integers, flags and floats share one comparison.
struct ValueRow
{
    const char* field;
    std::function<ShaderFloatValue&(ShaderPassState&)> value;
    std::function<double(const ShaderPassState&, const ShaderPropertySheet*)> resolved;
    float in;
    double out;
};

TEST(ShaderPassState, EveryDeviceStateValueResolvesTruncatesAndClamps)
{
    ScopedPassDevice scope;
    FastPropertyName property("_PassValue");
    // These helpers bind a pointer to a descriptor member and return a function that resolves the
    // descriptor and reads that member. Taking the pointer as auto lets one helper serve fields of
    // different types.
    auto blend = [](auto member) {
        return [member](const ShaderPassState& s, const ShaderPropertySheet* p) { return double(s.ResolveBlend(p).*member); };
    };
    auto depth = [](auto member) {
        return [member](const ShaderPassState& s, const ShaderPropertySheet* p) { return double(s.ResolveDepth(p).*member); };
    };
    auto raster = [](auto member) {
        return [member](const ShaderPassState& s, const ShaderPropertySheet* p) { return double(s.ResolveRaster(p).*member); };
    };
    auto stencil = [](auto member) {
        return [member](const ShaderPassState& s, const ShaderPropertySheet* p) { return double(s.ResolveStencil(p).*member); };
    };
    // Fractions are cut toward zero: 5.9 gives 5 and -1234.9 gives -1234. Values out of range stop
    // at the limit, so 12.7 gives 10 and -3 gives 0. Three fields follow other rules: alphaToMask
    // is a flag, so 0.25 counts as on and gives 1; slopeBias keeps its fraction; readMask keeps
    // the low eight bits, so 257 gives 1 and not 255.
    const std::vector<ValueRow> rows = {
        {"srcBlend", [](ShaderPassState& s) -> ShaderFloatValue& { return s.srcBlend; }, blend(&BlendStateDesc::srcBlend), 12.7f, 10},
        {"srcBlend", [](ShaderPassState& s) -> ShaderFloatValue& { return s.srcBlend; }, blend(&BlendStateDesc::srcBlend), -3.0f, 0},
        {"dstBlend", [](ShaderPassState& s) -> ShaderFloatValue& { return s.dstBlend; }, blend(&BlendStateDesc::dstBlend), 5.9f, 5},
        {"srcBlendAlpha", [](ShaderPassState& s) -> ShaderFloatValue& { return s.srcBlendAlpha; }, blend(&BlendStateDesc::srcBlendAlpha), 11.0f, 10},
        {"dstBlendAlpha", [](ShaderPassState& s) -> ShaderFloatValue& { return s.dstBlendAlpha; }, blend(&BlendStateDesc::dstBlendAlpha), 7.5f, 7},
        {"blendOp", [](ShaderPassState& s) -> ShaderFloatValue& { return s.blendOp; }, blend(&BlendStateDesc::blendOp), 25.0f, 20},
        {"blendOpAlpha", [](ShaderPassState& s) -> ShaderFloatValue& { return s.blendOpAlpha; }, blend(&BlendStateDesc::blendOpAlpha), 3.99f, 3},
        {"colorMask", [](ShaderPassState& s) -> ShaderFloatValue& { return s.colorMask; }, blend(&BlendStateDesc::renderTargetWriteMask), 16.0f, 15},
        {"alphaTest", [](ShaderPassState& s) -> ShaderFloatValue& { return s.alphaTest; }, blend(&BlendStateDesc::alphaTest), 9.0f, 8},
        {"alphaToMask", [](ShaderPassState& s) -> ShaderFloatValue& { return s.alphaToMask; }, blend(&BlendStateDesc::alphaToMask), 0.25f, 1},
        {"depthWrite", [](ShaderPassState& s) -> ShaderFloatValue& { return s.depthWrite; }, depth(&DepthStateDesc::depthWrite), 0.0f, 0},
        {"depthFunc", [](ShaderPassState& s) -> ShaderFloatValue& { return s.depthFunc; }, depth(&DepthStateDesc::depthFunc), -0.5f, 0},
        {"cullMode", [](ShaderPassState& s) -> ShaderFloatValue& { return s.cullMode; }, raster(&RasterStateDesc::cullMode), 2.7f, 2},
        {"depthBias", [](ShaderPassState& s) -> ShaderFloatValue& { return s.depthBias; }, raster(&RasterStateDesc::depthBias), -1234.9f, -1234},
        {"slopeBias", [](ShaderPassState& s) -> ShaderFloatValue& { return s.slopeScaledDepthBias; }, raster(&RasterStateDesc::slopeScaledDepthBias), -1.5f, -1.5},
        {"readMask", [](ShaderPassState& s) -> ShaderFloatValue& { return s.stencilReadMask; }, stencil(&StencilStateDesc::readMask), 257.0f, 1},
        {"writeMask", [](ShaderPassState& s) -> ShaderFloatValue& { return s.stencilWriteMask; }, stencil(&StencilStateDesc::writeMask), 15.9f, 15},
    };
    // Each row runs once as a literal and once as a property reference, because both routes must
    // end in the same number.
    for (bool viaProperty : {false, true})
    {
        for (const ValueRow& row : rows)
        {
            // A fresh state and sheet keep one row's setting from reaching the next. The reference
            // taken below points into this state, so assigning to it changes what the row
            // resolves.
            ShaderPassState state;
            ShaderPropertySheet sheet;
            ShaderFloatValue& value = row.value(state);
            if (viaProperty)
            {
                value = ShaderFloatValue::FromProperty(property.index);
                sheet.SetFloat(property, row.in);
            }
            else
                value = ShaderFloatValue(row.in);
            EXPECT_EQ(row.out, row.resolved(state, &sheet)) << row.field << " " << row.in << " " << viaProperty;
        }
    }

    // The stencil groups' comparisons clamp to 0-8 and their operations to 0-7.
    ShaderPassState state;
    // With cull mode 0 the general group goes to both faces, so the front fields checked below
    // come from it.
    state.cullMode = ShaderFloatValue(0.0f);
    // The fields stand in the order comparison, pass, fail, depth fail: 12 is held to 8, 9 to 7,
    // -2 to 0, and 6.5 is cut to 6.
    state.stencil[kStencilGroupGeneral] = {ShaderFloatValue(12.0f), ShaderFloatValue(9.0f), ShaderFloatValue(-2.0f),
                                           ShaderFloatValue(6.5f)};
    const StencilStateDesc desc = state.ResolveStencil(nullptr);
    EXPECT_TRUE(desc.stencilEnable);
    EXPECT_EQ(8, desc.stencilFuncFront);
    EXPECT_EQ(7, desc.stencilPassOpFront);
    EXPECT_EQ(0, desc.stencilFailOpFront);
    EXPECT_EQ(6, desc.stencilZFailOpFront);
}

// Zero is not the default everywhere: the stencil read mask starts at 255 and an unset face
// compares with 8, although the stencil itself is off.
TEST(ShaderPassState, NewPassStartsWithTheDescriptorDefaultsOfZeroValues)
{
    ShaderPassState state;
    const BlendStateDesc blend = state.ResolveBlend(nullptr);
    EXPECT_EQ(0, blend.srcBlend);
    EXPECT_EQ(0, blend.renderTargetWriteMask);
    const StencilStateDesc stencil = state.ResolveStencil(nullptr);
    EXPECT_FALSE(stencil.stencilEnable);
    EXPECT_EQ(255, stencil.readMask);
    EXPECT_EQ(8, stencil.stencilFuncBack);
    EXPECT_EQ(1.0f, state.fogEnd.val);
    EXPECT_EQ(1.0f, state.constantColor.w.val);
    EXPECT_EQ(0.0f, state.fogColor.w.val);
}

// The general group replaces a face's own group on the faces the cull mode draws. A face that is
// not drawn keeps its own group, or the defaults if it has none.
TEST(ShaderPassState, GeneralStencilGroupGoesToTheDrawnFaces)
{
    // The two groups differ in every field, so a resolved number tells which group it came from.
    const ShaderStencilGroup general{ShaderFloatValue(3.0f), ShaderFloatValue(2.0f), ShaderFloatValue(1.0f),
                                     ShaderFloatValue(5.0f)};
    const ShaderStencilGroup own{ShaderFloatValue(6.0f), ShaderFloatValue(4.0f), ShaderFloatValue(0.0f),
                                 ShaderFloatValue(0.0f)};
    struct Row
    {
        int cull;
        bool frontSet;
        bool backSet;
        int frontFunc; // 8 with keep ops when the face stays off
        int backFunc;
    };
    // Cull 2 sends the general group to the front, 1 to the back and 0 to both. In the second row
    // the back keeps its own 6; in the third the front's own 6 gives way to the general 3.
    const Row rows[] = {
        {2, false, false, 3, 8}, {2, false, true, 3, 6}, {2, true, false, 3, 8},
        {1, false, false, 8, 3}, {1, true, false, 6, 3}, {0, true, true, 3, 3},
    };
    for (const Row& row : rows)
    {
        ShaderPassState state;
        state.cullMode = ShaderFloatValue(float(row.cull));
        state.stencil[kStencilGroupGeneral] = general;
        if (row.frontSet)
            state.stencil[kStencilGroupFront] = own;
        if (row.backSet)
            state.stencil[kStencilGroupBack] = own;
        const StencilStateDesc desc = state.ResolveStencil(nullptr);
        EXPECT_TRUE(desc.stencilEnable);
        EXPECT_EQ(row.frontFunc, desc.stencilFuncFront) << row.cull << row.frontSet << row.backSet;
        EXPECT_EQ(row.backFunc, desc.stencilFuncBack) << row.cull << row.frontSet << row.backSet;
        // The comparison identifies the source: 3 is the general group with pass operation 2, 6 is
        // the face's own group with 4, and 8 is an unset face with 0.
        EXPECT_EQ(row.frontFunc == 3 ? 2 : row.frontFunc == 6 ? 4 : 0, desc.stencilPassOpFront);
        // Only the general group has a nonzero depth fail operation, so the own group and an unset
        // face share the expected 0.
        EXPECT_EQ(row.backFunc == 3 ? 5 : 0, desc.stencilZFailOpBack);
    }
    // A group naming a property counts as set even when the property holds the defaults.
    ShaderPassState state;
    state.stencil[kStencilGroupBack].pass = ShaderFloatValue::FromProperty(FastPropertyName("_StencilPass").index);
    EXPECT_TRUE(state.ResolveStencil(nullptr).stencilEnable);
    EXPECT_FALSE(ShaderPassState().ResolveStencil(nullptr).stencilEnable);
}

TEST(ShaderPassState, PropertyReferencesSkipBuiltinsAndMarkPerDrawKeys)
{
    ScopedPassDevice scope;
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    FastPropertyName src("_RefSrc"), dst("_RefDst"), cull("_RefCull");
    state.srcBlend = ShaderFloatValue::FromProperty(src.index);
    state.dstBlend = ShaderFloatValue::FromProperty(dst.index);
    state.srcBlendAlpha = ShaderFloatValue::FromProperty(src.index);
    // An index with the builtin bit must stay out of both lists.
    state.depthFunc = ShaderFloatValue::FromProperty(int(FastPropertyName::kBuiltinVectorBit | 5));
    state.stencil[kStencilGroupBack].depthFail = ShaderFloatValue::FromProperty(cull.index);
    // The alpha test reference is not part of the device state key, so its property must not be
    // listed either.
    state.alphaTestReference = ShaderFloatValue::FromProperty(FastPropertyName("_NotDeviceState").index);

    ShaderPropertySheet defaults;
    defaults.SetFloat(src, 1);
    defaults.SetFloat(dst, 0);
    defaults.SetFloat(cull, 2);
    // The list already holds dst, so collecting may append only src and cull, after 77 and without
    // reordering what was there.
    std::vector<int> shaderList = {dst.index, 77};
    pass->CollectPropertyReferences(&defaults, shaderList);
    EXPECT_EQ((std::vector<int>{src.index, dst.index, cull.index}), state.referencedProperties);
    EXPECT_EQ((std::vector<int>{dst.index, 77, src.index, cull.index}), shaderList);
    EXPECT_FALSE(state.needsPerDrawKey);

    ShaderPropertySheet partial;
    // Cull is left out of this sheet too, so src is the only referenced property it holds as a
    // float.
    partial.SetFloat(src, 1);
    partial.SetVector(dst, Vector4f(0, 0, 0, 0)); // not a float: the key must be made per draw
    pass->CollectPropertyReferences(&partial, shaderList);
    EXPECT_TRUE(state.needsPerDrawKey);
    EXPECT_EQ(4u, shaderList.size());
}

TEST(ShaderPassState, StateKeysAndOneSetOfStateObjectsPerKey)
{
    ScopedPassDevice scope;
    EXPECT_EQ(0u, ShaderPass::ComputeStateKey({}, nullptr));
    FastPropertyName a("_KeyA"), b("_KeyB");
    ShaderPropertySheet sheet;
    sheet.SetFloat(a, 1.5f);
    // The sheet has no value for b, so the key has to take it from the global properties.
    GetGlobalProperties()->SetFloat(b, -2.0f);
    // The key hashes the bytes of the resolved floats in list order, so the order of the
    // referenced properties is part of the key.
    const float values[2] = {1.5f, -2.0f};
    EXPECT_EQ(MurmurHash2A(values, sizeof(values), 0x9747B28C), ShaderPass::ComputeStateKey({a.index, b.index}, &sheet));

    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    state.srcBlend = ShaderFloatValue::FromProperty(a.index);
    std::vector<int> shaderList;
    pass->CollectPropertyReferences(&sheet, shaderList);
    const std::uint32_t key1 = ShaderPass::ComputeStateKey(state.referencedProperties, &sheet);
    // The result is the index of the set in the pass's cache: the repeated key finds set 0 again,
    // and changing the property to 5 adds set 1.
    EXPECT_EQ(0, pass->PrepareStates(key1, &sheet));
    EXPECT_EQ(0, pass->PrepareStates(key1, &sheet));
    sheet.SetFloat(a, 5.0f);
    const std::uint32_t key2 = ShaderPass::ComputeStateKey(state.referencedProperties, &sheet);
    EXPECT_NE(key1, key2);
    EXPECT_EQ(1, pass->PrepareStates(key2, &sheet));
    for (const char* name : {"CreateBlendState", "CreateDepthState", "CreateRasterState", "CreateStencilState"})
        EXPECT_EQ(2, scope.device.CountCalls(name)) << name;
    const std::vector<RecordedGfxCall> calls = scope.device.Calls();
    // Two sets of four objects make eight calls. This is an assertion that stops the test, because
    // the lines below index into the list.
    ASSERT_EQ(8u, calls.size());
    EXPECT_STREQ("CreateBlendState", calls[0].name);
    EXPECT_STREQ("CreateStencilState", calls[3].name);
}

TEST(ShaderPassState, DefinitionPreparesEveryNormalPass)
{
    ScopedPassDevice scope;
    ShaderDefinition definition;
    // Each subshader gets a normal and a grab pass, so the checks below show that preparing
    // reaches the second subshader and leaves its grab pass without state.
    for (int s = 0; s < 2; ++s)
    {
        SubShader* sub = new SubShader();
        sub->AddPass(new ShaderPass());
        sub->AddPass(new ShaderPass(ShaderPass::kGrabPass));
        definition.AddSubShader(sub);
    }
    definition.PrepareStates(0, nullptr);
    // Repeating the call must find the cached sets, which keeps the total at one blend state per
    // normal pass.
    definition.PrepareStates(0, nullptr);
    EXPECT_EQ(2, scope.device.CountCalls("CreateBlendState"));
    EXPECT_EQ(1u, definition.GetSubShader(1).GetPass(0)->FindState()->stateCache.size());
    EXPECT_EQ(nullptr, definition.GetSubShader(1).GetPass(1)->FindState());
}

// Ignores its input, so different values get the same key and only comparing the values themselves
// can tell them apart.
std::uint32_t CollidingHash(const void*, std::size_t, std::uint32_t)
{
    return 1234;
}

TEST(ShaderPassState, CollidingKeysNeverShareStateObjects)
{
    ScopedPassDevice scope;
    SetStateKeyHashForTests(&CollidingHash);
    FastPropertyName src("_CollideSrc");
    PassHandle pass;
    ShaderPassState& state = pass->GetState();
    state.srcBlend = ShaderFloatValue::FromProperty(src.index);
    std::vector<int> shaderList;
    pass->CollectPropertyReferences(nullptr, shaderList);

    ShaderPropertySheet one, five;
    one.SetFloat(src, 1.0f);
    five.SetFloat(src, 5.0f);
    const std::uint32_t keyOne = ShaderPass::ComputeStateKey(state.referencedProperties, &one);
    const std::uint32_t keyFive = ShaderPass::ComputeStateKey(state.referencedProperties, &five);
    EXPECT_EQ(keyOne, keyFive);
    // The indices go 0, 1, 0: an equal key is not enough for a match, and the first set must still
    // be found after the second one joins it under the same key.
    EXPECT_EQ(0, pass->PrepareStates(keyOne, &one));
    EXPECT_EQ(1, pass->PrepareStates(keyFive, &five));
    EXPECT_EQ(0, pass->PrepareStates(keyOne, &one));
    EXPECT_EQ(2, scope.device.CountCalls("CreateBlendState"));
    ASSERT_EQ(2u, scope.device.blendDescs.size());
    EXPECT_EQ(1, scope.device.blendDescs[0].srcBlend);
    EXPECT_EQ(5, scope.device.blendDescs[1].srcBlend);
    SetStateKeyHashForTests(nullptr);
}
} // namespace
