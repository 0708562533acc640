/*
 * Declares the zone component and the template that reads and writes its fields. Preset, distances
 * and reverb values are stored with the object, while the kit reverb exists only at run time and
 * is rebuilt from them. Code that changes a field directly must call CheckConsistency and
 * UpdateKitReverb itself, as the distance setters do.
 */
#pragma once

// A reverb zone (class 167): one 3D reverb of the kit, a sphere at the game object's position that
// the kit blends in as the listener comes near. A preset 0-26 fills its fields from the shared
// records; any other number uses the fields as they stand.

#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Objects/Scene/Behaviour.h"

class AudioReverbZone final : public Behaviour, public AudioManagerClient
{
public:
    AudioReverbZone(MemoryLabel label, ObjectCreationMode mode);
    ~AudioReverbZone() override;
    int GetClassIDVirtual() const override { return ClassID::AudioReverbZone; }
    static constexpr int kClassID = ClassID::AudioReverbZone;
    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    // Per frame: the reverb follows the game object.
    void AudioUpdate() override;
    // Empty because the position is sent in AudioUpdate and the fixed step has nothing to add.
    void AudioFixedUpdate() override {}

    void ApplyPreset();
    AudioReverbProperties GetReverbProperties(int preset) const;
    void UpdateKitReverb();
    void SetMinDistance(float distance);
    void SetMaxDistance(float distance);
    void SetReverbPreset(int preset);
    // The zone keeps ownership. The pointer is null before the first successful activation and
    // after a kit reload has released it, so do not store it.
    AudioKitReverb* GetKitReverb() const { return m_KitReverb; }
    void ReleaseKitReverb();

    MORVO_DECLARE_OBJECT_SERIALIZE();

    float m_MinDistance = 10.0f;
    float m_MaxDistance = 15.0f;
    // Numbers with a shared record overwrite the reverb fields below in ApplyPreset; the two
    // distances above are not part of a preset.
    int m_ReverbPreset = 1;
    int m_Room = 0;
    int m_RoomHF = 0;
    float m_DecayTime = 1.0f;
    float m_DecayHFRatio = 0.5f;
    int m_Reflections = 0;
    float m_ReflectionsDelay = 0.0f;
    int m_Reverb = 0;
    float m_ReverbDelay = 0.0f;
    float m_HFReference = 5000.0f;
    float m_RoomRolloffFactor = 0.0f;
    float m_Diffusion = 100.0f;
    float m_Density = 100.0f;
    float m_LFReference = 250.0f;
    int m_RoomLF = 0;

private:
    bool GetPosition(AudioVector* position) const;

    // Owned by the zone and released only through ReleaseKitReverb. It is kept while the zone is
    // inactive.
    AudioKitReverb* m_KitReverb = nullptr;
};

template <typename TransferFunction>
void AudioReverbZone::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    // The strings are the names the values are stored under, so renaming one would cut it off from
    // data already saved. The reverb fields are stored for numbered presets too, though
    // AwakeAfterLoad then replaces them; for a user-defined preset they are the only copy.
    transfer.Transfer(m_MinDistance, "m_MinDistance");
    transfer.Transfer(m_MaxDistance, "m_MaxDistance");
    transfer.Transfer(m_ReverbPreset, "m_ReverbPreset");
    transfer.Transfer(m_Room, "m_Room");
    transfer.Transfer(m_RoomHF, "m_RoomHF");
    transfer.Transfer(m_DecayTime, "m_DecayTime");
    transfer.Transfer(m_DecayHFRatio, "m_DecayHFRatio");
    transfer.Transfer(m_Reflections, "m_Reflections");
    transfer.Transfer(m_ReflectionsDelay, "m_ReflectionsDelay");
    transfer.Transfer(m_Reverb, "m_Reverb");
    transfer.Transfer(m_ReverbDelay, "m_ReverbDelay");
    transfer.Transfer(m_HFReference, "m_HFReference");
    transfer.Transfer(m_RoomRolloffFactor, "m_RoomRolloffFactor");
    transfer.Transfer(m_Diffusion, "m_Diffusion");
    transfer.Transfer(m_Density, "m_Density");
    transfer.Transfer(m_LFReference, "m_LFReference");
    transfer.Transfer(m_RoomLF, "m_RoomLF");
}
