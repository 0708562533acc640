// MorvoEngine.Terrain and MorvoEngine.Tree: the script terrain component drives a native terrain
// instance through the pointer it keeps; the tree component holds no script-visible data.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Terrain/Tree.h"

#include <new>
#include <vector>

namespace
{
// The pointer the managed component keeps. Only a null one (a component whose instance was never
// made, or a call with a default argument) is caught; any other is trusted.
TerrainInstance& Instance(TerrainInstance* instance)
{
    // The raise has to leave this function, since the next line dereferences the pointer. The
    // calls below lean on that and use the result without a test of their own.
    if (instance == nullptr)
        RaiseManagedNullReference();
    return *instance;
}

// The managed Terrain component of the game object of a terrain instance, or null.
MonoObject* ManagedTerrainOf(TerrainInstance* terrain, MonoClass* terrainClass)
{
    // A null terrain takes the same way out as one without a game object, so callers can pass the
    // module's active terrain or a list entry straight in.
    Morvo::GameObject* gameObject = terrain != nullptr ? terrain->GetGameObject() : nullptr;
    if (gameObject == nullptr || terrainClass == nullptr)
        return nullptr;
    // Components are tried in index order and the first match is returned; a second managed
    // Terrain on the same game object would not be seen.
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        // The class ID test has to come before the cast: static_cast checks nothing at run time
        // and would misread a component of another class.
        if (gameObject->GetComponentClassIDAtIndex(i) != ClassID::MonoBehaviour)
            continue;
        auto* behaviour = static_cast<MonoBehaviour*>(gameObject->GetComponentAtIndex(i));
        // A behaviour may have no managed instance. There is then no class to ask for, so it is
        // passed over and the search goes on.
        MonoObject* managed = behaviour != nullptr ? behaviour->GetInstance() : nullptr;
        if (managed != nullptr && ManagedClassIsSubclassOf(ManagedObjectGetClass(managed), terrainClass))
            return managed;
    }
    return nullptr;
}

// Makes the native instance for a managed terrain component: the managed object leads to its
// MonoBehaviour, that to its game object, and the instance is built for that game object. The
// script side gets the raw pointer and hands it back as the instance argument of the other calls
// until Terrain_Cleanup deletes it.
TerrainInstance* Terrain_Construct(MonoObject* managed)
{
    auto* behaviour = static_cast<MonoBehaviour*>(ManagedToObjectOfClass(managed, ClassID::MonoBehaviour));
    Morvo::GameObject* gameObject = behaviour != nullptr ? behaviour->GetGameObject() : nullptr;
    // Raising before the allocation means there is nothing to free on this path.
    if (gameObject == nullptr)
        RaiseManagedNullReference();
    // Allocation is kept apart from construction so that running out of memory gives null and the
    // constructor is not run. A script that keeps this null gets a null reference from Instance on
    // its next call.
    void* memory = AllocateWithLabel(sizeof(TerrainInstance), alignof(TerrainInstance), kMemTerrain,
                                     kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
    return memory != nullptr ? new (memory) TerrainInstance(gameObject) : nullptr;
}
void Terrain_Cleanup(MonoObject*, TerrainInstance* instance)
{
    // The label must be the one Terrain_Construct allocated with. The pointer kept by the script
    // is dead afterwards, and Instance catches only null, so the script side has to drop it.
    DeleteWithLabel(&Instance(instance), kMemTerrain);
}
void Terrain_MakeSureObjectIsAlive(MonoObject* managed)
{
    // Acts only on a wrapper with a non-zero instance ID and no native pointer. The wrapper that
    // comes back is dropped: the lookup is made for its effect alone. In the other cases the call
    // does nothing.
    if (managed != nullptr && ManagedObjectToInstanceID(managed) != 0 && ManagedObjectToNativePointer(managed) == nullptr)
        WrapperForInstanceID(ManagedObjectToInstanceID(managed));
}
void Terrain_Internal_SetTerrainData(MonoObject*, TerrainInstance* instance, MonoObject* data)
{
    // The instance is resolved before the argument, so a null instance raises before the data
    // object is looked at.
    TerrainInstance& terrain = Instance(instance);
    Object* object = ManagedToObjectOfClass(data, ClassID::TerrainData);
    // The terrain stores a reference by instance ID, not a pointer. When the lookup yields no
    // object the ID is 0, the null reference.
    terrain.SetTerrainData(PPtr<TerrainData>(object != nullptr ? object->GetInstanceID() : 0));
}
MonoObject* Terrain_Internal_GetTerrainData(MonoObject*, TerrainInstance* instance)
{
    return WrapperForInstanceID(Instance(instance).GetTerrainData().GetInstanceID());
}
void Terrain_Internal_SetMaterialTemplate(MonoObject*, TerrainInstance* instance, MonoObject* material)
{
    TerrainInstance& terrain = Instance(instance);
    Object* object = ManagedToObjectOfClass(material, ClassID::Material);
    // Same rule as for the terrain data: no material found becomes ID 0, which replaces the old
    // template instead of leaving it in place.
    terrain.SetMaterialTemplate(PPtr<Material>(object != nullptr ? object->GetInstanceID() : 0));
}
MonoObject* Terrain_Internal_GetMaterialTemplate(MonoObject*, TerrainInstance* instance)
{
    return WrapperForInstanceID(Instance(instance).GetMaterialTemplate().GetInstanceID());
}

// Settings read and stored as they are.
#define TERRAIN_SETTING(Type, Managed, getName, setName, Getter, Setter, toManaged, fromManaged)   \
    Managed Terrain_##getName(MonoObject*, TerrainInstance* instance)                             \
    {                                                                                             \
        return toManaged(Instance(instance).Getter());                                            \
    }                                                                                             \
    void Terrain_##setName(MonoObject*, TerrainInstance* instance, Managed value)                 \
    {                                                                                             \
        Instance(instance).Setter(fromManaged(value));                                            \
    }
// Fills the conversion slots where script and native types are the same, so int and float settings
// can share one macro with the bool ones, which go through ToManagedBool and FromManagedBool.
#define AS_IS(value) (value)

// Each use defines two functions. This one gives Terrain_GetEditorRenderFlags and
// Terrain_SetEditorRenderFlags, which call GetRenderFlags and SetRenderFlags on the instance. The
// third and fourth arguments must therefore match the names in TERRAIN_CALLS, and the fifth and
// sixth the methods of TerrainInstance.
TERRAIN_SETTING(int, int, GetEditorRenderFlags, SetEditorRenderFlags, GetRenderFlags, SetRenderFlags, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetTreeDistance, Internal_SetTreeDistance, GetTreeDistance, SetTreeDistance,
                AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetTreeBillboardDistance, Internal_SetTreeBillboardDistance,
                GetTreeBillboardDistance, SetTreeBillboardDistance, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetTreeCrossFadeLength, Internal_SetTreeCrossFadeLength, GetTreeCrossFadeLength,
                SetTreeCrossFadeLength, AS_IS, AS_IS)
TERRAIN_SETTING(int, int, Internal_GetTreeMaximumFullLODCount, Internal_SetTreeMaximumFullLODCount,
                GetTreeMaximumFullLODCount, SetTreeMaximumFullLODCount, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetDetailObjectDistance, Internal_SetDetailObjectDistance,
                GetDetailObjectDistance, SetDetailObjectDistance, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetDetailObjectDensity, Internal_SetDetailObjectDensity, GetDetailObjectDensity,
                SetDetailObjectDensity, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetHeightmapPixelError, Internal_SetHeightmapPixelError, GetHeightmapPixelError,
                SetHeightmapPixelError, AS_IS, AS_IS)
TERRAIN_SETTING(int, int, Internal_GetHeightmapMaximumLOD, Internal_SetHeightmapMaximumLOD, GetHeightmapMaximumLOD,
                SetHeightmapMaximumLOD, AS_IS, AS_IS)
TERRAIN_SETTING(float, float, Internal_GetBasemapDistance, Internal_SetBasemapDistance, GetBasemapDistance,
                SetBasemapDistance, AS_IS, AS_IS)
TERRAIN_SETTING(int, int, Internal_GetLightmapIndex, Internal_SetLightmapIndex, GetLightmapIndex, SetLightmapIndex,
                AS_IS, AS_IS)
TERRAIN_SETTING(int, int, Internal_GetLightmapSize, Internal_SetLightmapSize, GetLightmapSize, SetLightmapSize, AS_IS,
                AS_IS)
TERRAIN_SETTING(bool, ManagedBool, Internal_GetCastShadows, Internal_SetCastShadows, GetCastShadows, SetCastShadows,
                ToManagedBool, FromManagedBool)
TERRAIN_SETTING(bool, ManagedBool, Internal_GetDrawTreesAndFoliage, Internal_SetDrawTreesAndFoliage,
                GetDrawTreesAndFoliage, SetDrawTreesAndFoliage, ToManagedBool, FromManagedBool)
TERRAIN_SETTING(bool, ManagedBool, Internal_GetCollectDetailPatches, Internal_SetCollectDetailPatches,
                GetCollectDetailPatches, SetCollectDetailPatches, ToManagedBool, FromManagedBool)
#undef TERRAIN_SETTING
#undef AS_IS

float Terrain_INTERNAL_CALL_Internal_SampleHeight(MonoObject*, TerrainInstance* instance, const Vector3f* position)
{
    // The script passes the struct by address, as in the other INTERNAL_CALL functions here, so it
    // is read through the pointer for the native call.
    return Instance(instance).SampleHeight(*position);
}
void Terrain_Internal_ApplyDelayedHeightmapModification(MonoObject*, TerrainInstance* instance)
{
    Instance(instance).ApplyDelayedHeightmapModification();
}
void Terrain_INTERNAL_CALL_Internal_AddTreeInstance(MonoObject*, TerrainInstance* instance, const TreeInstance* tree)
{
    Instance(instance).AddTreeInstance(*tree);
}
void Terrain_INTERNAL_CALL_Internal_RemoveTrees(MonoObject*, TerrainInstance* instance, const Vector2f* position,
                                                float radius, int prototypeIndex)
{
    Instance(instance).RemoveTrees(*position, radius, prototypeIndex);
}
void Terrain_Internal_SetNeighbors(MonoObject*, TerrainInstance* instance, TerrainInstance* left, TerrainInstance* top,
                                   TerrainInstance* right, TerrainInstance* bottom)
{
    // Only the instance itself is checked for null. The neighbours are passed on as they come, so
    // a null one reaches SetNeighbors.
    Instance(instance).SetNeighbors(left, top, right, bottom);
}
Vector3f Terrain_Internal_GetPosition(MonoObject*, TerrainInstance* instance)
{
    return Instance(instance).GetPosition();
}
void Terrain_Internal_Flush(MonoObject*, TerrainInstance* instance)
{
    Instance(instance).Flush();
}
void Terrain_Internal_OnTerrainChanged(MonoObject*, TerrainInstance* instance, int flags)
{
    Instance(instance).OnTerrainChanged(flags);
}
void Terrain_Internal_OnEnable(MonoObject*, TerrainInstance* instance)
{
    // Terrain_Construct makes no such call itself; enabling is a separate step that the script
    // side asks for, with Terrain_Internal_OnDisable as its counterpart.
    Instance(instance).OnEnable();
}
void Terrain_Internal_OnDisable(MonoObject*, TerrainInstance* instance)
{
    Instance(instance).OnDisable();
}
// Gives the script its own component, not the native instance, by tracing the active terrain back
// through its game object. The result is null when no module is installed, no terrain is active,
// or the game object has no managed Terrain.
MonoObject* Terrain_get_activeTerrain()
{
    TerrainModule* module = TerrainModule::GetInstalled();
    return module != nullptr ? ManagedTerrainOf(module->GetActiveTerrain(), EngineAssemblyClass("Terrain")) : nullptr;
}
// Builds a script array with one slot per terrain, in the module's order. A terrain whose managed
// component is not found keeps its slot with null in it: three terrains, the second without a
// component, give length 3 with null at index 1.
MonoArray* Terrain_get_activeTerrains()
{
    MonoClass* terrainClass = EngineAssemblyClass("Terrain");
    // Without the class there is no element type for the array, so the answer is null. Having no
    // terrains is different and gives an empty array.
    if (terrainClass == nullptr)
        return nullptr;
    TerrainModule* module = TerrainModule::GetInstalled();
    // A missing module counts as zero terrains. That also keeps the loop below off the null
    // module, because i < count fails before GetTerrains is reached.
    const std::size_t count = module != nullptr ? module->GetTerrains().size() : 0;
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), terrainClass, std::uintptr_t(count));
    // The size is read again on each turn because count was taken before the array was allocated.
    // Should the list be shorter by then, the loop stops early and the remaining slots stay null.
    for (std::size_t i = 0; array != nullptr && i < count && i < module->GetTerrains().size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i), ManagedTerrainOf(module->GetTerrains()[i], terrainClass));
    return array;
}

// --- Tree ---

MonoObject* Tree_get_data(MonoObject* self)
{
    // Self is resolved although nothing is read from it; the answer is null for every tree.
    ResolveSelf<Tree>(self);
    return nullptr;
}
void Tree_set_data(MonoObject* self, MonoObject*)
{
    // The new value is dropped, which is why its parameter has no name: a later get_data still
    // returns null.
    ResolveSelf<Tree>(self);
}
} // namespace

// Builds both halves of an entry from one name: Construct gives the string
// "MorvoEngine.Terrain::Construct" and the function Terrain_Construct. Renaming a function in the
// list therefore also changes the name scripts are bound by.
#define T_CALL(CALL, name) CALL("MorvoEngine.Terrain::" #name, Terrain_##name)
// The list takes the macro to apply as a parameter, so the table definition decides what each
// entry expands to. A function left out of it does not get into the table, and a name without a
// matching Terrain_ function does not compile.
#define TERRAIN_CALLS(CALL)                                  \
    T_CALL(CALL, Construct)                                  \
    T_CALL(CALL, Cleanup)                                    \
    T_CALL(CALL, MakeSureObjectIsAlive)                      \
    T_CALL(CALL, Internal_SetTerrainData)                    \
    T_CALL(CALL, Internal_GetTerrainData)                    \
    T_CALL(CALL, Internal_SetMaterialTemplate)               \
    T_CALL(CALL, Internal_GetMaterialTemplate)               \
    T_CALL(CALL, GetEditorRenderFlags)                       \
    T_CALL(CALL, SetEditorRenderFlags)                       \
    T_CALL(CALL, Internal_GetTreeDistance)                   \
    T_CALL(CALL, Internal_SetTreeDistance)                   \
    T_CALL(CALL, Internal_GetTreeBillboardDistance)          \
    T_CALL(CALL, Internal_SetTreeBillboardDistance)          \
    T_CALL(CALL, Internal_GetTreeCrossFadeLength)            \
    T_CALL(CALL, Internal_SetTreeCrossFadeLength)            \
    T_CALL(CALL, Internal_GetTreeMaximumFullLODCount)        \
    T_CALL(CALL, Internal_SetTreeMaximumFullLODCount)        \
    T_CALL(CALL, Internal_GetDetailObjectDistance)           \
    T_CALL(CALL, Internal_SetDetailObjectDistance)           \
    T_CALL(CALL, Internal_GetDetailObjectDensity)            \
    T_CALL(CALL, Internal_SetDetailObjectDensity)            \
    T_CALL(CALL, Internal_GetHeightmapPixelError)            \
    T_CALL(CALL, Internal_SetHeightmapPixelError)            \
    T_CALL(CALL, Internal_GetHeightmapMaximumLOD)            \
    T_CALL(CALL, Internal_SetHeightmapMaximumLOD)            \
    T_CALL(CALL, Internal_GetBasemapDistance)                \
    T_CALL(CALL, Internal_SetBasemapDistance)                \
    T_CALL(CALL, Internal_GetLightmapIndex)                  \
    T_CALL(CALL, Internal_SetLightmapIndex)                  \
    T_CALL(CALL, Internal_GetLightmapSize)                   \
    T_CALL(CALL, Internal_SetLightmapSize)                   \
    T_CALL(CALL, Internal_GetCastShadows)                    \
    T_CALL(CALL, Internal_SetCastShadows)                    \
    T_CALL(CALL, Internal_GetDrawTreesAndFoliage)            \
    T_CALL(CALL, Internal_SetDrawTreesAndFoliage)            \
    T_CALL(CALL, Internal_GetCollectDetailPatches)           \
    T_CALL(CALL, Internal_SetCollectDetailPatches)           \
    T_CALL(CALL, INTERNAL_CALL_Internal_SampleHeight)        \
    T_CALL(CALL, Internal_ApplyDelayedHeightmapModification) \
    T_CALL(CALL, INTERNAL_CALL_Internal_AddTreeInstance)     \
    T_CALL(CALL, INTERNAL_CALL_Internal_RemoveTrees)         \
    T_CALL(CALL, Internal_SetNeighbors)                      \
    T_CALL(CALL, Internal_GetPosition)                       \
    T_CALL(CALL, Internal_Flush)                             \
    T_CALL(CALL, Internal_OnTerrainChanged)                  \
    T_CALL(CALL, Internal_OnEnable)                          \
    T_CALL(CALL, Internal_OnDisable)                         \
    T_CALL(CALL, get_activeTerrain)                          \
    T_CALL(CALL, get_activeTerrains)

#define TREE_CALLS(CALL)                                   \
    CALL("MorvoEngine.Tree::get_data", Tree_get_data)      \
    CALL("MorvoEngine.Tree::set_data", Tree_set_data)

namespace Bindings::Terrain
{
MORVO_DEFINE_BINDING_TABLE(g_TerrainBindings, TERRAIN_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_TreeBindings, TREE_CALLS)
} // namespace Bindings::Terrain
