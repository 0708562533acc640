#include "Runtime/Mono/ManagedRuntimeCompatibility.h"

#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace
{
// Public calls of the runtime that only this layer uses; looked up in the loaded library.
void* BackingSymbol(const char* name)
{
    if (g_ManagedRuntime.module == nullptr)
        return nullptr;
    return dlsym(g_ManagedRuntime.module, name);
}

// Class flag bits of the runtime's metadata.
constexpr std::uint32_t kTypeAttributeInterface = 0x20;
constexpr std::uint32_t kTypeAttributeAbstract = 0x80;
// Element type of an instantiated generic type.
constexpr int kElementTypeGenericInstance = 0x15;

void CompatNothing() {}
void CompatNothingInt(int) {}
void CompatNothingPointer(void*) {}
void CompatNothingText(const char*) {}
void CompatNothingDomain(MonoDomain*) {}
int CompatSehHandler(void*) { return 0; }

void CompatSetCommandLineArguments(int count, const char** arguments, const char*)
{
    typedef int (*SetMainArgs)(int, char**);
    if (SetMainArgs setMainArgs = reinterpret_cast<SetMainArgs>(BackingSymbol("mono_runtime_set_main_args")))
        setMainArgs(count, const_cast<char**>(arguments));
}

int CompatClassIsInflated(MonoClass* klass)
{
    MonoType* type = MONO(mono_class_get_type)(klass);
    return type != nullptr && MONO(mono_type_get_type)(type) == kElementTypeGenericInstance;
}

int CompatClassIsGeneric(MonoClass* klass)
{
    // A generic type definition carries the arity mark in its name and is not an instantiation.
    const char* name = MONO(mono_class_get_name)(klass);
    return name != nullptr && std::strchr(name, '`') != nullptr && !CompatClassIsInflated(klass);
}

// Without the runtime's parser the caller falls back to walking the loaded assemblies.
int CompatAssemblyNameParse(const char*, MonoAssemblyName*) { return 0; }
int CompatHandleIsInDomain(std::uint32_t, MonoDomain*) { return 1; }

int CompatClassIsInterface(MonoClass* klass)
{
    return (MONO(mono_class_get_flags)(klass) & kTypeAttributeInterface) != 0;
}

int CompatClassIsAbstract(MonoClass* klass)
{
    return (MONO(mono_class_get_flags)(klass) & kTypeAttributeAbstract) != 0;
}

void* CompatLoaderGetLastError() { return nullptr; }
MonoException* CompatLoaderErrorPrepareException(void*) { return nullptr; }
void* CompatLivenessBegin(MonoClass*, std::uint32_t, void*, void*, void*, void*) { return nullptr; }
void CompatLivenessFromRoot(MonoObject*, void*) {}

int CompatLivenessHasParentClass(MonoClass* klass, MonoClass* parent)
{
    return MONO(mono_class_is_subclass_of)(klass, parent, 0);
}

// The stock runtime has no plugin lookup of its own: the callback answers through a fallback loader
// that the runtime asks when its own search of a library name fails. Plugins stay loaded for the
// whole run, so the close handler leaves the library alone.
typedef const char* (*FindPluginCallback)(const char* name);
std::atomic<FindPluginCallback> g_FindPluginCallback{nullptr};
void* g_FindPluginRegistration = nullptr;

void* FindPluginLoadLibrary(const char* name, int flags, char** error, void*)
{
    FindPluginCallback callback = g_FindPluginCallback.load(std::memory_order_acquire);
    if (callback == nullptr || name == nullptr)
        return nullptr;
    const char* path = callback(name);
    // The name itself back means no plugin file holds it.
    if (path == nullptr || std::strcmp(path, name) == 0)
        return nullptr;
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* FindPluginLoadSymbol(void* handle, const char* name, char**, void*)
{
    return dlsym(handle, name);
}

void* FindPluginCloseLibrary(void*, void*)
{
    return nullptr;
}

void CompatSetFindPluginCallback(void* callback)
{
    g_FindPluginCallback.store(reinterpret_cast<FindPluginCallback>(callback), std::memory_order_release);
    if (g_FindPluginRegistration == nullptr && callback != nullptr)
        g_FindPluginRegistration = MONO(mono_dl_fallback_register)(reinterpret_cast<void*>(&FindPluginLoadLibrary),
                                                                   reinterpret_cast<void*>(&FindPluginLoadSymbol),
                                                                   reinterpret_cast<void*>(&FindPluginCloseLibrary),
                                                                   nullptr);
}

// The stock runtime takes the policy from its configuration only: an exception that escapes a
// thread other than the main one ends the process unless the configuration asks for the legacy
// policy, under which the thread ends and the process goes on (the engine assembly logs the
// exception from the domain's unhandled-exception event).
void CompatUnhandledExceptionPolicySet(int policy)
{
    static const char kLegacyPolicy[] =
        "<configuration><runtime><legacyUnhandledExceptionPolicy enabled=\"1\"/></runtime></configuration>";
    static const char kCurrentPolicy[] =
        "<configuration><runtime><legacyUnhandledExceptionPolicy enabled=\"0\"/></runtime></configuration>";
    typedef void (*ParseMemory)(const char*);
    if (ParseMemory parse = reinterpret_cast<ParseMemory>(BackingSymbol("mono_config_parse_memory")))
        parse(policy == 0 ? kLegacyPolicy : kCurrentPolicy);
}

void CompatFree(void* memory)
{
    typedef void (*Free)(void*);
    if (Free runtimeFree = reinterpret_cast<Free>(BackingSymbol("mono_free")))
        runtimeFree(memory);
}

// Without profiler callbacks the shut-down learns of no script thread and the runtime's clean-up
// waits for its foreground threads as it always does, and exceptions escaping finalizers go
// unlogged.
void* CompatProfilerCreate(void*) { return nullptr; }
void CompatProfilerSetThreadCallback(void*, ManagedThreadEventCallback) {}
void CompatThreadSetManageCallback(MonoThread*, ManagedThreadManageCallback) {}
void CompatProfilerSetCallFilter(void*, ManagedCallFilterCallback) {}
void CompatProfilerSetMethodCallback(void*, ManagedMethodEventCallback) {}
void CompatProfilerSetExceptionLeaveCallback(void*, ManagedMethodExceptionCallback) {}
void CompatProfilerSetObjectCallback(void*, ManagedObjectEventCallback) {}

struct CompatibilityEntry
{
    const char* name;
    void* function;
};

#define COMPAT(name, function) {#name, reinterpret_cast<void*>(&function)}
const CompatibilityEntry kCompatibilityEntries[] = {
    // Shut-down steps that the stock runtime performs inside its own clean-up.
    COMPAT(mono_thread_suspend_all_other_threads, CompatNothing),
    COMPAT(mono_thread_pool_cleanup, CompatNothing),
    COMPAT(mono_threads_set_shutting_down, CompatNothing),
    // Security and verification modes: the stock runtime runs everything with full trust.
    COMPAT(mono_verifier_set_mode, CompatNothingInt),
    COMPAT(mono_security_set_mode, CompatNothingInt),
    COMPAT(mono_morvo_socket_security_enabled_set, CompatNothingInt),
    COMPAT(mono_morvo_seh_handler, CompatSehHandler),
    COMPAT(mono_morvo_set_unhandled_exception_handler, CompatNothingPointer),
    COMPAT(mono_set_commandline_arguments, CompatSetCommandLineArguments),
    COMPAT(mono_class_is_generic, CompatClassIsGeneric),
    COMPAT(mono_class_is_inflated, CompatClassIsInflated),
    // Native plugins are found through a fallback loader that asks the callback.
    COMPAT(mono_set_find_plugin_callback, CompatSetFindPluginCallback),
    COMPAT(mono_runtime_unhandled_exception_policy_set, CompatUnhandledExceptionPolicySet),
    COMPAT(mono_set_ignore_version_and_key_when_finding_assemblies_already_loaded, CompatNothingInt),
    COMPAT(mono_assembly_name_parse, CompatAssemblyNameParse),
    COMPAT(mono_morvo_set_embeddinghostname, CompatNothingText),
    // The player runs a single domain.
    COMPAT(mono_gchandle_is_in_domain, CompatHandleIsInDomain),
    COMPAT(mono_morvo_class_is_interface, CompatClassIsInterface),
    COMPAT(mono_morvo_class_is_abstract, CompatClassIsAbstract),
    COMPAT(mono_thread_push_appdomain_ref, CompatNothingDomain),
    COMPAT(mono_thread_pop_appdomain_ref, CompatNothing),
    COMPAT(mono_loader_get_last_error, CompatLoaderGetLastError),
    COMPAT(mono_loader_error_prepare_exception, CompatLoaderErrorPrepareException),
    // Liveness calculation: no unused-asset sweep through the heap; callers treat a null
    // state as "nothing found".
    COMPAT(mono_morvo_liveness_calculation_begin, CompatLivenessBegin),
    COMPAT(mono_morvo_liveness_calculation_end, CompatNothingPointer),
    COMPAT(mono_morvo_liveness_calculation_from_root, CompatLivenessFromRoot),
    COMPAT(mono_morvo_liveness_calculation_from_statics, CompatNothingPointer),
    COMPAT(mono_morvo_liveness_mark_classes_for_intptr_scanning, CompatNothingPointer),
    COMPAT(mono_morvo_liveness_has_parent_class, CompatLivenessHasParentClass),
    COMPAT(g_free, CompatFree),
    COMPAT(mono_profiler_create, CompatProfilerCreate),
    COMPAT(mono_profiler_set_thread_started_callback, CompatProfilerSetThreadCallback),
    COMPAT(mono_profiler_set_thread_stopped_callback, CompatProfilerSetThreadCallback),
    COMPAT(mono_thread_set_manage_callback, CompatThreadSetManageCallback),
    COMPAT(mono_profiler_set_call_instrumentation_filter_callback, CompatProfilerSetCallFilter),
    COMPAT(mono_profiler_set_method_enter_callback, CompatProfilerSetMethodCallback),
    COMPAT(mono_profiler_set_method_leave_callback, CompatProfilerSetMethodCallback),
    COMPAT(mono_profiler_set_method_exception_leave_callback, CompatProfilerSetExceptionLeaveCallback),
    COMPAT(mono_profiler_set_gc_finalizing_object_callback, CompatProfilerSetObjectCallback),
    COMPAT(mono_profiler_set_gc_finalized_object_callback, CompatProfilerSetObjectCallback),
};
#undef COMPAT
} // namespace

void* FindManagedCompatibilityEntry(const char* name)
{
    for (const CompatibilityEntry& entry : kCompatibilityEntries)
    {
        if (std::strcmp(entry.name, name) == 0)
            return entry.function;
    }
    return nullptr;
}
