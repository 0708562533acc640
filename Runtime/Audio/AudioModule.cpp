#include "Runtime/Audio/AudioClasses.h"

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
// The audio module's side of the interface; the video, download and script-filter operations
// answer null or false until those parts exist.
class AudioModule final : public AudioModuleInterface
{
public:
    void SetPause(bool pause) override
    {
        if (AudioManager* manager = AudioManager::Get())
            manager->SetPause(pause);
    }
    void FixedUpdate() override
    {
        if (AudioManager* manager = AudioManager::Get())
            manager->FixedUpdate();
    }
    void Update() override
    {
        if (AudioManager* manager = AudioManager::Get())
            manager->Update();
    }
    void ResetAllVideoTextures() override {}
    void UpdateAllVideoTextures() override {}
    void PauseAllVideoTextures() override {}
    MovieTexture* CreateMovieTextureFromDownload(WebStreamSource*) override { return nullptr; }
    AudioClip* CreateAudioClipFromDownload(WebStreamSource*, bool, bool, int) override { return nullptr; }
    AudioClip* CreateAudioClipFromOggDownload(WebStreamSource*) override { return nullptr; }
    bool IsUsableAudioExtension(const char*) override { return false; }
    AudioKitDSP* GetScriptFilterDSP(ScriptFilterDSP* filter) override
    {
        return filter != nullptr ? filter->GetDSP() : nullptr;
    }
    ScriptFilterDSP* CreateScriptFilter(Behaviour& behaviour) override
    {
        return new ScriptFilterDSP(static_cast<MonoBehaviour&>(behaviour));
    }
    AudioKitDSP* GetScriptFilterDSPIfCreated(ScriptFilterDSP* filter) override
    {
        return filter != nullptr ? filter->GetDSPIfCreated() : nullptr;
    }
    void SetDSPBypass(AudioKitDSP* dsp, bool bypass) override
    {
        if (dsp != nullptr)
            dsp->SetBypass(bypass);
    }
    void AwakeAudioManager(int awakeMode) override
    {
        if (AudioManager* manager = AudioManager::Get())
            manager->AwakeAfterLoad(awakeMode);
    }
};

AudioModule g_AudioModule;

void InstallAudioModuleInterface()
{
    AudioModuleInterface::Set(&g_AudioModule);
}

void LoopFixedUpdate()
{
    if (AudioModuleInterface* audio = AudioModuleInterface::Get())
        audio->FixedUpdate();
}

void LoopUpdate()
{
    if (AudioModuleInterface* audio = AudioModuleInterface::Get())
        audio->Update();
}

void LoopSetPaused(bool paused)
{
    if (AudioModuleInterface* audio = AudioModuleInterface::Get())
        audio->SetPause(paused);
}

void LoopShutdown()
{
    if (AudioModuleInterface* audio = AudioModuleInterface::Get())
        audio->ResetAllVideoTextures();
}
} // namespace

namespace Audio
{
void InstallModule()
{
    // The binding registration of the module's hooks belongs to the bindings library: keep it.
    BuiltinModuleHooks hooks = GetBuiltinModuleHooks(kModuleAudio);
    hooks.onRegistered = &InstallAudioModuleInterface;
    SetBuiltinModuleHooks(kModuleAudio, hooks);
    InstallScriptFilters();
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.audioFixedUpdate = &LoopFixedUpdate;
    services.audioUpdate = &LoopUpdate;
    services.audioSetPaused = &LoopSetPaused;
    services.audioShutdown = &LoopShutdown;
}
} // namespace Audio
