#pragma once

// The component that plays a clip (class 82), in the form the audio manager needs until its own
// settings, one-shots, filters and 3D update arrive: a clip, one main kit channel in a dry group
// of its own under FX_UseVol, Play (now, at a DSP time, after a delay), Stop, Pause and IsPlaying,
// and its place in the manager's scheduled, playing and paused lists.

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Objects/ObjectReferences.h"

class AudioClip;

class AudioSource final : public AudioBehaviour
{
public:
    AudioSource(MemoryLabel label, ObjectCreationMode mode) : AudioBehaviour(label, mode) {}
    ~AudioSource() override;

    int GetClassIDVirtual() const override { return ClassID::AudioSource; }
    static constexpr int kClassID = ClassID::AudioSource;
    static void InitializeClass();
    static void CleanupClass();

    // Mode 0 after a kit reload: the groups are made again; nothing resumes playing.
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    // Drops a main channel that has ended and leaves the manager's lists then.
    void AudioUpdate() override;
    void AudioFixedUpdate() override {}

    // 0 = now; t > 0 = at DSP time t (the manager's GetDSPTime scale); t < 0 = after -t seconds.
    // A paused main channel resumes instead (t ignored).
    void Play(double scheduledTime = 0.0);
    void Stop();
    // Sets the script pause flag and pauses the main channel.
    void Pause();
    bool IsPlaying() const;

    void SetClip(AudioClip* clip);
    AudioClip* GetClip() const;
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetPlayOnAwake(bool playOnAwake) { m_PlayOnAwake = playOnAwake; }

    // The manager's side: the main channel, the scheduled-start and -end flags, the channel's pause
    // state, and the release when the kit closes.
    const AudioKitChannel& GetChannel() const { return m_Channel; }
    bool HasScheduledStart() const { return m_HasScheduledStart; }
    bool HasScheduledEnd() const { return m_HasScheduledEnd; }
    void SetHasScheduledStart(bool scheduled) { m_HasScheduledStart = scheduled; }
    bool GetScriptPaused() const { return m_ScriptPaused; }
    // Kit close: every sound stops and the dry group goes.
    void Cleanup();
    AudioKitChannelGroup* GetDryGroup() const { return m_DryGroup; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // Makes the dry group when missing, hangs it under FX_UseVol and puts the main channel in it.
    void RouteIntoDryGroup();
    void ReleaseGroups();

    PPtr<AudioClip> m_Clip;
    bool m_PlayOnAwake = true;
    AudioKitChannel m_Channel;
    AudioKitChannelGroup* m_DryGroup = nullptr;
    bool m_ScriptPaused = true;
    bool m_HasScheduledStart = false;
    bool m_HasScheduledEnd = false;
};

template <typename TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
}
