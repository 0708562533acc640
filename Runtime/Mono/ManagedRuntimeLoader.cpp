/*
 * Loads the managed runtime's shared library and fills the process-wide table through which the
 * MONO macro calls it. LoadManagedRuntime opens the library, resolves the cells by name and then
 * starts the runtime with the process's own arguments; start-up itself calls through the table, so
 * resolution has to succeed first. The name list and the table's fields expand from the same entry
 * lists, which lets one index stand for both a name and its cell. The table's module field records
 * whether a library is held.
 */
#include "Runtime/Mono/ManagedRuntimeLoader.h"

#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Mono/ManagedRuntimeCompatibility.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

ManagedRuntimeTable g_ManagedRuntime = {};

namespace
{
const char* const kManagedEntryNames[] = {
#define MANAGED_ENTRY(result, name, parameters) #name,
#include "Runtime/Mono/ManagedRuntimeEntries.inc"
    MANAGED_SUPPORT_ENTRIES(MANAGED_ENTRY)
#undef MANAGED_ENTRY
};

constexpr int kCellCount = static_cast<int>(sizeof(kManagedEntryNames) / sizeof(kManagedEntryNames[0]));
// Counts only the entries of the .inc file; the 15 support entries bring kCellCount to 207. Adding
// or removing an entry there stops the build until this number changes too.
static_assert(kManagedRuntimeEntryCount == 192, "the table holds 192 entry points");
// ManagedRuntimeCellOf indexes the struct as an array of pointers, so padding or another field
// before module would shift the names against the cells.
static_assert(offsetof(ManagedRuntimeTable, module) == kCellCount * sizeof(void*), "cells are contiguous");

const char kRuntimeLibraryName[] = "libmonosgen-2.0.so.1";

void* LookupInLibrary(void* module, const char* name)
{
    return dlsym(module, name);
}

// The process's arguments as the system gave them to it.
std::vector<std::string> ReadProcessArguments()
{
    std::vector<std::string> arguments;
    FILE* file = std::fopen("/proc/self/cmdline", "rb");
    if (file == nullptr)
        return arguments;
    std::string current;
    // An int, so that a 0xFF byte stays distinct from EOF.
    int character;
    while ((character = std::fgetc(file)) != EOF)
    {
        // Each argument ends in a NUL: the bytes "a\0\0b\0" give "a", "" and "b", so an empty
        // argument keeps its place.
        if (character == '\0')
        {
            arguments.push_back(current);
            current.clear();
        }
        else
            current.push_back(static_cast<char>(character));
    }
    std::fclose(file);
    if (!current.empty())
        arguments.push_back(current);
    return arguments;
}

void CloseLibrary(ManagedRuntimeTable& table)
{
    if (table.module != nullptr)
        dlclose(table.module);
    // Null marks the library as closed, so a second call does not close it again.
    table.module = nullptr;
}
} // namespace

// Does no range check: index must lie in 0 to kCellCount - 1, and kCellCount itself would reach
// the module field.
void** ManagedRuntimeCellOf(ManagedRuntimeTable& table, int index)
{
    return reinterpret_cast<void**>(&table) + index;
}

void** ManagedRuntimeCell(int index)
{
    return ManagedRuntimeCellOf(g_ManagedRuntime, index);
}

const char* ManagedRuntimeEntryName(int index)
{
    return index >= 0 && index < kCellCount ? kManagedEntryNames[index] : nullptr;
}

int ManagedRuntimeCellCount()
{
    return kCellCount;
}

bool ResolveManagedRuntimeEntries(ManagedRuntimeTable& table, ManagedSymbolLookup lookup, void* context,
                                  bool useCompatibility, dynamic_array<EngineString>* missing)
{
    bool complete = true;
    for (int index = 0; index < kCellCount; ++index)
    {
        const char* name = kManagedEntryNames[index];
        void* function = lookup(context, name);
        if (function == nullptr && useCompatibility)
            function = FindManagedCompatibilityEntry(name);
        *ManagedRuntimeCellOf(table, index) = function;
        if (function != nullptr)
            continue;
        AppendPlayerError("mono: function %s not found", name);
        if (missing != nullptr)
            missing->push_back(EngineString(name));
        complete = false;
    }
    return complete;
}

EngineString ChooseManagedRuntimeLibrary(const char* monoFolder)
{
    if (monoFolder != nullptr && monoFolder[0] != '\0')
    {
        EngineString shipped(monoFolder);
        // Reading the last character needs a non-empty string, which the test above ensures.
        if (shipped.c_str()[shipped.size() - 1] != '/')
            shipped += "/";
        shipped += kRuntimeLibraryName;
        if (access(shipped.c_str(), R_OK) == 0)
            return shipped;
    }
    // A name without a slash makes dlopen search the system's library paths.
    return EngineString(kRuntimeLibraryName);
}

bool LoadManagedRuntime(const dynamic_array<EngineString>& assemblyFolders, const char* configPath,
                        const char* libraryPath, const char* logPath, int flags)
{
    (void)logPath;
    (void)flags;
    // RTLD_GLOBAL: the runtime's own modules and profilers resolve its symbols from it.
    g_ManagedRuntime.module = dlopen(libraryPath, RTLD_NOW | RTLD_GLOBAL);
    if (g_ManagedRuntime.module == nullptr)
    {
        // Fetched before any other dl call can replace or clear the message.
        const char* reason = dlerror();
        AppendPlayerError("Unable to load mono library from \"%s\" (error = %d).", libraryPath, 0);
        if (reason != nullptr)
            AppendPlayerError("%s", reason);
        return false;
    }
    if (!ResolveManagedRuntimeEntries(g_ManagedRuntime, &LookupInLibrary, g_ManagedRuntime.module, true, nullptr))
    {
        CloseLibrary(g_ManagedRuntime);
        return false;
    }

    std::vector<std::string> arguments = ReadProcessArguments();
    // These point into the strings of arguments, which must stay alive and unchanged until
    // InitializeManagedRuntime returns.
    std::vector<const char*> argumentPointers;
    for (const std::string& argument : arguments)
        argumentPointers.push_back(argument.c_str());
    const int count = static_cast<int>(argumentPointers.size());
    if (!InitializeManagedRuntime(assemblyFolders, configPath, count, count ? argumentPointers.data() : nullptr))
    {
        AppendPlayerError("mono: initialization failed");
        CloseLibrary(g_ManagedRuntime);
        return false;
    }
    return true;
}

void ClearManagedRuntimeTable(ManagedRuntimeTable& table)
{
    // The cells go first, so that none still points into the library once it is unmapped.
    for (int index = 0; index < kCellCount; ++index)
        *ManagedRuntimeCellOf(table, index) = nullptr;
    CloseLibrary(table);
}

void UnloadManagedRuntime()
{
    ClearManagedRuntimeTable(g_ManagedRuntime);
}

bool IsManagedRuntimeLoaded()
{
    return g_ManagedRuntime.module != nullptr;
}
