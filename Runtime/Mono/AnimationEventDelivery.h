#pragma once

// Animation events reach scripts here: the event's function is called on every script component of
// the animated game object, with the one parameter its signature asks for.
#include "Runtime/Animation/AnimationEvent.h"

class MonoBehaviour;
namespace Morvo
{
class Component;
}

// False, calling nothing, when the target's game object is not active; otherwise every script
// component of it gets InvokeAnimationEventOnBehaviour in component order.
bool FireAnimationEvent(AnimationEvent& event, AnimationState* state, Morvo::Component& target);
void InvokeAnimationEventOnBehaviour(AnimationEvent& event, MonoBehaviour& behaviour, AnimationState* state);
// Makes clips deliver their events through FireAnimationEvent.
void InstallAnimationEventDelivery();
// Event delivery plus what legacy curve binding needs of script components (the size of their
// managed instances); the runtime installs both when it starts.
void InstallLegacyAnimationScriptHooks();
