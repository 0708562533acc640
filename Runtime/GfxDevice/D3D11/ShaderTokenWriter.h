#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstddef>
#include <cstdint>

// Appends shader model 4 instructions to a token array one operand at a time. Operand letters name
// register files: 'r' temporary, 'v' input, 'o' output, 'c' constant buffer (register given as
// slot * 65536 + element), 't' texture, 's' sampler. Masks are 4 bits (x = 1 ... w = 8); swizzles
// 8 bits, two per component with x lowest (0xE4 is xyzw).
struct ShaderTokenWriter
{
    dynamic_array<std::uint32_t>* tokens = nullptr; // not owned
    std::size_t instructionPosition = 0;
    std::uint32_t temporaryCount = 0; // one more than the highest temporary used
    std::uint32_t opcode = 0;
    std::uint32_t destinationMask = 0;
    std::uint32_t destinationComponents = 0;
    bool outOfMemory = false; // a token could not be appended: the program is incomplete
};

constexpr std::uint32_t kShaderOpcodeDiscard = 13;
constexpr std::uint32_t kShaderOpcodeDp3 = 16;
constexpr std::uint32_t kShaderOpcodeRet = 62;

ShaderTokenWriter* CreateShaderTokenWriter(dynamic_array<std::uint32_t>& tokens);
void DestroyShaderTokenWriter(ShaderTokenWriter* writer);

void BeginInstruction(ShaderTokenWriter& writer, std::uint32_t opcode, bool saturate);
void AddDestination(ShaderTokenWriter& writer, char letter, std::uint32_t registerIndex, std::uint32_t mask);
void AddSource(ShaderTokenWriter& writer, char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate);
void AddImmediate1(ShaderTokenWriter& writer, float x);
void AddImmediate4(ShaderTokenWriter& writer, float x, float y, float z, float w);
