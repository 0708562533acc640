/*
 * Stores shader property values by name and resolves names to values for reading. Setters fill one
 * map per kind of value; array floats share a single buffer, and a texture entry pairs an owned
 * TexEnv with pointers to two vectors, one for scale and offset and one for texel size, which the
 * texture setters keep in step. The static Resolve functions look in the given sheet, then the
 * global sheet, then fall back to a default, while built-in vectors, matrices and textures come
 * from the device storage. CreateGlobalProperties has to run before the global sheet and the
 * default texture environments can be found.
 */
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Shaders/Properties/HeldPropertyReports.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

namespace
{
// Set by CreateGlobalProperties and cleared by DestroyGlobalProperties. While it is null, lookups
// skip the global step.
ShaderPropertySheet* sGlobalProperties = nullptr;
TexEnv* sSharedDefaultTexEnvs[kTexEnvDimCount] = {};

// A value of the sheet first, else of the global sheet; null when neither holds it.
template <typename Map>
const typename Map::mapped_type* FindInSheetOrGlobal(const ShaderPropertySheet* sheet,
                                                     Map ShaderPropertySheet::*values, FastPropertyName name,
                                                     PropertySource& source)
{
    // The order of this array is the priority: the caller's sheet at index 0 hides a global value
    // of the same name.
    const ShaderPropertySheet* sheets[2] = {sheet, sGlobalProperties};
    for (int i = 0; i < 2; ++i)
    {
        if (sheets[i] == nullptr)
            continue;
        auto it = (sheets[i]->*values).find(name);
        if (it != (sheets[i]->*values).end())
        {
            source = i == 0 ? kPropertySourceSheet : kPropertySourceGlobal;
            return &it->second;
        }
    }
    source = kPropertySourceMissing;
    return nullptr;
}

// Scale x, scale y, offset x, offset y: unit scale and no offset.
const Vector4f kDefaultSt(1.0f, 1.0f, 0.0f, 0.0f);
// x and y hold the texel size, z and w the width and height, in the order GetTextureFacts fills
// them.
const Vector4f kDefaultTexelSize(1.0f, 1.0f, 1.0f, 1.0f);

// Built-in values are read only through a built-in id of the right kind whose index lies in its
// table; any other built-in id counts as missing.
const float* BuiltinVector(FastPropertyName name)
{
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (storage == nullptr || !name.IsBuiltinVector() || name.BuiltinIndex() >= kShaderVecCount)
        return nullptr;
    return storage->vectors[name.BuiltinIndex()];
}

const Matrix4x4f* BuiltinMatrix(FastPropertyName name)
{
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (storage == nullptr || !name.IsBuiltinMatrix() || name.BuiltinIndex() >= kShaderMatCount)
        return nullptr;
    return &storage->matrices[name.BuiltinIndex()];
}

TexEnv* BuiltinTexEnv(FastPropertyName name)
{
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (storage == nullptr || !name.IsBuiltinTexEnv() || name.BuiltinIndex() >= kShaderTexEnvCount)
        return nullptr;
    return &storage->texEnvs[name.BuiltinIndex()];
}

const Matrix4x4f& IdentityMatrix()
{
    // Built on the first call and then shared, so the pointers that ResolveMatrix hands out do not
    // depend on any sheet.
    static const Matrix4x4f identity = [] {
        Matrix4x4f m;
        m.SetIdentity();
        return m;
    }();
    return identity;
}

// ResolveFloat and ResolveVector return the addresses of these two when a value is missing, so
// their callers get a readable pointer instead of null.
const Vector4f kZeroVector;
const float kZeroFloat = 0.0f;

// An environment that exists but has no texture assigned does not qualify, so ResolveTexEnv moves
// on to its next candidate. kTexEnvDimAny accepts whatever dimension is bound.
bool Qualifies(const TexEnv* env, int dimension)
{
    return env != nullptr && env->GetAssignedTexture() != 0 &&
           (env->GetBoundDimension() == dimension || dimension == kTexEnvDimAny);
}

void GetTextureFacts(Texture* texture, TextureID& id, int& dimension, Vector4f& texelSize)
{
    // The outputs get their neutral values first, so the early return below still leaves all three
    // set.
    id = 0;
    dimension = 0;
    texelSize = kDefaultTexelSize;
    const TexEnvTextureHooks* hooks = GetTexEnvTextureHooks();
    if (texture == nullptr || hooks == nullptr)
        return;
    id = hooks->getTextureID(*texture);
    dimension = hooks->getDimension(*texture);
    hooks->getTexelSize(*texture, &texelSize.x, &texelSize.y);
    texelSize.z = float(hooks->getGLWidth(*texture));
    texelSize.w = float(hooks->getGLHeight(*texture));
}
} // namespace

ShaderPropertySheet::ShaderPropertySheet() = default;

// The reference count is not taken over, since holders of the other sheet hold no reference to
// this one.
ShaderPropertySheet::ShaderPropertySheet(const ShaderPropertySheet& other)
    : m_Floats(other.m_Floats), m_Vectors(other.m_Vectors), m_Arrays(other.m_Arrays), m_Values(other.m_Values),
      m_LiveArrayFloats(other.m_LiveArrayFloats), m_ColorProperties(other.m_ColorProperties), m_Buffers(other.m_Buffers)
{
    // The slots cannot be copied as they are, because their vector pointers may lead into the
    // other sheet's m_Vectors. Each environment is cloned, and AddTexEnv finds the vectors already
    // copied into this sheet and points the new slots at them.
    for (const auto& [name, source] : other.m_TexEnvs)
    {
        TexEnvSlots slots;
        slots.texEnv = new TexEnv(*source.texEnv);
        AddTexEnv(name, slots, &source);
    }
}

ShaderPropertySheet::~ShaderPropertySheet()
{
    // Only the environments are owned. The st and texelSize pointers lead into m_Vectors or the
    // built-in storage and must not be freed here.
    for (auto& entry : m_TexEnvs)
        delete entry.second.texEnv;
}

void ShaderPropertySheet::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means the last holder has let go. A
    // caller must not touch the sheet after giving up its reference.
    if (m_RefCount.fetch_sub(1) == 1)
        delete this;
}

void ShaderPropertySheet::SetFloat(FastPropertyName name, float value)
{
    m_Floats[name] = value;
}

// Returns true when the name is new to the sheet, not when the value changed. Overwriting assigns
// in place, so a texture entry whose st or texelSize points at this vector sees the new value.
bool ShaderPropertySheet::SetVector(FastPropertyName name, const Vector4f& value)
{
    auto [it, inserted] = m_Vectors.insert_or_assign(name, value);
    (void)it;
    return inserted;
}

bool ShaderPropertySheet::SetVectorValues(FastPropertyName name, float x, float y, float z, float w)
{
    return SetVector(name, Vector4f(x, y, z, w));
}

void ShaderPropertySheet::SetVectorComponent(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    m_Vectors[name][index] = value;
}

void ShaderPropertySheet::SetArray(FastPropertyName name, int count, const float* values)
{
    if (count < 0)
        return;
    auto it = m_Arrays.find(name);
    const std::size_t previousCount = it != m_Arrays.end() ? it->second.count : 0;
    // Only growth past the current count moves an array; otherwise it is overwritten where it is.
    // A shrink lowers the count and the old length is not remembered, so growing back moves the
    // array too.
    const bool moves = it != m_Arrays.end() && std::uint32_t(count) > it->second.count;
    if (it == m_Arrays.end() || moves)
    {
        // A grown entry moves to the end; its old floats stay in the buffer unused until enough
        // of them pile up to be worth a compaction.
        ArrayRange range{std::uint32_t(m_Values.size()), std::uint32_t(count)};
        m_Values.resize(m_Values.size() + std::size_t(count));
        it = m_Arrays.insert_or_assign(name, range).first;
    }
    it->second.count = std::uint32_t(count);
    // With a single array, going from 4 to 8 floats leaves a buffer of 12 with 8 live, and 4
    // unused is not over half. At 12 floats, 12 unused of 24 is still not over half. At 16, 24
    // unused of 40 is, and compaction brings the buffer down to 16.
    m_LiveArrayFloats = m_LiveArrayFloats - previousCount + std::size_t(count);
    for (int i = 0; i < count; ++i)
        m_Values[it->second.first + std::uint32_t(i)] = values[i];
    // Script calls that grow an array every frame would otherwise grow the buffer without bound.
    if (moves && m_Values.size() - m_LiveArrayFloats > m_Values.size() / 2)
        CompactArrayValues();
}

// Changes where entries start and shrinks the buffer, so pointers obtained from GetArray before
// this are no longer valid.
void ShaderPropertySheet::CompactArrayValues()
{
    std::vector<std::pair<std::uint32_t, ArrayRange*>> byPlace;
    byPlace.reserve(m_Arrays.size());
    for (auto& entry : m_Arrays)
        byPlace.emplace_back(entry.second.first, &entry.second);
    // The map is ordered by name, not by place. Without the sort, a move could overwrite the
    // floats of an entry that has not been moved yet.
    std::sort(byPlace.begin(), byPlace.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // In place and front to back: each entry moves towards the start only.
    std::uint32_t next = 0;
    for (auto& [first, range] : byPlace)
    {
        // Source and target may overlap: 6 floats going from 2 to 0 share 4 places, hence memmove.
        // The pair keeps its own copy of the old start, so range->first can be changed right
        // after.
        std::memmove(m_Values.data() + next, m_Values.data() + first, sizeof(float) * range->count);
        range->first = next;
        next += range->count;
    }
    m_Values.resize(next);
}

bool ShaderPropertySheet::SetBuffer(FastPropertyName name, std::uint32_t handle)
{
    return m_Buffers.insert_or_assign(name, handle).second;
}

// Looks at this sheet alone, not at the global sheet or built-in values. A texture entry counts
// even when it has no texture, such as one made by SetTextureScale, and so does an array of count
// 0.
bool ShaderPropertySheet::HasProperty(FastPropertyName name) const
{
    return m_Floats.count(name) != 0 || m_Vectors.count(name) != 0 || m_Arrays.count(name) != 0 ||
           m_TexEnvs.count(name) != 0 || m_Buffers.count(name) != 0;
}

float ShaderPropertySheet::GetFloat(FastPropertyName name) const
{
    auto it = m_Floats.find(name);
    return it != m_Floats.end() ? it->second : 0.0f;
}

Vector4f ShaderPropertySheet::GetVector(FastPropertyName name) const
{
    auto it = m_Vectors.find(name);
    return it != m_Vectors.end() ? it->second : Vector4f();
}

// A missing name and a stored 0 look the same to the caller, and ResolveBuffer treats both as
// absent.
std::uint32_t ShaderPropertySheet::GetBuffer(FastPropertyName name) const
{
    auto it = m_Buffers.find(name);
    return it != m_Buffers.end() ? it->second : 0;
}

// The pointer leads into the buffer shared by all arrays of the sheet, so use it before the next
// SetArray, which may resize or compact that buffer.
const float* ShaderPropertySheet::GetArray(FastPropertyName name, int& outCount) const
{
    auto it = m_Arrays.find(name);
    if (it == m_Arrays.end())
    {
        outCount = 0;
        return nullptr;
    }
    outCount = int(it->second.count);
    return m_Values.data() + it->second.first;
}

TexEnv* ShaderPropertySheet::FindTexEnv(FastPropertyName name) const
{
    auto it = m_TexEnvs.find(name);
    return it != m_TexEnvs.end() ? it->second.texEnv : nullptr;
}

const TexEnvSlots* ShaderPropertySheet::FindTexEnvSlots(FastPropertyName name) const
{
    auto it = m_TexEnvs.find(name);
    return it != m_TexEnvs.end() ? &it->second : nullptr;
}

TexEnvSlots* ShaderPropertySheet::FindTexEnvSlots(FastPropertyName name)
{
    auto it = m_TexEnvs.find(name);
    return it != m_TexEnvs.end() ? &it->second : nullptr;
}

// The returned reference leads into m_TexEnvs, so changes made through it are kept. The sheet owns
// the new environment and deletes it in its destructor.
TexEnvSlots& ShaderPropertySheet::GetOrCreateTexEnv(FastPropertyName name)
{
    auto it = m_TexEnvs.find(name);
    if (it != m_TexEnvs.end())
        return it->second;
    TexEnvSlots slots;
    slots.texEnv = new TexEnv();
    slots.texEnv->SetOwner(this);
    CreateTexEnvVectors(name, slots);
    return m_TexEnvs.emplace(name, slots).first->second;
}

// For the name _MainTex and the suffix _ST this yields the vector _MainTex_ST. If that is a
// built-in vector, the pointer leads into the device storage and the default is not written.
// Otherwise emplace keeps a value already set under that name and uses the default only for a new
// one. The pointers stay in the slots, so m_Vectors has to keep its elements in place as it grows.
Vector4f* ShaderPropertySheet::CreateSuffixVector(FastPropertyName name, const char* suffix,
                                                  const Vector4f& defaultValue)
{
    std::string text = std::string(name.GetName()) + suffix;
    int builtinIndex = -1;
    const BuiltinPropertyStorage* storage = GetBuiltinPropertyStorage();
    if (storage != nullptr && FindBuiltinVectorParam(text.c_str(), &builtinIndex))
        return reinterpret_cast<Vector4f*>(storage->vectors[builtinIndex]);
    FastPropertyName vectorName(text.c_str());
    return &m_Vectors.emplace(vectorName, defaultValue).first->second;
}

void ShaderPropertySheet::CreateTexEnvVectors(FastPropertyName name, TexEnvSlots& slots)
{
    // Pointers that are already set are kept, so the setters can call this again on an existing
    // entry without changing it.
    if (slots.st == nullptr)
        slots.st = CreateSuffixVector(name, "_ST", kDefaultSt);
    if (slots.texelSize == nullptr)
        slots.texelSize = CreateSuffixVector(name, "_TexelSize", kDefaultTexelSize);
}

// Takes ownership of slots.texEnv. The caller's slots are filled in as well, since they are passed
// by reference.
void ShaderPropertySheet::AddTexEnv(FastPropertyName name, TexEnvSlots& slots, const TexEnvSlots* from)
{
    if (slots.texEnv != nullptr)
        slots.texEnv->SetOwner(this);
    CreateTexEnvVectors(name, slots);
    if (from != nullptr)
    {
        // The values are copied rather than the pointers, so that changing one sheet's vector
        // leaves the other sheet's alone.
        if (from->st != nullptr)
            *slots.st = *from->st;
        if (from->texelSize != nullptr)
            *slots.texelSize = *from->texelSize;
    }
    auto it = m_TexEnvs.find(name);
    if (it != m_TexEnvs.end())
    {
        // Adding the environment that is already stored must not delete it, because the new slots
        // still point at it.
        if (it->second.texEnv != slots.texEnv)
            delete it->second.texEnv;
        it->second = slots;
    }
    else
        m_TexEnvs.emplace(name, slots);
}

// The scale is multiplied by the UV scale and the offset is not: scale 2 with UV scale 0.75 writes
// 1.5. Both texEnv and st must be set.
void ShaderPropertySheet::WriteSt(const TexEnvSlots& slots)
{
    const TexEnv& env = *slots.texEnv;
    *slots.st = Vector4f(env.GetScaleX() * env.GetUVScaleX(), env.GetScaleY() * env.GetUVScaleY(), env.GetOffsetX(),
                         env.GetOffsetY());
}

// Only reports. SetTexture and SetTextureScaleOffset call it after assigning the texture, and the
// assignment stands. A name too long for the buffer is cut by snprintf.
void ShaderPropertySheet::ReportDimensionMismatch(FastPropertyName name, const TexEnv& env,
                                                  int textureDimension) const
{
    int declared = env.GetDeclaredDimension();
    if (declared == kTexEnvDimAny || declared == textureDimension)
        return;
    char message[512];
    std::snprintf(message, sizeof(message),
                  "Error assigning %s texture to %s texture property '%s': Dimensions must match",
                  TexEnvDimensionName(textureDimension), TexEnvDimensionName(declared), name.GetName());
    ReportPropertyError(message);
}

// A null texture assigns id 0, dimension 0 and the default texel size and reports no mismatch. The
// entry itself stays in the sheet.
TexEnv* ShaderPropertySheet::SetTexture(FastPropertyName name, Texture* texture)
{
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    CreateTexEnvVectors(name, slots);
    TextureID id;
    int dimension;
    Vector4f texelSize;
    GetTextureFacts(texture, id, dimension, texelSize);
    slots.texEnv->SetTexture(id, dimension, texture, slots.st);
    *slots.texelSize = texelSize;
    if (texture != nullptr)
        ReportDimensionMismatch(name, *slots.texEnv, dimension);
    // Comes after the assignment, so that st is computed from the environment's new state.
    WriteSt(slots);
    return slots.texEnv;
}

void ShaderPropertySheet::SetTextureWithSize(FastPropertyName name, TextureID id, int width, int height,
                                             float texelSizeX, float texelSizeY, float uvScaleX, float uvScaleY)
{
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    CreateTexEnvVectors(name, slots);
    // Here the texture is known by its id alone, with no Texture object to ask, so the caller
    // supplies the size and UV scale. With id 0 those arguments are ignored and the default texel
    // size is written.
    if (id != 0)
    {
        slots.texEnv->SetTexture(id, kTexEnvDim2D, nullptr, slots.st);
        // Has to come before WriteSt, which multiplies the scale by this value.
        slots.texEnv->SetUVScale(uvScaleX, uvScaleY);
        *slots.texelSize = Vector4f(texelSizeX, texelSizeY, float(width), float(height));
    }
    else
    {
        slots.texEnv->SetTexture(0, 0, nullptr, slots.st);
        *slots.texelSize = kDefaultTexelSize;
    }
    WriteSt(slots);
}

void ShaderPropertySheet::SetTextureScaleOffset(FastPropertyName name, Texture* texture, float scaleX, float scaleY,
                                                float offsetX, float offsetY)
{
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    CreateTexEnvVectors(name, slots);
    TextureID id;
    int dimension;
    Vector4f texelSize;
    GetTextureFacts(texture, id, dimension, texelSize);
    slots.texEnv->SetTexture(id, dimension, texture, slots.st);
    // Offset and scale go into the environment before WriteSt reads them back to build st.
    slots.texEnv->SetOffset(offsetX, offsetY);
    slots.texEnv->SetScale(scaleX, scaleY);
    WriteSt(slots);
    *slots.texelSize = texelSize;
    if (texture != nullptr)
        ReportDimensionMismatch(name, *slots.texEnv, dimension);
}

void ShaderPropertySheet::SetTextureOffset(FastPropertyName name, float x, float y)
{
    // Creates the entry when it is missing, so an offset can be set before any texture.
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    slots.texEnv->SetOffset(x, y);
    if (slots.st != nullptr)
    {
        slots.st->z = x;
        slots.st->w = y;
    }
}

void ShaderPropertySheet::SetTextureScale(FastPropertyName name, float x, float y)
{
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    slots.texEnv->SetScale(x, y);
    if (slots.st != nullptr)
    {
        // The environment is given the plain scale and st holds the product. WriteSt can therefore
        // recompute st later without applying the UV scale twice.
        slots.st->x = x * slots.texEnv->GetUVScaleX();
        slots.st->y = y * slots.texEnv->GetUVScaleY();
    }
}

void ShaderPropertySheet::SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    TexEnvSlots& slots = GetOrCreateTexEnv(name);
    slots.texEnv->SetScaleOffsetComponent(index, value);
    if (slots.st == nullptr)
        return;
    // Index 0 and 1 are the scale, 2 and 3 the offset, and only the scale takes the UV scale. With
    // a vertical UV scale of 0.5, value 3 at index 1 writes 1.5 to st, while at index 2 it writes
    // 3.
    float scaled = value;
    if (index == 0)
        scaled = value * slots.texEnv->GetUVScaleX();
    else if (index == 1)
        scaled = value * slots.texEnv->GetUVScaleY();
    (*slots.st)[index] = scaled;
}

// Walks the names in from: one that is missing in to blends towards zero, and one found only in to
// leaves this sheet as it is. Arrays, buffers and texture entries are not blended. t is not
// clamped: going from 1 to 3 gives 1.5 at t 0.25 and 5 at t 2.
void ShaderPropertySheet::Lerp(const ShaderPropertySheet& from, const ShaderPropertySheet& to, float t)
{
    for (const auto& [name, f] : from.m_Floats)
    {
        auto other = to.m_Floats.find(name);
        float v = other != to.m_Floats.end() ? other->second : 0.0f;
        m_Floats[name] = f * (1.0f - t) + v * t;
    }
    for (const auto& [name, f] : from.m_Vectors)
    {
        auto other = to.m_Vectors.find(name);
        Vector4f v = other != to.m_Vectors.end() ? other->second : Vector4f();
        Vector4f result;
        for (int i = 0; i < 4; ++i)
            result[i] = f[i] * (1.0f - t) + v[i] * t;
        m_Vectors[name] = result;
    }
}

std::size_t ShaderPropertySheet::GetMemorySize() const
{
    // A tree node holds three links and a colour word before its value.
    const std::size_t kNode = 4 * sizeof(void*);
    // An estimate: m_Values counts the unused floats too, and the TexEnv objects behind the slots
    // are left out.
    return sizeof(*this) + m_Floats.size() * (kNode + sizeof(std::pair<FastPropertyName, float>)) +
           m_Vectors.size() * (kNode + sizeof(std::pair<FastPropertyName, Vector4f>)) +
           m_Arrays.size() * (kNode + sizeof(std::pair<FastPropertyName, ArrayRange>)) +
           m_TexEnvs.size() * (kNode + sizeof(std::pair<FastPropertyName, TexEnvSlots>)) +
           m_ColorProperties.size() * (kNode + sizeof(FastPropertyName)) +
           m_Buffers.size() * (kNode + sizeof(std::pair<FastPropertyName, std::uint32_t>)) +
           m_Values.size() * sizeof(float);
}

const float* ShaderPropertySheet::ResolveFloat(const ShaderPropertySheet* sheet, FastPropertyName name,
                                               PropertySource& source)
{
    if (!name.IsValid())
    {
        source = kPropertySourceNoProperty;
        return &kZeroFloat;
    }
    if (name.IsBuiltin())
    {
        // There is no separate table of built-in floats, so the pointer leads to the first of a
        // built-in vector's four.
        const float* builtin = BuiltinVector(name);
        source = builtin != nullptr ? kPropertySourceBuiltin : kPropertySourceMissing;
        return builtin != nullptr ? builtin : &kZeroFloat;
    }
    const auto* value = FindInSheetOrGlobal(sheet, &ShaderPropertySheet::m_Floats, name, source);
    return value != nullptr ? value : &kZeroFloat;
}

const Vector4f* ShaderPropertySheet::ResolveVector(const ShaderPropertySheet* sheet, FastPropertyName name,
                                                   PropertySource& source)
{
    if (!name.IsValid())
    {
        source = kPropertySourceNoProperty;
        return &kZeroVector;
    }
    if (name.IsBuiltin())
    {
        const float* builtin = BuiltinVector(name);
        source = builtin != nullptr ? kPropertySourceBuiltin : kPropertySourceMissing;
        return builtin != nullptr ? reinterpret_cast<const Vector4f*>(builtin) : &kZeroVector;
    }
    const auto* value = FindInSheetOrGlobal(sheet, &ShaderPropertySheet::m_Vectors, name, source);
    return value != nullptr ? value : &kZeroVector;
}

const float* ShaderPropertySheet::ResolveMatrix(const ShaderPropertySheet* sheet, FastPropertyName name,
                                                int wantedCount, int& outCount, PropertySource& source)
{
    // The identity and a built-in matrix hold 16 floats, so a larger request is cut to 16 to keep
    // outCount within them.
    int identityCount = wantedCount < 16 ? wantedCount : 16;
    if (!name.IsValid())
    {
        source = kPropertySourceNoProperty;
        outCount = identityCount;
        return IdentityMatrix().GetPtr();
    }
    if (name.IsBuiltin())
    {
        const Matrix4x4f* builtin = BuiltinMatrix(name);
        source = builtin != nullptr ? kPropertySourceBuiltin : kPropertySourceMissing;
        outCount = identityCount;
        return builtin != nullptr ? builtin->GetPtr() : IdentityMatrix().GetPtr();
    }
    const ShaderPropertySheet* sheets[2] = {sheet, sGlobalProperties};
    for (int i = 0; i < 2; ++i)
    {
        if (sheets[i] == nullptr)
            continue;
        int count = 0;
        const float* values = sheets[i]->GetArray(name, count);
        // For up to 16 wanted floats a shorter array is passed over: 12 stored for 16 wanted goes
        // on to the global sheet and then to the identity. Above 16 a shorter array is taken with
        // its own length, so 48 stored for 64 wanted gives an outCount of 48.
        if (values != nullptr && (count >= wantedCount || wantedCount > 16))
        {
            source = i == 0 ? kPropertySourceSheet : kPropertySourceGlobal;
            outCount = count < wantedCount ? count : wantedCount;
            return values;
        }
    }
    source = kPropertySourceMissing;
    outCount = identityCount;
    return IdentityMatrix().GetPtr();
}

std::uint32_t ShaderPropertySheet::ResolveBuffer(const ShaderPropertySheet* sheet, FastPropertyName name,
                                                 PropertySource& source)
{
    if (!name.IsValid())
    {
        source = kPropertySourceNoProperty;
        return 0;
    }
    const ShaderPropertySheet* sheets[2] = {sheet, sGlobalProperties};
    for (int i = 0; i < 2; ++i)
    {
        std::uint32_t handle = sheets[i] != nullptr ? sheets[i]->GetBuffer(name) : 0;
        // A handle of 0 in the caller's sheet does not hide a global one.
        if (handle != 0)
        {
            source = i == 0 ? kPropertySourceSheet : kPropertySourceGlobal;
            return handle;
        }
    }
    source = kPropertySourceMissing;
    return 0;
}

TexEnv* ShaderPropertySheet::ResolveTexEnv(const ShaderPropertySheet* sheet, FastPropertyName name, int dimension,
                                           PropertySource& source)
{
    // A built-in environment is returned without going through Qualifies, so it may have no
    // texture or another dimension than the one asked for.
    if (name.IsBuiltin())
    {
        if (TexEnv* builtin = BuiltinTexEnv(name))
        {
            source = kPropertySourceBuiltin;
            return builtin;
        }
    }
    else if (name.IsValid())
    {
        TexEnv* own = sheet != nullptr ? sheet->FindTexEnv(name) : nullptr;
        if (Qualifies(own, dimension))
        {
            source = kPropertySourceSheet;
            return own;
        }
        // The fallback named by the sheet's own entry goes before a global entry with the
        // property's name. It is looked up among the built-in environments or in the global sheet,
        // not in this sheet.
        if (own != nullptr && own->GetFallbackName().IsValid())
        {
            FastPropertyName fallbackName = own->GetFallbackName();
            TexEnv* fallback = nullptr;
            if (fallbackName.IsBuiltin())
            {
                fallback = BuiltinTexEnv(fallbackName);
                source = kPropertySourceBuiltin;
            }
            else if (sGlobalProperties != nullptr)
            {
                fallback = sGlobalProperties->FindTexEnv(fallbackName);
                source = kPropertySourceGlobal;
            }
            // When the fallback does not qualify, the source written above is overwritten by one
            // of the later steps.
            if (Qualifies(fallback, dimension))
                return fallback;
        }
        TexEnv* global = sGlobalProperties != nullptr ? sGlobalProperties->FindTexEnv(name) : nullptr;
        if (Qualifies(global, dimension))
        {
            source = kPropertySourceGlobal;
            return global;
        }
    }
    source = kPropertySourceMissing;
    return GetSharedDefaultTexEnv(dimension);
}

void CreateGlobalProperties()
{
    // A repeated call keeps the existing sheet and environments, so pointers to them remain
    // usable.
    if (sGlobalProperties != nullptr)
        return;
    sGlobalProperties = new ShaderPropertySheet();
    for (int dimension = 0; dimension < kTexEnvDimCount; ++dimension)
        sSharedDefaultTexEnvs[dimension] = new TexEnv(dimension);
}

void DestroyGlobalProperties()
{
    // Released rather than deleted, since another holder may still have a reference. Clearing the
    // pointer makes later lookups skip the global sheet and lets CreateGlobalProperties build a
    // new one.
    if (sGlobalProperties != nullptr)
        sGlobalProperties->Release();
    sGlobalProperties = nullptr;
    for (TexEnv*& env : sSharedDefaultTexEnvs)
    {
        delete env;
        env = nullptr;
    }
}

ShaderPropertySheet* GetGlobalProperties()
{
    return sGlobalProperties;
}

TexEnv* GetSharedDefaultTexEnv(int dimension)
{
    // A dimension outside the table gets the kTexEnvDimAny environment. The result is null before
    // CreateGlobalProperties and after DestroyGlobalProperties, and ResolveTexEnv passes that null
    // on to its caller.
    if (dimension < 0 || dimension >= kTexEnvDimCount)
        dimension = kTexEnvDimAny;
    return sSharedDefaultTexEnvs[dimension];
}
