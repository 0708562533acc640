// Adding components under the requirement, conflict and multiplicity rules, and the removal check.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <cstdarg>
#include <cstring>
#include <strings.h>

namespace Morvo
{
namespace
{
const char* NameOfClass(int classID)
{
    return ClassIDToName(classID).CStr();
}

// An ID without class info counts as not abstract.
bool IsAbstractClass(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info != nullptr && info->isAbstract;
}

// Serves two rules of CheckAddComponent: a pending request can block a new one as a conflict, or
// satisfy a requirement so that it is not requested twice.
bool PendingDerivesFrom(const ComponentAddRequests& pending, int classID)
{
    for (const ComponentAddRequest& request : pending)
    {
        if (ClassDerivesFrom(request.classID, classID))
            return true;
    }
    return false;
}

// "Adding component failed. Add required component of type 'A' or 'B' to the game object 'X'
// first." for an abstract requirement.
void SetAbstractRequirementError(GameObject& gameObject, int requiredClassID, EngineString& error)
{
    dynamic_array<int> concrete(kMemTempAlloc);
    FindAllDerivedClasses(requiredClassID, concrete, true);
    EngineString list;
    for (std::size_t i = 0; i < concrete.size(); ++i)
    {
        if (i != 0)
            list += " or ";
        list += "'";
        list += NameOfClass(concrete[i]);
        list += "'";
    }
    error = FormatScratchString("Adding component failed. Add required component of type %s to the game object '%s' first.",
                                list.c_str(), gameObject.GetName())
                .CStr();
}

// A requirement that neither an existing component nor a pending request satisfies must be addable.
bool CheckRequirementAddable(GameObject& gameObject, int classID, void* script, ComponentAddRequests& addList,
                             ComponentAddRequests& pendingList, EngineString& error)
{
    // Nothing here can choose among the derived classes, so the add is refused with a text that
    // names the candidates. CheckAddComponent would refuse an abstract class too, but its text
    // names only the base.
    if (IsAbstractClass(classID))
    {
        SetAbstractRequirementError(gameObject, classID, error);
        return false;
    }
    return CheckAddComponent(gameObject, classID, script, addList, pendingList, error);
}

// Picks the message for an unusable script, or null when the script may be added. The order of the
// tests matters: -3 is reported even for an editor script, while an editor script is refused
// before the other codes are looked at, even with status 0. A nonzero status without a test of its
// own, such as -2, gets the last message. Each text has exactly one %s, which the caller fills
// with the script asset's name.
const char* ScriptUsabilityError(int status, bool editorScript)
{
    if (status == -3)
        return "Can't add script behaviour %s. The scripts file name does not match the name of the class defined in the script!";
    if (editorScript)
        return "Can't add script behaviour %s because it is an editor script. To attach a script it needs to be outside the 'Editor' folder.";
    if (status == -1)
        return "Script %s has not finished compilation yet. Please wait until compilation of the script has finished and try again.";
    if (status == -4)
        return "Can't add script behaviour %s. The script class can't be abstract!";
    if (status == -5)
        return "Can't add script behaviour %s. The script can't be an interface!";
    if (status == -6)
        return "Can't add script behaviour %s. Generic MonoBehaviours are not supported!";
    if (status != 0)
        return "Can't add script behaviour %s. The script needs to derive from MonoBehaviour!";
    return nullptr;
}

// The script rules of a script component: usability, single inclusion, the script's own
// requirements.
bool CheckScriptComponent(GameObject& gameObject, void* script, ComponentAddRequests& addList,
                          ComponentAddRequests& pendingList, EngineString& error)
{
    // Without hooks or a script class there is nothing to test, so a bare MonoBehaviour request
    // passes.
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (hooks == nullptr || script == nullptr)
        return true;
    // A class that has no script asset skips the usability test and is not refused for it.
    if (Object* scriptAsset = hooks->findScriptForClass(script))
    {
        if (const char* format = ScriptUsabilityError(hooks->scriptStatus(scriptAsset), hooks->isEditorScript(scriptAsset)))
        {
            error = FormatScratchString(format, scriptAsset->GetName()).CStr();
            return false;
        }
    }

    // The hook answers the type that forbids a second copy, which may be a parent of the script.
    // Siblings then exclude each other: if the answer for DerivedB is Base, an existing DerivedA
    // blocks DerivedB, and the message names both DerivedB and Base.
    if (void* single = hooks->parentTypeDisallowingMultipleInclusion(script))
    {
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (!ClassDerivesFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID::MonoBehaviour))
                continue;
            Component* existing = gameObject.GetComponentAtIndex(i);
            void* existingClass = existing != nullptr ? hooks->instanceClass(existing) : nullptr;
            if (existingClass != nullptr && hooks->isSubclassOf(existingClass, single))
            {
                error = FormatScratchString("Can't add '%s' to %s because a '%s' is already added to the game object!",
                                            hooks->className(script), gameObject.GetName(), hooks->className(single))
                            .CStr();
                return false;
            }
        }
    }

    dynamic_array<void*> requiredTypes(kMemTempAlloc);
    hooks->requiredComponents(script, requiredTypes);
    for (void* type : requiredTypes)
    {
        if (type == nullptr)
            continue;
        // A required type is met by a pending request or by a component already on the game
        // object. The pending requests count because they will be created by the same add.
        bool satisfied = false;
        for (const ComponentAddRequest& request : pendingList)
        {
            // Requests for engine classes carry no script, so their managed class is looked up by
            // class ID to make them comparable with the required type.
            void* requestClass = request.script != nullptr ? request.script : hooks->classForClassID(request.classID);
            if (requestClass != nullptr && hooks->isSubclassOf(requestClass, type))
                satisfied = true;
        }
        for (int i = 0; i < gameObject.GetComponentCount() && !satisfied; ++i)
        {
            Component* existing = gameObject.GetComponentAtIndex(i);
            satisfied = existing != nullptr && IsComponentOfScriptType(*existing, type);
        }
        if (satisfied)
            continue;

        int requiredClass = -1;
        void* requiredScript = nullptr;
        const char* nameSpace = hooks->classNamespace(type);
        const int engineClass = NameToClassIDFromCString(hooks->className(type));
        // The namespace decides between an engine class and a script that shares its name. A
        // script class called Light in a game's own namespace fails this test and is looked up as
        // a script below, although the name alone gives an engine class ID.
        if (nameSpace != nullptr && strcasecmp(nameSpace, "MorvoEngine") == 0 && engineClass >= 0 &&
            ClassDerivesFrom(engineClass, ClassID::Component))
        {
            requiredClass = engineClass;
        }
        else if (hooks->findScriptForClass(type) != nullptr)
        {
            requiredClass = ClassID::MonoBehaviour;
            requiredScript = type;
        }
        else
        {
            // A type that is neither an engine component nor a known script is passed over; it
            // does not fail the add.
            continue;
        }
        if (!CheckRequirementAddable(gameObject, requiredClass, requiredScript, addList, pendingList, error))
            return false;
    }
    return true;
}
} // namespace

// Tests one request against the game object and the requests still being checked, then recurses
// into what it requires. A class enters pendingList before its requirements are checked and
// addList after them, so addList ends in creation order with the requested class last. A false
// answer comes with the error text set and may leave both lists partly filled, so they must not be
// used after it.
bool CheckAddComponent(GameObject& gameObject, int classID, void* script, ComponentAddRequests& addList,
                       ComponentAddRequests& pendingList, EngineString& error)
{
    const char* className = NameOfClass(classID);
    const char* gameObjectName = gameObject.GetName();
    if (!ClassDerivesFrom(classID, ClassID::Component))
    {
        error = FormatScratchString("Can't add component because '%s' is not derived from Component.", className).CStr();
        return false;
    }
    if (Component* existing = gameObject.FindConflictingComponent(classID))
    {
        error = FormatScratchString("Can't add component '%s' to %s because it conflicts with the existing '%s' derived component!",
                                    className, gameObjectName, existing->GetClassName())
                    .CStr();
        return false;
    }
    // Pending requests are not on the game object yet, so FindConflictingComponent cannot see
    // them; two classes wanted by the same add may still exclude each other.
    for (int conflict : GetConflictingComponents(classID))
    {
        if (PendingDerivesFrom(pendingList, conflict))
        {
            error = FormatScratchString("Can't add component '%s' to %s because it conflicts with the '%s' derived component!",
                                        className, gameObjectName, NameOfClass(conflict))
                        .CStr();
            return false;
        }
    }
    if (!CanAddSeveral(gameObject, classID))
    {
        error = FormatScratchString("Can't add component '%s' to %s because such a component is already added to the game object!",
                                    className, gameObjectName)
                    .CStr();
        return false;
    }
    // Hide flag 8 marks a generated prefab.
    if (gameObject.IsPersistent() && (gameObject.GetHideFlags() & 8) != 0)
    {
        error = FormatScratchString("Can't add component '%s' to %s because the game object is a generated prefab and can only be modified through an AssetPostprocessor.",
                                    className, gameObjectName)
                    .CStr();
        return false;
    }
    if (IsAbstractClass(classID))
    {
        error = FormatScratchString("Cannot add component of type '%s' because it is abstract. Add component of type that is derived from '%s' instead.",
                                    className, className)
                    .CStr();
        return false;
    }

    // Entered before the requirements are checked so that circular ones end. If A requires B and B
    // requires A, adding A makes the list A, then A and B; B finds A pending and goes into
    // addList, and A follows it.
    pendingList.push_back({classID, script});
    // Copied: a recursive check may build the table entry of another class.
    const ClassIDSet required = GetRequiredComponents(classID);
    for (int requiredClass : required)
    {
        // One existing component of the class or a class derived from it is enough, and nothing is
        // then added for this requirement.
        if (gameObject.CountComponentsDerivedFrom(requiredClass) != 0 || PendingDerivesFrom(pendingList, requiredClass))
            continue;
        if (!CheckRequirementAddable(gameObject, requiredClass, nullptr, addList, pendingList, error))
            return false;
    }
    if (classID == ClassID::MonoBehaviour && !CheckScriptComponent(gameObject, script, addList, pendingList, error))
        return false;
    addList.push_back({classID, script});
    return true;
}

// Checks the whole request before creating anything, so a refused add leaves the game object as it
// was. The entries of addList are then created in order, requirements first, and the returned
// component belongs to the last entry, the class asked for. The caller's error text is replaced by
// that entry's text.
Component* AddComponent(GameObject& gameObject, int classID, void* script, EngineString* error)
{
    EngineString localError;
    EngineString& text = error != nullptr ? *error : localError;
    ComponentAddRequests addList(kMemTempAlloc);
    ComponentAddRequests pendingList(kMemTempAlloc);
    if (!CheckAddComponent(gameObject, classID, script, addList, pendingList, text))
        return nullptr;

    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    // Read before the loop because the game object may be gone after an add; the later test then
    // compares addresses without touching the object.
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    Component* result = nullptr;
    for (std::size_t i = 0; i < addList.size(); ++i)
    {
        const ComponentAddRequest& request = addList[i];
        Object* scriptAsset = request.script != nullptr && hooks != nullptr ? hooks->findScriptForClass(request.script) : nullptr;
        EngineString requestError;
        Component* component = AddComponentToGameObject(request.classID, gameObject, request.script, scriptAsset, &requestError);
        // Only the last entry decides the result. A requirement that could not be produced is
        // logged and the loop goes on; one that failed without a text was destroyed by script code
        // and is not logged.
        if (i + 1 == addList.size())
        {
            result = component;
            text = requestError;
        }
        else if (component == nullptr && !requestError.empty())
        {
            ErrorString(requestError.c_str());
        }
        // A script woken by the add may have destroyed the game object: nothing more is added.
        if (FindObjectByInstanceID(gameObjectID) != &gameObject)
            return nullptr;
    }
    return result;
}

Component* AddComponentByName(GameObject& gameObject, const char* className, EngineString* error)
{
    EngineString localError;
    EngineString& text = error != nullptr ? *error : localError;
    static const char kPrefix[] = "MorvoEngine.";
    // The size of the array counts the terminating zero, so 13 - 1 = 12 characters are compared
    // and skipped: "MorvoEngine.Light" becomes "Light". The name must not be null.
    if (std::strncmp(className, kPrefix, sizeof(kPrefix) - 1) == 0)
        className += sizeof(kPrefix) - 1;

    const int classID = NameToClassIDFromCString(className);
    // An engine component wins over a script of the same name. The name of an engine class that is
    // not a component is still tried as a script before the add fails.
    if (classID >= 0 && ClassDerivesFrom(classID, ClassID::Component))
        return AddComponent(gameObject, classID, nullptr, &text);

    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (hooks != nullptr)
    {
        if (Object* scriptAsset = hooks->findScriptByClassName(className))
            return AddComponent(gameObject, ClassID::MonoBehaviour, hooks->scriptClass(scriptAsset), &text);
    }
    if (classID < 0)
        text = FormatScratchString("Can't add component because class '%s' doesn't exist!", className).CStr();
    else
        text = FormatScratchString("Can't add component because '%s' is not derived from Component.", className).CStr();
    return nullptr;
}

// The names must end with a null const char*; a plain 0 is passed as an int and is not a valid end
// mark. A name that fails is logged and the following ones are still tried.
void AddComponentsByName(GameObject& gameObject, const char* firstClassName, ...)
{
    va_list names;
    va_start(names, firstClassName);
    for (const char* name = firstClassName; name != nullptr; name = va_arg(names, const char*))
    {
        EngineString error;
        if (AddComponentByName(gameObject, name, &error) == nullptr)
            ErrorString(error.c_str());
    }
    va_end(names);
}

namespace
{
// No text: a script run by the add destroyed what it added, or the game object, itself.
void LogScriptAddFailure(std::int32_t gameObjectID, const EngineString& error)
{
    if (!error.empty())
        ReportLogEntry(error, 0, __FILE__, __LINE__, kLogModeLog, gameObjectID);
}
} // namespace

Component* ScriptAddComponentByName(GameObject& gameObject, const char* className)
{
    EngineString error;
    // Taken before the add, since script code may destroy the game object and the log entry still
    // needs its ID.
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    Component* component = AddComponentByName(gameObject, className, &error);
    if (component == nullptr)
        LogScriptAddFailure(gameObjectID, error);
    return component;
}

Component* ScriptAddComponentWithType(GameObject& gameObject, void* managedType)
{
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (managedType == nullptr || hooks == nullptr)
        return nullptr;
    EngineString error;
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    Component* component = nullptr;
    // Types derived from the managed MonoBehaviour class are added as MonoBehaviour with the type
    // as their script. Other types are matched to an engine class by name, and CheckAddComponent
    // refuses those that are not components.
    void* behaviourClass = hooks->classForClassID(ClassID::MonoBehaviour);
    if (behaviourClass != nullptr && hooks->isSubclassOf(managedType, behaviourClass))
    {
        // The script asset has to exist before AddComponent runs, because the add looks it up by
        // class and hands it to setScript.
        if (hooks->findScriptForClass(managedType) == nullptr && hooks->createScriptForClass != nullptr)
            hooks->createScriptForClass(managedType);
        component = AddComponent(gameObject, ClassID::MonoBehaviour, managedType, &error);
    }
    else
    {
        const int classID = NameToClassIDFromCString(hooks->className(managedType));
        if (classID >= 0)
            component = AddComponent(gameObject, classID, nullptr, &error);
        else
            error = "Can't add component because '' is not derived from Component.";
    }
    if (component == nullptr)
        LogScriptAddFailure(gameObjectID, error);
    return component;
}

// Creates and attaches one component without testing any of the add rules. The order matters: the
// component is attached and has its script and reset values before AwakeAfterLoad runs, because
// script code started there can already use them. Null with a text means that nothing was
// produced; null with the text untouched means that script code destroyed the component.
Component* AddComponentToGameObject(int classID, GameObject& gameObject, void* script, Object* scriptAsset,
                                    EngineString* error)
{
    Object* object = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
    if (object != nullptr && !object->IsDerivedFromClass(ClassID::Component))
    {
        // Only components can be attached.
        DeleteObject(object);
        object = nullptr;
    }
    if (object == nullptr)
    {
        if (error != nullptr)
            *error = FormatScratchString("Can't add component because the component '%s' can't be produced.",
                                         NameOfClass(classID))
                         .CStr();
        return nullptr;
    }
    Component* component = static_cast<Component*>(object);
    component->Reset();
    gameObject.AddComponentInternal(component);

    if (component->IsDerivedFromClass(ClassID::MonoBehaviour))
    {
        const ScriptComponentHooks* hooks = GetScriptComponentHooks();
        // Kept because the component may not be read once setScript has destroyed it. The ID is
        // looked up afterwards and only the addresses are compared.
        const std::int32_t instanceID = component->GetInstanceID();
        if (hooks != nullptr && hooks->setScript != nullptr && (scriptAsset != nullptr || script != nullptr))
            hooks->setScript(component, scriptAsset, script);
        // Script code may have destroyed the component.
        if (FindObjectByInstanceID(instanceID) != component)
            return nullptr;
    }
    // Runs a second time because the script was set after the first Reset.
    component->Reset();
    component->ResetFromContext();
    const std::int32_t instanceID = component->GetInstanceID();
    component->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    // Its Awake or OnEnable may have destroyed it, or its game object.
    return FindObjectByInstanceID(instanceID) == component ? component : nullptr;
}

// Bypasses CheckAddComponent, so conflicts, multiplicity and requirements are not looked at and no
// required component is added along with this one.
Component* AddComponentUnchecked(GameObject& gameObject, int classID, void* script, EngineString* error)
{
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    Object* scriptAsset = script != nullptr && hooks != nullptr ? hooks->findScriptForClass(script) : nullptr;
    return AddComponentToGameObject(classID, gameObject, script, scriptAsset, error);
}

EngineString GetComponentDisplayName(Component& component)
{
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (component.IsDerivedFromClass(ClassID::MonoBehaviour) && hooks != nullptr)
    {
        // A script class named Mover gives "Mover (Script)"; without a managed class the engine
        // class name is used.
        if (void* scriptClass = hooks->instanceClass(&component))
            return EngineString(hooks->className(scriptClass)) + " (Script)";
    }
    return EngineString(component.GetClassName());
}

// Answers whether the component may go without leaving a dependant unsatisfied. A component that
// is not on a game object gives false with the text untouched, a Transform or a needed component
// gives false with the reason, and true clears the text.
bool CanRemoveComponent(Component& component, int replacementClassID, EngineString* error)
{
    EngineString localError;
    EngineString& text = error != nullptr ? *error : localError;
    GameObject* gameObject = component.GetGameObject();
    if (gameObject == nullptr || gameObject->GetComponentIndex(&component) == -1)
        return false;
    const int removedClass = component.GetClassID();
    if (removedClass == ClassID::Transform)
    {
        text = FormatScratchString("Can't destroy Transform component of '%s'. If you want to destroy the game object, please call 'Destroy' on the game object instead. Destroying the transform component is not allowed.",
                                   gameObject->GetName())
                   .CStr();
        return false;
    }

    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    void* removedScriptClass = hooks != nullptr && removedClass == ClassID::MonoBehaviour ? hooks->instanceClass(&component) : nullptr;
    // A negative replacement ID means that nothing takes the component's place. The replacement is
    // considered only for the requirements of scripts, not for those between engine classes.
    void* replacementClass = hooks != nullptr && replacementClassID >= 0 ? hooks->classForClassID(replacementClassID) : nullptr;
    EngineString dependants;
    // Counts the component itself too, so 1 means that it is the last of its kind.
    int sameKind = 0;
    auto addDependant = [&dependants](const EngineString& name) {
        if (!dependants.empty())
            dependants += ", ";
        dependants += name;
    };
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        const int entryClass = gameObject->GetComponentClassIDAtIndex(i);
        if (GetRequiredComponents(entryClass).count(removedClass) != 0)
            addDependant(ClassIDToName(entryClass));
        // Scripts share the class ID MonoBehaviour, so with hooks present they are compared by
        // their managed class further down instead of by class ID here.
        if (entryClass != ClassID::MonoBehaviour || hooks == nullptr)
        {
            if (entryClass == removedClass)
                ++sameKind;
            continue;
        }
        Component* script = gameObject->GetComponentAtIndex(i);
        void* scriptClass = script != nullptr ? hooks->instanceClass(script) : nullptr;
        if (scriptClass == nullptr)
            continue;
        dynamic_array<void*> requiredTypes(kMemTempAlloc);
        hooks->requiredComponents(scriptClass, requiredTypes);
        for (void* type : requiredTypes)
        {
            if (type == nullptr || !IsComponentOfScriptType(component, type))
                continue;
            // The script's requirement survives the removal if the replacement or some third
            // component meets it. The component being removed and the requiring script itself do
            // not count.
            bool satisfied = replacementClass != nullptr && hooks->isSubclassOf(replacementClass, type);
            for (int j = 0; j < gameObject->GetComponentCount() && !satisfied; ++j)
            {
                Component* other = gameObject->GetComponentAtIndex(j);
                satisfied = other != nullptr && other != &component && other != script && IsComponentOfScriptType(*other, type);
            }
            if (!satisfied)
                addDependant(EngineString(hooks->className(scriptClass)) + " (Script)");
        }
        if (removedScriptClass != nullptr && scriptClass == removedScriptClass)
            ++sameKind;
    }
    // Another component of the same kind can go on serving the dependants. With two of the class
    // and one dependant, sameKind is 2 and the removal is allowed; once one is left, sameKind is 1
    // and it is refused.
    if (dependants.empty() || sameKind > 1)
    {
        text.clear();
        return true;
    }
    text = FormatScratchString("Can't remove %s because %s depends on it", GetComponentDisplayName(component).c_str(),
                               dependants.c_str())
               .CStr();
    return false;
}
} // namespace Morvo
