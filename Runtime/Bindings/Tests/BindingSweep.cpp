/*
 * Calls internal-call declarations from C# and answers what happened, by handing each method to
 * the SweepCalls class of the check assembly as a reflection object. The functions here mostly
 * pack arguments and turn the script's text into a string or a bool. References go into the
 * argument array as they are and values by address, and the count passed along must match the
 * script method's parameters. Calls that need a vanished object share one instance ID, made on
 * first use.
 */
#include "Runtime/Bindings/Tests/BindingSweep.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

namespace
{
// This runs before RunCheckWith gets a chance to start the runtime, so the runtime must already be
// up; holding a MonoMethod implies that.
MonoObject* MethodObject(MonoMethod* method)
{
    return reinterpret_cast<MonoObject*>(MONO(mono_method_get_object)(MONO(mono_domain_get)(), method, nullptr));
}

std::int32_t DestroyedInstanceID()
{
    // The object is created and destroyed once, on the first call, and later calls reuse its ID.
    static const std::int32_t instanceID = [] {
        Morvo::GameObject* doomed = Morvo::GameObject::CreateWithComponents("Doomed", "Transform", nullptr);
        const std::int32_t id = doomed->GetInstanceID();
        DestroyObjectImmediate(doomed);
        return id;
    }();
    return instanceID;
}
} // namespace

std::string CallRowFromScript(MonoMethod* method, MonoObject* self, MonoString* text)
{
    void* arguments[] = {MethodObject(method), self, text};
    return RunCheckWith("SweepCalls", "Call", arguments, 3);
}

bool RowTakesString(MonoMethod* method)
{
    void* arguments[] = {MethodObject(method)};
    // Only the exact text "True" counts, so an exception or a missing check method also reads as
    // false.
    return RunCheckWith("SweepCalls", "TakesString", arguments, 1) == "True";
}

bool RowHasSelf(MonoMethod* method)
{
    void* arguments[] = {MethodObject(method)};
    return RunCheckWith("SweepCalls", "HasSelf", arguments, 1) == "True";
}

bool RowHasLiveSelf(MonoMethod* method)
{
    void* arguments[] = {MethodObject(method)};
    return RunCheckWith("SweepCalls", "HasLiveSelf", arguments, 1) == "True";
}

std::string CallRowOnLiveSelf(MonoMethod* method, MonoString* text)
{
    void* arguments[] = {MethodObject(method), text};
    return RunCheckWith("SweepCalls", "CallOnLiveSelf", arguments, 2);
}

bool RowReturnsReferences(MonoMethod* method)
{
    void* arguments[] = {MethodObject(method)};
    return RunCheckWith("SweepCalls", "ReturnsReferences", arguments, 1) == "True";
}

std::string StressRow(MonoMethod* method, int rounds)
{
    // The address of the by-value parameter is passed; it stays valid because the call finishes
    // before this function returns.
    void* arguments[] = {MethodObject(method), &rounds};
    return RunCheckWith("SweepCalls", "Stress", arguments, 2);
}

bool RowTakesObjectArguments(MonoMethod* method)
{
    void* arguments[] = {MethodObject(method)};
    return RunCheckWith("SweepCalls", "TakesObjectArguments", arguments, 1) == "True";
}

std::string CallRowWithGoneObjectArguments(MonoMethod* method, bool destroyed)
{
    // An ID of 0 asks the script for null arguments instead of wrappers of the destroyed object.
    std::int32_t instanceID = destroyed ? DestroyedInstanceID() : 0;
    void* arguments[] = {MethodObject(method), &instanceID};
    return RunCheckWith("SweepCalls", "CallWithGoneObjectArguments", arguments, 2);
}

bool DeclaredOnEngineObject(MonoMethod* method)
{
    MonoClass* declaring = MONO(mono_method_get_class)(method);
    MonoClass* engineObject = EngineAssemblyClass("Object");
    // The comparison covers Object itself; the final 0 leaves interfaces out of the subclass test.
    return declaring == engineObject || MONO(mono_class_is_subclass_of)(declaring, engineObject, 0);
}

MonoObject* DestroyedSelfFor(MonoMethod* method)
{
    // Allocation runs no constructor and leaves the fields zeroed, which is what gives handle
    // objects their null pointer and engine objects their empty cached pointer.
    MonoObject* self = MONO(mono_object_new)(MONO(mono_domain_get)(), MONO(mono_method_get_class)(method));
    // The ID is written at the offset of the engine object's layout, so classes that do not derive
    // from Object must skip this or another field would be overwritten.
    if (self != nullptr && DeclaredOnEngineObject(method))
        *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(self) + g_ManagedLayout.instanceIDOffset) =
            DestroyedInstanceID();
    return self;
}
