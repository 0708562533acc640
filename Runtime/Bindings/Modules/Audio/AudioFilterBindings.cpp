// MorvoEngine.AudioLowPassFilter, AudioHighPassFilter, AudioDistortionFilter, AudioEchoFilter, AudioChorusFilter and
// AudioReverbFilter:
// every getter reads the component's field, every setter stores the value unclamped and pushes the
// parameters to the filter's effect unit. The kit takes the values under its mixer lock and keeps
// them in its own limits (a NaN is refused), so no script number reaches the mixing unchecked.
#include "Runtime/Audio/AudioFilters.h"
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"

#include <cmath>
#include <cstdint>

namespace
{
// The field is written before UpdateParameters because that call takes no arguments: it can only
// see a new value through the filter's own fields. The class and property names are pasted into
// the function names, so (AudioEchoFilter, dryMix, m_DryMix) makes AudioEchoFilter_get_dryMix and
// AudioEchoFilter_set_dryMix, the names AUDIO_FILTER_PROPERTY looks for below.
#define FILTER_FLOAT_PROPERTY(Class, name, field)                                \
    float Class##_get_##name(MonoObject* self) { return ResolveSelf<Class>(self).field; } \
    void Class##_set_##name(MonoObject* self, float value)                       \
    {                                                                            \
        Class& filter = ResolveSelf<Class>(self);                                \
        filter.field = value;                                                    \
        filter.UpdateParameters();                                               \
    }

// The second argument is the script's property name and ends up in the registered call name, so
// its spelling has to stay as the script side has it, "lowpassResonaceQ" included. The third is
// the C++ field, which is free to be spelled differently.
FILTER_FLOAT_PROPERTY(AudioLowPassFilter, cutoffFrequency, m_CutoffFrequency)
FILTER_FLOAT_PROPERTY(AudioLowPassFilter, lowpassResonaceQ, m_LowpassResonanceQ)
FILTER_FLOAT_PROPERTY(AudioHighPassFilter, cutoffFrequency, m_CutoffFrequency)
FILTER_FLOAT_PROPERTY(AudioHighPassFilter, highpassResonaceQ, m_HighpassResonanceQ)
FILTER_FLOAT_PROPERTY(AudioDistortionFilter, distortionLevel, m_DistortionLevel)
FILTER_FLOAT_PROPERTY(AudioEchoFilter, decayRatio, m_DecayRatio)
FILTER_FLOAT_PROPERTY(AudioEchoFilter, dryMix, m_DryMix)
FILTER_FLOAT_PROPERTY(AudioEchoFilter, wetMix, m_WetMix)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, dryMix, m_DryMix)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, wetMix1, m_WetMix1)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, wetMix2, m_WetMix2)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, wetMix3, m_WetMix3)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, delay, m_Delay)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, rate, m_Rate)
FILTER_FLOAT_PROPERTY(AudioChorusFilter, depth, m_Depth)

FILTER_FLOAT_PROPERTY(AudioReverbFilter, dryLevel, m_DryLevel)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, room, m_Room)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, roomHF, m_RoomHF)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, roomRolloff, m_RoomRolloff)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, decayTime, m_DecayTime)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, decayHFRatio, m_DecayHFRatio)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, reflectionsLevel, m_ReflectionsLevel)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, reflectionsDelay, m_ReflectionsDelay)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, reverbLevel, m_ReverbLevel)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, reverbDelay, m_ReverbDelay)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, diffusion, m_Diffusion)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, density, m_Density)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, hfReference, m_HFReference)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, roomLF, m_RoomLF)
FILTER_FLOAT_PROPERTY(AudioReverbFilter, lFReference, m_LFReference)

int AudioReverbFilter_get_reverbPreset(MonoObject* self)
{
    // The preset is an int, so it has a hand-written pair instead of the float macro.
    return ResolveSelf<AudioReverbFilter>(self).m_ReverbPreset;
}
// No field is assigned and UpdateParameters is not called here: SetReverbPreset has the whole
// change to itself, since a preset is more than one number to store.
void AudioReverbFilter_set_reverbPreset(MonoObject* self, int preset)
{
    ResolveSelf<AudioReverbFilter>(self).SetReverbPreset(preset);
}

// The delay in whole milliseconds: truncated through a 64-bit count, its low 32 bits kept. A NaN
// stores 0 and values past the 64-bit range saturate, where a plain conversion is undefined.
std::uint32_t EchoDelayFromScript(float value)
{
    // NaN has to be caught first. It compares false with both limits below and would otherwise
    // reach the integer cast.
    if (std::isnan(value))
        return 0;
    // The limit is exactly 2^63 as a float, one more than INT64_MAX, so the test must include
    // equality. The low 32 bits of INT64_MAX are all ones, so a huge positive delay becomes
    // 4294967295.
    if (value >= 9.2233720368547758e18f)
        return std::uint32_t(INT64_MAX);
    // The low 32 bits of INT64_MIN are all zero, so a huge negative delay becomes 0, unlike a
    // small negative one.
    if (value <= -9.2233720368547758e18f)
        return std::uint32_t(INT64_MIN);
    // The cast drops the fraction toward zero and the unsigned conversion then wraps modulo 2^32:
    // 12.9 gives 12, -0.5 gives 0, -1.5 gives -1 and so 4294967295, and 4294967296 gives 0.
    return std::uint32_t(static_cast<std::int64_t>(value));
}
// The stored delay is a whole number, so a script that wrote 500.7 reads 500 back. A float holds
// 24 significant bits, so large delays are rounded on the way out: 4294967295 reads as 4294967296.
float AudioEchoFilter_get_delay(MonoObject* self)
{
    return float(ResolveSelf<AudioEchoFilter>(self).m_Delay);
}
// Written by hand because the float macro would assign the script's number straight to the field,
// skipping EchoDelayFromScript and its handling of NaN and out-of-range values.
void AudioEchoFilter_set_delay(MonoObject* self, float value)
{
    AudioEchoFilter& filter = ResolveSelf<AudioEchoFilter>(self);
    filter.m_Delay = EchoDelayFromScript(value);
    // Comes after the store, as in the macro, so that the effect unit gets the new delay and not
    // the previous one.
    filter.UpdateParameters();
}
} // namespace

// Makes the two table rows of one property. The adjacent string pieces join at compile time, so
// (CALL, AudioEchoFilter, delay) registers "MorvoEngine.AudioEchoFilter::get_delay" and its set_
// twin. The handlers are found by pasted name, so generated and hand-written pairs are listed
// alike, and a property without both functions does not compile.
#define AUDIO_FILTER_PROPERTY(CALL, Class, name)                                \
    CALL("MorvoEngine." #Class "::get_" #name, Class##_get_##name)             \
    CALL("MorvoEngine." #Class "::set_" #name, Class##_set_##name)

// Each list takes the row macro as its CALL parameter, so the list says which calls exist and the
// table definition at the end decides what a row turns into. A new property needs its accessor
// pair above and a line here; the pair alone gets no row.
#define AUDIO_LOW_PASS_FILTER_CALLS(CALL)                                       \
    AUDIO_FILTER_PROPERTY(CALL, AudioLowPassFilter, cutoffFrequency)            \
    AUDIO_FILTER_PROPERTY(CALL, AudioLowPassFilter, lowpassResonaceQ)

// cutoffFrequency is also a low-pass property; the class name in both the function and the
// registered string keeps the two apart.
#define AUDIO_HIGH_PASS_FILTER_CALLS(CALL)                                      \
    AUDIO_FILTER_PROPERTY(CALL, AudioHighPassFilter, cutoffFrequency)           \
    AUDIO_FILTER_PROPERTY(CALL, AudioHighPassFilter, highpassResonaceQ)

// One line gives two rows, the getter and the setter.
#define AUDIO_DISTORTION_FILTER_CALLS(CALL)                                     \
    AUDIO_FILTER_PROPERTY(CALL, AudioDistortionFilter, distortionLevel)

// delay resolves to the hand-written millisecond pair, the other three to pairs made by the float
// macro.
#define AUDIO_ECHO_FILTER_CALLS(CALL)                                           \
    AUDIO_FILTER_PROPERTY(CALL, AudioEchoFilter, delay)                         \
    AUDIO_FILTER_PROPERTY(CALL, AudioEchoFilter, decayRatio)                    \
    AUDIO_FILTER_PROPERTY(CALL, AudioEchoFilter, dryMix)                        \
    AUDIO_FILTER_PROPERTY(CALL, AudioEchoFilter, wetMix)

// The kit's chorus feedback stays at its default: the property reads 0 and ignores writes.
#define AUDIO_CHORUS_FILTER_CALLS(CALL)                                                 \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, dryMix)                              \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, wetMix1)                             \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, wetMix2)                             \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, wetMix3)                             \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, delay)                               \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, rate)                                \
    AUDIO_FILTER_PROPERTY(CALL, AudioChorusFilter, depth)                               \
    CALL("MorvoEngine.AudioChorusFilter::get_feedback", NoOpBindings::ReturnsZeroFloat) \
    CALL("MorvoEngine.AudioChorusFilter::set_feedback", NoOpBindings::DoesNothing)

// reverbPreset carries an int and the other properties a float, yet they share the row macro,
// which passes on only the function. The names are case-sensitive parts of the registered strings:
// hfReference and lFReference here are not the HFReference and LFReference of AudioReverbZone.
#define AUDIO_REVERB_FILTER_CALLS(CALL)                                         \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, reverbPreset)                \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, dryLevel)                    \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, room)                        \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, roomHF)                      \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, roomRolloff)                 \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, decayTime)                   \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, decayHFRatio)                \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, reflectionsLevel)            \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, reflectionsDelay)            \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, reverbLevel)                 \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, reverbDelay)                 \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, diffusion)                   \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, density)                     \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, hfReference)                 \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, roomLF)                      \
    AUDIO_FILTER_PROPERTY(CALL, AudioReverbFilter, lFReference)

namespace Bindings::Audio
{
// The tables sit outside the unnamed namespace because AudioBindings.cpp takes their addresses as
// g_<class>Bindings. The handlers stay local to this source and are reached through the function
// pointers in these tables, so renaming a table means changing its entry in the class list too.
MORVO_DEFINE_BINDING_TABLE(g_AudioLowPassFilterBindings, AUDIO_LOW_PASS_FILTER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioHighPassFilterBindings, AUDIO_HIGH_PASS_FILTER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioDistortionFilterBindings, AUDIO_DISTORTION_FILTER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioEchoFilterBindings, AUDIO_ECHO_FILTER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioChorusFilterBindings, AUDIO_CHORUS_FILTER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AudioReverbFilterBindings, AUDIO_REVERB_FILTER_CALLS)
} // namespace Bindings::Audio
