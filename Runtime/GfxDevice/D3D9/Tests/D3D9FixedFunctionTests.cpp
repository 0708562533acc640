/*
 * Checks the two ways of fixed-function vertex processing: vertex shaders generated from a 64-bit
 * key, and Direct3D's own lights, materials and texture stages. The key picks the shader text,
 * while FFVertexState supplies the values that go into constant registers or device calls. The
 * caches keep what was last sent, so a test that makes several calls depends on their order. Most
 * tests pass their own state straight to the functions; the last two go through the device's
 * setters and read back the key, state and calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9FixedFunction.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/GfxDevice/VBO.h"

namespace
{
using namespace D3D9FFKey;

// Starts from 0, so whatever is not set here keeps its zero value: source 0 and matrix kind 0 for
// each unit, and no light types.
std::uint64_t Key(int units, bool vertexColors = false, bool lighting = false, bool specular = false)
{
    std::uint64_t key = 0;
    SetUnitCount(key, units);
    SetFlag(key, kVertexColors, vertexColors);
    SetFlag(key, kLighting, lighting);
    SetFlag(key, kSpecular, specular);
    return key;
}

// Runs the two steps behind a shader, key to fragment list and list to text, without a device.
// `mask` and `entries` may be null when a test has no use for them.
std::string Text(std::uint64_t key, std::uint32_t* mask = nullptr, int* entries = nullptr)
{
    FFFragmentList list;
    BuildFixedFunctionFragments(key, list);
    std::string text;
    GenerateVertexShaderText(list, text, mask);
    if (entries != nullptr)
        *entries = list.count;
    return text;
}

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search goes on one character after each hit, so overlapping matches would be counted
    // too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One dot product for each row of the matrix, so c0 to c3 must hold rows. The constants test
// checks that layout.
const char kPositionLines[] = "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n";

// In the tests below, type 0 is a spot light, 1 a directional one and 2 a point light. Direction,
// colour, range 10 and attenuation 0.25 are fixed, and the expected registers and SetLight texts
// are worked out from them.
GfxVertexLight Light(int type, float x, float y, float z, float angle = 0.0f)
{
    GfxVertexLight light = {};
    light.position[0] = x;
    light.position[1] = y;
    light.position[2] = z;
    light.position[3] = 1.0f;
    light.spotDirection[0] = 0.0f;
    light.spotDirection[1] = 0.0f;
    light.spotDirection[2] = 1.0f;
    light.color[0] = 0.5f;
    light.color[1] = 0.25f;
    light.color[2] = 1.0f;
    light.color[3] = 1.0f;
    light.range = 10.0f;
    light.quadAtten = 0.25f;
    light.spotAngle = angle;
    light.type = type;
    return light;
}

struct D3D9FixedFunction : D3D9DeviceFixture
{
    MatrixState matrices;
    Matrix4x4f projection;
    FFVertexState state = {};
    // Kept between calls within a test, which is how a second call can be seen to skip what the
    // first has already sent.
    FFApplyCache cache;
    D3D9ConstantCache constants;

    void SetUp() override
    {
        ASSERT_TRUE(Create());
        projection.SetIdentity();
        // Identity matrices, so a unit that a test does not set up leaves its coordinates as they
        // are.
        for (Matrix4x4f& texture : state.textureMatrices)
            texture.SetIdentity();
    }
    const float* Register(int reg) const { return constants.Values(reg); }
    // Gives the calls of one name made from position `first` on. The space added to the name keeps
    // "SetVertexShader" from also matching "SetVertexShaderConstantF".
    std::vector<std::string> CallsSince(std::size_t first, const std::string& name) const
    {
        std::vector<std::string> found;
        for (const std::string& call : CallsFrom(first))
            if (call.rfind(name + " ", 0) == 0)
                found.push_back(call);
        return found;
    }
};
} // namespace

TEST_F(D3D9FixedFunction, UnlitKeysGiveTheirExactText)
{
    std::uint32_t mask = 0;
    // Without vertex colours or lighting the colour is the constant c45.z. The constants test
    // shows c45 as 0, 4, 1, 0.5, so z is 1 and the result is white.
    EXPECT_EQ(Text(Key(0), &mask), std::string("vs_2_0\ndcl_position v0\n\n") + kPositionLines + "\nmov oD0, c45.z\n");
    EXPECT_EQ(mask, 0x41u);

    // Vertex colours and one unit reading set 0 without a matrix.
    EXPECT_EQ(Text(Key(1, true), &mask), std::string("vs_2_0\ndcl_position v0\ndcl_color v1\ndcl_texcoord0 v2\n\n") +
                                             kPositionLines + "\nmov oD0, v1\n\nmov r0, v2\n\nmov oT0, r0\n");
    // Bit 0x40 is gone along with the white constant, which is not read when the vertices bring
    // their own colour.
    EXPECT_EQ(mask, 0x1u);

    // The texture matrix of unit 2 is read from c20-c23; units 0 and 1 read set 1 as one value.
    std::uint64_t key = Key(3);
    SetSource(key, 0, 1);
    SetSource(key, 1, 1);
    SetMatrixKind(key, 2, 1);
    const std::string text = Text(key, &mask);
    // Kind 1 uses x and y alone, so c22 is never multiplied in. The translation in c23 is added in
    // the same instruction that writes oT2.
    EXPECT_NE(text.find("\nmul r0, r1.y, c21\nmad r0, c20, r1.x, r0\nadd oT2, c23, r0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nmov oT0, r0\n\nmov oT1, r0\n"), std::string::npos) << text;
    // This is the 0x41 of the plain unlit key with 0x8 added for the texture matrix.
    EXPECT_EQ(mask, 0x49u);
}

TEST_F(D3D9FixedFunction, SharedValuesAreMadeOnceAndRegistersAreNeverShared)
{
    // Sphere mapping on two units pulls in each of its six values once.
    std::uint64_t key = Key(2);
    // Source 2 is the sphere map. With both units asking for it, whatever the two have in common
    // must appear once in the text.
    SetSource(key, 0, 2);
    SetSource(key, 1, 2);
    int entries = 0;
    std::string text = Text(key, nullptr, &entries);
    EXPECT_EQ(entries, 10) << text; // position, white, NORM, CNOR, CPOS, VIEW, REFL, SPHR, two copies
    EXPECT_EQ(Occurrences(text, "dcl_normal"), 1);
    // c9 and c5 are each read by one line, so the normal and the position are both taken to camera
    // space a single time.
    EXPECT_EQ(Occurrences(text, ", c9\n"), 1);
    EXPECT_EQ(Occurrences(text, ", c5\n"), 1);
    EXPECT_EQ(Occurrences(text, "rsq"), 2); // VIEW and SPHR
    EXPECT_EQ(Occurrences(text, "c45.w\n"), 1);

    // Every light loop with specular and normalised normals: nothing left unreplaced, no more
    // than the twelve temporaries.
    key = Key(4, true, true, true);
    SetFlag(key, kSpotLights | kDirectionalLights | kPointLights | kNormalize, true);
    SetColorMaterial(key, 2);
    for (int unit = 0; unit < 4; ++unit)
    {
        // Units 0 to 3 get sources 2 to 5 and matrix kinds 0 to 3, so one shader mixes four
        // generated coordinates with four ways of using a matrix.
        SetSource(key, unit, 2 + unit);
        SetMatrixKind(key, unit, unit);
    }
    std::uint32_t mask = 0;
    text = Text(key, &mask, &entries);
    // A `$` left in the text would be a placeholder that was never filled in.
    EXPECT_EQ(text.find('$'), std::string::npos) << text;
    // vs_2_0 has the temporaries r0 to r11, so r12 would be one too many.
    EXPECT_EQ(text.find("r12"), std::string::npos);
    EXPECT_EQ(mask, 0x37Fu);
    EXPECT_NE(text.find("rep i0"), std::string::npos);
    EXPECT_NE(text.find("mad r"), std::string::npos);
    // Normalisation comes once, before the normal is first read in camera space.
    EXPECT_EQ(Occurrences(text, "nrm"), 1 + 3);
    EXPECT_LT(text.find("mov r"), text.find("nrm"));
}

TEST_F(D3D9FixedFunction, ShadersAreMadeOncePerKeyAndFailuresAreKept)
{
    std::uint32_t mask = 0;
    IDirect3DVertexShader9* shader = GetFixedFunctionVertexShader(Key(1), recorder.device, &mask);
    ASSERT_NE(shader, nullptr);
    // Ties the shader handed to the device to the text that the same key gives without one.
    EXPECT_EQ(RecordedText(*recorder.Find(shader)), Text(Key(1)));
    EXPECT_EQ(GetFixedFunctionVertexShader(Key(1), recorder.device, &mask), shader);
    EXPECT_EQ(GetFixedFunctionVertexShaderText(Key(1)), Text(Key(1)));
    recorder.FailCall("CreateVertexShader", 1);
    EXPECT_EQ(GetFixedFunctionVertexShader(Key(2), recorder.device, &mask), nullptr);
    // FailCall covered one call, so a second attempt would have succeeded. Null here means that
    // the failure itself was stored, and the count of 2 below confirms it: one creation for Key(1)
    // and one for Key(2).
    EXPECT_EQ(GetFixedFunctionVertexShader(Key(2), recorder.device, &mask), nullptr);
    EXPECT_EQ(recorder.CallsNamed("CreateVertexShader").size(), 2u);
    EXPECT_EQ(GetFixedFunctionVertexShader(Key(3), nullptr, &mask), nullptr) << "no device, nothing cached";
    Destroy();
    // The shader cache gives up its shaders when the device is destroyed.
    EXPECT_EQ(recorder.Find(shader)->references, 0);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(D3D9FixedFunction, LightsArePackedByTypeWithTheirLoopCounts)
{
    state.lights[0] = Light(1, 0, 0, 0);
    state.lights[1] = Light(0, 1, 2, 3, 60.0f);
    state.lights[2] = Light(1, 0, 0, 0);
    state.lights[3] = Light(2, 5, 5, 5); // beyond the count
    state.lightCount = 3;
    state.material.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
    std::uint64_t key = Key(0, false, true);
    const std::size_t before = recorder.calls.size();
    // `key` goes in without light types and comes back with those found among the first
    // `lightCount` lights. The point light in slot 3 is not counted.
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, false);
    EXPECT_EQ(key & kLightTypes, kSpotLights | kDirectionalLights);
    // The integer constants are loop counts in the order spot, directional, point: one, two and
    // none here.
    EXPECT_EQ(CallsSince(before, "SetVertexShaderConstantI").at(0),
              "SetVertexShaderConstantI 0 4 1,0,0,0 2,0,0,0 0,0,0,0 0,0,0,0");
    // Each light takes four registers from c60 on, and these are the first offsets for each type:
    // spot at 0, directional after one light at 4, point after three at 12.
    const float* loops = Register(48);
    EXPECT_EQ(std::vector<float>(loops, loops + 4), (std::vector<float>{0, 4, 12, 0}));
    // The spot light's block first: position, negated direction, colour, spot terms.
    EXPECT_EQ(std::vector<float>(Register(60), Register(60) + 4), (std::vector<float>{1, 2, 3, 1}));
    // The light points along 0, 0, 1, and the register holds the direction back towards it.
    EXPECT_EQ(std::vector<float>(Register(61), Register(61) + 4), (std::vector<float>{0, 0, -1, 0}));
    EXPECT_EQ(std::vector<float>(Register(62), Register(62) + 4), (std::vector<float>{0.5f, 0.25f, 1, 1}));
    const float a = 60.0f * 2.0f * 3.1415927f / 360.0f;
    // For 60 degrees the scale runs from the full angle's quarter to its half: 1 / (cos 15 - cos
    // 30) = 1 / (0.9659 - 0.8660), about 10. The second value is the cosine at which the cone
    // ends.
    EXPECT_FLOAT_EQ(Register(63)[0], 1.0f / (std::cos(a / 4.0f) - std::cos(a / 2.0f)));
    EXPECT_FLOAT_EQ(Register(63)[1], std::cos(a / 2.0f));
    // The range is stored squared, 10 * 10.
    EXPECT_EQ(Register(63)[2], 100.0f);
    EXPECT_EQ(Register(63)[3], 0.25f);
    // c67 and c71 are the fourth registers of the two directional lights, at 60 + 4 + 3 and 60 + 8
    // + 3. Their spot terms are 0, while range and attenuation are still filled in.
    EXPECT_EQ(std::vector<float>(Register(67), Register(67) + 4), (std::vector<float>{0, 0, 100, 0.25f}));
    EXPECT_EQ(std::vector<float>(Register(71), Register(71) + 4), (std::vector<float>{0, 0, 100, 0.25f}));
    EXPECT_EQ(CallsSince(before, "SetVertexShaderConstantF").at(0), "SetVertexShaderConstantF 46 1 0.5,0.5,0.5,1 .. 0.5,0.5,0.5,1");

    // A spot angle of 0 gives no spot scale rather than a division by zero.
    state.lights[1].spotAngle = 0.0f;
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, false);
    // Both cosines are 1 at angle 0, so their difference is 0 and cannot be divided by. The cone's
    // cosine stays at 1.
    EXPECT_EQ(Register(63)[0], 0.0f);
    EXPECT_EQ(Register(63)[1], 1.0f);
}

TEST_F(D3D9FixedFunction, GeneratedPathConstantsAndUnits)
{
    matrices.world.SetScale(Vector3f(2, 2, 2));
    matrices.worldView = matrices.world;
    // Row 0, column 3 is the x translation. It is given to world-view alone, so the 7 found in c7
    // shows which matrix was sent.
    matrices.worldView.Get(0, 3) = 7.0f;
    projection.SetPerspective(60.0f, 1.5f, 0.5f, 100.0f);
    // Mode 1 asks for the scale to be taken out of the normal matrix, which the identity in c8 and
    // c9 shows below.
    state.normalizationMode = 1;
    state.ambientClamped[0] = 0.5f;
    state.ambientClamped[3] = 1.0f;
    state.material.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
    state.material.Emissive = {0.0f, 0.25f, 0.0f, 0.0f};
    state.material.Specular = {0.1f, 0.2f, 0.3f, 0.0f};
    state.material.Power = 64.0f;
    state.projectedUnits = 0x2;
    state.textureMatrices[1].SetTranslate(Vector3f(3, 4, 5));
    std::uint64_t key = Key(4, false, true, true);
    SetSource(key, 0, 6); // camera-space normals need the normal matrix
    SetMatrixKind(key, 1, 3);
    const std::size_t before = recorder.calls.size();
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, false);

    Matrix4x4f mvp;
    MatrixProduct4x4(projection, matrices.worldView, mvp);
    // Registers c0 to c3 hold the rows of projection times world-view, as the dp4 lines in the
    // shader text need them.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_FLOAT_EQ(Register(row)[column], mvp.Get(row, column));
    EXPECT_EQ(Register(7)[0], 7.0f) << "c4-c7 hold world-view's columns";
    // The normal matrix of a uniform scale by 2, scaled back by 2: identity.
    EXPECT_FLOAT_EQ(Register(8)[0], 1.0f);
    EXPECT_FLOAT_EQ(Register(9)[1], 1.0f);
    EXPECT_EQ(std::vector<float>(Register(45), Register(45) + 4), (std::vector<float>{0, 4, 1, 0.5f}));
    // Ambient light times material ambient plus emission: red is 0.5 * 1 + 0 = 0.5 and green is 0
    // * 1 + 0.25 = 0.25.
    EXPECT_EQ(std::vector<float>(Register(44), Register(44) + 4), (std::vector<float>{0.5f, 0.25f, 0, 1}));
    // The specular power travels in the w of the specular colour.
    EXPECT_EQ(std::vector<float>(Register(47), Register(47) + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 64}));
    // Unit 1 has c16 to c19, just before the c20 to c23 of unit 2, and the last of the four is the
    // translation column.
    EXPECT_EQ(std::vector<float>(Register(19), Register(19) + 4), (std::vector<float>{3, 4, 5, 1}));
    // The recorder files stage states under stage * 256 + state. Bit 0x2 in `projectedUnits` means
    // unit 1.
    EXPECT_EQ(recorder.stageStates[1 * 256 + D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_PROJECTED);
    EXPECT_EQ(recorder.stageStates[3 * 256 + D3DTSS_TEXCOORDINDEX], 3u);
    EXPECT_EQ(CallsSince(before, "SetVertexShader").size(), 1u);
    EXPECT_EQ(cache.key, key);

    // Fewer units: the ones left go back to their own coordinates, untransformed; the shader
    // stays bound when the key is the same.
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, false);
    EXPECT_EQ(CallsSince(before, "SetVertexShader").size(), 1u);
    // With the record emptied, at() below throws unless the next call sets these states again.
    recorder.stageStates.clear();
    SetUnitCount(key, 2);
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, false);
    // The reset covers units 2 to 7, not just the two that were dropped.
    for (std::uint32_t unit = 2; unit < 8; ++unit)
    {
        EXPECT_EQ(recorder.stageStates.at(unit * 256 + D3DTSS_TEXCOORDINDEX), unit);
        EXPECT_EQ(recorder.stageStates.at(unit * 256 + D3DTSS_TEXTURETRANSFORMFLAGS), 0u);
    }
    // A vertex program leaves everything alone.
    const std::size_t withProgram = recorder.calls.size();
    // The last argument says that a vertex program is in use, and then not a single device call
    // may be made.
    SetupFixedFunctionVertexShader(recorder.device, matrices, projection, key, state, cache, constants, true);
    EXPECT_EQ(recorder.calls.size(), withProgram);
}

TEST_F(D3D9FixedFunction, TheHardwarePathSendsOnlyWhatChanged)
{
    state.resetPending = true;
    state.lights[0] = Light(0, 1, 2, 3, 90.0f);
    state.lights[1] = Light(2, 0, 0, 0);
    state.lights[2] = Light(1, 0, 0, 0);
    state.lightCount = 3;
    const float ambient[4] = {2.0f, 0.5f, -1.0f, 1.0f};
    std::memcpy(state.ambient, ambient, sizeof(ambient));
    std::uint64_t key = Key(3, true, true, true);
    SetColorMaterial(key, 2);
    SetSource(key, 0, 1);
    SetSource(key, 1, 2);
    SetSource(key, 2, 3);
    SetMatrixKind(key, 1, 1);
    SetMatrixKind(key, 2, 2);
    state.projectedUnits = 0x4;
    std::size_t before = recorder.calls.size();
    ApplyHardwareFixedFunction(recorder.device, matrices, projection, key, state, cache, false);
    // The pending base state is sent at the start of this draw and the flag is cleared, so it is
    // not sent again.
    EXPECT_FALSE(state.resetPending);
    // Mode 2 takes the ambient part from the vertex colour and leaves specular to the material.
    EXPECT_EQ(recorder.renderStates[D3DRS_AMBIENTMATERIALSOURCE], D3DMCS_COLOR1);
    EXPECT_EQ(recorder.renderStates[D3DRS_SPECULARMATERIALSOURCE], D3DMCS_MATERIAL);
    EXPECT_EQ(recorder.renderStates[D3DRS_COLORVERTEX], 1u);
    // The ambient 2, 0.5, -1, 1 is clamped and packed as alpha, red, green, blue: 1 gives FF, 2
    // gives FF, 0.5 gives 80 and -1 gives 00.
    EXPECT_EQ(recorder.renderStates[D3DRS_AMBIENT], 0xFFFF8000u);
    EXPECT_EQ(recorder.renderStates[D3DRS_LIGHTING], 1u);
    EXPECT_EQ(recorder.renderStates[D3DRS_SPECULARENABLE], 1u);
    // Direct3D wants full cone angles in radians: phi is the whole 90 degrees, 1.5708, and theta
    // half of that, 0.785398. The next two calls show the type numbers changing from 2 to 1 for
    // point and from 1 to 3 for directional lights.
    EXPECT_EQ(CallsSince(before, "SetLight").at(0),
              "SetLight 0 type 2 d 0.5,0.25,1,1 s 0.5,0.25,1,1 a 0,0,0,0 pos 1,2,3 dir 0,0,1 range 10 falloff 1 "
              "att 1,0,0.25 theta 0.785398 phi 1.5708");
    EXPECT_EQ(CallsSince(before, "SetLight").at(1).substr(0, 17), "SetLight 1 type 1");
    EXPECT_EQ(CallsSince(before, "SetLight").at(2).substr(0, 17), "SetLight 2 type 3");
    EXPECT_EQ(recorder.stageStates[0 * 256 + D3DTSS_TEXCOORDINDEX], 0u);
    EXPECT_EQ(recorder.stageStates[1 * 256 + D3DTSS_TEXCOORDINDEX], D3DTSS_TCI_SPHEREMAP);
    EXPECT_EQ(recorder.stageStates[2 * 256 + D3DTSS_TEXCOORDINDEX], D3DTSS_TCI_CAMERASPACEPOSITION);
    EXPECT_EQ(recorder.stageStates[1 * 256 + D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_COUNT2);
    // Matrix kind 2 gives three coordinates and bit 0x4 of `projectedUnits` adds the projection.
    // Unit 1 with kind 1 gets two coordinates and no projection.
    EXPECT_EQ(recorder.stageStates[2 * 256 + D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_COUNT3 | D3DTTFF_PROJECTED);
    EXPECT_EQ(recorder.stageStates[0 * 256 + D3DTSS_TEXTURETRANSFORMFLAGS], D3DTTFF_DISABLE);
    // Object-space coordinates: the way back from the flipped camera space comes first.
    EXPECT_EQ(Last("SetTransform 18"), "SetTransform 18 1,0,0,0 0,1,0,0 0,0,-1,0 0,0,0,1");
    EXPECT_EQ(Last("SetVertexShader"), "SetVertexShader null");

    // The same state again: only the per-draw transforms, lights and units, no render states.
    before = recorder.calls.size();
    ApplyHardwareFixedFunction(recorder.device, matrices, projection, key, state, cache, false);
    EXPECT_TRUE(CallsSince(before, "SetRenderState").empty());
    EXPECT_TRUE(CallsSince(before, "LightEnable").empty());

    // One light fewer switches the last one off; unlit switches lighting off.
    state.lightCount = 2;
    SetFlag(key, kLighting, false);
    before = recorder.calls.size();
    ApplyHardwareFixedFunction(recorder.device, matrices, projection, key, state, cache, false);
    // Three lights were on after the earlier draws, so only number 2 has to be switched off.
    EXPECT_EQ(CallsSince(before, "LightEnable"), (std::vector<std::string>{"LightEnable 2 0"}));
    EXPECT_EQ(CallsSince(before, "SetMaterial").size(), 0u);
    EXPECT_EQ(recorder.renderStates[D3DRS_LIGHTING], 0u);

    // A colour-material mode outside the table stops the draw's fixed-function setup there.
    std::uint64_t odd = key;
    SetColorMaterial(odd, 5);
    before = recorder.calls.size();
    ApplyHardwareFixedFunction(recorder.device, matrices, projection, odd, state, cache, false);
    // Setup stops before the lights and before the cache takes the new key, so `cache.key` below
    // is still that of the last complete draw.
    EXPECT_TRUE(CallsSince(before, "SetLight").empty());
    EXPECT_EQ(cache.key, key);
}

TEST_F(D3D9FixedFunction, ResetTakesTheBaseState)
{
    BuiltinShaderValues& builtins = Device().GetBuiltinValues();
    std::uint64_t key = Key(3, true, true);
    state.lightCount = 4;
    state.ambient[0] = 1.0f;
    matrices.world.SetScale(Vector3f(3, 3, 3));
    // State and cache start out with the same non-zero key, so the zeros below show that both were
    // cleared.
    cache.key = key;
    const std::size_t before = recorder.calls.size();
    ResetFixedFunctionState(recorder.device, matrices, builtins, key, state, cache);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(cache.key, 0u);
    EXPECT_EQ(state.lightCount, 0);
    EXPECT_EQ(state.normalizationMode, -1);
    EXPECT_EQ(state.ambient[0], 0.0f);
    // The cached ambient differs from the new state's 0, so a later comparison finds a change and
    // sends it.
    EXPECT_EQ(cache.ambient[0], -1.0f);
    EXPECT_TRUE(matrices.world.IsIdentity());
    EXPECT_EQ(matrices.dirty, unsigned(MatrixState::kAllDirty));
    EXPECT_FALSE(state.resetPending);
    const std::vector<std::string> transforms = CallsSince(before, "SetTransform");
    ASSERT_EQ(transforms.size(), 3u);
    EXPECT_EQ(transforms[0], "SetTransform 256 1,0,0,0 0,1,0,0 0,0,1,0 0,0,0,1");
    // Transform 2 is the view matrix. It carries the flip of z even in the base state, while world
    // (256) and projection (3) are plain identities.
    EXPECT_EQ(transforms[1], "SetTransform 2 1,0,0,0 0,1,0,0 0,0,-1,0 0,0,0,1");
    EXPECT_EQ(transforms[2], "SetTransform 3 1,0,0,0 0,1,0,0 0,0,1,0 0,0,0,1");
    EXPECT_EQ(CallsSince(before, "LightEnable").size(), 8u);
    EXPECT_EQ(recorder.renderStates[D3DRS_LIGHTING], 0u);
    EXPECT_EQ(recorder.stageStates[7 * 256 + D3DTSS_TEXCOORDINDEX], 7u);

    // Without a device the base state waits for the next hardware draw.
    ResetFixedFunctionState(nullptr, matrices, builtins, key, state, cache);
    EXPECT_TRUE(state.resetPending);
}

TEST_F(D3D9FixedFunction, TheDeviceKeepsItsFixedFunctionState)
{
    D3D9GfxDevice& d = Device();
    Matrix4x4f translation;
    translation.SetTranslate(Vector3f(3, 4, 5));
    Matrix4x4f projective;
    projective.SetIdentity();
    // Element 3 lies in the bottom row, so w now depends on x and the matrix needs a divide by w.
    projective[3] = 0.5f;
    struct Case
    {
        const char* name;
        TextureDimension dim;
        int texGen;
        bool identity;
        const Matrix4x4f* matrix;
        // In these rows a non-zero `texGen` gives source `texGen` + 1, so 1 becomes the sphere
        // map's 2, and 0 stays 0.
        int kind, source;
        bool projected;
    } cases[] = {
        {"identity", kTexDim2D, 0, true, &translation, 0, 0, false},
        {"2D over set coordinates", kTexDim2D, 0, false, &translation, 1, 0, false},
        {"2D over sphere map", kTexDim2D, 1, false, &translation, 1, 2, false},
        {"2D over camera normals", kTexDim2D, 5, false, &translation, 2, 6, false},
        {"projective", kTexDim2D, 2, false, &projective, 3, 3, true},
        {"volume, even projective", kTexDim3D, 0, false, &projective, 2, 0, false},
    };
    for (const Case& c : cases)
    {
        // The row marked identity is passed a translation all the same, and kind 0 shows that the
        // flag wins over the matrix.
        d.SetTextureTransform(1, c.dim, c.texGen, c.identity, c.matrix->GetPtr());
        EXPECT_EQ(MatrixKind(d.FixedFunctionKey(), 1), c.kind) << c.name;
        EXPECT_EQ(Source(d.FixedFunctionKey(), 1), c.source) << c.name;
        EXPECT_EQ((d.FixedFunctionState().projectedUnits & 2) != 0, c.projected) << c.name;
    }
    d.SetTextureTransform(1, kTexDim2D, 0, false, translation.GetPtr());
    const float* compacted = d.FixedFunctionState().textureMatrices[1].GetPtr();
    // The translation has moved to elements 8 to 11, the third column. With two set coordinates
    // Direct3D supplies 1 as the third input, so it has to be there to be added.
    EXPECT_EQ(std::vector<float>(compacted + 8, compacted + 12), (std::vector<float>{3, 4, 5, 1}));

    // Lights go into view space; directional ones have no position.
    Matrix4x4f view;
    view.SetTranslate(Vector3f(10, 0, 0));
    // The view matrix has to be set before the lights, since their stored positions are already in
    // view space: x is 1 + 10 = 11.
    d.SetViewMatrix(view.GetPtr());
    d.SetLight(0, Light(2, 1, 2, 3));
    d.SetLight(1, Light(1, 1, 2, 3));
    d.SetLight(9, Light(2, 1, 2, 3));
    const GfxVertexLight* lights = d.FixedFunctionState().lights;
    EXPECT_EQ(std::vector<float>(lights[0].position, lights[0].position + 4), (std::vector<float>{11, 2, 3, 1}));
    EXPECT_EQ(std::vector<float>(lights[1].position, lights[1].position + 4), (std::vector<float>{0, 0, 0, 0}));
    // A direction is not moved by the view's translation, so z is still 1.
    EXPECT_EQ(lights[1].spotDirection[2], 1.0f);
    const float ambient[4] = {2.0f, -1.0f, 0.5f, 1.0f};
    d.SetAmbient(ambient);
    EXPECT_EQ(std::vector<float>(d.FixedFunctionState().ambientClamped, d.FixedFunctionState().ambientClamped + 4),
              (std::vector<float>{1, 0, 0.5f, 1}));
    // Shader programs get the ambient as it was set; only the fixed-function copy above is clamped
    // to 0 to 1.
    EXPECT_EQ(d.GetBuiltinValues().vectors[32][0], 2.0f);
    const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    d.SetMaterial(colour, colour, colour, colour, 2.0f);
    EXPECT_EQ(d.FixedFunctionState().material.Power, 128.0f);
    d.SetFFLighting(true, true, 2);
    EXPECT_EQ(d.FixedFunctionKey() & (kLighting | kSpecular), kLighting | kSpecular);
    EXPECT_EQ(ColorMaterial(d.FixedFunctionKey()), 2);

    ChannelBinding binding;
    binding.Bind(kShaderChannelTexCoord1, 5);
    binding.Bind(kShaderChannelColor, 2);
    d.SetFixedFunctionInputs(binding);
    // Set 1 is the sole texture coordinate bound, so unit 0 reads from it and not from set 0.
    EXPECT_EQ(Source(d.FixedFunctionKey(), 0), 1);
    EXPECT_NE(d.FixedFunctionKey() & kVertexColors, 0u);

    // The projection reaches the runtime with its z turned to Direct3D's view space.
    Matrix4x4f perspective;
    perspective.SetPerspective(60.0f, 1.0f, 1.0f, 10.0f);
    d.SetProjectionMatrix(perspective);
    const float* deviceProjection = d.GetDeviceProjectionMatrix();
    // The getter gives back the matrix exactly as it was set; neither the device form nor the flip
    // shows in it.
    EXPECT_EQ(std::memcmp(d.GetProjectionMatrix(), perspective.GetPtr(), sizeof(perspective)), 0);
    const std::string sent = Last("SetTransform 3");
    char expected[256];
    // Elements 8 to 11 are the column multiplied by z, so negating them makes up for the z already
    // flipped in the view matrix.
    std::snprintf(expected, sizeof(expected), "%g,%g,%g,%g", double(-deviceProjection[8]),
                  double(-deviceProjection[9]), double(-deviceProjection[10]), double(-deviceProjection[11]));
    EXPECT_NE(sent.find(expected), std::string::npos) << sent << " / " << expected;
}

TEST_F(D3D9FixedFunction, LightsLeftOnByAnImmediateDrawGoOffAfterABufferDraw)
{
    D3D9GfxDevice& d = Device();
    d.SetFFLighting(true, false, 0);
    for (int i = 0; i < 3; ++i)
        d.SetLight(i, Light(2, float(i), 0, 0));
    d.DisableLights(3);
    // The first argument picks the path: true binds no shader and uses the device's own lights,
    // false binds a generated shader.
    d.ApplyFixedFunctionVertexProcessing(true, false);
    d.ApplyFixedFunctionVertexProcessing(false, false);
    EXPECT_EQ(Last("SetVertexShader").substr(0, 17), "SetVertexShader #");
    d.DisableLights(1);
    const std::size_t before = recorder.calls.size();
    d.ApplyFixedFunctionVertexProcessing(true, false);
    // The shader draw in between must not lose track of the three lights switched on by the first
    // draw. With one light left, numbers 1 and 2 have to go off.
    EXPECT_EQ(CallsSince(before, "LightEnable"), (std::vector<std::string>{"LightEnable 1 0", "LightEnable 2 0"}));
    EXPECT_EQ(Last("SetVertexShader"), "SetVertexShader null");
    // Lights past the first disabled read black in programs.
    EXPECT_EQ(d.GetBuiltinValues().vectors[kBuiltinVectorLightColor0 + 2][0], 0.0f);
}
