/*
 * Turns the program text of one shader stage into a Direct3D 11 shader object and feeds that stage
 * before a draw. The constructor decodes the text to bytecode and puts the plain shader in slot 0.
 * GetShaderForFog fills the other slots on demand through CreateFogVariant, which patches a copy
 * of that bytecode, so the member itself must stay as decoded. ApplyParameters reads a draw's
 * value block with one moving cursor, which works only while its loops follow the order the block
 * was written in. InstallD3D11ProgramFactory gives the program factory one creation function per
 * stage.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/D3D11/D3D11Caps.h"
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11ProgramBytecode.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <algorithm>

#include <cstring>

namespace
{
// Creates the shader object of the stage from a container; null on failure.
ID3D11DeviceChild* CreateStageShader(ID3D11ShaderCreator& device, int kind, const dynamic_array<std::uint8_t>& bytes)
{
    const void* data = bytes.data();
    const std::size_t size = bytes.size();
    // Starting from a failure code sends a kind outside the five stages down the same null return
    // as a refused creation. Each case needs its own typed pointer because the Create call takes
    // the address of that exact type. The caller owns the reference returned.
    HRESULT result = E_FAIL;
    ID3D11DeviceChild* made = nullptr;
    switch (kind)
    {
        case kD3D11StageVertex:
        {
            ID3D11VertexShader* shader = nullptr;
            result = device.CreateVertexShader(data, size, nullptr, &shader);
            made = shader;
            break;
        }
        case kD3D11StagePixel:
        {
            ID3D11PixelShader* shader = nullptr;
            result = device.CreatePixelShader(data, size, nullptr, &shader);
            made = shader;
            break;
        }
        case kD3D11StageGeometry:
        {
            ID3D11GeometryShader* shader = nullptr;
            result = device.CreateGeometryShader(data, size, nullptr, &shader);
            made = shader;
            break;
        }
        case kD3D11StageHull:
        {
            ID3D11HullShader* shader = nullptr;
            result = device.CreateHullShader(data, size, nullptr, &shader);
            made = shader;
            break;
        }
        case kD3D11StageDomain:
        {
            ID3D11DomainShader* shader = nullptr;
            result = device.CreateDomainShader(data, size, nullptr, &shader);
            made = shader;
            break;
        }
        default: break;
    }
    if (FAILED(result))
        return nullptr;
    return made;
}

const char* StagePrefix(int kind)
{
    switch (kind)
    {
        case kD3D11StageVertex: return "VS";
        case kD3D11StagePixel: return "PS";
        case kD3D11StageGeometry: return "GS";
        case kD3D11StageHull: return "HS";
        default: return "DS";
    }
}
} // namespace

D3D11ShaderProgram::D3D11ShaderProgram(ID3D11ShaderCreator& creator, InputLayoutCacheD3D11* layouts, int stageKind,
                                       const char* text, bool belowFeatureLevel10, bool stripPartialPrecision)
    : device(&creator), kind(stageKind)
{
    stage = stageKind;
    shaderModel = DecodeD3D11ProgramText(text, belowFeatureLevel10, stripPartialPrecision, bytecode);
    // Interning reads the decoded bytecode, so it must follow the decode. Without a layout cache
    // inputSignature stays null, and ApplyParameters hands that null to the device.
    if (kind == kD3D11StageVertex && layouts != nullptr)
        inputSignature = layouts->GetInputSignature(bytecode.data(), bytecode.size());
    // Bytecode left empty by the decode skips creation and ends in the same failure branch. Slot 0
    // then stays null, which CreateFogVariant checks before doing anything else.
    shaders[0] = bytecode.empty() ? nullptr : CreateStageShader(creator, kind, bytecode);
    if (shaders[0] == nullptr)
    {
        PrintConsole("D3D shader create error for shader %s\n", text);
        failed = true;
        return;
    }
    // The number is the length of the text, so a vertex program of 2048 characters is named
    // "VS-2048"; fog variants use the patched bytecode size instead.
    SetD3D11DebugName(shaders[0], FormatString("%s-%d", StagePrefix(kind), int(std::strlen(text))));
}

D3D11ShaderProgram::~D3D11ShaderProgram()
{
    for (ID3D11DeviceChild*& shader : shaders)
    {
        // Two slots can point at the same object, as with geometry and hull variants, but each
        // slot holds its own reference, so releasing slot by slot balances.
        if (shader != nullptr)
            shader->Release();
        shader = nullptr;
    }
}

// Modes outside 1 to 3 get the plain shader and do not count as failed. The pointer returned
// carries no extra reference: the program keeps ownership, so a caller that holds it longer must
// add one.
ID3D11DeviceChild* D3D11ShaderProgram::GetShaderForFog(int fogMode, bool domainStageBound, bool& failedMode)
{
    failedMode = false;
    if (fogMode <= 0 || fogMode >= kFogModes)
        return shaders[0];
    if (shaders[fogMode] != nullptr)
        return shaders[fogMode];
    // The shift binds tighter than the mask, so mode 2 tests bit value 4. Without this memory a
    // program that cannot be patched would be copied, patched and logged again on every draw.
    if ((failedFogMask & 1u << fogMode) != 0)
    {
        failedMode = true;
        return shaders[0];
    }
    if (kind == kD3D11StageVertex && domainStageBound)
        return shaders[0];
    if (CreateFogVariant(fogMode))
        return shaders[fogMode];
    failedFogMask |= 1u << fogMode;
    failedMode = true;
    return shaders[0];
}

bool D3D11ShaderProgram::CreateFogVariant(int fogMode)
{
    if (shaders[0] == nullptr || fogMode <= 0 || fogMode >= kFogModes)
        return false;
    if (kind == kD3D11StageGeometry || kind == kD3D11StageHull)
    {
        // These stages pass the fog value through untouched.
        shaders[0]->AddRef();
        // The reference added above pays for this second slot, since the destructor releases every
        // slot separately.
        shaders[fogMode] = shaders[0];
        return true;
    }
    // Shader model 3 and the unrecognised 0 stop here without a message; GetShaderForFog then
    // records the mode as failed.
    if (shaderModel < 4)
        return false;
    dynamic_array<std::uint8_t> patched(bytecode);
    const bool vertexSide = kind == kD3D11StageVertex || kind == kD3D11StageDomain;
    // The vertex and domain patch is not told the mode, so its result does not depend on it; only
    // the pixel patch takes the mode. Each mode still gets a shader object and slot of its own.
    if (!(vertexSide ? PatchVertexShaderForFog(patched) : PatchPixelShaderForFog(patched, fogMode)))
    {
        PrintConsole(kind == kD3D11StageVertex  ? "DX11: failed to patch vertex shader for fog mode %d\n"
                     : kind == kD3D11StagePixel ? "DX11: failed to patch pixel shader for fog mode %d\n"
                                                : "DX11: failed to patch domain shader for fog mode %d\n",
                     fogMode);
        return false;
    }
    ID3D11DeviceChild* shader = CreateStageShader(*device, kind, patched);
    if (shader == nullptr)
    {
        PrintConsole(kind == kD3D11StageVertex  ? "D3D11 shader create error for VS with fog mode %i\n"
                     : kind == kD3D11StagePixel ? "D3D11 shader create error for PS with fog mode %i\n"
                                                : "D3D11 shader create error for DS with fog mode %i\n",
                     fogMode);
        return false;
    }
    SetD3D11DebugName(shader, FormatString("%s-%d-fog-%d", StagePrefix(kind), int(patched.size()), fogMode));
    // The slot is filled only once patching and creation have both succeeded, so a non-null slot
    // can be returned without further checks.
    shaders[fogMode] = shader;
    return true;
}

namespace
{
bool IsMatrixOrArray(const GpuProgramParameters::ValueParameter& param)
{
    return param.rows > 1 || param.arraySize > 1;
}

std::size_t ValueBytes(const GpuProgramParameters::ValueParameter& param)
{
    // The size depends on the class of value, not on the components in use: a two-component vector
    // takes as much of the block as a four-component one.
    return IsMatrixOrArray(param) ? GpuProgramParameters::kMatrixBytes : GpuProgramParameters::kVectorBytes;
}
} // namespace

// The block holds loose values, constant buffer values, textures and compute buffers, in the order
// of the lists in `params`. No length is passed, so the block must be at least as long as those
// lists imply. Values are copied out with memcpy because a byte cursor promises no alignment.
void D3D11ShaderProgram::ApplyParameters(GfxDevice& gfx, ConstantBuffersD3D11& buffers, const GpuProgramParameters& params,
                                         const std::uint8_t* values) const
{
    // The vertex program's inputs decide the input layout of the draw.
    if (kind == kShaderVertex)
        if (D3D11GfxDevice* device = dynamic_cast<D3D11GfxDevice*>(&gfx))
            device->SetCurrentInputSignature(inputSignature);
    // The reset precedes the null test, so a draw without values still resets the stage's buffers.
    buffers.ResetStage(kind);
    if (values == nullptr)
        return;
    const std::uint8_t* cursor = values;
    // Loose values are not written here but still occupy the front of the block; without this skip
    // every later read would be misplaced.
    for (const GpuProgramParameters::ValueParameter& param : params.valueParams)
        cursor += ValueBytes(param);
    for (const GpuProgramParameters::ConstantBuffer& buffer : params.constantBuffers)
    {
        const int index = buffers.Find(buffer.name.index, kind, buffer.bindPoint, buffer.size);
        for (const GpuProgramParameters::ValueParameter& param : buffer.values)
        {
            if (IsMatrixOrArray(param))
            {
                // A count, then up to 16 floats; only the floats the value has are written, so a
                // short matrix or array leaves its neighbours alone.
                std::int32_t count;
                std::memcpy(&count, cursor, sizeof(count));
                // The clamp bounds the read to the 16 floats a slot can hold: a count of 3 writes
                // 12 bytes, 16 writes 64, and a negative count writes none.
                count = std::clamp(count, 0, 16);
                buffers.Write(index, param.index, cursor + sizeof(count), int(sizeof(float)) * count);
            }
            else
            {
                const int columns = std::clamp(int(param.columns), 1, 4);
                float floats[4];
                std::memcpy(floats, cursor, sizeof(floats));
                if (param.type == kParsedValueInt)
                {
                    // The block stores integers as floats, so they are converted by value,
                    // dropping any fraction. Copying the bits of 2.0f would hand the shader
                    // 1073741824 instead of 2.
                    std::int32_t integers[4];
                    for (int k = 0; k < 4; ++k)
                        integers[k] = std::int32_t(floats[k]);
                    buffers.Write(index, param.index, integers, 4 * columns);
                }
                else
                    buffers.Write(index, param.index, floats, 4 * columns);
            }
            cursor += ValueBytes(param);
        }
    }
    for (const GpuProgramParameters::TextureParameter& param : params.textureParams)
    {
        TexEnvData data;
        std::memcpy(static_cast<void*>(&data), cursor, sizeof(data));
        // Only the pixel stage goes through ApplyTexEnvData. The others bind the texture directly,
        // taking its dimension from the low four bits of the flags, so 0x25 gives 5.
        if (kind == kD3D11StagePixel)
            ApplyTexEnvData(gfx, param.index, param.samplerIndex, data);
        else
            gfx.SetTexture(ShaderType(kind), param.index, param.samplerIndex, data.texture,
                           TextureDimension(data.flags & 0xF), 0.0f);
        cursor += GpuProgramParameters::kTextureBytes;
    }
    D3D11GfxDevice* device = dynamic_cast<D3D11GfxDevice*>(&gfx);
    for (const GpuProgramParameters::BufferParameter& param : params.bufferParams)
    {
        ComputeBufferID buffer;
        std::memcpy(&buffer, cursor, sizeof(buffer));
        // On a device of another type the binding is skipped, but the cursor still advances.
        if (device != nullptr)
            device->SetComputeBufferForStage(kind, param.index, buffer);
        cursor += GpuProgramParameters::kBufferBytes;
    }
}

namespace
{
// The stage is a template argument because the creator table holds plain function pointers, which
// could not carry it as data.
template <int Kind>
GpuProgram* CreateD3D11Program(const char* text, GfxGpuProgramCreateOutput&)
{
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr)
        return nullptr;
    D3D11GfxDevice* gfx = GetRealD3D11GfxDevice();
    // With no D3D11GfxDevice there is no layout cache, and a vertex program is then made without
    // an input signature. A program whose shader failed is still returned, with its `failed` flag
    // set.
    return new D3D11ShaderProgram(*device, gfx != nullptr ? &gfx->GetInputLayouts() : nullptr, Kind, text,
                                  GetD3D11FeatureLevel() < D3D_FEATURE_LEVEL_10_0, IsD3D11Adreno3xxLevel9());
}
} // namespace

void InstallD3D11ProgramFactory(bool install)
{
    if (!install)
    {
        SetGpuProgramFactory(nullptr);
        return;
    }
    GpuProgramCreators creators;
    creators.create[kGpuProgramD3D11Vertex] = &CreateD3D11Program<kD3D11StageVertex>;
    creators.create[kGpuProgramD3D11Pixel] = &CreateD3D11Program<kD3D11StagePixel>;
    creators.create[kGpuProgramD3D11Geometry] = &CreateD3D11Program<kD3D11StageGeometry>;
    creators.create[kGpuProgramD3D11Hull] = &CreateD3D11Program<kD3D11StageHull>;
    creators.create[kGpuProgramD3D11Domain] = &CreateD3D11Program<kD3D11StageDomain>;
    SetGpuProgramFactory(&creators);
}
