// MorvoEngine.Resources: assets of the resources folders by path (at once or in the background),
// the engine's built-in resources, the search over every object, and unloading.
#include "Runtime/Bindings/ApplicationBindings.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptComponentQueries.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/ResourceManager.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace
{
// The object of a resource entry with its dependencies loaded, answered as the searched class: the
// object's own wrapper when its class is that class or derives from it, else a game object's first
// component of the class (inactive objects included). Null when neither fits.
MonoObject* ResourceAsClass(const ResourceManager& resources, std::int32_t instanceID, MonoClass* searched)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr)
        return nullptr;
    resources.PreloadDependencies(instanceID);
    // Loading the dependencies may have run code that destroyed the object.
    object = InstanceIDToObject(instanceID);
    if (object == nullptr)
        return nullptr;
    MonoObject* wrapper = WrapperForObject(object);
    if (wrapper == nullptr)
        return nullptr;
    MonoClass* klass = ManagedObjectGetClass(wrapper);
    if (klass == searched || ManagedClassIsSubclassOf(klass, searched))
        return wrapper;
    if (object->IsDerivedFromClass(ClassID::GameObject))
        return FindComponentOfManagedClass(static_cast<Morvo::GameObject&>(*object), searched);
    return nullptr;
}

// Whether a stored (lower-case) path lies in the folder: the folder is a prefix that ends at a
// "/" of the path or of its own, or is the whole path, or is empty.
bool PathLiesInFolder(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return true;
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

std::string LowerPathArgument(MonoString* path)
{
    const EngineString text = ManagedStringArgument{path}.ToEngineString();
    return ToLowerResourcePath(std::string_view(text.c_str(), text.size()));
}

MonoObject* Resources_Load(MonoString* path, MonoReflectionType* type)
{
    RaiseIfNullArgument(type);
    MonoClass* searched = ManagedClassFromType(type);
    const ResourceManager* resources = ResourceManager::Get();
    if (searched == nullptr || resources == nullptr)
        return nullptr;
    // The IDs are taken first: loading runs awake code that must not meet a walk in progress.
    std::vector<std::int32_t> instanceIDs;
    const ResourceManager::Range range = resources->GetPathRange(LowerPathArgument(path));
    for (auto entry = range.first; entry != range.second; ++entry)
        instanceIDs.push_back(entry->second.GetInstanceID());
    for (std::int32_t instanceID : instanceIDs)
    {
        if (MonoObject* found = ResourceAsClass(*resources, instanceID, searched))
            return found;
    }
    return nullptr;
}

MonoArray* Resources_LoadAll(MonoString* path, MonoReflectionType* type)
{
    RaiseIfNullArgument(type);
    MonoClass* searched = ManagedClassFromType(type);
    const ResourceManager* resources = ResourceManager::Get();
    std::vector<std::int32_t> instanceIDs;
    if (searched != nullptr && resources != nullptr)
    {
        const std::string folder = LowerPathArgument(path);
        const ResourceManager::Range all = resources->GetAll();
        for (auto entry = all.first; entry != all.second; ++entry)
        {
            if (PathLiesInFolder(entry->first, folder))
                instanceIDs.push_back(entry->second.GetInstanceID());
        }
    }
    std::vector<std::int32_t> foundIDs;
    for (std::int32_t instanceID : instanceIDs)
    {
        if (MonoObject* found = ResourceAsClass(*resources, instanceID, searched))
            foundIDs.push_back(ManagedObjectToInstanceID(found));
    }
    // Resolved again at the end: a later load's awake code may have destroyed an earlier find.
    std::vector<Object*> objects;
    for (std::int32_t instanceID : foundIDs)
    {
        if (Object* object = InstanceIDToObject(instanceID))
            objects.push_back(object);
    }
    return CreateManagedArrayOfObjects(objects, EngineAssemblyClass("Object"));
}

MonoObject* Resources_LoadAsync(MonoString* path, MonoReflectionType* type)
{
    RaiseIfNullArgument(type);
    MonoClass* requestClass = EngineAssemblyClass("ResourceRequest");
    if (requestClass == nullptr)
        return nullptr;
    PreloadOperation* operation = LoadResourceAsync(LowerPathArgument(path), ClassIDOfManagedClass(ManagedClassFromType(type)));
    // Made without a constructor; the request owns the operation's reference, as AsyncOperation does.
    MonoObject* request = NewManagedObject(requestClass);
    AdoptHandleNativePointer(request, operation);
    MONO(mono_field_set_value)(request, MONO(mono_class_get_field_from_name)(requestClass, "m_Path"), path);
    MONO(mono_field_set_value)(request, MONO(mono_class_get_field_from_name)(requestClass, "m_Type"), type);
    return request;
}

MonoObject* Resources_GetBuiltinResource(MonoReflectionType* type, MonoString* path)
{
    RaiseIfNullArgument(type);
    if (path == nullptr || ManagedStringLength(path) == 0)
        RaiseManagedArgumentException("Invalid path");
    MonoClass* requested = ManagedClassFromType(type);
    const int classID = ClassIDOfManagedClass(requested);
    if (classID < 0)
        return nullptr;
    Object* resource = nullptr;
    {
        const EngineString name = ManagedStringArgument{path}.ToEngineString();
        resource = ResourceManager::FindBuiltinResource(classID, std::string_view(name.c_str(), name.size()));
    }
    // A script resource answers only a request for its own script class or a base of it.
    MonoObject* wrapper = WrapperForObject(resource);
    if (wrapper == nullptr || !ManagedClassIsSubclassOf(ManagedObjectGetClass(wrapper), requested))
        return nullptr;
    return wrapper;
}

MonoArray* Resources_FindObjectsOfTypeAll(MonoReflectionType* type)
{
    return FindObjectsOfTypeHelper(type, kFindAllIncludingHidden);
}

void Resources_UnloadAsset(MonoObject* asset)
{
    Object* object = ManagedToObjectOfClass(asset, ClassID::Object);
    if (object != nullptr)
        UnloadAssetHelper(object);
}

MonoObject* Resources_UnloadUnusedAssets()
{
    return WrapAsyncOperation(CreateUnloadUnusedAssetsOperation());
}
} // namespace

#define RESOURCES_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.Resources::Load", Resources_Load)                                          \
    CALL("MorvoEngine.Resources::LoadAll", Resources_LoadAll)                                    \
    CALL("MorvoEngine.Resources::LoadAsync", Resources_LoadAsync)                                \
    CALL("MorvoEngine.Resources::GetBuiltinResource", Resources_GetBuiltinResource)              \
    CALL("MorvoEngine.Resources::FindObjectsOfTypeAll", Resources_FindObjectsOfTypeAll)          \
    CALL("MorvoEngine.Resources::UnloadAsset", Resources_UnloadAsset)                            \
    CALL("MorvoEngine.Resources::UnloadUnusedAssets", Resources_UnloadUnusedAssets)              \
    CALL("MorvoEngine.Resources::LoadAssetAtPath", NoOpBindings::ReturnsZero)

MORVO_DEFINE_BINDING_TABLE(g_ResourcesBindings, RESOURCES_CALLS)
