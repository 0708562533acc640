/*
 * Maps keyword names to bit indices and keeps the process-wide mask built from them. A name gets
 * its index on first lookup, and lookups register the builtin names first, so those take the
 * lowest indices whichever call comes first. The global enable and disable calls turn a name into
 * its index, then set or clear that bit.
 */
#include "Runtime/Shaders/ShaderKeywords.h"

#include <map>

namespace
{
// Position here decides the index, since registration walks the array in order into an empty
// registry: SPOT gets 0, SHADOWS_OFF gets 5.
const char* const kBuiltinShaderKeywordNames[kBuiltinShaderKeywordCount] = {
    "SPOT",
    "DIRECTIONAL",
    "DIRECTIONAL_COOKIE",
    "POINT",
    "POINT_COOKIE",
    "SHADOWS_OFF",
    "SHADOWS_DEPTH",
    "SHADOWS_SCREEN",
    "SHADOWS_CUBE",
    "SHADOWS_SOFT",
    "SHADOWS_SPLIT_SPHERES",
    "SHADOWS_NATIVE",
    "LIGHTMAP_OFF",
    "LIGHTMAP_ON",
    "DIRLIGHTMAP_OFF",
    "DIRLIGHTMAP_ON",
    "VERTEXLIGHT_ON",
    "SOFTPARTICLES_ON",
    "HDR_LIGHT_PREPASS_ON",
};

typedef std::map<std::string, ShaderKeyword> KeywordRegistry;
KeywordRegistry* s_Keywords = nullptr;
ShaderKeywordMask s_GlobalKeywords;

ShaderKeyword AddKeyword(KeywordRegistry& registry, const std::string& name)
{
    KeywordRegistry::iterator it = registry.find(name);
    if (it != registry.end())
        return it->second;
    // Known names were answered above, so they still resolve when the registry is full.
    if (registry.size() >= kMaxShaderKeywords)
        return kMaxShaderKeywords;
    // Entries are never removed singly, so the size is the next free index: the first name after
    // the builtins gets 19.
    ShaderKeyword index = ShaderKeyword(registry.size());
    registry.emplace(name, index);
    return index;
}
} // namespace

void RegisterBuiltinShaderKeywords()
{
    if (s_Keywords != nullptr)
        return;
    s_Keywords = new KeywordRegistry();
    for (const char* name : kBuiltinShaderKeywordNames)
        AddKeyword(*s_Keywords, name);
}

ShaderKeyword GetOrCreateShaderKeyword(const std::string& name)
{
    RegisterBuiltinShaderKeywords();
    return AddKeyword(*s_Keywords, name);
}

void DestroyShaderKeywords()
{
    delete s_Keywords;
    // Null makes the next lookup build a fresh registry.
    s_Keywords = nullptr;
}

std::string GetShaderKeywordName(ShaderKeyword keyword)
{
    if (s_Keywords == nullptr)
        return std::string();
    for (const KeywordRegistry::value_type& entry : *s_Keywords)
    {
        if (entry.second == keyword)
            return entry.first;
    }
    return std::string();
}

ShaderKeywordMask& GetGlobalShaderKeywords()
{
    return s_GlobalKeywords;
}

void EnableGlobalShaderKeyword(const std::string& name)
{
    s_GlobalKeywords.Enable(GetOrCreateShaderKeyword(name));
}

void DisableGlobalShaderKeyword(const std::string& name)
{
    s_GlobalKeywords.Disable(GetOrCreateShaderKeyword(name));
}
