/*
 * Builds and caches the materials a terrain is drawn with: one per group of four painted layers,
 * and one that shows the base map alone. Both material getters call UpdateShaders first, which
 * picks the three shaders and throws the cached materials away when the template changes; they
 * then create what is missing. GetSplatMaterials writes the control map and layer textures again
 * on each call, through SetSplatTextures. The functions at the end keep a SplatMaterials object
 * behind an opaque state pointer and are handed to the terrain renderer as hooks.
 */
#include "Runtime/Terrain/SplatMaterials.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <string>

namespace
{
constexpr int kSplatMaterialHideFlags = 13;

// The two arrays are indexed by the slot within a group, 0 to 3, not by the layer number.
struct SplatPropertyNames
{
    FastPropertyName mainTex{"_MainTex"};
    FastPropertyName control{"_Control"};
    FastPropertyName splat[4] = {FastPropertyName("_Splat0"), FastPropertyName("_Splat1"), FastPropertyName("_Splat2"),
                                 FastPropertyName("_Splat3")};
    FastPropertyName normal[4] = {FastPropertyName("_Normal0"), FastPropertyName("_Normal1"),
                                  FastPropertyName("_Normal2"), FastPropertyName("_Normal3")};
};

// Looked up on each use: the name table is made anew whenever the shader system restarts.
SplatPropertyNames Names()
{
    return SplatPropertyNames();
}

// A missing script mapper gives null just as an unknown name does, so UpdateShaders handles both
// with the same fallbacks.
Shader* FindShaderByName(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper != nullptr ? mapper->FindShader(name) : nullptr;
}

// The reference is resolved first, so a material that is already gone is not deleted again. It is
// cleared in either case, which makes the getters create a new material on their next call.
void DestroyMaterial(PPtr<Material>& material)
{
    if (Material* object = material)
        DeleteObject(object);
    material = PPtr<Material>();
}

// Runs on every getter call that has a template, so changed template values reach the material at
// the next draw. The copy replaces what the material held, so callers must set the terrain's
// textures after it.
void TakeTemplate(Material& material, Material& materialTemplate)
{
    material.CopyPropertiesFromMaterial(materialTemplate);
    material.SetShaderKeywords(materialTemplate.GetShaderKeywords());
    // The copy holds only the template's values: the sheet is built again over the material's own
    // shader, so the terrain's textures set next are kept even where the template has no such property.
    material.ReleasePropertySheet();
    material.GetPropertySheet();
}
} // namespace

SplatMaterials::SplatMaterials(PPtr<TerrainData> terrainData)
    : m_TerrainData(terrainData)
{
}

// The materials are held by reference, so they have to be deleted explicitly.
SplatMaterials::~SplatMaterials()
{
    Cleanup();
}

// Like the two getters below, this resolves the reference on each call. It gives null before the
// first UpdateShaders and after Cleanup.
Shader* SplatMaterials::GetBaseMapShader() const
{
    return m_BaseMapShader;
}

Shader* SplatMaterials::GetFirstPassShader() const
{
    return m_FirstPassShader;
}

Shader* SplatMaterials::GetAddPassShader() const
{
    return m_AddPassShader;
}

// Deletes the materials, which belong to this object, but only forgets the shaders, which do not.
// The reported flag is left alone; UpdateShaders resets it when the template changes.
void SplatMaterials::Cleanup()
{
    m_BaseMapShader = m_FirstPassShader = m_AddPassShader = PPtr<Shader>();
    m_ShadersKnown = false;
    for (PPtr<Material>& material : m_SplatMaterials)
        DestroyMaterial(material);
    DestroyMaterial(m_BaseMapMaterial);
    m_Template = PPtr<Material>();
}

// Each shader is chosen on its own: from the template first, then by name, with Diffuse as the
// last resort for the two splat passes. A template whose shader lacks only the BaseMapShader
// dependency therefore keeps its own passes and takes Diffuse for the base map.
void SplatMaterials::UpdateShaders(Material* materialTemplate)
{
    const PPtr<Material> templateReference(materialTemplate);
    if (m_ShadersKnown && templateReference == m_Template)
        return;
    if (templateReference != m_Template)
    {
        // The cached materials were made with the old template's shaders, so they must go. Cleanup
        // also empties m_Template, so the new reference has to be stored after it.
        Cleanup();
        m_Template = templateReference;
        m_MissingShadersReported = false;
    }
    Shader* baseMap = nullptr;
    Shader* firstPass = nullptr;
    Shader* addPass = nullptr;
    if (materialTemplate != nullptr)
        if (Shader* shader = materialTemplate->GetShader())
        {
            firstPass = shader;
            addPass = shader->GetDependency("AddPassShader");
            baseMap = shader->GetDependency("BaseMapShader");
        }
    if (baseMap == nullptr)
        baseMap = FindShaderByName("Diffuse");
    if (firstPass == nullptr)
        firstPass = FindShaderByName("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass");
    if (addPass == nullptr)
        addPass = FindShaderByName("Hidden/TerrainEngine/Splatmap/Lightmap-AddPass");
    // Tested before Diffuse is substituted, so the error is raised even when Diffuse can fill the
    // gap.
    if (firstPass == nullptr || addPass == nullptr)
    {
        if (firstPass == nullptr)
            firstPass = FindShaderByName("Diffuse");
        if (addPass == nullptr)
            addPass = FindShaderByName("Diffuse");
        // Without a base-map shader the search repeats on every draw; the error is told once per
        // template, not every frame.
        if (!m_MissingShadersReported)
            ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse "
                        "shader in Graphics settings.");
        m_MissingShadersReported = true;
    }
    m_BaseMapShader = PPtr<Shader>(baseMap);
    m_FirstPassShader = PPtr<Shader>(firstPass);
    m_AddPassShader = PPtr<Shader>(addPass);
    // Only a found base-map shader ends the search: without one the next call looks again.
    m_ShadersKnown = baseMap != nullptr;
}

// The returned material stays owned by this object and is deleted when the template changes, so
// callers must neither delete it nor keep the pointer across such a change.
Material* SplatMaterials::GetSplatBaseMaterial(Material* materialTemplate)
{
    UpdateShaders(materialTemplate);
    TerrainData* terrain = m_TerrainData;
    Texture2D* baseMap = terrain != nullptr ? terrain->GetSplatDatabase().GetBasemap() : nullptr;
    const FastPropertyName mainTex = Names().mainTex;
    Material* material = m_BaseMapMaterial;
    if (material == nullptr || material->GetTexture(mainTex) == nullptr)
    {
        DestroyMaterial(m_BaseMapMaterial);
        Shader* shader = m_BaseMapShader;
        if (shader == nullptr)
            return nullptr;
        material = Material::CreateMaterial(*shader, kSplatMaterialHideFlags);
        if (material == nullptr)
            return nullptr;
        m_BaseMapMaterial = PPtr<Material>(material);
        // A new material keeps texture values only once its properties are built.
        material->GetPropertySheet();
        material->SetTexture(mainTex, baseMap);
    }
    if (materialTemplate != nullptr)
    {
        TakeTemplate(*material, *materialTemplate);
        // The template may bring its own main texture, so the base map is set again after the
        // copy.
        material->SetTexture(mainTex, baseMap);
    }
    return material;
}

// The returned array is static: all SplatMaterials objects share it and the next call overwrites
// it. Callers must copy the entries at once and read no further than count, since later entries
// may be left from another call.
Material* const* SplatMaterials::GetSplatMaterials(Material* materialTemplate, int& count)
{
    static Material* result[kMaxSplatMaterials];
    count = 0;
    UpdateShaders(materialTemplate);
    TerrainData* terrain = m_TerrainData;
    if (terrain == nullptr)
        return result;
    SplatDatabase& splats = terrain->GetSplatDatabase();
    const int layers = splats.GetDepth();
    // Layers past the last material slot are not drawn (loading keeps no more).
    static_assert(SplatDatabase::kMaximumStoredLayers == 4 * kMaxSplatMaterials, "stored layers are the drawn ones");
    // At least one slot is visited, so a terrain without layers still gets its first-pass
    // material. Six layers give slots 0 to 5: group 0 takes layers 0 to 3 and group 1 takes layers
    // 4 and 5.
    const int slots = std::min(std::max(layers, 1), 4 * kMaxSplatMaterials);
    Texture2D* baseMap = splats.GetBasemap();
    const SplatPropertyNames names = Names();
    Material* material = nullptr;
    for (int i = 0; i < slots; ++i)
    {
        const int group = i / 4;
        const int slot = i - 4 * group;
        if (slot == 0)
        {
            material = m_SplatMaterials[group];
            if (material == nullptr)
            {
                Shader* shader = group == 0 ? static_cast<Shader*>(m_FirstPassShader)
                                            : static_cast<Shader*>(m_AddPassShader);
                // Leaving the loop keeps count at the groups already finished, so those passes can
                // still be drawn.
                if (shader == nullptr)
                    break;
                material = Material::CreateMaterial(*shader, kSplatMaterialHideFlags);
                if (material == nullptr)
                    break;
                // Later groups add onto what the earlier ones drew.
                material->SetCustomRenderQueue(material->GetActualRenderQueue() + group);
                m_SplatMaterials[group] = PPtr<Material>(material);
                material->GetPropertySheet();
            }
            if (materialTemplate != nullptr)
                TakeTemplate(*material, *materialTemplate);
            if (material->HasProperty(names.mainTex))
                material->SetTexture(names.mainTex, baseMap);
            result[group] = material;
            // Counted before the tag is tested, so a material that ends the loop there is still
            // returned.
            count = group + 1;
            // A shader that cannot blend four layers shows the base map alone.
            if (material->GetTag("SplatCount", false, std::string()) != "4")
                break;
        }
        // Without layers, group 0 is visited all the same and gets a null control map.
        material->SetTexture(names.control, layers > 0 ? splats.GetAlphaTexture(group) : nullptr);
        SetSplatTextures(*material, slot, i, true);
    }
    return result;
}

// Fills one of a material's four slots from a layer's prototype. A layer outside the prototype
// list, or a terrain that is gone, clears the slot's textures so that no earlier layer shows
// through. Properties the shader lacks are skipped.
void SplatMaterials::SetSplatTextures(Material& material, int slot, int layer, bool withNormals)
{
    const SplatPropertyNames names = Names();
    // The mask keeps the index inside the four names: slot 5 would use name 1.
    const FastPropertyName splatName = names.splat[slot & 3];
    const FastPropertyName normalName = names.normal[slot & 3];
    const bool hasSplat = material.HasProperty(splatName);
    const bool hasNormal = withNormals && material.HasProperty(normalName);
    TerrainData* terrain = m_TerrainData;
    const dynamic_array<SplatPrototype>* prototypes =
        terrain != nullptr ? &terrain->GetSplatDatabase().GetSplatPrototypes() : nullptr;
    if (prototypes != nullptr && layer >= 0 && layer < int(prototypes->size()))
    {
        const SplatPrototype& prototype = (*prototypes)[std::size_t(layer)];
        const Vector3f size = terrain->GetHeightmap().GetSize();
        // A zero tile or terrain size would divide by zero: such a layer repeats once.
        const auto divide = [](float a, float b) { return b != 0.0f ? a / b : 1.0f; };
        // The scale is the number of tiles across the terrain, and the offset is counted in tiles.
        // Size 200, tile size 10 and tile offset 5 give scale 20 and offset 5 / 200 * 20 = 0.5.
        // The terrain's z axis pairs with the tile's y.
        const Vector2f scale(divide(size.x, prototype.tileSize.x), divide(size.z, prototype.tileSize.y));
        const Vector2f offset(size.x != 0.0f ? prototype.tileOffset.x / size.x * scale.x : 0.0f,
                              size.z != 0.0f ? prototype.tileOffset.y / size.z * scale.y : 0.0f);
        if (hasSplat)
        {
            material.SetTexture(splatName, prototype.texture);
            material.SetTextureScale(splatName, scale);
            material.SetTextureOffset(splatName, offset);
        }
        if (hasNormal)
            material.SetTexture(normalName, prototype.normalMap);
    }
    else
    {
        if (hasSplat)
            material.SetTexture(splatName, nullptr);
        if (hasNormal)
            material.SetTexture(normalName, nullptr);
    }
}

namespace
{
// The asset matters only when the object is created. Later calls return the same object whatever
// asset they pass, so one state must stay with one terrain asset.
SplatMaterials& StateFor(void*& state, TerrainData& asset)
{
    if (state == nullptr)
        state = MORVO_NEW(SplatMaterials, kMemTerrain)(PPtr<TerrainData>(&asset));
    return *static_cast<SplatMaterials*>(state);
}

// Appends to the output without clearing it, and copies the shared static array before another
// call can overwrite it.
void GetSplatPassMaterials(void*& state, TerrainData& asset, PPtr<Material> materialTemplate,
                           dynamic_array<PPtr<Material>>& out)
{
    int count = 0;
    Material* const* materials = StateFor(state, asset).GetSplatMaterials(materialTemplate, count);
    for (int i = 0; i < count; ++i)
        out.push_back(PPtr<Material>(materials[i]));
}

PPtr<Material> GetBaseMapMaterial(void*& state, TerrainData& asset, PPtr<Material> materialTemplate)
{
    return PPtr<Material>(StateFor(state, asset).GetSplatBaseMaterial(materialTemplate));
}

// The pointer comes by value, so the caller's copy still holds the old address. It must be set to
// null before it is used as a state again, or StateFor would return the deleted object.
void ReleaseState(void* state)
{
    SplatMaterials* materials = static_cast<SplatMaterials*>(state);
    MORVO_DELETE(materials, kMemTerrain);
}
} // namespace

// The three hooks belong together: the first two create the state on demand and the third deletes
// it with the same memory label.
void InstallTerrainSplatMaterials()
{
    TerrainSplatMaterialHooks hooks;
    hooks.getSplatPassMaterials = &GetSplatPassMaterials;
    hooks.getBaseMapMaterial = &GetBaseMapMaterial;
    hooks.releaseState = &ReleaseState;
    SetTerrainSplatMaterialHooks(hooks);
}
