/*
 * Prepares and runs calls from native code into managed methods. A call object collects its target
 * and arguments in parallel arrays of pointers and kinds, can be checked against the method's
 * signature, and is then run through the script stack guard. A managed exception comes back
 * through an out parameter and leaves the result null, so a null result alone does not tell a
 * throw from a method that returned nothing. The free functions at the end take a ready argument
 * array for static methods and add the thread check.
 */
#include "Runtime/Mono/ManagedCall.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptStackGuard.h"
#include "Runtime/Mono/ScriptingHelpers.h"

#include <cstdio>
#include <cstring>

namespace
{
void ReportCallError(const char* message, std::int32_t context)
{
    ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeError, context);
}
} // namespace

ManagedCall::ManagedCall(const char* assembly, const char* nameSpace, const char* className, const char* methodName)
{
    // The lookup reports nothing when it fails. The method then stays null, and the error appears
    // once validity is checked.
    if (MonoManager* manager = FetchMonoManager())
        m_Method = manager->GetMethodCache().FindByName(assembly, nameSpace, className, methodName, 0);
}

void ManagedCall::AddReference(void* value, ArgumentKind kind)
{
    // The runtime takes a pointer to the data for a value type and the object pointer itself for a
    // reference type. Value arguments therefore point into m_Values of this same object, which
    // must stay in place until the call has run.
    m_Arguments[m_Count] = value;
    m_Kinds[m_Count] = kind;
    ++m_Count;
}

void ManagedCall::AddBoolArgument(bool value)
{
    // A managed bool is one byte; the slot is zeroed so the low byte alone carries it.
    m_Values[m_Count] = value ? 1u : 0u;
    AddReference(&m_Values[m_Count], kArgumentBool);
}

void ManagedCall::AddValueArgument(std::int32_t value)
{
    std::memcpy(&m_Values[m_Count], &value, sizeof(value));
    AddReference(&m_Values[m_Count], kArgumentInt);
}

void ManagedCall::AddFloatArgument(float value)
{
    std::memcpy(&m_Values[m_Count], &value, sizeof(value));
    AddReference(&m_Values[m_Count], kArgumentFloat);
}

void ManagedCall::AddStringArgument(const char* text)
{
    AddReference(ManagedStringFromCString(text), kArgumentString);
}

void ManagedCall::AddObjectArgument(MonoObject* value)
{
    AddReference(value, kArgumentObject);
}

void ManagedCall::AddArrayArgument(MonoArray* value)
{
    AddReference(value, kArgumentArray);
}

void ManagedCall::FitArgumentsToMethod()
{
    // Only surplus arguments at the end are dropped. With two added, a method taking one is called
    // with the first, while a method taking three keeps the count at two and fails IsValid.
    if (m_Method != nullptr && m_Method->parameterCount < m_Count)
        m_Count = m_Method->parameterCount;
}

bool ManagedCall::BaseIsValid() const
{
    char message[512];
    if (m_Method == nullptr)
    {
        ReportCallError("Failed to call function because it was null", m_Context);
        return false;
    }
    if (m_Method->isInstance && m_Target == nullptr)
    {
        std::snprintf(message, sizeof(message), "Failed to call instance function %s because the no object was provided",
                      ManagedMethodName(m_Method));
        ReportCallError(message, m_Context);
        return false;
    }
    if (!m_Method->isInstance && m_Target != nullptr)
    {
        std::snprintf(message, sizeof(message), "Failed to call static function %s because an object was provided",
                      ManagedMethodName(m_Method));
        ReportCallError(message, m_Context);
        return false;
    }
    return true;
}

bool ManagedCall::IsValid() const
{
    if (!BaseIsValid())
        return false;
    // A wrong argument count is refused without a log entry, unlike the failures in BaseIsValid.
    if (m_Method->parameterCount != m_Count)
        return false;
    MonoMethodSignature* signature = MONO(mono_method_signature)(m_Method->method);
    void* iterator = nullptr;
    for (int index = 0; index < m_Count; ++index)
    {
        // The iterator must advance for every argument, including the ones skipped below, or later
        // arguments would be compared with the wrong parameter.
        MonoType* parameter = MONO(mono_signature_get_params)(signature, &iterator);
        // Only non-null objects are compared by class; null fits here, and the other kinds pass
        // unchecked.
        if (m_Kinds[index] != kArgumentObject || m_Arguments[index] == nullptr || parameter == nullptr)
            continue;
        MonoClass* argumentClass = MONO(mono_object_get_class)(static_cast<MonoObject*>(m_Arguments[index]));
        MonoClass* parameterClass = MONO(mono_class_from_mono_type)(parameter);
        if (argumentClass != parameterClass && !MONO(mono_class_is_subclass_of)(argumentClass, parameterClass, 0))
            return false;
    }
    return true;
}

MonoObject* ManagedCall::InvokeWithException(MonoObject** exception)
{
    *exception = nullptr;
    // The method must not be null here. Invoke and InvokeAndReturnBool come straight to this
    // point, so their callers check validity first.
    MonoObject* result =
        InvokeWithScriptStackGuard(m_Method->method, m_Target, m_Count > 0 ? m_Arguments : nullptr, exception);
    if (*exception == nullptr)
        return result;
    m_Exception = *exception;
    if (m_LogExceptions)
        LogManagedException(*exception, m_Context, "");
    return nullptr;
}

MonoObject* ManagedCall::Invoke()
{
    MonoObject* exception = nullptr;
    return InvokeWithException(&exception);
}

MonoObject* ManagedCall::InvokeIfValid()
{
    // Null can mean an invalid call, a thrown exception or a method without a result; GetException
    // tells whether something was thrown.
    return IsValid() ? Invoke() : nullptr;
}

bool ManagedCall::InvokeAndReturnBool()
{
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeWithException(&exception);
    if (exception != nullptr || result == nullptr)
        return false;
    // The result is a boxed bool, and unboxing gives the address of its single byte. The method
    // must therefore return bool.
    return *static_cast<const std::uint8_t*>(MONO(mono_object_unbox)(result)) != 0;
}

MonoObject* InvokeStaticChecked(MonoMethod* method, void** arguments, MonoObject** exception)
{
    *exception = nullptr;
    // On a thread the runtime does not know, nothing runs and the exception stays null, so callers
    // cannot rely on the exception alone to detect failure.
    if (!IsCurrentThreadAttachedToManagedRuntime())
    {
        ReportLogEntry("Thread is not attached to scripting runtime", 0, __FILE__, __LINE__, 0x40001);
        return nullptr;
    }
    MonoObject* result = InvokeWithScriptStackGuard(method, nullptr, arguments, exception);
    if (*exception == nullptr)
        return result;
    LogManagedException(*exception, 0, "");
    return nullptr;
}

MonoObject* CallStaticMethodByName(const char* className, const char* methodName, void** arguments,
                                   MonoObject** exception)
{
    *exception = nullptr;
    MonoMethod* method = FindEngineMethod(className, methodName);
    if (method == nullptr)
    {
        char message[512];
        std::snprintf(message, sizeof(message), "Couldn't call method %s because the class %s or method couldn't be found.",
                      methodName, className);
        ErrorString(message);
        return nullptr;
    }
    return InvokeStaticChecked(method, arguments, exception);
}

MonoObject* CallStaticMethodByName(const char* className, const char* methodName, void** arguments)
{
    // The exception is dropped here, but InvokeStaticChecked has already logged it.
    MonoObject* exception = nullptr;
    return CallStaticMethodByName(className, methodName, arguments, &exception);
}
