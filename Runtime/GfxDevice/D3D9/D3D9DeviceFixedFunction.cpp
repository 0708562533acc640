#include <algorithm>

#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9TextureCombiners.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// The device's fixed-function pixel side: texture combiners as a generated pixel shader or as
// texture-stage states.

static D3D9TextureCombiners* CombinersOf(TextureCombinersHandle handle)
{
    return reinterpret_cast<D3D9TextureCombiners*>(handle);
}

TextureCombinersHandle D3D9GfxDevice::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                             const ShaderPropertySheet* props,
                                                             bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    return reinterpret_cast<TextureCombinersHandle>(
        CreateD3D9TextureCombiners(count, stages, props, hasVertexColorOrLighting, usesAddSpecular));
}

void D3D9GfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    D3D9TextureCombiners* record = CombinersOf(combiners);
    DeleteD3D9TextureCombiners(record);
    combiners = nullptr;
}

void D3D9GfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    const D3D9TextureCombiners* record = CombinersOf(combiners);
    struct Call
    {
        D3D9GfxDevice* device;
        TextureCombinersHandle combiners;
    } call{this, combiners};
    ResolveTextureCombinerStages(
        record != nullptr ? record->bindings : nullptr, record != nullptr ? record->bindingCount : 0, props,
        [](void* context, const TexEnvData* bindings, const float (*colors)[4]) {
            Call& c = *static_cast<Call*>(context);
            c.device->SetTextureCombinersThreadable(c.combiners, bindings, colors);
        },
        &call);
}

// A colour clamped to 0..1 as an ARGB word, rounded.
static D3DCOLOR ClampedD3DColor(const float* color)
{
    std::uint32_t channels[4];
    for (int i = 0; i < 4; ++i)
        channels[i] = std::uint32_t(std::clamp(color[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return (channels[3] << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
}

void D3D9GfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                  const float (*texColors)[4])
{
    const D3D9TextureCombiners* record = CombinersOf(combiners);
    IDirect3DDevice9* device = GetD3DDevice();
    if (record == nullptr || device == nullptr)
        return;
    // The resolved arrays cover the pass's bindings; a pass without textures has none.
    const int resolved = bindings != nullptr && texColors != nullptr ? record->bindingCount : 0;
    const int units = std::min(gGraphicsCaps.maxTexUnits, int(kPixelSamplers));
    for (int unit = 0; unit < units; ++unit)
    {
        if (unit < record->stageCount && unit < resolved)
        {
            ApplyTexEnvData(*this, unit, unit, bindings[unit]);
            continue;
        }
        if (unit < record->stageCount)
            continue;
        // Units past the pass's stages sample nothing.
        SamplerBinding& cached = m_Samplers[unit];
        if (cached.texture != TextureID())
        {
            device->SetTexture(std::uint32_t(unit), nullptr);
            cached.texture = TextureID();
        }
    }
    if (record->pixelShader == nullptr)
    {
        if (record->constantStage >= 0 && record->constantStage < resolved)
            SendState(D3DRS_TEXTUREFACTOR, ClampedD3DColor(texColors[record->constantStage]));
        static const D3DTEXTURESTAGESTATETYPE kStates[8] = {D3DTSS_COLOROP,   D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                            D3DTSS_COLORARG0, D3DTSS_ALPHAOP,   D3DTSS_ALPHAARG1,
                                                            D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0};
        for (int stage = 0; stage < record->stageCount; ++stage)
            for (int i = 0; i < 8; ++i)
                device->SetTextureStageState(std::uint32_t(stage), kStates[i], record->stageStates[stage][i]);
        // Direct3D 9 has eight stages: after a full set there is none left to switch off.
        if (record->stageCount < D3D9TextureCombiners::kMaxStages)
        {
            device->SetTextureStageState(std::uint32_t(record->stageCount), D3DTSS_COLOROP, D3DTOP_DISABLE);
            device->SetTextureStageState(std::uint32_t(record->stageCount), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        device->SetPixelShader(nullptr);
        m_State.ffPixelShaderID = 0;
        return;
    }
    for (int stage = 0; stage < std::min(record->stageCount, resolved); ++stage)
        m_PixelConstants.Set(stage, texColors[stage], 1);
    if (record->uniqueID != m_State.ffPixelShaderID)
    {
        device->SetPixelShader(record->pixelShader);
        m_State.ffPixelShaderID = record->uniqueID;
    }
}
