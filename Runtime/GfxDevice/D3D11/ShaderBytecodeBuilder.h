#pragma once

#include "Runtime/GfxDevice/D3D11/ShaderTokenWriter.h"

#include <cstddef>
#include <cstdint>

// Builds a complete shader container (input and output signatures, the shader model 4.0 program and
// its level-9 form for feature level 9 devices) from instructions written once. Beside every shader
// model 4 instruction the builder can write the equivalent vs_2_x / ps_2_x instruction, so one
// generated program runs at every feature level.

constexpr std::uint32_t kShaderProgramPixel = 0;
constexpr std::uint32_t kShaderProgramVertex = 1;

constexpr std::uint32_t kShaderTextureDimension2D = 3;
constexpr std::uint32_t kShaderTextureDimension3D = 5;
constexpr std::uint32_t kShaderTextureDimensionCube = 6;

// The level-9 opcode that ends a program (written for ret).
constexpr std::uint32_t kLevel9OpcodeEnd = 0xFFFF;

// One register each program side reads or writes; a constant-buffer register is slot * 65536 +
// element. The level-9 side keeps maps from shader model 4 input and output registers to the level-9
// register that stands for them; registers from this count on are not mapped.
constexpr std::uint32_t kShaderBuilderMappedRegisters = 32;

struct ShaderBuilderElement
{
    std::uint32_t nameOffset; // into the builder's name storage
    std::uint32_t semanticIndex;
    std::uint32_t registerIndex;
    std::uint32_t mask;
};

// Every array is labelled kMemGfxDevice by the constructor (a braced label would be read as an
// element of the word arrays).
struct ShaderBytecodeBuilder
{
    explicit ShaderBytecodeBuilder(std::uint32_t major, std::uint32_t minor, std::uint32_t programType);

    ShaderTokenWriter writer; // appends to `instructions`

    // Level-9 instruction state.
    std::uint32_t level9Opcode = 0;
    bool saturatePending = false;
    bool saturateDestinationSeen = false; // a vertex program wrote the saturation temporary
    char savedLetter = 0;
    std::uint32_t savedRegister = 0;
    std::uint32_t savedMask = 0;
    std::uint32_t saturateTemp = 0;

    dynamic_array<ShaderBuilderElement> inputs;
    dynamic_array<ShaderBuilderElement> outputs;
    dynamic_array<char> names;

    dynamic_array<std::uint32_t> instructions;
    dynamic_array<std::uint32_t> declarations;

    dynamic_array<std::uint32_t> level9Declarations;
    dynamic_array<std::uint32_t> level9Constants; // six words per definition
    dynamic_array<std::uint32_t> level9Instructions;

    std::uint32_t outputMap[kShaderBuilderMappedRegisters] = {};
    std::uint32_t inputMap[kShaderBuilderMappedRegisters] = {};

    std::uint32_t samplerCount = 0;
    std::size_t level9InstructionPosition = 0;

    std::uint8_t version = 0; // major in the upper four bits
    std::uint16_t programType = 0;
    bool outOfMemory = false;

    dynamic_array<std::uint8_t> inputSignature;
    dynamic_array<std::uint8_t> outputSignature;
    dynamic_array<std::uint8_t> program;
    dynamic_array<std::uint8_t> level9Program;
};

ShaderBytecodeBuilder* CreateShaderBytecodeBuilder(std::uint32_t major, std::uint32_t minor, std::uint32_t programType);
void DestroyShaderBytecodeBuilder(ShaderBytecodeBuilder* builder);

void DeclareConstantBuffer(ShaderBytecodeBuilder& builder, std::uint32_t slot, std::uint32_t registerCount);
// dimension: kShaderTextureDimension2D, 3D or Cube.
void DeclareTexture(ShaderBytecodeBuilder& builder, std::uint32_t slot, std::uint32_t dimension);
void AddInput(ShaderBytecodeBuilder& builder, const char* name, std::uint32_t semanticIndex, std::uint32_t registerIndex,
              std::uint32_t mask);
void AddOutput(ShaderBytecodeBuilder& builder, const char* name, std::uint32_t semanticIndex, std::uint32_t registerIndex,
               std::uint32_t mask);

// The level-9 side alone, for instructions without a direct shader model 4 counterpart. `opcode9`
// holds the opcode in its low 16 bits and the instruction controls in bits 16-23. vs_2_x has no
// saturate modifier: a saturating vertex instruction writes `saturateTemp`, and the clamp into the
// real destination follows when the next instruction begins (or at finish).
void BeginLevel9Instruction(ShaderBytecodeBuilder& builder, std::uint32_t opcode9, bool saturate,
                            std::uint32_t saturateTemp);
void AddLevel9Destination(ShaderBytecodeBuilder& builder, char letter, std::uint32_t registerIndex, std::uint32_t mask);
void AddLevel9Source(ShaderBytecodeBuilder& builder, char letter, std::uint32_t registerIndex, std::uint32_t swizzle,
                     bool negate);
// The constant register holding these four values; equal values share one definition.
std::uint32_t DefineLevel9Constant(ShaderBytecodeBuilder& builder, float x, float y, float z, float w);

// A new container the caller frees with MORVO_FREE(kMemGfxDevice, ...), or null with `size` 0 when
// memory ran out at any point of the writing.
std::uint8_t* FinishShaderBytecode(ShaderBytecodeBuilder& builder, std::size_t& size);

// Writes each instruction to both program forms (only the shader model 4 form when `sm4Only` is set
// or there is no builder). Calls chain: dual.Op(54).Dst('r', 0, 15).Src('v', 0, 0xE4, false).
struct DualShaderWriter
{
    ShaderBytecodeBuilder* builder = nullptr;
    ShaderTokenWriter* writer = nullptr;
    bool sm4Only = false;

    // A writer over the builder's own program.
    explicit DualShaderWriter(ShaderBytecodeBuilder& owner);
    // A shader model 4 writer only.
    explicit DualShaderWriter(ShaderTokenWriter& tokens);

    DualShaderWriter& Op(std::uint32_t opcode);
    DualShaderWriter& OpSat(std::uint32_t opcode, std::uint32_t saturateTemp);
    DualShaderWriter& Dst(char letter, std::uint32_t registerIndex, std::uint32_t mask);
    DualShaderWriter& Src(char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate = false);
    DualShaderWriter& Imm1(float x);
    DualShaderWriter& Imm4(float x, float y, float z, float w);

private:
    bool WritesLevel9() const { return builder != nullptr && !sm4Only; }
};

// Writes the level-9 form alone, for the places where the two forms differ. Calls chain like the dual
// writer's; opcodes are level-9 opcodes.
struct Level9ShaderWriter
{
    ShaderBytecodeBuilder* builder;

    explicit Level9ShaderWriter(ShaderBytecodeBuilder& owner) : builder(&owner) {}

    Level9ShaderWriter& Op(std::uint32_t opcode9);
    Level9ShaderWriter& OpSat(std::uint32_t opcode9, std::uint32_t saturateTemp);
    Level9ShaderWriter& Dst(char letter, std::uint32_t registerIndex, std::uint32_t mask);
    Level9ShaderWriter& Src(char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate = false);
    // The defined constant holding the four values, read with `swizzle`.
    Level9ShaderWriter& Const(float x, float y, float z, float w, std::uint32_t swizzle);
};

// The level-9 opcode for a shader model 4 opcode the dual writer takes.
std::uint32_t Level9OpcodeFor(std::uint32_t opcode);

// dst = M * src for the 4x4 matrix held as the column registers c[m] .. c[m + 3]; `scratch` is a
// temporary. With `wIsOne` the source's w is taken as 1 and not read.
void TransformByMatrix(DualShaderWriter& dual, std::uint32_t matrixRegister, char srcLetter, std::uint32_t srcRegister,
                       char dstLetter, std::uint32_t dstRegister, std::uint32_t scratch, bool wIsOne);
