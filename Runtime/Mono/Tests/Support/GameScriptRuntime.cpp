/*
 * Brings up the engine's object system and the Mono runtime once per process, in a fresh temporary
 * folder holding copies of the engine and script assemblies. The first StartGameScriptRuntime call
 * does this work and keeps the resulting manager; later calls only change the namespace. Class
 * lookup and adding scripts both go through that manager and namespace, so a start must have
 * succeeded first, or they answer null.
 */
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

namespace
{
MonoManager* g_Manager = nullptr;
std::string g_NameSpace;

MonoManager* Start(const GameScriptRuntimeSetup& setup)
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    // Runs before InitializeAllClasses, so classes supplied by the caller are in place when the
    // class table is initialized.
    if (setup.supplyClasses != nullptr)
        setup.supplyClasses();
    StartTestObjectRuntime();
    InitializeAllClasses();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
    InitializeManagerContextClassIDs();

    const std::string pattern = std::string("/tmp/") + setup.folderPrefix + "-XXXXXX";
    std::string buffer = pattern;
    if (mkdtemp(buffer.data()) == nullptr)
        return nullptr;
    // Static because the exit handler captures nothing. It is constructed before the handler is
    // registered, so it is destroyed only after the handler has run.
    static std::string folder;
    folder = buffer;
    std::filesystem::create_directories(folder + "/Managed");
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    const std::string scripts = std::filesystem::path(setup.scriptsDll).filename().string();
    // Copied before the chdir below, so relative assembly paths in the setup still resolve against
    // the old working directory.
    std::filesystem::copy_file(setup.engineDll, folder + "/Managed/MorvoEngine.dll");
    std::filesystem::copy_file(setup.scriptsDll, folder + "/Managed/" + scripts);
    if (chdir(folder.c_str()) != 0)
        return nullptr;
    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((folder + "/Managed").c_str()));
    folders.push_back(EngineString((folder + "/Mono").c_str()));
    const std::string config = folder + "/Mono/etc";
    const EngineString library = ChooseManagedRuntimeLibrary((folder + "/Mono").c_str());
    if (!LoadManagedRuntime(folders, config.c_str(), library.c_str(), "", 0))
        return nullptr;
    MonoManager* manager = new MonoManager();
    manager->SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString(scripts.c_str())});
    manager->ReloadAssembly();
    // On this path g_Manager is not set yet, so GameScriptClass still answers null inside the
    // hook.
    if (setup.afterLoad != nullptr)
        setup.afterLoad();
    return manager;
}
} // namespace

MonoManager* StartGameScriptRuntime(const GameScriptRuntimeSetup& setup)
{
    // Initialized once with the first caller's setup. A failed start is kept as null too and is
    // not tried again.
    static MonoManager* manager = Start(setup);
    g_Manager = manager;
    g_NameSpace = setup.nameSpace;
    return manager;
}

MonoClass* GameScriptClass(const char* name)
{
    return g_Manager != nullptr ? g_Manager->FindClass(g_NameSpace.c_str(), name) : nullptr;
}

MonoBehaviour* AddGameScript(Morvo::GameObject& gameObject, const char* className)
{
    MonoClass* klass = GameScriptClass(className);
    if (klass == nullptr)
        return nullptr;
    static std::map<std::string, std::int32_t> scripts;
    // A reference into the map, so the ID stored below is found by the next call. If the script
    // has since been destroyed, the lookup fails and a new one is made.
    std::int32_t& id = scripts[className];
    if (FindObjectByInstanceID(id) == nullptr)
    {
        MonoScript* script = MonoScript::CreateForClass(klass);
        id = script->GetInstanceID();
        g_Manager->AddScript(id);
    }
    EngineString error;
    return static_cast<MonoBehaviour*>(Morvo::AddComponent(gameObject, ClassID::MonoBehaviour, klass, &error));
}
