#pragma once

#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Shaders/FastPropertyName.h"

typedef std::uint32_t TextureID;

// One property of a block: its shape and where its words start in the value array. An entry
// occupies rows x columns x count words.
struct PropertyBlockEntry
{
    std::int32_t name;
    std::uint8_t rows;
    std::uint8_t columns;
    // 0 for values; a texture's dimension for texture entries.
    std::uint8_t textureDimension;
    std::uint8_t unused;
    std::uint32_t count;
    std::uint32_t offset;
};
static_assert(sizeof(PropertyBlockEntry) == 16, "a block entry travels as a 16-byte record");

// Property values that override a material's for one draw. Stored flat, tagged with their shape,
// so that a block copies as two array copies.
class MaterialPropertyBlock
{
public:
    MaterialPropertyBlock() = default;
    // A block over storage that belongs to someone else (a command's payload); never freed here.
    MaterialPropertyBlock(PropertyBlockEntry* entries, std::size_t entryCount, std::uint32_t* values,
                          std::size_t valueCount);

    void AddProperty(FastPropertyName name, const std::uint32_t* words, int rows, int columns, int count);
    void AddFloat(FastPropertyName name, float value);
    void AddVector(FastPropertyName name, const Vector4f& value);
    void AddColor(FastPropertyName name, const ColorRGBA& value);
    void AddMatrix(FastPropertyName name, const Matrix4x4f& value);
    void AddTexture(FastPropertyName name, int dimension, TextureID texture);

    const float* GetFloat(FastPropertyName name) const;
    const Vector4f* GetVector(FastPropertyName name) const;
    const Matrix4x4f* GetMatrix(FastPropertyName name) const;
    bool GetColor(FastPropertyName name, ColorRGBA& out) const;
    TextureID GetTexture(FastPropertyName name) const;

    void SetTexture(FastPropertyName name, int dimension, TextureID texture);
    void SetVector(FastPropertyName name, const Vector4f& value);
    void SetFloatComponent(FastPropertyName name, float value, int columns, int component);
    void SetFloat(FastPropertyName name, float value) { SetFloatComponent(name, value, 1, 0); }
    void SetColorComponent(FastPropertyName name, float value, int columns, int component);

    // Replaces this block's entries and values by copies of other's.
    void CopyFrom(const MaterialPropertyBlock& other);
    void Clear();
    bool IsEmpty() const { return m_Entries.empty(); }

    const dynamic_array<PropertyBlockEntry>& GetEntries() const { return m_Entries; }
    const dynamic_array<std::uint32_t>& GetValues() const { return m_Values; }

private:
    const PropertyBlockEntry* Find(FastPropertyName name, int rows, int columns) const;
    const PropertyBlockEntry* FindFirst(FastPropertyName name) const;
    // Entry of the name for an overwrite, or null to append; reports a shape mismatch.
    PropertyBlockEntry* FindForOverwrite(FastPropertyName name, int rows, int columns, bool& mismatch);
    const float* FloatsAt(const PropertyBlockEntry& entry) const
    {
        return reinterpret_cast<const float*>(m_Values.data() + entry.offset);
    }

    // Both arrays live under the DynamicArray label (the default).
    dynamic_array<PropertyBlockEntry> m_Entries;
    dynamic_array<std::uint32_t> m_Values;
};
