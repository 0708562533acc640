// Audio32VoicesWithAScriptFilter: 32 looping voices mixed on the offline output, 1024 frames per
// iteration, through a listener whose game object carries a C# OnAudioFilterRead (the test
// scripts' doubler, four calls of 256 frames each). Its ratio_to_no_script_filter is to the same
// mix with the behaviour disabled (its DSP bypassed), timed in the same run.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"
#include "Runtime/Audio/Tests/Support/AudioScriptRuntime.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
constexpr int kRate = 48000;
constexpr int kVoices = 32;
constexpr unsigned kMixFrames = 1024;

AudioKitSystem* MakeOfflineSystem()
{
    AudioKitSystem* system = nullptr;
    if (AudioKitSystem::Create(&system) != kAudioOK)
        return nullptr;
    system->SetOutput(kAudioOutputOffline);
    system->SetSoftwareFormat(kRate, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
    system->SetDSPBufferSize(256, 4);
    return system;
}

// The blocks the test scripts' doubler has processed so far.
int DoublerBlocks()
{
    MonoClass* doubler = AudioScriptClass("Doubler");
    int blocks = 0;
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), doubler),
                                      MONO(mono_class_get_field_from_name)(doubler, "Blocks"), &blocks);
    return blocks;
}

// The runtime, an audio manager on the offline output, the listener with its script filter and the
// 32 playing voices, made once for every run of the benchmark.
struct Mix
{
    AudioKitSystem* system = nullptr;
    MonoBehaviour* filter = nullptr;
};

Mix MakeMix()
{
    Mix mix;
    if (StartAudioScriptRuntime() == nullptr)
        return mix;
    Audio::InstallModule();
    SetAudioKitSystemFactory(&MakeOfflineSystem);
    auto* manager = static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kAudioManagerSlot, manager);
    manager->AwakeAfterLoad(0);
    mix.system = manager->GetSystem();
    Morvo::GameObject& ear = *Morvo::CreateGameObject("ear");
    Morvo::AddComponent(ear, ClassID::AudioListener, nullptr, nullptr);
    mix.filter = AddAudioScript(ear, "Doubler");
    if (mix.system == nullptr)
        return mix;
    // Voices of different pitches, so the mixer resamples each.
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(kRate, 1, kRate, 440.0f), 1, kRate, kAudioFormatPCM16);
    AudioKitSound* sound =
        audiotest::CreateMemorySound(mix.system, wav, kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal);
    for (int i = 0; i < kVoices; ++i)
    {
        AudioKitChannel channel;
        mix.system->PlaySound(-1, sound, true, &channel);
        channel.SetChannelGroup(manager->GetFXUseVolumeGroup());
        channel.SetVolume(1.0f / kVoices);
        channel.SetFrequency(float(kRate) * (1.0f + 0.01f * float(i)));
        channel.SetPaused(false);
    }
    return mix;
}

void Audio32VoicesWithAScriptFilter(benchmark::State& state)
{
    static const Mix mix = MakeMix();
    if (mix.system == nullptr || mix.filter == nullptr)
    {
        state.SkipWithError("the managed runtime, the offline kit or the script filter is missing");
        return;
    }
    AudioKitSystem* system = mix.system;
    MonoBehaviour* filter = mix.filter;
    std::vector<float> output(kMixFrames * 2);
    const int blocksBefore = DoublerBlocks();
    double withFilter = 0.0, without = 0.0;
    for (auto _ : state)
    {
        filter->SetEnabled(false);
        auto start = std::chrono::steady_clock::now();
        system->MixOffline(output.data(), kMixFrames);
        benchmark::DoNotOptimize(output.data());
        without += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        filter->SetEnabled(true);
        start = std::chrono::steady_clock::now();
        system->MixOffline(output.data(), kMixFrames);
        benchmark::DoNotOptimize(output.data());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        withFilter += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["ratio_to_no_script_filter"] = without > 0.0 ? withFilter / without : 0.0;
    // The script ran: four 256-frame blocks per iteration reach it.
    state.counters["script_blocks_per_iteration"] = double(DoublerBlocks() - blocksBefore) / double(state.iterations());
}
BENCHMARK(Audio32VoicesWithAScriptFilter)->UseManualTime();
} // namespace

BENCHMARK_MAIN();
