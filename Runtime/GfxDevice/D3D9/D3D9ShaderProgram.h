#pragma once

#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/GpuProgram.h"

class D3D9ConstantCache;

// Shader assembly text to shader tokens through the shader kit's assembler (null on failure,
// with the assembler's errors in the log).
ID3DXBuffer* AssembleD3D9Shader(const std::string& text);
// Writes a draw's value parameters from `buffer` through the cache; answers the position after
// the values.
const std::uint8_t* ApplyD3D9ProgramValues(const GpuProgramParameters& params, D3D9ConstantCache& cache,
                                           const std::uint8_t* buffer);

// A vertex program from assembly text. Shader model 3 programs keep their text to make a
// fog-writing variant per fog mode on first use.
struct D3D9VertexProgram : GpuProgram
{
    explicit D3D9VertexProgram(const std::string& text);
    ~D3D9VertexProgram() override;
    // `failed` is set when the fog mode needs a variant that cannot be made: the draw goes
    // without fog.
    IDirect3DVertexShader9* GetFogVariant(int fogMode, bool* failed);
    void ApplyGpuProgram(const GpuProgramParameters& params, const std::uint8_t* buffer);

    int shaderModel = 2;
    std::string source;
    IDirect3DVertexShader9* variants[4] = {};
    std::uint32_t failedFogModes = 0;
};

// A pixel program from assembly text; shader model 3 variants blend with the fog colour held in
// two constant registers after the program's own.
struct D3D9PixelProgram : GpuProgram
{
    explicit D3D9PixelProgram(const std::string& text);
    ~D3D9PixelProgram() override;
    IDirect3DPixelShader9* GetFogVariant(int fogMode, const GpuProgramParameters& params);
    void ApplyGpuProgram(const GpuProgramParameters& params, const std::uint8_t* buffer);

    int shaderModel = 2;
    std::string source;
    IDirect3DPixelShader9* variants[4] = {};
    int fogRegisters[4] = {};
    std::uint32_t failedFogModes = 0;
};
