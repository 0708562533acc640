/*
 * Carries out what scripts ask of engine objects: making scriptable objects, destroying and
 * unloading objects, finding them by type, and calling methods by name after a delay. The three
 * ways to make an object differ only in how they bind a class to it and share MakeScriptObject for
 * the rest. Delayed calls are queued under the behaviour's instance ID and InvokeCallback, with
 * the method name as user data; cancelling and asking use the same ID and callback, so the three
 * must stay in step.
 */
#include "Runtime/Mono/ScriptObjects.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int kDontSaveHideFlag = 4;
constexpr int kRunModesOfInvoke = kRunFixedFrameRate | kRunDynamicFrameRate;

// The object has no script class or managed instance yet; the bind step in MakeScriptObject
// supplies both.
MonoBehaviour* NewScriptObject()
{
    Object* object = ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault);
    return static_cast<MonoBehaviour*>(object);
}

// Binds a new script object with bind(behaviour) and answers its managed instance once awoken; a
// failed binding leaves no object behind. The script's constructor runs inside the binding and may
// destroy the object (a singleton that finds an older copy): it is found again by instance ID.
template <class Bind>
MonoObject* MakeScriptObject(Bind bind)
{
    MonoBehaviour* behaviour = NewScriptObject();
    // Read before the binding, after which the pointer may be dangling.
    const std::int32_t instanceID = behaviour->GetInstanceID();
    const bool bound = bind(*behaviour);
    // Compares the pointer without following it. It must come before the test of the result, or a
    // failed binding whose constructor had destroyed the object would destroy it twice.
    if (FindObjectByInstanceID(instanceID) != behaviour)
        return nullptr;
    if (!bound)
    {
        DestroyObjectImmediate(behaviour);
        return nullptr;
    }
    // Fetched before the awake call, whose script code may destroy the behaviour; from then on
    // only the managed instance is looked at.
    MonoObject* instance = behaviour->GetInstance();
    behaviour->ResetAndAwake();
    return MonoBehaviour::IsInstanceAlive(instance) ? instance : nullptr;
}

// The format must hold exactly one %s. Text beyond 1023 characters is cut off.
void CreationError(const char* format, const char* className)
{
    char text[1024];
    std::snprintf(text, sizeof(text), format, className);
    ErrorString(text);
}

// Runs when a delayed call falls due. A behaviour without a managed instance has nothing to call,
// so the call is dropped silently.
void InvokeCallback(Object* object, void* userData)
{
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(object);
    if (behaviour->GetInstance() != nullptr)
        behaviour->CallMethodByName(static_cast<const char*>(userData));
}

// Pairs with the strdup in InvokeDelayed; the queue owns the name until it calls this.
void ReleaseInvokeName(void* userData)
{
    std::free(userData);
}

// The first name is the queued one, the second the one the caller asks about. The comparison is
// exact, including case.
bool MatchesInvokeName(void* userData, void* matchData)
{
    return std::strcmp(static_cast<const char*>(userData), static_cast<const char*>(matchData)) == 0;
}

// Scene objects only: no assets, and nothing inside an inactive part of the hierarchy (script
// assets excepted).
bool IsSceneObject(Object& object)
{
    if (object.IsPersistent())
        return false;
    if (object.IsDerivedFromClass(ClassID::GameObject))
        return static_cast<Morvo::GameObject&>(object).IsActive();
    if (object.IsDerivedFromClass(ClassID::Component))
    {
        // A scriptable object is a MonoBehaviour to the engine and so counts as a component, but
        // it is not part of a hierarchy; it is let through before the activity test below.
        if (object.GetClassID() == ClassID::MonoBehaviour &&
            static_cast<MonoBehaviour&>(object).GetScriptType() == kScriptTypeScriptableObject)
            return true;
        return static_cast<Morvo::Component&>(object).IsActive();
    }
    return true;
}

// Script objects and cubemaps can stand for managed classes other than their engine class.
bool HasSearchedClass(Object& object, MonoObject* wrapper, MonoClass* searched)
{
    // For other objects the search by engine class has already decided. A search for a script
    // class yields script objects of unrelated classes too, so there the wrapper's own class is
    // compared.
    if (!object.IsDerivedFromClass(ClassID::MonoBehaviour) && !object.IsDerivedFromClass(ClassID::Cubemap))
        return true;
    MonoClass* klass = ManagedObjectGetClass(wrapper);
    return klass == searched || ManagedClassIsSubclassOf(klass, searched);
}
} // namespace

// Gives null, without a log entry here, when the type has no class.
MonoObject* CreateScriptableObjectFromType(MonoReflectionType* type)
{
    MonoClass* klass = ManagedClassFromType(type);
    if (klass == nullptr)
        return nullptr;
    return MakeScriptObject(
        [klass](MonoBehaviour& behaviour) { return behaviour.SetClassAndCreateInstance(klass, nullptr); });
}

// Each failure logs its own error and gives null. A missing manager is reported like a missing
// script.
MonoObject* CreateScriptableObjectByName(const char* className)
{
    MonoManager* manager = FetchMonoManager();
    MonoScript* script = manager != nullptr ? manager->FindScriptByClassName(className) : nullptr;
    if (script == nullptr)
    {
        CreationError("Instance of %s couldn't be created because there is no script with that name.", className);
        return nullptr;
    }
    // A script of another type, such as a MonoBehaviour, exists under that name but cannot stand
    // alone as an object.
    if (script->GetScriptType() != kScriptTypeScriptableObject)
    {
        CreationError("Instance of %s couldn't be created. The the script class needs to derive from ScriptableObject.",
                      className);
        return nullptr;
    }
    if (script->GetClass() == nullptr)
    {
        CreationError("Instance of %s couldn't be created. All script needs to successfully compile first!", className);
        return nullptr;
    }
    const std::int32_t scriptID = script->GetInstanceID();
    return MakeScriptObject([scriptID](MonoBehaviour& behaviour) { return behaviour.SetScript(scriptID, nullptr); });
}

// Gives an engine object to a managed one that a script made with `new`. The script gets a
// warning, yet the object is still bound.
void BindScriptableObjectCreatedByNew(MonoObject* managed)
{
    // An ID other than 0 means an engine object is already attached; going on would make a second
    // one for the same managed object.
    if (managed == nullptr || ManagedObjectToInstanceID(managed) != 0)
        return;
    // Engine objects belong to the main thread: a script's `new` on another one (an audio filter
    // on the mixing thread) is refused as every guarded call is, instead of making and registering
    // an object there. Objects the engine makes are bound above and never reach this.
    if (!CurrentThreadIsMainThread())
        RaiseManagedMorvoException("ScriptableObject.CreateScriptableObject can only be called from the main thread.");
    MonoClass* klass = ManagedObjectGetClass(managed);
    const char* nameSpace = MONO(mono_class_get_namespace)(klass);
    const char* name = MONO(mono_class_get_name)(klass);
    char text[1024];
    // Class Item in namespace Game reads "Game.Item must be instantiated ... instead of new
    // Item."; with an empty namespace the dot is left out as well.
    std::snprintf(text, sizeof(text),
                  "%s%s%s must be instantiated using the ScriptableObject.CreateInstance method instead of new %s.",
                  nameSpace, nameSpace[0] != '\0' ? "." : "", name, name);
    ReportLogEntry(text, 0, "", 0, kLogModeScriptWarning);
    // The result is not needed, since the script already holds the managed object.
    MakeScriptObject(
        [klass, managed](MonoBehaviour& behaviour) { return behaviour.SetClassAndCreateInstance(klass, managed); });
}

// Takes an ID, so a request for an object that is already gone ends quietly here.
void DestroyObjectDelayedOrNow(std::int32_t instanceID, float delay)
{
    Object* object = InstanceIDToObject(instanceID);
    if (object == nullptr)
        return;
    DestroyObjectFromScript(object, delay);
}

void DestroyImmediateHelper(Object* object)
{
    DestroyObjectImmediate(object, false);
}

// True only when the object was handed on for deletion. Null gives false without an error, a
// refused object gives false with one.
bool UnloadAssetHelper(Object* object)
{
    if (object == nullptr)
        return false;
    // Unloading drops an asset that its file gives back on the next access. Scene objects and
    // objects made at run time have no file behind them: deleting them would lose them for good
    // and leave their hierarchy half destroyed, so they are refused.
    const bool sceneComponent = object->IsDerivedFromClass(ClassID::Component) &&
                                static_cast<Morvo::Component*>(object)->GetGameObject() != nullptr;
    // Coming from a file is not enough: a game object, or a component attached to one, is refused
    // even when persistent. A persistent component without a game object, as a script asset is,
    // passes.
    if (!object->IsPersistent() || object->IsDerivedFromClass(ClassID::GameObject) || sceneComponent)
    {
        ReportLogEntry(FormatScratchString("UnloadAsset can only unload assets loaded from the game's files; '%s' (%s) is "
                                           "not one. Use Destroy for objects made at run time and for scene objects.",
                                           object->GetName(), object->GetClassName())
                           .CStr(),
                       0, __FILE__, __LINE__, kLogModeError, object->GetInstanceID());
        return false;
    }
    DeleteObjectLocked(object);
    return true;
}

// Goes from managed class to engine class ID, collects the instance IDs of that class, and filters
// them down to wrappers. A type that cannot be searched gives null and an error; a search without
// matches gives an empty array.
MonoArray* FindObjectsOfTypeHelper(MonoReflectionType* type, int mode)
{
    MonoClass* klass = ManagedClassFromType(type);
    if (klass == nullptr)
    {
        ErrorString("FindAllObjectsOfType: Invalid Type");
        return nullptr;
    }
    const int classID = ClassIDOfManagedClass(klass);
    // Both checks are needed: the class may have no engine class ID, or one that is not
    // registered.
    if (classID == -1 || !IsClassRegistered(classID))
    {
        EngineString text("FindAllObjectsOfType: The type has to be derived from MorvoEngine.Object. Type is ");
        const char* nameSpace = MONO(mono_class_get_namespace)(klass);
        if (nameSpace != nullptr && nameSpace[0] != '\0')
        {
            text += nameSpace;
            text += ".";
        }
        text += MONO(mono_class_get_name)(klass);
        text += ".";
        ErrorString(text);
        return nullptr;
    }
    dynamic_array<std::int32_t> instanceIDs(kMemTempAlloc);
    Object::FindAllDerivedObjects(classID, &instanceIDs, true);
    dynamic_array<MonoObject*> found(kMemTempAlloc);
    for (std::int32_t instanceID : instanceIDs)
    {
        // The list holds IDs, not pointers, so an object that no longer resolves is skipped.
        Object* object = InstanceIDToObject(instanceID);
        if (object == nullptr)
            continue;
        // Applies in every mode but kFindAllIncludingHidden, so a search for scene objects leaves
        // hidden ones out as well.
        if (mode != kFindAllIncludingHidden && (object->GetHideFlags() & kDontSaveHideFlag) != 0)
            continue;
        if (mode == kFindSceneObjectsOnly && !IsSceneObject(*object))
            continue;
        MonoObject* wrapper = WrapperForObject(object);
        if (wrapper == nullptr || !HasSearchedClass(*object, wrapper, klass))
            continue;
        found.push_back(wrapper);
    }
    // Made after the filtering because a managed array cannot change its length. Its element type
    // is the searched class.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, found.size());
    for (std::uint32_t index = 0; index < found.size(); ++index)
        ManagedArraySetReference(array, index, found[index]);
    return array;
}

// Converts to UTF-8 and puts the replacement character U+FFFD in place of each zero unit. The
// names are later handled as C strings, so a zero left in would cut "Fire\0Now" down to "Fire" and
// name a different method.
EngineString ScriptMethodNameFromManaged(MonoString* name)
{
    if (name == nullptr)
        return EngineString();
    const std::uint16_t* units = ManagedStringChars(name);
    const std::int32_t length = ManagedStringLength(name);
    EngineString result;
    std::int32_t start = 0;
    // Runs one step past the end so that the last stretch is written too. For "A\0B", of length 3,
    // i = 1 writes "A" and the mark and moves start to 2; i = 3 writes "B" without a mark.
    for (std::int32_t i = 0; i <= length; ++i)
    {
        if (i < length && units[i] != 0)
            continue;
        AppendUTF16AsUTF8(units + start, i - start, result);
        if (i < length)
            result.append("\xEF\xBF\xBD");
        start = i + 1;
    }
    return result;
}

// Exactly 0 passes, and so does a rate such as 0.02. The limit 0.00001 itself, negative rates and
// NaN are refused, NaN because both comparisons are false for it.
bool IsValidInvokeRepeatRate(float repeatRate)
{
    return repeatRate == 0.0f || repeatRate > 0.00001f;
}

void InvokeDelayed(MonoBehaviour& behaviour, MonoString* methodName, float delay, float repeatRate)
{
    // Checked before the name is copied, so a refused call leaves nothing behind.
    if (!IsValidInvokeRepeatRate(repeatRate))
        RaiseManagedMorvoException("Invoke repeat rate has to be larger than 0.00001F)");
    DelayedCallManager* calls = GetDelayedCallManager();
    // A null name is ignored without an exception, unlike a bad repeat rate.
    if (calls == nullptr || methodName == nullptr)
        return;
    // The converted string dies at the end of this statement, while the queue needs the name until
    // the call is finished or cancelled, hence a heap copy.
    char* name = strdup(ScriptMethodNameFromManaged(methodName).c_str());
    if (name == nullptr)
        return;
    // The behaviour is queued by instance ID, not by pointer, as it may be destroyed before the
    // delay is over. The queue takes over the name together with the function that frees it.
    calls->CallDelayed(&InvokeCallback, behaviour.GetInstanceID(), delay, name, repeatRate, &ReleaseInvokeName,
                       kRunModesOfInvoke);
}

void CancelInvokeByName(MonoBehaviour& behaviour, MonoString* methodName)
{
    DelayedCallManager* calls = GetDelayedCallManager();
    if (calls == nullptr || methodName == nullptr)
        return;
    // The same conversion as in InvokeDelayed, so a name that held a zero unit still equals its
    // queued copy.
    const EngineString name = ScriptMethodNameFromManaged(methodName);
    // The cast only fits the untyped parameter: MatchesInvokeName reads the name and does not
    // change it.
    calls->CancelCallDelayed(behaviour.GetInstanceID(), &InvokeCallback, &MatchesInvokeName,
                             const_cast<char*>(name.c_str()));
}

void CancelAllInvokes(MonoBehaviour& behaviour)
{
    // Without a match function the names play no part. InvokeCallback still limits this to calls
    // queued by InvokeDelayed, leaving the behaviour's other delayed calls in place.
    if (DelayedCallManager* calls = GetDelayedCallManager())
        calls->CancelCallDelayed(behaviour.GetInstanceID(), &InvokeCallback, nullptr, nullptr);
}

bool IsInvokingAny(MonoBehaviour& behaviour)
{
    DelayedCallManager* calls = GetDelayedCallManager();
    return calls != nullptr && calls->HasDelayedCall(behaviour.GetInstanceID(), &InvokeCallback, nullptr, nullptr);
}

// Looks for a queued call with the key CancelInvokeByName uses. A null name, or no manager, counts
// as not invoking.
bool IsInvokingByName(MonoBehaviour& behaviour, MonoString* methodName)
{
    DelayedCallManager* calls = GetDelayedCallManager();
    if (calls == nullptr || methodName == nullptr)
        return false;
    const EngineString name = ScriptMethodNameFromManaged(methodName);
    return calls->HasDelayedCall(behaviour.GetInstanceID(), &InvokeCallback, &MatchesInvokeName,
                                 const_cast<char*>(name.c_str()));
}
