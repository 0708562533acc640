// The engine-facing side of script components: message forwarding by parameter kind, calls by
// name with one converted argument, the message-interest mask, the script-component seam of the
// scene objects and the class's initialisation.
#include "Runtime/Mono/MonoBehaviour.h"

#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Null until SetScriptCoroutineStarter is called; until then an enumerator returned by a script
// method is not started.
ScriptCoroutineStarter g_CoroutineStarter = nullptr;

// The runtime's type codes of the parameter kinds that InvokeMethod distinguishes.
enum ManagedTypeCode : int
{
    // The values matter as a range as well: InvokeMethod treats every code from kTypeBoolean to
    // kTypeDouble (0x02 to 0x0d) as a primitive, including codes not listed here, such as 0x05.
    kTypeBoolean = 0x02,
    kTypeDouble = 0x0d,
    kTypeI4 = 0x08,
    kTypeR4 = 0x0c,
    kTypeString = 0x0e,
    kTypeValueType = 0x11,
    kTypeClass = 0x12,
    kTypeObject = 0x1c,
};

// Gives the code of an argument's class, to be compared with the code of the parameter's type.
int TypeCodeOfClass(MonoClass* klass)
{
    return MONO(mono_type_get_type)(MONO(mono_class_get_type)(klass));
}

// The method must have a parameter; the callers check parameterCount first. A null iterator makes
// the runtime start at the first one.
MonoType* FirstParameterType(const ManagedMethod* method)
{
    void* iterator = nullptr;
    return MONO(mono_signature_get_params)(MONO(mono_method_signature)(method->method), &iterator);
}

// Reads a boxed int, float or double as a double; false for other kinds.
bool ReadNumber(MonoObject* boxed, int code, double& value)
{
    void* data = MONO(mono_object_unbox)(boxed);
    if (code == kTypeI4)
        value = *static_cast<std::int32_t*>(data);
    else if (code == kTypeR4)
        value = *static_cast<float*>(data);
    else if (code == kTypeDouble)
        value = *static_cast<double*>(data);
    else
        return false;
    return true;
}

// Only these three kinds are converted into each other. A bool passed to an int parameter, for
// instance, is not converted and goes to the managed helper.
bool IsNumberCode(int code)
{
    return code == kTypeI4 || code == kTypeR4 || code == kTypeDouble;
}

// The fallback of InvokeMethod for an argument that does not fit directly: a static managed helper
// gets the target, the method's name and the unconverted argument. If the helper is not available
// the result is null and no exception is set.
MonoObject* InvokeMemberThroughSetup(MonoObject* instance, const ManagedMethod* method, MonoObject* argument,
                                     MonoObject** exception)
{
    MonoManager* manager = FetchMonoManager();
    const ManagedMethod* invokeMember =
        manager != nullptr ? manager->GetCommonClasses().Method(kCommon_SetupCoroutine_InvokeMember) : nullptr;
    if (invokeMember == nullptr)
        return nullptr;
    void* arguments[3] = {instance, ManagedStringFromCString(ManagedMethodName(method)), argument};
    return InvokeManagedMethod(invokeMember->method, nullptr, arguments, exception);
}

// Turns one engine message into a script call: the ID picks the method, data.type decides how the
// payload becomes an argument, and a non-null result goes to the coroutine starter. Nothing
// happens if there is no instance or the script does not implement the message.
void ForwardMessage(Object* receiver, int messageID, MessageData& data)
{
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(receiver);
    MonoObject* instance = behaviour.GetInstance();
    // The method table holds the fixed script methods first and the registered messages after
    // them, so message 3 sits at kScriptFixedMessageCount + 3.
    const ManagedMethod* method = behaviour.GetMethod(kScriptFixedMessageCount + messageID);
    if (instance == nullptr || method == nullptr)
        return;
    const MessageRecord& message = GetMessageHandler().GetMessage(messageID);
    // Being disabled only blocks messages that carry this option; the others still reach a
    // disabled script.
    if (!behaviour.GetEnabled() && (message.options & MessageIdentifier::kReceiverHint) != 0)
        return;
    ManagedCall call(method);
    call.SetTarget(instance);
    call.SetContext(behaviour.GetInstanceID());
    switch (data.type)
    {
    case kMessageParameterNone: break;
    case kMessageParameterInt: call.AddValueArgument(data.GetInt()); break;
    case kMessageParameterBool: call.AddBoolArgument(data.GetBool()); break;
    case kMessageParameterFloat: call.AddFloatArgument(data.GetFloat()); break;
    case kMessageParameterControllerHit:
    {
        MonoObject* argument = static_cast<MonoObject*>(data.GetPointer());
        // The payload is already a managed object, so its class must be checked against the
        // parameter before the call. A method without parameters or a null payload has nothing to
        // compare.
        if (method->parameterCount > 0 && argument != nullptr)
        {
            MonoClass* parameter = MONO(mono_class_from_mono_type)(FirstParameterType(method));
            MonoClass* argumentClass = MONO(mono_object_get_class)(argument);
            // The 0 leaves interfaces out of the test: the argument must be of the parameter's
            // class or derive from it.
            if (argumentClass != parameter && !MONO(mono_class_is_subclass_of)(argumentClass, parameter, 0))
            {
                char text[1024];
                std::snprintf(text, sizeof(text), "%s couldn't be called because the expected parameter %s doesn't match %s.",
                              ManagedMethodName(method), MONO(mono_class_get_name)(parameter),
                              MONO(mono_class_get_name)(argumentClass));
                ErrorStringObject(text, behaviour.GetInstanceID());
                return;
            }
        }
        call.AddObjectArgument(argument);
        break;
    }
    case kMessageParameterCollision:
    {
        // The physics module makes the managed collision; without it the message cannot be delivered.
        PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
        const CollisionRecord* record = static_cast<const CollisionRecord*>(data.GetPointer());
        // Returning here drops the message altogether; the script is not called with a null
        // collision.
        if (physics == nullptr || record == nullptr)
            return;
        call.AddObjectArgument(static_cast<MonoObject*>(physics->ConvertCollisionToManaged(*record)));
        break;
    }
    case kMessageParameterCollision2D:
    {
        // The 2D physics module makes the managed Collision2D; without it the message cannot be
        // delivered.
        Physics2DModuleInterface* physics2D = Physics2DModuleInterface::Get();
        const Collision2DRecord* record = static_cast<const Collision2DRecord*>(data.GetPointer());
        if (physics2D == nullptr || record == nullptr)
            return;
        call.AddObjectArgument(static_cast<MonoObject*>(physics2D->ConvertCollision2DToManaged(*record)));
        break;
    }
    // Any kind without a case of its own must carry a pointer to a native Object, because it is
    // cast to one and passed as its managed wrapper. A new kind with another payload needs its own
    // case.
    default: call.AddObjectArgument(WrapperForObject(static_cast<Object*>(data.GetPointer()))); break;
    }
    // The switch adds the argument mostly without asking whether the method takes one, so this has
    // to come after it and before the invoke.
    call.FitArgumentsToMethod();
    MonoObject* exception = nullptr;
    MonoObject* result = call.InvokeWithException(&exception);
    // The script may have destroyed the behaviour during the call, so the held instance is checked
    // before the reference is passed on.
    if (exception == nullptr && result != nullptr && g_CoroutineStarter != nullptr &&
        MonoBehaviour::IsInstanceAlive(instance))
        g_CoroutineStarter(behaviour, result, method);
}

// Tests the same instance and table slot as ForwardMessage but not the enabled state, so a
// disabled script that implements the message still answers true.
bool CanHandleMessage(Object* receiver, int messageID, MessageData&)
{
    MonoBehaviour& behaviour = *static_cast<MonoBehaviour*>(receiver);
    return behaviour.GetInstance() != nullptr && behaviour.GetMethod(kScriptFixedMessageCount + messageID) != nullptr;
}

// The seam of the scene objects' component rules.
MonoBehaviour* AsBehaviour(Component* component)
{
    return component != nullptr && component->IsDerivedFromClass(ClassID::MonoBehaviour) ? static_cast<MonoBehaviour*>(component)
                                                                                         : nullptr;
}

// Null for anything that is not a script asset, and otherwise whatever class the script reports.
void* HookScriptClass(Object* asset)
{
    return asset != nullptr && asset->IsDerivedFromClass(ClassID::MonoScript) ? static_cast<MonoScript*>(asset)->GetClass()
                                                                                : nullptr;
}

// A component whose managed instance was not made answers null, even if its script reference is
// set.
void* HookInstanceClass(Component* component)
{
    MonoBehaviour* behaviour = AsBehaviour(component);
    return behaviour != nullptr && behaviour->GetInstance() != nullptr ? behaviour->GetManagedClass() : nullptr;
}

// A class counts as a subclass of itself. Null on either side gives false.
bool HookIsSubclassOf(void* klass, void* parent)
{
    return klass != nullptr && parent != nullptr &&
           (klass == parent || ManagedClassIsSubclassOf(static_cast<MonoClass*>(klass), static_cast<MonoClass*>(parent)));
}

void* HookClassForClassID(int classID)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->ClassForClassID(classID) : nullptr;
}

// Classes cross this seam as untyped pointers. This one goes to the runtime unchecked, so it must
// be a real class.
const char* HookClassName(void* klass)
{
    return MONO(mono_class_get_name)(static_cast<MonoClass*>(klass));
}

const char* HookClassNamespace(void* klass)
{
    return MONO(mono_class_get_namespace)(static_cast<MonoClass*>(klass));
}

// Calls a static managed helper with the class's type object. An exception is neither logged nor
// reported, so the callers only see the returned object, and null when the helper is not
// available.
MonoObject* CallAttributeHelper(CommonManagedSlot slot, void* klass)
{
    MonoManager* manager = FetchMonoManager();
    const ManagedMethod* method = manager != nullptr ? manager->GetCommonClasses().Method(slot) : nullptr;
    if (method == nullptr)
        return nullptr;
    void* arguments[1] = {ManagedTypeObject(static_cast<MonoClass*>(klass))};
    MonoObject* exception = nullptr;
    return InvokeManagedMethod(method->method, nullptr, arguments, &exception);
}

// Appends the classes in array order after whatever result already holds; without an array it
// leaves result as it is.
void HookRequiredComponents(void* klass, dynamic_array<void*>& result)
{
    MonoArray* types = reinterpret_cast<MonoArray*>(CallAttributeHelper(kCommon_AttributeHelperEngine_GetRequiredComponents, klass));
    if (types == nullptr)
        return;
    for (std::uint32_t index = 0; index < ManagedArrayLength(types); ++index)
        result.push_back(ManagedClassFromType(reinterpret_cast<MonoReflectionType*>(ManagedArrayGetReference(types, index))));
}

// Null means that no such type was reported, which includes the case where the helper could not be
// called.
void* HookDisallowingMultipleInclusion(void* klass)
{
    MonoObject* type = CallAttributeHelper(kCommon_AttributeHelperEngine_GetParentTypeDisallowingMultipleInclusion, klass);
    return type != nullptr ? ManagedClassFromType(reinterpret_cast<MonoReflectionType*>(type)) : nullptr;
}

Object* HookFindScriptForClass(void* klass)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->FindScriptForClass(static_cast<MonoClass*>(klass)) : nullptr;
}

Object* HookFindScriptByClassName(const char* name)
{
    MonoManager* manager = FetchMonoManager();
    return manager != nullptr ? manager->FindScriptByClassName(name) : nullptr;
}

// Casts without a check, unlike HookScriptClass, so the asset must be a non-null MonoScript.
int HookScriptStatus(Object* asset)
{
    return static_cast<MonoScript*>(asset)->GetScriptType();
}

bool HookIsEditorScript(Object* asset)
{
    return static_cast<MonoScript*>(asset)->IsEditorScript();
}

// The asset takes precedence, and klass is only used when there is none. The null passed on means
// that no existing managed instance is supplied.
void HookSetScript(Component* component, Object* asset, void* klass)
{
    MonoBehaviour* behaviour = AsBehaviour(component);
    if (behaviour == nullptr)
        return;
    if (asset != nullptr)
        behaviour->SetScript(asset->GetInstanceID(), nullptr);
    else
        behaviour->SetClassAndCreateInstance(static_cast<MonoClass*>(klass), nullptr);
}

Object* HookCreateScriptForClass(void* klass)
{
    return MonoScript::CreateForClass(static_cast<MonoClass*>(klass));
}

// Filled by position: the order must match the fields of ScriptComponentHooks, where entries of
// the same signature could be swapped unnoticed.
const Morvo::ScriptComponentHooks kScriptComponentHooks = {
    &HookScriptClass,        &HookInstanceClass,      &HookIsSubclassOf,      &HookClassForClassID,
    &HookClassName,          &HookClassNamespace,     &HookRequiredComponents, &HookDisallowingMultipleInclusion,
    &HookFindScriptForClass, &HookFindScriptByClassName, &HookScriptStatus,   &HookIsEditorScript,
    &HookSetScript,          &HookCreateScriptForClass};
// The seam of destruction, unloading and cloning.
bool LifecycleIsAlreadyDestroyed(Component* component)
{
    MonoBehaviour* behaviour = AsBehaviour(component);
    // Components that are not scripts, and null, answer false.
    return behaviour != nullptr && behaviour->IsDestroying();
}

// This and the following lifecycle functions cast outright, so they may only be given script
// behaviours.
bool LifecycleNotifyUnload(Object* object)
{
    return static_cast<MonoBehaviour*>(object)->CallOnDisableForAsset();
}

void* LifecycleManagedInstance(Object* object)
{
    return static_cast<MonoBehaviour*>(object)->GetInstance();
}

std::int32_t LifecycleScriptReference(Object* object)
{
    return static_cast<MonoBehaviour*>(object)->GetScriptInstanceID();
}

// The clone is the receiver and takes over the script of the source; swapping the two would change
// the original.
void LifecycleCopyScriptBinding(Object* clone, Object* source)
{
    static_cast<MonoBehaviour*>(clone)->CopyScriptFrom(*static_cast<MonoBehaviour*>(source));
}

// Also filled by position. The enumerator collector comes from the coroutine code and needs no
// adapter here.
const ScriptLifecycleHooks kScriptLifecycleHooks = {&LifecycleIsAlreadyDestroyed, &LifecycleNotifyUnload,
                                                    &LifecycleManagedInstance,    &CollectCoroutineEnumerators,
                                                    &LifecycleScriptReference,    &LifecycleCopyScriptBinding};
} // namespace

bool IsMonoBehaviourAnimatedProperty(const char* propertyName)
{
    return propertyName != nullptr && std::strcmp(propertyName, "m_Enabled") == 0;
}

float GetMonoBehaviourAnimatedValue(const MonoBehaviour& behaviour)
{
    return behaviour.GetEnabled() ? 1.0f : 0.0f;
}

// An interpolated curve from 0 to 1 switches the script on almost at once: 0.0005 still disables,
// while 0.002 enables. Negative values count by their distance from 0, so -1 enables too.
void SetMonoBehaviourAnimatedValue(MonoBehaviour& behaviour, float value)
{
    behaviour.SetEnabled(value > 0.001f || value < -0.001f);
}

namespace
{
// Animator curves on a script's "m_Enabled" (binding type kBehaviourEnabled) switch the behaviour.
class BehaviourEnabledBinding final : public CustomBindingHandler
{
public:
    // A target that is not a script reads as 0, the same value as a disabled one.
    float GetFloatValue(const AnimationBoundCurve& bound) override
    {
        const MonoBehaviour* behaviour = dynamic_cast<const MonoBehaviour*>(bound.targetObject);
        return behaviour != nullptr ? GetMonoBehaviourAnimatedValue(*behaviour) : 0.0f;
    }
    void SetFloatValue(const AnimationBoundCurve& bound, float value) override
    {
        if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(bound.targetObject))
            SetMonoBehaviourAnimatedValue(*behaviour, value);
    }
    // Object-reference curves are refused in GenerateBinding, so these two have nothing to store
    // or report.
    void SetPPtrValue(const AnimationBoundCurve&, std::int32_t) override {}
    std::int32_t GetPPtrValue(const AnimationBoundCurve&) override { return 0; }
    bool GenerateBinding(const char* attributePath, bool objectReferenceCurve, std::uint32_t& attribute) override
    {
        if (objectReferenceCurve || !IsMonoBehaviourAnimatedProperty(attributePath))
            return false;
        // There is only one property, so the attribute need not tell several apart. When the
        // binding is refused the caller's value is left unchanged.
        attribute = 0;
        return true;
    }
    // Answers 0 when the target is not a script, and otherwise marks the value as a bool.
    int BindValue(AnimationBoundCurve& bound) override
    {
        return dynamic_cast<MonoBehaviour*>(bound.targetObject) != nullptr ? kBoundBoolValue : 0;
    }
};
} // namespace

void SetScriptCoroutineStarter(ScriptCoroutineStarter starter)
{
    // Null is allowed and turns starting off, as both places that use the starter test it.
    g_CoroutineStarter = starter;
}

// Connects the class to the message handler, the scene objects, the coroutines, the GUI and the
// animation bindings. The two hook tables are passed by address and have static storage.
void InitializeMonoBehaviourClass()
{
    RegisterAllMessagesCallback(ClassID::MonoBehaviour, &ForwardMessage, &CanHandleMessage);
    // Field names that older data stores under their former names.
    RegisterRenamedField("GUISkin", "customStyles", "m_CustomStyles");
    RegisterRenamedField("MonoBehaviour", "m_EditorClassIdentifier", "m_ScriptingClassIdentifier");
    Morvo::SetScriptComponentHooks(&kScriptComponentHooks);
    SetScriptLifecycleHooks(&kScriptLifecycleHooks);
    InitializeCoroutines();
    InstallScriptBehaviourCalls();
    InstallIMGUIScriptHooks();
    // Lives as long as the process: the registry does not own its handlers.
    static BehaviourEnabledBinding enabledBinding;
    GetAnimationBindingRegistry().Register(ClassID::MonoBehaviour, kBehaviourEnabled, &enabledBinding);
}

// Tells the engine which costly messages this script implements, as a bit mask built from its
// method table. Without a managed instance the mask is 0.
std::uint32_t MonoBehaviour::ReportMessageInterest()
{
    if (GetInstance() == nullptr)
        return 0;
    auto has = [this](const MessageIdentifier& message) {
        // The ID is tested first because a negative one would land among the fixed methods: -1
        // would read slot kScriptFixedMessageCount - 1.
        return message.GetMessageID() >= 0 && GetMethod(kScriptFixedMessageCount + message.GetMessageID()) != nullptr;
    };
    std::uint32_t mask = 0;
    if (has(kOnCollisionStay))
        mask |= Morvo::kInterestCollisionStay;
    // Enter and exit share one bit while stay has its own, so a script with only OnCollisionExit
    // sets just the enter-exit bit. The 2D messages below share a single bit for all three.
    if (has(kOnCollisionEnter) || has(kOnCollisionExit))
        mask |= Morvo::kInterestCollisionEnterExit;
    if (has(kOnWillRenderObject))
        mask |= Morvo::kInterestWillRenderObject;
    if (has(kOnAnimatorMove))
        mask |= Morvo::kInterestAnimatorMove;
    if (has(kOnAnimatorIK))
        mask |= Morvo::kInterestAnimatorIK;
    if (has(kOnCollisionEnter2D) || has(kOnCollisionExit2D) || has(kOnCollisionStay2D))
        mask |= Morvo::kInterestCollision2D;
    return mask;
}

// Answers null without an instance, even when the class has such a method, so callers need no
// instance check of their own.
const ManagedMethod* MonoBehaviour::FindMethod(const char* name) const
{
    if (GetInstance() == nullptr || m_Cache == nullptr)
        return nullptr;
    return m_Cache->FindMethodByName(name);
}

// Finds only methods without parameters. True means that the method was found and called; whether
// the call succeeded is not reported, as the result of CallMethod is dropped.
bool MonoBehaviour::CallMethodByName(const char* name)
{
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = GetManagedClass();
    if (manager == nullptr || klass == nullptr || GetInstance() == nullptr)
        return false;
    const ManagedMethod* method = manager->GetMethodCache().Find(klass, name, kMethodWithoutParameters);
    if (method == nullptr)
        return false;
    CallMethod(method);
    return true;
}

// Tries to pass the argument directly, converting between int, float and double where needed, and
// leaves every other mismatch to the managed helper. Exceptions go back to the caller unlogged.
MonoObject* MonoBehaviour::InvokeMethod(const ManagedMethod* method, MonoObject* argument, MonoObject** exception)
{
    *exception = nullptr;
    MonoObject* instance = GetInstance();
    // An argument given to a method without parameters is silently ignored.
    if (method->parameterCount == 0)
        return InvokeManagedMethod(method->method, instance, nullptr, exception);
    // A null argument counts as no argument, so a method with one parameter is not called with
    // null but reported as an error.
    if (method->parameterCount >= 2 || argument == nullptr)
    {
        char text[1024];
        const int length = std::snprintf(text, sizeof(text), "Failed to call function %s of class %s\n",
                                         ManagedMethodName(method), GetScriptClassName().c_str());
        std::snprintf(text + length, sizeof(text) - length,
                      argument != nullptr ? "Calling function %s with 1 parameter but the function requires %d."
                                          : "Calling function %s with no parameters but the function requires %d.",
                      ManagedMethodName(method), method->parameterCount);
        ErrorStringObject(text, GetInstanceID());
        return nullptr;
    }
    MonoType* parameterType = FirstParameterType(method);
    const int parameterCode = MONO(mono_type_get_type)(parameterType);
    MonoClass* parameterClass = MONO(mono_class_from_mono_type)(parameterType);
    MonoClass* argumentClass = MONO(mono_object_get_class)(argument);
    const int argumentCode = TypeCodeOfClass(argumentClass);
    // Storage for a converted number. The runtime gets a pointer to it, so it must stay in scope
    // until the invoke.
    union
    {
        std::int32_t i;
        float f;
        double d;
    } converted;
    // Still null after the branches below means that the argument does not fit directly.
    void* passed = nullptr;
    // The runtime takes value types as a pointer to their raw data and reference types as the
    // object itself, which is why some branches unbox and others do not.
    if (parameterCode >= kTypeBoolean && parameterCode <= kTypeDouble)
    {
        double number = 0.0;
        if (argumentCode == parameterCode)
            passed = MONO(mono_object_unbox)(argument);
        else if (IsNumberCode(parameterCode) && IsNumberCode(argumentCode) && ReadNumber(argument, argumentCode, number))
        {
            // Conversion to int cuts off the fraction toward zero: a boxed float 2.9 passed to an
            // int parameter arrives as 2, and -2.9 as -2.
            if (parameterCode == kTypeI4)
                converted.i = static_cast<std::int32_t>(std::trunc(number));
            else if (parameterCode == kTypeR4)
                converted.f = static_cast<float>(number);
            else
                converted.d = number;
            passed = &converted;
        }
    }
    else if (parameterCode == kTypeValueType)
    {
        // Structs must match exactly; a different value type goes to the helper.
        if (argumentClass == parameterClass)
            passed = MONO(mono_object_unbox)(argument);
    }
    else if (parameterCode == kTypeClass)
    {
        // Interfaces are left out of the test, so an argument that merely implements an interface
        // parameter takes the helper route.
        if (argumentClass == parameterClass || MONO(mono_class_is_subclass_of)(argumentClass, parameterClass, 0))
            passed = argument;
    }
    else if (parameterCode == kTypeString)
    {
        if (argumentClass == MONO(mono_get_string_class)())
            passed = argument;
    }
    else if (parameterCode == kTypeObject)
    {
        // Any object fits a parameter of type object, and a boxed number stays boxed.
        passed = argument;
    }
    if (passed != nullptr)
    {
        void* arguments[1] = {passed};
        return InvokeManagedMethod(method->method, instance, arguments, exception);
    }
    return InvokeMemberThroughSetup(instance, method, argument, exception);
}

// Unlike InvokeMethod it logs the exception itself and returns null. A null result can therefore
// also mean that the method returned nothing.
MonoObject* MonoBehaviour::CallMethodOrCoroutine(const ManagedMethod* method, MonoObject* argument)
{
    // Kept for use after the call, which may destroy this behaviour.
    MonoObject* instance = GetInstance();
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeMethod(method, argument, &exception);
    if (exception != nullptr)
    {
        LogManagedException(exception, ManagedObjectToInstanceID(instance), "");
        return nullptr;
    }
    // The alive check guards the use of *this. The result is returned to the caller even if the
    // starter has taken it.
    if (result != nullptr && g_CoroutineStarter != nullptr && IsInstanceAlive(instance))
        g_CoroutineStarter(*this, result, method);
    return result;
}
