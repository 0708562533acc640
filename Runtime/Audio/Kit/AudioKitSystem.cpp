/*
 * Owns the mixer's shared state: the channel slots, the lists of sounds, DSP units, groups and
 * reverbs, and the settings the mixer reads from them. Public calls check their arguments, take
 * the system mutex where they touch what a block uses, and then work through the helpers at the
 * top, which expect that lock to be held. Settings for output, format and block size go in before
 * Init, which builds the channels and master group and then starts the output and the stream
 * thread; Close undoes this in reverse. Objects released while a block is being mixed are unlinked
 * at once but deleted later by FreeRetired.
 */
#include "Runtime/Audio/Kit/AudioKitInternal.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

AudioKitSystemImpl::AudioKitSystemImpl() = default;

// The lists hold raw pointers, so destroying them deletes none of the objects. Release runs Close
// first, and that empties an initialized system through ReleaseEverything.
AudioKitSystemImpl::~AudioKitSystemImpl() = default;

// An explicit request from SetSoftwareFormat wins; 0 means the speaker mode decides. The clamp
// keeps the result between 1 and kMaxChannels, so buffers sized by it are neither empty nor wider
// than a voice mix.
int AudioKitSystemImpl::OutputChannels() const
{
    int count = requestedOutputChannels > 0 ? requestedOutputChannels : AudioSpeakerModeChannels(speakerMode);
    return std::clamp(count, 1, AudioVoiceMix::kMaxChannels);
}

// Turns a handle back into its slot, or null when the handle belongs to another system, is out of
// range or is stale. FreeChannel raises the slot's generation, so a handle to a voice that has
// ended stops matching even after the slot plays something else.
AudioChannelState* AudioKitSystemImpl::ResolveChannel(const AudioKitChannel& handle)
{
    if (handle.system != this || handle.index < 0 || std::size_t(handle.index) >= channels.size())
        return nullptr;
    AudioChannelState& state = channels[std::size_t(handle.index)];
    return state.active && state.generation == handle.generation ? &state : nullptr;
}

// The index must be a valid slot; it is not checked here. The handle records the slot's generation
// as it is now, so take it after AllocateChannel, which may have raised it.
AudioKitChannel AudioKitSystemImpl::HandleOf(int index)
{
    AudioKitChannel handle;
    handle.system = this;
    handle.index = index;
    handle.generation = channels[std::size_t(index)].generation;
    return handle;
}

// Ends a voice and resets its slot to the default state, keeping just a new generation. An
// inactive slot is left untouched, so calling this twice does not use up a second generation.
void AudioKitSystemImpl::FreeChannel(int index)
{
    AudioChannelState& state = channels[std::size_t(index)];
    if (!state.active)
        return;
    // The units are unlinked, not destroyed: they stay in dspUnits and can be attached or played
    // again. Without this their ownerChannel would point at whatever voice takes the slot next.
    for (AudioKitDSPImpl* dsp : state.dsps)
        dsp->ownerChannel = -1;
    if (state.generator != nullptr)
    {
        state.generator->ownerChannel = -1;
        state.generator->isGenerator = false;
    }
    if (state.history != nullptr)
        MORVO_DELETE(state.history, kMemAudioKit);
    // Worked out before the reset below wipes the old value. Generation 7 becomes 8, while
    // 0xFFFFFFFF wraps to 0 and is stored as 1, so a freed slot does not carry generation 0.
    std::uint32_t generation = state.generation + 1;
    state = AudioChannelState();
    state.generation = generation == 0 ? 1 : generation;
}

// Returns an inactive slot or -1. A requested index is taken whatever is playing there, without
// comparing priorities; a negative index means the first idle slot, then the least important
// voice. The caller has to set active itself, under the same lock, or the slot counts as free
// again.
int AudioKitSystemImpl::AllocateChannel(int requestedIndex, int priority)
{
    if (requestedIndex >= 0)
    {
        if (std::size_t(requestedIndex) >= channels.size())
            return -1;
        FreeChannel(requestedIndex);
        return requestedIndex;
    }
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (!channels[i].active)
            return int(i);
    // All busy: take the least important voice (largest priority value) when it is not more important.
    int victim = -1;
    // The strict comparison keeps the first of several equal candidates. With priorities 10, 200,
    // 200 and a request at 128, slot 1 is taken; a request at 250 finds no voice with a value that
    // high and gets -1.
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].priority >= priority && (victim < 0 || channels[i].priority > channels[std::size_t(victim)].priority))
            victim = int(i);
    if (victim >= 0)
        FreeChannel(victim);
    return victim;
}

// Needs the system mutex. Voices and recordings that use the sound are stopped first, so no slot
// still points at it when its memory goes.
void AudioKitSystemImpl::ReleaseSoundLocked(AudioKitSoundImpl* sound)
{
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].active && channels[i].sound == sound)
            FreeChannel(int(i));
    StopRecordingsOf(sound);
    // The list is in no particular order: the last sound takes this one's place.
    if (sound->indexInSystem < sounds.size() && sounds[sound->indexInSystem] == sound)
    {
        // The moved sound's index must be updated along with its place, or its own release would
        // not find it. Removing A from A, B, C gives C, B with C at index 0; if the sound is
        // already last, both assignments change nothing and pop_back removes it.
        sounds[sound->indexInSystem] = sounds.back();
        sounds[sound->indexInSystem]->indexInSystem = sound->indexInSystem;
        sounds.pop_back();
    }
    if (sound->userCallRunning)
    {
        // The mixer is inside one of the sound's callbacks, which writes into its memory: the
        // sound is freed when the block ends.
        sound->released = true;
        retiredSounds.push_back(sound);
        return;
    }
    // Out of the list, the stream thread cannot pin it again; a pin taken
    // before is dropped after one chunk, without the system lock.
    while (sound->streamPins.load(std::memory_order_acquire) != 0)
        Thread::SleepSeconds(0.0002);
    // Reached when no callback of the sound is running and its pins are gone, so neither the mixer
    // nor the stream thread is using its decoder or window.
    sound->Destroy();
    MORVO_DELETE(sound, kMemAudioKit);
}

// Takes a unit out of its group's chain or its voice and leaves it alive. PlayDSP and AddDSP call
// this first, which keeps a unit in one place at a time. For a unit attached nowhere both branches
// are skipped.
void AudioKitSystemImpl::DetachDSP(AudioKitDSPImpl* dsp)
{
    if (dsp->ownerGroup != nullptr)
    {
        KitVector<AudioKitDSPImpl*>& chain = dsp->ownerGroup->dsps;
        chain.erase(std::remove(chain.begin(), chain.end(), dsp), chain.end());
        dsp->ownerGroup = nullptr;
    }
    if (dsp->ownerChannel >= 0)
    {
        AudioChannelState& channel = channels[std::size_t(dsp->ownerChannel)];
        // The erase has to come before the generator check, because FreeChannel resets the whole
        // slot, including this chain.
        channel.dsps.erase(std::remove(channel.dsps.begin(), channel.dsps.end(), dsp), channel.dsps.end());
        // A generator that is disconnected stops its voice: nothing feeds it any more.
        if (channel.generator == dsp)
            FreeChannel(dsp->ownerChannel);
        dsp->ownerChannel = -1;
        dsp->isGenerator = false;
    }
}

namespace
{
// The child must already be detached: its old parent and index are overwritten without a look,
// which would leave a second entry in the old parent's list.
void AttachChildGroup(AudioKitGroupImpl* parent, AudioKitGroupImpl* child)
{
    child->parent = parent;
    child->indexInParent = parent->children.size();
    parent->children.push_back(child);
}

// Leaves a null gap in the parent's list instead of closing it, so the siblings keep their
// indexInParent and no search or shift is needed. Code that walks children therefore has to skip
// nulls.
void DetachChildGroup(AudioKitGroupImpl* child)
{
    AudioKitGroupImpl* parent = child->parent;
    child->parent = nullptr;
    if (parent == nullptr)
        return;
    KitVector<AudioKitGroupImpl*>& siblings = parent->children;
    if (child->indexInParent < siblings.size() && siblings[child->indexInParent] == child)
    {
        siblings[child->indexInParent] = nullptr;
        ++parent->childGaps;
    }
    // The list is packed once more than half of it is gaps, which spreads the cost over many
    // removals. With 4 children, two removals give 2 * 2 <= 4 and nothing moves; the third gives 6
    // > 4 and the list shrinks to 1.
    if (parent->childGaps * 2 <= siblings.size())
        return;
    std::size_t kept = 0;
    // Packing in place works because kept never passes the position being read, so an entry is
    // read before its slot is overwritten.
    for (AudioKitGroupImpl* sibling : siblings)
    {
        if (sibling == nullptr)
            continue;
        sibling->indexInParent = kept;
        siblings[kept++] = sibling;
    }
    siblings.resize(kept);
    parent->childGaps = 0;
}
} // namespace

void AudioKitSystemImpl::AddGroupLocked(AudioKitGroupImpl* group)
{
    // Taken before the push, so it is the position the group is about to get. ReleaseGroupLocked
    // relies on it to remove the group without a search.
    group->indexInSystem = groups.size();
    groups.push_back(group);
    SettleGainOf(group); // its first block takes its gain at once, mixed or not
}

// Puts the group on the list of those whose gain has yet to settle. gainSettlingIndex doubles as
// the membership mark, so repeated volume or mute changes do not list a group twice.
void AudioKitSystemImpl::SettleGainOf(AudioKitGroupImpl* group)
{
    if (group->gainSettlingIndex != AudioKitGroupImpl::kNotSettling)
        return;
    group->gainSettlingIndex = gainSettlingGroups.size();
    gainSettlingGroups.push_back(group);
}

// Does nothing for a group that is not listed. Otherwise the last entry takes the freed place, as
// in the sound and group lists.
void AudioKitSystemImpl::StopSettlingGain(AudioKitGroupImpl* group)
{
    const std::size_t index = group->gainSettlingIndex;
    if (index == AudioKitGroupImpl::kNotSettling || index >= gainSettlingGroups.size() ||
        gainSettlingGroups[index] != group)
        return;
    gainSettlingGroups[index] = gainSettlingGroups.back();
    gainSettlingGroups[index]->gainSettlingIndex = index;
    gainSettlingGroups.pop_back();
    // Must come after the move above: when the group is itself the last entry, that move writes
    // its old index back, and clearing the mark earlier would leave it looking listed.
    group->gainSettlingIndex = AudioKitGroupImpl::kNotSettling;
}

// Creates the history the first time it is asked for, so a group nobody analyses carries none.
// historyGroups lists the groups that have one, and ReleaseGroupLocked has to undo both the entry
// and the allocation.
AudioSignalHistory& AudioKitSystemImpl::HistoryOf(AudioKitGroupImpl* group)
{
    if (group->history == nullptr)
    {
        group->history = MORVO_NEW(AudioSignalHistory, kMemAudioKit)();
        historyGroups.push_back(group);
    }
    return *group->history;
}

// Needs the system mutex. Child groups and playing voices move up to the parent, or to the master
// when there is none, so releasing a group does not stop its sounds. Never pass the master: it
// would be chosen as the new parent of its own children. AudioKitGroupImpl::Release refuses it.
void AudioKitSystemImpl::ReleaseGroupLocked(AudioKitGroupImpl* group)
{
    AudioKitGroupImpl* parent = group->parent != nullptr ? group->parent : master;
    for (AudioKitGroupImpl* child : group->children)
    {
        if (child == nullptr)
            continue;
        // DetachChildGroup is not used here, since it could pack the very list this loop is
        // walking; the whole list is cleared afterwards instead.
        child->parent = nullptr;
        if (parent != nullptr)
            AttachChildGroup(parent, child);
    }
    group->children.clear();
    group->childGaps = 0;
    DetachChildGroup(group);
    for (AudioChannelState& channel : channels)
        if (channel.active && channel.group == group)
            channel.group = parent;
    // Walks a copy because DetachDSP erases each unit from group->dsps. The units outlive the
    // group and can be added elsewhere.
    for (AudioKitDSPImpl* dsp : KitVector<AudioKitDSPImpl*>(group->dsps))
        DetachDSP(dsp);
    // The system's list is in no particular order: the last group takes this one's place.
    if (group->indexInSystem < groups.size() && groups[group->indexInSystem] == group)
    {
        groups[group->indexInSystem] = groups.back();
        groups[group->indexInSystem]->indexInSystem = group->indexInSystem;
        groups.pop_back();
    }
    StopSettlingGain(group);
    if (group->history != nullptr)
    {
        historyGroups.erase(std::remove(historyGroups.begin(), historyGroups.end(), group), historyGroups.end());
        MORVO_DELETE(group->history, kMemAudioKit);
    }
    if (mixing)
    {
        // The mixer may hold it (a callback of the block released it): it goes when the block ends.
        group->released = true;
        retiredGroups.push_back(group);
        return;
    }
    MORVO_DELETE(group, kMemAudioKit);
}

// Needs the system mutex. The effect is destroyed right away even during a block, and just the
// unit itself waits for FreeRetired. With effect null, Process takes its copying path instead of
// calling a destroyed effect.
void AudioKitSystemImpl::ReleaseDSPLocked(AudioKitDSPImpl* dsp)
{
    DetachDSP(dsp);
    dspUnits.erase(std::remove(dspUnits.begin(), dspUnits.end(), dsp), dspUnits.end());
    DestroyAudioEffect(dsp->effect);
    dsp->effect = nullptr;
    if (mixing)
    {
        dsp->released = true;
        retiredDSPs.push_back(dsp);
        return;
    }
    MORVO_DELETE(dsp, kMemAudioKit);
}

// Deletes what was released during a block, so it may run only once the mixer holds none of these
// pointers. The objects left the system's lists when they were released, so there is nothing left
// to unlink.
void AudioKitSystemImpl::FreeRetired()
{
    for (AudioKitGroupImpl* group : retiredGroups)
        MORVO_DELETE(group, kMemAudioKit);
    retiredGroups.clear();
    for (AudioKitDSPImpl* dsp : retiredDSPs)
        MORVO_DELETE(dsp, kMemAudioKit);
    retiredDSPs.clear();
    for (AudioKitSoundImpl* sound : retiredSounds)
    {
        sound->Destroy();
        MORVO_DELETE(sound, kMemAudioKit);
    }
    retiredSounds.clear();
}

// Needs the system mutex, with the output and stream threads already stopped, as Init and Close
// arrange. The order matters: channels are freed while their DSP units still exist, because
// FreeChannel writes to those units.
void AudioKitSystemImpl::ReleaseEverything()
{
    StopAllRecording();
    for (std::size_t i = 0; i < channels.size(); ++i)
        FreeChannel(int(i));
    channels.clear();
    // Walks a copy because ReleaseSoundLocked reorders and shortens the sounds list as it goes.
    for (AudioKitSoundImpl* sound : KitVector<AudioKitSoundImpl*>(sounds))
        ReleaseSoundLocked(sound);
    // Units are deleted without DetachDSP. The group chains that still name them are not walked
    // again before the groups themselves are deleted below.
    for (AudioKitDSPImpl* dsp : dspUnits)
    {
        DestroyAudioEffect(dsp->effect);
        MORVO_DELETE(dsp, kMemAudioKit);
    }
    dspUnits.clear();
    // The master is in this list too, added by Init through AddGroupLocked, so it is deleted here
    // and its pointer is simply cleared further down.
    for (AudioKitGroupImpl* group : groups)
    {
        if (group->history != nullptr)
            MORVO_DELETE(group->history, kMemAudioKit);
        MORVO_DELETE(group, kMemAudioKit);
    }
    groups.clear();
    gainSettlingGroups.clear();
    historyGroups.clear();
    FreeRetired();
    master = nullptr;
    for (AudioKitReverbImpl* reverb : reverbs)
        MORVO_DELETE(reverb, kMemAudioKit);
    reverbs.clear();
}

// ---- system calls ----

AudioResult AudioKitSystem::Create(AudioKitSystem** system)
{
    // The new system is not initialized yet; this is the time for the setters that Init locks out.
    // The caller owns it and gives it back through Release.
    if (system == nullptr)
        return kAudioErrInvalidParam;
    *system = MORVO_NEW(AudioKitSystemImpl, kMemAudioKit)();
    return kAudioOK;
}

// If Close refuses, as it does inside a callback of the block being mixed, the system stays alive
// and usable and the caller can try again later.
AudioResult AudioKitSystemImpl::Release()
{
    AudioKitSystemImpl* self = Impl(this);
    if (AudioResult closed = Close(); closed != kAudioOK)
        return closed;
    AudioKitSetRecordDevices(self, nullptr, -1);
    MORVO_DELETE(self, kMemAudioKit);
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::SetOutput(AudioOutputType output)
{
    AudioKitSystemImpl* self = Impl(this);
    if (self->initialized)
        return kAudioErrInitialized;
    if (output != kAudioOutputAutoDetect && output != kAudioOutputNoSound && output != kAudioOutputOffline &&
        output != kAudioOutputSDL)
        return kAudioErrInvalidParam;
    self->outputType = output;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetOutput(AudioOutputType* output)
{
    if (output == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    *output = self->initialized ? self->activeOutput : self->outputType;
    return kAudioOK;
}

// Accepts -1 for the default and stores it as 0. With 3 drivers, -2 and 3 are refused; when no
// drivers are reported the count stays 0 and there is no upper limit to check against.
AudioResult AudioKitSystemImpl::SetDriver(int driver)
{
    AudioKitSystemImpl* self = Impl(this);
    int count = 0;
    GetNumDrivers(&count);
    if (driver < -1 || (count > 0 && driver >= count))
        return kAudioErrInvalidParam;
    self->driver = driver < 0 ? 0 : driver;
    if (self->initialized && self->activeOutput == kAudioOutputSDL)
    {
        // Re-open on the chosen device with the same format. The output's
        // callback takes the lock, so it is closed and opened without holding it.
        self->CloseOutput();
        return self->OpenOutput();
    }
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetDriver(int* driver)
{
    if (driver == nullptr)
        return kAudioErrInvalidParam;
    *driver = Impl(this)->driver;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::SetSpeakerMode(int speakerMode)
{
    AudioKitSystemImpl* self = Impl(this);
    if (self->initialized)
        return kAudioErrInitialized;
    if (speakerMode < 0 || speakerMode >= kAudioSpeakerModeCount)
        return kAudioErrInvalidParam;
    // Affects the channel count only while SetSoftwareFormat has left numOutputChannels at 0; see
    // OutputChannels.
    self->speakerMode = speakerMode;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetSpeakerMode(int* speakerMode)
{
    if (speakerMode == nullptr)
        return kAudioErrInvalidParam;
    *speakerMode = Impl(this)->speakerMode;
    return kAudioOK;
}

// Everything is checked before anything is stored, so a refused call leaves the previous format
// whole. Zero output channels is allowed and hands the choice to the speaker mode; a format with
// no byte size is refused.
AudioResult AudioKitSystemImpl::SetSoftwareFormat(int sampleRate, int format, int numOutputChannels,
                                              int maxInputChannels, int resampler)
{
    AudioKitSystemImpl* self = Impl(this);
    if (self->initialized)
        return kAudioErrInitialized;
    if (sampleRate < 8000 || sampleRate > 192000 || AudioFormatBytes(format) == 0 || numOutputChannels < 0 ||
        numOutputChannels > AudioVoiceMix::kMaxChannels || maxInputChannels < 0 ||
        maxInputChannels > AudioVoiceMix::kMaxChannels || resampler < 0 || resampler > 4)
        return kAudioErrInvalidParam;
    self->sampleRate = sampleRate;
    self->outputFormat = format;
    self->requestedOutputChannels = numOutputChannels;
    self->maxInputChannels = maxInputChannels;
    self->resampler = resampler;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetSoftwareFormat(int* sampleRate, int* format, int* numOutputChannels,
                                              int* maxInputChannels, int* resampler, int* bits)
{
    AudioKitSystemImpl* self = Impl(this);
    if (sampleRate != nullptr)
        *sampleRate = self->sampleRate;
    if (format != nullptr)
        *format = self->outputFormat;
    // Reports the resolved count, not the request: after a request of 0 the caller sees the
    // speaker mode's channel count.
    if (numOutputChannels != nullptr)
        *numOutputChannels = self->OutputChannels();
    if (maxInputChannels != nullptr)
        *maxInputChannels = self->maxInputChannels;
    if (resampler != nullptr)
        *resampler = self->resampler;
    // The sample size in bits, so a format of 2 bytes per sample reports 16.
    if (bits != nullptr)
        *bits = AudioFormatBytes(self->outputFormat) * 8;
    return kAudioOK;
}

// The block length also sets the least a stream decodes ahead: StreamAheadFrames never goes below
// two blocks, so a length of 1024 gives streams at least 2048 frames.
AudioResult AudioKitSystemImpl::SetDSPBufferSize(unsigned int bufferLength, int numBuffers)
{
    AudioKitSystemImpl* self = Impl(this);
    if (self->initialized)
        return kAudioErrInitialized;
    if (bufferLength < 16 || bufferLength > 16384 || numBuffers < 2 || numBuffers > 64)
        return kAudioErrInvalidParam;
    self->bufferLength = bufferLength;
    self->bufferCount = numBuffers;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetDSPBufferSize(unsigned int* bufferLength, int* numBuffers)
{
    AudioKitSystemImpl* self = Impl(this);
    if (bufferLength != nullptr)
        *bufferLength = self->bufferLength;
    if (numBuffers != nullptr)
        *numBuffers = self->bufferCount;
    return kAudioOK;
}

// Allowed at any time, unlike the format setters. Size and unit change together under the mutex
// because the stream thread reads them as a pair while it holds it; the new size applies from that
// thread's next pass. Zero is refused.
AudioResult AudioKitSystemImpl::SetStreamBufferSize(unsigned int size, AudioTimeUnit unit)
{
    if (size == 0 || (unit != kAudioTimeUnitRawBytes && unit != kAudioTimeUnitPCMBytes && unit != kAudioTimeUnitMS &&
                      unit != kAudioTimeUnitPCM))
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->streamBufferSize = size;
    self->streamBufferUnit = unit;
    return kAudioOK;
}

// The second and third parameters are ignored. The state is built first, then the output is
// opened, then the stream thread starts; a failure in either of the last two is rolled back
// completely, so Init can be called again.
AudioResult AudioKitSystemImpl::Init(int maxChannels, std::uint32_t, void*)
{
    AudioKitSystemImpl* self = Impl(this);
    if (self->initialized)
        return kAudioErrInitialized;
    if (maxChannels < 1 || maxChannels > 4093)
        return kAudioErrInvalidParam;
    {
        MutexLock lock(self->mutex);
        // The slot count is fixed from here until ReleaseEverything clears the vector, so playing
        // a voice does not move the slots and references to them hold while the system is open.
        self->channels.assign(std::size_t(maxChannels), AudioChannelState());
        self->master = MORVO_NEW(AudioKitGroupImpl, kMemAudioKit)();
        self->master->system = self;
        std::strcpy(self->master->name, "ChannelGroup");
        self->AddGroupLocked(self->master);
        self->dspClock.store(0);
        // Raised once the channels and the master are in place, and before the output is opened
        // and can start asking for blocks.
        self->initialized = true;
    }
    // Opened without the lock: the output's callback takes it while the back
    // end holds its own device lock, which opening takes too.
    AudioResult result = self->OpenOutput();
    if (result == kAudioOK && !self->StartStreamThread())
        result = kAudioErrOutputInit;
    if (result != kAudioOK)
    {
        // Both threads are stopped before the mutex is taken, as in Close, because both take it.
        // This also runs when OpenOutput failed and the stream thread was never started, so
        // StopStreamThread has to cope with that.
        self->StopStreamThread();
        self->CloseOutput();
        MutexLock lock(self->mutex);
        self->initialized = false;
        self->ReleaseEverything();
    }
    return result;
}

// Closing a system that is not initialized succeeds. The work is done in stages: refuse if called
// from within a block, stop the threads without the mutex, wait for a block mixed elsewhere, then
// tear everything down.
AudioResult AudioKitSystemImpl::Close()
{
    AudioKitSystemImpl* self = Impl(this);
    // A callback of a block being mixed on this thread cannot take the system away under it.
    {
        MutexLock lock(self->mutex);
        if (self->mixing && !self->mixMutex.IsLockedElsewhere())
            return kAudioErrBadCommand;
    }
    // The output and stream threads take the mutex; stop them before taking the mutex here.
    self->CloseOutput();
    self->StopStreamThread();
    // A block mixed on another thread (the offline output's caller) ends first.
    MutexLock mixLock(self->mixMutex);
    // Taken after mixMutex, the same order as in MixOffline; the reverse could deadlock with a
    // thread that is mixing offline. The initialized flag is read under both locks, so a second
    // closer finds nothing left to do.
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioOK;
    self->ReleaseEverything();
    self->initialized = false;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::Update()
{
    AudioKitSystemImpl* self = Impl(this);
    if (!self->initialized)
        return kAudioErrUninitialized;
    // 3D attributes take effect at the next mixed block; what is left is the device watch.
    self->CheckOutputDevices();
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::SetCallback(AudioSystemCallback callback)
{
    Impl(this)->systemCallback = callback;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::Set3DRolloffCallback(Audio3DRolloffCallback callback)
{
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->rolloffCallback = callback;
    return kAudioOK;
}

// The tests are written as !(x >= 0) because a NaN fails every comparison and is refused this way,
// while x < 0 would let it through. The distance factor must be above zero; the two scales may be
// zero.
AudioResult AudioKitSystemImpl::Set3DSettings(float dopplerScale, float distanceFactor, float rolloffScale)
{
    // An infinite Doppler or rolloff scale would turn every 3D voice's rate or gain into NaN.
    if (!(dopplerScale >= 0.0f) || !(distanceFactor > 0.0f) || !(rolloffScale >= 0.0f) ||
        !std::isfinite(dopplerScale) || !std::isfinite(distanceFactor) || !std::isfinite(rolloffScale))
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    self->dopplerScale = dopplerScale;
    self->distanceFactor = distanceFactor;
    self->rolloffScale = rolloffScale;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::Get3DSettings(float* dopplerScale, float* distanceFactor, float* rolloffScale)
{
    AudioKitSystemImpl* self = Impl(this);
    if (dopplerScale != nullptr)
        *dopplerScale = self->dopplerScale;
    if (distanceFactor != nullptr)
        *distanceFactor = self->distanceFactor;
    if (rolloffScale != nullptr)
        *rolloffScale = self->rolloffScale;
    return kAudioOK;
}

// There is one listener, number 0. A null pointer leaves that attribute as it was, so a caller can
// move the listener without repeating its orientation; the vectors are stored as given, without
// being normalized.
AudioResult AudioKitSystemImpl::Set3DListenerAttributes(int listener, const AudioVector* position,
                                                    const AudioVector* velocity, const AudioVector* forward,
                                                    const AudioVector* up)
{
    if (listener != 0)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (position != nullptr)
        self->listener.position = *position;
    if (velocity != nullptr)
        self->listener.velocity = *velocity;
    if (forward != nullptr)
        self->listener.forward = *forward;
    if (up != nullptr)
        self->listener.up = *up;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::Get3DListenerAttributes(int listener, AudioVector* position, AudioVector* velocity,
                                                    AudioVector* forward, AudioVector* up)
{
    if (listener != 0)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (position != nullptr)
        *position = self->listener.position;
    if (velocity != nullptr)
        *velocity = self->listener.velocity;
    if (forward != nullptr)
        *forward = self->listener.forward;
    if (up != nullptr)
        *up = self->listener.up;
    return kAudioOK;
}

// The clock is read without the mutex, so asking for it does not wait for a block to finish. Init
// sets it back to 0.
AudioResult AudioKitSystemImpl::GetDSPClock(std::uint64_t* clock)
{
    if (clock == nullptr)
        return kAudioErrInvalidParam;
    *clock = Impl(this)->dspClock.load();
    return kAudioOK;
}

// Starts a voice on the master group with the sound's default rate, priority and mode. The handle
// is emptied first, so a failed call leaves the caller with one that refers to no system's
// channel.
AudioResult AudioKitSystemImpl::PlaySound(int channelIndex, AudioKitSound* sound, bool paused, AudioKitChannel* channel)
{
    AudioKitSystemImpl* self = Impl(this);
    if (channel != nullptr)
        *channel = AudioKitChannel();
    if (sound == nullptr)
        return kAudioErrInvalidParam;
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    AudioKitSoundImpl* s = static_cast<AudioKitSoundImpl*>(sound);
    if (s->IsStream())
    {
        // A stream has one decoder, so it plays on one channel at a time.
        for (std::size_t i = 0; i < self->channels.size(); ++i)
            if (self->channels[i].active && self->channels[i].sound == s)
                self->FreeChannel(int(i));
        // What was decoded ahead from the start is kept; otherwise the next
        // read (of the mixer or the stream thread) seeks to the start.
        ++s->jumps;
        // Taken while the system mutex is held. That order cannot deadlock with the stream thread,
        // since DecodeStreamsAhead lets go of the system mutex before it takes a streamMutex; at
        // worst this waits for one chunk to be decoded.
        MutexLock streamLock(s->streamMutex);
        if (s->windowStart != 0 || !s->DecodesAhead())
            s->ResetWindow(AudioKitSoundImpl::kSeekPending);
    }
    // A stream's earlier voice has been freed by now, so its slot can be chosen again. If no slot
    // is found, that earlier voice stays stopped.
    int index = self->AllocateChannel(channelIndex, s->defaultPriority);
    if (index < 0)
        return kAudioErrChannelAlloc;
    // The slot is idle and holds default values, so only what differs for this sound is set below.
    AudioChannelState& state = self->channels[std::size_t(index)];
    state.active = true;
    state.sound = s;
    state.group = self->master;
    state.paused = paused;
    state.frequency = s->defaultFrequency;
    state.priority = s->defaultPriority;
    state.mode = s->mode;
    if (channel != nullptr)
        *channel = self->HandleOf(index);
    return kAudioOK;
}

// Plays a unit as the source of a voice rather than as an effect on one. The unit stays owned by
// the system's list and can be played again after the voice ends.
AudioResult AudioKitSystemImpl::PlayDSP(int channelIndex, AudioKitDSP* dsp, bool paused, AudioKitChannel* channel)
{
    AudioKitSystemImpl* self = Impl(this);
    if (channel != nullptr)
        *channel = AudioKitChannel();
    if (dsp == nullptr)
        return kAudioErrInvalidParam;
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    AudioKitDSPImpl* unit = static_cast<AudioKitDSPImpl*>(dsp);
    // Takes the unit out of a group chain, and if it was already generating a voice, ends that
    // voice. This happens before the search for a slot, so the old slot is available and a failed
    // search leaves the unit detached.
    self->DetachDSP(unit);
    // The 128 only decides which voice may be displaced; the slot's own priority is not set here
    // and keeps the default of a fresh channel state.
    int index = self->AllocateChannel(channelIndex, 128);
    if (index < 0)
        return kAudioErrChannelAlloc;
    AudioChannelState& state = self->channels[std::size_t(index)];
    state.active = true;
    state.generator = unit;
    state.group = self->master;
    state.paused = paused;
    // A generator has no recording with a rate of its own, so its voice runs at the mixing rate.
    state.frequency = float(self->sampleRate);
    state.mode = kAudioModeLoopOff | kAudioMode2D;
    // The links go both ways: FreeChannel uses the slot's pointer to clear these fields, and
    // DetachDSP uses ownerChannel to find and end the voice.
    unit->ownerChannel = index;
    unit->isGenerator = true;
    if (channel != nullptr)
        *channel = self->HandleOf(index);
    return kAudioOK;
}

// Makes a unit driven by the caller's read callback. Its effect stays null, which is why it
// reports no parameters and why Process calls read. The unit is attached to nothing until PlayDSP
// or AddDSP.
AudioResult AudioKitSystemImpl::CreateDSP(const AudioDSPDescription* description, AudioKitDSP** dsp)
{
    if (description == nullptr || dsp == nullptr || description->channels < 0 ||
        description->channels > AudioVoiceMix::kMaxChannels)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    AudioKitDSPImpl* unit = MORVO_NEW(AudioKitDSPImpl, kMemAudioKit)();
    unit->system = self;
    unit->read = description->read;
    unit->userData = description->userdata;
    // The callback is given this state, so the pointer lets it get back to the unit it is running
    // for.
    unit->state.instance = unit;
    unit->state.plugindata = description->userdata;
    self->dspUnits.push_back(unit);
    *dsp = unit;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::CreateDSPByType(int type, AudioKitDSP** dsp)
{
    if (dsp == nullptr)
        return kAudioErrInvalidParam;
    *dsp = nullptr;
    // Built before the mutex is taken, so constructing an effect does not hold up a block. The
    // price is that it must be destroyed again if the system turns out not to be initialized.
    AudioEffect* effect = CreateAudioEffect(type);
    if (effect == nullptr)
        return kAudioErrUnsupported;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (!self->initialized)
    {
        DestroyAudioEffect(effect);
        return kAudioErrUninitialized;
    }
    AudioKitDSPImpl* unit = MORVO_NEW(AudioKitDSPImpl, kMemAudioKit)();
    unit->system = self;
    unit->type = type;
    unit->effect = effect;
    unit->state.instance = unit;
    self->dspUnits.push_back(unit);
    *dsp = unit;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::CreateChannelGroup(const char* name, AudioKitChannelGroup** group)
{
    if (group == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    AudioKitGroupImpl* created = MORVO_NEW(AudioKitGroupImpl, kMemAudioKit)();
    created->system = self;
    // A name that is too long is cut to one byte less than the field. That last byte is not
    // written here and has to be zero already for the name to be terminated.
    if (name != nullptr)
        std::strncpy(created->name, name, sizeof(created->name) - 1);
    // A new group starts under the master, so voices put in it are heard before the caller
    // arranges it with AddGroup.
    AttachChildGroup(self->master, created);
    self->AddGroupLocked(created);
    *group = created;
    return kAudioOK;
}

AudioResult AudioKitSystemImpl::GetMasterChannelGroup(AudioKitChannelGroup** group)
{
    if (group == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    *group = self->master;
    return self->master != nullptr ? kAudioOK : kAudioErrUninitialized;
}

AudioResult AudioKitSystemImpl::CreateReverb(AudioKitReverb** reverb)
{
    if (reverb == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    AudioKitReverbImpl* created = MORVO_NEW(AudioKitReverbImpl, kMemAudioKit)();
    created->system = self;
    // The default record is the silent one ("off").
    created->properties = {0, -1, 1.0f, -10000, -10000, 0, 1.0f, 1.0f, 1.0f, -2602, 0.007f, 200, 0.011f,
                           0.25f, 0.0f, 5000.0f, 250.0f, 0.0f, 0.0f, 0x33F};
    self->reverbs.push_back(created);
    *reverb = created;
    return kAudioOK;
}

// The check on GetChannelOperations comes before the cast to AudioKitSystemImpl, which is only
// valid for a system that returns null there. A sound released during a block is not counted,
// since it leaves the list at once.
AudioResult AudioKitGetSoundCount(AudioKitSystem* system, int* count)
{
    if (system == nullptr || count == nullptr || system->GetChannelOperations() != nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(system);
    MutexLock lock(self->mutex);
    *count = int(self->sounds.size());
    return kAudioOK;
}

// Counts the slots in use, so paused voices are included.
AudioResult AudioKitSystemImpl::GetChannelsPlaying(int* count)
{
    if (count == nullptr)
        return kAudioErrInvalidParam;
    AudioKitSystemImpl* self = Impl(this);
    MutexLock lock(self->mutex);
    int playing = 0;
    for (const AudioChannelState& channel : self->channels)
        playing += channel.active ? 1 : 0;
    *count = playing;
    return kAudioOK;
}

// Mixes one block on the calling thread. It works only with the offline output, and a caller that
// comes while another block is under way gets an error instead of waiting.
AudioResult AudioKitSystemImpl::MixOffline(float* output, unsigned int frames)
{
    AudioKitSystemImpl* self = Impl(this);
    if (output == nullptr)
        return kAudioErrInvalidParam;
    // One block at a time: a second caller, or a callback of the block under way, is refused.
    if (!self->mixMutex.TryLock())
        return kAudioErrBadCommand;
    // TryLock has shown that the mutex is free and already holds it, so this second, nested lock
    // does not wait. The Unlock below drops the first hold, leaving exactly the one that the
    // scoped lock releases on every return path.
    MutexLock mixLock(self->mixMutex);
    self->mixMutex.Unlock();
    MutexLock lock(self->mutex);
    if (!self->initialized)
        return kAudioErrUninitialized;
    // The mixing flag catches a callback that calls back in from the same thread: the mutex lets
    // its owner in again, so TryLock alone would not refuse it.
    if (self->activeOutput != kAudioOutputOffline || self->mixing)
        return kAudioErrBadCommand;
    self->Mix(output, frames);
    return kAudioOK;
}

// ---- DSP units ----

static AudioKitDSPImpl* DSPImplOf(AudioKitDSP* dsp) { return static_cast<AudioKitDSPImpl*>(dsp); }

AudioResult AudioKitDSPImpl::Release()
{
    AudioKitDSPImpl* self = DSPImplOf(this);
    AudioKitSystemImpl* system = self->system;
    MutexLock lock(system->mutex);
    // A unit released during a block stays in retiredDSPs until the block ends, so the flag can
    // still be read and a second release in that time is refused instead of queuing the unit
    // twice.
    if (self->released)
        return kAudioErrInvalidHandle;
    system->ReleaseDSPLocked(self);
    return kAudioOK;
}

// The unit stays alive and can be attached again. Disconnecting a voice's generator ends that
// voice, while an unattached unit is left as it is.
AudioResult AudioKitDSPImpl::Disconnect()
{
    AudioKitDSPImpl* self = DSPImplOf(this);
    MutexLock lock(self->system->mutex);
    self->system->DetachDSP(self);
    return kAudioOK;
}

// Setters change a kit object under the mixer lock so a mix block sees either
// the old or the new value for the whole block; getters only check the out pointer.
template <typename Impl, typename T>
static AudioResult SetLockedField(Impl* self, T Impl::*field, T value)
{
    MutexLock lock(self->system->mutex);
    self->*field = value;
    return kAudioOK;
}

// T is deduced from both the member pointer and the out pointer, so a getter whose types do not
// match fails to compile.
template <typename Impl, typename T>
static AudioResult GetCheckedField(const Impl* self, T Impl::*field, T* value)
{
    if (value == nullptr)
        return kAudioErrInvalidParam;
    *value = self->*field;
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::SetActive(bool active) { return SetLockedField(DSPImplOf(this), &AudioKitDSPImpl::active, active); }

AudioResult AudioKitDSPImpl::GetActive(bool* active) { return GetCheckedField(DSPImplOf(this), &AudioKitDSPImpl::active, active); }

AudioResult AudioKitDSPImpl::SetBypass(bool bypass) { return SetLockedField(DSPImplOf(this), &AudioKitDSPImpl::bypass, bypass); }

AudioResult AudioKitDSPImpl::GetBypass(bool* bypass) { return GetCheckedField(DSPImplOf(this), &AudioKitDSPImpl::bypass, bypass); }

// Works only for units made by CreateDSPByType, as a callback unit has no effect to hold
// parameters. NaN and infinity get their own error code, and valid indices run from 0 to
// ParameterCount() - 1.
AudioResult AudioKitDSPImpl::SetParameter(int index, float value)
{
    AudioKitDSPImpl* self = DSPImplOf(this);
    if (self->effect == nullptr || index < 0 || index >= self->effect->ParameterCount())
        return kAudioErrInvalidParam;
    if (!std::isfinite(value))
        return kAudioErrInvalidFloat;
    MutexLock lock(self->system->mutex);
    self->effect->SetParameter(index, value);
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::GetParameter(int index, float* value)
{
    AudioKitDSPImpl* self = DSPImplOf(this);
    if (value == nullptr || self->effect == nullptr || index < 0 || index >= self->effect->ParameterCount())
        return kAudioErrInvalidParam;
    MutexLock lock(self->system->mutex);
    *value = self->effect->GetParameter(index);
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::GetNumParameters(int* count)
{
    if (count == nullptr)
        return kAudioErrInvalidParam;
    // A callback unit has no effect and reports 0 parameters, which is still a success.
    AudioKitDSPImpl* self = DSPImplOf(this);
    *count = self->effect != nullptr ? self->effect->ParameterCount() : 0;
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::GetType(int* type)
{
    if (type == nullptr)
        return kAudioErrInvalidParam;
    *type = DSPImplOf(this)->type;
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::SetUserData(void* userData)
{
    DSPImplOf(this)->userData = userData;
    return kAudioOK;
}

AudioResult AudioKitDSPImpl::GetUserData(void** userData)
{
    if (userData == nullptr)
        return kAudioErrInvalidParam;
    *userData = DSPImplOf(this)->userData;
    return kAudioOK;
}

// Runs one unit over a block of interleaved samples with as many channels out as in. 512 frames of
// 2 channels are 1024 floats. On the callback path the two buffers must not overlap, since they
// are copied with memcpy; a unit with neither effect nor callback passes its input on unchanged.
void AudioKitDSPImpl::Process(const float* in, float* out, unsigned frames, int channelCount, int rate)
{
    std::size_t samples = std::size_t(frames) * channelCount;
    if (effect != nullptr)
    {
        effect->Process(in, out, frames, channelCount, rate);
        return;
    }
    // A read callback that leaves the output alone passes the input through.
    std::memcpy(out, in, samples * sizeof(float));
    if (read != nullptr)
        read(&state, const_cast<float*>(in), out, frames, channelCount, channelCount);
}

// ---- channel groups ----

static AudioKitGroupImpl* GroupImplOf(AudioKitChannelGroup* group) { return static_cast<AudioKitGroupImpl*>(group); }

AudioResult AudioKitGroupImpl::Release()
{
    AudioKitGroupImpl* self = GroupImplOf(this);
    AudioKitSystemImpl* system = self->system;
    MutexLock lock(system->mutex);
    // The master is the fallback for groups, voices and released parents, so it lives until the
    // system closes.
    if (self == system->master)
        return kAudioErrInvalidHandle;
    system->ReleaseGroupLocked(self);
    return kAudioOK;
}

// Only NaN and infinity are refused; negative values and values above 1 are stored as given. The
// group is then listed so that the mixer brings its gain to the new value.
AudioResult AudioKitGroupImpl::SetVolume(float volume)
{
    if (!std::isfinite(volume))
        return kAudioErrInvalidFloat;
    AudioKitGroupImpl* self = GroupImplOf(this);
    MutexLock lock(self->system->mutex);
    self->volume = volume;
    self->system->SettleGainOf(self);
    return kAudioOK;
}

AudioResult AudioKitGroupImpl::GetVolume(float* volume) { return GetCheckedField(GroupImplOf(this), &AudioKitGroupImpl::volume, volume); }
// SetLockedField is not enough here: muting changes the gain, so the group also has to be listed
// for settling, as in SetVolume.
AudioResult AudioKitGroupImpl::SetMute(bool mute)
{
    AudioKitGroupImpl* self = GroupImplOf(this);
    MutexLock lock(self->system->mutex);
    self->mute = mute;
    self->system->SettleGainOf(self);
    return kAudioOK;
}

AudioResult AudioKitGroupImpl::GetMute(bool* mute) { return GetCheckedField(GroupImplOf(this), &AudioKitGroupImpl::mute, mute); }
AudioResult AudioKitGroupImpl::SetPaused(bool paused) { return SetLockedField(GroupImplOf(this), &AudioKitGroupImpl::paused, paused); }
AudioResult AudioKitGroupImpl::GetPaused(bool* paused) { return GetCheckedField(GroupImplOf(this), &AudioKitGroupImpl::paused, paused); }

AudioResult AudioKitGroupImpl::AddGroup(AudioKitChannelGroup* child)
{
    AudioKitGroupImpl* self = GroupImplOf(this);
    // A null child stays null through the cast, so it can be tested here together with the two
    // groups that may not be added.
    AudioKitGroupImpl* c = GroupImplOf(child);
    if (c == nullptr || c == self || c == self->system->master)
        return kAudioErrInvalidParam;
    MutexLock lock(self->system->mutex);
    // Already there: it keeps its place among its siblings (sources route their groups again at
    // every start; moving the group to the end would search the siblings each time).
    if (c->parent == self)
        return kAudioOK;
    // Walks from this group up to the root. With master over A over B, adding A to B meets A on
    // the way up and is refused; otherwise A and B would hang below each other and walks up the
    // tree would never end.
    for (AudioKitGroupImpl* up = self; up != nullptr; up = up->parent)
        if (up == c)
            return kAudioErrDSPConnection; // would make a cycle
    // Must come before the attach, which overwrites the parent and index this needs to find the
    // old entry.
    DetachChildGroup(c);
    AttachChildGroup(self, c);
    return kAudioOK;
}

// The master has no parent, so asking it gives null together with success.
AudioResult AudioKitGroupImpl::GetParentGroup(AudioKitChannelGroup** parent)
{
    if (parent == nullptr)
        return kAudioErrInvalidParam;
    *parent = GroupImplOf(this)->parent;
    return kAudioOK;
}

// Appends the unit to the end of this group's chain. It leaves its old place first, so adding a
// unit again moves it to the end, and adding one that is generating a voice ends that voice.
AudioResult AudioKitGroupImpl::AddDSP(AudioKitDSP* dsp)
{
    if (dsp == nullptr)
        return kAudioErrInvalidParam;
    AudioKitGroupImpl* self = GroupImplOf(this);
    AudioKitDSPImpl* unit = DSPImplOf(dsp);
    MutexLock lock(self->system->mutex);
    self->system->DetachDSP(unit);
    unit->ownerGroup = self;
    self->dsps.push_back(unit);
    return kAudioOK;
}

AudioResult AudioKitGroupImpl::GetName(char* name, int length)
{
    if (name == nullptr || length <= 0)
        return kAudioErrInvalidParam;
    std::strncpy(name, GroupImplOf(this)->name, std::size_t(length) - 1);
    // strncpy writes no terminator when it cuts the name, so one is set here. With length 5,
    // "ChannelGroup" comes back as "Chan"; with length 1 the result is an empty string.
    name[length - 1] = 0;
    return kAudioOK;
}

AudioResult AudioKitGroupImpl::GetNumChannels(int* count)
{
    if (count == nullptr)
        return kAudioErrInvalidParam;
    AudioKitGroupImpl* self = GroupImplOf(this);
    MutexLock lock(self->system->mutex);
    int n = 0;
    // Counts voices routed directly to this group, paused ones included; voices in its child
    // groups are not added.
    for (const AudioChannelState& channel : self->system->channels)
        n += channel.active && channel.group == self ? 1 : 0;
    *count = n;
    return kAudioOK;
}

AudioResult AudioKitGroupImpl::GetWaveData(float* values, int count, int channelOffset)
{
    AudioKitGroupImpl* self = GroupImplOf(this);
    if (values == nullptr || count <= 0 || count > int(AudioSignalHistory::kFrames) || channelOffset < 0)
        return kAudioErrInvalidParam;
    MutexLock lock(self->system->mutex);
    if (channelOffset >= self->system->OutputChannels())
        return kAudioErrInvalidParam;
    // The first call on a group creates its history, so it cannot contain output from before that
    // call.
    self->system->HistoryOf(self).Read(values, count, channelOffset);
    return kAudioOK;
}

// Shares the group's history with GetWaveData. The count and the window are not checked here but
// passed on, and the result of ComputeSpectrum is returned to the caller.
AudioResult AudioKitGroupImpl::GetSpectrum(float* values, int count, int channelOffset, int window)
{
    AudioKitGroupImpl* self = GroupImplOf(this);
    if (values == nullptr || channelOffset < 0)
        return kAudioErrInvalidParam;
    MutexLock lock(self->system->mutex);
    if (channelOffset >= self->system->OutputChannels())
        return kAudioErrInvalidParam;
    return ComputeSpectrum(self->system->HistoryOf(self), values, count, channelOffset, window);
}

// ---- reverbs ----

static AudioKitReverbImpl* ReverbImplOf(AudioKitReverb* reverb) { return static_cast<AudioKitReverbImpl*>(reverb); }

AudioResult AudioKitReverbImpl::Release()
{
    AudioKitReverbImpl* self = ReverbImplOf(this);
    AudioKitSystemImpl* system = self->system;
    MutexLock lock(system->mutex);
    // The reverb leaves the list under the mutex before it is deleted, so later walks of the list
    // do not meet it.
    system->reverbs.erase(std::remove(system->reverbs.begin(), system->reverbs.end(), self), system->reverbs.end());
    MORVO_DELETE(self, kMemAudioKit);
    return kAudioOK;
}

// The negated comparisons refuse NaN as well as bad ranges. Distances 5 and 5 are accepted, 5 and
// 4 are not. A null position keeps the old one while the distances still change.
AudioResult AudioKitReverbImpl::Set3DAttributes(const AudioVector* position, float minDistance, float maxDistance)
{
    if (!(minDistance >= 0.0f) || !(maxDistance >= minDistance))
        return kAudioErrInvalidParam;
    AudioKitReverbImpl* self = ReverbImplOf(this);
    MutexLock lock(self->system->mutex);
    if (position != nullptr)
        self->position = *position;
    self->minDistance = minDistance;
    self->maxDistance = maxDistance;
    return kAudioOK;
}

AudioResult AudioKitReverbImpl::Get3DAttributes(AudioVector* position, float* minDistance, float* maxDistance)
{
    AudioKitReverbImpl* self = ReverbImplOf(this);
    if (position != nullptr)
        *position = self->position;
    if (minDistance != nullptr)
        *minDistance = self->minDistance;
    if (maxDistance != nullptr)
        *maxDistance = self->maxDistance;
    return kAudioOK;
}

// Replaces the whole record at once, so a caller that wants to change one value should start from
// GetProperties. Only instance 0 is accepted; the other values are stored without a range check.
AudioResult AudioKitReverbImpl::SetProperties(const AudioReverbProperties* properties)
{
    if (properties == nullptr)
        return kAudioErrInvalidParam;
    if (properties->Instance != 0)
        return kAudioErrReverbInstance;
    AudioKitReverbImpl* self = ReverbImplOf(this);
    MutexLock lock(self->system->mutex);
    self->properties = *properties;
    return kAudioOK;
}

AudioResult AudioKitReverbImpl::GetProperties(AudioReverbProperties* properties)
{
    if (properties == nullptr)
        return kAudioErrInvalidParam;
    *properties = ReverbImplOf(this)->properties;
    return kAudioOK;
}

AudioResult AudioKitReverbImpl::SetActive(bool active) { return SetLockedField(ReverbImplOf(this), &AudioKitReverbImpl::active, active); }

AudioResult AudioKitReverbImpl::GetActive(bool* active) { return GetCheckedField(ReverbImplOf(this), &AudioKitReverbImpl::active, active); }
