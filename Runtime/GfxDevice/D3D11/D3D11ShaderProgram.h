#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstdint>

class ConstantBuffersD3D11;
class GfxDevice;
class ID3D11DeviceChild;
class ID3D11ShaderCreator;
class InputLayoutCacheD3D11;

enum D3D11ShaderStage
{
    kD3D11StageVertex = 1,
    kD3D11StagePixel = 2,
    kD3D11StageGeometry = 3,
    kD3D11StageHull = 4,
    kD3D11StageDomain = 5,
};

// One compiled program of a shader pass for one stage, made from the pass's program text, with its
// fog variants made on first use from rewritten copies of its bytecode. Creation failure leaves
// the program unsupported (the GpuProgram `failed` flag).
struct D3D11ShaderProgram : GpuProgram
{
    enum
    {
        kFogModes = 4, // 0 the plain shader, 1 linear, 2 exponential, 3 exponential squared
    };

    // `belowFeatureLevel10` and `stripPartialPrecision` come from the device's capabilities; a vertex
    // program interns its input signature in `layouts` when given.
    D3D11ShaderProgram(ID3D11ShaderCreator& device, InputLayoutCacheD3D11* layouts, int kind, const char* text,
                       bool belowFeatureLevel10, bool stripPartialPrecision);
    ~D3D11ShaderProgram() override; // releases the shader objects

    // The shader to bind for a draw with this fog mode. `failed` is set when the mode cannot be served
    // (the plain shader is returned); a failed mode is never tried again. With a domain stage bound the
    // vertex program stays plain: the domain program carries the fog output.
    ID3D11DeviceChild* GetShaderForFog(int fogMode, bool domainStageBound, bool& failed);
    virtual bool CreateFogVariant(int fogMode);

    // Before a draw: the stage's constant buffers bound afresh and written from the draw's value block
    // (laid out as GpuProgramParameters::PrepareValues writes it), and its textures bound.
    void ApplyParameters(GfxDevice& gfx, ConstantBuffersD3D11& buffers, const GpuProgramParameters& params,
                         const std::uint8_t* values) const;

    ID3D11ShaderCreator* device;
    int kind;
    int shaderModel = 0; // 3 level 9, 4, 5; 0 for an unrecognised profile
    ID3D11DeviceChild* shaders[kFogModes] = {};
    dynamic_array<std::uint8_t> bytecode = dynamic_array<std::uint8_t>(kMemGfxDevice);
    std::uint32_t failedFogMask = 0;
    const dynamic_array<std::uint8_t>* inputSignature = nullptr; // vertex programs: the interned signature
};

// Registers (or, with false, removes) the creators of the Direct3D 11 program kinds with the program
// factory; programs are made on the current Direct3D 11 device with its capabilities.
void InstallD3D11ProgramFactory(bool install);
