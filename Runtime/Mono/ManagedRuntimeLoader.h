#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

// Finds an exported symbol by name; null when the library has none.
typedef void* (*ManagedSymbolLookup)(void* context, const char* name);

// The cells of a table as untyped slots (ManagedRuntimeCell is those of the process-wide one).
void** ManagedRuntimeCellOf(ManagedRuntimeTable& table, int index);

// Resolves every cell of the table: first through the library lookup, then through the compatibility layer for
// the names that the library lacks. Reports "mono: function <name> not found" for every name that
// neither has (in table order), appends them to missing (when given) and answers whether all
// resolved. Resolution always walks the whole list. Only the loader itself resolves the
// process-wide table: once the runtime runs, its threads call through it at any time.
bool ResolveManagedRuntimeEntries(ManagedRuntimeTable& table, ManagedSymbolLookup lookup, void* context,
                                  bool useCompatibility, dynamic_array<EngineString>* missing);

// The runtime library to load: "libmonosgen-2.0.so.1" in the data folder's Mono folder when it
// holds one, else the system's library of that name (found by the dynamic loader).
EngineString ChooseManagedRuntimeLibrary(const char* monoFolder);

// Loads the library, resolves the table, hands the process's arguments to the runtime start-up.
// assemblyFolders: the data folder's Managed folder first, then its Mono folder. The log path and
// flags are accepted and unused. On false the caller stops with "Failed to load mono".
bool LoadManagedRuntime(const dynamic_array<EngineString>& assemblyFolders, const char* configPath,
                        const char* libraryPath, const char* logPath, int flags);
// Clears every cell of the table, then closes its library once when it holds one.
void ClearManagedRuntimeTable(ManagedRuntimeTable& table);
// The process-wide table's clear.
void UnloadManagedRuntime();
bool IsManagedRuntimeLoaded();
