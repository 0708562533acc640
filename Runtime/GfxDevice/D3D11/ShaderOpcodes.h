#pragma once

#include <cstdint>

// Opcodes, masks and swizzles that the generated programs and the bytecode patches spell out.
namespace ShaderOpcodes
{
// Shader model 4 opcodes.
constexpr std::uint32_t kAdd = 0, kAnd = 1, kDiscard = 13, kDiv = 14, kDp3 = 16, kEq = 24, kExp = 25, kGe = 29,
                        kLog = 47, kLt = 49, kMad = 50, kMin = 51, kMax = 52, kMov = 54, kMovc = 55, kMul = 56, kNe = 57,
                        kRet = 62, kRsq = 68, kSample = 69;

// Level-9 opcodes for the places where the two forms differ.
constexpr std::uint32_t kL9Mov = 1, kL9Add = 2, kL9Mad = 4, kL9Mul = 5, kL9Rcp = 6, kL9Slt = 12, kL9Texkill = 65,
                        kL9Cmp = 88;

constexpr std::uint32_t kMaskX = 1, kMaskY = 2, kMaskZ = 4, kMaskW = 8, kMaskXy = 3, kMaskXyz = 7, kMaskXyzw = 15;
constexpr std::uint32_t kXyzw = 0xE4, kXyzx = 0x24, kXyxx = 0x04, kXxxx = 0x00, kYyyy = 0x55, kZzzz = 0xAA,
                        kWwww = 0xFF;
} // namespace ShaderOpcodes
