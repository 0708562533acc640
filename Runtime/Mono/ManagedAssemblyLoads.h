#pragma once

#include "Runtime/Mono/ManagedRuntimeStartup.h"

#include <string>

struct MonoAssembly;

// Every game assembly reaches the runtime as bytes that passed CheckManagedAssembly: the ones the
// player loads from its assembly list, the ones the runtime asks for by name later (a dependency
// resolved when a class first needs it), and the ones scripts load from bytes or from a path.
//
// The runtime asks its search hooks before it looks anywhere itself. The hook answers every name
// with a file in the Managed folder, and else every name whose file lies beside a checked assembly
// that refers to it (where the runtime would look next): it loads the checked bytes, or refuses a
// damaged file with "The assembly <path> is damaged and is not loaded: <what>" (once per file). A
// refusal must also keep the runtime's own search away from that file, so the Managed folder is
// not on the runtime's assembly path and assemblies loaded from checked bytes get a base folder
// that holds nothing (the runtime looks for their references there after the hooks); for the
// scripts the dependency is then missing, as when its file is absent.

// Reads, checks and loads one assembly file; shownPath names it in the log. Null when the file
// cannot be read, is damaged (logged) or the runtime refuses it (logged). The assemblies it refers
// to are looked for beside it.
MonoAssembly* LoadCheckedAssemblyFile(const char* shownPath, const std::string& resolvedPath);

// Installs the search hook; after the runtime initialised, before any game assembly loads.
void InstallCheckedAssemblyLoads();

// Replacements of the framework's internal calls that load an assembly from bytes or from a path
// (Assembly.Load, LoadFrom and LoadFile): damaged bytes raise a BadImageFormatException naming the problem instead of reaching the runtime.
const ManagedInternalCall* CheckedAssemblyLoadCalls(int& count);
