/*
 * Delivers animation events to the scripts on a game object. FireAnimationEvent, registered as the
 * delivery function, gathers the MonoBehaviour ids of an active object and calls
 * InvokeAnimationEventOnBehaviour for each one it can still find. That function looks the method
 * up by the event's function name, picks the argument from the method's signature and invokes it
 * with immediate destruction disabled. A method that takes the event itself gets a managed object
 * pointing at the native record, which has to be detached once the call returns.
 */
#include "Runtime/Mono/AnimationEventDelivery.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/CurveBinding.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/OwnedNativeValues.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <cstdio>
#include <vector>

namespace
{
// The runtime's type codes of the parameter kinds an event passes.
constexpr int kTypeCodeInt32 = 0x08;
constexpr int kTypeCodeSingle = 0x0c;
constexpr int kTypeCodeString = 0x0e;

// Tells which value of the event becomes the argument. kNone calls the method without one;
// kRefused means an error is logged and no call is made.
enum class EventArgument
{
    kNone,
    kFloat,
    kInt,
    kString,
    kEvent,
    kObject,
    kRefused,
};

// Decides from the signature alone, trying type codes first and classes after. A method with an
// enum parameter matches no code and neither class, so it reaches the last test and gets kInt; one
// with two parameters is refused at once.
EventArgument ArgumentFor(const ManagedMethod* method, const CommonManagedClasses& common)
{
    const int count = ManagedMethodParameterCount(method);
    if (count == 0)
        return EventArgument::kNone;
    if (count > 1)
        return EventArgument::kRefused;
    // A null iterator asks for the first parameter. One step is enough, as the count is exactly 1
    // here.
    void* iterator = nullptr;
    MonoType* type = MONO(mono_signature_get_params)(MONO(mono_method_signature)(method->method), &iterator);
    if (type == nullptr)
        return EventArgument::kRefused;
    const int code = MONO(mono_type_get_type)(type);
    MonoClass* klass = MONO(mono_class_from_mono_type)(type);
    if (code == kTypeCodeSingle)
        return EventArgument::kFloat;
    if (code == kTypeCodeInt32)
        return EventArgument::kInt;
    if (code == kTypeCodeString)
        return EventArgument::kString;
    MonoClass* eventClass = common.Class(kCommon_AnimationEvent);
    // Without the null test, an unresolved parameter class and a missing event class would compare
    // equal and pass for an event.
    if (klass != nullptr && klass == eventClass)
        return EventArgument::kEvent;
    MonoClass* objectClass = common.Class(kCommon_Object);
    if (klass != nullptr && objectClass != nullptr &&
        (klass == objectClass || MONO(mono_class_is_subclass_of)(klass, objectClass, 0)))
        return EventArgument::kObject;
    // Mono reports an enum as a value type, not as Int32, so the type code test above does not
    // catch it.
    if (klass != nullptr && ManagedClassIsEnum(klass))
        return EventArgument::kInt;
    return EventArgument::kRefused;
}

// A managed event over the native record (no copy): `source` other than 1 tells the managed side it
// does not own the record. The event is recorded as the record's maker for the call: a script
// may keep it, or copy it field by field, and the copy holds the same pointer; only the event made
// here reads the record, and only until DetachEvent.
MonoObject* NewEventOverRecord(MonoClass* eventClass, AnimationEvent* record)
{
    MonoObject* managed = NewManagedObject(eventClass);
    if (managed == nullptr)
        return nullptr;
    // mono_field_set_value takes the address of a value type's value, hence a local that holds the
    // pointer and is passed by address.
    void* pointer = record;
    if (MonoClassField* field = MONO(mono_class_get_field_from_name)(eventClass, "m_Ptr"))
        MONO(mono_field_set_value)(managed, field, &pointer);
    std::int32_t source = 0;
    if (MonoClassField* field = MONO(mono_class_get_field_from_name)(eventClass, "m_Source"))
        MONO(mono_field_set_value)(managed, field, &source);
    AdoptNativeValue(managed, record);
    return managed;
}

// Undoes NewEventOverRecord: a script that kept this event object is left with a null m_Ptr
// instead of the address of a record that may be gone.
void DetachEvent(MonoClass* eventClass, MonoObject* managed, const AnimationEvent* record)
{
    DisownNativeValue(managed, record);
    void* none = nullptr;
    if (MonoClassField* field = MONO(mono_class_get_field_from_name)(eventClass, "m_Ptr"))
        MONO(mono_field_set_value)(managed, field, &none);
}
} // namespace

// Returns silently when the behaviour has no managed instance, no common classes are active or the
// script has no method of that name; only an unsuitable signature is logged.
void InvokeAnimationEventOnBehaviour(AnimationEvent& event, MonoBehaviour& behaviour, AnimationState* state)
{
    MonoObject* instance = behaviour.GetInstance();
    const CommonManagedClasses* common = ActiveCommonManagedClasses();
    if (instance == nullptr || common == nullptr)
        return;
    const ManagedMethod* method = behaviour.FindMethod(event.functionName.c_str());
    if (method == nullptr)
        return;
    const EventArgument kind = ArgumentFor(method, *common);
    if (kind == EventArgument::kRefused)
    {
        // snprintf cuts a longer message at 1023 characters and still terminates it.
        char text[1024];
        std::snprintf(text, sizeof(text),
                      "Failed to call AnimationEvent %s of class %s.\nThe function must have either 0 or 1 parameters "
                      "and the parameter can only be: string, float, int, enum, Object and AnimationEvent.",
                      ManagedMethodName(method), behaviour.GetScriptClassName().c_str());
        ErrorStringObject(text, behaviour.GetInstanceID());
        return;
    }
    ManagedCall call(method);
    call.SetTarget(instance);
    call.SetContext(behaviour.GetInstanceID());
    MonoObject* managedEvent = nullptr;
    MonoClass* eventClass = common->Class(kCommon_AnimationEvent);
    // kNone reaches the default case and adds no argument; kRefused has already returned.
    switch (kind)
    {
    case EventArgument::kFloat:
        call.AddFloatArgument(event.floatParameter);
        break;
    case EventArgument::kInt:
        call.AddValueArgument(event.intParameter);
        break;
    case EventArgument::kString:
        call.AddStringArgument(event.data.c_str());
        break;
    case EventArgument::kEvent:
        // May be null when the object could not be created; the detach at the end is then skipped.
        managedEvent = NewEventOverRecord(eventClass, &event);
        call.AddObjectArgument(managedEvent);
        break;
    case EventArgument::kObject:
        call.AddObjectArgument(WrapperForObject(FindObjectByInstanceID(event.objectReferenceParameter.GetInstanceID())));
        break;
    default:
        break;
    }
    // Scripts cannot destroy objects immediately while the engine walks components for them.
    const bool wasDisabled = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    // Set before the call so the state is there while the method runs, and cleared afterwards so
    // the record keeps no pointer to it.
    event.stateSender = state;
    call.Invoke();
    // Restores the earlier value instead of plain false: if a script's call leads to another
    // delivery, the inner one must not re-enable destruction while the outer one is still running.
    SetDisableImmediateDestruction(wasDisabled);
    event.stateSender = nullptr;
    // Detaching has to wait until Invoke is done, because the method reads the record through this
    // object.
    if (managedEvent != nullptr)
        DetachEvent(eventClass, managedEvent, &event);
}

// The result says whether the target sits on an active game object, not whether a method ran: an
// object without scripts still gives true.
bool FireAnimationEvent(AnimationEvent& event, AnimationState* state, Morvo::Component& target)
{
    Morvo::GameObject* gameObject = target.GetGameObject();
    if (gameObject == nullptr || !gameObject->IsActive())
        return false;
    // The scripts are gathered first: a script may add components while it runs.
    std::vector<std::int32_t> behaviours;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (gameObject->GetComponentClassIDAtIndex(i) == ClassID::MonoBehaviour)
            behaviours.push_back(gameObject->GetComponentAtIndex(i)->GetInstanceID());
    // Ids are looked up again just before each call. If the first script causes the second to be
    // destroyed, the lookup yields null and the loop moves on. The cast holds because only
    // MonoBehaviour components were gathered.
    for (std::int32_t id : behaviours)
        if (auto* behaviour = static_cast<MonoBehaviour*>(FindObjectByInstanceID(id)))
            InvokeAnimationEventOnBehaviour(event, *behaviour, state);
    return true;
}

void InstallAnimationEventDelivery()
{
    SetAnimationEventDelivery(&FireAnimationEvent);
}

namespace
{
// Gives -1 when there is no size to report: the object is not a MonoBehaviour, has no managed
// instance or has no class. Otherwise the size is in bytes and includes the runtime's object
// header.
std::int32_t BehaviourInstanceSize(Object& scriptComponent)
{
    if (!scriptComponent.IsDerivedFromClass(ClassID::MonoBehaviour))
        return -1;
    auto& behaviour = static_cast<MonoBehaviour&>(scriptComponent);
    MonoClass* klass = behaviour.GetInstance() != nullptr ? behaviour.GetManagedClass() : nullptr;
    return klass != nullptr ? MONO(mono_class_instance_size)(klass) : -1;
}
} // namespace

// Covers event delivery as well, so a caller of this function need not call
// InstallAnimationEventDelivery.
void InstallLegacyAnimationScriptHooks()
{
    InstallAnimationEventDelivery();
    SetManagedInstanceSizeHook(&BehaviourInstanceSize);
}
