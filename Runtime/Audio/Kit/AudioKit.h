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
    AudioResult Release();
    // One or two regions: a range past the end continues at the start.
    AudioResult Lock(unsigned int offset, unsigned int length, void** region1, void** region2, unsigned int* length1,
                     unsigned int* length2);
    AudioResult Unlock(void* region1, void* region2, unsigned int length1, unsigned int length2);
    AudioResult GetDefaults(float* frequency, int* priority);
    AudioResult SetDefaults(float frequency, int priority);
    AudioResult GetLength(unsigned int* length, AudioTimeUnit unit);
    AudioResult GetFormat(int* type, int* format, int* channels, int* bits);
    AudioResult SetMode(std::uint32_t mode);
    AudioResult GetMode(std::uint32_t* mode);
    AudioResult SetUserData(void* userData);
    AudioResult GetUserData(void** userData);
    AudioResult GetName(char* name, int length);

protected:
    AudioKitSound() = default;
    ~AudioKitSound() = default;
};

class AudioKitDSP
{
public:
    // Removes the unit from its chain and frees it.
    AudioResult Release();
    // Removes the unit from the chain (or channel) it sits in.
    AudioResult Disconnect();
    AudioResult SetActive(bool active);
    AudioResult GetActive(bool* active);
    // A bypassed unit passes its input through.
    AudioResult SetBypass(bool bypass);
    AudioResult GetBypass(bool* bypass);
    AudioResult SetParameter(int index, float value);
    AudioResult GetParameter(int index, float* value);
    AudioResult GetNumParameters(int* count);
    AudioResult GetType(int* type);
    AudioResult SetUserData(void* userData);
    AudioResult GetUserData(void** userData);

protected:
    AudioKitDSP() = default;
    ~AudioKitDSP() = default;
};

class AudioKitChannelGroup
{
public:
    // Children and voices move to the parent group; the master group cannot be released.
    AudioResult Release();
    AudioResult SetVolume(float volume);
    AudioResult GetVolume(float* volume);
    AudioResult SetMute(bool mute);
    AudioResult GetMute(bool* mute);
    AudioResult SetPaused(bool paused);
    AudioResult GetPaused(bool* paused);
    // Takes the child from its former parent.
    AudioResult AddGroup(AudioKitChannelGroup* child);
    AudioResult GetParentGroup(AudioKitChannelGroup** parent);
    // Appends a unit to the group's chain; units process in the order added.
    AudioResult AddDSP(AudioKitDSP* dsp);
    AudioResult GetName(char* name, int length);
    AudioResult GetNumChannels(int* count);
    AudioResult GetWaveData(float* values, int count, int channelOffset);
    AudioResult GetSpectrum(float* values, int count, int channelOffset, int window);

protected:
    AudioKitChannelGroup() = default;
    ~AudioKitChannelGroup() = default;
};

class AudioKitReverb
{
public:
    AudioResult Release();
    AudioResult Set3DAttributes(const AudioVector* position, float minDistance, float maxDistance);
    AudioResult Get3DAttributes(AudioVector* position, float* minDistance, float* maxDistance);
    AudioResult SetProperties(const AudioReverbProperties* properties);
    AudioResult GetProperties(AudioReverbProperties* properties);
    AudioResult SetActive(bool active);
    AudioResult GetActive(bool* active);

protected:
    AudioKitReverb() = default;
    ~AudioKitReverb() = default;
};

class AudioKitSystem
{
public:
    static AudioResult Create(AudioKitSystem** system);
    AudioResult Release();

    // Output selection, before Init.
    AudioResult SetOutput(AudioOutputType output);
    AudioResult GetOutput(AudioOutputType* output);
    AudioResult GetNumDrivers(int* count);
    AudioResult GetDriverInfo(int id, char* name, int nameLength);
    AudioResult GetDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency,
                              int* controlPanelSpeakerMode);
    AudioResult SetDriver(int driver);
    AudioResult GetDriver(int* driver);
    AudioResult SetSpeakerMode(int speakerMode);
    AudioResult GetSpeakerMode(int* speakerMode);
    // numOutputChannels 0: the speaker mode's count.
    AudioResult SetSoftwareFormat(int sampleRate, int format, int numOutputChannels, int maxInputChannels,
                                  int resampler);
    AudioResult GetSoftwareFormat(int* sampleRate, int* format, int* numOutputChannels, int* maxInputChannels,
                                  int* resampler, int* bits);
    AudioResult SetDSPBufferSize(unsigned int bufferLength, int numBuffers);
    AudioResult GetDSPBufferSize(unsigned int* bufferLength, int* numBuffers);
    AudioResult SetStreamBufferSize(unsigned int size, AudioTimeUnit unit);

    AudioResult Init(int maxChannels, std::uint32_t flags, void* extraDriverData);
    // Stops everything and closes the output; the object stays for a new Init.
    AudioResult Close();
    // Once per frame: reports a changed list of output devices to the system
    // callback (kAudioSystemCallbackDeviceListChanged).
    AudioResult Update();

    AudioResult SetCallback(AudioSystemCallback callback);
    AudioResult Set3DRolloffCallback(Audio3DRolloffCallback callback);
    AudioResult Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale);
    AudioResult Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale);
    AudioResult Set3DListenerAttributes(int listener, const AudioVector* position, const AudioVector* velocity,
                                        const AudioVector* forward, const AudioVector* up);
    AudioResult Get3DListenerAttributes(int listener, AudioVector* position, AudioVector* velocity,
                                        AudioVector* forward, AudioVector* up);
    AudioResult GetDSPClock(std::uint64_t* clock);

    // nameOrData: a path (UTF-8, or UTF-16 with kAudioModeUnicode), the bytes
    // (kAudioModeOpenMemory, exinfo->length bytes), or a name (kAudioModeOpenUser).
    AudioResult CreateSound(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                            AudioKitSound** sound);
    AudioResult CreateStream(const void* nameOrData, std::uint32_t mode, const AudioCreateSoundExInfo* exinfo,
                             AudioKitSound** sound);
    // channelIndex -1 takes a free channel (or steals the least important one).
    AudioResult PlaySound(int channelIndex, AudioKitSound* sound, bool paused, AudioKitChannel* channel);
    AudioResult PlayDSP(int channelIndex, AudioKitDSP* dsp, bool paused, AudioKitChannel* channel);
    AudioResult CreateDSP(const AudioDSPDescription* description, AudioKitDSP** dsp);
    AudioResult CreateDSPByType(int type, AudioKitDSP** dsp);
    AudioResult CreateChannelGroup(const char* name, AudioKitChannelGroup** group);
    AudioResult GetMasterChannelGroup(AudioKitChannelGroup** group);
    AudioResult CreateReverb(AudioKitReverb** reverb);
    AudioResult GetChannelsPlaying(int* count);

    // Recording.
    AudioResult GetRecordNumDrivers(int* count);
    AudioResult GetRecordDriverInfo(int id, char* name, int nameLength);
    AudioResult GetRecordDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency);
    AudioResult RecordStart(int id, AudioKitSound* sound, bool loop);
    AudioResult RecordStop(int id);
    AudioResult IsRecording(int id, bool* recording);
    AudioResult GetRecordPosition(int id, unsigned int* position);

    // Offline output: mixes exactly frames frames of interleaved float PCM.
    AudioResult MixOffline(float* output, unsigned int frames);

protected:
    AudioKitSystem() = default;
    ~AudioKitSystem() = default;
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
