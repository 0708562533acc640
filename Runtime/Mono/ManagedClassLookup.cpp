/*
 * Finds managed classes and methods for native code and remembers the answers, so that repeated
 * lookups by name avoid searching the runtime again. A lookup by name goes through the manager's
 * class cache to a runtime class, then through the method cache, which searches that class and its
 * parents. Method records are shared: one record per runtime method, owned by the method cache and
 * borrowed by everyone else. The free functions use the manager's caches and answer null or -1
 * when there is no manager, except where the runtime alone can answer.
 */
#include "Runtime/Mono/ManagedClassLookup.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <cstdio>
#include <cstring>

namespace
{
// A null and an empty namespace both give the bare name, so they share one cache key.
// "MorvoEngine" and "Object" give "MorvoEngine.Object".
std::string FullClassName(const char* nameSpace, const char* name)
{
    if (nameSpace == nullptr || nameSpace[0] == '\0')
        return std::string(name);
    return std::string(nameSpace) + "." + name;
}


// A method record of a runtime method; null when its signature cannot be read (the loader's error
// is logged as a managed exception).
ManagedMethod* MakeMethodRecord(MonoMethod* method)
{
    // The signature supplies both the instance flag and the parameter count, so no record can be
    // built without it. The caller takes ownership of the new record.
    MonoMethodSignature* signature = MONO(mono_method_signature)(method);
    if (signature == nullptr)
    {
        MonoException* error = MONO(mono_loader_error_prepare_exception)(MONO(mono_loader_get_last_error)());
        if (error != nullptr)
            LogManagedException(reinterpret_cast<MonoObject*>(error), 0, "");
        return nullptr;
    }
    ManagedMethod* record = new ManagedMethod();
    record->method = method;
    record->isInstance = MONO(mono_signature_is_instance)(signature) != 0;
    record->parameterCount = static_cast<int>(MONO(mono_signature_get_param_count)(signature));
    return record;
}
} // namespace

MonoClass* ManagedClassCache::Find(const char* assembly, const char* nameSpace, const char* name)
{
    // A null assembly shares its key with an empty one, while the provider still receives the
    // original pointer.
    std::pair<std::string, std::string> key(assembly != nullptr ? assembly : "", FullClassName(nameSpace, name));
    auto found = m_ByName.find(key);
    if (found != m_ByName.end())
        return found->second;
    ++m_ProviderCalls;
    MonoClass* klass = m_Provider != nullptr ? m_Provider(assembly, nameSpace, name) : nullptr;
    // A null class is stored as well, so the provider is asked once per key. A class that becomes
    // available after a miss is not found until Clear.
    m_ByName.emplace(std::move(key), klass);
    if (klass != nullptr)
        m_ByClass.emplace(klass, klass);
    return klass;
}

// Maps a class to itself: the answer is the pointer passed in, and the call merely registers it.
MonoClass* ManagedClassCache::FromRuntimeClass(MonoClass* klass)
{
    if (klass == nullptr)
        return nullptr;
    auto found = m_ByClass.find(klass);
    if (found != m_ByClass.end())
        return found->second;
    m_ByClass.emplace(klass, klass);
    return klass;
}

void ManagedClassCache::Clear()
{
    // The classes belong to the runtime, so only the entries go. The count of provider calls
    // carries on.
    m_ByName.clear();
    m_ByClass.clear();
}

// Flags combine, and each one set must hold: 2 | 4 = 6 accepts only static methods without
// parameters, and 0 accepts everything. kMethodNoBaseClasses has no effect here because it steers
// the class walk, which the callers handle.
bool ManagedMethodPassesFlags(const ManagedMethod& method, int flags)
{
    if ((flags & kMethodStaticOnly) && method.isInstance)
        return false;
    if ((flags & kMethodInstanceOnly) && !method.isInstance)
        return false;
    if ((flags & kMethodWithoutParameters) && method.parameterCount != 0)
        return false;
    return true;
}

const ManagedMethod* ManagedMethodCache::RecordFor(MonoMethod* method)
{
    if (method == nullptr)
        return nullptr;
    // Sharing one record per method means a base method reached through several derived classes
    // has the same record in each. A method whose signature cannot be read is not remembered and
    // is tried again next time.
    auto found = m_ByMethod.find(method);
    if (found != m_ByMethod.end())
        return found->second;
    ManagedMethod* record = MakeMethodRecord(method);
    if (record != nullptr)
        m_ByMethod.emplace(method, record);
    return record;
}

// Looks at the methods of this one class. Overloads are told apart by the flags alone, so the
// first one in the runtime's order that passes wins.
const ManagedMethod* ManagedMethodCache::FindInClass(MonoClass* klass, const char* name, int flags)
{
    void* iterator = nullptr;
    while (MonoMethod* method = MONO(mono_class_get_methods)(klass, &iterator))
    {
        if (std::strcmp(MONO(mono_method_get_name)(method), name) != 0)
            continue;
        const ManagedMethod* record = RecordFor(method);
        if (record != nullptr && ManagedMethodPassesFlags(*record, flags))
            return record;
    }
    return nullptr;
}

// Answers from stored records first, then from known misses, then by searching. Suppose D inherits
// Awake from B: a lookup on D with flags 0 finds it through B and stores the record under both
// classes. A later lookup on D with flags 8 skips that record, finds nothing in D itself and notes
// 8 as missed, while flags 0 still succeed.
const ManagedMethod* ManagedMethodCache::Find(MonoClass* klass, const char* name, int flags)
{
    if (klass == nullptr)
        return nullptr;
    NamedMethods& named = m_ByClass[klass][name];
    for (const ManagedMethod* record : named.records)
    {
        // A record found through a base class does not answer a lookup confined to this class.
        if ((flags & kMethodNoBaseClasses) && MONO(mono_method_get_class)(record->method) != klass)
            continue;
        if (ManagedMethodPassesFlags(*record, flags))
            return record;
    }
    for (int missed : named.missedFlags)
    {
        if (missed == flags)
            return nullptr;
    }
    const ManagedMethod* result = FindInClass(klass, name, flags);
    // Each level of the recursion stores its own hit or miss, so the parents are answered from the
    // cache next time too. It ends at the null parent of the root class.
    if (result == nullptr && (flags & kMethodNoBaseClasses) == 0)
        result = Find(MONO(mono_class_get_parent)(klass), name, flags);
    // The recursion above may have grown the maps; look the entry up again.
    NamedMethods& stored = m_ByClass[klass][name];
    if (result != nullptr)
        stored.records.push_back(result);
    else
        stored.missedFlags.push_back(flags);
    return result;
}

const ManagedMethod* ManagedMethodCache::FindByName(const char* assembly, const char* nameSpace,
                                                    const char* className, const char* methodName, int flags)
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr)
        return nullptr;
    // A class that is not found arrives as null, which Find answers with null without storing
    // anything.
    return Find(manager->GetClassCache().Find(assembly, nameSpace, className), methodName, flags);
}

// Appends to the result without clearing it, from the class itself up to its root. An override and
// the base method it replaces are both listed, the override first.
void ManagedMethodCache::CollectMethods(MonoClass* klass, std::vector<const ManagedMethod*>& result, int flags)
{
    for (MonoClass* current = klass; current != nullptr; current = MONO(mono_class_get_parent)(current))
    {
        void* iterator = nullptr;
        while (MonoMethod* method = MONO(mono_class_get_methods)(current, &iterator))
        {
            const ManagedMethod* record = RecordFor(method);
            if (record != nullptr && ManagedMethodPassesFlags(*record, flags))
                result.push_back(record);
        }
        if (flags & kMethodNoBaseClasses)
            break;
    }
}

void ManagedMethodCache::Clear()
{
    // Every record is owned by the by-method map alone, so each is freed exactly once.
    for (auto& entry : m_ByMethod)
        delete entry.second;
    // Records handed out earlier are dangling from here on, including those held by a ManagedCall.
    // The by-class map holds borrowed pointers to the same records, so it must be emptied together
    // with this one.
    m_ByMethod.clear();
    m_ByClass.clear();
}

MonoClass* GetManagedClass(const char* name, const char* assembly, const char* nameSpace)
{
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = manager != nullptr ? manager->GetClassCache().Find(assembly, nameSpace, name) : nullptr;
    // The class cache remembers the miss, but the error is raised again on each call.
    if (klass == nullptr)
    {
        char message[1024];
        std::snprintf(message, sizeof(message), "Unable to find type [%s]%s.%s", assembly, nameSpace, name);
        ErrorString(message);
    }
    return klass;
}

const ManagedMethod* GetManagedMethod(const char* methodName, const char* nameSpace, const char* className,
                                      const char* assembly)
{
    MonoManager* manager = FetchMonoManager();
    // Flags 0 accept static and instance methods with any number of parameters, inherited ones
    // included.
    const ManagedMethod* method =
        manager != nullptr ? manager->GetMethodCache().FindByName(assembly, nameSpace, className, methodName, 0)
                           : nullptr;
    if (method == nullptr)
    {
        char message[1024];
        std::snprintf(message, sizeof(message), "Unable to find method %s in [%s]%s.%s", methodName, assembly,
                      nameSpace, className);
        ErrorString(message);
    }
    return method;
}

MonoClass* ManagedClassFromType(MonoReflectionType* type)
{
    if (type == nullptr)
        return nullptr;
    // The System.Type object holds the runtime type right after the object header.
    MonoType* runtimeType = *reinterpret_cast<MonoType**>(reinterpret_cast<char*>(type) +
                                                          g_ManagedLayout.objectHeaderSize);
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = MONO(mono_class_from_mono_type)(runtimeType);
    // The class is the same with or without a manager; with one it is also registered in the
    // cache.
    return manager != nullptr ? manager->GetClassCache().FromRuntimeClass(klass) : klass;
}

// Walks from the class towards its root and returns the ID of the first name the engine knows.
// Null, a class outside the engine's Object hierarchy or a walk without a match gives -1.
int ClassIDOfManagedClass(MonoClass* klass)
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr || klass == nullptr)
        return -1;
    MonoClass* engineObject = manager->GetCommonClasses().Class(kCommon_Object);
    if (engineObject == nullptr || !MONO(mono_class_is_subclass_of)(klass, engineObject, 0))
        return -1;
    MonoClass* monoBehaviour = manager->GetCommonClasses().Class(kCommon_MonoBehaviour);
    const bool isScript = monoBehaviour != nullptr && MONO(mono_class_is_subclass_of)(klass, monoBehaviour, 0);
    int answer = -1;
    for (MonoClass* current = klass; current != nullptr; current = MONO(mono_class_get_parent)(current))
    {
        const char* name = MONO(mono_class_get_name)(current);
        // ScriptableObject takes the class ID of MonoBehaviour. The namespace is compared too, so
        // a class of the same name elsewhere is looked up under its own name.
        if (std::strcmp(name, "ScriptableObject") == 0 &&
            std::strcmp(MONO(mono_class_get_namespace)(current), "MorvoEngine") == 0)
            name = "MonoBehaviour";
        const int classID = NameToClassIDFromCString(name);
        // A name the engine does not know, such as that of a user's own class, passes the question
        // on to the parent.
        if (classID < 0)
            continue;
        // A script may share its name with an unrelated engine class. A MonoBehaviour subclass
        // called "Camera" must not get the camera's ID, so the match is ignored and the walk goes
        // on to MonoBehaviour.
        if (isScript && !IsDerivedFrom(classID, ClassID::MonoBehaviour))
        {
            answer = -1;
            continue;
        }
        return classID;
    }
    return answer;
}

const char* ManagedMethodName(const ManagedMethod* method)
{
    return MONO(mono_method_get_name)(method->method);
}

int ManagedMethodParameterCount(const ManagedMethod* method)
{
    return method->parameterCount;
}

// Reads the signature from the runtime again, since the record keeps only the parameter count and
// the instance flag.
MonoClass* ManagedMethodReturnClass(const ManagedMethod* method)
{
    MonoType* type = MONO(mono_signature_get_return_type)(MONO(mono_method_signature)(method->method));
    return type != nullptr ? MONO(mono_class_from_mono_type)(type) : nullptr;
}

const ManagedMethod* ManagedVirtualOverride(MonoObject* target, const ManagedMethod* method)
{
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr || target == nullptr || method == nullptr)
        return nullptr;
    // The runtime picks the implementation that the target's actual class would run. The record
    // comes from the cache, so the caller must not free it and may use it only until Clear.
    return manager->GetMethodCache().RecordFor(MONO(mono_object_get_virtual_method)(target, method->method));
}

bool ManagedMethodHasAttribute(const ManagedMethod* method, MonoClass* attribute)
{
    MonoCustomAttrInfo* attributes = MONO(mono_custom_attrs_from_method)(method->method);
    // The runtime gives no list for a method without attributes, so there is nothing to free.
    if (attributes == nullptr)
        return false;
    const bool found = MONO(mono_custom_attrs_has_attr)(attributes, attribute) != 0;
    // The list belongs to the caller and is freed after the answer has been taken from it.
    MONO(mono_custom_attrs_free)(attributes);
    return found;
}

bool ManagedClassIsEnum(MonoClass* klass)
{
    return MONO(mono_class_is_enum)(klass) != 0;
}
