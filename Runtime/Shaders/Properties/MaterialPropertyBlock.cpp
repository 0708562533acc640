/*
 * Stores shader property values as 32-bit words in one flat array, with a second array of
 * descriptors that give each property's name, shape and offset into the words. The Add methods
 * append without looking for the name, while the Set methods go through FindForOverwrite to
 * replace a value of the same shape or add a missing one. Lookups scan from the front, so the
 * earliest match wins. Colours are converted to the active colour space when added and converted
 * back by GetColor.
 */
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

static const char kShapeMismatchMessage[] = "The material property is different from already stored property.";

// The offsets in the given entries must count words from the start of the given values, since
// lookups index the value array with them.
MaterialPropertyBlock::MaterialPropertyBlock(PropertyBlockEntry* entries, std::size_t entryCount,
                                             std::uint32_t* values, std::size_t valueCount)
{
    m_Entries.assign_external(entries, entryCount);
    m_Values.assign_external(values, valueCount);
}

// The caller's words must number rows * columns * count and must not lie in this block's own value
// array, which the resize may move. Adding a 4x4 matrix after a single vector gives offset 4 and
// 16 new words.
void MaterialPropertyBlock::AddProperty(FastPropertyName name, const std::uint32_t* words, int rows, int columns,
                                        int count)
{
    PropertyBlockEntry entry{};
    entry.name = name.index;
    entry.rows = std::uint8_t(rows);
    entry.columns = std::uint8_t(columns);
    entry.count = std::uint32_t(count);
    // Taken before the resize, while the size is still the index of the first new word.
    entry.offset = std::uint32_t(m_Values.size());
    std::size_t wordCount = std::size_t(rows) * std::size_t(columns) * std::size_t(count);
    m_Values.resize(m_Values.size() + wordCount);
    // An empty property still gets a descriptor, but the copy is skipped because memcpy must not
    // be given null pointers even for zero bytes.
    if (wordCount != 0)
        std::memcpy(m_Values.data() + entry.offset, words, wordCount * sizeof(std::uint32_t));
    // Descriptors grow by doubling, starting at one.
    if (m_Entries.size() == m_Entries.capacity())
        m_Entries.reserve(m_Entries.empty() ? 1 : m_Entries.size() * 2);
    m_Entries.push_back(entry);
}

void MaterialPropertyBlock::AddFloat(FastPropertyName name, float value)
{
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    AddProperty(name, &word, 1, 1, 1);
}

void MaterialPropertyBlock::AddVector(FastPropertyName name, const Vector4f& value)
{
    std::uint32_t words[4];
    std::memcpy(words, &value.x, sizeof(words));
    AddProperty(name, words, 1, 4, 1);
}

// The result is stored as a plain 1x4 vector, so GetVector returns the converted components and
// only GetColor undoes the conversion.
void MaterialPropertyBlock::AddColor(FastPropertyName name, const ColorRGBA& value)
{
    ColorRGBA converted = ColorToActiveSpace(value);
    AddVector(name, Vector4f(converted.r, converted.g, converted.b, converted.a));
}

void MaterialPropertyBlock::AddMatrix(FastPropertyName name, const Matrix4x4f& value)
{
    std::uint32_t words[16];
    std::memcpy(words, value.GetPtr(), sizeof(words));
    AddProperty(name, words, 4, 4, 1);
}

void MaterialPropertyBlock::AddTexture(FastPropertyName name, int dimension, TextureID texture)
{
    AddProperty(name, &texture, 1, 1, 1);
    // AddProperty leaves the dimension at 0, which marks an entry that is not a texture;
    // GetTexture skips such entries.
    m_Entries.back().textureDimension = std::uint8_t(dimension);
}

// Matches the exact shape but not the count, so an array is found as well as a single value.
const PropertyBlockEntry* MaterialPropertyBlock::Find(FastPropertyName name, int rows, int columns) const
{
    for (const PropertyBlockEntry& entry : m_Entries)
        if (entry.name == name.index && entry.rows == rows && entry.columns == columns)
            return &entry;
    return nullptr;
}

const PropertyBlockEntry* MaterialPropertyBlock::FindFirst(FastPropertyName name) const
{
    for (const PropertyBlockEntry& entry : m_Entries)
        if (entry.name == name.index)
            return &entry;
    return nullptr;
}

const float* MaterialPropertyBlock::GetFloat(FastPropertyName name) const
{
    const PropertyBlockEntry* entry = Find(name, 1, 1);
    return entry != nullptr ? FloatsAt(*entry) : nullptr;
}

const Vector4f* MaterialPropertyBlock::GetVector(FastPropertyName name) const
{
    const PropertyBlockEntry* entry = Find(name, 1, 4);
    return entry != nullptr ? reinterpret_cast<const Vector4f*>(FloatsAt(*entry)) : nullptr;
}

const Matrix4x4f* MaterialPropertyBlock::GetMatrix(FastPropertyName name) const
{
    const PropertyBlockEntry* entry = Find(name, 4, 4);
    return entry != nullptr ? reinterpret_cast<const Matrix4x4f*>(FloatsAt(*entry)) : nullptr;
}

// On failure the output is left as it was.
bool MaterialPropertyBlock::GetColor(FastPropertyName name, ColorRGBA& out) const
{
    const Vector4f* value = GetVector(name);
    if (value == nullptr)
        return false;
    out = ColorFromActiveSpace(ColorRGBA(value->x, value->y, value->z, value->w));
    return true;
}

// A result of 0 means either that no texture entry has the name or that the stored ID is 0.
TextureID MaterialPropertyBlock::GetTexture(FastPropertyName name) const
{
    for (const PropertyBlockEntry& entry : m_Entries)
        if (entry.name == name.index && entry.textureDimension != 0)
            return m_Values[entry.offset];
    return 0;
}

// Null has two meanings, told apart by the flag: with mismatch false the name is absent and the
// caller adds it; with mismatch true the error has been reported and the caller must leave the
// block alone. A stored 1x4 vector asked for as 1x1 is a mismatch, and so is an array.
PropertyBlockEntry* MaterialPropertyBlock::FindForOverwrite(FastPropertyName name, int rows, int columns,
                                                            bool& mismatch)
{
    mismatch = false;
    const PropertyBlockEntry* found = FindFirst(name);
    if (found == nullptr)
        return nullptr;
    if (found->rows != rows || found->columns != columns || found->count != 1)
    {
        ErrorString(kShapeMismatchMessage);
        mismatch = true;
        return nullptr;
    }
    // Turns the const result of FindFirst into a writable pointer by its index.
    return m_Entries.data() + (found - m_Entries.data());
}

void MaterialPropertyBlock::SetTexture(FastPropertyName name, int dimension, TextureID texture)
{
    bool mismatch;
    PropertyBlockEntry* entry = FindForOverwrite(name, 1, 1, mismatch);
    if (mismatch)
        return;
    if (entry == nullptr)
    {
        AddTexture(name, dimension, texture);
        return;
    }
    m_Values[entry->offset] = texture;
    entry->textureDimension = std::uint8_t(dimension);
}

void MaterialPropertyBlock::SetVector(FastPropertyName name, const Vector4f& value)
{
    bool mismatch;
    PropertyBlockEntry* entry = FindForOverwrite(name, 1, 4, mismatch);
    if (mismatch)
        return;
    if (entry == nullptr)
    {
        AddVector(name, value);
        return;
    }
    std::memcpy(m_Values.data() + entry->offset, &value.x, sizeof(float) * 4);
}

// Changes one component and keeps the others. The range check comes first, so a bad index neither
// reports an error nor reaches the four-word buffer below.
void MaterialPropertyBlock::SetFloatComponent(FastPropertyName name, float value, int columns, int component)
{
    if (columns < 1 || columns > 4 || component < 0 || component >= columns)
        return;
    bool mismatch;
    PropertyBlockEntry* entry = FindForOverwrite(name, 1, columns, mismatch);
    if (mismatch)
        return;
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof(word));
    if (entry != nullptr)
    {
        m_Values[entry->offset + std::uint32_t(component)] = word;
        return;
    }
    // A missing property starts with its other components at zero: component 2 of 4 is stored as
    // 0, 0, value, 0.
    std::uint32_t words[4] = {};
    words[component] = word;
    AddProperty(name, words, 1, columns, 1);
}

void MaterialPropertyBlock::SetColorComponent(FastPropertyName name, float value, int columns, int component)
{
    // Component 3 is alpha, which is stored unconverted.
    if (component < 3 && IsActiveColorSpaceLinear())
        value = GammaToLinearSpace(value);
    SetFloatComponent(name, value, columns, component);
}

void MaterialPropertyBlock::CopyFrom(const MaterialPropertyBlock& other)
{
    if (this == &other)
        return;
    // Offsets are relative to the value array, so copying both arrays whole keeps them valid.
    m_Entries.assign(other.m_Entries.begin(), other.m_Entries.end());
    m_Values.assign(other.m_Values.begin(), other.m_Values.end());
}

void MaterialPropertyBlock::Clear()
{
    m_Entries.clear();
    m_Values.clear();
}
