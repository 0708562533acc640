#pragma once

// The project's audio settings and the owner of the audio kit's system: it starts the kit with the
// channel-group tree every sound plays through, keeps the listener and source lists it updates each
// frame and fixed step, pauses all sound for the player, and keeps the DSP time scripts schedule
// against (manager slot 3).

#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Morvo
{
class GameObject;
}
using Morvo::GameObject;
class AudioManager;
class AudioClip;
class AudioSource;

// What the manager's lists hold: listeners (and, later, sources and reverb zones) updated by the
// manager in list order.
class AudioManagerClient
{
public:
    virtual void AudioUpdate() = 0;
    virtual void AudioFixedUpdate() = 0;

protected:
    ~AudioManagerClient() = default;
};

// Where the audio manager lists a source, kept by the source so that listing, moving and taking
// it out cost the same however many sources are listed. The manager alone uses it, and checks it
// against its lists before trusting it.
struct AudioSourceListing
{
    enum List : std::uint8_t
    {
        kNotListed,
        kPlaying,
        kPaused,
    };
    static constexpr std::size_t kNotScheduled = ~std::size_t(0);
    List list = kNotListed;
    std::size_t index = 0;
    std::size_t scheduledIndex = kNotScheduled;
    // The walk over the playing sources during which this source left the playing list (0: none).
    std::uint64_t leftDuringWalk = 0;
};

// Makes the kit system the manager initialises: the mixer unless a test installs another (the
// recording fake, or a mixer set to the offline output). Null restores the mixer.
typedef AudioKitSystem* (*AudioKitSystemFactory)();
void SetAudioKitSystemFactory(AudioKitSystemFactory factory);

// The engine's hooks around the kit system's life, filled by the parts that keep kit objects of
// their own (clips, script filters, listeners): called when the kit closes (release what you hold)
// and after it was initialised again (make it anew). Unset entries are skipped.
struct AudioSystemReloadHooks
{
    void (*releaseKitObjects)() = nullptr;
    void (*recreateKitObjects)() = nullptr;
};
void AddAudioSystemReloadHooks(const AudioSystemReloadHooks& hooks);
void RemoveAudioSystemReloadHooks(const AudioSystemReloadHooks& hooks);

class AudioManager : public GlobalGameManager
{
public:
    AudioManager(MemoryLabel label, ObjectCreationMode mode);
    ~AudioManager() override;

    int GetClassIDVirtual() const override { return ClassID::AudioManager; }
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;

    // The manager in slot 3; null before the global managers exist.
    static AudioManager* Get();

    bool InitializeAudioSystem();
    void CloseAudioSystem();
    void ReloadAudioSystem();

    AudioKitSystem* GetSystem() const { return m_System; }
    bool HasInitializedSystem() const { return m_System != nullptr && m_Initialized; }
    // The four groups under the master group; null without an initialised system.
    AudioKitChannelGroup* GetFXIgnoreVolumeGroup() const { return m_FXIgnoreVolume; }
    AudioKitChannelGroup* GetFXUseVolumeGroup() const { return m_FXUseVolume; }
    AudioKitChannelGroup* GetNoFXIgnoreVolumeGroup() const { return m_NoFXIgnoreVolume; }
    AudioKitChannelGroup* GetNoFXUseVolumeGroup() const { return m_NoFXUseVolume; }

    void SetPause(bool pause);
    bool GetPause() const { return m_IsPaused; }
    void SetListenerVolume(float volume);
    float GetListenerVolume() const { return m_ListenerVolume; }
    void SetSpeakerMode(int speakerMode);
    int GetSpeakerMode() const { return m_DefaultSpeakerMode; }
    int GetSpeakerModeCaps() const { return m_DriverSpeakerMode; }
    std::uint32_t GetDriverCaps() const { return m_DriverCaps; }
    void SetOutputSampleRate(int rate);
    int GetOutputSampleRate() const;
    // Seconds of DSP time: stands still while paused and while the kit is closed, and goes on across
    // kit reloads. Scripts read it on the kit's threads too (audio filters, clip readers).
    double GetDSPTime() const;
    // The DSP-clock tick of a time t on the DSP-time scale of the current kit (0 for a time before
    // the kit started).
    std::uint64_t DSPTimeToTicks(double seconds) const;
    std::uint64_t GetPausedTicks() const { return m_PausedTicks; }

    void Update();
    void FixedUpdate();

    void AddListener(AudioManagerClient& listener);
    void RemoveListener(AudioManagerClient& listener);
    // The most recently added listener, or null.
    AudioManagerClient* GetActiveListener() const;

    // A playing source is in the playing or the paused list (the paused flag chooses; moving it from
    // the other one to the end of this one); RemoveSource takes it from every list. Each costs the
    // same however many sources are listed.
    void AddSource(AudioSource& source, bool paused);
    void RemoveSource(AudioSource& source);
    // A source played since the last update: its start time (0 now, t > 0 at DSP time t, t < 0
    // after -t seconds) and pause state are applied by the next update.
    void ScheduleSource(AudioSource& source, double time);
    void ProcessScheduledSources();
    // The lists in their order.
    std::vector<AudioSource*> GetPlayingSources() const { return m_PlayingSources.Listed(); }
    std::vector<AudioSource*> GetPausedSources() const { return m_PausedSources.Listed(); }
    std::size_t GetScheduledSourceCount() const { return m_ScheduledSources.size() - m_ScheduledGaps; }

    // Kit helpers for clips and sources. A UTF-8 path is handed to the kit as UTF-16; the sound
    // loops off. Failures keep the kit's error and answer null.
    AudioKitSound* CreateSound(const void* nameOrData, const AudioCreateSoundExInfo* exinfo, std::uint32_t mode);
    // A sound read through callbacks (a download's user-file callbacks, a PCM reader): the name goes
    // to the kit as it is (it may be null or not text); the sound loops off.
    AudioKitSound* CreateSoundFromCallbacks(const void* name, const AudioCreateSoundExInfo* exinfo, std::uint32_t mode);
    // Starts the sound on a free channel, paused when asked or while the manager is paused; a null
    // channel on failure.
    AudioKitChannel PlaySound(AudioKitSound* sound, bool paused);
    void UpdateListenerAttributes(const AudioVector& position, const AudioVector& velocity, const AudioVector& up,
                                  const AudioVector& forward);

    // 1 when the game object or an ancestor has a rigid body (class 54), else 2.
    static int DetectVelocityUpdateMode(GameObject& gameObject);

    // True for success; otherwise keeps the kit's error text and code and logs prefix + text.
    bool CheckResult(AudioResult result, const char* prefix);
    const EngineString& GetLastErrorText() const { return m_LastErrorText; }
    AudioResult GetLastErrorCode() const { return m_LastErrorCode; }

    // Active reverb zones, moved with their game objects every frame.
    void AddReverbZone(AudioManagerClient& zone);
    void RemoveReverbZone(AudioManagerClient& zone);

    // Recording from the kit's recording devices. The list names every device once (a repeated name
    // gets " 1", " 2" ... appended) and rebuilds the name-to-index map; a name not in the map (or an
    // empty map that a listing leaves empty) addresses device 0. Without a kit system or microphone
    // access there are no devices and nothing records.
    std::vector<std::string> GetRecordDevices();
    int GetRecordDeviceID(const std::string& name);
    // A clip named "Microphone" the device records into (mono, sized for length seconds at the
    // frequency), or null with the reason logged.
    AudioClip* StartRecording(int deviceID, bool loop, int lengthSeconds, int frequency);
    void StopRecording(int deviceID);
    bool IsRecording(int deviceID);
    std::uint32_t GetRecordPosition(int deviceID);
    void GetRecordDeviceCaps(int deviceID, int* minFrequency, int* maxFrequency);

    // The kit's device-list callback (only the device-list-changed event is handled).
    static AudioResult OnDeviceListChanged(AudioKitSystem* system, int type, void* data1, void* data2);

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_Volume = 1.0f;
    float m_RolloffScale = 1.0f;
    float m_SpeedOfSound = 347.0f; // stored only
    float m_DopplerFactor = 1.0f;
    std::int32_t m_DefaultSpeakerMode = kAudioSpeakerModeStereo;
    std::int32_t m_DSPBufferSize = 0; // stored only
    bool m_DisableAudio = false;

private:
    bool InitOutput();
    void ReleaseGroups();
    void RecordError(AudioResult result);
    void ApplyListenerVolume();
    // The listener pause and its end for the sources of the playing and paused lists.
    void PauseSources();
    void ResumeSources(std::uint64_t pausedFor);
    // The source of the instance ID when it lives and is in the paused list, else null.
    AudioSource* FindPausedSource(std::int32_t instanceID);
    // Calls call on each playing source in list order (the ones that left the list meanwhile are
    // skipped), then takes the ones that left out of the list.
    template <typename Call>
    void UpdatePlayingSources(Call call);
    std::uint64_t ReadDSPClock() const;
    double DSPTimeLocked() const;

    AudioKitSystem* m_System = nullptr;
    // What the DSP time is made of (the initialised flag, the pause and its accounting) is written
    // on the main thread under this lock, and read under it where scripts on the kit's threads may
    // ask for the time; the main thread reads it without. Never held across a kit call that takes
    // the kit's lock: the mixer holds that one while a filter asks.
    mutable Mutex m_DSPTimeMutex;
    bool m_Initialized = false;
    AudioKitChannelGroup* m_Master = nullptr;
    AudioKitChannelGroup* m_FXIgnoreVolume = nullptr;
    AudioKitChannelGroup* m_FXUseVolume = nullptr;
    AudioKitChannelGroup* m_NoFXIgnoreVolume = nullptr;
    AudioKitChannelGroup* m_NoFXUseVolume = nullptr;
    float m_ListenerVolume = 1.0f;
    bool m_IsPaused = false;
    int m_InitializedSpeakerMode = kAudioSpeakerModeStereo;
    std::uint32_t m_DriverCaps = 0;
    int m_DriverSpeakerMode = kAudioSpeakerModeStereo;
    EngineString m_LastErrorText;
    AudioResult m_LastErrorCode = kAudioOK;
    // DSP-clock accounting of the current kit run: ticks spent paused and the clock at the pause.
    std::uint64_t m_PausedTicks = 0;
    std::uint64_t m_ClockAtPause = 0;
    // DSP time (seconds) reached by earlier kit runs: the kit's clock starts at 0 after a reload.
    double m_EarlierRunsSeconds = 0.0;
    std::vector<AudioManagerClient*> m_Listeners;
    // A list of sources in order: a source that leaves it leaves an empty place (null) at its index,
    // and the places close once they are half the list, outside the walk over the playing sources.
    struct SourceList
    {
        std::vector<AudioSource*> places;
        std::size_t gaps = 0;
        std::vector<AudioSource*> Listed() const;
    };
    SourceList& ListFor(AudioSourceListing::List list);
    bool IsListed(AudioSource& source, AudioSourceListing::List list);
    void List(AudioSource& source, AudioSourceListing::List list);
    void Unlist(AudioSource& source);
    void CloseGaps(AudioSourceListing::List list);
    void Unschedule(AudioSource& source);
    SourceList m_PlayingSources;
    SourceList m_PausedSources;
    // While the update walks the playing sources their places stay where they are: the sources that
    // leave leave gaps, and a source that comes back during the same walk takes its place again.
    int m_PlayingSourceWalks = 0;
    std::uint64_t m_PlayingSourceWalkSerial = 0;
    struct ScheduledSource
    {
        AudioSource* source; // null: taken back
        double time;
    };
    std::vector<ScheduledSource> m_ScheduledSources;
    std::size_t m_ScheduledGaps = 0;
    std::map<std::string, int> m_RecordDevices;
    std::vector<AudioManagerClient*> m_ReverbZones;
};

template <typename TransferFunction>
void AudioManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    if constexpr (TransferFunction::kIsRemap)
        return;
    transfer.Transfer(m_Volume, "m_Volume", 0x800);
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_SpeedOfSound, "m_SpeedOfSound");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Align();
}
