/*
 * Turns a texture assignment and its scale, offset or matrix into the record a back end binds. The
 * setters store state in the environment; PrepareData later combines it into a TexEnvData,
 * resolving a named matrix and filling in a default texture at that point. An environment that
 * holds a texture object is also listed as a user of it through the texture hooks, so assignment
 * and destruction go through Unregister and RegisterWith. The hooks, the built-in storage and the
 * global sheet may each be absent, and the code then falls back to default values.
 */
#include "Runtime/Shaders/Properties/TexEnv.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Runtime/Shaders/Properties/HeldPropertyReports.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

const char* TexEnvDimensionName(int dimension)
{
    // Indexed by TexEnvDimension, so the order must follow that enum.
    static const char* const kNames[kTexEnvDimCount] = {"NONE", "1D", "2D", "3D", "cubemap", "any"};
    return dimension >= 0 && dimension < kTexEnvDimCount ? kNames[dimension] : "unknown";
}

namespace
{
TextureID TextureIDOf(const Texture& texture)
{
    const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks();
    return hooks != nullptr ? hooks->getTextureID(texture) : 0;
}

int DimensionOf(const Texture& texture)
{
    const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks();
    return hooks != nullptr ? hooks->getDimension(texture) : 0;
}

// The built-in texture environment of a built-in texture-environment id, or null.
TexEnv* BuiltinTexEnvOf(int id)
{
    // The id goes straight into index, so no name is looked up. The index is checked against
    // kShaderTexEnvCount before it reaches the storage array.
    FastPropertyName name;
    name.index = id;
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (!name.IsBuiltinTexEnv() || storage == nullptr || name.BuiltinIndex() >= kShaderTexEnvCount)
        return nullptr;
    return &storage->texEnvs[name.BuiltinIndex()];
}
} // namespace

TexEnv::TexEnv(int dimension) : m_BoundDimension(dimension), m_DeclaredDimension(dimension)
{
}

TexEnv::TexEnv(const char* fallbackName, const char* matrixName, int dimension, int texGen)
    : m_BoundDimension(dimension), m_DeclaredDimension(dimension), m_TexGen(texGen)
{
    // An empty name leaves the member invalid, which SetTexture and PrepareData read as no
    // fallback and no named matrix.
    if (fallbackName != nullptr && fallbackName[0] != '\0')
        m_FallbackName.Init(fallbackName);
    if (matrixName != nullptr && matrixName[0] != '\0')
    {
        m_MatrixName.Init(matrixName);
        // The named matrix is resolved only in PrepareData, so it can't be taken for identity
        // here.
        m_Identity = false;
    }
}

// The default member initializers run first, so the assignment starts with m_Texture null and has
// nothing to unregister.
TexEnv::TexEnv(const TexEnv& other)
{
    *this = other;
}

TexEnv& TexEnv::operator=(const TexEnv& other)
{
    // Without this test, self-assignment would drop the registration and then find no texture left
    // to register with.
    if (this == &other)
        return *this;
    Unregister();
    m_BoundDimension = other.m_BoundDimension;
    m_DeclaredDimension = other.m_DeclaredDimension;
    m_AssignedTexture = other.m_AssignedTexture;
    m_EffectiveTexture = other.m_EffectiveTexture;
    // Both belong to the sheet that holds the source, so the holder of the copy has to set its
    // own.
    m_Owner = nullptr;
    m_StSlot = nullptr;
    m_UVScaleX = other.m_UVScaleX;
    m_UVScaleY = other.m_UVScaleY;
    m_MipBias = other.m_MipBias;
    m_Matrix = other.m_Matrix;
    m_MatrixName = other.m_MatrixName;
    m_ScaleX = other.m_ScaleX;
    m_ScaleY = other.m_ScaleY;
    m_OffsetX = other.m_OffsetX;
    m_OffsetY = other.m_OffsetY;
    m_Identity = other.m_Identity;
    m_TexGen = other.m_TexGen;
    m_FallbackName = other.m_FallbackName;
    // The copy must get a user index of its own. Copying m_Texture and m_UserIndex directly would
    // leave two environments claiming one entry in the texture's list.
    RegisterWith(other.m_Texture);
    return *this;
}

TexEnv::~TexEnv()
{
    Unregister();
}

void TexEnv::Unregister()
{
    if (m_Texture == nullptr)
        return;
    const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks();
    if (hooks != nullptr)
        hooks->removeTexEnv(*m_Texture, m_UserIndex);
    // Clearing both makes a repeated call do nothing.
    m_Texture = nullptr;
    m_UserIndex = -1;
}

// Doesn't write m_Texture itself: the texture's user list reports back through SetRegistration.
// Without hooks the environment stays unregistered.
void TexEnv::RegisterWith(Texture* texture)
{
    if (texture == m_Texture)
        return;
    Unregister();
    if (texture == nullptr)
        return;
    const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks();
    if (hooks != nullptr)
        hooks->addTexEnv(*texture, *this);
}

void TexEnv::MarkOwnerChanged()
{
    if (m_Owner != nullptr)
        NotifyMaterialPropertiesChanged(m_Owner->GetOwner());
}

void TexEnv::ResetMatrix()
{
    m_MatrixName = FastPropertyName();
    m_Matrix.SetIdentity();
    m_Identity = true;
    m_ScaleX = m_ScaleY = 1.0f;
    m_OffsetX = m_OffsetY = 0.0f;
}

// m_AssignedTexture keeps the id that was asked for, while m_EffectiveTexture is the one to bind.
// For id 0 with a valid fallback name, the effective id is copied from the fallback environment
// now, so a later change to the fallback shows only after another SetTexture call.
void TexEnv::SetTexture(TextureID id, int dimension, Texture* texture, Vector4f* stSlot)
{
    m_StSlot = stSlot;
    m_AssignedTexture = id;
    m_EffectiveTexture = id;
    if (id == 0 && m_FallbackName.IsValid())
    {
        const TexEnv* fallback = BuiltinTexEnvOf(m_FallbackName.index);
        if (fallback == nullptr && !m_FallbackName.IsBuiltin() && GetGlobalProperties() != nullptr)
            fallback = GetGlobalProperties()->FindTexEnv(m_FallbackName);
        // This may still be 0, in which case PrepareData substitutes a default texture.
        m_EffectiveTexture = fallback != nullptr ? fallback->m_EffectiveTexture : 0;
    }
    m_UVScaleX = m_UVScaleY = 1.0f;
    m_BoundDimension = dimension;
    m_MipBias = 0.0f;
    if (texture == nullptr)
        return;
    if (const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks())
    {
        hooks->getUVScale(*texture, &m_UVScaleX, &m_UVScaleY);
        m_MipBias = hooks->getMipBias(*texture);
    }
    RegisterWith(texture);
    // A mismatch is reported but not undone: the texture stays bound. A cubemap given to a 2D
    // property logs "Error assigning cubemap texture to 2D texture property".
    int textureDimension = DimensionOf(*texture);
    if (m_DeclaredDimension != kTexEnvDimAny && m_DeclaredDimension != textureDimension)
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Error assigning %s texture to %s texture property: Dimensions must match",
                      TexEnvDimensionName(textureDimension), TexEnvDimensionName(m_DeclaredDimension));
        ReportPropertyError(message);
    }
}

// Binds by id alone, with no texture object to register with. The st slot is dropped so that a
// later SetUVScale doesn't write through it; m_AssignedTexture and the bound dimension keep their
// values.
void TexEnv::SetTextureID(TextureID id, float uvScaleX, float uvScaleY)
{
    m_MipBias = 0.0f;
    m_EffectiveTexture = id;
    Unregister();
    m_StSlot = nullptr;
    m_UVScaleX = uvScaleX;
    m_UVScaleY = uvScaleY;
}

// The matrix is column-major: 0 and 5 are the x and y diagonal, 12 and 13 the translation.
void TexEnv::WriteScaleOffsetIntoMatrix()
{
    m_Matrix[0] = m_ScaleX;
    m_Matrix[5] = m_ScaleY;
    m_Matrix[12] = m_OffsetX;
    m_Matrix[13] = m_OffsetY;
}

void TexEnv::SetScale(float x, float y)
{
    // Values within 1e-6 of 1 are snapped to exactly 1, so 1.0000005 is stored as 1. m_Identity is
    // left alone here because the offset may still be non-zero.
    if (std::fabs(x - 1.0f) < 1e-6f && std::fabs(y - 1.0f) < 1e-6f)
    {
        m_ScaleX = m_ScaleY = 1.0f;
        m_Matrix[0] = m_Matrix[5] = 1.0f;
        return;
    }
    m_Identity = false;
    m_ScaleX = x;
    m_ScaleY = y;
    m_Matrix[0] = x;
    m_Matrix[5] = y;
}

void TexEnv::SetOffset(float x, float y)
{
    if (std::fabs(x) < 1e-6f && std::fabs(y) < 1e-6f)
    {
        m_OffsetX = m_OffsetY = 0.0f;
        m_Matrix[12] = m_Matrix[13] = 0.0f;
        return;
    }
    m_Identity = false;
    m_OffsetX = x;
    m_OffsetY = y;
    m_Matrix[12] = x;
    m_Matrix[13] = y;
}

void TexEnv::SetScaleOffsetComponent(int index, float value)
{
    // Index order matches the st vector: scale x, scale y, offset x, offset y. Other indexes are
    // ignored.
    float* components[4] = {&m_ScaleX, &m_ScaleY, &m_OffsetX, &m_OffsetY};
    if (index < 0 || index > 3)
        return;
    *components[index] = value;
    m_Identity = false;
    WriteScaleOffsetIntoMatrix();
}

void TexEnv::SetMatrix(const Matrix4x4f& matrix)
{
    // PrepareData prefers a valid matrix name to m_Matrix, so a leftover name would hide the new
    // matrix.
    m_MatrixName = FastPropertyName();
    m_Matrix = matrix;
    m_Identity = false;
}

void TexEnv::SetMatrixName(FastPropertyName name)
{
    m_MatrixName = name;
    m_Identity = false;
}

void TexEnv::SetMipBias(float bias)
{
    m_MipBias = bias;
    MarkOwnerChanged();
}

void TexEnv::SetUVScale(float x, float y)
{
    m_UVScaleX = x;
    m_UVScaleY = y;
    if (m_StSlot != nullptr)
        *m_StSlot = Vector4f(m_ScaleX * x, m_ScaleY * y, m_OffsetX, m_OffsetY);
    MarkOwnerChanged();
}

void TexEnv::PrepareData(int name, FastPropertyName matrixName, const ShaderPropertySheet* sheet, TexEnvData& out)
{
    // The zero fill also covers a stored matrix with fewer than 16 floats: the elements not copied
    // below stay 0.
    std::memset(static_cast<void*>(&out), 0, sizeof(out));
    if (m_EffectiveTexture == 0)
    {
        // The default is written back to the member, so later calls find a non-zero id. None and
        // any don't name one concrete dimension, so 2D is used for them.
        m_EffectiveTexture = GetDefaultTextureIDFor(m_DeclaredDimension);
        if (m_BoundDimension == kTexEnvDimNone || m_BoundDimension == kTexEnvDimAny)
            m_BoundDimension = kTexEnvDim2D;
    }
    out.texture = m_EffectiveTexture;
    out.name = name;
    out.mipBias = m_MipBias;
    // For example, bound dimension 2 with generation mode 1 gives 0x12, and 0x112 once the
    // identity bit is added.
    out.flags = (std::uint32_t(m_BoundDimension) & 0xF) | ((std::uint32_t(m_TexGen) & 0xF) << 4);

    bool identity;
    // The caller's matrix name wins over the environment's own.
    FastPropertyName lookup = matrixName.IsValid() ? matrixName : m_MatrixName;
    if (lookup.IsValid())
    {
        int count = 0;
        PropertySource source;
        // The count is at most the 16 requested, so the copy fits the matrix.
        const float* values = ShaderPropertySheet::ResolveMatrix(sheet, lookup, 16, count, source);
        std::memcpy(out.matrix.m_Data, values, sizeof(float) * std::size_t(count));
        identity = false;
    }
    else
    {
        out.matrix = m_Matrix;
        identity = m_Identity;
    }
    if (m_UVScaleX != 1.0f || m_UVScaleY != 1.0f)
    {
        // Scales the x and y rows in all four columns, translation included: scale 0.5 and offset
        // 0.25 with a UV scale of 2 become 1 and 0.5.
        for (int column = 0; column < 4; ++column)
        {
            out.matrix[column * 4] *= m_UVScaleX;
            out.matrix[column * 4 + 1] *= m_UVScaleY;
        }
        identity = false;
    }
    if (identity)
        out.flags |= TexEnvData::kIdentityMatrixBit;
}

void TexEnv::SetTextureAndTexelSize(TexEnv& env, Texture* texture, Vector4f* out, int builtinVectorIndex)
{
    if (texture == nullptr)
    {
        env.SetTexture(0, 0, nullptr, nullptr);
        return;
    }
    env.SetTexture(TextureIDOf(*texture), DimensionOf(*texture), texture, nullptr);
    // These ones are what gets published when no hooks are installed; otherwise x and y come from
    // getTexelSize, z and w from the GL width and height.
    Vector4f texelSize(1.0f, 1.0f, 1.0f, 1.0f);
    if (const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks())
    {
        hooks->getTexelSize(*texture, &texelSize.x, &texelSize.y);
        texelSize.z = float(hooks->getGLWidth(*texture));
        texelSize.w = float(hooks->getGLHeight(*texture));
    }
    if (out != nullptr)
        *out = texelSize;
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (builtinVectorIndex >= 0 && builtinVectorIndex < kShaderVecCount && storage != nullptr)
        std::memcpy(storage->vectors[builtinVectorIndex], &texelSize.x, sizeof(float) * 4);
}

void GetTexEnvDimensionAndTexGen(const ShaderPropertySheet* sheet, int propertyId, int& boundDimension, int& texGen)
{
    const TexEnv* env = nullptr;
    // A built-in id is answered by the device storage alone; when that gives null, neither sheet
    // is tried.
    if (FastPropertyName::IsBuiltinID(propertyId))
        env = BuiltinTexEnvOf(propertyId);
    else if (propertyId != FastPropertyName::kNotInitialized)
    {
        FastPropertyName name;
        name.index = propertyId;
        if (sheet != nullptr)
            env = sheet->FindTexEnv(name);
        if (env == nullptr && GetGlobalProperties() != nullptr)
            env = GetGlobalProperties()->FindTexEnv(name);
    }
    boundDimension = env != nullptr ? env->GetBoundDimension() : -1;
    texGen = env != nullptr ? env->GetTexGen() : -1;
}
