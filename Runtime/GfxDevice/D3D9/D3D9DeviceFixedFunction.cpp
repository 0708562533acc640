/*
 * Turns fixed-function state into Direct3D 9 calls. Texture combiners go straight to the device:
 * their bindings and colours are resolved first, then applied as a pixel shader or as
 * texture-stage states. Lighting, material and texture-transform setters mainly record into
 * m_FFKey and m_FFState, and ApplyFixedFunctionVertexProcessing hands that record to the device
 * for a draw. Matrices live in m_Matrices and m_BuiltinValues, with dirty bits marking what
 * derived values must catch up with. Order matters in two places: the view matrix must be set
 * before SetLight, and SetTextureTransform must come before SetFixedFunctionInputs.
 */
#include <algorithm>
#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9TextureCombiners.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

// The device's fixed-function side: texture combiners as a generated pixel shader or as
// texture-stage states, the fixed-function vertex state with its matrices, and the vertex
// processing of each draw.

static D3D9TextureCombiners* CombinersOf(TextureCombinersHandle handle)
{
    // The opaque handle is simply the record's address, so a null handle gives a null record and
    // callers have to test for it.
    return reinterpret_cast<D3D9TextureCombiners*>(handle);
}

TextureCombinersHandle D3D9GfxDevice::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                             const ShaderPropertySheet* props,
                                                             bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    // The caller owns the record behind the handle until it passes the handle to
    // DeleteTextureCombiners.
    return reinterpret_cast<TextureCombinersHandle>(
        CreateD3D9TextureCombiners(count, stages, props, hasVertexColorOrLighting, usesAddSpecular));
}

void D3D9GfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    D3D9TextureCombiners* record = CombinersOf(combiners);
    DeleteD3D9TextureCombiners(record);
    // The handle is taken by reference so the caller's copy is cleared too and cannot name the
    // deleted record.
    combiners = nullptr;
}

void D3D9GfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    const D3D9TextureCombiners* record = CombinersOf(combiners);
    // Carries the device and handle through the callback's single context pointer. It lives on
    // this stack frame, so the callback must run before this method returns.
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
    // Adding 0.5 before the cast rounds to nearest instead of cutting off. For example, (1, 0.5,
    // 0, 1) gives channels 255, 128, 0, 255 and the word 0xFFFF8000.
    std::uint32_t channels[4];
    for (int i = 0; i < 4; ++i)
        channels[i] = std::uint32_t(std::clamp(color[i], 0.0f, 1.0f) * 255.0f + 0.5f);
    return (channels[3] << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
}

// Applies resolved stages to the device. It works only from the record and the two arrays, without
// the property sheet that SetTextureCombiners resolved them from.
void D3D9GfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                  const float (*texColors)[4])
{
    const D3D9TextureCombiners* record = CombinersOf(combiners);
    IDirect3DDevice9* device = GetD3DDevice();
    if (record == nullptr || device == nullptr)
        return;
    // The resolved arrays cover the pass's bindings; a pass without textures has none.
    const int resolved = bindings != nullptr && texColors != nullptr ? record->bindingCount : 0;
    // With 8 units and a pass of 2 resolved stages, units 0 and 1 get their bindings, units 2 to 7
    // are emptied, and a key unit count of 4 drops to 2.
    const int units = std::min(gGraphicsCaps.maxTexUnits, int(kPixelSamplers));
    for (int unit = 0; unit < units; ++unit)
    {
        if (unit < record->stageCount && unit < resolved)
        {
            ApplyTexEnvData(*this, unit, unit, bindings[unit]);
            continue;
        }
        // A stage without a resolved binding keeps whatever texture its unit holds; only units
        // past the stages are cleared.
        if (unit < record->stageCount)
            continue;
        // Units past the pass's stages sample nothing.
        if (unit < FFVertexState::kMaxUnits && D3D9FFKey::UnitCount(m_FFKey) > unit)
            D3D9FFKey::SetUnitCount(m_FFKey, unit);
        // An already empty unit costs no device call. The device and this cache have to change
        // together, or a later comparison would skip a needed update.
        SamplerBinding& cached = m_Samplers[unit];
        if (cached.texture != TextureID())
        {
            device->SetTexture(std::uint32_t(unit), nullptr);
            cached.texture = TextureID();
        }
    }
    if (record->pixelShader == nullptr)
    {
        // Direct3D 9 has a single texture factor for all stages, so one stage at most can supply
        // the constant colour. A negative constantStage means the pass uses none.
        if (record->constantStage >= 0 && record->constantStage < resolved)
            SendState(D3DRS_TEXTUREFACTOR, ClampedD3DColor(texColors[record->constantStage]));
        // The order here must match the columns of stageStates, since the same index i picks both
        // the state and its value.
        static const D3DTEXTURESTAGESTATETYPE kStates[8] = {D3DTSS_COLOROP,   D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                            D3DTSS_COLORARG0, D3DTSS_ALPHAOP,   D3DTSS_ALPHAARG1,
                                                            D3DTSS_ALPHAARG2, D3DTSS_ALPHAARG0};
        for (int stage = 0; stage < record->stageCount; ++stage)
            for (int i = 0; i < 8; ++i)
                device->SetTextureStageState(std::uint32_t(stage), kStates[i], record->stageStates[stage][i]);
        // Direct3D 9 has eight stages: after a full set there is none left to switch off.
        if (record->stageCount < D3D9TextureCombiners::kMaxStages)
        {
            // A disabled colour operation ends the stage cascade, so stages left over from a
            // longer pass take no part.
            device->SetTextureStageState(std::uint32_t(record->stageCount), D3DTSS_COLOROP, D3DTOP_DISABLE);
            device->SetTextureStageState(std::uint32_t(record->stageCount), D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
        device->SetPixelShader(nullptr);
        // Zero records that no combiner shader is bound, so the next record with a shader and a
        // nonzero ID binds it again.
        m_State.ffPixelShaderID = 0;
        return;
    }
    // Each stage's colour goes to the constant register of the same index. This happens even when
    // the shader is already bound, because the colours can change while the shader stays the same.
    for (int stage = 0; stage < std::min(record->stageCount, resolved); ++stage)
        m_PixelConstants.Set(stage, texColors[stage], 1);
    if (record->uniqueID != m_State.ffPixelShaderID)
    {
        device->SetPixelShader(record->pixelShader);
        m_State.ffPixelShaderID = record->uniqueID;
    }
}

// Matrices ----------------------------------------------------------------------------------------

void D3D9GfxDevice::SetWorldMatrix(const float* matrix)
{
    std::memcpy(m_Matrices.world.GetPtr(), matrix, 16 * sizeof(float));
    // Only the dirty bit is set here; the world-view product is brought up to date by
    // UpdateWorldView when a getter or a draw needs it.
    m_Matrices.dirty |= MatrixState::kWorldDirty;
}

void D3D9GfxDevice::SetViewMatrix(const float* matrix)
{
    Matrix4x4f view;
    std::memcpy(view.GetPtr(), matrix, 16 * sizeof(float));
    // The view matrix is kept among the built-in values, where SetLight and GetViewMatrix read it,
    // so the update is given both stores.
    m_Matrices.SetViewMatrix(view, m_BuiltinValues);
}

void D3D9GfxDevice::SendProjectionTransform()
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr || m_DeviceLost)
        return;
    // Negating row 2 flips the sign of view-space z, because Direct3D multiplies row vectors by
    // the matrix. The change is made on a local copy, so the built-in projection keeps its sign
    // for other readers.
    D3DMATRIX projection = ToD3DMatrix(m_BuiltinValues.matrices[kBuiltinMatrixProjection]);
    for (int i = 0; i < 4; ++i)
        projection.m[2][i] = -projection.m[2][i];
    device->SetTransform(D3DTS_PROJECTION, &projection);
}

void D3D9GfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    // Two versions are kept: m_Projection as the caller gave it, and the built-in one converted in
    // place for the device. The conversion must come before SendProjectionTransform, which reads
    // the built-in matrix.
    Matrix4x4f& deviceProjection = m_BuiltinValues.matrices[kBuiltinMatrixProjection];
    deviceProjection = matrix;
    m_Projection = matrix;
    CalculateDeviceProjectionMatrix(deviceProjection.GetPtr(), m_GLConventions, GetInvertProjectionMatrix());
    SendProjectionTransform();
    m_Matrices.dirty |= MatrixState::kProjectionDirty;
}

void D3D9GfxDevice::GetWorldViewMatrix(float* out)
{
    // The stored product may be older than the last world or view change, so it is refreshed
    // before the copy.
    m_Matrices.UpdateWorldView(m_BuiltinValues);
    std::memcpy(out, m_Matrices.worldView.GetPtr(), 16 * sizeof(float));
}

const float* D3D9GfxDevice::GetWorldMatrix()
{
    return m_Matrices.world.GetPtr();
}

const float* D3D9GfxDevice::GetViewMatrix()
{
    return m_BuiltinValues.matrices[kBuiltinMatrixView].GetPtr();
}

const float* D3D9GfxDevice::GetProjectionMatrix()
{
    // Returns the matrix as passed to SetProjectionMatrix; GetDeviceProjectionMatrix returns the
    // converted one.
    return m_Projection.GetPtr();
}

const float* D3D9GfxDevice::GetDeviceProjectionMatrix()
{
    return m_BuiltinValues.matrices[kBuiltinMatrixProjection].GetPtr();
}

// Fixed-function vertex state ---------------------------------------------------------------------

namespace
{
// "glstate_lightmodel_ambient" among the built-in vectors.
constexpr int kBuiltinVectorLightModelAmbient = 32;
// The wiring's targets: the vertex colour, then the coordinates of units 0-7 from target 5 on.
constexpr int kColorTarget = 2;
// Unit 3, for example, is looked up at target 8.
constexpr int kFirstTexCoordTarget = 5;
} // namespace

void D3D9GfxDevice::ResetFixedFunctionVertexState()
{
    // While the device is lost, a null device is passed in its place; the matrices, key and
    // recorded state are still handed over for the reset.
    IDirect3DDevice9* device = m_DeviceLost ? nullptr : GetD3DDevice();
    ResetFixedFunctionState(device, m_Matrices, m_BuiltinValues, m_FFKey, m_FFState, m_FFCache);
}

void D3D9GfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    // Only key bits change here, so the new lighting mode reaches the device with the next
    // ApplyFixedFunctionVertexProcessing.
    D3D9FFKey::SetFlag(m_FFKey, D3D9FFKey::kLighting, on);
    D3D9FFKey::SetFlag(m_FFKey, D3D9FFKey::kSpecular, separateSpecular);
    D3D9FFKey::SetColorMaterial(m_FFKey, colorMaterial);
}

void D3D9GfxDevice::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                                const float* emission, float shininess)
{
    D3DMATERIAL9& material = m_FFState.material;
    std::memcpy(&material.Diffuse, diffuse, sizeof(material.Diffuse));
    std::memcpy(&material.Ambient, ambient, sizeof(material.Ambient));
    std::memcpy(&material.Specular, specular, sizeof(material.Specular));
    std::memcpy(&material.Emissive, emission, sizeof(material.Emissive));
    // Shininess runs from 0 to 1 while the material's power runs from 0 to 128, so 0.5 becomes 64
    // and anything above 1 stays at 128.
    material.Power = std::clamp(shininess, 0.0f, 1.0f) * 128.0f;
}

// Stores the light in view space, using the view matrix current at the time of the call. A later
// view change does not update the stored copy, so the light has to be set again after one.
void D3D9GfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= FFVertexState::kMaxLights)
        return;
    GfxVertexLight& stored = m_FFState.lights[light];
    stored = data;
    const Matrix4x4f& view = m_BuiltinValues.matrices[kBuiltinMatrixView];
    const Vector3f direction = view.TransformDirection(
        Vector3f(data.spotDirection[0], data.spotDirection[1], data.spotDirection[2]));
    stored.spotDirection[0] = direction.x;
    stored.spotDirection[1] = direction.y;
    stored.spotDirection[2] = direction.z;
    stored.spotDirection[3] = 0.0f;
    if (data.type == 1)
    {
        // A light of type 1 keeps only its direction; its position is stored as four zeros,
        // whereas the other types get a transformed point with w set to 1.
        std::fill(stored.position, stored.position + 4, 0.0f);
    }
    else
    {
        const Vector3f position = view.TransformPoint(Vector3f(data.position[0], data.position[1], data.position[2]));
        stored.position[0] = position.x;
        stored.position[1] = position.y;
        stored.position[2] = position.z;
        stored.position[3] = 1.0f;
    }
    // The untransformed data is passed on here, not the view-space copy stored above.
    SetupVertexLight(light, data);
}

void D3D9GfxDevice::DisableLights(int startLight)
{
    // Start 2 with a limit of 8 sets lightCount to 2 and zeroes the colours of lights 2 to 7, so
    // shaders reading the built-in vectors see them as black.
    const int first = std::clamp(startLight, 0, int(FFVertexState::kMaxLights));
    m_FFState.lightCount = first;
    const int limit = std::clamp(gGraphicsCaps.maxLights, 0, int(FFVertexState::kMaxLights));
    for (int light = first; light < limit; ++light)
        std::fill(m_BuiltinValues.vectors[kBuiltinVectorLightColor0 + light],
                  m_BuiltinValues.vectors[kBuiltinVectorLightColor0 + light] + 4, 0.0f);
}

void D3D9GfxDevice::SetAmbient(const float* ambient)
{
    // Skipping equal values relies on this being where the recorded ambient and the built-in
    // vector change together.
    if (std::memcmp(ambient, m_FFState.ambient, sizeof(m_FFState.ambient)) == 0)
        return;
    for (int i = 0; i < 4; ++i)
    {
        m_FFState.ambient[i] = ambient[i];
        m_FFState.ambientClamped[i] = std::clamp(ambient[i], 0.0f, 1.0f);
    }
    // The built-in vector gets the unclamped colour; the clamped copy is held separately in
    // m_FFState.
    std::memcpy(m_BuiltinValues.vectors[kBuiltinVectorLightModelAmbient], ambient, 4 * sizeof(float));
}

void D3D9GfxDevice::SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity,
                                        const float* matrix)
{
    if (unit < 0 || unit >= FFVertexState::kMaxUnits)
        return;
    Matrix4x4f& stored = m_FFState.textureMatrices[unit];
    if (matrix != nullptr)
        std::memcpy(stored.GetPtr(), matrix, 16 * sizeof(float));
    else
        stored.SetIdentity();
    // Kind 0 is no transform, 1 a two-coordinate one, 2 a full one and 3 a projective one. The
    // identity flag decides on kind 0, whatever matrix was stored.
    int kind = 0;
    if (!identity)
    {
        kind = 2;
        const float* m = stored.GetPtr();
        // Elements 3, 7, 11 and 15 produce the output w. Unless they are 0, 0, 0 and 1, w can
        // differ from 1 and a divide is needed.
        const bool projective = m[3] != 0.0f || m[7] != 0.0f || m[11] != 0.0f || m[15] != 1.0f;
        if (dim != kTexDim3D && dim != kTexDimCUBE)
        {
            if (projective)
                kind = 3;
            else if (texGen == 0 || texGen == 1)
            {
                // A two-coordinate transform keeps its translation where two coordinates read it.
                std::memcpy(stored.GetPtr() + 8, stored.GetPtr() + 12, 4 * sizeof(float));
                // A translation of (0.25, 0.5) in elements 12 and 13 is now in 8 and 9 as well,
                // the column that multiplies the third coordinate.
                kind = 1;
            }
        }
    }
    D3D9FFKey::SetMatrixKind(m_FFKey, unit, kind);
    const std::uint32_t bit = 1u << unit;
    m_FFState.projectedUnits = kind == 3 ? m_FFState.projectedUnits | bit : m_FFState.projectedUnits & ~bit;
    // Sources 0 and 1 are the vertex's own coordinate sets, so generated modes start at 2: texGen
    // 1 becomes source 2. A texGen of 0 puts the unit back on set 0 until SetFixedFunctionInputs
    // wires it.
    D3D9FFKey::SetSource(m_FFKey, unit, texGen > 0 ? texGen + 1 : 0);
    // A sphere map the hardware cannot generate asks a mixed device for software processing.
    m_State.softwareReasons &= ~kD3D9SoftwareForSphereMap;
    if (texGen == 1 && m_State.vertexShader == nullptr && GetD3D9Context().mixedVertexProcessing &&
        (GetD3D9DeviceCaps().d3dCaps.VertexProcessingCaps & D3DVTXPCAPS_TEXGEN_SPHEREMAP) == 0)
        m_State.softwareReasons |= kD3D9SoftwareForSphereMap;
}

void D3D9GfxDevice::SetFixedFunctionInputs(const ChannelBinding& binding)
{
    const int units = std::clamp(gGraphicsCaps.maxTexCoords, 0, int(FFVertexState::kMaxUnits));
    for (int unit = 0; unit < units; ++unit)
    {
        // Sources above 1 are generated coordinates chosen by SetTextureTransform, and the vertex
        // wiring must not replace them.
        if (D3D9FFKey::Source(m_FFKey, unit) > 1)
            continue;
        // A source other than the two coordinate sets leaves the unit's previous choice in place.
        const int source = binding.targetToSource[kFirstTexCoordTarget + unit];
        if (source == kShaderChannelTexCoord0)
            D3D9FFKey::SetSource(m_FFKey, unit, 0);
        else if (source == kShaderChannelTexCoord1)
            D3D9FFKey::SetSource(m_FFKey, unit, 1);
    }
    D3D9FFKey::SetFlag(m_FFKey, D3D9FFKey::kVertexColors, (binding.targetMask & (1u << kColorTarget)) != 0);
}

void D3D9GfxDevice::ApplyFixedFunctionVertexProcessing(bool immediate, bool vertexProgramActive)
{
    // Immediate and other draws set vertex state by different routes, so what the cache remembers
    // from one does not hold for the other and is dropped on each switch.
    if (immediate != m_LastDrawImmediate)
    {
        ForgetFixedFunctionApplyCache(m_FFCache);
        m_LastDrawImmediate = immediate;
    }
    // This comes before the device check, so the world-view matrix is current even when there is
    // no usable device.
    m_Matrices.UpdateWorldView(m_BuiltinValues);
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr || m_DeviceLost)
        return;
    const Matrix4x4f& projection = m_BuiltinValues.matrices[kBuiltinMatrixProjection];
    if (immediate)
        ApplyHardwareFixedFunction(device, m_Matrices, projection, m_FFKey, m_FFState, m_FFCache, vertexProgramActive);
    else
        SetupFixedFunctionVertexShader(device, m_Matrices, projection, m_FFKey, m_FFState, m_FFCache,
                                       m_VertexConstants, vertexProgramActive);
}
