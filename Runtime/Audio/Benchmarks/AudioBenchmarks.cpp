// Sample access of an audio clip against copying the same bytes: GetData and SetData of a
// 10-second 16-bit stereo clip convert every sample, memcpy only moves the bytes.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/PlayerClasses.h"

#include <benchmark/benchmark.h>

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
} // namespace

BENCHMARK_MAIN();
