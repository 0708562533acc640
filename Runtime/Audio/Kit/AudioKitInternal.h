#pragma once

// The kit's own objects behind the public classes of AudioKit.h. Memory goes
// through the engine's allocator under the audio kit labels: kit objects under
// kMemAudioKit, decoded sample data under kMemAudioKitSample, copied stream bytes
// under kMemAudioKitStream, effect state under kMemAudioKitExtraDSP.

#include "Runtime/Audio/Kit/AudioDecoder.h"
#include "Runtime/Audio/Kit/AudioKit.h"
#include "Runtime/Foundation/Memory/StlAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class AudioKitSystemImpl;
class AudioKitGroupImpl;

// Containers of the kit, each under its label.
template <typename T>
using KitVector = std::vector<T, StlAllocator<T, kMemAudioKit>>;
template <typename T>
using StreamVector = std::vector<T, StlAllocator<T, kMemAudioKitStream>>;
template <typename T>
using DSPVector = std::vector<T, StlAllocator<T, kMemAudioKitExtraDSP>>;
template <typename T>
using AnalysisVector = std::vector<T, StlAllocator<T, kMemAudioProcessing>>;

// The most recent frames of a signal, for wave data and spectrum.
class AudioSignalHistory
{
public:
    static constexpr unsigned kFrames = 16384;
    void Push(const float* frames, unsigned count, int channels, float gain);
    void PushSilence(unsigned count, int channels);
    // The last count samples of one channel, oldest first; zeros where nothing was recorded.
    void Read(float* values, int count, int channelOffset) const;
    int Channels() const { return m_Channels; }

private:
    void Resize(int channels);
    AnalysisVector<float> m_Data;
    int m_Channels = 0;
    unsigned m_Write = 0;
};

// Spectrum of the last 2 x count samples of the history: count magnitudes.
AudioResult ComputeSpectrum(const AudioSignalHistory& history, float* values, int count, int channelOffset,
                            int window);

// A built-in effect.
class AudioEffect
{
public:
    virtual ~AudioEffect() = default;
    virtual int ParameterCount() const = 0;
    // Values outside a parameter's range are clamped to it.
    virtual void SetParameter(int index, float value) = 0;
    virtual float GetParameter(int index) const = 0;
    // in and out hold frames x channels interleaved samples; they never overlap.
    virtual void Process(const float* in, float* out, unsigned frames, int channels, int rate) = 0;
};
// Null for a type without a built-in effect.
AudioEffect* CreateAudioEffect(int type);
void DestroyAudioEffect(AudioEffect* effect);
// Maps the 80-byte reverb record onto the SFX reverb's parameters 0-13.
void ApplyReverbPropertiesToEffect(AudioEffect* reverb, const AudioReverbProperties& properties);

class AudioKitSoundImpl final : public AudioKitSound
{
public:
    // The operations of AudioKitSound.
    AudioResult Release() override;
    AudioResult Lock(unsigned int offset, unsigned int length, void** region1, void** region2, unsigned int* length1,
                     unsigned int* length2) override;
    AudioResult Unlock(void* region1, void* region2, unsigned int length1, unsigned int length2) override;
    AudioResult GetDefaults(float* frequency, int* priority) override;
    AudioResult SetDefaults(float frequency, int priority) override;
    AudioResult GetLength(unsigned int* length, AudioTimeUnit unit) override;
    AudioResult GetFormat(int* type, int* format, int* channels, int* bits) override;
    AudioResult SetMode(std::uint32_t mode) override;
    AudioResult GetMode(std::uint32_t* mode) override;
    AudioResult SetUserData(void* userData) override;
    AudioResult GetUserData(void** userData) override;
    AudioResult GetName(char* name, int length) override;

    AudioKitSystemImpl* system = nullptr;
    std::size_t indexInSystem = 0; // its place in the system's list of sounds
    char name[256] = {};
    std::uint32_t mode = 0;
    int type = kAudioSoundTypeUnknown;
    int format = kAudioFormatNone;
    int channels = 0;
    float defaultFrequency = 0;
    int defaultPriority = 128;
    // 0xFFFFFFFF: unknown (open-ended stream). The stream thread lowers it when a stream ends before
    // its stated length while the mixer and callers of GetLength read it, so it is atomic.
    std::atomic<std::uint32_t> lengthFrames{0};
    void* userData = nullptr;
    AudioCreateSoundExInfo createInfo{};

    // Sample: the decoded PCM.
    std::uint8_t* sampleData = nullptr;
    std::size_t sampleBytes = 0;

    // Stream: the decoder and a window of decoded frames as float, always
    // the decoder's output from windowStart on, so whether the stream thread
    // or the mixer decoded a frame makes no difference to what is heard. The
    // decoder, the window and the stream's length belong to streamMutex
    // (taken after the system lock, never before it).
    Mutex streamMutex;
    AudioDecoder* decoder = nullptr;
    StreamVector<float> window;
    std::uint32_t windowStart = 0;
    std::uint32_t windowFrames = 0;
    std::uint32_t decoderFrame = 0;
    bool decoderAtEnd = false; // the decoder gave nothing at decoderFrame
    // The decoder waits for bytes that have not arrived yet (a download): a voice that reaches
    // the end of the decoded frames waits in silence instead of ending. Read by the mixer.
    std::atomic<bool> decoderStarved{false};
    StreamVector<std::uint8_t> decodeScratch;
    // The stream thread holds a pin while it decodes outside the system lock;
    // releasing the sound waits for the pins to go.
    std::atomic<int> streamPins{0};
    // A user stream's callbacks run on the mixer with the system and stream locks let go (they may
    // block, take long or call the kit). The fields below belong to the system lock.
    bool userCallRunning = false; // one call at a time; a sound released meanwhile is retired
    bool released = false;        // released during a user call: freed when the block ends
    // Counts the jumps of a play or a set position, which restart the window: frames a user call
    // gave across a jump belong to the old place and are dropped.
    std::uint32_t jumps = 0;

    static constexpr std::uint32_t kSeekPending = 0xFFFFFFFFu; // windowStart before the first read

    bool IsStream() const { return decoder != nullptr; }
    // Streams whose frames the stream thread decodes ahead. A user stream's
    // PCM callback may run script code, which only the mixing thread may do,
    // so those streams decode in the mixer.
    bool DecodesAhead() const { return decoder != nullptr && decoder->type != kAudioSoundTypeUser; }
    std::size_t FrameBytes() const { return std::size_t(AudioFormatBytes(format)) * channels; }
    // Reads frames [start, start + count) as float; returns the frames that exist (fewer at the end).
    // The mixer calls it holding the system lock. For a user stream, *interrupted tells that a
    // callback (run without the locks) came back to a sound released or moved meanwhile: nothing was
    // read, and the caller must look again at what it holds.
    std::uint32_t ReadFloat(std::uint32_t start, std::uint32_t count, float* out, bool* interrupted);
    // Decodes one chunk past the window while it holds fewer than aheadFrames
    // frames from windowStart, going on from frame 0 past the end when the
    // sound loops; false when nothing was decoded. Caller holds streamMutex.
    bool FillAhead(std::uint32_t aheadFrames, bool loops);
    // Restarts the window at frame (a seek on the next decode). Caller holds streamMutex.
    void ResetWindow(std::uint32_t frame);
    void Destroy();

private:
    std::uint32_t ReadStream(std::uint32_t start, std::uint32_t count, float* out);
    std::uint32_t DecodeChunk(std::uint32_t want);
    // Runs a decoder call; a user stream's runs with both locks let go. False when the sound was
    // released or moved meanwhile (then interruptedRead is set).
    template <typename Call>
    bool CallDecoder(Call call);
    bool interruptedRead = false; // under streamMutex, for the read under way
    std::uint32_t ChunkFrames() const;
};

class AudioKitDSPImpl final : public AudioKitDSP
{
public:
    // The operations of AudioKitDSP.
    AudioResult Release() override;
    AudioResult Disconnect() override;
    AudioResult SetActive(bool active) override;
    AudioResult GetActive(bool* active) override;
    AudioResult SetBypass(bool bypass) override;
    AudioResult GetBypass(bool* bypass) override;
    AudioResult SetParameter(int index, float value) override;
    AudioResult GetParameter(int index, float* value) override;
    AudioResult GetNumParameters(int* count) override;
    AudioResult GetType(int* type) override;
    AudioResult SetUserData(void* userData) override;
    AudioResult GetUserData(void** userData) override;

    AudioKitSystemImpl* system = nullptr;
    int type = kAudioDSPTypeUnknown;
    AudioEffect* effect = nullptr;
    AudioDSPReadCallback read = nullptr;
    AudioKitDSPState state{};
    void* userData = nullptr;
    bool active = true;
    bool bypass = false;
    AudioKitGroupImpl* ownerGroup = nullptr;
    int ownerChannel = -1;   // a channel's chain, or the channel it generates for
    bool isGenerator = false;
    // Released while a block was being mixed: the mixer may still hold it, so it is freed when the
    // block ends and never runs again.
    bool released = false;

    // Runs the unit over frames (channels interleaved); in and out do not overlap.
    void Process(const float* in, float* out, unsigned frames, int channels, int rate);
};

class AudioKitGroupImpl final : public AudioKitChannelGroup
{
public:
    // The operations of AudioKitChannelGroup.
    AudioResult Release() override;
    AudioResult SetVolume(float volume) override;
    AudioResult GetVolume(float* volume) override;
    AudioResult SetMute(bool mute) override;
    AudioResult GetMute(bool* mute) override;
    AudioResult SetPaused(bool paused) override;
    AudioResult GetPaused(bool* paused) override;
    AudioResult AddGroup(AudioKitChannelGroup* child) override;
    AudioResult GetParentGroup(AudioKitChannelGroup** parent) override;
    AudioResult AddDSP(AudioKitDSP* dsp) override;
    AudioResult GetName(char* name, int length) override;
    AudioResult GetNumChannels(int* count) override;
    AudioResult GetWaveData(float* values, int count, int channelOffset) override;
    AudioResult GetSpectrum(float* values, int count, int channelOffset, int window) override;

    AudioKitSystemImpl* system = nullptr;
    char name[128] = {};
    AudioKitGroupImpl* parent = nullptr;
    // In mixing order; a child that leaves leaves a null gap (closed once the gaps are half the
    // list), so that a group leaves its parent without a search however many siblings it has.
    KitVector<AudioKitGroupImpl*> children;
    std::size_t childGaps = 0;
    std::size_t indexInParent = 0;
    std::size_t indexInSystem = 0; // its place in the system's list of groups
    KitVector<AudioKitDSPImpl*> dsps;
    float volume = 1.0f;
    float appliedGain = -1.0f; // the gain of the last mixed frame; below 0 before the first mix
    bool mute = false;
    bool paused = false;
    AudioSignalHistory* history = nullptr;

    // What the mixer walks in one block (valid while mixStamp is the block's stamp): the children
    // that lead to something audible, in mixing order, and the voices playing in this group.
    std::uint64_t mixStamp = 0;
    bool mixLinked = false;   // in its parent's mixChildren this block
    bool mixVisited = false;  // mixed this block (its gain ramp moved)
    static constexpr std::size_t kNotSettling = ~std::size_t{0};
    std::size_t gainSettlingIndex = kNotSettling; // its place in the system's gainSettlingGroups
    bool released = false;     // released during a block: freed when the block ends
    KitVector<AudioKitGroupImpl*> mixChildren;
    struct Voice
    {
        int index;
        std::uint32_t generation;
    };
    KitVector<Voice> mixVoices;
};

class AudioKitReverbImpl final : public AudioKitReverb
{
public:
    // The operations of AudioKitReverb.
    AudioResult Release() override;
    AudioResult Set3DAttributes(const AudioVector* position, float minDistance, float maxDistance) override;
    AudioResult Get3DAttributes(AudioVector* position, float* minDistance, float* maxDistance) override;
    AudioResult SetProperties(const AudioReverbProperties* properties) override;
    AudioResult GetProperties(AudioReverbProperties* properties) override;
    AudioResult SetActive(bool active) override;
    AudioResult GetActive(bool* active) override;

    AudioKitSystemImpl* system = nullptr;
    AudioVector position{0, 0, 0};
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    AudioReverbProperties properties{};
    bool active = true;
    AudioEffect* effect = nullptr; // the zone's own reverb, so its tail survives blending with others

    ~AudioKitReverbImpl() { DestroyAudioEffect(effect); }
};

struct AudioChannelState
{
    std::uint32_t generation = 1;
    bool active = false;
    AudioKitSoundImpl* sound = nullptr;
    AudioKitDSPImpl* generator = nullptr;
    AudioKitGroupImpl* group = nullptr;
    bool paused = false;
    bool mute = false;
    float volume = 1.0f;
    float appliedGain = -1.0f; // the gain of the last mixed frame; below 0 before the first mix
    float frequency = 0.0f;
    float pan = 0.0f;
    int priority = 128;
    std::uint32_t mode = 0;
    double position = 0.0; // frames of the sound, fractional
    bool bidiReverse = false; // a ping-pong loop on its way back (against the frequency's sign)
    std::uint64_t startClock = 0;
    std::uint64_t endClock = 0;
    AudioVector position3D{0, 0, 0};
    AudioVector velocity3D{0, 0, 0};
    AudioVector coneOrientation{0, 0, 1};
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    float coneInside = 360.0f;
    float coneOutside = 360.0f;
    float coneOutsideVolume = 1.0f;
    float spread = 0.0f;
    float panLevel = 1.0f;
    float dopplerLevel = 1.0f;
    AudioReverbChannelProperties reverb{0, 0, 0, nullptr};
    void* userData = nullptr;
    KitVector<AudioKitDSPImpl*> dsps;
    AudioSignalHistory* history = nullptr;
};

struct AudioListenerState
{
    AudioVector position{0, 0, 0};
    AudioVector velocity{0, 0, 0};
    AudioVector forward{0, 0, 1};
    AudioVector up{0, 1, 0};
};

// Gains of one voice for one block: per source channel, per output channel.
struct AudioVoiceMix
{
    static constexpr int kMaxChannels = 8;
    float gains[kMaxChannels][kMaxChannels];
    float pitch; // Doppler factor
};

struct AudioRecordState
{
    AudioKitSoundImpl* sound = nullptr;
    bool loop = false;
    bool recording = false;
    std::uint32_t position = 0;
    AudioKitRecordDevice* device = nullptr;
    AudioKitSystemImpl* system = nullptr;
};

class AudioKitSystemImpl final : public AudioKitSystem
{
public:
    // The operations of AudioKitSystem.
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

    AudioKitSystemImpl();
    ~AudioKitSystemImpl();

    Mutex mutex;
    bool initialized = false;
    AudioOutputType outputType = kAudioOutputAutoDetect;
    AudioOutputType activeOutput = kAudioOutputNoSound;
    int driver = 0;
    int speakerMode = kAudioSpeakerModeStereo;
    int sampleRate = 48000;
    int outputFormat = kAudioFormatPCM16;
    int requestedOutputChannels = 0;
    int maxInputChannels = 8;
    int resampler = kAudioResamplerLinear;
    unsigned bufferLength = 1024;
    int bufferCount = 4;
    unsigned streamBufferSize = 16384;
    AudioTimeUnit streamBufferUnit = kAudioTimeUnitRawBytes;
    AudioSystemCallback systemCallback = nullptr;
    Audio3DRolloffCallback rolloffCallback = nullptr;
    float dopplerScale = 1.0f;
    float distanceFactor = 1.0f;
    float rolloffScale = 1.0f;
    AudioListenerState listener;
    std::atomic<std::uint64_t> dspClock{0};

    KitVector<AudioChannelState> channels;
    AudioKitGroupImpl* master = nullptr;
    KitVector<AudioKitGroupImpl*> groups;
    KitVector<AudioKitDSPImpl*> dspUnits;
    KitVector<AudioKitSoundImpl*> sounds;
    KitVector<AudioKitReverbImpl*> reverbs;
    KitVector<AudioKitGroupImpl*> gainSettlingGroups; // see SettleGainOf
    KitVector<AudioKitGroupImpl*> historyGroups;      // groups with a signal history
    // Released while a block was mixed, freed when it ends.
    KitVector<AudioKitGroupImpl*> retiredGroups;
    KitVector<AudioKitDSPImpl*> retiredDSPs;
    KitVector<AudioKitSoundImpl*> retiredSounds;

    // Output back ends.
    std::uint32_t sdlDevice = 0;
    bool sdlAudioStarted = false;
    int knownOutputDevices = -1; // for the device-list-changed report
    Thread noSoundThread;
    AudioKitOutputClock outputClock; // members null: the monotonic clock
    KitVector<AudioKitRecordDevice*> recordDevices;      // what recording uses
    KitVector<AudioKitRecordDevice*> ownedRecordDevices; // SDL2 capture devices we made
    bool recordDevicesInjected = false;
    bool recordDevicesListed = false;
    // Capture callbacks take only this lock, so a device can be stopped (which
    // waits for its callback) while the system lock is held.
    Mutex recordMutex;
    static constexpr int kMaxRecordDevices = 32;
    AudioRecordState recordStates[kMaxRecordDevices];

    // The stream thread ("MorvoAudioStream"): decodes streams ahead of the
    // mixer, at most StreamAheadFrames frames each.
    Thread streamThread;
    std::mutex streamWakeMutex;
    std::condition_variable streamWake;
    bool streamWakeRequested = false;
    bool streamThreadQuit = false;
    bool StartStreamThread();
    void StopStreamThread();
    // Asks the stream thread to look at the streams again (after the mixer took frames, a new stream, a jump).
    void WakeStreamThread();
    // Frames decoded ahead of the mixer for one stream: the stream buffer size, at least two mixing blocks.
    std::uint32_t StreamAheadFrames(const AudioKitSoundImpl& sound) const;
    // Runs one pass of the stream thread: false when no stream needed frames.
    bool DecodeStreamsAhead();

    bool StartSdlAudio();
    // Calls the system callback when the number of output devices changed since the last look.
    void CheckOutputDevices();

    int OutputChannels() const;
    // Validates a channel handle; null for an ended or foreign one. Caller holds the mutex.
    AudioChannelState* ResolveChannel(const AudioKitChannel& handle);
    AudioKitChannel HandleOf(int index);
    void FreeChannel(int index);
    int AllocateChannel(int requestedIndex, int priority);
    void ReleaseSoundLocked(AudioKitSoundImpl* sound);
    void DetachDSP(AudioKitDSPImpl* dsp);
    void AddGroupLocked(AudioKitGroupImpl* group);
    void ReleaseGroupLocked(AudioKitGroupImpl* group);
    void ReleaseDSPLocked(AudioKitDSPImpl* dsp);
    // A group whose volume or mute changed, or a new one: its gain keeps sliding while it is silent.
    void SettleGainOf(AudioKitGroupImpl* group);
    void StopSettlingGain(AudioKitGroupImpl* group);
    // The group's signal history, made when missing (wave data and spectrum ask for it).
    AudioSignalHistory& HistoryOf(AudioKitGroupImpl* group);
    void ReleaseEverything();

    // Mixing (AudioKitMixer.cpp). Caller holds mixMutex, then the mutex once: a unit's read
    // callback runs with the mutex let go, so that a slow callback never holds up the other
    // threads' calls. One block is mixed at a time (mixMutex); objects released while a block is
    // under way are freed when it ends.
    void Mix(float* output, unsigned frames);
    // True while a block is mixed; a call from within it (a callback) may not close the system or mix.
    bool mixing = false;
    Mutex mixMutex;
    // Outputs (AudioKitOutputs.cpp).
    AudioResult OpenOutput();
    // The SDL device of the chosen driver, started.
    AudioResult OpenSdlOutput();
    void CloseOutput();
    void RefreshRecordDevices();
    void StopAllRecording();
    void StopRecordingsOf(AudioKitSoundImpl* sound);

private:
    void MixBlock(float* output, unsigned frames);
    // Finds, for one block, the groups that lead to something audible (a playing voice, an effect,
    // a history) and their voices, so that silent groups cost nothing however many there are.
    void PlanBlock();
    void PrepareGroupForBlock(AudioKitGroupImpl* group);
    void LinkTowardMaster(AudioKitGroupImpl* group);
    // Groups that were skipped as silent slide their gain as a mixed group would have.
    void SettleSkippedGains(unsigned frames);
    bool WouldBeMixed(const AudioKitGroupImpl* group) const;
    void FreeRetired();
    void MixGroup(AudioKitGroupImpl* group, float* buffer, unsigned frames, int depth);
    void MixChannel(int index, float* buffer, unsigned frames);
    // Runs one unit; a read callback runs with the system mutex let go.
    void RunUnit(AudioKitDSPImpl* unit, const float* in, float* out, unsigned frames, int channelCount);
    unsigned RenderVoice(AudioChannelState& channel, unsigned frames, float step, float* out, bool* ended);
    unsigned RenderVoiceTurning(AudioChannelState& channel, unsigned frames, float step, float* out, bool* ended);
    void ComputeVoiceMix(int index, AudioChannelState& channel, int sourceChannels, AudioVoiceMix& mix);
    void ApplyChain(KitVector<AudioKitDSPImpl*>& chain, float*& signal, float*& spare, unsigned frames,
                    int channelCount);
    void MixReverbs(float* buffer, unsigned frames);
    float ZoneWeight(const AudioKitReverbImpl& reverb) const;
    float SendGroupGain(const AudioKitGroupImpl* group) const;
    float RampChannelGain(AudioChannelState& channel, float* signal, unsigned frames, int sourceChannels);
    float* Scratch(int slot, std::size_t floats);

    KitVector<DSPVector<float>> m_Scratch;
    DSPVector<float> m_ReverbSend;
    std::uint64_t m_MixStamp = 0;
    KitVector<AudioKitGroupImpl*> m_BlockGroups; // the groups prepared for the current block

};

inline AudioKitSystemImpl* Impl(AudioKitSystem* system) { return static_cast<AudioKitSystemImpl*>(system); }
