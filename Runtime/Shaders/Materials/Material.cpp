/*
 * Keeps a material's values in two places: the saved properties, which are serialised, and a
 * reference-counted property sheet built from the shader's defaults with the saved values laid
 * over them. Setters for colours, floats and textures update an existing saved entry first and
 * then the sheet, which GetPropertySheet builds on demand. Loading, resetting or giving the
 * material another shader builds the sheet anew. A build can produce reports whose script handler
 * destroys the material, so code that runs one through HoldReportsWhile must check the result
 * before touching members again.
 */
#include "Runtime/Shaders/Materials/Material.h"

#include <algorithm>
#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Properties/HeldPropertyReports.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Classes/Texture.h"

namespace
{
// Stays null until SetProceduralMaterialCloner is called; GetInstantiatedMaterial then makes a
// plain material instead.
ProceduralMaterialCloner sProceduralCloner = nullptr;

// A stored link may name an object of any class: only a texture is taken as one.
Texture* ResolveTexture(const PPtr<Texture>& reference)
{
    return static_cast<Texture*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Texture));
}

Matrix4x4f Identity()
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    return matrix;
}

// The property name as stored: a structure with one string, interned when read.
struct StoredPropertyName
{
    EngineString name;
    static const char* GetTypeString() { return "FastPropertyName"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
    }
};

// A texture link under its stored type name; written as a plain object reference.
struct StoredTextureReference
{
    std::int32_t instanceID = 0;
    static const char* GetTypeString() { return "PPtr<Texture>"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferPPtr(instanceID);
    }
};

// One map element in stored form. The names "first" and "second" belong to the stored layout, and
// the value starts out value-initialised.
template <typename Value>
struct StoredPair
{
    StoredPropertyName first;
    Value second{};
    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

// Holds the pairs in a vector rather than a map, so stream order and repeated names survive until
// TransferPropertyMap decides which to keep.
template <typename Value>
struct StoredPropertyMap
{
    std::vector<StoredPair<Value>> pairs;
    static const char* GetTypeString() { return "map"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(pairs, TransferMetaFlags::NoMetaFlags);
    }
};

// Reading clears the map and inserts the pairs in stream order; a name stored twice keeps its
// first value. Remapping visits the references of the values in map order and writes them back.
template <typename Value, typename TransferFunction>
void TransferPropertyMap(std::map<FastPropertyName, Value>& map, const char* name, TransferFunction& transfer)
{
    StoredPropertyMap<Value> stored;
    // Writing and remapping start from the map's current content; a plain read starts empty and is
    // filled by the transfer.
    if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
    {
        stored.pairs.reserve(map.size());
        for (const auto& entry : map)
        {
            StoredPair<Value> pair;
            // User property ids are handed out in order of first use and can differ between runs,
            // so the name is stored instead of the id. A remap changes references only and writes
            // them back by position, so it needs no names.
            if constexpr (!TransferFunction::kIsRemap)
                pair.first.name = EngineString(entry.first.GetName());
            pair.second = entry.second;
            stored.pairs.push_back(pair);
        }
    }
    transfer.Transfer(stored, name);
    if constexpr (TransferFunction::kIsReading)
    {
        // Some reading transfers do not assign what they read; the map then keeps its content.
        if (!transfer.AssignsReadValues())
            return;
        if constexpr (TransferFunction::kIsRemap)
        {
            // The pairs were filled in map order and the map has not changed since, so pair i
            // belongs to entry i.
            std::size_t i = 0;
            for (auto& entry : map)
                entry.second = stored.pairs[i++].second;
        }
        else
        {
            // The map is keyed by id, so two names that share one collide as well:
            // morvo_LightColor0 and glstate_light0_diffuse are both vector 0, and the one read
            // first is kept.
            map.clear();
            for (const StoredPair<Value>& pair : stored.pairs)
                map.emplace(FastPropertyName(pair.first.name.c_str()), pair.second);
        }
    }
}
} // namespace

// The texture link goes through a local copy of its instance id, so it can be stored under its own
// type name. The id is put back only if the transfer assigns what it reads.
template <typename TransferFunction>
void MorvoTexEnv::Transfer(TransferFunction& transfer)
{
    StoredTextureReference texture;
    texture.instanceID = m_Texture.GetInstanceID();
    transfer.Transfer(texture, "m_Texture");
    if constexpr (TransferFunction::kIsReading)
    {
        if (transfer.AssignsReadValues())
            m_Texture.SetInstanceID(texture.instanceID);
    }
    transfer.Transfer(m_Scale, "m_Scale");
    transfer.Transfer(m_Offset, "m_Offset");
}

template <typename TransferFunction>
void MorvoPropertySheet::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    TransferPropertyMap(m_TexEnvs, "m_TexEnvs", transfer);
    TransferPropertyMap(m_Floats, "m_Floats", transfer);
    TransferPropertyMap(m_Colors, "m_Colors", transfer);
}

// Passes on the base class's fields, then the material's own. The sheet, the keyword mask and the
// owner are not among them; AwakeAfterLoad makes the first two again from the fields listed here.
template <typename TransferFunction>
void Material::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.DeclareVersion(3);
    transfer.Transfer(m_Shader, "m_Shader");
    transfer.Transfer(m_ShaderKeywords, "m_ShaderKeywords");
    transfer.Transfer(m_CustomRenderQueue, "m_CustomRenderQueue");
    transfer.Transfer(m_SavedProperties, "m_SavedProperties");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Material)

// Derived materials (procedural ones) transfer their material part through these.
template void Material::Transfer(SafeBinaryRead&);
template void Material::Transfer(StreamedBinaryRead<true>&);
template void Material::Transfer(ProxyTransfer&);
template void Material::Transfer(RemapPPtrTransfer&);
template void Material::Transfer(StreamedBinaryRead<false>&);
template void Material::Transfer(StreamedBinaryWrite<false>&);

Object* ProduceMaterial(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Material, label)(label, mode);
}

// Material

Material::Material(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

// Gives up the sheet through ReleasePropertySheet, which also clears the sheet's pointer back to
// this material.
Material::~Material()
{
    ClearPassCache();
    ReleasePropertySheet();
}

// Counts the sheet only if it exists; asking for the size does not build one.
int Material::GetRuntimeMemorySize() const
{
    std::size_t size = sizeof(Material);
    if (m_Properties != nullptr)
        size += m_Properties->GetMemorySize();
    return int(size);
}

// Falls back to the default shader when the link is empty or leads to no live object of the shader
// class. The result can still be null if there is no default shader.
Shader* Material::GetShader() const
{
    Object* shader = InstanceIDToObjectOfClass(m_Shader.GetInstanceID(), ClassID::Shader);
    if (shader != nullptr)
        return static_cast<Shader*>(shader);
    return GetDefaultShader();
}

namespace
{
// The shader's parsed form, parsed again first when it was dropped.
ShaderDefinition* FormOf(Shader* shader)
{
    if (shader == nullptr)
        return nullptr;
    shader->EnsureParsed();
    return shader->GetShaderDefinition();
}
} // namespace

// Saved values outlive a change of shader: the build only adds entries that are missing, so values
// of the old shader's properties stay saved and apply again if that shader returns.
void Material::SetShader(Shader* shader)
{
    if (shader == nullptr)
    {
        m_Shader = PPtr<Shader>();
        return;
    }
    m_Shader = shader;
    // False means that a report handler destroyed this material, and then no member may be
    // touched.
    if (HoldReportsWhile(*this, [this] { BuildPropertySheet(); }))
        ClearPassCache();
}

// Counts the valid passes of the active sub-shader. The check for zero sub-shaders has to come
// before the active one is fetched by index.
int Material::GetPassCount()
{
    ShaderDefinition* form = FormOf(GetShader());
    if (form == nullptr || form->GetSubShaderCount() == 0)
        return 0;
    return form->GetSubShader(form->GetActiveSubShaderIndex()).GetValidPassCount();
}

// A custom queue of 0 or more wins, 0 included. A negative one, such as the -1 set by Reset,
// defers to the shader, and without a parsed shader the geometry queue is used.
int Material::GetActualRenderQueue()
{
    if (m_CustomRenderQueue >= 0)
        return m_CustomRenderQueue;
    ShaderDefinition* form = FormOf(GetShader());
    return form != nullptr ? form->GetRenderQueue() : int(kGeometryQueue);
}

std::string Material::GetTag(const std::string& tag, bool activeOnly, const std::string& defaultValue)
{
    ShaderDefinition* form = FormOf(GetShader());
    if (form == nullptr)
        return defaultValue;
    // Tag names and values are both handled as ids; a negative value id means that the tag is not
    // there.
    const int value = form->GetTag(GetShaderTagID(tag), activeOnly);
    return value >= 0 ? GetShaderTagText(value) : defaultValue;
}

// Property sheet

void Material::ReleasePropertySheet()
{
    if (m_Properties != nullptr)
    {
        // The sheet is reference counted and may live on after this release, so its pointer back
        // to the material is cleared first.
        m_Properties->SetOwner(nullptr);
        m_Properties->Release();
        m_Properties = nullptr;
    }
    m_PropertiesChanged = true;
}

// Returns the sheet, building it on first use. Null means either that the shader has no parsed
// form or that a report handler destroyed this material, so callers must return without touching
// members.
ShaderPropertySheet* Material::GetPropertySheet()
{
    if (m_Properties != nullptr)
        return m_Properties;
    // Saved textures of another dimension than their properties are reported once the sheet is
    // built; a script's log handler may destroy the material then.
    return HoldReportsWhile(*this, [this] { BuildPropertySheet(); }) ? m_Properties : nullptr;
}

// Gives each of the shader's properties a saved entry, leaving existing ones alone since emplace
// does not overwrite. The setters depend on this: they update saved entries that exist but never
// add one, so without an entry a change would reach only the sheet and would not be serialised.
void Material::AddMissingSavedProperties(const ShaderPropertySheet& defaults)
{
    for (const auto& entry : defaults.GetFloats())
        m_SavedProperties.m_Floats.emplace(entry.first, entry.second);
    // The _ST and _TexelSize vectors of texture properties are not colours of their own.
    std::vector<const Vector4f*> textureVectors;
    // The st and texelSize pointers lead into the vector map of the same sheet, so an entry is
    // recognised by its address, not its name. This holds because the sheet is not changed during
    // the walk.
    for (const auto& entry : defaults.GetTexEnvs())
    {
        textureVectors.push_back(entry.second.st);
        textureVectors.push_back(entry.second.texelSize);
    }
    for (const auto& entry : defaults.GetVectors())
    {
        if (std::find(textureVectors.begin(), textureVectors.end(), &entry.second) != textureVectors.end())
            continue;
        const Vector4f& v = entry.second;
        m_SavedProperties.m_Colors.emplace(entry.first, ColorRGBA(v.x, v.y, v.z, v.w));
    }
    for (const auto& entry : defaults.GetTexEnvs())
    {
        // An already saved slot wins, and a property without a texture environment has no matrix
        // to read.
        if (m_SavedProperties.m_TexEnvs.count(entry.first) != 0 || entry.second.texEnv == nullptr)
            continue;
        const Matrix4x4f& matrix = entry.second.texEnv->GetMatrix();
        MorvoTexEnv saved;
        // The texture matrix holds the scale on its diagonal, at 0 and 5, and the offset at 12 and
        // 13. A scale of (2, 3) with an offset of (0.5, 0) is read from the values 2, 3, 0.5 and
        // 0. The saved texture link stays empty.
        saved.m_Scale = Vector2f(matrix.m_Data[0], matrix.m_Data[5]);
        saved.m_Offset = Vector2f(matrix.m_Data[12], matrix.m_Data[13]);
        m_SavedProperties.m_TexEnvs.emplace(entry.first, saved);
    }
}

// Lays the saved values over the sheet, which must exist. The walk goes by the sheet's names, so
// saved values that the current shader does not use are passed over and remain saved.
void Material::ApplySavedProperties()
{
    ShaderPropertySheet& sheet = *m_Properties;
    const bool linear = IsActiveColorSpaceLinear();
    // Names are collected first, so the setters are not called while the map they may change is
    // being walked.
    std::vector<FastPropertyName> names;
    for (const auto& entry : sheet.GetFloats())
        names.push_back(entry.first);
    for (FastPropertyName name : names)
    {
        const auto saved = m_SavedProperties.m_Floats.find(name);
        if (saved != m_SavedProperties.m_Floats.end())
            sheet.SetFloat(name, saved->second);
    }
    names.clear();
    for (const auto& entry : sheet.GetVectors())
        names.push_back(entry.first);
    for (FastPropertyName name : names)
    {
        const auto saved = m_SavedProperties.m_Colors.find(name);
        if (saved == m_SavedProperties.m_Colors.end())
            continue;
        ColorRGBA color = saved->second;
        // Saved colours are kept as they were set. Only properties marked as colours are
        // converted; plain vectors share the same map and must keep their numbers.
        if (linear && sheet.IsColorProperty(name))
            color = ColorToActiveSpace(color);
        sheet.SetVector(name, Vector4f(color.r, color.g, color.b, color.a));
    }
    names.clear();
    for (const auto& entry : sheet.GetTexEnvs())
        names.push_back(entry.first);
    for (FastPropertyName name : names)
    {
        const auto saved = m_SavedProperties.m_TexEnvs.find(name);
        if (saved == m_SavedProperties.m_TexEnvs.end())
            continue;
        const MorvoTexEnv& slot = saved->second;
        sheet.SetTextureScaleOffset(name, ResolveTexture(slot.m_Texture), slot.m_Scale.x, slot.m_Scale.y,
                                    slot.m_Offset.x, slot.m_Offset.y);
    }
}

// Replaces the sheet with a copy of the shader's defaults, so later changes stay with this
// material, or with an empty one if there are no defaults. Without a parsed form the old sheet is
// still dropped and m_Properties stays null.
void Material::BuildPropertySheet()
{
    if (m_Properties != nullptr)
    {
        m_Properties->SetOwner(nullptr);
        m_Properties->Release();
        m_Properties = nullptr;
    }
    ShaderDefinition* form = FormOf(GetShader());
    if (form == nullptr)
        return;
    const ShaderPropertySheet* defaults = form->GetDefaultProperties();
    m_Properties = defaults != nullptr ? new ShaderPropertySheet(*defaults) : new ShaderPropertySheet();
    m_Properties->SetOwner(this);
    if (defaults != nullptr)
        AddMissingSavedProperties(*defaults);
    // Runs after the missing defaults were saved, so that in linear colour space default colours
    // get the same conversion as saved ones. The hashes come last because the values must be
    // final.
    ApplySavedProperties();
    UpdateHashes();
}

bool Material::HasProperty(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    return sheet != nullptr && sheet->HasProperty(name);
}

// Colours

void Material::SetColor(FastPropertyName name, const ColorRGBA& color)
{
    // The saved entry is updated before the sheet is asked for: a sheet built by that call then
    // already contains the new value, and a null result may mean that the material no longer
    // exists.
    const auto saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second = color;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    // The sheet holds the colour in the active colour space, while the saved entry keeps it as
    // given.
    const ColorRGBA value = sheet->IsColorProperty(name) ? ColorToActiveSpace(color) : color;
    sheet->SetVector(name, Vector4f(value.r, value.g, value.b, value.a));
    OnPropertyChanged(name);
}

// Reads from the sheet and undoes the conversion made by SetColor. A name that the sheet does not
// know gives zero in all four components.
ColorRGBA Material::GetColor(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return ColorRGBA(0, 0, 0, 0);
    const auto found = sheet->GetVectors().find(name);
    if (found == sheet->GetVectors().end())
        return ColorRGBA(0, 0, 0, 0);
    const Vector4f& v = found->second;
    const ColorRGBA color(v.x, v.y, v.z, v.w);
    return sheet->IsColorProperty(name) ? ColorFromActiveSpace(color) : color;
}

// Changes one of the components r, g, b, a, numbered 0 to 3; any other index is ignored.
void Material::SetColorComponent(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    const auto saved = m_SavedProperties.m_Colors.find(name);
    if (saved != m_SavedProperties.m_Colors.end())
        saved->second[index] = value;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    // Alpha, index 3, is left out of the conversion and stored as given.
    if (index < 3 && sheet->IsColorProperty(name) && IsActiveColorSpaceLinear())
        value = GammaToLinearSpace(value);
    sheet->SetVectorComponent(name, index, value);
    OnPropertyChanged(name);
}

// Floats, matrices, buffers

void Material::SetFloat(FastPropertyName name, float value)
{
    const auto saved = m_SavedProperties.m_Floats.find(name);
    if (saved != m_SavedProperties.m_Floats.end())
        saved->second = value;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetFloat(name, value);
    OnPropertyChanged(name);
}

// Returns 0 when there is no sheet to ask.
float Material::GetFloat(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    return sheet != nullptr ? sheet->GetFloat(name) : 0.0f;
}

// Matrices have no saved counterpart. The value lives in the sheet alone, so it is not serialised
// and is gone once the sheet is built anew, for example by SetShader.
void Material::SetMatrix(FastPropertyName name, const Matrix4x4f& matrix)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetArray(name, 16, matrix.GetPtr());
    OnPropertyChanged(name);
}

// Accepts only arrays of exactly 16 floats, the size that SetMatrix stores. A missing name or an
// array of another length gives the identity matrix.
Matrix4x4f Material::GetMatrix(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    int count = 0;
    const float* values = sheet != nullptr ? sheet->GetArray(name, count) : nullptr;
    Matrix4x4f matrix = Identity();
    if (values != nullptr && count == 16)
        std::copy(values, values + 16, matrix.m_Data);
    return matrix;
}

// Like a matrix, the buffer handle is kept in the sheet only. False is returned when there is no
// sheet; otherwise the sheet decides.
bool Material::SetBuffer(FastPropertyName name, std::uint32_t handle)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return false;
    m_PropertiesChanged = true;
    return sheet->SetBuffer(name, handle);
}

// Blends the two sheets into this material's sheet; the saved values are not changed. Since any
// number of properties may differ afterwards, the hashes are updated as a whole instead of name by
// name.
void Material::Lerp(Material& from, Material& to, float t)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    ShaderPropertySheet* fromSheet = from.GetPropertySheet();
    ShaderPropertySheet* toSheet = to.GetPropertySheet();
    if (sheet == nullptr || fromSheet == nullptr || toSheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->Lerp(*fromSheet, *toSheet, t);
    UpdateHashes();
}

// Textures

void Material::SetTexture(FastPropertyName name, Texture* texture)
{
    // A texture of another dimension than the property's is reported when the material is done
    // with it (a script's log handler may destroy the material).
    const ScopedHeldPropertyReports held;
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Texture = texture;
    // Looks up the material's own link and not GetShader, so the default shader does not stand in.
    // Without a parsed shader of its own the material keeps just the saved link, set above, until
    // a sheet is built.
    Shader* shader = static_cast<Shader*>(InstanceIDToObjectOfClass(m_Shader.GetInstanceID(), ClassID::Shader));
    if (FormOf(shader) == nullptr)
        return;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetTexture(name, texture);
    OnPropertyChanged(name);
}

// Answers from the saved links. GetPropertySheet is called first for its effect: a build adds the
// missing entries. Null is returned for an unknown name and for a link that leads to no texture.
Texture* Material::GetTexture(FastPropertyName name)
{
    GetPropertySheet();
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    return saved != m_SavedProperties.m_TexEnvs.end() ? ResolveTexture(saved->second.m_Texture) : nullptr;
}

void Material::SetTextureOffset(FastPropertyName name, const Vector2f& offset)
{
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Offset = offset;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetTextureOffset(name, offset.x, offset.y);
    OnPropertyChanged(name);
}

void Material::SetTextureScale(FastPropertyName name, const Vector2f& scale)
{
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
        saved->second.m_Scale = scale;
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetTextureScale(name, scale.x, scale.y);
    OnPropertyChanged(name);
}

// Indices 0 and 1 are the scale's x and y, 2 and 3 the offset's. Index 2, for instance, writes
// m_Offset.x. Other indices are ignored.
void Material::SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value)
{
    if (index < 0 || index > 3)
        return;
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    if (saved != m_SavedProperties.m_TexEnvs.end())
    {
        MorvoTexEnv& slot = saved->second;
        float* components[4] = {&slot.m_Scale.x, &slot.m_Scale.y, &slot.m_Offset.x, &slot.m_Offset.y};
        *components[index] = value;
    }
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (sheet == nullptr)
        return;
    m_PropertiesChanged = true;
    sheet->SetTextureScaleOffsetComponent(name, index, value);
    OnPropertyChanged(name);
}

// The sheet's texture environment comes first, then the saved slot, then an offset of zero.
Vector2f Material::GetTextureOffset(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (const TexEnv* env = sheet != nullptr ? sheet->FindTexEnv(name) : nullptr)
        return Vector2f(env->GetOffsetX(), env->GetOffsetY());
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    return saved != m_SavedProperties.m_TexEnvs.end() ? saved->second.m_Offset : Vector2f(0.0f, 0.0f);
}

// Searches in the same order as GetTextureOffset, but the last resort is 1 in both directions,
// which leaves texture coordinates unscaled.
Vector2f Material::GetTextureScale(FastPropertyName name)
{
    ShaderPropertySheet* sheet = GetPropertySheet();
    if (const TexEnv* env = sheet != nullptr ? sheet->FindTexEnv(name) : nullptr)
        return Vector2f(env->GetScaleX(), env->GetScaleY());
    const auto saved = m_SavedProperties.m_TexEnvs.find(name);
    return saved != m_SavedProperties.m_TexEnvs.end() ? saved->second.m_Scale : Vector2f(1.0f, 1.0f);
}

// Keywords

void Material::UpdateKeywordMask()
{
    // The mask is rebuilt from the whole name list instead of switching single bits. If a name is
    // listed twice and one copy is removed, its bit therefore stays set. Names not yet known are
    // registered on the way.
    m_KeywordMask.Reset();
    for (const EngineString& name : m_ShaderKeywords)
        m_KeywordMask.Enable(GetOrCreateShaderKeyword(std::string(name.c_str(), name.size())));
}

// A name already listed changes nothing, so the mask and the hashes need no update.
void Material::EnableKeyword(const std::string& name)
{
    for (const EngineString& existing : m_ShaderKeywords)
    {
        if (name == existing.c_str())
            return;
    }
    m_ShaderKeywords.push_back(EngineString(name.c_str()));
    UpdateKeywordMask();
    UpdateHashes();
}

void Material::DisableKeyword(const std::string& name)
{
    for (auto it = m_ShaderKeywords.begin(); it != m_ShaderKeywords.end(); ++it)
    {
        if (name == it->c_str())
        {
            // Erasing invalidates the iterator, so the loop is left right after the updates. Only
            // the first match is removed.
            m_ShaderKeywords.erase(it);
            UpdateKeywordMask();
            UpdateHashes();
            return;
        }
    }
}

// Replaces the whole list and keeps repeated names as they are given.
void Material::SetShaderKeywords(const std::vector<std::string>& names)
{
    m_ShaderKeywords.clear();
    for (const std::string& name : names)
        m_ShaderKeywords.push_back(EngineString(name.c_str()));
    UpdateKeywordMask();
    UpdateHashes();
}

std::vector<std::string> Material::GetShaderKeywords() const
{
    std::vector<std::string> names;
    for (const EngineString& name : m_ShaderKeywords)
        names.emplace_back(name.c_str(), name.size());
    return names;
}

// Life cycle

void Material::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    // Only the names are loaded, so the mask is made from them first. The sheet's build ends in
    // UpdateHashes, which thereby runs with a current mask, as it does in EnableKeyword.
    UpdateKeywordMask();
    ReleasePropertySheet();
    // A loaded material is listed already: the script's log handler that its saved textures'
    // reports run may find and destroy it, so they wait until the sheet is whole.
    HoldReportsWhile(*this, [this] { BuildPropertySheet(); });
}

void Material::Reset()
{
    NamedObject::Reset();
    // Any negative value means that the shader's own queue is used.
    m_CustomRenderQueue = -1;
    ReleasePropertySheet();
    // Saved values are cleared here, while the shader link and the keyword names keep their
    // values.
    m_SavedProperties.Clear();
    // Reading through the type tree resets objects on the loading thread too: shaders and the
    // device are main-thread state, and after-load builds the sheet there.
    if (!CurrentThreadIsMainThread())
        return;
    // With neither a link nor a default shader there is nothing to build from, so the sheet is
    // left for GetPropertySheet to make later.
    if (!m_Shader.IsNull() || GetDefaultShader() != nullptr)
    {
        UpdateKeywordMask();
        BuildPropertySheet();
    }
}

Material* Material::NewMaterial(int hideFlags)
{
    Object* object = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    Material* material = static_cast<Material*>(object);
    // Read while the object is surely alive. Reset and AwakeAfterLoad can both build a sheet and
    // so run a report handler that destroys the material; the check afterwards needs the id as
    // well as the pointer.
    const std::int32_t instanceID = material->GetInstanceID();
    material->Reset();
    material->AwakeAfterLoad(4);
    if (!IsAlive(instanceID, material))
        return nullptr;
    material->SetHideFlags(hideFlags);
    return material;
}

Material* Material::CreateMaterial(Shader& shader, int hideFlags)
{
    // Making the material may report (the default shader loads on first use), and the script's log
    // handler run by the report may destroy the shader: a material of a destroyed shader is not made.
    const std::int32_t shaderID = shader.GetInstanceID();
    Material* material = NewMaterial(hideFlags);
    if (material == nullptr)
        return nullptr;
    // The shader reference may be dead by now, so this check must come before its name is read.
    // The finished material is destroyed since it would have no shader.
    if (!IsAlive(shaderID, &shader))
    {
        DestroyObjectImmediate(material);
        return nullptr;
    }
    material->SetName(shader.GetName());
    // Set directly, because SetShader would hide whether the material survived its build. The
    // build below replaces any sheet that NewMaterial made for the default shader.
    material->m_Shader = &shader;
    // The new material is listed already: a handler run by the sheet's reports may destroy it.
    if (!HoldReportsWhile(*material, [material] { material->BuildPropertySheet(); }))
        return nullptr;
    return material;
}

// Makes a new listed material with the source's name, shader link and saved properties, then
// builds its sheet. Returns null if it could not be made or was destroyed by a report handler.
Material* Material::CreateMaterialCopy(Material& source, int hideFlags)
{
    // Making the copy may report (the default shader loads on first use), and the script's log
    // handler run by the report may destroy the source: what the copy takes is read first.
    const std::string name = source.GetName();
    const PPtr<Shader> shader = source.m_Shader;
    const MorvoPropertySheet properties = source.m_SavedProperties;
    Material* material = NewMaterial(hideFlags);
    if (material == nullptr)
        return nullptr;
    material->SetName(name.c_str());
    material->m_Shader = shader;
    MorvoPropertySheet& saved = material->m_SavedProperties;
    saved.m_Floats.insert(properties.m_Floats.begin(), properties.m_Floats.end());
    saved.m_Colors.insert(properties.m_Colors.begin(), properties.m_Colors.end());
    saved.m_TexEnvs.insert(properties.m_TexEnvs.begin(), properties.m_TexEnvs.end());
    // The copy is listed already: a handler run by the reports of the saved textures may destroy it.
    if (!HoldReportsWhile(*material, [material] { material->BuildPropertySheet(); }))
        return nullptr;
    return material;
}

// Makes a shader object from the text, null counting as empty, and then a material that uses it;
// both get the same hide flags. The material holds just a link, so destroying it leaves the shader
// in place.
Material* Material::CreateMaterialFromShaderText(const char* text, int hideFlags)
{
    Object* object = ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    Shader* shader = static_cast<Shader*>(object);
    shader->SetHideFlags(hideFlags);
    shader->SetTextChecked(EngineString(text != nullptr ? text : ""), false);
    shader->AwakeAfterLoad(4);
    return CreateMaterial(*shader, hideFlags);
}

void Material::CopyPropertiesFromMaterial(Material& source)
{
    // Copying from itself has to stop here: the sheet released below would be the very one that is
    // copied afterwards.
    if (&source == this)
        return;
    m_SavedProperties = source.m_SavedProperties;
    // Fetched before the own sheet is dropped, since this call may have to build the source's
    // sheet. The shader link of this material is not changed.
    ShaderPropertySheet* sourceSheet = source.GetPropertySheet();
    if (m_Properties != nullptr)
    {
        m_Properties->SetOwner(nullptr);
        m_Properties->Release();
        m_Properties = nullptr;
    }
    if (sourceSheet != nullptr)
    {
        m_Properties = new ShaderPropertySheet(*sourceSheet);
        m_Properties->SetOwner(this);
    }
    m_PropertiesChanged = true;
    UpdateHashes();
}

// Gives an owner its private instance of a material. For owner 12 the first call makes a copy
// marked 12; passing that copy in again for owner 12 returns it unchanged. A null material is
// replaced by the default diffuse one.
Material* Material::GetInstantiatedMaterial(Material* material, Object* owner)
{
    if (material == nullptr)
        material = GetDefaultDiffuseMaterial();
    if (material == nullptr)
        return nullptr;
    // No owner counts as id 0, so a material whose m_Owner is 0 is then returned as it is.
    const std::int32_t ownerID = owner != nullptr ? owner->GetInstanceID() : 0;
    if (material->m_Owner == ownerID)
        return material;

    Material* copy = nullptr;
    // A procedural material needs a copy of its own class, which only the registered cloner can
    // make.
    if (material->GetClassID() == ClassID::ProceduralMaterial && sProceduralCloner != nullptr)
        copy = sProceduralCloner(*material);
    else
        copy = static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
    if (copy == nullptr)
        return nullptr;
    EngineString name(material->GetName());
    name += " (Instance)";
    copy->SetName(name.c_str());
    copy->m_Shader = material->m_Shader;
    copy->m_Owner = ownerID;
    // A copy made by the cloner may already have a sheet, which is detached and released before it
    // is replaced.
    if (copy->m_Properties != nullptr)
    {
        copy->m_Properties->SetOwner(nullptr);
        copy->m_Properties->Release();
        copy->m_Properties = nullptr;
    }
    // If the source has no sheet yet, the copy gets none either and builds its own on first use
    // from the saved properties copied below.
    if (material->m_Properties != nullptr)
    {
        copy->m_Properties = new ShaderPropertySheet(*material->m_Properties);
        copy->m_Properties->SetOwner(copy);
    }
    copy->m_CustomRenderQueue = material->m_CustomRenderQueue;
    copy->m_SavedProperties = material->m_SavedProperties;
    copy->m_ShaderKeywords = material->m_ShaderKeywords;
    // Keywords, mask and keys are taken over together, so they agree with each other without being
    // computed again.
    copy->m_KeywordMask = material->m_KeywordMask;
    copy->m_ShadowCollectorKey = material->m_ShadowCollectorKey;
    copy->m_ShadowCasterKey = material->m_ShadowCasterKey;
    copy->m_StateKey = material->m_StateKey;
    // Passes cached for the copy's earlier shader and keywords no longer fit.
    copy->ClearPassCache();
    copy->m_PropertiesChanged = true;
    return copy;
}

// Stores the function for later calls of GetInstantiatedMaterial; null switches back to plain
// copies.
void SetProceduralMaterialCloner(ProceduralMaterialCloner cloner)
{
    sProceduralCloner = cloner;
}
