/*
 * Decides from tags and LOD limits which sub-shader of a shader is active, which one serves each
 * lighting path and which render queue is used. ChooseActiveSubShader drives this: each SubShader
 * refreshes its light-mode summary, for which each ShaderPass parses its tags, and the shader then
 * picks indexes into its sub-shader list. The results are stored, so a change to passes, tags or
 * the global limit shows only after that call runs again. Passes are reference counted and can be
 * shared between sub-shaders, while a ShaderDefinition deletes its sub-shaders outright.
 */
#include "Runtime/Shaders/ShaderDefinition.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace
{
// The order must match PassLightMode: ParseLightMode casts an index of this table to the enum, and
// FindPassByLightMode indexes it by mode.
const char* const kPassLightModeNames[kPassLightModeCount] = {
    "ALWAYS",      "VERTEX",      "VERTEXLM",     "VERTEXLMRGBM", "FORWARDBASE",
    "FORWARDADD",  "PREPASSBASE", "PREPASSFINAL", "SHADOWCASTER", "SHADOWCOLLECTOR",
};

struct RenderQueueName
{
    const char* name;
    int queue;
};

// Upper case, because ParseRenderQueue compares against upper-cased text. No name is a prefix of
// another, so at most one entry can match.
const RenderQueueName kRenderQueueNames[] = {
    {"BACKGROUND", 1000}, {"GEOMETRY", 2000}, {"ALPHATEST", 2450}, {"TRANSPARENT", 3000}, {"OVERLAY", 4000},
};

int s_GlobalMaximumShaderLOD = INT_MAX;

// Changes only ASCII letters, so the result doesn't depend on the locale.
std::string UpperCaseQueueText(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper)
    {
        if (c >= 'a' && c <= 'z')
            c = char(c - ('a' - 'A'));
    }
    return upper;
}

void ReportUndefinedQueue(const std::string& text)
{
    ErrorString(("Undefined Queue: '" + text + "'").c_str());
}
} // namespace

const char* GetPassLightModeName(int mode)
{
    return (mode >= 0 && mode < kPassLightModeCount) ? kPassLightModeNames[mode] : "";
}

// Accepts a queue name in any case, alone or followed by a signed number: "Geometry+1" gives 2000
// + 1 = 2001. Text after the number is ignored. When nothing matches, outQueue keeps its value, so
// callers can preset a default.
bool ParseRenderQueue(const std::string& text, int& outQueue)
{
    std::string upper = UpperCaseQueueText(text);
    for (const RenderQueueName& entry : kRenderQueueNames)
    {
        if (upper.compare(0, std::strlen(entry.name), entry.name) != 0)
            continue;
        if (upper.size() == std::strlen(entry.name))
        {
            outQueue = entry.queue;
            return true;
        }
        const char* rest = upper.c_str() + std::strlen(entry.name);
        char* end = nullptr;
        long offset = std::strtol(rest, &end, 10);
        // No digits follow the name, as in "GEOMETRYX", so this entry doesn't match.
        if (end == rest)
            continue;
        // Saturate instead of wrapping: the text is outside input.
        if (offset > INT_MAX)
            offset = INT_MAX;
        if (offset < INT_MIN)
            offset = INT_MIN;
        // Added in 64 bits: even with the offset capped at INT_MAX, the sum with the base queue
        // can exceed int.
        long long queue = (long long)entry.queue + offset;
        if (queue > INT_MAX)
            queue = INT_MAX;
        if (queue < INT_MIN)
            queue = INT_MIN;
        outQueue = int(queue);
        return true;
    }
    return false;
}

int GetGlobalMaximumShaderLOD()
{
    return s_GlobalMaximumShaderLOD;
}

// Only stores the limit. A shader whose own limit is -1 reads it when its ChooseActiveSubShader
// next runs.
void SetGlobalMaximumShaderLOD(int lod)
{
    s_GlobalMaximumShaderLOD = lod;
}

// ShaderPass

ShaderPass::ShaderPass(int kind) : m_Kind(kind)
{
}

void ShaderPass::Release()
{
    if (--m_RefCount == 0)
        delete this;
}

// Leaves outValue untouched when the tag is absent.
bool ShaderPass::FindTag(int tagName, int& outValue) const
{
    ShaderTagMap::const_iterator it = m_Tags.find(tagName);
    if (it == m_Tags.end())
        return false;
    outValue = it->second;
    return true;
}

bool ShaderPass::HasTagValue(int tagName, int valueA, int valueB) const
{
    int value = -1;
    return FindTag(tagName, value) && (value == valueA || value == valueB);
}

// An explicit light mode tag overrides the default taken from fixed-function lighting. Unknown
// text is reported and counts as kPassAlways, even on a pass that would have defaulted to
// kPassVertex.
PassLightMode ShaderPass::ParseLightMode()
{
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    PassLightMode mode = m_FixedFunctionLighting ? kPassVertex : kPassAlways;
    int value = -1;
    if (FindTag(ids.lightMode, value))
    {
        std::string text = GetShaderTagText(value);
        mode = kPassAlways;
        bool found = false;
        for (int i = 0; i < kPassLightModeCount && !found; ++i)
        {
            if (strcasecmp(text.c_str(), kPassLightModeNames[i]) == 0)
            {
                mode = PassLightMode(i);
                found = true;
            }
        }
        if (!found)
            ErrorString(("Invalid lightMode: " + text).c_str());
    }
    int options = 0;
    if (FindTag(ids.requireOptions, value))
    {
        // A substring search, so the option is found among others in the same tag text.
        if (UpperCaseQueueText(GetShaderTagText(value)).find("SOFTVEGETATION") != std::string::npos)
            options |= kPassOptionSoftVegetation;
    }
    // The mode takes the upper 16 bits and the options the lower ones: "VertexLM" is entry 2, so
    // without options the word is 0x20000.
    m_LightModeWord = (int(mode) << 16) | options;
    return mode;
}

// SubShader

SubShader::~SubShader()
{
    // Gives up one reference per pass; a pass also held elsewhere survives.
    for (ShaderPass* pass : m_Passes)
        pass->Release();
}

// Takes over the caller's reference, as no Retain is made here. Every pass held so far becomes
// visible.
void SubShader::AddPass(ShaderPass* pass)
{
    m_Passes.push_back(pass);
    m_VisiblePassCount = int(m_Passes.size());
}

// Adds its own reference, unlike AddPass. Existing passes move up one index, so
// UpdateLightModeSupport has to run again to refresh the stored shadow pass indexes.
void SubShader::InsertSharedPassAtFront(ShaderPass* pass)
{
    pass->Retain();
    m_Passes.insert(m_Passes.begin(), pass);
    ++m_VisiblePassCount;
}

void SubShader::RemovePass(int index)
{
    m_Passes[index]->Release();
    m_Passes.erase(m_Passes.begin() + index);
    if (m_VisiblePassCount > 0)
        --m_VisiblePassCount;
}

// Rebuilds the set of lighting paths the passes can serve, one bit per path, along with the shadow
// pass indexes and the queue override. ParseLightMode is called on every pass, which also
// refreshes its light mode word.
void SubShader::UpdateLightModeSupport()
{
    m_LightingSupport = 0;
    m_ForwardAddShadows = false;
    m_HasForwardAdd = false;
    bool sawAlways = false;
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    for (ShaderPass* pass : m_Passes)
    {
        switch (pass->ParseLightMode())
        {
            case kPassAlways: sawAlways = true; break;
            case kPassVertex: m_LightingSupport |= 1u << kPathVertex; break;
            case kPassVertexLM:
            case kPassVertexLMRGBM: m_LightingSupport |= 1u << kPathVertexLightmapped; break;
            case kPassForwardBase: m_LightingSupport |= 1u << kPathForward; break;
            case kPassPrepassBase:
            case kPassPrepassFinal: m_LightingSupport |= 1u << kPathPrepass; break;
            case kPassForwardAdd:
            {
                // An additive pass sets no path bit, so by itself it doesn't make the sub-shader
                // support the forward path.
                m_HasForwardAdd = true;
                int value = -1;
                m_ForwardAddShadows |= pass->UsesShadowKeywords() || pass->FindTag(ids.shadowSupport, value);
                break;
            }
            default: break;
        }
    }
    // Passes without a lighting role count only when no other pass set a path bit; they then serve
    // the vertex and forward paths.
    if (m_LightingSupport == 0 && sawAlways)
        m_LightingSupport = (1u << kPathVertex) | (1u << kPathForward);

    m_ShadowCasterPass = FindPassByLightMode(kPassShadowCaster);
    m_ShadowCollectorPass = FindPassByLightMode(kPassShadowCollector);

    ShaderTagMap::const_iterator noShadows = m_Tags.find(ids.forceNoShadowCasting);
    if (noShadows != m_Tags.end() && noShadows->second == ids.trueValue)
        m_CastsShadows = false;

    // -1 means no override, and it stays when the tag is absent or can't be parsed.
    m_QueueOverride = -1;
    ShaderTagMap::const_iterator queue = m_Tags.find(ids.queue);
    if (queue != m_Tags.end())
    {
        std::string text = GetShaderTagText(queue->second);
        if (!ParseRenderQueue(text, m_QueueOverride))
            ReportUndefinedQueue(text);
    }
}

// Compares the tag text itself, not the parsed mode. A pass that is kPassVertex only through
// fixed-function lighting has no tag and is not found. Only visible passes are searched, and -1
// means none matched.
int SubShader::FindPassByLightMode(PassLightMode mode) const
{
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    for (int i = 0; i < m_VisiblePassCount && i < int(m_Passes.size()); ++i)
    {
        int value = -1;
        if (m_Passes[i]->FindTag(ids.lightMode, value) &&
            strcasecmp(GetShaderTagText(value).c_str(), kPassLightModeNames[mode]) == 0)
            return i;
    }
    return -1;
}

// Each pass added to out carries a new reference that the caller must release. Passes beyond the
// visible count are included.
void SubShader::CollectPassesByName(const std::string& name, std::vector<ShaderPass*>& out) const
{
    for (ShaderPass* pass : m_Passes)
    {
        if (pass->GetName() == name)
        {
            pass->Retain();
            out.push_back(pass);
        }
    }
}

// The copy holds its own reference to each pass, so either sub-shader can be deleted first. The
// path bits, forward-add flags and queue override are not copied; UpdateLightModeSupport works
// them out from the passes and tags.
SubShader* SubShader::CopySharingPasses() const
{
    SubShader* copy = new SubShader();
    for (ShaderPass* pass : m_Passes)
    {
        pass->Retain();
        copy->m_Passes.push_back(pass);
    }
    copy->m_VisiblePassCount = m_VisiblePassCount;
    copy->m_Tags = m_Tags;
    copy->m_LOD = m_LOD;
    copy->m_Channels = m_Channels;
    copy->m_CastsShadows = m_CastsShadows;
    copy->m_ShadowCasterPass = m_ShadowCasterPass;
    copy->m_ShadowCollectorPass = m_ShadowCollectorPass;
    return copy;
}

// ShaderDefinition

ShaderDefinition::~ShaderDefinition()
{
    for (SubShader* subShader : m_SubShaders)
        delete subShader;
    // The shader holds one reference to the sheet, so the sheet outlives it if another holder
    // remains.
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release();
}

void ShaderDefinition::SetDefaultProperties(ShaderPropertySheet* sheet)
{
    if (m_DefaultProperties != nullptr)
        m_DefaultProperties->Release();
    m_DefaultProperties = sheet;
}

// Later sub-shaders move down one index. The active and per-path indexes refer to this list, so
// ChooseActiveSubShader must run afterwards.
void ShaderDefinition::RemoveSubShader(int index)
{
    delete m_SubShaders[index];
    m_SubShaders.erase(m_SubShaders.begin() + index);
}

// Takes the first sub-shader within the LOD limit as active, then the first one within the limit
// for each lighting path. With a limit of 200 and LODs 300, 200 and 100, index 1 becomes active.
// The render queue and projector flag come from the active sub-shader's tags.
void ShaderDefinition::ChooseActiveSubShader()
{
    // Must come first, because SupportsPath below depends on these results.
    for (SubShader* subShader : m_SubShaders)
        subShader->UpdateLightModeSupport();

    // A shader limit of -1 means the global limit applies.
    int limit = m_MaximumLOD == -1 ? s_GlobalMaximumShaderLOD : m_MaximumLOD;
    int active = -1;
    for (int path = 0; path < kLightingPathCount; ++path)
    {
        m_PathSubShader[path] = -1;
        for (int i = 0; i < int(m_SubShaders.size()); ++i)
        {
            const SubShader& subShader = *m_SubShaders[i];
            if (subShader.GetLOD() > limit)
                continue;
            if (active == -1)
                active = i;
            if (m_PathSubShader[path] == -1 && subShader.SupportsPath(path))
                m_PathSubShader[path] = i;
        }
    }
    // A path is served only by a sub-shader that no earlier-listed sub-shader
    // already serves through a lower path; the lightmapped path is exempt.
    for (int path = 0; path < kLightingPathCount; ++path)
    {
        if (path == kPathVertexLightmapped || m_PathSubShader[path] == -1)
            continue;
        for (int lower = 0; lower < path; ++lower)
        {
            // If path 0 uses sub-shader 0 and a higher path found only sub-shader 1, the higher
            // path is set to -1. Paths are handled in rising order, so one already cleared no
            // longer blocks those above it.
            if (m_PathSubShader[lower] != -1 && m_PathSubShader[lower] < m_PathSubShader[path])
            {
                m_PathSubShader[path] = -1;
                break;
            }
        }
    }
    // Falls back to the first sub-shader when all exceed the limit. The index is 0 for an empty
    // list too, hence the empty check before it is used.
    m_ActiveSubShader = active == -1 ? 0 : active;

    m_RenderQueue = kGeometryQueue;
    m_IgnoreProjector = false;
    if (m_SubShaders.empty())
        return;
    const ShaderTagIDs& ids = GetFixedShaderTagIDs();
    const ShaderTagMap& tags = m_SubShaders[m_ActiveSubShader]->GetTags();
    ShaderTagMap::const_iterator queue = tags.find(ids.queue);
    if (queue != tags.end())
    {
        // Text that can't be parsed is reported and leaves the geometry queue set above.
        std::string text = GetShaderTagText(queue->second);
        if (!ParseRenderQueue(text, m_RenderQueue))
            ReportUndefinedQueue(text);
    }
    ShaderTagMap::const_iterator ignoreProjector = tags.find(ids.ignoreProjector);
    m_IgnoreProjector = ignoreProjector != tags.end() && ignoreProjector->second == ids.trueValue;
}

void ShaderDefinition::SetMaximumLOD(int lod)
{
    if (m_MaximumLOD == lod)
        return;
    m_MaximumLOD = lod;
    ChooseActiveSubShader();
}

// The shader-wide queue comes from the active sub-shader, so another sub-shader without a queue
// tag gets the active one's queue.
int ShaderDefinition::GetSubShaderQueue(int subShaderIndex) const
{
    int queueOverride = m_SubShaders[subShaderIndex]->GetQueueOverride();
    return queueOverride == -1 ? m_RenderQueue : queueOverride;
}

// Returns the id of the tag's value, or -1. Without activeOnly the first sub-shader in list order
// that has the tag wins, whatever its LOD.
int ShaderDefinition::GetTag(int tagName, bool activeOnly) const
{
    if (m_SubShaders.empty())
        return -1;
    if (activeOnly)
    {
        const ShaderTagMap& tags = m_SubShaders[m_ActiveSubShader]->GetTags();
        ShaderTagMap::const_iterator it = tags.find(tagName);
        return it == tags.end() ? -1 : it->second;
    }
    for (const SubShader* subShader : m_SubShaders)
    {
        ShaderTagMap::const_iterator it = subShader->GetTags().find(tagName);
        if (it != subShader->GetTags().end())
            return it->second;
    }
    return -1;
}

// Searches every sub-shader in order, regardless of the LOD limit. No reference is added, so the
// caller must Retain a pass it wants to keep.
ShaderPass* ShaderDefinition::FindFirstPassByLightMode(PassLightMode mode) const
{
    for (const SubShader* subShader : m_SubShaders)
    {
        int index = subShader->FindPassByLightMode(mode);
        if (index >= 0)
            return subShader->GetPass(index);
    }
    return nullptr;
}

void ShaderDefinition::AddDependency(const std::string& name, const std::string& shaderName)
{
    m_Dependencies.emplace_back(name, shaderName);
}

// The first entry wins when a name was added twice. The result points into m_Dependencies, so
// don't hold it across AddDependency.
const std::string* ShaderDefinition::FindDependency(const std::string& name) const
{
    for (const std::pair<std::string, std::string>& dependency : m_Dependencies)
    {
        if (dependency.first == name)
            return &dependency.second;
    }
    return nullptr;
}
