// MorvoEngine.AudioSettings and MorvoEngine.AudioListener: the audio manager's output settings, DSP
// time, listener volume and pause, a listener's velocity update mode and the mix's wave data and
// spectrum. Without an audio manager (or its kit system) getters answer 0 and setters do nothing.
#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>

namespace
{
// Folds two cases into one null: no manager, and a manager whose system is not initialized.
// Callers that read from the running kit need just this one test. SetDSPBufferSize does not use
// it, because it has to reach the system while that is closed.
AudioKitSystem* KitSystem()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr && manager->HasInitializedSystem() ? manager->GetSystem() : nullptr;
}

// 0 is also the answer without a manager, so a script cannot tell that case from a real 0.
int AudioSettings_get_driverCaps()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? manager->GetSpeakerModeCaps() : 0;
}
int AudioSettings_get_speakerMode()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? manager->GetSpeakerMode() : 0;
}
// Passes on every mode, even the current one; only the sample rate setter below compares first.
void AudioSettings_set_speakerMode(int mode)
{
    if (AudioManager* manager = AudioManager::Get())
        manager->SetSpeakerMode(mode);
}
// Also asked by audio filters and clip readers on the kit's threads: the kit waits for those before
// it closes, so the manager is there for them (other threads are refused as for every engine call).
double AudioSettings_get_dspTime()
{
    // The table lists this call as AnyThread, so the thread check is made here. The main thread
    // passes on the first test, a kit thread passes while it is inside a script audio callback,
    // and any other thread gets the error with the call's name.
    if (!CurrentThreadIsMainThread() && !Audio::IsInScriptAudioCallback())
        RaiseBindingCalledOffMainThread("MorvoEngine.AudioSettings::get_dspTime");
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? manager->GetDSPTime() : 0.0;
}
int AudioSettings_get_outputSampleRate()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? manager->GetOutputSampleRate() : 0;
}
void AudioSettings_set_outputSampleRate(int rate)
{
    AudioManager* manager = AudioManager::Get();
    // Setting the rate already in use is dropped, so writing 48000 while the output runs at 48000
    // never reaches the manager.
    if (manager != nullptr && rate != manager->GetOutputSampleRate())
        manager->SetOutputSampleRate(rate);
}
void AudioSettings_GetDSPBufferSize(int* bufferLength, int* numBuffers)
{
    // Both start at 0, which is what the script receives when there is no initialized system.
    unsigned length = 0;
    int count = 0;
    if (AudioKitSystem* system = KitSystem())
    {
        const AudioResult result = system->GetDSPBufferSize(&length, &count);
        // A kit error is logged and not raised; the outputs below are still written.
        if (result != kAudioOK)
            ErrorString(AudioKitErrorString(result));
    }
    // Each output pointer is tested on its own, so a caller may pass null for the one it does not
    // need.
    if (bufferLength != nullptr)
        *bufferLength = int(length);
    if (numBuffers != nullptr)
        *numBuffers = count;
}
// The new size is set between closing and reloading the audio system, so the system comes back up
// with it.
void AudioSettings_SetDSPBufferSize(int bufferLength, int numBuffers)
{
    AudioManager* manager = AudioManager::Get();
    // The system itself is tested too, because it is used directly below rather than through
    // KitSystem.
    if (manager == nullptr || manager->GetSystem() == nullptr)
        return;
    // Only the length is limited: 16 becomes 64, 10000 becomes 4096, and 1000 stays 1000, as
    // nothing rounds it to a power of two. The buffer count goes to the kit as given.
    const int clamped = std::clamp(bufferLength, 64, 4096);
    manager->CloseAudioSystem();
    // A refusal is only logged, with the clamped length and not the one the script asked for.
    // There is no early return, so the reload below runs either way and audio is not left closed.
    if (manager->GetSystem()->SetDSPBufferSize(unsigned(clamped), numBuffers) != kAudioOK)
        ErrorString(FormatString("DSP ringbuffer of %d samples (x %d) is invalid for this platform", clamped, numBuffers));
    manager->ReloadAudioSystem();
}

// Volume and pause take no self: they belong to the manager and hold for the whole output, not for
// one listener component.
float AudioListener_get_volume()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr ? manager->GetListenerVolume() : 0.0f;
}
void AudioListener_set_volume(float volume)
{
    if (AudioManager* manager = AudioManager::Get())
        manager->SetListenerVolume(volume);
}
ManagedBool AudioListener_get_pause()
{
    AudioManager* manager = AudioManager::Get();
    // The null test short-circuits, so without a manager the answer is false, as if not paused.
    return ToManagedBool(manager != nullptr && manager->GetPause());
}
void AudioListener_set_pause(ManagedBool pause)
{
    if (AudioManager* manager = AudioManager::Get())
        manager->SetPause(FromManagedBool(pause));
}
// Unlike volume and pause this is a setting of one listener, so it resolves the component and
// needs no manager.
int AudioListener_get_velocityUpdateMode(MonoObject* self)
{
    return ResolveSelf<AudioListener>(self).GetVelocityUpdateMode();
}
void AudioListener_set_velocityUpdateMode(MonoObject* self, int mode)
{
    ResolveSelf<AudioListener>(self).SetVelocityUpdateMode(mode);
}

// The mix as it leaves the master group; the array's own length is the count asked for.
void AudioListener_GetOutputDataHelper(MonoArray* samples, int channel)
{
    // The tests below run left to right: the system is checked before it is asked for its master
    // group, and master is used only after that call succeeded. On any failure the script's array
    // keeps its old contents.
    AudioKitSystem* system = KitSystem();
    AudioKitChannelGroup* master = nullptr;
    if (samples == nullptr || system == nullptr || system->GetMasterChannelGroup(&master) != kAudioOK)
        return;
    const std::uint32_t count = ManagedArrayLength(samples);
    // An empty array has no element 0 whose address could be taken. Otherwise the kit writes
    // straight into the managed array, so the script sees the samples without a copy; an array of
    // 1024 floats asks for 1024 samples.
    if (count > 0)
        master->GetWaveData(static_cast<float*>(ManagedArrayElementAddress(samples, 0, sizeof(float))), int(count),
                            channel);
}
// Takes the same path as the wave data, with the window number added; channel and window are
// passed on without a check here.
void AudioListener_GetSpectrumDataHelper(MonoArray* samples, int channel, int window)
{
    AudioKitSystem* system = KitSystem();
    AudioKitChannelGroup* master = nullptr;
    if (samples == nullptr || system == nullptr || system->GetMasterChannelGroup(&master) != kAudioOK)
        return;
    const std::uint32_t count = ManagedArrayLength(samples);
    if (count > 0)
        master->GetSpectrum(static_cast<float*>(ManagedArrayElementAddress(samples, 0, sizeof(float))), int(count),
                            channel, window);
}
} // namespace

// get_dspTime is the only row marked AnyThread, and it may be so only because its handler checks
// the thread itself. Another call given that mark would need a check of its own.
#define AUDIO_SETTINGS_CALLS(CALL)                                                          \
    CALL("MorvoEngine.AudioSettings::get_driverCaps", AudioSettings_get_driverCaps)          \
    CALL("MorvoEngine.AudioSettings::get_speakerMode", AudioSettings_get_speakerMode)        \
    CALL("MorvoEngine.AudioSettings::set_speakerMode", AudioSettings_set_speakerMode)        \
    CALL("MorvoEngine.AudioSettings::get_dspTime", AudioSettings_get_dspTime, AnyThread)     \
    CALL("MorvoEngine.AudioSettings::get_outputSampleRate", AudioSettings_get_outputSampleRate) \
    CALL("MorvoEngine.AudioSettings::set_outputSampleRate", AudioSettings_set_outputSampleRate) \
    CALL("MorvoEngine.AudioSettings::GetDSPBufferSize", AudioSettings_GetDSPBufferSize)      \
    CALL("MorvoEngine.AudioSettings::SetDSPBufferSize", AudioSettings_SetDSPBufferSize)

// Mixes calls with and without a self argument; the handler's signature has to match whether the
// script method is static.
#define AUDIO_LISTENER_CALLS(CALL)                                                                    \
    CALL("MorvoEngine.AudioListener::get_volume", AudioListener_get_volume)                           \
    CALL("MorvoEngine.AudioListener::set_volume", AudioListener_set_volume)                           \
    CALL("MorvoEngine.AudioListener::get_pause", AudioListener_get_pause)                             \
    CALL("MorvoEngine.AudioListener::set_pause", AudioListener_set_pause)                             \
    CALL("MorvoEngine.AudioListener::get_velocityUpdateMode", AudioListener_get_velocityUpdateMode)   \
    CALL("MorvoEngine.AudioListener::set_velocityUpdateMode", AudioListener_set_velocityUpdateMode)   \
    CALL("MorvoEngine.AudioListener::GetOutputDataHelper", AudioListener_GetOutputDataHelper)         \
    CALL("MorvoEngine.AudioListener::GetSpectrumDataHelper", AudioListener_GetSpectrumDataHelper)

namespace Bindings::Audio
{
// Two tables from one source: the class list in AudioBindings.cpp has to name both classes.
MORVO_DEFINE_BINDING_TABLE(g_AudioSettingsBindings, AUDIO_SETTINGS_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioListenerBindings, AUDIO_LISTENER_CALLS)
} // namespace Bindings::Audio
