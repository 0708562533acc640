/*
 * Finds shaders by name and still accepts the old names of renamed built-in ones. Only the map
 * from shader to name is stored; the map from name to shader is derived from it and has to be
 * rebuilt after each change, which adding a shader and reading stored data both do. A lookup
 * collects the instance IDs kept under the name, resolves them to objects and picks one. Only when
 * that gives nothing is the rename table asked for one more name to try.
 */
#include "Runtime/Shaders/Assets/ScriptMapper.h"

#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/Shader.h"

namespace
{
// One rename. Both names are compared whole, so blanks, case and folder prefixes have to match to
// the letter.
struct LegacyShaderName
{
    const char* oldName;
    const char* newName;
};

// Built-in shaders that were renamed; the leading blanks of the first names belong to them.
const LegacyShaderName kLegacyShaderNames[] = {
    {" VertexLit", "VertexLit"},
    {" Diffuse", "Diffuse"},
    {" Glossy", "Specular"},
    {" Bumped", "Bumped Diffuse"},
    {" BumpedSpecular", "Bumped Specular"},
    {"ParallaxBump/Diffuse", "Parallax Diffuse"},
    {"ParallaxBump/Specular", "Parallax Specular"},
    {"Alpha/VertexLit", "Transparent/VertexLit"},
    {"Alpha/Diffuse", "Transparent/Diffuse"},
    {"Alpha/Glossy", "Transparent/Specular"},
    {"Alpha/Bumped", "Transparent/Bumped Diffuse"},
    {"Alpha/BumpedSpecular", "Transparent/Bumped Specular"},
    {"ParallaxBump/AlphaDiffuse", "Transparent/Parallax Diffuse"},
    {"ParallaxBump/AlphaSpecular", "Transparent/Parallax Specular"},
    {"Reflective/Glossy", "Reflective/Specular"},
    {"Reflective/Bumped", "Reflective/Bumped Diffuse"},
    {"Reflective/BumpedSpecular", "Reflective/Bumped Specular"},
    {"ParallaxBump/ReflectDiffuse", "Reflective/Parallax Diffuse"},
    {"ParallaxBump/ReflectSpecular", "Reflective/Parallax Specular"},
    {"Lightmapped/Glossy", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/BumpedSpecular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Lightmapped/VertexLit", "Legacy Shaders/Lightmapped/VertexLit"},
    {"Lightmapped/Diffuse", "Legacy Shaders/Lightmapped/Diffuse"},
    {"Lightmapped/Specular", "Legacy Shaders/Lightmapped/Specular"},
    {"Lightmapped/Bumped Diffuse", "Legacy Shaders/Lightmapped/Bumped Diffuse"},
    {"Lightmapped/Bumped Specular", "Legacy Shaders/Lightmapped/Bumped Specular"},
    {"Diffuse Fast", "Legacy Shaders/Diffuse Fast"},
    {"Self-Illumin/Glossy", "Self-Illumin/Specular"},
    {"Self-Illumin/Bumped", "Self-Illumin/Bumped Diffuse"},
    {"Self-Illumin/BumpedSpecular", "Self-Illumin/Bumped Specular"},
    {"ParallaxBump/IlluminDiffuse", "Self-Illumin/Parallax Diffuse"},
    {"ParallaxBump/IlluminSpecular", "Self-Illumin/Parallax Specular"},
    {" DiffuseDetail", "Diffuse Detail"},
    {" Diffuse (fast)", "Legacy Shaders/Diffuse Fast"},
    {" Decal", "Decal"},
    {"Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass", "Nature/Terrain/Diffuse"},
};

// Hide in hierarchy (1), don't save (4) and hide in inspector (8): a shader made at run time.
const int kHiddenAndUnsaved = 1 | 4 | 8;
} // namespace

// Scans the table for an exact match: " Glossy" with its blank gives "Specular", while "Glossy"
// gives null. The returned pointer is a string literal, so callers need not copy or free it.
const char* FindLegacyShaderName(const std::string& name)
{
    for (const LegacyShaderName& entry : kLegacyShaderNames)
    {
        if (name == entry.oldName)
            return entry.newName;
    }
    return nullptr;
}

ScriptMapper::ScriptMapper(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode) {}

ScriptMapper::~ScriptMapper() = default;

// The slot can hold nothing or an object of another class, so the class is checked before the
// cast.
ScriptMapper* ScriptMapper::Get()
{
    Object* manager = GetManagerFromContext(kScriptMapperSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::ScriptMapper)
               ? static_cast<ScriptMapper*>(manager)
               : nullptr;
}

ScriptMapper* GetScriptMapper()
{
    return ScriptMapper::Get();
}

// Adding a shader again replaces its name, and the full rebuild makes sure the earlier name no
// longer finds it.
void ScriptMapper::AddShader(PPtr<Shader> shader, const EngineString& name)
{
    m_Shaders.m_ObjectToName[shader] = name;
    RebuildNameMap();
}

// Shaders that share a name keep the order of the stored map, because a multimap leaves equal keys
// in insertion order. FindShaderExactly depends on that order when it chooses between them.
void ScriptMapper::RebuildNameMap()
{
    m_NameToObject.clear();
    for (const auto& entry : m_Shaders.m_ObjectToName)
        m_NameToObject.emplace(std::string(entry.second.c_str(), entry.second.size()), entry.first);
}

Shader* ScriptMapper::FindShaderExactly(const std::string& name)
{
    Shader* result = nullptr;
    // Copied first: loading a shader may run code that registers more shaders.
    std::vector<std::int32_t> candidates;
    const auto range = m_NameToObject.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        candidates.push_back(it->second.GetInstanceID());
    for (std::int32_t instanceID : candidates)
    {
        // Zero is the ID of an empty reference, so there is nothing to load.
        if (instanceID == 0)
            continue;
        Object* object = InstanceIDToObjectOfClass(instanceID, ClassID::Shader);
        if (object == nullptr)
            continue;
        // The first object found is taken whatever its flags, so a hidden shader is still found
        // when it is alone. Take three of one name: the first visible, the second with flags 13,
        // the third with flags 0. The second has all three bits and is passed over, the third
        // replaces the first.
        if (result == nullptr || (object->GetHideFlags() & kHiddenAndUnsaved) != kHiddenAndUnsaved)
            result = static_cast<Shader*>(object);
    }
    return result;
}

// The name as given goes first, so a shader registered under an old name wins over the renamed
// built-in one. The new name is looked up exactly and not translated again.
Shader* ScriptMapper::FindShader(const std::string& name)
{
    Shader* shader = FindShaderExactly(name);
    if (shader != nullptr)
        return shader;
    const char* current = FindLegacyShaderName(name);
    return current != nullptr ? FindShaderExactly(current) : nullptr;
}

template <typename TransferFunction>
void ScriptMapper::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_Shaders, "m_Shaders");
    // The name map is not part of the stored data, so lookups would miss the shaders just read
    // without this.
    if constexpr (TransferFunction::kIsReading)
        RebuildNameMap();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ScriptMapper)

Object* ProduceScriptMapper(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ScriptMapper, label)(label, mode);
}
