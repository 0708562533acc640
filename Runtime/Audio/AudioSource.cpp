#include "Runtime/Audio/AudioSource.h"

#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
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

void ReawakeSources()
{
    ForEachSource([](AudioSource& source) { source.AwakeAfterLoad(0); });
}

const AudioSystemReloadHooks kSourceReloadHooks{&CleanupSources, &ReawakeSources};

bool ManagerPaused(const AudioManager& manager)
{
    // Sources do not ignore the listener pause until their settings arrive.
    return manager.GetPause();
}
} // namespace

AudioSource::~AudioSource()
{
    if (!m_Channel.IsNull())
        m_Channel.Stop();
    m_Channel = AudioKitChannel();
    ReleaseGroups();
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveSource(*this);
}

void AudioSource::InitializeClass()
{
    AddAudioSystemReloadHooks(kSourceReloadHooks);
}

void AudioSource::CleanupClass()
{
    RemoveAudioSystemReloadHooks(kSourceReloadHooks);
}

void AudioSource::AwakeAfterLoad(int awakeMode)
{
    AudioBehaviour::AwakeAfterLoad(awakeMode);
    if (!m_Channel.IsNull())
        RouteIntoDryGroup();
}

void AudioSource::EnterActiveState()
{
    GameObject* gameObject = GetGameObject();
    if (m_PlayOnAwake && !m_Clip.IsNull() && !IsPlaying() && gameObject != nullptr && gameObject->IsActive() &&
        GetEnabled())
        Play(0.0);
}

void AudioSource::LeaveActiveState()
{
    Stop();
}

void AudioSource::ReleaseGroups()
{
    if (m_DryGroup != nullptr)
        m_DryGroup->Release();
    m_DryGroup = nullptr;
}

void AudioSource::Cleanup()
{
    Stop();
    ReleaseGroups();
}

void AudioSource::RouteIntoDryGroup()
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || !manager->HasInitializedSystem())
        return;
    if (m_DryGroup == nullptr)
    {
        const AudioResult result = manager->GetSystem()->CreateChannelGroup("Dry Group", &m_DryGroup);
        if (result != kAudioOK)
        {
            ErrorString(EngineString(AudioKitErrorString(result)));
            m_DryGroup = nullptr;
            return;
        }
    }
    if (AudioKitChannelGroup* parent = manager->GetFXUseVolumeGroup())
        parent->AddGroup(m_DryGroup);
    if (!m_Channel.IsNull())
        m_Channel.SetChannelGroup(m_DryGroup);
}

AudioClip* AudioSource::GetClip() const
{
    Object* object = InstanceIDToObjectOfClass(m_Clip.GetInstanceID(), ClassID::AudioClip);
    return static_cast<AudioClip*>(object);
}

void AudioSource::SetClip(AudioClip* clip)
{
    if (m_Clip.GetInstanceID() == InstanceIDOf(clip))
        return;
    Stop();
    m_Clip = clip;
}

void AudioSource::Play(double scheduledTime)
{
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || manager->m_DisableAudio)
        return;
    GameObject* gameObject = GetGameObject();
    if (!GetEnabled() || gameObject == nullptr || !gameObject->IsActive())
    {
        ReportLogEntry("Can not play a disabled audio source", 0, __FILE__, __LINE__, kLogModeScriptWarning,
                       GetInstanceID());
        return;
    }
    if (!manager->HasInitializedSystem())
        return;
    AudioClip* clip = GetClip();
    if (clip == nullptr || !clip->IsReadyToPlay())
        return;

    const bool paused = ManagerPaused(*manager);
    if (!m_Channel.IsNull())
    {
        bool channelPaused = false;
        if (m_Channel.GetPaused(&channelPaused) == kAudioOK && channelPaused)
        {
            // A paused source resumes where it was, whatever the new time.
            RouteIntoDryGroup();
            m_Channel.SetPaused(paused);
            m_Channel.SetMode(clip->Is3D() ? kAudioMode3D : kAudioMode2D);
            manager->AddSource(*this, paused);
            return;
        }
        Stop();
    }
    m_Channel = clip->CreateChannel();
    if (m_Channel.IsNull())
        return;
    RouteIntoDryGroup();
    m_Channel.SetUserData(this);
    manager->ScheduleSource(*this, scheduledTime);
    m_ScriptPaused = false;
    m_Channel.SetPaused(paused);
    manager->AddSource(*this, paused);
}

void AudioSource::Stop()
{
    m_HasScheduledStart = false;
    m_HasScheduledEnd = false;
    if (!m_Channel.IsNull())
        m_Channel.Stop();
    m_Channel = AudioKitChannel();
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveSource(*this);
}

void AudioSource::Pause()
{
    m_ScriptPaused = true;
    if (!m_Channel.IsNull())
        m_Channel.SetPaused(true);
}

bool AudioSource::IsPlaying() const
{
    if (m_Channel.IsNull())
        return false;
    bool paused = false;
    // The kit answers an error once the channel has ended.
    if (m_Channel.GetPaused(&paused) != kAudioOK)
        return false;
    if (!m_ScriptPaused)
        return true;
    bool playing = false;
    return m_Channel.IsPlaying(&playing) == kAudioOK && playing && !paused;
}

void AudioSource::AudioUpdate()
{
    if (m_Channel.IsNull())
        return;
    bool playing = false;
    if (m_Channel.IsPlaying(&playing) == kAudioOK && playing)
        return;
    bool paused = false;
    if (m_Channel.GetPaused(&paused) == kAudioOK && paused)
        return;
    // Ended: nothing of this source plays any more.
    m_Channel = AudioKitChannel();
    m_HasScheduledStart = false;
    m_HasScheduledEnd = false;
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveSource(*this);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioSource)
