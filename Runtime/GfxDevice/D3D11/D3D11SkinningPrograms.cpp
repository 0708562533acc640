/*
 * Builds shader model 4 vertex programs at run time, token by token. A table index is unpacked
 * into a shape (vertex streams, bones per vertex, bone capacity), and the shape decides the input
 * and output registers. The signatures, declarations and instructions are all written from those
 * same registers and masks, so they must change together. The finished chunks then go to the
 * container builder. SkinningProgramIndexD3D11 and ShapeOf are inverses and must keep the same
 * index layout.
 */
#include "Runtime/GfxDevice/D3D11/D3D11SkinningPrograms.h"

#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderSignature.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace
{
constexpr std::uint32_t kTemp = 0, kInput = 1, kOutput = 2, kConstantBuffer = 8;
constexpr std::uint32_t kOpDp3 = 16, kOpDp4 = 17, kOpImad = 35, kOpMad = 50, kOpMov = 54, kOpMul = 56, kOpRet = 62,
                        kOpRsq = 68;
constexpr std::uint32_t kXyzw = 0xE4, kXyzx = 0x24;
// The index element must be declared as an integer because imad reads it as one. This value
// overwrites the type at byte 12 of that element: with indicesIn = 4 the offset is 16 + 96 + 12 =
// 124.
constexpr std::uint32_t kComponentUInt32 = 1;
constexpr std::uint32_t kVertexShader40 = 0x00010040;

// Multiplying by 0x55 (01 01 01 01) copies a two-bit component into all four swizzle places:
// component 2 gives 0xAA, or zzzz.
std::uint32_t Replicate(std::uint32_t component)
{
    return component * 0x55;
}

// Shader model 4 tokens of one program: declarations, then instructions, each instruction's
// length counted into its opcode token when it ends.
struct SkinningProgramWriter
{
    dynamic_array<std::uint32_t> tokens = dynamic_array<std::uint32_t>(kMemGfxDevice);
    std::size_t instructionStart = 0;

    void Words(std::initializer_list<std::uint32_t> words)
    {
        for (std::uint32_t word : words)
            tokens.push_back(word);
    }
    // Starting an instruction closes the one before it, so operands are chained straight after Op
    // and just the last instruction needs an explicit End.
    SkinningProgramWriter& Op(std::uint32_t opcode)
    {
        End();
        instructionStart = tokens.size();
        tokens.push_back(opcode);
        return *this;
    }
    // The length includes the opcode token and goes into the bits from 24 up: a lone ret becomes
    // 0x0100003E. Moving instructionStart to the end makes a second End do nothing.
    void End()
    {
        if (instructionStart < tokens.size())
            tokens[instructionStart] |= std::uint32_t(tokens.size() - instructionStart) << 24;
        instructionStart = tokens.size();
    }
    SkinningProgramWriter& Dst(std::uint32_t type, std::uint32_t reg, std::uint32_t mask)
    {
        Words({0x00100002u | type << 12 | mask << 4, reg});
        return *this;
    }
    SkinningProgramWriter& Src(std::uint32_t type, std::uint32_t reg, std::uint32_t swizzle)
    {
        Words({0x00100006u | type << 12 | swizzle << 4, reg});
        return *this;
    }
    // cb0[r0.<component> + row]: a bone's row, indexed by the bone's base register.
    SkinningProgramWriter& BoneRow(std::uint32_t component, std::uint32_t row)
    {
        // The first index is the buffer slot, 0. The second is an immediate plus a register: row,
        // then a nested operand that picks one component of r0. Component 2 with row 1 reads
        // cb0[r0.z + 1].
        Words({0x06208E46u, 0, row, 0x0010000Au | component << 4, 0});
        return *this;
    }
    SkinningProgramWriter& Immediate4(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w)
    {
        Words({0x00004002u, x, y, z, w});
        return *this;
    }
};

struct ProgramShape
{
    bool normal, tangent;
    int bones;
    std::uint32_t capacity;
};

// Undoes the packing slot + 3 * class + 15 * kind. Index 37 gives kind 2 (normal and tangent), 37
// % 3 = 1 for two bones, and 12 % 5 = 2 for 128 bones.
bool ShapeOf(int index, ProgramShape& shape)
{
    if (index < 0 || index >= kSkinningProgramCount)
        return false;
    static const int kBones[3] = {1, 2, 4};
    const int kind = index / 15;
    shape.bones = kBones[index % 3];
    shape.capacity = 32u << (index / 3 % 5);
    shape.normal = kind == 1 || kind == 2;
    shape.tangent = kind == 2 || kind == 3;
    return true;
}

void WriteInstructions(SkinningProgramWriter& w, const ProgramShape& shape, std::uint32_t normalIn,
                       std::uint32_t tangentIn, std::uint32_t weightsIn, std::uint32_t indicesIn,
                       std::uint32_t tangentOut)
{
    const std::uint32_t boneMask = (1u << shape.bones) - 1;
    // r0: each influence's first row (index x 3).
    w.Op(kOpImad).Dst(kTemp, 0, boneMask).Src(kInput, indicesIn, kXyzw).Immediate4(3, 3, 3, 3).Immediate4(0, 0, 0, 0);
    // r1-r3: the weighted sum of the bones' rows.
    for (std::uint32_t row = 0; row < 3; ++row)
    {
        // A single influence has no weight input, so its rows are copied unscaled and weightsIn is
        // not read.
        if (shape.bones == 1)
        {
            w.Op(kOpMov).Dst(kTemp, 1 + row, 0xF).BoneRow(0, row);
            continue;
        }
        w.Op(kOpMul).Dst(kTemp, 1 + row, 0xF).BoneRow(0, row).Src(kInput, weightsIn, Replicate(0));
        // Each mad adds onto the register that the mul above started. The weights are used as they
        // come; nothing here rescales them to a sum of 1.
        for (std::uint32_t bone = 1; bone < std::uint32_t(shape.bones); ++bone)
            w.Op(kOpMad)
                .Dst(kTemp, 1 + row, 0xF)
                .BoneRow(bone, row)
                .Src(kInput, weightsIn, Replicate(bone))
                .Src(kTemp, 1 + row, kXyzw);
    }
    // Position with w = 1 through the three rows.
    w.Op(kOpMov).Dst(kTemp, 4, 0x7).Src(kInput, 0, kXyzw);
    w.Op(kOpMov).Dst(kTemp, 4, 0x8).Immediate4(std::bit_cast<std::uint32_t>(1.0f), 0, 0, 0);
    for (std::uint32_t row = 0; row < 3; ++row)
        w.Op(kOpDp4).Dst(kOutput, 0, 1u << row).Src(kTemp, 1 + row, kXyzw).Src(kTemp, 4, kXyzw);
    // Directions through the rotation part, normalised.
    auto direction = [&](std::uint32_t input, std::uint32_t output) {
        // Each dp3 writes one component (mask 1, 2 or 4) and leaves w free. The squared length
        // then goes to r5.w, becomes its reciprocal square root and scales xyz.
        for (std::uint32_t row = 0; row < 3; ++row)
            w.Op(kOpDp3).Dst(kTemp, 5, 1u << row).Src(kTemp, 1 + row, kXyzx).Src(kInput, input, kXyzx);
        w.Op(kOpDp3).Dst(kTemp, 5, 0x8).Src(kTemp, 5, kXyzx).Src(kTemp, 5, kXyzx);
        w.Op(kOpRsq).Dst(kTemp, 5, 0x8).Src(kTemp, 5, Replicate(3));
        w.Op(kOpMul).Dst(kOutput, output, 0x7).Src(kTemp, 5, kXyzw).Src(kTemp, 5, Replicate(3));
    };
    if (shape.normal)
        direction(normalIn, 1);
    if (shape.tangent)
    {
        direction(tangentIn, tangentOut);
        w.Op(kOpMov).Dst(kOutput, tangentOut, 0x8).Src(kInput, tangentIn, kXyzw);
    }
    w.Op(kOpRet);
    w.End();
}

// Replaces the chunk's content with an eight-byte header and the words. The size in the header
// leaves the header itself out: 100 words give 400 there and a 408-byte buffer.
bool AppendChunk(dynamic_array<std::uint8_t>& chunk, std::uint32_t fourcc, const dynamic_array<std::uint32_t>& words)
{
    const std::uint32_t header[2] = {fourcc, std::uint32_t(4 * words.size())};
    if (!chunk.resize_uninitialized(8 + 4 * words.size()))
        return false;
    std::memcpy(chunk.data(), header, 8);
    if (!words.empty())
        std::memcpy(chunk.data() + 8, words.data(), 4 * words.size());
    return true;
}
} // namespace

int SkinningFormatKindD3D11(UInt32 channelMask)
{
    switch (channelMask)
    {
        case 0x1: return 0;
        case 0x3: return 1;
        case 0x23: return 2;
        case 0x21: return 3;
        default: return -1;
    }
}

// Mask 0x23, two bones and class 2 give 1 + 6 + 30 = 37. Three bones per vertex have no slot and
// give -1.
int SkinningProgramIndexD3D11(UInt32 channelMask, int bonesPerVertex, int capacityClass)
{
    const int kind = SkinningFormatKindD3D11(channelMask);
    const int slot = bonesPerVertex == 1 ? 0 : bonesPerVertex == 2 ? 1 : bonesPerVertex == 4 ? 2 : -1;
    if (kind < 0 || slot < 0 || capacityClass < 0 || capacityClass > 4)
        return -1;
    return slot + 3 * capacityClass + 15 * kind;
}

bool BuildSkinningProgramD3D11(int index, dynamic_array<std::uint8_t>& out)
{
    ProgramShape shape;
    if (!ShapeOf(index, shape))
        return false;
    // Inputs in register order; the index element reads unsigned integers.
    const std::uint32_t boneMask = (1u << shape.bones) - 1;
    ShaderSignatureElement inputs[5];
    std::uint32_t inputCount = 0;
    inputs[inputCount++] = {"POSITION", 0, 0, 0x7};
    // Register numbers are the element count so far and are taken even for absent elements, so
    // each one is meaningful only when its element exists. Kind 2 with four bones uses v0 to v4
    // and fills the array.
    const std::uint32_t normalIn = inputCount;
    if (shape.normal)
        inputs[inputCount++] = {"NORMAL", 0, normalIn, 0x7};
    const std::uint32_t tangentIn = inputCount;
    if (shape.tangent)
        inputs[inputCount++] = {"TANGENT", 0, tangentIn, 0xF};
    const std::uint32_t weightsIn = inputCount;
    if (shape.bones > 1)
        inputs[inputCount++] = {"BLENDWEIGHT", 0, weightsIn, boneMask};
    const std::uint32_t indicesIn = inputCount;
    inputs[inputCount++] = {shape.bones > 1 ? "BLENDINDICES" : "BONEINDEX", 0, indicesIn, boneMask};

    ShaderSignatureElement outputs[3];
    std::uint32_t outputCount = 0;
    outputs[outputCount++] = {"POSITION", 0, 0, 0x7};
    if (shape.normal)
        outputs[outputCount++] = {"TEXCOORD", 0, 1, 0x7};
    // Register 2 after a normal, else 1. The normal's own output is fixed at 1 here and in
    // WriteInstructions.
    const std::uint32_t tangentOut = outputCount;
    if (shape.tangent)
        outputs[outputCount++] = {"TEXCOORD", shape.normal ? 1u : 0u, tangentOut, 0xF};

    dynamic_array<std::uint8_t> inputChunk(kMemGfxDevice), outputChunk(kMemGfxDevice), programChunk(kMemGfxDevice);
    if (!WriteShaderSignatureChunk(kDxbcChunkInputSignature, inputs, inputCount, false, inputChunk) ||
        !WriteShaderSignatureChunk(kDxbcChunkOutputSignature, outputs, outputCount, true, outputChunk))
        return false;
    // The component type of the index element (24-byte elements after the 16 header bytes).
    std::memcpy(inputChunk.data() + 16 + 24 * indicesIn + 12, &kComponentUInt32, 4);

    SkinningProgramWriter w;
    // The 0 holds the place of the program length, filled in once all tokens are written.
    w.Words({kVertexShader40, 0});
    // Declarations carry their length by hand in the top byte because they go through Words, not
    // Op. Three rows per bone make 96 vectors for 32 bones and 1536 for 512, within the limit of
    // 4096.
    w.Words({0x04000859u, 0x00208E46u, 0, shape.capacity * 3}); // cb0, dynamically indexed
    for (std::uint32_t i = 0; i < inputCount; ++i)
        w.Words({0x0300005Fu, 0x00101002u | inputs[i].mask << 4, inputs[i].registerIndex});
    for (std::uint32_t i = 0; i < outputCount; ++i)
        w.Words({0x03000065u, 0x00102002u | outputs[i].mask << 4, outputs[i].registerIndex});
    w.Words({0x02000068u, 6}); // r0-r5
    // Without this the first Op would close an instruction starting at token 0 and put a length
    // into the version token.
    w.instructionStart = w.tokens.size();
    WriteInstructions(w, shape, normalIn, tangentIn, weightsIn, indicesIn, tangentOut);
    if (w.tokens.size() < 2)
        return false;
    w.tokens[1] = std::uint32_t(w.tokens.size());
    if (!AppendChunk(programChunk, kDxbcChunkShader4, w.tokens))
        return false;
    const std::uint8_t* chunks[3] = {inputChunk.data(), outputChunk.data(), programChunk.data()};
    return BuildDxbcContainer(chunks, 3, out);
}
