#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

class Material;

// A texture property's environment and the two vectors kept in step with it (the property's
// name followed by "_ST" and by "_TexelSize"). The vector pointers point at values stored in a
// sheet's vector map or in the device's built-in vectors.
struct TexEnvSlots
{
    TexEnv* texEnv = nullptr;
    Vector4f* st = nullptr;
    Vector4f* texelSize = nullptr;
};

// Where a resolved property value came from.
enum PropertySource : int
{
    kPropertySourceSheet = 0,
    kPropertySourceGlobal = 1,
    kPropertySourceBuiltin = 2,
    kPropertySourceNoProperty = 3,
    kPropertySourceMissing = 4,
};

// Property values by name: floats, vectors (colours too), float arrays (matrices), texture
// environments and compute-buffer handles. Reference counted; the holder whose Release brings
// the count to zero deletes the sheet. Maps are node based: the slot pointers into the vector map
// stay valid because entries are only ever added or overwritten.
class ShaderPropertySheet
{
public:
    struct ArrayRange
    {
        std::uint32_t first;
        std::uint32_t count;
    };

    ShaderPropertySheet();
    ShaderPropertySheet(const ShaderPropertySheet& other);
    ShaderPropertySheet& operator=(const ShaderPropertySheet&) = delete;
    virtual ~ShaderPropertySheet();

    void AddRef() { m_RefCount.fetch_add(1); }
    void Release();
    int GetRefCount() const { return m_RefCount.load(); }

    void SetOwner(Material* owner) { m_Owner = owner; }
    Material* GetOwner() const { return m_Owner; }

    void SetFloat(FastPropertyName name, float value);
    bool SetVector(FastPropertyName name, const Vector4f& value);
    bool SetVectorValues(FastPropertyName name, float x, float y, float z, float w);
    void SetVectorComponent(FastPropertyName name, int index, float value);
    void SetArray(FastPropertyName name, int count, const float* values);
    bool SetBuffer(FastPropertyName name, std::uint32_t handle);
    void AddColorProperty(FastPropertyName name) { m_ColorProperties.insert(name); }
    bool IsColorProperty(FastPropertyName name) const { return m_ColorProperties.count(name) != 0; }

    bool HasProperty(FastPropertyName name) const;
    float GetFloat(FastPropertyName name) const;
    Vector4f GetVector(FastPropertyName name) const;
    std::uint32_t GetBuffer(FastPropertyName name) const;
    const float* GetArray(FastPropertyName name, int& outCount) const;

    TexEnv* FindTexEnv(FastPropertyName name) const;
    const TexEnvSlots* FindTexEnvSlots(FastPropertyName name) const;
    TexEnvSlots* FindTexEnvSlots(FastPropertyName name);
    bool HasTexEnv(FastPropertyName name) const { return m_TexEnvs.count(name) != 0; }
    TexEnvSlots& GetOrCreateTexEnv(FastPropertyName name);
    void CreateTexEnvVectors(FastPropertyName name, TexEnvSlots& slots);
    // Takes ownership of slots.texEnv; copies the two vectors of from (when given) into the new ones.
    void AddTexEnv(FastPropertyName name, TexEnvSlots& slots, const TexEnvSlots* from);

    TexEnv* SetTexture(FastPropertyName name, Texture* texture);
    void SetTextureWithSize(FastPropertyName name, TextureID id, int width, int height, float texelSizeX,
                            float texelSizeY, float uvScaleX, float uvScaleY);
    void SetTextureScaleOffset(FastPropertyName name, Texture* texture, float scaleX, float scaleY, float offsetX,
                               float offsetY);
    void SetTextureOffset(FastPropertyName name, float x, float y);
    void SetTextureScale(FastPropertyName name, float x, float y);
    void SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value);

    void Lerp(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t);
    std::size_t GetMemorySize() const;

    const std::map<FastPropertyName, float>& GetFloats() const { return m_Floats; }
    const std::map<FastPropertyName, Vector4f>& GetVectors() const { return m_Vectors; }
    const std::map<FastPropertyName, ArrayRange>& GetArrays() const { return m_Arrays; }
    const dynamic_array<float>& GetValueBuffer() const { return m_Values; }
    const std::map<FastPropertyName, TexEnvSlots>& GetTexEnvs() const { return m_TexEnvs; }
    const std::map<FastPropertyName, std::uint32_t>& GetBuffers() const { return m_Buffers; }

    // Resolution by property id: built-in ids from the current device's built-in values, others
    // from the sheet handed in (may be null), then the global sheet, then a default.
    static const float* ResolveFloat(const ShaderPropertySheet* sheet, FastPropertyName name, PropertySource& source);
    static const Vector4f* ResolveVector(const ShaderPropertySheet* sheet, FastPropertyName name,
                                         PropertySource& source);
    // wantedCount at most 16; outCount is the smaller of the stored and the wanted count.
    static const float* ResolveMatrix(const ShaderPropertySheet* sheet, FastPropertyName name, int wantedCount,
                                      int& outCount, PropertySource& source);
    static std::uint32_t ResolveBuffer(const ShaderPropertySheet* sheet, FastPropertyName name,
                                       PropertySource& source);
    static TexEnv* ResolveTexEnv(const ShaderPropertySheet* sheet, FastPropertyName name, int dimension,
                                 PropertySource& source);

private:
    // The vector named `name` + suffix: a built-in vector of the device, or a sheet vector made
    // with defaultValue unless present.
    Vector4f* CreateSuffixVector(FastPropertyName name, const char* suffix, const Vector4f& defaultValue);
    void WriteSt(const TexEnvSlots& slots);
    void ReportDimensionMismatch(FastPropertyName name, const TexEnv& env, int textureDimension) const;
    // Packs the array values to the front of the buffer in their order, dropping abandoned floats.
    void CompactArrayValues();

    std::atomic<int> m_RefCount{1};
    std::map<FastPropertyName, float> m_Floats;
    std::map<FastPropertyName, Vector4f> m_Vectors;
    std::map<FastPropertyName, ArrayRange> m_Arrays;
    dynamic_array<float> m_Values;
    // Floats of m_Values that belong to an entry (the sum of the entries' counts).
    std::size_t m_LiveArrayFloats = 0;
    std::map<FastPropertyName, TexEnvSlots> m_TexEnvs;
    std::set<FastPropertyName> m_ColorProperties;
    std::map<FastPropertyName, std::uint32_t> m_Buffers;
    Material* m_Owner = nullptr;
};

// The global sheet and the six shared default environments (one per dimension 0-5) live from
// CreateGlobalProperties to DestroyGlobalProperties; GetGlobalProperties is null outside.
void CreateGlobalProperties();
void DestroyGlobalProperties();
ShaderPropertySheet* GetGlobalProperties();
TexEnv* GetSharedDefaultTexEnv(int dimension);
