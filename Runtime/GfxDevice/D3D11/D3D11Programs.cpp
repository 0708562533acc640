// The Direct3D 11 device's matrices, fog values and the programs chosen for the next draw.

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderProgram.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Parser/ParsedShader.h"

// The setters record matrices, fog and per-stage programs on the device, and ApplyPrograms turns
// that state into bound shaders and constant buffer contents for a draw. With both a vertex and a
// fragment program it binds the shaders they give for the current fog mode; otherwise it falls
// back to a fixed-function pair. Program parameters are written first and the property block last,
// so the block's values win. The stage arrays hold plain pointers, so a program's parameters and
// values must stay alive until they are applied or replaced.
void D3D11GfxDevice::SetWorldMatrix(const float* matrix)
{
    std::memcpy(m_Matrices.world.GetPtr(), matrix, 16 * sizeof(float));
    // Just marks the change; the world-view product is brought up to date later by
    // UpdateWorldView.
    m_Matrices.dirty |= MatrixState::kWorldDirty;
}

void D3D11GfxDevice::SetViewMatrix(const float* matrix)
{
    Matrix4x4f view;
    std::memcpy(view.GetPtr(), matrix, 16 * sizeof(float));
    m_Matrices.SetViewMatrix(view, m_BuiltinValues);
}

void D3D11GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // m_Projection keeps the matrix as the caller gave it, while the copy in m_DeviceProjection is
    // converted in place for the device.
    m_Projection = matrix;
    m_DeviceProjection = matrix;
    CalculateDeviceProjectionMatrix(m_DeviceProjection.GetPtr(), false, GetInvertProjectionMatrix());
    m_Matrices.dirty |= MatrixState::kProjectionDirty;
}

void D3D11GfxDevice::GetWorldViewMatrix(float* out)
{
    // A new world matrix is merely flagged dirty, so the product has to be refreshed before it is
    // copied out.
    m_Matrices.UpdateWorldView(m_BuiltinValues);
    std::memcpy(out, m_Matrices.worldView.GetPtr(), 16 * sizeof(float));
}

// The combiner record of a fixed-function pass: its stages and their count.
struct TextureCombinersD3D11
{
    int count;
    const ShaderLabTextureStages* stages;
};

// Returns null for a negative count, a count above the unit limit, or a positive count without
// stages. A count of 0 with null stages still gives a record. The record keeps the stage pointer
// and not a copy, so the array must outlive it.
TextureCombinersHandle D3D11GfxDevice::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                              const ShaderPropertySheet*, bool, bool)
{
    if (count < 0 || count > gGraphicsCaps.maxTexUnits || (count > 0 && stages == nullptr))
        return nullptr;
    TextureCombinersD3D11* record = MORVO_NEW(TextureCombinersD3D11, kMemGfxDevice)(TextureCombinersD3D11{count, stages});
    return reinterpret_cast<TextureCombinersHandle>(record);
}

// Frees the record but not the stage array it points to, then nulls the caller's handle so it
// can't be used again.
void D3D11GfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    DeleteWithLabel(reinterpret_cast<TextureCombinersD3D11*>(combiners), kMemGfxDevice);
    combiners = nullptr;
}

void D3D11GfxDevice::DestroySubProgram(ShaderSubProgram* subprogram)
{
    if (subprogram == nullptr)
        return;
    // A program still chosen for a stage is forgotten first, so no draw reaches the freed object.
    for (int type = 0; type < kShaderTypeCount; ++type)
        if (m_StagePrograms[type] != nullptr && static_cast<GpuProgram*>(m_StagePrograms[type]) == subprogram->program)
        {
            // Parameters and values go together with the program, as SetShadersThreadable keeps
            // them for a stage only when it has one.
            m_StagePrograms[type] = nullptr;
            m_StageParams[type] = nullptr;
            m_StageValues[type] = nullptr;
        }
    delete subprogram;
}

// Records the choice without touching the context; ApplyPrograms binds it. Each array may be null,
// and a null program array clears all these stages, which is how DrawTexturedQuad gets the
// fixed-function pair.
void D3D11GfxDevice::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                                          const UInt8* const* paramValues)
{
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
    {
        // Only this device's programs of the stage's kind that were made successfully.
        D3D11ShaderProgram* program =
            programs != nullptr ? dynamic_cast<D3D11ShaderProgram*>(programs[type]) : nullptr;
        if (program != nullptr && (program->failed || program->kind != type))
            program = nullptr;
        m_StagePrograms[type] = program;
        m_StageParams[type] = program != nullptr && params != nullptr ? params[type] : nullptr;
        m_StageValues[type] = program != nullptr && paramValues != nullptr ? paramValues[type] : nullptr;
    }
}

bool D3D11GfxDevice::IsShaderActive(ShaderType type)
{
    // The range is tested before the array is indexed, so kShaderNone and out-of-range types give
    // false.
    return type > kShaderNone && type < kShaderTypeCount && m_StagePrograms[type] != nullptr;
}

void D3D11GfxDevice::EnableFog(const GfxFogParams& fog)
{
    m_Fog = fog;
    // Below feature level 10.0 programs get no fog variants.
    if (GetD3D11FeatureLevel() < D3D_FEATURE_LEVEL_10_0)
        m_Fog.mode = 0;
    // Keeps the mode chosen here, while ApplyPrograms may later lower m_Fog.mode to 0 when a stage
    // cannot fog.
    m_CurrentFogMode = m_Fog.mode;
}

// Colour, start and end keep their old values; ApplyPrograms reads them just when the mode is not
// 0.
void D3D11GfxDevice::DisableFog()
{
    m_Fog.mode = 0;
    m_Fog.density = 0.0f;
    m_CurrentFogMode = 0;
}

namespace
{
// Built-in vectors the fixed-function shaders read the fog from.
constexpr int kFogColorVector = 116, kFogParamsVector = 117;

// A float as an integer value, truncated; NaN is 0 and values outside the range saturate.
std::int32_t TruncateToInt32(float value)
{
    // NaN is the one value that differs from itself.
    if (!(value == value))
        return 0;
    // This is the largest float below 2^31 (floats there are 128 apart), so the cast at the end
    // cannot overflow.
    if (value >= 2147483520.0f)
        return 2147483647;
    // The minimum is written as a subtraction because 2147483648 does not fit an int literal.
    if (value <= -2147483648.0f)
        return -2147483647 - 1;
    return std::int32_t(value);
}
} // namespace

// Shaders of the chosen programs for the current fog mode, and their parameters.
void D3D11GfxDevice::ApplyPrograms()
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr)
        return;
    // After an invalidation the mode is -1 until the next fog call: no fog.
    if (m_Fog.mode < 0)
        m_Fog.mode = 0;
    float fogParams[4] = {0, 0, 0, 0};
    if (m_Fog.mode != 0)
    {
        const float range = m_Fog.mode == 1 ? m_Fog.end - m_Fog.start : 0.0f;
        // A start and end that nearly coincide give scale 0 instead of a division by zero.
        const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
        fogParams[0] = m_Fog.density * 1.2011224f;
        fogParams[1] = m_Fog.density * 1.442695f;
        // For mode 1 these two describe a line over distance z, z * [2] + [3], that is 1 at the
        // start and 0 at the end. With start 10 and end 60 the scale is 0.02, so they are -0.02
        // and 1.2: 10 gives 1 and 60 gives 0.
        fogParams[2] = m_Fog.mode == 1 ? -scale : 0.0f;
        fogParams[3] = m_Fog.mode == 1 ? m_Fog.end * scale : 0.0f;
        std::memcpy(m_BuiltinValues.vectors[kFogColorVector], m_Fog.color, sizeof(fogParams));
        std::memcpy(m_BuiltinValues.vectors[kFogParamsVector], fogParams, sizeof(fogParams));
    }
    // Starts as all null, so a stage without a program this time has its previous shader unbound
    // below.
    ID3D11DeviceChild* shaders[kShaderTypeCount] = {};
    // A vertex or fragment program alone is not enough; the fixed-function pair then replaces
    // both.
    const bool programs = m_StagePrograms[kShaderVertex] != nullptr && m_StagePrograms[kShaderFragment] != nullptr;
    if (programs)
    {
        const bool domain = m_StagePrograms[kShaderDomain] != nullptr;
        for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        {
            if (m_StagePrograms[type] == nullptr)
                continue;
            bool failed = false;
            shaders[type] = m_StagePrograms[type]->GetShaderForFog(m_Fog.mode, domain, failed);
            // A stage that cannot fog turns fog off for the stages after it and later draws.
            if (failed)
                m_Fog.mode = 0;
        }
        // Tested after the loop because a stage that failed may have set the mode to 0, and then
        // the fog buffer is not written.
        if (m_Fog.mode > 0)
        {
            static const int kFogBuffer = FastPropertyName("MorvoFogPatchCB").index;
            // The buffer is looked up for the fragment stage at bind point 11 with 32 bytes: the
            // colour at byte 0 and the parameters at byte 16.
            const int index = m_ConstantBuffers.Find(kFogBuffer, kShaderFragment, 11, 32);
            m_ConstantBuffers.Write(index, 0, m_Fog.color, 16);
            m_ConstantBuffers.Write(index, 16, fogParams, 16);
        }
    }
    const FixedFunctionShaderPair* pair = programs ? nullptr : &FindFixedFunctionPair();
    if (pair != nullptr)
    {
        shaders[kShaderVertex] = pair->vertexShader;
        shaders[kShaderFragment] = pair->pixelShader;
    }
    // Each stage is set only when its shader differs from the one last set, so m_SetShaders must
    // match what the context really holds.
    if (shaders[kShaderVertex] != m_SetShaders[kShaderVertex])
        context->VSSetShader(static_cast<ID3D11VertexShader*>(shaders[kShaderVertex]), nullptr, 0);
    if (shaders[kShaderFragment] != m_SetShaders[kShaderFragment])
        context->PSSetShader(static_cast<ID3D11PixelShader*>(shaders[kShaderFragment]), nullptr, 0);
    if (shaders[kShaderGeometry] != m_SetShaders[kShaderGeometry])
        context->GSSetShader(static_cast<ID3D11GeometryShader*>(shaders[kShaderGeometry]), nullptr, 0);
    if (shaders[kShaderHull] != m_SetShaders[kShaderHull])
        context->HSSetShader(static_cast<ID3D11HullShader*>(shaders[kShaderHull]), nullptr, 0);
    if (shaders[kShaderDomain] != m_SetShaders[kShaderDomain])
        context->DSSetShader(static_cast<ID3D11DomainShader*>(shaders[kShaderDomain]), nullptr, 0);
    for (int type = 0; type < kShaderTypeCount; ++type)
        m_SetShaders[type] = shaders[type];
    // Must come before the built-in values and matrices are written to constant buffers, or a draw
    // could use the product of an older world matrix.
    m_Matrices.UpdateWorldView(m_BuiltinValues);
    Matrix4x4f matrices[BuiltinShaderParamIndices::kMatrixCount];
    UInt32 computed = 0;
    if (pair != nullptr)
    {
        SetCurrentInputSignature(pair->inputSignature);
        ApplyFixedFunctionConstants(*pair, m_BuiltinValues, m_ConstantBuffers);
        WriteBuiltinMatrices(pair->matrixBindings, nullptr, matrices, computed);
        // The fixed-function path does not apply the block, but still empties it so its values
        // don't reach a later draw.
        m_PropertyBlock.Clear();
        return;
    }
    // The vertex program cannot be null here: without both programs the fixed-function branch has
    // already returned.
    SetCurrentInputSignature(m_StagePrograms[kShaderVertex]->inputSignature);
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        if (m_StagePrograms[type] != nullptr && m_StageParams[type] != nullptr)
            WriteBuiltinMatrices(m_StageParams[type]->builtinIndices, m_StageParams[type], matrices, computed);
    for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        if (m_StagePrograms[type] != nullptr && m_StageParams[type] != nullptr)
            m_StagePrograms[type]->ApplyParameters(*this, m_ConstantBuffers, *m_StageParams[type], m_StageValues[type]);
    ApplyPropertyBlock();
}

// The block's values over the chosen programs' own, for this one draw.
void D3D11GfxDevice::ApplyPropertyBlock()
{
    const dynamic_array<std::uint32_t>& words = m_PropertyBlock.GetValues();
    for (const PropertyBlockEntry& entry : m_PropertyBlock.GetEntries())
    {
        // Size in 32-bit words, at least 1. A 4x4 entry with count 0 is taken as one matrix, 16
        // words; a texture entry with no rows or columns still has its one word.
        const std::size_t size = std::max<std::size_t>(std::size_t(entry.rows) * entry.columns * std::max<std::uint32_t>(entry.count, 1), 1);
        // The offset is compared first so that the subtraction cannot wrap below zero. An entry
        // that reaches past the stored words is skipped.
        if (std::size_t(entry.offset) > words.size() || size > words.size() - entry.offset)
            continue;
        const bool matrix = entry.textureDimension == 0 && entry.rows * entry.columns >= 16;
        FastPropertyName name;
        name.index = entry.name;
        for (int type = kShaderVertex; type < kShaderTypeCount; ++type)
        {
            if (m_StagePrograms[type] == nullptr || m_StageParams[type] == nullptr)
                continue;
            const GpuProgramParameters& params = *m_StageParams[type];
            if (entry.textureDimension != 0)
            {
                // Stages whose program has no such texture are passed over; for the others the
                // entry's first word names the texture.
                if (const GpuProgramParameters::TextureParameter* texture = params.FindTextureParam(name, entry.textureDimension))
                    SetTexture(ShaderType(type), texture->index, texture->samplerIndex, words[entry.offset],
                               TextureDimension(entry.textureDimension), std::numeric_limits<float>::infinity());
                continue;
            }
            int bufferIndex = -1;
            const GpuProgramParameters::ValueParameter* param = params.FindValueParam(name, bufferIndex);
            if (param == nullptr || bufferIndex < 0 || std::size_t(bufferIndex) >= params.constantBuffers.size())
                continue;
            const GpuProgramParameters::ConstantBuffer& buffer = params.constantBuffers[std::size_t(bufferIndex)];
            // Name, stage, bind point and size together pick the buffer, so the same property is
            // written separately for every stage that uses it.
            const int index = m_ConstantBuffers.Find(buffer.name.index, type, buffer.bindPoint, buffer.size);
            if (matrix)
            {
                // 64 bytes are 16 words, and the matrix test together with the size check
                // guarantees that many are stored.
                m_ConstantBuffers.Write(index, param->index, words.data() + entry.offset, 64);
                continue;
            }
            float floats[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // Four columns alone don't prove four words: an entry with 0 rows and 4 columns has
            // size 1, and then a single word is read. Components not copied stay 0.
            std::memcpy(floats, words.data() + entry.offset, (entry.columns == 4 && size >= 4 ? 4 : 1) * sizeof(float));
            // The width comes from the shader's parameter, not from the entry, so a scalar takes 4
            // bytes and leaves its neighbours in the buffer alone. The clamp keeps the read within
            // the four-element arrays.
            const int bytes = 4 * std::clamp(int(param->columns), 1, 4);
            if (param->type == kParsedValueInt)
            {
                // The block holds floats but the shader expects integer bits, so 2.7 is written as
                // the integer 2.
                std::int32_t integers[4];
                for (int k = 0; k < 4; ++k)
                    integers[k] = TruncateToInt32(floats[k]);
                m_ConstantBuffers.Write(index, param->index, integers, bytes);
            }
            else
                m_ConstantBuffers.Write(index, param->index, floats, bytes);
        }
    }
    // The values are for one draw; left in place they would also override the next one.
    m_PropertyBlock.Clear();
}
