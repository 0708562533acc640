#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstdint>
#include <set>
#include <vector>

class MonoScript;

// The scripting manager (class 116, manager slot 5): the game's assemblies in the runtime, the
// per-class tables and the common classes. It is read from the start-up data with the other global
// managers and loads the assemblies when it is awoken; they load once into the single root domain.
// The first manager made is the active one (its tables are the process's).
class MonoManager : public GlobalGameManager
{
public:
    static constexpr const char* kEngineAssemblyName = "MorvoEngine.dll";

    MonoManager(MemoryLabel label, ObjectCreationMode mode);
    MonoManager();
    ~MonoManager() override;

    int GetClassIDVirtual() const override { return ClassID::MonoManager; }
    // Loads the assemblies, whatever the awake mode (nothing while the runtime is not loaded).
    void AwakeAfterLoad(int awakeMode) override;

    // Index 0 the engine assembly, 1 the editor assembly (never loaded), 2 and up the game's.
    void SetAssemblyNames(const std::vector<EngineString>& names) { m_AssemblyNames = names; }
    const std::vector<EngineString>& GetAssemblyNames() const { return m_AssemblyNames; }

    // The instance IDs of every script of the game, in ascending order (serialized as m_Scripts).
    const std::set<std::int32_t>& GetScripts() const { return m_Scripts; }
    void AddScript(std::int32_t scriptInstanceID) { m_Scripts.insert(scriptInstanceID); }
    // The script searches walk m_Scripts in order and drop entries whose object no longer exists.
    MonoScript* FindScriptForClass(MonoClass* klass);
    MonoScript* FindScriptByClassName(const char* className);
    MonoScript* FindScript(const char* className, const char* nameSpace, const char* assemblyName);
    // The shared method caches of script classes by class-key hash.
    ScriptCacheRegistry& GetScriptCaches() { return m_ScriptCaches; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

    // 0 all loaded, 1 a game assembly failed, 2 the engine assembly failed.
    int ReloadAssembly();
    // Loads the assemblies whose bit is set; answers whether any failed.
    bool LoadAssemblies(const std::vector<bool>& selection);
    void RebuildClassVTables();
    void InitializeClassLibrary();

    MonoClass* GetMonoClass(const char* className, const char* nameSpace, const char* assemblyName);
    MonoClass* GetEngineClass(const char* className, bool optional = false);
    MonoClass* FindClass(const char* nameSpace, const char* className);
    int GetAssemblyIndex(MonoImage* image) const;
    MonoImage* GetAssemblyImage(int index) const;
    int GetAssemblyImageCount() const { return static_cast<int>(m_Images.size()); }

    // Class-ID tables: nearest ancestor with a managed class; exact names only for the reverse.
    void BuildClassIDTables();
    MonoClass* ClassForClassID(int classID) const;
    int ClassIDForManagedClass(MonoClass* klass) const;
    void FillCommonManagedClasses();
    const CommonManagedClasses& GetCommonClasses() const { return m_CommonClasses; }
    void ClearCommonClasses();

    ManagedClassCache& GetClassCache() { return m_ClassCache; }
    ManagedMethodCache& GetMethodCache() { return m_MethodCache; }

private:
    void ResetClassTables();
    bool IsActiveManager() const;
    // The stored version 1 layout: fixed engine names, then the custom libraries appended.
    void ReadVersion1Fields(SafeBinaryRead& transfer);
    template <typename Match>
    MonoScript* FindScriptWhere(Match match);
    // Cuts every script component loose from its instance and cache before assemblies reload.
    void DetachAllBehaviours();

    std::set<std::int32_t> m_Scripts;
    std::vector<EngineString> m_AssemblyNames;
    std::vector<MonoImage*> m_Images;
    std::vector<MonoVTable*> m_ClassVTables;
    std::vector<MonoClass*> m_ClassIDToClass;
    std::vector<std::pair<MonoClass*, int>> m_ClassToClassID;
    CommonManagedClasses m_CommonClasses;
    ManagedClassCache m_ClassCache;
    ManagedMethodCache m_MethodCache;
    ScriptCacheRegistry m_ScriptCaches;
};

// The manager in slot 5, else the active one; null before either exists.
MonoManager* FetchMonoManager();
// The common classes of that manager; null before there is one.
const CommonManagedClasses* ActiveCommonManagedClasses();
Object* ProduceMonoManager(MemoryLabel label, ObjectCreationMode mode);

namespace MonoBridge
{
// Supplies the classes this library implements (the MonoManager) to the class registry; call
// before RegisterAllClasses.
void SupplyClassImplementations();
}
// Lets the background loader finish every queued operation and stop its thread; an assembly
// reload runs it first. The loader lives above this library, so the player fills the cell; empty:
// nothing to wait for.
typedef void (*BackgroundLoadingDrainFunction)();
void SetBackgroundLoadingDrain(BackgroundLoadingDrainFunction drain);
// The native plugin lookup handed to the runtime when a manager is made (before its fallback
// loader): a library name gives the plugin file's path (the plugin then loaded and listed), the
// name unchanged when the plugin folders hold no such file, or null for no answer. May be called
// on any thread that runs managed code.
typedef const char* (*NativePluginLookupFunction)(const char* name);
void SetNativePluginLookup(NativePluginLookupFunction lookup);
// The folder of the game's native libraries that the runtime's library loader falls back to (the
// data folder's Mono/x86_64, Mono/x86 or Mono folder); set before the manager is made.
void SetManagedNativeLibraryFolder(const char* folder);
const EngineString& GetManagedNativeLibraryFolder();
MonoAssembly* LoadAssemblyFromFile(const char* path);
// Whether an assembly name of the data stays inside the Managed folder: relative, without "..".
bool IsAssemblyNameInsideManagedFolder(const char* name);
// Whether a reload met an assembly name that leaves the Managed folder (and so loaded nothing);
// the player then ends with its start-up failure.
bool ScriptAssemblyNamesRefused();
// The class in "MorvoEngine", else "MorvoEditor", else "MorvoEditorInternal", then the method.
MonoMethod* FindEngineMethod(const char* className, const char* methodName);
// Lets the managed StackTraceUtility rewrite a trace; the output stays unchanged when it cannot.
void PostprocessStackTrace(const char* text, EngineString& output);
