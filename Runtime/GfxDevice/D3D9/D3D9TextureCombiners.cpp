/*
 * Turns packed combiner words into ps_1_1 assembly for up to four stages, or into fixed-function
 * texture-stage states when that gives no shader. CreateD3D9TextureCombiners drives both routes:
 * it asks GetCombinerPixelShader first, which searches sPixelShaders before generating and
 * assembling text, and runs ConvertStage per stage when the answer is null. Both routes read the
 * words through Decode, so they share one numbering of kinds, sources and modifiers. The cache
 * holds the shader references and the combiner objects merely point at them, so after
 * ReleaseCombinerPixelShaders no earlier object's pixelShader may be bound.
 */
#include "Runtime/GfxDevice/D3D9/D3D9TextureCombiners.h"

#include <cstring>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Parser/TextureCombiner.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// What a combiner word asks for, with the two- and three-operand forms in one numbering.
enum CombinerKind
{
    // Values 0 to 7 are cast straight from the decoded operation and also pick the column in
    // kStageOperations, so their numbers must stay as they are.
    kReplace = 0,
    kModulate = 1,
    kAdd = 2,
    kAddSigned = 3,
    kSubtract = 4,
    kInterpolate = 5, // two operands: no instruction of its own
    kDot3 = 6,
    kDot3Rgba = 7,
    // The three-operand kinds start here. ConvertCombinerToStageStates tells the two groups apart
    // with `kind <= kDot3Rgba`, so a kind added below that mark needs a table column too.
    kLerp,
    kMultiplyAdd,
    kMultiplyAddSigned,
    kMultiplySubtract,
    kUnknown,
};

struct Combiner
{
    CombinerKind kind;
    int sources[3]; // A, B, C: 0 previous, 1 texture, 2 constant, 3 primary
    int modifiers[3];
    int scale;
};

// Merges the two forms: a zero from DecodeCombiner means the kind is in decoded.operation,
// anything else names a three-operand kind. A return of 0 with operation 3 gives kAddSigned, a
// return of 8 gives kMultiplyAdd.
Combiner Decode(std::uint32_t word)
{
    DecodedCombiner decoded;
    const int threeOperand = DecodeCombiner(word, true, decoded);
    Combiner c;
    for (int i = 0; i < 3; ++i)
    {
        // The masks keep sources within the four registers that Register and StageArgument know,
        // and modifiers within two flag bits.
        c.sources[i] = decoded.inputs[i] & 3;
        c.modifiers[i] = decoded.modifiers[i] & 3;
    }
    c.scale = decoded.scale;
    switch (threeOperand)
    {
        // An operation above 7 becomes kUnknown, which both routes refuse, instead of an enum
        // value with no table column.
        case 0: c.kind = decoded.operation <= kDot3Rgba ? CombinerKind(decoded.operation) : kUnknown; break;
        case 5: c.kind = kLerp; break;
        case 8: c.kind = kMultiplyAdd; break;
        case 9: c.kind = kMultiplySubtract; break;
        case 10: c.kind = kMultiplyAddSigned; break;
        default: c.kind = kUnknown; break;
    }
    return c;
}

// Pixel shader text ------------------------------------------------------------------------------

struct Instruction
{
    std::string opcode; // empty: no instruction
    std::string rest;   // destination and operands
    bool saturate = false;

    // The clamp is joined in only when the text is printed, because the following stage may set
    // `saturate` after this instruction was written. Opcode "add" with rest " r0.rgb, t0, c0"
    // prints as "add_sat r0.rgb, t0, c0".
    std::string Text() const { return opcode.empty() ? "" : opcode + (saturate ? "_sat" : "") + rest; }
};

// One stage's output, printed as the setup lines, then the colour instruction, then the alpha one.
struct StageCode
{
    std::vector<std::string> setup;
    Instruction color, alpha;
    bool rgba = false; // the colour instruction writes all four channels
};

// Kept in two parts because _bias and _bx2 go between register and selector: text "t1" and suffix
// ".a" become "t1_bias.a" in a signed sum.
struct OperandText
{
    std::string text;   // modifier prefix and register (and, for A and C, the selector)
    std::string suffix; // B's selector, written after B's own modifiers
};

// The first stage has no earlier result, so "previous" means the primary colour there and r0
// afterwards. Without vertex colours the primary colour is read from c4, the first constant after
// the stage constants c0 to c3.
std::string Register(int source, int stage, bool hasVertexColor)
{
    const char* primary = hasVertexColor ? "v0" : "c4";
    switch (source)
    {
        case 1: return "t" + std::to_string(stage);
        case 2: return "c" + std::to_string(stage);
        case 3: return primary;
        default: return stage == 0 ? primary : "r0";
    }
}

// A constant read through r1: one minus a constant anywhere, a constant in a dot product, and a
// constant B of a signed sum (the bias would otherwise apply to the unsaturated register).
bool CopiesConstant(const Combiner& c, int operand)
{
    if (c.sources[operand] != 2)
        return false;
    if ((c.modifiers[operand] & kCombinerModifierOneMinus) != 0)
        return true;
    if (c.kind == kDot3 || c.kind == kDot3Rgba)
        return true;
    // WriteInstruction puts _bias on B alone, so a constant A of a signed sum needs no copy.
    return operand == 1 && (c.kind == kAddSigned || c.kind == kMultiplyAddSigned);
}

// Besides returning text this may append a copy instruction to code.setup, so it must run once per
// operand that is really used in the stage.
OperandText Operand(const Combiner& c, int operand, int stage, bool color, bool hasVertexColor, StageCode& code)
{
    const int modifier = c.modifiers[operand];
    OperandText out;
    const std::string prefix = (modifier & kCombinerModifierOneMinus) != 0 ? "1-" : "";
    if (CopiesConstant(c, operand))
    {
        // The alpha selector is spent in the copy, so the operand returns without a suffix. One
        // minus the alpha of stage 2's constant becomes "mov_sat r1.rgb, c2.a" and the operand
        // "1-r1".
        if (color)
            code.setup.push_back("mov_sat r1.rgb, c" + std::to_string(stage) +
                                 ((modifier & kCombinerModifierAlpha) != 0 ? ".a" : ""));
        else
            code.setup.push_back("+mov_sat r1.a, c" + std::to_string(stage));
        out.text = prefix + "r1";
        return out;
    }
    out.text = prefix + Register(c.sources[operand], stage, hasVertexColor);
    // An alpha instruction works on the alpha channel anyway, so only the colour half needs the
    // selector.
    if (color && (modifier & kCombinerModifierAlpha) != 0)
        out.suffix = ".a";
    return out;
}

std::string Destination(int scale, const char* target)
{
    const char* scaled = scale == 2 ? "_x2" : scale == 4 ? "_x4" : "";
    return std::string(scaled) + " " + target;
}

// False for an operation with no instruction form.
bool WriteInstruction(const Combiner& c, int stage, bool color, bool hasVertexColor, StageCode& code,
                      Instruction& out)
{
    // Setup lines come in the order A, B (each channel's operands are made here, in that order).
    const OperandText a = Operand(c, 0, stage, color, hasVertexColor, code);
    const OperandText b = Operand(c, 1, stage, color, hasVertexColor, code);
    const std::string A = a.text + a.suffix;
    const std::string B = b.text;
    const std::string& Bs = b.suffix;
    // C is the weight or factor of the three-operand forms, and a colour instruction reads its
    // alpha whether or not the alpha modifier is set.
    std::string C = ((c.modifiers[2] & kCombinerModifierOneMinus) != 0 ? "1-" : "") +
                    Register(c.sources[2], stage, hasVertexColor) + (color ? ".a" : "");
    const std::string dst = Destination(c.scale, c.kind == kDot3Rgba ? "r0" : color ? "r0.rgb" : "r0.a");
    switch (c.kind)
    {
        case kReplace: out = {"mov", dst + ", " + A}; break;
        case kModulate: out = {"mul", dst + ", " + A + ", " + B + Bs}; break;
        case kAdd: out = {"add", dst + ", " + A + ", " + B + Bs}; break;
        // _bias subtracts one half from B: A = 0.75 and B = 0.25 give 0.75 + (0.25 - 0.5) = 0.5.
        case kAddSigned: out = {"add", dst + ", " + A + ", " + B + "_bias" + Bs}; break;
        case kSubtract: out = {"sub", dst + ", " + A + ", " + B + Bs}; break;
        case kInterpolate: out = {}; break;
        case kDot3:
            // _bx2 expands 0..1 to -1..1, so 0.75 enters the dot product as 0.5. The alpha half of
            // a kDot3 word just copies A.
            if (color)
                out = {"dp3", dst + ", " + A + "_bx2, " + B + "_bx2" + Bs};
            else
                out = {"mov", dst + ", " + A};
            break;
        case kDot3Rgba: out = {"dp3", dst + ", " + A + "_bx2, " + B + "_bx2" + Bs}; break;
        // lrp takes its weight first and computes C x A + (1 - C) x B; with C = 0.25, A = 1 and B
        // = 0 the result is 0.25.
        case kLerp: out = {"lrp", dst + ", " + C + ", " + A + ", " + B + Bs}; break;
        case kMultiplyAdd: out = {"mad", dst + ", " + A + ", " + C + ", " + B + Bs}; break;
        case kMultiplyAddSigned: out = {"mad", dst + ", " + A + ", " + C + ", " + B + "_bias" + Bs}; break;
        case kMultiplySubtract: out = {"mad", dst + ", " + A + ", " + C + ", -" + B + Bs}; break;
        default: return false;
    }
    return true;
}

// A signed sum or a lerp weight that reads the previous stage's result needs that result clamped
// to 0..1, as the fixed-function stages would have left it.
bool ReadsPreviousUnclamped(const Combiner& c)
{
    // Only B is tested, being the operand that receives _bias.
    if ((c.kind == kAddSigned || c.kind == kMultiplyAddSigned) && c.sources[1] == 0)
        return true;
    return c.kind == kLerp && c.sources[2] == 0;
}

// Stage-state conversion -------------------------------------------------------------------------

// The texture operation per scale (1, 2, 4) and two-operand operation; 0: none.
const std::uint32_t kStageOperations[3][8] = {
    {D3DTOP_SELECTARG1, D3DTOP_MODULATE, D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_SUBTRACT, D3DTOP_LERP,
     D3DTOP_DOTPRODUCT3, D3DTOP_DOTPRODUCT3},
    {D3DTOP_ADD, D3DTOP_MODULATE2X, 0, D3DTOP_ADDSIGNED2X, 0, 0, 0, 0},
    {0, D3DTOP_MODULATE4X, 0, 0, 0, 0, 0, 0},
};

// Zero marks an empty cell of kStageOperations and is refused before a capability bit is looked up
// for it.
bool DeviceHasOperation(std::uint32_t operation)
{
    return operation != 0 && (GetD3D9DeviceCaps().d3dCaps.TextureOpCaps & D3DTexOpCap(operation)) != 0;
}

// Source 2 maps to the texture factor, of which the device has one for all stages, unlike the
// separate c0 to c3 of the shader route. "Previous" needs no special case for the first stage,
// where D3DTA_CURRENT reads the diffuse colour.
std::uint32_t StageArgument(int source, int modifier, bool alphaChannel)
{
    static const std::uint32_t kSources[4] = {D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_DIFFUSE};
    std::uint32_t argument = kSources[source & 3];
    if ((modifier & kCombinerModifierOneMinus) != 0)
        argument |= D3DTA_COMPLEMENT;
    if (!alphaChannel && (modifier & kCombinerModifierAlpha) != 0)
        argument |= D3DTA_ALPHAREPLICATE;
    return argument;
}

// The pixel-shader cache ---------------------------------------------------------------------------

struct CachedPixelShader
{
    // The words and addSpecular form the key. Stage count and vertex colour are not stored, since
    // the list an entry sits in already fixes them.
    std::uint32_t color[4];
    std::uint32_t alpha[4];
    IDirect3DPixelShader9* shader;
    bool addSpecular;
};
// By stage count 1-4 and vertex colour: index 2 x count - 2 + hasVertexColor.
std::vector<CachedPixelShader> sPixelShaders[8];
// Incremented before use, so the first object gets 1, and deleting an object does not give its ID
// back.
int sLastCombinersID = 0;

// Empty text is how the generator reports a setup it cannot express, and it becomes null here
// without a log entry. The reference returned belongs to the caller, which puts it in the cache.
IDirect3DPixelShader9* BuildPixelShader(const std::string& text)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (text.empty() || device == nullptr)
        return nullptr;
    ID3DXBuffer* tokens = AssembleD3D9Shader(text);
    if (tokens == nullptr)
        return nullptr;
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT result = device->CreatePixelShader(static_cast<const std::uint32_t*>(tokens->GetBufferPointer()),
                                                     &shader);
    // The device has read the tokens by now, so they are released before the result is tested and
    // neither path leaks them.
    tokens->Release();
    if (FAILED(result))
    {
        const std::string message = "D3D9 Combiners: failed to create pixel shader representation: " + text;
        ErrorString(message.c_str());
        return nullptr;
    }
    return shader;
}
} // namespace

// Works in two passes: the first writes each stage's instructions and may mark the stage before as
// saturating, the second prints them. One stage multiplying texture by vertex colour gives
// "ps_1_1", "tex t0", "mul r0.rgb, t0, v0" and "+mul r0.a, t0, v0".
std::string GenerateCombinerPixelShaderText(int count, const ShaderLabTextureStages* bindings, bool hasVertexColor,
                                            bool addSpecular)
{
    if (count < 1 || count > 4 || bindings == nullptr)
        return std::string();
    StageCode stages[4];
    for (int i = 0; i < count; ++i)
    {
        const Combiner color = Decode(bindings[i].colorCombiner);
        const Combiner alpha = Decode(bindings[i].alphaCombiner);
        StageCode& code = stages[i];
        // A dot product into all four channels leaves no alpha instruction to write.
        code.rgba = color.kind == kDot3Rgba;
        if (!WriteInstruction(color, i, true, hasVertexColor, code, code.color) ||
            (!code.rgba && !WriteInstruction(alpha, i, false, hasVertexColor, code, code.alpha)))
            return std::string();
        if (i == 0)
            continue;
        StageCode& before = stages[i - 1];
        if (ReadsPreviousUnclamped(color))
            before.color.saturate = true;
        // After a four-channel dot product the previous alpha came from the colour instruction, so
        // that is the one to clamp.
        if (ReadsPreviousUnclamped(alpha))
            (before.rgba ? before.color : before.alpha).saturate = true;
    }
    // ps_1_1 wants its texture reads ahead of the arithmetic, so the tex lines of all stages come
    // first.
    std::vector<std::string> lines = {"ps_1_1"};
    for (int i = 0; i < count; ++i)
        lines.push_back("tex t" + std::to_string(i));
    for (int i = 0; i < count; ++i)
    {
        const StageCode& code = stages[i];
        lines.insert(lines.end(), code.setup.begin(), code.setup.end());
        lines.push_back(code.color.Text());
        // The plus sign pairs this line with the colour line before it, so the two run as one
        // step.
        if (!code.rgba)
            lines.push_back("+" + code.alpha.Text());
    }
    // v1 carries the interpolated specular colour; it is added once, after the last stage, and
    // leaves alpha alone.
    if (addSpecular)
        lines.push_back("add r0.rgb, r0, v1");
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i != 0 ? "\n" : "") + lines[i];
    return text;
}

IDirect3DPixelShader9* GetCombinerPixelShader(int count, const ShaderLabTextureStages* bindings, bool hasVertexColor,
                                              bool addSpecular)
{
    if (count < 1 || count > 4 || bindings == nullptr)
        return nullptr;
    // Three stages with vertex colours use list 2 x 3 - 2 + 1 = 5. The count check above keeps the
    // index within 0 to 7.
    std::vector<CachedPixelShader>& list = sPixelShaders[2 * count - 2 + (hasVertexColor ? 1 : 0)];
    for (const CachedPixelShader& entry : list)
    {
        bool same = entry.addSpecular == addSpecular;
        for (int i = 0; same && i < count; ++i)
            same = entry.color[i] == bindings[i].colorCombiner && entry.alpha[i] == bindings[i].alphaCombiner;
        if (same)
            return entry.shader;
    }
    // Without a device nothing is cached: the setup is tried again once one exists.
    if (GetD3DDevice() == nullptr)
        return nullptr;
    // Words past `count` stay zero, and the search above does not compare them.
    CachedPixelShader entry = {};
    for (int i = 0; i < count; ++i)
    {
        entry.color[i] = bindings[i].colorCombiner;
        entry.alpha[i] = bindings[i].alphaCombiner;
    }
    entry.addSpecular = addSpecular;
    entry.shader = BuildPixelShader(GenerateCombinerPixelShaderText(count, bindings, hasVertexColor, addSpecular));
    list.push_back(entry);
    return entry.shader;
}

void ReleaseCombinerPixelShaders()
{
    for (std::vector<CachedPixelShader>& list : sPixelShaders)
    {
        for (CachedPixelShader& entry : list)
            if (entry.shader != nullptr)
                entry.shader->Release();
        // Emptying the lists makes a later lookup build a new shader instead of returning a
        // released pointer.
        list.clear();
    }
}

// The `arguments` index is the Direct3D argument number: 1 and 2 for the usual pair, 0 for the
// extra one. Outputs are written only when the answer is true.
bool ConvertCombinerToStageStates(std::uint32_t combiner, std::uint32_t* operation, std::uint32_t arguments[3],
                                  bool alphaChannel)
{
    const Combiner c = Decode(combiner);
    const int scaleIndex = c.scale == 1 ? 0 : c.scale == 2 ? 1 : c.scale == 4 ? 2 : -1;
    if (scaleIndex < 0 || c.kind == kUnknown)
        return false;
    const std::uint32_t a = StageArgument(c.sources[0], c.modifiers[0], alphaChannel);
    const std::uint32_t b = StageArgument(c.sources[1], c.modifiers[1], alphaChannel);
    // The third operand is read through its alpha, as in the shader text, so that modifier is
    // forced on.
    const std::uint32_t third = StageArgument(c.sources[2], c.modifiers[2] | kCombinerModifierAlpha, alphaChannel);
    if (c.kind <= kDot3Rgba)
    {
        const std::uint32_t op = kStageOperations[scaleIndex][c.kind];
        if (!DeviceHasOperation(op))
            return false;
        *operation = op;
        arguments[1] = a;
        // Replace passes A twice. At scale 2 the table turns it into D3DTOP_ADD, and A + A is the
        // doubled value; at scale 1 SELECTARG1 ignores the second argument.
        arguments[2] = c.kind == kReplace ? a : b;
        arguments[0] = D3DTA_CURRENT;
        return true;
    }
    if (scaleIndex != 0)
        return false;
    // D3DTOP_LERP weighs argument 1 against argument 2 by argument 0, so C goes into argument 0.
    if (c.kind == kLerp && DeviceHasOperation(D3DTOP_LERP))
    {
        *operation = D3DTOP_LERP;
        arguments[1] = a;
        arguments[2] = b;
        arguments[0] = third;
        return true;
    }
    // D3DTOP_MULTIPLYADD computes argument 0 + argument 1 x argument 2, so here B, not C, is
    // argument 0.
    if (c.kind == kMultiplyAdd && DeviceHasOperation(D3DTOP_MULTIPLYADD))
    {
        *operation = D3DTOP_MULTIPLYADD;
        arguments[1] = a;
        arguments[2] = third;
        arguments[0] = b;
        return true;
    }
    // kMultiplyAddSigned and kMultiplySubtract have no stage operation here and end up refused
    // whatever the device supports.
    return false;
}

namespace
{
bool ConvertStage(const ShaderLabTextureStages& stage, std::uint32_t (&states)[8])
{
    std::uint32_t colorArgs[3], alphaArgs[3];
    // Clearing the operation byte turns the alpha word into operation 0, kReplace, whose arguments
    // are both A.
    std::uint32_t alphaWord = stage.alphaCombiner;
    // A dot product of the colour leaves the stage's alpha as A.
    if (((stage.colorCombiner >> 8) & 0xFF) == kDot3)
        alphaWord &= ~0xFF00u;
    if (!ConvertCombinerToStageStates(stage.colorCombiner, &states[0], colorArgs, false) ||
        !ConvertCombinerToStageStates(alphaWord, &states[4], alphaArgs, true))
        return false;
    // Arguments come back by argument number, while a row of stage states runs operation, 1, 2, 0.
    states[1] = colorArgs[1];
    states[2] = colorArgs[2];
    states[3] = colorArgs[0];
    states[5] = alphaArgs[1];
    states[6] = alphaArgs[2];
    states[7] = alphaArgs[0];
    return true;
}
} // namespace

// `bindings` is kept as a pointer, not copied, so the array must outlive the object.
D3D9TextureCombiners* CreateD3D9TextureCombiners(int count, const ShaderLabTextureStages* bindings,
                                                 const ShaderPropertySheet* props, bool hasVertexColor,
                                                 bool addSpecular)
{
    if (count < 0 || (count > 0 && bindings == nullptr))
        return nullptr;
    for (int i = 0; props != nullptr && i < count; ++i)
    {
        int dimension = -1, texGen = -1;
        GetTexEnvDimensionAndTexGen(props, bindings[i].texture.index, dimension, texGen);
        if (dimension == kTexEnvDim3D && !gGraphicsCaps.has3DTexture)
            return nullptr;
    }
    D3D9TextureCombiners* combiners = MORVO_NEW(D3D9TextureCombiners, kMemGfxDevice)();
    // Clears the rows that the shader route never fills. It must come before the assignments
    // below, and it suits the struct only while its members are plain data.
    std::memset(combiners, 0, sizeof(*combiners));
    combiners->uniqueID = ++sLastCombinersID;
    combiners->bindingCount = count;
    combiners->bindings = bindings;
    combiners->pixelShader = nullptr;
    combiners->constantStage = -1;
    if (count == 0)
    {
        // With no stages the result is the primary colour alone: interpolated when the mesh has
        // vertex colours, else from the texture factor.
        const std::uint32_t primary = hasVertexColor ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
        const std::uint32_t first[8] = {D3DTOP_SELECTARG1, primary, primary, primary,
                                        D3DTOP_SELECTARG1, primary, primary, primary};
        std::memcpy(combiners->stageStates[0], first, sizeof(first));
        combiners->stageStates[1][0] = D3DTOP_DISABLE;
        combiners->stageCount = 1;
        return combiners;
    }
    // More than four stages give null here and go on to the stage states.
    combiners->pixelShader = GetCombinerPixelShader(count, bindings, hasVertexColor, addSpecular);
    if (combiners->pixelShader != nullptr)
    {
        combiners->stageCount = count;
        return combiners;
    }
    // The stage states have room for eight stages whatever the device reports.
    const bool fits = count <= int(GetD3D9DeviceCaps().d3dCaps.MaxSimultaneousTextures) &&
                      count <= D3D9TextureCombiners::kMaxStages;
    for (int i = 0; fits && i < count; ++i)
    {
        if (!ConvertStage(bindings[i], combiners->stageStates[i]))
        {
            DeleteD3D9TextureCombiners(combiners);
            return nullptr;
        }
        if (bindings[i].hasConstantColor)
            combiners->constantStage = i;
    }
    if (!fits)
    {
        DeleteD3D9TextureCombiners(combiners);
        return nullptr;
    }
    // With the largest count, 8, this lands in the ninth row, which the array has room for.
    combiners->stageStates[count][0] = D3DTOP_DISABLE;
    combiners->stageCount = count;
    return combiners;
}

// The pixel shader is not released, as other objects may share it through the cache. The caller's
// pointer is cleared.
void DeleteD3D9TextureCombiners(D3D9TextureCombiners*& combiners)
{
    if (combiners != nullptr)
        MORVO_DELETE(combiners, kMemGfxDevice);
    combiners = nullptr;
}
