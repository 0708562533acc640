/*
 * Carries out calls made through a channel handle on the mixer's voice state. A method first
 * offers the call to the system's own channel operations, if it has any. Otherwise it resolves the
 * handle to a voice under the system lock, reads or writes that voice, and unlocks on return. The
 * mixer shares this state, so the voice pointer must not outlive the lock. Most argument checks
 * come before the handle is resolved, so a bad argument on an ended voice usually gives the
 * argument error. Setters mostly store values only, and starting a voice or mixing it happens
 * elsewhere.
 */
#include "Runtime/Audio/Kit/AudioKitInternal.h"
#include "Runtime/Audio/Kit/AudioKitSound.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cmath>

namespace
{
// Holds the system lock and the resolved voice for one channel call.
class ChannelAccess
{
public:
    // The lock is taken before the handle is resolved, so the voice found cannot be freed or
    // reused by another thread while this object lives. A null handle takes no lock and leaves the
    // state null.
    explicit ChannelAccess(const AudioKitChannel& handle)
        : m_System(handle.system != nullptr ? Impl(handle.system) : nullptr)
    {
        if (m_System == nullptr)
            return;
        m_System->mutex.Lock();
        m_State = m_System->ResolveChannel(handle);
    }
    // Tests the system and not the state: a stale handle resolves to null but the lock was still
    // taken, so it has to be released here too.
    ~ChannelAccess()
    {
        if (m_System != nullptr)
            m_System->mutex.Unlock();
    }
    // A copy would unlock the mutex a second time.
    ChannelAccess(const ChannelAccess&) = delete;
    ChannelAccess& operator=(const ChannelAccess&) = delete;

    // Must be tested before either dereference operator, which do not check for null themselves.
    explicit operator bool() const { return m_State != nullptr; }
    AudioChannelState* operator->() const { return m_State; }
    AudioChannelState& operator*() const { return *m_State; }
    AudioKitSystemImpl* System() const { return m_System; }

private:
    AudioKitSystemImpl* m_System = nullptr;
    AudioChannelState* m_State = nullptr;
};

bool Finite(float v) { return std::isfinite(v); }
// A null vector counts as finite because callers use null for "leave this value alone". Where null
// is not allowed, the caller has to test for it separately.
bool Finite(const AudioVector* v) { return v == nullptr || (std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z)); }

// The rate used to turn frames into time. It is the sound's default rate, not the voice's current
// one, so changing the pitch does not change the time reported for a given frame. A voice without
// a sound has only its own frequency, which may be zero or negative.
float SourceFrequency(const AudioChannelState& state)
{
    return state.sound != nullptr ? state.sound->defaultFrequency : state.frequency;
}

// Plain per-voice fields share one checked read and one checked write: an
// ended or stolen voice answers the invalid-handle result either way.
template <typename T>
AudioResult ReadChannelField(const AudioKitChannel& channel, T AudioChannelState::*field, T* value)
{
    // Checked before the lock is taken. On either error the caller's variable keeps its old value.
    if (value == nullptr)
        return kAudioErrInvalidParam;
    ChannelAccess access(channel);
    if (!access)
        return kAudioErrInvalidHandle;
    *value = (*access).*field;
    return kAudioOK;
}

// Stores the value as it is, so range checks belong in the caller. T is deduced from both the
// field and the value, and the two types must match exactly or the call does not compile.
template <typename T>
AudioResult WriteChannelField(const AudioKitChannel& channel, T AudioChannelState::*field, T value)
{
    ChannelAccess access(channel);
    if (!access)
        return kAudioErrInvalidHandle;
    (*access).*field = value;
    return kAudioOK;
}
} // namespace

// A handle of a system that answers channel calls itself (the recording fake) goes there.
#define MORVO_CHANNEL_FORWARD(call)                                                             \
    if (system != nullptr)                                                                      \
        if (AudioKitChannelOperations* operations = system->GetChannelOperations(); operations) \
            return operations->call;

// Deliberately plain statements without a block of their own: the named object has to live on in
// the caller's scope, which keeps the lock held until that scope ends. It must follow the
// forwarding macro, so that a system with its own channel operations never gets as far as the
// mixer state.
#define MORVO_CHANNEL_ACCESS(name)   \
    ChannelAccess name(*this);       \
    if (!name)                       \
        return kAudioErrInvalidHandle;

AudioResult AudioKitChannel::Stop() const
{
    MORVO_CHANNEL_FORWARD(Stop(*this));
    MORVO_CHANNEL_ACCESS(a);
    // The handle has just been resolved under this lock, so the index still belongs to this voice
    // and not to a later one in the same slot.
    a.System()->FreeChannel(index);
    return kAudioOK;
}

AudioResult AudioKitChannel::SetPaused(bool paused) const
{
    MORVO_CHANNEL_FORWARD(SetPaused(*this, paused));
    return WriteChannelField(*this, &AudioChannelState::paused, paused);
}

AudioResult AudioKitChannel::GetPaused(bool* paused) const
{
    MORVO_CHANNEL_FORWARD(GetPaused(*this, paused));
    return ReadChannelField(*this, &AudioChannelState::paused, paused);
}

AudioResult AudioKitChannel::IsPlaying(bool* playing) const
{
    MORVO_CHANNEL_FORWARD(IsPlaying(*this, playing));
    // The answer is set to false before the handle is resolved, so an ended voice gives both false
    // and the invalid-handle result. The paused flag is not looked at here, so being paused does
    // not by itself turn the answer to false.
    if (playing == nullptr)
        return kAudioErrInvalidParam;
    *playing = false;
    MORVO_CHANNEL_ACCESS(a);
    *playing = true;
    return kAudioOK;
}

AudioResult AudioKitChannel::SetVolume(float volume) const
{
    MORVO_CHANNEL_FORWARD(SetVolume(*this, volume));
    // Needed ahead of the clamp: comparisons with NaN are false, so std::clamp would hand a NaN
    // straight through to the voice. Infinity is refused as well instead of being clamped.
    if (!Finite(volume))
        return kAudioErrInvalidFloat;
    MORVO_CHANNEL_ACCESS(a);
    // Out-of-range volumes are not an error: 1.7 is stored as 1 and -0.5 as 0, and GetVolume
    // returns the stored value.
    a->volume = std::clamp(volume, 0.0f, 1.0f);
    return kAudioOK;
}

AudioResult AudioKitChannel::GetVolume(float* volume) const
{
    MORVO_CHANNEL_FORWARD(GetVolume(*this, volume));
    return ReadChannelField(*this, &AudioChannelState::volume, volume);
}

AudioResult AudioKitChannel::SetFrequency(float frequency) const
{
    MORVO_CHANNEL_FORWARD(SetFrequency(*this, frequency));
    if (!Finite(frequency))
        return kAudioErrInvalidFloat;
    MORVO_CHANNEL_ACCESS(a);
    // For example 600000 is stored as 576000 and -600000 as -576000. Zero is accepted.
    a->frequency = std::clamp(frequency, -kAudioMaxChannelFrequency, kAudioMaxChannelFrequency); // negative: backwards
    return kAudioOK;
}

AudioResult AudioKitChannel::GetFrequency(float* frequency) const
{
    MORVO_CHANNEL_FORWARD(GetFrequency(*this, frequency));
    return ReadChannelField(*this, &AudioChannelState::frequency, frequency);
}

AudioResult AudioKitChannel::SetPan(float pan) const
{
    MORVO_CHANNEL_FORWARD(SetPan(*this, pan));
    if (!Finite(pan))
        return kAudioErrInvalidFloat;
    MORVO_CHANNEL_ACCESS(a);
    a->pan = std::clamp(pan, -1.0f, 1.0f);
    return kAudioOK;
}

AudioResult AudioKitChannel::GetPan(float* pan) const
{
    MORVO_CHANNEL_FORWARD(GetPan(*this, pan));
    return ReadChannelField(*this, &AudioChannelState::pan, pan);
}

AudioResult AudioKitChannel::SetMute(bool mute) const
{
    MORVO_CHANNEL_FORWARD(SetMute(*this, mute));
    return WriteChannelField(*this, &AudioChannelState::mute, mute);
}

AudioResult AudioKitChannel::GetMute(bool* mute) const
{
    MORVO_CHANNEL_FORWARD(GetMute(*this, mute));
    return ReadChannelField(*this, &AudioChannelState::mute, mute);
}

AudioResult AudioKitChannel::SetPriority(int priority) const
{
    MORVO_CHANNEL_FORWARD(SetPriority(*this, priority));
    // Both ends are allowed, and unlike volume or pan an outside value is refused instead of
    // clamped.
    if (priority < 0 || priority > 256)
        return kAudioErrInvalidParam;
    return WriteChannelField(*this, &AudioChannelState::priority, priority);
}

AudioResult AudioKitChannel::GetPriority(int* priority) const
{
    MORVO_CHANNEL_FORWARD(GetPriority(*this, priority));
    return ReadChannelField(*this, &AudioChannelState::priority, priority);
}

// Moves the voice to a frame of its sound. For most sounds only the voice's position is written; a
// stream with a user decoder also has its decoded window restarted and its decoder told to seek.
// That last step runs after the inner scope has closed, which is why the frame and decoder are
// kept in locals outside it.
AudioResult AudioKitChannel::SetPosition(unsigned int position, AudioTimeUnit unit) const
{
    MORVO_CHANNEL_FORWARD(SetPosition(*this, position, unit));
    std::uint32_t frame = 0;
    AudioDecoder* userDecoder = nullptr;
    {
        MORVO_CHANNEL_ACCESS(a);
        // A voice without a sound, such as one playing a DSP unit, has no frames to seek in.
        if (a->sound == nullptr)
            return kAudioErrBadCommand;
        bool ok = false;
        frame = AudioKitSoundFramesForUnit(*a->sound, position, unit, &ok);
        if (!ok)
            return kAudioErrInvalidParam;
        // The last valid frame is length minus one: with 1000 frames, 999 is accepted and 1000
        // refused. A length of 0xFFFFFFFF or 0 gives no usable end, so the check is skipped for
        // both.
        if (a->sound->lengthFrames != 0xFFFFFFFFu && frame >= a->sound->lengthFrames && a->sound->lengthFrames > 0)
            return kAudioErrInvalidPosition;
        a->position = double(frame);
        AudioKitSoundImpl* sound = a->sound;
        if (sound->IsStream() && sound->decoder->type == kAudioSoundTypeUser)
        {
            // What the window holds from before the jump is no longer what the reader gives.
            ++sound->jumps;
            // The stream mutex is taken while the system lock is held. Code that needs both must
            // take them in this order, or two threads could block each other. The decoder frame
            // and the window change together under it, so they always agree on where decoding
            // resumes.
            MutexLock streamLock(sound->streamMutex);
            sound->decoderFrame = frame;
            sound->ResetWindow(frame);
            userDecoder = sound->decoder;
        }
    }
    // The user's set-position callback hears of it at once, last and without the system lock: it
    // may stop this voice, release the sound with its decoder or close the system, whose mixing
    // thread waits for that lock, so nothing of them is touched after it. The mixing and stream
    // threads never release a sound, so the decoder is still there for the call.
    if (userDecoder != nullptr)
        userDecoder->Seek(frame);
    return kAudioOK;
}

AudioResult AudioKitChannel::GetPosition(unsigned int* position, AudioTimeUnit unit) const
{
    MORVO_CHANNEL_FORWARD(GetPosition(*this, position, unit));
    if (position == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    // The position is a double because a voice can stand between two source frames.
    double frames = a->position;
    float rate = SourceFrequency(*a);
    switch (unit)
    {
    // At 44100 Hz, frame 22050 gives 500 ms. A rate of zero or below gives 0, which also avoids
    // the division.
    case kAudioTimeUnitMS:
        // Held at the largest answer for a slow sound far in, instead of wrapping.
        *position = rate > 0 ? unsigned(std::min(frames * 1000.0 / rate, 4294967295.0)) : 0;
        return kAudioOK;
    // The fraction is dropped: 100.75 gives 100.
    case kAudioTimeUnitPCM: *position = unsigned(frames); return kAudioOK;
    // The fraction is dropped before multiplying, so the answer falls on a frame boundary: 100.75
    // with 4-byte frames gives 400, not 403. Without a sound there is no frame size, and the
    // answer is 0.
    case kAudioTimeUnitPCMBytes:
        *position = a->sound != nullptr ? unsigned(std::uint64_t(frames) * a->sound->FrameBytes()) : 0;
        return kAudioOK;
    default: return kAudioErrInvalidParam;
    }
}

AudioResult AudioKitChannel::SetDelay(AudioDelayType type, std::uint64_t dspClock) const
{
    MORVO_CHANNEL_FORWARD(SetDelay(*this, type, dspClock));
    MORVO_CHANNEL_ACCESS(a);
    // The type is checked after the handle, so an ended voice answers invalid handle even for an
    // unknown type. No check is made that the end lies after the start.
    if (type == kAudioDelayDSPClockStart)
        a->startClock = dspClock;
    else if (type == kAudioDelayDSPClockEnd)
        a->endClock = dspClock;
    else
        return kAudioErrInvalidParam;
    return kAudioOK;
}

AudioResult AudioKitChannel::GetDelay(AudioDelayType type, std::uint64_t* dspClock) const
{
    MORVO_CHANNEL_FORWARD(GetDelay(*this, type, dspClock));
    if (dspClock == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    if (type == kAudioDelayDSPClockStart)
        *dspClock = a->startClock;
    else if (type == kAudioDelayDSPClockEnd)
        *dspClock = a->endClock;
    else
        return kAudioErrInvalidParam;
    return kAudioOK;
}

AudioResult AudioKitChannel::SetReverbProperties(const AudioReverbChannelProperties* properties) const
{
    MORVO_CHANNEL_FORWARD(SetReverbProperties(*this, properties));
    if (properties == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    // The whole struct is copied without range checks, so the caller's copy may go away
    // afterwards.
    a->reverb = *properties;
    return kAudioOK;
}

AudioResult AudioKitChannel::GetReverbProperties(AudioReverbChannelProperties* properties) const
{
    MORVO_CHANNEL_FORWARD(GetReverbProperties(*this, properties));
    return ReadChannelField(*this, &AudioChannelState::reverb, properties);
}

AudioResult AudioKitChannel::SetChannelGroup(AudioKitChannelGroup* group) const
{
    MORVO_CHANNEL_FORWARD(SetChannelGroup(*this, group));
    MORVO_CHANNEL_ACCESS(a);
    // A null group means the master group, so this call never leaves a voice without a group to
    // mix into. The cast is unchecked: the group must be one of the mixer's own.
    a->group = group != nullptr ? static_cast<AudioKitGroupImpl*>(group) : a.System()->master;
    return kAudioOK;
}

AudioResult AudioKitChannel::GetChannelGroup(AudioKitChannelGroup** group) const
{
    MORVO_CHANNEL_FORWARD(GetChannelGroup(*this, group));
    if (group == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    *group = a->group;
    return kAudioOK;
}

AudioResult AudioKitChannel::Set3DAttributes(const AudioVector* position, const AudioVector* velocity) const
{
    MORVO_CHANNEL_FORWARD(Set3DAttributes(*this, position, velocity));
    // Both vectors are checked before either is stored, so a bad velocity leaves the position
    // unchanged too.
    if (!Finite(position) || !Finite(velocity))
        return kAudioErrInvalidFloat;
    MORVO_CHANNEL_ACCESS(a);
    if (position != nullptr)
        a->position3D = *position;
    if (velocity != nullptr)
        a->velocity3D = *velocity;
    return kAudioOK;
}

AudioResult AudioKitChannel::Get3DAttributes(AudioVector* position, AudioVector* velocity) const
{
    MORVO_CHANNEL_FORWARD(Get3DAttributes(*this, position, velocity));
    MORVO_CHANNEL_ACCESS(a);
    // Either pointer may be null when the caller wants just one of the values.
    if (position != nullptr)
        *position = a->position3D;
    if (velocity != nullptr)
        *velocity = a->velocity3D;
    return kAudioOK;
}

AudioResult AudioKitChannel::Set3DMinMaxDistance(float minDistance, float maxDistance) const
{
    MORVO_CHANNEL_FORWARD(Set3DMinMaxDistance(*this, minDistance, maxDistance));
    // Written as negated comparisons so that NaN fails them. An infinite maximum would pass the
    // comparison, hence the extra test; an infinite minimum would need an infinite maximum and so
    // fails with it. Equal distances are allowed.
    if (!(minDistance >= 0.0f) || !(maxDistance >= minDistance) || !Finite(maxDistance))
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    a->minDistance = minDistance;
    a->maxDistance = maxDistance;
    return kAudioOK;
}

AudioResult AudioKitChannel::Get3DMinMaxDistance(float* minDistance, float* maxDistance) const
{
    MORVO_CHANNEL_FORWARD(Get3DMinMaxDistance(*this, minDistance, maxDistance));
    MORVO_CHANNEL_ACCESS(a);
    if (minDistance != nullptr)
        *minDistance = a->minDistance;
    if (maxDistance != nullptr)
        *maxDistance = a->maxDistance;
    return kAudioOK;
}

AudioResult AudioKitChannel::Set3DConeSettings(float insideAngle, float outsideAngle, float outsideVolume) const
{
    MORVO_CHANNEL_FORWARD(Set3DConeSettings(*this, insideAngle, outsideAngle, outsideVolume));
    // The outside angle may equal the inside one but not be smaller: 90 and 60 is refused. NaN
    // fails here as well.
    if (!(insideAngle >= 0.0f && insideAngle <= 360.0f) || !(outsideAngle >= insideAngle && outsideAngle <= 360.0f) ||
        !(outsideVolume >= 0.0f && outsideVolume <= 1.0f))
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    a->coneInside = insideAngle;
    a->coneOutside = outsideAngle;
    a->coneOutsideVolume = outsideVolume;
    return kAudioOK;
}

AudioResult AudioKitChannel::Set3DConeOrientation(const AudioVector* orientation) const
{
    MORVO_CHANNEL_FORWARD(Set3DConeOrientation(*this, orientation));
    // Null has to be refused here, since Finite accepts it. The vector is stored as given, without
    // being normalised.
    if (orientation == nullptr)
        return kAudioErrInvalidParam;
    if (!Finite(orientation))
        return kAudioErrInvalidFloat;
    MORVO_CHANNEL_ACCESS(a);
    a->coneOrientation = *orientation;
    return kAudioOK;
}

AudioResult AudioKitChannel::Set3DSpread(float degrees) const
{
    MORVO_CHANNEL_FORWARD(Set3DSpread(*this, degrees));
    // The negated range test also catches NaN, as in the two setters for pan level and Doppler
    // level.
    if (!(degrees >= 0.0f && degrees <= 360.0f))
        return kAudioErrInvalidParam;
    return WriteChannelField(*this, &AudioChannelState::spread, degrees);
}

AudioResult AudioKitChannel::Get3DSpread(float* degrees) const
{
    MORVO_CHANNEL_FORWARD(Get3DSpread(*this, degrees));
    return ReadChannelField(*this, &AudioChannelState::spread, degrees);
}

AudioResult AudioKitChannel::Set3DPanLevel(float level) const
{
    MORVO_CHANNEL_FORWARD(Set3DPanLevel(*this, level));
    if (!(level >= 0.0f && level <= 1.0f))
        return kAudioErrInvalidParam;
    return WriteChannelField(*this, &AudioChannelState::panLevel, level);
}

AudioResult AudioKitChannel::Get3DPanLevel(float* level) const
{
    MORVO_CHANNEL_FORWARD(Get3DPanLevel(*this, level));
    return ReadChannelField(*this, &AudioChannelState::panLevel, level);
}

AudioResult AudioKitChannel::Set3DDopplerLevel(float level) const
{
    MORVO_CHANNEL_FORWARD(Set3DDopplerLevel(*this, level));
    if (!(level >= 0.0f && level <= 5.0f))
        return kAudioErrInvalidParam;
    return WriteChannelField(*this, &AudioChannelState::dopplerLevel, level);
}

AudioResult AudioKitChannel::Get3DDopplerLevel(float* level) const
{
    MORVO_CHANNEL_FORWARD(Get3DDopplerLevel(*this, level));
    return ReadChannelField(*this, &AudioChannelState::dopplerLevel, level);
}

AudioResult AudioKitChannel::GetCurrentSound(AudioKitSound** sound) const
{
    MORVO_CHANNEL_FORWARD(GetCurrentSound(*this, sound));
    if (sound == nullptr)
        return kAudioErrInvalidParam;
    *sound = nullptr;
    // The output is already null at this point, so an ended voice leaves no stale pointer with the
    // caller. A live voice without a sound also gives null, but with success.
    MORVO_CHANNEL_ACCESS(a);
    *sound = a->sound;
    return kAudioOK;
}

AudioResult AudioKitChannel::SetMode(std::uint32_t mode) const
{
    MORVO_CHANNEL_FORWARD(SetMode(*this, mode));
    MORVO_CHANNEL_ACCESS(a);
    // Only the loop bits and the 2D/3D bits can change on a playing voice; other bits in the
    // argument are ignored. Each group is replaced only if the argument names something in it. A
    // looping 3D voice given just kAudioMode2D becomes 2D and keeps looping.
    std::uint32_t next = a->mode;
    if ((mode & kAudioModeLoopMask) != 0)
        next = (next & ~kAudioModeLoopMask) | (mode & kAudioModeLoopMask);
    if ((mode & (kAudioMode2D | kAudioMode3D)) != 0)
        next = (next & ~(kAudioMode2D | kAudioMode3D)) | (mode & (kAudioMode2D | kAudioMode3D));
    a->mode = next;
    return kAudioOK;
}

AudioResult AudioKitChannel::GetMode(std::uint32_t* mode) const
{
    MORVO_CHANNEL_FORWARD(GetMode(*this, mode));
    return ReadChannelField(*this, &AudioChannelState::mode, mode);
}

AudioResult AudioKitChannel::SetUserData(void* userData) const
{
    MORVO_CHANNEL_FORWARD(SetUserData(*this, userData));
    return WriteChannelField(*this, &AudioChannelState::userData, userData);
}

AudioResult AudioKitChannel::GetUserData(void** userData) const
{
    MORVO_CHANNEL_FORWARD(GetUserData(*this, userData));
    if (userData == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    *userData = a->userData;
    return kAudioOK;
}

AudioResult AudioKitChannel::AddDSP(AudioKitDSP* dsp) const
{
    MORVO_CHANNEL_FORWARD(AddDSP(*this, dsp));
    if (dsp == nullptr)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    AudioKitDSPImpl* unit = static_cast<AudioKitDSPImpl*>(dsp);
    // The unit that generates this voice's signal cannot also process it in the same voice's
    // chain.
    if (unit == a->generator)
        return kAudioErrDSPConnection;
    // Taken out of its former place first, so that a unit does not sit in two chains at once.
    a.System()->DetachDSP(unit);
    if (!a)
        return kAudioErrInvalidHandle;
    // The owner index and the chain entry are written under the same lock and must stay in step.
    // Appending puts the unit after those added earlier.
    unit->ownerChannel = index;
    a->dsps.push_back(unit);
    return kAudioOK;
}

AudioResult AudioKitChannel::GetWaveData(float* values, int count, int channelOffset) const
{
    MORVO_CHANNEL_FORWARD(GetWaveData(*this, values, count, channelOffset));
    if (values == nullptr || count <= 0 || count > int(AudioSignalHistory::kFrames) || channelOffset < 0)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    // The history is created on the first request, so voices nobody inspects carry none.
    // GetSpectrum shares it, and whichever is called first creates it.
    if (a->history == nullptr)
        a->history = MORVO_NEW(AudioSignalHistory, kMemAudioKit)();
    // While the history reports no channels, there is no count to check against and any
    // non-negative offset passes.
    if (a->history->Channels() > 0 && channelOffset >= a->history->Channels())
        return kAudioErrInvalidParam;
    a->history->Read(values, count, channelOffset);
    return kAudioOK;
}

AudioResult AudioKitChannel::GetSpectrum(float* values, int count, int channelOffset, int window) const
{
    MORVO_CHANNEL_FORWARD(GetSpectrum(*this, values, count, channelOffset, window));
    if (values == nullptr || channelOffset < 0)
        return kAudioErrInvalidParam;
    MORVO_CHANNEL_ACCESS(a);
    if (a->history == nullptr)
        a->history = MORVO_NEW(AudioSignalHistory, kMemAudioKit)();
    if (a->history->Channels() > 0 && channelOffset >= a->history->Channels())
        return kAudioErrInvalidParam;
    // The count and window are not checked here; they go to ComputeSpectrum as given and its
    // result is returned. The work is done with the system lock held, so large counts keep other
    // callers and the mixer waiting longer.
    return ComputeSpectrum(*a->history, values, count, channelOffset, window);
}
