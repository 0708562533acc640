// MorvoEngine.Animator and MorvoEngine.AnimationInfo: the state-machine animation component's
// settings, parameters, layers and states, root and IK goals, target matching and recorder
// switches. Parameter calls never raise for a missing or mistyped parameter: they answer 0 and
// hand the status to the animator's report, which writes nothing.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
// Resolves the script's object to its animator through ResolveSelf. Calls that take other
// arguments resolve the animator first, so an unusable one is reported before those arguments are
// looked at. StringToHash is the exception: it takes no animator.
Animator& Self(MonoObject* self)
{
    return ResolveSelf<Animator>(self);
}

// ---- properties ----

#define ANIMATOR_GETTER(name, Type, expression)                                                      \
    Type Animator_get_##name(MonoObject* self)                                                        \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        return expression;                                                                            \
    }
// The statement given to the macro works through two names the macro itself declares, animator and
// value; renaming either here breaks the lines below. The getter form provides animator alone.
#define ANIMATOR_SETTER(name, Type, statement)                                                       \
    void Animator_set_##name(MonoObject* self, Type value)                                            \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        statement;                                                                                    \
    }

// A few of these do more than forward. feetPivotActive and pivotWeight answer 0 while the animator
// isn't bound, instead of asking it for a value. playbackTime answers -1 unless the recorder is in
// playback, so a script can tell no playback from a playback at time 0. Booleans cross the script
// boundary as ManagedBool and are converted on the way in and on the way out. A property with a
// getter alone must be listed with ANIMATOR_READ in the table below, since ANIMATOR_PROPERTY also
// wants a setter.
ANIMATOR_GETTER(isOptimizable, ManagedBool, ToManagedBool(animator.IsOptimizable()))
ANIMATOR_GETTER(isHuman, ManagedBool, ToManagedBool(animator.IsHuman()))
ANIMATOR_GETTER(hasRootMotion, ManagedBool, ToManagedBool(animator.HasRootMotion()))
ANIMATOR_GETTER(humanScale, float, animator.GetHumanScale())
ANIMATOR_GETTER(deltaPosition, Vector3f, animator.GetDeltaPosition())
ANIMATOR_GETTER(deltaRotation, Quaternionf, animator.GetDeltaRotation())
ANIMATOR_GETTER(applyRootMotion, ManagedBool, ToManagedBool(animator.GetApplyRootMotion()))
ANIMATOR_SETTER(applyRootMotion, ManagedBool, animator.SetApplyRootMotion(FromManagedBool(value)))
ANIMATOR_GETTER(updateMode, int, animator.GetUpdateMode())
ANIMATOR_SETTER(updateMode, int, animator.SetUpdateMode(value))
ANIMATOR_GETTER(hasTransformHierarchy, ManagedBool, ToManagedBool(animator.GetHasTransformHierarchy()))
ANIMATOR_GETTER(allowConstantClipSamplingOptimization, ManagedBool,
                ToManagedBool(animator.GetAllowConstantClipSamplingOptimization()))
ANIMATOR_SETTER(allowConstantClipSamplingOptimization, ManagedBool,
                animator.SetAllowConstantClipSamplingOptimization(FromManagedBool(value)))
ANIMATOR_GETTER(gravityWeight, float, animator.GetGravityWeight())
ANIMATOR_GETTER(stabilizeFeet, ManagedBool, ToManagedBool(animator.GetStabilizeFeet()))
ANIMATOR_SETTER(stabilizeFeet, ManagedBool, animator.SetStabilizeFeet(FromManagedBool(value)))
ANIMATOR_GETTER(layerCount, int, animator.GetLayerCount())
ANIMATOR_GETTER(feetPivotActive, float, animator.IsBound() ? animator.GetFeetPivotActive() : 0.0f)
ANIMATOR_SETTER(feetPivotActive, float, animator.SetFeetPivotActive(value))
ANIMATOR_GETTER(pivotWeight, float, animator.IsBound() ? animator.GetPivotWeight() : 0.0f)
ANIMATOR_GETTER(pivotPosition, Vector3f, animator.GetPivotPosition())
ANIMATOR_GETTER(isMatchingTarget, ManagedBool, ToManagedBool(animator.IsMatchingTarget()))
ANIMATOR_GETTER(speed, float, animator.GetSpeed())
ANIMATOR_SETTER(speed, float, animator.SetSpeed(value))
ANIMATOR_GETTER(targetPosition, Vector3f, animator.GetTargetPosition())
ANIMATOR_GETTER(targetRotation, Quaternionf, animator.GetTargetRotation())
ANIMATOR_GETTER(avatarRoot, MonoObject*, WrapperForObject(animator.GetAvatarRoot()))
ANIMATOR_GETTER(cullingMode, int, animator.GetCullingMode())
ANIMATOR_SETTER(cullingMode, int, animator.SetCullingMode(value))
ANIMATOR_GETTER(playbackTime, float,
                animator.GetRecorderMode() == Animator::kRecorderPlayback ? animator.GetPlaybackTime() : -1.0f)
ANIMATOR_SETTER(playbackTime, float, animator.SetPlaybackTime(value))
ANIMATOR_GETTER(recorderStartTime, float, animator.GetRecorderStartTime())
ANIMATOR_GETTER(recorderStopTime, float, animator.GetRecorderStopTime())
ANIMATOR_GETTER(runtimeAnimatorController, MonoObject*, WrapperForObject(animator.GetRuntimeAnimatorController()))
ANIMATOR_GETTER(avatar, MonoObject*, WrapperForObject(animator.GetAvatar()))
ANIMATOR_GETTER(layersAffectMassCenter, ManagedBool, ToManagedBool(animator.GetLayersAffectMassCenter()))
ANIMATOR_SETTER(layersAffectMassCenter, ManagedBool, animator.SetLayersAffectMassCenter(FromManagedBool(value)))
ANIMATOR_GETTER(leftFeetBottomHeight, float, animator.GetLeftFeetBottomHeight())
ANIMATOR_GETTER(rightFeetBottomHeight, float, animator.GetRightFeetBottomHeight())
ANIMATOR_GETTER(isInManagerList, ManagedBool, ToManagedBool(animator.IsInManagerList()))
ANIMATOR_GETTER(logWarnings, ManagedBool, ToManagedBool(animator.GetLogWarnings()))
ANIMATOR_SETTER(logWarnings, ManagedBool, animator.SetLogWarnings(FromManagedBool(value)))
ANIMATOR_GETTER(fireEvents, ManagedBool, ToManagedBool(animator.GetFireEvents()))
ANIMATOR_SETTER(fireEvents, ManagedBool, animator.SetFireEvents(FromManagedBool(value)))

void Animator_set_runtimeAnimatorController(MonoObject* self, MonoObject* controller)
{
    Animator& animator = Self(self);
    // The static_cast relies on the class ID given to ManagedToObjectOfClass, so the two must be
    // changed together. When nothing resolves, the animator is handed a null controller rather
    // than an exception being raised here.
    animator.SetRuntimeAnimatorController(
        static_cast<RuntimeAnimatorController*>(ManagedToObjectOfClass(controller, ClassID::RuntimeAnimatorController)));
}
void Animator_set_avatar(MonoObject* self, MonoObject* avatar)
{
    Animator& animator = Self(self);
    // An avatar is optional: null goes through to SetAvatar and raises nothing here.
    animator.SetAvatar(ResolveOptional<Avatar>(avatar));
}

// The INTERNAL_ pairs pass vectors and quaternions by address. The script side must supply the
// storage: a getter fills it in, a setter reads it, and neither accepts null.
void Animator_INTERNAL_get_rootPosition(MonoObject* self, Vector3f* value)
{
    *value = Self(self).GetRootPosition();
}
void Animator_INTERNAL_set_rootPosition(MonoObject* self, const Vector3f* value)
{
    Self(self).SetRootPosition(*value);
}
void Animator_INTERNAL_get_rootRotation(MonoObject* self, Quaternionf* value)
{
    *value = Self(self).GetRootRotation();
}
void Animator_INTERNAL_set_rootRotation(MonoObject* self, const Quaternionf* value)
{
    Self(self).SetRootRotation(*value);
}
void Animator_INTERNAL_get_bodyPosition(MonoObject* self, Vector3f* value)
{
    *value = Self(self).GetBodyPosition();
}
void Animator_INTERNAL_set_bodyPosition(MonoObject* self, const Vector3f* value)
{
    Self(self).SetBodyPosition(*value);
}
void Animator_INTERNAL_get_bodyRotation(MonoObject* self, Quaternionf* value)
{
    *value = Self(self).GetBodyRotation();
}
void Animator_INTERNAL_set_bodyRotation(MonoObject* self, const Quaternionf* value)
{
    Self(self).SetBodyRotation(*value);
}

// ---- goals and look-at ----

Vector3f Animator_GetIKPosition(MonoObject* self, int goal)
{
    // The goal number is handed on unchecked in this group of calls; which numbers are valid is
    // for the animator to decide.
    return Self(self).GetGoalPosition(goal);
}
void Animator_INTERNAL_CALL_SetIKPosition(MonoObject* self, int goal, const Vector3f* position)
{
    Self(self).SetGoalPosition(goal, *position);
}
Quaternionf Animator_GetIKRotation(MonoObject* self, int goal)
{
    return Self(self).GetGoalRotation(goal);
}
void Animator_INTERNAL_CALL_SetIKRotation(MonoObject* self, int goal, const Quaternionf* rotation)
{
    Self(self).SetGoalRotation(goal, *rotation);
}
float Animator_GetIKPositionWeight(MonoObject* self, int goal)
{
    return Self(self).GetGoalWeightPosition(goal);
}
void Animator_SetIKPositionWeight(MonoObject* self, int goal, float weight)
{
    Self(self).SetGoalWeightPosition(goal, weight);
}
float Animator_GetIKRotationWeight(MonoObject* self, int goal)
{
    return Self(self).GetGoalWeightRotation(goal);
}
void Animator_SetIKRotationWeight(MonoObject* self, int goal, float weight)
{
    Self(self).SetGoalWeightRotation(goal, weight);
}
void Animator_INTERNAL_CALL_SetLookAtPosition(MonoObject* self, const Vector3f* position)
{
    Self(self).SetLookAtPosition(*position);
}
void Animator_SetLookAtWeight(MonoObject* self, float weight, float bodyWeight, float headWeight, float eyesWeight,
                              float clampWeight)
{
    // weight is a master factor for body, head and eyes. With weight 0.5 and parts of 0.4, 1 and
    // 0.6, the animator gets 0.2, 0.5 and 0.3. The products aren't clamped here, so factors above
    // 1 go through as they come out.
    Self(self).SetLookAtBodyWeight(weight * bodyWeight);
    Self(self).SetLookAtHeadWeight(weight * headWeight);
    Self(self).SetLookAtEyesWeight(weight * eyesWeight);
    // The clamp weight isn't scaled: with weight 0 the three parts above become 0 while the clamp
    // keeps the value given.
    Self(self).SetLookAtClampWeight(clampWeight);
}

// ---- layers and states ----

MonoString* Animator_GetLayerName(MonoObject* self, int layer)
{
    Animator& animator = Self(self);
    return ManagedStringFromEngineString(animator.GetLayerName(layer));
}
float Animator_GetLayerWeight(MonoObject* self, int layer)
{
    return Self(self).GetLayerWeight(layer);
}
void Animator_SetLayerWeight(MonoObject* self, int layer, float weight)
{
    Self(self).SetLayerWeight(layer, weight);
}
// Returned by value: the bytes of AnimatorStateRecord become the script's struct, so its fields
// must keep the order and sizes the managed type has.
AnimatorStateRecord Animator_GetCurrentAnimatorStateInfo(MonoObject* self, int layer)
{
    AnimatorStateRecord info;
    Animator& animator = Self(self);
    // false asks for the state the layer is in, true (in the next function) for the one it's
    // moving to. When the query fails, whatever it left in info is replaced by a fresh record, so
    // the script gets a struct of default values and no exception.
    if (!animator.GetAnimatorStateInfo(layer, false, info))
        info = AnimatorStateRecord();
    return info;
}
AnimatorStateRecord Animator_GetNextAnimatorStateInfo(MonoObject* self, int layer)
{
    AnimatorStateRecord info;
    Animator& animator = Self(self);
    // No exception tells a script that there's no next state: a failed query answers with the
    // default record here too.
    if (!animator.GetAnimatorStateInfo(layer, true, info))
        info = AnimatorStateRecord();
    return info;
}
AnimatorTransitionRecord Animator_GetAnimatorTransitionInfo(MonoObject* self, int layer)
{
    AnimatorTransitionRecord info;
    Animator& animator = Self(self);
    if (!animator.GetAnimatorTransitionInfo(layer, info))
        info = AnimatorTransitionRecord();
    return info;
}

// Fills a script array with the clips of one layer's current or next state. The managed class is
// looked up first, because without it there's no array to make and gathering the clips would be
// wasted. The answer is then null; a state with no clips gives an array of length 0 instead.
MonoArray* ClipStates(MonoObject* self, int layer, bool next)
{
    Animator& animator = Self(self);
    MonoClass* infoClass = EngineAssemblyClass("AnimationInfo");
    if (infoClass == nullptr)
        return nullptr;
    // The list is held in a local so that the array is sized and filled from the same clips;
    // asking the animator twice could give two different counts.
    const std::vector<AnimatorClipRecord> clips = animator.GetAnimationClips(layer, next);
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), infoClass, std::uint32_t(clips.size()));
    // The records are copied as one block, so AnimatorClipRecord must match the managed
    // AnimationInfo in size and field order. Two clips copy 2 * sizeof(AnimatorClipRecord) bytes.
    // An empty list has no element 0 to address, hence the test.
    if (array != nullptr && !clips.empty())
        std::memcpy(ManagedArrayElementAddress(array, 0, sizeof(AnimatorClipRecord)), clips.data(),
                    clips.size() * sizeof(AnimatorClipRecord));
    return array;
}
MonoArray* Animator_GetCurrentAnimationClipState(MonoObject* self, int layer)
{
    return ClipStates(self, layer, false);
}
MonoArray* Animator_GetNextAnimationClipState(MonoObject* self, int layer)
{
    return ClipStates(self, layer, true);
}
ManagedBool Animator_IsInTransition(MonoObject* self, int layer)
{
    return ToManagedBool(Self(self).IsInTransition(layer));
}
void Animator_CrossFade(MonoObject* self, int stateNameHash, float transitionDuration, int layer, float normalizedTime)
{
    // The arguments change order on the way: scripts give hash, duration, layer, time, while
    // GotoState takes layer, hash, time, duration. CrossFade(h, 0.25, 1, 0.5) becomes GotoState(1,
    // h, 0.5, 0.25, 0). Layer and hash are both ints, and time and duration both floats, so a swap
    // here would still compile.
    Self(self).GotoState(layer, stateNameHash, normalizedTime, transitionDuration, 0.0f);
}
void Animator_Play(MonoObject* self, int stateNameHash, int layer, float normalizedTime)
{
    // Play is a cross-fade of zero duration through the same engine call: Play(h, 1, 0.5) becomes
    // GotoState(1, h, 0.5, 0, 0).
    Self(self).GotoState(layer, stateNameHash, normalizedTime, 0.0f, 0.0f);
}
MonoString* Animator_GetStats(MonoObject* self)
{
    Animator& animator = Self(self);
    return ManagedStringFromEngineString(animator.GetStats());
}

// ---- matching, bones ----

void Animator_INTERNAL_CALL_MatchTarget(MonoObject* self, const Vector3f* matchPosition,
                                        const Quaternionf* matchRotation, int targetBodyPart, const float* weightMask,
                                        float startNormalizedTime, float targetNormalizedTime)
{
    Animator& animator = Self(self);
    // weightMask must point at four floats. They're copied into a local array, so MatchTarget gets
    // a buffer of this call's own. sizeof(mask) is the whole array, 16 bytes with 4-byte floats;
    // sizeof(weightMask) would be the size of a pointer.
    float mask[4];
    std::memcpy(mask, weightMask, sizeof(mask));
    animator.MatchTarget(*matchPosition, *matchRotation, targetBodyPart, mask, startNormalizedTime,
                         targetNormalizedTime);
}
void Animator_InterruptMatchTarget(MonoObject* self, ManagedBool completeMatch)
{
    Self(self).InterruptMatchTarget(FromManagedBool(completeMatch));
}
void Animator_SetTarget(MonoObject* self, int targetIndex, float targetNormalizedTime)
{
    Self(self).SetTarget(targetIndex, targetNormalizedTime);
}
ManagedBool Animator_IsBoneTransform(MonoObject* self, MonoObject* transform)
{
    Animator& animator = Self(self);
    // The transform is optional here: null isn't raised as an error but passed to the animator,
    // whose answer is returned.
    return ToManagedBool(animator.IsBoneTransform(ResolveOptional<Transform>(transform)));
}
MonoObject* Animator_GetBoneTransform(MonoObject* self, int humanBoneId)
{
    return WrapperForObject(Self(self).GetBoneTransform(humanBoneId));
}

// ---- recorder, update ----

void Animator_StartPlayback(MonoObject* self)
{
    Animator& animator = Self(self);
    // Playback can't replace a running recording: in that mode the call does nothing and reports
    // nothing, so a script has to stop recording first. From the off mode it switches to playback,
    // and in playback it sets the same mode again.
    if (animator.GetRecorderMode() != Animator::kRecorderRecording)
        animator.SetRecorderMode(Animator::kRecorderPlayback);
}
void Animator_StopRecorder(MonoObject* self)
{
    // Bound to both StopPlayback and StopRecording. The mode isn't checked, so StopPlayback also
    // ends a recording and StopRecording a playback; with the recorder off the call sets the mode
    // it already has.
    Self(self).SetRecorderMode(Animator::kRecorderOff);
}
void Animator_StartRecording(MonoObject* self, int frameCount)
{
    // frameCount isn't checked here. Recording starts through a method of its own rather than
    // SetRecorderMode, as it takes the count.
    Self(self).StartRecording(frameCount);
}
int Animator_StringToHash(MonoString* name)
{
    // A null name hashes to 0. Otherwise the result is the same as HashOf gives, which is why a
    // script can hash a name once, keep the number and use the ID calls in place of the String
    // ones.
    if (name == nullptr)
        return 0;
    const EngineString text = EngineStringFromManaged(name);
    return AnimatorStringToHash(text.c_str());
}
void Animator_Update(MonoObject* self, float deltaTime)
{
    Self(self).Update(deltaTime);
}
void Animator_Rebind(MonoObject* self)
{
    Self(self).Rebind();
}

// ---- parameters ----

void ReportByName(int status, MonoObject* self, MonoString* name)
{
    // The result is dropped: the call is here for its check, which raises for an unusable animator
    // while no engine string has been made yet. The report function is static and takes no
    // animator.
    Self(self);
    const EngineString text = EngineStringFromManaged(name);
    Animator::ReportParameterStatus(status, text.c_str());
}
void ReportByHash(int status, MonoObject* self, int id)
{
    // Same check as in ReportByName. The ID form has no name to show, so the number is used: ID 42
    // is reported as Hash 42.
    Self(self);
    // Large enough for the longest text: five characters of prefix, eleven of -2147483648 and the
    // terminating zero make 17.
    char text[32];
    std::snprintf(text, sizeof(text), "Hash %d", id);
    Animator::ReportParameterStatus(status, text);
}
// The hash of a name, made and dropped before anything can raise.
std::int32_t HashOf(MonoString* name)
{
    // A null name isn't an error: 0 goes to the animator like another hash, and the status it
    // answers decides what happens next.
    if (name == nullptr)
        return 0;
    const EngineString text = EngineStringFromManaged(name);
    return AnimatorStringToHash(text.c_str());
}

// Makes a String and an ID form of one setter; they differ in where the hash comes from and in the
// report they call. SetFloat("Speed", 2) hashes the name, calls Operation with the hash and 2, and
// returns if the status is kParameterDone. With another status it ends in ReportByName, which gets
// the name itself because a hash can't be turned back into it. Type is what the script passes, and
// convert makes it what the engine takes.
#define PARAMETER_SETTER(Name, Type, Operation, convert)                                              \
    void Animator_##Name##String(MonoObject* self, MonoString* name, Type value)                      \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        const int status = animator.Operation(HashOf(name), convert(value));                          \
        if (status != kParameterDone)                                                                 \
            ReportByName(status, self, name);                                                         \
    }                                                                                                 \
    void Animator_##Name##ID(MonoObject* self, int id, Type value)                                    \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        const int status = animator.Operation(id, convert(value));                                    \
        if (status != kParameterDone)                                                                 \
            ReportByHash(status, self, id);                                                           \
    }
// The getters write through a reference, so Engine must be the type the operation fills in:
// GetBool needs a bool, and ToManagedBool then makes the ManagedBool that scripts expect. A status
// other than kParameterDone is reported and answered with Type(), whatever the operation may have
// left in value. The answer alone therefore doesn't tell a missing parameter from one that holds
// 0.
#define PARAMETER_GETTER(Name, Type, Engine, Operation, convert)                                      \
    Type Animator_##Name##String(MonoObject* self, MonoString* name)                                  \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        Engine value{};                                                                               \
        const int status = animator.Operation(HashOf(name), value);                                   \
        if (status == kParameterDone)                                                                 \
            return convert(value);                                                                    \
        ReportByName(status, self, name);                                                             \
        return Type();                                                                                \
    }                                                                                                 \
    Type Animator_##Name##ID(MonoObject* self, int id)                                                \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        Engine value{};                                                                               \
        const int status = animator.Operation(id, value);                                             \
        if (status == kParameterDone)                                                                 \
            return convert(value);                                                                    \
        ReportByHash(status, self, id);                                                               \
        return Type();                                                                                \
    }

// Returns its argument. The macros want a conversion in that position, and numbers need none; with
// a float and an int overload, the argument's type picks the right one.
float AsIs(float value)
{
    return value;
}
int AsIs(int value)
{
    return value;
}

// Each line makes two functions: SetFloat gives Animator_SetFloatString and Animator_SetFloatID.
// ANIMATOR_PARAMETER builds its table entries with the same two endings, so the names must agree.
// The macros' Operation is the animator's method, here of the same name.
PARAMETER_SETTER(SetFloat, float, SetFloat, AsIs)
PARAMETER_SETTER(SetBool, ManagedBool, SetBool, FromManagedBool)
PARAMETER_SETTER(SetInteger, int, SetInteger, AsIs)
PARAMETER_GETTER(GetFloat, float, float, GetFloat, AsIs)
PARAMETER_GETTER(GetBool, ManagedBool, bool, GetBool, ToManagedBool)
PARAMETER_GETTER(GetInteger, int, std::int32_t, GetInteger, AsIs)

void Animator_SetFloatStringDamp(MonoObject* self, MonoString* name, float value, float dampTime, float deltaTime)
{
    Animator& animator = Self(self);
    const int status = animator.SetFloatDamped(HashOf(name), value, dampTime, deltaTime);
    if (status != kParameterDone)
        ReportByName(status, self, name);
}
// The damped pair is written out since PARAMETER_SETTER passes one value and these pass three.
// Their names end in Damp after String or ID, so the table lists them one by one instead of
// through ANIMATOR_PARAMETER.
void Animator_SetFloatIDDamp(MonoObject* self, int id, float value, float dampTime, float deltaTime)
{
    Animator& animator = Self(self);
    const int status = animator.SetFloatDamped(id, value, dampTime, deltaTime);
    if (status != kParameterDone)
        ReportByHash(status, self, id);
}

// Triggers have no operation of their own: setting one is SetBool with true and resetting it
// SetBool with false, so they share the status and report path of the bool setter. Which parameter
// types are accepted is decided by the animator's SetBool.
#define TRIGGER_CALLS(Name, value)                                                                    \
    void Animator_##Name##String(MonoObject* self, MonoString* name)                                  \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        const int status = animator.SetBool(HashOf(name), value);                                     \
        if (status != kParameterDone)                                                                 \
            ReportByName(status, self, name);                                                         \
    }                                                                                                 \
    void Animator_##Name##ID(MonoObject* self, int id)                                                \
    {                                                                                                 \
        Animator& animator = Self(self);                                                              \
        const int status = animator.SetBool(id, value);                                               \
        if (status != kParameterDone)                                                                 \
            ReportByHash(status, self, id);                                                           \
    }
TRIGGER_CALLS(SetTrigger, true)
TRIGGER_CALLS(ResetTrigger, false)

ManagedBool Animator_IsParameterControlledByCurveString(MonoObject* self, MonoString* name)
{
    Animator& animator = Self(self);
    const int status = animator.GetParameterCurveStatus(HashOf(name));
    // Two statuses count as success here: kParameterControlledByCurve answers true, kParameterDone
    // answers false. The rest are reported and also answered with false, so false means either not
    // driven by a curve or not answerable. Testing for kParameterDone alone, as the other
    // parameter calls do, would report a curve-driven parameter as a failure.
    if (status == kParameterControlledByCurve || status == kParameterDone)
        return ToManagedBool(status == kParameterControlledByCurve);
    ReportByName(status, self, name);
    return ToManagedBool(false);
}
ManagedBool Animator_IsParameterControlledByCurveID(MonoObject* self, int id)
{
    Animator& animator = Self(self);
    const int status = animator.GetParameterCurveStatus(id);
    // Same two successes as in the String form; the report is given the ID.
    if (status == kParameterControlledByCurve || status == kParameterDone)
        return ToManagedBool(status == kParameterControlledByCurve);
    ReportByHash(status, self, id);
    return ToManagedBool(false);
}

// ---- AnimationInfo ----

MonoObject* AnimationInfo_ClipInstanceToScriptingObject(int instanceID)
{
    // 0 skips the lookup and answers null. An ID can belong to another kind of object, so the
    // class is tested before a wrapper is made; a wrong class and an ID that finds nothing both
    // answer null. IsDerivedFromClass is called after the null test, so there is an object to ask.
    Object* object = instanceID != 0 ? InstanceIDToObject(instanceID) : nullptr;
    return object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip) ? WrapperForObject(object)
                                                                                   : nullptr;
}
} // namespace

// Adds a getter and a setter entry, so both functions must exist. With speed it binds get_speed to
// Animator_get_speed and set_speed to Animator_set_speed. runtimeAnimatorController and avatar fit
// too, though their setters are written by hand.
#define ANIMATOR_PROPERTY(CALL, name)                                   \
    CALL("MorvoEngine.Animator::get_" #name, Animator_get_##name)       \
    CALL("MorvoEngine.Animator::set_" #name, Animator_set_##name)
// For properties that have a getter alone, or whose setter is listed by hand, as for the recorder
// times.
#define ANIMATOR_READ(CALL, name) CALL("MorvoEngine.Animator::get_" #name, Animator_get_##name)
// For values passed by address: INTERNAL_ is part of the script-side name as well as of the
// function's.
#define ANIMATOR_VALUE(CALL, name)                                                      \
    CALL("MorvoEngine.Animator::INTERNAL_get_" #name, Animator_INTERNAL_get_##name)     \
    CALL("MorvoEngine.Animator::INTERNAL_set_" #name, Animator_INTERNAL_set_##name)
#define ANIMATOR_CALL(CALL, name) CALL("MorvoEngine.Animator::" #name, Animator_##name)
// Adds the String and the ID form of one parameter call: GetBool gives GetBoolString and
// GetBoolID.
#define ANIMATOR_PARAMETER(CALL, name) ANIMATOR_CALL(CALL, name##String) ANIMATOR_CALL(CALL, name##ID)

// This list decides which of the functions above scripts can reach. A few entries have no function
// of their own name: the recorder time setters do nothing, IsControlled answers false, and the two
// stop calls share Animator_StopRecorder. Adding or removing a line changes the number of calls in
// the table, which AnimationBindingClasses.inc also states, so the two are edited together.
#define ANIMATOR_CALLS(CALL)                                                                              \
    ANIMATOR_READ(CALL, isOptimizable)                                                                    \
    ANIMATOR_READ(CALL, isHuman)                                                                          \
    ANIMATOR_READ(CALL, hasRootMotion)                                                                    \
    ANIMATOR_READ(CALL, humanScale)                                                                       \
    ANIMATOR_READ(CALL, deltaPosition)                                                                    \
    ANIMATOR_READ(CALL, deltaRotation)                                                                    \
    ANIMATOR_VALUE(CALL, rootPosition)                                                                    \
    ANIMATOR_VALUE(CALL, rootRotation)                                                                    \
    ANIMATOR_PROPERTY(CALL, applyRootMotion)                                                              \
    ANIMATOR_PROPERTY(CALL, updateMode)                                                                   \
    ANIMATOR_READ(CALL, hasTransformHierarchy)                                                            \
    ANIMATOR_PROPERTY(CALL, allowConstantClipSamplingOptimization)                                        \
    ANIMATOR_READ(CALL, gravityWeight)                                                                    \
    ANIMATOR_VALUE(CALL, bodyPosition)                                                                    \
    ANIMATOR_VALUE(CALL, bodyRotation)                                                                    \
    ANIMATOR_PROPERTY(CALL, stabilizeFeet)                                                                \
    ANIMATOR_READ(CALL, layerCount)                                                                       \
    ANIMATOR_PROPERTY(CALL, feetPivotActive)                                                              \
    ANIMATOR_READ(CALL, pivotWeight)                                                                      \
    ANIMATOR_READ(CALL, pivotPosition)                                                                    \
    ANIMATOR_READ(CALL, isMatchingTarget)                                                                 \
    ANIMATOR_PROPERTY(CALL, speed)                                                                        \
    ANIMATOR_READ(CALL, targetPosition)                                                                   \
    ANIMATOR_READ(CALL, targetRotation)                                                                   \
    ANIMATOR_READ(CALL, avatarRoot)                                                                       \
    ANIMATOR_PROPERTY(CALL, cullingMode)                                                                  \
    ANIMATOR_PROPERTY(CALL, playbackTime)                                                                 \
    ANIMATOR_READ(CALL, recorderStartTime)                                                                \
    CALL("MorvoEngine.Animator::set_recorderStartTime", NoOpBindings::DoesNothing)                        \
    ANIMATOR_READ(CALL, recorderStopTime)                                                                 \
    CALL("MorvoEngine.Animator::set_recorderStopTime", NoOpBindings::DoesNothing)                         \
    ANIMATOR_PROPERTY(CALL, runtimeAnimatorController)                                                    \
    ANIMATOR_PROPERTY(CALL, avatar)                                                                       \
    ANIMATOR_PROPERTY(CALL, layersAffectMassCenter)                                                       \
    ANIMATOR_READ(CALL, leftFeetBottomHeight)                                                             \
    ANIMATOR_READ(CALL, rightFeetBottomHeight)                                                            \
    ANIMATOR_READ(CALL, isInManagerList)                                                                  \
    ANIMATOR_PROPERTY(CALL, logWarnings)                                                                  \
    ANIMATOR_PROPERTY(CALL, fireEvents)                                                                   \
    ANIMATOR_CALL(CALL, GetIKPosition)                                                                    \
    ANIMATOR_CALL(CALL, INTERNAL_CALL_SetIKPosition)                                                      \
    ANIMATOR_CALL(CALL, GetIKRotation)                                                                    \
    ANIMATOR_CALL(CALL, INTERNAL_CALL_SetIKRotation)                                                      \
    ANIMATOR_CALL(CALL, GetIKPositionWeight)                                                              \
    ANIMATOR_CALL(CALL, SetIKPositionWeight)                                                              \
    ANIMATOR_CALL(CALL, GetIKRotationWeight)                                                              \
    ANIMATOR_CALL(CALL, SetIKRotationWeight)                                                              \
    ANIMATOR_CALL(CALL, INTERNAL_CALL_SetLookAtPosition)                                                  \
    ANIMATOR_CALL(CALL, SetLookAtWeight)                                                                  \
    ANIMATOR_CALL(CALL, GetLayerName)                                                                     \
    ANIMATOR_CALL(CALL, GetLayerWeight)                                                                   \
    ANIMATOR_CALL(CALL, SetLayerWeight)                                                                   \
    ANIMATOR_CALL(CALL, GetCurrentAnimatorStateInfo)                                                      \
    ANIMATOR_CALL(CALL, GetNextAnimatorStateInfo)                                                         \
    ANIMATOR_CALL(CALL, GetAnimatorTransitionInfo)                                                        \
    ANIMATOR_CALL(CALL, GetCurrentAnimationClipState)                                                     \
    ANIMATOR_CALL(CALL, GetNextAnimationClipState)                                                        \
    ANIMATOR_CALL(CALL, IsInTransition)                                                                   \
    ANIMATOR_CALL(CALL, INTERNAL_CALL_MatchTarget)                                                        \
    ANIMATOR_CALL(CALL, InterruptMatchTarget)                                                             \
    ANIMATOR_CALL(CALL, CrossFade)                                                                        \
    ANIMATOR_CALL(CALL, Play)                                                                             \
    ANIMATOR_CALL(CALL, SetTarget)                                                                        \
    CALL("MorvoEngine.Animator::IsControlled", NoOpBindings::ReturnsFalse)                                \
    ANIMATOR_CALL(CALL, IsBoneTransform)                                                                  \
    ANIMATOR_CALL(CALL, GetBoneTransform)                                                                 \
    ANIMATOR_CALL(CALL, StartPlayback)                                                                    \
    CALL("MorvoEngine.Animator::StopPlayback", Animator_StopRecorder)                                     \
    CALL("MorvoEngine.Animator::StopRecording", Animator_StopRecorder)                                    \
    ANIMATOR_CALL(CALL, StartRecording)                                                                   \
    ANIMATOR_CALL(CALL, StringToHash)                                                                     \
    ANIMATOR_CALL(CALL, GetStats)                                                                         \
    ANIMATOR_CALL(CALL, Update)                                                                           \
    ANIMATOR_CALL(CALL, Rebind)                                                                           \
    ANIMATOR_PARAMETER(CALL, SetFloat)                                                                    \
    ANIMATOR_PARAMETER(CALL, GetFloat)                                                                    \
    ANIMATOR_CALL(CALL, SetFloatStringDamp)                                                               \
    ANIMATOR_CALL(CALL, SetFloatIDDamp)                                                                   \
    ANIMATOR_PARAMETER(CALL, SetBool)                                                                     \
    ANIMATOR_PARAMETER(CALL, GetBool)                                                                     \
    ANIMATOR_PARAMETER(CALL, SetInteger)                                                                  \
    ANIMATOR_PARAMETER(CALL, GetInteger)                                                                  \
    ANIMATOR_PARAMETER(CALL, SetTrigger)                                                                  \
    ANIMATOR_PARAMETER(CALL, ResetTrigger)                                                                \
    ANIMATOR_PARAMETER(CALL, IsParameterControlledByCurve)

// AnimationInfo is a separate script class, so its one call gets a table of its own though it's
// defined beside the animator's.
#define ANIMATION_INFO_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.AnimationInfo::ClipInstanceToScriptingObject", AnimationInfo_ClipInstanceToScriptingObject)

namespace Bindings::Animation
{
// These definitions are what turns the lists above into tables. They stand outside the unnamed
// namespace because the module's class list refers to them by name from another source file.
MORVO_DEFINE_BINDING_TABLE(g_AnimatorBindings, ANIMATOR_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AnimationInfoBindings, ANIMATION_INFO_CALLS)
} // namespace Bindings::Animation
