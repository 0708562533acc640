#pragma once

// The audio components: the base of the components the audio manager updates (listeners, later
// sources), the listener, and the base of the built-in filter components.

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Behaviour.h"

inline AudioVector ToKit(const Vector3f& v)
{
    return AudioVector{v.x, v.y, v.z};
}

// Logs the kit's text for a failed call; success logs nothing.
void LogKitError(AudioResult result);

// The registered base of listeners and sources (class 180, abstract); starts enabled.
class AudioBehaviour : public Behaviour, public AudioManagerClient
{
public:
    AudioBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::AudioBehaviour; }
    static constexpr int kClassID = ClassID::AudioBehaviour;
};

// Velocity update modes of listeners and sources: decided on first use, fixed step, per frame.
enum AudioVelocityUpdateMode : int
{
    kVelocityUpdateAuto = 0,
    kVelocityUpdateFixed = 1,
    kVelocityUpdateDynamic = 2,
};

// The ear of the scene: while active it writes kit listener 0 with its game object's position,
// velocity and orientation, and the filters on its game object process everything under the
// listener-effect groups (class 81).
class AudioListener final : public AudioBehaviour
{
public:
    AudioListener(MemoryLabel label, ObjectCreationMode mode) : AudioBehaviour(label, mode) {}
    ~AudioListener() override;

    int GetClassIDVirtual() const override { return ClassID::AudioListener; }
    static constexpr int kClassID = ClassID::AudioListener;
    static void InitializeClass();
    static void CleanupClass();

    void EnterActiveState() override;
    void LeaveActiveState() override;
    void AudioUpdate() override;
    void AudioFixedUpdate() override;

    // Every filter on the game object, in component order, moves to the group FX_IgnoreVol.
    void ApplyFilters();
    // Built-in filters on the game object release their DSPs (the kit closes).
    void ReleaseFilterDSPs();

    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }
    // Where the listener was at its last update: sources measure their distance from it.
    const Vector3f& GetLastPosition() const { return m_LastPosition; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void UpdateAttributes();
    // The first use decides the mode from the hierarchy; it stays until set again.
    void ResolveVelocityUpdateMode();

    int m_VelocityUpdateMode = kVelocityUpdateAuto;
    Vector3f m_LastPosition = Vector3f(0.0f, 0.0f, 0.0f);
};

// The base of the built-in filter components (class 181, abstract): one kit DSP of the subclass's
// type, bypassed while the component is not active.
class AudioFilter : public Behaviour
{
public:
    // A type that makes no DSP.
    static constexpr int kNoDSP = 65536;

    AudioFilter(MemoryLabel label, ObjectCreationMode mode, int dspType)
        : Behaviour(label, mode), m_DSPType(dspType)
    {
    }
    ~AudioFilter() override;

    int GetClassIDVirtual() const override { return ClassID::AudioFilter; }
    static constexpr int kClassID = ClassID::AudioFilter;

    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    // The DSP, made when missing (and bypassed while the component is disabled); null for kNoDSP or
    // without a kit.
    AudioKitDSP* GetOrCreateDSP();
    AudioKitDSP* GetDSP() const { return m_DSP; }
    void ReleaseDSP();
    // Writes the subclass's parameters into the DSP.
    virtual void UpdateParameters() {}

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    int m_DSPType;
    AudioKitDSP* m_DSP = nullptr;
};

template <typename TransferFunction>
void AudioListener::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
}

template <typename TransferFunction>
void AudioFilter::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
}
