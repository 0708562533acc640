/*
 * Keeps one kit reverb in step with each reverb zone. EnterActiveState creates or reuses the
 * reverb, sends its settings and registers the zone with the audio manager; AudioUpdate then sends
 * only the position. Setters change the fields first and push them through UpdateKitReverb, which
 * does nothing while there is no reverb. When the kit is reloaded, the class hooks release the
 * reverbs of all zones found and create new ones for those that are active.
 */
#include "Runtime/Audio/AudioReverbZone.h"

#include "Runtime/Audio/AudioBehaviours.h"
#include "Runtime/Audio/AudioReverbPresets.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// Lower bound first: a NaN or too small value becomes the lower bound.
float ClampField(float value, float lower, float upper)
{
    // Written as a negated comparison because comparisons with NaN are false: ClampField(NaN, 0.1,
    // 20) gives 0.1, where "value < lower" would let the NaN through.
    if (!(value >= lower))
        return lower;
    return value > upper ? upper : value;
}
int ClampInt(int value, int lower, int upper)
{
    return value < lower ? lower : (value > upper ? upper : value);
}

template <typename Function>
void ForEachZone(Function function)
{
    dynamic_array<Object*> zones(kMemAudio);
    Object::FindAllDerivedObjectPointers(ClassID::AudioReverbZone, &zones, true);
    // The search is by class ID, which is what makes the static_cast valid.
    for (Object* zone : zones)
        function(*static_cast<AudioReverbZone*>(zone));
}

// The kit closes: every zone lets its reverb go. Zones active when it opens again make a new one.
void ReleaseZoneReverbs()
{
    ForEachZone([](AudioReverbZone& zone) { zone.ReleaseKitReverb(); });
}
void RecreateZoneReverbs()
{
    ForEachZone([](AudioReverbZone& zone) {
        // Inactive zones are left alone; they create their reverb when they next become active.
        if (zone.IsInActiveState())
            zone.EnterActiveState();
    });
}
const AudioSystemReloadHooks kZoneReloadHooks{&ReleaseZoneReverbs, &RecreateZoneReverbs};
} // namespace

AudioReverbZone::AudioReverbZone(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode)
{
    // The fields start from the record of the default preset, not from the defaults in the class.
    ApplyPreset();
}

AudioReverbZone::~AudioReverbZone()
{
    // The zone may be destroyed without having left its active state, so it takes itself off the
    // manager's list before its reverb goes. The manager may already be gone.
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveReverbZone(*this);
    ReleaseKitReverb();
}

void AudioReverbZone::InitializeClass()
{
    // Registered once for the class, not per zone; CleanupClass must remove the same hooks object.
    AddAudioSystemReloadHooks(kZoneReloadHooks);
}

void AudioReverbZone::CleanupClass()
{
    RemoveAudioSystemReloadHooks(kZoneReloadHooks);
}

void AudioReverbZone::Reset()
{
    Behaviour::Reset();
    m_ReverbPreset = 1;
    m_MinDistance = 10.0f;
    m_MaxDistance = 15.0f;
    ApplyPreset();
}

void AudioReverbZone::CheckConsistency()
{
    Behaviour::CheckConsistency();
    // The minimum is settled first because the maximum is measured against it. NaN needs its own
    // test, since NaN < 0 is false. Afterwards 0 <= minimum <= maximum holds.
    m_MinDistance = std::isnan(m_MinDistance) || m_MinDistance < 0.0f ? 0.0f : m_MinDistance;
    // A maximum that is NaN or below the minimum is raised to it: with a minimum of 10, a maximum
    // of 4 becomes 10.
    m_MaxDistance = !(m_MaxDistance >= m_MinDistance) ? m_MinDistance : m_MaxDistance;
    m_Room = ClampInt(m_Room, -10000, 0);
    m_RoomHF = ClampInt(m_RoomHF, -10000, 0);
    m_DecayTime = ClampField(m_DecayTime, 0.1f, 20.0f);
    m_DecayHFRatio = ClampField(m_DecayHFRatio, 0.1f, 2.0f);
    m_Reflections = ClampInt(m_Reflections, -10000, 1000);
    m_ReflectionsDelay = ClampField(m_ReflectionsDelay, 0.0f, 0.3f);
    m_Reverb = ClampInt(m_Reverb, -10000, 2000);
    m_ReverbDelay = ClampField(m_ReverbDelay, 0.0f, 0.1f);
    m_HFReference = ClampField(m_HFReference, 1000.0f, 20000.0f);
    m_RoomRolloffFactor = ClampField(m_RoomRolloffFactor, 0.0f, 10.0f);
    m_Diffusion = ClampField(m_Diffusion, 0.0f, 100.0f);
    m_Density = ClampField(m_Density, 0.0f, 100.0f);
    m_LFReference = ClampField(m_LFReference, 20.0f, 1000.0f);
    m_RoomLF = ClampInt(m_RoomLF, -10000, 0);
}

// Returns a copy, so callers cannot change the shared preset record. A number without a record
// gets one built from this zone's fields, with constants for the values the zone has no field for.
AudioReverbProperties AudioReverbZone::GetReverbProperties(int preset) const
{
    if (const AudioReverbProperties* record = FindReverbPreset(preset))
        return *record;
    AudioReverbProperties own{};
    own.Instance = 0;
    own.Environment = -1;
    own.EnvDiffusion = 1.0f;
    own.Room = m_Room;
    own.RoomHF = m_RoomHF;
    own.RoomLF = m_RoomLF;
    own.DecayTime = m_DecayTime;
    own.DecayHFRatio = m_DecayHFRatio;
    own.DecayLFRatio = 1.0f;
    own.Reflections = m_Reflections;
    own.ReflectionsDelay = m_ReflectionsDelay;
    own.Reverb = m_Reverb;
    own.ReverbDelay = m_ReverbDelay;
    own.ModulationTime = 0.25f;
    own.ModulationDepth = 0.0f;
    own.HFReference = m_HFReference;
    own.LFReference = m_LFReference;
    own.Diffusion = m_Diffusion;
    own.Density = m_Density;
    own.Flags = 0x33F;
    return own;
}

// With a preset record this overwrites whatever the fields held. With a user-defined number the
// record was just built from the same fields, so copying it back leaves them unchanged.
void AudioReverbZone::ApplyPreset()
{
    const AudioReverbProperties record = GetReverbProperties(m_ReverbPreset);
    m_Room = record.Room;
    m_RoomHF = record.RoomHF;
    m_RoomLF = record.RoomLF;
    m_DecayTime = record.DecayTime;
    m_DecayHFRatio = record.DecayHFRatio;
    m_Reflections = record.Reflections;
    m_ReflectionsDelay = record.ReflectionsDelay;
    m_Reverb = record.Reverb;
    m_ReverbDelay = record.ReverbDelay;
    m_HFReference = record.HFReference;
    m_LFReference = record.LFReference;
    m_Diffusion = record.Diffusion;
    m_Density = record.Density;
    m_RoomRolloffFactor = 0.0f;
}

// On false the output is not written, so callers must test the result before using it.
bool AudioReverbZone::GetPosition(AudioVector* position) const
{
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return false;
    *position = ToKit(transform->GetPosition());
    return true;
}

void AudioReverbZone::UpdateKitReverb()
{
    if (m_KitReverb == nullptr)
        return;
    AudioVector position{};
    // Without a transform the reverb keeps its last position and distances, but the properties
    // below are still sent.
    if (GetPosition(&position))
        m_KitReverb->Set3DAttributes(&position, m_MinDistance, m_MaxDistance);
    const AudioReverbProperties properties = GetReverbProperties(m_ReverbPreset);
    m_KitReverb->SetProperties(&properties);
}

void AudioReverbZone::AudioUpdate()
{
    AudioVector position{};
    if (m_KitReverb != nullptr && GetPosition(&position))
        m_KitReverb->Set3DAttributes(&position, m_MinDistance, m_MaxDistance);
}

void AudioReverbZone::SetMinDistance(float distance)
{
    // Raising the minimum can move the maximum too: with 10 and 15, a minimum of 20 gives 20 and
    // 20.
    m_MinDistance = distance;
    CheckConsistency();
    UpdateKitReverb();
}

void AudioReverbZone::SetMaxDistance(float distance)
{
    m_MaxDistance = distance;
    CheckConsistency();
    UpdateKitReverb();
}

void AudioReverbZone::SetReverbPreset(int preset)
{
    if (preset == m_ReverbPreset)
        return;
    m_ReverbPreset = preset;
    // Changing from preset 5 to 27 keeps preset 5's values in the fields, as a starting point for
    // the user's own settings.
    ApplyPreset();
    UpdateKitReverb();
}

void AudioReverbZone::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // For a numbered preset the shared record wins over the field values that were loaded.
    ApplyPreset();
    UpdateKitReverb();
}

void AudioReverbZone::EnterActiveState()
{
    AudioManager* manager = AudioManager::Get();
    // The zone is not registered in this case. If it is still active when the kit opens,
    // RecreateZoneReverbs calls this method again.
    if (manager == nullptr || !manager->HasInitializedSystem())
        return;
    if (m_KitReverb == nullptr)
    {
        const AudioResult result = manager->GetSystem()->CreateReverb(&m_KitReverb);
        if (result != kAudioOK)
        {
            // Set back to null so that the tests below do not depend on what the failed call left
            // in the pointer.
            m_KitReverb = nullptr;
            LogKitError(result);
        }
    }
    if (m_KitReverb != nullptr)
        m_KitReverb->SetActive(true);
    // A reverb kept from an earlier activation may hold an old position, so everything is sent
    // again.
    UpdateKitReverb();
    manager->GetSystem()->Update();
    manager->AddReverbZone(*this);
}

void AudioReverbZone::LeaveActiveState()
{
    // The reverb is only switched off, not released, so that EnterActiveState can reuse it.
    if (m_KitReverb != nullptr)
        m_KitReverb->SetActive(false);
    if (AudioManager* manager = AudioManager::Get())
        manager->RemoveReverbZone(*this);
}

void AudioReverbZone::ReleaseKitReverb()
{
    if (m_KitReverb != nullptr)
        m_KitReverb->Release();
    // Cleared so that a second call, such as the destructor's after the kit has closed, does not
    // release it twice.
    m_KitReverb = nullptr;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AudioReverbZone)
