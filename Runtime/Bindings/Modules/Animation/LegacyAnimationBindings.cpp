// MorvoEngine.Animation and MorvoEngine.AnimationState: the legacy animation component's settings,
// playback and states. A state crosses as a handle object whose first field points at the engine
// state; the state keeps a weak handle to it so that asking twice gives the same object, and cuts
// it loose when the state goes.
#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Bindings/Modules/Animation/LegacyAnimationWrappers.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Objects/Scene/Transform.h"

namespace
{
// Installed as the release callback by WrapperForAnimationState. It receives only the handle, not
// the state, so everything it does goes through the handle's target.
void ReleaseStateWrapper(std::uint32_t handle)
{
    // States that outlive the runtime (destroyed at shutdown) have nothing left to release.
    if (!IsManagedRuntimeStarted())
        return;
    // The wrapper may already have been collected, in which case there is no pointer to clear. If
    // it is still alive, clearing the pointer keeps script from reaching a state that is gone.
    if (MonoObject* wrapper = ManagedGCHandleTarget(handle))
        SetHandleNativePointer(wrapper, nullptr);
    // Freed whether or not the wrapper was alive, and only after the lookup above, because a freed
    // handle can no longer be used to find its target.
    ManagedGCHandleFree(handle);
}

// States are reached through the pointer in their handle object, not through ResolveSelf as
// components are. The result is dereferenced at once, so ResolveHandle has to deliver a real
// pointer.
AnimationState& StateSelf(MonoObject* self)
{
    return *static_cast<AnimationState*>(ResolveHandle(self));
}

// Names cross as engine strings made after self is resolved: nothing raises while one is alive.
#define WITH_NAME(variable, managed) const EngineString variable = EngineStringFromManaged(managed)

// ---- Animation ----

MonoObject* Animation_get_clip(MonoObject* self)
{
    return WrapperForObject(ResolveSelf<Animation>(self).GetClip());
}
void Animation_set_clip(MonoObject* self, MonoObject* clip)
{
    // Self is resolved before the clip is looked at, so a problem with the component shows up
    // before any reference is changed.
    Animation& animation = ResolveSelf<Animation>(self);
    // The reference is stored as given; it is resolved when used.
    animation.SetClipReference(ManagedObjectToInstanceID(clip));
}
ManagedBool Animation_get_playAutomatically(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Animation>(self).GetPlayAutomatically());
}
void Animation_set_playAutomatically(MonoObject* self, ManagedBool value)
{
    ResolveSelf<Animation>(self).SetPlayAutomatically(FromManagedBool(value));
}
int Animation_get_wrapMode(MonoObject* self)
{
    return ResolveSelf<Animation>(self).GetWrapMode();
}
void Animation_set_wrapMode(MonoObject* self, int mode)
{
    ResolveSelf<Animation>(self).SetWrapMode(mode);
}
void Animation_INTERNAL_CALL_Stop(MonoObject* self)
{
    ResolveSelf<Animation>(self).Stop();
}
void Animation_Internal_StopByName(MonoObject* self, MonoString* name)
{
    // Self must come first: resolving it may raise, and at that point no engine string is alive
    // yet. The same order is kept in the other methods that take a name.
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    animation.Stop(text.c_str());
}
void Animation_Internal_RewindByName(MonoObject* self, MonoString* name)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    animation.Rewind(text.c_str());
}
void Animation_INTERNAL_CALL_Rewind(MonoObject* self)
{
    ResolveSelf<Animation>(self).Rewind();
}
void Animation_INTERNAL_CALL_Sample(MonoObject* self)
{
    Animation& animation = ResolveSelf<Animation>(self);
    // With no states there is nothing to sample, so the call quietly does nothing.
    if (animation.HasStates())
        animation.SampleNow();
}
ManagedBool Animation_get_isPlaying(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Animation>(self).IsPlaying());
}
ManagedBool Animation_IsPlaying(MonoObject* self, MonoString* name)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    return ToManagedBool(animation.IsPlaying(text.c_str()));
}
ManagedBool Animation_Play(MonoObject* self, MonoString* name, int mode)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    // The engine's answer goes back to script as the result, whereas CrossFade and Blend below
    // return nothing.
    return ToManagedBool(animation.Play(text.c_str(), mode));
}
void Animation_CrossFade(MonoObject* self, MonoString* name, float fadeLength, int mode)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    animation.CrossFade(text.c_str(), fadeLength, mode);
}
void Animation_Blend(MonoObject* self, MonoString* name, float targetWeight, float fadeLength)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, name);
    animation.Blend(text.c_str(), targetWeight, fadeLength);
}
MonoObject* Animation_CrossFadeQueued(MonoObject* self, MonoString* name, float fadeLength, int queue, int mode)
{
    Animation& animation = ResolveSelf<Animation>(self);
    // Declared outside the block so that the pointer outlives the name used to obtain it.
    AnimationState* state = nullptr;
    {
        // The block ends the engine string before the wrapper is made. Making a wrapper can
        // allocate a managed object, and the name should not be alive while that happens.
        WITH_NAME(text, name);
        state = animation.CrossFadeQueued(text.c_str(), fadeLength, queue, mode);
    }
    // A null state comes back to script as null, not as an exception.
    return WrapperForAnimationState(state);
}
// Queued play is a queued cross fade with a fade length of 0, so any change to
// Animation_CrossFadeQueued also affects this call.
MonoObject* Animation_PlayQueued(MonoObject* self, MonoString* name, int queue, int mode)
{
    return Animation_CrossFadeQueued(self, name, 0.0f, queue, mode);
}
void Animation_AddClip(MonoObject* self, MonoObject* clip, MonoString* newName, int firstFrame, int lastFrame,
                       ManagedBool addLoopFrame)
{
    // The clip is resolved before self, so a missing clip raises even when the component is bad
    // too. The name is made last, after both steps that can raise.
    AnimationClip* resolved = ResolveOptional<AnimationClip>(clip);
    if (resolved == nullptr)
        RaiseManagedNullReference();
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, newName);
    animation.AddClip(*resolved, text.c_str(), firstFrame, lastFrame, FromManagedBool(addLoopFrame));
}
void Animation_RemoveClip(MonoObject* self, MonoObject* clip)
{
    // A missing clip raises here instead of being ignored; past this check the clip can be passed
    // on by reference.
    AnimationClip* resolved = ResolveOptional<AnimationClip>(clip);
    if (resolved == nullptr)
        RaiseManagedNullReference();
    ResolveSelf<Animation>(self).RemoveClip(*resolved);
}
// Removes by name instead of by clip object. The odd name has to stay as it is, since the binding
// entry is pasted together from it.
void Animation_RemoveClip2(MonoObject* self, MonoString* clipName)
{
    Animation& animation = ResolveSelf<Animation>(self);
    WITH_NAME(text, clipName);
    animation.RemoveClip(text.c_str());
}
int Animation_GetClipCount(MonoObject* self)
{
    return ResolveSelf<Animation>(self).GetClipCount();
}
ManagedBool Animation_PlayDefaultAnimation(MonoObject* self, int mode)
{
    return ToManagedBool(ResolveSelf<Animation>(self).PlayDefaultAnimation(mode));
}
void Animation_INTERNAL_CALL_SyncLayer(MonoObject* self, int layer)
{
    ResolveSelf<Animation>(self).AddSyncLayer(layer);
}
MonoObject* Animation_GetState(MonoObject* self, MonoString* name)
{
    Animation& animation = ResolveSelf<Animation>(self);
    AnimationState* state = nullptr;
    {
        // The name is confined to this block for the same reason as in Animation_CrossFadeQueued:
        // it must be gone before the wrapper is made.
        WITH_NAME(text, name);
        state = animation.GetState(text.c_str());
    }
    return WrapperForAnimationState(state);
}
MonoObject* Animation_GetStateAtIndex(MonoObject* self, int index)
{
    Animation& animation = ResolveSelf<Animation>(self);
    AnimationState* state = animation.GetStateAtIndex(index);
    // An index without a state raises, whereas Animation_GetState answers null when it gets no
    // state for a name. Raising is fine here because no engine string is alive.
    if (state == nullptr)
        RaiseManagedMorvoException("Animation State out of bounds!");
    return WrapperForAnimationState(state);
}
int Animation_GetStateCount(MonoObject* self)
{
    return ResolveSelf<Animation>(self).GetStateCount();
}
ManagedBool Animation_get_animatePhysics(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Animation>(self).GetAnimatePhysics());
}
void Animation_set_animatePhysics(MonoObject* self, ManagedBool value)
{
    ResolveSelf<Animation>(self).SetAnimatePhysics(FromManagedBool(value));
}
ManagedBool Animation_get_animateOnlyIfVisible(MonoObject* self)
{
    // A yes-or-no view of the culling type: only kCullingBasedOnRenderers reads as true, and every
    // other type reads as false.
    return ToManagedBool(ResolveSelf<Animation>(self).GetCullingType() == Animation::kCullingBasedOnRenderers);
}
void Animation_set_animateOnlyIfVisible(MonoObject* self, ManagedBool value)
{
    // Shares its storage with cullingType and can write just two of its values. If some third type
    // is set, animateOnlyIfVisible reads false, and writing that false back replaces the type with
    // kCullingAlwaysAnimate.
    ResolveSelf<Animation>(self).SetCullingType(FromManagedBool(value) ? Animation::kCullingBasedOnRenderers
                                                                       : Animation::kCullingAlwaysAnimate);
}
int Animation_get_cullingType(MonoObject* self)
{
    return ResolveSelf<Animation>(self).GetCullingType();
}
void Animation_set_cullingType(MonoObject* self, int type)
{
    ResolveSelf<Animation>(self).SetCullingType(type);
}
// The component keeps no bounds of its own: they read as empty and setting them does nothing.
void Animation_INTERNAL_get_localBounds(MonoObject* self, AABB* bounds)
{
    // The result is not needed; the call stays so that a bad self is dealt with as in the other
    // properties.
    ResolveSelf<Animation>(self);
    // A null output pointer is skipped. Otherwise the box is written with both of its vectors at
    // zero.
    if (bounds != nullptr)
        *bounds = AABB(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));
}
void Animation_INTERNAL_set_localBounds(MonoObject* self, AABB*)
{
    // Self is still resolved although the value is dropped, so the setter treats a bad self just
    // as the getter does.
    ResolveSelf<Animation>(self);
}

// ---- AnimationState ----

ManagedBool AnimationState_get_enabled(MonoObject* self)
{
    return ToManagedBool(StateSelf(self).IsEnabled());
}
void AnimationState_set_enabled(MonoObject* self, ManagedBool value)
{
    StateSelf(self).SetEnabled(FromManagedBool(value));
}
float AnimationState_get_weight(MonoObject* self)
{
    return StateSelf(self).GetWeight();
}
void AnimationState_set_weight(MonoObject* self, float weight)
{
    StateSelf(self).SetWeight(weight);
}
int AnimationState_get_wrapMode(MonoObject* self)
{
    return StateSelf(self).GetWrapMode();
}
void AnimationState_set_wrapMode(MonoObject* self, int mode)
{
    StateSelf(self).SetWrapMode(mode);
}
float AnimationState_get_time(MonoObject* self)
{
    // The engine's time is narrowed to float for script, so reading the time and writing it back
    // may lose precision.
    return static_cast<float>(StateSelf(self).GetTime());
}
void AnimationState_set_time(MonoObject* self, float time)
{
    StateSelf(self).SetTime(time);
}
float AnimationState_get_normalizedTime(MonoObject* self)
{
    const AnimationState& state = StateSelf(self);
    // Time is divided by length and not wrapped into the range 0 to 1: a time of 3 in a state of
    // length 2 reads as 1.5.
    return static_cast<float>(state.GetTime()) / state.GetLength();
}
void AnimationState_set_normalizedTime(MonoObject* self, float value)
{
    AnimationState& state = StateSelf(self);
    // The inverse of the getter: for a state of length 2, a value of 0.25 sets the time to 0.5.
    state.SetTime(state.GetLength() * value);
}
float AnimationState_get_speed(MonoObject* self)
{
    return StateSelf(self).GetSpeed();
}
void AnimationState_set_speed(MonoObject* self, float speed)
{
    StateSelf(self).SetSpeed(speed);
}
float AnimationState_get_normalizedSpeed(MonoObject* self)
{
    const AnimationState& state = StateSelf(self);
    // Speed expressed in state lengths: a speed of 1 on a state of length 2 reads as 0.5.
    return state.GetSpeed() / state.GetLength();
}
void AnimationState_set_normalizedSpeed(MonoObject* self, float value)
{
    AnimationState& state = StateSelf(self);
    // Undoes the getter's division, so 0.5 on a state of length 2 gives a speed of 1. It goes
    // through SetSpeedFields and not the SetSpeed used by the plain speed setter, so compare what
    // the two do before merging them.
    state.SetSpeedFields(state.GetLength() * value);
}
float AnimationState_get_length(MonoObject* self)
{
    return StateSelf(self).GetLength();
}
int AnimationState_get_layer(MonoObject* self)
{
    return StateSelf(self).GetLayer();
}
void AnimationState_set_layer(MonoObject* self, int layer)
{
    StateSelf(self).SetLayer(layer);
}
MonoObject* AnimationState_get_clip(MonoObject* self)
{
    // A clip is an engine object with the usual wrapper, so it does not need the handle scheme
    // used for states.
    return WrapperForObject(StateSelf(self).GetClip());
}
void AnimationState_AddMixingTransform(MonoObject* self, MonoObject* mix, ManagedBool recursive)
{
    // The transform is checked before the state is touched, so a missing one raises and leaves the
    // mixing set unchanged.
    Transform* transform = ResolveOptional<Transform>(mix);
    if (transform == nullptr)
        RaiseManagedNullReference();
    StateSelf(self).AddMixingTransform(*transform, FromManagedBool(recursive));
}
void AnimationState_RemoveMixingTransform(MonoObject* self, MonoObject* mix)
{
    // Follows the same order as adding: the transform first, then the state.
    Transform* transform = ResolveOptional<Transform>(mix);
    if (transform == nullptr)
        RaiseManagedNullReference();
    StateSelf(self).RemoveMixingTransform(*transform);
}
MonoString* AnimationState_get_name(MonoObject* self)
{
    return ManagedStringFromEngineString(StateSelf(self).GetName());
}
void AnimationState_set_name(MonoObject* self, MonoString* name)
{
    // The state is resolved before the name is made, the same rule the component's methods follow
    // for self.
    AnimationState& state = StateSelf(self);
    WITH_NAME(text, name);
    state.SetName(text.c_str());
}
int AnimationState_get_blendMode(MonoObject* self)
{
    return StateSelf(self).GetBlendMode();
}
void AnimationState_set_blendMode(MonoObject* self, int mode)
{
    StateSelf(self).SetBlendMode(mode);
}
#undef WITH_NAME
} // namespace

// Gives back the state's existing wrapper while it is alive, and otherwise makes one and remembers
// it. Script can therefore compare two wrappers of the same state by identity. The answer is null
// for a null state, a missing class or a failed allocation.
MonoObject* WrapperForAnimationState(AnimationState* state)
{
    if (state == nullptr)
        return nullptr;
    // Set on every call, ahead of any handle being stored, so no state can hold a handle without a
    // way to release it. Repeating it only sets the same function again.
    SetAnimationStateWrapperRelease(&ReleaseStateWrapper);
    // A reference into the state itself: the assignments to handle below update the state's own
    // record. Zero means that it has no handle.
    std::uint32_t& handle = state->ManagedWrapperHandle();
    if (handle != 0)
    {
        // The handle is weak, so its target is null once the wrapper has been collected.
        if (MonoObject* live = ManagedGCHandleTarget(handle))
            return live;
        // The object is gone but its handle still takes up a slot. It is freed and zeroed before
        // the new wrapper is attempted, so that a failure further down leaves the state with no
        // handle and not with a freed one.
        ManagedGCHandleFree(handle);
        handle = 0;
    }
    // A missing class and a failed allocation both end as a null wrapper, and the state stays
    // without a handle so that a later call can try again.
    MonoClass* klass = EngineAssemblyClass("AnimationState");
    MonoObject* wrapper = klass != nullptr ? NewManagedObject(klass) : nullptr;
    if (wrapper == nullptr)
        return nullptr;
    // The pointer is set before the handle is recorded, so a wrapper that can be found through the
    // state already points at it.
    SetHandleNativePointer(wrapper, state);
    // Weak, so the state does not keep the wrapper alive by itself. The 0 turns off resurrection
    // tracking, which means the target stops being reachable through the handle once the object is
    // collected.
    handle = MONO(mono_gchandle_new_weakref)(wrapper, 0);
    return wrapper;
}

// Expands to two entries, so both a get_ and a set_ function must exist. For clip these are
// Animation_get_clip and Animation_set_clip.
#define ANIMATION_PROPERTY(CALL, name)                                    \
    CALL("MorvoEngine.Animation::get_" #name, Animation_get_##name)       \
    CALL("MorvoEngine.Animation::set_" #name, Animation_set_##name)
// For plain methods and for properties without a setter, such as get_isPlaying, whose name already
// contains the prefix.
#define ANIMATION_CALL(CALL, name) CALL("MorvoEngine.Animation::" #name, Animation_##name)

#define ANIMATION_CALLS(CALL)                                 \
    ANIMATION_PROPERTY(CALL, clip)                            \
    ANIMATION_PROPERTY(CALL, playAutomatically)               \
    ANIMATION_PROPERTY(CALL, wrapMode)                        \
    ANIMATION_CALL(CALL, INTERNAL_CALL_Stop)                  \
    ANIMATION_CALL(CALL, Internal_StopByName)                 \
    ANIMATION_CALL(CALL, Internal_RewindByName)               \
    ANIMATION_CALL(CALL, INTERNAL_CALL_Rewind)                \
    ANIMATION_CALL(CALL, INTERNAL_CALL_Sample)                \
    ANIMATION_CALL(CALL, get_isPlaying)                       \
    ANIMATION_CALL(CALL, IsPlaying)                           \
    ANIMATION_CALL(CALL, Play)                                \
    ANIMATION_CALL(CALL, CrossFade)                           \
    ANIMATION_CALL(CALL, Blend)                               \
    ANIMATION_CALL(CALL, CrossFadeQueued)                     \
    ANIMATION_CALL(CALL, PlayQueued)                          \
    ANIMATION_CALL(CALL, AddClip)                             \
    ANIMATION_CALL(CALL, RemoveClip)                          \
    ANIMATION_CALL(CALL, RemoveClip2)                         \
    ANIMATION_CALL(CALL, GetClipCount)                        \
    ANIMATION_CALL(CALL, PlayDefaultAnimation)                \
    ANIMATION_CALL(CALL, INTERNAL_CALL_SyncLayer)             \
    ANIMATION_CALL(CALL, GetState)                            \
    ANIMATION_CALL(CALL, GetStateAtIndex)                     \
    ANIMATION_CALL(CALL, GetStateCount)                       \
    ANIMATION_PROPERTY(CALL, animatePhysics)                  \
    ANIMATION_PROPERTY(CALL, animateOnlyIfVisible)            \
    ANIMATION_PROPERTY(CALL, cullingType)                     \
    ANIMATION_CALL(CALL, INTERNAL_get_localBounds)            \
    ANIMATION_CALL(CALL, INTERNAL_set_localBounds)

// The same get and set pairing for AnimationState; a property that lacks one half cannot use it.
#define STATE_PROPERTY(CALL, name)                                               \
    CALL("MorvoEngine.AnimationState::get_" #name, AnimationState_get_##name)    \
    CALL("MorvoEngine.AnimationState::set_" #name, AnimationState_set_##name)

// Length and clip are written out by hand because script can read but not set them. The mixing
// calls are methods, so they are spelled out as well.
#define ANIMATION_STATE_CALLS(CALL)                                                                   \
    STATE_PROPERTY(CALL, enabled)                                                                     \
    STATE_PROPERTY(CALL, weight)                                                                      \
    STATE_PROPERTY(CALL, wrapMode)                                                                    \
    STATE_PROPERTY(CALL, time)                                                                        \
    STATE_PROPERTY(CALL, normalizedTime)                                                              \
    STATE_PROPERTY(CALL, speed)                                                                       \
    STATE_PROPERTY(CALL, normalizedSpeed)                                                             \
    CALL("MorvoEngine.AnimationState::get_length", AnimationState_get_length)                         \
    STATE_PROPERTY(CALL, layer)                                                                       \
    CALL("MorvoEngine.AnimationState::get_clip", AnimationState_get_clip)                             \
    CALL("MorvoEngine.AnimationState::AddMixingTransform", AnimationState_AddMixingTransform)         \
    CALL("MorvoEngine.AnimationState::RemoveMixingTransform", AnimationState_RemoveMixingTransform)   \
    STATE_PROPERTY(CALL, name)                                                                        \
    STATE_PROPERTY(CALL, blendMode)

namespace Bindings::Animation
{
// Component and state get separate tables because they are separate script classes.
// WrapperForAnimationState is in neither, since it is called from engine code.
MORVO_DEFINE_BINDING_TABLE(g_AnimationBindings, ANIMATION_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnimationStateBindings, ANIMATION_STATE_CALLS)
} // namespace Bindings::Animation
