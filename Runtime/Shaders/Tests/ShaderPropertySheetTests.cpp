/*
 * Covers the property sheet that stores shader values for a material, and the texture environments
 * it owns. Arrays share one float buffer, and a texture slot links an environment with its _ST and
 * _TexelSize vectors. The static Resolve functions look a name up in the device's built-ins, the
 * given sheet, the global sheet and last a default, and report which source answered. The global
 * sheet and the built-ins are shared state, so tests that use them create a ScopedShaderProperties
 * before their own sheet.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Tests/PropertyTestFixtures.h"

using PropertyTesting::ScopedShaderProperties;

namespace
{
Vector4f VectorOf(const float* v)
{
    return Vector4f(v[0], v[1], v[2], v[3]);
}

void ExpectVector(const Vector4f& actual, float x, float y, float z, float w)
{
    EXPECT_FLOAT_EQ(actual.x, x);
    EXPECT_FLOAT_EQ(actual.y, y);
    EXPECT_FLOAT_EQ(actual.z, z);
    EXPECT_FLOAT_EQ(actual.w, w);
}

TEST(ShaderPropertySheet, ArrayGrowsAtTheEndAndShrinksInPlace)
{
    ShaderPropertySheet sheet;
    FastPropertyName name("_Bones");
    float values[20];
    for (int i = 0; i < 20; ++i)
        values[i] = float(i);
    sheet.SetArray(FastPropertyName("_Other"), 2, values);
    sheet.SetArray(name, 16, values);
    EXPECT_EQ(sheet.GetArrays().at(name).first, 2u);
    // The array has outgrown its 16 floats, so it gets a new block at the end: offset 2 + 16 = 18,
    // buffer size 18 + 20 = 38. The old block stays behind as a gap.
    sheet.SetArray(name, 20, values);
    EXPECT_EQ(sheet.GetArrays().at(name).first, 18u);
    EXPECT_EQ(sheet.GetValueBuffer().size(), 38u);
    float four[4] = {7, 8, 9, 10};
    // A smaller count reuses the block at 18 and leaves the buffer at 38 floats.
    sheet.SetArray(name, 4, four);
    int count = 0;
    const float* stored = sheet.GetArray(name, count);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(stored, sheet.GetValueBuffer().data() + 18);
    EXPECT_EQ(stored[3], 10.0f);
    EXPECT_EQ(sheet.GetValueBuffer().size(), 38u);
}

TEST(ShaderPropertySheet, RepeatedGrowthReclaimsAbandonedFloats)
{
    ShaderPropertySheet sheet;
    FastPropertyName grown("_Grown"), kept("_Kept");
    std::vector<float> values(400);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = float(i);
    const float keptValues[3] = {-1.0f, -2.0f, -3.0f};
    sheet.SetArray(kept, 3, keptValues);
    // Each step outgrows the last block, so without reclaiming the buffer would reach 3 + 1 + 2 +
    // ... + 400 = 80203 floats. The bound allows some gaps to build up, but at count 400 it is 2 *
    // 403 = 806.
    for (int count = 1; count <= 400; ++count)
    {
        sheet.SetArray(grown, count, values.data());
        const std::size_t live = std::size_t(count) + 3;
        ASSERT_LE(sheet.GetValueBuffer().size(), 2 * live) << count;
    }
    // Both entries keep their values and counts at their new places.
    int count = 0;
    const float* stored = sheet.GetArray(grown, count);
    ASSERT_EQ(count, 400);
    EXPECT_EQ(std::memcmp(stored, values.data(), sizeof(float) * 400), 0);
    // Reclaiming moves blocks, so the offset in the entry must follow. A pointer taken from
    // GetArray before a growing SetArray may no longer hold.
    EXPECT_EQ(stored, sheet.GetValueBuffer().data() + sheet.GetArrays().at(grown).first);
    stored = sheet.GetArray(kept, count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(stored[0], -1.0f);
    EXPECT_EQ(stored[2], -3.0f);
    // A copy keeps the bookkeeping: growing it reclaims too.
    ShaderPropertySheet copy(sheet);
    // Live floats are now 401 + 3 = 404, so the limit is 808.
    copy.SetArray(grown, 401, std::vector<float>(401, 5.0f).data());
    EXPECT_LE(copy.GetValueBuffer().size(), 2u * (401 + 3));
    EXPECT_EQ(copy.GetArray(kept, count)[1], -2.0f);
}

TEST(ShaderPropertySheet, MemorySizeGrowsPerEntryAndByArrayFloats)
{
    ShaderPropertySheet sheet;
    std::size_t size = sheet.GetMemorySize();
    // Returns how much the size grew since the last measurement and moves the baseline on. A
    // change made outside it would be counted in the next result.
    auto grownBy = [&](auto&& change) {
        change();
        const std::size_t now = sheet.GetMemorySize();
        const std::size_t delta = now - size;
        size = now;
        return delta;
    };
    const float floats[20] = {};
    struct Kind
    {
        const char* label;
        std::function<void(const char*)> add;
    };
    const Kind kinds[] = {
        {"float", [&](const char* n) { sheet.SetFloat(FastPropertyName(n), 1.0f); }},
        {"vector", [&](const char* n) { sheet.SetVector(FastPropertyName(n), Vector4f(1, 2, 3, 4)); }},
        {"colour", [&](const char* n) { sheet.AddColorProperty(FastPropertyName(n)); }},
        {"buffer", [&](const char* n) { sheet.SetBuffer(FastPropertyName(n), 7); }},
        {"array of 4", [&](const char* n) { sheet.SetArray(FastPropertyName(n), 4, floats); }},
    };
    for (const Kind& kind : kinds)
    {
        const std::size_t first = grownBy([&] { kind.add((std::string("_M1_") + kind.label).c_str()); });
        const std::size_t second = grownBy([&] { kind.add((std::string("_M2_") + kind.label).c_str()); });
        EXPECT_GT(first, 0u) << kind.label;
        EXPECT_EQ(first, second) << kind.label; // one entry each
        // Setting the same name again overwrites its entry, so the size stays put.
        EXPECT_EQ(0u, grownBy([&] { kind.add((std::string("_M2_") + kind.label).c_str()); })) << kind.label;
    }
    // An array of 20 floats costs 16 floats more than one of 4.
    const std::size_t four = grownBy([&] { sheet.SetArray(FastPropertyName("_M3_a"), 4, floats); });
    const std::size_t twenty = grownBy([&] { sheet.SetArray(FastPropertyName("_M3_b"), 20, floats); });
    EXPECT_EQ(twenty - four, 16 * sizeof(float));
}

struct BufferResolveCase
{
    const char* label;
    const char* name;
    std::uint32_t inSheet;
    std::uint32_t inGlobal;
    PropertySource source;
    std::uint32_t expected;
};

TEST(ShaderPropertySheet, ResolveBufferBySource)
{
    // A sheet entry holding 0 is reported as missing, the same as no entry at all.
    const BufferResolveCase rows[] = {
        {"sheet", "_BufA", 5, 6, kPropertySourceSheet, 5},
        {"global", "_BufB", 0, 6, kPropertySourceGlobal, 6},
        {"sheet holds 0", "_BufC", 0, 0, kPropertySourceMissing, 0},
        {"no property", nullptr, 5, 6, kPropertySourceNoProperty, 0},
        {"missing", "_BufD", 0, 0, kPropertySourceMissing, 0},
    };
    for (const BufferResolveCase& row : rows)
    {
        ScopedShaderProperties scope;
        ShaderPropertySheet sheet;
        FastPropertyName name;
        if (row.name != nullptr)
            name.Init(row.name);
        // In the row without a name both values are stored under the uninitialised name, and the
        // lookup must still ignore them.
        if (row.inSheet != 0 || std::string(row.label) == "sheet holds 0")
            sheet.SetBuffer(name, row.inSheet);
        if (row.inGlobal != 0)
            GetGlobalProperties()->SetBuffer(name, row.inGlobal);
        PropertySource source = kPropertySourceSheet;
        EXPECT_EQ(row.expected, ShaderPropertySheet::ResolveBuffer(&sheet, name, source)) << row.label;
        EXPECT_EQ(row.source, source) << row.label;
    }
    ScopedShaderProperties scope;
    PropertySource source = kPropertySourceSheet;
    GetGlobalProperties()->SetBuffer(FastPropertyName("_BufE"), 9);
    // A null sheet is allowed; the lookup goes on to the global sheet.
    EXPECT_EQ(9u, ShaderPropertySheet::ResolveBuffer(nullptr, FastPropertyName("_BufE"), source));
    EXPECT_EQ(kPropertySourceGlobal, source);
}

TEST(ShaderPropertySheet, LerpTreatsMissingValuesAsZero)
{
    ShaderPropertySheet from, to, result;
    FastPropertyName f("_Glossiness"), v("_Color");
    from.SetFloat(f, 4.0f);
    from.SetVector(v, Vector4f(4, 8, 0, 1));
    to.SetVector(v, Vector4f(0, 0, 4, 1));
    // The float is missing in the second sheet: 4 * 0.75 + 0 * 0.25 = 3. The vector is mixed per
    // component, for example z = 0 * 0.75 + 4 * 0.25 = 1.
    result.Lerp(from, to, 0.25f);
    EXPECT_FLOAT_EQ(result.GetFloat(f), 3.0f);
    ExpectVector(result.GetVector(v), 3, 6, 1, 1);
}

TEST(ShaderPropertySheet, VectorComponentOfAbsentVectorStartsFromZero)
{
    ShaderPropertySheet sheet;
    FastPropertyName name("_Tint");
    sheet.SetVectorComponent(name, 2, 5.0f);
    ExpectVector(sheet.GetVector(name), 0, 0, 5, 0);
    EXPECT_TRUE(sheet.HasProperty(name));
    // AddColorProperty marks the name without giving it a value, so the name does not count as
    // present.
    sheet.AddColorProperty(FastPropertyName("_OnlyColour"));
    EXPECT_FALSE(sheet.HasProperty(FastPropertyName("_OnlyColour")));
}

TEST(ShaderPropertySheet, ScaleNearOneKeepsIdentityAndStFollowsUVScale)
{
    Texture texture;
    texture.id = 20;
    texture.uvScaleX = 0.5f;
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    FastPropertyName name("_MainTex");
    sheet.SetTexture(name, &texture);
    // A scale this close to 1 counts as 1, so the environment still reports identity.
    sheet.SetTextureScale(name, 1.0000005f, 1.0f);
    EXPECT_TRUE(sheet.FindTexEnv(name)->IsIdentity());
    sheet.SetTextureOffset(name, 0.25f, 0.0f);
    sheet.SetTextureScale(name, 2.0f, 1.0f);
    EXPECT_FALSE(sheet.FindTexEnv(name)->IsIdentity());
    // The _ST scale is the set scale times the texture's UV scale, 2 * 0.5 = 1, while the offset
    // goes in unscaled. The environment's own matrix below keeps the plain scale of 2.
    ExpectVector(sheet.GetVector(FastPropertyName("_MainTex_ST")), 1.0f, 1.0f, 0.25f, 0.0f);
    EXPECT_EQ(sheet.FindTexEnv(name)->GetMatrix()[0], 2.0f);
    EXPECT_EQ(sheet.FindTexEnv(name)->GetMatrix()[12], 0.25f);
}

TEST(ShaderPropertySheet, DimensionMismatchBindsAndReportsBothMessages)
{
    Texture texture;
    texture.id = 21;
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    FastPropertyName name("_Cube");
    TexEnvSlots slots;
    // Handed over to the sheet by AddTexEnv, so the test does not delete it.
    slots.texEnv = new TexEnv("", "", kTexEnvDimCube, 0);
    sheet.AddTexEnv(name, slots, nullptr);
    // Capturing starts right before the assignment, so the count of 2 covers that call alone.
    LogCapture log;
    TexEnv* env = sheet.SetTexture(name, &texture);
    // The mismatch is reported but does not block the call: the texture is bound all the same.
    EXPECT_EQ(env->GetEffectiveTexture(), 21u);
    ASSERT_EQ(log.Count(), 2u);
    EXPECT_EQ(log.Texts()[0].find("Error assigning 2D texture to cubemap texture property: Dimensions must match"),
              0u);
    EXPECT_EQ(
        log.Texts()[1].find("Error assigning 2D texture to cubemap texture property '_Cube': Dimensions must match"),
        0u);
}

TEST(ShaderPropertySheet, NullTextureTakesFallbackAndUnitTexelSize)
{
    Texture white;
    white.id = 30;
    Texture custom;
    custom.id = 31;
    ScopedShaderProperties scope;
    // "white" is a built-in environment name: its fallback is the device's environment.
    scope.builtins.texEnvs[0].SetTexture(white.id, 2, &white, nullptr);
    GetGlobalProperties()->SetTexture(FastPropertyName("_CustomDefault"), &custom);

    ShaderPropertySheet sheet;
    struct Case
    {
        const char* label;
        const char* fallback;
        TextureID expected;
    } cases[] = {{"BuiltinFallback", "white", 30}, {"GlobalFallback", "_CustomDefault", 31}, {"NoFallback", "", 0}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.label);
        FastPropertyName name((std::string("_Tex") + row.label).c_str());
        TexEnvSlots slots;
        slots.texEnv = new TexEnv(row.fallback, "", kTexEnvDim2D, 0);
        sheet.AddTexEnv(name, slots, nullptr);
        // A null texture leaves nothing assigned, but the environment still offers its fallback:
        // the built-in one for white, or the texture stored under _CustomDefault in the global
        // sheet.
        TexEnv* env = sheet.SetTexture(name, nullptr);
        EXPECT_EQ(env->GetEffectiveTexture(), row.expected);
        EXPECT_EQ(env->GetAssignedTexture(), 0u);
        // Without an assigned texture the slot's texel size is all ones, even where the fallback
        // supplies a texture.
        ExpectVector(*sheet.FindTexEnvSlots(name)->texelSize, 1, 1, 1, 1);
    }
}

TEST(ShaderPropertySheet, BuiltinSuffixNamesLiveInTheDevice)
{
    Texture texture;
    texture.id = 40;
    texture.width = 256;
    texture.height = 128;
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    sheet.SetTexture(FastPropertyName("white"), &texture);
    int index = -1;
    // white_TexelSize is itself a built-in name, so its value (1/256, 1/128, 256, 128) goes to the
    // device. white_ST is not, so it lands in the sheet.
    ASSERT_TRUE(FindBuiltinVectorParam("white_TexelSize", &index));
    ExpectVector(VectorOf(scope.builtins.vectors[index]), 1.0f / 256, 1.0f / 128, 256, 128);
    EXPECT_FALSE(sheet.GetVectors().count(FastPropertyName("white_TexelSize")));
    EXPECT_TRUE(sheet.GetVectors().count(FastPropertyName("white_ST")));
}

TEST(ShaderPropertySheet, CopyOwnsItsEnvironmentsAndVectors)
{
    Texture texture;
    texture.id = 50;
    ScopedShaderProperties scope;
    ShaderPropertySheet* source = new ShaderPropertySheet();
    FastPropertyName name("_MainTex");
    source->SetTexture(name, &texture);
    source->SetTextureOffset(name, 0.5f, 0.25f);
    ShaderPropertySheet* copy = new ShaderPropertySheet(*source);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(copy->GetOwner(), nullptr);
    const TexEnvSlots* slots = copy->FindTexEnvSlots(name);
    ASSERT_NE(slots, nullptr);
    EXPECT_NE(slots->texEnv, source->FindTexEnv(name));
    EXPECT_EQ(slots->texEnv->GetOwner(), copy);
    // The slot points straight into a sheet's vector map. In a copy it must point into the copy's
    // own map, or it would dangle once the source is released below.
    EXPECT_EQ(slots->st, &copy->GetVectors().at(FastPropertyName("_MainTex_ST")));
    ExpectVector(*slots->st, 1, 1, 0.5f, 0.25f);
    EXPECT_EQ(texture.users.size(), 2u);
    source->Release();
    EXPECT_EQ(texture.users.size(), 1u);
    EXPECT_EQ(texture.users[0], slots->texEnv);
    // An environment remembers its place in the texture's user list. With the source's entry gone,
    // the copy's is the only one left, so its index must be 0.
    EXPECT_EQ(slots->texEnv->GetUserIndex(), 0);
    copy->Release();
    EXPECT_TRUE(texture.users.empty());
}

TEST(ShaderPropertySheet, MipBiasFromTheTextureFlagsTheOwnerMaterial)
{
    static Material* sChanged = nullptr;
    Texture texture;
    texture.id = 60;
    ScopedShaderProperties scope;
    SetMaterialPropertiesChangedCallback([](Material* material) { sChanged = material; });
    ShaderPropertySheet sheet;
    // The address only serves as a value to compare; the callback stores it and does not read
    // through it.
    Material* owner = reinterpret_cast<Material*>(&sheet);
    sheet.SetOwner(owner);
    TexEnv* env = sheet.SetTexture(FastPropertyName("_MainTex"), &texture);
    texture.mipBias = -0.5f;
    // The change travels from the texture to the environment registered with it, on to the sheet's
    // owner, and ends in the callback.
    texture.NotifyMipBiasChanged();
    EXPECT_EQ(env->GetMipBias(), -0.5f);
    EXPECT_EQ(sChanged, owner);
    // The callback is global, so it is removed before later tests run.
    SetMaterialPropertiesChangedCallback(nullptr);
}

struct ResolveCase
{
    const char* label;
    const char* name;
    bool inSheet;
    bool inGlobal;
    PropertySource source;
    float expected;
};

class ShaderPropertyResolve : public testing::TestWithParam<ResolveCase>
{
};

TEST_P(ShaderPropertyResolve, VectorAndFloatComeFromTheirSource)
{
    const ResolveCase& row = GetParam();
    ScopedShaderProperties scope;
    // Slot 0 belongs to morvo_LightColor0. A float lookup of a built-in vector reads its first
    // component, so both lookups expect 9.
    scope.builtins.vectors[0][0] = 9.0f;
    ShaderPropertySheet sheet;
    FastPropertyName name;
    if (row.name != nullptr)
        name.Init(row.name);
    if (row.inSheet)
        sheet.SetVector(name, Vector4f(1, 1, 1, 1));
    if (row.inGlobal)
        GetGlobalProperties()->SetVector(name, Vector4f(2, 2, 2, 2));
    if (row.inSheet)
        sheet.SetFloat(name, 1.0f);
    if (row.inGlobal)
        GetGlobalProperties()->SetFloat(name, 2.0f);
    PropertySource source;
    const Vector4f* vector = ShaderPropertySheet::ResolveVector(&sheet, name, source);
    EXPECT_EQ(source, row.source);
    // The pointer is read in every row, so a failed lookup must still return one, with zero behind
    // it.
    EXPECT_EQ(vector->x, row.expected);
    const float* value = ShaderPropertySheet::ResolveFloat(&sheet, name, source);
    EXPECT_EQ(source, row.source);
    EXPECT_EQ(*value, row.expected);
}

// The Builtin row fills the sheet and the global sheet too, and the Sheet row fills the global
// one, so together they fix the order of precedence.
INSTANTIATE_TEST_SUITE_P(
    Sources, ShaderPropertyResolve,
    testing::Values(ResolveCase{"NoProperty", nullptr, false, false, kPropertySourceNoProperty, 0.0f},
                    ResolveCase{"Builtin", "morvo_LightColor0", true, true, kPropertySourceBuiltin, 9.0f},
                    ResolveCase{"Sheet", "_A", true, true, kPropertySourceSheet, 1.0f},
                    ResolveCase{"Global", "_B", false, true, kPropertySourceGlobal, 2.0f},
                    ResolveCase{"Missing", "_C", false, false, kPropertySourceMissing, 0.0f}),
    [](const testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.label); });

TEST(ShaderPropertySheet, MatrixNeedsEnoughFloats)
{
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    FastPropertyName name("_Matrix");
    float twelve[12] = {5};
    sheet.SetArray(name, 12, twelve);
    int count = 0;
    PropertySource source;
    // Twelve floats cannot fill the 16 asked for, so the entry counts as missing, and a default
    // starting with 1 comes back with count 16. The request for 8 below succeeds and reports 8,
    // not the 12 stored.
    const float* values = ShaderPropertySheet::ResolveMatrix(&sheet, name, 16, count, source);
    EXPECT_EQ(source, kPropertySourceMissing);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(values[0], 1.0f);
    values = ShaderPropertySheet::ResolveMatrix(&sheet, name, 8, count, source);
    EXPECT_EQ(source, kPropertySourceSheet);
    EXPECT_EQ(count, 8);
    EXPECT_EQ(values[0], 5.0f);
    scope.builtins.matrices[1].SetIdentity();
    scope.builtins.matrices[1][12] = 3.0f;
    values = ShaderPropertySheet::ResolveMatrix(&sheet, FastPropertyName("glstate_matrix_projection"), 16, count,
                                                source);
    EXPECT_EQ(source, kPropertySourceBuiltin);
    EXPECT_EQ(values[12], 3.0f);
}

TEST(ShaderPropertySheet, TexEnvFallsBackThroughGlobalThenSharedDefault)
{
    Texture flat;
    flat.id = 70;
    ScopedShaderProperties scope;
    GetGlobalProperties()->SetTexture(FastPropertyName("_FlatDefault"), &flat);
    ShaderPropertySheet sheet;
    FastPropertyName name("_Detail");
    TexEnvSlots slots;
    slots.texEnv = new TexEnv("_FlatDefault", "", kTexEnvDimAny, 0);
    sheet.AddTexEnv(name, slots, nullptr);
    TexEnv* globalEnv = GetGlobalProperties()->FindTexEnv(FastPropertyName("_FlatDefault"));
    // The sheet's environment has no texture of its own, so the lookup follows its fallback name
    // to the global environment, which holds a 2D texture. Dimensions 2 and 5 accept it; 4 does
    // not and gets the shared default for 4.
    struct Case
    {
        int dimension;
        PropertySource source;
        TexEnv* env;
    } cases[] = {{2, kPropertySourceGlobal, globalEnv},
                 {5, kPropertySourceGlobal, globalEnv},
                 {4, kPropertySourceMissing, GetSharedDefaultTexEnv(4)}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.dimension);
        PropertySource source;
        EXPECT_EQ(ShaderPropertySheet::ResolveTexEnv(&sheet, name, row.dimension, source), row.env);
        EXPECT_EQ(source, row.source);
    }
    PropertySource source;
    EXPECT_EQ(ShaderPropertySheet::ResolveTexEnv(&sheet, FastPropertyName("black"), 2, source),
              &scope.builtins.texEnvs[1]);
    EXPECT_EQ(source, kPropertySourceBuiltin);
    EXPECT_EQ(GetSharedDefaultTexEnv(4)->GetDeclaredDimension(), 4);
}

TEST(TexEnv, PrepareDataBindsDefaultTextureAndScalesRows)
{
    ScopedShaderProperties scope;
    TexEnv env("", "", kTexEnvDimCube, 3);
    env.SetDimensions(0, kTexEnvDimCube);
    TexEnvData data;
    env.PrepareData(7, FastPropertyName(), nullptr, data);
    EXPECT_EQ(data.texture, 1004u);
    EXPECT_EQ(data.name, 7);
    // The low bits hold the bound dimension 2 and the tex gen 3 is shifted up by 4: 2 + 48 = 50,
    // plus the identity bit.
    EXPECT_EQ(data.flags, 2u | (3u << 4) | TexEnvData::kIdentityMatrixBit);
    EXPECT_EQ(env.GetBoundDimension(), 2);

    env.SetUVScale(0.5f, 2.0f);
    env.SetOffset(1.0f, 0.0f);
    env.PrepareData(7, FastPropertyName(), nullptr, data);
    EXPECT_EQ(data.flags & TexEnvData::kIdentityMatrixBit, 0u);
    EXPECT_EQ(data.matrix[0], 0.5f);
    EXPECT_EQ(data.matrix[5], 2.0f);
    // Unlike in the _ST vector, the UV scale applies to the offset here: 1.0 * 0.5 = 0.5.
    EXPECT_EQ(data.matrix[12], 0.5f);
    EXPECT_EQ(data.matrix[13], 0.0f);
}

TEST(TexEnv, PrepareDataReadsANamedMatrixFromTheSheet)
{
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix[12] = 4.0f;
    sheet.SetArray(FastPropertyName("_TexMatrix"), 16, matrix.GetPtr());
    TexEnv env("", "_TexMatrix", kTexEnvDim2D, 0);
    // Naming a matrix rules out identity before any sheet has supplied its values.
    EXPECT_FALSE(env.IsIdentity());
    TexEnvData data;
    env.PrepareData(1, FastPropertyName(), &sheet, data);
    EXPECT_EQ(data.matrix[12], 4.0f);
    EXPECT_EQ(data.flags & TexEnvData::kIdentityMatrixBit, 0u);
}

TEST(TexEnv, TexelSizeIsPublishedToTheSlotAndTheDevice)
{
    Texture texture;
    texture.id = 80;
    texture.width = 256;
    texture.height = 128;
    ScopedShaderProperties scope;
    TexEnv env;
    Vector4f out(9, 9, 9, 9);
    // With a null texture the caller's vector keeps its nines, while the device slot reads zero.
    TexEnv::SetTextureAndTexelSize(env, nullptr, &out, 85);
    ExpectVector(out, 9, 9, 9, 9);
    ExpectVector(VectorOf(scope.builtins.vectors[85]), 0, 0, 0, 0);
    TexEnv::SetTextureAndTexelSize(env, &texture, &out, 85);
    // For 256 by 128 texels, 1/256 = 0.00390625 and 1/128 = 0.0078125; the vector and device slot
    // 85 get the same values.
    ExpectVector(out, 0.00390625f, 0.0078125f, 256, 128);
    ExpectVector(VectorOf(scope.builtins.vectors[85]), 0.00390625f, 0.0078125f, 256, 128);
    EXPECT_EQ(env.GetEffectiveTexture(), 80u);
    EXPECT_EQ(texture.users.size(), 1u);
}

TEST(TexEnv, DimensionAndTexGenLookup)
{
    ScopedShaderProperties scope;
    ShaderPropertySheet sheet;
    // Entry 2 is the built-in red. The sheet below gets its own red with other settings, which
    // must lose against it.
    scope.builtins.texEnvs[2].SetDimensions(3, 3);
    scope.builtins.texEnvs[2].SetTexGen(4);
    TexEnvSlots slots;
    slots.texEnv = new TexEnv("", "", kTexEnvDim2D, 1);
    sheet.AddTexEnv(FastPropertyName("red"), slots, nullptr);
    TexEnvSlots own;
    own.texEnv = new TexEnv("", "", kTexEnvDimCube, 5);
    sheet.AddTexEnv(FastPropertyName("_Env"), own, nullptr);
    struct Case
    {
        const char* label;
        int id;
        int dimension;
        int texGen;
    } cases[] = {{"BuiltinWinsOverSheet", FastPropertyName("red").index, 3, 4},
                 {"Sheet", FastPropertyName("_Env").index, 4, 5},
                 {"Unknown", FastPropertyName("_Nowhere").index, -1, -1},
                 {"NoProperty", -1, -1, -1}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.label);
        // Both start at 0, so the -1 expected for an unknown name or id must have been written by
        // the call.
        int dimension = 0, texGen = 0;
        GetTexEnvDimensionAndTexGen(&sheet, row.id, dimension, texGen);
        EXPECT_EQ(dimension, row.dimension);
        EXPECT_EQ(texGen, row.texGen);
    }
}
} // namespace
