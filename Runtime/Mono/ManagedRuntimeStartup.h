#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

// Runtime start-up: paths, configuration, signal chaining, the root domain, the main thread and,
// last, every internal call. assemblyFolders holds the Managed folder first, then the Mono folder.
bool InitializeManagedRuntime(const dynamic_array<EngineString>& assemblyFolders, const char* configPath,
                              int argumentCount, const char* const* arguments);
// Runtime shut-down at quit; the library stays loaded until UnloadManagedRuntime.
void CleanupManagedRuntime();
bool IsManagedRuntimeStarted();

// The full paths of the assembly folders given at start-up.
const dynamic_array<EngineString>& ManagedAssemblyFolderFullPaths();
// Whether an assembly lives directly in one of the assembly folders (the core-runtime trust test).
bool IsPlatformAssembly(const char* path);

// The directories the runtime is told about: its own install prefix and configuration folder,
// unless the Mono folder ships a runtime tree (lib/mono), whose lib folder and the configuration
// path are used then. Without the right prefix the runtime ends the process itself.
void ChooseManagedRuntimeDirectories(const char* monoFolder, const char* configPath, EngineString& libraryDir,
                                     EngineString& configDir);

// The registration of the script API's internal calls (the bindings install it); it runs as the
// last start-up step, after the bridge's own internal calls.
void SetCoreBindingRegistration(void (*registerBindings)());

// One internal call of the bridge: its managed name and native body.
struct ManagedInternalCall
{
    const char* name;
    const void* function;
};
// The bridge's own internal calls, registered from this one list.
const ManagedInternalCall* BridgeInternalCalls(int& count);
