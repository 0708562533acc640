/*
 * Interns tag texts as small integer ids, so that tags can be compared as numbers. The map finds
 * an id by text, ignoring ASCII case, and the vector finds the text by id. Clearing restarts the
 * ids at zero and bumps a generation, which makes the cached fixed ids register afresh on their
 * next request.
 */
#include "Runtime/Shaders/ShaderTags.h"

#include <vector>

namespace
{
struct CaseInsensitiveLess
{
    static int Lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
    bool operator()(const std::string& a, const std::string& b) const
    {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i)
        {
            int d = Lower((unsigned char)a[i]) - Lower((unsigned char)b[i]);
            if (d != 0)
                return d < 0;
        }
        // With an equal prefix the shorter text sorts first; at equal length neither is less, so
        // "Queue" and "QUEUE" share one entry.
        return a.size() < b.size();
    }
};

struct ShaderTagRegistry
{
    std::map<std::string, int, CaseInsensitiveLess> byText;
    std::vector<const std::string*> byID;
    // Bumped on every clear so the cached fixed ids are looked up again.
    unsigned generation = 1;
};

ShaderTagRegistry& Registry()
{
    static ShaderTagRegistry registry;
    return registry;
}
} // namespace

int GetShaderTagID(const std::string& text)
{
    ShaderTagRegistry& registry = Registry();
    auto it = registry.byText.find(text);
    if (it != registry.byText.end())
        return it->second;
    int id = int(registry.byID.size());
    it = registry.byText.emplace(text, id).first;
    // Map nodes stay put on insertion, so this key address holds until the map is cleared. The key
    // keeps the spelling that was registered first.
    registry.byID.push_back(&it->first);
    return id;
}

std::string GetShaderTagText(int id)
{
    ShaderTagRegistry& registry = Registry();
    if (id < 0 || size_t(id) >= registry.byID.size())
        return "<unknown tag>";
    return *registry.byID[id];
}

void ClearShaderTags()
{
    ShaderTagRegistry& registry = Registry();
    // Both containers must be cleared together, because byID points at keys owned by byText.
    registry.byText.clear();
    registry.byID.clear();
    ++registry.generation;
}

const ShaderTagIDs& GetFixedShaderTagIDs()
{
    static ShaderTagIDs ids;
    // The registry starts at generation 1, so 0 forces the first call to fill the ids.
    static unsigned cachedGeneration = 0;
    if (cachedGeneration != Registry().generation)
    {
        ids.queue = GetShaderTagID("QUEUE");
        ids.ignoreProjector = GetShaderTagID("IGNOREPROJECTOR");
        ids.lightMode = GetShaderTagID("LIGHTMODE");
        ids.requireOptions = GetShaderTagID("REQUIREOPTIONS");
        ids.shadowSupport = GetShaderTagID("SHADOWSUPPORT");
        ids.forceNoShadowCasting = GetShaderTagID("ForceNoShadowCasting");
        ids.shadowCaster = GetShaderTagID("SHADOWCASTER");
        ids.shadowCollector = GetShaderTagID("SHADOWCOLLECTOR");
        ids.vertexLMRGBM = GetShaderTagID("VertexLMRGBM");
        ids.trueValue = GetShaderTagID("true");
        cachedGeneration = Registry().generation;
    }
    return ids;
}
