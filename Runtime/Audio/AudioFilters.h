#pragma once

// The built-in filter components: each wraps one effect unit of the kit, keeps its parameters as
// serialized fields and pushes them to the unit (UpdateParameters) on awake, on activation and
// after every script write. Writes from scripts are stored unclamped; the kit applies its own
// limits under its mixer lock, and the next CheckConsistency (on load) clamps the stored value.

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <type_traits>

#include <cstdint>

// A resonant high-pass (class 165).
class AudioHighPassFilter final : public AudioFilter
{
public:
    AudioHighPassFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioHighPassFilter; }
    static constexpr int kClassID = ClassID::AudioHighPassFilter;

    void Reset() override;
    void CheckConsistency() override;
    void UpdateParameters() override;

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_CutoffFrequency = 5000.0f;
    float m_HighpassResonanceQ = 1.0f;
};

// A resonant low-pass (class 169). A source on the same game object sets its cutoff from the level
// curve over normalised listener distance when the curve has two keys or more.
class AudioLowPassFilter final : public AudioFilter
{
public:
    AudioLowPassFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioLowPassFilter; }
    static constexpr int kClassID = ClassID::AudioLowPassFilter;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    void UpdateParameters() override;
    const AnimationCurve& GetCustomLowpassLevelCurve() const { return m_LowpassLevelCustomCurve; }
    AnimationCurve& GetCustomLowpassLevelCurve() { return m_LowpassLevelCustomCurve; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_CutoffFrequency = 5000.0f;
    float m_LowpassResonanceQ = 1.0f;

private:
    AnimationCurve m_LowpassLevelCustomCurve;
    // Read from data whose curve is in world distance units (layout 2 or older): awake rescales it
    // by the source's max distance.
    bool m_CurveInWorldUnits = false;
};

template <typename TransferFunction>
void AudioLowPassFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.DeclareVersion(3);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
        m_CurveInWorldUnits = transfer.StoredVersionIsAtMost(2);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_LowpassResonanceQ, "m_LowpassResonanceQ");
    transfer.Transfer(m_LowpassLevelCustomCurve, "lowpassLevelCustomCurve");
}

// A three-tap chorus (class 166); the kit's feedback parameter is never set.
class AudioChorusFilter final : public AudioFilter
{
public:
    AudioChorusFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioChorusFilter; }
    static constexpr int kClassID = ClassID::AudioChorusFilter;

    void Reset() override;
    void CheckConsistency() override;
    void UpdateParameters() override;

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_DryMix = 0.5f;
    float m_WetMix1 = 0.5f;
    float m_WetMix2 = 0.5f;
    float m_WetMix3 = 0.5f;
    float m_Delay = 40.0f; // milliseconds
    float m_Rate = 0.8f;   // hertz
    float m_Depth = 0.03f;
};

// An echo (class 168); the kit's channel-count parameter is never set.
class AudioEchoFilter final : public AudioFilter
{
public:
    AudioEchoFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioEchoFilter; }
    static constexpr int kClassID = ClassID::AudioEchoFilter;

    void Reset() override;
    void CheckConsistency() override;
    void UpdateParameters() override;

    MORVO_DECLARE_OBJECT_SERIALIZE();

    std::uint32_t m_Delay = 500; // milliseconds
    float m_DecayRatio = 0.5f;
    float m_WetMix = 1.0f;
    float m_DryMix = 1.0f;
};

// A soft-clipping distortion (class 170).
class AudioDistortionFilter final : public AudioFilter
{
public:
    AudioDistortionFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioDistortionFilter; }
    static constexpr int kClassID = ClassID::AudioDistortionFilter;

    void Reset() override;
    void CheckConsistency() override;
    void UpdateParameters() override;

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_DistortionLevel = 0.5f;
};

// The kit's SFX reverb (class 164). A preset 0-26 rewrites its preset-controlled fields on every
// push, so a script write to one of them sticks only under the user-defined preset 27.
class AudioReverbFilter final : public AudioFilter
{
public:
    AudioReverbFilter(MemoryLabel label, ObjectCreationMode mode);
    int GetClassIDVirtual() const override { return ClassID::AudioReverbFilter; }
    static constexpr int kClassID = ClassID::AudioReverbFilter;

    void Reset() override;
    void CheckConsistency() override;
    void UpdateParameters() override;
    void SetReverbPreset(int preset);

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_DryLevel = 0.0f; // millibels
    float m_Room = 0.0f;
    float m_RoomHF = 0.0f;
    float m_RoomRolloff = 10.0f; // stored and checked, reaches no kit parameter
    float m_DecayTime = 1.0f;
    float m_DecayHFRatio = 0.5f;
    float m_ReflectionsLevel = -10000.0f;
    float m_ReverbLevel = 0.0f;
    float m_ReverbDelay = 0.04f;
    float m_Diffusion = 100.0f;
    float m_Density = 100.0f;
    float m_HFReference = 5000.0f;
    float m_RoomLF = 0.0f;
    float m_LFReference = 250.0f;
    float m_ReflectionsDelay = 0.0f;
    int m_ReverbPreset = 27;

private:
    void ApplyPreset();
};

template <typename TransferFunction>
void AudioReverbFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.Transfer(m_DryLevel, "m_DryLevel");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_RoomRolloff, "m_RoomRolloff");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_ReflectionsLevel, "m_ReflectionsLevel");
    transfer.Transfer(m_ReverbLevel, "m_ReverbLevel");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
}

template <typename TransferFunction>
void AudioHighPassFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.Transfer(m_CutoffFrequency, "m_CutoffFrequency");
    transfer.Transfer(m_HighpassResonanceQ, "m_HighpassResonanceQ");
}

template <typename TransferFunction>
void AudioChorusFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.Transfer(m_DryMix, "m_DryMix");
    transfer.Transfer(m_WetMix1, "m_WetMix1");
    transfer.Transfer(m_WetMix2, "m_WetMix2");
    transfer.Transfer(m_WetMix3, "m_WetMix3");
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_Rate, "m_Rate");
    transfer.Transfer(m_Depth, "m_Depth");
}

template <typename TransferFunction>
void AudioEchoFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.Transfer(m_Delay, "m_Delay");
    transfer.Transfer(m_DecayRatio, "m_DecayRatio");
    transfer.Transfer(m_WetMix, "m_WetMix");
    transfer.Transfer(m_DryMix, "m_DryMix");
}

template <typename TransferFunction>
void AudioDistortionFilter::Transfer(TransferFunction& transfer)
{
    AudioFilter::Transfer(transfer);
    transfer.Transfer(m_DistortionLevel, "m_DistortionLevel");
}

// Lets sources set the cutoff of the low-pass filter beside them (the audio module installs it).
void InstallLowPassFilterCell();
