// Binding the shader programs and preparing the device for each draw.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"

namespace
{
// Binds a set of shader programs and brings the shader constants up to date before a draw.
// SetShadersThreadable picks shader variants by fog mode and records programs, parameters and
// built-in indices in the device's state; DestroySubProgram takes a deleted program out of it.
// PrepareForDraw writes the built-in matrices into the two constant caches, lays the pending
// property block over them and uploads both, in that order. The enumerators are positions in the
// built-in index table, which WriteBuiltinMatrices walks and PerDrawMatrix turns into matrices.
enum PerDrawMatrix
{
    kMVP = 0,
    kModelView = 1,
    kObjectToWorld = 2,
    kWorldToObject = 3,
    kTransposeModelView = 4,
    kInverseTransposeModelView = 5,
    kTexture0 = 6,
    kTextureCount = 8,
};

// Leaves the translation and the bottom row alone, so only rotation and scale change.
void ScaleUpper3x3(Matrix4x4f& m, float scale)
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m.Get(row, column) *= scale;
}

// Copies 16 floats in their stored order, without transposing; a pointer that is not null must
// have that many behind it.
Matrix4x4f FromFloats(const float* values)
{
    Matrix4x4f m;
    if (values != nullptr)
        std::memcpy(m.m_Data, values, sizeof(m.m_Data));
    return m;
}
} // namespace

// The vertex program goes first because it can change the fog mode the pixel program is then
// chosen with. Device calls are made only when the shader differs from the recorded one, so
// m_State must match what the device has bound.
void D3D9GfxDevice::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                                         const UInt8* const* paramValues)
{
    IDirect3DDevice9* device = GetD3DDevice();
    const bool mixed = GetD3D9Context().mixedVertexProcessing;
    // Only this device's programs of the slot's kind that were made.
    auto programOf = [&](int kind) -> GpuProgram* {
        GpuProgram* program = programs != nullptr ? programs[kind] : nullptr;
        return program != nullptr && !program->failed && program->stage == kind ? program : nullptr;
    };
    auto paramsOf = [&](int kind) { return params != nullptr ? params[kind] : nullptr; };

    D3D9VertexProgram* vertex = dynamic_cast<D3D9VertexProgram*>(programOf(kShaderVertex));
    if (vertex != nullptr)
    {
        bool fogFailed = false;
        IDirect3DVertexShader9* shader = vertex->GetFogVariant(m_CurrentFogMode, &fogFailed);
        // Falls back to no fog for the pixel variant below as well, so that both stages agree on
        // the mode.
        if (fogFailed)
            m_CurrentFogMode = 0;
        if (shader != m_State.vertexShader && device != nullptr)
        {
            device->SetVertexShader(shader);
            // Programs take their coordinates as the mesh gives them, and the fixed-function
            // shader and ambient are sent again when the fixed-function pipeline returns.
            if (m_State.vertexShader == nullptr)
            {
                // Done only on the change from fixed function to a program; between two programs
                // these states are already set.
                for (std::uint32_t stage = 0; stage < 8; ++stage)
                {
                    device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
                    device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
                }
                m_FFCache.vertexShader = nullptr;
                for (float& channel : m_FFCache.ambient)
                    channel = -1.0f;
            }
            m_State.vertexShader = shader;
        }
        if (mixed)
            m_State.softwareReasons |= kD3D9SoftwareForVertexShader;
        // A vertex program without parameters is still bound and then uses the default indices.
        // Only the address of the indices is kept, and PrepareForDraw reads through it at each
        // draw.
        const GpuProgramParameters* own = paramsOf(kShaderVertex);
        m_ProgramParamIndices[kShaderVertex] = own != nullptr ? &own->builtinIndices : &m_DefaultParamIndices;
    }
    else
    {
        if (m_State.vertexShader != nullptr && device != nullptr)
            device->SetVertexShader(nullptr);
        m_State.vertexShader = nullptr;
        if (mixed)
            m_State.softwareReasons &= ~kD3D9SoftwareForVertexShader;
        m_ProgramParamIndices[kShaderVertex] = &m_DefaultParamIndices;
    }

    D3D9PixelProgram* pixel = dynamic_cast<D3D9PixelProgram*>(programOf(kShaderFragment));
    const GpuProgramParameters* pixelParams = paramsOf(kShaderFragment);
    // Unlike the vertex stage, this one needs the parameters, because GetFogVariant takes them by
    // reference.
    if (pixel != nullptr && pixelParams != nullptr)
    {
        IDirect3DPixelShader9* shader = pixel->GetFogVariant(m_CurrentFogMode, *pixelParams);
        if (shader != m_State.pixelShader && device != nullptr)
        {
            device->SetPixelShader(shader);
            m_State.pixelShader = shader;
            m_State.ffPixelShaderID = 0;
        }
        m_ProgramParamIndices[kShaderFragment] = &pixelParams->builtinIndices;
    }
    else
    {
        // The program may be valid and only its parameters absent; clearing the pointer makes the
        // loop below record no fragment program either.
        pixel = nullptr;
        if (m_State.pixelShader != nullptr && device != nullptr)
            device->SetPixelShader(nullptr);
        m_State.pixelShader = nullptr;
        m_State.ffPixelShaderID = 0;
        m_ProgramParamIndices[kShaderFragment] = &m_DefaultParamIndices;
    }

    // Programs of other stages are recorded too, but values are applied for the vertex and
    // fragment stages alone. A program without parameters is recorded and gets no values.
    for (int kind = 0; kind < kShaderTypeCount; ++kind)
    {
        GpuProgram* program = kind == kShaderVertex ? vertex : kind == kShaderFragment ? pixel : programOf(kind);
        const GpuProgramParameters* own = program != nullptr ? paramsOf(kind) : nullptr;
        m_State.programs[kind] = program;
        m_State.programParams[kind] = own;
        if (own == nullptr)
            continue;
        const UInt8* values = paramValues != nullptr ? paramValues[kind] : nullptr;
        if (kind == kShaderVertex)
            vertex->ApplyGpuProgram(*own, values);
        else if (kind == kShaderFragment)
            pixel->ApplyGpuProgram(*own, values);
    }
}

// Answers from the recorded bindings, not from the programs passed in. Direct3D 9 has only these
// two programmable stages, so other types are never active.
bool D3D9GfxDevice::IsShaderActive(ShaderType type)
{
    if (type == kShaderVertex)
        return m_State.vertexShader != nullptr;
    if (type == kShaderFragment)
        return m_State.pixelShader != nullptr;
    return false;
}

void D3D9GfxDevice::DestroySubProgram(ShaderSubProgram* subprogram)
{
    if (subprogram == nullptr)
        return;
    // A shader still bound is forgotten first, so that a new one at the same address is bound
    // again and no draw reaches the released one.
    if (D3D9VertexProgram* vertex = dynamic_cast<D3D9VertexProgram*>(subprogram->program))
        for (IDirect3DVertexShader9* variant : vertex->variants)
            if (variant != nullptr && variant == m_State.vertexShader)
                m_State.vertexShader = nullptr;
    if (D3D9PixelProgram* pixel = dynamic_cast<D3D9PixelProgram*>(subprogram->program))
        for (IDirect3DPixelShader9* variant : pixel->variants)
            if (variant != nullptr && variant == m_State.pixelShader)
                m_State.pixelShader = nullptr;
    for (int kind = 0; kind < kShaderTypeCount; ++kind)
        if (subprogram->program != nullptr && m_State.programs[kind] == subprogram->program)
        {
            m_State.programs[kind] = nullptr;
            m_State.programParams[kind] = nullptr;
        }
    // Has to come last: the loops above still read the program and its variants through the
    // subprogram.
    DeleteShaderSubProgram(subprogram);
}

void D3D9GfxDevice::SetColor(const float* color)
{
    // Pixel programs take their colours from their own values.
    if (color == nullptr || m_State.pixelShader != nullptr)
        return;
    // The input is in red, green, blue, alpha order, while D3DCOLOR has alpha in the top byte:
    // opaque red (1, 0, 0, 1) becomes 0xFFFF0000.
    const D3DCOLOR argb = (D3DCOLOR(NormalizedFloatToByte(color[3])) << 24) |
                          (D3DCOLOR(NormalizedFloatToByte(color[0])) << 16) |
                          (D3DCOLOR(NormalizedFloatToByte(color[1])) << 8) | D3DCOLOR(NormalizedFloatToByte(color[2]));
    SendState(D3DRS_TEXTUREFACTOR, argb);
    // The generated pixel shaders read the primary colour from c4.
    m_PixelConstants.Set(4, color, 1);
}

// Draw preparation ---------------------------------------------------------------------------------

Matrix4x4f D3D9GfxDevice::PerDrawMatrix(int entry)
{
    const Matrix4x4f world = FromFloats(GetWorldMatrix());
    Matrix4x4f worldView;
    GetWorldViewMatrix(worldView.m_Data);
    Matrix4x4f out;
    switch (entry)
    {
    case kMVP:
        MatrixProduct4x4(FromFloats(GetDeviceProjectionMatrix()), worldView, out);
        return out;
    case kModelView:
        return worldView;
    case kObjectToWorld:
        return world;
    case kWorldToObject:
    {
        Matrix4x4f scaled = world;
        // The scale goes in before the inversion, so the upper 3x3 of the result carries its
        // reciprocal. The translation column is not scaled.
        if (m_NormalizationMode == 1)
            ScaleUpper3x3(scaled, m_InverseScale[3]);
        if (!InvertAffineMatrix(scaled, out))
            out.SetIdentity();
        return out;
    }
    case kInverseTransposeModelView:
        // This is the plain inverse. The transposition in the name comes from
        // WriteBuiltinMatrices, which sends this matrix without turning its columns into rows.
        if (!InvertMatrixGeneral(worldView, out))
            out.SetIdentity();
        // Multiplies by the length of the world matrix's first column, which takes a uniform
        // object scale out of the normals: at scale 2 the inverse holds 1/2, and 1/2 * 2 = 1.
        if (m_NormalizationMode == 1)
            ScaleUpper3x3(out, std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]));
        return out;
    default:
        // Positions 6 to 13 are texture matrices 0 to 7, so 9 gives matrix 3.
        if (entry >= kTexture0 && entry < kTexture0 + kTextureCount)
            return m_FFState.textureMatrices[entry - kTexture0];
        out.SetIdentity();
        return out;
    }
}

// Each built-in matrix a bound table gives a register for, as four registers of rows.
void D3D9GfxDevice::WriteBuiltinMatrices(const BuiltinShaderParamIndices& indices, D3D9ConstantCache& cache,
                                         bool vertexTable)
{
    for (int entry = 0; entry < kTexture0 + kTextureCount; ++entry)
    {
        // A negative index means the program does not use the entry. Texture matrices are written
        // for the vertex table only.
        const int index = indices.entries[entry].index;
        if (index < 0 || (entry >= kTexture0 && !vertexTable))
            continue;
        // Registers take rows: the matrices are transposed, except the two whose names say that
        // they already are.
        Matrix4x4f matrix = PerDrawMatrix(entry == kTransposeModelView ? kModelView : entry);
        if (entry != kTransposeModelView && entry != kInverseTransposeModelView)
            matrix.Transpose();
        // D3D9ConstantCache::Set compares only single registers with what is held, so a matrix is
        // queued at each call even if it did not change.
        cache.Set(index, matrix.m_Data, 4);
    }
    const int scale = indices.entries[BuiltinShaderParamIndices::kScaleEntry].index;
    if (scale >= 0)
        cache.Set(scale, m_InverseScale, 1);
}

// Without a device this stops after the fixed-function step, and the property block stays pending.
void D3D9GfxDevice::PrepareForDraw(bool immediate)
{
    ApplyFixedFunctionVertexProcessing(immediate, m_State.vertexShader != nullptr);
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr)
        return;
    const BuiltinShaderParamIndices* vertexTable = m_ProgramParamIndices[kShaderVertex];
    const BuiltinShaderParamIndices* pixelTable = m_ProgramParamIndices[kShaderFragment];
    if (vertexTable != nullptr)
        WriteBuiltinMatrices(*vertexTable, m_VertexConstants, true);
    if (pixelTable != nullptr)
        WriteBuiltinMatrices(*pixelTable, m_PixelConstants, false);

    if (GetD3D9Context().mixedVertexProcessing)
    {
        // Any reason bit is enough to ask for software processing. Only a device made for mixed
        // processing can switch, and the call is made only on a change.
        const bool wanted = m_State.softwareReasons != 0;
        if (wanted != m_State.softwareVertexProcessing)
        {
            device->SetSoftwareVertexProcessing(wanted ? 1 : 0);
            m_State.softwareVertexProcessing = wanted;
        }
    }
    // Must follow the built-in matrices, so that a block value for the same register wins, and
    // precede the uploads, or it would miss this draw.
    ApplyPropertyBlock();
    m_VertexConstants.Upload(device, D3D9ConstantCache::kVertex);
    m_PixelConstants.Upload(device, D3D9ConstantCache::kPixel);
}

// The pending per-draw values over the bound programs' own, for this one draw.
void D3D9GfxDevice::ApplyPropertyBlock()
{
    const dynamic_array<std::uint32_t>& words = m_PropertyBlock.GetValues();
    for (const PropertyBlockEntry& entry : m_PropertyBlock.GetEntries())
    {
        // The size is in 32-bit words, and a count of 0 is taken as 1: a 4x4 entry needs 16 words,
        // an entry without rows or columns still needs 1.
        const std::size_t size =
            std::max<std::size_t>(std::size_t(entry.rows) * entry.columns * std::max<std::uint32_t>(entry.count, 1), 1);
        // Entries that reach past the stored words are skipped. With 20 words, an entry of 16 at
        // offset 8 fails because 16 > 12; the first test keeps the subtraction from wrapping
        // around.
        if (std::size_t(entry.offset) > words.size() || size > words.size() - entry.offset)
            continue;
        FastPropertyName name;
        name.index = entry.name;
        // The same name may exist in both programs, each with its own register, so both are
        // searched.
        for (int kind = kShaderVertex; kind <= kShaderFragment; ++kind)
        {
            const GpuProgramParameters* params = m_State.programParams[kind];
            if (m_State.programs[kind] == nullptr || params == nullptr)
                continue;
            if (entry.textureDimension != 0)
            {
                if (const GpuProgramParameters::TextureParameter* texture =
                        params->FindTextureParam(name, entry.textureDimension))
                    SetTexture(ShaderType(kind), texture->index, texture->samplerIndex, words[entry.offset],
                               TextureDimension(entry.textureDimension), std::numeric_limits<float>::infinity());
                continue;
            }
            int buffer = -1;
            const GpuProgramParameters::ValueParameter* param = params->FindValueParam(name, buffer);
            if (param == nullptr)
                continue;
            D3D9ConstantCache& cache = kind == kShaderVertex ? m_VertexConstants : m_PixelConstants;
            if (size >= 16 && entry.rows * entry.columns >= 16)
            {
                // Transposed because registers take rows, as for the built-in matrices.
                Matrix4x4f matrix = FromFloats(reinterpret_cast<const float*>(words.data() + entry.offset));
                matrix.Transpose();
                cache.Set(param->index, matrix.m_Data, 4);
                continue;
            }
            // The unused channels are zero, so a single float v arrives as (v, 0, 0, 0).
            float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            std::memcpy(value, words.data() + entry.offset, (entry.columns == 4 && size >= 4 ? 4 : 1) * sizeof(float));
            cache.Set(param->index, value, 1);
        }
    }
    // The values are used up by this draw; the next one starts with an empty block.
    m_PropertyBlock.Clear();
}
