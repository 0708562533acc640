// MorvoEngine.Renderer: the base every renderer component shares - enabling, shadows, materials
// (shared and the renderer's own instances), bounds, lightmap index and tiling, light probes,
// property blocks, sorting layer and order, static batching data, and drawing one sub-mesh at once
// with the pass a script set last.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/MaterialPropertyBlockBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/Materials/Material.h"

#include <cstring>
#include <vector>

namespace
{
// A concrete renderer class may be a stand-in that is not built on Renderer: only a real one
// counts as present.
Renderer& RendererSelf(MonoObject* self)
{
    // Two checks follow each other: the object is resolved against the Renderer class, then
    // AsRenderer tells whether it is really built on Renderer. A null from the second raises a
    // managed null reference, so callers receive a usable reference and need no test of their own.
    Renderer* renderer = AsRenderer(&ResolveSelfObject(self, ClassID::Renderer));
    if (renderer == nullptr)
        RaiseManagedNullReference();
    return *renderer;
}

MonoObject* WrapperOfClass(std::int32_t instanceID, int classID)
{
    // Takes an ID rather than a pointer because the renderer keeps references to other objects as
    // IDs. When the lookup finds no object of that class, the script reads null.
    Object* object = InstanceIDToObjectOfClass(instanceID, classID);
    return object != nullptr ? WrapperForObject(object) : nullptr;
}

MonoObject* Renderer_get_staticBatchRootTransform(MonoObject* self)
{
    // The stored reference is resolved at the moment of reading, so a root that no longer exists
    // comes back as null.
    return WrapperOfClass(RendererSelf(self).GetStaticBatchRoot().GetInstanceID(), ClassID::Transform);
}

void Renderer_set_staticBatchRootTransform(MonoObject* self, MonoObject* root)
{
    // Only the ID is stored; whether it leads to a live Transform is settled by the getter when it
    // looks the object up.
    RendererSelf(self).SetStaticBatchRoot(PPtr<Transform>(ManagedObjectToInstanceID(root)));
}

int Renderer_get_staticBatchIndex(MonoObject* self)
{
    return RendererSelf(self).GetStaticBatchIndex();
}

// Grows the material list first, so the sub-set list the renderer fills from it covers the slot.
void Renderer_SetSubsetIndex(MonoObject* self, int index, int subSetIndexForMaterial)
{
    Renderer& renderer = RendererSelf(self);
    // Index 3 on a renderer with two materials grows the list to four slots. An index already
    // covered leaves the count alone, so this call never shortens the list.
    if (index >= renderer.GetMaterialCount())
        renderer.SetMaterialCount(index + 1);
    renderer.SetSubsetIndex(index, subSetIndexForMaterial);
}

ManagedBool Renderer_get_isPartOfStaticBatch(MonoObject* self)
{
    // Index 0 stands for not being batched, so this flag is derived from the index and has no
    // setter or state of its own.
    return ToManagedBool(RendererSelf(self).GetStaticBatchIndex() != 0);
}

// The matrix is returned through the pointer, so the caller must provide storage for one whole
// matrix; the pointer is not tested.
void Renderer_INTERNAL_get_worldToLocalMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = RendererSelf(self).GetWorldToLocalMatrix();
}

// Follows the same convention as the inverse matrix above: the caller owns the storage and it is
// overwritten in full.
void Renderer_INTERNAL_get_localToWorldMatrix(MonoObject* self, Matrix4x4f* value)
{
    *value = RendererSelf(self).GetLocalToWorldMatrix();
}

ManagedBool Renderer_get_enabled(MonoObject* self)
{
    return ToManagedBool(RendererSelf(self).GetEnabled());
}

void Renderer_set_enabled(MonoObject* self, ManagedBool enabled)
{
    RendererSelf(self).SetEnabled(FromManagedBool(enabled));
}

ManagedBool Renderer_get_castShadows(MonoObject* self)
{
    return ToManagedBool(RendererSelf(self).GetCastShadows());
}

void Renderer_set_castShadows(MonoObject* self, ManagedBool on)
{
    RendererSelf(self).SetCastShadows(FromManagedBool(on));
}

ManagedBool Renderer_get_receiveShadows(MonoObject* self)
{
    return ToManagedBool(RendererSelf(self).GetReceiveShadows());
}

void Renderer_set_receiveShadows(MonoObject* self, ManagedBool on)
{
    RendererSelf(self).SetReceiveShadows(FromManagedBool(on));
}

// The renderer's own copy of slot 0 (made on first use and stored there).
MonoObject* Renderer_get_material(MonoObject* self)
{
    // Reading this property can change the renderer: once the copy sits in slot 0, the shared
    // material getter returns that copy too. A script that only wants to look at the material
    // should use the shared one.
    return WrapperOfClass(RendererSelf(self).GetInstantiatedMaterial(0).GetInstanceID(), ClassID::Material);
}

// material and sharedMaterial set the same way: the given material itself goes into slot 0,
// unresolved (a script may hand in a material that loads later).
void Renderer_set_sharedMaterial(MonoObject* self, MonoObject* material)
{
    Renderer& renderer = RendererSelf(self);
    // A renderer without slots gets one so that slot 0 exists for the write below. Longer lists
    // keep their length and their other materials.
    if (renderer.GetMaterialCount() < 1)
        renderer.SetMaterialCount(1);
    renderer.SetMaterial(PPtr<Material>(ManagedObjectToInstanceID(material)), 0);
}

MonoObject* Renderer_get_sharedMaterial(MonoObject* self)
{
    const Renderer& renderer = RendererSelf(self);
    // Unlike the setter, the getter never grows the list: a renderer without slots answers null
    // and remains unchanged.
    if (renderer.GetMaterialCount() < 1)
        return nullptr;
    // A slot may hold the ID of a material that cannot be found at present; the class lookup then
    // gives null for it.
    return WrapperOfClass(renderer.GetMaterial(0).GetInstanceID(), ClassID::Material);
}

MonoArray* MaterialArray(const std::vector<Object*>& materials)
{
    // The element class is named explicitly, so an empty list still produces a Material array. The
    // incoming list may contain null pointers for slots whose material was not found.
    return CreateManagedArrayOfObjects(materials, ManagedClassForClassID(ClassID::Material));
}

MonoArray* Renderer_get_sharedMaterials(MonoObject* self)
{
    const Renderer& renderer = RendererSelf(self);
    std::vector<Object*> materials;
    materials.reserve(static_cast<std::size_t>(renderer.GetMaterialCount()));
    // A pointer is added for each slot even when the lookup gives null, so position i in the array
    // is always slot i of the renderer. Skipping the empty ones would shift later materials when a
    // script writes the array back.
    for (int i = 0; i < renderer.GetMaterialCount(); ++i)
        materials.push_back(InstanceIDToObjectOfClass(renderer.GetMaterial(i).GetInstanceID(), ClassID::Material));
    return MaterialArray(materials);
}

// The count is read once: making an instance never adds slots below it.
MonoArray* Renderer_get_materials(MonoObject* self)
{
    Renderer& renderer = RendererSelf(self);
    // Fixes both the reserved size and the loop's end before the renderer starts storing new
    // instances in its slots.
    const int count = renderer.GetMaterialCount();
    std::vector<Object*> materials;
    materials.reserve(static_cast<std::size_t>(count));
    // Goes through the instantiating call for each slot, so reading this array may replace the
    // shared materials of the whole renderer with its own copies. As in the shared version, a
    // failed lookup still takes up a position.
    for (int i = 0; i < count; ++i)
        materials.push_back(
            InstanceIDToObjectOfClass(renderer.GetInstantiatedMaterial(i).GetInstanceID(), ClassID::Material));
    return MaterialArray(materials);
}

// Elements that are null, destroyed or not materials leave their slot empty.
void Renderer_set_sharedMaterials(MonoObject* self, MonoArray* materials)
{
    // A null array is refused before the renderer is resolved or altered. An empty array is
    // accepted and sets the slot count to zero.
    if (materials == nullptr)
        RaiseManagedNullReferenceWithMessage("material array is null");
    Renderer& renderer = RendererSelf(self);
    const std::uint32_t count = ManagedArrayLength(materials);
    // Sizes the list to the array before the slots are written, so each index below exists. With
    // three slots and an array of two, the third slot is dropped; with an array of five, two slots
    // are added.
    renderer.SetMaterialCount(static_cast<int>(count));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // Each element is resolved right away, unlike the single-material setter, which stores the
        // ID unresolved. A material that is not available now therefore does not get into its slot
        // through the array.
        Material* material = ResolveOptional<Material>(ManagedArrayGetReference(materials, i));
        // ID 0 is the empty reference. Writing it also clears whatever the slot held before, so no
        // old material survives at a position the script left empty.
        renderer.SetMaterial(PPtr<Material>(material != nullptr ? material->GetInstanceID() : 0), static_cast<int>(i));
    }
}

AABB Renderer_get_bounds(MonoObject* self)
{
    Renderer& renderer = RendererSelf(self);
    // The world bounds are computed from the game object, not read from the renderer, so the
    // object has to be fetched first.
    Morvo::GameObject* gameObject = renderer.GetGameObject();
    // A renderer without a game object has no world bounds to report; the script then gets a
    // default-constructed box.
    return gameObject != nullptr ? GetObjectWorldBoundsValue(*gameObject) : AABB();
}

int Renderer_get_lightmapIndex(MonoObject* self)
{
    return RendererSelf(self).GetLightmapIndexInt();
}

void Renderer_set_lightmapIndex(MonoObject* self, int index)
{
    RendererSelf(self).SetLightmapIndex(index);
}

// The four components are copied into the caller's storage, which must hold one whole vector.
void Renderer_INTERNAL_get_lightmapTilingOffset(MonoObject* self, Vector4f* value)
{
    *value = RendererSelf(self).GetLightmapTilingOffset();
}

void Renderer_INTERNAL_set_lightmapTilingOffset(MonoObject* self, const Vector4f* value)
{
    Renderer& renderer = RendererSelf(self);
    // Writing the value the renderer already has stops here, so repeated assignments from a script
    // do not reach the setter. The getter is called on the same resolved renderer that would be
    // written.
    if (!(renderer.GetLightmapTilingOffset() == *value))
        renderer.SetLightmapTilingOffset(*value);
}

ManagedBool Renderer_get_isVisible(MonoObject* self)
{
    // Reports the renderer's own state; the binding list offers no setter for it.
    return ToManagedBool(RendererSelf(self).GetIsVisible());
}

ManagedBool Renderer_get_useLightProbes(MonoObject* self)
{
    return ToManagedBool(RendererSelf(self).GetUseLightProbes());
}

void Renderer_set_useLightProbes(MonoObject* self, ManagedBool use)
{
    RendererSelf(self).SetUseLightProbes(FromManagedBool(use));
}

MonoObject* Renderer_get_lightProbeAnchor(MonoObject* self)
{
    // Resolved on reading like the static batch root: an anchor that is gone gives null.
    return WrapperOfClass(RendererSelf(self).GetLightProbeAnchor().GetInstanceID(), ClassID::Transform);
}

void Renderer_set_lightProbeAnchor(MonoObject* self, MonoObject* anchor)
{
    // Stores the ID without looking the Transform up, the same way the static batch root is set.
    RendererSelf(self).SetLightProbeAnchor(PPtr<Transform>(ManagedObjectToInstanceID(anchor)));
}

// A missing block (null, or released) frees the renderer's copy.
void Renderer_SetPropertyBlock(MonoObject* self, MonoObject* properties)
{
    Renderer& renderer = RendererSelf(self);
    // The script's object is tested before its handle is opened, so null and a released block both
    // arrive as a null pointer and take the clearing path.
    const MaterialPropertyBlock* block = properties != nullptr ? PropertyBlockOfHandle(properties) : nullptr;
    // The renderer keeps a copy, so later changes to the script's block show up only after the
    // block is set again.
    if (block != nullptr)
        renderer.SetPropertyBlock(*block);
    else
        renderer.ClearPropertyBlock();
}

void Renderer_GetPropertyBlock(MonoObject* self, MonoObject* dest)
{
    // Here a missing block is an error, while SetPropertyBlock takes it as a request to clear:
    // reading needs somewhere to put the result. The test comes before self is resolved, so when
    // both are missing the message about the block is the one raised.
    MaterialPropertyBlock* block = dest != nullptr ? PropertyBlockOfHandle(dest) : nullptr;
    if (block == nullptr)
        RaiseManagedNullReferenceWithMessage("dest property block is null");
    // Fills the block the script already owns, so no new managed object is made for the result.
    RendererSelf(self).GetPropertyBlock(*block);
}

MonoString* Renderer_get_sortingLayerName(MonoObject* self)
{
    return ManagedStringFromEngineString(RendererSelf(self).GetSortingLayerName());
}

// Self is resolved before the name is copied: raising skips destructors.
void Renderer_set_sortingLayerName(MonoObject* self, MonoString* name)
{
    Renderer& renderer = RendererSelf(self);
    // The converted name is a temporary that lives until the setter returns.
    renderer.SetSortingLayerName(EngineStringFromManaged(name));
}

int Renderer_get_sortingLayerID(MonoObject* self)
{
    // The ID is unsigned in the engine and signed in the script. The cast keeps the bits, so an ID
    // with all bits set reads as -1.
    return static_cast<int>(RendererSelf(self).GetSortingLayerUserID());
}

void Renderer_set_sortingLayerID(MonoObject* self, int id)
{
    // Reverses the cast made by the getter: -1 from a script becomes 4294967295, so IDs with the
    // top bit set survive the round trip.
    RendererSelf(self).SetSortingLayerID(static_cast<std::uint32_t>(id));
}

int Renderer_get_sortingOrder(MonoObject* self)
{
    return RendererSelf(self).GetSortingOrder();
}

void Renderer_set_sortingOrder(MonoObject* self, int order)
{
    // The engine takes the order as a signed 16-bit number. Values from -32768 to 32767 pass
    // unchanged; beyond that only the low 16 bits are kept, so 40000 arrives as -25536.
    RendererSelf(self).SetSortingOrder(static_cast<std::int16_t>(order));
}

// Draws one sub-mesh with the pass the script set last; the device's view and world matrices are
// put back afterwards. The mesh draw clamps the sub-mesh index.
void Renderer_Render(MonoObject* self, int material)
{
    const ScriptPassState& pass = GetScriptPassState();
    // Both parts of the last pass are needed: its shader must still exist, as it can be destroyed
    // after the pass was set, and the channels pointer is dereferenced by the draw below.
    if (InstanceIDToObjectOfClass(pass.shader.GetInstanceID(), ClassID::Shader) == nullptr || pass.channels == nullptr)
    {
        // Reports through the log and returns; no managed exception is raised and self is not
        // examined on this path.
        ErrorString("Render requires material.SetPass before!");
        return;
    }
    // No device (a player without graphics): nothing to draw into.
    if (!IsGfxDeviceCreated())
    {
        // Called only for its check: an invalid self still raises as it does with a device, so
        // scripts behave alike with and without graphics.
        RendererSelf(self);
        return;
    }
    GfxDevice& device = GetGfxDevice();
    // Both matrices are saved before anything on the device is altered.
    Matrix4x4f savedView = Matrix4x4f::identity, savedWorld = Matrix4x4f::identity;
    // A device that keeps no matrices answers null; the identity stands in for it.
    if (const float* view = device.GetViewMatrix())
        std::memcpy(savedView.m_Data, view, sizeof(savedView.m_Data));
    // Copied by value because the device returns a pointer to its matrix, and setting the new
    // world matrix could change what it points to.
    if (const float* world = device.GetWorldMatrix())
        std::memcpy(savedWorld.m_Data, world, sizeof(savedWorld.m_Data));
    // Resolved before the first change to the device, so an exception raised here leaves the
    // matrices as they were.
    Renderer& renderer = RendererSelf(self);
    Transform* transform = renderer.GetRenderingTransform();
    // A renderer without a transform cannot be placed in the world, so nothing is drawn; the
    // matrices are still written back below.
    if (transform != nullptr)
    {
        // Filled in by the matrix call on the next line, so it can only be handed to the device
        // after that.
        int transformType = 0;
        const Matrix4x4f matrix = transform->GetCachedLocalToWorldMatrix(transformType);
        // The world matrix must be set before the draw, which receives only the material index and
        // the channels and no placement.
        device.SetWorldMatrixAndType(matrix.GetPtr(), static_cast<TransformType>(transformType));
        renderer.Render(material, *pass.channels);
    }
    // The view is put back as well, although this function itself changes only the world matrix:
    // the renderer's draw runs in between.
    device.SetViewMatrix(savedView.GetPtr());
    device.SetWorldMatrix(savedWorld.GetPtr());
}
} // namespace

// Two native functions appear twice: set_material shares its function with set_sharedMaterial, and
// set_materials with set_sharedMaterials. The getters stay separate because only the non-shared
// ones make instances.
#define RENDERER_CALLS(CALL)                                                                                        \
    CALL("MorvoEngine.Renderer::get_staticBatchRootTransform", Renderer_get_staticBatchRootTransform)              \
    CALL("MorvoEngine.Renderer::set_staticBatchRootTransform", Renderer_set_staticBatchRootTransform)              \
    CALL("MorvoEngine.Renderer::get_staticBatchIndex", Renderer_get_staticBatchIndex)                              \
    CALL("MorvoEngine.Renderer::SetSubsetIndex", Renderer_SetSubsetIndex)                                          \
    CALL("MorvoEngine.Renderer::get_isPartOfStaticBatch", Renderer_get_isPartOfStaticBatch)                        \
    CALL("MorvoEngine.Renderer::INTERNAL_get_worldToLocalMatrix", Renderer_INTERNAL_get_worldToLocalMatrix)        \
    CALL("MorvoEngine.Renderer::INTERNAL_get_localToWorldMatrix", Renderer_INTERNAL_get_localToWorldMatrix)        \
    CALL("MorvoEngine.Renderer::get_enabled", Renderer_get_enabled)                                                \
    CALL("MorvoEngine.Renderer::set_enabled", Renderer_set_enabled)                                                \
    CALL("MorvoEngine.Renderer::get_castShadows", Renderer_get_castShadows)                                        \
    CALL("MorvoEngine.Renderer::set_castShadows", Renderer_set_castShadows)                                        \
    CALL("MorvoEngine.Renderer::get_receiveShadows", Renderer_get_receiveShadows)                                  \
    CALL("MorvoEngine.Renderer::set_receiveShadows", Renderer_set_receiveShadows)                                  \
    CALL("MorvoEngine.Renderer::get_material", Renderer_get_material)                                              \
    CALL("MorvoEngine.Renderer::set_material", Renderer_set_sharedMaterial)                                        \
    CALL("MorvoEngine.Renderer::get_sharedMaterial", Renderer_get_sharedMaterial)                                  \
    CALL("MorvoEngine.Renderer::set_sharedMaterial", Renderer_set_sharedMaterial)                                  \
    CALL("MorvoEngine.Renderer::get_sharedMaterials", Renderer_get_sharedMaterials)                                \
    CALL("MorvoEngine.Renderer::set_sharedMaterials", Renderer_set_sharedMaterials)                                \
    CALL("MorvoEngine.Renderer::get_materials", Renderer_get_materials)                                            \
    CALL("MorvoEngine.Renderer::set_materials", Renderer_set_sharedMaterials)                                      \
    CALL("MorvoEngine.Renderer::get_bounds", Renderer_get_bounds)                                                  \
    CALL("MorvoEngine.Renderer::get_lightmapIndex", Renderer_get_lightmapIndex)                                    \
    CALL("MorvoEngine.Renderer::set_lightmapIndex", Renderer_set_lightmapIndex)                                    \
    CALL("MorvoEngine.Renderer::INTERNAL_get_lightmapTilingOffset", Renderer_INTERNAL_get_lightmapTilingOffset)    \
    CALL("MorvoEngine.Renderer::INTERNAL_set_lightmapTilingOffset", Renderer_INTERNAL_set_lightmapTilingOffset)    \
    CALL("MorvoEngine.Renderer::get_isVisible", Renderer_get_isVisible)                                            \
    CALL("MorvoEngine.Renderer::get_useLightProbes", Renderer_get_useLightProbes)                                  \
    CALL("MorvoEngine.Renderer::set_useLightProbes", Renderer_set_useLightProbes)                                  \
    CALL("MorvoEngine.Renderer::get_lightProbeAnchor", Renderer_get_lightProbeAnchor)                              \
    CALL("MorvoEngine.Renderer::set_lightProbeAnchor", Renderer_set_lightProbeAnchor)                              \
    CALL("MorvoEngine.Renderer::SetPropertyBlock", Renderer_SetPropertyBlock)                                      \
    CALL("MorvoEngine.Renderer::GetPropertyBlock", Renderer_GetPropertyBlock)                                      \
    CALL("MorvoEngine.Renderer::get_sortingLayerName", Renderer_get_sortingLayerName)                              \
    CALL("MorvoEngine.Renderer::set_sortingLayerName", Renderer_set_sortingLayerName)                              \
    CALL("MorvoEngine.Renderer::get_sortingLayerID", Renderer_get_sortingLayerID)                                  \
    CALL("MorvoEngine.Renderer::set_sortingLayerID", Renderer_set_sortingLayerID)                                  \
    CALL("MorvoEngine.Renderer::get_sortingOrder", Renderer_get_sortingOrder)                                      \
    CALL("MorvoEngine.Renderer::set_sortingOrder", Renderer_set_sortingOrder)                                      \
    CALL("MorvoEngine.Renderer::Render", Renderer_Render)

// Expands the list into the table that makes these functions known under their managed names.
MORVO_DEFINE_BINDING_TABLE(g_RendererBindings, RENDERER_CALLS)
