/*
 * Feeds the active listener's position, velocity and orientation to the audio kit and connects the
 * filters on its game object to the manager's FX_IgnoreVol group. EnterActiveState registers the
 * listener with the manager; the per-frame and fixed-step updates then both lead to
 * UpdateAttributes, and the velocity mode decides which of them acts. A built-in filter owns one
 * DSP, made on demand, and ApplyFilters collects these and the script filters' DSPs before
 * connecting them. The reload hooks drop the built-in DSPs when the kit closes and rebuild the
 * chain for active listeners afterwards.
 */
#include "Runtime/Audio/AudioBehaviours.h"

#include "Runtime/Audio/ScriptFilters.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <vector>

namespace
{
// The new component may be a filter, so the whole chain is connected again, which keeps the DSPs
// in component order.
void ListenerDidAddComponent(Object* receiver, int, MessageData&)
{
    static_cast<AudioListener*>(receiver)->ApplyFilters();
}

template <typename Function>
void ForEachListener(Function function)
{
    dynamic_array<Object*> listeners(kMemAudio);
    Object::FindAllDerivedObjectPointers(ClassID::AudioListener, &listeners, true);
    for (Object* listener : listeners)
        function(*static_cast<AudioListener*>(listener));
}

void ReleaseListenerFilters()
{
    ForEachListener([](AudioListener& listener) { listener.ReleaseFilterDSPs(); });
}

void ReapplyListenerFilters()
{
    // Inactive listeners are skipped here; EnterActiveState applies their filters once they become
    // active.
    ForEachListener([](AudioListener& listener) {
        if (listener.IsInActiveState())
            listener.ApplyFilters();
    });
}

const AudioSystemReloadHooks kListenerReloadHooks{&ReleaseListenerFilters, &ReapplyListenerFilters};
} // namespace

void LogKitError(AudioResult result)
{
    if (result != kAudioOK)
        ErrorString(EngineString(AudioKitErrorString(result)));
}

// ---- AudioListener ----

AudioListener::~AudioListener()
{
    // The manager may already be gone at shut-down. While it lives, it must not keep a pointer to
    // a destroyed listener.
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveListener(*this);
}

void AudioListener::InitializeClass()
{
    // Start-ups that number no messages (object-core tools) have nothing to register with.
    if (HasMessageHandler())
        RegisterMessageCallback(ClassID::AudioListener, kOnDidAddComponent, &ListenerDidAddComponent,
                                ClassID::Component);
    AddAudioSystemReloadHooks(kListenerReloadHooks);
}

void AudioListener::CleanupClass()
{
    RemoveAudioSystemReloadHooks(kListenerReloadHooks);
}

void AudioListener::EnterActiveState()
{
    if (GameObject* gameObject = GetGameObject())
    {
        // Starting from the current position keeps a false jump out of the first velocity: from
        // the zero default, a listener at x = 100 would seem to have moved 100 units in one step.
        if (Transform* transform = gameObject->QueryComponent<Transform>())
            m_LastPosition = transform->GetPosition();
    }
    if (AudioManager* manager = AudioManager::Get())
        manager->AddListener(*this);
    ApplyFilters();
}

void AudioListener::LeaveActiveState()
{
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveListener(*this);
}

void AudioListener::ResolveVelocityUpdateMode()
{
    if (m_VelocityUpdateMode != kVelocityUpdateAuto)
        return;
    GameObject* gameObject = GetGameObject();
    // Whatever is chosen here replaces the auto value, so later calls return early. Without a game
    // object that is the dynamic mode, even if one is attached later.
    m_VelocityUpdateMode =
        gameObject != nullptr ? AudioManager::DetectVelocityUpdateMode(*gameObject) : kVelocityUpdateDynamic;
}

void AudioListener::AudioUpdate()
{
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == kVelocityUpdateDynamic)
        UpdateAttributes();
}

void AudioListener::AudioFixedUpdate()
{
    // AudioUpdate makes the same check for the other mode, so m_LastPosition advances on one clock
    // and the velocity matches that clock's time step.
    ResolveVelocityUpdateMode();
    if (m_VelocityUpdateMode == kVelocityUpdateFixed)
        UpdateAttributes();
}

void AudioListener::UpdateAttributes()
{
    AudioManager* manager = AudioManager::Get();
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    // Returning here leaves m_LastPosition alone, so the next velocity also covers the movement
    // made during the skipped updates.
    if (manager == nullptr || transform == nullptr)
        return;
    const Vector3f position = transform->GetPosition();
    const TimeManager* time = TimeManager::Get();
    const float inverseDeltaTime = time != nullptr ? time->GetActiveTime().inverseDeltaTime : 0.0f;
    // Moving 0.5 units in a step with an inverseDeltaTime of 50 gives 25 units per second. Without
    // a time manager the factor is 0, and so is the velocity.
    const Vector3f velocity = (position - m_LastPosition) * inverseDeltaTime;
    const Vector3f forward = Vector3f::NormalizeOrZero(transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)));
    const Vector3f up = Vector3f::NormalizeOrZero(transform->TransformDirection(Vector3f(0.0f, 1.0f, 0.0f)));
    manager->UpdateListenerAttributes(ToKit(position), ToKit(velocity), ToKit(up), ToKit(forward));
    m_LastPosition = position;
}

void AudioListener::ApplyFilters()
{
    AudioManager* manager = AudioManager::Get();
    GameObject* gameObject = GetGameObject();
    if (manager == nullptr || gameObject == nullptr || manager->GetFXIgnoreVolumeGroup() == nullptr)
        return;
    // Making a DSP calls no script, but collect first all the same: the component list is the
    // game object's and must not change under the walk.
    std::vector<AudioKitDSP*> dsps;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component* component = gameObject->GetComponentAtIndex(i);
        if (component != nullptr && component->IsDerivedFromClass(ClassID::AudioFilter))
        {
            if (AudioKitDSP* dsp = static_cast<AudioFilter*>(component)->GetOrCreateDSP())
                dsps.push_back(dsp);
        }
        else if (component != nullptr && component->IsDerivedFromClass(ClassID::MonoBehaviour))
        {
            // A filter that a source beside the listener plays as its sound stays that source's voice.
            const ScriptFilterDSP* filter = ScriptFilterDSP::FindForBehaviour(component->GetInstanceID());
            if (filter != nullptr && filter->GetGeneratorSource() != nullptr)
                continue;
            if (AudioKitDSP* dsp = Audio::GetScriptFilterDSPOf(*static_cast<Behaviour*>(component)))
                dsps.push_back(dsp);
        }
    }
    for (AudioKitDSP* dsp : dsps)
    {
        // ApplyFilters runs again whenever a component is added, so a DSP may already sit in a
        // chain; it is taken out before it joins the group.
        LogKitError(dsp->Disconnect());
        LogKitError(manager->GetFXIgnoreVolumeGroup()->AddDSP(dsp));
    }
}

void AudioListener::ReleaseFilterDSPs()
{
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Component* component = gameObject->GetComponentAtIndex(i);
        // Only built-in filters are released; script filter DSPs are not touched here.
        if (component != nullptr && component->IsDerivedFromClass(ClassID::AudioFilter))
            static_cast<AudioFilter*>(component)->ReleaseDSP();
    }
}

// ---- AudioFilter ----

AudioFilter::~AudioFilter()
{
    ReleaseDSP();
}

AudioKitDSP* AudioFilter::GetOrCreateDSP()
{
    // A kNoDSP filter also leaves here, with the null m_DSP it started with.
    if (m_DSP != nullptr || m_DSPType == kNoDSP)
        return m_DSP;
    AudioManager* manager = AudioManager::Get();
    if (manager == nullptr || !manager->HasInitializedSystem())
        return nullptr;
    const AudioResult result = manager->GetSystem()->CreateDSPByType(m_DSPType, &m_DSP);
    if (result != kAudioOK)
    {
        // Null marks the DSP as missing, so the next call tries to make it again.
        m_DSP = nullptr;
        LogKitError(result);
        return nullptr;
    }
    // ApplyFilters can ask for the DSP of a disabled filter. It joins the chain bypassed, and
    // EnterActiveState lifts the bypass later.
    if (!GetEnabled())
        m_DSP->SetBypass(true);
    return m_DSP;
}

void AudioFilter::ReleaseDSP()
{
    if (m_DSP != nullptr)
        LogKitError(m_DSP->Release());
    m_DSP = nullptr;
}

void AudioFilter::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    UpdateParameters();
}

void AudioFilter::EnterActiveState()
{
    // The parameters are written before the bypass is lifted, so the filter does not start
    // sounding with the values of a fresh DSP.
    GetOrCreateDSP();
    UpdateParameters();
    if (m_DSP != nullptr)
        m_DSP->SetBypass(false);
}

void AudioFilter::LeaveActiveState()
{
    // The DSP is bypassed, not released, so it keeps its place in the chain for the next
    // activation.
    if (m_DSP != nullptr)
        m_DSP->SetBypass(true);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioListener)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioFilter)
