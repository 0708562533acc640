#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// A method as native code calls it. The direct invoker is never set here: every call goes through
// the runtime's invoke.
struct ManagedMethod
{
    MonoMethod* method = nullptr;
    void* directInvoker = nullptr;
    bool isInstance = false;
    int parameterCount = 0;
};

// Lookup flags of the method cache.
enum ManagedMethodFlags : int
{
    kMethodInstanceOnly = 1,
    kMethodStaticOnly = 2,
    kMethodWithoutParameters = 4,
    kMethodNoBaseClasses = 8,
};

// Finds runtime classes for the class cache: (assembly, namespace, name) -> class.
typedef MonoClass* (*ManagedClassProvider)(const char* assembly, const char* nameSpace, const char* name);

// Classes by (assembly, full name), misses included, and by runtime class.
class ManagedClassCache
{
public:
    explicit ManagedClassCache(ManagedClassProvider provider) : m_Provider(provider) {}
    MonoClass* Find(const char* assembly, const char* nameSpace, const char* name);
    MonoClass* FromRuntimeClass(MonoClass* klass);
    void Clear();
    int ProviderCalls() const { return m_ProviderCalls; }

private:
    ManagedClassProvider m_Provider;
    std::map<std::pair<std::string, std::string>, MonoClass*> m_ByName;
    std::map<MonoClass*, MonoClass*> m_ByClass;
    int m_ProviderCalls = 0;
};

// Method records by class and name and by runtime method; records live until Clear. A miss is
// remembered for the flags it was looked up with only, so that a narrower lookup that found nothing
// never hides a method from a wider one.
class ManagedMethodCache
{
public:
    ManagedMethodCache() = default;
    ~ManagedMethodCache() { Clear(); }
    ManagedMethodCache(const ManagedMethodCache&) = delete;
    ManagedMethodCache& operator=(const ManagedMethodCache&) = delete;

    const ManagedMethod* Find(MonoClass* klass, const char* name, int flags);
    const ManagedMethod* FindByName(const char* assembly, const char* nameSpace, const char* className,
                                    const char* methodName, int flags);
    const ManagedMethod* RecordFor(MonoMethod* method);
    void CollectMethods(MonoClass* klass, std::vector<const ManagedMethod*>& result, int flags);
    void Clear();

private:
    struct NamedMethods
    {
        std::vector<const ManagedMethod*> records;
        std::vector<int> missedFlags;
    };
    const ManagedMethod* FindInClass(MonoClass* klass, const char* name, int flags);
    std::map<MonoClass*, std::map<std::string, NamedMethods>> m_ByClass;
    std::map<MonoMethod*, ManagedMethod*> m_ByMethod;
};

bool ManagedMethodPassesFlags(const ManagedMethod& method, int flags);

// The common classes and methods of the engine and core libraries, one slot each.
enum CommonManagedSlot : int
{
#define MANAGED_COMMON(slot, kind, nameSpace, className, methodName) kCommon_##slot,
#include "Runtime/Mono/CommonManagedClasses.inc"
#undef MANAGED_COMMON
    kCommonManagedSlotCount
};

struct CommonManagedClasses
{
    // Classes hold MonoClass*, methods hold const ManagedMethod*.
    const void* slots[kCommonManagedSlotCount];

    MonoClass* Class(CommonManagedSlot slot) const { return static_cast<MonoClass*>(const_cast<void*>(slots[slot])); }
    const ManagedMethod* Method(CommonManagedSlot slot) const { return static_cast<const ManagedMethod*>(slots[slot]); }
};

// Lookups with an error when nothing is found.
MonoClass* GetManagedClass(const char* name, const char* assembly, const char* nameSpace);
const ManagedMethod* GetManagedMethod(const char* methodName, const char* nameSpace, const char* className,
                                      const char* assembly);
// The class of a System.Type object.
MonoClass* ManagedClassFromType(MonoReflectionType* type);
// The engine class ID of a managed class by its name walk: script classes give 114.
int ClassIDOfManagedClass(MonoClass* klass);

// Small queries.
const char* ManagedMethodName(const ManagedMethod* method);
int ManagedMethodParameterCount(const ManagedMethod* method);
MonoClass* ManagedMethodReturnClass(const ManagedMethod* method);
const ManagedMethod* ManagedVirtualOverride(MonoObject* target, const ManagedMethod* method);
bool ManagedMethodHasAttribute(const ManagedMethod* method, MonoClass* attribute);
bool ManagedClassIsEnum(MonoClass* klass);
