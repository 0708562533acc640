// MorvoEngine.Component: the shortcut properties to sibling components, component queries, tag,
// activation and messages through the owning game object.
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GameObjectBindings.h"
#include "Runtime/Mono/ScriptComponentQueries.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/GameObject.h"

using Morvo::GameObject;

namespace
{
// Kept apart from the format string: ResolveAttachedGameObject passes this text as a "%s"
// argument, so a percent sign added to it would print as written.
const char kNotAttached[] = "The component is not attached to any game object!";

// Hands the owner pointer to WrapperForObject as it is. This call does not go through
// ResolveAttachedGameObject, so a component without an owner does not raise the not-attached
// exception here.
MonoObject* Component_InternalGetGameObject(MonoObject* self)
{
    return WrapperForObject(ResolveSelf<Component>(self).GetGameObject());
}

// One body serves the whole family of shortcut properties. The shortcut is a template argument,
// not a parameter, so each instantiation is a separate function taking just self, which is all a
// property getter passes. Component_Shortcut<kShortcutCamera>, for example, is what get_camera is
// bound to.
template <ComponentShortcut kShortcut>
MonoObject* Component_Shortcut(MonoObject* self)
{
    return FindShortcutComponent(ResolveAttachedGameObject(self), kShortcut);
}

// The owner is resolved before the type is used, so an unattached component raises the
// not-attached exception whatever type was asked for.
MonoObject* Component_GetComponent(MonoObject* self, MonoReflectionType* type)
{
    return GameObjectGetComponentByType(ResolveAttachedGameObject(self), type);
}
// Differs from the variant below in the third argument alone, false here and true there. The other
// three flags are the same in both, so a change to one of them belongs in both calls.
MonoArray* Component_GetComponents(MonoObject* self, MonoReflectionType* type)
{
    return GetComponentsOfType(ResolveAttachedGameObject(self), type, false, false, true, false);
}
MonoArray* Component_GetComponentsWithCorrectReturnType(MonoObject* self, MonoReflectionType* type)
{
    return GetComponentsOfType(ResolveAttachedGameObject(self), type, true, false, true, false);
}
// Reads the owner directly, since being unattached is an ordinary answer here: the component
// reports false and no exception is raised. The setter has nothing to act on in that case and does
// raise.
ManagedBool Component_get_active(MonoObject* self)
{
    GameObject* gameObject = ResolveSelf<Component>(self).GetGameObject();
    // The null test must stay on the left, because && then skips IsActive for a component with no
    // owner.
    return ToManagedBool(gameObject != nullptr && gameObject->IsActive());
}
void Component_set_active(MonoObject* self, ManagedBool active)
{
    ResolveAttachedGameObject(self).SetActive(FromManagedBool(active));
}
// The tag belongs to the game object, so reading it, writing it or comparing it needs an owner.
// Unlike get_active, the getter raises when there is none.
MonoString* Component_get_tag(MonoObject* self) { return GameObjectTag(ResolveAttachedGameObject(self)); }
void Component_set_tag(MonoObject* self, MonoString* tag) { SetGameObjectTag(ResolveAttachedGameObject(self), tag); }
ManagedBool Component_CompareTag(MonoObject* self, MonoString* tag)
{
    return CompareGameObjectTag(ResolveAttachedGameObject(self), tag);
}
// The three message calls differ only in the mode constant they pass on. The unnamed last int is
// received and ignored, so the value a script gives has no effect; it stays in the signature
// because the native parameters of an internal call must line up with the managed declaration.
void Component_SendMessageUpwards(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    SendMessageFromScripts(ResolveAttachedGameObject(self), methodName, value, kSendMessageUpwards);
}
void Component_SendMessage(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    SendMessageFromScripts(ResolveAttachedGameObject(self), methodName, value, kSendMessage);
}
void Component_BroadcastMessage(MonoObject* self, MonoString* methodName, MonoObject* value, int)
{
    SendMessageFromScripts(ResolveAttachedGameObject(self), methodName, value, kBroadcastMessage);
}
} // namespace

// Common entry for the calls here that cannot work without an owner. It sits outside the unnamed
// namespace, so other binding sources can link to it too. It returns a reference, which spares
// callers a null test.
GameObject& ResolveAttachedGameObject(MonoObject* self)
{
    GameObject* gameObject = ResolveSelf<Component>(self).GetGameObject();
    if (gameObject == nullptr)
        RaiseManagedMorvoException("%s", kNotAttached);
    // Relies on the raise above leaving the function; if it returned, this would dereference null.
    return *gameObject;
}

// Each entry pairs a managed method's full name with the function that serves it, and the CALL
// parameter lets the table macro decide what an entry expands to. The names are plain strings, so
// a misspelt one still compiles. Every entry but the last needs its trailing backslash, or the
// list ends early.
#define COMPONENT_CALLS(CALL)                                                                                  \
    CALL("MorvoEngine.Component::InternalGetTransform", Component_Shortcut<kShortcutTransform>)               \
    CALL("MorvoEngine.Component::get_rigidbody", Component_Shortcut<kShortcutRigidbody>)                      \
    CALL("MorvoEngine.Component::get_rigidbody2D", Component_Shortcut<kShortcutRigidbody2D>)                  \
    CALL("MorvoEngine.Component::get_camera", Component_Shortcut<kShortcutCamera>)                            \
    CALL("MorvoEngine.Component::get_light", Component_Shortcut<kShortcutLight>)                              \
    CALL("MorvoEngine.Component::get_animation", Component_Shortcut<kShortcutAnimation>)                      \
    CALL("MorvoEngine.Component::get_constantForce", Component_Shortcut<kShortcutConstantForce>)              \
    CALL("MorvoEngine.Component::get_renderer", Component_Shortcut<kShortcutRenderer>)                        \
    CALL("MorvoEngine.Component::get_audio", Component_Shortcut<kShortcutAudio>)                              \
    CALL("MorvoEngine.Component::get_guiText", Component_Shortcut<kShortcutGUIText>)                          \
    CALL("MorvoEngine.Component::get_networkView", Component_Shortcut<kShortcutNetworkView>)                  \
    CALL("MorvoEngine.Component::get_guiElement", Component_Shortcut<kShortcutGUIElement>)                    \
    CALL("MorvoEngine.Component::get_guiTexture", Component_Shortcut<kShortcutGUITexture>)                    \
    CALL("MorvoEngine.Component::get_collider", Component_Shortcut<kShortcutCollider>)                        \
    CALL("MorvoEngine.Component::get_collider2D", Component_Shortcut<kShortcutCollider2D>)                    \
    CALL("MorvoEngine.Component::get_hingeJoint", Component_Shortcut<kShortcutHingeJoint>)                    \
    CALL("MorvoEngine.Component::get_particleEmitter", Component_Shortcut<kShortcutParticleEmitter>)          \
    CALL("MorvoEngine.Component::get_particleSystem", Component_Shortcut<kShortcutParticleSystem>)            \
    CALL("MorvoEngine.Component::InternalGetGameObject", Component_InternalGetGameObject)                     \
    CALL("MorvoEngine.Component::GetComponent", Component_GetComponent)                                       \
    CALL("MorvoEngine.Component::GetComponents", Component_GetComponents)                                     \
    CALL("MorvoEngine.Component::GetComponentsWithCorrectReturnType", Component_GetComponentsWithCorrectReturnType) \
    CALL("MorvoEngine.Component::get_active", Component_get_active)                                           \
    CALL("MorvoEngine.Component::set_active", Component_set_active)                                           \
    CALL("MorvoEngine.Component::get_tag", Component_get_tag)                                                 \
    CALL("MorvoEngine.Component::set_tag", Component_set_tag)                                                 \
    CALL("MorvoEngine.Component::CompareTag", Component_CompareTag)                                           \
    CALL("MorvoEngine.Component::SendMessageUpwards", Component_SendMessageUpwards)                           \
    CALL("MorvoEngine.Component::SendMessage", Component_SendMessage)                                         \
    CALL("MorvoEngine.Component::BroadcastMessage", Component_BroadcastMessage)

// Has to follow the list and the functions in this same source, as the functions have internal
// linkage and cannot be named from another one.
MORVO_DEFINE_BINDING_TABLE(g_ComponentBindings, COMPONENT_CALLS)
