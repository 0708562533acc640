/*
 * Turns shader assembly text into Direct3D 9 shaders and feeds them their constants and textures.
 * A constructor assembles the base program into variant 0 and, for shader model 3, keeps the text;
 * GetFogVariant later patches that text and builds one variant per fog mode on first use.
 * ApplyGpuProgram walks a packed buffer in the order of the parameter lists, values first and
 * textures after them. For pixel programs it also uploads the fog constants to registers that
 * GetFogVariant chose, so the variant has to be requested first.
 */
#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9ShaderFog.h"
#include "Runtime/GfxDevice/D3DLibraryLoader.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
D3DXAssembleShaderFunction FindAssembler()
{
    // The kit stays loaded once found; a test's stand-in is looked up again each time.
    D3DLibrary* library = D3DLoadLibrary("d3dx9_43.dll");
    return library != nullptr
               ? reinterpret_cast<D3DXAssembleShaderFunction>(D3DGetProcAddress(library, "D3DXAssembleShader"))
               : nullptr;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One specialisation per shader interface lets Build serve both stages, with the output pointer's
// type selecting the device call.
template <class Shader>
HRESULT CreateShader(IDirect3DDevice9* device, const std::uint32_t* tokens, Shader** out);
template <>
HRESULT CreateShader(IDirect3DDevice9* device, const std::uint32_t* tokens, IDirect3DVertexShader9** out)
{
    return device->CreateVertexShader(tokens, out);
}
template <>
HRESULT CreateShader(IDirect3DDevice9* device, const std::uint32_t* tokens, IDirect3DPixelShader9** out)
{
    return device->CreatePixelShader(tokens, out);
}

// The callers print a message for kCreationFailed only. The constructors also use kAssemblyFailed
// for model 3 text on a device below that level, which keeps this expected case quiet.
enum BuildResult
{
    kBuilt,
    kAssemblyFailed, // the assembler logged why
    kCreationFailed,
};

// Assembles the text and makes the shader.
template <class Shader>
BuildResult Build(const std::string& text, Shader** out)
{
    *out = nullptr;
    ID3DXBuffer* tokens = AssembleD3D9Shader(text);
    if (tokens == nullptr)
        return kAssemblyFailed;
    IDirect3DDevice9* device = GetD3DDevice();
    const HRESULT result = device != nullptr
                               ? CreateShader(device, static_cast<const std::uint32_t*>(tokens->GetBufferPointer()), out)
                               : E_FAIL;
    // The tokens are needed only during the creation call, so they are released on success and
    // failure alike.
    tokens->Release();
    if (FAILED(result) || *out == nullptr)
    {
        *out = nullptr;
        return kCreationFailed;
    }
    return kBuilt;
}

template <class Shader>
void ReleaseVariants(Shader* (&variants)[4])
{
    for (Shader*& variant : variants)
    {
        if (variant != nullptr)
            variant->Release();
        // Cleared after the release, so no entry is left pointing to a shader this object no
        // longer owns.
        variant = nullptr;
    }
}
} // namespace

// The caller owns the returned buffer and must release it. Null covers both a missing assembler
// and text that does not assemble.
ID3DXBuffer* AssembleD3D9Shader(const std::string& text)
{
    D3DXAssembleShaderFunction assemble = FindAssembler();
    if (assemble == nullptr)
        return nullptr;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = assemble(text.c_str(), std::uint32_t(text.size()), nullptr, nullptr,
                                    D3DXSHADER_SKIPVALIDATION, &shader, &errors);
    if (SUCCEEDED(result) && shader != nullptr)
    {
        // Messages that accompany a successful result are dropped without being logged.
        if (errors != nullptr)
            errors->Release();
        return shader;
    }
    if (errors != nullptr)
    {
        if (errors->GetBufferSize() != 0)
        {
            const char* message = static_cast<const char*>(errors->GetBufferPointer());
            // The length is bounded by the buffer size, so the text is read correctly whether or
            // not it ends with a null.
            const std::string details(message, strnlen(message, errors->GetBufferSize()));
            const std::string entry =
                "Shader error in '': D3D shader assembly failed with: " + details + "\nShader Assembly: " + text;
            ErrorString(entry.c_str());
        }
        errors->Release();
    }
    if (shader != nullptr)
        shader->Release();
    return nullptr;
}

// Returns the position behind the last value, where the texture entries begin. The buffer must
// have been written from the same parameter list, as nothing in it identifies an entry.
const std::uint8_t* ApplyD3D9ProgramValues(const GpuProgramParameters& params, D3D9ConstantCache& cache,
                                           const std::uint8_t* buffer)
{
    if (buffer == nullptr)
        return nullptr;
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
    {
        if (param.rows == 1 && param.arraySize == 1)
        {
            float vector[4];
            // memcpy reads the floats whatever the alignment of the packed buffer.
            std::memcpy(vector, buffer, sizeof(vector));
            cache.Set(param.index, vector, 1);
            buffer += GpuProgramParameters::kVectorBytes;
            continue;
        }
        // The engine's matrices are column-major; the registers take rows.
        float matrix[16];
        // A matrix entry starts with a 32-bit integer, which is skipped to reach the 16 floats.
        std::memcpy(matrix, buffer + sizeof(std::int32_t), sizeof(matrix));
        float rows[16];
        // Transposes the matrix: rows[3], the last element of the first register, comes from
        // matrix[12], the first element of the fourth column.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                rows[r * 4 + c] = matrix[c * 4 + r];
        cache.Set(param.index, rows, 4);
        buffer += GpuProgramParameters::kMatrixBytes;
    }
    return buffer;
}

// Vertex programs ---------------------------------------------------------------------------------

D3D9VertexProgram::D3D9VertexProgram(const std::string& text)
{
    stage = 1;
    const bool model3 = StartsWith(text, "vs_3_0");
    shaderModel = model3 ? 3 : StartsWith(text, "vs_1_1") ? 1 : 2;
    // A shader model the device lacks is never assembled: the shader's fallback takes over.
    const BuildResult built = model3 && gGraphicsCaps.shaderLevel < 30 ? kAssemblyFailed : Build(text, &variants[0]);
    if (built == kCreationFailed)
        PrintConsole("D3D shader create error for shader %s\n", text.c_str());
    // A failed program keeps no source, so GetFogVariant returns its null base variant without
    // trying to patch.
    if (built != kBuilt)
    {
        failed = true;
        return;
    }
    // The text is kept only for model 3, the one the fog patches rewrite. An empty source is what
    // tells the other methods that no fog variant exists.
    if (model3)
        source = text;
}

D3D9VertexProgram::~D3D9VertexProgram()
{
    ReleaseVariants(variants);
    source.clear();
}

IDirect3DVertexShader9* D3D9VertexProgram::GetFogVariant(int fogMode, bool* failedFog)
{
    *failedFog = false;
    // A mode out of range or a program without source gets the base shader, and this does not
    // count as a fog failure.
    if (fogMode <= 0 || fogMode > 3 || source.empty())
        return variants[0];
    if (variants[fogMode] != nullptr)
        return variants[fogMode];
    // Each mode has its own bit, so mode 2 tests the value 4. A mode that failed once is not
    // assembled again on later draws.
    if ((failedFogModes & (1u << fogMode)) != 0)
    {
        *failedFog = true;
        return variants[0];
    }
    std::string patched = source;
    // The patch works on a copy and is followed by a build only if it succeeds. Build leaves the
    // variant null on failure, which is what the check below relies on.
    if (PatchVertexShaderFog(patched) && Build(patched, &variants[fogMode]) == kCreationFailed)
        PrintConsole("D3D vertex shader create error for patched fog mode %d shader %s\n", fogMode, patched.c_str());
    if (variants[fogMode] != nullptr)
        return variants[fogMode];
    failedFogModes |= 1u << fogMode;
    *failedFog = true;
    return variants[0];
}

void D3D9VertexProgram::ApplyGpuProgram(const GpuProgramParameters& params, const std::uint8_t* buffer)
{
    D3D9GfxDevice* device = GetRealD3D9GfxDevice();
    if (device == nullptr)
        return;
    buffer = ApplyD3D9ProgramValues(params, device->VertexConstants(), buffer);
    // Without vertex texture support the texture entries at the end of the buffer are left unread.
    if (buffer == nullptr || !gGraphicsCaps.hasVertexTextures)
        return;
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        TexEnvData data;
        std::memcpy(static_cast<void*>(&data), buffer, sizeof(data));
        // The low four bits of the flags hold the texture dimension.
        device->SetTexture(kShaderVertex, param.index, param.samplerIndex, data.texture,
                           TextureDimension(data.flags & 0xF), 0.0f);
        buffer += GpuProgramParameters::kTextureBytes;
    }
}

// Pixel programs ----------------------------------------------------------------------------------

D3D9PixelProgram::D3D9PixelProgram(const std::string& text)
{
    stage = 2;
    const bool model3 = StartsWith(text, "ps_3_0");
    shaderModel = model3 ? 3 : 2;
    // A shader model the device lacks is never assembled: the shader's fallback takes over.
    const BuildResult built = model3 && gGraphicsCaps.shaderLevel < 30 ? kAssemblyFailed : Build(text, &variants[0]);
    if (built == kCreationFailed)
        PrintConsole("D3D shader create error for shader %s\n", text.c_str());
    if (built != kBuilt)
    {
        failed = true;
        return;
    }
    if (model3)
        source = text;
}

D3D9PixelProgram::~D3D9PixelProgram()
{
    ReleaseVariants(variants);
    source.clear();
}

// Unlike the vertex version this reports no failure to the caller; ApplyGpuProgram reads the
// failure bit instead.
IDirect3DPixelShader9* D3D9PixelProgram::GetFogVariant(int fogMode, const GpuProgramParameters& params)
{
    if (fogMode <= 0 || fogMode > 3 || source.empty())
        return variants[0];
    if (variants[fogMode] != nullptr)
        return variants[fogMode];
    if ((failedFogModes & (1u << fogMode)) != 0)
        return variants[0];
    std::string patched = source;
    // The fog colour and the fog parameters take the two registers after the program's own
    // constants: if c7 is the highest in use, they go to c8 and c9. The choice is built into the
    // variant, so the parameters passed on later calls no longer affect it.
    const int colorRegister = FindFirstFreeConstantRegister(params, patched);
    fogRegisters[fogMode] = colorRegister;
    if (PatchPixelShaderFog(patched, fogMode, colorRegister, colorRegister + 1))
    {
        if (Build(patched, &variants[fogMode]) == kCreationFailed)
            PrintConsole("D3D pixel shader create error for patched fog mode %d shader %s\n", fogMode, patched.c_str());
    }
    if (variants[fogMode] != nullptr)
        return variants[fogMode];
    failedFogModes |= 1u << fogMode;
    return variants[0];
}

void D3D9PixelProgram::ApplyGpuProgram(const GpuProgramParameters& params, const std::uint8_t* buffer)
{
    D3D9GfxDevice* device = GetRealD3D9GfxDevice();
    if (device == nullptr)
        return;
    buffer = ApplyD3D9ProgramValues(params, device->PixelConstants(), buffer);
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        // The buffer is null when the caller passed none. The loop then ends, but the fog
        // constants below are still set.
        if (buffer == nullptr)
            break;
        TexEnvData data;
        std::memcpy(static_cast<void*>(&data), buffer, sizeof(data));
        ApplyTexEnvData(*device, param.index, param.samplerIndex, data);
        buffer += GpuProgramParameters::kTextureBytes;
    }
    const int fogMode = device->GetCurrentFogMode();
    // A mode whose variant failed runs the base shader, which has no fog registers to fill.
    if (source.empty() || fogMode < 1 || fogMode > 3 || (failedFogModes & (1u << fogMode)) != 0)
        return;
    const GfxFogParams& fog = device->GetFogParams();
    float values[4];
    ComputeD3D9FogParams(fogMode, fog.density, fog.start, fog.end, values);
    // Goes through the same constant cache as the program's values, at the registers that
    // GetFogVariant recorded for this mode.
    device->PixelConstants().Set(fogRegisters[fogMode], fog.color, 1);
    device->PixelConstants().Set(fogRegisters[fogMode] + 1, values, 1);
}
