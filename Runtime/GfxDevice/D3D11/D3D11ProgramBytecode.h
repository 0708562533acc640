#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>

// What a Direct3D 11 program does to its bytecode: decoding the program text a shader pass carries,
// and deriving fog variants. Programmable shaders have no fixed-function fog on this interface, so a
// fog variant is a rewritten copy: the vertex (or domain) program writes its clip-space depth to an
// extra output o14.x ("FOG"), and the pixel program reads it as v14.x, computes the fog factor from
// constant buffer 11 and blends its colour towards the fog colour.

// The fog constants of pixel constant-buffer slot 11: register 0 the fog colour, register 1
// x = density / sqrt(ln 2), y = density / ln 2, z = -1 / (end - start), w = end / (end - start).
constexpr std::uint32_t kFogConstantBufferSlot = 11;
constexpr std::uint32_t kFogRegister = 14;

// The text is a profile word ("vs_4_0", "ps_4_0_level_9_1", ...) and the container written as pairs
// of letters 'a'-'p'. Returns the shader model: 3 for a level-9 profile, 4 or 5, or 0 when the profile
// is not one the device takes (the whole text is then decoded). On devices below feature level 10
// only level-9 profiles are recognised. `stripPartialPrecision` clears the level-9 program's
// partial-precision modifiers (drivers that mishandle them).
int DecodeD3D11ProgramText(const char* text, bool belowFeatureLevel10, bool stripPartialPrecision,
                           dynamic_array<std::uint8_t>& bytes);

// Rewrite the container in place; false (the bytes unchanged) when it cannot take the fog element:
// no position or colour output, a signature already using register 14 or above, a pixel program that
// already uses constant-buffer slot 11, or damaged bytes.
bool PatchVertexShaderForFog(dynamic_array<std::uint8_t>& bytecode);
bool PatchPixelShaderForFog(dynamic_array<std::uint8_t>& bytecode, int fogMode);
