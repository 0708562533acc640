/*
 * Drives the mixer from one of two outputs and fills sounds from capture devices. An SDL callback
 * or a timed thread calls Mix, while the offline output starts neither; auto-detect tries SDL
 * first and falls back to the thread. Capture devices push mono float samples into a sink that
 * converts them into the target sound's memory. Mixing takes mixMutex before mutex, and the
 * capture sink takes only recordMutex. A capture device must therefore be stopped before
 * recordMutex is taken, because stopping it can wait for a sink that is blocked on that lock.
 */
#include "Runtime/Audio/Kit/AudioKitInternal.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const char kNoSoundDriverName[] = "No sound";
const char kOfflineDriverName[] = "Offline output";

// SDL passes a length in bytes, so the frame count is derived from it: 8192 bytes of stereo float
// are 8192 / (4 x 2) = 1024 frames. Counting from the length keeps this right when SDL's block
// differs from bufferLength, which OpenSdlOutput allows by capping its request. The two locks are
// taken in the same order as in NoSoundThreadMain; reversing one of them could deadlock against
// code that uses the other order.
void SdlOutputCallback(void* userData, Uint8* stream, int length)
{
    AudioKitSystemImpl* system = static_cast<AudioKitSystemImpl*>(userData);
    unsigned frames = unsigned(length) / unsigned(sizeof(float) * system->OutputChannels());
    MutexLock mixLock(system->mixMutex);
    MutexLock lock(system->mutex);
    system->Mix(reinterpret_cast<float*>(stream), frames);
}

double MonotonicSeconds(void*)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Splits the time into whole seconds and nanoseconds, so 12.25 becomes 12 s and 250000000 ns. It
// must use the same clock as MonotonicSeconds, since the thread compares the two.
void WaitUntilMonotonic(void*, double seconds)
{
    double whole = std::floor(seconds);
    timespec deadline{time_t(whole), long((seconds - whole) * 1e9)};
    // Rounding in the multiplication can yield a full 1000000000 ns, which clock_nanosleep rejects
    // as invalid, and the wait would then return at once.
    if (deadline.tv_nsec >= 1000000000L)
        deadline.tv_nsec = 999999999L;
    // The deadline is absolute, so retrying after a signal doesn't lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
    {
    }
}

// Behind by more than this (a stopped or starved process), the output starts a new schedule at the
// current time instead of mixing the missed time in one burst.
constexpr double kNoSoundMaxCatchUpSeconds = 1.0;

// Block n is due at start + n x length / rate: the due times come from whole block counts, so they
// never drift, and a block shorter than the sleep granularity still waits for its due time rather
// than spinning (a sleep rounded down to nothing would run the DSP clock far ahead of real time).
std::uint32_t NoSoundThreadMain(void* userData)
{
    AudioKitSystemImpl* system = static_cast<AudioKitSystemImpl*>(userData);
    // The clock is copied once here, so a clock set later applies only when the thread is next
    // started. Both functions must be present, otherwise the built-in pair replaces them together,
    // since readings and deadlines have to share one time base.
    AudioKitOutputClock clock = system->outputClock;
    if (clock.now == nullptr || clock.waitUntil == nullptr)
        clock = AudioKitOutputClock{&MonotonicSeconds, &WaitUntilMonotonic, nullptr};
    const unsigned frames = system->bufferLength;
    const double rate = double(system->sampleRate);
    DSPVector<float> buffer(std::size_t(frames) * system->OutputChannels());
    // With 1024 frames at 48000 Hz, block 0 is due at start, block 1 at start + 21.3 ms and block
    // 3 at start + 64 ms.
    double start = clock.now(clock.context);
    std::uint64_t blocks = 0;
    while (!system->noSoundThread.IsQuitRequested())
    {
        const double now = clock.now(clock.context);
        if (now - (start + double(blocks * frames) / rate) > kNoSoundMaxCatchUpSeconds)
        {
            // Restarting the schedule makes the next block due right now and drops the missed
            // time. A delay under the limit is instead made up block by block in the loop below.
            start = now;
            blocks = 0;
        }
        // The time is read once per outer pass, so slow mixing can't keep extending this loop;
        // blocks that fall due meanwhile are picked up in the next pass. Checking for quit here
        // lets shutdown interrupt a long catch-up.
        while (start + double(blocks * frames) / rate <= now && !system->noSoundThread.IsQuitRequested())
        {
            // The locks are released after each block, so other threads get a chance to run
            // between blocks even during a catch-up.
            MutexLock mixLock(system->mixMutex);
            MutexLock lock(system->mutex);
            system->Mix(buffer.data(), frames);
            ++blocks;
        }
        clock.waitUntil(clock.context, start + double(blocks * frames) / rate);
    }
    return 0;
}

// An SDL2 capture device.
class SdlCaptureDevice final : public AudioKitRecordDevice
{
public:
    // Copies at most 255 characters into a zeroed array of 256, so the name stays terminated. A
    // null name is stored as empty, which Start turns into a request for SDL's default capture
    // device.
    explicit SdlCaptureDevice(const char* name) { std::strncpy(m_Name, name != nullptr ? name : "", sizeof(m_Name) - 1); }
    // Closing the device here keeps the callback from running with a pointer to a destroyed
    // object.
    ~SdlCaptureDevice() override { Stop(); }
    const char* GetName() const override { return m_Name; }
    std::uint32_t GetCaps() const override
    {
        // SDL converts to whatever we ask for.
        return kAudioCapsOutputFormatPCM16 | kAudioCapsOutputFormatPCM8 | kAudioCapsOutputFormatPCMFloat;
    }
    int GetMinFrequency() const override { return 8000; }
    int GetMaxFrequency() const override { return 48000; }
    // Opens the device for mono float at the given rate. No format changes are allowed, so SDL
    // converts and the sink receives exactly what was asked for. A previous capture is closed
    // first, and the sink is stored before the device opens because the callback uses it without a
    // check.
    bool Start(int frequency, Sink sink, void* context) override
    {
        Stop();
        m_Sink = sink;
        m_Context = context;
        SDL_AudioSpec want{}, have{};
        want.freq = frequency;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = &SdlCaptureDevice::Callback;
        want.userdata = this;
        m_Device = SDL_OpenAudioDevice(m_Name[0] != 0 ? m_Name : nullptr, 1, &want, &have, 0);
        if (m_Device == 0)
            return false;
        // SDL opens devices paused, so no samples arrive until this call.
        SDL_PauseAudioDevice(m_Device, 0);
        return true;
    }
    void Stop() override
    {
        if (m_Device != 0)
            SDL_CloseAudioDevice(m_Device);
        m_Device = 0;
    }

private:
    static void Callback(void* userData, Uint8* stream, int length)
    {
        SdlCaptureDevice* self = static_cast<SdlCaptureDevice*>(userData);
        self->m_Sink(self->m_Context, reinterpret_cast<const float*>(stream), unsigned(length) / sizeof(float));
    }

    char m_Name[256] = {};
    SDL_AudioDeviceID m_Device = 0;
    Sink m_Sink = nullptr;
    void* m_Context = nullptr;
};

// Converts one sample to the sound's format at p. Integer formats clamp to -1..1 first, because
// louder input would otherwise overflow and wrap to the opposite sign; float is stored unclamped.
// The scale is symmetric: in 16 bits, 1.0 gives 32767 and -1.0 gives -32767. An unknown format
// writes nothing.
void StoreSample(float value, int format, std::uint8_t* p)
{
    switch (format)
    {
    case kAudioFormatPCM8: p[0] = std::uint8_t(std::int8_t(std::lrint(std::clamp(value, -1.0f, 1.0f) * 127.0f))); break;
    case kAudioFormatPCM16:
    {
        std::int16_t v = std::int16_t(std::lrint(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
        std::memcpy(p, &v, 2);
        break;
    }
    case kAudioFormatPCM24:
    {
        // The low three bytes are stored lowest first, so 1.0 becomes 8388607 and is written as FF
        // FF 7F.
        std::int32_t v = std::int32_t(std::lrint(std::clamp(value, -1.0f, 1.0f) * 8388607.0f));
        p[0] = std::uint8_t(v);
        p[1] = std::uint8_t(v >> 8);
        p[2] = std::uint8_t(v >> 16);
        break;
    }
    case kAudioFormatPCM32:
    {
        // The scaling is done in double because float can't hold 2147483647; it would round up to
        // 2147483648, which doesn't fit in 32 bits.
        std::int32_t v = std::int32_t(std::llrint(double(std::clamp(value, -1.0f, 1.0f)) * 2147483647.0));
        std::memcpy(p, &v, 4);
        break;
    }
    case kAudioFormatPCMFloat: std::memcpy(p, &value, 4); break;
    default: break;
    }
}

// Capture sink: writes mono samples into the recording sound, wrapping when looping.
void RecordSink(void* context, const float* samples, unsigned int count)
{
    AudioRecordState* state = static_cast<AudioRecordState*>(context);
    MutexLock lock(state->system->recordMutex);
    AudioKitSoundImpl* sound = state->sound;
    // A one-shot recording that has filled its sound leaves the device running, so later batches
    // arrive here and are dropped until the device is stopped.
    if (!state->recording || sound == nullptr || sound->sampleData == nullptr || sound->lengthFrames == 0)
        return;
    std::size_t frameBytes = sound->FrameBytes();
    for (unsigned i = 0; i < count; ++i)
    {
        // The wrap happens just before a write. With 100 frames, position 98 and five samples, a
        // looping recording fills frames 98, 99, 0, 1 and 2 and ends at position 3; a one-shot
        // fills 98 and 99 and stops at position 100.
        if (state->position >= sound->lengthFrames)
        {
            if (!state->loop)
            {
                state->recording = false;
                return;
            }
            state->position = 0;
        }
        std::uint8_t* frame = sound->sampleData + std::size_t(state->position) * frameBytes;
        // The mono sample is repeated in each channel of the frame.
        for (int c = 0; c < sound->channels; ++c)
            StoreSample(samples[i], sound->format, frame + std::size_t(c) * AudioFormatBytes(sound->format));
        ++state->position;
    }
    // Ends a one-shot recording as soon as its last frame is written, so IsRecording doesn't have
    // to wait for another batch to report it.
    if (!state->loop && state->position >= sound->lengthFrames)
        state->recording = false;
}
} // namespace

namespace
{
// Level 1 and up logs output failures, level 2 and up also logs device list changes. It is atomic
// because it is read without a lock.
std::atomic<int> gDebugLevel{0};
}

AudioResult AudioKitSetDebugLevel(int level)
{
    gDebugLevel.store(level < 0 ? 0 : level);
    return kAudioOK;
}

int AudioKitGetDebugLevel()
{
    return gDebugLevel.load();
}

// Compares the current number of SDL outputs with the last one seen and tells the system callback
// when it differs. A negative previous count means there is no baseline yet, so nothing is
// reported. The new count is stored before the checks, so each change is handled once.
void AudioKitSystemImpl::CheckOutputDevices()
{
    if (activeOutput != kAudioOutputSDL || !sdlAudioStarted)
        return;
    int count = SDL_GetNumAudioDevices(0);
    int previous = knownOutputDevices;
    knownOutputDevices = count;
    if (previous < 0 || previous == count || systemCallback == nullptr)
        return;
    if (gDebugLevel.load() >= 2)
        LogString("Audio output devices changed");
    systemCallback(this, kAudioSystemCallbackDeviceListChanged, nullptr, nullptr);
}

// A failed start is tried again on the next call. After a success SDL isn't initialised again,
// which matters because SDL counts each successful initialisation.
bool AudioKitSystemImpl::StartSdlAudio()
{
    if (!sdlAudioStarted)
        sdlAudioStarted = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return sdlAudioStarted;
}

AudioResult AudioKitSystemImpl::GetNumDrivers(int* count)
{
    if (count == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    // Before initialisation only the requested type is known. Afterwards the active one counts,
    // since auto-detect may have ended in the no-sound output.
    AudioOutputType type = self->initialized ? self->activeOutput : self->outputType;
    if (type == kAudioOutputNoSound || type == kAudioOutputOffline)
    {
        *count = 1;
        return kAudioOK;
    }
    if (!self->StartSdlAudio())
    {
        *count = 0;
        return kAudioOK;
    }
    // The default device is always there once the audio back end starts.
    *count = std::max(1, SDL_GetNumAudioDevices(0));
    return kAudioOK;
}

// The driver count limits the id, and a name too long for the buffer is cut short.
AudioResult AudioKitSystemImpl::GetDriverInfo(int id, char* name, int nameLength)
{
    int count = 0;
    GetNumDrivers(&count);
    if (id < 0 || id >= count || name == nullptr || nameLength <= 0)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    AudioOutputType type = self->initialized ? self->activeOutput : self->outputType;
    // SDL may have no name for id 0, because GetNumDrivers reports at least one driver even when
    // SDL lists none; the text below then stands in.
    const char* text = type == kAudioOutputNoSound   ? kNoSoundDriverName
                       : type == kAudioOutputOffline ? kOfflineDriverName
                                                     : SDL_GetAudioDeviceName(id, 0);
    std::strncpy(name, text != nullptr ? text : "Default output", std::size_t(nameLength) - 1);
    // strncpy adds no terminator when it truncates, so the last byte is set here.
    name[nameLength - 1] = 0;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency,
                                          int* controlPanelSpeakerMode)
{
    int count = 0;
    GetNumDrivers(&count);
    if (id < 0 || id >= count)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    AudioOutputType type = self->initialized ? self->activeOutput : self->outputType;
    // Stereo remains the answer when the device can't be queried or has a channel count not listed
    // below, such as 2 or 3.
    int speakerMode = kAudioSpeakerModeStereo;
    if (type != kAudioOutputNoSound && type != kAudioOutputOffline)
    {
        SDL_AudioSpec deviceFormat{};
        if (SDL_GetAudioDeviceSpec(id, 0, &deviceFormat) == 0)
        {
            switch (deviceFormat.channels)
            {
            case 1: speakerMode = kAudioSpeakerModeMono; break;
            case 4: speakerMode = kAudioSpeakerModeQuad; break;
            case 6: speakerMode = kAudioSpeakerMode5Point1; break;
            case 8: speakerMode = kAudioSpeakerMode7Point1; break;
            default: break;
            }
        }
    }
    if (caps != nullptr)
        *caps = kAudioCapsOutputMultichannel | kAudioCapsOutputFormatPCM16 | kAudioCapsOutputFormatPCMFloat;
    if (minFrequency != nullptr)
        *minFrequency = 8000;
    // The output pointers are optional, and a null one is skipped. The frequency limits are fixed
    // values, not read from the device.
    if (maxFrequency != nullptr)
        *maxFrequency = 192000;
    if (controlPanelSpeakerMode != nullptr)
        *controlPanelSpeakerMode = speakerMode;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::OpenOutput()
{
    AudioOutputType type = outputType;
    if (type == kAudioOutputAutoDetect)
    {
        int count = 0;
        GetNumDrivers(&count);
        // The count is zero only when SDL audio can't start, so a machine with no listed device
        // still tries SDL first.
        type = count > 0 ? kAudioOutputSDL : kAudioOutputNoSound;
    }
    activeOutput = type;
    // The offline output opens no device and starts no thread, so nothing here calls Mix for it.
    if (type == kAudioOutputOffline)
        return kAudioOK;
    if (type == kAudioOutputSDL)
    {
        const AudioResult opened = OpenSdlOutput();
        // A back end that starts but has no device to open (a machine without a sound card: the
        // back end lists nothing, and its default device fails to open) leaves the choice to the
        // kit: sound plays into the no-sound output instead of the whole system failing.
        if (opened == kAudioOK || outputType == kAudioOutputSDL)
            return opened;
        if (gDebugLevel.load() >= 1)
            LogString("Audio output: no device could be opened; using the no-sound output");
        // activeOutput has to follow the fallback, because the driver queries and
        // CheckOutputDevices decide by it.
        activeOutput = type = kAudioOutputNoSound;
    }
    noSoundThread.SetName("MorvoAudioMixer");
    return noSoundThread.Start(NoSoundThreadMain, this) ? kAudioOK : kAudioErrOutputInit;
}

AudioResult AudioKitSystemImpl::OpenSdlOutput()
{
    if (!StartSdlAudio())
        return kAudioErrOutputInit;
    SDL_AudioSpec want{}, have{};
    want.freq = sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(OutputChannels());
    // The cap keeps the value within SDL's 16-bit field. A larger bufferLength is then delivered
    // in several smaller callbacks.
    want.samples = Uint16(std::min(bufferLength, 8192u));
    want.callback = SdlOutputCallback;
    want.userdata = this;
    // Driver 0 passes no name and so opens the system's default output; only higher ids are opened
    // by name.
    const char* name = driver > 0 ? SDL_GetAudioDeviceName(driver, 0) : nullptr;
    // No changes allowed: SDL converts to the device, so the mixer keeps its own format.
    sdlDevice = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (sdlDevice == 0)
    {
        if (gDebugLevel.load() >= 1)
            ErrorString(EngineString("Audio output could not be opened: ") + SDL_GetError());
        return kAudioErrOutputInit;
    }
    // Sets the baseline for CheckOutputDevices, so devices present at opening aren't reported as a
    // change.
    knownOutputDevices = SDL_GetNumAudioDevices(0);
    SDL_PauseAudioDevice(sdlDevice, 0);
    return kAudioOK;
}

// The caller must hold neither mixMutex nor mutex: both the SDL callback and the no-sound thread
// take them, and this waits for either to finish, so holding one could deadlock. Calling it again
// after the output is closed does nothing.
void AudioKitSystemImpl::CloseOutput()
{
    if (sdlDevice != 0)
    {
        SDL_CloseAudioDevice(sdlDevice); // waits for a running callback
        sdlDevice = 0;
    }
    if (noSoundThread.IsRunning())
        noSoundThread.Join(true);
}

// ---- recording ----

void AudioKitSystemImpl::RefreshRecordDevices()
{
    if (recordDevicesInjected || recordDevicesListed)
        return;
    // Marked before SDL is started, so a failure also counts as listed and leaves the list empty.
    // AudioKitSetRecordDevices clears the mark, which allows a new listing.
    recordDevicesListed = true;
    if (!StartSdlAudio())
        return;
    int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count && i < kMaxRecordDevices; ++i)
    {
        SdlCaptureDevice* device = new SdlCaptureDevice(SDL_GetAudioDeviceName(i, 1));
        // Devices created here go into both lists. Injected ones go only into recordDevices, so
        // the kit never deletes them.
        ownedRecordDevices.push_back(device);
        recordDevices.push_back(device);
    }
}

void AudioKitSystemImpl::StopAllRecording()
{
    for (int i = 0; i < kMaxRecordDevices; ++i)
        if (recordStates[i].device != nullptr)
        {
            // Stopped before recordMutex is taken, since closing the device can wait for a
            // RecordSink call that needs that lock.
            recordStates[i].device->Stop();
            MutexLock lock(recordMutex);
            recordStates[i] = AudioRecordState();
        }
}

// Matches by sound and not by device, because RecordStop clears the device but leaves the sound in
// its slot. Afterwards no slot refers to the sound.
void AudioKitSystemImpl::StopRecordingsOf(AudioKitSoundImpl* sound)
{
    for (int i = 0; i < kMaxRecordDevices; ++i)
        if (recordStates[i].sound == sound)
        {
            if (recordStates[i].device != nullptr)
                recordStates[i].device->Stop();
            MutexLock lock(recordMutex);
            recordStates[i] = AudioRecordState();
        }
}

AudioResult AudioKitSetOutputClock(AudioKitSystem* system, const AudioKitOutputClock* clock)
{
    // Only the mixer has outputs; the recording fake answers its channel calls itself.
    if (system == nullptr || system->GetChannelOperations() != nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(system);
    MutexLock lock(self->mutex);
    // A null clock restores the built-in monotonic one. A no-sound thread that is already running
    // keeps the clock it copied at its start.
    self->outputClock = clock != nullptr ? *clock : AudioKitOutputClock{};
    return kAudioOK;
}

// Replaces the device list. The caller keeps ownership of injected devices and must keep them
// alive while they are listed. A count of zero returns to SDL's devices, which are listed again at
// the next query or RecordStart.
AudioResult AudioKitSetRecordDevices(AudioKitSystem* system, AudioKitRecordDevice* const* devices, int count)
{
    AudioKitSystemImpl* self = Impl(system);
    MutexLock lock(self->mutex);
    // Recording has to end before the deletes below, because the slots still point to these
    // devices.
    self->StopAllRecording();
    for (AudioKitRecordDevice* device : self->ownedRecordDevices)
        delete device;
    self->ownedRecordDevices.clear();
    self->recordDevices.clear();
    self->recordDevicesListed = false;
    self->recordDevicesInjected = count > 0;
    for (int i = 0; i < count && i < AudioKitSystemImpl::kMaxRecordDevices; ++i)
        self->recordDevices.push_back(devices[i]);
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetRecordNumDrivers(int* count)
{
    if (count == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->RefreshRecordDevices();
    *count = int(self->recordDevices.size());
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetRecordDriverInfo(int id, char* name, int nameLength)
{
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->RefreshRecordDevices();
    if (id < 0 || id >= int(self->recordDevices.size()) || name == nullptr || nameLength <= 0)
        return kAudioErrInvalidParam;
    std::strncpy(name, self->recordDevices[std::size_t(id)]->GetName(), std::size_t(nameLength) - 1);
    name[nameLength - 1] = 0;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetRecordDriverCaps(int id, std::uint32_t* caps, int* minFrequency, int* maxFrequency)
{
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->RefreshRecordDevices();
    if (id < 0 || id >= int(self->recordDevices.size()))
        return kAudioErrInvalidParam;
    AudioKitRecordDevice* device = self->recordDevices[std::size_t(id)];
    if (caps != nullptr)
        *caps = device->GetCaps();
    if (minFrequency != nullptr)
        *minFrequency = device->GetMinFrequency();
    if (maxFrequency != nullptr)
        *maxFrequency = device->GetMaxFrequency();
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::RecordStart(int id, AudioKitSound* sound, bool loop)
{
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->RefreshRecordDevices();
    if (id < 0 || id >= int(self->recordDevices.size()) || sound == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSoundImpl* target = static_cast<AudioKitSoundImpl*>(sound);
    // The sink writes straight into sampleData, so a stream or a sound without sample memory can't
    // be recorded into.
    if (target->IsStream() || target->sampleData == nullptr)
        return kAudioErrBadCommand;
    AudioRecordState& state = self->recordStates[id];
    // Stops an earlier capture in this slot before its state is replaced, and outside recordMutex
    // for the sink's sake.
    if (state.device != nullptr)
        state.device->Stop();
    {
        MutexLock recordLock(self->recordMutex);
        // The reset puts the position back to its initial value. All fields must be set before
        // Start, as the sink can run before Start returns and needs the system pointer to find its
        // lock.
        state = AudioRecordState();
        state.sound = target;
        state.loop = loop;
        state.recording = true;
        state.system = self;
        state.device = self->recordDevices[std::size_t(id)];
    }
    // Capturing at the sound's own rate means one sample fills one frame, with no resampling. The
    // sink keeps the slot's address, so the slot must stay in place while the device runs.
    if (!state.device->Start(int(target->defaultFrequency), RecordSink, &state))
    {
        MutexLock recordLock(self->recordMutex);
        state = AudioRecordState();
        return kAudioErrRecord;
    }
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::RecordStop(int id)
{
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (id < 0 || id >= AudioKitSystemImpl::kMaxRecordDevices)
        return kAudioErrInvalidParam;
    AudioRecordState& state = self->recordStates[id];
    if (state.device != nullptr)
        state.device->Stop();
    MutexLock recordLock(self->recordMutex);
    // The sound and position stay in the slot, so a recording stopped at frame 12000 still reports
    // 12000 until the slot is reset or reused.
    state.recording = false;
    state.device = nullptr;
    return kAudioOK;
}

// Takes only recordMutex, so it doesn't wait for a mix in progress. The id is checked against the
// number of slots, not devices, so an unused slot reports its initial state instead of an error.
AudioResult AudioKitSystemImpl::IsRecording(int id, bool* recording)
{
    if (recording == nullptr || id < 0 || id >= AudioKitSystemImpl::kMaxRecordDevices)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock recordLock(self->recordMutex);
    *recording = self->recordStates[id].recording;
    return kAudioOK;
}

// Gives the next frame to be written. After a full one-shot recording it equals the sound's
// length, one past the last valid frame.
AudioResult AudioKitSystemImpl::GetRecordPosition(int id, unsigned int* position)
{
    if (position == nullptr || id < 0 || id >= AudioKitSystemImpl::kMaxRecordDevices)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock recordLock(self->recordMutex);
    *position = self->recordStates[id].position;
    return kAudioOK;
}
