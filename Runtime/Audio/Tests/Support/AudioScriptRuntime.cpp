/*
 * Fills in the setup of the shared game script runtime for the audio script tests, then passes
 * class lookups and script additions straight on to it. Two callbacks travel in the setup: one
 * supplies the native classes, the other registers the binding tables that the test scripts call
 * through. The caller's optional class supplier has no place in the setup, so it waits in a
 * file-level pointer for the first callback.
 */
#include "Runtime/Audio/Tests/Support/AudioScriptRuntime.h"

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"

namespace
{
void (*g_SupplyExtraClasses)() = nullptr;

void SupplyClasses()
{
    Audio::SupplyClassImplementations();
    if (g_SupplyExtraClasses != nullptr)
        g_SupplyExtraClasses();
}

void RegisterAudioBindings()
{
    RegisterBindingTables({&Bindings::Audio::g_AudioSettingsBindings, &Bindings::Audio::g_AudioListenerBindings,
                           &Bindings::Audio::g_AudioSourceBindings, &Bindings::Audio::g_AudioClipBindings});
    // Scripts ask web requests for their clips.
    Bindings::RegisterWWWFile();
    // Scripts find, switch off and destroy objects (the attack tests do so from audio callbacks).
    Bindings::RegisterObjectFile();
    Bindings::RegisterComponentFile();
    Bindings::RegisterGameObjectFile();
    Bindings::RegisterBehaviourFile();
}
} // namespace

MonoManager* StartAudioScriptRuntime(void (*supplyExtraClasses)())
{
    // Stored before the start, since SupplyClasses takes no arguments and finds the supplier only
    // through this pointer; null leaves just the audio classes.
    g_SupplyExtraClasses = supplyExtraClasses;
    GameScriptRuntimeSetup setup;
    setup.folderPrefix = "morvo-audio-scripts";
    setup.engineDll = MORVO_TEST_ENGINE_DLL;
    setup.scriptsDll = MORVO_TEST_AUDIO_SCRIPTS_DLL;
    setup.nameSpace = "AudioTests";
    setup.supplyClasses = &SupplyClasses;
    setup.afterLoad = &RegisterAudioBindings;
    return StartGameScriptRuntime(setup);
}

MonoClass* AudioScriptClass(const char* name)
{
    return GameScriptClass(name);
}

MonoBehaviour* AddAudioScript(Morvo::GameObject& gameObject, const char* className)
{
    return AddGameScript(gameObject, className);
}
