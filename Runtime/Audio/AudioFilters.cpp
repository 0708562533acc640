/*
 * Implements six audio filter components whose public fields are the stored truth and whose DSP
 * units receive copies. Reset writes defaults, CheckConsistency forces fields into range, and
 * UpdateParameters sends them to the unit by numeric index, so the order of indices is a contract
 * with the kit. The low-pass filter also owns a level curve and hands a pair of functions to the
 * audio source code, which can then find the filter and drive its cutoff. The reverb filter
 * differs in that a preset may overwrite its fields just before they are sent.
 */
#include "Runtime/Audio/AudioFilters.h"

#include "Runtime/Audio/AudioReverbPresets.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Audio/Kit/AudioKitTypes.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
// Lower bound first: a NaN or too small value becomes the lower bound.
float ClampField(float value, float lower, float upper)
{
    // Negated on purpose: every comparison with NaN is false, so a plain value < lower would let
    // NaN through, and the test below would return it as well. With bounds 10 and 22000, NaN and 3
    // both give 10, and 30000 gives 22000.
    if (!(value >= lower))
        return lower;
    return value > upper ? upper : value;
}

// Without a unit the value is simply dropped. Nothing is lost, because the caller's field still
// holds it and a later UpdateParameters sends it again.
void Push(AudioKitDSP* dsp, int index, float value)
{
    if (dsp != nullptr)
        dsp->SetParameter(index, value);
}
} // namespace

// ---- AudioLowPassFilter ----

namespace
{
// The source's 3D update: the game object's low-pass filter and its level curve.
Component* FindLowPassFilter(GameObject& gameObject, const AnimationCurve** cutoffCurve)
{
    // Checked as the class itself: another component may stand registered under its class ID.
    auto* filter = dynamic_cast<AudioLowPassFilter*>(gameObject.QueryComponent<AudioLowPassFilter>());
    // When no filter is found, the caller's curve pointer is left untouched, so the returned null
    // is the signal to test. The curve is handed out by address and stays owned by the filter.
    if (filter != nullptr)
        *cutoffCurve = &filter->GetCustomLowpassLevelCurve();
    return filter;
}
void SetLowPassCutoff(Component& filter, float cutoffHz)
{
    // The unchecked cast relies on the component being one that FindLowPassFilter returned, since
    // that function has already verified the type.
    auto& lowPass = static_cast<AudioLowPassFilter&>(filter);
    // This overwrites the serialized field itself, so a cutoff set earlier by a script or by
    // loading is replaced. The value is stored without clamping.
    lowPass.m_CutoffFrequency = cutoffHz;
    lowPass.UpdateParameters();
}
} // namespace

void InstallLowPassFilterCell()
{
    SetAudioSourceLowPassCell({&FindLowPassFilter, &SetLowPassCutoff});
}

AudioLowPassFilter::AudioLowPassFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeLowPass)
{
    // Outside its keys the curve holds the nearest end value, so a curve with a single key is
    // constant everywhere.
    m_LowpassLevelCustomCurve.SetPreInfinityInternal(kCurveWrapClamp);
    m_LowpassLevelCustomCurve.SetPostInfinityInternal(kCurveWrapClamp);
}

void AudioLowPassFilter::Reset()
{
    AudioFilter::Reset();
    m_CutoffFrequency = 5000.0f;
    m_LowpassResonanceQ = 1.0f;
    // The curve must be emptied after the cutoff is set: CheckConsistency then finds no keys and
    // seeds one from the new 5000 Hz default.
    m_LowpassLevelCustomCurve.RemoveKeys(0, m_LowpassLevelCustomCurve.GetKeyCount());
    m_CurveInWorldUnits = false;
    CheckConsistency();
}

void AudioLowPassFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    m_CutoffFrequency = ClampField(m_CutoffFrequency, 10.0f, 22000.0f);
    m_LowpassResonanceQ = ClampField(m_LowpassResonanceQ, 1.0f, 10.0f);
    // Keeps the curve from ever being left empty by this check. The cutoff is clamped first, so
    // the seeded value stays between 0 and about 0.9995; 5000 Hz gives 1 - 5000 / 22000, about
    // 0.773.
    if (m_LowpassLevelCustomCurve.GetKeyCount() == 0)
        m_LowpassLevelCustomCurve.AddKey(AnimationCurve::Keyframe(0.0f, 1.0f - m_CutoffFrequency / 22000.0f));
}

void AudioLowPassFilter::AwakeAfterLoad(int awakeMode)
{
    if (m_CurveInWorldUnits)
    {
        // Cleared before anything else so that a second awake cannot scale the same curve again,
        // even when no source was found this time. With a max distance of 500, a key at 250 moves
        // to 0.5.
        m_CurveInWorldUnits = false;
        GameObject* gameObject = GetGameObject();
        AudioSource* source = gameObject != nullptr ? gameObject->QueryComponent<AudioSource>() : nullptr;
        // A max distance of 0 (or not a number) has no fraction to scale to: the curve stays.
        if (source != nullptr && source->GetMaxDistance() > 0.0f)
            m_LowpassLevelCustomCurve.ScaleTime(1.0f / source->GetMaxDistance());
    }
    AudioFilter::AwakeAfterLoad(awakeMode);
}

void AudioLowPassFilter::UpdateParameters()
{
    AudioKitDSP* dsp = GetDSP();
    Push(dsp, 0, m_CutoffFrequency);
    Push(dsp, 1, m_LowpassResonanceQ);
}

// ---- AudioHighPassFilter ----

AudioHighPassFilter::AudioHighPassFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeHighPass)
{
}

void AudioHighPassFilter::Reset()
{
    AudioFilter::Reset();
    m_CutoffFrequency = 5000.0f;
    m_HighpassResonanceQ = 1.0f;
}

void AudioHighPassFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    m_CutoffFrequency = ClampField(m_CutoffFrequency, 10.0f, 22000.0f);
    m_HighpassResonanceQ = ClampField(m_HighpassResonanceQ, 1.0f, 10.0f);
}

void AudioHighPassFilter::UpdateParameters()
{
    AudioKitDSP* dsp = GetDSP();
    Push(dsp, 0, m_CutoffFrequency);
    Push(dsp, 1, m_HighpassResonanceQ);
}

// ---- AudioChorusFilter ----

AudioChorusFilter::AudioChorusFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeChorus)
{
}

void AudioChorusFilter::Reset()
{
    AudioFilter::Reset();
    m_DryMix = m_WetMix1 = m_WetMix2 = m_WetMix3 = 0.5f;
    m_Delay = 40.0f;
    m_Rate = 0.8f;
    m_Depth = 0.03f;
}

void AudioChorusFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    m_DryMix = ClampField(m_DryMix, 0.0f, 1.0f);
    m_WetMix1 = ClampField(m_WetMix1, 0.0f, 1.0f);
    m_WetMix2 = ClampField(m_WetMix2, 0.0f, 1.0f);
    m_WetMix3 = ClampField(m_WetMix3, 0.0f, 1.0f);
    m_Delay = ClampField(m_Delay, 0.1f, 100.0f);
    m_Rate = ClampField(m_Rate, 0.0f, 20.0f);
    m_Depth = ClampField(m_Depth, 0.0f, 1.0f);
}

void AudioChorusFilter::UpdateParameters()
{
    AudioKitDSP* dsp = GetDSP();
    Push(dsp, 0, m_DryMix);
    Push(dsp, 1, m_WetMix1);
    Push(dsp, 2, m_WetMix2);
    Push(dsp, 3, m_WetMix3);
    Push(dsp, 4, m_Delay);
    Push(dsp, 5, m_Rate);
    Push(dsp, 6, m_Depth);
}

// ---- AudioEchoFilter ----

AudioEchoFilter::AudioEchoFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeEcho)
{
}

void AudioEchoFilter::Reset()
{
    AudioFilter::Reset();
    m_Delay = 500;
    m_DecayRatio = 0.5f;
    m_WetMix = 1.0f;
    m_DryMix = 1.0f;
}

void AudioEchoFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    // Compared as a signed count, so a wrapped negative delay becomes the lower bound.
    const std::int32_t delay = static_cast<std::int32_t>(m_Delay);
    // A delay of 6000 becomes 5000, and 0xFFFFFFFF reads as -1 and becomes 10.
    m_Delay = delay < 10 ? 10u : (delay > 5000 ? 5000u : m_Delay);
    m_DecayRatio = ClampField(m_DecayRatio, 0.0f, 1.0f);
    m_WetMix = ClampField(m_WetMix, 0.0f, 1.0f);
    m_DryMix = ClampField(m_DryMix, 0.0f, 1.0f);
}

void AudioEchoFilter::UpdateParameters()
{
    AudioKitDSP* dsp = GetDSP();
    Push(dsp, 0, float(m_Delay));
    Push(dsp, 1, m_DecayRatio);
    // Index 2 is skipped because it is the channel count, which is left to the kit. Dry comes
    // before wet here, the reverse of the field order.
    Push(dsp, 3, m_DryMix);
    Push(dsp, 4, m_WetMix);
}

// ---- AudioDistortionFilter ----

AudioDistortionFilter::AudioDistortionFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeDistortion)
{
}

void AudioDistortionFilter::Reset()
{
    AudioFilter::Reset();
    m_DistortionLevel = 0.5f;
}

void AudioDistortionFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    m_DistortionLevel = ClampField(m_DistortionLevel, 0.0f, 1.0f);
}

void AudioDistortionFilter::UpdateParameters()
{
    Push(GetDSP(), 0, m_DistortionLevel);
}

// ---- AudioReverbFilter ----

AudioReverbFilter::AudioReverbFilter(MemoryLabel label, ObjectCreationMode mode)
    : AudioFilter(label, mode, kAudioDSPTypeSfxReverb)
{
}

void AudioReverbFilter::Reset()
{
    AudioFilter::Reset();
    m_DryLevel = m_Room = m_RoomHF = m_ReverbLevel = m_RoomLF = 0.0f;
    m_RoomRolloff = 10.0f;
    m_DecayTime = 1.0f;
    m_DecayHFRatio = 0.5f;
    m_ReflectionsLevel = -10000.0f;
    m_ReverbDelay = 0.04f;
    m_Diffusion = m_Density = 100.0f;
    m_HFReference = 5000.0f;
    m_LFReference = 250.0f;
    m_ReflectionsDelay = 0.0f;
    m_ReverbPreset = kReverbPresetUser;
}

void AudioReverbFilter::CheckConsistency()
{
    AudioFilter::CheckConsistency();
    // Under an active preset most of these clamped values last only until the next
    // UpdateParameters, which copies the preset over them. m_DryLevel and m_RoomRolloff are not
    // part of a preset and keep the clamped value.
    m_DryLevel = ClampField(m_DryLevel, -10000.0f, 0.0f);
    m_Room = ClampField(m_Room, -10000.0f, 0.0f);
    m_RoomHF = ClampField(m_RoomHF, -10000.0f, 0.0f);
    m_RoomRolloff = ClampField(m_RoomRolloff, 0.0f, 10.0f);
    m_DecayTime = ClampField(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = ClampField(m_DecayHFRatio, 0.1f, 2.0f);
    m_ReflectionsLevel = ClampField(m_ReflectionsLevel, -10000.0f, 1000.0f);
    m_ReverbLevel = ClampField(m_ReverbLevel, -10000.0f, 2000.0f);
    m_ReverbDelay = ClampField(m_ReverbDelay, 0.0f, 0.1f);
    m_Diffusion = ClampField(m_Diffusion, 0.0f, 100.0f);
    m_Density = ClampField(m_Density, 0.0f, 100.0f);
    m_HFReference = ClampField(m_HFReference, 20.0f, 20000.0f);
    m_RoomLF = ClampField(m_RoomLF, -10000.0f, 0.0f);
    m_LFReference = ClampField(m_LFReference, 20.0f, 10000.0f);
}

void AudioReverbFilter::ApplyPreset()
{
    const AudioReverbProperties* preset = FindReverbPreset(m_ReverbPreset);
    // No matching preset means the fields stay as they are, which is how user-defined values
    // survive a push. m_DryLevel, m_RoomRolloff and m_ReflectionsDelay are never touched by a
    // preset.
    if (preset == nullptr)
        return;
    m_Room = float(preset->Room);
    m_RoomHF = float(preset->RoomHF);
    m_RoomLF = float(preset->RoomLF);
    m_DecayTime = preset->DecayTime;
    m_DecayHFRatio = preset->DecayHFRatio;
    m_ReflectionsLevel = float(preset->Reflections);
    m_ReverbLevel = float(preset->Reverb);
    m_ReverbDelay = preset->ReverbDelay;
    m_HFReference = preset->HFReference;
    m_LFReference = preset->LFReference;
    m_Diffusion = preset->Diffusion;
    m_Density = preset->Density;
}

void AudioReverbFilter::UpdateParameters()
{
    // Runs before the null check, so the fields show the preset's values even while there is no
    // unit.
    ApplyPreset();
    AudioKitDSP* dsp = GetDSP();
    if (dsp == nullptr)
        return;
    // The position in this array is the kit's parameter index, from m_DryLevel at 0 to
    // m_LFReference at 13. Inserting or reordering an entry shifts every later parameter.
    const float values[] = {m_DryLevel,        m_Room,        m_RoomHF,    m_DecayTime,   m_DecayHFRatio,
                            m_ReflectionsLevel, m_ReflectionsDelay, m_ReverbLevel, m_ReverbDelay, m_Diffusion,
                            m_Density,          m_HFReference, m_RoomLF,    m_LFReference};
    for (int i = 0; i < int(sizeof(values) / sizeof(values[0])); ++i)
        dsp->SetParameter(i, values[i]);
}

void AudioReverbFilter::SetReverbPreset(int preset)
{
    // Switching from a preset to the user-defined one keeps the last preset's values in the fields
    // as the starting point for edits.
    m_ReverbPreset = preset;
    UpdateParameters();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioLowPassFilter)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioReverbFilter)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioHighPassFilter)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioChorusFilter)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioEchoFilter)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioDistortionFilter)
