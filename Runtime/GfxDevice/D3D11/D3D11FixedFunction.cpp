// The Direct3D 11 device's fixed-function state: the key its generated shader pairs are made for,
// the built-in values those shaders read, and the per-draw matrices every draw writes into the
// constant buffers of the stages that use them.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// Built-in vectors the fixed-function shaders read.
enum
{
    kVecLightColor0 = 0,
    // A light's slot is the base plus its index. Colours start at 0 and positions at 8, so a ninth
    // light's colour would land on the first light's position.
    kVecLightPosition0 = 8,
    kVecAmbient = 32,
    kVecFFColor = 101,
    // One slot per unit, 102 to 109 for eight units; a ninth would overwrite the material emission
    // at 110.
    kVecTextureEnvColor0 = 102,
    kVecMaterialEmission = 110,
    kVecMaterialAmbient = 111,
    kVecMaterialDiffuse = 112,
    kVecMaterialSpecular = 113,
    kVecAlphaTestReference = 115,
};

// Per-draw matrix entries (the order of the built-in per-draw names).
enum
{
    // These numbers serve both as indices into the caller's matrix array and as bit positions in
    // the mask of computed matrices, so they must stay below 32.
    kPerDrawMVP = 0,
    kPerDrawModelView = 1,
    kPerDrawObjectToWorld = 2,
    kPerDrawWorldToObject = 3,
    kPerDrawTransposeModelView = 4,
    kPerDrawInverseTransposeModelView = 5,
    // Units 0 to 7 take entries 6 to 13, which makes 14 entries in all.
    kPerDrawTexture0 = 6,
    kPerDrawTextureCount = 8,
};


void SetVector(BuiltinShaderValues& values, int index, const float* source)
{
    std::memcpy(values.vectors[index], source, 4 * sizeof(float));
}

// Scales the rotation and scale part; the translation and the bottom row keep their values.
void ScaleUpper3x3(Matrix4x4f& m, float scale)
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m.Get(row, column) *= scale;
}

// The lights and units the generated shaders can hold.
int FixedFunctionLightLimit()
{
    // The lower bound turns a negative capability into no lights at all.
    return std::clamp(gGraphicsCaps.maxLights, 0, int(kFixedFunctionMaxLightsD3D11));
}

// What a TextureCombinersHandle points to in this file; stages must hold at least count entries.
struct TextureCombinersD3D11
{
    int count;
    const ShaderLabTextureStages* stages;
};
} // namespace

// Lights, material, colours --------------------------------------------------------------------------

void D3D11GfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    m_FFState.lighting = on;
    // Specular is dropped while lighting is off, so that an unlit pass does not ask for two shader
    // pairs that differ in nothing else.
    m_FFState.specular = on && separateSpecular;
    m_FFState.colorMaterial = colorMaterial >= 0 && colorMaterial <= 2 ? std::uint32_t(colorMaterial) : 0u;
}

// The ambient and emission alphas are forced to 1, while the diffuse alpha passes through
// unchanged.
void D3D11GfxDevice::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                                 const float* emission, float shininess)
{
    float value[4];
    std::memcpy(value, ambient, sizeof(value));
    value[3] = 1.0f;
    SetVector(m_BuiltinValues, kVecMaterialAmbient, value);
    SetVector(m_BuiltinValues, kVecMaterialDiffuse, diffuse);
    // The specular alpha is not used: its slot carries the exponent. A shininess of 0.5 gives 64,
    // and anything above 1 gives 128.
    std::memcpy(value, specular, sizeof(value));
    // NaN clamps to 0 rather than reaching the shaders as an exponent.
    value[3] = (shininess > 0.0f ? std::min(shininess, 1.0f) : 0.0f) * 128.0f;
    SetVector(m_BuiltinValues, kVecMaterialSpecular, value);
    std::memcpy(value, emission, sizeof(value));
    value[3] = 1.0f;
    SetVector(m_BuiltinValues, kVecMaterialEmission, value);
}

void D3D11GfxDevice::SetColor(const float* color)
{
    SetVector(m_BuiltinValues, kVecFFColor, color);
}

void D3D11GfxDevice::SetAmbient(const float* ambient)
{
    SetVector(m_BuiltinValues, kVecAmbient, ambient);
}

// The first light to disable is also the number left on. With a limit of 8 and a start of 2, the
// count becomes 2 and lights 2 to 7 are reset.
void D3D11GfxDevice::DisableLights(int startLight)
{
    const int limit = FixedFunctionLightLimit();
    const int count = std::clamp(startLight, 0, limit);
    m_FFState.lightCount = std::uint32_t(count);
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    static const float kFacing[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    // Black adds nothing to the lighting, and a position with w = 0 is a direction, here along z,
    // so the unused slots hold defined values and not those of an earlier pass.
    for (int light = count; light < limit; ++light)
    {
        SetVector(m_BuiltinValues, kVecLightColor0 + light, kBlack);
        SetVector(m_BuiltinValues, kVecLightPosition0 + light, kFacing);
    }
}

void D3D11GfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    // The same limit as in DisableLights; a light beyond it is ignored.
    if (light < 0 || light >= FixedFunctionLightLimit())
        return;
    SetupVertexLight(light, data);
}

// Texture units ----------------------------------------------------------------------------------------

void D3D11GfxDevice::SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix)
{
    if (unit < 0 || unit >= kPerDrawTextureCount)
        return;
    // Generation modes 1..5 take the sources after the eight coordinate sets; anything else reads set 0.
    const std::uint64_t source = texGen >= 1 && texGen <= 5 ? std::uint64_t(texGen + 7) : 0u;
    // Each unit has four bits. Generation mode 1 on unit 2 gives source 8 in bits 8 to 11; the
    // highest source, 5 + 7 = 12, still fits.
    const int shift = 4 * unit;
    m_FFState.texGenSources = (m_FFState.texGenSources & ~(std::uint64_t(0xF) << shift)) | (source << shift);
    Matrix4x4f& stored = m_TextureMatrices[unit];
    if (identity || matrix == nullptr)
        stored.SetIdentity();
    else
        std::memcpy(stored.GetPtr(), matrix, 16 * sizeof(float));
    const float* m = stored.GetPtr();
    // Elements 3, 7, 11 and 15 are the bottom row. At 0, 0, 0, 1 it leaves w untouched and no
    // divide is needed; any other row on a 2D texture asks for a projected lookup.
    const bool projected = !identity && matrix != nullptr && dim == kTexDim2D &&
                           !(m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f);
    const std::uint32_t bit = 1u << unit;
    m_FFState.projectedMask = projected ? (m_FFState.projectedMask | bit) : (m_FFState.projectedMask & ~bit);
}

void D3D11GfxDevice::SetFixedFunctionVertexInputs(bool hasColors, bool immediate, const ChannelBinding* channels)
{
    // A bound vertex program replaces the generated shader, so its key is left alone; immediate
    // drawing updates the key regardless.
    if (m_StagePrograms[kShaderVertex] != nullptr && !immediate)
        return;
    m_FFState.noVertexColor = !hasColors;
    // Clears the unit's four bits before setting them, as a plain OR would mix the old and new
    // sources.
    const auto readSet = [this](std::uint32_t unit, std::uint32_t set) {
        const int shift = 4 * int(unit);
        m_FFState.texGenSources = (m_FFState.texGenSources & ~(std::uint64_t(0xF) << shift)) | (std::uint64_t(set) << shift);
    };
    if (immediate)
    {
        // Immediate vertices carry a set per unit, so unit n reads set n. Sources from 8 up are
        // generated coordinates and stay as SetTextureTransform chose them.
        for (std::uint32_t unit = 0; unit < std::min(m_FFState.unitCount, std::uint32_t(kPerDrawTextureCount)); ++unit)
            if (m_FFState.TexGenSource(unit) < 8)
                readSet(unit, unit);
        return;
    }
    // Without bindings the sources stay as they were, though the vertex colour flag above has
    // already been updated.
    if (channels == nullptr)
        return;
    // A mesh has two coordinate sets: a unit reads the one its binding wires to it (targets 5-12
    // are the coordinates of units 0-7); a unit wired to neither keeps what it read before.
    constexpr int kFirstUnitTarget = 5;
    for (std::uint32_t unit = 0; unit < std::uint32_t(kPerDrawTextureCount); ++unit)
    {
        // Generated coordinates do not come from the mesh, so a binding must not replace them.
        if (m_FFState.TexGenSource(unit) >= 8)
            continue;
        const int source = channels->targetToSource[kFirstUnitTarget + int(unit)];
        if (source == kShaderChannelTexCoord0)
            readSet(unit, 0);
        else if (source == kShaderChannelTexCoord1)
            readSet(unit, 1);
    }
}

// Resolves the stages' textures and colours from the property sheet, then passes them on to
// SetTextureCombinersThreadable, which needs no sheet. A null handle counts as no stages.
void D3D11GfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    const TextureCombinersD3D11* record = reinterpret_cast<const TextureCombinersD3D11*>(combiners);
    // The lambda is passed as a plain function and can capture nothing, so the device and handle
    // travel through this record. It lives on the stack and must not be used after the call
    // returns.
    struct Call
    {
        D3D11GfxDevice* device;
        TextureCombinersHandle combiners;
    } call{this, combiners};
    ResolveTextureCombinerStages(
        record != nullptr ? record->stages : nullptr, record != nullptr ? record->count : 0, props,
        [](void* context, const TexEnvData* bindings, const float(*colors)[4]) {
            Call& c = *static_cast<Call*>(context);
            c.device->SetTextureCombinersThreadable(c.combiners, bindings, colors);
        },
        &call);
}

// Applies resolved stages: binds the textures, stores the colours and copies the combiners into
// the shader key. The number of stages is cut to what the hardware and the key can hold.
void D3D11GfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                   const float (*texColors)[4])
{
    const TextureCombinersD3D11* record = reinterpret_cast<const TextureCombinersD3D11*>(combiners);
    const int units = std::min(gGraphicsCaps.maxTexUnits, int(kFixedFunctionCombinerSlotsD3D11));
    // A null in any of the three inputs gives a count of 0, which switches off all units below.
    const int count = record != nullptr && bindings != nullptr && texColors != nullptr ? std::min(record->count, units) : 0;
    for (int i = 0; i < count; ++i)
    {
        ApplyTexEnvData(*this, i, i, bindings[i]);
        // A pass may have more stages than there are colour slots; further colours would overwrite
        // the material vectors.
        if (i < kPerDrawTextureCount)
            SetVector(m_BuiltinValues, kVecTextureEnvColor0 + i, texColors[i]);
        m_FFState.colorCombiners[i] = record->stages[i].colorCombiner;
        m_FFState.alphaCombiners[i] = record->stages[i].alphaCombiner;
    }
    m_FFState.unitCount = std::uint32_t(count);
    // Three units give 7, the bits of units 0 to 2. The separate case is needed because shifting a
    // 32-bit value by 32 is undefined. Clearing the bits of unused units keeps leftovers from
    // producing extra shader pairs.
    const std::uint32_t below = count >= 32 ? ~0u : (1u << count) - 1u;
    m_FFState.cubeMask &= below;
    m_FFState.volumeMask &= below;
    m_FFState.projectedMask &= below;
}

// Shader pairs -----------------------------------------------------------------------------------------

const FixedFunctionShaderPair& D3D11GfxDevice::FindFixedFunctionPair()
{
    // Works on a copy, so the fog mode and the cuts below affect the lookup but not the recorded
    // state.
    FixedFunctionStateD3D11 key = m_FFState;
    key.fogMode = std::uint32_t(std::clamp(m_Fog.mode, 0, 3));
    // The vertex buffer holds four texture matrices: passes with more units draw with the first four.
    if (key.unitCount > kFixedFunctionMaxUnitsD3D11)
    {
        key.unitCount = kFixedFunctionMaxUnitsD3D11;
        // The masks must shrink with the count: four units give 15, and bits left above that would
        // make separate keys for identical shaders.
        const std::uint32_t below = (1u << kFixedFunctionMaxUnitsD3D11) - 1u;
        key.cubeMask &= below;
        key.volumeMask &= below;
        key.projectedMask &= below;
    }
    auto found = m_FFPairs.find(key);
    if (found == m_FFPairs.end())
    {
        // The map owns the pair through a pointer, so the reference returned stays valid while
        // other pairs are added, until DeleteFixedFunctionPairs.
        FixedFunctionShaderPair* pair = MORVO_NEW(FixedFunctionShaderPair, kMemGfxDevice)();
        // A pair that failed keeps null shaders and stays cached: the error is reported once.
        if (ID3D11Device* device = GetD3D11Device())
            BuildFixedFunctionShaderPair(*device, m_ConstantBuffers, m_InputLayouts, key, *pair);
        found = m_FFPairs.emplace(key, pair).first;
    }
    return *found->second;
}

void D3D11GfxDevice::DeleteFixedFunctionPairs()
{
    // Must use the memory label the pairs were allocated with in FindFixedFunctionPair.
    for (auto& entry : m_FFPairs)
        DeleteWithLabel(entry.second, kMemGfxDevice);
    m_FFPairs.clear();
}

// Built-in matrices ------------------------------------------------------------------------------------

const Matrix4x4f& D3D11GfxDevice::PerDrawMatrix(int entry, Matrix4x4f* matrices, UInt32& computed)
{
    Matrix4x4f& out = matrices[entry];
    if (computed & (1u << entry))
        return out;
    computed |= 1u << entry;
    const Matrix4x4f& world = m_Matrices.world;
    const Matrix4x4f& worldView = m_Matrices.worldView;
    switch (entry)
    {
    case kPerDrawMVP:
        MatrixProduct4x4(m_DeviceProjection, worldView, out);
        break;
    case kPerDrawModelView:
        out = worldView;
        break;
    case kPerDrawObjectToWorld:
        out = world;
        break;
    case kPerDrawWorldToObject:
    {
        // The factor is applied before inverting, on a copy, so it can take a uniform scale out: a
        // scale of 2 with a factor of 0.5 yields an inverse without scale. A matrix that cannot be
        // inverted gives identity.
        Matrix4x4f scaled = world;
        ScaleUpper3x3(scaled, m_InverseScale[3]);
        if (!InvertAffineMatrix(scaled, out))
            out.SetIdentity();
        break;
    }
    case kPerDrawTransposeModelView:
        TransposeMatrix4x4(worldView, out);
        break;
    case kPerDrawInverseTransposeModelView:
    {
        Matrix4x4f inverse;
        if (!InvertAffineMatrix(worldView, inverse))
            inverse.SetIdentity();
        const float* w = world.GetPtr();
        // The length of the world matrix's first column undoes a uniform scale for normals: at
        // scale 2 the inverse carries 0.5, and times 2 that is 1 again. With a non-uniform scale
        // just the x axis counts.
        ScaleUpper3x3(inverse, std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
        TransposeMatrix4x4(inverse, out);
        break;
    }
    default:
        if (entry >= kPerDrawTexture0 && entry < kPerDrawTexture0 + kPerDrawTextureCount)
            out = m_TextureMatrices[entry - kPerDrawTexture0];
        else
            out.SetIdentity();
        break;
    }
    return out;
}

// Writes the built-in matrices a shader asks for, then the scale vector. Calls that share the same
// array and mask, such as those for several stages of one draw, compute a matrix once.
void D3D11GfxDevice::WriteBuiltinMatrices(const BuiltinShaderParamIndices& indices,
                                          const GpuProgramParameters* bufferNames, Matrix4x4f* matrices,
                                          UInt32& computed)
{
    // Without a buffer list the entry already holds the buffer's name; with one it holds a
    // position in that list, which is turned into the name. A position outside the list gives -1
    // and the write is skipped.
    const auto nameOf = [&](int buffer) {
        if (bufferNames == nullptr)
            return buffer;
        if (buffer < 0 || std::size_t(buffer) >= bufferNames->constantBuffers.size())
            return -1;
        return bufferNames->constantBuffers[std::size_t(buffer)].name.index;
    };
    // Entries past the texture matrices have no value on this device.
    for (int i = 0; i < kPerDrawTexture0 + kPerDrawTextureCount; ++i)
    {
        const BuiltinShaderParamIndices::Entry& entry = indices.entries[i];
        // A negative index means the shader does not use the entry, so its matrix is not even
        // computed.
        const int name = entry.index >= 0 ? nameOf(entry.constantBuffer) : -1;
        if (name != -1)
            m_ConstantBuffers.WriteByName(name, entry.index, PerDrawMatrix(i, matrices, computed).GetPtr(), 64);
    }
    const BuiltinShaderParamIndices::Entry& scale = indices.entries[BuiltinShaderParamIndices::kScaleEntry];
    const int name = scale.index >= 0 ? nameOf(scale.constantBuffer) : -1;
    // Writes as many floats as the shader declares, 12 bytes for three columns; the clamp keeps
    // the read inside the four-float vector.
    if (name != -1)
        m_ConstantBuffers.WriteByName(name, scale.index, m_InverseScale, 4 * std::clamp(int(scale.columns), 1, 4));
}
