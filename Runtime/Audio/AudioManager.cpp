/*
 * Keeps one kit system alive across opens, closes and reloads, and routes every frame through it.
 * Sources played since the last frame wait in the scheduled list; Update gives them their start
 * tick and pause state, sorts them into the playing or paused list, then walks listeners, playing
 * sources and reverb zones before the kit's own update. Each source carries its own places in
 * these lists, and a place counts only when the list entry there points back to it. DSP time is
 * rebuilt from the kit's clock, the ticks spent paused and the seconds of earlier kit runs, so
 * pausing, closing and scheduling all have to keep those three in step.
 */
#include "Runtime/Audio/AudioManager.h"

#include "Runtime/Audio/AudioSource.h"

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
AudioKitSystem* CreateMixerSystem()
{
    AudioKitSystem* system = nullptr;
    return AudioKitSystem::Create(&system) == kAudioOK ? system : nullptr;
}

AudioKitSystemFactory g_SystemFactory = &CreateMixerSystem;

// The vector is built on the first call, so hooks can be registered from the static initialisers
// of other source files, whatever order those run in.
std::vector<AudioSystemReloadHooks>& ReloadHooks()
{
    static std::vector<AudioSystemReloadHooks> hooks;
    return hooks;
}

// Any of these bits means the pointer given to CreateSound is not a UTF-8 path, so it goes to the
// kit unconverted.
constexpr std::uint32_t kCreateSoundNameModes =
    kAudioModeOpenUser | kAudioModeOpenMemory | kAudioModeUnicode | kAudioModeOpenMemoryPoint;
constexpr int kKitChannels = 100;
// Script times beyond this many seconds (some 31 years) are taken as this far.
constexpr double kLatestDSPSeconds = 1e9;
constexpr unsigned kStreamBufferBytes = 64000;

const char kInitializeFailed[] = "Audio kit failed to initialize ... ";
} // namespace

// The factory is asked only while a manager has no system. One that already holds a system keeps
// it through closes and reloads, so a factory set later has no effect on it.
void SetAudioKitSystemFactory(AudioKitSystemFactory factory)
{
    g_SystemFactory = factory != nullptr ? factory : &CreateMixerSystem;
}

void AddAudioSystemReloadHooks(const AudioSystemReloadHooks& hooks)
{
    ReloadHooks().push_back(hooks);
}

// Hooks are matched by their pair of function pointers, so a pair that was added twice is taken
// out completely by one call.
void RemoveAudioSystemReloadHooks(const AudioSystemReloadHooks& hooks)
{
    std::vector<AudioSystemReloadHooks>& all = ReloadHooks();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const AudioSystemReloadHooks& entry) {
                                 return entry.releaseKitObjects == hooks.releaseKitObjects &&
                                        entry.recreateKitObjects == hooks.recreateKitObjects;
                             }),
              all.end());
}

AudioManager::AudioManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
}

// Closing comes first: the reload hooks and the channel groups let go of their kit objects while
// the system still exists. Only then is the system itself released.
AudioManager::~AudioManager()
{
    CloseAudioSystem();
    if (m_System != nullptr)
        m_System->Release();
    m_System = nullptr;
    m_LastErrorText = EngineString();
    m_Listeners.clear();
}

AudioManager* AudioManager::Get()
{
    return static_cast<AudioManager*>(GetManagerFromContext(kAudioManagerSlot));
}

void AudioManager::RecordError(AudioResult result)
{
    m_LastErrorText = AudioKitErrorString(result);
    m_LastErrorCode = result;
}

// The error is recorded before it is logged because the log line is built from the recorded text.
// A later success does not clear it, so the last error getters keep answering with the most recent
// failure.
bool AudioManager::CheckResult(AudioResult result, const char* prefix)
{
    if (result == kAudioOK)
        return true;
    RecordError(result);
    ErrorString(EngineString(prefix) + m_LastErrorText);
    return false;
}

// Bad values go back to the default of 1 instead of being clamped: a volume of -0.5 becomes 1, not
// 0. Zero is valid and stays, and there is no upper limit.
void AudioManager::CheckConsistency()
{
    // Stored values reach the kit and the mixer's gains: keep them finite.
    if (!std::isfinite(m_Volume) || m_Volume < 0.0f)
        m_Volume = 1.0f;
    if (!std::isfinite(m_RolloffScale) || m_RolloffScale < 0.0f)
        m_RolloffScale = 1.0f;
    if (!std::isfinite(m_DopplerFactor) || m_DopplerFactor < 0.0f)
        m_DopplerFactor = 1.0f;
}

bool AudioManager::InitOutput()
{
    int drivers = 0;
    if (!CheckResult(m_System->GetNumDrivers(&drivers), "Audio kit failed to get number of drivers ... "))
        return false;
    // With no sound device the kit is switched to its silent output, so initialisation can still
    // go through and the rest of the manager works as usual.
    if (drivers == 0 &&
        !CheckResult(m_System->SetOutput(kAudioOutputNoSound), "Audio kit failed to initialize nosound device ... "))
        return false;

    int driver = 0;
    const char kCapsFailed[] = "Audio kit failed to get driver capabilities ... ";
    if (!CheckResult(m_System->GetDriver(&driver), kCapsFailed))
        return false;
    int panelMode = kAudioSpeakerModeStereo;
    if (!CheckResult(m_System->GetDriverCaps(driver, &m_DriverCaps, nullptr, nullptr, &panelMode), kCapsFailed))
        return false;
    m_DriverSpeakerMode = panelMode;

    int speakerMode = m_DefaultSpeakerMode;
    // The requested mode is lowered to the driver's when the driver's number is smaller. The
    // matrix mode is exempt and is requested as it stands, whatever the driver reports.
    if (panelMode < speakerMode && speakerMode != kAudioSpeakerModeMatrix5Point1)
        speakerMode = panelMode;
    if (m_System->SetSpeakerMode(speakerMode) != kAudioOK)
    {
        ErrorString("Audio kit could not set speaker mode to the one specified in the project settings. Falling "
                    "back to stereo.");
        if (!CheckResult(m_System->SetSpeakerMode(kAudioSpeakerModeStereo), "Audio kit failed to set speaker mode ... "))
            return false;
    }

    const std::uint32_t flags = ReadAudioCommandLine().profiler ? kAudioInitEnableProfile : kAudioInitNormal;
    return CheckResult(m_System->Init(kKitChannels, flags, nullptr), kInitializeFailed);
}

// Also used to open the kit again after CloseAudioSystem: the system object survives a close, so
// the factory runs only the first time. Each step returns at its first failure, with the error
// already recorded and logged by CheckResult.
bool AudioManager::InitializeAudioSystem()
{
    AudioKitSetDebugLevel(ReadAudioCommandLine().debugLevel);
    if (m_System == nullptr)
    {
        // The kit allocates under its own memory labels, so there are no allocation functions to hand over.
        m_System = g_SystemFactory();
        if (m_System == nullptr)
            return CheckResult(kAudioErrInitialization, kInitializeFailed);
    }
    if (!InitOutput())
        return false;
    {
        // From here HasInitializedSystem answers true, even when a later step fails and this
        // method returns false. The groups can then still be null, which is why
        // ApplyListenerVolume tests them.
        MutexLock lock(m_DSPTimeMutex);
        m_Initialized = true;
    }
    if (!CheckResult(m_System->SetStreamBufferSize(kStreamBufferBytes, kAudioTimeUnitRawBytes), kInitializeFailed))
        return false;
    if (!CheckResult(m_System->SetCallback(&AudioManager::OnDeviceListChanged),
                     "Audio kit failed to setup system callbacks ... "))
        return false;
    // Sources install their rolloff function here; until then the kit's own rolloff applies.
    if (!CheckResult(m_System->Set3DRolloffCallback(&SourceRolloffCallback), "Audio kit failed to setup channel callbacks ... "))
        return false;

    const char kGroupsFailed[] = "Audio kit failed to setup channel groups ... ";
    // The chain stops at the first failure, and all groups are created before any is attached.
    // Each UseVol group hangs below its IgnoreVol group, and the listener volume is set on the
    // UseVol groups alone, so sounds played directly in an IgnoreVol group are not scaled by it.
    if (!CheckResult(m_System->GetMasterChannelGroup(&m_Master), kGroupsFailed) ||
        !CheckResult(m_System->CreateChannelGroup("FX_IgnoreVol", &m_FXIgnoreVolume), kGroupsFailed) ||
        !CheckResult(m_System->CreateChannelGroup("FX_UseVol", &m_FXUseVolume), kGroupsFailed) ||
        !CheckResult(m_System->CreateChannelGroup("NoFX_IgnoreVol", &m_NoFXIgnoreVolume), kGroupsFailed) ||
        !CheckResult(m_System->CreateChannelGroup("NoFX_UseVol", &m_NoFXUseVolume), kGroupsFailed) ||
        !CheckResult(m_Master->AddGroup(m_FXIgnoreVolume), kGroupsFailed) ||
        !CheckResult(m_FXIgnoreVolume->AddGroup(m_FXUseVolume), kGroupsFailed) ||
        !CheckResult(m_Master->AddGroup(m_NoFXIgnoreVolume), kGroupsFailed) ||
        !CheckResult(m_NoFXIgnoreVolume->AddGroup(m_NoFXUseVolume), kGroupsFailed))
        return false;

    // This keeps the mode that was asked for, not the one the driver ended up with. If 5.1 was
    // asked for and stereo was set, later comparisons with the setting still find them equal and
    // do not reload the kit again and again.
    m_InitializedSpeakerMode = m_DefaultSpeakerMode;
    return true;
}

// Pointers are cleared as they are released, so a second call does nothing. The master group was
// fetched from the system, not created here, so it is only forgotten.
void AudioManager::ReleaseGroups()
{
    for (AudioKitChannelGroup** group : {&m_FXIgnoreVolume, &m_NoFXIgnoreVolume, &m_FXUseVolume, &m_NoFXUseVolume})
    {
        if (*group != nullptr)
            (*group)->Release();
        *group = nullptr;
    }
    m_Master = nullptr;
}

void AudioManager::CloseAudioSystem()
{
    if (m_System == nullptr)
        return;
    {
        // The DSP time goes on from where this run leaves it (the next run's clock starts at 0),
        // and stands still until then.
        MutexLock lock(m_DSPTimeMutex);
        // The time has to be taken before the lines below clear what it is computed from. With 10
        // seconds from earlier runs and an unpaused clock of 96000 at 48000 Hz, 12 seconds are
        // carried over. Once the flag is down, DSPTimeLocked returns just this value, so closing
        // twice adds nothing.
        m_EarlierRunsSeconds = DSPTimeLocked();
        m_PausedTicks = 0;
        m_ClockAtPause = 0;
        m_Initialized = false;
    }
    // The loop runs over a copy, so a hook may add or remove hooks without disturbing it. Hooks
    // run before the groups are released and the kit closes, while their kit objects are still
    // valid.
    const std::vector<AudioSystemReloadHooks> hooks = ReloadHooks();
    for (const AudioSystemReloadHooks& entry : hooks)
    {
        if (entry.releaseKitObjects != nullptr)
            entry.releaseKitObjects();
    }
    ReleaseGroups();
    m_System->Close();
}

// The recreate hooks run only after a complete initialisation, when the system and its groups are
// there to build on. After a failure the objects released by the close stay released.
void AudioManager::ReloadAudioSystem()
{
    CloseAudioSystem();
    if (!InitializeAudioSystem())
        return;
    ApplyListenerVolume();
    const std::vector<AudioSystemReloadHooks> hooks = ReloadHooks();
    for (const AudioSystemReloadHooks& entry : hooks)
    {
        if (entry.recreateKitObjects != nullptr)
            entry.recreateKitObjects();
    }
}

void AudioManager::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    if (!HasInitializedSystem())
    {
        InitializeAudioSystem();
        // The lock lasts to the end of this block and must not reach further: ReloadAudioSystem
        // below takes the same mutex.
        MutexLock lock(m_DSPTimeMutex);
        m_IsPaused = false;
        if (!HasInitializedSystem())
            return;
    }
    if (m_InitializedSpeakerMode != m_DefaultSpeakerMode)
    {
        ReloadAudioSystem();
        if (!HasInitializedSystem())
            return;
    }
    // Loading the settings puts the listener volume back to the project's value, replacing
    // whatever SetListenerVolume had set before.
    m_ListenerVolume = m_Volume;
    ApplyListenerVolume();
    m_System->Set3DSettings(m_DopplerFactor, 1.0f, m_RolloffScale);
}

void AudioManager::ApplyListenerVolume()
{
    if (m_FXUseVolume != nullptr)
        m_FXUseVolume->SetVolume(m_ListenerVolume);
    if (m_NoFXUseVolume != nullptr)
        m_NoFXUseVolume->SetVolume(m_ListenerVolume);
}

void AudioManager::SetListenerVolume(float volume)
{
    // The kit refuses a non-finite volume; the stored one follows what the kit holds.
    if (!std::isfinite(volume))
        return;
    m_ListenerVolume = volume;
    ApplyListenerVolume();
}

// The mode is stored first because InitOutput reads it from the member during the reload. Without
// a system it is only remembered and takes effect at the next initialisation.
void AudioManager::SetSpeakerMode(int speakerMode)
{
    m_DefaultSpeakerMode = speakerMode;
    if (m_System != nullptr && speakerMode != m_InitializedSpeakerMode)
        ReloadAudioSystem();
}

// The format is changed between closing the kit and opening it again. A refused rate is logged and
// the kit is opened all the same. ReloadAudioSystem closes once more, so the release hooks run
// twice here and must cope with having nothing left to release.
void AudioManager::SetOutputSampleRate(int rate)
{
    if (m_System == nullptr)
        return;
    CloseAudioSystem();
    if (m_System->SetSoftwareFormat(rate, kAudioFormatPCM16, 0, 8, kAudioResamplerLinear) != kAudioOK)
        ErrorString(FormatString("%dHz is an invalid output samplerate for this platform", rate));
    ReloadAudioSystem();
}

int AudioManager::GetOutputSampleRate() const
{
    int rate = 0;
    if (m_System != nullptr)
        m_System->GetSoftwareFormat(&rate, nullptr, nullptr, nullptr, nullptr, nullptr);
    return rate;
}

std::uint64_t AudioManager::ReadDSPClock() const
{
    std::uint64_t clock = 0;
    if (HasInitializedSystem())
        m_System->GetDSPClock(&clock);
    return clock;
}

double AudioManager::GetDSPTime() const
{
    MutexLock lock(m_DSPTimeMutex);
    return DSPTimeLocked();
}

// The caller holds m_DSPTimeMutex. Example at 48000 Hz with no earlier runs: paused at clock 96000
// the time stays at 2 seconds; resumed at 144000 there are 48000 paused ticks, so at clock 192000
// the time is (192000 - 48000) / 48000 = 3 seconds.
double AudioManager::DSPTimeLocked() const
{
    if (!HasInitializedSystem())
        return m_EarlierRunsSeconds;
    const int rate = GetOutputSampleRate();
    if (rate <= 0)
        return m_EarlierRunsSeconds;
    const std::uint64_t clock = m_IsPaused ? m_ClockAtPause : ReadDSPClock();
    // The paused ticks never exceed the clock of the same run; guard the subtraction all the same.
    const std::uint64_t played = clock >= m_PausedTicks ? clock - m_PausedTicks : 0;
    return m_EarlierRunsSeconds + double(played) / double(rate);
}

std::uint64_t AudioManager::DSPTimeToTicks(double seconds) const
{
    const int rate = GetOutputSampleRate();
    const double inThisRun = seconds - m_EarlierRunsSeconds;
    if (rate <= 0 || !(inThisRun > 0.0))
        return m_PausedTicks;
    // Truncated to whole ticks; the tolerance keeps the subtraction of earlier runs' time from
    // costing a tick to rounding (0.3 - 0.2 is a hair below 0.1). Absurd and infinite times are
    // held in range instead of overflowing the tick arithmetic.
    return std::uint64_t(std::min(inThisRun, kLatestDSPSeconds) * double(rate) + 1e-6) + m_PausedTicks;
}

// Pauses do not nest: a second SetPause(true) does nothing, and a single SetPause(false) ends the
// pause. The state changes before the sources are walked, so anything called during the walk
// already sees the new one. The lock is released by then, because the walks call into sources and,
// through Play, into scripts.
void AudioManager::SetPause(bool pause)
{
    if (pause == m_IsPaused)
        return;
    std::uint64_t pausedFor = 0;
    {
        MutexLock lock(m_DSPTimeMutex);
        m_IsPaused = pause;
        const std::uint64_t clock = ReadDSPClock();
        if (pause)
            m_ClockAtPause = clock;
        else
        {
            // After a reload during a pause m_ClockAtPause is 0, the start of the new run's clock.
            // All ticks of the new run up to this point then count as paused, and the time goes on
            // from where the old run stopped.
            pausedFor = clock >= m_ClockAtPause ? clock - m_ClockAtPause : 0;
            m_PausedTicks += pausedFor;
        }
    }
    if (pause)
        PauseSources();
    else
        ResumeSources(pausedFor);
}

// Only sources whose own sound is playing move to the paused list. A source with nothing but
// one-shots stays in the playing list with those paused, and sources that ignore the listener
// pause are left alone entirely.
void AudioManager::PauseSources()
{
    // Pausing calls no script: the walk over a copy only guards the moves between the lists.
    for (AudioSource* source : m_PlayingSources.Listed())
    {
        if (source->GetIgnoreListenerPause())
            continue;
        if (source->IsPlaying())
        {
            source->PauseForListener();
            AddSource(*source, true);
        }
        source->SetOneShotsPaused(true);
    }
}

// Null when the source was destroyed or has left the paused list since its ID was noted. The class
// is checked before the cast because the ID might now belong to another kind of object.
AudioSource* AudioManager::FindPausedSource(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    if (object == nullptr || !object->IsDerivedFromClass(ClassID::AudioSource))
        return nullptr;
    auto* source = static_cast<AudioSource*>(object);
    return IsListed(*source, AudioSourceListing::kPaused) ? source : nullptr;
}

void AudioManager::ResumeSources(std::uint64_t pausedFor)
{
    // Play may restart a voice the kit took meanwhile, and a script clip's position callback then
    // runs and may destroy any source: the walk goes by instance ID and looks each source up again.
    std::vector<std::int32_t> paused;
    for (AudioSource* source : m_PausedSources.Listed())
        paused.push_back(source->GetInstanceID());
    for (const std::int32_t instanceID : paused)
    {
        AudioSource* source = FindPausedSource(instanceID);
        if (source == nullptr)
            continue;
        // Nothing of its own to resume: a source with nothing but one-shots, or one whose script
        // paused its sound (it waits for the script's Play). One-shots go on with the playing list.
        if (source->GetChannel().IsNull() || source->IsPausedByItsScript())
        {
            // A source paused by its script moves to the playing list only if it has one-shots to
            // go on with. Without any it stays in the paused list.
            if (source->GetChannel().IsNull() || source->GetOneShotCount() > 0)
                AddSource(*source, false);
            continue;
        }
        // Play resumes a paused channel and moves the source back to the playing list.
        source->Play(0.0);
        // Play may have destroyed the source, so the pointer is compared with a fresh lookup
        // before it is used again.
        if (FindObjectByInstanceID(instanceID) != source)
            continue;
        // A start or end on the DSP clock moves later by the paused time, so it happens at the same
        // DSP time on the script's scale.
        const AudioKitChannel& channel = source->GetChannel();
        for (const AudioDelayType type : {kAudioDelayDSPClockStart, kAudioDelayDSPClockEnd})
        {
            const bool scheduled = type == kAudioDelayDSPClockStart ? source->HasScheduledStart() : source->HasScheduledEnd();
            std::uint64_t delay = 0;
            // A delay of 0 means no tick is set and stays 0. A start set for tick 200000 with
            // 48000 ticks paused moves to 248000.
            if (scheduled && channel.GetDelay(type, &delay) == kAudioOK && delay != 0)
                channel.SetDelay(type, delay + pausedFor);
        }
    }
    // A script that paused the listener again during the walk keeps every one-shot paused.
    if (m_IsPaused)
        return;
    for (AudioSource* source : m_PlayingSources.Listed())
        source->SetOneShotsPaused(false);
}

std::vector<AudioSource*> AudioManager::SourceList::Listed() const
{
    std::vector<AudioSource*> listed;
    listed.reserve(places.size() - gaps);
    for (AudioSource* source : places)
    {
        if (source != nullptr)
            listed.push_back(source);
    }
    return listed;
}

AudioManager::SourceList& AudioManager::ListFor(AudioSourceListing::List list)
{
    return list == AudioSourceListing::kPaused ? m_PausedSources : m_PlayingSources;
}

// The index alone proves nothing: it stays behind when a source leaves a list and can be stale, so
// it is checked against the list's size and then against the pointer stored there.
bool AudioManager::IsListed(AudioSource& source, AudioSourceListing::List list)
{
    // The record may be from another manager, or from before this one cleared its lists: the
    // place itself says whether it holds the source.
    const AudioSourceListing& listing = source.GetManagerListing();
    if (listing.list != list || list == AudioSourceListing::kNotListed)
        return false;
    const std::vector<AudioSource*>& places = ListFor(list).places;
    return listing.index < places.size() && places[listing.index] == &source;
}

// The source must be in neither list when this is called, since its old place would be forgotten
// but still point to it. AddSource unlists it first.
void AudioManager::List(AudioSource& source, AudioSourceListing::List list)
{
    SourceList& to = ListFor(list);
    AudioSourceListing& listing = source.GetManagerListing();
    listing.list = list;
    listing.index = to.places.size();
    to.places.push_back(&source);
}

void AudioManager::Unlist(AudioSource& source)
{
    AudioSourceListing& listing = source.GetManagerListing();
    const AudioSourceListing::List list = listing.list;
    if (!IsListed(source, list))
        return;
    SourceList& from = ListFor(list);
    // The place is emptied, not erased, so the indices held by the other sources stay right. The
    // source's own index is left as it is: AddSource needs it to find this place if the source
    // returns during the same walk.
    from.places[listing.index] = nullptr;
    ++from.gaps;
    listing.list = AudioSourceListing::kNotListed;
    if (list == AudioSourceListing::kPlaying && m_PlayingSourceWalks > 0)
        listing.leftDuringWalk = m_PlayingSourceWalkSerial;
    CloseGaps(list);
}

void AudioManager::CloseGaps(AudioSourceListing::List list)
{
    // Gaps must be more than half of the places: with 4 places, 2 gaps stay and a third closes
    // them, leaving one place. A playing list that is being walked is left alone, and
    // UpdatePlayingSources closes it afterwards.
    SourceList& sources = ListFor(list);
    // Closed once they are half the list, each close is paid for by the departures that made it.
    if (sources.gaps * 2 <= sources.places.size() || (list == AudioSourceListing::kPlaying && m_PlayingSourceWalks > 0))
        return;
    // Packing in place is possible because the write position never gets ahead of the read
    // position. Order is kept, and each source is told its new index, without which IsListed would
    // no longer find it.
    std::size_t kept = 0;
    for (AudioSource* source : sources.places)
    {
        if (source == nullptr)
            continue;
        source->GetManagerListing().index = kept;
        sources.places[kept++] = source;
    }
    sources.places.resize(kept);
    sources.gaps = 0;
}

void AudioManager::AddSource(AudioSource& source, bool paused)
{
    const AudioSourceListing::List list = paused ? AudioSourceListing::kPaused : AudioSourceListing::kPlaying;
    if (IsListed(source, list))
        return;
    AudioSourceListing& listing = source.GetManagerListing();
    // Back in the playing list during the walk that took it out: it takes its place again.
    const bool returns = !paused && m_PlayingSourceWalks > 0 && listing.list == AudioSourceListing::kNotListed &&
                         listing.leftDuringWalk == m_PlayingSourceWalkSerial &&
                         listing.index < m_PlayingSources.places.size() &&
                         m_PlayingSources.places[listing.index] == nullptr;
    listing.leftDuringWalk = 0;
    if (returns)
    {
        m_PlayingSources.places[listing.index] = &source;
        --m_PlayingSources.gaps;
        listing.list = AudioSourceListing::kPlaying;
        return;
    }
    Unlist(source);
    // Cleared again because Unlist may just have set it. Otherwise a source moved to the paused
    // list during a walk would keep a mark meant only for sources in no list.
    listing.leftDuringWalk = 0;
    List(source, list);
}

// The lists hold plain pointers, so a source has to be removed here before it is destroyed.
void AudioManager::RemoveSource(AudioSource& source)
{
    Unlist(source);
    Unschedule(source);
}

// A source that is not scheduled holds the largest possible index, which the bounds check turns
// away. A stale index is caught by comparing the entry's source.
void AudioManager::Unschedule(AudioSource& source)
{
    AudioSourceListing& listing = source.GetManagerListing();
    const std::size_t index = listing.scheduledIndex;
    listing.scheduledIndex = AudioSourceListing::kNotScheduled;
    if (index >= m_ScheduledSources.size() || m_ScheduledSources[index].source != &source)
        return;
    m_ScheduledSources[index].source = nullptr;
    ++m_ScheduledGaps;
}

// A source scheduled twice before the next update keeps its place and only takes the new time, so
// it is started once, with the last time given.
void AudioManager::ScheduleSource(AudioSource& source, double time)
{
    AudioSourceListing& listing = source.GetManagerListing();
    const std::size_t index = listing.scheduledIndex;
    if (index < m_ScheduledSources.size() && m_ScheduledSources[index].source == &source)
    {
        m_ScheduledSources[index].time = time;
        return;
    }
    // A frame that starts and stops sources over and over leaves gaps: they close once they are
    // half the list.
    if (m_ScheduledGaps * 2 > m_ScheduledSources.size())
    {
        std::size_t kept = 0;
        for (const ScheduledSource& entry : m_ScheduledSources)
        {
            if (entry.source == nullptr)
                continue;
            entry.source->GetManagerListing().scheduledIndex = kept;
            m_ScheduledSources[kept++] = entry;
        }
        m_ScheduledSources.resize(kept);
        m_ScheduledGaps = 0;
    }
    listing.scheduledIndex = m_ScheduledSources.size();
    m_ScheduledSources.push_back(ScheduledSource{&source, time});
}

void AudioManager::ProcessScheduledSources()
{
    if (m_ScheduledSources.empty())
        return;
    // Read once for the whole batch, so sources with the same relative delay start on the same
    // tick. At clock 96000 and 48000 Hz, every source with a time of -0.5 starts at 120000.
    const std::uint64_t clock = ReadDSPClock();
    // The list is emptied before any source is handled, so one scheduled from here on goes into
    // the fresh list and waits for the next call. The indices are reset in a loop of their own,
    // since they refer to the old list.
    const std::vector<ScheduledSource> scheduled = std::move(m_ScheduledSources);
    m_ScheduledSources.clear();
    m_ScheduledGaps = 0;
    for (const ScheduledSource& entry : scheduled)
    {
        if (entry.source != nullptr)
            entry.source->GetManagerListing().scheduledIndex = AudioSourceListing::kNotScheduled;
    }
    for (const ScheduledSource& entry : scheduled)
    {
        if (entry.source == nullptr)
            continue;
        AudioSource& source = *entry.source;
        const AudioKitChannel& channel = source.GetChannel();
        // A time that is no number starts now; times beyond the latest a start can be are held
        // there (instead of overflowing the tick arithmetic).
        if (entry.time != 0.0 && !std::isnan(entry.time) && !channel.IsNull())
        {
            const int rate = std::max(GetOutputSampleRate(), 0);
            const std::uint64_t start =
                entry.time > 0.0 ? DSPTimeToTicks(entry.time)
                                 : clock + std::uint64_t(std::min(-entry.time, kLatestDSPSeconds) * double(rate));
            // The start tick is set before the pause state below, so a channel released there
            // already knows when to begin.
            channel.SetDelay(kAudioDelayDSPClockStart, start);
            source.SetHasScheduledStart(true);
        }
        // Worked out anew here because PlaySound pauses every channel while the manager is paused,
        // including those of sources that ignore the listener pause. This is where those are let
        // go.
        const bool paused = source.GetScriptPaused() || (m_IsPaused && !source.GetIgnoreListenerPause());
        if (!channel.IsNull())
            channel.SetPaused(paused);
        AddSource(source, paused);
    }
}

namespace
{
// Calls update on every client of the list in list order. A client's update may remove another (a
// script destroying it): the walk is over a copy, and clients gone from the list are skipped. While
// the list keeps its order the client is at its place in the copy, found without a search.
template <typename Client, typename Call>
void UpdateInListOrder(const std::vector<Client*>& list, Call call)
{
    const std::vector<Client*> copy = list;
    for (std::size_t i = 0; i < copy.size(); ++i)
    {
        Client* client = copy[i];
        // A removed client is compared by address but never called. If A removes itself from A, B,
        // C, then B sits at place 0 while the copy has it at 1; the quick test fails and the
        // search finds it.
        if ((i < list.size() && list[i] == client) || std::find(list.begin(), list.end(), client) != list.end())
            call(*client);
    }
}
} // namespace

template <typename Call>
void AudioManager::UpdatePlayingSources(Call call)
{
    // The places stay put during the walk: the sources listed when it starts are called in order,
    // the ones that leave meanwhile are skipped, and the ones listed meanwhile wait for the next.
    ++m_PlayingSourceWalks;
    // Raised before the walk starts, so the first walk is number 1 and 0 is free to mean that a
    // source left during none.
    ++m_PlayingSourceWalkSerial;
    const std::size_t count = m_PlayingSources.places.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        // The place is read from the member on every step, since a source listed by a call can
        // make the vector grow and move its storage.
        if (AudioSource* source = m_PlayingSources.places[i])
            call(*source);
    }
    --m_PlayingSourceWalks;
    // This has to follow the decrement: while a walk is counted, CloseGaps leaves the playing list
    // as it is.
    CloseGaps(AudioSourceListing::kPlaying);
}

void AudioManager::Update()
{
    if (!HasInitializedSystem())
        return;
    // Scheduled sources come first, so one played since the last frame is in its list in time for
    // this frame's walk. The kit is updated last, after listeners, sources and zones have passed
    // on their changes. Without an initialised kit the scheduled sources simply stay queued.
    ProcessScheduledSources();
    UpdateInListOrder(m_Listeners, [](AudioManagerClient& listener) { listener.AudioUpdate(); });
    // Paused sources are not updated.
    UpdatePlayingSources([](AudioSource& source) { source.AudioUpdate(); });
    UpdateInListOrder(m_ReverbZones, [](AudioManagerClient& zone) { zone.AudioUpdate(); });
    m_System->Update();
}

void AudioManager::FixedUpdate()
{
    if (!HasInitializedSystem())
        return;
    UpdateInListOrder(m_Listeners, [](AudioManagerClient& listener) { listener.AudioFixedUpdate(); });
    UpdatePlayingSources([](AudioSource& source) { source.AudioFixedUpdate(); });
}

// Adding a listener again moves it to the end of the list, which makes it the active one. When it
// is removed, the one added before it takes over.
void AudioManager::AddListener(AudioManagerClient& listener)
{
    RemoveListener(listener);
    m_Listeners.push_back(&listener);
}

void AudioManager::AddReverbZone(AudioManagerClient& zone)
{
    RemoveReverbZone(zone);
    m_ReverbZones.push_back(&zone);
}

void AudioManager::RemoveReverbZone(AudioManagerClient& zone)
{
    m_ReverbZones.erase(std::remove(m_ReverbZones.begin(), m_ReverbZones.end(), &zone), m_ReverbZones.end());
}

void AudioManager::RemoveListener(AudioManagerClient& listener)
{
    m_Listeners.erase(std::remove(m_Listeners.begin(), m_Listeners.end(), &listener), m_Listeners.end());
}

AudioManagerClient* AudioManager::GetActiveListener() const
{
    return m_Listeners.empty() ? nullptr : m_Listeners.back();
}

// A null name or a missing kit gives null without recording an error; the other failures are
// recorded but not logged, so a caller that wants a message has to use the last error.
AudioKitSound* AudioManager::CreateSound(const void* nameOrData, const AudioCreateSoundExInfo* exinfo,
                                         std::uint32_t mode)
{
    if (!HasInitializedSystem() || nameOrData == nullptr)
        return nullptr;
    dynamic_array<UTF16Unit> wideName(kMemAudio);
    if ((mode & kCreateSoundNameModes) == 0)
    {
        if (!ConvertUTF8toUTF16String(EngineString(static_cast<const char*>(nameOrData)), wideName))
        {
            RecordError(kAudioErrFileNotFound);
            return nullptr;
        }
        wideName.push_back(0);
        // The pointer is taken after the terminator is added, since growing the array may move its
        // buffer. The array is declared outside this block because the kit call below still reads
        // from it.
        nameOrData = wideName.data();
        mode |= kAudioModeUnicode;
    }
    AudioKitSound* sound = nullptr;
    const AudioResult result = m_System->CreateSound(nameOrData, mode, exinfo, &sound);
    if (result != kAudioOK || sound == nullptr)
    {
        // A kit that reports success but hands back no sound is recorded as an internal error, so
        // a null result from here never leaves a success code behind.
        RecordError(result != kAudioOK ? result : kAudioErrInternal);
        return nullptr;
    }
    sound->SetMode(kAudioModeLoopOff);
    return sound;
}

// Unlike CreateSound this accepts a null name and leaves the mode bits exactly as given, so the
// caller has to set every flag the kit needs to read through callbacks.
AudioKitSound* AudioManager::CreateSoundFromCallbacks(const void* name, const AudioCreateSoundExInfo* exinfo,
                                                      std::uint32_t mode)
{
    if (!HasInitializedSystem())
        return nullptr;
    AudioKitSound* sound = nullptr;
    const AudioResult result = m_System->CreateSound(name, mode, exinfo, &sound);
    if (result != kAudioOK || sound == nullptr)
    {
        RecordError(result != kAudioOK ? result : kAudioErrInternal);
        return nullptr;
    }
    sound->SetMode(kAudioModeLoopOff);
    return sound;
}

AudioKitChannel AudioManager::PlaySound(AudioKitSound* sound, bool paused)
{
    AudioKitChannel channel;
    if (!HasInitializedSystem() || sound == nullptr)
        return channel;
    const AudioResult result = m_System->PlaySound(-1, sound, paused || m_IsPaused, &channel);
    if (result != kAudioOK)
    {
        RecordError(result);
        // A fresh null channel is returned in place of the local one, which the failed call may
        // have written to.
        return AudioKitChannel();
    }
    return channel;
}

void AudioManager::UpdateListenerAttributes(const AudioVector& position, const AudioVector& velocity,
                                            const AudioVector& up, const AudioVector& forward)
{
    if (HasInitializedSystem())
        m_System->Set3DListenerAttributes(0, &position, &velocity, &forward, &up);
}

int AudioManager::DetectVelocityUpdateMode(GameObject& gameObject)
{
    return gameObject.FindComponentInParents(ClassID::Rigidbody) != nullptr ? 1 : 2;
}

// Static, so it works on the system it is handed and touches no manager state. Output moves to
// driver 0, the first in the list; with no drivers left the current output stays as it is.
// Failures are logged and also returned to the kit.
AudioResult AudioManager::OnDeviceListChanged(AudioKitSystem* system, int type, void*, void*)
{
    if (type != kAudioSystemCallbackDeviceListChanged || system == nullptr)
        return kAudioOK;
    int drivers = 0;
    AudioResult result = system->GetNumDrivers(&drivers);
    if (result != kAudioOK)
        return result;
    if (drivers == 0)
        return kAudioOK;
    result = system->SetDriver(0);
    if (result != kAudioOK)
        ErrorString(FormatString(
            "Default audio device was changed, but the audio system failed to initialize it (%s). This may be "
            "because the audio device that Morvo was started on and the device switched to have different sampling "
            "rates or speaker configurations. To get sound back you can either adjust the sampling rate on the new "
            "device (on Windows using the control panel, on Mac via the Audio MIDI Setup application), switch back "
            "to the old device or restart Morvo.",
            AudioKitErrorString(result)));
    return result;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioManager)
