// MorvoEngine.AssetBundle, AssetBundleCreateRequest and AssetBundleRequest: bundles loaded from
// memory (at once or on the loading thread) and files, their assets looked up by name and managed
// type (a prefab answering its component of the type), loaded in the background, and unloading.
#include "Runtime/Bindings/AssetBundleBindings.h"

#include "Runtime/Bindings/ApplicationBindings.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptComponentQueries.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Web/AssetBundleLoading.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace
{
// The managed type a script asked for, resolved to its class once per call.
struct ManagedTypeQuery
{
    // Kept beside the class because GameObjectGetComponentByType takes the reflection type, while
    // the wrapper comparison needs the class.
    MonoReflectionType* type = nullptr;
    // When this is null, MatchesManagedType rejects each object instead of comparing against
    // nothing.
    MonoClass* klass = nullptr;
};

// The object's own wrapper is of the class or derives from it.
bool MatchesManagedType(Object& object, const void* query)
{
    // The untyped pointer is the one ManagedTypeLookup stored, so this cast holds only while both
    // callbacks are paired with a ManagedTypeQuery.
    const auto& managed = *static_cast<const ManagedTypeQuery*>(query);
    MonoObject* wrapper = WrapperForObject(&object);
    if (wrapper == nullptr || managed.klass == nullptr)
        return false;
    MonoClass* klass = ManagedObjectGetClass(wrapper);
    // Equality is tested first, so an exact match does not depend on how the subclass test treats
    // a class and itself.
    return klass == managed.klass || ManagedClassIsSubclassOf(klass, managed.klass);
}

// A game object's first component of the type (inactive ones included).
Object* ComponentOfManagedType(Morvo::GameObject& gameObject, const void* query)
{
    // Uses only the query's reflection type; a null klass makes no difference on this path.
    const auto& managed = *static_cast<const ManagedTypeQuery*>(query);
    MonoObject* component = GameObjectGetComponentByType(gameObject, managed.type);
    // ClassID::Object is the widest class to ask for, so the check rejects no component for its
    // kind, only a wrapper with instance ID 0 or no native object behind it.
    return component != nullptr ? ManagedToObjectOfClass(component, ClassID::Object) : nullptr;
}

// Stores the query's address, not a copy: the query must outlive the returned value. The callers
// keep it in a local that lasts until the bundle call has returned.
AssetBundleTypeQuery ManagedTypeLookup(const ManagedTypeQuery& query)
{
    return AssetBundleTypeQuery{&MatchesManagedType, &ComponentOfManagedType, &query};
}

// On false the hash is left untouched, so it may be read only after true. A missing MonoManager
// and a script that is not found both answer false.
bool LoadedScriptHash(const AssetBundleScriptInfo& script, std::uint32_t& hash)
{
    MonoManager* manager = FetchMonoManager();
    MonoScript* found = manager != nullptr ? manager->FindScript(script.className.CStr(), script.nameSpace.CStr(),
                                                                 script.assemblyName.CStr())
                                           : nullptr;
    if (found == nullptr)
        return false;
    hash = found->GetPropertiesHash();
    return true;
}

// The array's bytes: null for a null array.
const std::uint8_t* ArrayBytes(MonoArray* data, std::size_t& length)
{
    // Length is written on both paths, so a null array gives a null pointer with length 0.
    length = data != nullptr ? ManagedArrayLength(data) : 0;
    // Element size 1 makes this the address of the first byte. It points into the managed array
    // itself, so it must not be kept beyond the call that uses it.
    return data != nullptr ? static_cast<const std::uint8_t*>(ManagedArrayElementAddress(data, 0, 1)) : nullptr;
}

// Raises when self has no live bundle behind it, so call it before any local with a destructor
// exists.
AssetBundle& SelfBundle(MonoObject* self)
{
    return static_cast<AssetBundle&>(ResolveSelfObject(self, ClassID::AssetBundle));
}

// A create request is a handle object, found through its stored native pointer, unlike the bundle
// itself, which is an engine object with an instance ID.
AssetBundleCreateRequest& CreateRequestOf(MonoObject* self)
{
    return *static_cast<AssetBundleCreateRequest*>(ResolveOwnedHandle(self));
}

MonoObject* AssetBundleCreateRequest_get_assetBundle(MonoObject* self)
{
    // The request gives an ID rather than a pointer, so the bundle is looked up afresh on each
    // read; ID 0 means there is no bundle to return and answers null.
    const std::int32_t bundleID = CreateRequestOf(self).GetBundleInstanceID();
    return bundleID != 0 ? WrapperForObject(InstanceIDToObject(bundleID)) : nullptr;
}

void AssetBundleCreateRequest_DisableCompatibilityChecks(MonoObject* self)
{
    CreateRequestOf(self).DisableCompatibilityChecks();
}

MonoObject* AssetBundle_CreateFromMemory(MonoArray* data)
{
    // The class is looked up before the request is made: returning null here leaves no native
    // request without an owner.
    MonoClass* requestClass = EngineAssemblyClass("AssetBundleCreateRequest");
    if (data == nullptr || requestClass == nullptr)
        return nullptr;
    std::size_t length = 0;
    const std::uint8_t* bytes = ArrayBytes(data, length);
    // The request copies the bytes into its stream before it returns: the array may move after.
    auto* request = new AssetBundleCreateRequest(bytes, length);
    // Made without a constructor; the managed object owns the request's first reference.
    MonoObject* managed = NewManagedObject(requestClass);
    AdoptHandleNativePointer(managed, request);
    return managed;
}

MonoObject* AssetBundle_CreateFromMemoryImmediate(MonoArray* data)
{
    if (data == nullptr)
        return nullptr;
    std::size_t length = 0;
    const std::uint8_t* bytes = ArrayBytes(data, length);
    return WrapperForObject(CreateAssetBundleFromMemoryImmediate(bytes, length, true));
}

MonoObject* AssetBundle_CreateFromFile(MonoString* path)
{
    // Pointer and size are passed together below, so the path's length comes from the string and
    // not from a search for a terminator.
    const EngineString text = ManagedStringArgument{path}.ToEngineString();
    return WrapperForObject(CreateAssetBundleFromFile(std::string(text.c_str(), text.size())));
}

MonoObject* AssetBundle_get_mainAsset(MonoObject* self)
{
    return WrapperForObject(SelfBundle(self).GetMainAsset());
}

ManagedBool AssetBundle_Contains(MonoObject* self, MonoString* name)
{
    // Self first: raising unwinds past the name's copy without freeing it.
    AssetBundle& bundle = SelfBundle(self);
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    // The name is lowercased before the search, so "Player" and "player" find the same entries.
    const AssetBundle::Range range = bundle.FindEntries(ToLower(std::string_view(text.c_str(), text.size())));
    // The range is a pair of bounds; equal bounds mean that no entry has the name.
    return ToManagedBool(range.first != range.second);
}

MonoObject* AssetBundle_Load(MonoObject* self, MonoString* name, MonoReflectionType* type)
{
    // Both calls that can raise, this one and SelfBundle, come before the EngineString copy, whose
    // destructor a raise would skip.
    RaiseIfNullArgument(type);
    AssetBundle& bundle = SelfBundle(self);
    const ManagedTypeQuery query{type, ManagedClassFromType(type)};
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    return WrapperForObject(bundle.LoadNamed(std::string_view(text.c_str(), text.size()), ManagedTypeLookup(query)));
}

// The type is neither checked nor resolved here: the native operation gets only the bundle and the
// name, and the type travels on the managed request.
MonoObject* AssetBundle_LoadAsync(MonoObject* self, MonoString* name, MonoReflectionType* type)
{
    AssetBundle& bundle = SelfBundle(self);
    // Checked before the operation is created, so the early return has no reference to release.
    MonoClass* requestClass = EngineAssemblyClass("AssetBundleRequest");
    if (requestClass == nullptr)
        return nullptr;
    AsyncOperation* operation = CreateAssetBundleLoadOperation(bundle, ManagedStringArgument{name}.ToEngineString());
    // Made without a constructor; the request owns the operation's reference, as AsyncOperation does.
    MonoObject* request = NewManagedObject(requestClass);
    AdoptHandleNativePointer(request, operation);
    // Self may be a wrapper that was resolved through its instance ID alone, so the request stores
    // the wrapper the native bundle answers with.
    MonoObject* bundleWrapper = WrapperForObject(ManagedToObjectOfClass(self, ClassID::AssetBundle));
    // Mono takes the reference itself for a field of reference type, not its address. The fields
    // are found by name, so renaming m_AssetBundle, m_Path or m_Type in the managed class breaks
    // these three lines. Once stored, the objects stay reachable for as long as the request does.
    MONO(mono_field_set_value)(request, MONO(mono_class_get_field_from_name)(requestClass, "m_AssetBundle"),
                               bundleWrapper);
    MONO(mono_field_set_value)(request, MONO(mono_class_get_field_from_name)(requestClass, "m_Path"), name);
    MONO(mono_field_set_value)(request, MONO(mono_class_get_field_from_name)(requestClass, "m_Type"), type);
    return request;
}

MonoArray* AssetBundle_LoadAll(MonoObject* self, MonoReflectionType* type)
{
    // Null types and dead bundles raise here and on the next line, before the vectors below exist.
    RaiseIfNullArgument(type);
    AssetBundle& bundle = SelfBundle(self);
    const ManagedTypeQuery query{type, ManagedClassFromType(type)};
    const std::vector<Object*> found = bundle.LoadAllOfType(ManagedTypeLookup(query));
    // Resolved again at the end: a later read's awake code may have destroyed an earlier find.
    std::vector<std::int32_t> foundIDs;
    // The pointers are used only in this loop, which runs no script code; past it only the IDs are
    // carried.
    for (Object* object : found)
        foundIDs.push_back(object->GetInstanceID());
    std::vector<Object*> objects;
    for (std::int32_t instanceID : foundIDs)
    {
        // Objects that no longer resolve are dropped, not left as null slots: five finds with one
        // destroyed give an array of four, in the same order.
        if (Object* object = InstanceIDToObject(instanceID))
            objects.push_back(object);
    }
    // The element type is the engine Object class whatever type was asked for, so the managed side
    // receives an Object array even for a narrower query.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::Object));
}

void AssetBundle_Unload(MonoObject* self, ManagedBool unloadAllLoadedObjects)
{
    // Self is resolved while no local needs destruction; any nonzero flag byte counts as true.
    UnloadAssetBundle(SelfBundle(self), FromManagedBool(unloadAllLoadedObjects));
}
} // namespace

void InstallAssetBundleScriptChecks()
{
    // The lookup keeps no state and fetches the MonoManager on each call, so it can be installed
    // before the manager exists.
    SetAssetBundleScriptHashLookup(&LoadedScriptHash);
}

// CALL is a macro parameter: the table definition expands the list once for names and once for
// functions, which keeps both arrays in step. No pair here is marked AnyThread, so each body runs
// behind the main-thread guard.
#define ASSETBUNDLECREATEREQUEST_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.AssetBundleCreateRequest::get_assetBundle", AssetBundleCreateRequest_get_assetBundle)      \
    CALL("MorvoEngine.AssetBundleCreateRequest::DisableCompatibilityChecks",                                    \
         AssetBundleCreateRequest_DisableCompatibilityChecks)

// Each string must match the managed declaration's full name exactly, as the runtime binds by that
// text. LoadAsync is guarded too: it is started from the main thread even though the loading goes
// on in the background.
#define ASSETBUNDLE_CALLS(CALL)                                                                          \
    CALL("MorvoEngine.AssetBundle::CreateFromMemory", AssetBundle_CreateFromMemory)                      \
    CALL("MorvoEngine.AssetBundle::CreateFromMemoryImmediate", AssetBundle_CreateFromMemoryImmediate)    \
    CALL("MorvoEngine.AssetBundle::CreateFromFile", AssetBundle_CreateFromFile)                          \
    CALL("MorvoEngine.AssetBundle::get_mainAsset", AssetBundle_get_mainAsset)                            \
    CALL("MorvoEngine.AssetBundle::Contains", AssetBundle_Contains)                                      \
    CALL("MorvoEngine.AssetBundle::Load", AssetBundle_Load)                                              \
    CALL("MorvoEngine.AssetBundle::LoadAsync", AssetBundle_LoadAsync)                                    \
    CALL("MorvoEngine.AssetBundle::LoadAll", AssetBundle_LoadAll)                                        \
    CALL("MorvoEngine.AssetBundle::Unload", AssetBundle_Unload)

MORVO_DEFINE_BINDING_TABLE(g_AssetBundleCreateRequestBindings, ASSETBUNDLECREATEREQUEST_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AssetBundleBindings, ASSETBUNDLE_CALLS)
