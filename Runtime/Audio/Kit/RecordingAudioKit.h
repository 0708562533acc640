#pragma once

// A kit system that plays nothing, for tests of which kit call the engine
// makes with which values. Every call, on the system and on the channels,
// sounds, units, groups and reverbs it hands out, is recorded as a line of
// text: "<object>.<operation>(<arguments>)", the objects named "System",
// "Channel#3", "Sound#1", "DSP#2", "Group#4" (the master group is "Group#0")
// and "Reverb#1", numbered in creation order from 1.
//
// Each call answers the result the test set for it (success by default).
// Getters answer what the last successful setter of the same object stored
// or the test set for it, else what the test set for its whole kind, else
// what the real kit reports for a new object, else zeros.
// Objects are made as the real kit makes them; PlaySound and PlayDSP hand out
// channels that stay valid until stopped or ended by the test.
//
// Not thread-safe: tests call it from one thread.

#include "Runtime/Audio/Kit/AudioKit.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class RecordingAudioKit final : public AudioKitSystem, public AudioKitChannelOperations
{
public:
    // Release() frees the system and everything it handed out.
    static RecordingAudioKit* Create();

    // ---- what the test sees ----
    std::vector<std::string> calls;
    // The calls of one object ("Channel#2") or of one operation ("Channel#2.SetVolume"), in order.
    std::vector<std::string> CallsOf(const std::string& prefix) const;
    bool HasCall(const std::string& call) const;
    void ClearCalls() { calls.clear(); }
    // What a setter stored or the test set under "<object>.<key>" (key: the setter's name without "Set"),
    // else the kit's default for it.
    std::vector<double> Values(const std::string& key) const;
    std::string NameOf(const AudioKitSound* sound) const;
    std::string NameOf(const AudioKitDSP* dsp) const;
    std::string NameOf(const AudioKitChannelGroup* group) const;
    std::string NameOf(const AudioKitReverb* reverb) const;
    static std::string NameOf(const AudioKitChannel& channel);

    // ---- what the test sets ----
    // The result of an operation: "Channel.GetPaused" for every channel, "Channel#2.GetPaused" for one,
    // "System.CreateSound", or one call as it is recorded ("System.SetSpeakerMode(5)"); more precise
    // names win.
    void SetResult(const std::string& operation, AudioResult result);
    // Getter answers, stored as doubles (a DSP clock above 2^53 loses its low bits): "System.DSPClock",
    // "Channel.Volume", "Sound#1.Format" (type, format, channels, bits).
    void SetValues(const std::string& key, const std::vector<double>& values);
    // From now on every call through the channel answers kAudioErrInvalidHandle, as a voice that has
    // ended does (the engine's end-of-play test).
    void EndChannel(const AudioKitChannel& channel);

    // What created sounds report, unless the test sets "Sound#n.Format" and friends.
    struct SoundDefaults
    {
        int type = kAudioSoundTypeWAV;
        int format = kAudioFormatPCM16;
        int channels = 2;
        int bits = 16;
        float frequency = 44100.0f;
        int priority = 128;
        std::uint32_t lengthFrames = 44100;
    } soundDefaults;
    std::vector<std::string> outputDriverNames{"Recording output"};
    std::vector<std::string> recordDriverNames{"Recording microphone"};

    // ---- AudioKitSystem ----
    AudioKitChannelOperations* GetChannelOperations() override { return this; }
    AudioResult Release() override;
    AudioResult SetOutput(AudioOutputType output) override;
    AudioResult GetOutput(AudioOutputType* output) override;
    AudioResult GetNumDrivers(int* count) override;
    AudioResult GetDriverInfo(int id, char* name, int nameLength) override;
    AudioResult GetDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency,
                              int* controlPanelSpeakerMode) override;
    AudioResult SetDriver(int driver) override;
    AudioResult GetDriver(int* driver) override;
    AudioResult SetSpeakerMode(int speakerMode) override;
    AudioResult GetSpeakerMode(int* speakerMode) override;
    AudioResult SetSoftwareFormat(int sampleRate, int format, int numOutputChannels, int maxInputChannels,
                                  int resampler) override;
    AudioResult GetSoftwareFormat(int* sampleRate, int* format, int* numOutputChannels, int* maxInputChannels,
                                  int* resampler, int* bits) override;
    AudioResult SetDSPBufferSize(unsigned int bufferLength, int numBuffers) override;
    AudioResult GetDSPBufferSize(unsigned int* bufferLength, int* numBuffers) override;
    AudioResult SetStreamBufferSize(unsigned int size, AudioTimeUnit unit) override;
    AudioResult Init(int maxChannels, std::uint32_t flags, void* extraDriverData) override;
    AudioResult Close() override;
    AudioResult Update() override;
    AudioResult SetCallback(AudioSystemCallback callback) override;
    AudioResult Set3DRolloffCallback(Audio3DRolloffCallback callback) override;
    AudioResult Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) override;
    AudioResult Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale) override;
    AudioResult Set3DListenerAttributes(int listener, const AudioVector* position, const AudioVector* velocity,
                                        const AudioVector* forward, const AudioVector* up) override;
    AudioResult Get3DListenerAttributes(int listener, AudioVector* position, AudioVector* velocity,
                                        AudioVector* forward, AudioVector* up) override;
    AudioResult GetDSPClock(std::uint64_t* clock) override;
    AudioResult CreateSound(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                            AudioKitSound** sound) override;
    AudioResult CreateStream(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                             AudioKitSound** sound) override;
    AudioResult PlaySound(int channelIndex, AudioKitSound* sound, bool paused, AudioKitChannel* channel) override;
    AudioResult PlayDSP(int channelIndex, AudioKitDSP* dsp, bool paused, AudioKitChannel* channel) override;
    AudioResult CreateDSP(const AudioDSPDescription* description, AudioKitDSP** dsp) override;
    AudioResult CreateDSPByType(int type, AudioKitDSP** dsp) override;
    AudioResult CreateChannelGroup(const char* name, AudioKitChannelGroup** group) override;
    AudioResult GetMasterChannelGroup(AudioKitChannelGroup** group) override;
    AudioResult CreateReverb(AudioKitReverb** reverb) override;
    AudioResult GetChannelsPlaying(int* count) override;
    AudioResult GetRecordNumDrivers(int* count) override;
    AudioResult GetRecordDriverInfo(int id, char* name, int nameLength) override;
    AudioResult GetRecordDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency) override;
    AudioResult RecordStart(int id, AudioKitSound* sound, bool loop) override;
    AudioResult RecordStop(int id) override;
    AudioResult IsRecording(int id, bool* recording) override;
    AudioResult GetRecordPosition(int id, unsigned int* position) override;
    AudioResult MixOffline(float* output, unsigned int frames) override;

    // ---- AudioKitChannelOperations ----
    AudioResult Stop(const AudioKitChannel& channel) override;
    AudioResult SetPaused(const AudioKitChannel& channel, bool paused) override;
    AudioResult GetPaused(const AudioKitChannel& channel, bool* paused) override;
    AudioResult IsPlaying(const AudioKitChannel& channel, bool* playing) override;
    AudioResult SetVolume(const AudioKitChannel& channel, float volume) override;
    AudioResult GetVolume(const AudioKitChannel& channel, float* volume) override;
    AudioResult SetFrequency(const AudioKitChannel& channel, float frequency) override;
    AudioResult GetFrequency(const AudioKitChannel& channel, float* frequency) override;
    AudioResult SetPan(const AudioKitChannel& channel, float pan) override;
    AudioResult GetPan(const AudioKitChannel& channel, float* pan) override;
    AudioResult SetMute(const AudioKitChannel& channel, bool mute) override;
    AudioResult GetMute(const AudioKitChannel& channel, bool* mute) override;
    AudioResult SetPriority(const AudioKitChannel& channel, int priority) override;
    AudioResult GetPriority(const AudioKitChannel& channel, int* priority) override;
    AudioResult SetPosition(const AudioKitChannel& channel, unsigned int position, AudioTimeUnit unit) override;
    AudioResult GetPosition(const AudioKitChannel& channel, unsigned int* position, AudioTimeUnit unit) override;
    AudioResult SetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t dspClock) override;
    AudioResult GetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t* dspClock) override;
    AudioResult SetReverbProperties(const AudioKitChannel& channel,
                                    const AudioReverbChannelProperties* properties) override;
    AudioResult GetReverbProperties(const AudioKitChannel& channel, AudioReverbChannelProperties* properties) override;
    AudioResult SetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup* group) override;
    AudioResult GetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup** group) override;
    AudioResult Set3DAttributes(const AudioKitChannel& channel, const AudioVector* position,
                                const AudioVector* velocity) override;
    AudioResult Get3DAttributes(const AudioKitChannel& channel, AudioVector* position, AudioVector* velocity) override;
    AudioResult Set3DMinMaxDistance(const AudioKitChannel& channel, float minDistance, float maxDistance) override;
    AudioResult Get3DMinMaxDistance(const AudioKitChannel& channel, float* minDistance, float* maxDistance) override;
    AudioResult Set3DConeSettings(const AudioKitChannel& channel, float insideAngle, float outsideAngle,
                                  float outsideVolume) override;
    AudioResult Set3DConeOrientation(const AudioKitChannel& channel, const AudioVector* orientation) override;
    AudioResult Set3DSpread(const AudioKitChannel& channel, float degrees) override;
    AudioResult Get3DSpread(const AudioKitChannel& channel, float* degrees) override;
    AudioResult Set3DPanLevel(const AudioKitChannel& channel, float level) override;
    AudioResult Get3DPanLevel(const AudioKitChannel& channel, float* level) override;
    AudioResult Set3DDopplerLevel(const AudioKitChannel& channel, float level) override;
    AudioResult Get3DDopplerLevel(const AudioKitChannel& channel, float* level) override;
    AudioResult GetCurrentSound(const AudioKitChannel& channel, AudioKitSound** sound) override;
    AudioResult SetMode(const AudioKitChannel& channel, std::uint32_t mode) override;
    AudioResult GetMode(const AudioKitChannel& channel, std::uint32_t* mode) override;
    AudioResult SetUserData(const AudioKitChannel& channel, void* userData) override;
    AudioResult GetUserData(const AudioKitChannel& channel, void** userData) override;
    AudioResult AddDSP(const AudioKitChannel& channel, AudioKitDSP* dsp) override;
    AudioResult GetWaveData(const AudioKitChannel& channel, float* values, int count, int channelOffset) override;
    AudioResult GetSpectrum(const AudioKitChannel& channel, float* values, int count, int channelOffset,
                            int window) override;

    // ---- for the objects the kit hands out ----
    // Records the call and gives the result the test set for it.
    AudioResult Begin(const std::string& object, const char* operation, const std::string& arguments);
    void Store(const std::string& object, const char* key, const std::vector<double>& values);
    // What a new object reports until it is set (below the test's values for its kind).
    void StoreDefault(const std::string& object, const char* key, const std::vector<double>& values);
    // The values of "<object>.<key>", else of "<kind>.<key>", padded with zeros to count.
    std::vector<double> Load(const std::string& object, const char* key, std::size_t count) const;
    void StorePointer(const std::string& object, const char* key, void* pointer);
    void* LoadPointer(const std::string& object, const char* key) const;
    // Marks an object released or a channel ended: later calls through it are recorded and answer
    // kAudioErrInvalidHandle. Released objects stay allocated until the system is released.
    void Invalidate(const std::string& object);
    // Every object the kit hands out is one of these, owned by the kit.
    struct Owned
    {
        virtual ~Owned() = default;
    };

private:
    RecordingAudioKit();
    ~RecordingAudioKit() override;
    AudioResult Play(int channelIndex, const std::string& source, void* sourceObject, bool paused,
                     AudioKitChannel* channel, const char* operation);
    AudioResult MakeSound(const char* operation, const void* nameOrData, std::uint32_t mode,
                          const AudioCreateSoundExInfo* exinfo, AudioKitSound** sound);
    // Takes ownership and names the object "<kind>#<n>".
    template <typename T>
    T* Adopt(T* object, const char* kind);

    std::vector<std::unique_ptr<Owned>> m_Objects;
    std::map<const void*, std::string> m_Names;
    std::map<std::string, AudioResult> m_Results;
    std::map<std::string, std::vector<double>> m_Values;
    std::map<std::string, std::vector<double>> m_Defaults;
    std::map<std::string, void*> m_Pointers;
    std::set<std::string> m_Invalid;
    std::map<std::string, int> m_Counters;
    AudioKitChannelGroup* m_Master = nullptr;
    int m_NextChannel = 1;
};
