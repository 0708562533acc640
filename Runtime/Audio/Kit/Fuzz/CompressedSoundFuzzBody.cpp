/*
 * Opens one input as a stream, a decoded sample and a compressed sample on a shared offline
 * system, and hands back the text of the first broken rule. For what opens, CheckSound judges the
 * stated format, then PlayAndMix plays it, jumps to its middle and mixes again. The system
 * outlives the input, so each pass releases its sound and runs Update before the next mode or a
 * return.
 */
#include "Runtime/Audio/Kit/Fuzz/CompressedSoundFuzzBody.h"

#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Audio/Kit/AudioDecoder.h"

#include <vector>

namespace
{
// Ten minutes at the rate modules play at.
constexpr unsigned int kLongSongFrames = 10u * 60u * 44100u;

bool IsTrackerType(int type)
{
    return type == kAudioSoundTypeMOD || type == kAudioSoundTypeXM || type == kAudioSoundTypeIT ||
           type == kAudioSoundTypeS3M;
}

AudioKitSystem* OfflineSystem()
{
    // Built on the first call and kept for the process. A failed setup is kept as null too, so it
    // is not tried again and later inputs return at once.
    static AudioKitSystem* const system = [] {
        AudioKitSystem* made = nullptr;
        if (AudioKitSystem::Create(&made) != kAudioOK)
            return static_cast<AudioKitSystem*>(nullptr);
        made->SetOutput(kAudioOutputOffline);
        made->SetSpeakerMode(2);
        made->SetSoftwareFormat(48000, kAudioFormatPCMFloat, 0, 8, kAudioResamplerLinear);
        made->SetDSPBufferSize(256, 4);
        if (made->Init(16, 0, nullptr) != kAudioOK)
        {
            made->Release();
            return static_cast<AudioKitSystem*>(nullptr);
        }
        return made;
    }();
    return system;
}

const char* CheckSound(AudioKitSound& sound)
{
    int type = 0, format = 0, channels = 0, bits = 0;
    if (sound.GetFormat(&type, &format, &channels, &bits) != kAudioOK)
        return "an opened sound answers no format";
    if (channels < 1 || channels > 16 || AudioFormatBytes(format) == 0)
        return "an opened sound of a channel count or format the mixer cannot take";
    float frequency = 0.0f;
    int priority = 0;
    sound.GetDefaults(&frequency, &priority);
    if (!IsAudioSoundFrequencyValid(static_cast<long long>(frequency)))
        return "an opened sound of a rate outside the kit's range";
    return nullptr;
}

const char* PlayAndMix(AudioKitSystem& system, AudioKitSound& sound, std::vector<float>& out)
{
    AudioKitChannel channel;
    // A sound that opens but cannot be played breaks no rule, so it ends this mode without a
    // fault.
    if (system.PlaySound(-1, &sound, false, &channel) != kAudioOK)
        return nullptr;
    system.MixOffline(out.data(), 1024);
    unsigned int length = 0;
    if (sound.GetLength(&length, kAudioTimeUnitPCM) == kAudioOK && length != 0xFFFFFFFFu)
        channel.SetPosition(length / 2, kAudioTimeUnitPCM);
    // Mixed a second time so that decoding also runs from the new position.
    system.MixOffline(out.data(), 1024);
    channel.Stop();
    return nullptr;
}
} // namespace

const char* RunCompressedSoundFuzzBody(const std::uint8_t* data, std::size_t size)
{
    AudioKitSystem* system = OfflineSystem();
    if (system == nullptr || size == 0)
        return nullptr;
    // Room for the 1024 frames PlayAndMix asks for, at the two channels OfflineSystem sets: 2048
    // floats. The three numbers have to change together.
    std::vector<float> out(std::size_t(1024) * 2);
    // The stream mode stands first because its pass sets longSong, which decides whether the two
    // costlier modes run at all.
    const std::uint32_t modes[] = {kAudioModeCreateStream, kAudioModeCreateSample, kAudioModeCreateCompressedSample};
    bool longSong = false;
    for (std::uint32_t mode : modes)
    {
        // A tracker module of a few bytes may rightly play for an hour; decoding all of it up front
        // is the format's cost, not a fault, so only the stream mode plays long songs here.
        if (longSong && mode != kAudioModeCreateStream)
            continue;
        AudioCreateSoundExInfo info{};
        info.cbsize = sizeof(info);
        info.length = unsigned(size);
        AudioKitSound* sound = nullptr;
        if (system->CreateSound(data, mode | kAudioModeOpenMemory | kAudioModeSoftware | kAudioMode2D | kAudioModeLoopNormal,
                                &info, &sound) != kAudioOK ||
            sound == nullptr)
            continue;
        int type = 0;
        unsigned int length = 0;
        sound->GetFormat(&type, nullptr, nullptr, nullptr);
        sound->GetLength(&length, kAudioTimeUnitPCM);
        // The limit is 10 * 60 * 44100 = 26460000 frames; a module one frame longer is left to the
        // stream mode.
        longSong = IsTrackerType(type) && length > kLongSongFrames;
        const char* fault = CheckSound(*sound);
        if (fault == nullptr)
            fault = PlayAndMix(*system, *sound, out);
        sound->Release();
        system->Update();
        if (fault != nullptr)
            return fault;
    }
    return nullptr;
}
