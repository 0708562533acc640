#pragma once

// The component that plays clips from its game object (class 82): one main kit channel for Play and
// any number of one-shot channels, routed through a dry and a wet group of its own into the
// manager's group tree, with the filters of its game object on the wet group; its settings go to
// every channel it has, and each frame (or fixed step) its channels follow the game object in 3D.
// The kit asks SourceRolloffCallback for the distance gain of every channel on its mixing thread.

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

class AudioClip;
class AudioSource;
class SafeBinaryRead;

enum AudioRolloffMode : int
{
    kRolloffLogarithmic = 0,
    kRolloffLinear = 1,
    kRolloffCustom = 2,
};

// What the rolloff callback reads on the mixing thread: the main thread publishes a new one whenever
// one of these changes, and the callback evaluates its own copy of the curve (without the curve's
// cache, so nothing in it is written while it is shared).
struct AudioRolloffSnapshot
{
    int mode = kRolloffLogarithmic;
    float minDistance = 1.0f;
    float maxDistance = 500.0f;
    float rolloffScale = 1.0f;
    AnimationCurve curve;
};
// The gain (0..1) at a distance.
float CalculateRolloff(const AudioRolloffSnapshot& snapshot, float distance);

// The source of a channel: a one-shot's channel carries its record with bit 0 set, a main channel
// the source itself. Null without user data.
AudioSource* GetAudioSourceFromChannel(const AudioKitChannel& channel);
// Registered with the kit by the audio manager: the source's rolloff, 0 for a channel of no source.
float SourceRolloffCallback(AudioKitChannel channel, float distance);

// The distance-driven low-pass of the 3D update, filled by the low-pass filter component: the game
// object's low-pass filter whose cutoff curve has at least two keys (null when there is none), and
// the cutoff to set and push to its DSP.
struct AudioSourceLowPassCell
{
    Component* (*findFilter)(GameObject& gameObject, const AnimationCurve** cutoffCurve) = nullptr;
    void (*setCutoff)(Component& filter, float cutoffHz) = nullptr;
};
void SetAudioSourceLowPassCell(const AudioSourceLowPassCell& cell);

class AudioSource final : public AudioBehaviour
{
public:
    AudioSource(MemoryLabel label, ObjectCreationMode mode);
    ~AudioSource() override;

    int GetClassIDVirtual() const override { return ClassID::AudioSource; }
    static constexpr int kClassID = ClassID::AudioSource;
    static void InitializeClass();
    static void CleanupClass();

    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    // The field table's defaults, keeping the clip.
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    void AudioUpdate() override;
    void AudioFixedUpdate() override;

    // 0 = now; t > 0 = at DSP time t (the manager's GetDSPTime scale); t < 0 = after -t seconds.
    // A paused main channel resumes instead (t ignored).
    void Play(double scheduledTime = 0.0);
    void PlayOneShot(AudioClip& clip, float volumeScale);
    void Stop(bool stopOneShots = true);
    // Sets the script pause flag and pauses the main channel.
    void Pause();
    // The same for the listener pause, which its end undoes; a script's Pause or Play after it
    // makes the pause the script's own again.
    void PauseForListener();
    bool IsPausedByItsScript() const { return m_ScriptPaused && !m_PausedForListener; }
    // The listener pause of the one-shots: they pause and resume with it.
    void SetOneShotsPaused(bool paused);
    bool IsPlaying() const;
    // Only with a main channel: the start (end) on the DSP clock at t seconds of this kit run.
    void SetScheduledStartTime(double seconds);
    void SetScheduledEndTime(double seconds);

    void SetClip(AudioClip* clip);
    AudioClip* GetClip() const;
    float GetTime() const;
    void SetTime(float seconds);
    std::uint32_t GetTimeSamples() const;
    void SetTimeSamples(std::uint32_t samples);
    void GetOutputData(float* values, int count, int channelOffset) const;
    void GetSpectrumData(float* values, int count, int channelOffset, int window) const;

    // Settings: stored, then pushed to the main channel and every one-shot.
    void SetVolume(float volume);
    float GetVolume() const { return m_Volume; }
    void SetPitch(float pitch);
    float GetPitch() const { return m_Pitch; }
    void SetPriority(int priority);
    int GetPriority() const { return m_Priority; }
    void SetMute(bool mute);
    bool GetMute() const { return m_Mute; }
    void SetLoop(bool loop);
    bool GetLoop() const { return m_Loop; }
    void SetPan(float pan);
    float GetPan() const { return m_Pan; }
    void SetDopplerLevel(float level);
    float GetDopplerLevel() const { return m_DopplerLevel; }
    void SetMinDistance(float distance);
    float GetMinDistance() const { return m_MinDistance; }
    void SetMaxDistance(float distance);
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetPanLevel(float level);
    float GetPanLevel() const;
    void SetSpread(float degrees);
    float GetSpread() const;
    void SetRolloffMode(int mode);
    int GetRolloffMode() const { return m_RolloffMode; }
    // The custom rolloff curve (a copy goes to the mixing thread).
    void SetRolloffCurve(const AnimationCurve& curve);
    const AnimationCurve& GetRolloffCurve() const { return m_RolloffCurve; }
    void SetPanLevelCurve(const AnimationCurve& curve) { m_PanLevelCurve = curve; }
    const AnimationCurve& GetPanLevelCurve() const { return m_PanLevelCurve; }
    void SetSpreadCurve(const AnimationCurve& curve) { m_SpreadCurve = curve; }
    const AnimationCurve& GetSpreadCurve() const { return m_SpreadCurve; }
    void SetBypassEffects(bool bypass);
    bool GetBypassEffects() const { return m_BypassEffects; }
    void SetBypassListenerEffects(bool bypass);
    bool GetBypassListenerEffects() const { return m_BypassListenerEffects; }
    void SetBypassReverbZones(bool bypass);
    bool GetBypassReverbZones() const { return m_BypassReverbZones; }
    void SetIgnoreListenerVolume(bool ignore);
    bool GetIgnoreListenerVolume() const { return m_IgnoreListenerVolume; }
    void SetIgnoreListenerPause(bool ignore) { m_IgnoreListenerPause = ignore; }
    bool GetIgnoreListenerPause() const { return m_IgnoreListenerPause; }
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetPlayOnAwake(bool playOnAwake) { m_PlayOnAwake = playOnAwake; }
    int GetVelocityUpdateMode() const { return m_VelocityUpdateMode; }
    void SetVelocityUpdateMode(int mode) { m_VelocityUpdateMode = mode; }

    // Routing: groups under the parent the flags choose, built-in filters active unless bypassed,
    // reverb sends; filters of the game object onto the wet group; every setting onto every channel.
    void SetupGroups();
    // The checks every start of a sound makes: audio on, the source enabled on an active object
    // (else a script warning), the sound system up. Sets up the source's groups when it may play.
    bool PrepareToPlay();
    void ApplyFilters();
    void ApplyAllSettings();
    // The 3D update of every channel: position, velocity, pan level, spread, low-pass cutoff.
    void UpdateChannels();
    // False when the kit no longer knows the channel.
    bool UpdateChannel3D(const AudioKitChannel& channel);

    // A clip that reuses a pooled stream takes its channel back from the source holding it.
    void ReleaseChannel(const AudioKitChannel& channel);
    // Kit close: every sound stops, the filters release their DSPs, the groups go.
    void Cleanup();
    // A script filter that played as this source's sound is going away.
    void ReleaseGeneratorDSP();

    // The manager's side.
    const AudioKitChannel& GetChannel() const { return m_Channel; }
    bool HasScheduledStart() const { return m_HasScheduledStart; }
    bool HasScheduledEnd() const { return m_HasScheduledEnd; }
    void SetHasScheduledStart(bool scheduled) { m_HasScheduledStart = scheduled; }
    bool GetScriptPaused() const { return m_ScriptPaused; }
    AudioKitChannelGroup* GetDryGroup() const { return m_DryGroup; }
    AudioKitChannelGroup* GetWetGroup() const { return m_WetGroup; }
    std::size_t GetOneShotCount() const { return m_OneShots.size(); }
    const AudioKitChannel& GetOneShotChannel(std::size_t index) const { return m_OneShots[index]->channel; }
    AudioSourceListing& GetManagerListing() { return m_ManagerListing; }

    // The rolloff as the mixing thread sees it.
    std::shared_ptr<const AudioRolloffSnapshot> GetRolloffSnapshot() const;

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    friend AudioSource* GetAudioSourceFromChannel(const AudioKitChannel& channel);
    struct OneShot
    {
        AudioKitChannel channel;
        PPtr<AudioClip> clip;
        float volumeScale = 1.0f;
        AudioSource* source = nullptr;
    };

    void TransferOldVersions(SafeBinaryRead& transfer);
    // Every filter DSP of the game object in component order (made when missing).
    std::vector<AudioKitDSP*> CollectFilterDSPs(bool create) const;
    void DisconnectFilters();
    void ReleaseGroups();
    void RouteIntoDryGroup(const AudioKitChannel& channel);
    bool ListenerPauseApplies() const;
    // Calls function for the main channel (with null) and every one-shot (with its record).
    template <typename Function>
    void ForEachChannel(Function function) const;
    void FreeOneShot(std::size_t index);
    // SetupGroups without the reverb sends: the groups under their parent, the built-in filters
    // active unless bypassed.
    void RouteGroups();
    AudioReverbChannelProperties ReverbSend() const;
    float ChannelVolume(const OneShot* oneShot) const;
    std::uint32_t LoopMode(const OneShot* oneShot) const;
    // Every setting onto one channel (a one-shot's record gives its volume scale and loop mode), in
    // the order ApplyAllSettings pushes them.
    void ApplySettingsTo(const AudioKitChannel& channel, const OneShot* oneShot) const;
    void ApplyPitch(const AudioKitChannel& channel) const;
    void ApplyMode(const AudioKitChannel& channel) const;
    void PublishRolloff();
    void LeaveListsWhenSilent();
    Vector3f WorldPosition() const;

    PPtr<AudioClip> m_Clip;
    bool m_PlayOnAwake = true;
    float m_Volume = 1.0f;
    float m_Pitch = 1.0f;
    bool m_Loop = false;
    bool m_Mute = false;
    std::int32_t m_Priority = 128;
    float m_DopplerLevel = 1.0f;
    float m_MinDistance = 1.0f;
    float m_MaxDistance = 500.0f;
    float m_Pan = 0.0f;
    std::int32_t m_RolloffMode = kRolloffLogarithmic;
    bool m_BypassEffects = false;
    bool m_BypassListenerEffects = false;
    bool m_BypassReverbZones = false;
    AnimationCurve m_RolloffCurve;
    AnimationCurve m_PanLevelCurve;
    AnimationCurve m_SpreadCurve;

    AudioKitChannel m_Channel;
    std::vector<OneShot*> m_OneShots;
    AudioKitChannelGroup* m_DryGroup = nullptr;
    AudioKitChannelGroup* m_WetGroup = nullptr;
    bool m_IgnoreListenerVolume = false;
    bool m_IgnoreListenerPause = false;
    bool m_HasScheduledStart = false;
    bool m_HasScheduledEnd = false;
    int m_VelocityUpdateMode = kVelocityUpdateAuto;
    Vector3f m_LastPosition = Vector3f(0.0f, 0.0f, 0.0f);
    std::uint32_t m_SamplePosition = 0;
    bool m_ScriptPaused = true;
    bool m_PausedForListener = false;
    AudioKitDSP* m_GeneratorDSP = nullptr;
    std::int32_t m_GeneratorBehaviour = 0;
    // Held only to copy the pointer: the mixing thread takes a reference, the main thread swaps in a
    // new snapshot; neither calls the kit with it held.
    mutable Mutex m_RolloffMutex;
    std::shared_ptr<const AudioRolloffSnapshot> m_Rolloff;
    AudioSourceListing m_ManagerListing;
};

template <typename TransferFunction>
void AudioSource::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(3);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (!transfer.StoredVersionIsCurrent())
        {
            TransferOldVersions(transfer);
            return;
        }
    }
    transfer.Transfer(m_Clip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake", 0x800);
    transfer.Align();
    if constexpr (TransferFunction::kIsRemap)
        return;
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan, "Pan2D");
    transfer.Transfer(m_RolloffMode, "rolloffMode");
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCurve, "spreadCustomCurve");
}
