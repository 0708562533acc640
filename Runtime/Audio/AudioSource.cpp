/*
 * Plays sound for a game object through one main channel and a list of one-shot channels, keeping
 * every setting in a field and pushing it to the channels in use. A start passes PrepareToPlay,
 * which builds the groups, then gets a channel, wires the filters, applies the settings and
 * registers with the manager. Ending goes through Stop or ReleaseChannel, which unregister the
 * source once no channel is left. Channels point back to the source or to a one-shot record
 * through their user data, so a channel has to stop before either is freed.
 */
#include "Runtime/Audio/AudioSource.h"

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/ScriptFilters.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
// The cone never attenuates with these; the kit still gets them.
constexpr float kConeInsideAngle = 360.0f;
constexpr float kConeOutsideAngle = 360.0f;
constexpr float kConeOutsideVolume = 1.0f;

// The pointers are gathered before the first call, so the function may change a source's channels
// or groups, but it must not destroy a source that is still ahead in the list.
template <typename Function>
void ForEachSource(Function function)
{
    dynamic_array<Object*> sources(kMemAudio);
    Object::FindAllDerivedObjectPointers(ClassID::AudioSource, &sources, true);
    for (Object* source : sources)
        function(*static_cast<AudioSource*>(source));
}

void CleanupSources()
{
    ForEachSource([](AudioSource& source) { source.Cleanup(); });
}

// Mode 0 has none of the bits AwakeAfterLoad tests for the last position, so that stays as it was
// while the groups are rebuilt and the settings are pushed again.
void ReawakeSources()
{
    ForEachSource([](AudioSource& source) { source.AwakeAfterLoad(0); });
}

// One shared object, because InitializeClass and CleanupClass have to hand over the same hooks to
// add and later remove them.
const AudioSystemReloadHooks kSourceReloadHooks{&CleanupSources, &ReawakeSources};

// A filter added while the source already has its wet group is wired in at once. Without that
// group ApplyFilters returns, and the next start of a sound picks the filter up.
void SourceDidAddComponent(Object* receiver, int, MessageData&)
{
    static_cast<AudioSource*>(receiver)->ApplyFilters();
}

// It has no keys yet. The clamped ends hold the first and last key's value outside the key range,
// which OneKeyCurve builds on.
AnimationCurve ClampedCurve()
{
    AnimationCurve curve;
    curve.SetPreInfinityInternal(kCurveWrapClamp);
    curve.SetPostInfinityInternal(kCurveWrapClamp);
    return curve;
}

// With both ends clamped, a single key at 0 gives the same value at every distance. GetPanLevel
// and GetSpread read that key back.
AnimationCurve OneKeyCurve(float value)
{
    AnimationCurve curve = ClampedCurve();
    curve.AddKey(Keyframe(0.0f, value));
    return curve;
}

// NaN passes every clamp, and the kit refuses it while the source would keep and report it: a
// setting given NaN keeps its value, as pitch does.
bool RefusedNaN(float value, const char* setting, const char* setter)
{
    if (!std::isnan(value))
        return false;
    ErrorString(FormatString("Attempt to set %s to NaN value in AudioSource::%s ignored!", setting, setter));
    return true;
}

// The kit refuses a non-finite volume and keeps the voice at full volume: a one-shot's scale that
// is NaN (or makes NaN with a silent source) is silence, and infinite scales are held at the ends.
float OneShotVolume(float volume, float scale)
{
    // Volume 0.5 with scale 0.5 gives 0.25, and with scale 3 gives 1.5, held at 1. Volume 0 with
    // an infinite scale gives NaN and so 0, while 0.5 with an infinite scale ends at 1.
    const float scaled = volume * scale;
    return std::isnan(scaled) ? 0.0f : std::clamp(scaled, 0.0f, 1.0f);
}

// Folds two conditions into one null check: no manager, and a manager whose sound system is not
// up.
AudioManager* ManagerWithSystem()
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr && manager->HasInitializedSystem() ? manager : nullptr;
}
} // namespace

AudioSource* GetAudioSourceFromChannel(const AudioKitChannel& channel)
{
    void* userData = nullptr;
    if (channel.IsNull() || channel.GetUserData(&userData) != kAudioOK || userData == nullptr)
        return nullptr;
    // Bit 0 is free as a tag because sources and records are both aligned to more than one byte. A
    // record at 0x1000 is stored as 0x1001, and masking the bit off gives 0x1000 again.
    // PlayOneShot sets the tag; Play stores the plain source pointer.
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(userData);
    if ((bits & 1u) != 0)
        return reinterpret_cast<const AudioSource::OneShot*>(bits & ~std::uintptr_t(1))->source;
    return static_cast<AudioSource*>(userData);
}

AudioSource::AudioSource(MemoryLabel label, ObjectCreationMode mode)
    : AudioBehaviour(label, mode), m_RolloffCurve(ClampedCurve()), m_PanLevelCurve(OneKeyCurve(1.0f)),
      m_SpreadCurve(OneKeyCurve(0.0f))
{
    // Done in the body because the rolloff mutex and snapshot pointer are declared after the
    // curves and exist only once all members are constructed.
    PublishRolloff();
}

AudioSource::~AudioSource()
{
    // Every channel stops (under the kit's lock) before the records and the source go, so the
    // mixing thread never asks the rolloff of freed memory. The game object's other components
    // may be going too: the filters are left to their own destruction.
    if (!m_Channel.IsNull())
        m_Channel.Stop();
    // With the channel already cleared, ReleaseGeneratorDSP further down has no channel to stop
    // and just detaches the unit and its filter.
    m_Channel = AudioKitChannel();
    while (!m_OneShots.empty())
        FreeOneShot(m_OneShots.size() - 1);
    ReleaseGeneratorDSP();
    ReleaseGroups();
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveSource(*this);
}

void AudioSource::InitializeClass()
{
    // Covers components of any class added beside a source, since the handler is registered for
    // the Component base class.
    if (HasMessageHandler())
        RegisterMessageCallback(ClassID::AudioSource, kOnDidAddComponent, &SourceDidAddComponent, ClassID::Component);
    AddAudioSystemReloadHooks(kSourceReloadHooks);
}

void AudioSource::CleanupClass()
{
    RemoveAudioSystemReloadHooks(kSourceReloadHooks);
}

// ---- life ----

void AudioSource::AwakeAfterLoad(int awakeMode)
{
    // Expects the fields to be loaded already: ApplyAllSettings sends them through the setters, so
    // stored values out of range are corrected here as well as pushed.
    GameObject* gameObject = GetGameObject();
    const bool active = gameObject != nullptr && gameObject->IsActive();
    if (active)
        SetupGroups();
    ApplyAllSettings();
    // Modes 1, 4 and 8 restart the remembered position at the object's present one, so that a move
    // made before this awake does not count as movement.
    if (active && (awakeMode & (0x1 | 0x4 | 0x8)) != 0)
        m_LastPosition = WorldPosition();
    AudioBehaviour::AwakeAfterLoad(awakeMode);
}

void AudioSource::Deactivate(int deactivateMode)
{
    // Mode 1 leaves everything as it is, the groups and the base class's state included.
    if (deactivateMode == 1)
        return;
    AudioBehaviour::Deactivate(deactivateMode);
    ReleaseGroups();
}

void AudioSource::EnterActiveState()
{
    GameObject* gameObject = GetGameObject();
    // IsPlaying keeps a running sound from being restarted, because Play stops an unpaused main
    // channel first. A channel paused by Pause counts as not playing, so Play resumes it.
    if (m_PlayOnAwake && !IsPlaying() && gameObject != nullptr && gameObject->IsActive() && GetEnabled())
        Play(0.0);
}

void AudioSource::LeaveActiveState()
{
    Stop(true);
}

void AudioSource::ReleaseGroups()
{
    if (m_DryGroup != nullptr)
        LogKitError(m_DryGroup->Release());
    if (m_WetGroup != nullptr)
        LogKitError(m_WetGroup->Release());
    // Null pointers make RouteGroups create new groups at the next start; a stale pointer would be
    // taken for a group that still exists.
    m_DryGroup = nullptr;
    m_WetGroup = nullptr;
}

void AudioSource::Cleanup()
{
    // The order matters: channels stop first, then the units they run through are released, and
    // the groups that held both go last.
    Stop(true);
    ReleaseGeneratorDSP();
    if (GameObject* gameObject = GetGameObject())
    {
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Component* component = gameObject->GetComponentAtIndex(i);
            if (component == nullptr)
                continue;
            // Built-in filters are known by their class. Other components are looked up by
            // instance ID, which finds a filter just for those scripts that have one.
            if (component->IsDerivedFromClass(ClassID::AudioFilter))
                static_cast<AudioFilter*>(component)->ReleaseDSP();
            else if (ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(component->GetInstanceID()))
                filter->ReleaseDSP();
        }
    }
    ReleaseGroups();
}

Vector3f AudioSource::WorldPosition() const
{
    // Falls back to the origin when there is no game object or no transform, so callers need no
    // check of their own.
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    return transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// ---- routing ----

void AudioSource::SetupGroups()
{
    if (ManagerWithSystem() == nullptr)
        return;
    // Groups come first and the reverb send after them. RouteGroups leaves the send out, so a
    // change of the reverb flag has to come through here to reach running channels.
    RouteGroups();
    const AudioReverbChannelProperties reverb = ReverbSend();
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) { channel.SetReverbProperties(&reverb); });
}

AudioReverbChannelProperties AudioSource::ReverbSend() const
{
    return AudioReverbChannelProperties{0, m_BypassReverbZones ? -10000 : 0, 0, nullptr};
}

void AudioSource::RouteGroups()
{
    AudioManager* manager = ManagerWithSystem();
    if (manager == nullptr)
        return;
    // Creates just the groups that are missing, so repeated calls are cheap. One that fails is
    // logged and left null, and the routing below copes with whichever group exists.
    for (AudioKitChannelGroup** group : {&m_DryGroup, &m_WetGroup})
    {
        if (*group != nullptr)
            continue;
        const AudioResult result =
            manager->GetSystem()->CreateChannelGroup(group == &m_DryGroup ? "Dry Group" : "Wet Group", group);
        if (result != kAudioOK)
        {
            *group = nullptr;
            LogKitError(result);
        }
    }
    // Two flags choose among four parents: bypassing listener effects selects the NoFX pair, and
    // ignoring the listener volume selects the IgnoreVolume one of the pair.
    AudioKitChannelGroup* parent = m_BypassListenerEffects
                                       ? (m_IgnoreListenerVolume ? manager->GetNoFXIgnoreVolumeGroup()
                                                                 : manager->GetNoFXUseVolumeGroup())
                                       : (m_IgnoreListenerVolume ? manager->GetFXIgnoreVolumeGroup()
                                                                 : manager->GetFXUseVolumeGroup());
    if (parent != nullptr && m_DryGroup != nullptr)
    {
        // Normally sound runs from the dry group through the wet group, where the filters sit, to
        // the parent. With effects bypassed, or no wet group, the dry group hangs directly under
        // the parent and the filters are left out of the path.
        if (m_BypassEffects || m_WetGroup == nullptr)
            LogKitError(parent->AddGroup(m_DryGroup));
        else
        {
            LogKitError(m_WetGroup->AddGroup(m_DryGroup));
            LogKitError(parent->AddGroup(m_WetGroup));
        }
    }
    if (GameObject* gameObject = GetGameObject())
    {
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Component* component = gameObject->GetComponentAtIndex(i);
            if (component == nullptr || !component->IsDerivedFromClass(ClassID::AudioFilter))
                continue;
            // A filter that yields no DSP is skipped. Script filters are not switched here; the
            // bypass reaches them through the routing above.
            if (AudioKitDSP* dsp = static_cast<AudioFilter*>(component)->GetOrCreateDSP())
                LogKitError(dsp->SetActive(!m_BypassEffects));
        }
    }
}

std::vector<AudioKitDSP*> AudioSource::CollectFilterDSPs(bool create) const
{
    // The result follows component order, which Play relies on: without a clip, the first entry is
    // the candidate for the sound itself.
    std::vector<AudioKitDSP*> dsps;
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return dsps;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component* component = gameObject->GetComponentAtIndex(i);
        AudioKitDSP* dsp = nullptr;
        if (component == nullptr)
            continue;
        if (component->IsDerivedFromClass(ClassID::AudioFilter))
        {
            AudioFilter* filter = static_cast<AudioFilter*>(component);
            dsp = create ? filter->GetOrCreateDSP() : filter->GetDSP();
        }
        else if (component->IsDerivedFromClass(ClassID::MonoBehaviour))
        {
            // With create false nothing is made, so stopping a source does not build units merely
            // to disconnect them.
            if (create)
                dsp = Audio::GetScriptFilterDSPOf(*static_cast<Behaviour*>(component));
            else if (ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(component->GetInstanceID()))
                dsp = filter->GetDSPIfCreated();
        }
        if (dsp != nullptr)
            dsps.push_back(dsp);
    }
    return dsps;
}

void AudioSource::ApplyFilters()
{
    // Runs at each start and whenever a component is added, so it has to be repeatable.
    if (m_WetGroup == nullptr)
        return;
    for (AudioKitDSP* dsp : CollectFilterDSPs(true))
    {
        // The generator's unit is the sound, not an effect on it; disconnecting it here would cut
        // it off from its own channel.
        if (dsp == m_GeneratorDSP)
            continue;
        // Detaching first keeps a unit that is already on the wet group from being added a second
        // time, and re-adding them all keeps them in step with component order.
        LogKitError(dsp->Disconnect());
        LogKitError(m_WetGroup->AddDSP(dsp));
    }
}

void AudioSource::DisconnectFilters()
{
    // Callers release the generator before this, so what is left to detach are the units acting as
    // effects.
    for (AudioKitDSP* dsp : CollectFilterDSPs(false))
        LogKitError(dsp->Disconnect());
}

void AudioSource::RouteIntoDryGroup(const AudioKitChannel& channel)
{
    // Without a dry group the channel stays in the group it already has, and still sounds.
    if (m_DryGroup != nullptr && !channel.IsNull())
        channel.SetChannelGroup(m_DryGroup);
}

template <typename Function>
void AudioSource::ForEachChannel(Function function) const
{
    // The function must not start or free one-shots, since that would change the list while it is
    // being walked.
    if (!m_Channel.IsNull())
        function(m_Channel, static_cast<OneShot*>(nullptr));
    for (OneShot* oneShot : m_OneShots)
        function(oneShot->channel, oneShot);
}

// ---- settings ----

void AudioSource::ApplyPitch(const AudioKitChannel& channel) const
{
    // The rate is worked out from the sound's default, not from the channel's current frequency,
    // so repeated calls do not compound: 44100 at pitch 0.5 gives 22050 each time.
    AudioKitSound* sound = nullptr;
    float frequency = 0.0f;
    if (channel.GetCurrentSound(&sound) == kAudioOK && sound != nullptr &&
        sound->GetDefaults(&frequency, nullptr) == kAudioOK)
        channel.SetFrequency(frequency * m_Pitch);
}

void AudioSource::ApplyMode(const AudioKitChannel& channel) const
{
    // With no clip the mode is left alone, which preserves the 3D mode Play gives to a script
    // filter's channel.
    if (AudioClip* clip = GetClip())
        channel.SetMode(clip->Is3D() ? kAudioMode3D : kAudioMode2D);
}

float AudioSource::ChannelVolume(const OneShot* oneShot) const
{
    return oneShot != nullptr ? OneShotVolume(m_Volume, oneShot->volumeScale) : m_Volume;
}

std::uint32_t AudioSource::LoopMode(const OneShot* oneShot) const
{
    // One-shots are kept from looping whatever the source's flag, as a looping one would hold its
    // record until something stopped it.
    return oneShot == nullptr && m_Loop ? kAudioModeLoopNormal : kAudioModeLoopOff;
}

void AudioSource::ApplySettingsTo(const AudioKitChannel& channel, const OneShot* oneShot) const
{
    channel.Set3DConeSettings(kConeInsideAngle, kConeOutsideAngle, kConeOutsideVolume);
    const AudioReverbChannelProperties reverb = ReverbSend();
    channel.SetReverbProperties(&reverb);
    channel.Set3DDopplerLevel(m_DopplerLevel);
    // A main channel without a clip is playing a script filter's unit, and pitch is not applied to
    // it. A one-shot has a sound of its own, so the source's clip does not matter.
    if (oneShot != nullptr || GetClip() != nullptr)
        ApplyPitch(channel);
    channel.SetPriority(m_Priority);
    channel.Set3DMinMaxDistance(m_MinDistance, m_MaxDistance);
    channel.SetPan(m_Pan);
    channel.SetVolume(ChannelVolume(oneShot));
    channel.SetMode(LoopMode(oneShot));
    channel.SetMute(m_Mute);
    // ApplyMode reads the source's clip, which need not be the one the one-shot plays, so a
    // one-shot keeps the 2D or 3D mode its channel was created with.
    if (oneShot == nullptr)
        ApplyMode(channel);
}

void AudioSource::ApplyAllSettings()
{
    // Goes through the public setters with the stored values, so they are clamped as well as
    // pushed: a loaded priority of 300 becomes 255.
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) {
        channel.Set3DConeSettings(kConeInsideAngle, kConeOutsideAngle, kConeOutsideVolume);
    });
    SetupGroups();
    SetDopplerLevel(m_DopplerLevel);
    if (GetClip() != nullptr && !m_Channel.IsNull())
        ApplyPitch(m_Channel);
    for (OneShot* oneShot : m_OneShots)
        ApplyPitch(oneShot->channel);
    SetPriority(m_Priority);
    // The minimum has to go first because the maximum is clamped against it: a loaded pair of 10
    // and 5 ends as 10 and 10.
    SetMinDistance(m_MinDistance);
    SetMaxDistance(m_MaxDistance);
    SetPan(m_Pan);
    SetVolume(m_Volume);
    SetLoop(m_Loop);
    SetMute(m_Mute);
    if (!m_Channel.IsNull())
        ApplyMode(m_Channel);
    // The distance setters publish too, but not when they refuse a NaN. This call makes sure that
    // a loaded mode and curve still reach the mixing thread.
    PublishRolloff();
}

void AudioSource::SetVolume(float volume)
{
    if (RefusedNaN(volume, "volume", "SetVolume"))
        return;
    m_Volume = std::clamp(volume, 0.0f, 1.0f);
    // One-shots get the new volume times their own scale, so their loudness relative to the source
    // is kept.
    ForEachChannel(
        [&](const AudioKitChannel& channel, OneShot* oneShot) { channel.SetVolume(ChannelVolume(oneShot)); });
}

void AudioSource::SetPitch(float pitch)
{
    if (std::isinf(pitch))
    {
        ErrorString("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!");
        return;
    }
    if (RefusedNaN(pitch, "pitch", "SetPitch"))
        return;
    AudioClip* clip = GetClip();
    // A clip with a movie limits pitch to 0 through 3, so -1 becomes 0. Other clips keep the
    // negative or larger value.
    if (clip != nullptr && clip->HasMovie())
        pitch = std::clamp(pitch, 0.0f, 3.0f);
    m_Pitch = pitch;
    if (clip != nullptr && !m_Channel.IsNull())
        ApplyPitch(m_Channel);
    for (OneShot* oneShot : m_OneShots)
        ApplyPitch(oneShot->channel);
}

void AudioSource::SetPriority(int priority)
{
    m_Priority = std::clamp(priority, 0, 255);
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) { channel.SetPriority(m_Priority); });
}

void AudioSource::SetMute(bool mute)
{
    m_Mute = mute;
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) { channel.SetMute(m_Mute); });
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    ForEachChannel([&](const AudioKitChannel& channel, OneShot* oneShot) { channel.SetMode(LoopMode(oneShot)); });
}

void AudioSource::SetPan(float pan)
{
    if (RefusedNaN(pan, "pan", "SetPan"))
        return;
    m_Pan = std::clamp(pan, -1.0f, 1.0f);
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) { channel.SetPan(m_Pan); });
}

void AudioSource::SetDopplerLevel(float level)
{
    if (RefusedNaN(level, "Doppler level", "SetDopplerLevel"))
        return;
    m_DopplerLevel = std::clamp(level, 0.0f, 5.0f);
    ForEachChannel([&](const AudioKitChannel& channel, OneShot*) { channel.Set3DDopplerLevel(m_DopplerLevel); });
}

void AudioSource::SetMinDistance(float distance)
{
    if (RefusedNaN(distance, "min distance", "SetMinDistance"))
        return;
    m_MinDistance = std::max(distance, 0.0f);
    ForEachChannel(
        [&](const AudioKitChannel& channel, OneShot*) { channel.Set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
    PublishRolloff();
}

void AudioSource::SetMaxDistance(float distance)
{
    if (RefusedNaN(distance, "max distance", "SetMaxDistance"))
        return;
    // The minimum is the floor: with a minimum of 10, a request for 5 stores 10.
    m_MaxDistance = std::max(distance, m_MinDistance);
    ForEachChannel(
        [&](const AudioKitChannel& channel, OneShot*) { channel.Set3DMinMaxDistance(m_MinDistance, m_MaxDistance); });
    PublishRolloff();
}

void AudioSource::SetPanLevel(float level)
{
    if (RefusedNaN(level, "pan level", "SetPanLevel"))
        return;
    // Replaces the whole distance curve by one constant. No channel is touched here; the 3D update
    // carries the pan level to them.
    m_PanLevelCurve = OneKeyCurve(std::clamp(level, 0.0f, 1.0f));
}

float AudioSource::GetPanLevel() const
{
    // Reports the first key alone, so for a curve set through SetPanLevelCurve this is the value
    // at its start. An empty curve gives 0.
    return m_PanLevelCurve.GetKeyCount() > 0 ? m_PanLevelCurve.GetKey(0).value : 0.0f;
}

void AudioSource::SetSpread(float degrees)
{
    if (RefusedNaN(degrees, "spread", "SetSpread"))
        return;
    // The curve holds a fraction of the full circle: 90 degrees is stored as 0.25, and GetSpread
    // multiplies it back to 90.
    m_SpreadCurve = OneKeyCurve(std::clamp(degrees, 0.0f, 360.0f) / 360.0f);
}

float AudioSource::GetSpread() const
{
    return m_SpreadCurve.GetKeyCount() > 0 ? m_SpreadCurve.GetKey(0).value * 360.0f : 0.0f;
}

void AudioSource::SetRolloffMode(int mode)
{
    m_RolloffMode = mode;
    PublishRolloff();
}

void AudioSource::SetRolloffCurve(const AnimationCurve& curve)
{
    m_RolloffCurve = curve;
    PublishRolloff();
}

void AudioSource::SetBypassEffects(bool bypass)
{
    m_BypassEffects = bypass;
    SetupGroups();
}

void AudioSource::SetBypassListenerEffects(bool bypass)
{
    m_BypassListenerEffects = bypass;
    SetupGroups();
}

void AudioSource::SetBypassReverbZones(bool bypass)
{
    m_BypassReverbZones = bypass;
    SetupGroups();
}

void AudioSource::SetIgnoreListenerVolume(bool ignore)
{
    // An unchanged flag skips the regrouping and the reverb send to each channel.
    if (m_IgnoreListenerVolume == ignore)
        return;
    m_IgnoreListenerVolume = ignore;
    SetupGroups();
}

// ---- clip and time ----

AudioClip* AudioSource::GetClip() const
{
    // Looked up by instance ID on each call, so a clip that has been destroyed yields null here
    // and not a dangling pointer.
    Object* object = InstanceIDToObjectOfClass(m_Clip.GetInstanceID(), ClassID::AudioClip);
    return static_cast<AudioClip*>(object);
}

void AudioSource::SetClip(AudioClip* clip)
{
    // Compares IDs, so setting the same clip again does not interrupt it. A different clip ends
    // all sounds, one-shots included, before the reference changes.
    if (m_Clip.GetInstanceID() == InstanceIDOf(clip))
        return;
    Stop(true);
    m_Clip = clip;
}

float AudioSource::GetTime() const
{
    // A live channel gives its real position. Otherwise the stored start position is converted:
    // 22050 samples at 44100 Hz is 0.5 s. The frequency check prevents a division by zero, and
    // double keeps large sample counts exact.
    unsigned milliseconds = 0;
    if (!m_Channel.IsNull() && m_Channel.GetPosition(&milliseconds, kAudioTimeUnitMS) == kAudioOK)
        return float(milliseconds) / 1000.0f;
    AudioClip* clip = GetClip();
    if (clip == nullptr || clip->GetFrequency() <= 0)
        return 0.0f;
    return float(double(m_SamplePosition) / double(clip->GetFrequency()));
}

void AudioSource::SetTime(float seconds)
{
    // Negative and non-finite times start at the beginning; huge ones are held at the largest
    // position instead of wrapping.
    const double t = std::isfinite(seconds) && seconds > 0.0f ? double(seconds) : 0.0;
    // The time is kept in samples for the next Play and sent to a live channel in milliseconds:
    // 1.5 s at 44100 Hz stores 66150 and sends 1500. Without a clip there is no rate to convert
    // with, so 0 is stored.
    AudioClip* clip = GetClip();
    m_SamplePosition = clip != nullptr ? std::uint32_t(std::min(t * double(clip->GetFrequency()), 4294967295.0)) : 0;
    // Last: a script clip's position callback runs in it and may destroy this source.
    if (!m_Channel.IsNull())
        m_Channel.SetPosition(unsigned(std::min(t * 1000.0, 4294967295.0)), kAudioTimeUnitMS);
}

std::uint32_t AudioSource::GetTimeSamples() const
{
    unsigned samples = 0;
    if (!m_Channel.IsNull() && m_Channel.GetPosition(&samples, kAudioTimeUnitPCM) == kAudioOK)
        return samples;
    // Without a usable channel this is the position the next Play will start from, not where the
    // last sound ended.
    return m_SamplePosition;
}

void AudioSource::SetTimeSamples(std::uint32_t samples)
{
    m_SamplePosition = samples;
    // Last: a script clip's position callback runs in it and may destroy this source.
    if (!m_Channel.IsNull())
        m_Channel.SetPosition(samples, kAudioTimeUnitPCM);
}

void AudioSource::GetOutputData(float* values, int count, int channelOffset) const
{
    if (!m_Channel.IsNull())
        m_Channel.GetWaveData(values, count, channelOffset);
}

void AudioSource::GetSpectrumData(float* values, int count, int channelOffset, int window) const
{
    if (!m_Channel.IsNull())
        m_Channel.GetSpectrum(values, count, channelOffset, window);
}

void AudioSource::SetScheduledStartTime(double seconds)
{
    AudioManager* manager = ManagerWithSystem();
    // A schedule belongs to a channel, so a call made before Play has no effect. Stop clears the
    // flag again.
    if (manager == nullptr || m_Channel.IsNull())
        return;
    m_HasScheduledStart = true;
    m_Channel.SetDelay(kAudioDelayDSPClockStart, manager->DSPTimeToTicks(seconds));
}

void AudioSource::SetScheduledEndTime(double seconds)
{
    AudioManager* manager = ManagerWithSystem();
    if (manager == nullptr || m_Channel.IsNull())
        return;
    m_HasScheduledEnd = true;
    m_Channel.SetDelay(kAudioDelayDSPClockEnd, manager->DSPTimeToTicks(seconds));
}

// ---- playback ----

bool AudioSource::ListenerPauseApplies() const
{
    AudioManager* manager = AudioManager::Get();
    return manager != nullptr && manager->GetPause() && !m_IgnoreListenerPause;
}

bool AudioSource::PrepareToPlay()
{
    AudioManager* manager = AudioManager::Get();
    // Disabled audio fails silently, while a disabled source or inactive object warns the script.
    // The sound system is checked after that, so the warning appears even when no system is
    // running.
    if (manager == nullptr || manager->m_DisableAudio)
        return false;
    GameObject* gameObject = GetGameObject();
    if (!GetEnabled() || gameObject == nullptr || !gameObject->IsActive())
    {
        ReportLogEntry("Can not play a disabled audio source", 0, __FILE__, __LINE__, kLogModeScriptWarning,
                       GetInstanceID());
        return false;
    }
    if (!manager->HasInitializedSystem())
        return false;
    // The channels already carry the reverb send; each start sends it to its new channel.
    RouteGroups();
    return true;
}

void AudioSource::Play(double scheduledTime)
{
    if (!PrepareToPlay())
        return;
    AudioManager* manager = AudioManager::Get();
    AudioClip* clip = GetClip();
    // A script clip's reader and position callback run inside this call and may destroy this
    // source or the clip: the source is looked up again after each.
    const std::int32_t instanceID = GetInstanceID();
    if (clip != nullptr && !clip->IsReadyToPlay())
        return;
    // Compares the address with a fresh lookup of the saved ID, so no member is read from an
    // object that may have been freed.
    if (FindObjectByInstanceID(instanceID) != this)
        return;

    // Taken after the clip's callback, which may have changed the listener's pause.
    const bool paused = ListenerPauseApplies();
    if (!m_Channel.IsNull())
    {
        // The groups may have been recreated since the channel was started, so a channel about to
        // resume is put back into the current dry group.
        RouteIntoDryGroup(m_Channel);
        bool channelPaused = false;
        if (m_Channel.GetPaused(&channelPaused) == kAudioOK && channelPaused)
        {
            // A paused source resumes where it was, whatever the new time.
            ApplyAllSettings();
            // While the listener is paused the channel stays paused, yet the script's pause flag
            // is cleared, so the end of the listener pause can resume it.
            m_Channel.SetPaused(paused);
            m_ScriptPaused = false;
            m_PausedForListener = false;
            manager->AddSource(*this, paused);
            return;
        }
        // Restarting replaces the main sound alone; one-shots play on. It also drops a generator
        // left from the previous start before a new one is chosen.
        Stop(false);
    }

    if (clip != nullptr)
        m_Channel = clip->CreateChannel();
    else
    {
        // Without a clip the first filter of the game object is the sound, when it is a script's.
        const std::vector<AudioKitDSP*> dsps = CollectFilterDSPs(true);
        if (dsps.empty())
            return;
        GameObject* gameObject = GetGameObject();
        ScriptFilterDSP* filter = nullptr;
        // Finds the script filter that owns the first unit. If that unit belongs to a built-in
        // filter nothing matches, even when a script filter follows it, and the warning below is
        // given.
        for (int i = 0; i < gameObject->GetComponentCount() && filter == nullptr; ++i)
        {
            Component* component = gameObject->GetComponentAtIndex(i);
            ScriptFilterDSP* candidate =
                component != nullptr ? ScriptFilterDSP::FindForBehaviour(component->GetInstanceID()) : nullptr;
            if (candidate != nullptr && candidate->GetDSPIfCreated() == dsps.front())
                filter = candidate;
        }
        if (filter == nullptr)
        {
            ReportLogEntry(FormatString("Only custom filters can be played. Please add a custom filter or an "
                                        "audioclip to the audiosource (%s).",
                                        gameObject->GetName())
                               .CStr(),
                           0, __FILE__, __LINE__, kLogModeScriptWarning, GetInstanceID());
            return;
        }
        // One unit sounds on one voice: another source that plays this filter lets it go first, so
        // that the filter always knows the one source holding its unit.
        AudioSource* previous = filter->GetGeneratorSource();
        if (previous != nullptr && previous != this)
            previous->ReleaseGeneratorDSP();
        m_GeneratorDSP = dsps.front();
        m_GeneratorBehaviour = filter->GetBehaviourInstanceID();
        filter->SetGeneratorSource(this);
        // An earlier ApplyFilters may have put this unit on the wet group as an effect; it has to
        // leave there before it becomes the sound.
        LogKitError(m_GeneratorDSP->Disconnect());
        AudioKitChannel channel;
        const AudioResult result = manager->GetSystem()->PlayDSP(-1, m_GeneratorDSP, true, &channel);
        if (result != kAudioOK)
            LogKitError(result);
        else
        {
            m_Channel = channel;
            // There is no clip to take the mode from, and ApplyMode will leave this one in place.
            m_Channel.SetMode(kAudioMode3D);
        }
    }
    // Catches a failure on either path: a clip that gave no channel, or a unit the kit would not
    // play.
    if (m_Channel.IsNull())
        return;

    RouteIntoDryGroup(m_Channel);
    // Must follow the choice of generator above, since ApplyFilters skips the unit it finds in
    // m_GeneratorDSP.
    ApplyFilters();
    // Set before the channel is let run, so the rolloff callback can find this source from the
    // first mixed block.
    m_Channel.SetUserData(this);
    ApplyAllSettings();
    // Places the channel at the game object before it is unpaused, so the sound does not begin at
    // a wrong position.
    UpdateChannel3D(m_Channel);
    if (clip != nullptr && clip->HasMovie())
        clip->HandChannelToMovie(m_Channel);
    m_Channel.SetPosition(m_SamplePosition, kAudioTimeUnitPCM);
    if (FindObjectByInstanceID(instanceID) != this)
        return;
    // The position callback may have paused or resumed the listener meanwhile.
    const bool pausedNow = ListenerPauseApplies();
    // The start time has to be on the channel before the pause is lifted, or a delayed sound could
    // begin at once.
    manager->ScheduleSource(*this, scheduledTime);
    m_ScriptPaused = false;
    m_PausedForListener = false;
    m_Channel.SetPaused(pausedNow);
    manager->AddSource(*this, pausedNow);
}

void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    if (!PrepareToPlay())
        return;
    AudioManager* manager = AudioManager::Get();
    OneShot* oneShot = new OneShot();
    oneShot->channel = clip.CreateChannel();
    if (oneShot->channel.IsNull())
    {
        delete oneShot;
        return;
    }
    // Needed even when the main channel is silent, because leaving the manager's lists detaches
    // the filters.
    ApplyFilters();
    oneShot->clip = &clip;
    oneShot->volumeScale = volumeScale;
    oneShot->source = this;
    // The record is complete before the mixing thread can read it through the channel.
    oneShot->channel.SetUserData(reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(oneShot) | 1u));
    RouteIntoDryGroup(oneShot->channel);
    // Starts at the object's present position with zero velocity, so the first block has no
    // Doppler shift; the later 3D updates take over from there.
    const Vector3f position = WorldPosition();
    const AudioVector kitPosition{position.x, position.y, position.z};
    const AudioVector still{0.0f, 0.0f, 0.0f};
    oneShot->channel.Set3DAttributes(&kitPosition, &still);
    m_OneShots.push_back(oneShot);
    // Every setter reaches every channel, so the earlier one-shots already carry every setting: only
    // the main channel and the new one get them. A frame of many one-shots then costs each the same,
    // however many records of stolen voices wait for the next update.
    if (!m_Channel.IsNull())
        ApplySettingsTo(m_Channel, nullptr);
    ApplySettingsTo(oneShot->channel, oneShot);
    PublishRolloff();
    // Just the listener's pause counts here. A script's Pause holds the main channel and does not
    // keep one-shots from sounding.
    const bool paused = ListenerPauseApplies();
    oneShot->channel.SetPaused(paused);
    manager->AddSource(*this, paused);
}

void AudioSource::FreeOneShot(std::size_t index)
{
    OneShot* oneShot = m_OneShots[index];
    // The channel's user data points at the record, so it has to stop before the record is
    // deleted. Erasing shifts later entries down by one, which is why loops free from the back or
    // leave after the first match.
    oneShot->channel.Stop();
    m_OneShots.erase(m_OneShots.begin() + std::ptrdiff_t(index));
    delete oneShot;
}

void AudioSource::Stop(bool stopOneShots)
{
    m_HasScheduledStart = false;
    m_HasScheduledEnd = false;
    if (!m_Channel.IsNull())
        m_Channel.Stop();
    // Cleared before ReleaseGeneratorDSP runs, which then has no channel left to stop.
    m_Channel = AudioKitChannel();
    if (stopOneShots)
    {
        while (!m_OneShots.empty())
            FreeOneShot(m_OneShots.size() - 1);
    }
    ReleaseGeneratorDSP();
    // After Stop(false) with one-shots remaining, the filters stay wired and the source stays
    // registered, since those sounds still need both.
    if (m_OneShots.empty())
    {
        DisconnectFilters();
        if (AudioManager* manager = AudioManager::Get())
            manager->RemoveSource(*this);
    }
}

void AudioSource::ReleaseGeneratorDSP()
{
    // Makes repeated calls harmless: the first one clears the pointer and later ones return here.
    if (m_GeneratorDSP == nullptr)
        return;
    // Matters when the call comes from elsewhere, such as another source taking over the filter:
    // the channel still playing the unit ends before the unit is detached.
    if (!m_Channel.IsNull())
    {
        m_Channel.Stop();
        m_Channel = AudioKitChannel();
    }
    LogKitError(m_GeneratorDSP->Disconnect());
    // The filter is looked up by ID because its script may already be gone. Its generator is
    // cleared only if it still names this source, so a newer owner is not erased.
    ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(m_GeneratorBehaviour);
    if (filter != nullptr && filter->GetGeneratorSource() == this)
        filter->SetGeneratorSource(nullptr);
    m_GeneratorDSP = nullptr;
    m_GeneratorBehaviour = 0;
}

void AudioSource::ReleaseChannel(const AudioKitChannel& channel)
{
    if (!m_Channel.IsNull() && channel == m_Channel)
    {
        m_HasScheduledStart = false;
        m_HasScheduledEnd = false;
        m_Channel.Stop();
        m_Channel = AudioKitChannel();
        ReleaseGeneratorDSP();
    }
    else
    {
        // Leaves the loop after freeing, as the index no longer fits the shortened list.
        for (std::size_t i = 0; i < m_OneShots.size(); ++i)
        {
            if (m_OneShots[i]->channel == channel)
            {
                FreeOneShot(i);
                break;
            }
        }
    }
    // Taking back the last channel ends the source's activity, so it has to leave the manager as
    // it does in Stop.
    LeaveListsWhenSilent();
}

void AudioSource::LeaveListsWhenSilent()
{
    if (!m_Channel.IsNull() || !m_OneShots.empty())
        return;
    DisconnectFilters();
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveSource(*this);
}

void AudioSource::Pause()
{
    // The flag is set even without a channel, and a later Play clears it.
    m_ScriptPaused = true;
    m_PausedForListener = false;
    if (!m_Channel.IsNull())
        m_Channel.SetPaused(true);
}

void AudioSource::PauseForListener()
{
    // Pause resets the listener mark, so the mark has to be set after it; the other way round the
    // pause would pass for the script's own.
    Pause();
    m_PausedForListener = true;
}

void AudioSource::SetOneShotsPaused(bool paused)
{
    for (OneShot* oneShot : m_OneShots)
        oneShot->channel.SetPaused(paused);
}

bool AudioSource::IsPlaying() const
{
    if (m_Channel.IsNull())
        return false;
    bool paused = false;
    // The kit answers an error once the channel has ended.
    if (m_Channel.GetPaused(&paused) != kAudioOK)
        return false;
    // A source started during a listener pause has a paused channel but no script pause, and still
    // counts as playing. With the script flag set, the kit's own state decides.
    if (!m_ScriptPaused)
        return true;
    bool playing = false;
    return m_Channel.IsPlaying(&playing) == kAudioOK && playing && !paused;
}

void AudioSource::AudioUpdate()
{
    // Automatic mode is settled by whichever update runs first and then stored. Each source is
    // therefore moved by just one of the two updates, so its movement is not measured twice.
    // Without a game object it falls to the dynamic one.
    if (m_VelocityUpdateMode == kVelocityUpdateAuto)
    {
        GameObject* gameObject = GetGameObject();
        m_VelocityUpdateMode =
            gameObject != nullptr ? AudioManager::DetectVelocityUpdateMode(*gameObject) : kVelocityUpdateDynamic;
    }
    if (m_VelocityUpdateMode == kVelocityUpdateDynamic)
        UpdateChannels();
}

void AudioSource::AudioFixedUpdate()
{
    if (m_VelocityUpdateMode == kVelocityUpdateAuto)
    {
        GameObject* gameObject = GetGameObject();
        m_VelocityUpdateMode =
            gameObject != nullptr ? AudioManager::DetectVelocityUpdateMode(*gameObject) : kVelocityUpdateDynamic;
    }
    // Skips sources that follow the per-frame update, including one whose mode was just settled as
    // dynamic above.
    if (m_VelocityUpdateMode == kVelocityUpdateFixed)
        UpdateChannels();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioSource)
