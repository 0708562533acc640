#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

// Finds an exported symbol by name; null when the library has none.
typedef void* (*ManagedSymbolLookup)(void* context, const char* name);

// Resolves every cell: first through the library lookup, then through the compatibility layer for
// the names that the library lacks. Reports "mono: function <name> not found" for every name that
// neither has (in table order), appends them to missing (when given) and answers whether all
// resolved. Resolution always walks the whole list.
bool ResolveManagedRuntimeEntries(ManagedSymbolLookup lookup, void* context, bool useCompatibility,
                                  dynamic_array<EngineString>* missing);

// The runtime library to load: "libmonosgen-2.0.so.1" in the data folder's Mono folder when it
// holds one, else the system's library of that name (found by the dynamic loader).
EngineString ChooseManagedRuntimeLibrary(const char* monoFolder);

// Loads the library, resolves the table, hands the process's arguments to the runtime start-up.
// assemblyFolders: the data folder's Managed folder first, then its Mono folder. The log path and
// flags are accepted and unused. On false the caller stops with "Failed to load mono".
bool LoadManagedRuntime(const dynamic_array<EngineString>& assemblyFolders, const char* configPath,
                        const char* libraryPath, const char* logPath, int flags);
// Clears every cell, then closes the library once when one is held.
void UnloadManagedRuntime();
bool IsManagedRuntimeLoaded();
