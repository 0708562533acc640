// MorvoEngine.AudioSource and MorvoEngine.AudioClip: a source's settings, playback and wave data,
// and a clip's length, format, samples and script-made sound. Each call forwards to the component;
// the bindings add only the script-side messages and argument checks.
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <cmath>
#include <cstdint>

namespace
{
// __FILE__ and __LINE__ expand here, so log entries point at this helper and not at the binding
// that warned. The instance ID is what ties the message to the source concerned.
void ScriptWarning(const char* message, std::int32_t instanceID)
{
    ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeScriptWarning, instanceID);
}

// Turns a null array and an empty one into the same answer, a null pointer with count 0, so
// callers test only the pointer. The result points into the managed array itself: what a component
// writes there is what the script reads, with no copy back.
float* FloatData(MonoArray* samples, std::uint32_t* count)
{
    *count = samples != nullptr ? ManagedArrayLength(samples) : 0;
    return *count > 0 ? static_cast<float*>(ManagedArrayElementAddress(samples, 0, sizeof(float))) : nullptr;
}

// Goes through the component's getter and setter, where the filter bindings touch fields directly,
// so any limit or update is up to the setter. The value is passed on as it comes from the script.
#define SOURCE_FLOAT_PROPERTY(name, getter, setter)                                                \
    float AudioSource_get_##name(MonoObject* self) { return ResolveSelf<AudioSource>(self).getter(); } \
    void AudioSource_set_##name(MonoObject* self, float value) { ResolveSelf<AudioSource>(self).setter(value); }
// Converts at the border in both directions, so the component deals in plain bool and the script
// side in ManagedBool.
#define SOURCE_BOOL_PROPERTY(name, getter, setter)                                                 \
    ManagedBool AudioSource_get_##name(MonoObject* self)                                          \
    {                                                                                              \
        return ToManagedBool(ResolveSelf<AudioSource>(self).getter());                             \
    }                                                                                              \
    void AudioSource_set_##name(MonoObject* self, ManagedBool value)                               \
    {                                                                                              \
        ResolveSelf<AudioSource>(self).setter(FromManagedBool(value));                             \
    }
// Also used for mode-like values such as rolloffMode: the script's number reaches the setter as a
// plain int, with no range check here.
#define SOURCE_INT_PROPERTY(name, getter, setter)                                                  \
    int AudioSource_get_##name(MonoObject* self) { return ResolveSelf<AudioSource>(self).getter(); } \
    void AudioSource_set_##name(MonoObject* self, int value) { ResolveSelf<AudioSource>(self).setter(value); }

// The first argument is the script's name and has to match the row in AUDIO_SOURCE_CALLS; the
// other two are the component's methods. So (pan, GetPan, SetPan) makes AudioSource_get_pan and
// AudioSource_set_pan. Note that pan and panLevel are separate properties with similar names.
SOURCE_FLOAT_PROPERTY(volume, GetVolume, SetVolume)
SOURCE_FLOAT_PROPERTY(time, GetTime, SetTime)
SOURCE_FLOAT_PROPERTY(panLevel, GetPanLevel, SetPanLevel)
SOURCE_FLOAT_PROPERTY(spread, GetSpread, SetSpread)
SOURCE_FLOAT_PROPERTY(dopplerLevel, GetDopplerLevel, SetDopplerLevel)
SOURCE_FLOAT_PROPERTY(minDistance, GetMinDistance, SetMinDistance)
SOURCE_FLOAT_PROPERTY(maxDistance, GetMaxDistance, SetMaxDistance)
SOURCE_FLOAT_PROPERTY(pan, GetPan, SetPan)
SOURCE_BOOL_PROPERTY(loop, GetLoop, SetLoop)
SOURCE_BOOL_PROPERTY(ignoreListenerVolume, GetIgnoreListenerVolume, SetIgnoreListenerVolume)
SOURCE_BOOL_PROPERTY(playOnAwake, GetPlayOnAwake, SetPlayOnAwake)
SOURCE_BOOL_PROPERTY(ignoreListenerPause, GetIgnoreListenerPause, SetIgnoreListenerPause)
SOURCE_BOOL_PROPERTY(bypassEffects, GetBypassEffects, SetBypassEffects)
SOURCE_BOOL_PROPERTY(bypassListenerEffects, GetBypassListenerEffects, SetBypassListenerEffects)
SOURCE_BOOL_PROPERTY(bypassReverbZones, GetBypassReverbZones, SetBypassReverbZones)
SOURCE_BOOL_PROPERTY(mute, GetMute, SetMute)
SOURCE_INT_PROPERTY(velocityUpdateMode, GetVelocityUpdateMode, SetVelocityUpdateMode)
SOURCE_INT_PROPERTY(priority, GetPriority, SetPriority)
SOURCE_INT_PROPERTY(rolloffMode, GetRolloffMode, SetRolloffMode)

float AudioSource_get_pitch(MonoObject* self)
{
    return ResolveSelf<AudioSource>(self).GetPitch();
}
void AudioSource_set_pitch(MonoObject* self, float pitch)
{
    // Resolved before the value is looked at, since the warnings need the source's instance ID as
    // well.
    AudioSource& source = ResolveSelf<AudioSource>(self);
    // NaN and both infinities leave the pitch as it was, with a warning and no exception, so the
    // script runs on. Every finite number goes through, zero and negative ones included.
    if (std::isnan(pitch))
        ScriptWarning("Attempt to set pitch to NaN value from script ignored!", source.GetInstanceID());
    else if (std::isinf(pitch))
        ScriptWarning("Attempt to set pitch to infinite value from script ignored!", source.GetInstanceID());
    else
        source.SetPitch(pitch);
}
int AudioSource_get_timeSamples(MonoObject* self)
{
    // Scripts see the position as a signed int, while the setter below hands the component an
    // unsigned 32-bit count.
    return int(ResolveSelf<AudioSource>(self).GetTimeSamples());
}
void AudioSource_set_timeSamples(MonoObject* self, int samples)
{
    // The conversion wraps and does not clamp: -1 arrives at SetTimeSamples as 4294967295.
    ResolveSelf<AudioSource>(self).SetTimeSamples(std::uint32_t(samples));
}
MonoObject* AudioSource_get_clip(MonoObject* self)
{
    return WrapperForObject(ResolveSelf<AudioSource>(self).GetClip());
}
void AudioSource_set_clip(MonoObject* self, MonoObject* clip)
{
    // Resolved as optional, so a script may assign null and the source receives a null clip; the
    // source itself still has to resolve.
    ResolveSelf<AudioSource>(self).SetClip(ResolveOptional<AudioClip>(clip));
}
// The component's Play takes one number for two kinds of start: a negative value is a delay in
// seconds, as here and in PlayDelayed, and a positive one is a point in time, as in PlayScheduled.
// Zero is a plain start. The minus sign below is therefore part of the meaning.
void AudioSource_Play(MonoObject* self, std::uint64_t delaySamples)
{
    AudioSource& source = ResolveSelf<AudioSource>(self);
    // Only a warning: the delay is still carried out below.
    if (delaySamples != 0)
        ScriptWarning("Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!",
                      source.GetInstanceID());
    // The count is turned into seconds at a set 44100 per second, whatever the clip's or the
    // output's rate: 22050 gives -0.5 and 88200 gives -2.0. With no delay the result is negative
    // zero, which compares equal to 0.
    source.Play(-(double(delaySamples) / 44100.0));
}
void AudioSource_PlayDelayed(MonoObject* self, float delay)
{
    // A negative delay is raised to 0 before the sign is flipped. Without that, -3 would turn into
    // +3 and be taken for a scheduled time; 1.5 becomes -1.5 as intended.
    ResolveSelf<AudioSource>(self).Play(-double(std::max(delay, 0.0f)));
}
void AudioSource_PlayScheduled(MonoObject* self, double time)
{
    // The mirror case: a negative time would be read as a delay, so -2 becomes 0 and starts like a
    // plain Play, while 10.25 is passed on unchanged.
    ResolveSelf<AudioSource>(self).Play(std::max(time, 0.0));
}
void AudioSource_SetScheduledStartTime(MonoObject* self, double time)
{
    // Not clamped like PlayScheduled: this value does not go through Play, so its sign does not
    // select a kind of start.
    ResolveSelf<AudioSource>(self).SetScheduledStartTime(time);
}
void AudioSource_SetScheduledEndTime(MonoObject* self, double time)
{
    ResolveSelf<AudioSource>(self).SetScheduledEndTime(time);
}
void AudioSource_Stop(MonoObject* self)
{
    ResolveSelf<AudioSource>(self).Stop(true);
}
// INTERNAL_CALL_ is part of the name the script side looks up, so the function and its table row
// both carry it.
void AudioSource_INTERNAL_CALL_Pause(MonoObject* self)
{
    ResolveSelf<AudioSource>(self).Pause();
}
ManagedBool AudioSource_get_isPlaying(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<AudioSource>(self).IsPlaying());
}
void AudioSource_PlayOneShot(MonoObject* self, MonoObject* clip, float volumeScale)
{
    // A missing clip ends the call quietly. This comes before the source is resolved, so with a
    // null clip the source is not looked up at all. The test is also needed because PlayOneShot
    // takes the clip by reference.
    AudioClip* resolved = ResolveOptional<AudioClip>(clip);
    if (resolved == nullptr)
        return;
    ResolveSelf<AudioSource>(self).PlayOneShot(*resolved, volumeScale);
}
void AudioSource_GetOutputDataHelper(MonoObject* self, MonoArray* samples, int channel)
{
    // The source is resolved before the array is examined, so a bad source is noticed even when
    // the array is null or empty.
    AudioSource& source = ResolveSelf<AudioSource>(self);
    std::uint32_t count = 0;
    // The whole array is filled or nothing happens: its length is the sample count, and a null or
    // empty array skips the call.
    if (float* data = FloatData(samples, &count))
        source.GetOutputData(data, int(count), channel);
}
void AudioSource_GetSpectrumDataHelper(MonoObject* self, MonoArray* samples, int channel, int window)
{
    AudioSource& source = ResolveSelf<AudioSource>(self);
    std::uint32_t count = 0;
    // Same handling as the wave data; channel and window go to the source unchecked.
    if (float* data = FloatData(samples, &count))
        source.GetSpectrumData(data, int(count), channel, window);
}

// The members of the old rolloff model: an error on every call, never an object lookup.
#define SOURCE_OBSOLETE_PROPERTY(name)                                                                       \
    float AudioSource_get_##name(MonoObject*)                                                                \
    {                                                                                                        \
        ErrorString(#name " is not supported anymore. Use min-, maxDistance and rolloffMode instead.");      \
        return 0.0f;                                                                                         \
    }                                                                                                        \
    void AudioSource_set_##name(MonoObject*, float)                                                          \
    {                                                                                                        \
        ErrorString(#name " is not supported anymore. Use min-, maxDistance and rolloffMode instead.");      \
    }
// Keeps the old names bound, so a script using them gets a message and not an unresolved call. The
// name is pasted into the text, giving "minVolume is not supported anymore. ...". Reads return 0
// and written values are dropped.
SOURCE_OBSOLETE_PROPERTY(minVolume)
SOURCE_OBSOLETE_PROPERTY(maxVolume)
SOURCE_OBSOLETE_PROPERTY(rolloffFactor)

// ---- AudioClip ----

MonoObject* AudioClip_Construct_Internal()
{
    // A script-made clip takes two calls: this one creates the native object and returns its
    // wrapper, and Init_Internal then gives it a sound. No name, length or format is known yet at
    // this point.
    return WrapperForObject(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
}
void AudioClip_Init_Internal(MonoObject* self, MonoString* name, int lengthSamples, int channels, int frequency,
                             ManagedBool threeD, ManagedBool stream)
{
    AudioClip& clip = ResolveSelf<AudioClip>(self);
    // The converted name is a temporary that lives until the end of this statement, so its
    // characters are valid only during the CreateUserSound call. Length, channels and frequency
    // are passed on unchecked.
    clip.CreateUserSound(EngineStringFromManaged(name).CStr(), lengthSamples, channels, frequency,
                         FromManagedBool(threeD), FromManagedBool(stream));
}
float AudioClip_get_length(MonoObject* self)
{
    return ResolveSelf<AudioClip>(self).GetLength();
}
int AudioClip_get_samples(MonoObject* self)
{
    // This is the count SetData checks its offset against, so both are in the same unit.
    return ResolveSelf<AudioClip>(self).GetSampleCount();
}
int AudioClip_get_channels(MonoObject* self)
{
    return ResolveSelf<AudioClip>(self).GetChannelCount();
}
int AudioClip_get_frequency(MonoObject* self)
{
    return ResolveSelf<AudioClip>(self).GetFrequency();
}
// Lets a script ask before it uses a clip whose sound may not be there yet; nothing here waits for
// it.
ManagedBool AudioClip_get_isReadyToPlay(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<AudioClip>(self).IsReadyToPlay());
}
// A null or empty array, or a clip without channels, leaves the call without effect and without an
// error, where SetData raises for bad data. The offset is passed on unchecked.
void AudioClip_GetData(MonoObject* self, MonoArray* data, int offsetSamples)
{
    AudioClip& clip = ResolveSelf<AudioClip>(self);
    std::uint32_t count = 0;
    float* samples = FloatData(data, &count);
    // The array holds all channels' values, while the clip counts per channel, hence the division:
    // 1000 floats for a stereo clip ask for 500 samples. A remainder is dropped, so 1001 floats
    // also ask for 500. The channel test in front keeps the division from being by zero.
    if (samples != nullptr && clip.GetChannelCount() > 0)
        clip.GetData(samples, int(count / std::uint32_t(clip.GetChannelCount())), offsetSamples);
}
void AudioClip_SetData(MonoObject* self, MonoArray* data, int offsetSamples)
{
    AudioClip& clip = ResolveSelf<AudioClip>(self);
    // Valid offsets run from 0 to the sample count minus 1, so for a clip of 1000 samples 999
    // passes and 1000 raises. A clip with no samples refuses every offset. This check comes first,
    // so with both arguments bad the script gets the offset message.
    if (offsetSamples < 0 || offsetSamples >= clip.GetSampleCount())
        RaiseManagedArgumentException("AudioClip.SetData failed; invalid offsetSamples");
    std::uint32_t count = 0;
    float* samples = FloatData(data, &count);
    // FloatData gives null for an empty array as well, so both a null and an empty array raise
    // this error.
    if (samples == nullptr)
        RaiseManagedArgumentException("AudioClip.SetData failed; invalid data");
    // Uses the same per-channel division as GetData. Only the start has been checked: how much of
    // the data fits after offsetSamples is left to the clip. A clip without channels is skipped
    // quietly.
    if (clip.GetChannelCount() > 0)
        clip.SetData(samples, int(count / std::uint32_t(clip.GetChannelCount())), offsetSamples);
}
} // namespace

// Expects both accessors under their pasted names, whether they come from a property macro or are
// written by hand like pitch, timeSamples and clip. A read-only property such as isPlaying has to
// use CALL directly.
#define AUDIO_SOURCE_PROPERTY(CALL, name)                                           \
    CALL("MorvoEngine.AudioSource::get_" #name, AudioSource_get_##name)             \
    CALL("MorvoEngine.AudioSource::set_" #name, AudioSource_set_##name)

// The string is what the script side looks up and the function is what runs, and nothing here
// compares their signatures: a handler's parameters have to agree with the script declaration.
// Play, for example, takes a 64-bit unsigned count. The last three properties are the obsolete
// ones, listed so that they still resolve.
#define AUDIO_SOURCE_CALLS(CALL)                                                                  \
    AUDIO_SOURCE_PROPERTY(CALL, volume)                                                           \
    AUDIO_SOURCE_PROPERTY(CALL, pitch)                                                            \
    AUDIO_SOURCE_PROPERTY(CALL, time)                                                             \
    AUDIO_SOURCE_PROPERTY(CALL, timeSamples)                                                      \
    AUDIO_SOURCE_PROPERTY(CALL, clip)                                                             \
    CALL("MorvoEngine.AudioSource::Play", AudioSource_Play)                                       \
    CALL("MorvoEngine.AudioSource::PlayDelayed", AudioSource_PlayDelayed)                         \
    CALL("MorvoEngine.AudioSource::PlayScheduled", AudioSource_PlayScheduled)                     \
    CALL("MorvoEngine.AudioSource::SetScheduledStartTime", AudioSource_SetScheduledStartTime)     \
    CALL("MorvoEngine.AudioSource::SetScheduledEndTime", AudioSource_SetScheduledEndTime)         \
    CALL("MorvoEngine.AudioSource::Stop", AudioSource_Stop)                                       \
    CALL("MorvoEngine.AudioSource::INTERNAL_CALL_Pause", AudioSource_INTERNAL_CALL_Pause)         \
    CALL("MorvoEngine.AudioSource::get_isPlaying", AudioSource_get_isPlaying)                     \
    CALL("MorvoEngine.AudioSource::PlayOneShot", AudioSource_PlayOneShot)                         \
    AUDIO_SOURCE_PROPERTY(CALL, loop)                                                             \
    AUDIO_SOURCE_PROPERTY(CALL, ignoreListenerVolume)                                             \
    AUDIO_SOURCE_PROPERTY(CALL, playOnAwake)                                                      \
    AUDIO_SOURCE_PROPERTY(CALL, ignoreListenerPause)                                              \
    AUDIO_SOURCE_PROPERTY(CALL, velocityUpdateMode)                                               \
    AUDIO_SOURCE_PROPERTY(CALL, panLevel)                                                         \
    AUDIO_SOURCE_PROPERTY(CALL, spread)                                                           \
    AUDIO_SOURCE_PROPERTY(CALL, bypassEffects)                                                    \
    AUDIO_SOURCE_PROPERTY(CALL, bypassListenerEffects)                                            \
    AUDIO_SOURCE_PROPERTY(CALL, bypassReverbZones)                                                \
    AUDIO_SOURCE_PROPERTY(CALL, dopplerLevel)                                                     \
    AUDIO_SOURCE_PROPERTY(CALL, priority)                                                         \
    AUDIO_SOURCE_PROPERTY(CALL, mute)                                                             \
    AUDIO_SOURCE_PROPERTY(CALL, minDistance)                                                      \
    AUDIO_SOURCE_PROPERTY(CALL, maxDistance)                                                      \
    AUDIO_SOURCE_PROPERTY(CALL, pan)                                                              \
    AUDIO_SOURCE_PROPERTY(CALL, rolloffMode)                                                      \
    CALL("MorvoEngine.AudioSource::GetOutputDataHelper", AudioSource_GetOutputDataHelper)         \
    CALL("MorvoEngine.AudioSource::GetSpectrumDataHelper", AudioSource_GetSpectrumDataHelper)     \
    AUDIO_SOURCE_PROPERTY(CALL, minVolume)                                                        \
    AUDIO_SOURCE_PROPERTY(CALL, maxVolume)                                                        \
    AUDIO_SOURCE_PROPERTY(CALL, rolloffFactor)

// The clip's properties have getters only; its length and format are set through Init_Internal.
// Construct_Internal is the one handler here without a self argument, as the object does not exist
// before it runs.
#define AUDIO_CLIP_CALLS(CALL)                                                          \
    CALL("MorvoEngine.AudioClip::Construct_Internal", AudioClip_Construct_Internal)     \
    CALL("MorvoEngine.AudioClip::Init_Internal", AudioClip_Init_Internal)               \
    CALL("MorvoEngine.AudioClip::get_length", AudioClip_get_length)                     \
    CALL("MorvoEngine.AudioClip::get_samples", AudioClip_get_samples)                   \
    CALL("MorvoEngine.AudioClip::get_channels", AudioClip_get_channels)                 \
    CALL("MorvoEngine.AudioClip::get_frequency", AudioClip_get_frequency)               \
    CALL("MorvoEngine.AudioClip::get_isReadyToPlay", AudioClip_get_isReadyToPlay)       \
    CALL("MorvoEngine.AudioClip::GetData", AudioClip_GetData)                           \
    CALL("MorvoEngine.AudioClip::SetData", AudioClip_SetData)

namespace Bindings::Audio
{
// Sources and clips share this source but get separate tables, one for each script class, which
// the module's class list refers to by name.
MORVO_DEFINE_BINDING_TABLE(g_AudioSourceBindings, AUDIO_SOURCE_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioClipBindings, AUDIO_CLIP_CALLS)
} // namespace Bindings::Audio
