// Real-time factor of the mixer: seconds of audio mixed per second of work, for 100 simultaneous
// 3D voices through a reverb and a low-pass on the offline output, and for a few voices among
// thousands of channel groups (a game whose every source has its own group).
#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
std::vector<std::uint8_t> ToneWav(int frames, int rate, float frequency)
{
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(std::uint8_t(v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + frames * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(std::uint32_t(rate), 4);
    put(std::uint32_t(rate) * 2, 4);
    put(2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(std::uint32_t(frames) * 2, 4);
    for (int i = 0; i < frames; ++i)
        put(std::uint16_t(std::int16_t(8000.0 * std::sin(2.0 * M_PI * frequency * i / rate))), 2);
    return out;
}

float LinearRolloff(AudioKitChannel, float distance) { return std::max(0.0f, 1.0f - distance / 100.0f); }

// An offline system at 48 kHz mixing in blocks of 1024 frames.
AudioKitSystem* MakeOfflineSystem(int format, int outputChannels, int maxChannels)
{
    InitializeRuntime();
    AudioKitSystem* system = nullptr;
    AudioKitSystem::Create(&system);
    system->SetOutput(kAudioOutputOffline);
    system->SetSoftwareFormat(48000, format, outputChannels, 8, kAudioResamplerLinear);
    system->SetDSPBufferSize(1024, 4);
    system->Init(maxChannels, 0, nullptr);
    return system;
}

AudioKitSound* MakeMemorySound(AudioKitSystem* system, const std::vector<std::uint8_t>& wav, std::uint32_t mode)
{
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(wav.size());
    AudioKitSound* sound = nullptr;
    system->CreateSound(wav.data(), kAudioModeOpenMemory | mode, &info, &sound);
    return sound;
}

// Mixes a tenth of a second per iteration; items are seconds of audio, so items per second is the
// real-time factor.
void MixTenthsOfASecond(benchmark::State& state, AudioKitSystem* system)
{
    const unsigned frames = 48000 / 10;
    std::vector<float> out(std::size_t(frames) * 2);
    for (auto _ : state)
    {
        system->MixOffline(out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * frames);
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * frames / 48000.0, benchmark::Counter::kIsRate);
}

void BM_Mix100Voices3DWithReverbAndLowPass(benchmark::State& state)
{
    AudioKitSystem* system = MakeOfflineSystem(kAudioFormatPCM16, 0, 100);
    system->Set3DRolloffCallback(LinearRolloff);
    AudioKitSound* sound = MakeMemorySound(system, ToneWav(48000, 44100, 330.0f),
                                           kAudioMode3D | kAudioModeLoopNormal | kAudioMode3DCustomRolloff);
    AudioKitChannelGroup* master = nullptr;
    system->GetMasterChannelGroup(&master);
    AudioKitDSP* reverb = nullptr;
    AudioKitDSP* lowPass = nullptr;
    system->CreateDSPByType(kAudioDSPTypeSfxReverb, &reverb);
    system->CreateDSPByType(kAudioDSPTypeLowPass, &lowPass);
    reverb->SetParameter(1, -1000.0f);
    reverb->SetParameter(7, 200.0f);
    master->AddDSP(reverb);
    master->AddDSP(lowPass);
    for (int i = 0; i < 100; ++i)
    {
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        AudioVector position{float(i % 10) * 3.0f - 15.0f, 0.0f, float(i / 10) * 3.0f - 15.0f};
        AudioVector velocity{1.0f, 0.0f, float(i % 3)};
        channel.Set3DAttributes(&position, &velocity);
        channel.SetFrequency(44100.0f * (1.0f + 0.002f * float(i)));
        channel.SetPaused(false);
    }
    MixTenthsOfASecond(state, system);
    system->Release();
}
BENCHMARK(BM_Mix100Voices3DWithReverbAndLowPass)->Unit(benchmark::kMillisecond);

// Eight voices play, each in a group of its own, among range(0) groups under the master; the
// idle groups should cost nothing.
void BM_MixEightVoicesAmongManyGroups(benchmark::State& state)
{
    AudioKitSystem* system = MakeOfflineSystem(kAudioFormatPCMFloat, 2, 1024);
    AudioKitSound* sound = MakeMemorySound(system, ToneWav(48000, 48000, 330.0f), kAudioMode2D | kAudioModeLoopNormal);
    const int groupCount = int(state.range(0));
    std::vector<AudioKitChannelGroup*> groups(std::size_t(groupCount), nullptr);
    for (int i = 0; i < groupCount; ++i)
        system->CreateChannelGroup("source", &groups[std::size_t(i)]);
    for (int i = 0; i < 8; ++i)
    {
        AudioKitChannel channel;
        system->PlaySound(-1, sound, true, &channel);
        channel.SetChannelGroup(groups[std::size_t(i * groupCount / 8)]);
        channel.SetPaused(false);
    }
    MixTenthsOfASecond(state, system);
    system->Release();
}
BENCHMARK(BM_MixEightVoicesAmongManyGroups)->Arg(8)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// range(0) short sounds made and then released in the order made (a level's clips unloading).
void BM_MakeAndReleaseManySounds(benchmark::State& state)
{
    InitializeRuntime();
    AudioKitSystem* system = nullptr;
    AudioKitSystem::Create(&system);
    system->SetOutput(kAudioOutputOffline);
    system->Init(64, 0, nullptr);
    std::vector<std::uint8_t> wav = ToneWav(64, 48000, 330.0f);
    AudioCreateSoundExInfo info{};
    info.cbsize = sizeof(info);
    info.length = unsigned(wav.size());
    std::vector<AudioKitSound*> sounds(std::size_t(state.range(0)), nullptr);
    for (auto _ : state)
    {
        for (AudioKitSound*& sound : sounds)
            system->CreateSound(wav.data(), kAudioModeOpenMemory | kAudioMode2D, &info, &sound);
        for (AudioKitSound* sound : sounds)
            sound->Release();
    }
    system->Release();
}
BENCHMARK(BM_MakeAndReleaseManySounds)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);
} // namespace
