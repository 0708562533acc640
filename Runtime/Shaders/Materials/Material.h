#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderReference.h"

class GfxDisplayList;
class ShaderPass;
class ShaderPropertySheet;
class Texture;
struct ChannelBinding;

// A saved texture slot: the texture (by reference) with its scale and offset.
struct MorvoTexEnv
{
    PPtr<Texture> m_Texture;
    Vector2f m_Scale{1.0f, 1.0f};
    Vector2f m_Offset{0.0f, 0.0f};

    static const char* GetTypeString() { return "MorvoTexEnv"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The property values a material stores, as the user gave them (colours in gamma space).
struct MorvoPropertySheet
{
    std::map<FastPropertyName, MorvoTexEnv> m_TexEnvs;
    std::map<FastPropertyName, float> m_Floats;
    std::map<FastPropertyName, ColorRGBA> m_Colors;

    void Clear()
    {
        m_TexEnvs.clear();
        m_Floats.clear();
        m_Colors.clear();
    }
    static const char* GetTypeString() { return "MorvoPropertySheet"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// One recorded application of a pass and the conditions it was recorded under.
struct PassCacheEntry
{
    GfxDisplayList* displayList = nullptr;
    const ChannelBinding* channels = nullptr;
    ShaderKeywordMask keywordMask;
    std::int32_t fogMode = 0;
    // The device state generation the list was recorded in: the state objects it sets may be
    // gone once the generation moved on.
    std::uint32_t stateGeneration = 0;
};

// The recorded passes of one sub-shader (index = pass index) and its two shadow passes.
struct PassCacheSet
{
    std::vector<PassCacheEntry> passes;
    PassCacheEntry shadowCaster;
    PassCacheEntry shadowCollector;
};

// Binds a shader to property values (class 21). Keeps a cached property sheet made from the
// shader's defaults overwritten by the saved values, the keyword mask of its keywords, and a
// recorded device display list per applied pass. Main thread only.
class Material : public NamedObject
{
public:
    Material(MemoryLabel label, ObjectCreationMode mode);
    ~Material() override;

    int GetClassIDVirtual() const override { return ClassID::Material; }
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    int GetRuntimeMemorySize() const override;

    // The referenced shader, or the error shader when there is none (or it names no shader).
    Shader* GetShader() const;
    PPtr<Shader> GetShaderPPtr() const { return m_Shader; }
    void SetShader(Shader* shader);
    int GetPassCount();
    int GetActualRenderQueue();
    int GetCustomRenderQueue() const { return m_CustomRenderQueue; }
    void SetCustomRenderQueue(int queue) { m_CustomRenderQueue = queue; }
    std::string GetTag(const std::string& tag, bool activeOnly, const std::string& defaultValue);

    bool HasProperty(FastPropertyName name);
    void SetColor(FastPropertyName name, const ColorRGBA& color);
    ColorRGBA GetColor(FastPropertyName name);
    void SetColorComponent(FastPropertyName name, int index, float value);
    void SetFloat(FastPropertyName name, float value);
    float GetFloat(FastPropertyName name);
    void SetMatrix(FastPropertyName name, const Matrix4x4f& matrix);
    Matrix4x4f GetMatrix(FastPropertyName name);
    void SetTexture(FastPropertyName name, Texture* texture);
    Texture* GetTexture(FastPropertyName name);
    void SetTextureOffset(FastPropertyName name, const Vector2f& offset);
    void SetTextureScale(FastPropertyName name, const Vector2f& scale);
    void SetTextureScaleOffsetComponent(FastPropertyName name, int index, float value);
    Vector2f GetTextureOffset(FastPropertyName name);
    Vector2f GetTextureScale(FastPropertyName name);
    bool SetBuffer(FastPropertyName name, std::uint32_t handle);
    // Interpolates the sheets of two materials into this one's.
    void Lerp(Material& from, Material& to, float t);

    void EnableKeyword(const std::string& name);
    void DisableKeyword(const std::string& name);
    void SetShaderKeywords(const std::vector<std::string>& names);
    std::vector<std::string> GetShaderKeywords() const;
    ShaderKeywordMask GetKeywordMask() const { return m_KeywordMask; }

    void BuildPropertySheet();
    void ReleasePropertySheet();
    // The cached sheet, built first when there is none (null when no shader form exists).
    ShaderPropertySheet* GetPropertySheet();
    ShaderPropertySheet* FindPropertySheet() const { return m_Properties; }
    const MorvoPropertySheet& GetSavedProperties() const { return m_SavedProperties; }
    bool GetPropertiesChanged() const { return m_PropertiesChanged; }
    void SetPropertiesChanged() { m_PropertiesChanged = true; }
    std::int32_t GetOwner() const { return m_Owner; }

    // Pass application and its caches.
    const ChannelBinding* SetPass(int passIndex, int subShaderIndex, bool allowRecording);
    const ChannelBinding* SetPassWithShader(int passIndex, Shader* shader, int subShaderIndex);
    const ChannelBinding* SetShadowCasterPass(int subShaderIndex);
    const ChannelBinding* SetShadowCollectorPass(int subShaderIndex);
    const ChannelBinding* SetShadowCasterPassWithShader(Shader* shader, int subShaderIndex);
    const ChannelBinding* SetShadowCollectorPassWithShader(Shader* shader, int subShaderIndex);
    static ShaderPass* GetShadowCasterPass(Shader* shader, int subShaderIndex);
    static ShaderPass* GetShadowCollectorPass(Shader* shader, int subShaderIndex);
    void ClearPassCache();
    void UpdateHashes();
    void OnPropertyChanged(FastPropertyName name);
    std::uint32_t GetStateKey() const { return m_StateKey; }
    std::uint32_t GetShadowCasterKey() const { return m_ShadowCasterKey; }
    std::uint32_t GetShadowCollectorKey() const { return m_ShadowCollectorKey; }
    const std::vector<PassCacheSet>& GetPassCaches() const { return m_PassCaches; }

    static Material* CreateMaterial(Shader& shader, int hideFlags);
    static Material* CreateMaterialCopy(Material& material, int hideFlags);
    static Material* CreateMaterialFromShaderText(const char* text, int hideFlags);
    void CopyPropertiesFromMaterial(Material& material);
    // The owner's own copy of the material (none: the default material); the material itself
    // when it was made for that owner already.
    static Material* GetInstantiatedMaterial(Material* material, Object* owner);

    static const char* GetPPtrTypeString() { return "PPtr<Material>"; }
    static constexpr int kClassID = ClassID::Material;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // An unconfigured material made the way scripts and engine code make them.
    static Material* NewMaterial(int hideFlags);
    void UpdateKeywordMask();
    // The saved entries the sheet's shader declares but the saved maps lack, with their defaults.
    void AddMissingSavedProperties(const ShaderPropertySheet& defaults);
    void ApplySavedProperties();
    enum CachedPassKind
    {
        kCachedNormalPass,
        kCachedShadowCaster,
        kCachedShadowCollector,
    };
    // Applies a pass of the material's own shader, replaying or recording its display list.
    const ChannelBinding* ApplyOwnPass(CachedPassKind kind, int passIndex, int subShaderIndex, bool allowRecording);
    // Applies a pass of another shader with this material's values; nothing is cached.
    const ChannelBinding* ApplyForeignPass(ShaderPass* pass, Shader* shader);

    PPtr<Shader> m_Shader;
    ShaderPropertySheet* m_Properties = nullptr;
    bool m_PropertiesChanged = true;
    std::vector<PassCacheSet> m_PassCaches;
    // The shader the cached passes were recorded from: once it is destroyed the material draws
    // with another one, and the lists and bindings of the old one must not be replayed.
    std::int32_t m_PassCacheShader = 0;
    std::int32_t m_CustomRenderQueue = -1;
    std::int32_t m_Owner = 0;
    MorvoPropertySheet m_SavedProperties;
    std::vector<EngineString> m_ShaderKeywords;
    ShaderKeywordMask m_KeywordMask;
    std::uint32_t m_ShadowCollectorKey = 0;
    std::uint32_t m_ShadowCasterKey = 0;
    std::uint32_t m_StateKey = 0;
};

Object* ProduceMaterial(MemoryLabel label, ObjectCreationMode mode);

// The default material (shader "Diffuse", else the error shader) and a material without shader
// that render loops apply other shaders' passes through; both made on first request, hidden and
// never saved.
Material* GetDefaultDiffuseMaterial();
Material* GetSharedEmptyMaterial();

// The pass scripts set last (MorvoEngine.Material.SetPass): the shader it came from and the vertex
// wiring it returned, for immediate draws from scripts.
struct ScriptPassState
{
    PPtr<Shader> shader;
    const ChannelBinding* channels = nullptr;
};
ScriptPassState& GetScriptPassState();

// Visits every live material: drops its pass caches, recomputes its keys, releases its sheet.
void ClearAllMaterialPassCaches();
void UpdateAllMaterialHashes();
void ReleaseAllMaterialPropertySheets();

// Materials of the procedural class are copied by that class; without a cloner they are copied
// as plain materials.
typedef Material* (*ProceduralMaterialCloner)(Material& source);
void SetProceduralMaterialCloner(ProceduralMaterialCloner cloner);

namespace Materials
{
// Supplies class 21 to the class registry (call before RegisterAllClasses). The class's
// initialisation fills the shader layer's material cells, the texture environments' change
// callback and, when none is installed, the renderers' material services; its clean-up empties
// what is still its own and forgets the process-wide materials.
void SupplyClassImplementations();
void InstallHooks();
void UninstallHooks();
// Where the installed rendering services get mesh-filter and sprite-renderer bounds (those
// classes live above the materials); null functions fall back to the services installed before.
void SetRenderingBoundsFunctions(bool (*meshFilter)(Morvo::Component& component, AABB& bounds),
                                 bool (*spriteRenderer)(Morvo::Component& component, AABB& bounds));
} // namespace Materials
