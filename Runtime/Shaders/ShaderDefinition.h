#pragma once

#include "Runtime/Shaders/ShaderTags.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Shader;
class ShaderPropertySheet;
class PassProgramSet;
struct ChannelBinding;
struct ShaderPassState;
struct ShaderSubProgram;

// Lighting mode of a pass, from its LIGHTMODE tag.
enum PassLightMode
{
    kPassAlways = 0,
    kPassVertex = 1,
    kPassVertexLM = 2,
    kPassVertexLMRGBM = 3,
    kPassForwardBase = 4,
    kPassForwardAdd = 5,
    kPassPrepassBase = 6,
    kPassPrepassFinal = 7,
    kPassShadowCaster = 8,
    kPassShadowCollector = 9,
    kPassLightModeCount = 10,
};

enum PassOptions
{
    kPassOptionSoftVegetation = 1 << 0,
};

// Lighting paths a sub-shader can serve, as bits of its lighting support.
enum LightingPath
{
    kPathVertex = 0,
    kPathVertexLightmapped = 1,
    kPathForward = 2,
    kPathPrepass = 3,
    kLightingPathCount = 4,
};

enum
{
    kGeometryQueue = 2000,
};

const char* GetPassLightModeName(int mode);

// "Background" 1000, "Geometry" 2000, "AlphaTest" 2450, "Transparent" 3000,
// "Overlay" 4000, each optionally followed by a signed offset ("Geometry+1").
// Matched without regard to case. On failure the out value is untouched.
bool ParseRenderQueue(const std::string& text, int& outQueue);

// Process-wide LOD limit; 2147483647 at start.
int GetGlobalMaximumShaderLOD();
void SetGlobalMaximumShaderLOD(int lod);

// One draw of a renderer: what sub-shader choice reads (tags, name, kind, light mode word,
// fixed-function lighting, shadow keywords) and, built by the pass library on first use, its
// render state, programs and texture stages (ShaderPassState). The device side lives in that
// library; this layer only owns the state and frees it through the deleter it was made with.
class ShaderPass
{
public:
    enum Kind
    {
        kNormalPass = 0,
        kGrabPass = 2,
    };

    explicit ShaderPass(int kind = kNormalPass);
    ShaderPass(const ShaderPass&) = delete;
    ShaderPass& operator=(const ShaderPass&) = delete;

    void Retain() { ++m_RefCount; }
    void Release();
    int GetRefCount() const { return m_RefCount; }

    PassLightMode ParseLightMode();
    bool HasTagValue(int tagName, int valueA, int valueB) const;
    // The value id of a tag; false when the pass lacks the tag.
    bool FindTag(int tagName, int& outValue) const;

    int GetKind() const { return m_Kind; }
    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    int GetLightModeWord() const { return m_LightModeWord; }
    bool GetFixedFunctionLighting() const { return m_FixedFunctionLighting; }
    void SetFixedFunctionLighting(bool on) { m_FixedFunctionLighting = on; }
    bool UsesShadowKeywords() const { return m_UsesShadowKeywords; }
    void SetUsesShadowKeywords(bool uses) { m_UsesShadowKeywords = uses; }
    // A grab pass's texture property id; -1 grabs into the shared texture.
    int GetGrabTextureName() const { return m_GrabTextureName; }
    void SetGrabTextureName(int propertyId) { m_GrabTextureName = propertyId; }

    // The render state, made with its defaults on first use.
    ShaderPassState& GetState();
    const ShaderPassState* FindState() const { return m_State.get(); }

    void CollectPropertyReferences(const ShaderPropertySheet* defaults, std::vector<int>& shaderReferences);
    // MurmurHash2A (seed 0x9747B28C) of the float values of the properties, 0 for none.
    static std::uint32_t ComputeStateKey(const std::vector<int>& properties, const ShaderPropertySheet* props);
    // Index of the state-cache entry for the key and the sheet's values, made when missing.
    int PrepareStates(std::uint32_t key, const ShaderPropertySheet* props);
    bool IsSupported(const ShaderPropertySheet* defaults);
    bool IsStateSupported() const;
    // Applies a normal pass to the current device; the vertex wiring for the draw, or null.
    const ChannelBinding* Apply(std::uint32_t key, const ShaderPropertySheet* props, Shader* owner);
    std::uint32_t GetChannels(const ShaderPropertySheet* props);

    // Stores a usable program set for a stage (1 vertex ... 5 domain) and answers the channels its
    // variants read; an unusable set makes the pass invalid and answers 0.
    std::uint32_t SetProgram(int stage, PassProgramSet* set);
    void SelectVariants(Shader* owner, ShaderSubProgram* outVariants[6]);
    std::uint32_t HashParameterValues(std::uint64_t keywordMask, const ShaderPropertySheet* props);
    void ReleaseGpuResources();

private:
    ~ShaderPass() = default;

    std::unique_ptr<ShaderPassState, void (*)(ShaderPassState*)> m_State{nullptr, nullptr};

    int m_Kind;
    int m_RefCount = 1;
    int m_LightModeWord = 0;
    int m_GrabTextureName = -1;
    bool m_FixedFunctionLighting = false;
    bool m_UsesShadowKeywords = false;
    std::string m_Name;
    ShaderTagMap m_Tags;
};

class SubShader
{
public:
    SubShader() = default;
    ~SubShader();
    SubShader(const SubShader&) = delete;
    SubShader& operator=(const SubShader&) = delete;

    // Takes the caller's reference to the pass.
    void AddPass(ShaderPass* pass);
    // Shares the pass (its count is raised) at the front; the visible count grows by one.
    void InsertSharedPassAtFront(ShaderPass* pass);
    // Releases the pass at the index; the total and the visible count drop by one.
    void RemovePass(int index);
    int GetTotalPassCount() const { return int(m_Passes.size()); }
    int GetValidPassCount() const { return m_VisiblePassCount; }
    void SetValidPassCount(int count) { m_VisiblePassCount = count; }
    ShaderPass* GetPass(int index) const { return m_Passes[index]; }

    void UpdateLightModeSupport();
    int FindPassByLightMode(PassLightMode mode) const;
    void CollectPassesByName(const std::string& name, std::vector<ShaderPass*>& out) const;
    SubShader* CopySharingPasses() const;

    ShaderTagMap& GetTags() { return m_Tags; }
    const ShaderTagMap& GetTags() const { return m_Tags; }
    int GetLOD() const { return m_LOD; }
    void SetLOD(int lod) { m_LOD = lod; }
    unsigned GetLightingSupport() const { return m_LightingSupport; }
    bool SupportsPath(int path) const { return (m_LightingSupport & (1u << path)) != 0; }
    bool HasForwardAddPass() const { return m_HasForwardAdd; }
    bool GetForwardAddShadows() const { return m_ForwardAddShadows; }
    bool GetCastsShadows() const { return m_CastsShadows; }
    int GetShadowCasterPassIndex() const { return m_ShadowCasterPass; }
    int GetShadowCollectorPassIndex() const { return m_ShadowCollectorPass; }
    int GetQueueOverride() const { return m_QueueOverride; }
    bool GetOnlyShadowPassesLeft() const { return m_OnlyShadowPassesLeft; }
    void SetOnlyShadowPassesLeft(bool only) { m_OnlyShadowPassesLeft = only; }
    // The vertex channels the passes read with the default sheet (the pass library).
    void UpdateChannels(const ShaderPropertySheet* defaults);
    unsigned GetChannels() const { return m_Channels; }
    // Drops passes that cannot run on this device; false when the sub-shader cannot run at all
    // (the shader library above the pass library).
    bool RemoveUnsupportedPasses(const ShaderPropertySheet* defaults);

private:
    std::vector<ShaderPass*> m_Passes;
    int m_VisiblePassCount = 0;
    ShaderTagMap m_Tags;
    unsigned m_Channels = 0;
    int m_LOD = 0;
    unsigned m_LightingSupport = 0;
    bool m_HasForwardAdd = false;
    bool m_ForwardAddShadows = false;
    bool m_OnlyShadowPassesLeft = false;
    bool m_CastsShadows = true;
    int m_ShadowCasterPass = -1;
    int m_ShadowCollectorPass = -1;
    int m_QueueOverride = -1;
};

class ShaderDefinition
{
public:
    ShaderDefinition() = default;
    ~ShaderDefinition();
    ShaderDefinition(const ShaderDefinition&) = delete;
    ShaderDefinition& operator=(const ShaderDefinition&) = delete;

    // Takes ownership.
    void AddSubShader(SubShader* subShader) { m_SubShaders.push_back(subShader); }
    int GetSubShaderCount() const { return int(m_SubShaders.size()); }
    SubShader& GetSubShader(int index) const { return *m_SubShaders[index]; }

    void ChooseActiveSubShader();
    // Prepares the state-cache entry of the key and the sheet in every pass of every sub-shader
    // (the pass library).
    void PrepareStates(std::uint32_t key, const ShaderPropertySheet* props);
    void SetMaximumLOD(int lod);
    int GetMaximumLOD() const { return m_MaximumLOD; }
    int GetActiveSubShaderIndex() const { return m_ActiveSubShader; }
    int GetPathSubShaderIndex(int path) const { return m_PathSubShader[path]; }
    int GetRenderQueue() const { return m_RenderQueue; }
    int GetSubShaderQueue(int subShaderIndex) const;
    bool GetIgnoreProjector() const { return m_IgnoreProjector; }
    int GetTag(int tagName, bool activeOnly) const;
    // The first visible pass of any sub-shader, in order, whose LIGHTMODE tag
    // names `mode`; the active sub-shader plays no part. The shader asset
    // caches the shadow caster and collector found this way.
    ShaderPass* FindFirstPassByLightMode(PassLightMode mode) const;

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const std::string& GetFallbackName() const { return m_FallbackName; }
    void SetFallbackName(const std::string& name) { m_FallbackName = name; }
    void AddDependency(const std::string& name, const std::string& shaderName);
    // Exact, case-sensitive; null when the dependency is not declared.
    const std::string* FindDependency(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& GetDependencies() const { return m_Dependencies; }
    const std::string& GetCustomEditorName() const { return m_CustomEditorName; }
    void SetCustomEditorName(const std::string& name) { m_CustomEditorName = name; }

    // The property defaults of the text, or null; the definition holds one reference.
    ShaderPropertySheet* GetDefaultProperties() const { return m_DefaultProperties; }
    void SetDefaultProperties(ShaderPropertySheet* sheet);
    // Every property any pass reads, each once, in first-seen order.
    std::vector<int>& GetReferencedProperties() { return m_ReferencedProperties; }
    // Removes and destroys the sub-shader at the index.
    void RemoveSubShader(int index);
    // Frees the programs and combiners of every pass (the pass library).
    void ReleaseGpuResources();

private:
    std::vector<SubShader*> m_SubShaders;
    int m_PathSubShader[kLightingPathCount] = {-1, -1, -1, -1};
    int m_ActiveSubShader = 0;
    int m_RenderQueue = kGeometryQueue;
    int m_MaximumLOD = -1;
    bool m_IgnoreProjector = false;
    std::string m_Name;
    std::string m_FallbackName;
    std::string m_CustomEditorName;
    std::vector<std::pair<std::string, std::string>> m_Dependencies;
    ShaderPropertySheet* m_DefaultProperties = nullptr;
    std::vector<int> m_ReferencedProperties;
};
