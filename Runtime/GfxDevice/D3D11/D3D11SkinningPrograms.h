#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

// The vertex programs that skin on the GPU through stream output (shader model 4.0, so every
// feature level from 10.0 runs them). A program reads the source vertex from slot 0 (POSITION,
// then NORMAL and TANGENT when the format has them) and the influences from slot 1 (BLENDWEIGHT
// and BLENDINDICES, or BONEINDEX for one bone), blends the bone rows of constant buffer 0 (three
// float4 rows per bone, capacity bones) and writes the skinned position (POSITION0.xyz), normal
// (TEXCOORD0.xyz) and tangent (TEXCOORD0 or 1, xyzw) for stream output.
//
// There are 60: one per format kind (0 position, 1 position + normal, 2 position + normal +
// tangent, 3 position + tangent), bones per vertex (1, 2, 4) and capacity class (32 << class bones).

constexpr int kSkinningProgramCount = 60;

// The format kind of a channel mask, or -1 when no program reads that vertex format.
int SkinningFormatKindD3D11(UInt32 channelMask);
// The program's place in the table of 60, or -1 (unknown mask, bones per vertex or class).
int SkinningProgramIndexD3D11(UInt32 channelMask, int bonesPerVertex, int capacityClass);
// Writes the container of program `index` into `out`; false for an index outside the table or
// when memory runs out.
bool BuildSkinningProgramD3D11(int index, dynamic_array<std::uint8_t>& out);
