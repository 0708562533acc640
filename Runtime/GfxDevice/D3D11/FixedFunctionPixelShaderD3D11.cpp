/*
 * Writes the pixel shader for a fixed-function state, for shader model 4 and level 9 together, and
 * defines how two states compare. The generator samples a unit into r1 and combines it into r0,
 * unit after unit, then applies alpha test, specular and fog to r0 and copies it to the output.
 * Constants those steps use are recorded in the pair as id, byte offset and size. Equality and
 * ordering share the same helpers, so they agree on which states are the same.
 */
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Runtime/GfxDevice/D3D11/ShaderOpcodes.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/TextureCombiner.h"

#include <algorithm>
#include <tuple>

namespace
{
using namespace ShaderOpcodes;

// Param's byte offsets must match these registers: c8 starts at 8 * 16 = 128 and c9 at 144. The
// registers from c0 up hold one constant per unit.
constexpr std::uint32_t kCbAlphaRef = 8, kCbFogColor = 9;
constexpr std::uint32_t kPixelBufferRegisters = 10;
constexpr int kIdTextureEnvColor0 = 102, kIdAlphaRef = 115, kIdFogColor = 116;

// Compared with the operation DecodeCombiner returns, so the values are fixed. The three
// multiply-and-add forms stay last because EmitCombiner tests for operation >= kCombMulAdd.
enum CombinerOperation
{
    kCombReplace = 0,
    kCombModulate = 1,
    kCombAdd = 2,
    kCombAddSigned = 3,
    kCombSubtract = 4,
    kCombLerp = 5,
    kCombDot3 = 6,
    kCombDot3Rgba = 7,
    kCombMulAdd = 8,
    kCombMulSub = 9,
    kCombMulAddSigned = 10,
};

struct Source
{
    char letter;
    std::uint32_t index;
    std::uint32_t swizzle;
};

// The register a combiner source reads; the texture sample stays in r1 through both parts of a unit.
Source SourceRegister(int input, std::uint32_t stage, bool& readsConstant)
{
    switch (input)
    {
        case 1: return Source{'r', 1, kXyzw};
        case 2: readsConstant = true; return Source{'c', stage, kXyzw};
        case 3: return Source{'v', 0, kXyzw};
        // The previous unit's result is in r0; unit 0 has none and starts from the vertex colour.
        default: return stage == 0 ? Source{'v', 0, kXyzw} : Source{'r', 0, kXyzw};
    }
}

// Leaves the result in the masked channels of r0. A source may be r0 itself, so intermediate
// values that must not overwrite it go to registers taken from nextTemp.
void WriteOperation(DualShaderWriter& dual, int operation, std::uint32_t mask, const Source (&s)[3], std::uint32_t& nextTemp)
{
    const Source& A = s[0];
    const Source& B = s[1];
    const Source& C = s[2];
    switch (operation)
    {
        case kCombModulate: dual.Op(kMul).Dst('r', 0, mask).Src(A.letter, A.index, A.swizzle).Src(B.letter, B.index, B.swizzle); break;
        case kCombAdd:
        case kCombAddSigned:
            dual.Op(kAdd).Dst('r', 0, mask).Src(A.letter, A.index, A.swizzle).Src(B.letter, B.index, B.swizzle);
            if (operation == kCombAddSigned)
                dual.Op(kAdd).Dst('r', 0, mask).Src('r', 0, kXyzw).Imm4(-0.5f, -0.5f, -0.5f, -0.5f);
            break;
        case kCombSubtract:
            dual.Op(kAdd).Dst('r', 0, mask).Src(A.letter, A.index, A.swizzle).Src(B.letter, B.index, B.swizzle, true);
            break;
        case kCombLerp:
        {
            // Computes (A - B) * C + B: A = 1, B = 0.5 and C = 0.5 give 0.75.
            const std::uint32_t t = nextTemp++;
            dual.Op(kAdd).Dst('r', t, mask).Src(A.letter, A.index, A.swizzle).Src(B.letter, B.index, B.swizzle, true);
            dual.Op(kMad).Dst('r', 0, mask).Src('r', t, kXyzw).Src(C.letter, C.index, C.swizzle).Src(B.letter, B.index, B.swizzle);
            break;
        }
        case kCombDot3:
        case kCombDot3Rgba:
        {
            // Shifts both sources from 0..1 to -0.5..0.5, and the factor 4 makes up for the halved
            // ranges: A = B = (0.5, 0.5, 1) gives 0.25 * 4 = 1.
            const std::uint32_t t = nextTemp;
            nextTemp += 2;
            dual.Op(kAdd).Dst('r', t, kMaskXyzw).Src(A.letter, A.index, A.swizzle).Imm4(-0.5f, -0.5f, -0.5f, -0.5f);
            dual.Op(kAdd).Dst('r', t + 1, kMaskXyzw).Src(B.letter, B.index, B.swizzle).Imm4(-0.5f, -0.5f, -0.5f, -0.5f);
            // dot3rgba puts the product in alpha as well; dot3 keeps the first source's alpha.
            const std::uint32_t dotMask = operation == kCombDot3Rgba ? kMaskXyzw : kMaskXyz;
            dual.Op(kDp3).Dst('r', 0, dotMask).Src('r', t, kXyzw).Src('r', t + 1, kXyzw);
            dual.Op(kMul).Dst('r', 0, dotMask).Src('r', 0, kXyzw).Imm4(4, 4, 4, 4);
            // The dot product left r0.w alone, so this still reads the right alpha when A is r0.
            if (operation == kCombDot3)
                dual.Op(kMov).Dst('r', 0, kMaskW).Src(A.letter, A.index, kWwww);
            break;
        }
        case kCombMulAdd:
        case kCombMulSub:
        case kCombMulAddSigned:
            dual.Op(kMad).Dst('r', 0, mask).Src(A.letter, A.index, A.swizzle).Src(C.letter, C.index, C.swizzle)
                .Src(B.letter, B.index, B.swizzle, operation == kCombMulSub);
            if (operation == kCombMulAddSigned)
                dual.Op(kAdd).Dst('r', 0, mask).Src('r', 0, kXyzw).Imm4(-0.5f, -0.5f, -0.5f, -0.5f);
            break;
        default: dual.Op(kMov).Dst('r', 0, mask).Src(A.letter, A.index, A.swizzle); break;
    }
}

// Alpha test of r0.w against c8.x. Shader model 4 keeps exactly the passing fragments; level 9
// decides with cmp (source >= 0), which keeps equal values for "less" and "greater".
void WriteAlphaTest(DualShaderWriter& dual, Level9ShaderWriter& level9, std::uint32_t function)
{
    if (function == 1)
    {
        dual.sm4Only = true;
        dual.Op(kDiscard).Imm1(-1.0f);
        dual.sm4Only = false;
        level9.Op(kL9Texkill).Dst('c', DefineLevel9Constant(*level9.builder, -1, -1, -1, -1), kMaskXyzw);
        return;
    }
    // The opcode is the opposite of the alpha test, since discard acts on a true result: less
    // drops the fragment when alpha >= reference.
    struct Row
    {
        std::uint32_t opcode;
        bool alphaFirst;     // the shader model 4 operand order
        bool negateRef;      // level 9: add r1.x, (-)c8.x, (-)r0.w
        float k1, k2;         // level 9: cmp's results for a source >= 0 and < 0
    };
    static const Row kRows[6] = {
        {kGe, true, false, 0, -1},  // 2 less
        {kNe, true, true, 0, -1},   // 3 equal
        {kLt, false, true, -1, 0},  // 4 less-equal
        {kGe, false, true, 0, -1},  // 5 greater
        {kEq, true, true, -1, 0},   // 6 not-equal
        {kLt, true, false, -1, 0},  // 7 greater-equal
    };
    // Needs a function from 2 to 7: the caller filters out 0 and values above 7, and 1 has
    // returned above.
    const Row& row = kRows[function - 2];
    const bool squared = function == 3 || function == 6;
    dual.sm4Only = true;
    if (row.alphaFirst)
        dual.Op(row.opcode).Dst('r', 1, kMaskX).Src('r', 0, kWwww).Src('c', kCbAlphaRef, kXxxx);
    else
        dual.Op(row.opcode).Dst('r', 1, kMaskX).Src('c', kCbAlphaRef, kXxxx).Src('r', 0, kWwww);
    dual.Op(kDiscard).Dst('r', 1, kMaskX);
    dual.sm4Only = false;
    // Level 9 decides by the sign of a difference. For less it is reference - alpha: 0.5 - 0.7 =
    // -0.2 selects k2 = -1, and texkill drops the pixel on a negative component.
    level9.Op(kL9Add).Dst('r', 1, kMaskX).Src('c', kCbAlphaRef, kXxxx, row.negateRef).Src('r', 0, kWwww, !row.negateRef);
    // For equal and not-equal the sign must not matter: cmp negates the square, so its source is
    // >= 0 only when the difference is 0.
    if (squared)
        level9.Op(kL9Mul).Dst('r', 1, kMaskX).Src('r', 1, kXxxx).Src('r', 1, kXxxx);
    level9.Op(kL9Cmp).Dst('r', 1, kMaskXyzw).Src('r', 1, kXxxx, squared)
        .Const(row.k1, row.k1, row.k1, row.k1, kXyzw)
        .Const(row.k2, row.k2, row.k2, row.k2, kXyzw);
    level9.Op(kL9Texkill).Dst('r', 1, kMaskXyzw);
}

// Remembers a failed push_back, so that generation can run on and give up once at the end.
struct PixelWriter
{
    FixedFunctionShaderPair& pair;
    bool outOfMemory = false;

    void Param(int id, int offset, int size)
    {
        if (!pair.pixelParams.push_back(FixedFunctionParamD3D11{id, offset, size}))
            outOfMemory = true;
    }
};

// Reads the coordinates from input v[e] and leaves the sample in r1. A volume bit wins over a cube
// bit, and either one makes the projected bit irrelevant.
void SampleUnit(const FixedFunctionStateD3D11& state, ShaderBytecodeBuilder& builder, DualShaderWriter& dual,
                Level9ShaderWriter& level9, std::uint32_t unit, std::uint32_t e)
{
    const std::uint32_t bit = 1u << unit;
    const bool volume = (state.volumeMask & bit) != 0;
    const bool cube = !volume && (state.cubeMask & bit) != 0;
    std::uint32_t coordinates = e;
    char coordinateLetter = 'v';
    if (volume || cube)
    {
        AddInput(builder, "TEXCOORD", unit, e, 0x7);
        DeclareTexture(builder, unit, volume ? kShaderTextureDimension3D : kShaderTextureDimensionCube);
        dual.Op(kSample).Dst('r', 1, kMaskXyzw).Src('v', e, kXyzx).Src('t', unit, kXyzw).Dst('s', unit, 0);
        return;
    }
    // Mask 0xB takes x, y and w, because w is the divisor: x = 2, y = 1, w = 4 samples at (0.5,
    // 0.25).
    if ((state.projectedMask & bit) != 0)
    {
        AddInput(builder, "TEXCOORD", unit, e, 0xB);
        DeclareTexture(builder, unit, kShaderTextureDimension2D);
        dual.sm4Only = true;
        dual.Op(kDiv).Dst('r', 1, kMaskXy).Src('v', e, kXyxx).Src('v', e, kWwww);
        dual.sm4Only = false;
        level9.Op(kL9Rcp).Dst('r', 1, kMaskW).Src('v', e, kWwww);
        level9.Op(kL9Mul).Dst('r', 1, kMaskXy).Src('v', e, kXyxx).Src('r', 1, kWwww);
        coordinates = 1;
        coordinateLetter = 'r';
    }
    else
    {
        AddInput(builder, "TEXCOORD", unit, e, 0x3);
        DeclareTexture(builder, unit, kShaderTextureDimension2D);
    }
    dual.Op(kSample).Dst('r', 1, kMaskXyzw).Src(coordinateLetter, coordinates, kXyxx).Src('t', unit, kXyzw).Dst('s', unit, 0);
}
} // namespace

// The part selects the channels: 0 all four, 1 colour, 2 alpha. The result says whether the unit's
// constant is read, and so whether the caller must record it.
bool EmitCombiner(DualShaderWriter& dual, std::uint32_t stage, std::uint32_t combinerWord, std::uint32_t part)
{
    DecodedCombiner combiner;
    DecodeCombiner(combinerWord, true, combiner);
    const bool dot3 = combiner.operation == kCombDot3 || combiner.operation == kCombDot3Rgba;
    if (dot3)
    {
        // The colour part's dot product already covers every channel.
        if (part == 2)
            return false;
        part = 0;
    }
    const std::uint32_t mask = part == 1 ? kMaskXyz : part == 2 ? kMaskW : kMaskXyzw;
    bool readsConstant = false;
    // r0 holds the running result and r1 the sample, so scratch registers start at r2. An
    // operation needs at most four, as in a lerp with three inverted sources, which ends at r5.
    std::uint32_t nextTemp = 2;
    Source sources[3];
    for (int k = 0; k < 3; ++k)
    {
        Source source = SourceRegister(combiner.inputs[k], stage, readsConstant);
        const int modifier = combiner.modifiers[k] & 3;
        if ((modifier & kCombinerModifierOneMinus) != 0)
        {
            // All four channels, so that an alpha read of the result below finds one.
            const std::uint32_t t = nextTemp++;
            dual.Op(kAdd).Dst('r', t, kMaskXyzw).Src(source.letter, source.index, kXyzw, true).Imm1(1.0f);
            source = Source{'r', t, kXyzw};
        }
        // The swizzle applies after the inversion, so both modifiers together give 1 - alpha.
        source.swizzle = (modifier & kCombinerModifierAlpha) != 0 ? kWwww : kXyzw;
        sources[k] = source;
        // Only the sources the operation takes are read.
        const bool threeSources = combiner.operation == kCombLerp || combiner.operation >= kCombMulAdd;
        // Stopping after the sources in use keeps an untaken constant from being reported as read.
        const int taken = combiner.operation == kCombReplace ? 1 : threeSources ? 3 : 2;
        if (k + 1 >= taken)
        {
            for (int rest = k + 1; rest < 3; ++rest)
                sources[rest] = sources[k];
            break;
        }
    }
    WriteOperation(dual, combiner.operation, mask, sources, nextTemp);
    if (combiner.scale == 2)
        dual.Op(kAdd).Dst('r', 0, mask).Src('r', 0, kXyzw).Src('r', 0, kXyzw);
    else if (combiner.scale == 4)
        dual.Op(kMul).Dst('r', 0, mask).Src('r', 0, kXyzw).Imm4(4, 4, 4, 4);
    return readsConstant;
}

// Returns container bytes that the caller must free, or null with size 0. After a failure the pair
// may still hold recorded parameters.
std::uint8_t* GenerateFixedFunctionPixelShader(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                               std::size_t& size)
{
    size = 0;
    if (state.unitCount > kFixedFunctionMaxUnitsD3D11)
    {
        ErrorString("Fixed function state with more texture units than the vertex constants hold");
        return nullptr;
    }
    pair.pixelBufferName = FastPropertyName(kFixedFunctionPixelBufferName).index;
    pair.pixelBufferSize = kFixedFunctionPixelBufferSize;
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    if (builder == nullptr)
        return nullptr;
    DualShaderWriter dual(*builder);
    Level9ShaderWriter level9(*builder);
    PixelWriter w{pair};
    const std::size_t paramsBefore = pair.pixelParams.size();

    AddOutput(*builder, "SV_Target", 0, 0, 0xF);
    AddInput(*builder, "COLOR", 0, 0, 0xF);
    const bool specular = state.lighting && state.specular;
    if (specular)
        AddInput(*builder, "COLOR", 1, 1, 0x7);
    // The next free input register. With specular and three units the coordinates take v2 to v4,
    // and fog gets v5.
    std::uint32_t e = specular ? 2 : 1;
    if (state.unitCount == 0)
        dual.Op(kMov).Dst('r', 0, kMaskXyzw).Src('v', 0, kXyzw);
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit, ++e)
    {
        SampleUnit(state, *builder, dual, level9, unit, e);
        bool readsConstant;
        if (state.colorCombiners[unit] == state.alphaCombiners[unit])
            readsConstant = EmitCombiner(dual, unit, state.colorCombiners[unit], 0);
        else
        {
            readsConstant = EmitCombiner(dual, unit, state.colorCombiners[unit], 1);
            // The call must stand left of the ||: on the right, a true readsConstant would skip it
            // and the alpha instructions would be missing.
            readsConstant = EmitCombiner(dual, unit, state.alphaCombiners[unit], 2) || readsConstant;
        }
        if (readsConstant)
            w.Param(kIdTextureEnvColor0 + int(unit), 16 * int(unit), 16);
    }
    // Zero and values from 8 up emit no test. The test overwrites r1, so it has to follow the last
    // unit.
    if (state.alphaTest != 0 && state.alphaTest < 8)
    {
        w.Param(kIdAlphaRef, 128, 4);
        WriteAlphaTest(dual, level9, state.alphaTest);
    }
    if (specular)
        dual.Op(kAdd).Dst('r', 0, kMaskXyz).Src('r', 0, kXyzx).Src('v', 1, kXyzx);
    // Fog needs an input below v8: six units with specular, or seven without, fill v0 to v7 and
    // fog is left out.
    if (state.fogMode != 0 && e < 8)
    {
        AddInput(*builder, "FOG", 0, e, 0x1);
        w.Param(kIdFogColor, 144, 16);
        // The two steps give (colour - fog) * f + fog: f = 1 keeps the colour and f = 0 gives the
        // fog colour. Alpha is untouched.
        dual.Op(kAdd).Dst('r', 0, kMaskXyz).Src('r', 0, kXyzx).Src('c', kCbFogColor, kXyzx, true);
        dual.Op(kMad).Dst('r', 0, kMaskXyz).Src('r', 0, kXyzx).Src('v', e, kXxxx).Src('c', kCbFogColor, kXyzx);
    }
    if (pair.pixelParams.size() != paramsBefore)
        DeclareConstantBuffer(*builder, 0, kPixelBufferRegisters);
    dual.Op(kMov).Dst('o', 0, kMaskXyzw).Src('r', 0, kXyzw);
    dual.Op(kRet);

    // A parameter that was not recorded would never be written to the buffer, so the shader is
    // given up. The builder is destroyed either way.
    std::uint8_t* container = w.outOfMemory ? nullptr : FinishShaderBytecode(*builder, size);
    DestroyShaderBytecodeBuilder(builder);
    if (container == nullptr)
        size = 0;
    return container;
}

namespace
{
// The fields that decide equality, combiners below the unit count included.
auto ScalarFields(const FixedFunctionStateD3D11& s)
{
    return std::tie(s.texGenSources, s.cubeMask, s.volumeMask, s.projectedMask, s.unitCount, s.alphaTest,
                    s.noVertexColor, s.lighting, s.specular, s.lightCount, s.colorMaterial, s.fogMode);
}

// A state can be compared before its unit count is checked, so the clamp keeps the loops inside
// the combiner arrays.
std::uint32_t UsedCombinerSlots(const FixedFunctionStateD3D11& s)
{
    return std::min(s.unitCount, kFixedFunctionCombinerSlotsD3D11);
}
} // namespace

// Combiner words past the used slots are ignored. The count taken from a also fits b, because
// unitCount has already compared equal.
bool operator==(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b)
{
    if (ScalarFields(a) != ScalarFields(b))
        return false;
    const std::uint32_t used = UsedCombinerSlots(a);
    return std::equal(a.colorCombiners, a.colorCombiners + used, b.colorCombiners) &&
           std::equal(a.alphaCombiners, a.alphaCombiners + used, b.alphaCombiners);
}

// A strict order: scalar fields first, then colour and alpha words unit by unit. It must cover the
// same fields as operator==, or the two would disagree about equal states.
bool FixedFunctionStateLessD3D11::operator()(const FixedFunctionStateD3D11& a, const FixedFunctionStateD3D11& b) const
{
    if (ScalarFields(a) != ScalarFields(b))
        return ScalarFields(a) < ScalarFields(b);
    const std::uint32_t used = UsedCombinerSlots(a);
    for (std::uint32_t unit = 0; unit < used; ++unit)
    {
        if (a.colorCombiners[unit] != b.colorCombiners[unit])
            return a.colorCombiners[unit] < b.colorCombiners[unit];
        if (a.alphaCombiners[unit] != b.alphaCombiners[unit])
            return a.alphaCombiners[unit] < b.alphaCombiners[unit];
    }
    return false;
}
