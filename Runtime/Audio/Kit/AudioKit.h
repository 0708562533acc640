#pragma once

// The engine's audio kit: decoders, a software mixer over a tree of channel
// groups, 3D positioning, DSP units and effects, reverb, wave data and
// spectrum, recording, and outputs (SDL2, no sound, and an offline output that
// the caller drives). Every call returns a result code, 0 for success.
//
// Threads: all calls may come from any thread; one lock per system guards the
// mixer state. User callbacks (PCM read, DSP read, rolloff) run on the mixing
// thread with that lock held, so they may call back into the kit but must not
// wait for another thread that calls the kit. Streams from files, memory or
// file callbacks decode ahead on the kit's stream thread ("MorvoAudioStream"),
// so the file callbacks of a stream run there, without the system lock (and
// on the mixing thread only when the mixer gets ahead of it).

#include "Runtime/Audio/Kit/AudioKitTypes.h"

#include <cstdint>

enum AudioOutputType : int
{
    kAudioOutputAutoDetect = 0,
    // Mixes in real time into nothing: the DSP clock runs, nothing is heard.
    kAudioOutputNoSound = 2,
    // Mixes only when the caller asks (AudioKitSystem::MixOffline).
    kAudioOutputOffline = 3,
    kAudioOutputSDL = 4,
};

struct AudioKitChannel;

// What a channel handle does when its system is not the mixer (the
// recording fake): every channel call goes to these instead.
// The highest playback frequency of a channel, in either direction: room for pitch 3 on a 192 kHz
// sound. The mixer holds every voice to it, so one output block never reads more than
// frames x (this / output rate x the Doppler pitch limit) source frames.
constexpr float kAudioMaxChannelFrequency = 576000.0f;

class AudioKitChannelOperations
{
public:
    virtual AudioResult Stop(const AudioKitChannel& channel) = 0;
    virtual AudioResult SetPaused(const AudioKitChannel& channel, bool paused) = 0;
    virtual AudioResult GetPaused(const AudioKitChannel& channel, bool* paused) = 0;
    virtual AudioResult IsPlaying(const AudioKitChannel& channel, bool* playing) = 0;
    virtual AudioResult SetVolume(const AudioKitChannel& channel, float volume) = 0;
    virtual AudioResult GetVolume(const AudioKitChannel& channel, float* volume) = 0;
    virtual AudioResult SetFrequency(const AudioKitChannel& channel, float frequency) = 0;
    virtual AudioResult GetFrequency(const AudioKitChannel& channel, float* frequency) = 0;
    virtual AudioResult SetPan(const AudioKitChannel& channel, float pan) = 0;
    virtual AudioResult GetPan(const AudioKitChannel& channel, float* pan) = 0;
    virtual AudioResult SetMute(const AudioKitChannel& channel, bool mute) = 0;
    virtual AudioResult GetMute(const AudioKitChannel& channel, bool* mute) = 0;
    virtual AudioResult SetPriority(const AudioKitChannel& channel, int priority) = 0;
    virtual AudioResult GetPriority(const AudioKitChannel& channel, int* priority) = 0;
    virtual AudioResult SetPosition(const AudioKitChannel& channel, unsigned int position, AudioTimeUnit unit) = 0;
    virtual AudioResult GetPosition(const AudioKitChannel& channel, unsigned int* position, AudioTimeUnit unit) = 0;
    virtual AudioResult SetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t dspClock) = 0;
    virtual AudioResult GetDelay(const AudioKitChannel& channel, AudioDelayType type, std::uint64_t* dspClock) = 0;
    virtual AudioResult SetReverbProperties(const AudioKitChannel& channel,
                                            const AudioReverbChannelProperties* properties) = 0;
    virtual AudioResult GetReverbProperties(const AudioKitChannel& channel,
                                            AudioReverbChannelProperties* properties) = 0;
    virtual AudioResult SetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup* group) = 0;
    virtual AudioResult GetChannelGroup(const AudioKitChannel& channel, AudioKitChannelGroup** group) = 0;
    virtual AudioResult Set3DAttributes(const AudioKitChannel& channel, const AudioVector* position,
                                        const AudioVector* velocity) = 0;
    virtual AudioResult Get3DAttributes(const AudioKitChannel& channel, AudioVector* position,
                                        AudioVector* velocity) = 0;
    virtual AudioResult Set3DMinMaxDistance(const AudioKitChannel& channel, float minDistance, float maxDistance) = 0;
    virtual AudioResult Get3DMinMaxDistance(const AudioKitChannel& channel, float* minDistance, float* maxDistance) = 0;
    virtual AudioResult Set3DConeSettings(const AudioKitChannel& channel, float insideAngle, float outsideAngle,
                                          float outsideVolume) = 0;
    virtual AudioResult Set3DConeOrientation(const AudioKitChannel& channel, const AudioVector* orientation) = 0;
    virtual AudioResult Set3DSpread(const AudioKitChannel& channel, float degrees) = 0;
    virtual AudioResult Get3DSpread(const AudioKitChannel& channel, float* degrees) = 0;
    virtual AudioResult Set3DPanLevel(const AudioKitChannel& channel, float level) = 0;
    virtual AudioResult Get3DPanLevel(const AudioKitChannel& channel, float* level) = 0;
    virtual AudioResult Set3DDopplerLevel(const AudioKitChannel& channel, float level) = 0;
    virtual AudioResult Get3DDopplerLevel(const AudioKitChannel& channel, float* level) = 0;
    virtual AudioResult GetCurrentSound(const AudioKitChannel& channel, AudioKitSound** sound) = 0;
    virtual AudioResult SetMode(const AudioKitChannel& channel, std::uint32_t mode) = 0;
    virtual AudioResult GetMode(const AudioKitChannel& channel, std::uint32_t* mode) = 0;
    virtual AudioResult SetUserData(const AudioKitChannel& channel, void* userData) = 0;
    virtual AudioResult GetUserData(const AudioKitChannel& channel, void** userData) = 0;
    virtual AudioResult AddDSP(const AudioKitChannel& channel, AudioKitDSP* dsp) = 0;
    virtual AudioResult GetWaveData(const AudioKitChannel& channel, float* values, int count, int channelOffset) = 0;
    virtual AudioResult GetSpectrum(const AudioKitChannel& channel, float* values, int count, int channelOffset,
                                    int window) = 0;

protected:
    virtual ~AudioKitChannelOperations() = default;
};

// A playing voice. The handle stays valid until the voice ends or is stopped;
// afterwards every call through it answers kAudioErrInvalidHandle, also when
// its slot plays something else. A default handle is null.
struct AudioKitChannel
{
    AudioKitSystem* system = nullptr;
    int index = -1;
    std::uint32_t generation = 0;

    bool IsNull() const { return system == nullptr; }
    bool operator==(const AudioKitChannel& other) const
    {
        return system == other.system && index == other.index && generation == other.generation;
    }

    AudioResult Stop() const;
    AudioResult SetPaused(bool paused) const;
    // kAudioErrInvalidHandle once the channel has ended.
    AudioResult GetPaused(bool* paused) const;
    AudioResult IsPlaying(bool* playing) const;
    AudioResult SetVolume(float volume) const;
    AudioResult GetVolume(float* volume) const;
    // Clamped to +-kAudioMaxChannelFrequency; negative plays backwards.
    AudioResult SetFrequency(float frequency) const;
    AudioResult GetFrequency(float* frequency) const;
    AudioResult SetPan(float pan) const;
    AudioResult GetPan(float* pan) const;
    AudioResult SetMute(bool mute) const;
    AudioResult GetMute(bool* mute) const;
    AudioResult SetPriority(int priority) const;
    AudioResult GetPriority(int* priority) const;
    AudioResult SetPosition(unsigned int position, AudioTimeUnit unit) const;
    AudioResult GetPosition(unsigned int* position, AudioTimeUnit unit) const;
    // Start or end on the DSP clock (absolute ticks); 0 clears the delay.
    AudioResult SetDelay(AudioDelayType type, std::uint64_t dspClock) const;
    AudioResult GetDelay(AudioDelayType type, std::uint64_t* dspClock) const;
    AudioResult SetReverbProperties(const AudioReverbChannelProperties* properties) const;
    AudioResult GetReverbProperties(AudioReverbChannelProperties* properties) const;
    AudioResult SetChannelGroup(AudioKitChannelGroup* group) const;
    AudioResult GetChannelGroup(AudioKitChannelGroup** group) const;
    AudioResult Set3DAttributes(const AudioVector* position, const AudioVector* velocity) const;
    AudioResult Get3DAttributes(AudioVector* position, AudioVector* velocity) const;
    AudioResult Set3DMinMaxDistance(float minDistance, float maxDistance) const;
    AudioResult Get3DMinMaxDistance(float* minDistance, float* maxDistance) const;
    AudioResult Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume) const;
    AudioResult Set3DConeOrientation(const AudioVector* orientation) const;
    AudioResult Set3DSpread(float degrees) const;
    AudioResult Get3DSpread(float* degrees) const;
    AudioResult Set3DPanLevel(float level) const;
    AudioResult Get3DPanLevel(float* level) const;
    AudioResult Set3DDopplerLevel(float level) const;
    AudioResult Get3DDopplerLevel(float* level) const;
    AudioResult GetCurrentSound(AudioKitSound** sound) const;
    AudioResult SetMode(std::uint32_t mode) const;
    AudioResult GetMode(std::uint32_t* mode) const;
    AudioResult SetUserData(void* userData) const;
    AudioResult GetUserData(void** userData) const;
    // Appends a unit to the channel's own chain (processed before panning).
    AudioResult AddDSP(AudioKitDSP* dsp) const;
    // The last count samples of one channel of the voice's signal (after its
    // volume, before panning). Recording starts with the first request.
    AudioResult GetWaveData(float* values, int count, int channelOffset) const;
    // Magnitudes (0..1) of count bins, count a power of two 64..8192.
    AudioResult GetSpectrum(float* values, int count, int channelOffset, int window) const;
};

class AudioKitSound
{
public:
    virtual AudioResult Release() = 0;
    // One or two regions: a range past the end continues at the start.
    virtual AudioResult Lock(unsigned int offset, unsigned int length, void** region1, void** region2,
                             unsigned int* length1,
                             unsigned int* length2) = 0;
    virtual AudioResult Unlock(void* region1, void* region2, unsigned int length1, unsigned int length2) = 0;
    virtual AudioResult GetDefaults(float* frequency, int* priority) = 0;
    virtual AudioResult SetDefaults(float frequency, int priority) = 0;
    virtual AudioResult GetLength(unsigned int* length, AudioTimeUnit unit) = 0;
    virtual AudioResult GetFormat(int* type, int* format, int* channels, int* bits) = 0;
    virtual AudioResult SetMode(std::uint32_t mode) = 0;
    virtual AudioResult GetMode(std::uint32_t* mode) = 0;
    virtual AudioResult SetUserData(void* userData) = 0;
    virtual AudioResult GetUserData(void** userData) = 0;
    virtual AudioResult GetName(char* name, int length) = 0;

protected:
    AudioKitSound() = default;
    virtual ~AudioKitSound() = default;
};

class AudioKitDSP
{
public:
    // Removes the unit from its chain and frees it.
    virtual AudioResult Release() = 0;
    // Removes the unit from the chain (or channel) it sits in.
    virtual AudioResult Disconnect() = 0;
    virtual AudioResult SetActive(bool active) = 0;
    virtual AudioResult GetActive(bool* active) = 0;
    // A bypassed unit passes its input through.
    virtual AudioResult SetBypass(bool bypass) = 0;
    virtual AudioResult GetBypass(bool* bypass) = 0;
    virtual AudioResult SetParameter(int index, float value) = 0;
    virtual AudioResult GetParameter(int index, float* value) = 0;
    virtual AudioResult GetNumParameters(int* count) = 0;
    virtual AudioResult GetType(int* type) = 0;
    virtual AudioResult SetUserData(void* userData) = 0;
    virtual AudioResult GetUserData(void** userData) = 0;

protected:
    AudioKitDSP() = default;
    virtual ~AudioKitDSP() = default;
};

class AudioKitChannelGroup
{
public:
    // Children and voices move to the parent group; the master group cannot be released.
    virtual AudioResult Release() = 0;
    // Volume and mute changes slide in over 64 output frames, as a voice's do.
    virtual AudioResult SetVolume(float volume) = 0;
    virtual AudioResult GetVolume(float* volume) = 0;
    virtual AudioResult SetMute(bool mute) = 0;
    virtual AudioResult GetMute(bool* mute) = 0;
    virtual AudioResult SetPaused(bool paused) = 0;
    virtual AudioResult GetPaused(bool* paused) = 0;
    // Takes the child from its former parent.
    virtual AudioResult AddGroup(AudioKitChannelGroup* child) = 0;
    virtual AudioResult GetParentGroup(AudioKitChannelGroup** parent) = 0;
    // Appends a unit to the group's chain; units process in the order added.
    virtual AudioResult AddDSP(AudioKitDSP* dsp) = 0;
    virtual AudioResult GetName(char* name, int length) = 0;
    virtual AudioResult GetNumChannels(int* count) = 0;
    virtual AudioResult GetWaveData(float* values, int count, int channelOffset) = 0;
    virtual AudioResult GetSpectrum(float* values, int count, int channelOffset, int window) = 0;

protected:
    AudioKitChannelGroup() = default;
    virtual ~AudioKitChannelGroup() = default;
};

class AudioKitReverb
{
public:
    virtual AudioResult Release() = 0;
    virtual AudioResult Set3DAttributes(const AudioVector* position, float minDistance, float maxDistance) = 0;
    virtual AudioResult Get3DAttributes(AudioVector* position, float* minDistance, float* maxDistance) = 0;
    virtual AudioResult SetProperties(const AudioReverbProperties* properties) = 0;
    virtual AudioResult GetProperties(AudioReverbProperties* properties) = 0;
    virtual AudioResult SetActive(bool active) = 0;
    virtual AudioResult GetActive(bool* active) = 0;

protected:
    AudioKitReverb() = default;
    virtual ~AudioKitReverb() = default;
};

class AudioKitSystem
{
public:
    // The mixer. The recording fake (RecordingAudioKit.h) is the other kind of system.
    static AudioResult Create(AudioKitSystem** system);
    // Null for the mixer; a system that answers channel calls itself returns where they go.
    virtual AudioKitChannelOperations* GetChannelOperations() { return nullptr; }
    virtual AudioResult Release() = 0;

    // Output selection, before Init.
    virtual AudioResult SetOutput(AudioOutputType output) = 0;
    virtual AudioResult GetOutput(AudioOutputType* output) = 0;
    virtual AudioResult GetNumDrivers(int* count) = 0;
    virtual AudioResult GetDriverInfo(int id, char* name, int nameLength) = 0;
    virtual AudioResult GetDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency,
                                      int* controlPanelSpeakerMode) = 0;
    virtual AudioResult SetDriver(int driver) = 0;
    virtual AudioResult GetDriver(int* driver) = 0;
    virtual AudioResult SetSpeakerMode(int speakerMode) = 0;
    virtual AudioResult GetSpeakerMode(int* speakerMode) = 0;
    // numOutputChannels 0: the speaker mode's count.
    virtual AudioResult SetSoftwareFormat(int sampleRate, int format, int numOutputChannels, int maxInputChannels,
                                          int resampler) = 0;
    virtual AudioResult GetSoftwareFormat(int* sampleRate, int* format, int* numOutputChannels, int* maxInputChannels,
                                          int* resampler, int* bits) = 0;
    virtual AudioResult SetDSPBufferSize(unsigned int bufferLength, int numBuffers) = 0;
    virtual AudioResult GetDSPBufferSize(unsigned int* bufferLength, int* numBuffers) = 0;
    virtual AudioResult SetStreamBufferSize(unsigned int size, AudioTimeUnit unit) = 0;

    virtual AudioResult Init(int maxChannels, std::uint32_t flags, void* extraDriverData) = 0;
    // Stops everything and closes the output; the object stays for a new Init.
    virtual AudioResult Close() = 0;
    // Once per frame: reports a changed list of output devices to the system
    // callback (kAudioSystemCallbackDeviceListChanged).
    virtual AudioResult Update() = 0;

    virtual AudioResult SetCallback(AudioSystemCallback callback) = 0;
    virtual AudioResult Set3DRolloffCallback(Audio3DRolloffCallback callback) = 0;
    virtual AudioResult Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale) = 0;
    virtual AudioResult Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale) = 0;
    // One listener, index 0: every listener of the engine writes it in turn and the
    // last write before a block is heard; other indices answer kAudioErrInvalidParam.
    virtual AudioResult Set3DListenerAttributes(int listener, const AudioVector* position, const AudioVector* velocity,
                                                const AudioVector* forward, const AudioVector* up) = 0;
    virtual AudioResult Get3DListenerAttributes(int listener, AudioVector* position, AudioVector* velocity,
                                                AudioVector* forward, AudioVector* up) = 0;
    virtual AudioResult GetDSPClock(std::uint64_t* clock) = 0;

    // nameOrData: a path (UTF-8, or UTF-16 with kAudioModeUnicode), the bytes
    // (kAudioModeOpenMemory, exinfo->length bytes), or a name (kAudioModeOpenUser).
    virtual AudioResult CreateSound(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                                    AudioKitSound** sound) = 0;
    virtual AudioResult CreateStream(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                                     AudioKitSound** sound) = 0;
    // channelIndex -1 takes a free channel (or steals the least important one).
    virtual AudioResult PlaySound(int channelIndex, AudioKitSound* sound, bool paused, AudioKitChannel* channel) = 0;
    virtual AudioResult PlayDSP(int channelIndex, AudioKitDSP* dsp, bool paused, AudioKitChannel* channel) = 0;
    virtual AudioResult CreateDSP(const AudioDSPDescription* description, AudioKitDSP** dsp) = 0;
    virtual AudioResult CreateDSPByType(int type, AudioKitDSP** dsp) = 0;
    virtual AudioResult CreateChannelGroup(const char* name, AudioKitChannelGroup** group) = 0;
    virtual AudioResult GetMasterChannelGroup(AudioKitChannelGroup** group) = 0;
    virtual AudioResult CreateReverb(AudioKitReverb** reverb) = 0;
    virtual AudioResult GetChannelsPlaying(int* count) = 0;

    // Recording.
    virtual AudioResult GetRecordNumDrivers(int* count) = 0;
    virtual AudioResult GetRecordDriverInfo(int id, char* name, int nameLength) = 0;
    virtual AudioResult GetRecordDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency) = 0;
    virtual AudioResult RecordStart(int id, AudioKitSound* sound, bool loop) = 0;
    virtual AudioResult RecordStop(int id) = 0;
    virtual AudioResult IsRecording(int id, bool* recording) = 0;
    virtual AudioResult GetRecordPosition(int id, unsigned int* position) = 0;

    // Offline output: mixes exactly frames frames of interleaved float PCM.
    virtual AudioResult MixOffline(float* output, unsigned int frames) = 0;

protected:
    AudioKitSystem() = default;
    virtual ~AudioKitSystem() = default;
};

// How much the kit reports through the engine log: 0 nothing, 1 errors of
// decoding and output, 2 and above also output and device changes.
AudioResult AudioKitSetDebugLevel(int level);
int AudioKitGetDebugLevel();

// A capture device that the recording code reads from; SDL2 capture devices
// are found by default, tests add their own.
class AudioKitRecordDevice
{
public:
    virtual ~AudioKitRecordDevice() = default;
    virtual const char* GetName() const = 0;
    virtual std::uint32_t GetCaps() const = 0;
    virtual int GetMinFrequency() const = 0;
    virtual int GetMaxFrequency() const = 0;
    // Delivers mono float samples at the frequency asked for through the sink until Stop.
    typedef void (*Sink)(void* context, const float* samples, unsigned int count);
    virtual bool Start(int frequency, Sink sink, void* context) = 0;
    virtual void Stop() = 0;
};
// Replaces the system's recording devices (ownership stays with the caller);
// an empty list goes back to the SDL2 capture devices.
AudioResult AudioKitSetRecordDevices(AudioKitSystem* system, AudioKitRecordDevice* const* devices, int count);

// The time source of the no-sound output: monotonic seconds, and a wait until a point on that
// scale (a wait may end early; the output looks at the clock again). The output mixes one block
// whenever the clock passes the next block's due time, so its DSP clock follows the sample rate
// times the elapsed time, whatever the block length.
struct AudioKitOutputClock
{
    double (*now)(void* context) = nullptr;
    void (*waitUntil)(void* context, double seconds) = nullptr;
    void* context = nullptr;
};
// Takes effect at the next Init; null (or a clock with a null member) goes back to the process's
// monotonic clock.
AudioResult AudioKitSetOutputClock(AudioKitSystem* system, const AudioKitOutputClock* clock);

// The sounds the mixer holds: made and not yet released (a Close releases them all). Tests count
// them to see that nothing is left behind; the recording fake has none of these.
AudioResult AudioKitGetSoundCount(AudioKitSystem* system, int* count);
