/*
 * Builds the display text of an engine object from its name and type. Script components take a
 * separate path: their type is asked of the scripting side through hooks, and each missing hook or
 * class along that path yields an empty type instead of an error.
 */
#include "Runtime/Objects/Scene/ScriptObjectHelpers.h"

#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"

namespace Morvo
{
namespace
{
EngineString ScriptFullClassName(Object& scriptComponent)
{
    const ScriptComponentHooks* hooks = GetScriptComponentHooks();
    if (hooks == nullptr || hooks->instanceClass == nullptr || hooks->className == nullptr)
        return EngineString();
    void* managedClass = hooks->instanceClass(static_cast<Component*>(&scriptComponent));
    if (managedClass == nullptr)
        return EngineString();
    // The namespace hook is optional, unlike the two checked above. Class Door in namespace Game
    // gives "Game.Door"; without a namespace it is plain "Door".
    const char* nameSpace = hooks->classNamespace != nullptr ? hooks->classNamespace(managedClass) : nullptr;
    const char* name = hooks->className(managedClass);
    EngineString fullName;
    if (nameSpace != nullptr && nameSpace[0] != '\0')
    {
        fullName = nameSpace;
        fullName += '.';
    }
    fullName += name != nullptr ? name : "";
    return fullName;
}
} // namespace

EngineString DescribeObjectForScripts(Object* object)
{
    if (object == nullptr)
        return EngineString("null");
    EngineString type;
    if (object->GetClassID() == ClassID::MonoBehaviour)
    {
        type = ScriptFullClassName(*object);
    }
    else
    {
        type = "MorvoEngine.";
        type += object->GetClassName();
    }
    const char* name = object->GetName();
    // The parentheses are written whatever the type holds, so a script component named Gate
    // without a class reads "Gate ()".
    EngineString text(name != nullptr ? name : "");
    text += " (";
    text += type;
    text += ')';
    return text;
}
} // namespace Morvo
