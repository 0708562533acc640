// MorvoEngine.AnimatorOverrideController: a controller that plays another controller's state
// machines with some clips replaced; clips are looked up by name or by clip, and clip lists cross
// as managed arrays.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Humanoid/AnimatorOverrideController.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <vector>

namespace
{
constexpr int kAwakeFromScript = 4;

// Stored references name anything: only live clips (loaded on demand) become wrappers.
MonoArray* ClipArray(const std::vector<PPtr<AnimationClip>>& clips)
{
    // Holds one entry per input clip, in the same order, so an index in the managed array matches
    // the index in the native list.
    std::vector<Object*> objects;
    objects.reserve(clips.size());
    for (const PPtr<AnimationClip>& clip : clips)
    {
        Object* object = InstanceIDToObject(clip.GetInstanceID());
        // A reference that no longer resolves, or resolves to an object of another class, becomes
        // null instead of being dropped: for clips A, B, C with B destroyed, the list is A, null,
        // C. The class check matters because the ID lookup returns a plain Object.
        objects.push_back(object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip) ? object : nullptr);
    }
    // The element class is passed explicitly, since the list may be empty or hold only nulls and
    // so could not supply it.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::AnimationClip));
}

// Builds the native controller behind a managed instance. The steps run in order: produce, reset
// to defaults, attach to the managed object, then awake, so the awake call sees an initialised and
// already attached controller.
void AnimatorOverrideController_Internal_CreateAnimationSet(MonoObject* managed)
{
    auto* controller = static_cast<AnimatorOverrideController*>(
        ProduceObject(ClassID::AnimatorOverrideController, 0, kMemBaseObject, kCreateObjectDefault));
    // If production fails, the managed object is left without a native controller from this call.
    if (controller == nullptr)
        return;
    controller->Reset();
    // With a null managed object the controller is still created and awakened, only no wrapper is
    // attached here.
    if (managed != nullptr)
        CreateManagedWrapper(managed, controller);
    controller->AwakeAfterLoad(kAwakeFromScript);
}
MonoObject* AnimatorOverrideController_get_runtimeAnimatorController(MonoObject* self)
{
    return WrapperForObject(ResolveSelf<AnimatorOverrideController>(self).GetController());
}
void AnimatorOverrideController_set_runtimeAnimatorController(MonoObject* self, MonoObject* controller)
{
    // Taken by instance ID: a destroyed controller is still the one named.
    ResolveSelf<AnimatorOverrideController>(self).SetController(
        PPtr<RuntimeAnimatorController>(ManagedObjectToInstanceID(controller)));
}
MonoObject* AnimatorOverrideController_Internal_GetClipByName(MonoObject* self, MonoString* name,
                                                              ManagedBool returnEffectiveClip)
{
    AnimatorOverrideController& controller = ResolveSelf<AnimatorOverrideController>(self);
    AnimationClip* clip = nullptr;
    {
        // The converted string must stay in scope through the lookup because only its c_str()
        // pointer is passed. The inner block then releases it before the wrapper is requested,
        // which is why clip is declared outside.
        const EngineString text = EngineStringFromManaged(name);
        clip = controller.GetClipByName(text.c_str(), FromManagedBool(returnEffectiveClip));
    }
    return WrapperForObject(clip);
}
void AnimatorOverrideController_Internal_SetClipByName(MonoObject* self, MonoString* name, MonoObject* clip)
{
    AnimatorOverrideController& controller = ResolveSelf<AnimatorOverrideController>(self);
    const EngineString text = EngineStringFromManaged(name);
    // The replacement is stored by instance ID without being resolved first, so it need not be a
    // live clip at this point.
    controller.SetClipByName(text.c_str(), PPtr<AnimationClip>(ManagedObjectToInstanceID(clip)));
}
MonoObject* AnimatorOverrideController_Internal_GetClip(MonoObject* self, MonoObject* originalClip,
                                                        ManagedBool returnEffectiveClip)
{
    AnimatorOverrideController& controller = ResolveSelf<AnimatorOverrideController>(self);
    // An original clip that does not resolve skips the lookup, and the result is the wrapper for a
    // null object.
    const AnimationClip* original = ResolveOptional<AnimationClip>(originalClip);
    return WrapperForObject(original != nullptr ? controller.GetClip(original, FromManagedBool(returnEffectiveClip))
                                                : nullptr);
}
void AnimatorOverrideController_Internal_SetClip(MonoObject* self, MonoObject* originalClip, MonoObject* overrideClip)
{
    AnimatorOverrideController& controller = ResolveSelf<AnimatorOverrideController>(self);
    // Only the original must resolve, as it is the lookup key; otherwise the call does nothing.
    // The override passes through as an instance ID, as in the by-name setter.
    if (const AnimationClip* original = ResolveOptional<AnimationClip>(originalClip))
        controller.SetClip(original, PPtr<AnimationClip>(ManagedObjectToInstanceID(overrideClip)));
}
MonoArray* AnimatorOverrideController_GetOriginalClips(MonoObject* self)
{
    return ClipArray(ResolveSelf<AnimatorOverrideController>(self).GetOriginalClips());
}
MonoArray* AnimatorOverrideController_GetOverrideClips(MonoObject* self)
{
    return ClipArray(ResolveSelf<AnimatorOverrideController>(self).GetOverrideClips());
}
} // namespace

// Builds both the registered name and the function name from one token: GetOriginalClips gives
// "MorvoEngine.AnimatorOverrideController::GetOriginalClips" and
// AnimatorOverrideController_GetOriginalClips. Renaming a function therefore also means changing
// its row, and with it the name that managed code binds to.
#define OVERRIDE_CALL(CALL, name) CALL("MorvoEngine.AnimatorOverrideController::" #name, AnimatorOverrideController_##name)
// Applies CALL to each binding in turn. A new binding needs a function above and a row here, with
// a trailing backslash on every row but the last.
#define OVERRIDE_CALLS(CALL)                                 \
    OVERRIDE_CALL(CALL, Internal_CreateAnimationSet)         \
    OVERRIDE_CALL(CALL, get_runtimeAnimatorController)       \
    OVERRIDE_CALL(CALL, set_runtimeAnimatorController)       \
    OVERRIDE_CALL(CALL, Internal_GetClipByName)              \
    OVERRIDE_CALL(CALL, Internal_SetClipByName)              \
    OVERRIDE_CALL(CALL, Internal_GetClip)                    \
    OVERRIDE_CALL(CALL, Internal_SetClip)                    \
    OVERRIDE_CALL(CALL, GetOriginalClips)                    \
    OVERRIDE_CALL(CALL, GetOverrideClips)

namespace Bindings::Animation
{
// The list macro is passed by name, without arguments, so the table macro can supply its own CALL.
MORVO_DEFINE_BINDING_TABLE(g_AnimatorOverrideControllerBindings, OVERRIDE_CALLS)
} // namespace Bindings::Animation
