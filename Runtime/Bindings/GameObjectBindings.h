#pragma once

// What the Component and GameObject binding files share: the shortcut component properties, the
// tag conversions and the calls that a component forwards to its game object.
#include "Runtime/Bindings/BindingConventions.h"

#include <cstdint>

namespace Morvo
{
class GameObject;
class Component;
} // namespace Morvo

// The shortcut properties, each the class it looks for and whether the class must match exactly.
enum ComponentShortcut
{
    kShortcutTransform,
    kShortcutRigidbody,
    kShortcutRigidbody2D,
    kShortcutCamera,
    kShortcutLight,
    kShortcutAnimation,
    kShortcutConstantForce,
    kShortcutRenderer,
    kShortcutAudio,
    kShortcutGUIText,
    kShortcutNetworkView,
    kShortcutGUIElement,
    kShortcutGUITexture,
    kShortcutCollider,
    kShortcutCollider2D,
    kShortcutHingeJoint,
    kShortcutParticleEmitter,
    kShortcutParticleSystem,
    kComponentShortcutCount
};
// The wrapper of the game object's first component for the shortcut, or null.
MonoObject* FindShortcutComponent(Morvo::GameObject& gameObject, ComponentShortcut shortcut);

// Tag name to number; an unknown name raises MorvoException "Tag: %s is not defined!".
std::uint16_t TagNumberForScripts(MonoString* tag);

// The owning game object of a component wrapper: unresolvable self raises the null-reference
// exception, a component that is not attached raises "The component is not attached to any game
// object!".
Morvo::GameObject& ResolveAttachedGameObject(MonoObject* self);

// The GameObject bodies that Component forwards to (self already resolved).
MonoString* GameObjectTag(Morvo::GameObject& gameObject);
void SetGameObjectTag(Morvo::GameObject& gameObject, MonoString* tag);
ManagedBool CompareGameObjectTag(Morvo::GameObject& gameObject, MonoString* tag);
void SendMessageFromScripts(Morvo::GameObject& gameObject, MonoString* methodName, MonoObject* value, int kind);
enum
{
    kSendMessage,
    kSendMessageUpwards,
    kBroadcastMessage
};
