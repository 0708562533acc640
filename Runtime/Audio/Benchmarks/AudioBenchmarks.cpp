// Sample access of an audio clip against copying the same bytes: GetData and SetData of a
// 10-second 16-bit stereo clip convert every sample, memcpy only moves the bytes.
// Audio3DSourcesEngineRolloff: 100 playing 3D sources moving every frame, updated by the audio
// manager and attenuated by the sources' rolloff callback, one frame of 1024 mixed frames; its
// ratio_to_kit_rolloff is to the same 100 voices placed directly on a second kit with the kit's own
// rolloff, timed in the same run.
// AudioSourceOneShotFlood/n: one frame of n PlayOneShot calls on one source (the kit steals voices
// beyond its 100), its update and the stop.
// AudioManagerUpdateOfStartedSources/n: the manager's update in a frame in which n sources started.
// AudioSourcePlayFlood/n/starts: one frame of n sources each started `starts` times (a second start
// restarts it), the Play calls alone timed. The time per call stays flat when a start costs the same
// however many sources are listed.
// AudioSourceDestroyFlood/n: one frame in which n playing sources are destroyed (a level going), the
// destructions alone timed.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/PlayerClasses.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int kRate = 44100;
constexpr int kFrames = kRate * 10;

AudioKitSystem* MakeOfflineSystem()
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(kAudioOutputOffline);
    return system;
}

// The registry, an audio manager on the offline output and one decompressed clip, made once.
AudioClip& TenSecondClip()
{
    static AudioClip* clip = [] {
        InitializeRuntime();
        SceneObjects::SupplyClassImplementations();
        PlayerClasses::SupplyClassImplementations();
        Audio::SupplyClassImplementations();
        CreateObjectRegistry();
        CreateEventManager();
        CommonStrings::Create();
        RegisterAllClassCallbacks();
        RegisterAllClasses();
        InitializeMessageHandler();
        InitializeAllClasses();
        InitializeManagerContextClassIDs();
        SetAudioKitSystemFactory(&MakeOfflineSystem);
        auto* manager =
            static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kAudioManagerSlot, manager);
        manager->AwakeAfterLoad(0);
        const std::vector<std::uint8_t> wav =
            audiotest::BuildWav(audiotest::Sine(kFrames, 2, kRate, 440.0f), 2, kRate, kAudioFormatPCM16);
        auto* made = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
        made->InitWithData(wav.data(), wav.size(), false, false, kAudioClipDecompressOnLoad, kAudioSoundTypeWAV,
                           kAudioFormatPCM16);
        return made;
    }();
    return *clip;
}

void AudioClipGetData(benchmark::State& state)
{
    AudioClip& clip = TenSecondClip();
    std::vector<float> samples(std::size_t(kFrames) * 2);
    for (auto _ : state)
    {
        clip.GetData(samples.data(), kFrames, 0);
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kFrames) * 4);
}
BENCHMARK(AudioClipGetData);

void AudioClipSetData(benchmark::State& state)
{
    AudioClip& clip = TenSecondClip();
    std::vector<float> samples(std::size_t(kFrames) * 2, 0.25f);
    for (auto _ : state)
    {
        clip.SetData(samples.data(), kFrames, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(kFrames) * 4);
}
BENCHMARK(AudioClipSetData);

// The baseline: the clip's 16-bit bytes copied as they are.
void AudioClipBytesMemcpy(benchmark::State& state)
{
    std::vector<std::uint8_t> from(std::size_t(kFrames) * 4, 1), to(from.size());
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()));
}
BENCHMARK(AudioClipBytesMemcpy);

constexpr int kVoices = 100;
constexpr unsigned kMixFrames = 1024;

Vector3f VoicePosition(int voice, int frame)
{
    const float angle = float(voice) * 0.37f + float(frame) * 0.01f;
    const float radius = 2.0f + float(voice % 10) * 3.0f;
    return Vector3f(radius * std::cos(angle), 0.5f * float(voice % 3), radius * std::sin(angle));
}

void Audio3DSourcesEngineRolloff(benchmark::State& state)
{
    AudioClip& tenSeconds = TenSecondClip();
    AudioManager& manager = *AudioManager::Get();
    // A looping mono 3D clip for the sources, and the same bytes on a second kit for the baseline.
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(kRate, 1, kRate, 330.0f), 1, kRate, kAudioFormatPCM16);
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    clip->InitWithData(wav.data(), wav.size(), true, false, kAudioClipDecompressOnLoad, kAudioSoundTypeWAV,
                       kAudioFormatPCM16);
    (void)tenSeconds;
    GameObject& ear = *Morvo::CreateGameObject("ear");
    EngineString error;
    Morvo::AddComponent(ear, ClassID::AudioListener, nullptr, &error);
    std::vector<Transform*> movers;
    for (int i = 0; i < kVoices; ++i)
    {
        GameObject& gameObject = *Morvo::CreateGameObject("voice");
        auto* source =
            static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, &error));
        source->SetClip(clip);
        source->SetLoop(true);
        source->SetRolloffMode(i % 3);
        source->SetMaxDistance(40.0f);
        source->Play();
        movers.push_back(gameObject.QueryComponent<Transform>());
    }
    manager.Update();

    AudioKitSystem* kit = audiotest::CreateOfflineSystem(kRate, 256);
    AudioKitSound* sound =
        audiotest::CreateMemorySound(kit, wav, kAudioModeSoftware | kAudioMode3D | kAudioModeLoopNormal);
    std::vector<AudioKitChannel> channels(kVoices);
    for (AudioKitChannel& channel : channels)
    {
        kit->PlaySound(-1, sound, false, &channel);
        channel.Set3DMinMaxDistance(1.0f, 40.0f);
    }
    std::vector<float> output(kMixFrames * 2);
    double engineSeconds = 0.0, kitSeconds = 0.0;
    int frame = 0;
    for (auto _ : state)
    {
        ++frame;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kVoices; ++i)
        {
            const Vector3f position = VoicePosition(i, frame);
            const AudioVector kitPosition{position.x, position.y, position.z};
            const AudioVector still{0.0f, 0.0f, 0.0f};
            channels[std::size_t(i)].Set3DAttributes(&kitPosition, &still);
        }
        kit->MixOffline(output.data(), kMixFrames);
        benchmark::DoNotOptimize(output.data());
        kitSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kVoices; ++i)
            movers[std::size_t(i)]->SetPosition(VoicePosition(i, frame));
        manager.Update();
        manager.GetSystem()->MixOffline(output.data(), kMixFrames);
        benchmark::DoNotOptimize(output.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engineSeconds += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ratio_to_kit_rolloff"] = kitSeconds > 0.0 ? engineSeconds / kitSeconds : 0.0;
    kit->Release();
}
BENCHMARK(Audio3DSourcesEngineRolloff)->UseManualTime();

// A tenth of a second of mono sine, decompressed at load: what the one-frame floods play.
AudioClip* MakeShortMonoClip()
{
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(4800, 1, kRate, 440.0f), 1, kRate, kAudioFormatPCM16);
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    clip->InitWithData(wav.data(), wav.size(), true, false, kAudioClipDecompressOnLoad, kAudioSoundTypeWAV,
                       kAudioFormatPCM16);
    return clip;
}

// A source playing the clip, on an object of its own.
AudioSource* MakeSource(AudioClip& clip, const char* name)
{
    GameObject& gameObject = *Morvo::CreateGameObject(name);
    EngineString error;
    auto* source = static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, &error));
    source->SetClip(&clip);
    return source;
}

// One frame in which a script fires n one-shots from one source, far more than the kit's 100
// voices: the calls, the update that lets the records of the stolen voices go, and the stop.
void AudioSourceOneShotFlood(benchmark::State& state)
{
    TenSecondClip();
    AudioManager& manager = *AudioManager::Get();
    AudioClip* clip = MakeShortMonoClip();
    GameObject& gameObject = *Morvo::CreateGameObject("flood");
    EngineString error;
    auto* source = static_cast<AudioSource*>(Morvo::AddComponent(gameObject, ClassID::AudioSource, nullptr, &error));
    const int count = int(state.range(0));
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
            source->PlayOneShot(*clip, 1.0f);
        manager.Update();
        source->Stop();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(AudioSourceOneShotFlood)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// One frame's update of n sources that a script started in it, far more than the kit's 100 voices:
// the manager walks them in order and the ones left without a voice leave its lists. The time per
// source stays flat when the walk is linear in their count.
void AudioManagerUpdateOfStartedSources(benchmark::State& state)
{
    TenSecondClip();
    AudioManager& manager = *AudioManager::Get();
    AudioClip* clip = MakeShortMonoClip();
    const int count = int(state.range(0));
    std::vector<AudioSource*> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back(MakeSource(*clip, "started"));
    for (auto _ : state)
    {
        state.PauseTiming();
        for (AudioSource* source : sources)
            source->Play();
        state.ResumeTiming();
        manager.Update();
        state.PauseTiming();
        for (AudioSource* source : sources)
            source->Stop();
        manager.Update();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(AudioManagerUpdateOfStartedSources)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void AudioSourcePlayFlood(benchmark::State& state)
{
    TenSecondClip();
    AudioManager& manager = *AudioManager::Get();
    AudioClip* clip = MakeShortMonoClip();
    const int count = int(state.range(0));
    const int starts = int(state.range(1));
    std::vector<AudioSource*> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back(MakeSource(*clip, "started"));
    for (auto _ : state)
    {
        for (int start = 0; start < starts; ++start)
        {
            for (AudioSource* source : sources)
                source->Play();
        }
        state.PauseTiming();
        manager.Update();
        for (AudioSource* source : sources)
            source->Stop();
        manager.Update();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count * starts);
    for (AudioSource* source : sources)
        DestroyObjectImmediate(source->GetGameObject());
}
void AudioSourceDestroyFlood(benchmark::State& state)
{
    TenSecondClip();
    AudioClip* clip = MakeShortMonoClip();
    const int count = int(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<GameObject*> gameObjects;
        for (int i = 0; i < count; ++i)
        {
            AudioSource* source = MakeSource(*clip, "doomed");
            source->Play();
            gameObjects.push_back(source->GetGameObject());
        }
        state.ResumeTiming();
        for (GameObject* gameObject : gameObjects)
            DestroyObjectImmediate(gameObject);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(AudioSourceDestroyFlood)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

BENCHMARK(AudioSourcePlayFlood)
    ->Args({1000, 1})
    ->Args({4000, 1})
    ->Args({16000, 1})
    ->Args({4000, 2})
    ->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
