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
#define MANAGED_SUPPORT_ENTRIES(X)                                                                    \
    X(void, mono_gc_wbarrier_set_arrayref, (MonoArray*, void*, MonoObject*))                          \
    X(void, mono_gc_wbarrier_generic_store, (void*, MonoObject*))                                     \
    X(void*, mono_profiler_create, (void*))                                                           \
    X(void, mono_profiler_set_thread_started_callback, (void*, ManagedThreadEventCallback))           \
    X(void, mono_profiler_set_thread_stopped_callback, (void*, ManagedThreadEventCallback))           \
    X(void, mono_thread_set_manage_callback, (MonoThread*, ManagedThreadManageCallback))               \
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
