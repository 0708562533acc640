#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"

class Texture;
class ShaderPropertySheet;
typedef std::uint32_t TextureID;

// Declared dimensions of a texture property.
enum TexEnvDimension : int
{
    kTexEnvDimNone = 0,
    kTexEnvDim1D = 1,
    kTexEnvDim2D = 2,
    kTexEnvDim3D = 3,
    kTexEnvDimCube = 4,
    kTexEnvDimAny = 5,
    kTexEnvDimCount = 6,
};
// "NONE", "1D", "2D", "3D", "cubemap", "any"; "unknown" outside 0..5.
const char* TexEnvDimensionName(int dimension);

// What a back end needs to bind one texture environment; 80 bytes, zero-filled first.
struct TexEnvData
{
    TextureID texture;
    std::int32_t name;
    float mipBias;
    // Bits 0-3 bound dimension, bits 4-7 texture-coordinate generation, bit 8 identity matrix.
    std::uint32_t flags;
    Matrix4x4f matrix;

    enum : std::uint32_t
    {
        kIdentityMatrixBit = 0x100,
    };
};
static_assert(sizeof(TexEnvData) == 80, "a texture binding travels as an 80-byte record");

// The runtime form of one texture property: the bound texture, its scale and offset (the texture
// matrix), the coordinate generation mode, the mip bias and the fallback texture name.
class TexEnv
{
public:
    TexEnv() = default;
    // From a parsed texture property: the default texture's name, the matrix property name
    // (empty for none), the declared dimension and the coordinate generation mode.
    TexEnv(const char* fallbackName, const char* matrixName, int dimension, int texGen);
    explicit TexEnv(int dimension);
    // Copies everything but the owner sheet and the st slot, and becomes a user of the same
    // texture.
    TexEnv(const TexEnv& other);
    TexEnv& operator=(const TexEnv& other);
    ~TexEnv();

    void ResetMatrix();
    void SetTexture(TextureID id, int dimension, Texture* texture, Vector4f* stSlot);
    void SetTextureID(TextureID id, float uvScaleX, float uvScaleY);
    void SetScale(float x, float y);
    void SetOffset(float x, float y);
    void SetScaleOffsetComponent(int index, float value);
    void SetMatrix(const Matrix4x4f& matrix);
    void SetMatrixName(FastPropertyName name);
    void SetTexGen(int mode) { m_TexGen = mode; }
    void SetMipBias(float bias);
    void SetUVScale(float x, float y);
    void PrepareData(int name, FastPropertyName matrixName, const ShaderPropertySheet* sheet, TexEnvData& out);

    // Binds a texture (or nothing) and publishes its texel size to out and, when builtinVectorIndex
    // is not -1, to that built-in vector of the current device.
    static void SetTextureAndTexelSize(TexEnv& env, Texture* texture, Vector4f* out, int builtinVectorIndex);

    // Kept up to date by the texture's list of users.
    void SetRegistration(Texture* texture, int index)
    {
        m_Texture = texture;
        m_UserIndex = index;
    }
    void SetOwner(ShaderPropertySheet* owner) { m_Owner = owner; }
    void SetStSlot(Vector4f* slot) { m_StSlot = slot; }
    void SetDimensions(int bound, int declared)
    {
        m_BoundDimension = bound;
        m_DeclaredDimension = declared;
    }

    int GetBoundDimension() const { return m_BoundDimension; }
    int GetDeclaredDimension() const { return m_DeclaredDimension; }
    TextureID GetAssignedTexture() const { return m_AssignedTexture; }
    TextureID GetEffectiveTexture() const { return m_EffectiveTexture; }
    Texture* GetTexture() const { return m_Texture; }
    int GetUserIndex() const { return m_UserIndex; }
    ShaderPropertySheet* GetOwner() const { return m_Owner; }
    Vector4f* GetStSlot() const { return m_StSlot; }
    float GetUVScaleX() const { return m_UVScaleX; }
    float GetUVScaleY() const { return m_UVScaleY; }
    float GetMipBias() const { return m_MipBias; }
    const Matrix4x4f& GetMatrix() const { return m_Matrix; }
    FastPropertyName GetMatrixName() const { return m_MatrixName; }
    float GetScaleX() const { return m_ScaleX; }
    float GetScaleY() const { return m_ScaleY; }
    float GetOffsetX() const { return m_OffsetX; }
    float GetOffsetY() const { return m_OffsetY; }
    bool IsIdentity() const { return m_Identity; }
    int GetTexGen() const { return m_TexGen; }
    FastPropertyName GetFallbackName() const { return m_FallbackName; }

private:
    void Unregister();
    void RegisterWith(Texture* texture);
    void WriteScaleOffsetIntoMatrix();
    void MarkOwnerChanged();

    int m_BoundDimension = 0;
    int m_DeclaredDimension = kTexEnvDimAny;
    TextureID m_AssignedTexture = 0;
    TextureID m_EffectiveTexture = 0;
    Texture* m_Texture = nullptr;
    int m_UserIndex = -1;
    ShaderPropertySheet* m_Owner = nullptr;
    Vector4f* m_StSlot = nullptr;
    float m_UVScaleX = 1.0f;
    float m_UVScaleY = 1.0f;
    float m_MipBias = 0.0f;
    Matrix4x4f m_Matrix = IdentityMatrix();
    FastPropertyName m_MatrixName;
    float m_ScaleX = 1.0f;
    float m_ScaleY = 1.0f;
    float m_OffsetX = 0.0f;
    float m_OffsetY = 0.0f;
    bool m_Identity = true;
    int m_TexGen = 0;
    FastPropertyName m_FallbackName;

    static Matrix4x4f IdentityMatrix()
    {
        Matrix4x4f m;
        m.SetIdentity();
        return m;
    }
};

// The environment's bound dimension and generation mode for a property id: a built-in texture
// environment id is answered by the device, others by the sheet, then the global sheet; both
// outputs are -1 when none holds the id.
void GetTexEnvDimensionAndTexGen(const ShaderPropertySheet* sheet, int propertyId, int& boundDimension, int& texGen);
