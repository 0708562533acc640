#pragma once

// The script object of a legacy animation state, shared by the state's own calls and the event
// calls that hand out the state that fired an event.
#include "Runtime/Mono/ManagedRuntimeTable.h"

class AnimationState;

// The same object while it lives; a new one otherwise; null for a null state.
MonoObject* WrapperForAnimationState(AnimationState* state);
