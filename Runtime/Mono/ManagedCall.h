#pragma once

#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdint>

// One prepared call into scripts: method, target, arguments and the exception it raised. Managed
// exceptions never cross into native code: they are kept here, logged unless the caller says not
// to, and the result is null. The argument block holds no GC handles: invoke before anything could
// collect the arguments.
class ManagedCall
{
public:
    static constexpr int kMaxArguments = 10;

    ManagedCall() = default;
    explicit ManagedCall(const ManagedMethod* method) : m_Method(method) {}
    ManagedCall(const char* assembly, const char* nameSpace, const char* className, const char* methodName);
    virtual ~ManagedCall() = default;

    void SetTarget(MonoObject* target) { m_Target = target; }
    void SetContext(std::int32_t instanceID) { m_Context = instanceID; }
    void SetLogExceptions(bool log) { m_LogExceptions = log; }
    MonoObject* GetException() const { return m_Exception; }
    const ManagedMethod* GetMethod() const { return m_Method; }

    void AddBoolArgument(bool value);
    void AddValueArgument(std::int32_t value);
    void AddFloatArgument(float value);
    void AddStringArgument(const char* text);
    void AddObjectArgument(MonoObject* value);
    void AddArrayArgument(MonoArray* value);
    int GetArgumentCount() const { return m_Count; }
    // Drops the arguments the method does not take.
    void FitArgumentsToMethod();

    virtual MonoObject* InvokeWithException(MonoObject** exception);
    virtual bool IsValid() const;
    MonoObject* Invoke();
    MonoObject* InvokeIfValid();
    bool InvokeAndReturnBool();

private:
    enum ArgumentKind : int
    {
        kArgumentBool = 0,
        kArgumentInt = 1,
        kArgumentFloat = 2,
        kArgumentString = 3,
        kArgumentObject = 4,
        kArgumentArray = 6,
    };
    void AddReference(void* value, ArgumentKind kind);
    bool BaseIsValid() const;

    const ManagedMethod* m_Method = nullptr;
    MonoObject* m_Target = nullptr;
    std::int32_t m_Context = 0;
    bool m_LogExceptions = true;
    MonoObject* m_Exception = nullptr;

    std::uint32_t m_Values[kMaxArguments] = {};
    void* m_Arguments[kMaxArguments] = {};
    ArgumentKind m_Kinds[kMaxArguments] = {};
    int m_Count = 0;
};

MonoObject* InvokeStaticChecked(MonoMethod* method, void** arguments, MonoObject** exception);
MonoObject* CallStaticMethodByName(const char* className, const char* methodName, void** arguments,
                                   MonoObject** exception);
MonoObject* CallStaticMethodByName(const char* className, const char* methodName, void** arguments);
