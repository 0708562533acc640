#include "Runtime/Audio/Tests/Support/AudioScriptRuntime.h"

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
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

MonoManager* Start(void (*supplyExtraClasses)())
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    if (supplyExtraClasses != nullptr)
        supplyExtraClasses();
    StartObjectRuntime();
    InitializeAllClasses();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
    InitializeManagerContextClassIDs();

    char pattern[] = "/tmp/morvo-audio-scripts-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return nullptr;
    static std::string folder = pattern;
    std::filesystem::create_directories(folder + "/Managed");
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    std::filesystem::copy_file(MORVO_TEST_ENGINE_DLL, folder + "/Managed/MorvoEngine.dll");
    std::filesystem::copy_file(MORVO_TEST_AUDIO_SCRIPTS_DLL, folder + "/Managed/AudioFilterScripts.dll");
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
    manager->SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString("AudioFilterScripts.dll")});
    manager->ReloadAssembly();
    RegisterBindingTables({&Bindings::Audio::g_AudioSettingsBindings, &Bindings::Audio::g_AudioListenerBindings,
                           &Bindings::Audio::g_AudioSourceBindings, &Bindings::Audio::g_AudioClipBindings});
    // Scripts ask web requests for their clips.
    Bindings::RegisterWWWFile();
    return manager;
}
} // namespace

MonoManager* StartAudioScriptRuntime(void (*supplyExtraClasses)())
{
    static MonoManager* manager = Start(supplyExtraClasses);
    g_Manager = manager;
    return manager;
}

MonoClass* AudioScriptClass(const char* name)
{
    return g_Manager != nullptr ? g_Manager->FindClass("AudioTests", name) : nullptr;
}

MonoBehaviour* AddAudioScript(Morvo::GameObject& gameObject, const char* className)
{
    MonoClass* klass = AudioScriptClass(className);
    if (klass == nullptr)
        return nullptr;
    static std::map<std::string, std::int32_t> scripts;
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
