/*
 * Turns the engine's fixed-function vertex state (matrices, material, lights, texture units) into
 * Direct3D 9 calls in one of two ways. SetupFixedFunctionVertexShader picks a vertex shader by the
 * state key and fills its constants, while ApplyHardwareFixedFunction drives the runtime's own
 * transform and lighting. Both compare against a shared FFApplyCache of what the device was last
 * given, so they store the new key only after the comparisons. ResetFixedFunctionState restores
 * the defaults, and without a device leaves resetPending set for ApplyHardwareFixedFunction to act
 * on.
 */
#include "Runtime/GfxDevice/D3D9/D3D9FixedFunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9ConstantCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MatrixState.h"

// Copies without transposing. The engine stores columns one after another for column vectors,
// Direct3D stores rows for row vectors, and both layouts put the same number in the same place.
D3DMATRIX ToD3DMatrix(const Matrix4x4f& matrix)
{
    D3DMATRIX out;
    std::memcpy(&out, matrix.GetPtr(), sizeof(out));
    return out;
}

// Makes the next apply send its state again. An ambient of -1 differs from any ordinary colour,
// which forces the ambient comparison to fail. The light count is left alone, so a caller that has
// disabled the lights must clear it as well.
void ForgetFixedFunctionApplyCache(FFApplyCache& cache)
{
    cache.key = 0;
    std::fill(cache.ambient, cache.ambient + 4, -1.0f);
    cache.vertexShader = nullptr;
}

namespace
{
const int kLightTypeOrder[4] = {0, 1, 2, 3}; // spot, directional, point, area

// Clamped so that loops over the count stay inside the lights array, whatever the state holds.
int ActiveLightCount(const FFVertexState& state)
{
    return std::clamp(state.lightCount, 0, int(FFVertexState::kMaxLights));
}

// Converts the full cone angle from degrees: 60 gives about 1.047.
float SpotAngleRadians(const GfxVertexLight& light)
{
    return light.spotAngle * 2.0f * 3.1415927f / 360.0f;
}

void SetConstant(D3D9ConstantCache& constants, int reg, float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    constants.Set(reg, values, 1);
}

// c8-c11: the normal matrix (the inverse transpose of world-view), scaled back to unit normals
// when the world matrix scales uniformly and the normals are only rescaled.
void SetNormalMatrix(const MatrixState& matrices, const FFVertexState& state, D3D9ConstantCache& constants)
{
    Matrix4x4f inverse;
    InvertAffineMatrix(matrices.worldView, inverse);
    Matrix4x4f normalMatrix;
    TransposeMatrix4x4(inverse, normalMatrix);
    float registers[16];
    std::memcpy(registers, normalMatrix.GetPtr(), sizeof(registers));
    if (state.normalizationMode == 1)
    {
        const Matrix4x4f& world = matrices.world;
        // The length of the world matrix's first column is its scale. With a uniform scale of 2
        // the inverse shrinks normals to one half, and multiplying by 2 brings them back to unit
        // length.
        const float scale = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
        // Covers the first three columns, which are the ones that transform a normal; the fourth
        // stays as it was.
        for (int i = 0; i < 12; ++i)
            registers[i] *= scale;
    }
    constants.Set(8, registers, 4);
}

// Loads the material and ambient terms for a lit shader. The colour-material mode decides how much
// can be computed here and how much must stay separate for the shader.
void SetLightingConstants(IDirect3DDevice9* device, std::uint64_t key, const FFVertexState& state,
                          std::uint32_t mask, D3D9ConstantCache& constants)
{
    const D3DMATERIAL9& m = state.material;
    const float* ambient = state.ambientClamped;
    const int colorMaterial = D3D9FFKey::ColorMaterial(key);
    if (colorMaterial == 2)
    {
        // In this mode the vertex colour stands in for the ambient material, so the product with
        // the scene's ambient cannot be formed here. The ambient light and the emission go up as
        // separate registers.
        constants.Set(57, ambient, 1);
        constants.Set(44, &m.Emissive.r, 1);
    }
    else
    {
        // The ambient product and the emission are folded into one register. With material 0.5,
        // ambient 0.4 and emission 0.1 the sum is 0.3; in mode 1 it is 0.2, because emission then
        // comes from the vertex colour.
        const bool emission = colorMaterial != 1;
        SetConstant(constants, 44, m.Ambient.r * ambient[0] + (emission ? m.Emissive.r : 0.0f),
                    m.Ambient.g * ambient[1] + (emission ? m.Emissive.g : 0.0f),
                    m.Ambient.b * ambient[2] + (emission ? m.Emissive.b : 0.0f),
                    m.Ambient.a * ambient[3] + (emission ? m.Emissive.a : 0.0f));
    }
    constants.Set(46, &m.Diffuse.r, 1);
    device->SetVertexShaderConstantF(46, &m.Diffuse.r, 1);
    if ((mask & 0x100) != 0)
        SetConstant(constants, 47, m.Specular.r, m.Specular.g, m.Specular.b, m.Power);
}

// The active lights packed by type from c60 on, four registers each; the loop counts in i0-i3
// and the loop starts in c48.
void SetLightConstants(IDirect3DDevice9* device, const FFVertexState& state, D3D9ConstantCache& constants)
{
    const int count = ActiveLightCount(state);
    int perType[4] = {};
    int firstOfType[4] = {};
    int packed = 0;
    // One pass over the lights for each type keeps lights of one type adjacent while preserving
    // their order. For point, spot, point the spot goes to c60 and the points to c64 and c68; the
    // counts are 1, 0, 2, 0, and c48 starts with 0, 4, 4. A light whose type is outside the table
    // is not packed.
    for (int type : kLightTypeOrder)
    {
        firstOfType[type] = packed;
        for (int i = 0; i < count; ++i)
        {
            const GfxVertexLight& light = state.lights[i];
            if (light.type != type)
                continue;
            const int reg = 60 + 4 * packed;
            SetConstant(constants, reg, light.position[0], light.position[1], light.position[2], 1.0f);
            // Negated, so the vector points back towards the light instead of along its beam.
            SetConstant(constants, reg + 1, -light.spotDirection[0], -light.spotDirection[1],
                        -light.spotDirection[2], 0.0f);
            SetConstant(constants, reg + 2, light.color[0], light.color[1], light.color[2], 1.0f);
            const float rangeSquared = light.range * light.range;
            if (type == 0)
            {
                const float angle = SpotAngleRadians(light);
                // The cone fades between a quarter and a half of the full angle, measured from the
                // axis. For 60 degrees the cosines are about 0.966 and 0.866, giving a factor of
                // about 10. A zero angle makes both cosines equal, and the test below avoids
                // dividing by zero.
                const float inner = std::cos(angle / 4.0f), outer = std::cos(angle / 2.0f);
                const float difference = inner - outer;
                SetConstant(constants, reg + 3, difference != 0.0f ? 1.0f / difference : 0.0f, outer, rangeSquared,
                            light.quadAtten);
            }
            else
                SetConstant(constants, reg + 3, 0.0f, 0.0f, rangeSquared, light.quadAtten);
            ++perType[type];
            ++packed;
        }
    }
    // An integer register has four components, and each count goes in the first one of its
    // register.
    const int loops[16] = {perType[0], 0, 0, 0, perType[1], 0, 0, 0, perType[2], 0, 0, 0, perType[3], 0, 0, 0};
    device->SetVertexShaderConstantI(0, loops, 4);
    SetConstant(constants, 48, float(4 * firstOfType[0]), float(4 * firstOfType[1]), float(4 * firstOfType[2]), 0.0f);
}

// Units from the unit count on read their own coordinate set, untransformed.
void ResetUnusedUnits(IDirect3DDevice9* device, int first)
{
    for (int unit = std::max(first, 0); unit < FFVertexState::kMaxUnits; ++unit)
    {
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXCOORDINDEX, std::uint32_t(unit));
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
}

// Capped so that unit loops stay inside the texture matrix array.
int UnitCountOf(std::uint64_t key)
{
    return std::min(D3D9FFKey::UnitCount(key), int(FFVertexState::kMaxUnits));
}

// Packs RGBA floats into Direct3D's ARGB order, clamping each channel and rounding to nearest: 1,
// 0.5, 0, 1 becomes 0xFFFF8000.
D3DCOLOR ClampedColor(const float* color)
{
    std::uint32_t channels[4];
    for (int i = 0; i < 4; ++i)
        channels[i] = std::uint32_t(std::lround(std::clamp(color[i], 0.0f, 1.0f) * 255.0f));
    return (channels[3] << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
}

// The z flip between the engine's view space and Direct3D's.
D3DMATRIX FlipZ()
{
    Matrix4x4f flip;
    flip.SetIdentity();
    flip[10] = -1.0f;
    return ToD3DMatrix(flip);
}

// Puts the device into the state that a cleared apply cache describes: lights, lighting, specular
// and vertex colour off, with plain texture coordinates. The world slot carries the whole
// world-view matrix and the view slot only the z flip, so Direct3D's world space here is the
// engine's view space.
void ApplyBaseState(IDirect3DDevice9* device, const MatrixState& matrices, const Matrix4x4f& projection)
{
    const D3DMATRIX world = ToD3DMatrix(matrices.worldView);
    const D3DMATRIX view = FlipZ();
    const D3DMATRIX proj = ToD3DMatrix(projection);
    device->SetTransform(D3DTS_WORLD, &world);
    device->SetTransform(D3DTS_VIEW, &view);
    device->SetTransform(D3DTS_PROJECTION, &proj);
    device->SetRenderState(D3DRS_COLORVERTEX, 0);
    for (int i = 0; i < FFVertexState::kMaxLights; ++i)
        device->LightEnable(std::uint32_t(i), 0);
    device->SetRenderState(D3DRS_AMBIENT, 0);
    device->SetRenderState(D3DRS_LIGHTING, 0);
    device->SetRenderState(D3DRS_SPECULARENABLE, 0);
    ResetUnusedUnits(device, 0);
}
} // namespace

// Prepares a draw through a generated vertex shader, and leaves everything untouched when a vertex
// program is active. The key is also an output: its light-type bits are rewritten from the current
// lights before it selects the shader.
void SetupFixedFunctionVertexShader(IDirect3DDevice9* device, const MatrixState& matrices, const Matrix4x4f& projection,
                                    std::uint64_t& key, const FFVertexState& state, FFApplyCache& cache,
                                    D3D9ConstantCache& constants, bool vertexProgramActive)
{
    if (vertexProgramActive || device == nullptr)
        return;
    const D3DMATRIX world = ToD3DMatrix(matrices.worldView);
    device->SetTransform(D3DTS_WORLD, &world);
    const bool lighting = (key & D3D9FFKey::kLighting) != 0;
    if (lighting)
    {
        std::uint64_t types = 0;
        for (int i = 0; i < ActiveLightCount(state); ++i)
            if (state.lights[i].type >= 0 && state.lights[i].type <= 2)
                types |= D3D9FFKey::kSpotLights << state.lights[i].type;
        // Old type bits are cleared first, so a light that has gone no longer influences which
        // shader is chosen. Type 0 sets the kSpotLights bit and types 1 and 2 the two bits above
        // it; area lights set none.
        key = (key & ~D3D9FFKey::kLightTypes) | types;
    }
    std::uint32_t mask = 0;
    IDirect3DVertexShader9* shader = GetFixedFunctionVertexShader(key, device, &mask);
    if (shader != cache.vertexShader)
    {
        device->SetVertexShader(shader);
        cache.vertexShader = shader;
    }

    Matrix4x4f mvp;
    MatrixProduct4x4(projection, matrices.worldView, mvp);
    Matrix4x4f rows;
    TransposeMatrix4x4(mvp, rows);
    // Transposed, so each of c0-c3 holds one matrix row and a position component is a single dot
    // product. The world-view matrix below goes up as stored, with one column in each register.
    constants.Set(0, rows.GetPtr(), 4);
    constants.Set(4, matrices.worldView.GetPtr(), 4);
    // The mask returned with the shader tells which optional constants to fill, so the matrix
    // inversion is skipped when its bit is clear.
    if ((mask & 0x4) != 0)
        SetNormalMatrix(matrices, state, constants);
    SetConstant(constants, 45, 0.0f, 4.0f, 1.0f, 0.5f);
    if (lighting)
        SetLightingConstants(device, key, state, mask, constants);
    SetLightConstants(device, state, constants);

    const int units = UnitCountOf(key);
    for (int unit = 0; unit < units; ++unit)
    {
        // Each unit owns four registers from c12 on, so unit 2 uses c20-c23. Units whose matrix
        // kind is zero are skipped.
        if (D3D9FFKey::MatrixKind(key, unit) != 0)
            constants.Set(12 + 4 * unit, state.textureMatrices[unit].GetPtr(), 4);
        // Each stage reads its own coordinate set, and no transform count is set; only the
        // projective divide is still asked of the device.
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXCOORDINDEX, std::uint32_t(unit));
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXTURETRANSFORMFLAGS,
                                     (state.projectedUnits & (1u << unit)) != 0 ? std::uint32_t(D3DTTFF_PROJECTED) : 0u);
    }
    // The units above the count were already reset if the count is unchanged. This compares with
    // the previous key, so it has to run before the key is stored.
    if (units != UnitCountOf(cache.key))
        ResetUnusedUnits(device, units);
    cache.key = key;
}

namespace
{
// False for a colour-material mode outside the table: the draw then keeps the rest as it was.
bool ApplyColorMaterial(IDirect3DDevice9* device, int mode)
{
    switch (mode)
    {
        case 0: device->SetRenderState(D3DRS_COLORVERTEX, 0); return true;
        case 1:
            device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_COLORVERTEX, 1);
            return true;
        case 2:
            device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
            device->SetRenderState(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
            device->SetRenderState(D3DRS_COLORVERTEX, 1);
            return true;
        default: return false;
    }
}

// Fills a Direct3D light from the engine's. Position and direction are passed unchanged, so they
// must be in view space, which is what the world transform maps to here. The direction is not
// negated as it is for the shader constants, because Direct3D wants the way the light travels.
D3DLIGHT9 ToD3DLight(const GfxVertexLight& light)
{
    static const std::uint32_t kTypes[4] = {D3DLIGHT_SPOT, D3DLIGHT_DIRECTIONAL, D3DLIGHT_POINT, 0};
    D3DLIGHT9 out = {};
    out.Type = light.type >= 0 && light.type < 4 ? kTypes[light.type] : 0;
    out.Diffuse = out.Specular = {light.color[0], light.color[1], light.color[2], light.color[3]};
    out.Ambient = {0.0f, 0.0f, 0.0f, 0.0f};
    out.Position = {light.position[0], light.position[1], light.position[2]};
    out.Direction = {light.spotDirection[0], light.spotDirection[1], light.spotDirection[2]};
    out.Range = light.range;
    out.Falloff = 1.0f;
    out.Attenuation0 = 1.0f;
    out.Attenuation1 = 0.0f;
    out.Attenuation2 = light.quadAtten;
    const float angle = SpotAngleRadians(light);
    // Theta and Phi are full cone angles. A 60 degree spot gets 30 and 60, the same inner and
    // outer cones as the cosines in SetLightConstants.
    out.Theta = angle / 2.0f;
    out.Phi = angle;
    return out;
}

// Sends a key bit as a boolean render state only when it differs from the last applied key.
void SendFlagWhenChanged(IDirect3DDevice9* device, D3DRENDERSTATETYPE state, std::uint64_t flag, std::uint64_t key,
                         std::uint64_t last)
{
    if ((key & flag) != (last & flag))
        device->SetRenderState(state, (key & flag) != 0 ? 1 : 0);
}

// Maps a coordinate source to Direct3D's generator. Sources 3 and 4 both start from the
// camera-space position; for source 3 the texture matrix then leads back to object space. Other
// sources read the mesh's own set for that unit.
std::uint32_t GeneratedCoordinates(int source, int unit)
{
    switch (source)
    {
        case 2: return D3DTSS_TCI_SPHEREMAP;
        case 3:
        case 4: return D3DTSS_TCI_CAMERASPACEPOSITION;
        case 5: return D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
        case 6: return D3DTSS_TCI_CAMERASPACENORMAL;
        default: return std::uint32_t(unit);
    }
}

// For object-space coordinates: the texture matrix after the way back from Direct3D's camera
// space (the z-flipped view space) to the object.
Matrix4x4f ObjectSpaceTextureMatrix(const Matrix4x4f& texture, const Matrix4x4f& worldView)
{
    Matrix4x4f flipped = worldView;
    // Negating the z row equals applying the flip after world-view, which is the transform
    // Direct3D performs. Its inverse therefore undoes both: an object centre at view z -5 arrives
    // as 5 and returns to 0.
    for (int column = 0; column < 4; ++column)
        flipped[column * 4 + 2] = -flipped[column * 4 + 2];
    Matrix4x4f inverse;
    InvertMatrixGeneral(flipped, inverse);
    Matrix4x4f out;
    MatrixProduct4x4(texture, inverse, out);
    return out;
}

// Sets coordinate source, transform flags and matrix for each unit in use. With a vertex program
// active the units just pass their own coordinates through, and no matrices are sent.
void ApplyHardwareTextureUnits(IDirect3DDevice9* device, const MatrixState& matrices, std::uint64_t key,
                               const FFVertexState& state, const FFApplyCache& cache, bool vertexProgramActive)
{
    static const std::uint32_t kTransformFlags[4] = {D3DTTFF_DISABLE, D3DTTFF_COUNT2, D3DTTFF_COUNT3,
                                                     D3DTTFF_COUNT4};
    const int units = UnitCountOf(key);
    for (int unit = 0; unit < units; ++unit)
    {
        const int source = D3D9FFKey::Source(key, unit);
        const int kind = D3D9FFKey::MatrixKind(key, unit);
        const std::uint32_t index = vertexProgramActive ? std::uint32_t(unit) : GeneratedCoordinates(source, unit);
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXCOORDINDEX, index);
        std::uint32_t flags = 0;
        // The matrix kind selects how many coordinates the transform yields; the projected bit
        // adds the division by the last of them.
        if (!vertexProgramActive)
            flags = kTransformFlags[kind] | ((state.projectedUnits & (1u << unit)) != 0 ? std::uint32_t(D3DTTFF_PROJECTED) : 0u);
        device->SetTextureStageState(std::uint32_t(unit), D3DTSS_TEXTURETRANSFORMFLAGS, flags);
        if (vertexProgramActive)
            continue;
        const D3DMATRIX matrix = ToD3DMatrix(
            source == 3 ? ObjectSpaceTextureMatrix(state.textureMatrices[unit], matrices.worldView)
                        : state.textureMatrices[unit]);
        device->SetTransform(D3DTS_TEXTURE0 + std::uint32_t(unit), &matrix);
    }
    if (units != UnitCountOf(cache.key))
        ResetUnusedUnits(device, units);
}
} // namespace

// Applies the state through the runtime's fixed-function stage. With a vertex program active it
// skips the matrices, the material and the shader change, but still updates lights, ambient and
// render flags.
void ApplyHardwareFixedFunction(IDirect3DDevice9* device, const MatrixState& matrices, const Matrix4x4f& projection,
                                const std::uint64_t& key, FFVertexState& state, FFApplyCache& cache,
                                bool vertexProgramActive)
{
    if (device == nullptr)
        return;
    if (state.resetPending)
    {
        ApplyBaseState(device, matrices, projection);
        // The runtime now holds the base state: everything after it is sent again.
        ForgetFixedFunctionApplyCache(cache);
        cache.lightCount = 0;
        state.resetPending = false;
    }
    if (!vertexProgramActive)
    {
        const D3DMATRIX world = ToD3DMatrix(matrices.worldView);
        device->SetTransform(D3DTS_WORLD, &world);
    }
    const int colorMaterial = D3D9FFKey::ColorMaterial(key);
    // Returning here leaves the cached key unchanged, so the mode is tested again on the next
    // call.
    if (colorMaterial != D3D9FFKey::ColorMaterial(cache.key) && !ApplyColorMaterial(device, colorMaterial))
        return;
    const bool lighting = (key & D3D9FFKey::kLighting) != 0;
    if (lighting && !vertexProgramActive)
        device->SetMaterial(&state.material);
    const int count = ActiveLightCount(state);
    for (int i = 0; i < FFVertexState::kMaxLights; ++i)
    {
        if (i < count)
        {
            const D3DLIGHT9 light = ToD3DLight(state.lights[i]);
            // Light values are sent on every call, but enabling follows the change in count. Going
            // from 2 lights to 4 enables lights 2 and 3; dropping to 1 then disables lights 1 to
            // 3.
            device->SetLight(std::uint32_t(i), &light);
            if (i >= cache.lightCount)
                device->LightEnable(std::uint32_t(i), 1);
        }
        else if (i < cache.lightCount)
            device->LightEnable(std::uint32_t(i), 0);
    }
    cache.lightCount = count;
    // Compares the raw floats before clamping, so the colour is packed and sent only after a
    // change or a cleared cache.
    if (std::memcmp(state.ambient, cache.ambient, sizeof(cache.ambient)) != 0)
    {
        device->SetRenderState(D3DRS_AMBIENT, ClampedColor(state.ambient));
        std::memcpy(cache.ambient, state.ambient, sizeof(cache.ambient));
    }
    SendFlagWhenChanged(device, D3DRS_LIGHTING, D3D9FFKey::kLighting, key, cache.key);
    SendFlagWhenChanged(device, D3DRS_SPECULARENABLE, D3D9FFKey::kSpecular, key, cache.key);
    SendFlagWhenChanged(device, D3DRS_NORMALIZENORMALS, D3D9FFKey::kNormalize, key, cache.key);
    // Needs the previous key in the cache to notice a changed unit count, so it runs before the
    // key is stored.
    ApplyHardwareTextureUnits(device, matrices, key, state, cache, vertexProgramActive);
    // A null shader selects the fixed-function stage. An active vertex program keeps the shader
    // already set on the device.
    if (!vertexProgramActive)
        device->SetVertexShader(nullptr);
    // Makes SetupFixedFunctionVertexShader set its shader again, even if it is the one it used
    // last.
    cache.vertexShader = nullptr;
    cache.key = key;
}

// Restores the default state in memory and, if there is a device, on the device too. The matrices
// must become identity before ApplyBaseState runs, because it uploads the world-view matrix from
// them.
void ResetFixedFunctionState(IDirect3DDevice9* device, MatrixState& matrices, BuiltinShaderValues& builtins,
                             std::uint64_t& key, FFVertexState& state, FFApplyCache& cache)
{
    key = 0;
    cache.key = 0;
    cache.vertexShader = nullptr;
    std::fill(cache.ambient, cache.ambient + 4, -1.0f);
    state.material = D3DMATERIAL9();
    std::fill(state.ambient, state.ambient + 4, 0.0f);
    std::fill(state.ambientClamped, state.ambientClamped + 4, 0.0f);
    state.lightCount = 0;
    state.projectedUnits = 0;
    state.normalizationMode = -1;
    matrices.world.SetIdentity();
    matrices.worldView.SetIdentity();
    for (Matrix4x4f& texture : state.textureMatrices)
        texture.SetIdentity();
    builtins.matrices[kBuiltinMatrixView].SetIdentity();
    builtins.matrices[kBuiltinMatrixProjection].SetIdentity();
    matrices.dirty = MatrixState::kAllDirty;
    // Set before the device check, so that without a device the base state stays owed and is sent
    // by the next ApplyHardwareFixedFunction that has one.
    state.resetPending = true;
    if (device == nullptr)
        return;
    Matrix4x4f identity;
    identity.SetIdentity();
    ApplyBaseState(device, matrices, identity);
    // ApplyBaseState has just disabled the lights, and the cached count has to agree or later
    // lights would not be enabled.
    cache.lightCount = 0;
    state.resetPending = false;
}
