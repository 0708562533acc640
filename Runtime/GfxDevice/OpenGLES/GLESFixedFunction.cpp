// Transforms and fixed-function state: kept in the device and, before each draw, either fed to the
// bound program as built-in values or turned into a generated program that does exactly what the
// state asks (cached by key; vertex and fragment shaders cached by their own parts of the key).
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/FixedFunctionState.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESShaders.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"
#include "Runtime/Shaders/ShaderStateValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace
{
// Slots of m_BuiltinValues.vectors. Light and texture colour slots are bases to which an index is
// added: eight units use 102 to 109, so a ninth would overwrite the material emission at 110.
// kMaxShaderLights is a count, not a slot.
enum
{
    kVecLightColor0 = 0,
    kVecLightPosition0 = 8,
    kVecAmbient = 32,
    kVecFFColor = 101,
    kVecTextureEnvColor0 = 102,
    kVecMaterialEmission = 110,
    kVecMaterialAmbient = 111,
    kVecMaterialDiffuse = 112,
    kVecMaterialSpecular = 113,
    kVecMaterialShininess = 114,
    kVecAlphaTestReference = 115,
    kVecFogColor = 116,
    kVecFogParams = 117,
    kMaxShaderLights = 4,
};

// The parts of a key each cache is ordered by; the others are blanked so that equal parts compare
// equal bytewise.
FixedFunctionKeyGLES VertexPart(const FixedFunctionKeyGLES& key)
{
    // The vertex generator receives the whole key although its result is cached by this part. Its
    // text must therefore not depend on a field blanked here, or a second key would get a shader
    // generated for the first.
    FixedFunctionKeyGLES part = key;
    std::memset(part.colorCombiners, 0, sizeof(part.colorCombiners));
    std::memset(part.alphaCombiners, 0, sizeof(part.alphaCombiners));
    part.alphaFunction = 0;
    // Entries past unitCount do not affect the shader, so whatever they hold must not split equal
    // keys.
    for (int unit = key.unitCount; unit < kFixedFunctionMaxUnitsGLES; ++unit)
        part.texGenModes[unit] = 0;
    return part;
}

// Keys that differ only in lights, texture matrices or flags share one fragment shader. The TexGen
// modes of the units in use stay in this part, so two modes give two cache entries.
FixedFunctionKeyGLES FragmentPart(const FixedFunctionKeyGLES& key)
{
    FixedFunctionKeyGLES part = key;
    part.lightTypes = part.textureMatrix = 0;
    part.lightCount = part.flags = 0;
    for (int unit = key.unitCount; unit < kFixedFunctionMaxUnitsGLES; ++unit)
        part.colorCombiners[unit] = part.alphaCombiners[unit] = part.texGenModes[unit] = 0;
    return part;
}

// A program depends on both stages, so only the unused units are blanked. With unitCount 2, the
// entries from index 2 upwards become zero and all else still tells keys apart.
FixedFunctionKeyGLES ProgramPart(const FixedFunctionKeyGLES& key)
{
    FixedFunctionKeyGLES part = key;
    for (int unit = key.unitCount; unit < kFixedFunctionMaxUnitsGLES; ++unit)
        part.colorCombiners[unit] = part.alphaCombiners[unit] = part.texGenModes[unit] = 0;
    return part;
}

// Orders keys by their raw bytes. The order means nothing beyond lookup, but each byte of a key
// takes part, so a key must be filled completely before it is used here.
struct KeyLess
{
    bool operator()(const FixedFunctionKeyGLES& a, const FixedFunctionKeyGLES& b) const
    {
        return std::memcmp(&a, &b, sizeof(a)) < 0;
    }
};

// Shaders are cached apart from programs because one shader can be linked into many of them: two
// keys that differ only in a colour combiner share the vertex shader. The maps own what they hold
// until DeleteFixedFunctionPrograms.
struct FixedFunctionCaches
{
    std::map<FixedFunctionKeyGLES, FixedFunctionProgramGLES*, KeyLess> programs;
    std::map<FixedFunctionKeyGLES, unsigned, KeyLess> vertexShaders;
    std::map<FixedFunctionKeyGLES, unsigned, KeyLess> fragmentShaders;
};
// Index 0 serves ES 2.0 and index 1 ES 3.0. The two generate different GLSL versions (100 and
// 300), so their shaders cannot be mixed, and the version needs no place in the key.
FixedFunctionCaches gCaches[2];

// The stage number passed on is 0 for vertex and 1 for fragment. The returned name belongs to the
// cache that the caller puts it in.
unsigned CompileGenerated(GLenum kind, const std::string& text)
{
    const unsigned shader = GLES_CALL(glCreateShader)(kind);
    CompileShaderGLES(shader, kind == GL_VERTEX_SHADER ? 0 : 1, text);
    return shader;
}

void SetVector(BuiltinShaderValues& values, int index, float x, float y, float z, float w)
{
    float* v = values.vectors[index];
    v[0] = x, v[1] = y, v[2] = z, v[3] = w;
}

// Elements 0-2, 4-6 and 8-10 are the three axis columns. Skipping each fourth element and stopping
// at 12 leaves the bottom row and the translation unscaled.
void ScaleUpper3x3(Matrix4x4f& m, float scale)
{
    for (int i = 0; i < 12; ++i)
        if (i % 4 != 3)
            m[i] *= scale;
}

// The length of an axis column is the scale the matrix applies along that axis: a first column of
// (0, 2, 0) gives 2.
float ColumnLength(const Matrix4x4f& m, int column)
{
    return std::sqrt(m[column * 4] * m[column * 4] + m[column * 4 + 1] * m[column * 4 + 1] +
                     m[column * 4 + 2] * m[column * 4 + 2]);
}

// glstate_matrix_textureN of one unit: its matrix with the TexGen transform folded in.
Matrix4x4f ComputeTexGenMatrix(const TextureUnitRecordGLES& unit, const Matrix4x4f& worldView, const Matrix4x4f& world)
{
    Matrix4x4f unitMatrix;
    std::memcpy(unitMatrix.GetPtr(), unit.matrix, sizeof(unit.matrix));
    // Directions must not be moved, so the translation is removed. Any scale is still in this
    // matrix, which is why the modes below divide by a column length.
    Matrix4x4f rotation = worldView;
    rotation[12] = rotation[13] = rotation[14] = 0.0f;
    Matrix4x4f out;
    switch (unit.texGenMode)
    {
        // These modes use the unit's own matrix as it is. -1 is treated like 0 here, just as
        // PrepareFixedFunction raises it to 0 for the key.
        case -1:
        case 0:
        case 2:
            if (unit.identity)
                out.SetIdentity();
            else
                out = unitMatrix;
            break;
        case 1:
        {
            // Maps x and y of a view-space direction from -1..1 to 0..1. With an object scale of
            // 2, s is 0.25, so a unit x direction becomes 2 * 0.25 + 0.5 = 1. Only the first
            // column is measured, so the scale is taken to be uniform. A zero column gives s = 0
            // instead of a division by zero.
            const float length = ColumnLength(worldView, 0);
            const float s = length != 0.0f ? 0.5f / length : 0.0f;
            Matrix4x4f sphere;
            sphere.SetIdentity();
            sphere[0] = sphere[5] = s;
            sphere[10] = 0.0f;
            sphere[12] = sphere[13] = 0.5f;
            Matrix4x4f viewSphere;
            MatrixProduct4x4(sphere, rotation, viewSphere);
            MatrixProduct4x4(unitMatrix, viewSphere, out);
            break;
        }
        // The object position goes to view space first and through the unit's matrix after that.
        case 3: MatrixProduct4x4(unitMatrix, worldView, out); break;
        case 4:
        case 5:
        {
            // The unit's own matrix is not applied in these two modes. The scale is measured on
            // the world matrix but removed from world-view, which gives unit axes as long as the
            // view matrix does not scale.
            const float length = ColumnLength(world, 0);
            out = rotation;
            ScaleUpper3x3(out, length != 0.0f ? 1.0f / length : 0.0f);
            break;
        }
        default:
            // An unknown mode is reported and falls back to identity, so that out is always
            // filled.
            ErrorString(FormatString("Unknown TexGen mode %d", unit.texGenMode).c_str());
            out.SetIdentity();
            break;
    }
    return out;
}
} // namespace

// Caches ------------------------------------------------------------------------------------------

FixedFunctionProgramGLES* GetFixedFunctionProgram(bool gles3, const FixedFunctionKeyGLES& key)
{
    // Looks for the finished program first, and only on a miss for its two shaders, each by its
    // own part of the key. A new combination of known halves thus costs a link but no compile.
    FixedFunctionCaches& caches = gCaches[gles3 ? 1 : 0];
    const FixedFunctionKeyGLES programKey = ProgramPart(key);
    auto found = caches.programs.find(programKey);
    if (found != caches.programs.end())
        return found->second;
    const int version = gles3 ? 300 : 100;
    auto vertex = caches.vertexShaders.find(VertexPart(key));
    if (vertex == caches.vertexShaders.end())
    {
        // hasUniformBuffers shapes the text but is not in the key, so it must not change while the
        // cache holds shaders.
        const std::string text = GenerateFixedFunctionVertexGLSL(key, version, gGraphicsCapsGLES.hasUniformBuffers);
        vertex = caches.vertexShaders.emplace(VertexPart(key), CompileGenerated(GL_VERTEX_SHADER, text)).first;
    }
    auto fragment = caches.fragmentShaders.find(FragmentPart(key));
    if (fragment == caches.fragmentShaders.end())
    {
        const std::string text = AddFragmentPrecisionGLES(GenerateFixedFunctionFragmentGLSL(key, version),
                                                          gGraphicsCapsGLES.hasHighPrecisionFragment);
        fragment = caches.fragmentShaders.emplace(FragmentPart(key), CompileGenerated(GL_FRAGMENT_SHADER, text)).first;
    }
    FixedFunctionProgramGLES* program = CreateFixedFunctionProgramGLES(vertex->second, fragment->second);
    // The result is stored as it comes, so a null would be remembered and not tried again at each
    // draw. PrepareFixedFunction checks for it.
    caches.programs.emplace(programKey, program);
    return program;
}

// Needs the context that made the names to be current. Shaders can go before the programs, since
// OpenGL ES keeps an attached shader alive until its program lets go of it. Pointers handed out by
// GetFixedFunctionProgram must not be used after this.
void DeleteFixedFunctionPrograms(bool gles3)
{
    FixedFunctionCaches& caches = gCaches[gles3 ? 1 : 0];
    for (auto& entry : caches.vertexShaders)
        GLES_CALL(glDeleteShader)(entry.second);
    for (auto& entry : caches.fragmentShaders)
        GLES_CALL(glDeleteShader)(entry.second);
    for (auto& entry : caches.programs)
        DestroyFixedFunctionProgramGLES(entry.second);
    // Empties the maps, so that the next lookup compiles again instead of finding deleted names.
    caches = FixedFunctionCaches();
}

void GetFixedFunctionCacheSizes(bool gles3, int& programs, int& vertexShaders, int& fragmentShaders)
{
    const FixedFunctionCaches& caches = gCaches[gles3 ? 1 : 0];
    programs = int(caches.programs.size());
    vertexShaders = int(caches.vertexShaders.size());
    fragmentShaders = int(caches.fragmentShaders.size());
}

// Matrices ----------------------------------------------------------------------------------------

void GLESGfxDevice::SetWorldMatrix(const float* matrix)
{
    std::memcpy(m_State.matrices.world.GetPtr(), matrix, 16 * sizeof(float));
    // Only marks the change. GetWorldViewMatrix does the multiplication, so several world matrices
    // set between two draws cost one product.
    m_State.matrices.dirty |= GLESMatrixState::kDirtyWorld;
}

// Set the projection before the view and the world after it. The view-projection product is formed
// here from the projection stored at that moment, and the world matrix is reset to identity, which
// drops one set earlier.
void GLESGfxDevice::SetViewMatrix(const float* matrix)
{
    GLESMatrixState& state = m_State.matrices;
    state.dirty |= GLESMatrixState::kDirtyWorld | GLESMatrixState::kDirtyView;
    Matrix4x4f& view = m_BuiltinValues.matrices[kBuiltinMatrixView];
    std::memcpy(view.GetPtr(), matrix, 16 * sizeof(float));
    MatrixProduct4x4(m_BuiltinValues.matrices[kBuiltinMatrixProjection], view,
                     m_BuiltinValues.matrices[kBuiltinMatrixViewProjection]);
    state.world.SetIdentity();
}

// Kept twice: the matrix state feeds ComputePerDrawMatrices and the getters, the built-in copy
// feeds the view-projection product in SetViewMatrix.
void GLESGfxDevice::SetProjectionMatrix(const Matrix4x4f& matrix)
{
    m_State.matrices.projection = matrix;
    m_BuiltinValues.matrices[kBuiltinMatrixProjection] = matrix;
    m_State.matrices.dirty |= GLESMatrixState::kDirtyProjection;
}

// Refreshes the cached world-view product if the world or the view changed, then copies it out. A
// null out asks for the refresh alone, as PrepareFixedFunction does.
void GLESGfxDevice::GetWorldViewMatrix(float* out)
{
    GLESMatrixState& state = m_State.matrices;
    if (state.dirty & (GLESMatrixState::kDirtyWorld | GLESMatrixState::kDirtyView))
    {
        MatrixProduct4x4(m_BuiltinValues.matrices[kBuiltinMatrixView], state.world, state.worldView);
        // The projection bit stays set, because nothing computed here depends on the projection.
        state.dirty &= ~(GLESMatrixState::kDirtyWorld | GLESMatrixState::kDirtyView);
    }
    if (out != nullptr)
        std::memcpy(out, state.worldView.GetPtr(), 16 * sizeof(float));
}

const float* GLESGfxDevice::GetWorldMatrix()
{
    // Points into live state, so the contents change with the next SetWorldMatrix or
    // SetViewMatrix.
    return m_State.matrices.world.GetPtr();
}

const float* GLESGfxDevice::GetViewMatrix()
{
    return m_BuiltinValues.matrices[kBuiltinMatrixView].GetPtr();
}

const float* GLESGfxDevice::GetProjectionMatrix()
{
    return m_State.matrices.projection.GetPtr();
}

const float* GLESGfxDevice::GetDeviceProjectionMatrix()
{
    // The same matrix as GetProjectionMatrix: no separate device form is kept.
    return m_State.matrices.projection.GetPtr();
}

// Fills slots 0 to 14 of out, which must have room for 15 matrices; the texture units start at
// slot 6. It is const and cannot refresh world-view itself, so GetWorldViewMatrix must run first
// after a matrix change.
void GLESGfxDevice::ComputePerDrawMatrices(Matrix4x4f* out) const
{
    const GLESMatrixState& state = m_State.matrices;
    const Matrix4x4f& worldView = state.worldView;
    // The scale is applied before inverting, so that the normal matrix comes out without the
    // object's scale. A world scale of 2 with an inverse scale of 0.5 inverts a plain rotation.
    const float scale = m_State.cache.normalization == 1 ? m_InverseScale[3] : 1.0f;
    MatrixProduct4x4(state.projection, worldView, out[0]);
    out[1] = worldView;
    out[2] = state.world;
    Matrix4x4f scaledWorld = state.world, scaledWorldView = worldView;
    ScaleUpper3x3(scaledWorld, scale);
    ScaleUpper3x3(scaledWorldView, scale);
    // A matrix that cannot be inverted, such as one with a zero scale, gives identity, so that
    // shaders still get finite values.
    if (!InvertAffineMatrix(scaledWorld, out[3]))
        out[3].SetIdentity();
    TransposeMatrix4x4(worldView, out[4]);
    Matrix4x4f inverse;
    if (!InvertAffineMatrix(scaledWorldView, inverse))
        inverse.SetIdentity();
    TransposeMatrix4x4(inverse, out[5]);
    const GLESCachedState& cache = m_State.cache;
    for (int unit = 0; unit < kFixedFunctionMaxUnitsGLES; ++unit)
    {
        if (unit < cache.unitsInUse)
            out[6 + unit] = ComputeTexGenMatrix(cache.units[unit], worldView, state.world);
        else
            out[6 + unit].SetIdentity();
    }
    out[14] = scaledWorldView;
}

// Lights, material, colour, fog -------------------------------------------------------------------

void GLESGfxDevice::SetFFLighting(bool on, bool separateSpecular, int colorMaterial)
{
    // Recorded only. It takes effect when PrepareFixedFunction builds the key for the next draw.
    FixedFunctionStateGLES& ff = m_State.fixedFunction;
    ff.lightingEnabled = on;
    ff.specularEnabled = separateSpecular;
    ff.colorMaterial = colorMaterial;
}

// Stores ambient, diffuse, specular and emission in that order, which PrepareFixedFunction relies
// on. Only diffuse keeps its alpha; the others get 1. Shininess is clamped to 0..1 and scaled to
// 0..128, so 0.5 becomes 64 and 3 becomes 128. No pointer may be null.
void GLESGfxDevice::SetMaterial(const float* ambient, const float* diffuse, const float* specular,
                                const float* emission, float shininess)
{
    const float* sources[4] = {ambient, diffuse, specular, emission};
    for (int i = 0; i < 4; ++i)
    {
        std::memcpy(m_Material[i], sources[i], 4 * sizeof(float));
        if (i != 1)
            m_Material[i][3] = 1.0f;
    }
    m_Shininess = std::clamp(shininess, 0.0f, 1.0f) * 128.0f;
}

void GLESGfxDevice::SetColor(const float* color)
{
    // m_Color serves generated programs through kVecFFColor, while the second call hands the same
    // colour to immediate-mode drawing.
    std::memcpy(m_Color, color, sizeof(m_Color));
    ImmediateSetColor(color[0], color[1], color[2], color[3]);
}

// Also sets the number of lights in use, which SetLight leaves alone. DisableLights(2) keeps
// lights 0 and 1 and resets 2 and 3, while 6 is cut to at most 4.
void GLESGfxDevice::DisableLights(int startLight)
{
    const int count = std::clamp(std::min(startLight, gGraphicsCaps.maxLights), 0, int(kMaxShaderLights));
    m_State.fixedFunction.lightCount = count;
    for (int light = count; light < kMaxShaderLights; ++light)
    {
        // Black with a plain direction, so that a program which reads all four lights adds nothing
        // for the unused ones.
        SetVector(m_BuiltinValues, kVecLightColor0 + light, 0.0f, 0.0f, 0.0f, 0.0f);
        SetVector(m_BuiltinValues, kVecLightPosition0 + light, 0.0f, 0.0f, 1.0f, 0.0f);
    }
}

// Lights beyond the four shader slots are ignored. The type goes into the key, and
// SetupVertexLight deals with the rest of the data.
void GLESGfxDevice::SetLight(int light, const GfxVertexLight& data)
{
    if (light < 0 || light >= kMaxShaderLights)
        return;
    m_State.fixedFunction.lightTypes[light] = data.type;
    SetupVertexLight(light, data);
}

void GLESGfxDevice::SetAmbient(const float* ambient)
{
    std::memcpy(m_Ambient, ambient, sizeof(m_Ambient));
    std::memcpy(m_BuiltinValues.vectors[kVecAmbient], ambient, sizeof(m_Ambient));
}

void GLESGfxDevice::EnableFog(const GfxFogParams& fog)
{
    m_Fog = fog;
    m_CurrentFogMode = fog.mode;
}

void GLESGfxDevice::DisableFog()
{
    // Tests for exactly 0, so the -1 left by ResetFixedFunctionValues still goes on and becomes a
    // real "off". Colour and range stay as they were, since nothing reads them while the mode is
    // 0.
    if (m_Fog.mode == 0)
        return;
    m_Fog.mode = 0;
    m_Fog.density = 0.0f;
    m_CurrentFogMode = 0;
}

// Texture units and combiners ---------------------------------------------------------------------

void GLESGfxDevice::SetTextureTransform(int unit, TextureDimension dim, int texGen, bool identity, const float* matrix)
{
    if (unit < 0 || unit >= kGLESMaxTextureUnits)
        return;
    TextureUnitRecordGLES& record = m_State.cache.units[unit];
    // Comes first, because the needsPosition and needsNormal flags of the record are read for the
    // masks below.
    SetTexGenModeGLES(record, texGen);
    if (identity || matrix == nullptr)
    {
        Matrix4x4f unitMatrix;
        unitMatrix.SetIdentity();
        std::memcpy(record.matrix, unitMatrix.GetPtr(), sizeof(record.matrix));
    }
    else
        std::memcpy(record.matrix, matrix, sizeof(record.matrix));
    // The flag is stored as passed. A null matrix without the flag stores identity values but
    // still counts as an ordinary matrix.
    record.identity = identity;
    const float* m = record.matrix;
    // Elements 3, 7, 11 and 15 form the bottom row. Anything but (0, 0, 0, 1) changes w, so the
    // lookup needs a divide; this is considered for 2D textures only.
    record.projective = !identity && dim == kTexDim2D && !(m[3] == 0.0f && m[7] == 0.0f && m[11] == 0.0f && m[15] == 1.0f);
    // One bit per unit: unit 3 owns bit value 8, set or cleared without touching the others.
    const UInt32 bit = 1u << unit;
    m_TexGenPositionMask = record.needsPosition ? (m_TexGenPositionMask | bit) : (m_TexGenPositionMask & ~bit);
    m_TexGenNormalMask = record.needsNormal ? (m_TexGenNormalMask | bit) : (m_TexGenNormalMask & ~bit);
}

namespace
{
// Holds the caller's stage array by pointer, not a copy, so that array must outlive the record.
struct TextureCombinersGLES
{
    int count;
    const ShaderLabTextureStages* stages;
};
} // namespace

TextureCombinersHandle GLESGfxDevice::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                             const ShaderPropertySheet*, bool, bool)
{
    // Each unit takes a texture-coordinate attribute after position, colour and normal.
    if (count < 0 || count + 3 >= gGraphicsCapsGLES.maxVertexAttribs || (count > 0 && stages == nullptr))
        return nullptr;
    // With 8 vertex attributes at most 4 units pass the test above, since 4 + 3 is below 8 and 5 +
    // 3 is not. A count of 0 is valid even without stages.
    return reinterpret_cast<TextureCombinersHandle>(new TextureCombinersGLES{count, stages});
}

void GLESGfxDevice::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    // Deleting null does nothing, and the caller's handle is cleared so that it cannot be deleted
    // twice.
    delete reinterpret_cast<TextureCombinersGLES*>(combiners);
    combiners = nullptr;
}

void GLESGfxDevice::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    const TextureCombinersGLES* record = reinterpret_cast<const TextureCombinersGLES*>(combiners);
    // Carries the device and handle through the callback's context pointer, because a lambda with
    // captures cannot become a plain function pointer. It lives on this stack frame, so the
    // callback must run before ResolveTextureCombinerStages returns.
    struct Call
    {
        GLESGfxDevice* device;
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

void GLESGfxDevice::SetTextureCombinersThreadable(TextureCombinersHandle combiners, const TexEnvData* bindings,
                                                  const float (*texColors)[4])
{
    const TextureCombinersGLES* record = reinterpret_cast<const TextureCombinersGLES*>(combiners);
    const int coords = std::clamp(gGraphicsCaps.maxTexCoords, 0, int(kGLESMaxTextureUnits));
    // A missing record, binding array or colour array counts as zero units; stages beyond the
    // coordinate limit are dropped.
    const int count = record != nullptr && bindings != nullptr && texColors != nullptr ? std::min(record->count, coords) : 0;
    GLESCachedState& cache = m_State.cache;
    for (int i = 0; i < count; ++i)
    {
        ApplyTexEnvData(*this, i, i, bindings[i]);
        TextureUnitRecordGLES& unit = cache.units[i];
        std::memcpy(unit.values, texColors[i], sizeof(unit.values));
        // Slots 1 and 2 carry the combiners to PrepareFixedFunction, which copies them into the
        // key.
        unit.handles[1] = std::int32_t(record->stages[i].colorCombiner);
        unit.handles[2] = std::int32_t(record->stages[i].alphaCombiner);
    }
    cache.unitsInUse = count;
    // Without this, units used by an earlier, longer setup would keep asking for positions or
    // normals.
    for (int i = count; i < coords; ++i)
    {
        m_TexGenPositionMask &= ~(1u << i);
        m_TexGenNormalMask &= ~(1u << i);
    }
    // Without a user program, PrepareFixedFunction goes on to generate one from this state.
    m_UserProgram = nullptr;
    m_UserParams = nullptr;
    // Applying the units may leave another one active, so unit 0 is selected again and the cache
    // kept in step with GL.
    if (cache.activeUnit != 0)
    {
        GLES_CALL(glActiveTexture)(GL_TEXTURE0);
        cache.activeUnit = 0;
    }
}

bool GLESGfxDevice::TexGenNeedsPosition()
{
    // The masks describe fixed-function units, so they count for nothing while a user program is
    // bound.
    return m_TexGenPositionMask != 0 && m_UserProgram == nullptr;
}

bool GLESGfxDevice::TexGenNeedsPositionOnUnit(int unit)
{
    return unit >= 0 && unit < m_State.cache.unitsInUse && m_UserProgram == nullptr &&
           m_State.cache.units[unit].needsPosition;
}

bool GLESGfxDevice::TexGenNeedsNormal()
{
    return m_TexGenNormalMask != 0 && m_UserProgram == nullptr;
}

bool GLESGfxDevice::TexGenNeedsNormalOnUnit(int unit)
{
    return unit >= 0 && unit < m_State.cache.unitsInUse && m_UserProgram == nullptr &&
           m_State.cache.units[unit].needsNormal;
}

// Before a draw -----------------------------------------------------------------------------------

void GLESGfxDevice::ResetFixedFunctionValues()
{
    // -1 is no valid setting, so it marks the fog as not yet set. PrepareFixedFunction treats it
    // as no fog.
    m_Fog.mode = -1;
    m_Fog.color[0] = m_Fog.color[1] = m_Fog.color[2] = m_Fog.color[3] = -1.0f;
    m_Fog.start = m_Fog.end = m_Fog.density = -1.0f;
    m_TexGenPositionMask = m_TexGenNormalMask = 0;
    m_State.fixedFunction.lightCount = 0;
    for (int& type : m_State.fixedFunction.lightTypes)
        type = 1;
    m_UserProgram = nullptr;
    m_UserParams = nullptr;
    // Forces world-view to be computed anew instead of trusting a product from before the reset.
    m_State.matrices.dirty |=
        GLESMatrixState::kDirtyWorld | GLESMatrixState::kDirtyView | GLESMatrixState::kDirtyProjection;
    SetVector(m_BuiltinValues, kVecFFColor, 1.0f, 1.0f, 1.0f, 1.0f);
    for (int unit = 0; unit < 8; ++unit)
        SetVector(m_BuiltinValues, kVecTextureEnvColor0 + unit, 0.0f, 0.0f, 0.0f, 0.0f);
    for (int index = kVecMaterialEmission; index <= kVecMaterialShininess; ++index)
        SetVector(m_BuiltinValues, index, 1.0f, 1.0f, 1.0f, 1.0f);
    for (int index = kVecAlphaTestReference; index <= kVecFogParams; ++index)
        SetVector(m_BuiltinValues, index, 0.0f, 0.0f, 0.0f, 0.0f);
}

void GLESGfxDevice::PrepareFixedFunction()
{
    // Must precede the rest, since ComputePerDrawMatrices reads the cached product.
    GetWorldViewMatrix(nullptr);
    FixedFunctionStateGLES& ff = m_State.fixedFunction;
    if (ff.lightingEnabled)
    {
        std::memcpy(m_BuiltinValues.vectors[kVecMaterialEmission], m_Material[3], 16);
        std::memcpy(m_BuiltinValues.vectors[kVecMaterialAmbient], m_Material[0], 16);
        std::memcpy(m_BuiltinValues.vectors[kVecMaterialDiffuse], m_Material[1], 16);
        std::memcpy(m_BuiltinValues.vectors[kVecMaterialSpecular], m_Material[2], 16);
        SetVector(m_BuiltinValues, kVecMaterialShininess, m_Shininess, m_Shininess, m_Shininess, m_Shininess);
    }
    if (m_Fog.mode > 0)
    {
        std::memcpy(m_BuiltinValues.vectors[kVecFogColor], m_Fog.color, 16);
        float c = 0.0f, d = 0.0f;
        const float range = m_Fog.end - m_Fog.start;
        // Linear fog as z * c + d: start 10 and end 30 give c = -0.05 and d = 1.5, so 1 at depth
        // 10 and 0 at 30. A start and end that nearly coincide leave both at 0 and avoid the
        // division.
        if (m_Fog.mode == 1 && std::fabs(range) > 0.0001f)
            c = -1.0f / range, d = m_Fog.end / range;
        SetVector(m_BuiltinValues, kVecFogParams, m_Fog.density * 1.2011224f, m_Fog.density * 1.442695f, c, d);
    }
    const float reference = m_State.cache.alphaRef;
    SetVector(m_BuiltinValues, kVecAlphaTestReference, reference, reference, reference, reference);
    // The values filled so far serve user programs too; everything below only concerns a generated
    // one.
    if (m_UserProgram != nullptr)
        return;

    std::memcpy(m_BuiltinValues.vectors[kVecFFColor], m_Color, sizeof(m_Color));
    const GLESCachedState& cache = m_State.cache;
    const int units = std::min(cache.unitsInUse, int(kFixedFunctionMaxUnitsGLES));
    ff.unitCount = units;
    for (int i = 0; i < units; ++i)
    {
        const TextureUnitRecordGLES& record = cache.units[i];
        std::memcpy(m_BuiltinValues.vectors[kVecTextureEnvColor0 + i], record.values, 16);
        FixedFunctionStateGLES::Unit& unit = ff.units[i];
        unit.colorCombiner = UInt32(record.handles[1]);
        unit.alphaCombiner = UInt32(record.handles[2]);
        unit.textureDimension = record.extra;
        // A unit whose mode was never set holds -1, which has to reach the key as 0.
        unit.texGenMode = std::max(record.texGenMode, 0);
        unit.identityMatrix = record.identity != 0;
        unit.projectiveMatrix = record.projective != 0;
    }
    // 255 stands for a function not set yet and is keyed as 0.
    ff.alphaFunction = cache.alphaFunc == 255 ? 0 : cache.alphaFunc;
    ff.alphaTestByExtension = gGLESDriverFlags.hasAlphaTestQCOM;
    const int fogMode = m_Fog.mode < 0 ? 0 : m_Fog.mode;
    FixedFunctionKeyGLES key;
    BuildFixedFunctionKeyGLES(ff, &fogMode, key);
    m_FixedFunctionProgram = GetFixedFunctionProgram(m_GLES3, key);
    // Uniform buffers are passed on ES 3.0 only; null tells the callee to do without them.
    if (m_FixedFunctionProgram != nullptr)
        ApplyFixedFunctionProgramGLES(*m_FixedFunctionProgram, m_GLES3 ? &m_State.uniformBuffers : nullptr);
}
