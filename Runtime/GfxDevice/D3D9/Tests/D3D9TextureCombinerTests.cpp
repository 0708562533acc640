/*
 * Checks how packed combiner words for fixed-function texture stages turn into Direct3D 9 state,
 * either as one ps_1_1 shader or as a table of texture stage states. Small helpers pack operands
 * and operations into words, the words fill stages, and the stages go to the text generator, the
 * shader cache, the combiner object or the device. Results are read back from the recorder as
 * shader text, calls made and states left behind. Device caps and recorder failures have to be set
 * before the call they are meant to affect, since they decide which form is chosen or refused.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9TextureCombiners.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// Where an operand comes from, held in the low two bits of its field. The modifier sits directly
// above, so a value past 3 would spill into it.
enum Source : std::uint32_t
{
    // Stage 0 has nothing before it, so there this reads as the primary colour. Being zero, it is
    // also what an omitted operand B packs to.
    kPrevious = 0,
    // Reads the t register numbered like the stage: t0 in stage 0, t1 in stage 1.
    kTexture = 1,
    // Stage 0 reads it as c0 in a shader; in stage states it becomes D3DTA_TFACTOR, a single value
    // shared by all stages of the device.
    kConstant = 2,
    // The interpolated colour v0 when the pass has vertex colour, otherwise the constant c4.
    kPrimary = 3,
};
// Two independent bits: 1 reads the alpha, 2 takes the complement, so 3 is one minus alpha.
enum Modifier : std::uint32_t
{
    kNone = 0,
    kAlpha = 1,
    kOneMinus = 2,
    kOneMinusAlpha = 3,
};
// The operation byte of a two-operand word. Interpolate, value 5, is passed as a bare number where
// a test needs it, and bytes with bit 0x80 set belong to the three-operand form.
enum Operation : std::uint32_t
{
    kReplace = 0,
    kModulate = 1,
    kAdd = 2,
    kAddSigned = 3,
    kSubtract = 4,
    // A dot product for the colour alone; in an alpha word it turns into a plain copy of operand
    // A.
    kDot3 = 6,
    // One dp3 writes all four channels, so the alpha word of the same stage gets no instruction of
    // its own.
    kDot3Rgba = 7,
};

// One operand; the default modifier lets a bare {kTexture} stand for the unmodified texture.
struct Arg
{
    Source source;
    Modifier modifier = kNone;
};

// Packs scale, operand A, operation and operand B into one byte each, from the top down. Texture
// times primary at x2 gives 0x02010103: scale 2, A = 1, operation 1, B = 3. An operand field is
// the modifier shifted left by two plus the source, so one minus the primary's alpha is 3 << 2 | 3
// = 15.
std::uint32_t Word(std::uint32_t operation, Arg a, Arg b = {kPrevious}, std::uint32_t scale = 1)
{
    return (scale << 24) | ((a.modifier << 2 | a.source) << 16) | (operation << 8) | (b.modifier << 2 | b.source);
}

// Three operands: kind 0 lerp, 1 multiply-add, 2 signed multiply-add, 3 multiply-subtract; C is
// read through its alpha.
std::uint32_t Three(std::uint32_t kind, Arg a, Arg b, Source c, bool oneMinusC = false)
{
    // Bit 0x80 marks the form, bits 5 and 6 hold the kind, bit 3 complements C and the low two
    // bits name its source. A lerp by one minus the constant's alpha has the byte 0x80 | 8 | 2 =
    // 0x8A. The scale stays at 1 here, so a test that wants another one has to patch the top byte.
    return Word(0x80u | std::uint32_t(c) | (oneMinusC ? 8u : 0u) | (kind << 5), a, b);
}

// Builds a stage from its two words and leaves the other fields at their defaults. The flag
// records that the stage brings its own constant colour; the generated text names c0 for a
// constant operand in stage 0 with or without it.
ShaderLabTextureStages Stage(std::uint32_t color, std::uint32_t alpha, bool constant = false)
{
    ShaderLabTextureStages stage;
    stage.colorCombiner = color;
    stage.alphaCombiner = alpha;
    stage.hasConstantColor = constant;
    return stage;
}

// Gives each test a fresh recorded device, and with it an empty shader cache, so counts of
// CreatePixelShader calls start from zero.
struct D3D9Combiners : D3D9DeviceFixture
{
    // A fatal failure here keeps the test body from running, so the tests can use the device
    // without checking it.
    void SetUp() override { ASSERT_TRUE(Create()); }
    std::string Text(const void* shader) const
    {
        // An unrecorded or null pointer has no record; answering "none" makes the comparison fail
        // readably instead of dereferencing null.
        const RecordedD3DObject* record = recorder.Find(shader);
        return record != nullptr ? RecordedText(*record) : "none";
    }
};

// One row of the text table. The stage count passed to the generator is the size of the vector,
// and the name appears in the failure message.
struct TextCase
{
    const char* name;
    std::vector<ShaderLabTextureStages> stages;
    bool hasVertexColor;
    bool addSpecular;
    const char* text;
};
} // namespace

TEST_F(D3D9Combiners, StagesBecomeOnePixelShaderText)
{
    const Arg tex{kTexture}, prim{kPrimary}, prev{kPrevious}, constant{kConstant};
    // The two words differ in the scale byte alone, so the colour and alpha of one stage must get
    // different suffixes: mul_x2 for the colour, plain mul for the alpha.
    const std::uint32_t modulate2 = Word(kModulate, tex, prim, 2), modulate = Word(kModulate, tex, prim);
    // Each stage gives a colour instruction and an alpha one; the leading plus pairs the second
    // with the first. A constant copied to r1 is copied just for the channels that need it: the
    // signed add copies rgb, while its alpha move still reads c0. Saturation is also per channel.
    // In the three-operand row the next alpha reads r0_bias, so the alpha gets mad_sat, but the
    // next colour reads plain r0, so the colour's lrp stays unsaturated.
    const TextCase cases[] = {
        {"modulate x2 with vertex colour", {Stage(modulate2, modulate)}, true, false,
         "ps_1_1\ntex t0\nmul_x2 r0.rgb, t0, v0\n+mul r0.a, t0, v0"},
        {"without vertex colour the primary is c4", {Stage(modulate2, modulate)}, false, false,
         "ps_1_1\ntex t0\nmul_x2 r0.rgb, t0, c4\n+mul r0.a, t0, c4"},
        {"specular is added last", {Stage(modulate2, modulate)}, true, true,
         "ps_1_1\ntex t0\nmul_x2 r0.rgb, t0, v0\n+mul r0.a, t0, v0\nadd r0.rgb, r0, v1"},
        {"stage 0 reads previous as the primary", {Stage(Word(kAdd, prev, tex, 4), Word(kReplace, prev))}, false,
         false, "ps_1_1\ntex t0\nadd_x4 r0.rgb, c4, t0\n+mov r0.a, c4"},
        {"a signed add of previous saturates the stage before",
         {Stage(Word(kReplace, tex), Word(kReplace, tex)), Stage(Word(kAddSigned, tex, prev), Word(kReplace, prev))},
         true, false, "ps_1_1\ntex t0\ntex t1\nmov_sat r0.rgb, t0\n+mov r0.a, t0\nadd r0.rgb, t1, r0_bias\n+mov r0.a, r0"},
        {"selectors of A and B, B's after its bias",
         {Stage(Word(kAddSigned, {kTexture, kAlpha}, {kPrimary, kAlpha}), Word(kSubtract, {kTexture, kAlpha}, prim))},
         true, false, "ps_1_1\ntex t0\nadd r0.rgb, t0.a, v0_bias.a\n+sub r0.a, t0, v0"},
        {"one minus a constant goes through r1",
         {Stage(Word(kModulate, tex, {kConstant, kOneMinusAlpha}), Word(kModulate, tex, {kConstant, kOneMinus}),
                true)},
         true, false, "ps_1_1\ntex t0\nmov_sat r1.rgb, c0.a\n+mov_sat r1.a, c0\nmul r0.rgb, t0, 1-r1\n+mul r0.a, t0, 1-r1"},
        {"a constant B of a signed add goes through r1",
         {Stage(Word(kAddSigned, tex, constant, 2), Word(kReplace, constant))}, true, false,
         "ps_1_1\ntex t0\nmov_sat r1.rgb, c0\nadd_x2 r0.rgb, t0, r1_bias\n+mov r0.a, c0"},
        {"dot3rgba has one instruction, saturated once for both channels",
         {Stage(Word(kDot3Rgba, tex, constant), Word(kModulate, tex, prim)),
          Stage(Three(0, tex, prim, kPrevious), Three(0, tex, prim, kPrevious))},
         true, false,
         "ps_1_1\ntex t0\ntex t1\nmov_sat r1.rgb, c0\ndp3_sat r0, t0_bx2, r1_bx2\n"
         "lrp r0.rgb, r0.a, t1, v0\n+lrp r0.a, r0, t1, v0"},
        {"dot3 of the colour, alpha of a dot3 is a move",
         {Stage(Word(kDot3, tex, prim, 4), Word(kDot3, {kTexture, kOneMinus}, prim))}, true, false,
         "ps_1_1\ntex t0\ndp3_x4 r0.rgb, t0_bx2, v0_bx2\n+mov r0.a, 1-t0"},
        {"three operands",
         {Stage(Three(0, tex, prev, kConstant, true), Three(3, tex, prim, kConstant)),
          Stage(Three(1, tex, prev, kPrimary), Three(2, tex, prev, kTexture))},
         true, false,
         "ps_1_1\ntex t0\ntex t1\nlrp r0.rgb, 1-c0.a, t0, v0\n+mad_sat r0.a, t0, c0, -v0\n"
         "mad r0.rgb, t1, v0.a, r0\n+mad r0.a, t1, t1, r0_bias"},
        {"interpolate without a third operand writes nothing", {Stage(Word(5, tex, prim), Word(5, tex, prim))}, true,
         false, "ps_1_1\ntex t0\n\n+"},
    };
    // The text is compared whole, so register choice, modifier order and line breaks are all part
    // of the expectation.
    for (const TextCase& c : cases)
        EXPECT_EQ(GenerateCombinerPixelShaderText(int(c.stages.size()), c.stages.data(), c.hasVertexColor,
                                                  c.addSpecular),
                  c.text)
            << c.name;

    // Default stages are enough here, because the count alone rules the text out. An empty result
    // is the generator's way of saying that there is no shader form.
    const ShaderLabTextureStages five[5] = {};
    EXPECT_EQ(GenerateCombinerPixelShaderText(5, five, true, false), "");
    // An operation byte that names nothing has no text, so no shader is tried.
    const ShaderLabTextureStages unknown[1] = {Stage(Word(0x40, tex), Word(kReplace, tex))};
    EXPECT_EQ(GenerateCombinerPixelShaderText(1, unknown, true, false), "");
}

TEST_F(D3D9Combiners, EachStageSetupIsBuiltOnceAndFailuresAreCached)
{
    // Two stages, so that a later request for one of them shares its first stage with the cached
    // entry and differs by the count.
    const ShaderLabTextureStages stages[2] = {
        Stage(Word(kModulate, {kTexture}, {kPrimary}, 2), Word(kModulate, {kTexture}, {kPrimary})),
        Stage(Word(kAdd, {kTexture}, {kPrevious}), Word(kReplace, {kPrevious}))};
    IDirect3DPixelShader9* shader = GetCombinerPixelShader(2, stages, true, false);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(Text(shader), GenerateCombinerPixelShaderText(2, stages, true, false));
    // The same pointer proves the hit; equal text from a second shader object would not.
    EXPECT_EQ(GetCombinerPixelShader(2, stages, true, false), shader);
    IDirect3DPixelShader9* specular = GetCombinerPixelShader(2, stages, true, true);
    EXPECT_NE(specular, shader);
    EXPECT_NE(GetCombinerPixelShader(2, stages, false, false), shader);
    // Only the stages in use are compared.
    EXPECT_NE(GetCombinerPixelShader(1, stages, true, false), shader);
    // Five requests, four creations: the base setup, with specular, without vertex colour and with
    // a single stage. The repeated request adds none.
    EXPECT_EQ(recorder.CallsNamed("CreatePixelShader").size(), 4u);

    // A setup not asked for before; one already cached would return its shader and never reach the
    // failing call.
    const ShaderLabTextureStages refused[1] = {Stage(Word(kSubtract, {kTexture}, {kPrimary}), Word(kReplace, {kTexture}))};
    recorder.FailCall("CreatePixelShader", 1);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetCombinerPixelShader(1, refused, true, false), nullptr);
    EXPECT_EQ(GetCombinerPixelShader(1, refused, true, false), nullptr);
    // The message may go to either stream, so both are captured and joined before the search.
    const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const std::string message = "D3D9 Combiners: failed to create pixel shader representation: ps_1_1\ntex t0\n";
    ASSERT_NE(log.find(message), std::string::npos);
    // Searching from one character past the first match finds a second report if there is one.
    EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos) << "reported once";
    // Two requests for the refused setup add one creation call to the earlier four, so the second
    // null came from the cache.
    EXPECT_EQ(recorder.CallsNamed("CreatePixelShader").size(), 5u);

    // The device's end releases every cached shader.
    Destroy();
    // The recorder keeps its records after the device is gone, so the pointers still work as keys
    // for reading the final reference counts.
    EXPECT_EQ(recorder.Find(shader)->references, 0);
    EXPECT_EQ(recorder.Find(specular)->references, 0);
    EXPECT_TRUE(recorder.errors.empty());
}

TEST_F(D3D9Combiners, WithoutAPixelShaderTheStagesBecomeStageStates)
{
    // Five stages never get a pixel shader; every operation here has a stage-state form.
    const Arg tex{kTexture}, prim{kPrimary}, prev{kPrevious};
    // Together the stages cover scaled operations, alpha replication, complements, a dot product
    // and the three-operand forms, in colour and in alpha words.
    const ShaderLabTextureStages stages[5] = {
        Stage(Word(kReplace, tex, prim, 2), Word(kModulate, tex, {kPrimary, kOneMinusAlpha})),
        Stage(Word(kDot3, tex, {kConstant, kAlpha}), Word(kAdd, tex, prev), true),
        Stage(Three(0, tex, prev, kConstant, true), Three(1, tex, prim, kTexture), true),
        Stage(Word(kAddSigned, {kPrevious, kOneMinusAlpha}, tex, 2), Word(kModulate, tex, prev, 4)),
        Stage(Word(kSubtract, tex, prev), Word(5, tex, prev)),
    };
    D3D9TextureCombiners* combiners = CreateD3D9TextureCombiners(5, stages, nullptr, true, false);
    ASSERT_NE(combiners, nullptr);
    EXPECT_EQ(combiners->pixelShader, nullptr);
    EXPECT_EQ(combiners->stageCount, 5);
    EXPECT_EQ(combiners->bindingCount, 5);
    // Stages 1 and 2 both bring a constant, but the device has one texture factor; the later stage
    // is the one recorded.
    EXPECT_EQ(combiners->constantStage, 2);
    // A row holds the colour operation with its arguments 1, 2 and 0, then the same four for
    // alpha. Direct3D has no scaled select, so replace x2 becomes texture plus texture. Argument 0
    // is the lerp factor but the addend of a multiply-add, so C goes to argument 0 in the first
    // and to argument 2 in the second, where B takes argument 0. Alpha arguments drop the
    // replicate flag, as they read alpha already.
    const std::uint32_t expected[6][8] = {
        {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
         D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_CURRENT},
        // The alpha of a dot3 stage is a plain copy of its A.
        {D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT, D3DTOP_SELECTARG1,
         D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTA_CURRENT},
        {D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT,
         D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTA_DIFFUSE},
        {D3DTOP_ADDSIGNED2X, D3DTA_CURRENT | D3DTA_ALPHAREPLICATE | D3DTA_COMPLEMENT, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT},
        {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_CURRENT,
         D3DTA_CURRENT},
        {D3DTOP_DISABLE, 0, 0, 0, 0, 0, 0, 0},
    };
    // Six rows for five stages: the extra one has to switch the following stage off, or the device
    // would go on blending with whatever was left there.
    for (int stage = 0; stage < 6; ++stage)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(combiners->stageStates[stage][i], expected[stage][i]) << "stage " << stage << " state " << i;
    DeleteD3D9TextureCombiners(combiners);
    // The delete takes the pointer by reference and clears it.
    EXPECT_EQ(combiners, nullptr);
    EXPECT_TRUE(recorder.CallsNamed("CreatePixelShader").empty());
}

TEST_F(D3D9Combiners, StagesNeitherFormCanExpressGiveNoObject)
{
    // This stage has a stage-state form, so when it fills the first four places a refusal can come
    // from the last stage alone.
    const Arg tex{kTexture}, prim{kPrimary};
    const ShaderLabTextureStages fine = Stage(Word(kModulate, tex, prim), Word(kReplace, tex));
    // Direct3D 9 has signed add at x1 and x2 but not x4, subtract and lerp without a scale, and no
    // operation for the other two kinds. In two rows the alpha word is the one that cannot be
    // expressed, which is enough to refuse the whole set. The lerp row swaps the scale byte of a
    // packed word from 1 to 2.
    struct Case
    {
        const char* name;
        ShaderLabTextureStages last;
    } cases[] = {
        {"signed add x4", Stage(Word(kAddSigned, tex, prim, 4), Word(kReplace, tex))},
        {"subtract x2", Stage(Word(kModulate, tex, prim), Word(kSubtract, tex, prim, 2))},
        {"signed multiply-add", Stage(Three(2, tex, prim, kTexture), Word(kReplace, tex))},
        {"multiply-subtract", Stage(Word(kReplace, tex), Three(3, tex, prim, kTexture))},
        {"lerp x2", Stage((Three(0, tex, prim, kTexture) & 0xFFFFFFu) | 0x02000000u, Word(kReplace, tex))},
    };
    for (const Case& c : cases)
    {
        // Five stages rule the pixel shader out, so the stage states are the one form left to try.
        const ShaderLabTextureStages stages[5] = {fine, fine, fine, fine, c.last};
        EXPECT_EQ(CreateD3D9TextureCombiners(5, stages, nullptr, true, false), nullptr) << c.name;
    }
    // More stages than the device samples at once.
    const ShaderLabTextureStages many[9] = {fine, fine, fine, fine, fine, fine, fine, fine, fine};
    EXPECT_EQ(CreateD3D9TextureCombiners(9, many, nullptr, true, false), nullptr);
    // Changes the caps of the current device, and the later checks in this test still run under
    // the lowered limit; they stay below it with one stage.
    GetD3D9DeviceCaps().d3dCaps.MaxSimultaneousTextures = 4;
    EXPECT_EQ(CreateD3D9TextureCombiners(5, many, nullptr, true, false), nullptr);
    // An operation the device lacks leaves it to the pixel shader; when that fails too, nothing.
    GetD3D9DeviceCaps().d3dCaps.TextureOpCaps &= ~D3DTexOpCap(D3DTOP_MODULATE);
    recorder.FailCall("CreatePixelShader");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateD3D9TextureCombiners(1, many, nullptr, true, false), nullptr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // A negative count has to be refused before it is used to index the stages.
    EXPECT_EQ(CreateD3D9TextureCombiners(-1, many, nullptr, true, false), nullptr);
}

TEST_F(D3D9Combiners, APassWithoutTexturesSelectsThePrimaryColour)
{
    // With no stages the stage pointer may be null. The primary is then the diffuse colour or,
    // without vertex colour, the texture factor.
    for (bool vertexColor : {true, false})
    {
        D3D9TextureCombiners* combiners = CreateD3D9TextureCombiners(0, nullptr, nullptr, vertexColor, false);
        ASSERT_NE(combiners, nullptr);
        const std::uint32_t primary = vertexColor ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
        // The primary fills the unused arguments too, so the row can be compared as one block of
        // memory.
        const std::uint32_t first[8] = {D3DTOP_SELECTARG1, primary, primary, primary,
                                        D3DTOP_SELECTARG1, primary, primary, primary};
        EXPECT_EQ(std::memcmp(combiners->stageStates[0], first, sizeof(first)), 0);
        EXPECT_EQ(combiners->stageStates[1][0], D3DTOP_DISABLE);
        // One stage of states is needed to select the colour although no texture is bound, which
        // is why the two counts differ.
        EXPECT_EQ(combiners->stageCount, 1);
        EXPECT_EQ(combiners->bindingCount, 0);
        EXPECT_EQ(combiners->pixelShader, nullptr);
        const int id = combiners->uniqueID;
        DeleteD3D9TextureCombiners(combiners);
        combiners = CreateD3D9TextureCombiners(0, nullptr, nullptr, vertexColor, false);
        // IDs keep counting up after a delete, so a new object cannot be mistaken for the one last
        // bound. The exact step of one holds because nothing else is created in between.
        EXPECT_EQ(combiners->uniqueID, id + 1);
        DeleteD3D9TextureCombiners(combiners);
    }
}

TEST_F(D3D9Combiners, TheDeviceBindsTheShaderOnceOrSendsTheStageStates)
{
    gGraphicsCaps.maxTexUnits = 4;
    // One stage with a constant operand, which the device turns into a pixel shader reading c0.
    const ShaderLabTextureStages shaded[1] = {
        Stage(Word(kModulate, {kTexture}, {kConstant}), Word(kReplace, {kTexture}), true)};
    TextureCombinersHandle handle = device->CreateTextureCombiners(1, shaded, nullptr, true, false);
    ASSERT_NE(handle, nullptr);
    TexEnvData bindings[2] = {};
    const float colors[2][4] = {{0.5f, 0.25f, 1.0f, 1.0f}, {2.0f, -1.0f, 0.2f, 0.6f}};
    std::size_t before = recorder.calls.size();
    Device().SetTextureCombinersThreadable(handle, bindings, colors);
    Device().SetTextureCombinersThreadable(handle, bindings, colors);
    EXPECT_EQ(recorder.CallsNamed("SetPixelShader").size(), 1u) << "the same object binds once";
    // Setting the combiners places the colour in the constant cache; the upload is what sends it.
    // Register 0, count 1, with the colour of stage 0.
    Device().PixelConstants().Upload(recorder.device, D3D9ConstantCache::kPixel);
    EXPECT_EQ(Last("SetPixelShaderConstantF"), "SetPixelShaderConstantF 0 1 0.5,0.25,1,1 .. 0.5,0.25,1,1");
    for (const std::string& call : CallsFrom(before))
        EXPECT_NE(call.rfind("SetTextureStageState", 0), 0u) << call;

    // The stage-state form: factor from the constant stage, eight states per stage, the next
    // stage off, no pixel shader.
    const ShaderLabTextureStages staged[5] = {
        Stage(Word(kModulate, {kTexture}, {kPrimary}), Word(kReplace, {kTexture})),
        Stage(Word(kModulate, {kConstant}, {kPrevious}), Word(kReplace, {kPrevious}), true)};
    // Five stages force the stage-state form. The last three are default stages, there to raise
    // the count.
    TextureCombinersHandle states = device->CreateTextureCombiners(5, staged, nullptr, true, false);
    ASSERT_NE(states, nullptr);
    TexEnvData five[5] = {};
    const float fiveColors[5][4] = {{0, 0, 0, 0}, {2.0f, -1.0f, 0.2f, 0.6f}};
    before = recorder.calls.size();
    Device().SetTextureCombinersThreadable(states, five, fiveColors);
    // Stage 1 brings the constant {2, -1, 0.2, 0.6}. Clamped to 0..1 and scaled to bytes it is FF,
    // 00, 33 and 99, packed with alpha on top: 0x99FF0033.
    EXPECT_EQ(recorder.renderStates[D3DRS_TEXTUREFACTOR], 0x99FF0033u);
    // Forty calls for stages 0 to 4, then two that turn off the colour and alpha operations of
    // stage 5.
    EXPECT_EQ(recorder.CallsNamed("SetTextureStageState").size(), 5 * 8 + 2u);
    // The recorder keys stage states by stage * 256 + state.
    EXPECT_EQ(recorder.stageStates[1 * 256 + D3DTSS_COLORARG1], D3DTA_TFACTOR);
    EXPECT_EQ(recorder.stageStates[5 * 256 + D3DTSS_COLOROP], D3DTOP_DISABLE);
    EXPECT_EQ(recorder.stageStates[5 * 256 + D3DTSS_ALPHAOP], D3DTOP_DISABLE);
    EXPECT_EQ(Last("SetPixelShader"), "SetPixelShader null");
    // Zero records that no combiner shader is bound, so the comparison at the next shader bind
    // cannot match a stale ID.
    EXPECT_EQ(Device().GetDeviceState().ffPixelShaderID, 0);
    // Binding the shader object again after the stage states sends it again.
    Device().SetTextureCombinersThreadable(handle, bindings, colors);
    // The count runs over the whole test: the first bind, the null of the stage states, and this
    // one.
    EXPECT_EQ(recorder.CallsNamed("SetPixelShader").size(), 3u);

    device->DeleteTextureCombiners(handle);
    device->DeleteTextureCombiners(states);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(states, nullptr);
}

TEST_F(D3D9Combiners, AVolumeTextureStageNeedsVolumeTextures)
{
    ShaderPropertySheet sheet;
    TexEnvSlots slots;
    slots.texEnv = new TexEnv("", "", kTexEnvDim3D, 0);
    // The sheet entry supplies the dimension; the stage finds it through the property name they
    // share.
    sheet.AddTexEnv(FastPropertyName("_D3D9CombinerVolume"), slots, nullptr);
    ShaderLabTextureStages stage = Stage(Word(kModulate, {kTexture}, {kPrimary}), Word(kReplace, {kTexture}));
    stage.texture = FastPropertyName("_D3D9CombinerVolume");
    // The stage words do not change between the two calls, so the capability alone decides the
    // outcome.
    gGraphicsCaps.has3DTexture = false;
    EXPECT_EQ(CreateD3D9TextureCombiners(1, &stage, &sheet, true, false), nullptr);
    gGraphicsCaps.has3DTexture = true;
    D3D9TextureCombiners* combiners = CreateD3D9TextureCombiners(1, &stage, &sheet, true, false);
    EXPECT_NE(combiners, nullptr);
    DeleteD3D9TextureCombiners(combiners);
}
