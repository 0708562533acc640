#pragma once

#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"

class ShaderPropertySheet;
struct ShaderLabTextureStages;

// A pass's texture stages as the device binds them: one generated ps_1_1 pixel shader when the
// stages fit one, else the fixed-function texture-stage states.
struct D3D9TextureCombiners
{
    enum { kMaxStages = 8 };
    // Per stage: colour op, colour arg 1, colour arg 2, colour arg 0, alpha op, alpha arg 1,
    // alpha arg 2, alpha arg 0. The entry after the last stage disables the rest.
    std::uint32_t stageStates[kMaxStages + 1][8];
    int bindingCount;
    int stageCount;
    IDirect3DPixelShader9* pixelShader; // owned by the shader cache
    const ShaderLabTextureStages* bindings;
    // The last stage with a constant colour in the stage-state form (its colour is the texture
    // factor); -1 when none or with a pixel shader.
    int constantStage;
    // Raised per object, so the device skips re-binding the shader it already holds.
    int uniqueID;
};

// Null when the stages can be reproduced neither way (the shader then takes its fallback).
D3D9TextureCombiners* CreateD3D9TextureCombiners(int count, const ShaderLabTextureStages* bindings,
                                                 const ShaderPropertySheet* props, bool hasVertexColor,
                                                 bool addSpecular);
void DeleteD3D9TextureCombiners(D3D9TextureCombiners*& combiners);

// The cached pixel shader of up to four stages (null when none can be made; failures are cached
// too, so each stage setup is tried and reported once).
IDirect3DPixelShader9* GetCombinerPixelShader(int count, const ShaderLabTextureStages* bindings, bool hasVertexColor,
                                              bool addSpecular);
// The assembly text of that shader.
std::string GenerateCombinerPixelShaderText(int count, const ShaderLabTextureStages* bindings, bool hasVertexColor,
                                            bool addSpecular);
// Releases every cached pixel shader (the device's destructor).
void ReleaseCombinerPixelShaders();

// One combiner word as texture-stage states; false when the device's operations cannot express it.
bool ConvertCombinerToStageStates(std::uint32_t combiner, std::uint32_t* operation, std::uint32_t arguments[3],
                                  bool alphaChannel);
