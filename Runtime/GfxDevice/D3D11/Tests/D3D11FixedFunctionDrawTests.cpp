/*
 * Checks how the D3D11 device draws with and without shader programs, by reading back what a
 * recorder captured. The tests set device state (matrices, lights, materials, texture units), call
 * PrepareForDraw or draw in immediate mode, then compare recorded calls, constant buffer bytes and
 * the fixed-function state key with expected values. That key selects a cached vertex and pixel
 * shader pair, so several tests count shader creations to tell a cache hit from a miss. The last
 * test binds real programs instead and follows built-in values and a material property block into
 * a buffer of their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Textures/TextureFormat.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
struct FixedFunctionFixture : D3D11DeviceFixture
{
    FixedFunctionFixture() { Make(); }
    // The floats of a recorded constant buffer from a byte offset.
    std::vector<float> Floats(const char* name, int size, int offset, int count) const
    {
        // Buffers are found by debug name, built from the property index of the name and the byte
        // size, so a wrong size finds nothing.
        const RecordedD3DObject* buffer =
            recorder.FindByName("ConstantBuffer-" + std::to_string(FastPropertyName(name).index) + "-" + std::to_string(size));
        // The -99 filler stays in place when the buffer is missing or too short, so a comparison
        // with expected values fails instead of reading out of bounds.
        std::vector<float> values(std::size_t(count), -99.0f);
        if (buffer != nullptr && buffer->bytes.size() >= std::size_t(offset + 4 * count))
            std::memcpy(values.data(), buffer->bytes.data() + offset, std::size_t(4 * count));
        return values;
    }
    // Offsets are in bytes and a register holds four floats, so register n starts at 16 * n;
    // register 46, for example, is at byte 736.
    std::vector<float> Vertex(int offset, int count = 4) const
    {
        return Floats(kFixedFunctionVertexBufferName, kFixedFunctionVertexBufferSize, offset, count);
    }
    // Gives the text of the latest recorded call of that name, or "none" if there was none, so
    // callers can search it without checking for an empty list.
    std::string ShaderSetLast(const char* call) const
    {
        const std::vector<std::string> calls = recorder.CallsNamed(call);
        return calls.empty() ? "none" : calls.back();
    }
    // One textured fixed-function unit (the texture itself is not known to the device).
    void OneTexturedUnit()
    {
        ShaderLabTextureStages stage;
        stage.colorCombiner = stage.alphaCombiner = 0x01000100u | 1u << 16;
        TextureCombinersHandle combiners = device->CreateTextureCombiners(1, &stage, nullptr, false, false);
        TexEnvData binding;
        std::memset(static_cast<void*>(&binding), 0, sizeof(binding));
        binding.flags = TexEnvData::kIdentityMatrixBit | kTexDim2D;
        // The alpha of 0.4 is looked for later among the built-in vectors, which shows that the
        // unit's colour was passed on.
        const float colors[1][4] = {{0.1f, 0.2f, 0.3f, 0.4f}};
        device->SetTextureCombinersThreadable(combiners, &binding, colors);
        // The handle can go at once: what SetTextureCombinersThreadable put into the device state
        // stays in force for later draws.
        device->DeleteTextureCombiners(combiners);
    }
};

// Matrices are stored by column, so column c is the four floats from index 4 * c. A translation
// written with Get(0, 3) is therefore the first float of column 3.
std::vector<float> Column(const Matrix4x4f& m, int column)
{
    return std::vector<float>(m.GetPtr() + 4 * column, m.GetPtr() + 4 * column + 4);
}
} // namespace

// Follows one lit draw from device state to constant buffer, then uses the creation count to show
// that a repeated key reuses its shader pair.
TEST_F(FixedFunctionFixture, PassesWithoutProgramsDrawWithACachedPairAndItsValues)
{
    ASSERT_NE(device, nullptr);
    Matrix4x4f view, world, projection;
    view.SetIdentity();
    view.Get(0, 3) = 5.0f;
    world.SetIdentity();
    world.Get(1, 3) = 2.0f;
    projection.SetIdentity();
    device->SetViewMatrix(view.GetPtr());
    device->SetWorldMatrix(world.GetPtr());
    device->SetProjectionMatrix(projection);
    // The arguments are lighting, specular and the colour material mode; they become part of the
    // key that selects the shader pair.
    device->SetFFLighting(true, true, 0);
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 0.0f}, diffuse[4] = {0.4f, 0.5f, 0.6f, 0.25f},
                specular[4] = {0.7f, 0.8f, 0.9f, 0.0f}, emission[4] = {0.0f, 0.1f, 0.0f, 0.0f};
    device->SetMaterial(ambient, diffuse, specular, emission, 0.5f);
    const float color[4] = {1.0f, 0.5f, 0.25f, 1.0f}, sceneAmbient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    device->SetColor(color);
    device->SetAmbient(sceneAmbient);
    // Sets the light count to 1 and clears the lights from index 1 up, leaving slot 0 for the
    // SetLight call below.
    device->DisableLights(1);
    GfxVertexLight light = {};
    // A red of 3 lies above the usual colour range and is expected back unchanged at byte 160, so
    // light colours are not clamped.
    light.color[0] = 3.0f, light.color[3] = 1.0f;
    // With the view only translating, this direction is merely negated: z -1 is stored as z 1 at
    // byte 288.
    light.position[2] = -1.0f;
    light.type = 1;
    device->SetLight(0, light);

    device->PrepareForDraw();
    ASSERT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 1u);
    // Kept to the end of the test, where its id shows that the first pair was bound again.
    const RecordedD3DObject* lit = recorder.ObjectsOfKind("VertexShader").back();
    EXPECT_EQ(lit->debugName.rfind("FixedFunctionVS-", 0), 0u);
    EXPECT_NE(ShaderSetLast("VSSetShader").find("#" + std::to_string(lit->id)), std::string::npos);
    EXPECT_NE(ShaderSetLast("PSSetShader"), "PSSetShader null [] 0");
    EXPECT_NE(device->GetCurrentInputSignature(), nullptr);
    EXPECT_EQ(recorder.CallsNamed("VSSetConstantBuffers").size(), 1u);

    // Clip space: depth from -1..1 to 0..1, the world and view translations in the last column.
    EXPECT_EQ(Vertex(48), (std::vector<float>{5.0f, 2.0f, 0.5f, 1.0f}));
    // Column 2 carries the scale half of the depth remap z' = z/2 + w/2: with w 1, z -1 becomes 0
    // and z 1 becomes 1. The 0.5 in the last column above is the offset half.
    EXPECT_EQ(Vertex(32), (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f}));
    // The model-view matrix starts at byte 64 and has no depth remap, so its last column has z 0
    // where the clip matrix has 0.5.
    EXPECT_EQ(Vertex(64 + 48), (std::vector<float>{5.0f, 2.0f, 0.0f, 1.0f})); // model-view
    EXPECT_EQ(Vertex(128), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f}));     // no vertex colours
    EXPECT_EQ(Vertex(144), (std::vector<float>{0.2f, 0.2f, 0.2f, 1.0f}));
    EXPECT_EQ(Vertex(160), (std::vector<float>{3.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Vertex(288), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f})); // towards the light
    // Ambient and emission with w 1, diffuse as given, shininess 0.5 x 128.
    EXPECT_EQ(Vertex(672), (std::vector<float>{0.4f, 0.5f, 0.6f, 0.25f}));
    EXPECT_EQ(Vertex(688), (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(Vertex(704), (std::vector<float>{0.7f, 0.8f, 0.9f, 64.0f}));
    EXPECT_EQ(Vertex(720), (std::vector<float>{0.0f, 0.1f, 0.0f, 1.0f}));

    // The same key again: nothing made, nothing set.
    device->PrepareForDraw();
    // Both counts are still 1 from the first draw, since the recorder's call list was not cleared
    // in between.
    EXPECT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 1u);
    EXPECT_EQ(recorder.CallsNamed("VSSetShader").size(), 1u);
    // Another key makes another pair; the first comes back from the cache.
    device->SetFFLighting(false, false, 0);
    device->PrepareForDraw();
    EXPECT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 2u);
    device->SetFFLighting(true, true, 0);
    device->PrepareForDraw();
    EXPECT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 2u);
    EXPECT_NE(ShaderSetLast("VSSetShader").find("#" + std::to_string(lit->id)), std::string::npos);
}

// Sets state one piece at a time and reads the key back, then draws with more units than a pair
// supports and finally resets everything.
TEST_F(FixedFunctionFixture, KeyFollowsLightingFogAlphaTestAndUnits)
{
    ASSERT_NE(device, nullptr);
    // With no vertex data described yet, the key assumes there are no vertex colours; invalidating
    // the state returns to this value.
    EXPECT_TRUE(device->GetFixedFunctionState().noVertexColor);
    device->SetFFLighting(false, true, 2);
    EXPECT_FALSE(device->GetFixedFunctionState().specular); // specular only with lighting
    EXPECT_EQ(device->GetFixedFunctionState().colorMaterial, 2u);
    BlendStateDesc blend;
    blend.alphaTest = kFuncGreater;
    device->SetBlendState(device->CreateBlendState(blend), 0.75f);
    EXPECT_EQ(device->GetFixedFunctionState().alphaTest, 5u);
    // The alpha reference travels as a built-in value, while only the comparison function is in
    // the key, so a new reference needs no new shader.
    EXPECT_EQ(device->GetBuiltinValues().vectors[115][2], 0.75f);
    // Five units: the pair is made for the four the vertex buffer can hold, so it exists.
    gGraphicsCaps.maxTexUnits = 8;
    ShaderLabTextureStages stages[5];
    TexEnvData bindings[5];
    // Zeroed bindings name no texture and set no flags, so the units count towards the key without
    // any real texture.
    std::memset(static_cast<void*>(bindings), 0, sizeof(bindings));
    const float colors[5][4] = {};
    TextureCombinersHandle combiners = device->CreateTextureCombiners(5, stages, nullptr, false, false);
    device->SetTextureCombinersThreadable(combiners, bindings, colors);
    device->DeleteTextureCombiners(combiners);
    // The key keeps the full count of five although the pair is made for four, and it does so
    // after the combiners were deleted.
    EXPECT_EQ(device->GetFixedFunctionState().unitCount, 5u);
    // For a density of 1 the two terms checked below are 1/sqrt(ln 2) = 1.2011 and 1/ln 2 =
    // 1.4427. Such factors let a shader compute e-based fog with a base-2 exponential.
    GfxFogParams fog = {2, {1, 1, 1, 1}, 0.0f, 1.0f, 1.0f};
    device->EnableFog(fog);
    device->PrepareForDraw();
    // Tests for an empty list first, because back() on an empty vector is undefined; a missing
    // shader then fails the assertion below.
    const RecordedD3DObject* vs = recorder.ObjectsOfKind("VertexShader").empty() ? nullptr : recorder.ObjectsOfKind("VertexShader").back();
    ASSERT_NE(vs, nullptr);
    EXPECT_NE(ShaderSetLast("VSSetShader").find("#" + std::to_string(vs->id)), std::string::npos);
    // Fog into the built-in vectors the pair reads (exponential squared: no linear terms).
    EXPECT_EQ(Vertex(992), (std::vector<float>{1.2011224f, 1.442695f, 0.0f, 0.0f}));
    // Invalidation empties the key.
    device->InvalidateState();
    EXPECT_EQ(device->GetFixedFunctionState().unitCount, 0u);
    EXPECT_EQ(device->GetFixedFunctionState().alphaTest, 0u);
    EXPECT_TRUE(device->GetFixedFunctionState().noVertexColor);
}

// Runs a table of transforms through SetTextureTransform and checks the key, then checks that a
// matrix reaches the vertex buffer and that units out of range are ignored.
TEST_F(FixedFunctionFixture, TextureTransformsSetSourcesProjectionAndMatrices)
{
    ASSERT_NE(device, nullptr);
    OneTexturedUnit();
    Matrix4x4f scale, projective;
    scale.SetIdentity();
    scale.Get(0, 0) = 2.0f;
    projective.SetIdentity();
    projective.Get(3, 2) = 0.5f; // bottom row (0, 0, 0.5, 1)
    // For modes 1 to 5 in this table the expected source is the mode plus 7, so mode 3 gives 10;
    // mode 0 and the unknown mode 9 give 0. Projection is expected when a 2D unit has a matrix
    // whose bottom row is not (0, 0, 0, 1), which is why the plain scale is not projected.
    const struct
    {
        int unit, texGen;
        TextureDimension dim;
        bool identity;
        const Matrix4x4f* matrix;
        std::uint32_t source;
        bool projected;
    } cases[] = {
        {0, 0, kTexDim2D, true, nullptr, 0, false},
        {0, 1, kTexDim2D, false, &scale, 8, false},
        {0, 3, kTexDim2D, false, &projective, 10, true},
        {0, 5, kTexDim3D, false, &projective, 12, false}, // only 2D coordinates are projected
        {0, 9, kTexDim2D, false, &projective, 0, true},   // no such mode: coordinate set 0
        {1, 2, kTexDim2D, false, &projective, 9, true},
    };
    for (const auto& c : cases)
    {
        // Both units go back to an identity transform first, so a source or projection bit from
        // the previous case cannot satisfy or spoil this one.
        device->SetTextureTransform(0, kTexDim2D, 0, true, nullptr);
        device->SetTextureTransform(1, kTexDim2D, 0, true, nullptr);
        device->SetTextureTransform(c.unit, c.dim, c.texGen, c.identity, c.matrix ? c.matrix->GetPtr() : nullptr);
        const FixedFunctionStateD3D11& key = device->GetFixedFunctionState();
        EXPECT_EQ(key.TexGenSource(std::uint32_t(c.unit)), c.source) << c.unit << " " << c.texGen;
        // The unit that was not touched, 1 - c.unit, must stay at source 0.
        EXPECT_EQ(key.TexGenSource(std::uint32_t(1 - c.unit)), 0u);
        // The mask has one bit per unit, so a projected unit 1 gives exactly 2 and no other bit
        // may be set.
        EXPECT_EQ(key.projectedMask, c.projected ? 1u << c.unit : 0u) << c.unit << " " << c.texGen;
    }
    // Unit 0's matrix reaches the pair's buffer (four columns from register 46).
    device->SetTextureTransform(0, kTexDim2D, 0, false, scale.GetPtr());
    device->PrepareForDraw();
    EXPECT_EQ(Vertex(736), Column(scale, 0));
    // The other three columns follow directly, 12 floats from byte 752, matching matrix elements 4
    // to 15.
    EXPECT_EQ(Vertex(736 + 16, 12), std::vector<float>(scale.GetPtr() + 4, scale.GetPtr() + 16));
    // The unit's constant colour went to the pixel half.
    EXPECT_EQ(device->GetBuiltinValues().vectors[102][3], 0.4f);
    // A unit past the eight texture matrices changes nothing.
    const FixedFunctionStateD3D11 before = device->GetFixedFunctionState();
    // Mode 1 and a projective matrix would change both the source and the projected mask of a
    // valid unit, so comparing with the copy taken before would reveal a write.
    device->SetTextureTransform(8, kTexDim2D, 1, false, projective.GetPtr());
    device->SetTextureTransform(-1, kTexDim2D, 1, false, projective.GetPtr());
    EXPECT_TRUE(device->GetFixedFunctionState() == before);
}

// Draws triangles in immediate mode with and without a colour and checks which vertex inputs the
// key then claims.
TEST_F(FixedFunctionFixture, ImmediateDrawsTellTheKeyAboutColoursAndCoordinateSets)
{
    ASSERT_NE(device, nullptr);
    gGraphicsCaps.maxTexUnits = 8;
    ShaderLabTextureStages stages[3];
    TexEnvData bindings[3];
    std::memset(static_cast<void*>(bindings), 0, sizeof(bindings));
    const float colors[3][4] = {};
    TextureCombinersHandle combiners = device->CreateTextureCombiners(3, stages, nullptr, false, false);
    device->SetTextureCombinersThreadable(combiners, bindings, colors);
    device->DeleteTextureCombiners(combiners);
    // Mode 4 gives source 11, which the immediate draws must leave alone while they choose
    // coordinate sets for the other units.
    device->SetTextureTransform(1, kTexDim2D, 4, true, nullptr); // unit 1 generates its coordinates
    // The two passes differ only in whether a colour is set before the vertices, so they should
    // yield two keys.
    for (bool withColor : {true, false})
    {
        device->ImmediateBegin(kImmediateTriangles);
        if (withColor)
            device->ImmediateSetColor(1.0f, 0.0f, 0.0f, 1.0f);
        for (int v = 0; v < 3; ++v)
            device->ImmediateAddVertex(float(v), 0.0f, 0.0f);
        device->ImmediateEnd();
        const FixedFunctionStateD3D11& key = device->GetFixedFunctionState();
        EXPECT_EQ(key.noVertexColor, !withColor);
        EXPECT_EQ(key.TexGenSource(0), 0u);
        EXPECT_EQ(key.TexGenSource(1), 11u);
        // A unit without generated coordinates reads the set with its own number, so unit 2 reads
        // set 2 and unit 0 reads set 0.
        EXPECT_EQ(key.TexGenSource(2), 2u);
    }
    // One shader for each key. The test makes no PrepareForDraw call, so the immediate draw itself
    // must select the pair.
    EXPECT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 2u);
}

// Checks that the light count stays within both the caps and the eight slots, and that clearing
// and setting lights respect the same limit.
TEST_F(FixedFunctionFixture, LightsAreCountedAndClearedUpToTheLimit)
{
    ASSERT_NE(device, nullptr);
    // The count is disableFrom clamped to the range from 0 to min(maxLights, 8): 20 of 8 gives 8,
    // -1 gives 0, 6 of 4 gives 4, and 12 of 12 gives 8.
    const struct
    {
        int maxLights, disableFrom;
        std::uint32_t count;
    } cases[] = {
        {8, 3, 3}, {8, 20, 8}, {8, -1, 0}, {4, 6, 4}, {12, 12, 8},
    };
    for (const auto& c : cases)
    {
        gGraphicsCaps.maxLights = c.maxLights;
        // Light colours are in vectors 0 to 7 and positions in 8 to 15. Filling the colours with
        // 0.5 makes a cleared slot, which becomes 0, stand out.
        for (int i = 0; i < 8; ++i)
            device->GetBuiltinValues().vectors[0 + i][0] = 0.5f;
        device->DisableLights(c.disableFrom);
        EXPECT_EQ(device->GetFixedFunctionState().lightCount, c.count) << c.maxLights << " " << c.disableFrom;
        const int limit = std::min(c.maxLights, 8);
        for (int i = 0; i < 8; ++i)
        {
            const float* color = device->GetBuiltinValues().vectors[0 + i];
            const float* position = device->GetBuiltinValues().vectors[8 + i];
            // Only slots from the count up to the limit are cleared. For {8, 3} these are 3 to 7;
            // for {4, 6} there are none, and slots 4 to 7 keep 0.5 as they lie past the limit.
            const bool cleared = i >= int(c.count) && i < limit;
            EXPECT_EQ(color[0], cleared ? 0.0f : 0.5f) << c.maxLights << " light " << i;
            // A cleared light gets the direction (0, 0, 1, 0) and not a zero vector.
            if (cleared)
                EXPECT_EQ(std::vector<float>(position, position + 4), (std::vector<float>{0, 0, 1, 0}));
        }
        // Lights past the limit are not set.
        for (int i = 0; i < 8; ++i)
            device->GetBuiltinValues().vectors[0 + i][0] = 0.5f;
        GfxVertexLight red = {};
        red.type = 1;
        red.color[0] = 1.0f;
        device->SetLight(limit, red);
        device->SetLight(-1, red);
        // With a limit of 8, vectors[8] is the position of light 0 and not a colour, so this check
        // applies only to smaller limits.
        if (limit < 8)
            EXPECT_EQ(device->GetBuiltinValues().vectors[limit][0], 0.5f);
        // The last index inside the limit must still be accepted.
        device->SetLight(limit - 1, red);
        EXPECT_EQ(device->GetBuiltinValues().vectors[limit - 1][0], 1.0f);
    }
}

// Programs: built-in matrices and the property block --------------------------------------------

namespace
{
// Builds program text from bytecode: the profile on its own line, then two letters from a to p for
// each byte, high half first. The byte 0x4F becomes "ep".
std::string ProgramText(const char* profile, const std::uint8_t* bytes, std::size_t size)
{
    std::string text = std::string(profile) + "\n";
    for (std::size_t k = 0; k < size; ++k)
    {
        text += char('a' + (bytes[k] >> 4));
        text += char('a' + (bytes[k] & 15));
    }
    return text;
}
} // namespace

// Binds real programs whose parameters mix built-in values with values from a property block, and
// checks that the block overrides the program's values for one draw only.
TEST_F(FixedFunctionFixture, ProgramBuffersGetBuiltinMatricesAndThePropertyBlockForOneDraw)
{
    ASSERT_NE(device, nullptr);
    // Any valid vertex and pixel bytecode serves as the chosen programs.
    FixedFunctionStateD3D11 state;
    FixedFunctionShaderPair scratch;
    std::size_t size = 0;
    std::uint8_t* vs = GenerateFixedFunctionVertexShader(state, scratch, scratch.matrixBindings, size);
    D3D11ShaderProgram vertex(*GetD3D11Device(), &GetD3D11InputLayouts(), kShaderVertex,
                              ProgramText("vs_4_0", vs, size).c_str(), false, false);
    // The caller owns the generated bytecode and frees it under its memory label; the program was
    // built from a text copy.
    MORVO_FREE(kMemGfxDevice, vs);
    // This overwrites size, so the vertex program text has to be built before this call.
    std::uint8_t* ps = GenerateFixedFunctionPixelShader(state, scratch, size);
    D3D11ShaderProgram pixel(*GetD3D11Device(), &GetD3D11InputLayouts(), kShaderFragment,
                             ProgramText("ps_4_0", ps, size).c_str(), false, false);
    MORVO_FREE(kMemGfxDevice, ps);

    GpuProgramParameters params;
    // 320 bytes bound at slot 2. The parameters below fill it up to the last matrix, which takes
    // bytes 256 to 319.
    const int cb = params.AddConstantBuffer(FastPropertyName("TestValues"), 320, 2);
    params.AddMatrixParam("glstate_matrix_mvp", 0, 4, 4, cb, nullptr);
    params.AddMatrixParam("_World2Object", 64, 4, 4, cb, nullptr);
    params.AddMatrixParam("glstate_matrix_texture1", 128, 4, 4, cb, nullptr);
    params.AddVectorParam("morvo_Scale", 192, 0, 4, cb, nullptr);
    params.AddVectorParam("_Tint", 208, 0, 4, cb, nullptr);
    // Declared as two integers, so the block's floats must be converted and the other two
    // components left out.
    params.AddVectorParam("_Count", 224, kParsedValueInt, 2, cb, nullptr);
    params.AddVectorParam("_Half", 240, 0, 2, cb, nullptr);
    params.AddMatrixParam("_Warp", 256, 4, 4, cb, nullptr);
    params.AddTextureParam(3, 3, "_Detail", kTexDim2D, nullptr);
    // Has to come after the last parameter is added and before valuesSize is read.
    params.MakeReady();
    device->GetConstantBuffers().Ensure(FastPropertyName("TestValues").index, 320);
    // Zeros stand for the program's own values, so the second draw can show that the block's
    // values are gone.
    std::vector<std::uint8_t> values(std::size_t(params.valuesSize) + 16, 0);

    // World: scale 2 and a move; the inverse scale undoes the scale before inverting.
    Matrix4x4f world, projective;
    world.SetIdentity();
    world.Get(0, 0) = world.Get(1, 1) = world.Get(2, 2) = 2.0f;
    world.Get(0, 3) = 1.0f, world.Get(1, 3) = 2.0f, world.Get(2, 3) = 3.0f;
    device->SetWorldMatrix(world.GetPtr());
    device->SetInverseScale(0.5f);
    projective.SetIdentity();
    device->SetProjectionMatrix(projective);
    // Changed only after the projection was set, so the projection stays identity while the
    // texture matrix gets the 0.5 in its bottom row.
    projective.Get(3, 2) = 0.5f;
    device->SetTextureTransform(1, kTexDim2D, 0, false, projective.GetPtr());
    const UInt8 texel[4] = {1, 2, 3, 4};
    // Registers a one-texel texture under id 77, so that the block's texture entry has a view to
    // bind.
    device->UploadTexture2D(77, kTexDim2D, texel, 4, 1, 1, kTexFormatRGBA32, 1, 0, 0, 0, 0);

    MaterialPropertyBlock block;
    block.AddVector(FastPropertyName("_Tint"), Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
    // 2.9 and -1.5 show truncation towards zero. NaN and 1e20 have no integer value, but they sit
    // in components the program does not declare.
    block.AddVector(FastPropertyName("_Count"), Vector4f(2.9f, -1.5f, NAN, 1e20f));
    block.AddFloat(FastPropertyName("_Half"), 0.25f);
    block.AddMatrix(FastPropertyName("_Warp"), projective);
    block.AddTexture(FastPropertyName("_Detail"), kTexDim2D, 77);
    // A property that no parameter names; it must not disturb the draw.
    block.AddVector(FastPropertyName("_NoProgramReadsThis"), Vector4f(9, 9, 9, 9));
    device->SetMaterialPropertyBlock(&block);

    // The arrays are indexed by shader type, with vertex at 1 and pixel at 2. The pixel program
    // gets no parameters or values.
    GpuProgram* programs[kShaderTypeCount] = {nullptr, &vertex, &pixel, nullptr, nullptr, nullptr};
    const GpuProgramParameters* stageParams[kShaderTypeCount] = {nullptr, &params, nullptr, nullptr, nullptr, nullptr};
    const UInt8* stageValues[kShaderTypeCount] = {nullptr, values.data(), nullptr, nullptr, nullptr, nullptr};
    device->SetShadersThreadable(programs, stageParams, stageValues);
    // Drops the calls made during setup, so the counts and first entries below belong to this
    // draw. The buffer can still be found by name afterwards.
    recorder.calls.clear();
    device->PrepareForDraw();

    // Reads the buffer anew at each call, so the same helper serves after the second draw.
    const auto at = [&](int offset, int count = 4) { return Floats("TestValues", 320, offset, count); };
    // Identity view and projection: the depth remap (z' = z/2 + w/2) on top of the world matrix.
    EXPECT_EQ(at(48), (std::vector<float>{1.0f, 2.0f, 0.5f * 3.0f + 0.5f, 1.0f}));
    EXPECT_EQ(at(0), (std::vector<float>{2.0f, 0.0f, 0.0f, 0.0f}));
    // World scale 2 times inverse scale 0.5 is 1, so the inverse has unit scale and its
    // translation is (-1, -2, -3). Inverting the world matrix directly would give 0.5 and (-0.5,
    // -1, -1.5).
    EXPECT_EQ(at(64), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(at(64 + 48), (std::vector<float>{-1.0f, -2.0f, -3.0f, 1.0f}));
    EXPECT_EQ(at(128 + 32), Column(projective, 2));
    // The inverse scale set above arrives in w.
    EXPECT_EQ(at(192), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(at(208), (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    // Integers by truncation, two components as the program declares; a single float then zeros.
    std::int32_t integers[2];
    // The helper returns floats, but these eight bytes hold integers, so the bits are copied and
    // not converted.
    std::memcpy(integers, at(224, 2).data(), sizeof(integers));
    EXPECT_EQ(integers[0], 2);
    EXPECT_EQ(integers[1], -1);
    EXPECT_EQ(at(240, 2), (std::vector<float>{0.25f, 0.0f}));
    EXPECT_EQ(at(256 + 32), Column(projective, 2));
    const std::vector<std::string> views = recorder.CallsNamed("VSSetShaderResources");
    ASSERT_EQ(views.size(), 1u);
    // One view at slot 3, the slot given to AddTextureParam; the "#" shows that an actual object
    // was bound.
    EXPECT_EQ(views[0].rfind("VSSetShaderResources 3 1 [#", 0), 0u) << views[0];
    EXPECT_NE(recorder.CallsNamed("VSSetConstantBuffers")[0].find("VSSetConstantBuffers 2 1 "), std::string::npos);
    // Drawing consumes the block, so a caller must set it again for each draw that needs it.
    EXPECT_TRUE(device->GetMaterialPropertyBlock().IsEmpty());

    // The next draw writes the program's own (zero) values again.
    device->PrepareForDraw();
    EXPECT_EQ(at(208), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    GpuProgram* none[kShaderTypeCount] = {};
    // The programs are locals and the device outlives this test body, so they are unbound before
    // they are destroyed.
    device->SetShadersThreadable(none, nullptr, nullptr);
    device->DeleteTexture(77);
}
