/*
 * Connects the engine to the audio code by two routes: an interface object that forwards calls to
 * the audio manager, video textures and script filters, and a set of player loop callbacks.
 * InstallModule must run first: it fills the callback slots and names the hook that publishes the
 * interface object. A loop tick then passes from the callback through the published interface to
 * the manager, and each of those two steps does nothing while its target is null. The factories in
 * namespace Audio turn a download into a clip or a movie, and delete a clip they cannot fill.
 */
#include "Runtime/Audio/AudioClasses.h"

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/MovieTexture.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Audio/VideoTexture.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Player/PlayerLoop.h"

#include <cstring>

namespace
{
// The audio module's side of the interface.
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
    void ResetAllVideoTextures() override { VideoTexture::ResetAllVideoTextures(); }
    void UpdateAllVideoTextures() override { VideoTexture::UpdateAllVideoTextures(); }
    void PauseAllVideoTextures() override { VideoTexture::PauseAllVideoTextures(); }
    // The call inside is qualified with Audio:: because the unqualified name would find this
    // method again and recurse without end.
    MovieTexture* CreateMovieTextureFromDownload(WebStreamSource* download) override
    {
        return Audio::CreateMovieTextureFromDownload(download);
    }
    // Downloads are web requests here: a request hands out the clip it already feeds.
    AudioClip* CreateAudioClipFromDownload(WebStreamSource* download, bool threeD, bool stream, int type) override
    {
        return Audio::AudioClipOfDownload(download, threeD, stream, type);
    }
    AudioClip* CreateAudioClipFromOggDownload(WebStreamSource* download) override
    {
        return Audio::CreateAudioClipFromOggDownload(download);
    }
    bool IsUsableAudioExtension(const char* extension) override { return Audio::IsUsableAudioExtension(extension); }
    // A null filter gives a null DSP, so a caller can pass a behaviour's filter on without testing
    // it first.
    AudioKitDSP* GetScriptFilterDSP(ScriptFilterDSP* filter) override
    {
        return filter != nullptr ? filter->GetDSP() : nullptr;
    }
    ScriptFilterDSP* CreateScriptFilter(Behaviour& behaviour) override
    {
        // The cast is unchecked: the behaviour must really be a MonoBehaviour. The filter comes
        // from a plain new and no pointer to it is kept here, so the caller takes it over.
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

// Runs as the module's onRegistered hook. Until then the Loop functions below may find no
// interface, which is why each of them tests for null.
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

// Shutdown only resets the video textures; the audio manager is not touched from here.
void LoopShutdown()
{
    if (AudioModuleInterface* audio = AudioModuleInterface::Get())
        audio->ResetAllVideoTextures();
}
} // namespace

namespace Audio
{
AudioClip* CreateAudioClipFromDownload(WebStreamSource* download, bool threeD, bool stream, int type)
{
    if (download == nullptr)
        return nullptr;
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    if (clip == nullptr)
        return nullptr;
    clip->Set3D(threeD);
    // A clip that cannot open its stream is deleted here, so the caller gets either a working clip
    // or null and never has to clean up.
    if (!clip->InitStream(download, nullptr, stream, type))
    {
        DeleteObject(clip);
        return nullptr;
    }
    return clip;
}

AudioClip* CreateAudioClipFromOggDownload(WebStreamSource* download)
{
    // The cell is a table of download functions. Only partialData is required; url, lock and
    // unlock may each be null and are then skipped.
    const AudioDownloadCell& cell = GetAudioDownloadCell();
    if (download == nullptr || cell.partialData == nullptr)
        return nullptr;
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    if (clip == nullptr)
        return nullptr;
    const char* url = cell.url != nullptr ? cell.url(download) : nullptr;
    const char* slash = url != nullptr ? std::strrchr(url, '/') : nullptr;
    // The clip is named after the last part of the url: "sounds/hit.ogg" gives "hit.ogg", and a
    // url without a slash is used whole. Anything after the file name, such as a query, stays in
    // the name.
    clip->SetName(slash != nullptr ? slash + 1 : (url != nullptr ? url : ""));
    bool made = false;
    {
        // The lock is held from before the bytes are fetched until InitWithData has read them, so
        // the pointer and size stay a matching pair. There is no early return in between, because
        // that would skip the unlock.
        if (cell.lock != nullptr)
            cell.lock(download);
        std::size_t size = 0;
        const std::uint8_t* bytes = cell.partialData(download, &size);
        made = bytes != nullptr && size > 0 &&
               clip->InitWithData(bytes, size, false, false, kAudioClipCompressedInMemory, kAudioSoundTypeOggVorbis,
                                  kAudioFormatPCM16);
        if (cell.unlock != nullptr)
            cell.unlock(download);
    }
    // The failed clip is deleted only after the unlock above, so the download is not held during
    // the deletion.
    if (!made)
    {
        DeleteObject(clip);
        return nullptr;
    }
    return clip;
}

MovieTexture* CreateMovieTextureFromDownload(WebStreamSource* download)
{
    if (download == nullptr)
        return nullptr;
    auto* movie = static_cast<MovieTexture*>(ProduceObject(ClassID::MovieTexture, 0, kMemBaseObject, kCreateObjectDefault));
    if (movie == nullptr)
        return nullptr;
    // Reset comes before the stream is set; the other way round it could undo the stream.
    movie->Reset();
    // Downloads are web requests here (see DownloadOfRequest).
    movie->SetMovieStream(reinterpret_cast<WWW*>(download));
    return movie;
}

bool IsUsableAudioExtension(const char* extension)
{
    const int type = GetAudioTypeFromExtension(extension);
    // MPEG is a recognised type but still counts as not usable, the same as an unknown extension.
    return type != kAudioSoundTypeUnknown && type != kAudioSoundTypeMPEG;
}

void InstallModule()
{
    // The binding registration of the module's hooks belongs to the bindings library: keep it.
    BuiltinModuleHooks hooks = GetBuiltinModuleHooks(kModuleAudio);
    // Only this one hook is replaced in the copy; the rest go back as they were read.
    hooks.onRegistered = &InstallAudioModuleInterface;
    SetBuiltinModuleHooks(kModuleAudio, hooks);
    InstallScriptFilters();
    InstallLowPassFilterCell();
    InstallScriptClipReaders();
    InstallWWWDownloadCell();
    // The services are held by reference, so these assignments change the player loop's own table
    // and need no write back.
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.audioFixedUpdate = &LoopFixedUpdate;
    services.audioUpdate = &LoopUpdate;
    services.audioSetPaused = &LoopSetPaused;
    services.audioShutdown = &LoopShutdown;
}
} // namespace Audio
