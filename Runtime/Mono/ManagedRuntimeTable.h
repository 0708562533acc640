#pragma once

#include <cstddef>
#include <cstdint>

// The managed runtime is reached only through this table: its library is loaded at start-up and
// each entry point is resolved by name into a cell. The runtime's own headers are never included;
// the handful of types below are opaque to native code.
struct MonoDomain;
struct MonoAssembly;
struct MonoAssemblyName;
struct MonoImage;
struct MonoClass;
struct MonoClassField;
struct MonoMethod;
struct MonoMethodSignature;
struct MonoType;
struct MonoVTable;
struct MonoProperty;
struct MonoObject;
struct MonoString;
struct MonoArray;
struct MonoException;
struct MonoThread;
struct MonoReflectionType;
struct MonoReflectionMethod;
struct MonoReflectionAssembly;
struct MonoCustomAttrInfo;

// One index per entry point, in table order.
enum ManagedRuntimeEntry : int
{
#define MANAGED_ENTRY(result, name, parameters) kManagedEntry_##name,
#include "Runtime/Mono/ManagedRuntimeEntries.inc"
#undef MANAGED_ENTRY
    kManagedRuntimeEntryCount
};

// Entry points outside the table: the write-barriered stores of managed references into managed
// memory that a moving collector needs, what the shut-down needs to learn of script threads (a
// profiler's thread callbacks) and to keep the runtime's clean-up from waiting for them, and the
// search hook through which assemblies the runtime asks for by name are checked first.
typedef void (*ManagedThreadEventCallback)(void* profiler, std::uintptr_t threadId);
typedef int (*ManagedThreadManageCallback)(MonoThread* thread);
typedef MonoAssembly* (*ManagedAssemblySearchHook)(MonoAssemblyName* name, void* context);
// What the log of exceptions escaping finalizers hooks: which methods report their calls (the
// answer is the runtime's set of call-instrumentation flags), the calls themselves, and the
// finalizer thread's run of each object's finalizer.
typedef int (*ManagedCallFilterCallback)(void* profiler, MonoMethod* method);
typedef void (*ManagedMethodEventCallback)(void* profiler, MonoMethod* method, void* context);
typedef void (*ManagedMethodExceptionCallback)(void* profiler, MonoMethod* method, MonoObject* exception);
typedef void (*ManagedObjectEventCallback)(void* profiler, MonoObject* object);
#define MANAGED_SUPPORT_ENTRIES(X)                                                                    \
    X(void, mono_gc_wbarrier_set_arrayref, (MonoArray*, void*, MonoObject*))                          \
    X(void, mono_gc_wbarrier_generic_store, (void*, MonoObject*))                                     \
    X(void*, mono_profiler_create, (void*))                                                           \
    X(void, mono_profiler_set_thread_started_callback, (void*, ManagedThreadEventCallback))           \
    X(void, mono_profiler_set_thread_stopped_callback, (void*, ManagedThreadEventCallback))           \
    X(void, mono_thread_set_manage_callback, (MonoThread*, ManagedThreadManageCallback))               \
    X(void, mono_profiler_set_call_instrumentation_filter_callback, (void*, ManagedCallFilterCallback)) \
    X(void, mono_profiler_set_method_enter_callback, (void*, ManagedMethodEventCallback))             \
    X(void, mono_profiler_set_method_leave_callback, (void*, ManagedMethodEventCallback))             \
    X(void, mono_profiler_set_method_exception_leave_callback, (void*, ManagedMethodExceptionCallback)) \
    X(void, mono_profiler_set_gc_finalizing_object_callback, (void*, ManagedObjectEventCallback))     \
    X(void, mono_profiler_set_gc_finalized_object_callback, (void*, ManagedObjectEventCallback))      \
    X(void, mono_install_assembly_search_hook, (ManagedAssemblySearchHook, void*))                    \
    X(const char*, mono_assembly_name_get_name, (MonoAssemblyName*))                                  \
    X(const char*, mono_assembly_name_get_culture, (MonoAssemblyName*))

struct ManagedRuntimeTable
{
#define MANAGED_ENTRY(result, name, parameters) result(*name) parameters;
#include "Runtime/Mono/ManagedRuntimeEntries.inc"
    MANAGED_SUPPORT_ENTRIES(MANAGED_ENTRY)
#undef MANAGED_ENTRY
    void* module;
};

// The process-wide table: written only by loading and unloading on the main thread.
extern ManagedRuntimeTable g_ManagedRuntime;

// The cells of the table as untyped slots, for loading and clearing.
void** ManagedRuntimeCell(int index);
const char* ManagedRuntimeEntryName(int index);
// Table entries plus the support entries.
int ManagedRuntimeCellCount();

// Calls through the table read as the runtime's own calls: MONO(mono_domain_get)().
#define MONO(name) (g_ManagedRuntime.name)
