/*
 * Turns a plugin name into a file path under the data folder and remembers the result. The cache
 * exists only between InitializePluginPathCache and CleanupPluginPathCache; outside that span each
 * lookup builds the path afresh. One mutex guards the cache.
 */
#include "Platform/Windows/PluginPath.h"

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"

#include <map>

const char kPluginArchitectureFolder[] = "x86_64";
const char kPluginExtension[] = "so";

namespace
{
StaticEngineString g_DataFolder;
Mutex g_PluginCacheLock;
std::map<EngineString, EngineString>* g_PluginCache = nullptr;

// The folder is chosen by whether the architecture folder exists, not by where the plugin file
// lies.
EngineString ResolvePluginPath(const char* name)
{
    EngineString folder = JoinPath(g_DataFolder, "Plugins");
    const EngineString architectureFolder = JoinPath(folder, kPluginArchitectureFolder);
    if (IsExistingDirectory(architectureFolder.CStr()))
        folder = architectureFolder;
    return AddPathExtension(JoinPath(folder, name), kPluginExtension);
}
} // namespace

void SetDataFolder(const char* path)
{
    g_DataFolder = path;
}

EngineString GetDataFolder()
{
    return EngineString(g_DataFolder);
}

EngineString FindPluginPath(const char* name)
{
    MutexLock lock(g_PluginCacheLock);
    // The folder is part of the key, so the same name gets a separate entry after SetDataFolder
    // changes it.
    const EngineString key = EngineString(g_DataFolder) + name;
    EngineString path;
    if (g_PluginCache != nullptr)
    {
        auto found = g_PluginCache->find(key);
        if (found != g_PluginCache->end())
        {
            path = found->second;
        }
        else
        {
            path = ResolvePluginPath(name);
            g_PluginCache->emplace(key, path);
        }
    }
    else
    {
        path = ResolvePluginPath(name);
    }
    // Checked on every call, cached or not, so a file that appears later is still found.
    return IsExistingFile(path.CStr()) ? path : EngineString(name);
}

void InitializePluginPathCache()
{
    MutexLock lock(g_PluginCacheLock);
    if (g_PluginCache == nullptr)
        g_PluginCache = new std::map<EngineString, EngineString>();
}

void CleanupPluginPathCache()
{
    MutexLock lock(g_PluginCacheLock);
    delete g_PluginCache;
    // Null sends later lookups down the uncached branch and lets the cache be created again.
    g_PluginCache = nullptr;
}
