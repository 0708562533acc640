/*
 * Emits the bytecode of a vertex shader for one fixed-function state, each step in a shader model
 * 4 and a level-9 form. The entry point decides which eye-space vectors the state needs, then a
 * writer object emits them in dependency order, followed by colours, texture coordinates, fog and
 * position. Registers come from running counters in that writer, so the order of calls fixes their
 * numbers. Along the way the pair collects which built-in vector goes to which byte of the
 * constant buffer. The clip position must come last: it overwrites the eye position in r0, and
 * level 9 matches outputs to pixel inputs by order.
 */
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/D3D11/ShaderOpcodes.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <cstring>

namespace
{
using namespace ShaderOpcodes;

// Registers of the vertex constant buffer (16 bytes each; matrices as four column registers).
constexpr std::uint32_t kCbMvp = 0, kCbModelView = 4, kCbColor = 8, kCbAmbient = 9, kCbLightColor = 10,
                        kCbLightPos = 18, kCbLightAtten = 26, kCbSpotDir = 34, kCbMatDiffuse = 42, kCbMatAmbient = 43,
                        kCbMatSpecular = 44, kCbMatEmission = 45, kCbTexMatrix = 46, kCbFog = 62;
// 63 registers of 16 bytes make the 1008 bytes of kFixedFunctionVertexBufferSize. The byte offsets
// given to Param and SetBinding are register numbers times 16, for example fog at 62 * 16 = 992,
// so moving a register means changing its offset too.
constexpr std::uint32_t kVertexBufferRegisters = 63;
// The level-9 runtime constant that receives the position adjustment.
constexpr std::uint32_t kLevel9PositionAdjust = 64;

// Built-in vector ids.
constexpr int kIdLightColor = 0, kIdLightPos = 8, kIdSpotDir = 16, kIdLightAtten = 24, kIdAmbient = 32,
              kIdFFColor = 101, kIdMatEmission = 110, kIdMatAmbient = 111, kIdMatDiffuse = 112, kIdMatSpecular = 113,
              kIdFogParams = 117;

constexpr int kBindingMvp = 0, kBindingModelView = 1, kBindingTexture0 = 6;

// A register named by letter and number, so that lighting can take its colour from a constant or a
// mesh input alike.
struct Operand
{
    char letter;
    std::uint32_t index;
};

void SetBinding(BuiltinShaderParamIndices& bindings, int binding, int offset, int bufferName)
{
    BuiltinShaderParamIndices::Entry& entry = bindings.entries[binding];
    entry.index = offset;
    entry.rows = 4;
    entry.columns = 4;
    entry.constantBuffer = bufferName;
}

// Holds references to the caller's objects and must not outlive them. Both writers append to the
// same builder, so their level-9 instructions end up in call order.
struct VertexWriter
{
    const FixedFunctionStateD3D11& state;
    FixedFunctionShaderPair& pair;
    BuiltinShaderParamIndices& bindings;
    ShaderBytecodeBuilder& builder;
    DualShaderWriter dual;
    Level9ShaderWriter level9;
    bool outOfMemory = false;
    std::uint32_t nextTemp = 1; // r0 holds the eye position, and the clip position at the end
    std::uint32_t nextInput = 0;
    std::uint32_t nextOutput = 0;

    VertexWriter(const FixedFunctionStateD3D11& s, FixedFunctionShaderPair& p, BuiltinShaderParamIndices& b,
                 ShaderBytecodeBuilder& owner)
        : state(s), pair(p), bindings(b), builder(owner), dual(owner), level9(owner)
    {
    }

    void Param(int id, int offset, int size)
    {
        if (!pair.vertexParams.push_back(FixedFunctionParamD3D11{id, offset, size}))
            outOfMemory = true;
    }

    // Shader model 4 and level 9 differ here: the first call writes one form, the second the other.
    void Sm4Only(bool on) { dual.sm4Only = on; }

    void Normal(std::uint32_t n);
    void ViewDirection(std::uint32_t d);
    void Reflection(std::uint32_t f, std::uint32_t d, std::uint32_t n);
    Operand Lighting(Operand color, std::uint32_t n, std::uint32_t d, std::uint32_t& specular);
    void Light(std::uint32_t i, Operand diffuse, std::uint32_t a, std::uint32_t s, std::uint32_t n, std::uint32_t d);
    void TextureCoordinates(std::uint32_t unit, std::uint32_t n, std::uint32_t f, std::uint32_t (&setInputs)[8]);
    void Fog();
    void Position();
};

// Transforms the normal by the first three model-view columns, which leaves translation out, then
// scales it to unit length. The w channel is scratch for the reciprocal length: a transformed (0,
// 0, 2) gives a dot product of 4, a reciprocal root of 0.5 and the normal (0, 0, 1).
void VertexWriter::Normal(std::uint32_t n)
{
    const std::uint32_t vN = nextInput++;
    AddInput(builder, "NORMAL", 0, vN, 0x7);
    dual.Op(kMul).Dst('r', n, kMaskXyz).Src('v', vN, kYyyy).Src('c', kCbModelView + 1, kXyzw);
    dual.Op(kMad).Dst('r', n, kMaskXyz).Src('c', kCbModelView, kXyzw).Src('v', vN, kXxxx).Src('r', n, kXyzw);
    dual.Op(kMad).Dst('r', n, kMaskXyz).Src('c', kCbModelView + 2, kXyzw).Src('v', vN, kZzzz).Src('r', n, kXyzw);
    dual.Op(kDp3).Dst('r', n, kMaskW).Src('r', n, kXyzw).Src('r', n, kXyzw);
    dual.Op(kRsq).Dst('r', n, kMaskW).Src('r', n, kWwww);
    dual.Op(kMul).Dst('r', n, kMaskXyz).Src('r', n, kWwww).Src('r', n, kXyzx);
}

// The eye is the origin of eye space, so the negated, normalised position points from the vertex
// to the eye: (0, 0, 5) becomes (0, 0, -1). r0 must already hold the eye position.
void VertexWriter::ViewDirection(std::uint32_t d)
{
    dual.Op(kDp3).Dst('r', d, kMaskW).Src('r', 0, kXyzw).Src('r', 0, kXyzw);
    dual.Op(kRsq).Dst('r', d, kMaskW).Src('r', d, kWwww);
    dual.Op(kMul).Dst('r', d, kMaskXyz).Src('r', d, kWwww).Src('r', 0, kXyzx, true);
}

// Mirrors the view direction about the normal as 2 * dot(d, n) * n - d. With d (0.6, 0, 0.8) and n
// (0, 0, 1) the doubled dot product is 1.6 and the result (-0.6, 0, 0.8).
void VertexWriter::Reflection(std::uint32_t f, std::uint32_t d, std::uint32_t n)
{
    dual.Op(kDp3).Dst('r', f, kMaskW).Src('r', d, kXyzw).Src('r', n, kXyzw);
    dual.Op(kAdd).Dst('r', f, kMaskW).Src('r', f, kWwww).Src('r', f, kWwww);
    dual.Op(kMad).Dst('r', f, kMaskXyz).Src('r', f, kWwww).Src('r', n, kXyzx).Src('r', d, kXyzx, true);
}

// One light added into a (diffuse) and s (specular) with the scratch temporaries L, T and W.
void VertexWriter::Light(std::uint32_t i, Operand diffuse, std::uint32_t a, std::uint32_t s, std::uint32_t n,
                         std::uint32_t d)
{
    // These are taken without advancing nextTemp, so each light reuses them. The diffuse
    // saturation also needs W + 1, so four registers from nextTemp on must be free.
    const std::uint32_t L = nextTemp, T = nextTemp + 1, W = nextTemp + 2;
    const std::uint32_t pos = kCbLightPos + i, atten = kCbLightAtten + i, spot = kCbSpotDir + i,
                        color = kCbLightColor + i;
    Param(kIdLightPos + int(i), 288 + 16 * int(i), 16);
    Param(kIdLightAtten + int(i), 416 + 16 * int(i), 16);
    Param(kIdLightColor + int(i), 160 + 16 * int(i), 16);
    Param(kIdSpotDir + int(i), 544 + 16 * int(i), 16);

    // Towards the light; a directional light's w of 0 leaves the eye position out.
    dual.Op(kMad).Dst('r', L, kMaskXyz).Src('r', 0, kXyzx, true).Src('c', pos, kWwww).Src('c', pos, kXyzx);
    dual.Op(kDp3).Dst('r', T, kMaskW).Src('r', L, kXyzw).Src('r', L, kXyzw);
    dual.Op(kRsq).Dst('r', L, kMaskW).Src('r', T, kWwww);
    dual.Op(kMul).Dst('r', L, kMaskXyz).Src('r', L, kWwww).Src('r', L, kXyzx);
    // Spot factor.
    dual.Op(kDp3).Dst('r', T, kMaskZ).Src('r', L, kXyzw).Src('c', spot, kXyzw);
    dual.Op(kMax).Dst('r', T, kMaskZ).Src('r', T, kZzzz).Imm1(0);
    // The factor is (cosine - x) * y, clamped to 0..1. With x 0.5 and y 4 a cosine of 0.625 gives
    // 0.5; with x -1 and y 1 every direction gives 1. W is not in use yet, so it can serve as the
    // saturation temporary.
    dual.Op(kAdd).Dst('r', T, kMaskZ).Src('r', T, kZzzz).Src('c', atten, kXxxx, true);
    dual.OpSat(kMul, W).Dst('r', T, kMaskZ).Src('r', T, kZzzz).Src('c', atten, kYyyy);
    // Attenuation.
    dual.Op(kMad).Dst('r', T, kMaskY).Src('c', atten, kZzzz).Src('r', T, kWwww).Imm1(1);
    Sm4Only(true);
    dual.Op(kDiv).Dst('r', T, kMaskY).Imm4(1, 1, 1, 1).Src('r', T, kYyyy);
    Sm4Only(false);
    level9.Op(kL9Rcp).Dst('r', T, kMaskY).Src('r', T, kYyyy);
    dual.Op(kMul).Dst('r', T, kMaskY).Src('r', T, kYyyy).Src('r', T, kZzzz);
    // A positional light beyond its range contributes nothing.
    Sm4Only(true);
    // Shader model 4 comparisons yield all ones or zero, so a bitwise and joins the two tests and
    // movc picks 0 where both hold. T.w is a squared distance, so the attenuation's w has to be a
    // squared range.
    dual.Op(kLt).Dst('r', T, kMaskX).Src('c', atten, kWwww).Src('r', T, kWwww);
    dual.Op(kNe).Dst('r', T, kMaskZ).Src('c', pos, kWwww).Imm1(0);
    dual.Op(kAnd).Dst('r', T, kMaskX).Src('r', T, kXxxx).Src('r', T, kZzzz);
    dual.Op(kMovc).Dst('r', T, kMaskY).Src('r', T, kXxxx).Imm1(0).Src('r', T, kYyyy);
    Sm4Only(false);
    // Level 9 comparisons yield 1.0 or 0.0, so a multiplication replaces the and. The test -w*w <
    // w*w holds just when w is not 0, and x * -y + y gives 0 for x = 1 and y for x = 0.
    level9.Op(kL9Slt).Dst('r', T, kMaskX).Src('c', atten, kWwww).Src('r', T, kWwww);
    level9.Op(kL9Mul).Dst('r', T, kMaskZ).Src('c', pos, kWwww).Src('c', pos, kWwww);
    level9.Op(kL9Slt).Dst('r', T, kMaskZ).Src('r', T, kZzzz, true).Src('r', T, kZzzz);
    level9.Op(kL9Mul).Dst('r', T, kMaskX).Src('r', T, kXxxx).Src('r', T, kZzzz);
    level9.Op(kL9Mad).Dst('r', T, kMaskY).Src('r', T, kXxxx).Src('r', T, kYyyy, true).Src('r', T, kYyyy);
    // Diffuse.
    dual.Op(kDp3).Dst('r', T, kMaskZ).Src('r', n, kXyzw).Src('r', L, kXyzw);
    // Keeps a light behind the surface from subtracting. The specular part reads T.z again, so it
    // must stay intact until then.
    dual.Op(kMax).Dst('r', T, kMaskZ).Src('r', T, kZzzz).Imm1(0);
    dual.Op(kMul).Dst('r', W, kMaskXyz).Src('r', T, kZzzz).Src(diffuse.letter, diffuse.index, kXyzx);
    dual.Op(kMul).Dst('r', W, kMaskXyz).Src('r', W, kXyzx).Src('c', color, kXyzx);
    // Clamped per light, so one light adds at most 1 to a channel. The sum may still exceed 1
    // until the colour output is saturated.
    dual.OpSat(kMul, W + 1).Dst('r', W, kMaskXyz).Src('r', W, kXyzx).Src('r', T, kYyyy);
    dual.Op(kAdd).Dst('r', a, kMaskXyz).Src('r', a, kXyzx).Src('r', W, kXyzx);
    if (!state.specular)
        return;
    // L turns into the half vector here, so the diffuse cosine has to be taken before.
    dual.Op(kAdd).Dst('r', L, kMaskXyz).Src('r', L, kXyzx).Src('r', d, kXyzx);
    dual.Op(kDp3).Dst('r', L, kMaskW).Src('r', L, kXyzw).Src('r', L, kXyzw);
    dual.Op(kRsq).Dst('r', L, kMaskW).Src('r', L, kWwww);
    dual.Op(kMul).Dst('r', L, kMaskXyz).Src('r', L, kXyzx).Src('r', L, kWwww);
    dual.Op(kDp3).Dst('r', L, kMaskW).Src('r', n, kXyzw).Src('r', L, kXyzw);
    dual.Op(kMax).Dst('r', L, kMaskW).Src('r', L, kWwww).Imm1(0);
    // A power computed as exp2(log2(x) * exponent): 0.5 with exponent 2 goes through -1 and -2 to
    // 0.25. For x = 0 the logarithm is minus infinity, which a positive exponent turns into 0.
    dual.Op(kLog).Dst('r', L, kMaskW).Src('r', L, kWwww);
    dual.Op(kMul).Dst('r', L, kMaskW).Src('r', L, kWwww).Src('c', kCbMatSpecular, kWwww);
    dual.Op(kExp).Dst('r', L, kMaskW).Src('r', L, kWwww);
    dual.Op(kMin).Dst('r', L, kMaskW).Src('r', L, kWwww).Imm1(1);
    dual.Op(kMul).Dst('r', L, kMaskW).Src('r', L, kWwww).Src('r', T, kYyyy);
    dual.Op(kMul).Dst('r', W, kMaskXyz).Src('r', L, kWwww).Src('c', color, kXyzx);
    // No highlight where the diffuse cosine is 0. The result is a bit mask in shader model 4 but a
    // number in level 9, hence an and in one form and a multiplication in the other.
    dual.Op(kLt).Dst('r', T, kMaskX).Imm1(0).Src('r', T, kZzzz);
    Sm4Only(true);
    dual.Op(kAnd).Dst('r', W, kMaskXyz).Src('r', W, kXyzx).Src('r', T, kXxxx);
    Sm4Only(false);
    level9.Op(kL9Mul).Dst('r', W, kMaskXyz).Src('r', W, kXyzx).Src('r', T, kXxxx);
    dual.Op(kAdd).Dst('r', s, kMaskXyz).Src('r', s, kXyzx).Src('r', W, kXyzx);
}

// Returns the lit colour's register; `specular` receives the specular temporary (or stays 0).
Operand VertexWriter::Lighting(Operand color, std::uint32_t n, std::uint32_t d, std::uint32_t& specular)
{
    const Operand ambient = state.colorMaterial == 2 ? color : Operand{'c', kCbMatAmbient};
    const Operand diffuse = state.colorMaterial == 2 ? color : Operand{'c', kCbMatDiffuse};
    const Operand emission = state.colorMaterial == 1 ? color : Operand{'c', kCbMatEmission};
    Param(kIdAmbient, 144, 16);
    Param(kIdMatAmbient, 688, 16);
    Param(kIdMatDiffuse, 672, 16);
    Param(kIdMatSpecular, 704, 16);
    Param(kIdMatEmission, 720, 16);
    const std::uint32_t a = nextTemp++;
    dual.Op(kMad).Dst('r', a, kMaskXyz).Src(ambient.letter, ambient.index, kXyzx).Src('c', kCbAmbient, kXyzx)
        .Src(emission.letter, emission.index, kXyzx);
    std::uint32_t s = 0;
    if (state.specular)
    {
        s = nextTemp++;
        dual.Op(kMov).Dst('r', s, kMaskXyz).Imm4(0, 0, 0, 0);
    }
    for (std::uint32_t i = 0; i < state.lightCount; ++i)
        Light(i, diffuse, a, s, n, d);
    // Light writes only rgb, so alpha comes unlit from the diffuse source.
    dual.Op(kMov).Dst('r', a, kMaskW).Src(diffuse.letter, diffuse.index, kWwww);
    if (state.specular)
        dual.Op(kMul).Dst('r', s, kMaskXyz).Src('r', s, kXyzx).Src('c', kCbMatSpecular, kXyzx);
    specular = s;
    return Operand{'r', a};
}

// Writes one unit's coordinate transformed by its matrix, which starts at register 46 + 4 * unit
// (58 for unit 3). Scratch begins at nextTemp without being reserved, so no temporary survives to
// the next unit.
void VertexWriter::TextureCoordinates(std::uint32_t unit, std::uint32_t n, std::uint32_t f, std::uint32_t (&setInputs)[8])
{
    SetBinding(bindings, kBindingTexture0 + int(unit), 736 + 64 * int(unit), pair.vertexBufferName);
    const std::uint32_t oT = nextOutput++;
    AddOutput(builder, "TEXCOORD", unit, oT, 0xF);
    const std::uint32_t M = kCbTexMatrix + 4 * unit;
    const std::uint32_t t = nextTemp;
    const std::uint32_t source = state.TexGenSource(unit);
    if (source < 8)
    {
        // Units that read the same mesh set share one input register; ~0u marks a set not declared
        // yet.
        if (setInputs[source] == ~0u)
        {
            setInputs[source] = nextInput++;
            AddInput(builder, "TEXCOORD", source, setInputs[source], 0xF);
        }
        TransformByMatrix(dual, M, 'v', setInputs[source], 'o', oT, t, false);
        return;
    }
    switch (source)
    {
        // Computes m = 0.5 / length(r + (0, 0, 1)) and then r.xy * m + 0.5. A reflection of (0, 0,
        // 1) gives length 2, m 0.25 and the centre (0.5, 0.5). The transform reads t, so its
        // scratch must be t + 1.
        case kTexGenSphereMapD3D11:
            dual.Op(kAdd).Dst('r', t, kMaskXyz).Src('r', f, kXyzx).Imm4(0, 0, 1, 0);
            dual.Op(kDp3).Dst('r', t, kMaskW).Src('r', t, kXyzw).Src('r', t, kXyzw);
            dual.Op(kRsq).Dst('r', t, kMaskW).Src('r', t, kWwww);
            dual.Op(kMul).Dst('r', t, kMaskW).Src('r', t, kWwww).Imm4(0.5f, 0.5f, 0.5f, 0.5f);
            dual.Op(kMad).Dst('r', t, kMaskXy).Src('r', f, kXyxx).Src('r', t, kWwww).Imm4(0.5f, 0.5f, 0.5f, 0.5f);
            TransformByMatrix(dual, M, 'r', t, 'o', oT, t + 1, true);
            break;
        case kTexGenObjectLinearD3D11: TransformByMatrix(dual, M, 'v', 0, 'o', oT, t, false); break;
        case kTexGenEyeLinearD3D11: TransformByMatrix(dual, M, 'r', 0, 'o', oT, t, true); break;
        // Reflection and normal pass w as one because their w channels still hold leftovers of
        // earlier arithmetic.
        case kTexGenCubeReflectD3D11: TransformByMatrix(dual, M, 'r', f, 'o', oT, t, true); break;
        case kTexGenCubeNormalD3D11: TransformByMatrix(dual, M, 'r', n, 'o', oT, t, true); break;
        default: break;
    }
}

void VertexWriter::Fog()
{
    const std::uint32_t oF = nextOutput++;
    AddOutput(builder, "FOG", 0, oF, 0x1);
    Param(kIdFogParams, 992, 16);
    const std::uint32_t g = nextTemp++;
    // The eye distance. Shader model 4.0 has no reciprocal instruction: it divides.
    dual.Op(kDp3).Dst('r', g, kMaskX).Src('r', 0, kXyzw).Src('r', 0, kXyzw);
    dual.Op(kRsq).Dst('r', g, kMaskX).Src('r', g, kXxxx);
    Sm4Only(true);
    dual.Op(kDiv).Dst('r', g, kMaskX).Imm1(1).Src('r', g, kXxxx);
    Sm4Only(false);
    level9.Op(kL9Rcp).Dst('r', g, kMaskX).Src('r', g, kXxxx);
    const std::uint32_t saturateTemp = g + 1;
    switch (state.fogMode)
    {
        // distance * z + w, clamped: with z -0.01 and w 1.5 the value is 1 up to distance 50, 0.5
        // at 100 and 0 from 150 on.
        case 1:
            dual.OpSat(kMad, saturateTemp).Dst('o', oF, kMaskX).Src('r', g, kXxxx).Src('c', kCbFog, kZzzz)
                .Src('c', kCbFog, kWwww);
            break;
        // Squares distance * y before the exponential: a product of 2 gives 2^-4 = 0.0625, where
        // the plain mode below gives 0.25.
        case 3:
            dual.Op(kMul).Dst('r', g, kMaskX).Src('r', g, kXxxx).Src('c', kCbFog, kYyyy);
            dual.Op(kMul).Dst('r', g, kMaskX).Src('r', g, kXxxx).Src('r', g, kXxxx);
            dual.OpSat(kExp, saturateTemp).Dst('o', oF, kMaskX).Src('r', g, kXxxx, true);
            break;
        default:
            dual.Op(kMul).Dst('r', g, kMaskX).Src('r', g, kXxxx).Src('c', kCbFog, kYyyy);
            dual.OpSat(kExp, saturateTemp).Dst('o', oF, kMaskX).Src('r', g, kXxxx, true);
            break;
    }
}

void VertexWriter::Position()
{
    const std::uint32_t oP = nextOutput++;
    AddOutput(builder, "SV_POSITION", 0, oP, 0xF);
    SetBinding(bindings, kBindingMvp, 0, pair.vertexBufferName);
    TransformByMatrix(dual, kCbMvp, 'v', 0, 'r', 0, 0, false);
    // The adjustment is scaled by w because the later division by w takes that out again: with w
    // 2, an adjustment of 0.01 moves the position by 0.02, which is 0.01 after the division.
    level9.Op(kL9Mad).Dst('o', oP, kMaskXy).Src('r', 0, kWwww).Src('c', kLevel9PositionAdjust, kXyzw).Src('r', 0, kXyzw);
    level9.Op(kL9Mov).Dst('o', oP, kMaskZ | kMaskW).Src('r', 0, kXyzw);
    Sm4Only(true);
    dual.Op(kMov).Dst('o', oP, kMaskXyzw).Src('r', 0, kXyzw);
    Sm4Only(false);
}
} // namespace

// Keeps the flags closed under their dependencies: a view direction comes with the eye position,
// and a reflection with all three others. Lighting without lights needs none of them, because only
// the light loop reads these vectors.
FixedFunctionNeedsD3D11 DecideFixedFunctionNeeds(const FixedFunctionStateD3D11& state)
{
    FixedFunctionNeedsD3D11 needs;
    const bool lit = state.lighting && state.lightCount > 0;
    needs.eyePosition = lit || state.fogMode != 0;
    needs.normal = lit;
    needs.viewDir = needs.normal && state.specular;
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
    {
        switch (state.TexGenSource(unit))
        {
            case kTexGenSphereMapD3D11:
            case kTexGenCubeReflectD3D11:
                needs.eyePosition = needs.normal = needs.viewDir = needs.reflection = true;
                break;
            case kTexGenCubeNormalD3D11: needs.normal = true; break;
            case kTexGenEyeLinearD3D11: needs.eyePosition = true; break;
            default: break;
        }
    }
    return needs;
}

std::uint8_t* GenerateFixedFunctionVertexShader(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                BuiltinShaderParamIndices& matrixBindings, std::size_t& size)
{
    size = 0;
    if (state.unitCount > kFixedFunctionMaxUnitsD3D11 || state.lightCount > kFixedFunctionMaxLightsD3D11)
    {
        ErrorString("Fixed function state with more texture units or lights than the vertex constants hold");
        return nullptr;
    }
    pair.vertexBufferName = FastPropertyName(kFixedFunctionVertexBufferName).index;
    pair.vertexBufferSize = kFixedFunctionVertexBufferSize;

    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramVertex);
    if (builder == nullptr)
        return nullptr;
    VertexWriter w(state, pair, matrixBindings, *builder);
    DualShaderWriter& dual = w.dual;
    const FixedFunctionNeedsD3D11 needs = DecideFixedFunctionNeeds(state);
    if (needs.eyePosition || needs.normal)
        SetBinding(matrixBindings, kBindingModelView, 64, pair.vertexBufferName);

    DeclareConstantBuffer(*builder, 0, kVertexBufferRegisters);
    // The position must be v0, since the transforms and the object-linear source read it by that
    // number.
    AddInput(*builder, "POSITION", 0, w.nextInput++, 0xF);
    Operand color{'c', kCbColor};
    if (state.noVertexColor)
        w.Param(kIdFFColor, 128, 16);
    else
    {
        color = Operand{'v', w.nextInput++};
        AddInput(*builder, "COLOR", 0, color.index, 0xF);
    }
    if (needs.eyePosition)
        TransformByMatrix(dual, kCbModelView, 'v', 0, 'r', 0, 0, false);
    // 0 stands for a vector that is not computed; the flags ensure that no later step reads it.
    const std::uint32_t n = needs.normal ? w.nextTemp++ : 0;
    if (needs.normal)
        w.Normal(n);
    const std::uint32_t d = needs.viewDir ? w.nextTemp++ : 0;
    if (needs.viewDir)
        w.ViewDirection(d);
    const std::uint32_t f = needs.reflection ? w.nextTemp++ : 0;
    if (needs.reflection)
        w.Reflection(f, d, n);

    std::uint32_t specular = 0;
    if (state.lighting)
        color = w.Lighting(color, n, d, specular);
    AddOutput(*builder, "COLOR", 0, w.nextOutput++, 0xF);
    // The colours are written to outputs 0 and 1 by literal number, so no other output may be
    // declared before them.
    dual.OpSat(kMov, w.nextTemp).Dst('o', 0, kMaskXyzw).Src(color.letter, color.index, kXyzw);
    if (state.lighting && state.specular)
    {
        AddOutput(*builder, "COLOR", 1, w.nextOutput++, 0x7);
        dual.OpSat(kMov, w.nextTemp).Dst('o', 1, kMaskXyz).Src('r', specular, kXyzx);
    }
    // The lit colours are in the outputs by now, so the topmost lighting temporary can serve as
    // scratch again.
    if (state.lighting)
        --w.nextTemp;

    std::uint32_t setInputs[8];
    std::memset(setInputs, 0xFF, sizeof(setInputs));
    for (std::uint32_t unit = 0; unit < state.unitCount; ++unit)
        w.TextureCoordinates(unit, n, f, setInputs);
    // Two colours and four units take at most six outputs, so fog gets register 6 at the latest.
    if (state.fogMode != 0 && w.nextOutput < 8)
        w.Fog();
    w.Position();
    dual.Op(kRet);

    std::uint8_t* container = w.outOfMemory ? nullptr : FinishShaderBytecode(*builder, size);
    DestroyShaderBytecodeBuilder(builder);
    if (container == nullptr)
        size = 0;
    return container;
}
