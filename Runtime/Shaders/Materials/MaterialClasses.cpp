// The process-wide materials, the visits of every live material, the class's registration and
// the cells it fills in the layers below.
#include "Runtime/Animation/AnimatedValueHooks.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Materials/MaterialRenderingServices.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

namespace
{
// Hidden and never saved.
const int kProcessMaterialHideFlags = 13;
// Both materials are kept as references and resolved again on each request, so once a lookup
// yields nothing the getter below makes a new one.
PPtr<Material> sDefaultDiffuseMaterial;
PPtr<Material> sSharedEmptyMaterial;
MaterialRenderingServices sRenderingServices;
// Holds a pointer into a shader's parsed form, which is why ClearAllMaterialPassCaches has to null
// it along with the recorded lists.
ScriptPassState sScriptPassState;

Material* ResolveMaterial(std::int32_t instanceID)
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(instanceID, ClassID::Material));
}

// The live materials by instance ID: a visit may run code that destroys some of them.
template <typename Visit>
void ForEachLiveMaterial(Visit visit)
{
    if (GetInstanceIDMap() == nullptr)
        return;
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Material, &ids, true);
    for (std::int32_t id : ids)
    {
        // Resolved again right before its visit. With IDs 10, 12 and 14, if the visit of 10
        // destroys 12, that lookup gives null and the loop goes on to 14. Materials created by a
        // visit are not in the list and are not visited.
        Object* object = FindObjectByInstanceID(id);
        if (object != nullptr && object->IsDerivedFromClass(ClassID::Material))
            visit(*static_cast<Material*>(object));
    }
}

// Marks the owner and leaves its lists alone; the next own pass the material applies sees the mark
// and clears them before looking for one to replay.
void MarkOwnerChanged(Material* material)
{
    if (material != nullptr)
        material->SetPropertiesChanged();
}

Material* MaterialOf(PPtr<Material> reference)
{
    return ResolveMaterial(reference.GetInstanceID());
}

// Wraps an index that is already resolved, so no property string is looked up here.
FastPropertyName PropertyOf(int propertyID)
{
    FastPropertyName name;
    name.index = propertyID;
    return name;
}

// Legacy animation's material curves write the renderer's own material through these.
void AnimateFloat(PPtr<Material> reference, int propertyID, float value)
{
    // A curve may outlive the material it writes; the value is then dropped without a report.
    if (Material* material = MaterialOf(reference))
        material->SetFloat(PropertyOf(propertyID), value);
}

void AnimateColorComponent(PPtr<Material> reference, int propertyID, int component, float value)
{
    if (Material* material = MaterialOf(reference))
        material->SetColorComponent(PropertyOf(propertyID), component, value);
}

void AnimateTextureScaleOffsetComponent(PPtr<Material> reference, int propertyID, int component, float value)
{
    if (Material* material = MaterialOf(reference))
        material->SetTextureScaleOffsetComponent(PropertyOf(propertyID), component, value);
}

// Handed over by address and compared by address in UninstallHooks, so it must stay one object for
// the life of the process.
const MaterialAnimationHooks kAnimationHooks = {&AnimateFloat, &AnimateColorComponent,
                                                &AnimateTextureScaleOffsetComponent};

void InitializeMaterialClass()
{
    Materials::InstallHooks();
}

void CleanupMaterialClass()
{
    Materials::UninstallHooks();
}
} // namespace

// Creates the material on first use and again whenever the stored reference no longer resolves. A
// failed attempt stores nothing, so a later call tries afresh; callers must accept null.
Material* GetDefaultDiffuseMaterial()
{
    if (Material* material = MaterialOf(sDefaultDiffuseMaterial))
        return material;
    if (GetInstanceIDMap() == nullptr)
        return nullptr;
    ScriptMapper* mapper = GetScriptMapper();
    Shader* shader = mapper != nullptr ? mapper->FindShader("Diffuse") : nullptr;
    // The default shader stands in both when there is no mapper and when the mapper does not find
    // the name.
    if (shader == nullptr)
        shader = GetDefaultShader();
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, kProcessMaterialHideFlags);
    sDefaultDiffuseMaterial = material;
    return material;
}

// Follows the same create-on-demand rule, but needs no shader to be found first.
Material* GetSharedEmptyMaterial()
{
    if (Material* material = MaterialOf(sSharedEmptyMaterial))
        return material;
    if (GetInstanceIDMap() == nullptr)
        return nullptr;
    Object* object = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    Material* material = static_cast<Material*>(object);
    // The object comes straight from the class factory, so it is reset, awakened and given its
    // hide flags here before the reference is stored.
    material->Reset();
    material->AwakeAfterLoad(4);
    material->SetHideFlags(kProcessMaterialHideFlags);
    sSharedEmptyMaterial = material;
    return material;
}

ScriptPassState& GetScriptPassState()
{
    return sScriptPassState;
}

void ClearAllMaterialPassCaches()
{
    ForEachLiveMaterial([](Material& material) { material.ClearPassCache(); });
    // The binding a script's last pass returned lives in the parsed form just dropped.
    sScriptPassState.channels = nullptr;
}

// Recomputes the state and shadow keys of each material. One without a property sheet, a parsed
// shader or a device ends with zero keys.
void UpdateAllMaterialHashes()
{
    ForEachLiveMaterial([](Material& material) { material.UpdateHashes(); });
}

void ReleaseAllMaterialPropertySheets()
{
    ForEachLiveMaterial([](Material& material) {
        // Clearing also resets the changed mark, so it must come before the release, which leaves
        // the mark set. The next own pass rebuilds the missing sheet.
        material.ClearPassCache();
        material.ReleasePropertySheet();
    });
}

// Rendering services

PPtr<Material> MaterialRenderingServices::GetInstantiatedMaterial(PPtr<Material> material, Renderer& renderer, bool)
{
    // The last argument is ignored, and a reference that does not resolve is passed on as a null
    // material.
    return PPtr<Material>(Material::GetInstantiatedMaterial(MaterialOf(material), &renderer));
}

bool MaterialRenderingServices::MaterialHasProperty(PPtr<Material> material, int propertyID)
{
    Material* resolved = MaterialOf(material);
    return resolved != nullptr && resolved->HasProperty(PropertyOf(propertyID));
}

float MaterialRenderingServices::MaterialGetFloat(PPtr<Material> material, int propertyID)
{
    Material* resolved = MaterialOf(material);
    return resolved != nullptr ? resolved->GetFloat(PropertyOf(propertyID)) : 0.0f;
}

ColorRGBA MaterialRenderingServices::MaterialGetColor(PPtr<Material> material, int propertyID)
{
    Material* resolved = MaterialOf(material);
    // A missing material answers with zero in all four channels, alpha included.
    return resolved != nullptr ? resolved->GetColor(PropertyOf(propertyID)) : ColorRGBA(0, 0, 0, 0);
}

int MaterialRenderingServices::PropertyIDFromNameHash(std::uint32_t nameHash28)
{
    FastPropertyName name;
    name.InitFromNameHash(nameHash28);
    return name.index;
}

// A registered function has the final say: when it returns false the bounds source is not asked.
// With neither present the result is false and the bounds are left as they came.
bool MaterialRenderingServices::GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds)
{
    if (m_MeshFilterBounds != nullptr)
        return m_MeshFilterBounds(meshFilter, bounds);
    return m_BoundsSource != nullptr && m_BoundsSource->GetMeshFilterLocalBounds(meshFilter, bounds);
}

bool MaterialRenderingServices::GetSpriteRendererLocalBounds(Morvo::Component& spriteRenderer, AABB& bounds)
{
    if (m_SpriteRendererBounds != nullptr)
        return m_SpriteRendererBounds(spriteRenderer, bounds);
    return m_BoundsSource != nullptr && m_BoundsSource->GetSpriteRendererLocalBounds(spriteRenderer, bounds);
}

namespace Materials
{
// Ties the hooks to the class's lifetime: the registry receives the functions that install and
// remove them along with the object size and producer.
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Material, {static_cast<int>(sizeof(Material)), &ProduceMaterial,
                                               &InitializeMaterialClass, nullptr, &CleanupMaterialClass});
}

void InstallHooks()
{
    ShaderMaterialHooks& hooks = GetShaderMaterialHooks();
    hooks.clearAllMaterialPassCaches = &ClearAllMaterialPassCaches;
    hooks.updateAllMaterialHashes = &UpdateAllMaterialHashes;
    SetMaterialPropertiesChangedCallback(&MarkOwnerChanged);
    SetMaterialAnimationHooks(&kAnimationHooks);
    RenderingServices* current = GetRenderingServices();
    // Installing twice must not make the services their own bounds source, since a bounds question
    // would then call itself without end.
    if (current != &sRenderingServices)
    {
        // Whatever answered before keeps answering the bounds questions.
        sRenderingServices.SetBoundsSource(current);
        SetRenderingServices(&sRenderingServices);
    }
}

// Stored in the static services object, so this works before or after InstallHooks. UninstallHooks
// leaves the functions in place.
void SetRenderingBoundsFunctions(MaterialRenderingServices::LocalBoundsFunction meshFilter,
                                 MaterialRenderingServices::LocalBoundsFunction spriteRenderer)
{
    sRenderingServices.SetBoundsFunctions(meshFilter, spriteRenderer);
}

// The shader hooks, the animation table and the services are removed only while they are still the
// ones installed here, so a later owner's registration stays.
void UninstallHooks()
{
    ShaderMaterialHooks& hooks = GetShaderMaterialHooks();
    if (hooks.clearAllMaterialPassCaches == &ClearAllMaterialPassCaches)
        hooks.clearAllMaterialPassCaches = nullptr;
    if (hooks.updateAllMaterialHashes == &UpdateAllMaterialHashes)
        hooks.updateAllMaterialHashes = nullptr;
    SetMaterialPropertiesChangedCallback(nullptr);
    if (GetMaterialAnimationHooks() == &kAnimationHooks)
        SetMaterialAnimationHooks(nullptr);
    // Puts back the services that InstallHooks displaced, possibly none. This must read the source
    // before it is cleared below.
    if (GetRenderingServices() == &sRenderingServices)
        SetRenderingServices(sRenderingServices.GetBoundsSource());
    sRenderingServices.SetBoundsSource(nullptr);
    // Only the references are dropped; the materials themselves are not destroyed here.
    sDefaultDiffuseMaterial = PPtr<Material>();
    sSharedEmptyMaterial = PPtr<Material>();
    sScriptPassState = ScriptPassState();
}
} // namespace Materials
