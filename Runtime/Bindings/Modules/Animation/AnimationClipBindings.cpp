// MorvoEngine.AnimationClip, MorvoEngine.AnimationCurve and MorvoEngine.AnimationEvent: clips made
// and edited by scripts, the keyframed float curve behind a handle object, and clip events whose
// native record belongs either to the script's object or, lent for one callback, to the engine.
// Also GameObject.SampleAnimation, which poses a game object with a clip.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationEvent.h"
#include "Runtime/Animation/AnimationSampling.h"
#include "Runtime/Animation/CurveEditing.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Bindings/Modules/Animation/LegacyAnimationWrappers.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
constexpr int kAwakeFromScript = 4;

// ---- AnimationClip ----

void AnimationClip_Internal_CreateAnimationClip(MonoObject* managed)
{
    // The order matters: Reset gives the new clip its defaults, the wrapper then ties it to the
    // script's object, and AwakeAfterLoad comes last, so it runs on a clip that is already filled
    // in and bound. If ProduceObject returns null, the script's object is left without a native
    // clip.
    auto* clip = static_cast<AnimationClip*>(
        ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
    if (clip == nullptr)
        return;
    clip->Reset();
    if (managed != nullptr)
        CreateManagedWrapper(managed, clip);
    clip->AwakeAfterLoad(kAwakeFromScript);
}
float AnimationClip_get_length(MonoObject* self)
{
    return ResolveSelf<AnimationClip>(self).GetLength();
}
float AnimationClip_get_startTime(MonoObject* self)
{
    return ResolveSelf<AnimationClip>(self).GetRange().first;
}
float AnimationClip_get_stopTime(MonoObject* self)
{
    return ResolveSelf<AnimationClip>(self).GetRange().second;
}
float AnimationClip_get_frameRate(MonoObject* self)
{
    return ResolveSelf<AnimationClip>(self).GetSampleRate();
}
void AnimationClip_set_frameRate(MonoObject* self, float rate)
{
    ResolveSelf<AnimationClip>(self).SetSampleRate(rate);
}
void AnimationClip_SetCurve(MonoObject* self, MonoString* path, MonoReflectionType* type, MonoString* propertyName,
                            MonoObject* curve)
{
    // The arguments are checked before the clip: a null type raises here, ahead of
    // ManagedClassFromType and of the ResolveSelf further down, so nothing has been changed when
    // it does.
    RaiseIfNullArgument(type);
    MonoClass* klass = ManagedClassFromType(type);
    const int classID = ClassIDOfManagedClass(klass);
    std::int32_t script = 0;
    // Script components share the class ID MonoBehaviour, so that ID alone can't tell which script
    // a curve drives; the instance ID of the class's MonoScript is added for them. For a built-in
    // class, such as Transform, script stays 0.
    if (classID == ClassID::MonoBehaviour)
    {
        MonoManager* manager = FetchMonoManager();
        MonoScript* found = manager != nullptr ? manager->FindScriptForClass(klass) : nullptr;
        // A missing manager and an unknown class end the same way: an error in the log and a
        // return with the clip untouched. No exception reaches the script from here.
        if (found == nullptr)
        {
            ErrorString("The script class couldn't be found");
            return;
        }
        script = found->GetInstanceID();
    }
    // A null native curve isn't an error here, unlike in CurveSelf: the pointer goes to the clip's
    // SetCurve as it is.
    const AnimationCurve* native = WrappedEngineValue<AnimationCurve>(curve);
    AnimationClip& clip = ResolveSelf<AnimationClip>(self);
    clip.SetCurve(EngineStringFromManaged(path), classID, PPtr<MonoScriptReference>(script),
                  EngineStringFromManaged(propertyName), native);
}
void AnimationClip_INTERNAL_CALL_EnsureQuaternionContinuity(MonoObject* self)
{
    ResolveSelf<AnimationClip>(self).EnsureQuaternionContinuity();
}
void AnimationClip_INTERNAL_CALL_ClearCurves(MonoObject* self)
{
    ResolveSelf<AnimationClip>(self).ClearCurves();
}
int AnimationClip_get_wrapMode(MonoObject* self)
{
    return ResolveSelf<AnimationClip>(self).GetWrapMode();
}
void AnimationClip_set_wrapMode(MonoObject* self, int mode)
{
    ResolveSelf<AnimationClip>(self).SetWrapMode(mode);
}
// Declared ahead because AddEvent needs it and its definition stands with the other event helpers
// below.
AnimationEvent* ReadableEvent(MonoObject* event);
void AnimationClip_AddEvent(MonoObject* self, MonoObject* event)
{
    // AddEvent goes through ReadableEvent rather than EventSelf, so an event with no readable
    // record raises as a null argument instead of as one out of scope. The check has to precede
    // the dereference. Lent events pass too, since adding reads the record and doesn't write to
    // it.
    const AnimationEvent* record = ReadableEvent(event);
    RaiseIfNullArgument(record);
    ResolveSelf<AnimationClip>(self).AddEvent(*record);
}
void AnimationClip_INTERNAL_get_localBounds(MonoObject* self, AABB* bounds)
{
    // The bounds are fetched before the pointer test, so the clip is still checked when there's
    // nowhere to write the result.
    const AABB value = ResolveSelf<AnimationClip>(self).GetBounds();
    if (bounds != nullptr)
        *bounds = value;
}
void AnimationClip_INTERNAL_set_localBounds(MonoObject* self, AABB* bounds)
{
    AnimationClip& clip = ResolveSelf<AnimationClip>(self);
    if (bounds != nullptr)
        clip.SetBounds(*bounds);
}

// ---- AnimationCurve ----

AnimationCurve& CurveSelf(MonoObject* self)
{
    // Only the static forms that take the curve reach here with none: a plain null reference.
    if (self == nullptr)
        RaiseManagedNullReference();
    AnimationCurve* curve = WrappedEngineValue<AnimationCurve>(self);
    // The object exists but holds no native curve: the exception carries the message GetRef, which
    // sets this case apart from the plain null reference above.
    if (curve == nullptr)
        RaiseManagedNullReferenceWithMessage("GetRef");
    return *curve;
}
// Index checks in the script's order: a negative index before the handle, then the handle, then
// the key count.
AnimationCurve& CurveAtIndex(MonoObject* self, int index, const char* call)
{
    if (index < 0)
        RaiseManagedIndexOutOfRange("%s", call);
    AnimationCurve& curve = CurveSelf(self);
    // The last valid index is one less than the key count: with 3 keys, 2 passes and 3 raises. An
    // empty curve has no valid index, so 0 raises as well.
    if (index >= curve.GetKeyCount())
        RaiseManagedIndexOutOfRange("%s", call);
    return curve;
}

float AnimationCurve_Evaluate(MonoObject* self, float time)
{
    return CurveSelf(self).Evaluate(time);
}
int AnimationCurve_AddKey(MonoObject* self, float time, float value)
{
    return AddKeySmoothTangents(CurveSelf(self), time, value);
}
int AnimationCurve_INTERNAL_CALL_AddKey_Internal(MonoObject* self, const Keyframe* key)
{
    AnimationCurve& curve = CurveSelf(self);
    // The curve is resolved before the key is tested, so a missing curve raises while a null key
    // just answers -1.
    return key != nullptr ? AddCurveKey(curve, *key) : -1;
}
int AnimationCurve_INTERNAL_CALL_MoveKey(MonoObject* self, int index, const Keyframe* key)
{
    AnimationCurve& curve = CurveAtIndex(self, index, "MoveKey");
    return key != nullptr ? MoveCurveKey(curve, index, *key) : -1;
}
void AnimationCurve_RemoveKey(MonoObject* self, int index)
{
    // RemoveKeys takes a range whose end is excluded: index 2 becomes the range 2 to 3, which
    // removes the third key alone.
    CurveAtIndex(self, index, "RemoveKey").RemoveKeys(index, index + 1);
}
int AnimationCurve_get_length(MonoObject* self)
{
    return CurveSelf(self).GetKeyCount();
}
void AnimationCurve_SetKeys(MonoObject* self, MonoArray* keys)
{
    // A null array counts as an empty one. In both cases first stays null and no element address
    // is asked for, since an empty array has no element 0.
    const std::uint32_t count = keys != nullptr ? ManagedArrayLength(keys) : 0;
    // The managed elements are read in place as native Keyframes, so the two types must have the
    // same size and field order.
    const Keyframe* first =
        count > 0 ? static_cast<const Keyframe*>(ManagedArrayElementAddress(keys, 0, sizeof(Keyframe))) : nullptr;
    SetScriptCurveKeys(CurveSelf(self), first, count);
}
Keyframe AnimationCurve_GetKey_Internal(MonoObject* self, int index)
{
    return CurveAtIndex(self, index, "GetKey").GetKey(index);
}
MonoArray* AnimationCurve_GetKeys(MonoObject* self)
{
    const AnimationCurve& curve = CurveSelf(self);
    // GetKeys answers null when the managed Keyframe class can't be found, while a curve without
    // keys gives an array of length 0.
    MonoClass* keyClass = EngineAssemblyClass("Keyframe");
    if (keyClass == nullptr)
        return nullptr;
    const std::uint32_t count = static_cast<std::uint32_t>(curve.GetKeyCount());
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), keyClass, count);
    // The keys are copied as one block: this needs them to lie side by side in the curve and to
    // match the managed struct byte for byte. With 3 keys, 3 * sizeof(Keyframe) bytes are copied.
    // The count test keeps GetKey(0) off an empty curve. The script gets a copy, so edits to the
    // array reach the curve through SetKeys.
    if (array != nullptr && count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(Keyframe)), &curve.GetKey(0), count * sizeof(Keyframe));
    return array;
}
void AnimationCurve_SmoothTangents(MonoObject* self, int index, float weight)
{
    SmoothTangents(CurveAtIndex(self, index, "SmoothTangents"), index, weight);
}
int AnimationCurve_get_preWrapMode(MonoObject* self)
{
    return CurveSelf(self).GetPreInfinity();
}
void AnimationCurve_set_preWrapMode(MonoObject* self, int mode)
{
    AnimationCurve& curve = CurveSelf(self);
    curve.SetPreInfinity(mode);
    // The cache is dropped after the mode changes, so a later Evaluate can't answer from a result
    // cached under the old mode. The postWrapMode setter does the same.
    curve.ResetEvaluationCache();
}
int AnimationCurve_get_postWrapMode(MonoObject* self)
{
    return CurveSelf(self).GetPostInfinity();
}
void AnimationCurve_set_postWrapMode(MonoObject* self, int mode)
{
    AnimationCurve& curve = CurveSelf(self);
    curve.SetPostInfinity(mode);
    curve.ResetEvaluationCache();
}

// ---- AnimationEvent ----

constexpr const char* kEventOutOfScope = "Animation Event is out of scope";

// The source field sits after the record pointer; its place is taken from the runtime.
std::int32_t EventSource(MonoObject* self)
{
    MonoClass* klass = ManagedObjectGetClass(self);
    // The lookup is by name, so renaming m_Source in the script class makes this return 0 without
    // an error. EventForWriting takes 0 as not writable, so the setters would then refuse even
    // events the script made itself.
    MonoClassField* field = klass != nullptr ? MONO(mono_class_get_field_from_name)(klass, "m_Source") : nullptr;
    std::int32_t source = 0;
    if (field != nullptr)
        MONO(mono_field_get_value)(self, field, &source);
    return source;
}
// A script's event reads only the record it made; an event the engine lends to a callback reads
// the engine's record until the callback returns and detaches it. A copy of either (made field by
// field) holds the same pointer but made nothing: it reads as an event out of scope.
AnimationEvent* ReadableEvent(MonoObject* event)
{
    return static_cast<AnimationEvent*>(OwnedHandleNativePointer(event));
}
AnimationEvent& EventSelf(MonoObject* self)
{
    AnimationEvent* record = ReadableEvent(self);
    if (record == nullptr)
        RaiseManagedNullReferenceWithMessage("%s", kEventOutOfScope);
    return *record;
}
// Events lent to a callback are the engine's: scripts may read them only.
AnimationEvent& EventForWriting(MonoObject* self)
{
    // 1 marks an event the script made. This test comes before the record test, so writing to a
    // lent event gets the read-only message even once its record is detached. A null event skips
    // it and is left to EventSelf.
    if (self != nullptr && EventSource(self) != 1)
        RaiseManagedMorvoException("AnimationEvents sent by an Animation Event callback may not modify the AnimationEvent data");
    return EventSelf(self);
}

void AnimationEvent_Create(MonoObject* self)
{
    // The nothrow form returns null when memory runs out, so no C++ exception passes through the
    // runtime's frames. The record now belongs to the script's object and is freed by
    // AnimationEvent_Destroy; with a null object nothing is allocated, as nothing would own it.
    if (self != nullptr)
        AdoptHandleNativePointer(self, new (std::nothrow) AnimationEvent());
}
// The field is cleared so that a call after the finalizer finds no record rather than a freed one.
void AnimationEvent_Destroy(MonoObject* self)
{
    // When the take returns null, delete does nothing, so a repeated call or one for a record that
    // couldn't be allocated has no effect.
    delete static_cast<AnimationEvent*>(TakeOwnedHandleNativePointer(self));
}
float AnimationEvent_get_time(MonoObject* self)
{
    return EventSelf(self).time;
}
void AnimationEvent_set_time(MonoObject* self, float time)
{
    EventForWriting(self).time = time;
}
MonoString* AnimationEvent_get_functionName(MonoObject* self)
{
    return ManagedStringFromEngineString(EventSelf(self).functionName);
}
void AnimationEvent_set_functionName(MonoObject* self, MonoString* name)
{
    // The event is checked in a statement of its own before the name is converted. In a single
    // assignment the right side can be evaluated first, and a raise from EventForWriting could
    // then leave a converted string behind. set_data keeps the same order.
    AnimationEvent& event = EventForWriting(self);
    event.functionName = EngineStringFromManaged(name);
}
MonoString* AnimationEvent_get_data(MonoObject* self)
{
    // The table binds this to both data and stringParameter, so the two script properties read one
    // field; the setters are paired the same way.
    return ManagedStringFromEngineString(EventSelf(self).data);
}
void AnimationEvent_set_data(MonoObject* self, MonoString* data)
{
    AnimationEvent& event = EventForWriting(self);
    event.data = EngineStringFromManaged(data);
}
float AnimationEvent_get_floatParameter(MonoObject* self)
{
    return EventSelf(self).floatParameter;
}
void AnimationEvent_set_floatParameter(MonoObject* self, float value)
{
    EventForWriting(self).floatParameter = value;
}
int AnimationEvent_get_intParameter(MonoObject* self)
{
    return EventSelf(self).intParameter;
}
void AnimationEvent_set_intParameter(MonoObject* self, int value)
{
    EventForWriting(self).intParameter = value;
}
MonoObject* AnimationEvent_get_objectReferenceParameter(MonoObject* self)
{
    return WrapperForInstanceID(EventSelf(self).objectReferenceParameter.GetInstanceID());
}
void AnimationEvent_set_objectReferenceParameter(MonoObject* self, MonoObject* object)
{
    AnimationEvent& event = EventForWriting(self);
    // If nothing resolves, ID 0 is stored, which clears the reference.
    Object* resolved = ManagedToObjectOfClass(object, ClassID::Object);
    event.objectReferenceParameter.SetInstanceID(resolved != nullptr ? resolved->GetInstanceID() : 0);
}
int AnimationEvent_get_messageOptions(MonoObject* self)
{
    return EventSelf(self).messageOptions;
}
void AnimationEvent_set_messageOptions(MonoObject* self, int options)
{
    EventForWriting(self).messageOptions = options;
}
MonoObject* AnimationEvent_get_animationState(MonoObject* self)
{
    return WrapperForAnimationState(EventSelf(self).stateSender);
}
// ---- GameObject ----

void GameObject_SampleAnimation(MonoObject* self, MonoObject* clip, float time)
{
    AnimationClip* resolved = ResolveOptional<AnimationClip>(clip);
    // The clip is checked before the game object, so with both missing the script gets this null
    // reference.
    if (resolved == nullptr)
        RaiseManagedNullReference();
    const int wrapMode = resolved->GetWrapMode();
    SampleAnimation(ResolveSelf<Morvo::GameObject>(self), *resolved, time, wrapMode);
}
} // namespace

// The name serves twice: quoted, it ends the script-side name, and pasted, it ends the function's.
// get_length gives "MorvoEngine.AnimationClip::get_length" and AnimationClip_get_length, so
// renaming a function together with its line here also changes the name scripts must call.
#define CLIP_CALL(CALL, name) CALL("MorvoEngine.AnimationClip::" #name, AnimationClip_##name)
#define ANIMATION_CLIP_CALLS(CALL)                            \
    CLIP_CALL(CALL, Internal_CreateAnimationClip)             \
    CLIP_CALL(CALL, get_length)                               \
    CLIP_CALL(CALL, get_startTime)                            \
    CLIP_CALL(CALL, get_stopTime)                             \
    CLIP_CALL(CALL, get_frameRate)                            \
    CLIP_CALL(CALL, set_frameRate)                            \
    CLIP_CALL(CALL, SetCurve)                                 \
    CLIP_CALL(CALL, INTERNAL_CALL_EnsureQuaternionContinuity) \
    CLIP_CALL(CALL, INTERNAL_CALL_ClearCurves)                \
    CLIP_CALL(CALL, get_wrapMode)                             \
    CLIP_CALL(CALL, set_wrapMode)                             \
    CLIP_CALL(CALL, AddEvent)                                 \
    CLIP_CALL(CALL, INTERNAL_get_localBounds)                 \
    CLIP_CALL(CALL, INTERNAL_set_localBounds)

// Init and Cleanup are the wrapper's constructor and finalizer calls (the finalizer thread too).
#define CURVE_CALL(CALL, name) CALL("MorvoEngine.AnimationCurve::" #name, AnimationCurve_##name)
#define ANIMATION_CURVE_CALLS(CALL)                                                      \
    CALL("MorvoEngine.AnimationCurve::Init", AnimationCurveInit, AnyThread)             \
    CALL("MorvoEngine.AnimationCurve::Cleanup", AnimationCurveCleanup, AnyThread)       \
    CURVE_CALL(CALL, Evaluate)                                                           \
    CURVE_CALL(CALL, AddKey)                                                             \
    CURVE_CALL(CALL, INTERNAL_CALL_AddKey_Internal)                                      \
    CURVE_CALL(CALL, INTERNAL_CALL_MoveKey)                                              \
    CURVE_CALL(CALL, RemoveKey)                                                          \
    CURVE_CALL(CALL, get_length)                                                         \
    CURVE_CALL(CALL, SetKeys)                                                            \
    CURVE_CALL(CALL, GetKey_Internal)                                                    \
    CURVE_CALL(CALL, GetKeys)                                                            \
    CURVE_CALL(CALL, SmoothTangents)                                                     \
    CURVE_CALL(CALL, get_preWrapMode)                                                    \
    CURVE_CALL(CALL, set_preWrapMode)                                                    \
    CURVE_CALL(CALL, get_postWrapMode)                                                   \
    CURVE_CALL(CALL, set_postWrapMode)

// Needs both a getter and a setter of the name. animationState has just a getter, and
// stringParameter reuses the functions of data, so those are listed by hand.
#define EVENT_PROPERTY(CALL, name)                                                  \
    CALL("MorvoEngine.AnimationEvent::get_" #name, AnimationEvent_get_##name)       \
    CALL("MorvoEngine.AnimationEvent::set_" #name, AnimationEvent_set_##name)
// Create and Destroy are the constructor's and the finalizer's calls.
#define ANIMATION_EVENT_CALLS(CALL)                                                                     \
    CALL("MorvoEngine.AnimationEvent::Create", AnimationEvent_Create, AnyThread)                        \
    CALL("MorvoEngine.AnimationEvent::Destroy", AnimationEvent_Destroy, AnyThread)                      \
    EVENT_PROPERTY(CALL, time)                                                                          \
    EVENT_PROPERTY(CALL, functionName)                                                                  \
    EVENT_PROPERTY(CALL, data)                                                                          \
    CALL("MorvoEngine.AnimationEvent::get_stringParameter", AnimationEvent_get_data)                    \
    CALL("MorvoEngine.AnimationEvent::set_stringParameter", AnimationEvent_set_data)                    \
    EVENT_PROPERTY(CALL, floatParameter)                                                                \
    EVENT_PROPERTY(CALL, intParameter)                                                                  \
    EVENT_PROPERTY(CALL, objectReferenceParameter)                                                      \
    EVENT_PROPERTY(CALL, messageOptions)                                                                \
    CALL("MorvoEngine.AnimationEvent::get_animationState", AnimationEvent_get_animationState)

#define GAME_OBJECT_CALLS(CALL) CALL("MorvoEngine.GameObject::SampleAnimation", GameObject_SampleAnimation)

namespace Bindings::Animation
{
// The functions stay in the unnamed namespace, but the tables must be visible outside:
// AnimationBindings.cpp takes the address of a table in this namespace whose name is g_, the class
// name and Bindings, so the names here have to keep that pattern.
MORVO_DEFINE_BINDING_TABLE(g_GameObjectBindings, GAME_OBJECT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnimationClipBindings, ANIMATION_CLIP_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnimationCurveBindings, ANIMATION_CURVE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnimationEventBindings, ANIMATION_EVENT_CALLS)
} // namespace Bindings::Animation
