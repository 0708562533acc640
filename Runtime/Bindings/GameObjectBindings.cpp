// MorvoEngine.GameObject: creation, search by name and tag, components, layer, activation, tag and
// messages.
#include "Runtime/Bindings/GameObjectBindings.h"

#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ScriptComponentQueries.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cstdio>
#include <vector>

using Morvo::GameObject;

namespace
{
// Longer tag names are cut in the error text.
constexpr std::size_t kUnknownTagTextSize = 1024;

// Pairs a class ID with the way to search for it. The table below is indexed by the
// ComponentShortcut value, so a new shortcut needs its entry at the same position. An entry left
// out at the end still compiles and is filled with class ID 0 and false.
struct ShortcutClass
{
    int classID;
    // True asks for a component of exactly this class, as for Transform and Camera; false also
    // accepts classes derived from it, which a base class needs to find anything.
    bool exact;
};
// In ComponentShortcut order.
const ShortcutClass kShortcutClasses[kComponentShortcutCount] = {
    {ClassID::Transform, true}, {54, false},  {50, true},   {ClassID::Camera, true}, {108, true},   {111, true},
    {75, false},                {25, false},  {82, false},  {132, false},            {148, false},  {133, false},
    {131, false},               {56, false},  {53, false},  {59, false},             {88, false},   {198, false},
};

void Internal_CreateGameObject(MonoObject* managed, MonoString* name)
{
    // The text is converted even for a null name. The next line tests the managed string itself,
    // so null and an empty name stay two different requests to CreateGameObject.
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    GameObject* gameObject = Morvo::CreateGameObject(name != nullptr ? text.c_str() : nullptr);
    // Here the managed object exists first: a script constructor is running. The new native object
    // is tied to that very object, where the other calls in this group ask WrapperForObject for
    // one.
    if (gameObject != nullptr && managed != nullptr)
        CreateManagedWrapper(managed, gameObject);
}
// The type number is passed on unchecked; which numbers name a primitive is decided in
// Morvo::CreatePrimitive.
MonoObject* GameObject_CreatePrimitive(int type) { return WrapperForObject(Morvo::CreatePrimitive(type)); }

MonoObject* GameObject_Find(MonoString* name)
{
    const EngineString path = ManagedStringArgument{name}.ToEngineString();
    // An empty path and a lone slash name no object, so both return null without a scene search.
    if (path.empty() || path == "/")
        return nullptr;
    // The search runs over transforms, since the hierarchy is made of them; the script is given
    // the game object that owns the one found.
    Transform* found = Transform::FindInScene(path.c_str());
    return found != nullptr ? WrapperForObject(found->GetGameObject()) : nullptr;
}
MonoObject* GameObject_FindGameObjectWithTag(MonoString* tag)
{
    // A tag that was never defined raises in TagNumberForScripts before the search starts, so a
    // misspelt tag shows up as an exception and not as a search that finds nothing.
    return WrapperForObject(Morvo::FindGameObjectWithTag(TagNumberForScripts(tag)));
}
MonoArray* GameObject_FindGameObjectsWithTag(MonoString* tag)
{
    // This must stay ahead of the two containers. An unknown tag raises here, a raise skips
    // destructors, and memory already held by the containers would then be lost.
    const std::uint16_t number = TagNumberForScripts(tag);
    dynamic_array<GameObject*> found(kMemTempAlloc);
    Morvo::FindGameObjectsWithTag(number, found);
    // The array builder wants base-class pointers. A list of GameObject pointers is not
    // convertible as a whole, so each pointer is converted while it is copied.
    std::vector<Object*> objects(found.begin(), found.end());
    // The element class is given explicitly, so it is known even when no object carries the tag
    // and the list is empty.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::GameObject));
}

MonoObject* GameObject_GetComponent(MonoObject* self, MonoReflectionType* type)
{
    return GameObjectGetComponentByType(ResolveSelf<GameObject>(self), type);
}
MonoObject* GameObject_GetComponentByName(MonoObject* self, MonoString* name)
{
    // Self is resolved before the name is converted. If it were the other way round, a raise for a
    // bad self would skip the destructor of the converted text.
    GameObject& gameObject = ResolveSelf<GameObject>(self);
    // The converted name is a temporary that lasts until the search has returned, so the pointer
    // to its characters is valid for the whole call.
    return GetComponentByName(gameObject, ManagedStringArgument{name}.ToEngineString().c_str());
}
MonoArray* GameObject_GetComponentsInternal(MonoObject* self, MonoReflectionType* type, ManagedBool useSearchType,
                                           ManagedBool recursive, ManagedBool includeInactive, ManagedBool reverse)
{
    // Four flags of the same type follow one another, and the compiler would not notice two of
    // them swapped. Their order must match the managed declaration as well as GetComponentsOfType.
    return GetComponentsOfType(ResolveSelf<GameObject>(self), type, FromManagedBool(useSearchType), FromManagedBool(recursive),
                                     FromManagedBool(includeInactive), FromManagedBool(reverse));
}

// One function is made for each shortcut, because a property getter receives nothing but self and
// so cannot say which component it wants. The table entry supplies that as the template argument.
template <ComponentShortcut kShortcut>
MonoObject* GameObject_Shortcut(MonoObject* self)
{
    return FindShortcutComponent(ResolveSelf<GameObject>(self), kShortcut);
}

int GameObject_get_layer(MonoObject* self) { return static_cast<int>(ResolveSelf<GameObject>(self).GetLayer()); }
// The cast turns a negative layer into a huge one: -1 arrives in SetLayer as 4294967295. A single
// upper limit there is thus enough to cover both ends.
void GameObject_set_layer(MonoObject* self, int layer) { ResolveSelf<GameObject>(self).SetLayer(static_cast<std::uint32_t>(layer)); }
ManagedBool GameObject_get_activeSelf(MonoObject* self) { return ToManagedBool(ResolveSelf<GameObject>(self).IsSelfActive()); }
ManagedBool GameObject_get_activeInHierarchy(MonoObject* self) { return ToManagedBool(ResolveSelf<GameObject>(self).IsActive()); }
void GameObject_SetActive(MonoObject* self, ManagedBool active) { ResolveSelf<GameObject>(self).SetActive(FromManagedBool(active)); }
void GameObject_SetActiveRecursively(MonoObject* self, ManagedBool active)
{
    ResolveSelf<GameObject>(self).SetActiveRecursively(FromManagedBool(active));
}
ManagedBool GameObject_get_isStatic(MonoObject* self)
{
    // Called for its check alone: a null or destroyed self still raises, as it does in the other
    // properties, before the constant answer is given.
    ResolveSelf<GameObject>(self);
    // The answer is 0 for every object. The table binds get_isStaticBatchable to this function as
    // well, so a change here alters both properties.
    return 0;
}
// The value is ignored, and reading the property afterwards still gives false; self is checked all
// the same.
void GameObject_set_isStatic(MonoObject* self, ManagedBool) { ResolveSelf<GameObject>(self); }
MonoString* GameObject_get_tag(MonoObject* self) { return GameObjectTag(ResolveSelf<GameObject>(self)); }
// The tag work is done by helpers defined below outside the unnamed namespace, so other bindings
// can share the same rules for unknown tags.
void GameObject_set_tag(MonoObject* self, MonoString* tag) { SetGameObjectTag(ResolveSelf<GameObject>(self), tag); }
ManagedBool GameObject_CompareTag(MonoObject* self, MonoString* tag) { return CompareGameObjectTag(ResolveSelf<GameObject>(self), tag); }
void GameObject_SendMessage(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    // The three message calls differ in nothing but the kind they pass; name conversion and
    // delivery are shared in SendMessageFromScripts.
    SendMessageFromScripts(ResolveSelf<GameObject>(self), methodName, value, kSendMessage);
}
void GameObject_SendMessageUpwards(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    SendMessageFromScripts(ResolveSelf<GameObject>(self), methodName, value, kSendMessageUpwards);
}
void GameObject_BroadcastMessage(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    SendMessageFromScripts(ResolveSelf<GameObject>(self), methodName, value, kBroadcastMessage);
}
MonoObject* GameObject_AddComponent(MonoObject* self, MonoString* className)
{
    GameObject& gameObject = ResolveSelf<GameObject>(self);
    // The conversion follows the resolving of self for the same reason as in GetComponentByName.
    // The named string stays alive through the add, which reads its characters.
    const EngineString name = ManagedStringArgument{className}.ToEngineString();
    return WrapperForObject(ScriptAddComponentByName(gameObject, name.c_str()));
}
MonoObject* GameObject_Internal_AddComponentWithType(MonoObject* self, MonoReflectionType* type)
{
    GameObject& gameObject = ResolveSelf<GameObject>(self);
    // The add path works on the type's class handle, not on the System.Type object.
    MonoClass* klass = type != nullptr ? ManagedClassFromType(type) : nullptr;
    // A null type arrives as a null class, so dealing with it is left to
    // ScriptAddComponentWithType; the conversion from the type is skipped, not called with null.
    return WrapperForObject(ScriptAddComponentWithType(gameObject, klass));
}
// Logs an error and does nothing else. Self is not even resolved, so the call does not raise for a
// destroyed object; the entry stays so that scripts calling it get a message.
void GameObject_PlayAnimation(MonoObject*, MonoObject*)
{
    ErrorString("gameObject.PlayAnimation(); is not supported anymore. Use animation.Stop();");
}
void GameObject_StopAnimation(MonoObject*)
{
    ErrorString("gameObject.StopAnimation(); is not supported anymore. Use animation.Stop();");
}
} // namespace

MonoObject* FindShortcutComponent(GameObject& gameObject, ComponentShortcut shortcut)
{
    // The shortcut is used as an index without a bounds test, so it must be below
    // kComponentShortcutCount. The table entries pass compile-time constants.
    const ShortcutClass& wanted = kShortcutClasses[shortcut];
    // The entry decides the search. For {ClassID::Camera, true} a component has to be a Camera
    // itself; for {25, false} a component of any class derived from class 25 will do.
    Component* component = wanted.exact ? gameObject.FindComponentByClassID(wanted.classID)
                                        : gameObject.FindComponentDerivedFrom(wanted.classID);
    return WrapperForObject(component);
}

std::uint16_t TagNumberForScripts(MonoString* tag)
{
    // Raising unwinds without destructors: the name's heap copy is gone before the raise, and the
    // message takes its text from a stack copy.
    char unknownName[kUnknownTagTextSize];
    // Declared outside the inner block, because the number is needed after the name has been
    // destroyed at the end of that block.
    std::int32_t number;
    {
        const EngineString name = ManagedStringArgument{tag}.ToEngineString();
        number = TagNameToNumber(name);
        // A negative number means the tag is not defined. The name has to be saved now, while it
        // still exists; snprintf keeps at most 1023 characters and ends the text with a zero.
        if (number < 0)
            std::snprintf(unknownName, sizeof(unknownName), "%s", name.c_str());
    }
    // The same test again, now with no heap copy alive. The buffer was filled under exactly this
    // condition, so it is not read uninitialised.
    if (number < 0)
        RaiseManagedMorvoException("Tag: %s is not defined!", unknownName);
    // The sign was ruled out above, so the narrowing keeps the number as long as tags stay within
    // 16 bits: 5 stays 5.
    return static_cast<std::uint16_t>(number);
}

MonoString* GameObjectTag(GameObject& gameObject)
{
    // The name is bound by reference, so this function holds no copy of its own that a raise below
    // would leave behind.
    const EngineString& name = TagNumberToName(gameObject.GetTag());
    // An empty name means the object carries a number for which no tag is known. That is reported
    // as an exception, so a script does not receive an empty string as if it were a tag.
    if (name.empty())
        RaiseManagedMorvoException("GameObject has undefined tag!");
    return ManagedStringFromEngineString(name);
}

void SetGameObjectTag(GameObject& gameObject, MonoString* tag)
{
    // The lookup runs before SetTag is entered. If the name is unknown it raises there, and the
    // object keeps the tag it had.
    gameObject.SetTag(TagNumberForScripts(tag));
}

ManagedBool CompareGameObjectTag(GameObject& gameObject, MonoString* tag)
{
    // Numbers are compared, not texts. An undefined name raises instead of giving false, so a
    // misspelt tag in a comparison is reported; a defined tag that the object does not carry gives
    // false.
    return ToManagedBool(TagNumberForScripts(tag) == gameObject.GetTag());
}

void SendMessageFromScripts(GameObject& gameObject, MonoString* methodName, MonoObject* value, int kind)
{
    // The name is converted once and kept for the whole delivery, since each route below is handed
    // a pointer into it.
    const EngineString name = ScriptMethodNameFromManaged(methodName);
    // Upwards and broadcast are tested by name, and any other kind goes to the last branch, which
    // sends to this one object. A new kind needs a branch of its own or it will act like a plain
    // SendMessage.
    if (kind == kSendMessageUpwards)
        SendMessageUpwardsHelper(gameObject, name.c_str(), value);
    else if (kind == kBroadcastMessage)
        BroadcastMessageDown(gameObject, name.c_str(), value);
    else
        SendMessageToGameObject(gameObject, name.c_str(), value);
}

// Some functions serve two names: get_active shares IsActive() with get_activeInHierarchy, and
// set_active is the same as SetActive. Hence active can still read false after being set to true,
// when a parent is inactive. Each get_ shortcut must name its own constant, as all of them have
// the same type and a mix-up would compile.
#define GAMEOBJECT_CALLS(CALL)                                                                                 \
    CALL("MorvoEngine.GameObject::CreatePrimitive", GameObject_CreatePrimitive)                               \
    CALL("MorvoEngine.GameObject::GetComponent", GameObject_GetComponent)                                     \
    CALL("MorvoEngine.GameObject::GetComponentByName", GameObject_GetComponentByName)                         \
    CALL("MorvoEngine.GameObject::GetComponentsInternal", GameObject_GetComponentsInternal)                   \
    CALL("MorvoEngine.GameObject::get_transform", GameObject_Shortcut<kShortcutTransform>)                    \
    CALL("MorvoEngine.GameObject::get_rigidbody", GameObject_Shortcut<kShortcutRigidbody>)                    \
    CALL("MorvoEngine.GameObject::get_rigidbody2D", GameObject_Shortcut<kShortcutRigidbody2D>)                \
    CALL("MorvoEngine.GameObject::get_camera", GameObject_Shortcut<kShortcutCamera>)                          \
    CALL("MorvoEngine.GameObject::get_light", GameObject_Shortcut<kShortcutLight>)                            \
    CALL("MorvoEngine.GameObject::get_animation", GameObject_Shortcut<kShortcutAnimation>)                    \
    CALL("MorvoEngine.GameObject::get_constantForce", GameObject_Shortcut<kShortcutConstantForce>)            \
    CALL("MorvoEngine.GameObject::get_renderer", GameObject_Shortcut<kShortcutRenderer>)                      \
    CALL("MorvoEngine.GameObject::get_audio", GameObject_Shortcut<kShortcutAudio>)                            \
    CALL("MorvoEngine.GameObject::get_guiText", GameObject_Shortcut<kShortcutGUIText>)                        \
    CALL("MorvoEngine.GameObject::get_networkView", GameObject_Shortcut<kShortcutNetworkView>)                \
    CALL("MorvoEngine.GameObject::get_guiElement", GameObject_Shortcut<kShortcutGUIElement>)                  \
    CALL("MorvoEngine.GameObject::get_guiTexture", GameObject_Shortcut<kShortcutGUITexture>)                  \
    CALL("MorvoEngine.GameObject::get_collider", GameObject_Shortcut<kShortcutCollider>)                      \
    CALL("MorvoEngine.GameObject::get_collider2D", GameObject_Shortcut<kShortcutCollider2D>)                  \
    CALL("MorvoEngine.GameObject::get_hingeJoint", GameObject_Shortcut<kShortcutHingeJoint>)                  \
    CALL("MorvoEngine.GameObject::get_particleEmitter", GameObject_Shortcut<kShortcutParticleEmitter>)        \
    CALL("MorvoEngine.GameObject::get_particleSystem", GameObject_Shortcut<kShortcutParticleSystem>)          \
    CALL("MorvoEngine.GameObject::get_layer", GameObject_get_layer)                                           \
    CALL("MorvoEngine.GameObject::set_layer", GameObject_set_layer)                                           \
    CALL("MorvoEngine.GameObject::get_active", GameObject_get_activeInHierarchy)                              \
    CALL("MorvoEngine.GameObject::set_active", GameObject_SetActive)                                          \
    CALL("MorvoEngine.GameObject::get_activeSelf", GameObject_get_activeSelf)                                 \
    CALL("MorvoEngine.GameObject::get_activeInHierarchy", GameObject_get_activeInHierarchy)                   \
    CALL("MorvoEngine.GameObject::SetActiveRecursively", GameObject_SetActiveRecursively)                     \
    CALL("MorvoEngine.GameObject::get_isStatic", GameObject_get_isStatic)                                     \
    CALL("MorvoEngine.GameObject::set_isStatic", GameObject_set_isStatic)                                     \
    CALL("MorvoEngine.GameObject::get_isStaticBatchable", GameObject_get_isStatic)                            \
    CALL("MorvoEngine.GameObject::get_tag", GameObject_get_tag)                                               \
    CALL("MorvoEngine.GameObject::set_tag", GameObject_set_tag)                                               \
    CALL("MorvoEngine.GameObject::CompareTag", GameObject_CompareTag)                                         \
    CALL("MorvoEngine.GameObject::FindGameObjectWithTag", GameObject_FindGameObjectWithTag)                   \
    CALL("MorvoEngine.GameObject::FindGameObjectsWithTag", GameObject_FindGameObjectsWithTag)                 \
    CALL("MorvoEngine.GameObject::SendMessageUpwards", GameObject_SendMessageUpwards)                         \
    CALL("MorvoEngine.GameObject::SendMessage", GameObject_SendMessage)                                       \
    CALL("MorvoEngine.GameObject::BroadcastMessage", GameObject_BroadcastMessage)                             \
    CALL("MorvoEngine.GameObject::AddComponent", GameObject_AddComponent)                                     \
    CALL("MorvoEngine.GameObject::Internal_AddComponentWithType", GameObject_Internal_AddComponentWithType)   \
    CALL("MorvoEngine.GameObject::Internal_CreateGameObject", Internal_CreateGameObject)                      \
    CALL("MorvoEngine.GameObject::Find", GameObject_Find)                                                     \
    CALL("MorvoEngine.GameObject::SetActive", GameObject_SetActive)                                           \
    CALL("MorvoEngine.GameObject::PlayAnimation", GameObject_PlayAnimation)                                   \
    CALL("MorvoEngine.GameObject::StopAnimation", GameObject_StopAnimation)

MORVO_DEFINE_BINDING_TABLE(g_GameObjectBindings, GAMEOBJECT_CALLS)
